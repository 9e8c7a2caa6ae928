/*
 * Encodes synthetic pictures and a tone into small media files and keeps one finished fixture per
 * extension in a temporary folder. WriteMediaFile loads the libraries and calls WriteFile, which
 * opens the tracks, writes the header and then keeps picking the track that is behind in time,
 * making its next frame and passing it through Encode to the muxer. Inside, errors travel as
 * strings, empty meaning success; MediaFixture turns them into exceptions. WriteForgedWav stands
 * apart and puts its bytes together by hand, without the libraries.
 */
#include "tests/support/media_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "tests/support/av_failure.h"

namespace test_support {

namespace lib = engine::lib;

namespace {

// One encoder feeding one stream of the file.
struct TTrack {
    engine::TCodecContextPtr Codec;
    // Owned by the format context, which frees it with the file.
    AVStream* Stream = nullptr;
    engine::TFramePtr Frame;
    // Counts ticks of the codec's time base: pictures for video, samples for audio.
    int64_t NextPts = 0;
    // In the codec's time: where the picture now encoded stands to, when it
    // stands longer than a frame.
    int64_t StandsTo = 0;
    // Set once the encoder has been drained, or from the start for audio when no sound is wanted.
    bool Done = false;

    // Seconds make the two time bases comparable: 25 pictures at 1/25 and 44100 samples at 1/44100
    // both give 1.0.
    double NextTime() const { return static_cast<double>(NextPts) * av_q2d(Codec->time_base); }
};

std::string OpenTrack(AVFormatContext* AOutput, TTrack& ATrack, const AVCodec* AEncoder) {
    // Must be set before the encoder opens, since that is when it decides whether its headers go
    // into extradata or into the packets.
    if (AOutput->oformat->flags & AVFMT_GLOBALHEADER) ATrack.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = lib::avcodec_open2(ATrack.Codec.get(), AEncoder, nullptr);
    if (ret < 0) return AVFailure("avcodec_open2", ret);
    ATrack.Stream = lib::avformat_new_stream(AOutput, nullptr);
    if (!ATrack.Stream) return "avformat_new_stream failed";
    // Only a wish: avformat_write_header may choose another time base, which is why Encode
    // rescales each packet.
    ATrack.Stream->time_base = ATrack.Codec->time_base;
    // Copied after the open, because the encoder fills in extradata and other parameters there.
    ret = lib::avcodec_parameters_from_context(ATrack.Stream->codecpar, ATrack.Codec.get());
    if (ret < 0) return AVFailure("avcodec_parameters_from_context", ret);
    ATrack.Frame.reset(lib::av_frame_alloc());
    return ATrack.Frame ? std::string() : "av_frame_alloc failed";
}

// Sends a frame (null: the end) and writes what the encoder gives back.
std::string Encode(AVFormatContext* AOutput, TTrack& ATrack, AVFrame* AFrame) {
    int ret = lib::avcodec_send_frame(ATrack.Codec.get(), AFrame);
    if (ret < 0) return AVFailure("avcodec_send_frame", ret);
    engine::TPacketPtr packet(lib::av_packet_alloc());
    for (;;) {
        ret = lib::avcodec_receive_packet(ATrack.Codec.get(), packet.get());
        // One frame can yield no packet or several. EAGAIN means the encoder wants more input, EOF
        // that it is drained after the null frame; both end the call as a success.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return std::string();
        if (ret < 0) return AVFailure("avcodec_receive_packet", ret);
        // Video packets come without a duration; mp4's edit list would then
        // trim the last picture.
        if (packet->duration == 0 && ATrack.Codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        // Stretches the last picture. With 1 s of pictures in a 2 s file at 25 a second, the last
        // one has pts 24 and duration 1 while StandsTo is 50, so its duration becomes 26. This has
        // to happen before the rescaling, as all these values are in the codec's ticks.
        if (ATrack.StandsTo > packet->pts + packet->duration) packet->duration = ATrack.StandsTo - packet->pts;
        lib::av_packet_rescale_ts(packet.get(), ATrack.Codec->time_base, ATrack.Stream->time_base);
        packet->stream_index = ATrack.Stream->index;
        // Takes over the packet's data and leaves the packet blank, so the loop can use it again
        // without an unref.
        ret = lib::av_interleaved_write_frame(AOutput, packet.get());
        if (ret < 0) return AVFailure("av_interleaved_write_frame", ret);
    }
}

std::string NextVideoFrame(TTrack& ATrack) {
    AVFrame* frame = ATrack.Frame.get();
    // The encoder may still hold a reference to the previous picture's buffers; this gives the
    // frame its own copy in that case, so drawing can't alter a picture not yet encoded.
    int ret = lib::av_frame_make_writable(frame);
    if (ret < 0) return AVFailure("av_frame_make_writable", ret);
    // A moving gradient, so that frames differ.
    const int t = static_cast<int>(ATrack.NextPts);
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + t * 3);
    // YUV420P halves the chroma planes both ways: 160x120 pictures have 80x60 samples in each.
    for (int y = 0; y < frame->height / 2; ++y) {
        for (int x = 0; x < frame->width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + y + t * 2);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + x + t * 5);
        }
    }
    frame->pts = ATrack.NextPts++;
    return std::string();
}

