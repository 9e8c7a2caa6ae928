/*
 * Makes the sample files for reader tests, with content computed from fixed parameters so that
 * tests can predict what a reader should return. The accessors rely on Fixture, which loads the
 * libraries, has a file written on first request and afterwards returns the remembered name. The
 * three media writers set up a codec and drive TWriter in a fixed order: Open, Begin, Encode for
 * each frame, End. If a writer throws, no name is remembered and the next call tries again.
 */
#include "tests/support/reader_fixtures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "tests/support/av_failure.h"
#include "tests/support/media_writer.h"

namespace test_support {

namespace lib = engine::lib;

namespace {

// One encoder and its stream in an output file.
struct TWriter {
    engine::TFormatContextPtr Output;
    // The caller allocates and configures it before Open, which reads its flags and time base.
    engine::TCodecContextPtr Codec;
    // Belongs to Output and is freed with it; null until Open.
    AVStream* Stream = nullptr;

    explicit TWriter(const std::string& AFileName) {
        AVFormatContext* raw = nullptr;
        // The container follows from the file name's extension, so the names given to Fixture
        // decide the format.
        CheckAV(lib::avformat_alloc_output_context2(&raw, nullptr, nullptr, AFileName.c_str()),
                "avformat_alloc_output_context2");
        Output.reset(raw);
    }

    void Open(const AVCodec* AEncoder, AVDictionary** AOptions) {
        // Has to be set before the codec is opened: such containers keep the codec's parameter
        // sets in their header, not in the packets.
        if (Output->oformat->flags & AVFMT_GLOBALHEADER) Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        CheckAV(lib::avcodec_open2(Codec.get(), AEncoder, AOptions), "avcodec_open2");
        Stream = lib::avformat_new_stream(Output.get(), nullptr);
        if (!Stream) throw std::runtime_error("avformat_new_stream failed");
        // Only a wish: avformat_write_header may choose another time base, which is why Encode
        // rescales each packet.
        Stream->time_base = Codec->time_base;
        // Copied after opening, when the encoder has filled in its extra data.
        CheckAV(lib::avcodec_parameters_from_context(Stream->codecpar, Codec.get()), "avcodec_parameters_from_context");
    }

    void Begin(const std::string& AFileName) {
        // A muxer without a file of its own (the picture writer) opens its files itself; an I/O
        // context opened here would never be closed.
        if (!(Output->oformat->flags & AVFMT_NOFILE))
            CheckAV(lib::avio_open(&Output->pb, AFileName.c_str(), AVIO_FLAG_WRITE), "avio_open");
        // Metadata has to be set before this point to get into the header.
        CheckAV(lib::avformat_write_header(Output.get(), nullptr), "avformat_write_header");
    }

    // Sends a frame (null: the end) and writes what comes back.
    void Encode(AVFrame* AFrame) {
        CheckAV(lib::avcodec_send_frame(Codec.get(), AFrame), "avcodec_send_frame");
        engine::TPacketPtr packet(lib::av_packet_alloc());
        for (;;) {
            const int ret = lib::avcodec_receive_packet(Codec.get(), packet.get());
            // Neither is a failure: EAGAIN means the encoder wants more input, EOF that it is
            // drained. A frame may yield no packet at first and several later, because B-frames
            // wait for the pictures after them.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            CheckAV(ret, "avcodec_receive_packet");
            // From the codec's units to the muxer's: at 25 frames a second and a stream base of
            // 1/1000, time stamp 3 becomes 120.
            lib::av_packet_rescale_ts(packet.get(), Codec->time_base, Stream->time_base);
            packet->stream_index = Stream->index;
            // Takes over the packet's data and leaves the packet blank, so the loop can use it
            // again.
            CheckAV(lib::av_interleaved_write_frame(Output.get(), packet.get()), "av_interleaved_write_frame");
        }
    }

