// Converts a generated 10-second 1280x720 A/V file (lossless H.264 of lavfi
// testsrc2 with a little noise, about 160 MB, and AAC of a sine, made by the
// engine) to H.264/AAC mp4 with libx264 "veryfast", and by stream copy, once
// with the engine and once with a plain libav decode-filter-encode (or remux)
// loop written here, the floor. Each run is a process of its own, so its peak
// memory is its own. Prints wall time, frames per second, peak memory and the
// ratio engine/floor (goal: at most 1.05 for transcoding; stream copy near
// the speed of copying the file).
//
// Usage: transcode_bench [repetitions]      (default 3; the best run counts)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "bench/bench_support.h"
#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/ffmpeg.h"

namespace {

namespace lib = engine::lib;
using bench::Clock;
using bench::EngineConvert;

constexpr int Seconds = 10;
constexpr int FrameRate = 25;
// 10 s at 25 fps gives 250 frames. The fps column is this number divided by the wall time, so a
// run of 2 s shows 125.
constexpr int Frames = Seconds * FrameRate;
// The engine gets its settings from this string, while the floor sets the same encoders and preset
// by hand in OpenVideo and OpenAudio. Change both together, or the ratio compares different work.
constexpr const char* TranscodeOptions = "-c:v libx264 -preset veryfast -c:a aac";

// libav reports errors as negative codes. Zero and positive results pass, which matters for calls
// such as avformat_write_header that may return 1 on success.
void Check(int ACode, const char* AWhat) {
    if (ACode < 0) throw std::runtime_error(std::string(AWhat) + ": " + engine::FormatAVError(ACode));
}

// For libav calls that report failure with a null pointer. It hands the pointer back, so a result
// can go straight into its owner within one expression.
template <class T> T* Checked(T* APointer, const char* AWhat) {
    if (!APointer) throw std::runtime_error(std::string(AWhat) + " failed");
    return APointer;
}

// The floor ------------------------------------------------------------------------------------------

struct TFloorStream {
    // Index in the input file, which can differ from Out->index because other kinds of stream are
    // skipped: with video 0, subtitles 1 and audio 2, the audio becomes output stream 1.
    int InputIndex = -1;
    // In and Out are borrowed: they belong to the input and output format contexts and die with
    // them.
    AVStream* In = nullptr;
    AVStream* Out = nullptr;
    // Decoder, Encoder and Graph stay empty for a stream copy, so the flush at the end of Run must
    // not touch them then.
    engine::TCodecContextPtr Decoder;
    engine::TCodecContextPtr Encoder;
    engine::TFilterGraphPtr Graph;
    // Both filter contexts are owned by Graph and are freed with it.
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
};

// The plain libav loop. The constructor opens the input, sets up each stream and writes the
// header. Run then reads packets and either remuxes them or pushes them through Decode, Pull and
// Encode, each calling the next. Any failure throws, and RunChild turns that into exit code 1.
class TFloor {
public:
    TFloor(const std::string& AInput, const std::string& AOutput, bool ACopy) : FCopy(ACopy) {
        AVFormatContext* raw = nullptr;
        Check(lib::avformat_open_input(&raw, AInput.c_str(), nullptr, nullptr), "avformat_open_input");
        // Ownership is taken at once, so that a throw from a later step still releases the
        // context.
        FInput.reset(raw);
        Check(lib::avformat_find_stream_info(FInput.get(), nullptr), "avformat_find_stream_info");
        raw = nullptr;
        // No format is named, so libav picks the muxer from the file name: "floor-copy.mp4" gives
        // MP4.
        Check(lib::avformat_alloc_output_context2(&raw, nullptr, nullptr, AOutput.c_str()),
              "avformat_alloc_output_context2");
        FOutput.reset(raw);
        for (unsigned i = 0; i < FInput->nb_streams; ++i) {
            AVStream* in = FInput->streams[i];
            const AVMediaType type = in->codecpar->codec_type;
            // Skipped streams get no TFloorStream. Find returns null for their packets and Run
            // drops them.
            if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
            auto s = std::make_unique<TFloorStream>();
            s->InputIndex = static_cast<int>(i);
            s->In = in;
            s->Out = Checked(lib::avformat_new_stream(FOutput.get(), nullptr), "avformat_new_stream");
            if (FCopy) {
                Check(lib::avcodec_parameters_copy(s->Out->codecpar, in->codecpar), "avcodec_parameters_copy");
                // The tag comes from the input's container and may not be valid in the output's.
                // Zero lets the muxer choose its own.
                s->Out->codecpar->codec_tag = 0;
                // Only a wish: writing the header may replace it. That is why packets are rescaled
                // to the value Out->time_base holds by then, not to this one.
                s->Out->time_base = in->time_base;
            } else {
                OpenDecoder(*s);
                if (type == AVMEDIA_TYPE_VIDEO)
                    OpenVideo(*s);
                else
                    OpenAudio(*s);
            }
            FStreams.push_back(std::move(s));
        }
        Check(lib::avio_open(&FOutput->pb, AOutput.c_str(), AVIO_FLAG_WRITE), "avio_open");
        // This must follow the setup of all streams, since the muxer reads their codec parameters
        // here and fixes the final time bases.
        Check(lib::avformat_write_header(FOutput.get(), nullptr), "avformat_write_header");
    }

