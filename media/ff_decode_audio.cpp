// The reader's sound: the wanted format, decoding and resampling into blocks.
#include "media/ff_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"

namespace media {

using namespace engine;

namespace {

// The library maps each planar format to its packed twin (FLTP to FLT) and a packed one to itself,
// so a changed value means one plane per channel.
bool IsPlanar(AVSampleFormat Format) {
    return Format != lib::av_get_packed_sample_fmt(Format);
}

// Room for the resampler's tail when the decoder is drained.
constexpr int FlushSamples = 4096;

} // namespace

// The rate is tested before the channels and only the first problem is told. Both bounds are
// inclusive: 1000 Hz passes, 999 Hz is refused. The text is built in a local array and copied into
// the returned string.
std::string AudioFormatProblem(int ASampleRate, int AChannels) {
    char text[160];
    if (ASampleRate < MinAudioSampleRate || ASampleRate > MaxAudioSampleRate) {
        std::snprintf(text, sizeof(text), "unsupported sample rate %d Hz (%d to %d Hz)", ASampleRate,
                      MinAudioSampleRate, MaxAudioSampleRate);
        return text;
    }
    if (AChannels < 1 || AChannels > MaxAudioChannels) {
        std::snprintf(text, sizeof(text), "unsupported channel count %d (1 to %d)", AChannels, MaxAudioChannels);
        return text;
    }
    return std::string();
}

// Takes the wanted format over into the record and empties it. DecodeAudioPacket starts with this,
// so a call that yields no sound leaves Ready false and Size 0. FAudioBuffer itself stays
// allocated for the next block.
void TFFDecoder::ResetWaveInfo() {
    FWaveInfo.Channels = FDesireAudioChannels;
    FWaveInfo.SampleRate = FDesireAudioSampleRate;
    FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
    // The library function is a pointer that is null while the libraries are not loaded. The sizes
    // are then 0, and DecodeAudioPacket works out no duration from a zero sample size.
    const int bytes = lib::av_get_bytes_per_sample ? lib::av_get_bytes_per_sample(FDesireAudioSampleFormat) : 0;
    FWaveInfo.BytesPerSample = bytes;
    // For 44100 Hz, 2 channels and 2 bytes a sample this gives 176400.
    FWaveInfo.BytesPerSecond = bytes ? FDesireAudioSampleRate * FDesireAudioChannels * bytes : 0;
    FWaveInfo.PTS = FWaveInfo.OriginalDTS = FWaveInfo.OriginalPTS = FWaveInfo.Duration = AV_NOPTS_VALUE;
    FWaveInfo.StreamIndex = -1;
    FWaveInfo.Ready = false;
    FWaveInfo.Buffer = nullptr;
    FWaveInfo.Size = 0;
    // The block that ReadAudio was handing out is gone with it.
    FRemainsAudioSize = 0;
}

// Drops the resampler but keeps the last seen input format in FAudioParam. ResampleAudioFrame
// makes a new one at the next frame that needs converting, so this has to follow a change of the
// wanted format.
void TFFDecoder::ResetResampler() {
    if (lib::swr_free) lib::swr_free(&FAudioParam.swr_ctx);
    // Covers the case where the library is not loaded and swr_free could not clear the pointer.
    FAudioParam.swr_ctx = nullptr;
}

// The number is stored unchecked; ResampleAudioFrame refuses one out of bounds when a frame
// arrives. The new value must be set before ResetWaveInfo, which copies it, and a block not yet
// read to its end is discarded.
void TFFDecoder::SetDesireAudioChannels(int Value) {
    if (Value == FDesireAudioChannels) return;
    FDesireAudioChannels = Value;
    // A layout with no channels makes ResampleAudioFrame derive the default one for the new count;
    // the old layout would otherwise still describe the old count.
    FDesireChannelLayout = AVChannelLayout{};
    ResetWaveInfo();
    ResetResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int Value) {
    if (Value == FDesireAudioSampleRate) return;
    FDesireAudioSampleRate = Value;
    ResetWaveInfo();
    ResetResampler();
}

void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat Value) {
    if (Value == FDesireAudioSampleFormat) return;
    FDesireAudioSampleFormat = Value;
    ResetWaveInfo();
    ResetResampler();
}

// Settles which sound stream to decode and remembers it, so that a later call with a negative
// index stays with it. Returns -1 when the file cannot be used or has no such stream.
int TFFDecoder::SelectAudioStream(int AStreamIndex) {
    if (!CheckSeekable()) return -1;
    const int index = KindStreamIndex(AStreamIndex, AVMEDIA_TYPE_AUDIO, FDesireAudioIndex);
    if (index < 0) return -1;
    // Another stream must not go on with the old one's unread bytes or with samples still inside
    // its resampler.
    if (index != FDesireAudioIndex) {
        ResetWaveInfo();
        ResetResampler();
    }
    FDesireAudioIndex = FSeekIndex = index;
    return index;
}