    void End() {
        // Draining comes before the trailer; otherwise the frames the encoder still holds would be
        // missing from the file.
        Encode(nullptr);
        CheckAV(lib::av_write_trailer(Output.get()), "av_write_trailer");
    }
};

engine::TFramePtr NewFrame() {
    engine::TFramePtr frame(lib::av_frame_alloc());
    if (!frame) throw std::runtime_error("av_frame_alloc failed");
    return frame;
}

void WriteFrames(const std::string& AFileName) {
    using S = TFramesParams;
    TWriter writer(AFileName);
    const AVCodec* encoder = lib::avcodec_find_encoder_by_name("libx264");
    if (!encoder) throw std::runtime_error("no libx264 encoder");
    writer.Codec.reset(lib::avcodec_alloc_context3(encoder));
    AVCodecContext* codec = writer.Codec.get();
    codec->width = S::Width;
    codec->height = S::Height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, S::FrameRate};
    codec->framerate = AVRational{S::FrameRate, 1};
    // Equal limits, together with scenecut=0 and closed groups below, put key frames exactly at
    // multiples of KeyInterval, whatever the pictures show.
    codec->gop_size = S::KeyInterval;
    codec->keyint_min = S::KeyInterval;
    codec->max_b_frames = 3;
    codec->thread_count = 1;
    AVDictionary* options = nullptr;
    // A low constant quantiser keeps decoded colours close to FramePixel, so tests can compare
    // them within a small tolerance.
    lib::av_dict_set(&options, "qp", "4", 0);
    // With b-adapt=0 the B-frame pattern is fixed instead of chosen from the content, and B-frames
    // make the stored order differ from the shown order.
    lib::av_dict_set(&options, "x264-params", "scenecut=0:b-adapt=0:bframes=3:b-pyramid=normal:open-gop=0", 0);
    writer.Open(encoder, &options);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it still has to be
    // freed.
    lib::av_dict_free(&options);
    // Set between Open, which creates the stream, and Begin, which writes the header.
    lib::av_dict_set(&writer.Output->metadata, "title", S::Title, 0);
    lib::av_dict_set(&writer.Stream->metadata, "language", S::Language, 0);
    writer.Begin(AFileName);

    engine::TFramePtr frame = NewFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = S::Width;
    frame->height = S::Height;
    CheckAV(lib::av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    for (int n = 0; n < S::FrameCount; ++n) {
        // The encoder may still hold the buffer of the last frame; this gives the loop a buffer of
        // its own, so painting does not alter a queued picture.
        CheckAV(lib::av_frame_make_writable(frame.get()), "av_frame_make_writable");
        for (int y = 0; y < S::Height; ++y)
            for (int x = 0; x < S::Width; ++x) {
                const TYuv c = FramePixel(n, x, y);
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(c.Y);
                // 4:2:0 stores one colour sample for each 2x2 block, taken here from its top left
                // pixel: x = 6, y = 4 goes to column 3 of row 2.
                if (x % 2 == 0 && y % 2 == 0) {
                    frame->data[1][y / 2 * frame->linesize[1] + x / 2] = static_cast<uint8_t>(c.U);
                    frame->data[2][y / 2 * frame->linesize[2] + x / 2] = static_cast<uint8_t>(c.V);
                }
            }
        // The codec's time base is one frame, so the frame number is its time stamp.
        frame->pts = n;
        writer.Encode(frame.get());
    }
    writer.End();
}

void WriteSine(const std::string& AFileName) {
    using S = TSineParams;
    TWriter writer(AFileName);
    const AVCodec* encoder = lib::avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (!encoder) throw std::runtime_error("no PCM encoder");
    writer.Codec.reset(lib::avcodec_alloc_context3(encoder));
    AVCodecContext* codec = writer.Codec.get();
    codec->sample_fmt = AV_SAMPLE_FMT_S16;
    codec->sample_rate = S::SampleRate;
    lib::av_channel_layout_default(&codec->ch_layout, S::Channels);
    codec->time_base = AVRational{1, S::SampleRate};
    writer.Open(encoder, nullptr);
    writer.Begin(AFileName);

    constexpr int Block = 1000;
    engine::TFramePtr frame = NewFrame();
    for (int done = 0; done < S::Samples; done += Block) {
        // A fresh buffer for each block, because the last may be shorter: 2500 samples would go
        // out as 1000, 1000 and 500.
        lib::av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = S::SampleRate;
        frame->nb_samples = std::min(Block, S::Samples - done);
        CheckAV(lib::av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "av_channel_layout_copy");
        CheckAV(lib::av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
        auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            // The phase is counted from the start of the file, so the wave runs on unbroken across
            // blocks. Amplitude must not exceed 1, or the 16-bit sample overflows.
            const double v = S::Amplitude * std::sin(2 * M_PI * S::Frequency * (done + i) / S::SampleRate);
            for (int c = 0; c < S::Channels; ++c)
                samples[i * S::Channels + c] = static_cast<int16_t>(std::lround(v * 32767));
        }
        // Counts samples per channel, matching the time base of 1/SampleRate.
        frame->pts = done;
        writer.Encode(frame.get());
    }
    writer.End();
}

void WriteStill(const std::string& AFileName) {
    TWriter writer(AFileName);
    const AVCodec* encoder = lib::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!encoder) throw std::runtime_error("no PNG encoder");
    writer.Codec.reset(lib::avcodec_alloc_context3(encoder));
    AVCodecContext* codec = writer.Codec.get();
    codec->width = TFramesParams::Width;
    codec->height = TFramesParams::Height;
    codec->pix_fmt = AV_PIX_FMT_RGB24;
    // A single picture has no rate, but the encoder does not open without a time base.
    codec->time_base = AVRational{1, 25};
    writer.Open(encoder, nullptr);
    writer.Begin(AFileName);
    engine::TFramePtr frame = NewFrame();
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = codec->width;
    frame->height = codec->height;
    CheckAV(lib::av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x) {
            uint8_t* pixel = frame->data[0] + y * frame->linesize[0] + 3 * x;
            pixel[0] = 255;
            pixel[1] = pixel[2] = 0;
        }
    frame->pts = 0;
    writer.Encode(frame.get());
    writer.End();
}

void WriteText(const std::string& AFileName, const std::string& AText) {
    std::ofstream file(AFileName, std::ios::binary | std::ios::trunc);
    file << AText;
    if (!file) throw std::runtime_error("cannot write " + AFileName);
}

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// The lock is held while AWrite runs, so a second thread waits for the finished file. AWrite must
// therefore not ask for another fixture: the mutex is not recursive. Returned references stay
// valid, since inserting into a std::map does not move its entries.
const std::string& Fixture(const char* AName, const std::function<void(const std::string&)>& AWrite) {
    static std::map<std::string, std::string> files;
    std::lock_guard<std::mutex> guard(Lock());
    if (auto found = files.find(AName); found != files.end()) return found->second;
    if (!engine::FFLoader().Load(engine::EngineLibraries))
        throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
    const std::string name = FixtureFolder() + "/" + AName;
    AWrite(name);
    return files.emplace(AName, name).first->second;
}

} // namespace

