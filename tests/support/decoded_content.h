// What a file shows and sounds like over time, as its decoders give it: the
// colour at the middle of every picture at its time stamp, and the sound in
// windows of 20 ms, each the frequency of a tone (by its zero crossings) or
// silence. The sound is timed by counting its samples from the first one's
// stamp, as a player that plays the samples one after another hears them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "tests/support/decoding_file.h"

namespace test_support {

struct TDecodedContent {
    struct TPicture {
        double Time; // seconds
        int R, G, B;
    };
    struct TSoundWindow {
        double Time;      // seconds, the window's start
        double Frequency; // Hz; 0 for silence
    };
    static constexpr double Window = 0.02;

    bool Opened = false;
    std::vector<TPicture> Pictures;
    std::vector<TSoundWindow> Sound;

    // Where the first picture near the colour shows, or -1.
    double FirstPicture(int R, int G, int B) const {
        for (const TPicture& p : Pictures)
            if (Near(p, R, G, B)) return p.Time;
        return -1;
    }
    // Whether every picture from AFrom to ATo is near the colour (and some are).
    bool PicturesAre(double AFrom, double ATo, int R, int G, int B) const {
        int seen = 0;
        for (const TPicture& p : Pictures)
            if (p.Time >= AFrom && p.Time <= ATo) {
                if (!Near(p, R, G, B)) return false;
                ++seen;
            }
        return seen > 0;
    }
    // Where a tone near AFrequency is first heard, or -1.
    double FirstTone(double AFrequency) const {
        for (const TSoundWindow& w : Sound)
            if (IsTone(w, AFrequency)) return w.Time;
        return -1;
    }
    // Whether every window from AFrom to ATo is silent (and some are there).
    bool SilentBetween(double AFrom, double ATo) const {
        int seen = 0;
        for (const TSoundWindow& w : Sound)
            if (w.Time >= AFrom && w.Time + Window <= ATo) {
                if (w.Frequency != 0) return false;
                ++seen;
            }
        return seen > 0;
    }
    double SoundSeconds() const { return Sound.empty() ? 0 : Sound.back().Time + Window - Sound.front().Time; }
    double SoundStart() const { return Sound.empty() ? -1 : Sound.front().Time; }
    double PicturesStart() const { return Pictures.empty() ? -1 : Pictures.front().Time; }
    double PicturesEnd(double AFrameTime) const { return Pictures.empty() ? -1 : Pictures.back().Time + AFrameTime; }

    static bool Near(const TPicture& P, int R, int G, int B) {
        return std::abs(P.R - R) < 48 && std::abs(P.G - G) < 48 && std::abs(P.B - B) < 48;
    }
    static bool IsTone(const TSoundWindow& W, double AFrequency) {
        return std::abs(W.Frequency - AFrequency) < AFrequency * 0.12;
    }
};

// The first channel's sample I of a decoded frame, from -1 to 1.
inline double SampleOf(const AVFrame* AFrame, int I) {
    const auto format = static_cast<AVSampleFormat>(AFrame->format);
    const bool planar = engine::lib::av_get_packed_sample_fmt(format) != format;
    const int step = planar ? 1 : AFrame->ch_layout.nb_channels;
    const uint8_t* data = AFrame->extended_data[0];
    const int at = I * step;
    switch (engine::lib::av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (data[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(data)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(data)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(data)[at];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(data)[at];
    default: return 0;
    }
}

// Decodes the first sound and picture streams of the whole file.
inline TDecodedContent DecodedContent(const std::string& AFileName) {
    namespace lib = engine::lib;
    TDecodedContent result;
    TDecodingFile file;
    if (!file.Open(AFileName)) return result;
    result.Opened = true;

    // The sound, window by window.
    bool soundStarted = false;
    double soundTime = 0;
    int windowSamples = 0, filled = 0, crossings = 0;
    double energy = 0, last = 0;
    auto closeWindow = [&](int ARate) {
        const double rms = std::sqrt(energy / filled);
        const double frequency = rms < 0.02 ? 0 : crossings / (2.0 * filled / ARate);
        result.Sound.push_back({soundTime, frequency});
        soundTime += static_cast<double>(filled) / ARate;
        filled = crossings = 0;
        energy = 0;
    };
    SwsContext* scale = nullptr;
    constexpr int SmallW = 16, SmallH = 12;
    uint8_t rgb[SmallW * SmallH * 3];

    engine::TFramePtr frame(lib::av_frame_alloc());
    file.DecodeAll([&](AVCodecContext* ACodec) {
        const bool isSound = ACodec == file.Sound.get();
        const AVStream* st = file.Ctx->streams[isSound ? file.Audio : file.Video];
        while (lib::avcodec_receive_frame(ACodec, frame.get()) >= 0) {
            const bool stamped = frame->best_effort_timestamp != AV_NOPTS_VALUE;
            const double stamp =
                stamped ? static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base) : 0;
            if (isSound) {
                const int rate = frame->sample_rate;
                if (!soundStarted) soundTime = stamp;
                soundStarted = true;
                windowSamples = static_cast<int>(rate * TDecodedContent::Window);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    const double v = SampleOf(frame.get(), i);
                    energy += v * v;
                    if ((v >= 0) != (last >= 0)) ++crossings;
                    last = v;
                    if (++filled == windowSamples) closeWindow(rate);
                }
            } else if (stamped) {
                scale = lib::sws_getCachedContext(scale, frame->width, frame->height,
                                                  static_cast<AVPixelFormat>(frame->format), SmallW, SmallH,
                                                  AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
                uint8_t* planes[4] = {rgb};
                int lines[4] = {SmallW * 3};
                if (scale && lib::sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, lines) > 0) {
                    const uint8_t* p = rgb + (SmallH / 2 * SmallW + SmallW / 2) * 3;
                    result.Pictures.push_back({stamp, p[0], p[1], p[2]});
                }
            }
            lib::av_frame_unref(frame.get());
        }
    });
    if (scale) lib::sws_freeContext(scale);
    return result;
}

} // namespace test_support