// Reads packets until one of the chosen stream gives a block; packets of other streams are passed
// over. At the end of the input it drains the decoder once, which may give one last block, and the
// call after that reports the end.
bool TFFDecoder::DecodeAudio(int AStreamIndex) {
    static const char* const Operation = "DecodeAudio()";
    const int index = SelectAudioStream(AStreamIndex);
    if (index < 0) return false;
    if (RefuseAfterEnd(Operation)) return false;
    AVCodecContext* codec = OpenCodec(index, AVMEDIA_TYPE_AUDIO);
    if (!codec) return false;
    FLastPTS = AV_NOPTS_VALUE;

    engine::TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return false;
    for (;;) {
        if (FEOFpkt) {
            if (!FAudioDrained) {
                // The packet holds no data here, being fresh or unreferenced, and
                // DecodeAudioPacket takes that as the order to drain. It still needs the index for
                // messages, the time base and the block's StreamIndex.
                packet->stream_index = index;
                const int ret = DecodeAudioPacket(FAudioParam, codec, packet.get());
                // Set whatever the result, so the tail is asked for only once and the next pass or
                // call reaches ReportEnd.
                FAudioDrained = true;
                if (ret > 0) return true;
                if (ret < 0) return false;
            }
            ReportEnd(Operation);
            return false;
        }
        const int read = ReadPacket(packet.get(), Operation);
        if (read < 0) return false;
        // ReadPacket has set FEOFpkt, so the next round enters the draining branch above.
        if (read == 0) continue;
        int ret = 0;
        if (packet->stream_index == index) {
            StampPacket(packet.get(), codec);
            ret = DecodeAudioPacket(FAudioParam, codec, packet.get());
        }
        lib::av_packet_unref(packet.get());
        if (ret > 0) return true;
        // Zero means another stream's packet, one the decoder refused, or one that gave no sound
        // yet; reading goes on. A negative result comes from resampling or storing and ends the
        // call.
        if (ret < 0) return false;
    }
}

// Hands out the current block piece by piece and decodes another only when it is used up;
// AStreamIndex counts only then. A direct call of DecodeAudio replaces the block and drops its
// unread rest.
int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
    if (FRemainsAudioSize <= 0) {
        if (!DecodeAudio(AStreamIndex)) return -1;
        // Has to follow the decoding, since ResetWaveInfo sets this count to 0.
        FRemainsAudioSize = FWaveInfo.Size;
    }
    // A negative ACount gives 0. The number told for a null buffer is limited by ACount too.
    const int n = std::max(0, std::min(FRemainsAudioSize, ACount));
    if (ABuffer) {
        // The unread bytes are the block's last ones: with a Size of 4096 and 1096 remaining,
        // copying starts at byte 3000. The count shrinks only here, so asking with a null buffer
        // uses nothing up.
        std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), static_cast<size_t>(n));
        FRemainsAudioSize -= n;
    }
    return n;
}

