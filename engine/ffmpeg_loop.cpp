// The conversion loop: choosing the output to feed, reading input packets,
// reaping filtered frames into the encoders (with frame-rate control),
// packet output through the muxing queue and the end of a conversion.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/ffmpeg.h"
#include "engine/ffmpeg_filter.h"
#include "engine/hw_device.h"

namespace engine {

namespace {

// Keeps the floating-point invalid-operation exception masked around an
// encoder call and restores what was there.
struct TFPInvalidMask {
    // Holds the whole floating-point environment, control settings and raised flags alike, so the
    // pair must open and close on the same thread, around the call it guards.
    fenv_t saved;
    // feholdexcept stores the environment, clears the status flags and switches to non-stop mode
    // for every exception, not the invalid one alone, so a stray NaN inside the encoder cannot
    // trap.
    TFPInvalidMask() { std::feholdexcept(&saved); }
    // fesetenv puts the old environment back without raising what the encoder left behind;
    // feupdateenv would raise those exceptions again here.
    ~TFPInvalidMask() { std::fesetenv(&saved); }
};

// Time stamps of the "debug_ts" lines: the value, or "NOPTS" without one.
std::string TsText(int64_t ATs) {
    // AV_NOPTS_VALUE is a real int64_t (the lowest one), so without the test the log would show a
    // huge negative number.
    return ATs == AV_NOPTS_VALUE ? "NOPTS" : std::to_string(ATs);
}

// A stamp as seconds of ATimeBase, "%.6g" whatever the locale.
std::string TsTimeText(int64_t ATs, AVRational ATimeBase) {
    if (ATs == AV_NOPTS_VALUE) return "NOPTS";
    char text[64];
    // to_chars ignores the locale and writes no terminating zero, which is why the string below is
    // built from the two pointers. Six significant digits: stamp 3003 at 1/90000 gives
    // "0.0333667".
    const auto result = std::to_chars(text, text + sizeof text, av_q2d(ATimeBase) * static_cast<double>(ATs),
                                      std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

// The "debug_ts" line of a packet that came out of an encoder.
void LogEncodedPacket(const plat::TObject* ASender, const char* AType, const AVPacket* pkt, AVRational ATimeBase) {
    FFLogger()->Log(ASender, llInfo, "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s", AType,
                    TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, ATimeBase).c_str(), TsText(pkt->dts).c_str(),
                    TsTimeText(pkt->dts, ATimeBase).c_str());
}

} // namespace

// The loop and its end ----------------------------------------------------------------------------------

// The conversion thread's hold on the filter graphs for one stretch of work.
struct TCustomFFmpeg::TGraphsHeld {
    TCustomFFmpeg& Self;
    // Taking the lock in the constructor and giving it back in the destructor keeps the pair
    // balanced when the work in between throws, as FatalError does deep inside a step.
    explicit TGraphsHeld(TCustomFFmpeg& ASelf) : Self(ASelf) { Self.LockGraphs(); }
    ~TGraphsHeld() { Self.UnlockGraphs(); }
    // A copy would unlock the graphs a second time when it is destroyed.
    TGraphsHeld(const TGraphsHeld&) = delete;
    TGraphsHeld& operator=(const TGraphsHeld&) = delete;
};

// Runs the conversion from the first step to the committed files. The loop takes one step at a
// time until nothing needs output, the user stops it or a step fails. Then the decoders, graphs
// and encoders are drained in that order, since each feeds the next, the trailers are written, the
// files are committed, the record is taken and the codecs are closed. Failures of trailers and
// commits are remembered and thrown only after the cleanup has run.
void TCustomFFmpeg::Transcode() {
    // WritePacket raises both flags from deep inside a step, so they are cleared before any packet
    // can move.
    FPipelineFailed = false;
    FWriteFailed = false;
    const int64_t timer_start = lib::av_gettime_relative();
    // The wall-clock origin that GetInputPacket measures against when an input is read at its
    // native rate.
    for (const auto& ist : Finput_streams)
        ist->start = lib::av_gettime_relative();
    bool trailer_failed = false;
    bool commit_failed = false;
    try {
        while (!FBroken) {
            // Blocks while the conversion is paused. A stop can arrive during the wait, hence the
            // second look at FBroken below before any work is done.
            FSuspender.WaitFor();
            if (FBroken) break;
            const int64_t cur_time = lib::av_gettime_relative();
            // This is also where frame limits take effect: NeedOutput closes the streams of a file
            // whose limit is reached, so the call is more than a question.
            if (!NeedOutput()) {
                FFLogger()->Log(this, llVerbose, "No more output streams to write to, finishing.");
                break;
            }
            int ret;
            {
                // The graphs are held for a single step and let go before the report and the next
                // pause, so another thread that wants them gets its turn between steps.
                TGraphsHeld held(*this);
                ret = TranscodeStep();
            }
            // TranscodeStep turns an input's EAGAIN into 0 after marking what has to wait. One
            // that arrives here was handled by nobody, and going on would spin without progress.
            if (ret == AVERROR(EAGAIN)) FatalError("Assertion ret != AVERROR(EAGAIN) failed");
            // End of file is no failure: it means that no unfinished output was left to choose,
            // and NeedOutput ends the loop on the next round.
            if (ret < 0 && ret != AVERROR_EOF) {
                // A pipeline that failed part way must not pass for a finished conversion.
                FLastErrMsg = FormatAVError("Error while filtering", ret);
                FFLogger()->Log(this, llError, FLastErrMsg);
                FPipelineFailed = true;
                break;
            }
            PrintReport(false, timer_start, cur_time);
        }

        // A stopped conversion whose output goes anyway (the program is
        // ending) drains nothing: what the encoders hold back would take
        // seconds at a lowered priority, and nobody reads it. Nor does one
        // whose output could not be written: it has failed already.
        const bool discarding = (FBroken && FDiscardStoppedOutput) || FWriteFailed;
        if (!discarding) {
            // Stopped promptly, it gives out nothing its decoders, filters and
            // encoders still hold: an encoder that looks ahead holds dozens of
            // pictures, seconds of work beside other conversions at a lowered
            // priority, and whoever stopped it waits for none of that.
            if (!(FBroken && FPromptStop)) {
                // An optional rather than a plain local, so that the lock can be dropped by
                // reset() before the trailers are written. It is built in place because
                // TGraphsHeld cannot be copied.
                std::optional<TGraphsHeld> flushing(std::in_place, *this);
                for (const auto& ist : Finput_streams) {
                    // ProcessInput drained the decoders of such a file before it marked the end.
                    if (Finput_files[static_cast<size_t>(ist->file_index)]->eof_reached) continue;
                    // A decoder gives one picture per empty packet: a stopped conversion
                    // keeps every picture that was read only when it is asked until it
                    // has none left.
                    for (;;) {
                        const int64_t decoded = ist->frames_decoded;
                        // Two ways out: the decoder says it has no more, or the call brought no
                        // new picture. The second keeps a decoder that reports success without
                        // output from holding the loop for ever.
                        if (ProcessInputPacket(ist.get(), nullptr, 0) <= 0 || ist->frames_decoded == decoded) break;
                    }
                }
                // Graphs whose inputs have just ended still hold pictures and sound
                // for their encoders; graphs already drained have every output closed.
                // A graph with an input still open, or with none (a source that may
                // never end), is left as it is.
                auto anyOutputOpen = [](const TFilterGraph& AGraph) {
                    for (const auto& ofilter : AGraph.outputs)
                        if (ofilter->ost && !ofilter->ost->finished) return true;
                    return false;
                };
                for (const auto& fg : Ffiltergraphs) {
                    // Without a configured graph there is nothing to ask. A graph without inputs
                    // could go on producing, so it is not drained.
                    if (!fg->graph || fg->inputs.empty() || !anyOutputOpen(*fg)) continue;
                    if (std::any_of(fg->inputs.begin(), fg->inputs.end(),
                                    [](const auto& AInput) { return !AInput->eof; }))
                        continue;
                    int ret;
                    // Each successful request moves something into a sink, and it is reaped at
                    // once so that it does not pile up there. The test of the outputs ends the
                    // loop when a time limit closes them all while the graph could still go on.
                    while ((ret = lib::avfilter_graph_request_oldest(fg->graph)) >= 0 && anyOutputOpen(*fg))
                        ReapFilters(0);
                    // Only a true end of the graph is reaped with the flush flag, which settles a
                    // waiting frame rate and lets the last picture stand to its end.
                    if (ret == AVERROR_EOF) ReapFilters(1);
                }
                // Still under the lock, because FlushEncoders may have to configure a graph that
                // never received a frame.
                FlushEncoders();
                flushing.reset();
            }

            for (size_t i = 0; i < Foutput_files.size(); ++i) {
                TOutputFile* of = Foutput_files[i].get();
                const char* url = of->url.empty() ? of->ctx->url : of->url.c_str();
                FLastWrite = lib::av_gettime_relative();
                // av_write_trailer may be called only after the header was written. Such a file is
                // reported and passed over, here and in the commit below, but does not by itself
                // make the conversion fail.
                if (!of->header_written) {
                    FFLogger()->Log(this, llError,
                                    "Nothing was written into output file %d (%s), because at least one of its streams "
                                    "received no packets.",
                                    static_cast<int>(i), url);
                    continue;
                }
                const int ret = lib::av_write_trailer(of->ctx);
                if (ret < 0) {
                    FLastErrMsg = FormatAVError(std::string("Error writing trailer of ") + url, ret);
                    FFLogger()->Log(this, llError, FLastErrMsg);
                    // Without exit_on_error the loop goes on, so one bad file does not cost the
                    // others their trailers; the failure is thrown at the end of the method.
                    if (Fexit_on_error) FatalError(FLastErrMsg);
                    trailer_failed = true;
                }
            }

            PrintReport(true, timer_start, lib::av_gettime_relative());

            // A finished or stopped conversion's files replace their targets; a
            // failed one, or a stopped one told to discard, leaves the targets as
            // they were.
            if (!trailer_failed && !FPipelineFailed && !(FBroken && FDiscardStoppedOutput)) {
                for (const auto& of : Foutput_files) {
                    if (!of->header_written) continue;
                    std::string error;
                    // A failed commit does not stop the loop, so the remaining files still reach
                    // their targets. With several failures the text of the last one is kept.
                    if (CommitOutputFile(*of, error) < 0) {
                        FLastErrMsg = error;
                        FFLogger()->Log(this, llError, FLastErrMsg);
                        commit_failed = true;
                    }
                }
            }
        }

        // Must come before the cleanup: it reads the streams, the files and their format contexts.
        RecordConversion();
        // The codecs are closed before the devices they may use are released.
        CleanupTranscode();
        FreeAllDevices();
        // A stopped conversion is not a finished one, even when its files were completed and
        // committed above.
        FFinished = !FBroken && !trailer_failed && !FPipelineFailed && !commit_failed;
    } catch (const std::exception& e) {
        // The owner reads the failure's text where it reads every other one.
        FLastErrMsg = e.what();
        FFinished = false;
        throw;
    }
    // Raised out here so that LastErrMsg keeps which trailer failed and why;
    // the text carries it too, so the user reads the system's reason.
    if (trailer_failed) throw FFmpegException("At least one output file failed to be written trailer: " + FLastErrMsg);
    if (commit_failed) throw FFmpegException(FLastErrMsg);
}

// Tells whether at least one stream can still take data: it is not finished, its file is below the
// size limit and its frame limit is not reached. The first such stream answers the question.
bool TCustomFFmpeg::NeedOutput() {
    for (const auto& p : Foutput_streams) {
        TOutputStream* ost = p.get();
        TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
        if (ost->finished) continue;
        // Seeking by 0 from the current position moves nothing and returns the number of bytes
        // reached. A muxer that does its own output has no pb, and then the size limit is not
        // looked at.
        if (of->ctx->pb && lib::avio_seek(of->ctx->pb, 0, SEEK_CUR) >= of->limit_filesize) continue;
        if (ost->frame_number >= ost->max_frames) {
            // One stream at its frame limit ends its whole file. With max_frames 1 on the
            // pictures, the sound beside them is closed too, otherwise the loop would read on to
            // the end of the input for it.
            for (unsigned j = 0; j < of->ctx->nb_streams; ++j)
                CloseOutputStream(Foutput_streams[static_cast<size_t>(of->ost_index) + j].get());
            continue;
        }
        return true;
    }
    return false;
}

// Picks the output that is furthest behind, so the streams of a file advance together and the
// muxer has little to hold back. Stamps are compared in microseconds: a last dts of 3000 at 1/1000
// is 3000000, one of 96000 at 1/48000 is 2000000, so the second stream is fed. A stream that is
// not opened yet goes before all of these.
TOutputStream* TCustomFFmpeg::ChooseOutput() {
    int64_t opts_min = INT64_MAX;
    TOutputStream* ost_min = nullptr;
    for (const auto& p : Foutput_streams) {
        TOutputStream* ost = p.get();
        // The stream's current dts is private to the library now; the dts of
        // the last packet handed to the muxer stands for it.
        int64_t opts;
        if (ost->last_mux_dts == AV_NOPTS_VALUE) {
            FFLogger()->Log(this, llDebug,
                            "cur_dts is invalid st:%d (%d) [init:%d i_done:%d finish:%d] (this is harmless if it "
                            "occurs once at the start per stream)",
                            ost->st->index, ost->st->id, ost->initialized, ost->inputs_done, ost->finished);
            // With nothing muxed yet the stream counts as furthest behind.
            opts = INT64_MIN;
        } else {
            opts = lib::av_rescale_q(ost->last_mux_dts, ost->st->time_base, TimeBaseQ);
        }
        // A stream whose pictures wait for their rate has its graph: it is
        // chosen as an opened one, and waits out an input that has nothing yet.
        if (!ost->initialized && !ost->inputs_done && !WaitsForCadence(ost)) return ost;
        if (!ost->finished && opts < opts_min) {
            // The minimum is lowered even for a stream that has to wait. The result is then null
            // rather than a stream further ahead, and TranscodeStep sleeps instead of letting the
            // others run away.
            opts_min = opts;
            ost_min = ost->unavailable ? nullptr : ost;
        }
    }
    return ost_min;
}

// Tells the two reasons for a null from ChooseOutput apart: outputs that wait for input, and no
// unfinished output left.
bool TCustomFFmpeg::GotEagain() {
    for (const auto& ost : Foutput_streams)
        if (ost->unavailable) return true;
    return false;
}

// Clears both sides of a wait, the inputs that had nothing and the outputs marked because of them.
// It runs after the sleep and whenever a packet was read, since that packet may feed whichever
// stream was waiting.
void TCustomFFmpeg::ResetEagain() {
    for (const auto& f : Finput_files)
        f->eagain = 0;
    for (const auto& ost : Foutput_streams)
        ost->unavailable = 0;
}

// One round of work: choose an output, find the input it lacks, read one packet from it and encode
// what comes out of the filters. Returns 0 for progress and for a wait, AVERROR_EOF when no output
// is left, and any other negative value for an error that ends the conversion.
int TCustomFFmpeg::TranscodeStep() {
    TOutputStream* ost = ChooseOutput();
    if (!ost) {
        if (GotEagain()) {
            ResetEagain();
            // Ten milliseconds, so that waiting for an input, such as one read at its native rate,
            // does not keep a processor busy.
            lib::av_usleep(10000);
            return 0;
        }
        FFLogger()->Log(this, llVerbose, "No more inputs to read from, finishing.");
        return AVERROR_EOF;
    }
    int ret;
    // A graph can be built only when the format of each of its inputs is known, which may take
    // several decoded frames. Until then the branch without a graph below keeps reading.
    if (ost->filter && !ost->filter->graph->graph && FilterGraphHasAllInputFormats(ost->filter->graph)) {
        ret = ConfigureFilterGraph(ost->filter->graph);
        if (ret < 0) {
            FFLogger()->Log(this, llError, "Error reinitializing filters!");
            return ret;
        }
    }

    TInputStream* ist = nullptr;
    if (ost->filter && ost->filter->graph->graph) {
        // The encoder is opened once its graph exists. A stream still working out its frame rate
        // stays closed here and is opened by SettleCadence.
        if (!ost->initialized && !WaitsForCadence(ost)) InitOutputStreamOrFail(ost);
        ret = TranscodeFromFilter(ost->filter->graph, ist);
        if (ret < 0) return ret;
        // No input was named: either the graph gave something, which is already reaped, or its
        // outputs were marked as waiting.
        if (!ist) return 0;
    } else if (ost->filter) {
        for (const auto& ifilter : ost->filter->graph->inputs) {
            // Looks for an input that has decoded nothing so far, because it is the one whose
            // format still holds up the graph.
            if (!ifilter->ist->got_output &&
                !Finput_files[static_cast<size_t>(ifilter->ist->file_index)]->eof_reached) {
                ist = ifilter->ist;
                break;
            }
        }
        if (!ist) {
            // Keeps ChooseOutput from returning this stream again on the sole ground that it is
            // not opened.
            ost->inputs_done = 1;
            return 0;
        }
    } else {
        // A stream without a filter, such as a copied one, reads straight from its source and so
        // must have one.
        if (ost->source_index < 0) FatalError("Assertion ost->source_index >= 0 failed");
        ist = Finput_streams[static_cast<size_t>(ost->source_index)].get();
    }

    ret = ProcessInput(ist->file_index);
    // ProcessInput returns EAGAIN for two reasons. With the file's eagain flag set there is
    // nothing to read yet and the output must wait; without it the file has just ended, and
    // marking the output would only add a needless sleep.
    if (ret == AVERROR(EAGAIN)) {
        if (Finput_files[static_cast<size_t>(ist->file_index)]->eagain) ost->unavailable = 1;
        return 0;
    }
    if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
    // The packet may have pushed frames into several graphs, so the sinks of all outputs are
    // looked at, not just the chosen one.
    return ReapFilters(0);
}

// Asks the graph for output and, if it cannot give any, names the input to read next in best_ist.
// A null best_ist with a result of 0 means there is nothing to read in this step.
int TCustomFFmpeg::TranscodeFromFilter(TFilterGraph* graph, TInputStream*& best_ist) {
    best_ist = nullptr;
    int ret = lib::avfilter_graph_request_oldest(graph->graph);
    if (ret >= 0) return ReapFilters(0);
    if (ret == AVERROR_EOF) {
        // Reaped before the outputs are closed, because ReapFilters throws away the frames of a
        // finished stream.
        ret = ReapFilters(1);
        for (const auto& ofilter : graph->outputs)
            if (ofilter->ost) CloseOutputStream(ofilter->ost);
        return ret;
    }
    if (ret != AVERROR(EAGAIN)) return ret;

    unsigned nb_requests_max = 0;
    for (const auto& ifilter : graph->inputs) {
        TInputStream* ist = ifilter->ist;
        const TInputFile* f = Finput_files[static_cast<size_t>(ist->file_index)].get();
        if (f->eagain || f->eof_reached) continue;
        // The buffer source counts the requests it could not meet, so the highest count marks the
        // input that holds the graph up. With counts of 3 and 1 on two inputs the first is read.
        // The comparison is strict and starts from 0: an input nobody asked is not chosen, and a
        // tie goes to the earlier one.
        const unsigned nb_requests = lib::av_buffersrc_get_nb_failed_requests(ifilter->filter);
        if (nb_requests > nb_requests_max) {
            nb_requests_max = nb_requests;
            best_ist = ist;
        }
    }
    // The inputs the graph needs have nothing at the moment or have ended. Its outputs are marked,
    // and the next choice of an output leads to the short sleep.
    if (!best_ist)
        for (const auto& ofilter : graph->outputs)
            if (ofilter->ost) ofilter->ost->unavailable = 1;
    return 0;
}

// Drains what the encoders still hold, stream by stream, after the decoders and graphs have been
// drained. A stream that received no data is opened here first.
void TCustomFFmpeg::FlushEncoders() {
    for (const auto& p : Foutput_streams) {
        TOutputStream* ost = p.get();
        if (!ost->encoding_needed) continue;
        AVCodecContext* enc = ost->enc_ctx;
        TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();

        // Pictures still waiting for their rate go out before the encoder drains.
        if (!ost->cadence_frames.empty()) SettleCadence(of, ost);
        if (!ost->initialized) {
            FFLogger()->Log(this, llWarning, "Finishing stream %d:%d without any data written to it.", ost->file_index,
                            ost->st->index);
            if (ost->filter && !ost->filter->graph->graph) {
                TFilterGraph* fg = ost->filter->graph;
                // No frame ever told the format of these inputs, so the container's codec
                // parameters stand in for it.
                for (const auto& ifilter : fg->inputs)
                    if (ifilter->format < 0) InputFilterParamsFromCodecPar(ifilter.get(), ifilter->ist->st->codecpar);
                // Even those may be incomplete. The graph then cannot be built, and the stream is
                // left unopened.
                if (!FilterGraphHasAllInputFormats(fg)) continue;
                if (ConfigureFilterGraph(fg) < 0) {
                    FFLogger()->Log(this, llError, "Error configuring filter graph");
                    FatalError("Error configuring filter graph");
                }
                // Marks the stream as closed on the muxer's side as well, so packets the encoder
                // gives while draining are thrown away below.
                FinishOutputStream(ost);
            }
            InitOutputStreamOrFail(ost);
        }

        // Subtitle encoders hold nothing back: EncodeSubtitle gets its packet in the same call.
        if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // A null frame switches the encoder to draining. From here on it gives its packets one
        // after another and then AVERROR_EOF; EAGAIN is not expected any more, so the check below
        // treats it as a failure.
        lib::avcodec_send_frame(enc, nullptr);
        const char* desc = enc->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
        TPacketPtr pkt(lib::av_packet_alloc());
        if (!pkt.get()) FatalError("av_packet_alloc() failed");
        for (;;) {
            lib::av_packet_unref(pkt.get());
            int ret;
            {
                TFPInvalidMask mask;
                ret = lib::avcodec_receive_packet(enc, pkt.get());
            }
            if (ret < 0 && ret != AVERROR_EOF)
                FatalErrorFmt("%s encoding failed: %s", desc, FormatAVError(ret).c_str());
            if (ost->logfile && enc->stats_out) std::fprintf(ost->logfile, "%s", enc->stats_out);
            if (ret == AVERROR_EOF) {
                // The packet is empty here. The call is made for its eof argument, which flushes
                // the bitstream filters of the stream.
                OutputPacket(of, pkt.get(), ost, 1);
                break;
            }
            // The muxer no longer wants this stream, but the encoder is still drained to its end;
            // the unref at the top of the loop releases the packet.
            if (ost->finished & 2) continue;
            lib::av_packet_rescale_ts(pkt.get(), enc->time_base, ost->mux_timebase);
            // Read now because OutputPacket hands the data on and leaves the packet empty.
            const int pkt_size = pkt.get()->size;
            OutputPacket(of, pkt.get(), ost, 0);
            if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !Fvstats_filename.empty() && pkt_size)
                WriteVideoStats(ost, pkt_size);
        }
    }
}

// Reading input packets ----------------------------------------------------------------------------

int64_t TCustomFFmpeg::FirstKnownDts(const TInputFile& f) const {
    // Takes the first stream in file order that has a dts, not the earliest stamp among them. The
    // range check covers a file whose streams are not all registered yet.
    for (int i = 0; i < f.nb_streams; ++i) {
        const size_t index = static_cast<size_t>(f.ist_index + i);
        if (index >= Finput_streams.size()) break;
        if (Finput_streams[index]->dts != AV_NOPTS_VALUE) return Finput_streams[index]->dts;
    }
    return AV_NOPTS_VALUE;
}

// Reads one packet, unless the file is read at its native rate and the clock has not reached it
// yet, in which case it returns EAGAIN. On the way it notes the first known dts in last_pts.
int TCustomFFmpeg::GetInputPacket(TInputFile* f, AVPacket* pkt) {
    if (f->rate_emu) {
        const size_t first = static_cast<size_t>(f->ist_index);
        const int64_t now = lib::av_gettime_relative();
        for (int i = 0; i < f->nb_streams; ++i) {
            const TInputStream* ist = Finput_streams[first + static_cast<size_t>(i)].get();
            if (f->last_pts == AV_NOPTS_VALUE) f->last_pts = ist->dts;
            // Stream times are in microseconds like the clock, and pauses do not count as elapsed
            // time. Started 1000000 ago with 200000 spent paused, a stream at 900000 has to wait,
            // because 800000 is less. One stream that is ahead holds back its whole file; a stream
            // without a dts holds nothing back, as that value is the lowest there is.
            if (now - ist->start - FTotalPauseTime < ist->dts) return AVERROR(EAGAIN);
        }
    } else if (f->last_pts == AV_NOPTS_VALUE) {
        f->last_pts = FirstKnownDts(*f);
    }
    return lib::av_read_frame(f->ctx, pkt);
}

// Keeps the longer of two lengths given in different time bases. The value comes back through
// duration and its time base as the result, so the caller must store both. With 5000 at 1/1000 (5
// s) kept and 480000 at 1/90000 (5.33 s) offered, the second replaces the first. A duration of 0
// counts as not set.
AVRational TCustomFFmpeg::DurationMax(int64_t tmp, int64_t& duration, AVRational tmp_time_base, AVRational time_base) {
    if (!duration || lib::av_compare_ts(duration, time_base, tmp, tmp_time_base) < 0) {
        duration = tmp;
        return tmp_time_base;
    }
    return time_base;
}

// Rewinds a looped input and works out how long the pass was, so the stamps of the next pass can
// follow on. A stream's length runs from its lowest to its highest pts plus one last frame:
// pictures from 0 to 9960 at 1/1000 and 25 a second give 9960 + 40 = 10000. The longest stream
// counts for the file.
int TCustomFFmpeg::SeekToStart(TInputFile* ifile, AVFormatContext* is) {
    // The start time is both the target and the upper bound, so the seek lands at the start or
    // before it, not after.
    int ret = lib::avformat_seek_file(is, -1, INT64_MIN, is->start_time, is->start_time, 0);
    if (ret < 0) return ret;
    const size_t first = static_cast<size_t>(ifile->ist_index);
    bool has_audio = false;
    for (int i = 0; i < ifile->nb_streams; ++i) {
        const TInputStream* ist = Finput_streams[first + static_cast<size_t>(i)].get();
        // Sound has an exact length in samples. If a decoded sound stream is there, the loop below
        // measures sound streams only and skips the pictures.
        if (ist->dec_ctx && ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO && ist->nb_samples) has_audio = true;
    }
    for (int i = 0; i < ifile->nb_streams; ++i) {
        TInputStream* ist = Finput_streams[first + static_cast<size_t>(i)].get();
        const AVRational avg = ist->st->avg_frame_rate;
        int64_t duration;
        if (has_audio) {
            if (!ist->dec_ctx || ist->dec_ctx->codec_type != AVMEDIA_TYPE_AUDIO || !ist->nb_samples) continue;
            duration = lib::av_rescale_q(ist->nb_samples, AVRational{1, ist->dec_ctx->sample_rate}, ist->st->time_base);
        } else if (ist->framerate.num) {
            duration = lib::av_rescale_q(1, av_inv_q(ist->framerate), ist->st->time_base);
        } else if (avg.num) {
            duration = lib::av_rescale_q(1, av_inv_q(avg), ist->st->time_base);
        } else {
            // No rate is known, so the last frame counts as a single tick.
            duration = 1;
        }
        if (!ifile->duration) ifile->time_base = ist->st->time_base;
        const TStreamStamps& read = ist->demuxed;
        // The first test also rejects a stream that had no stamps. The difference is taken
        // unsigned because stamps far apart could overflow a signed one, and the bound leaves room
        // for adding duration.
        if (read.max_pts > read.min_pts &&
            static_cast<uint64_t>(read.max_pts) - static_cast<uint64_t>(read.min_pts) <
                static_cast<uint64_t>(INT64_MAX - duration))
            duration += read.max_pts - read.min_pts;
        ifile->time_base = DurationMax(duration, ifile->duration, ist->st->time_base, ifile->time_base);
    }
    // A positive count is used up pass by pass; a negative one stays as it is and loops without
    // end. At 0 ProcessInput no longer comes here.
    if (ifile->loop > 0) ifile->loop--;
    return ret;
}

// Reads one packet of a file and passes it to the decoder or to the copied outputs. At the end of
// the file it drains the decoders instead, one picture per call. Returns 0 when there may be
// something to reap, and EAGAIN when the file has nothing now (eagain set) or has ended
// (eof_reached set).
int TCustomFFmpeg::ProcessInput(int file_index) {
    TInputFile* ifile = Finput_files[static_cast<size_t>(file_index)].get();
    AVFormatContext* is = ifile->ctx;
    const size_t first = static_cast<size_t>(ifile->ist_index);
    TPacketPtr holder(lib::av_packet_alloc());
    AVPacket* pkt = holder.get();
    if (!pkt) return AVERROR(ENOMEM);

    FLastRead = lib::av_gettime_relative();
    int ret = GetInputPacket(ifile, pkt);
    if (ret == AVERROR(EAGAIN)) {
        ifile->eagain = 1;
        return ret;
    }
    // Any failed read ends a pass of a looped file, not end of file alone.
    if (ret < 0 && ifile->loop) {
        for (int i = 0; i < ifile->nb_streams; ++i) {
            TInputStream* ist = Finput_streams[first + static_cast<size_t>(i)].get();
            if (!ist->decoding_needed) continue;
            // A picture came out of the decoder, so the caller gets the chance to reap it. The
            // next call fails to read again and goes on draining from here.
            if (ProcessInputPacket(ist, nullptr, 1) > 0) return 0;
            // A drained decoder takes no more packets until its buffers are flushed, and the next
            // pass needs it.
            lib::avcodec_flush_buffers(ist->dec_ctx);
        }
        ret = SeekToStart(ifile, is);
        if (ret < 0)
            FFLogger()->Log(this, llWarning, "Seek to start failed.");
        else
            ret = GetInputPacket(ifile, pkt);
        if (ret == AVERROR(EAGAIN)) {
            ifile->eagain = 1;
            return ret;
        }
    }
    if (ret < 0) {
        if (ret != AVERROR_EOF) {
            // The first error is the one kept, and RecordConversion reports it. Without
            // exit_on_error the failure then counts as the end of the file, so what was read is
            // still converted.
            if (!ifile->read_error) ifile->read_error = ret;
            const std::string text = FormatAVError(is->url, ret);
            if (Fexit_on_error) FatalError(text);
            FFLogger()->Log(this, llError, text);
        }
        for (int i = 0; i < ifile->nb_streams; ++i) {
            TInputStream* ist = Finput_streams[first + static_cast<size_t>(i)].get();
            // Returns after each picture the decoder still held, so that it can be filtered and
            // encoded before the next one. The end is marked only when no decoder gives anything
            // more.
            if (ist->decoding_needed && ProcessInputPacket(ist, nullptr, 0) > 0) return 0;
            const int ist_index = ifile->ist_index + i;
            // Copied streams and subtitles have no filter graph that would report the end of their
            // input, so they are finished here.
            for (const auto& ost : Foutput_streams)
                if (ost->source_index == ist_index &&
                    (ost->stream_copy || (ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE)))
                    FinishOutputStream(ost.get());
        }
        ifile->eof_reached = 1;
        // The eagain flag stays clear, which tells TranscodeStep that this is an end and not a
        // wait.
        return AVERROR(EAGAIN);
    }

    ResetEagain();
    if (Fdo_pkt_dump) lib::av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, Fdo_hex_dump, is->streams[pkt->stream_index]);
    // The demuxer can find streams after the file was opened. They have no entry in
    // Finput_streams, so the check has to come before the lookup below.
    if (pkt->stream_index >= ifile->nb_streams) {
        ReportNewStream(file_index, pkt);
        return 0;
    }
    // Noted before the test for discarded streams, because the facts gathered here tell about the
    // file as a whole; RecordConversion uses them to see whether it was cut off.
    ifile->cut_units.Note(*pkt, is->streams[pkt->stream_index]->codecpar->codec_id);
    TInputStream* ist = Finput_streams[first + static_cast<size_t>(pkt->stream_index)].get();
    // Counted for discarded streams too: RecordConversion takes these numbers as proof that the
    // file holds media, whether or not it was converted.
    ist->data_size += pkt->size;
    ist->nb_packets++;
    if (ist->discard) return 0;
    if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
        FFLogger()->Log(this, Fexit_on_error ? llFatal : llWarning, "%s: corrupt input packet in stream %d", is->url,
                        pkt->stream_index);
        // Without exit_on_error a corrupt packet is only logged and still decoded, since part of
        // it may be usable.
        if (Fexit_on_error) FatalErrorFmt("%s: corrupt input packet in stream %d", is->url, pkt->stream_index);
    }
    if (Fdebug_ts)
        FFLogger()->Log(this, llInfo,
                        "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s "
                        "pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s",
                        ifile->ist_index + pkt->stream_index, MediaTypeText(ist->st->codecpar->codec_type),
                        TsText(ist->next_dts).c_str(), TsTimeText(ist->next_dts, TimeBaseQ).c_str(),
                        TsText(ist->next_pts).c_str(), TsTimeText(ist->next_pts, TimeBaseQ).c_str(),
                        TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, ist->st->time_base).c_str(),
                        TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, ist->st->time_base).c_str(),
                        TsText(ifile->ts_offset).c_str(), TsTimeText(ifile->ts_offset, TimeBaseQ).c_str());

    // Side data that the container stores once per stream is copied onto the first packet, which
    // is how it travels on with the data. What the packet already carries itself is left alone,
    // and the display matrix is not copied.
    if (ist->nb_packets == 1) {
        for (int i = 0; i < ist->st->nb_side_data; ++i) {
            const AVPacketSideData* src_sd = &ist->st->side_data[i];
            if (src_sd->type == AV_PKT_DATA_DISPLAYMATRIX) continue;
            if (lib::av_packet_get_side_data(pkt, src_sd->type, nullptr)) continue;
            // The new block belongs to the packet and is freed with it, so the stream's own copy
            // stays untouched.
            uint8_t* dst_data = lib::av_packet_new_side_data(pkt, src_sd->type, src_sd->size);
            if (!dst_data) FatalError("av_packet_new_side_data() failed");
            std::memcpy(dst_data, src_sd->data, src_sd->size);
        }
    }

    TStampRules rules;
    rules.CopyTs = Fcopy_ts;
    rules.DeltaThreshold = Fdts_delta_threshold;
    rules.ErrorThreshold = Fdts_error_threshold;
    // Stamps are corrected before the decoder or a copied output sees them. The looped length from
    // SeekToStart goes along in the stream's time base, so the stamps of a later pass can be moved
    // behind the earlier ones.
    CorrectInputStamps(this, is, ist->st, pkt, *ifile, ist->demuxed, rules,
                       lib::av_rescale_q(ifile->duration, ifile->time_base, ist->st->time_base), ist->file_index);
    const AVMediaType type = ist->st->codecpar->codec_type;
    // The stamps kept in ist->demuxed give the range of times from which SeekToStart and
    // HeldFrames later work out lengths.
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
        StampAndAdvance(ist->st, ist->dec_ctx, pkt, ist->demuxed);
    if (Fdebug_ts)
        FFLogger()->Log(this, llInfo,
                        "demuxer+ffencoder -> ist_index:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
                        "pkt_dts_time:%s off:%s off_time:%s",
                        ifile->ist_index + pkt->stream_index, MediaTypeText(ist->st->codecpar->codec_type),
                        TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, ist->st->time_base).c_str(),
                        TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, ist->st->time_base).c_str(),
                        TsText(ifile->ts_offset).c_str(), TsTimeText(ifile->ts_offset, TimeBaseQ).c_str());

    Sub2VideoHeartbeat(ist, pkt->pts);
    // The result is not passed on: a packet that gives no picture is no reason to stop reading.
    ProcessInputPacket(ist, pkt, 0);
    return 0;
}

