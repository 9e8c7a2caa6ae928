// The length of a file too large to read through whose stamps may start
// again (MPEG-TS and -PS recordings joined with cat; an Ogg chain cannot be
// entered at a byte without its headers): its stamps are sampled at evenly
// spaced bytes, and a span between two samples whose stamps go back or jump
// on is halved until the break lies within a few packets. The time it plays
// is the stamps' steps between the samples, breaks left out.
#include <algorithm>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "media/ff_decode.h"

namespace media {

namespace lib = engine::lib;

namespace {

// Samples across the file: a 4 GB recording is sampled every 32 MB.
constexpr int64_t SampleCount = 128;
constexpr int64_t SmallestStep = 64 * 1024;
// Bytes a sample may read for a stamp of its stream.
constexpr int64_t SampleBytes = 2 * 1024 * 1024;
// A break is looked for down to this many bytes.
constexpr int64_t BreakBytes = 16 * 1024;
// A stamp step longer than the usual by this much, or going back, is a break.
constexpr int64_t BreakStep = 10 * AV_TIME_BASE;

struct TSample {
    int64_t Position;
    int64_t At; // microseconds
};

} // namespace

int64_t TCustomDecoder::StampAt(int AStream, int64_t APosition) {
    FLastRead = lib::av_gettime_relative();
    if (lib::av_seek_frame(FFileHandle, -1, APosition, AVSEEK_FLAG_BYTE) < 0) return AV_NOPTS_VALUE;
    engine::TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return AV_NOPTS_VALUE;
    for (int64_t read = 0; read < SampleBytes;) {
        if (FStopRequested && FStopRequested()) return AV_NOPTS_VALUE;
        FLastRead = lib::av_gettime_relative();
        if (lib::av_read_frame(FFileHandle, packet.get()) < 0) return AV_NOPTS_VALUE;
        read += packet->size;
        const int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const bool found = packet->stream_index == AStream && at != AV_NOPTS_VALUE;
        lib::av_packet_unref(packet.get());
        if (found) return engine::ToMicroseconds(at, FFileHandle->streams[AStream]->time_base);
    }
    return AV_NOPTS_VALUE;
}

int64_t TCustomDecoder::PlayedAcross(int AStream, int64_t APosition, int64_t AFrom, int64_t ATo) {
    FLastRead = lib::av_gettime_relative();
    if (lib::av_seek_frame(FFileHandle, -1, APosition, AVSEEK_FLAG_BYTE) < 0) return -1;
    engine::TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return -1;
    const AVRational timeBase = FFileHandle->streams[AStream]->time_base;
    int64_t played = 0, last = AV_NOPTS_VALUE, lastLength = 0;
    bool broke = false;
    for (int64_t read = 0; read < SampleBytes;) {
        if (FStopRequested && FStopRequested()) return -1;
        FLastRead = lib::av_gettime_relative();
        if (lib::av_read_frame(FFileHandle, packet.get()) < 0) return -1;
        read += packet->size;
        const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const int64_t length = engine::ToMicroseconds(packet->duration, timeBase);
        const bool counted = packet->stream_index == AStream && stamp != AV_NOPTS_VALUE;
        lib::av_packet_unref(packet.get());
        if (!counted) continue;
        const int64_t at = engine::ToMicroseconds(stamp, timeBase);
        // The sample before the break read this packet first.
        if (last == AV_NOPTS_VALUE) {
            if (at != AFrom) return -1;
        } else if (at >= last && at - last <= BreakStep) {
            played += at - last;
        } else {
            // Across a break, a packet plays for its own length.
            played += lastLength;
            broke = true;
        }
        last = at;
        lastLength = std::max<int64_t>(length, 0);
        if (broke && at >= ATo) return played - (at - ATo);
    }
    return -1;
}

bool TCustomDecoder::MeasureBySamples() {
    // The pictures' stamps, else the sound's.
    const int index = FFirstVideoStreamIndex >= 0 ? FFirstVideoStreamIndex : FFirstAudioStreamIndex;
    if (index < 0 || !FFileHandle->pb || FFileSize <= 0) return false;
    const AVStream* stream = FFileHandle->streams[index];
    // Where the file's stamps start and end, as the libraries read them at
    // both ends: a stream's own may end short of the end read (a multiplex
    // that sends the pictures ahead of the sound).
    if (FFileHandle->start_time == AV_NOPTS_VALUE || FFileHandle->duration <= 0) return false;
    // The reader may be opened again to rewind it: the stream is not kept.
    const AVRational timeBase = stream->time_base;
    const int64_t first = FFileHandle->start_time;
    const int64_t last = FFileHandle->start_time + FFileHandle->duration;

    const int64_t step = std::max(FFileSize / SampleCount, SmallestStep);
    std::vector<TSample> samples{{0, first}};
    bool stopped = false;
    for (int64_t position = step; position < FFileSize && !stopped; position += step) {
        const int64_t at = StampAt(index, position);
        if (at != AV_NOPTS_VALUE) samples.push_back({position, at});
        stopped = FStopRequested && FStopRequested();
    }
    samples.push_back({FFileSize, last});

    // The usual step of the stamps from one sample to the next.
    std::vector<int64_t> steps;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i].At >= samples[i - 1].At) steps.push_back(samples[i].At - samples[i - 1].At);
    if (stopped || steps.empty()) {
        Rewind();
        return false;
    }
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    const int64_t usual = steps[steps.size() / 2];
    // What the stamps may step over ABytes, at most.
    auto reach = [&](int64_t ABytes) { return 3 * usual * ABytes / step + BreakStep; };
    bool breaks = false;
    // The time a span plays: halved where its stamps break.
    auto span = [&](auto&& ASelf, const TSample& AFrom, const TSample& ATo) -> int64_t {
        const int64_t bytes = ATo.Position - AFrom.Position;
        if (ATo.At >= AFrom.At && ATo.At - AFrom.At <= reach(bytes)) return ATo.At - AFrom.At;
        breaks = true;
        const int64_t middle = AFrom.Position + bytes / 2;
        const int64_t at = bytes > BreakBytes ? StampAt(index, middle) : AV_NOPTS_VALUE;
        if (at != AV_NOPTS_VALUE) return ASelf(ASelf, AFrom, {middle, at}) + ASelf(ASelf, {middle, at}, ATo);
        // Found: the packets across the break are read one by one; where
        // they cannot be, they play for the usual time of their bytes.
        const int64_t played = PlayedAcross(index, AFrom.Position, AFrom.At, ATo.At);
        return played >= 0 ? played : usual * bytes / step;
    };
    int64_t length = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        length += span(span, samples[i - 1], samples[i]);
    const bool rewound = Rewind();
    if (!breaks || !rewound || length <= 0 || (FStopRequested && FStopRequested())) return false;

    FMeasured = true;
    FStampsBreak = true;
    FMeasuredDuration = length;
    FMeasuredBitRate = FFileSize * 8 * AV_TIME_BASE / length;
    FMeasuredStreamDurations.assign(FFileHandle->nb_streams, -1);
    FMeasuredStreamBitRates.assign(FFileHandle->nb_streams, -1);
    FMeasuredStreamDurations[static_cast<size_t>(index)] =
        lib::av_rescale_q(length, AVRational{1, AV_TIME_BASE}, timeBase);
    LogFmt(AV_LOG_INFO, "%s: %0.3f seconds measured from %zu samples of its stamps, %0.3f estimated",
           FileName().c_str(), static_cast<double>(length) / AV_TIME_BASE, samples.size(),
           static_cast<double>(FFileHandle->duration) / AV_TIME_BASE);
    return true;
}

} // namespace media