// Sends one packet, takes out every frame it yields, converts each and joins them in FAudioBuffer
// as one block, with total as the write offset. A decoder error is logged and noted in FCutUnits
// but not returned, so the caller goes on with the next packet.
int TFFDecoder::DecodeAudioPacket(TAudioParam& AParam, AVCodecContext* ACodec, const AVPacket* APacket) {
    ResetWaveInfo();
    // A packet without data but with side data is still sent as it is; only a wholly empty one
    // drains.
    const bool flush = !APacket->data && APacket->side_data_elems == 0;
    if (!FAudioDecodedFrame) FAudioDecodedFrame = lib::av_frame_alloc();
    if (!FAudioDecodedFrame) return 0;

    int total = 0;
    int frames = 0;
    const auto logDecodeError = [&](int AError) {
        Log(AV_LOG_ERROR,
            FormatAVError(FormatOptionText("Error while decoding audio stream #%d", APacket->stream_index), AError));
    };
    int ret = lib::avcodec_send_packet(ACodec, flush ? nullptr : APacket);
    // AVERROR_EOF says the decoder was already drained. The loop below then ends at once, and the
    // resampler can still be emptied.
    if (ret < 0 && ret != AVERROR_EOF) {
        FCutUnits.NoteFailure(APacket->stream_index, AVMEDIA_TYPE_AUDIO);
        logDecodeError(ret);
    } else {
        for (;;) {
            lib::av_frame_unref(FAudioDecodedFrame);
            ret = lib::avcodec_receive_frame(ACodec, FAudioDecodedFrame);
            // Receiving until the decoder asks for input leaves it ready to accept the next
            // packet.
            if (ret == AVERROR(EAGAIN)) break;
            if (ret == AVERROR_EOF) {
                FAudioDrained = true;
                break;
            }
            if (ret < 0) {
                FCutUnits.NoteFailure(APacket->stream_index, AVMEDIA_TYPE_AUDIO);
                logDecodeError(ret);
                // Frames converted before the error stay in the block and are still delivered.
                break;
            }
            FCutUnits.NoteFrame(APacket->stream_index, FAudioDecodedFrame, AVMEDIA_TYPE_AUDIO);
            if (++frames > 1)
                LogFmt(AV_LOG_WARNING, "Multiple frames in a packet from stream %d", APacket->stream_index);
            AParam.st_idx = APacket->stream_index;
            const int n = ResampleAudioFrame(total, FAudioDecodedFrame, AParam);
            if (n < 0) return n;
            total += n;
        }
    }
    // The resampler holds back some samples between calls, so the decoder's last frame is not yet
    // the end of the sound. Without one, frames were passed through unchanged and nothing is left.
    if (flush && AParam.swr_ctx) {
        const int n = FlushResampler(total, AParam);
        if (n < 0) return n;
        total += n;
    }
    if (total <= 0) return 0;

    const AVStream* stream = FFileHandle->streams[APacket->stream_index];
    // The decoding stamp comes first and the presentation stamp is the fallback. A draining packet
    // has neither and takes its time from FLastAudioEnd.
    int64_t timestamp = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
    if (timestamp != AV_NOPTS_VALUE) {
        FWaveInfo.PTS = StampMicroseconds(timestamp, stream);
    } else if (flush) {
        // The drained tail follows the block before it.
        FWaveInfo.PTS = FLastAudioEnd;
    }
    FWaveInfo.OriginalDTS = APacket->dts;
    FWaveInfo.OriginalPTS = APacket->pts;
    FWaveInfo.StreamIndex = APacket->stream_index;
    FWaveInfo.Ready = true;
    // The size is turned back into time: 4096 bytes of 16-bit stereo at 44100 Hz are 1024 samples
    // per channel, or 23220 microseconds.
    if (FWaveInfo.BytesPerSample > 0 && FDesireAudioSampleRate > 0 && FDesireAudioChannels > 0)
        FWaveInfo.Duration = static_cast<int64_t>(std::nearbyint(static_cast<double>(FWaveInfo.Size) * 1000000 /
                                                                 FWaveInfo.BytesPerSample / FDesireAudioSampleRate /
                                                                 FDesireAudioChannels));
    // Without a known start the end is unknown as well, so a drained tail gets no made-up time.
    FLastAudioEnd = FWaveInfo.PTS != AV_NOPTS_VALUE && FWaveInfo.Duration != AV_NOPTS_VALUE
                        ? FWaveInfo.PTS + FWaveInfo.Duration
                        : AV_NOPTS_VALUE;
    return 1;
}