// Warns about a stream that appeared late, once and not for each of its packets. nb_streams_warn
// holds the highest index told plus one: after a warning for stream 3 it is 4, and later packets
// of streams 2 and 3 stay silent.
void TCustomFFmpeg::ReportNewStream(int file_index, AVPacket* pkt) {
    TInputFile* file = Finput_files[static_cast<size_t>(file_index)].get();
    if (pkt->stream_index < file->nb_streams_warn) return;
    const AVStream* st = file->ctx->streams[pkt->stream_index];
    lib::av_log(file->ctx, AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
                lib::av_get_media_type_string(st->codecpar->codec_type), file_index, pkt->stream_index, pkt->pos,
                TsTimeText(pkt->dts, st->time_base).c_str());
    file->nb_streams_warn = pkt->stream_index + 1;
}

// Frame output -------------------------------------------------------------------------------------

void TCustomFFmpeg::InitOutputStreamOrFail(TOutputStream* ost) {
    // Opening an output has no way back, so a failure is logged and then thrown with the same
    // text. Callers can count on an opened stream when this returns.
    std::string error;
    if (InitOutputStream(ost, error) >= 0) return;
    FFLogger()->Log(this, llError, "Error initializing output stream %d:%d -- %s", ost->file_index, ost->index,
                    error.c_str());
    FatalErrorFmt("Error initializing output stream %d:%d -- %s", ost->file_index, ost->index, error.c_str());
}

