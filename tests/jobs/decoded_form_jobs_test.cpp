// Whole files whose decoded form an encoder refused: Speex, whose decoder
// gives a channel count without a layout (AAC refused "1 channels"), and
// animated GIFs, which decode to pictures with alpha (libvpx refused alpha
// with its alt-ref frames on). Made by the real writers, converted as the
// pages run jobs, and judged by decoding what was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "tests/support/decoded_length.h"
#include "tests/support/decoding_file.h"
#include "tests/support/job_page.h"
#include "tests/support/media_writer.h"
#include "tests/support/writer_files.h"

extern char** environ;

using namespace jobs;
using namespace test_support;

namespace {

// 3 s of a tone at 16 kHz, mono, that speexenc encodes in wideband mode.
std::string SpeexencWideband() {
    return Written("speexenc wideband.spx", {"speexenc", "-w",
                                             Written("speex tone.wav", {"sox", "-n", "-r", "16000", "-c", "1", "-b",
                                                                        "16", "%out", "synth", "3", "sine", "440"}),
                                             "%out"});
}

// 3 s of a tone that FFmpeg's tool encodes with libspeex into Ogg.
std::string FFmpegSpeex() {
    return Written("ffmpeg speex.ogg", {"ffmpeg", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=16000:duration=3", "-c:a", "libspeex", "%out"});
}

// 20 pictures at 10 a second that FFmpeg's tool writes as an animated GIF.
std::string AnimatedGif() {
    return Written("animated.gif",
                   {"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "20", "%out"});
}

struct TWritten {
    TDecodedLength Length;
    int Channels = 0;
    bool LayoutKnown = false;
    AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
};

TWritten Written(const std::string& AFileName) {
    TWritten written;
    written.Length = DecodedLength(AFileName);
    TDecodingFile file;
    if (!file.Open(AFileName)) return written;
    if (file.Audio >= 0) {
        const AVChannelLayout& layout = file.Ctx->streams[file.Audio]->codecpar->ch_layout;
        written.Channels = layout.nb_channels;
        written.LayoutKnown = layout.order != AV_CHANNEL_ORDER_UNSPEC;
    }
    if (file.Video >= 0)
        written.PixelFormat = static_cast<AVPixelFormat>(file.Ctx->streams[file.Video]->codecpar->format);
    return written;
}

struct TCase {
    std::string Name;
    std::string File;
    const char* Ext;
    const char* VideoEnc; // catalogue names; empty: the extension's own
    const char* AudioEnc;
    double Seconds;
    int Pictures; // 0: sound only
    int Channels; // 0: no sound
};

TEST(DecodedFormJobs, SpeexAndAnimatedGifsConvertWhole) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    const std::string speexenc = SpeexencWideband();
    const std::string ffmpegSpeex = FFmpegSpeex();
    const std::string gif = AnimatedGif();
    ASSERT_FALSE(speexenc.empty() || ffmpegSpeex.empty() || gif.empty()) << "a writer failed";
    const std::vector<TCase> cases = {
        {"speexenc -w to MP4", speexenc, ".mp4", "", "", 3, 0, 1},
        {"speexenc -w to MKV with AAC", speexenc, ".mkv", "", "AAC", 3, 0, 1},
        {"speexenc -w to M4A", speexenc, ".m4a", "", "AAC", 3, 0, 1},
        {"speexenc -w to MP3", speexenc, ".mp3", "", "MP3", 3, 0, 1},
        {"FFmpeg's libspeex in Ogg to MP4", ffmpegSpeex, ".mp4", "", "", 3, 0, 1},
        {"FFmpeg's libspeex in Ogg to M4A", ffmpegSpeex, ".m4a", "", "AAC", 3, 0, 1},
        {"animated GIF to WebM", gif, ".webm", "", "", 2, 20, 0},
        {"animated GIF to WebM with VP8", gif, ".webm", "VP8", "OGG", 2, 20, 0},
        {"animated GIF to MP4", gif, ".mp4", "H264", "AAC", 2, 20, 0},
    };

    TPage page;
    std::vector<TFileConverTask*> jobs;
    for (const TCase& c : cases) {
        jobs.push_back(page.Own(JobOf({c.File}, c.Ext, c.VideoEnc, c.AudioEnc)));
        ASSERT_GE(page.Queue(jobs.back()), 0) << c.Name << ": " << jobs.back()->ErrorStr();
    }
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch()) << page.Progress();

    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(jobs[i]->State(), TsFinished) << jobs[i]->ErrorStr();
        const TWritten out = Written(jobs[i]->OutFilename());
        ASSERT_TRUE(out.Length.Opened);
        std::printf("%-40s %3d pictures, %.3f s, %d channels\n", c.Name.c_str(), out.Length.Pictures,
                    out.Length.Longer(), out.Channels);
        EXPECT_NEAR(out.Length.Longer(), c.Seconds, 0.15);
        EXPECT_EQ(out.Length.Pictures, c.Pictures);
        EXPECT_EQ(out.Channels, c.Channels);
        if (c.Channels) {
            EXPECT_TRUE(out.LayoutKnown);
        }
        // A picture every player shows, without the GIF's alpha.
        if (c.Pictures) {
            EXPECT_EQ(out.PixelFormat, AV_PIX_FMT_YUV420P);
        }
    }
}

} // namespace