std::string NextAudioFrame(TTrack& ATrack) {
    AVFrame* frame = ATrack.Frame.get();
    int ret = lib::av_frame_make_writable(frame);
    if (ret < 0) return AVFailure("av_frame_make_writable", ret);
    const double rate = ATrack.Codec->sample_rate;
    for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch) {
        // The format is planar float, so each channel has a plane of its own: 440 Hz in the first,
        // 660 Hz in the second. Adding NextPts to the sample index carries the wave's phase on
        // from frame to frame without a click.
        auto* samples = reinterpret_cast<float*>(frame->data[ch]);
        for (int i = 0; i < frame->nb_samples; ++i)
            samples[i] =
                0.3f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 220 * ch) * (ATrack.NextPts + i) / rate));
    }
    frame->pts = ATrack.NextPts;
    ATrack.NextPts += frame->nb_samples;
    return std::string();
}

// Adds a stream that has no packets: its content travels in extradata, which the muxer writes out
// with the header. It must therefore be added before avformat_write_header.
std::string AddAttachment(AVFormatContext* AOutput, const TMediaParams& Params) {
    AVStream* st = lib::avformat_new_stream(AOutput, nullptr);
    if (!st) return "avformat_new_stream failed";
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = AV_CODEC_ID_TEXT;
    const size_t size = Params.AttachmentData.size();
    // Has to come from the libraries' allocator, because they free it along with the stream. The
    // padding is zeroed and not counted in extradata_size.
    st->codecpar->extradata = static_cast<uint8_t*>(lib::av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) return "av_mallocz failed";
    std::memcpy(st->codecpar->extradata, Params.AttachmentData.data(), size);
    st->codecpar->extradata_size = static_cast<int>(size);
    lib::av_dict_set(&st->metadata, "filename", Params.AttachmentName.c_str(), 0);
    lib::av_dict_set(&st->metadata, "mimetype", "text/plain", 0);
    return std::string();
}

std::string WriteFile(const std::string& FileName, const TMediaParams& Params) {
    AVFormatContext* raw = nullptr;
    int ret = lib::avformat_alloc_output_context2(&raw, nullptr, nullptr, FileName.c_str());
    if (ret < 0 || !raw) return AVFailure("avformat_alloc_output_context2", ret);
    engine::TFormatContextPtr output(raw);

    TTrack video;
    const AVCodec* videoEncoder = lib::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!videoEncoder) return "no MPEG-4 encoder";
    video.Codec.reset(lib::avcodec_alloc_context3(videoEncoder));
    video.Codec->width = Params.Width;
    video.Codec->height = Params.Height;
    video.Codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per picture, so that a picture's pts is simply its number.
    video.Codec->time_base = AVRational{1, Params.FrameRate};
    video.Codec->framerate = AVRational{Params.FrameRate, 1};
    video.Codec->gop_size = 12;
    video.Codec->bit_rate = 300000;
    if (std::string error = OpenTrack(output.get(), video, videoEncoder); !error.empty()) return error;
    // av_frame_get_buffer works out the planes from the format and size, so these are set first.
    video.Frame->format = AV_PIX_FMT_YUV420P;
    video.Frame->width = Params.Width;
    video.Frame->height = Params.Height;
    if ((ret = lib::av_frame_get_buffer(video.Frame.get(), 0)) < 0) return AVFailure("av_frame_get_buffer", ret);

    TTrack audio;
    // Without sound the loop below never picks this track and needs no stream for it.
    audio.Done = !Params.Sound;
    const AVCodec* audioEncoder = lib::avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!audioEncoder) return "no AAC encoder";
    audio.Codec.reset(lib::avcodec_alloc_context3(audioEncoder));
    audio.Codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio.Codec->sample_rate = Params.SampleRate;
    lib::av_channel_layout_default(&audio.Codec->ch_layout, Params.Channels);
    audio.Codec->bit_rate = 64000;
    audio.Codec->time_base = AVRational{1, Params.SampleRate};
    if (Params.Sound) {
        if (std::string error = OpenTrack(output.get(), audio, audioEncoder); !error.empty()) return error;
        audio.Frame->format = AV_SAMPLE_FMT_FLTP;
        audio.Frame->sample_rate = Params.SampleRate;
        // The encoder sets frame_size when it opens, so this can only be read after OpenTrack.
        audio.Frame->nb_samples = audio.Codec->frame_size;
        lib::av_channel_layout_copy(&audio.Frame->ch_layout, &audio.Codec->ch_layout);
        if ((ret = lib::av_frame_get_buffer(audio.Frame.get(), 0)) < 0) return AVFailure("av_frame_get_buffer", ret);
    }

    if (!Params.AttachmentName.empty())
        if (std::string error = AddAttachment(output.get(), Params); !error.empty()) return error;

    if ((ret = lib::avio_open(&output->pb, FileName.c_str(), AVIO_FLAG_WRITE)) < 0) return AVFailure("avio_open", ret);
    if ((ret = lib::avformat_write_header(output.get(), nullptr)) < 0) return AVFailure("avformat_write_header", ret);

    // The track that is behind in time goes next, so the muxer interleaves.
    while (!video.Done || !audio.Done) {
        // A tie goes to the video. With the defaults and AAC's 1024 samples a frame, picture 0
        // goes first, then two audio frames (at 0 and 0.023 s), and then picture 1 at 0.04 s,
        // since the audio has reached 0.046 s.
        TTrack& track = !video.Done && (audio.Done || video.NextTime() <= audio.NextTime()) ? video : audio;
        std::string error;
        // PictureSeconds shortens the video alone; the sound runs to Seconds.
        const double end = &track == &video && Params.PictureSeconds > 0 ? Params.PictureSeconds : Params.Seconds;
        // The check looks at a frame's start. Two seconds give exactly 50 pictures at 25 a second,
        // but 87 audio frames of 1024 samples at 44100, which end at about 2.02 s.
        if (track.NextTime() >= end) {
            // The null frame drains what the encoder still holds; it may be sent once only, hence
            // Done.
            error = Encode(output.get(), track, nullptr);
            track.Done = true;
        } else {
            error = &track == &video ? NextVideoFrame(video) : NextAudioFrame(audio);
            // NextVideoFrame has already moved NextPts on, so this holds just for the last
            // picture, and StandsTo is in place before that picture is encoded.
            if (&track == &video && video.NextTime() >= end && end < Params.Seconds)
                video.StandsTo = std::llround(Params.Seconds * Params.FrameRate);
            if (error.empty()) error = Encode(output.get(), track, track.Frame.get());
        }
        if (!error.empty()) return error;
    }

    if ((ret = lib::av_write_trailer(output.get())) < 0) return AVFailure("av_write_trailer", ret);
    return std::string();
}