// Empties the sinks of all configured graphs into their encoders. flush tells that no more will
// come from the graph, so waiting pictures are settled and, at end of file, the last picture is
// finished. Sinks are visited for every output, because a single input packet can fill several of
// them.
int TCustomFFmpeg::ReapFilters(int flush) {
    for (const auto& p : Foutput_streams) {
        TOutputStream* ost = p.get();
        TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
        if (!ost->filter || !ost->filter->graph->graph) continue;
        AVFilterContext* filter = ost->filter->filter;
        // Opens a stream that need not wait for its frame rate. One that does wait is opened early
        // when other streams of its file have queued too much behind it.
        if (!ost->initialized && !WaitsForCadence(ost)) InitOutputStreamOrFail(ost);
        else if (WaitsForCadence(ost) && CadenceHoldsOthers(of, ost)) {
            FFLogger()->Log(this, llVerbose,
                            "Output stream #%d:%d opens with the pictures it holds: the other streams of its file "
                            "went on",
                            ost->file_index, ost->index);
            SettleCadence(of, ost);
        }
        // Allocated once per stream and used again for each frame, so the loop below must leave it
        // empty after each round.
        if (!ost->filtered_frame) ost->filtered_frame = lib::av_frame_alloc();
        if (!ost->filtered_frame) return AVERROR(ENOMEM);
        AVFrame* filtered_frame = ost->filtered_frame;

        bool next_stream = false;
        while (!next_stream) {
            // NO_REQUEST takes what already lies in the sink and does not make the graph work for
            // more. EAGAIN is therefore the usual way out of this loop.
            const int ret = lib::av_buffersink_get_frame_flags(filter, filtered_frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
            if (ret < 0) {
                if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
                    // Only this sink is given up; the other outputs are still served and the
                    // method returns 0.
                    FFLogger()->Log(this, llWarning, FormatAVError("Error in av_buffersink_get_frame_flags()", ret));
                } else if (flush) {
                    // The stream ends, or its graph is rebuilt: what came is all
                    // there is to tell the rate by.
                    SettleCadence(of, ost);
                    // A null picture tells do_video_out that the stream is over. SettleCadence has
                    // run before it, so the encoder is open by then.
                    if (ret == AVERROR_EOF && lib::av_buffersink_get_type(filter) == AVMEDIA_TYPE_VIDEO)
                        do_video_out(of, ost, nullptr, static_cast<double>(AV_NOPTS_VALUE));
                }
                break;
            }
            if (ost->finished) {
                // A finished stream still has its frames taken out, otherwise they would stay in
                // the sink.
                lib::av_frame_unref(filtered_frame);
                continue;
            }
            if (!ost->initialized) {
                // A stream that is still closed here waits for its frame rate. The frame moves
                // into the held list; if it settles the rate, the stream opens at once and the
                // next frame goes the normal way.
                HoldForCadence(of, ost, filtered_frame);
                continue;
            }
            next_stream = !EncodeFilteredFrame(of, ost, filtered_frame);
            lib::av_frame_unref(filtered_frame);
        }
    }
    return 0;
}