    void Run() {
        engine::TPacketPtr packet(Checked(lib::av_packet_alloc(), "av_packet_alloc"));
        while (lib::av_read_frame(FInput.get(), packet.get()) >= 0) {
            TFloorStream* s = Find(packet->stream_index);
            if (s && FCopy) {
                // Timestamps are counts of ticks, so they change with the time base: pts 40 at
                // 1/1000 becomes 640 if the muxer settled on 1/16000.
                lib::av_packet_rescale_ts(packet.get(), s->In->time_base, s->Out->time_base);
                packet->stream_index = s->Out->index;
                // The byte position refers to the input file and means nothing in the output, so
                // it is marked unknown.
                packet->pos = -1;
                Check(lib::av_interleaved_write_frame(FOutput.get(), packet.get()), "av_interleaved_write_frame");
            } else if (s) {
                Decode(*s, packet.get());
            }
            // A written packet is already blank here, because the muxer took over its reference.
            // Decoded and skipped packets still hold their data and would leak without this.
            lib::av_packet_unref(packet.get());
        }
        if (!FCopy)
            for (auto& s : FStreams) {
                // Flushing goes in the order the data flows: decoder, filter source, sink,
                // encoder. Each stage may hold frames back, and ending a later one first would
                // lose what the earlier ones still deliver. A null packet tells the decoder that
                // no more input follows.
                Decode(*s, nullptr);
                // A null frame marks the end of the stream for the graph. Only then does the audio
                // sink give out its last frame, which may be shorter than the encoder's frame
                // size.
                Check(lib::av_buffersrc_add_frame_flags(s->Source, nullptr, 0), "av_buffersrc_add_frame_flags");
                Pull(*s);
                // A null frame makes the encoder release the pictures it held back for lookahead
                // and reordering.
                Encode(*s, nullptr);
            }
        // The MP4 index is completed here from all the packets written, so nothing may be written
        // after it.
        Check(lib::av_write_trailer(FOutput.get()), "av_write_trailer");
    }

private:
    TFloorStream* Find(int AIndex) {
        for (auto& s : FStreams)
            if (s->InputIndex == AIndex) return s.get();
        return nullptr;
    }

