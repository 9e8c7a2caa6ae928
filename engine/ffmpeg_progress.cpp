// Progress reports of a running conversion (the status line, OnProgress and
// the "-progress" key=value blocks), the statistics at its end, and the
// per-packet lines of the video statistics file.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/bprint.h>
#include <libavutil/time.h>
}

#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "engine/ffmpeg.h"
#include "platform/rtl/sysutils.h"

namespace engine {

namespace {

// The report texts are read by programs ("-progress", vstats): numbers keep a
// '.' whatever locale the process runs in. Switches only this thread.
class TCNumericLocale {
public:
    TCNumericLocale() {
        // Created once, on first use, and kept for the life of the process, so that each report
        // only pays for the switch.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // uselocale returns the previous locale of the thread, which is kept for the destructor.
        // If the "C" locale could not be created, nothing is switched and FSaved stays null, so
        // nothing is restored either.
        if (c_locale) FSaved = uselocale(c_locale);
    }
    ~TCNumericLocale() {
        if (FSaved) uselocale(FSaved);
    }
    // A copy would restore the saved locale a second time, at the wrong moment.
    TCNumericLocale(const TCNumericLocale&) = delete;
    TCNumericLocale& operator=(const TCNumericLocale&) = delete;

private:
    locale_t FSaved = nullptr;
};

// A library print buffer that stays within its own storage (no allocation)
// and is released on every path.
struct TBPrint {
    AVBPrint Buf;
    // Text beyond the built-in storage is cut off, but Buf.len goes on counting the full length.
    // Code that takes the length from Buf must therefore limit it to Buf.size - 1.
    TBPrint() { lib::av_bprint_init(&Buf, 0, AV_BPRINT_SIZE_AUTOMATIC); }
    ~TBPrint() { lib::av_bprint_finalize(&Buf, nullptr); }
    // Buf.str points into the structure itself, so a member-wise copy would point into the storage
    // of the original.
    TBPrint(const TBPrint&) = delete;
    TBPrint& operator=(const TBPrint&) = delete;
    const char* Text() const { return Buf.str; }
};

double Psnr(double d) {
    return -10.0 * std::log10(d);
}

} // namespace

// Builds two texts in parallel, the status line and the key=value block, and then hands them to
// the log, the listener and the progress output. Both times are in microseconds. The last report
// skips the interval test, and it also closes the progress output and prints the final statistics.
void TCustomFFmpeg::PrintReport(bool is_last_report, int64_t timer_start, int64_t cur_time) {
    if (!Fprint_stats && !is_last_report && !Fprogress_avio && !OnProgress) return;

    if (!is_last_report) {
        // The first call only starts the clock, so the first report comes at least one interval
        // later.
        if (Flast_time == -1) {
            Flast_time = cur_time;
            return;
        }
        if (cur_time - Flast_time < FReportInterval) return;
        Flast_time = cur_time;
    }

    // Only the texts are built under it; the listener runs in the locale it expects.
    std::optional<TCNumericLocale> c_locale(std::in_place);
    const float t = static_cast<float>(cur_time - timer_start) / 1000000.0f;
    // Lower than any real time, so the first stream with an end time replaces it through std::max.
    // It is one above INT64_MIN because the negation further down would overflow for INT64_MIN
    // itself.
    int64_t pts = INT64_MIN + 1;
    // The -1 values reach the listener unchanged when no video stream has produced a picture.
    int frame_number = -1;
    float fps = -1;
    float q = -1;
    int64_t current_duration = 0;

    int64_t total_size = -1;
    if (!Foutput_files.empty() && Foutput_files[0]->ctx && Foutput_files[0]->ctx->pb) {
        AVIOContext* pb = Foutput_files[0]->ctx->pb;
        // Only the first output file is measured. A failed query gives a negative number, which
        // also leads to the position query below.
        total_size = lib::avio_size(pb);
        // A target that cannot tell its size (a pipe) reports how far it got.
        if (total_size < 1) total_size = lib::avio_seek(pb, 0, SEEK_CUR);
    }

    TBPrint status;
    TBPrint block;
    AVBPrint* buf = &status.Buf;
    AVBPrint* buf_script = &block.Buf;

    bool vid = false;
    for (const auto& p : Foutput_streams) {
        TOutputStream* ost = p.get();
        const AVCodecContext* enc = ost->enc_ctx;
        const bool is_video = enc && enc->codec_type == AVMEDIA_TYPE_VIDEO;
        // The encoder's quality is in lambda units; dividing by FF_QP2LAMBDA (118) gives the
        // quantizer, so 236 becomes 2.0. A copied stream has none and shows -1.
        q = ost->stream_copy ? -1 : static_cast<float>(ost->quality) / FF_QP2LAMBDA;

        // Video streams after the first reported one add only their quantizer. This test has to
        // come before the block that sets vid, or the first stream would print its quantizer
        // twice.
        if (vid && is_video) {
            lib::av_bprintf(buf, "q=%2.1f ", q);
            lib::av_bprintf(buf_script, "stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, q);
        }
        // The first video stream with a picture supplies the frame count and rate for the whole
        // report. The continue below also skips the stream's end time and drop count.
        if (!vid && is_video) {
            // A stream whose first picture is still to come tells nothing yet.
            if (ost->frame_number < 1) continue;
            frame_number = ost->frame_number;
            // During the first second the rate is given as 0, since dividing by a tiny time would
            // give a meaningless figure.
            fps = t > 1 ? static_cast<float>(frame_number) / t : 0;
            // One decimal below 9.95, none above, which keeps the field three characters wide:
            // 9.94 prints as "9.9" and 25.3 as " 25". From 9.95 on, one decimal would round to
            // "10.0".
            lib::av_bprintf(buf, "frame=%5d fps=%3.*f q=%3.1f ", frame_number, fps < 9.95 ? 1 : 0, fps, q);
            lib::av_bprintf(buf_script, "frame=%d\n", frame_number);
            lib::av_bprintf(buf_script, "fps=%.2f\n", fps);
            lib::av_bprintf(buf_script, "stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, q);
            if (is_last_report) lib::av_bprintf(buf, "L");
            if (Fqp_hist) {
                // Counts one quantizer for each report, not for each picture. The range check
                // drops -1 and values beyond the table.
                const int64_t qp = plat::Round(q);
                if (qp >= 0 && qp < static_cast<int64_t>(Fqp_histogram.size()))
                    Fqp_histogram[static_cast<size_t>(qp)]++;
                for (int j = 0; j < 32; ++j) {
                    // Each counter is shown as the whole part of log2(count + 1) in hexadecimal: 0
                    // prints 0, 6 prints 2 and 7 prints 3. Adding one keeps an unused quantizer at
                    // 0.
                    const unsigned v = static_cast<unsigned>(Fqp_histogram[j]) + 1;
                    lib::av_bprintf(buf, "%X", static_cast<unsigned>(std::bit_width(v) - 1));
                }
            }
            if ((enc->flags & AV_CODEC_FLAG_PSNR) && (ost->pict_type != AV_PICTURE_TYPE_NONE || is_last_report)) {
                double error_sum = 0;
                double scale_sum = 0;
                static const char type[3] = {'Y', 'U', 'V'};
                lib::av_bprintf(buf, "PSNR=");
                for (int j = 0; j < 3; ++j) {
                    double error;
                    // The largest possible squared error of a luma plane: every sample off by 255.
                    double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
                    // The encoder's error is a sum over all pictures, so its scale grows with the
                    // frame count. Interim reports use the error of a single picture instead.
                    if (is_last_report) {
                        error = static_cast<double>(enc->error[j]);
                        scale *= frame_number;
                    } else {
                        error = static_cast<double>(ost->error[j]);
                    }
                    // Each chroma plane is taken to have a quarter of the luma samples, as in
                    // 4:2:0. The scale starts afresh for each plane, so the division does not
                    // accumulate, and the sum comes to 1.5 times the luma scale.
                    if (j) scale /= 4;
                    error_sum += error;
                    scale_sum += scale;
                    const double p = Psnr(error / scale);
                    lib::av_bprintf(buf, "%c:%2.2f ", type[j], p);
                    // Setting bit 32 makes the letter lower case: 'Y' (89) becomes 'y' (121).
                    lib::av_bprintf(buf_script, "stream_%d_%d_psnr_%c=%2.2f\n", ost->file_index, ost->index,
                                    type[j] | 32, p);
                }
                const double p = Psnr(error_sum / scale_sum);
                lib::av_bprintf(buf, "*:%2.2f ", p);
                lib::av_bprintf(buf_script, "stream_%d_%d_psnr_all=%2.2f\n", ost->file_index, ost->index, p);
            }
            vid = true;
        }
        const int64_t end_pts = lib::av_stream_get_end_pts(ost->st);
        if (end_pts != AV_NOPTS_VALUE) {
            // The stream that has got furthest sets the reported time, in microseconds: with video
            // at 4.0 s and audio at 4.2 s it is 4200000.
            pts = std::max(pts, lib::av_rescale_q(end_pts, ost->st->time_base, TimeBaseQ));
            current_duration = pts;
        }
        // Added to the running total here and nowhere else in this method, so a second last report
        // would count it twice.
        if (is_last_report) Fnb_frames_drop += ost->last_dropped;
    }

    // The time is split as a magnitude and the sign printed separately, because the remainders of
    // a negative number would be negative too. 3723456789 gives 3723 s and 456789 us, shown as
    // 01:02:03.456.
    const uint64_t abs_pts = pts < 0 ? static_cast<uint64_t>(-pts) : static_cast<uint64_t>(pts);
    const int64_t whole_secs = static_cast<int64_t>(abs_pts / 1000000);
    const int us = static_cast<int>(abs_pts % 1000000);
    int secs = static_cast<int32_t>(static_cast<uint32_t>(whole_secs));
    int mins = secs / 60;
    secs %= 60;
    const int hours = mins / 60;
    mins %= 60;
    // Cut, not rounded, so it cannot reach 1000 and need a carry into the seconds. The product
    // stays below 1000000000 and fits an int.
    const int ms = us * 1000 / 1000000;

    // Bits divided by milliseconds are kilobits per second: 1000000 bytes in 4 s give 2000.
    // Without a size or at time 0 the result is -1, and any negative value is printed as N/A.
    const double bitrate =
        pts && total_size >= 0 ? static_cast<double>(total_size) * 8 / (static_cast<double>(pts) / 1000.0) : -1;
    // Seconds of output for each second of running time: 10 s written in 4 s give 2.5. The test
    // avoids dividing by zero when no time has passed.
    const double speed = t != 0 ? static_cast<double>(pts) / 1000000 / t : -1;

    if (total_size < 0)
        lib::av_bprintf(buf, "size=N/A time=");
    else
        lib::av_bprintf(buf, "size=%8.0fkB time=", static_cast<double>(total_size) / 1024.0);
    if (pts == AV_NOPTS_VALUE) {
        lib::av_bprintf(buf, "N/A ");
    } else {
        lib::av_bprintf(buf, "%s%02d:%02d:%02d.%03d ", pts < 0 ? "-" : "", hours, mins, secs, ms);
    }

    if (bitrate < 0) {
        lib::av_bprintf(buf, "bitrate=N/A");
        lib::av_bprintf(buf_script, "bitrate=N/A\n");
    } else {
        lib::av_bprintf(buf, "bitrate=%6.1fkbits/s", bitrate);
        lib::av_bprintf(buf_script, "bitrate=%6.1fkbits/s\n", bitrate);
    }

    if (total_size < 0)
        lib::av_bprintf(buf_script, "total_size=N/A\n");
    else
        lib::av_bprintf(buf_script, "total_size=%" PRId64 "\n", total_size);
    if (pts == AV_NOPTS_VALUE) {
        lib::av_bprintf(buf_script, "out_time_us=N/A\n");
        lib::av_bprintf(buf_script, "out_time_ms=N/A\n");
        lib::av_bprintf(buf_script, "out_time=N/A\n");
    } else {
        lib::av_bprintf(buf_script, "out_time_us=%" PRId64 "\n", pts);
        lib::av_bprintf(buf_script, "out_time_ms=%" PRId64 "\n", pts);
        lib::av_bprintf(buf_script, "out_time=%s%02d:%02d:%02d.%06d\n", pts < 0 ? "-" : "", hours, mins, secs, us);
    }

    if (Fnb_frames_dup || Fnb_frames_drop) {
        lib::av_bprintf(buf, " dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
        // A listener hides the status line, but a duplicate or drop is still
        // worth one line in the log.
        if (FShowDupOrDrop && OnProgress) {
            // Cleared so that later reports do not repeat the line. The logged text ends with the
            // dup and drop counts, as the speed is appended only afterwards.
            FShowDupOrDrop = false;
            FFLogger()->Log(this, llInfo, std::string(status.Text()));
        }
    }
    lib::av_bprintf(buf_script, "dup_frames=%d\n", Fnb_frames_dup);
    lib::av_bprintf(buf_script, "drop_frames=%d\n", Fnb_frames_drop);

    if (speed < 0) {
        lib::av_bprintf(buf, " speed=N/A");
        lib::av_bprintf(buf_script, "speed=N/A\n");
    } else {
        lib::av_bprintf(buf, " speed=%4.3gx", speed);
        lib::av_bprintf(buf_script, "speed=%4.3gx\n", speed);
    }

    // Numbers have to be formatted before this point; what is appended later is plain text.
    c_locale.reset();
    if (OnProgress) {
        // The listener gets an unknown size as 0, while an unknown bitrate stays -1.
        OnProgress(this, -1, frame_number, static_cast<int>(plat::Round(fps)), q, static_cast<float>(bitrate),
                   total_size < 0 ? 0 : total_size, current_duration, FOutputDuration);
    }

    // With a listener attached the status line is left to it, except for the last one, which is
    // always logged.
    if ((Fprint_stats && !OnProgress) || is_last_report) FFLogger()->Log(this, llInfo, std::string(status.Text()));

    if (Fprogress_avio) {
        // Must be the final key of a block: it tells a reader that the block is complete and
        // whether another will follow.
        lib::av_bprintf(buf_script, "progress=%s\n", is_last_report ? "end" : "continue");
        // The length counts text that did not fit, and the size includes the closing zero, hence
        // the minimum: with 1000 bytes of storage and 1200 of text, 999 are written.
        lib::avio_write(Fprogress_avio, reinterpret_cast<const unsigned char*>(block.Text()),
                        static_cast<int>(std::min(block.Buf.len, block.Buf.size - 1)));
        // Flushed on each report so that a reader sees the block now and not when the buffer
        // fills.
        lib::avio_flush(Fprogress_avio);
        if (is_last_report) {
            // Closing also sets Fprogress_avio to null, so a later report no longer writes to it.
            const int ret = lib::avio_closep(&Fprogress_avio);
            if (ret < 0)
                FFLogger()->Log(this, llError,
                                FormatAVError("Error closing progress log, loss of information possible", ret));
        }
    }

    if (is_last_report) PrintFinalStats(total_size);
}

// Sums the streams by type for the summary line, then lists each input and output file in the
// verbose log. total_size is the figure PrintReport measured and may be negative when it is
// unknown. It sets the locale itself because PrintReport has already restored the old one.
void TCustomFFmpeg::PrintFinalStats(int64_t total_size) {
    TCNumericLocale c_locale;
    int64_t video_size = 0, audio_size = 0, extra_size = 0, other_size = 0, subtitle_size = 0, data_size = 0;
    bool pass1_used = true;

    for (const auto& ost : Foutput_streams) {
        const AVCodecContext* enc = ost->enc_ctx;
        // A stream without an encoder takes its type from the stream parameters.
        const AVMediaType type = enc ? enc->codec_type : ost->st->codecpar->codec_type;
        switch (type) {
        case AVMEDIA_TYPE_VIDEO: video_size += ost->data_size; break;
        case AVMEDIA_TYPE_AUDIO: audio_size += ost->data_size; break;
        case AVMEDIA_TYPE_SUBTITLE: subtitle_size += ost->data_size; break;
        default: other_size += ost->data_size; break;
        }
        if (enc) extra_size += enc->extradata_size;
        data_size += ost->data_size;
        // Stays true only if every stream has an encoder that runs a first pass and not a second;
        // a single copied stream clears it.
        if (!enc || (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) != AV_CODEC_FLAG_PASS1)
            pass1_used = false;
    }

    std::string overhead = "unknown";
    // The conditions avoid dividing by zero and a negative percentage. 1000000 bytes of packets in
    // a file of 1020000 give 2.00%; in the other cases the text stays "unknown".
    if (data_size && total_size > 0 && total_size >= data_size) {
        const float percent = 100.0f * static_cast<float>(total_size - data_size) / static_cast<float>(data_size);
        char text[64];
        std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(percent));
        overhead = text;
    }
    FFLogger()->Log(this, llInfo,
                    "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
                    "muxing overhead: %s",
                    static_cast<double>(video_size) / 1024.0, static_cast<double>(audio_size) / 1024.0,
                    static_cast<double>(subtitle_size) / 1024.0, static_cast<double>(other_size) / 1024.0,
                    static_cast<double>(extra_size) / 1024.0, overhead.c_str());

    for (size_t i = 0; i < Finput_files.size(); ++i) {
        const TInputFile* f = Finput_files[i].get();
        int64_t total_packets = 0, total_size_in = 0;
        FFLogger()->Log(this, llVerbose, "Input file #%d (%s):", static_cast<int>(i),
                        DecodeFileName(f->ctx ? f->ctx->url : "").c_str());
        for (int j = 0; j < f->nb_streams; ++j) {
            // Finput_streams holds the streams of all files in one row, and ist_index is where
            // this file starts: with ist_index 3, stream 1 is entry 4.
            const TInputStream* ist = Finput_streams[static_cast<size_t>(f->ist_index + j)].get();
            const AVMediaType type = ist->dec_ctx ? ist->dec_ctx->codec_type : ist->st->codecpar->codec_type;
            total_size_in += ist->data_size;
            total_packets += ist->nb_packets;
            std::string line =
                FormatOptionText("  Input stream #%d:%d (%s): %" PRId64 " packets read (%" PRId64 " bytes); ",
                                 static_cast<int>(i), j, MediaTypeText(type), ist->nb_packets, ist->data_size);
            // Streams that were read but not decoded show only their packets and bytes.
            if (ist->decoding_needed) {
                line += FormatOptionText("%" PRId64 " frames decoded", ist->frames_decoded);
                if (type == AVMEDIA_TYPE_AUDIO)
                    line += FormatOptionText(" (%" PRId64 " samples)", ist->samples_decoded);
                line += "; ";
            }
            FFLogger()->Log(this, llVerbose, line);
        }
        FFLogger()->Log(this, llVerbose, "  Total: %" PRId64 " packets (%" PRId64 " bytes) demuxed", total_packets,
                        total_size_in);
    }

    for (size_t i = 0; i < Foutput_files.size(); ++i) {
        const TOutputFile* of = Foutput_files[i].get();
        int64_t total_packets = 0, total_size_out = 0;
        FFLogger()->Log(this, llVerbose, "Output file #%d (%s):", static_cast<int>(i),
                        DecodeFileName(!of->url.empty() ? of->url.c_str()
                                       : of->ctx        ? of->ctx->url
                                                        : "")
                            .c_str());
        // A file without a context lists no streams but still gets its heading and a total of
        // zero.
        const unsigned nb_streams = of->ctx ? of->ctx->nb_streams : 0;
        for (unsigned j = 0; j < nb_streams; ++j) {
            // The same flat layout as for the inputs, with ost_index as the start of the file.
            const TOutputStream* ost = Foutput_streams[static_cast<size_t>(of->ost_index) + j].get();
            const AVMediaType type = ost->enc_ctx ? ost->enc_ctx->codec_type : ost->st->codecpar->codec_type;
            total_size_out += ost->data_size;
            total_packets += ost->packets_written;
            std::string line =
                FormatOptionText("  Output stream #%d:%u (%s): ", static_cast<int>(i), j, MediaTypeText(type));
            if (ost->encoding_needed) {
                line += FormatOptionText("%" PRId64 " frames encoded", ost->frames_encoded);
                if (type == AVMEDIA_TYPE_AUDIO)
                    line += FormatOptionText(" (%" PRId64 " samples)", ost->samples_encoded);
                line += "; ";
            }
            line += FormatOptionText("%" PRId64 " packets muxed (%" PRId64 " bytes); ", ost->packets_written,
                                     ost->data_size);
            FFLogger()->Log(this, llVerbose, line);
        }
        FFLogger()->Log(this, llVerbose, "  Total: %" PRId64 " packets (%" PRId64 " bytes) muxed", total_packets,
                        total_size_out);
    }

    // Only a test for zero: data_size already contains the sizes by type, so the sum is not a real
    // total.
    if (video_size + data_size + audio_size + subtitle_size + extra_size == 0) {
        // With a first pass alone an empty file is what was asked for.
        FFLogger()->Log(this, llWarning, "Output file is empty, nothing was encoded%s",
                        pass1_used ? "" : " (check -ss / -t / -frames parameters if used)");
    }
    FFLogger()->Log(this, llInfo, "%" PRId64 " frames successfully decoded, %" PRId64 " decoding errors",
                    Fdecode_error_stat[0], Fdecode_error_stat[1]);
}

// Appends one line for a packet of frame_size bytes. The file is opened on the first call, even if
// that stream turns out not to be video, and stays open for the following calls.
void TCustomFFmpeg::WriteVideoStats(TOutputStream* ost, int frame_size) {
    if (!Fvstats_file) {
        Fvstats_file = std::fopen(Fvstats_filename.c_str(), "w");
        if (!Fvstats_file) FatalError("fopen() failed: " + Fvstats_filename);
    }
    const AVCodecContext* enc = ost->enc_ctx;
    if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;

    TCNumericLocale c_locale;
    const int frame_number = static_cast<int>(ost->st->nb_frames);
    const float q = static_cast<float>(ost->quality) / FF_QP2LAMBDA;
    // Version 1 leaves out the file and stream numbers, so lines of several video streams can be
    // told apart only from version 2 on.
    if (Fvstats_version <= 1)
        std::fprintf(Fvstats_file, "frame= %5d q= %2.1f ", frame_number, q);
    else
        std::fprintf(Fvstats_file, "out= %2d st= %2d frame= %5d q= %2.1f ", ost->file_index, ost->index, frame_number,
                     q);

    // A negative error means there is no measurement for this picture, and the field is then left
    // out.
    if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR))
        std::fprintf(
            Fvstats_file, "PSNR= %6.2f ",
            Psnr(static_cast<double>(ost->error[0]) / (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));

    std::fprintf(Fvstats_file, "f_size= %6d ", frame_size);
    double ti1 = static_cast<double>(lib::av_stream_get_end_pts(ost->st)) * av_q2d(ost->st->time_base);
    // Keeps the average below from being divided by zero or by a negative time at the start of the
    // stream.
    if (ti1 < 0.01) ti1 = 0.01;
    // Treats one tick of the encoder time base as the duration of the picture: 5000 bytes at 1/25
    // give 1000 kbit/s. The average uses all bytes so far over the end time.
    const double bitrate = static_cast<double>(frame_size) * 8 / av_q2d(enc->time_base) / 1000.0;
    const double avg_bitrate = static_cast<double>(ost->data_size) * 8 / ti1 / 1000.0;
    std::fprintf(Fvstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 static_cast<double>(ost->data_size) / 1024, ti1, bitrate, avg_bitrate);
    // Ends the line that the calls above have built up, so an early return between them would
    // leave it unfinished.
    std::fprintf(Fvstats_file, "type= %c\n", lib::av_get_picture_type_char(static_cast<AVPictureType>(ost->pict_type)));
}

} // namespace engine