// Appends one frame to the block at AOffset in the wanted format and returns the bytes written, or
// a negative value. A frame that already has that format is copied; others go through the
// resampler, which is kept from frame to frame.
int TFFDecoder::ResampleAudioFrame(int AOffset, AVFrame* AFrame, TAudioParam& AParam) {
    const int channels = AFrame->ch_layout.nb_channels;
    AVChannelLayout layout{};
    // A frame may tell only how many channels it has. The default layout for that count stands in,
    // because the comparisons and the resampler need a definite one.
    if (AFrame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        lib::av_channel_layout_copy(&layout, &AFrame->ch_layout);
    else
        lib::av_channel_layout_default(&layout, channels);
    // The format can change within a stream. The resampler is built for one input format, so a
    // change frees it and the new format is recorded for the next one. A channel count of -1 marks
    // the first frame, with no old format to report.
    if (lib::av_channel_layout_compare(&layout, &AParam.channel_layout) != 0 || channels != AParam.channels ||
        AFrame->sample_rate != AParam.freq || AFrame->format != AParam.fmt) {
        if (AParam.channels != -1) {
            LogFmt(AV_LOG_INFO, "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                   AParam.st_idx, AParam.freq, SampleFormatText(AParam.fmt), AParam.channels, AFrame->sample_rate,
                   SampleFormatText(AFrame->format), channels);
            lib::swr_free(&AParam.swr_ctx);
        }
        AParam.freq = AFrame->sample_rate;
        AParam.channels = channels;
        lib::av_channel_layout_uninit(&AParam.channel_layout);
        lib::av_channel_layout_copy(&AParam.channel_layout, &layout);
        AParam.fmt = static_cast<AVSampleFormat>(AFrame->format);
    }
    lib::av_channel_layout_uninit(&layout);
    // Checked before the resampler is made: its filter tables grow with the
    // ratio of the rates (a 1 GHz input asks for gigabytes).
    std::string problem = AudioFormatProblem(AParam.freq, AParam.channels);
    // The wanted format is checked as well, since the setters take any number and the ratio
    // depends on both sides.
    if (problem.empty()) problem = AudioFormatProblem(FDesireAudioSampleRate, FDesireAudioChannels);
    if (!problem.empty()) {
        LogMessageFmt(AV_LOG_ERROR, "Audio stream #%d: %s", AParam.st_idx, problem.c_str());
        return AVERROR(EINVAL);
    }
    if (FDesireChannelLayout.nb_channels == 0)
        lib::av_channel_layout_default(&FDesireChannelLayout, FDesireAudioChannels);

    const int bytes = lib::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    if (lib::av_channel_layout_compare(&FDesireChannelLayout, &AParam.channel_layout) == 0 &&
        FDesireAudioChannels == AParam.channels && FDesireAudioSampleRate == AParam.freq &&
        FDesireAudioSampleFormat == AParam.fmt) {
        // Exactly the samples: the line size may carry padding.
        if (!IsPlanar(AParam.fmt) || channels == 1)
            return AppendAudio(AOffset, AFrame->extended_data[0], AFrame->nb_samples * channels * bytes);
        int written = 0;
        for (int c = 0; c < channels; ++c) {
            // Planes are put one after another, the same order in which PackResampled leaves
            // converted sound.
            const int n = AppendAudio(AOffset + written, AFrame->extended_data[c], AFrame->nb_samples * bytes);
            if (n < 0) return n;
            written += n;
        }
        return written;
    }

    if (!AParam.swr_ctx) {
        const int ret = lib::swr_alloc_set_opts2(&AParam.swr_ctx, &FDesireChannelLayout, FDesireAudioSampleFormat,
                                                 FDesireAudioSampleRate, &AParam.channel_layout, AParam.fmt,
                                                 AParam.freq, 0, nullptr);
        // A context that cannot be initialised is freed, which nulls the pointer, so both kinds of
        // failure end in the one test below.
        if (ret >= 0 && AParam.swr_ctx && lib::swr_init(AParam.swr_ctx) < 0) {
            Log(AV_LOG_FATAL, "swr_init() failed");
            lib::swr_free(&AParam.swr_ctx);
        }
        if (ret < 0 && AParam.swr_ctx) lib::swr_free(&AParam.swr_ctx);
        if (!AParam.swr_ctx) {
            LogMessageFmt(AV_LOG_ERROR, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels", AParam.freq,
                          SampleFormatText(AParam.fmt), AParam.channels, FDesireAudioSampleRate,
                          SampleFormatText(FDesireAudioSampleFormat), FDesireAudioChannels);
            return -1;
        }
        LogFmt(AV_LOG_INFO, "need resample %d Hz %s %d channels to %d Hz %s %d channels", AParam.freq,
               SampleFormatText(AParam.fmt), AParam.channels, FDesireAudioSampleRate,
               SampleFormatText(FDesireAudioSampleFormat), FDesireAudioChannels);
    }

    // The frame's length at the wanted rate, plus room for samples held back earlier: 1024 samples
    // from 48000 to 44100 Hz give 940 + 256 = 1196. The product is taken in 64 bits because
    // samples times rate can pass the range of int.
    const int outCount =
        static_cast<int>(static_cast<int64_t>(AFrame->nb_samples) * FDesireAudioSampleRate / AFrame->sample_rate) + 256;
    std::vector<uint8_t*> planes(static_cast<size_t>(std::max(1, FDesireAudioChannels)));
    if (!PrepareResampleBuffer(outCount, planes.data())) {
        LogMessage(AV_LOG_ERROR, "av_fast_malloc() failed");
        return AVERROR(ENOMEM);
    }
    const int converted = lib::swr_convert(AParam.swr_ctx, planes.data(), outCount,
                                           const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (converted < 0) {
        LogMessage(AV_LOG_ERROR, FormatAVError("swr_convert() failed", converted));
        return converted;
    }
    // A completely filled buffer suggests that more samples wait inside. Initialising again drops
    // them, so they do not pile up from frame to frame.
    if (converted == outCount) {
        LogMessage(AV_LOG_ERROR, "warning: audio buffer is probably too small");
        lib::swr_init(AParam.swr_ctx);
    }
    // PackResampled runs before AppendAudio is entered, so the planes are already closed up when
    // they are copied.
    return AppendAudio(AOffset, FResampledBuffer, PackResampled(converted, outCount));
}

// What the resampler still holds once the decoder has given its last frame.
int TFFDecoder::FlushResampler(int AOffset, TAudioParam& AParam) {
    std::vector<uint8_t*> planes(static_cast<size_t>(std::max(1, FDesireAudioChannels)));
    int written = 0;
    for (;;) {
        if (!PrepareResampleBuffer(FlushSamples, planes.data())) {
            LogMessage(AV_LOG_ERROR, "av_fast_malloc() failed");
            return AVERROR(ENOMEM);
        }
        // Null input tells the resampler to give out what it holds. A tail of 5000 samples comes
        // as 4096 and then 904, and the short round ends the loop.
        const int converted = lib::swr_convert(AParam.swr_ctx, planes.data(), FlushSamples, nullptr, 0);
        if (converted < 0) {
            LogMessage(AV_LOG_ERROR, FormatAVError("swr_convert() failed", converted));
            return converted;
        }
        if (converted == 0) break;
        const int n = AppendAudio(AOffset + written, FResampledBuffer, PackResampled(converted, FlushSamples));
        if (n < 0) return n;
        written += n;
        if (converted < FlushSamples) break;
    }
    // A flushed resampler starts afresh for whatever comes after a seek.
    lib::swr_free(&AParam.swr_ctx);
    return written;
}

// Makes FResampledBuffer large enough and points APlanes into it; the array needs an entry per
// wanted channel, though packed sound uses only the first. Earlier contents may be lost, so each
// conversion must be appended before the next call.
bool TFFDecoder::PrepareResampleBuffer(int ACount, uint8_t** APlanes) {
    const int bytes = lib::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    const int size =
        lib::av_samples_get_buffer_size(nullptr, FDesireAudioChannels, ACount, FDesireAudioSampleFormat, 1);
    if (size < 0) return false;
    lib::av_fast_malloc(&FResampledBuffer, &FResampledSize, static_cast<size_t>(size));
    if (!FResampledBuffer) return false;
    if (IsPlanar(FDesireAudioSampleFormat))
        for (int c = 0; c < FDesireAudioChannels; ++c)
            APlanes[c] = FResampledBuffer + static_cast<ptrdiff_t>(c) * ACount * bytes;
    else
        APlanes[0] = FResampledBuffer;
    return true;
}

// Planes were laid out for ACount samples but hold only ASamples, so the gaps between them are
// closed. With two float planes, 1196 samples of room and 940 converted, the second moves from
// byte 4784 to 3760 and 7520 is returned.
int TFFDecoder::PackResampled(int ASamples, int ACount) {
    const int bytes = lib::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    if (IsPlanar(FDesireAudioSampleFormat) && ASamples < ACount)
        for (int c = 1; c < FDesireAudioChannels; ++c)
            std::memmove(FResampledBuffer + static_cast<ptrdiff_t>(c) * ASamples * bytes,
                         FResampledBuffer + static_cast<ptrdiff_t>(c) * ACount * bytes,
                         static_cast<size_t>(ASamples) * bytes);
    return ASamples * FDesireAudioChannels * bytes;
}

// Copies bytes to AOffset in the block buffer, which only grows, and makes WaveInfo cover
// everything up to their end. Offset 0 begins a new block over the old one, so a caller's WaveInfo
// buffer lasts only until the next decoding.
int TFFDecoder::AppendAudio(int AOffset, const uint8_t* AData, int ALength) {
    if (ALength < 0) return ALength;
    const int size = AOffset + ALength;
    if (size > FAudioSize) {
        // Reallocating keeps the frames already joined. On failure the old buffer stays valid and
        // owned, which is why the result is tested before it replaces FAudioBuffer.
        auto* grown = static_cast<uint8_t*>(lib::av_realloc(FAudioBuffer, static_cast<size_t>(size)));
        if (!grown) {
            LogMessage(AV_LOG_ERROR, "av_realloc() failed");
            return AVERROR(ENOMEM);
        }
        FAudioBuffer = grown;
        FAudioSize = size;
    }
    if (ALength > 0) std::memcpy(FAudioBuffer + AOffset, AData, static_cast<size_t>(ALength));
    // Set each time, because growing may have moved the buffer.
    FWaveInfo.Buffer = FAudioBuffer;
    FWaveInfo.Size = size;
    return ALength;
}

} // namespace media