// Moves a frame's stamp from the sink's time base to the encoder's, with the start of the output
// as zero, and hands the frame to the video or sound path. Returns false when the caller should
// leave this sink for the round.
bool TCustomFFmpeg::EncodeFilteredFrame(TOutputFile* of, TOutputStream* ost, AVFrame* AFrame) {
    AVFilterContext* filter = ost->filter->filter;
    AVCodecContext* enc = ost->enc_ctx;
    double float_pts = static_cast<double>(AV_NOPTS_VALUE);
    if (AFrame->pts != AV_NOPTS_VALUE) {
        const int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
        const AVRational filter_tb = lib::av_buffersink_get_time_base(filter);
        AVRational tb = enc->time_base;
        // Adds up to 16 fractional bits to the time base while its denominator stays below 2^30.
        // For 1/25 the logarithm is 4, so 29 - 4 = 25 is cut to 16. A stamp of 50 at 1/1000 then
        // becomes 81920, and 81920 / 65536 = 1.25 ticks, where the whole-tick stamp below would
        // say 1.
        const int extra_bits =
            std::clamp(29 - (static_cast<int>(std::bit_width(static_cast<unsigned>(tb.den))) - 1), 0, 16);
        tb.den <<= extra_bits;
        float_pts = static_cast<double>(lib::av_rescale_q(AFrame->pts, filter_tb, tb)) -
                    static_cast<double>(lib::av_rescale_q(start_time, TimeBaseQ, tb));
        float_pts /= static_cast<double>(1 << extra_bits);
        // A nudge of 2^-17 away from zero, half the finest step of the scale above. It takes
        // values off exact midpoints, so that rounding to a frame does not depend on tiny
        // differences.
        float_pts += float_pts > 0 ? 1.0 / 131072 : -1.0 / 131072;
        // Sound is encoded with this stamp. For pictures do_video_out replaces it with the
        // output's own count and uses float_pts to decide on repeats and drops.
        AFrame->pts = lib::av_rescale_q(AFrame->pts, filter_tb, enc->time_base) -
                      lib::av_rescale_q(start_time, TimeBaseQ, enc->time_base);
    }
    switch (lib::av_buffersink_get_type(filter)) {
    case AVMEDIA_TYPE_VIDEO:
        // Without an aspect ratio from the user, the encoder context takes over that of the
        // picture about to be encoded.
        if (!ost->frame_aspect_ratio.num) enc->sample_aspect_ratio = AFrame->sample_aspect_ratio;
        if (Fdebug_ts)
            FFLogger()->Log(this, llInfo, "filter -> pts:%s pts_time:%s exact:%s time_base:%d/%d",
                            TsText(AFrame->pts).c_str(), TsTimeText(AFrame->pts, enc->time_base).c_str(),
                            FixedText(float_pts, 2).c_str(), enc->time_base.num, enc->time_base.den);
        do_video_out(of, ost, AFrame, float_pts);
        return true;
    case AVMEDIA_TYPE_AUDIO:
        // An encoder without this capability was opened for a fixed channel count and cannot take
        // a frame with another one.
        if (!(enc->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
            enc->ch_layout.nb_channels != AFrame->ch_layout.nb_channels) {
            FFLogger()->Log(this, llError,
                            "Audio filter graph output is not normalized and encoder does not support "
                            "parameter changes");
            return false;
        }
        EncodeAudioFrame(of, ost, AFrame);
        return true;
    default: throw FFmpegException("Never occur");
    }
}

// True while a video encoder is kept closed because the rate its source states may not be the rate
// its pictures come at. It takes a stream to be encoded, no frame rate set for it and a sink that
// states a rate to doubt. Once cadence_settled is set the answer stays false, and the other
// methods treat the stream as an ordinary one.
bool TCustomFFmpeg::WaitsForCadence(const TOutputStream* ost) const {
    if (ost->initialized || ost->cadence_settled || !ost->encoding_needed || ost->frame_rate.num) return false;
    const AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;
    if (!sink || lib::av_buffersink_get_type(sink) != AVMEDIA_TYPE_VIDEO) return false;
    const AVRational stated = lib::av_buffersink_get_frame_rate(sink);
    return stated.num > 0 && stated.den > 0;
}

namespace {

std::vector<int64_t> HeldStamps(const TOutputStream& AStream) {
    std::vector<int64_t> stamps;
    // In the order of arrival and in the sink's time base; a picture without a stamp puts
    // AV_NOPTS_VALUE into the list.
    for (const auto& frame : AStream.cadence_frames)
        stamps.push_back(frame->pts);
    return stamps;
}

} // namespace

void TCustomFFmpeg::HoldForCadence(TOutputFile* of, TOutputStream* ost, AVFrame* AFrame) {
    // A device's pictures come from a pool of its own that held ones could
    // empty: they go on at once, at the stated rate.
    const bool device = AFrame->hw_frames_ctx != nullptr;
    TFramePtr held(lib::av_frame_alloc());
    if (!held) FatalError("av_frame_alloc() failed");
    // Moving the reference empties AFrame, so ReapFilters can use it for the next frame without
    // releasing it. The question whether the picture lives on a device has to be asked before
    // this, as the move takes that field along.
    lib::av_frame_move_ref(held.get(), AFrame);
    ost->cadence_frames.push_back(std::move(held));
    const AVFilterContext* sink = ost->filter->filter;
    // Each new picture is a fresh chance to tell the rate, so the stamps held so far are judged
    // again after every arrival.
    if (device ||
        CadenceKnown(HeldStamps(*ost), lib::av_buffersink_get_time_base(sink), lib::av_buffersink_get_frame_rate(sink)))
        SettleCadence(of, ost);
}

bool TCustomFFmpeg::CadenceHoldsOthers(const TOutputFile* of, const TOutputStream* ost) const {
    // Pictures that come at any usual rate show it within seconds; where
    // one stands longer (a still picture over an hour of sound) the stated
    // rate stays, and the other streams' packets go to the file as they
    // come rather than wait for the picture stream's end.
    constexpr int64_t LongestWait = 5 * AV_TIME_BASE;
    const int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
    const AVRational tb = lib::av_buffersink_get_time_base(ost->filter->filter);
    int64_t held = 0;
    // How far the held pictures reach, in microseconds from the output's start. That is the scale
    // of queued_end, so the two can be subtracted. Without a stamped picture it stays 0.
    for (const auto& frame : ost->cadence_frames)
        if (frame->pts != AV_NOPTS_VALUE) held = std::max(held, lib::av_rescale_q(frame->pts, tb, TimeBaseQ) - start);
    for (const auto& other : Foutput_streams) {
        if (other.get() == ost || other->file_index != ost->file_index || !other->muxing_queue ||
            lib::av_fifo_size(other->muxing_queue) == 0)
            continue;
        // With one picture held at 0, a sound stream queued up to 5000000 ends the wait.
        if (other->queued_end != AV_NOPTS_VALUE && other->queued_end - held >= LongestWait) return true;
        // Halfway to where the queue refuses packets.
        const int queued = lib::av_fifo_size(other->muxing_queue) / static_cast<int>(sizeof(AVPacket*));
        const int most = std::max(other->max_muxing_queue_size / PacketRecordSize, 1);
        // Both halves must be reached, because WritePacket limits the number of packets only past
        // the data threshold. Many small packets alone are no reason to hurry.
        if (other->muxing_queue_data_size >= other->muxing_queue_data_threshold / 2 && queued >= most / 2) return true;
    }
    return false;
}

// Ends the wait for the frame rate: decides on the rate, opens the encoder and sends the held
// pictures through it. Calling it for a stream that does not wait does nothing, so callers need
// not check first.
void TCustomFFmpeg::SettleCadence(TOutputFile* of, TOutputStream* ost) {
    if (ost->initialized || !WaitsForCadence(ost)) return;
    // Set before anything else, so WaitsForCadence already answers false while the stream is
    // opened and its pictures are encoded.
    ost->cadence_settled = true;
    const AVFilterContext* sink = ost->filter->filter;
    const AVRational stated = lib::av_buffersink_get_frame_rate(sink);
    const AVRational rate = CadenceRate(HeldStamps(*ost), lib::av_buffersink_get_time_base(sink), stated);
    // A rate of 0 means the stamps gave no better answer, and the stream keeps what its source
    // states.
    if (rate.num > 0) {
        FFLogger()->Log(this, llInfo,
                        "Output stream #%d:%d takes the %d/%d pictures a second its pictures come at, not the %d/%d "
                        "its source states",
                        ost->file_index, ost->index, rate.num, rate.den, stated.num, stated.den);
        // Must be in place before the encoder is opened below. rate_from_stamps tells do_video_out
        // that the rate was measured and not asked for by the user.
        ost->frame_rate = rate;
        ost->rate_from_stamps = true;
    }
    InitOutputStreamOrFail(ost);
    // The list is taken out of the stream first, so the pictures are released when this method
    // ends, whatever happens to them on the way.
    std::vector<TFramePtr> held = std::move(ost->cadence_frames);
    ost->cadence_frames.clear();
    // Their stamps are still in the sink's time base, which is what EncodeFilteredFrame expects. A
    // time limit can close the stream part way, and the rest is then dropped.
    for (const auto& frame : held)
        if (!ost->finished) EncodeFilteredFrame(of, ost, frame.get());
}

namespace {

// Sound or pictures that play in time: a cover picture does not.
bool Timed(const AVStream* AStream) {
    const AVMediaType type = AStream->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
           !(AStream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// AStream is a picture stream and its file holds nothing else that plays in
// time (a screen recording without sound).
bool PicturesAlone(const AVFormatContext* AContext, const AVStream* AStream) {
    if (!Timed(AStream) || AStream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    // Cover pictures and streams such as subtitles or data do not count, so a recording with a
    // cover still holds pictures alone.
    for (unsigned i = 0; i < AContext->nb_streams; ++i)
        if (AContext->streams[i] != AStream && Timed(AContext->streams[i])) return false;
    return true;
}

} // namespace

// Pictures still owed at the stream's end to the last picture, so that it
// stands to where its source ends it; 0 when none are. Never past where the
// input file says it ends, so a damaged duration cannot run on for hours.
int64_t TCustomFFmpeg::HeldFrames(const TOutputFile* of, const TOutputStream* ost, const TInputStream* ist) const {
    if (!ist) return 0;
    // In ticks of the encoder's time base, like everything compared here. It is NaN when the last
    // picture told no duration, and stays so unless the file's own length can replace it.
    double end = ost->last_frame_end;
    const TInputFile& f = *Finput_files[static_cast<size_t>(ist->file_index)];
    if (f.ctx && f.ctx->duration > 0) {
        // Both starts default to 0 when unknown. A file of 10000000 microseconds that starts at 0
        // ends at tick 250 of a 1/25 encoder.
        const int64_t start = f.ctx->start_time == AV_NOPTS_VALUE ? 0 : f.ctx->start_time;
        const int64_t outStart = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
        const double fileEnd = static_cast<double>(start + f.ctx->duration + f.ts_offset - outStart) / AV_TIME_BASE /
                               av_q2d(ost->enc_ctx->time_base);
        // In a file of pictures alone, its last picture stands to where the
        // file says it ends: a packet may carry only the stated average
        // length (a screen recording's last picture may stand for seconds).
        // A picture that a filter or a limit made the last one does not.
        const double lastOfFile =
            ist->demuxed.max_pts == INT64_MIN
                ? NAN
                : static_cast<double>(lib::av_rescale_q(ist->demuxed.max_pts, ist->st->time_base,
                                                        ost->enc_ctx->time_base) -
                                      lib::av_rescale_q(outStart, TimeBaseQ, ost->enc_ctx->time_base));
        // The last picture encoded must be the last one read, give or take half a tick. If
        // lastOfFile or last_frame_ipts is NaN the comparison is false, and the file's length is
        // not used as the end.
        if (ost->last_frame_ipts + 0.5 >= lastOfFile && PicturesAlone(f.ctx, ist->st) &&
            StatesLength(f.ctx, DeclaredExtent(f)))
            end = fileEnd;
        else if (!std::isnan(end))
            end = std::min(end, fileEnd);
    }
    if (std::isnan(end)) return 0;
    // sync_opts is the next free tick, so the difference is what is still owed: an end at 250 with
    // sync_opts at 200 leaves 50 pictures.
    const double held = end - static_cast<double>(ost->sync_opts);
    return held > 0 ? plat::Round(held) : 0;
}

// Turns filtered pictures into a steady or variable output rate. From the picture's time it works
// out how many pictures to encode now (nb_frames) and how many of those repeat the previous one
// (nb0_frames), then encodes them at consecutive ticks starting from sync_opts. Null for
// next_picture means the stream has ended and only the previous picture can be repeated.
void TCustomFFmpeg::do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture, double sync_ipts) {
    AVCodecContext* enc = ost->enc_ctx;
    TInputStream* ist = ost->source_index >= 0 ? Finput_streams[static_cast<size_t>(ost->source_index)].get() : nullptr;
    // The picture's own time, before a rate conversion moves it.
    const double own_ipts = sync_ipts;
    double duration = 0;
    const AVRational fr = lib::av_buffersink_get_frame_rate(ost->filter->filter);
    // Lengths here are in encoder ticks: a sink at 50 pictures a second and a time base of 1/25
    // give 1 / (50 * 0.04) = 0.5.
    if (fr.num > 0 && fr.den > 0) duration = 1 / (av_q2d(fr) * av_q2d(enc->time_base));
    // The stream's first dts is private to the library now; its start time
    // alone tells that the input's timing is known.
    if (ist && ist->st->start_time != AV_NOPTS_VALUE && ost->frame_rate.num) {
        const double d = 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base));
        // The shorter of the two counts, so a picture is not taken to last longer than the output
        // rate allows.
        duration = duration == 0 ? d : std::min(duration, d);
    }
    // A packet's duration that repeats a stated average rate is not the
    // picture's own.
    if (ost->filters.empty() && ost->filters_script.empty() &&
        (Ffiltergraphs.empty() || Ffiltergraphs[0]->graph_desc.empty()) && next_picture && ist &&
        !ost->rate_from_stamps) {
        // Without filters in between, the packet's duration still belongs to this picture: 40 at
        // 1/1000 is one tick of 1/25. A value that rounds to 0 is not used.
        const int64_t n = plat::Round(static_cast<double>(next_picture->pkt_duration) * av_q2d(ist->st->time_base) /
                                      av_q2d(enc->time_base));
        if (n > 0) duration = static_cast<double>(n);
    }

    int64_t nb_frames;
    int64_t nb0_frames;
    if (!next_picture) {
        // There is no next picture to measure against, so the number of repeats is guessed from
        // the last three calls. The median ignores a single odd gap: 0, 0 and 7 give 0.
        nb0_frames = nb_frames =
            MedianOfThree(ost->last_nb0_frames[0], ost->last_nb0_frames[1], ost->last_nb0_frames[2]);
        // The last picture stands for as long as its source shows it (a screen
        // recording's last picture may stand for seconds): no later picture
        // comes to stretch it, and a packet of a variable-rate output tells no
        // such length. A steady rate repeats it to there; any other rate gives
        // it one more copy that ends there.
        if (const int64_t held = ost->last_frame ? HeldFrames(of, ost, ist) : 0; held > 0) {
            if (ost->is_cfr) {
                nb0_frames = nb_frames = std::max(nb_frames, held);
            } else {
                // Jumps to the last tick the picture covers and encodes one copy there. With
                // sync_opts at 200 and 50 owed, the copy gets stamp 249 and ends at 250.
                ost->sync_opts += held - 1;
                nb0_frames = nb_frames = 1;
            }
        }
    } else {
        // delta0 is how far the picture starts after the next free tick, delta how far its end
        // lies after it. On time at a steady rate they are 0 and 1.
        double delta0 = sync_ipts - static_cast<double>(ost->sync_opts);
        double delta = delta0 + duration;
        nb0_frames = 0;
        nb_frames = 1;

        int format_video_sync = Fvideo_sync_method;
        if (format_video_sync == VSYNC_AUTO) {
            if (std::strcmp(of->ctx->oformat->name, "avi") == 0)
                format_video_sync = VSYNC_VFR;
            else if (of->ctx->oformat->flags & AVFMT_VARIABLE_FPS)
                format_video_sync = (of->ctx->oformat->flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR;
            else
                format_video_sync = VSYNC_CFR;
            // A single input stream without an offset has nothing to stay in step with, so a late
            // first picture may move the start of the output instead of being preceded by copies.
            // Kept stamps (copy_ts) are handled the same way.
            if (format_video_sync == VSYNC_CFR && ist) {
                const TInputFile* f = Finput_files[static_cast<size_t>(ist->file_index)].get();
                if (f->ctx->nb_streams == 1 && f->input_ts_offset == 0) format_video_sync = VSYNC_VSCFR;
            }
            if (format_video_sync == VSYNC_CFR && Fcopy_ts) format_video_sync = VSYNC_VSCFR;
        }
        // Kept for later: WritePacket sets packet durations by it, and the end of the stream picks
        // its way of holding the last picture.
        ost->is_cfr = format_video_sync == VSYNC_CFR || format_video_sync == VSYNC_VSCFR;

        // Passthrough keeps each filtered picture's own time stamp. The input
        // stream's newest decoded time is not this picture's: decoders and
        // filters run ahead, and every picture of a step would get one time
        // (mpeg4 refuses the repeats, x264 gets them out of order).

        if (delta0 < 0 && delta > 0 && format_video_sync != VSYNC_PASSTHROUGH && format_video_sync != VSYNC_DROP) {
            if (delta0 < -0.6)
                FFLogger()->Log(this, llVerbose, "Past duration %s too large", FixedText(-delta0, 2).c_str());
            else
                FFLogger()->Log(this, llDebug, "Clipping frame in rate conversion by %s",
                                FixedText(-delta0, 2).c_str());
            // The picture started before the free tick but still reaches past it, so its covered
            // part is cut off. With sync_opts 10, start 9.7 and length 1, it now starts at 10 and
            // lasts 0.7; delta stays 0.7.
            sync_ipts = static_cast<double>(ost->sync_opts);
            duration += delta0;
            delta0 = 0;
        }

        switch (format_video_sync) {
        case VSYNC_VSCFR:
            // Moves the start of the output to the first picture. A first picture at 5.0 sets
            // sync_opts to 5 where the plain constant rate would fill ticks 0 to 4.
            if (ost->frame_number == 0 && delta0 >= 0.5) {
                FFLogger()->Log(this, llDebug, "Not duplicating %d initial frames",
                                static_cast<int>(plat::Round(delta0)));
                delta = duration;
                delta0 = 0;
                ost->sync_opts = plat::Round(sync_ipts);
            }
            [[fallthrough]];
        case VSYNC_CFR:
            // Between -1.1 and 1.1 exactly one picture is encoded, so small jitter neither drops
            // nor repeats. Below that range, or below the user's threshold once something was
            // encoded, the picture is dropped.
            if (Fframe_drop_threshold != 0 && delta < Fframe_drop_threshold && ost->frame_number > 0)
                nb_frames = 0;
            else if (delta < -1.1)
                nb_frames = 0;
            else if (delta > 1.1) {
                // With sync_opts 10, a picture at 12 and a length of 1, delta0 is 2 and delta 3:
                // three pictures are due. Of those, round(2 - 0.6) = 1 repeats the old picture and
                // two show the new one.
                nb_frames = plat::Round(delta);
                if (delta0 > 1.1) nb0_frames = plat::Round(delta0 - 0.6);
            }
            break;
        case VSYNC_VFR:
            // At a variable rate the picture takes its own time if it ends well past the free
            // tick, is dropped if it ended well before it, and in between uses the free tick so
            // that stamps still rise.
            if (delta <= -0.6)
                nb_frames = 0;
            else if (delta > 0.6)
                ost->sync_opts = plat::Round(sync_ipts);
            break;
        case VSYNC_PASSTHROUGH:
        case VSYNC_DROP: ost->sync_opts = plat::Round(sync_ipts); break;
        default: throw FFmpegException("Never occur");
        }
    }

    // Repeats count toward the stream's frame limit too, so a long gap cannot carry it past
    // max_frames.
    nb_frames = std::min(nb_frames, ost->max_frames - ost->frame_number);
    nb0_frames = std::min(nb0_frames, nb_frames);
    // History for the guess at the end of the stream, newest first. It is filled after the limits
    // were applied.
    ost->last_nb0_frames[2] = ost->last_nb0_frames[1];
    ost->last_nb0_frames[1] = ost->last_nb0_frames[0];
    ost->last_nb0_frames[0] = static_cast<int32_t>(nb0_frames);

    // A picture that got no copy when it arrived may still be shown as the previous one in the
    // next call. Only when that call wants no copy either is it lost, so a drop is counted one
    // call late.
    if (nb0_frames == 0 && ost->last_dropped) {
        Fnb_frames_drop++;
        FShowDupOrDrop = true;
        FFLogger()->Log(this, llVerbose, "*** dropping frame %d from stream %d at ts %" PRId64, ost->frame_number,
                        ost->st->index, ost->last_frame ? ost->last_frame->pts : AV_NOPTS_VALUE);
    }
    // Copies that are no duplicates: the first showing of a previous picture that was passed over
    // (k) and the first showing of the new one (m). Three pictures of which one is old make 3 - 0
    // - 1 = 2 duplicates if the old one was shown before.
    const int64_t k = (nb0_frames > 0 && ost->last_dropped) ? 1 : 0;
    const int64_t m = nb_frames > nb0_frames ? 1 : 0;
    if (nb_frames > k + m) {
        // Only time stamps gone wrong jump this far: a still screen of a
        // recording may stand for minutes, and a picture skipped here leaves
        // every later one behind the output's time as well.
        if (static_cast<double>(nb_frames) > Fdts_error_threshold * 30) {
            FFLogger()->Log(this, llError, "%d frame duplication too large, skipping", static_cast<int>(nb_frames - 1));
            // The return leaves last_frame alone, so the picture before stays the one to repeat.
            Fnb_frames_drop++;
            return;
        }
        Fnb_frames_dup += static_cast<int32_t>(nb_frames - k - m);
        FShowDupOrDrop = true;
        FFLogger()->Log(this, llVerbose, "*** %d dup!", static_cast<int>(nb_frames - 1));
        if (Fnb_frames_dup > Fdup_warning) {
            // The limit grows tenfold after each warning, so a long conversion is told a few times
            // rather than at every repeat: after 1000 the next one comes past 10000.
            FFLogger()->Log(this, llWarning, "More than %d frames duplicated", Fdup_warning);
            Fdup_warning *= 10;
        }
    }
    // Set when all due pictures repeat the old one or none is due, so the new picture has not been
    // shown yet.
    ost->last_dropped = (nb_frames == nb0_frames && next_picture) ? 1 : 0;

    TPacketPtr pkt(lib::av_packet_alloc());
    if (!pkt.get()) FatalError("av_packet_alloc() failed");
    int frame_size = 0;
    for (int64_t i = 0; i < nb_frames; ++i) {
        // Lets a stop cut a long run of repeats short.
        if (FBroken && i > 10) {
            FFLogger()->Log(this, llInfo, "break in do_video_out()");
            break;
        }
        lib::av_packet_unref(pkt.get());
        // The old picture fills the first nb0_frames places and the new one the rest. Without an
        // old picture the new one takes those places as well.
        AVFrame* in_picture = (i < nb0_frames && ost->last_frame) ? ost->last_frame : next_picture;
        if (!in_picture) return;
        // The stamp is written into the picture itself, so a repeated picture gets a new tick for
        // each copy.
        in_picture->pts = ost->sync_opts;
        // Checked for each copy, because a time limit can fall in the middle of a run of repeats.
        if (!CheckRecordingTime(ost)) return;

        if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) && ost->top_field_first >= 0)
            in_picture->top_field_first = ost->top_field_first != 0;
        if (in_picture->interlaced_frame) {
            if (enc->codec->id == AV_CODEC_ID_MJPEG)
                ost->st->codecpar->field_order = in_picture->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
            else
                ost->st->codecpar->field_order = in_picture->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
        } else {
            ost->st->codecpar->field_order = AV_FIELD_PROGRESSIVE;
        }
        in_picture->quality = enc->global_quality;
        // A decoded picture still carries the type it had in the source, which an encoder could
        // take as an order. It is cleared, and only a forced keyframe sets it again below.
        in_picture->pict_type = AV_PICTURE_TYPE_NONE;

        // The first picture encoded becomes time zero for the keyframe expression.
        if (ost->forced_kf_ref_pts == AV_NOPTS_VALUE && in_picture->pts != AV_NOPTS_VALUE)
            ost->forced_kf_ref_pts = in_picture->pts;
        const double pts_time =
            in_picture->pts != AV_NOPTS_VALUE
                ? static_cast<double>(in_picture->pts - ost->forced_kf_ref_pts) * av_q2d(enc->time_base)
                : NAN;
        bool forced = false;
        // The list is walked in step with the pictures. One picture uses up one entry, and the
        // comparison is "at or after", so a time that falls between two pictures is served by the
        // later one.
        if (ost->forced_kf_index < ost->forced_kf_count &&
            in_picture->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
            ost->forced_kf_index++;
            forced = true;
        } else if (ost->forced_keyframes_pexpr) {
            // The slots, as the debug line names them: 0 is n, 1 n_forced, 2 prev_forced_n, 3
            // prev_forced_t and 4 t.
            double* v = ost->forced_keyframes_expr_const_values;
            v[4] = pts_time; // t
            const double res = lib::av_expr_eval(ost->forced_keyframes_pexpr, v, nullptr);
            FFLogger()->Log(this, llDebug,
                            "force_key_frame: n:%s n_forced:%s prev_forced_n:%s t:%s prev_forced_t:%s -> res:%s",
                            FixedText(v[0], 2).c_str(), FixedText(v[1], 2).c_str(), FixedText(v[2], 2).c_str(),
                            FixedText(v[4], 2).c_str(), FixedText(v[3], 2).c_str(), FixedText(res, 2).c_str());
            if (res) {
                forced = true;
                // Updated after the evaluation, so the expression sees the previous forced picture
                // and not the present one. n is counted up last, for forced and other pictures
                // alike.
                v[2] = v[0];
                v[3] = v[4];
                v[1] += 1;
            }
            v[0] += 1;
        } else if (ost->forced_keyframes.rfind("source", 0) == 0 && in_picture->key_frame == 1 && i == 0) {
            // Only the first copy of a source keyframe is forced; its repeats need not be
            // keyframes.
            forced = true;
        }
        if (forced) {
            in_picture->pict_type = AV_PICTURE_TYPE_I;
            FFLogger()->Log(this, llDebug, "Forced keyframe at time %s", FixedText(pts_time, 2).c_str());
        }
        // The hooks may hand the encoder their painted copy of the picture.
        HookAndPreviewPicture(in_picture, enc, ost->frame_number + 1);

        if (Fdebug_ts)
            FFLogger()->Log(this, llInfo, "encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                            TsText(in_picture->pts).c_str(), TsTimeText(in_picture->pts, enc->time_base).c_str(),
                            enc->time_base.num, enc->time_base.den);
        ost->frames_encoded++;
        // Notes how long the source shows the new picture, for RecordConversion. It counts from
        // the picture's own time, not from the tick it was moved to, and repeats of the old
        // picture add nothing.
        if (in_picture == next_picture && ist && next_picture->pkt_duration > 0) {
            const int64_t end =
                lib::av_rescale_q(plat::Round(own_ipts) +
                                      lib::av_rescale_q(next_picture->pkt_duration, ist->st->time_base, enc->time_base),
                                  enc->time_base, TimeBaseQ);
            if (ost->shown_end == AV_NOPTS_VALUE || end > ost->shown_end) ost->shown_end = end;
        }
        // The loop below takes packets until the encoder asks for input, so it has room for this
        // picture and a negative result is a real failure.
        int ret = lib::avcodec_send_frame(enc, in_picture);
        if (ret < 0) FatalError("Video encoding failed");
        // Captions would otherwise be sent again with each repeat of the same picture.
        lib::av_frame_remove_side_data(in_picture, AV_FRAME_DATA_A53_CC);
        for (;;) {
            ret = lib::avcodec_receive_packet(enc, pkt.get());
            if (ret == AVERROR(EAGAIN)) break;
            if (ret < 0) FatalError("Video encoding failed");
            if (Fdebug_ts) LogEncodedPacket(this, "video", pkt.get(), enc->time_base);
            // An encoder without delay returns the packet of the picture just sent, so the present
            // tick is its time.
            if (pkt.get()->pts == AV_NOPTS_VALUE && !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
                pkt.get()->pts = ost->sync_opts;
            lib::av_packet_rescale_ts(pkt.get(), enc->time_base, ost->mux_timebase);
            if (Fdebug_ts) LogEncodedPacket(this, "video", pkt.get(), ost->mux_timebase);
            // Read before OutputPacket empties the packet; the statistics below need it.
            frame_size = pkt.get()->size;
            OutputPacket(of, pkt.get(), ost, 0);
            if (ost->logfile && enc->stats_out) std::fprintf(ost->logfile, "%s", enc->stats_out);
        }
        ost->sync_opts++;
        // Encoded pictures are counted here, and WritePacket therefore leaves them out of its own
        // count.
        ost->frame_number++;
        if (!Fvstats_filename.empty() && frame_size) WriteVideoStats(ost, frame_size);
    }

    if (!ost->last_frame) ost->last_frame = lib::av_frame_alloc();
    // Drops the old picture and takes a reference to the new one for later repeats. After a null
    // picture the frame is freed, so a further call at the end of the stream finds nothing to
    // repeat.
    if (ost->last_frame) lib::av_frame_unref(ost->last_frame);
    if (next_picture && ost->last_frame)
        lib::av_frame_ref(ost->last_frame, next_picture);
    else
        lib::av_frame_free(&ost->last_frame);
    ost->last_frame_end = NAN;
    ost->last_frame_ipts = next_picture && own_ipts != static_cast<double>(AV_NOPTS_VALUE) ? own_ipts : NAN;
    // Where the source ends this picture, in encoder ticks: own time 100 and a duration of 40 at
    // 1/1000 give 101 at 1/25. HeldFrames reads it when the stream ends; NaN stands for unknown.
    if (next_picture && ist && next_picture->pkt_duration > 0 && own_ipts != static_cast<double>(AV_NOPTS_VALUE))
        ost->last_frame_end = own_ipts + static_cast<double>(next_picture->pkt_duration) * av_q2d(ist->st->time_base) /
                                             av_q2d(enc->time_base);

    // Single stepping: after a picture the event is reset, so the loop in Transcode blocks at its
    // next wait until it is released.
    if (FStep == 1 && !FBroken) {
        FPauseTime = lib::av_gettime_relative();
        FSuspender.ResetEvent();
        if (FWavePlayer) FWavePlayer->Pause();
    }
}

void TCustomFFmpeg::EncodeAudioFrame(TOutputFile* of, TOutputStream* ost, AVFrame* frame) {
    AVCodecContext* enc = ost->enc_ctx;
    if (!CheckRecordingTime(ost)) return;
    // Without a stamp, or with sound sync turned off, the frame follows directly on the one
    // before.
    if (frame->pts == AV_NOPTS_VALUE || Faudio_sync_method < 0) frame->pts = ost->sync_opts;
    // Samples are added to a stamp, which holds because the encoder's time base counts samples: a
    // frame at 1024 with 1024 samples puts the next one at 2048.
    ost->sync_opts = frame->pts + frame->nb_samples;
    ost->samples_encoded += frame->nb_samples;
    ost->frames_encoded++;
    HookAndPreviewSound(frame, enc);
    if (Fdebug_ts)
        FFLogger()->Log(this, llInfo, "encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                        TsText(frame->pts).c_str(), TsTimeText(frame->pts, enc->time_base).c_str(), enc->time_base.num,
                        enc->time_base.den);

    int ret = lib::avcodec_send_frame(enc, frame);
    if (ret < 0) FatalError("Audio encoding failed");
    TPacketPtr pkt(lib::av_packet_alloc());
    if (!pkt.get()) FatalError("av_packet_alloc() failed");
    for (;;) {
        ret = lib::avcodec_receive_packet(enc, pkt.get());
        // The encoder wants more sound. This is the normal way out, and the packet is freed by its
        // holder.
        if (ret == AVERROR(EAGAIN)) return;
        if (ret < 0) FatalError("Audio encoding failed");
        lib::av_packet_rescale_ts(pkt.get(), enc->time_base, ost->mux_timebase);
        // The times are read in the encoder's time base, as the tool always did.
        if (Fdebug_ts) LogEncodedPacket(this, "audio", pkt.get(), enc->time_base);
        OutputPacket(of, pkt.get(), ost, 0);
    }
}

void TCustomFFmpeg::EncodeSubtitle(TOutputFile* of, TOutputStream* ost, AVSubtitle* sub) {
    constexpr int subtitle_out_max_size = 1024 * 1024;
    if (sub->pts == AV_NOPTS_VALUE) {
        if (Fexit_on_error) FatalError("Subtitle packets must have a pts");
        FFLogger()->Log(this, llError, "Subtitle packets must have a pts");
        return;
    }
    AVCodecContext* enc = ost->enc_ctx;
    // One buffer, allocated at the first subtitle and shared by all subtitle streams; each packet
    // is handed on before the next one is encoded.
    if (!Fsubtitle_out) {
        Fsubtitle_out = static_cast<uint8_t*>(lib::av_malloc(subtitle_out_max_size));
        if (!Fsubtitle_out) FatalError("Failed to allocate subtitle_out");
    }
    // DVB subtitles need a second, empty packet that clears the display.
    const int nb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
    int64_t pts = sub->pts;
    if (of->start_time != AV_NOPTS_VALUE) pts -= of->start_time;
    TPacketPtr pkt(lib::av_packet_alloc());
    if (!pkt.get()) FatalError("av_packet_alloc() failed");
    for (int i = 0; i < nb; ++i) {
        const unsigned save_num_rects = sub->num_rects;
        // CheckRecordingTime judges by sync_opts, so the subtitle's time goes there first.
        ost->sync_opts = lib::av_rescale_q(pts, TimeBaseQ, enc->time_base);
        if (!CheckRecordingTime(ost)) return;
        // The delay before display moves into the stamp: with start 500 and end 2500 ms, the pts
        // grows by 500000 microseconds and the display times become 0 and 2000.
        sub->pts = pts + lib::av_rescale_q(sub->start_display_time, AVRational{1, 1000}, TimeBaseQ);
        sub->end_display_time -= sub->start_display_time;
        sub->start_display_time = 0;
        // Without rectangles the encoder writes the packet that clears the display. The count is
        // put back right after the call, because whoever frees the subtitle needs it to release
        // the rectangles.
        if (i == 1) sub->num_rects = 0;
        ost->frames_encoded++;
        const int size = lib::avcodec_encode_subtitle(enc, Fsubtitle_out, subtitle_out_max_size, sub);
        if (i == 1) sub->num_rects = save_num_rects;
        if (size < 0) FatalError("Subtitle encoding failed");
        lib::av_packet_unref(pkt.get());
        pkt.get()->data = Fsubtitle_out;
        pkt.get()->size = size;
        pkt.get()->pts = lib::av_rescale_q(sub->pts, TimeBaseQ, ost->mux_timebase);
        pkt.get()->duration = lib::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, ost->mux_timebase);
        // The second packet goes out when the display time is over: a subtitle shown for 2000 ms
        // is cleared 2 seconds after its pts.
        if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
            pkt.get()->pts += lib::av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time,
                                                AVRational{1, 1000}, ost->mux_timebase);
        pkt.get()->dts = pkt.get()->pts;
        OutputPacket(of, pkt.get(), ost, 0);
        // The buffer is ours; the packet only borrowed it.
        pkt.get()->data = nullptr;
        pkt.get()->size = 0;
    }
}