// A function static exists from its first use, whatever the order in which other files' statics
// are set up.
std::mutex& FixtureLock() {
    static std::mutex lock;
    return lock;
}

void RemoveFixtureFolder() {
    std::error_code error;
    // The error_code overload doesn't throw on a failed removal; an exception leaving an exit
    // handler would end the program through std::terminate.
    std::filesystem::remove_all(FixtureFolder(), error);
}

} // namespace

std::string WriteMediaFile(const std::string& FileName, const TMediaParams& Params) {
    // The program loads the libraries at its first probe; a test may write its media before that.
    if (!engine::FFLoader().Load(engine::EngineLibraries))
        return "libraries not loaded: " + engine::TFFLoader::LastErrMsg();
    std::string error = WriteFile(FileName, Params);
    if (!error.empty()) {
        // A failed write may leave a partial file behind, which a later test could take for a real
        // one.
        std::error_code ignored;
        std::filesystem::remove(FileName, ignored);
    }
    return error;
}

const std::string& FixtureFolder() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pallo-media-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the fixture folder");
        auto* name = new std::string(pattern);
        // Registered only once the folder exists. If the creation throws, the static stays unset
        // and the next call tries again.
        std::atexit(RemoveFixtureFolder);
        return name;
    }();
    return *folder;
}

const std::string& MediaFixture(const std::string& Extension) {
    // Held while the file is written too, so that two threads asking for the same extension don't
    // both write it.
    std::lock_guard<std::mutex> guard(FixtureLock());
    static std::map<std::string, std::string> files;
    if (auto found = files.find(Extension); found != files.end()) return found->second;

    if (!engine::FFLoader().Load(engine::EngineLibraries))
        throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
    TMediaParams params;
    if (Extension == "mkv") {
        params.AttachmentName = "../attached.txt";
        params.AttachmentData = "attached text";
    }
    const std::string name = FixtureFolder() + "/fixture." + Extension;
    if (std::string error = WriteMediaFile(name, params); !error.empty())
        throw std::runtime_error("cannot write " + name + ": " + error);
    // Only a finished file is entered, so a failure is tried again on the next call. The returned
    // reference stays valid, because map nodes don't move and nothing is erased.
    return files.emplace(Extension, name).first->second;
}

void WriteForgedWav(const std::string& FileName, uint32_t SampleRate, uint16_t Channels) {
    std::string bytes;
    // Shifting out the low byte first gives the little-endian order RIFF needs on any host: 37
    // becomes 25 00 00 00 in hex.
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto put16 = [&](uint16_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    };
    constexpr uint32_t DataSize = 37;
    bytes += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 + 37 = 73, for a file of 81.
    put32(36 + DataSize);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(Channels);
    put32(SampleRate);
    put32(SampleRate * 2u * Channels); // bytes per second (wraps, as a forger would not care)
    // Cut to 16 bits like the field itself: 40000 channels would give 80000, stored as 14464.
    put16(static_cast<uint16_t>(2 * Channels));
    put16(16);
    bytes += "data";
    put32(DataSize);
    for (uint32_t i = 0; i < DataSize; ++i)
        bytes += static_cast<char>(i * 7);
    std::FILE* file = std::fopen(FileName.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        if (file) std::fclose(file);
        throw std::runtime_error("cannot write " + FileName);
    }
    std::fclose(file);
}

} // namespace test_support