int FrameGrey(int N) {
    // Steps of 7 keep neighbouring frames apart despite coding loss: frame 0 gives 16, frame 3
    // gives 37. Above N = 34 (254) the value no longer fits a byte.
    return 16 + 7 * N;
}

// Only the top left quarter changes with N, so a test can tell from it which frame it got; the
// other three are fixed and show a flipped picture or swapped colour planes.
TYuv FramePixel(int N, int X, int Y) {
    const bool left = X < TFramesParams::Width / 2;
    const bool top = Y < TFramesParams::Height / 2;
    if (top && left) return {FrameGrey(N), 128, 128};
    if (top) return {81, 90, 240};  // red
    if (left) return {145, 54, 34}; // green
    return {41, 240, 110};          // blue
}

const std::string& FramesFixture() {
    return Fixture("frames.mkv", WriteFrames);
}

const std::string& SineFixture() {
    return Fixture("sine.wav", WriteSine);
}

const std::string& StillFixture() {
    return Fixture("still.png", WriteStill);
}

const std::string& EmptyFixture() {
    return Fixture("empty.mp4", [](const std::string& AName) { WriteText(AName, std::string()); });
}

const std::string& NotMediaFixture() {
    return Fixture("notes.mp4", [](const std::string& AName) {
        WriteText(AName, "These are plain notes, written by hand.\nThey hold no pictures and no sound.\n");
    });
}

const std::string& OverLongPathFixture() {
    // Built outside Fixture because it calls SineFixture, which takes the same lock.
    static const std::string path = [] {
        // The first 2047 bytes name a real, playable file and the full 3000 name none. Code that
        // cuts a path to a 2048-byte buffer would thus open the wrong file instead of failing.
        constexpr size_t Head = 2047, Whole = 3000;
        // Folders of 200-byte names, then a file name that brings the head to its length.
        std::string folder = FixtureFolder() + "/long";
        // Stops with 21 to 221 bytes left for the slash and the file name, provided it ran at
        // least once, so the name stays under the usual 255-byte limit.
        while (folder.size() + 1 + 220 < Head)
            folder += "/" + std::string(200, 'd');
        std::filesystem::create_directories(folder);
        const std::string head = folder + "/" + std::string(Head - folder.size() - 1 - 4, 's') + ".wav";
        std::filesystem::copy_file(SineFixture(), head, std::filesystem::copy_options::overwrite_existing);
        return head + std::string(Whole - Head, 'x');
    }();
    return path;
}

} // namespace test_support