// Packet output ------------------------------------------------------------------------------------

void TCustomFFmpeg::CloseOutputStream(TOutputStream* ost) {
    TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
    // Bit 1 means that nothing more is encoded for this stream. Bit 2 stays clear, so packets the
    // encoder still holds are written when FlushEncoders drains it.
    ost->finished |= 1;
    if (of->shortest && ost->enc_ctx) {
        // With "shortest" the end of this stream becomes the time limit of its file: 250 ticks of
        // 1/25 limit the other streams to 10 seconds. An earlier limit is kept.
        const int64_t end = lib::av_rescale_q(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, TimeBaseQ);
        of->recording_time = std::min(of->recording_time, end);
    }
}

// The bits are added, so a stream that is already closed further than asked stays so.
void TCustomFFmpeg::CloseAllOutputStreams(TOutputStream* ost, int this_stream, int others) {
    for (const auto& p : Foutput_streams)
        p->finished |= p.get() == ost ? this_stream : others;
}

void TCustomFFmpeg::FinishOutputStream(TOutputStream* ost) {
    TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
    // Both bits: nothing more is encoded and nothing more is written, not even what the encoder
    // still holds. With "shortest" the same holds for the other streams of the file.
    ost->finished = 3;
    if (of->shortest)
        for (unsigned i = 0; i < of->ctx->nb_streams; ++i)
            Foutput_streams[static_cast<size_t>(of->ost_index) + i]->finished = 3;
}