    static void OpenDecoder(TFloorStream& S) {
        const AVCodec* codec = Checked(lib::avcodec_find_decoder(S.In->codecpar->codec_id), "avcodec_find_decoder");
        S.Decoder.reset(Checked(lib::avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
        Check(lib::avcodec_parameters_to_context(S.Decoder.get(), S.In->codecpar), "avcodec_parameters_to_context");
        // Tells the decoder which unit the packets' timestamps are in; the codec parameters don't
        // carry it.
        S.Decoder->pkt_timebase = S.In->time_base;
        AVDictionary* options = nullptr;
        // libavcodec uses one thread unless told otherwise, which would make the floor needlessly
        // slow where the codec can thread.
        lib::av_dict_set(&options, "threads", "auto", 0);
        const int ret = lib::avcodec_open2(S.Decoder.get(), codec, &options);
        // avcodec_open2 leaves the options it didn't use in the dictionary. It is freed before the
        // result is checked, because Check may throw past it.
        lib::av_dict_free(&options);
        Check(ret, "avcodec_open2 (decoder)");
    }

    // Source, one filter, sink: the least a decode-filter-encode chain has.
    static void MakeGraph(TFloorStream& S, const char* ASource, const std::string& AArgs, const char* AFilter,
                          const char* AFilterArgs, const char* ASink) {
        S.Graph.reset(Checked(lib::avfilter_graph_alloc(), "avfilter_graph_alloc"));
        AVFilterGraph* graph = S.Graph.get();
        Check(lib::avfilter_graph_create_filter(&S.Source, lib::avfilter_get_by_name(ASource), "in", AArgs.c_str(),
                                                nullptr, graph),
              "buffer source");
        Check(lib::avfilter_graph_create_filter(&S.Sink, lib::avfilter_get_by_name(ASink), "out", nullptr, nullptr,
                                                graph),
              "buffer sink");
        AVFilterContext* middle = nullptr;
        Check(lib::avfilter_graph_create_filter(&middle, lib::avfilter_get_by_name(AFilter), "middle", AFilterArgs,
                                                nullptr, graph),
              AFilter);
        Check(lib::avfilter_link(S.Source, 0, middle, 0), "avfilter_link");
        Check(lib::avfilter_link(middle, 0, S.Sink, 0), "avfilter_link");
        // Formats are negotiated here. The sink's size, pixel or sample format can be read only
        // afterwards, which is why the encoders are opened after MakeGraph.
        Check(lib::avfilter_graph_config(graph, nullptr), "avfilter_graph_config");
    }

    void OpenVideo(TFloorStream& S) {
        const AVCodecContext* d = S.Decoder.get();
        const AVRational rate = lib::av_guess_frame_rate(FInput.get(), S.In, nullptr);
        char args[256];
        // The buffer source must be told what the decoder will deliver, as no frame exists yet. An
        // unknown pixel aspect of 0/1 is passed as 1/1. The "null" filter then hands the pictures
        // on unchanged.
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", d->width,
                      d->height, d->pix_fmt, S.In->time_base.num, S.In->time_base.den,
                      d->sample_aspect_ratio.num ? d->sample_aspect_ratio.num : 1,
                      d->sample_aspect_ratio.den ? d->sample_aspect_ratio.den : 1);
        MakeGraph(S, "buffer", args, "null", nullptr, "buffersink");

        const AVCodec* codec = Checked(lib::avcodec_find_encoder_by_name("libx264"), "libx264");
        S.Encoder.reset(Checked(lib::avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
        AVCodecContext* e = S.Encoder.get();
        // The encoder takes its picture properties from the end of the graph, so a filter that
        // changed them would be followed without edits here.
        e->width = lib::av_buffersink_get_w(S.Sink);
        e->height = lib::av_buffersink_get_h(S.Sink);
        e->pix_fmt = static_cast<AVPixelFormat>(lib::av_buffersink_get_format(S.Sink));
        e->sample_aspect_ratio = lib::av_buffersink_get_sample_aspect_ratio(S.Sink);
        e->framerate = rate;
        // One tick per frame: 25/1 becomes 1/25. Pull rescales to this, so a picture at 40 ms gets
        // pts 1.
        e->time_base = av_inv_q(rate);
        // Containers such as MP4 store the codec headers once, in the file header, not in the
        // stream. The encoder must know this before it is opened.
        if (FOutput->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        lib::av_dict_set(&options, "preset", "veryfast", 0);
        lib::av_dict_set(&options, "threads", "auto", 0);
        const int ret = lib::avcodec_open2(e, codec, &options);
        lib::av_dict_free(&options);
        Check(ret, "avcodec_open2 (libx264)");
        // Copied after opening, because the encoder makes its headers (extradata) only then and
        // the muxer needs them.
        Check(lib::avcodec_parameters_from_context(S.Out->codecpar, e), "avcodec_parameters_from_context");
        S.Out->time_base = e->time_base;
        S.Out->avg_frame_rate = rate;
    }

    void OpenAudio(TFloorStream& S) {
        const AVCodecContext* d = S.Decoder.get();
        char layout[128] = {0};
        lib::av_channel_layout_describe(&d->ch_layout, layout, sizeof layout);
        char args[512];
        std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                      d->sample_rate, d->sample_rate, lib::av_get_sample_fmt_name(d->sample_fmt), layout);
        MakeGraph(S, "abuffer", args, "aformat", "sample_fmts=fltp", "abuffersink");

        const AVCodec* codec = Checked(lib::avcodec_find_encoder_by_name("aac"), "aac");
        S.Encoder.reset(Checked(lib::avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
        AVCodecContext* e = S.Encoder.get();
        // This is fltp, as the "aformat" filter converts to it; libav's AAC encoder takes planar
        // float samples.
        e->sample_fmt = static_cast<AVSampleFormat>(lib::av_buffersink_get_format(S.Sink));
        e->sample_rate = lib::av_buffersink_get_sample_rate(S.Sink);
        Check(lib::av_buffersink_get_ch_layout(S.Sink, &e->ch_layout), "av_buffersink_get_ch_layout");
        // One tick per sample, so a frame of 1024 samples lasts 1024 ticks.
        e->time_base = AVRational{1, e->sample_rate};
        if (FOutput->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        lib::av_dict_set(&options, "threads", "auto", 0);
        const int ret = lib::avcodec_open2(e, codec, &options);
        lib::av_dict_free(&options);
        Check(ret, "avcodec_open2 (aac)");
        // The encoder wants frames of a fixed number of samples, known only once it is open. From
        // here on the sink regroups the decoder's frames to that size; just the last may be
        // shorter.
        lib::av_buffersink_set_frame_size(S.Sink, static_cast<unsigned>(e->frame_size));
        Check(lib::avcodec_parameters_from_context(S.Out->codecpar, e), "avcodec_parameters_from_context");
        S.Out->time_base = e->time_base;
    }

    // Sends one packet, or null to flush, then takes out every frame that is ready. Since each
    // call empties the decoder, the next packet always finds room.
    void Decode(TFloorStream& S, AVPacket* APacket) {
        Check(lib::avcodec_send_packet(S.Decoder.get(), APacket), "avcodec_send_packet");
        for (;;) {
            const int ret = lib::avcodec_receive_frame(S.Decoder.get(), FFrame.get());
            // EAGAIN means the decoder needs another packet, EOF that the flush is complete. Both
            // end this round normally.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "avcodec_receive_frame");
            // The decoder's own estimate, which can fill in where a packet carried no usable
            // presentation time.
            FFrame->pts = FFrame->best_effort_timestamp;
            // With flags 0 the source takes over the frame's reference and leaves FFrame blank,
            // ready for the next receive.
            Check(lib::av_buffersrc_add_frame_flags(S.Source, FFrame.get(), 0), "av_buffersrc_add_frame_flags");
            Pull(S);
        }
    }

    // Empties the sink into the encoder. It runs after each frame put in, so frames don't pile up
    // in the graph.
    void Pull(TFloorStream& S) {
        for (;;) {
            const int ret = lib::av_buffersink_get_frame_flags(S.Sink, FFiltered.get(), 0);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "av_buffersink_get_frame_flags");
            if (FFiltered->pts != AV_NOPTS_VALUE)
                FFiltered->pts =
                    lib::av_rescale_q(FFiltered->pts, lib::av_buffersink_get_time_base(S.Sink), S.Encoder->time_base);
            // The decoded picture still carries the type it had in the input. libx264 would take
            // that as an order and repeat the input's key frames instead of choosing its own.
            FFiltered->pict_type = AV_PICTURE_TYPE_NONE;
            Encode(S, FFiltered.get());
            // The encoder keeps its own reference if it needs one, so this one is dropped before
            // the frame is filled again.
            lib::av_frame_unref(FFiltered.get());
        }
    }

    // Takes a frame, or null to flush, and writes out each packet that is ready. Video and audio
    // packets arrive here in turns, and the interleaving write puts them in time order.
    void Encode(TFloorStream& S, AVFrame* AFrame) {
        Check(lib::avcodec_send_frame(S.Encoder.get(), AFrame), "avcodec_send_frame");
        for (;;) {
            const int ret = lib::avcodec_receive_packet(S.Encoder.get(), FPacket.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "avcodec_receive_packet");
            lib::av_packet_rescale_ts(FPacket.get(), S.Encoder->time_base, S.Out->time_base);
            FPacket->stream_index = S.Out->index;
            Check(lib::av_interleaved_write_frame(FOutput.get(), FPacket.get()), "av_interleaved_write_frame");
        }
    }

    bool FCopy;
    engine::TFormatContextPtr FInput{nullptr};
    engine::TFormatContextPtr FOutput{nullptr};
    std::vector<std::unique_ptr<TFloorStream>> FStreams;
    // These three are reused for the whole run, to spare an allocation per frame. FPacket can't be
    // shared with the packet in Run, which still holds input data while Encode runs beneath
    // Decode.
    engine::TFramePtr FFrame{Checked(lib::av_frame_alloc(), "av_frame_alloc")};
    engine::TFramePtr FFiltered{Checked(lib::av_frame_alloc(), "av_frame_alloc")};
    engine::TPacketPtr FPacket{Checked(lib::av_packet_alloc(), "av_packet_alloc")};
};

// One measured run, in a process of its own --------------------------------------------------------

int RunChild(const std::string& AMode, const std::string& AInput, const std::string& AOutput) {
    if (!bench::LoadQuietEngine()) return 1;
    const bool copy = AMode.find("copy") != std::string::npos;
    const auto start = Clock::now();
    Clock::time_point opened;
    try {
        if (AMode.rfind("engine", 0) == 0) {
            const std::string error =
                EngineConvert({{"", AInput}}, copy ? "-c copy" : TranscodeOptions, AOutput, &opened);
            if (!error.empty()) throw std::runtime_error(error);
        } else {
            TFloor floor(AInput, AOutput, copy);
            // For the floor, opening is the whole constructor: probing, setting up codecs and
            // graphs, and writing the header.
            opened = Clock::now();
            floor.Run();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", AMode.c_str(), e.what());
        return 1;
    }
    // Read after the floor object has gone out of scope, so closing and freeing count towards its
    // wall time.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double open = std::chrono::duration<double>(opened - start).count();
    std::printf("%.6f %.6f %ld\n", wall, open, bench::PeakMemoryKiB());
    engine::ShutdownLogger();
    return 0;
}

// The figures don't all come from one run: Wall and Open belong to the fastest, PeakKiB to the
// largest, and OutputMB to the last, whose file is the one left on disk.
struct TResult {
    double Wall = 0;     // seconds, best run
    double Open = 0;     // seconds of that run spent opening (probing) the files
    long PeakKiB = 0;    // largest of the runs
    double OutputMB = 0; // size of the file written
};

TResult Measure(const std::string& AMode, const std::string& AInput, const std::string& AOutput, int ARepetitions) {
    TResult result;
    // Larger than any real run, so the first one always replaces it.
    result.Wall = 1e9;
    for (int i = 0; i < ARepetitions; ++i) {
        const std::string text = bench::RunThisProgram({"--run", AMode, AInput, AOutput});
        double wall = 0;
        double open = 0;
        long peak = 0;
        if (std::sscanf(text.c_str(), "%lf %lf %ld", &wall, &open, &peak) != 3)
            throw std::runtime_error(AMode + " run failed");
        // Open moves together with Wall, so that their difference is the working time of one real
        // run. With walls of 2.4, 2.1 and 2.3 s, the second run's pair is kept.
        if (wall < result.Wall) {
            result.Wall = wall;
            result.Open = open;
        }
        result.PeakKiB = std::max(result.PeakKiB, peak);
    }
    result.OutputMB = static_cast<double>(std::filesystem::file_size(AOutput)) / 1e6;
    std::filesystem::remove(AOutput);
    return result;
}

// Reading and writing the input once, as fast as this disk (or its cache) goes.
double CopyFileSeconds(const std::string& AFrom, const std::string& ATo) {
    const auto start = Clock::now();
    std::ifstream in(AFrom, std::ios::binary);
    std::ofstream out(ATo, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last read comes up short and ends the loop, but gcount still gives the bytes it got: 2.5
    // MiB is written as 1, 1 and 0.5 MiB.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.write(buffer.data(), in.gcount());
    }
    // Closed before the clock is read, so that flushing the stream's own buffer is part of the
    // time.
    out.close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    return bench::BenchmarkMain(
        argc, argv, "transcode_bench", 3, RunChild, [](const std::string& folder, int repetitions) {
            const std::string input = folder + "/input.mkv";
            const auto made = Clock::now();
            // The noise keeps the lossless picture from shrinking to nothing, so
            // the copy moves enough bytes to be measured.
            const std::string sources =
                "testsrc2=size=1280x720:rate=" + std::to_string(FrameRate) + ":duration=" + std::to_string(Seconds) +
                ",noise=alls=4:allf=t[out0];sine=frequency=440:sample_rate=48000:duration=" + std::to_string(Seconds) +
                "[out1]";
            // EngineConvert returns an error text, and an empty one means success. The input is
            // made once, outside the measured runs, and all of them read the same file.
            if (std::string error = EngineConvert({{"-f lavfi", sources}},
                                                  "-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac "
                                                  "-b:a 256k -ac 2",
                                                  input);
                !error.empty())
                throw std::runtime_error("cannot make the input: " + error);
            const double inputMB = static_cast<double>(std::filesystem::file_size(input)) / 1e6;
            std::printf(
                "input: %d s of 1280x720 at %d fps, lossless H.264 + AAC in Matroska, %.1f MB (made in %.2f s)\n",
                Seconds, FrameRate, inputMB, std::chrono::duration<double>(Clock::now() - made).count());
            const double copySeconds = CopyFileSeconds(input, folder + "/plain-copy.mkv");
            std::filesystem::remove(folder + "/plain-copy.mkv");
            std::printf("plain file copy: %.3f s, %.0f MB/s\n\n", copySeconds, inputMB / copySeconds);

            std::printf("%-18s %9s %9s %9s %10s %10s %8s\n", "run", "wall s", "open s", "fps", "peak MiB", "out MB",
                        "ratio");
            for (const bool copy : {false, true}) {
                const std::string kind = copy ? "copy" : "transcode";
                // The name serves as the mode for RunChild and as the file name, so renaming it
                // changes which path runs. The ".mp4" ending picks the output format.
                const TResult floor = Measure("floor-" + kind, input, folder + "/floor-" + kind + ".mp4", repetitions);
                const TResult eng = Measure("engine-" + kind, input, folder + "/engine-" + kind + ".mp4", repetitions);
                auto row = [](const std::string& AName, const TResult& R, const std::string& ARatio) {
                    std::printf("%-18s %9.3f %9.3f %9.1f %10.1f %10.1f %8s\n", AName.c_str(), R.Wall, R.Open,
                                Frames / R.Wall, static_cast<double>(R.PeakKiB) / 1024, R.OutputMB, ARatio.c_str());
                };
                char ratio[32];
                // Above 1 the engine is slower than the floor: 2.1 s against 2.0 s prints 1.050,
                // just within the goal.
                std::snprintf(ratio, sizeof ratio, "%.3f", eng.Wall / floor.Wall);
                row("floor-" + kind, floor, "");
                row("engine-" + kind, eng, ratio);
                // Opening probes the input by decoding its first pictures; what
                // follows it is the copy itself.
                if (copy)
                    std::printf("copy after opening: floor %.0f MB/s, engine %.0f MB/s (plain file copy %.0f MB/s)\n",
                                inputMB / (floor.Wall - floor.Open), inputMB / (eng.Wall - eng.Open),
                                inputMB / copySeconds);
            }
            // The goal is only printed for the reader; nothing here compares the ratio with it.
            std::printf("\ngoal: transcode ratio <= 1.05; stream copy near the plain file copy\n");
        });
}