// Tells whether the next frame still lies within the file's time limit, and closes the stream if
// not. The end itself is outside: with a limit of 2 seconds at 1/25, ticks 0 to 49 pass and tick
// 50 closes the stream. INT64_MAX means no limit.
bool TCustomFFmpeg::CheckRecordingTime(TOutputStream* ost) {
    const TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
    if (of->recording_time == INT64_MAX ||
        lib::av_compare_ts(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, of->recording_time, TimeBaseQ) < 0)
        return true;
    CloseOutputStream(ost);
    return false;
}

// Passes a packet through the stream's bitstream filters, if it has some, and on to WritePacket.
// With eof set the packet holds no data and the call serves to flush those filters. The caller
// gets its packet back empty in either case and can use it again.
void TCustomFFmpeg::OutputPacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, int eof) {
    if (!FCanWriteFile) {
        // Nothing reaches the muxer; the packet is released rather than kept.
        lib::av_packet_unref(pkt);
        return;
    }
    int ret = 0;
    if (ost->bsf_ctx) {
        // A null packet tells the filters that the stream has ended, so they give up what they
        // held back.
        ret = lib::av_bsf_send_packet(ost->bsf_ctx, eof ? nullptr : pkt);
        if (ret >= 0) {
            for (;;) {
                ret = lib::av_bsf_receive_packet(ost->bsf_ctx, pkt);
                // The filters want more input. One packet in may mean none or several out, so this
                // is success.
                if (ret == AVERROR(EAGAIN)) {
                    ret = 0;
                    break;
                }
                if (ret < 0) break;
                WritePacket(of, pkt, ost, 0);
            }
        }
    } else if (!eof) {
        WritePacket(of, pkt, ost, 0);
    }
    // AVERROR_EOF is the expected answer after a flush.
    if (ret < 0 && ret != AVERROR_EOF) {
        if (!eof) lib::av_packet_unref(pkt);
        if (Fexit_on_error)
            FatalErrorFmt("Error applying bitstream filters to an output packet for stream #%d:%d.", ost->file_index,
                          ost->index);
        FFLogger()->Log(this, llError, "Error applying bitstream filters to an output packet for stream #%d:%d.",
                        ost->file_index, ost->index);
    }
}

// Hands a packet to the muxer or, before the header is written, keeps it in the stream's queue.
// Stamps come in the stream's mux_timebase, are moved to the container's time base and made to
// rise. unqueue marks a packet that was counted when it was put into the queue and must not be
// counted again.
void TCustomFFmpeg::WritePacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, int unqueue) {
    AVStream* st = ost->st;
    if (!FCanWriteFile) {
        lib::av_packet_unref(pkt);
        return;
    }
    // Encoded pictures are counted in do_video_out, so the frame limit is applied here to the
    // other streams and to copied pictures.
    if (!(st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed) && !unqueue) {
        if (ost->frame_number >= ost->max_frames) {
            lib::av_packet_unref(pkt);
            return;
        }
        ost->frame_number++;
    }

    if (!of->header_written) {
        // The queue holds packet pointers. Below the data threshold it grows
        // as it must: a file whose pictures come long after its first sound
        // queues many small packets. Past it, its limit counts packets.
        const int max_packets = std::max(ost->max_muxing_queue_size / PacketRecordSize, 1);
        const int entry = static_cast<int>(sizeof(AVPacket*));
        if (!ost->muxing_queue) ost->muxing_queue = lib::av_fifo_alloc(8 * sizeof(AVPacket*));
        if (!ost->muxing_queue) {
            lib::av_packet_unref(pkt);
            FatalError("Failed to malloc muxing queue.");
        }
        // The queue starts with room for 8 pointers and doubles when full: 16, 32 and so on.
        if (lib::av_fifo_space(ost->muxing_queue) < entry) {
            const int queued = lib::av_fifo_size(ost->muxing_queue);
            const int64_t doubled = 2 * static_cast<int64_t>(queued);
            // The packet limit applies once the queued data passes its threshold. The second
            // condition keeps the size within an int.
            const bool limited =
                ost->muxing_queue_data_size + pkt->size > ost->muxing_queue_data_threshold || doubled > INT_MAX;
            const int new_size =
                limited ? static_cast<int>(std::min<int64_t>(doubled, max_packets * entry)) : static_cast<int>(doubled);
            // No growth left. With a limit of 128 packets, a full queue of 64 still becomes 128,
            // but a full one of 128 fails here.
            if (queued >= new_size) {
                lib::av_packet_unref(pkt);
                FatalErrorFmt("Too many packets buffered for output stream %d:%d.", ost->file_index, st->index);
            }
            if (lib::av_fifo_realloc2(ost->muxing_queue, static_cast<unsigned>(new_size)) < 0) {
                lib::av_packet_unref(pkt);
                FatalError("Failed to malloc muxing queue.");
            }
        }
        // The data may be borrowed, as with EncodeSubtitle's buffer. It must become the packet's
        // own, because a queued packet outlives this call.
        if (lib::av_packet_make_refcounted(pkt) < 0) {
            lib::av_packet_unref(pkt);
            FatalError("av_packet_ref() failed.");
        }
        AVPacket* queued = lib::av_packet_alloc();
        if (!queued) {
            lib::av_packet_unref(pkt);
            FatalError("Failed to malloc muxing queue.");
        }
        // The queue gets a packet of its own and the caller's is left empty, ready for the next
        // use.
        lib::av_packet_move_ref(queued, pkt);
        ost->muxing_queue_data_size += queued->size;
        const int64_t start = queued->pts != AV_NOPTS_VALUE ? queued->pts : queued->dts;
        if (start != AV_NOPTS_VALUE) {
            const int64_t end =
                lib::av_rescale_q(start + std::max<int64_t>(queued->duration, 0), ost->mux_timebase, TimeBaseQ);
            // The furthest end counts, since packets need not come in the order they are shown.
            // CadenceHoldsOthers measures by it how long this stream has been kept waiting.
            if (ost->queued_end == AV_NOPTS_VALUE || end > ost->queued_end) ost->queued_end = end;
        }
        // The pointer is copied into the queue, not the packet, so whoever reads it out takes over
        // the packet and has to free it.
        lib::av_fifo_generic_write(ost->muxing_queue, &queued, entry, nullptr);
        return;
    }

    const AVMediaType type = st->codecpar->codec_type;
    // These sync methods leave the timing to the muxer, so the stamps are taken off.
    if ((type == AVMEDIA_TYPE_VIDEO && Fvideo_sync_method == VSYNC_DROP) ||
        (type == AVMEDIA_TYPE_AUDIO && Faudio_sync_method < 0))
        pkt->pts = pkt->dts = AV_NOPTS_VALUE;

    if (type == AVMEDIA_TYPE_VIDEO) {
        size_t sd_size = 0;
        // The block holds the quality as 32 bits little endian, the picture type in byte 4, the
        // number of error values in byte 5 and the values, 64 bits each, from byte 8. What is not
        // there is stored as -1, or 0 for the type.
        const uint8_t* sd = lib::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sd_size);
        ost->quality = sd ? static_cast<int32_t>(AV_RL32(sd)) : -1;
        ost->pict_type = sd ? sd[4] : 0;
        for (int i = 0; i < 4; ++i)
            ost->error[i] = (sd && i < sd[5]) ? static_cast<int64_t>(AV_RL64(sd + 8 + 8 * i)) : -1;
        if (ost->frame_rate.num && ost->is_cfr) {
            if (pkt->duration > 0)
                FFLogger()->Log(this, llWarning, "Overriding packet duration by frame rate, this should not happen");
            // At a constant rate each packet lasts one frame: 25 a second at a time base of
            // 1/12800 is 512.
            pkt->duration = lib::av_rescale_q(1, av_inv_q(ost->frame_rate), ost->mux_timebase);
        }
    }
    // Done this late because the muxer may change the stream's time base while it writes the
    // header; queued packets therefore stay in mux_timebase.
    lib::av_packet_rescale_ts(pkt, ost->mux_timebase, st->time_base);

    if (!(of->ctx->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
            lib::av_log(of->ctx, AV_LOG_WARNING,
                        "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess\n",
                        pkt->dts, pkt->pts, ost->file_index, st->index);
            // The sum less the smallest and the largest leaves the middle one of pts, dts and the
            // next allowed dts. With pts 100, dts 120 and a last dts of 109, both become 110.
            pkt->pts = pkt->dts = pkt->pts + pkt->dts + ost->last_mux_dts + 1 -
                                  std::min({pkt->pts, pkt->dts, ost->last_mux_dts + 1}) -
                                  std::max({pkt->pts, pkt->dts, ost->last_mux_dts + 1});
        }
        // Decoding stamps must rise within a stream. Copied VP9 is left as it is.
        if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_SUBTITLE) &&
            pkt->dts != AV_NOPTS_VALUE && ost->last_mux_dts != AV_NOPTS_VALUE &&
            !(st->codecpar->codec_id == AV_CODEC_ID_VP9 && ost->stream_copy)) {
            // Some containers accept equal stamps, the others need at least one tick more: after
            // 500, a dts of 498 becomes 501, or 500 in a tolerant container.
            const int64_t max = ost->last_mux_dts + ((of->ctx->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
            if (pkt->dts < max) {
                int loglevel = (max - pkt->dts > 2 || type == AVMEDIA_TYPE_VIDEO) ? AV_LOG_WARNING : AV_LOG_DEBUG;
                if (Fexit_on_error) loglevel = AV_LOG_ERROR;
                lib::av_log(of->ctx, loglevel,
                            "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
                            ost->file_index, st->index, ost->last_mux_dts, pkt->dts);
                if (Fexit_on_error) {
                    lib::av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
                    // Copied out first, because the unref resets the packet's fields and the
                    // message needs them.
                    const int64_t last = ost->last_mux_dts;
                    const int64_t dts = pkt->dts;
                    lib::av_packet_unref(pkt);
                    FatalErrorFmt("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64,
                                  ost->file_index, st->index, last, dts);
                }
                lib::av_log(of->ctx, loglevel,
                            "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n",
                            max);
                // The pts goes up with the dts so that it does not fall behind it. A missing pts
                // is lower than any dts and stays missing.
                if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
                pkt->dts = max;
            }
        }
    }
    // ChooseOutput compares this value to find the stream furthest behind, and the next packet is
    // checked against it.
    ost->last_mux_dts = pkt->dts;
    ost->data_size += pkt->size;
    ost->packets_written++;
    pkt->stream_index = ost->index;
    if (Fdebug_ts) {
        FFLogger()->Log(this, llInfo, "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
                        MediaTypeText(type), TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, st->time_base).c_str(),
                        TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, st->time_base).c_str(), pkt->size);
    }

    // Where the packet ends, should the muxer take it (the muxer owns the
    // packet from here on).
    const int64_t start = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const int64_t end = start == AV_NOPTS_VALUE
                            ? AV_NOPTS_VALUE
                            : lib::av_rescale_q(start + std::max<int64_t>(pkt->duration, 0), st->time_base, TimeBaseQ);
    FLastWrite = lib::av_gettime_relative();
    const int ret = lib::av_interleaved_write_frame(of->ctx, pkt);
    // Only packets the muxer accepted count, and the furthest end is kept because reordered
    // pictures do not arrive in display order.
    if (ret >= 0 && end != AV_NOPTS_VALUE && (ost->muxed_end == AV_NOPTS_VALUE || end > ost->muxed_end))
        ost->muxed_end = end;
    if (ret < 0) {
        // Not fatal, but the end of the conversion: every stream stops, the
        // loop ends, nothing is drained into an output that cannot take it,
        // and the conversion does not report itself finished. The first
        // failure is the one told (a full disk fails every write after it).
        FFLogger()->Log(this, llError,
                        FormatAVError("av_interleaved_write_frame()", ret) + ". " +
                            "Please check error log message(reported by FFLogger) to find out more detail "
                            "information.");
        if (!FWriteFailed)
            FLastErrMsg =
                FormatAVError("Error writing " + DecodeFileName(of->url.empty() ? of->ctx->url : of->url.c_str()), ret);
        FWriteFailed = true;
        FPipelineFailed = true;
        // The failing stream is closed for encoding and writing, the others for encoding.
        // NeedOutput then finds no open stream and the loop in Transcode ends.
        CloseAllOutputStreams(ost, 3, 1);
    }
    lib::av_packet_unref(pkt);
}

const TDeclaredExtent& TCustomFFmpeg::DeclaredExtent(const TInputFile& AFile) const {
    // Read at the first request and kept with the file, so HeldFrames and RecordConversion share
    // one reading. FBroken goes along by address, so the reader can see a stop while it works. The
    // reference is good as long as the file object is.
    if (!AFile.declared) AFile.declared = ReadDeclaredExtent(AFile.ctx, AFile.own, &FBroken);
    return *AFile.declared;
}

// Gathers what was written beside what the inputs said they hold, so that the two can be compared
// after the contexts are gone. Values that cannot be told stay at their defaults, and the record
// is put in place as a whole at the end.
void TCustomFFmpeg::RecordConversion() {
    TConversionRecord record;
    // Options that cut the length make the inputs' own extents no measure.
    bool limited = false;
    // Looping counts as a limit as well: the output is then longer than the input and cannot be
    // measured by it.
    for (const auto& f : Finput_files)
        limited = limited || f->start_time != AV_NOPTS_VALUE || f->recording_time != INT64_MAX || f->loop != 0;
    for (const auto& of : Foutput_files)
        limited = limited || of->recording_time != INT64_MAX || of->start_time != AV_NOPTS_VALUE || of->shortest;
    for (const auto& ost : Foutput_streams)
        limited = limited || ost->max_frames != INT64_MAX;

    // What each input's container declares of itself.
    std::vector<TDeclaredExtent> extents(Finput_files.size());
    // With a limit the entries stay empty. They still exist for each input, so the lookups by file
    // index below remain valid.
    if (!limited)
        for (size_t i = 0; i < Finput_files.size(); ++i)
            extents[i] = DeclaredExtent(*Finput_files[i]);

    for (const auto& ost : Foutput_streams) {
        // Cover pictures, subtitles and data have no length to compare.
        if (!ost->st || !Timed(ost->st)) continue;
        TConversionRecord::TStream stream;
        stream.OutputFile = ost->file_index;
        // Packets without time stamps tell no end.
        stream.Written = ost->muxed_end != AV_NOPTS_VALUE ? ost->muxed_end : ost->packets_written == 0 ? 0 : -1;
        // A written picture is shown for as long as its source had it stand,
        // whether or not the output's packet says so.
        if (ost->muxed_end != AV_NOPTS_VALUE && ost->shown_end != AV_NOPTS_VALUE)
            stream.Written = std::max(stream.Written, ost->shown_end);
        if (ost->source_index >= 0 && static_cast<size_t>(ost->source_index) < Finput_streams.size()) {
            const TInputStream* ist = Finput_streams[static_cast<size_t>(ost->source_index)].get();
            // An output made from something that does not play in time is left out of the record
            // altogether.
            if (!Timed(ist->st)) continue;
            stream.InputFile = ist->file_index;
            const std::vector<int64_t>& lengths = extents[static_cast<size_t>(ist->file_index)].StreamLengths;
            const std::vector<int64_t>& within = extents[static_cast<size_t>(ist->file_index)].StreamWithin;
            // The declared lists go by the stream's index in its container and may be shorter than
            // that, or empty, so each lookup is checked.
            if (static_cast<size_t>(ist->st->index) < lengths.size())
                stream.SourceLength = lengths[static_cast<size_t>(ist->st->index)];
            if (static_cast<size_t>(ist->st->index) < within.size())
                stream.SourceWithin = within[static_cast<size_t>(ist->st->index)];
            // The pictures of a file that holds nothing else last as long as
            // the file says, and so does what they are encoded to.
            const TInputFile& f = *Finput_files[static_cast<size_t>(ist->file_index)];
            // A negative length means that the container declared none for this stream. The length
            // of the file may stand in only if no option cut it and nothing but these pictures
            // plays in time.
            if (stream.SourceLength < 0 && !limited && ost->encoding_needed && f.ctx && f.ctx->duration > 0 &&
                PicturesAlone(f.ctx, ist->st) && StatesLength(f.ctx, extents[static_cast<size_t>(ist->file_index)]))
                stream.SourceLength = f.ctx->duration;
        }
        record.Streams.push_back(stream);
    }

    for (size_t i = 0; i < Finput_files.size(); ++i) {
        const TInputFile& f = *Finput_files[i];
        TConversionRecord::TInput input;
        const char* url = f.ctx ? f.ctx->url : nullptr;
        input.FileName = DecodeFileName(url);
        // An error in trailing bytes that belong to no unit of the file cost no media, so it is
        // not recorded as a read error.
        if (f.read_error && !ReadEndedInBytesOfNoUnit(f.ctx, extents[i]))
            input.ReadError = FormatAVError(input.FileName, f.read_error);
        if (!limited) input.Cut = CutReason(extents[i], f.cut_units.Facts());
        // Compares the file's identity now with the one noted earlier. An input that had none then
        // cannot be said to have changed.
        input.Changed = f.identity.Exists && !(InputIdentity(f.ctx) == f.identity);
        // A length resting on a writer's placeholder (flvmux's day) tells no shortfall.
        if (f.ctx && f.ctx->duration > 0 && StatesLength(f.ctx, extents[i])) input.Length = f.ctx->duration;
        input.HoldsMedia = extents[i].Media > 0;
        for (int s = 0; s < f.nb_streams; ++s) {
            // Packets actually read prove that there is media even where the container declared
            // nothing, as is the case for the empty entries of a limited conversion.
            const TInputStream* ist = Finput_streams[static_cast<size_t>(f.ist_index + s)].get();
            if (ist->nb_packets > 0 && ist->data_size > 0 && Timed(ist->st)) input.HoldsMedia = true;
        }
        record.Inputs.push_back(std::move(input));
    }
    record.Limited = limited;
    FRecord = std::move(record);
}

} // namespace engine
