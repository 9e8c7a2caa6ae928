// How the joiner times the files it merges, judged by what the merged output
// shows and sounds like: where each file's pictures and sound start, that
// they stay together over a file, and where the next file begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "media/ff_join.h"
#include "tests/support/decoded_content.h"
#include "tests/support/decoding_file.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/join_clips.h"
#include "tests/support/join_input.h"
#include "tests/support/media_writer.h"

using namespace media;
namespace lib = engine::lib;

namespace {

constexpr int64_t Second = 1000000;
constexpr double Frame = 0.04;

using TContent = test_support::TDecodedContent;
const int Red[3] = {255, 0, 0};
const int Green[3] = {0, 128, 0};
const int Blue[3] = {0, 0, 255};
const int Cyan[3] = {0, 255, 255};
const int Violet[3] = {238, 130, 238};

using test_support::PcmMkv;
const auto Clip = test_support::ColourToneClip;
const auto Is = test_support::IsColour;

class JoinTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        TCustomJoiner::RegisterJoinerFormat();
    }

    // The files merged through the engine into one Matroska file, as a
    // merge job converts them, and what it shows and sounds like.
    TContent Merged(const std::vector<std::string>& AFiles, const std::string& AName) {
        for (const std::string& file : AFiles)
            EXPECT_GE(Joiner.Add(file), 0) << Joiner.LastErrMsg();
        const std::string out = test_support::FixtureFolder() + "/" + AName + " merged.mkv";
        EXPECT_EQ(test_support::RunEngineConversion({{"-f ffjoin", Joiner.Address()}}, PcmMkv, out), "");
        EXPECT_EQ(Joiner.Failure(), "");
        return test_support::DecodedContent(out);
    }

    TFFJoiner Joiner;
};

// A file whose first picture comes a frame or two after its sound shows that
// picture from its start, as the file converted alone does; pictures that
// come half a second late still show the pad colour until then.
TEST_F(JoinTimingTest, AFirstPictureAFrameOrTwoInShowsFromTheStart) {
    struct TCase {
        const char* Name;
        std::string File;
        double Delay; // seconds of pad colour before the file's own picture
    };
    auto late = [](const std::string& AName, double ASeconds, const std::string& AOptions) {
        char shift[32];
        std::snprintf(shift, sizeof shift, "%.2f", ASeconds);
        return test_support::LavfiFile(AName,
                                       std::string("color=c=green:s=160x120:r=25:d=1,setpts=PTS+") + shift +
                                           "/TB[out0];sine=frequency=700:sample_rate=44100:duration=1.5[out1]",
                                       AOptions);
    };
    const TCase cases[] = {
        {"MPEG-TS, pictures 50 ms late",
         late("lead 50.ts", 0.05, "-c:v mpeg2video -q:v 4 -c:a mp2 -ar 44100 -f mpegts"), 0},
        {"MP4, an empty edit of a frame", late("lead 40.mp4", 0.04, "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -vsync vfr"),
         0},
        {"Matroska, pictures two frames late", late("lead 80.mkv", 0.08, std::string(PcmMkv) + " -vsync vfr"), 0},
        {"Matroska, pictures half a second late", late("lead 500.mkv", 0.5, std::string(PcmMkv) + " -vsync vfr"), 0.5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Joiner.Reset();
        const TContent out = Merged({Clip("red", 300), c.File}, c.Name);
        ASSERT_TRUE(out.Opened);
        // The pictures after the red clip's: the pad colour for the delay,
        // then the file's own.
        auto after = std::find_if(out.Pictures.begin(), out.Pictures.end(),
                                  [](const TContent::TPicture& p) { return p.Time > 0.5 && !Is(p, Red); });
        ASSERT_NE(after, out.Pictures.end());
        const double join = after->Time;
        const double green = out.FirstPicture(Green[0], Green[1], Green[2]);
        // Where the file's own picture comes in it, from its first sample.
        const TContent in = test_support::DecodedContent(c.File);
        const double own =
            in.FirstPicture(Green[0], Green[1], Green[2]) - std::min(in.SoundStart(), in.PicturesStart());
        std::printf("  %s: first picture after the clip at %.3f s is %d,%d,%d; the file's own at %.3f s (%.3f s "
                    "into the file)\n",
                    c.Name, join, after->R, after->G, after->B, green, own);
        if (c.Delay == 0) {
            EXPECT_TRUE(Is(*after, Green)) << after->R << "," << after->G << "," << after->B << " at " << join;
            EXPECT_NEAR(join, 1.0, Frame + 0.001);
        } else {
            EXPECT_TRUE(Is(*after, Violet));
            EXPECT_TRUE(out.PicturesAre(join, green - 0.001, Violet[0], Violet[1], Violet[2]));
            EXPECT_NEAR(green - join, own, Frame + 0.001);
            EXPECT_GT(own, c.Delay - 0.15);
        }
    }
}

// Sound whose stamps wander (every tenth block stamped 6 ms late, as a
// recorder that stamps blocks as they arrive writes them) stays with its
// pictures over the file: no silence is put in for the wander. A real gap
// in the sound still gets its silence.
TEST_F(JoinTimingTest, SoundStaysWithThePicturesOverAFile) {
    // Red and 500 Hz, then blue and 900 Hz from 2.8 s; 3 s in all.
    const std::string pictures = "color=c=red:s=160x120:r=25:d=3,drawbox=c=blue:t=fill:enable=gte(t\\,2.8)[out0];"
                                 "aevalsrc=exprs=0.5*sin(2*PI*if(lt(t\\,2.8)\\,500\\,900)*t):s=44100:d=3,";
    struct TCase {
        const char* Name;
        std::string Stamps; // the sound's stamps, an asetpts expression (N counts samples)
        double Gap;         // seconds of silence from 1.2 s
    };
    const TCase cases[] = {
        {"every tenth block 6 ms late", "PTS+if(eq(mod(N/1024\\,10)\\,9)\\,0.006/TB\\,0)", 0},
        {"a gap of 300 ms", "PTS+if(gte(N\\,52920)\\,0.3/TB\\,0)", 0.3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Joiner.Reset();
        const std::string& file =
            test_support::LavfiFile(std::string(c.Name) + ".mkv", pictures + "asetpts=" + c.Stamps + "[out1]",
                                    std::string(PcmMkv) + " -vsync vfr");
        const TContent out = Merged({Clip("cyan", 1100), file}, c.Name);
        ASSERT_TRUE(out.Opened);
        const double red = out.FirstPicture(Red[0], Red[1], Red[2]);
        const double blue = out.FirstPicture(Blue[0], Blue[1], Blue[2]);
        const double low = out.FirstTone(500);
        const double high = out.FirstTone(900);
        std::printf("  %s: red at %.3f s, 500 Hz at %.3f s; blue at %.3f s, 900 Hz at %.3f s\n", c.Name, red, low, blue,
                    high);
        ASSERT_GT(red, 0);
        ASSERT_GT(blue, 0);
        EXPECT_NEAR(low, red, Frame);
        // The sound's own samples put the switch 2.8 s into it, its
        // stamps 0.3 s later after the gap.
        EXPECT_NEAR(high - blue, c.Gap, Frame);
        if (c.Gap > 0) {
            EXPECT_TRUE(out.SilentBetween(red + 1.2 + 0.03, red + 1.2 + c.Gap - 0.03));
        }
    }
}

// A kind that ends inside its file (sound two seconds before the pictures,
// or the other way round) is filled as the other kind goes on, not in one
// burst at the file's end: the join input's two kinds stay within a bound of
// each other, and the next file starts on time.
TEST_F(JoinTimingTest, AKindThatEndsEarlyIsFilledLevel) {
    struct TCase {
        const char* Name;
        std::string File;
    };
    auto early = [](const std::string& AName, double APictures, double ASound, const std::string& AOptions) {
        return test_support::LavfiFile(
            AName,
            "color=c=red:s=160x120:r=25:d=" + std::to_string(APictures) +
                "[out0];sine=frequency=500:sample_rate=44100:duration=" + std::to_string(ASound) + "[out1]",
            AOptions);
    };
    const TCase cases[] = {
        {"MP4, sound ends 2 s early", early("sound ends.mp4", 3, 1, "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100")},
        {"Matroska, sound ends 2 s early", early("sound ends.mkv", 3, 1, PcmMkv)},
        {"MPEG-TS, sound ends 2 s early",
         early("sound ends.ts", 3, 1, "-c:v mpeg2video -q:v 4 -c:a mp2 -ar 44100 -f mpegts")},
        {"Matroska, pictures end 2 s early", early("pictures end.mkv", 1, 3, PcmMkv)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Joiner.Reset();
        ASSERT_GE(Joiner.Add(c.File), 0) << Joiner.LastErrMsg();
        ASSERT_GE(Joiner.Add(Clip("cyan", 1100)), 0) << Joiner.LastErrMsg();
        test_support::TJoinInput in;
        ASSERT_EQ(in.Open(Joiner.Address()), 0);
        // Where each kind's packets have reached, and how far apart.
        int64_t end[2] = {0, 0};
        int64_t apart = 0;
        int ret;
        while ((ret = in.Read()) >= 0) {
            end[in.Packet->stream_index] = in.Packet->pts + in.Packet->duration;
            apart = std::max(apart, std::abs(end[0] - end[1]));
        }
        in.Close();
        EXPECT_EQ(ret, AVERROR_EOF);
        EXPECT_EQ(Joiner.Failure(), "");
        std::printf("  %s: the two kinds at most %.3f s apart; %.3f s in all\n", c.Name,
                    static_cast<double>(apart) / Second, static_cast<double>(Joiner.ReadDuration()) / Second);
        EXPECT_LE(apart, Second / 2);
        EXPECT_NEAR(static_cast<double>(Joiner.ReadDuration()) / Second, 4.0, 0.1);
    }
}

// A variable-rate file whose last picture stands for seconds (a screen
// recording: 2 s of pictures, the last one shown 4 s) lasts to that
// picture's end: the merge is whole and the next file starts there.
TEST_F(JoinTimingTest, ALastPictureStandsForItsOwnDuration) {
    struct TCase {
        const char* Name;
        bool Sound;
    };
    const TCase cases[] = {{"vfr with sound.mp4", true}, {"vfr without sound.mov", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Joiner.Reset();
        test_support::TMediaParams params;
        params.Seconds = 6;
        params.PictureSeconds = 2;
        params.Sound = c.Sound;
        const std::string file = test_support::FixtureFolder() + "/" + c.Name;
        ASSERT_EQ(test_support::WriteMediaFile(file, params), "");
        const TContent out = Merged({file, Clip("cyan", 1100)}, c.Name);
        ASSERT_TRUE(out.Opened);
        // The file's moving gradient may pass through cyan in its middle.
        const auto next = std::find_if(out.Pictures.begin(), out.Pictures.end(),
                                       [](const TContent::TPicture& p) { return p.Time > 2.5 && Is(p, Cyan); });
        ASSERT_NE(next, out.Pictures.end());
        const double cyan = next->Time;
        const double tone = out.FirstTone(1100);
        std::printf("  %s: the next file's colour at %.3f s, its tone at %.3f s\n", c.Name, cyan, tone);
        EXPECT_NEAR(cyan, 6.0, Frame + 0.001);
        EXPECT_NEAR(tone, 6.0, Frame);
        EXPECT_NEAR(static_cast<double>(Joiner.ReadDuration()) / Second, 7.0, 0.05);
        // The long picture stands to its end, never the pad colour.
        ASSERT_NE(next, out.Pictures.begin());
        EXPECT_FALSE(Is(*(next - 1), Violet));
    }
}

// A 440 Hz tone of ASeconds in Matroska as a recorder that stamps its blocks
// as they arrive writes it: stereo PCM blocks of ABlock samples, every other
// one stamped ALateMs late (later, at a high rate, than the next block's
// time). Empty when it cannot be written.
std::string WanderingTone(const std::string& AName, int ARate, int ABlock, double ASeconds, double ALateMs) {
    const std::string file = test_support::FixtureFolder() + "/" + AName + ".mkv";
    AVFormatContext* raw = nullptr;
    if (lib::avformat_alloc_output_context2(&raw, nullptr, "matroska", file.c_str()) < 0) return std::string();
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx(raw, [](AVFormatContext* AContext) {
        if (AContext->pb) lib::avio_closep(&AContext->pb);
        lib::avformat_free_context(AContext);
    });
    AVStream* st = lib::avformat_new_stream(raw, nullptr);
    if (!st) return std::string();
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = ARate;
    lib::av_channel_layout_default(&par->ch_layout, 2);
    par->format = AV_SAMPLE_FMT_S16;
    par->bits_per_coded_sample = 16;
    par->block_align = 4;
    st->time_base = AVRational{1, 1000};
    if (lib::avio_open(&raw->pb, file.c_str(), AVIO_FLAG_WRITE) < 0 || lib::avformat_write_header(raw, nullptr) < 0)
        return std::string();
    engine::TPacketPtr packet(lib::av_packet_alloc());
    const int64_t total = static_cast<int64_t>(ASeconds * ARate);
    for (int64_t k = 0, at = 0; at < total; ++k, at += ABlock) {
        const int samples = static_cast<int>(std::min<int64_t>(ABlock, total - at));
        if (lib::av_new_packet(packet.get(), samples * 4) < 0) return std::string();
        auto* data = reinterpret_cast<int16_t*>(packet->data);
        for (int i = 0; i < samples; ++i)
            data[2 * i] = data[2 * i + 1] =
                static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 440 * (at + i) / ARate)));
        const double ms = 1000.0 * at / ARate;
        // The stamp is late, the order of the blocks is not.
        packet->dts = std::llround(ms);
        packet->pts = std::llround(ms + (k % 2 ? ALateMs : 0));
        packet->duration = std::llround(1000.0 * samples / ARate);
        packet->stream_index = st->index;
        if (lib::av_interleaved_write_frame(raw, packet.get()) < 0) return std::string();
    }
    return lib::av_write_trailer(raw) < 0 ? std::string() : file;
}

// The longest run of silent samples, and the samples in all, of the first
// channel.
struct TSoundRuns {
    int64_t Samples = 0;
    int64_t LongestSilence = 0;
    int SilentRuns = 0; // of 200 samples or more
};

TSoundRuns SoundRuns(const std::string& AFile) {
    TSoundRuns runs;
    test_support::TDecodingFile file;
    if (!file.Open(AFile) || !file.Sound) return runs;
    engine::TFramePtr frame(lib::av_frame_alloc());
    int64_t run = 0;
    auto endRun = [&] {
        if (run >= 200) ++runs.SilentRuns;
        runs.LongestSilence = std::max(runs.LongestSilence, run);
        run = 0;
    };
    file.DecodeAll([&](AVCodecContext* ACodec) {
        if (ACodec != file.Sound.get()) return;
        while (lib::avcodec_receive_frame(ACodec, frame.get()) >= 0) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                // A 0.5 tone never stays this close to nothing for two samples.
                if (std::abs(test_support::SampleOf(frame.get(), i)) < 0.001)
                    ++run;
                else
                    endRun();
            }
            runs.Samples += frame->nb_samples;
            lib::av_frame_unref(frame.get());
        }
    });
    endRun();
    return runs;
}

// The stamps of the first sound stream's packets, in seconds.
std::vector<double> SoundStamps(const std::string& AFile) {
    std::vector<double> stamps;
    test_support::TDecodingFile file;
    if (!file.Open(AFile) || file.Audio < 0) return stamps;
    const AVStream* st = file.Ctx->streams[file.Audio];
    engine::TPacketPtr packet(lib::av_packet_alloc());
    while (lib::av_read_frame(file.Ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index == file.Audio && packet->pts != AV_NOPTS_VALUE)
            stamps.push_back(packet->pts * av_q2d(st->time_base));
        lib::av_packet_unref(packet.get());
    }
    return stamps;
}

// Sound whose every other block is stamped 25 ms late (a recorder stamping
// blocks as they arrive) merged alone runs on unbroken, as a player plays
// it: no silence put in for the late blocks, no sound left out for the ones
// on time, at 44.1 kHz in blocks of 2048 samples as at 96 kHz in blocks of
// 1024, shorter than the wander.
TEST_F(JoinTimingTest, SoundWhoseStampsWanderRunsOnUnbroken) {
    const struct {
        const char* Name;
        int Rate;
        int Block;
    } cases[] = {{"wandering 44k", 44100, 2048}, {"wandering 96k", 96000, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string tone = WanderingTone(c.Name, c.Rate, c.Block, 4, 25);
        ASSERT_FALSE(tone.empty());
        // The fixture is what it says: the blocks' stamps step by a block
        // and a block plus or minus 25 ms in turn.
        const std::vector<double> stamps = SoundStamps(tone);
        ASSERT_GT(stamps.size(), 10u);
        const double block = static_cast<double>(c.Block) / c.Rate;
        for (size_t k = 1; k < 6; ++k)
            EXPECT_NEAR(stamps[k] - stamps[k - 1], k % 2 ? block + 0.025 : block - 0.025, 0.0015) << k;
        const TSoundRuns in = SoundRuns(tone);
        EXPECT_EQ(in.SilentRuns, 0);

        Joiner.Reset();
        ASSERT_GE(Joiner.Add(tone), 0) << Joiner.LastErrMsg();
        const std::string out = test_support::FixtureFolder() + "/" + c.Name + " merged.mkv";
        ASSERT_EQ(test_support::RunEngineConversion({{"-f ffjoin", Joiner.Address()}},
                                                    "-c:a pcm_s16le -ar " + std::to_string(c.Rate), out),
                  "");
        EXPECT_EQ(Joiner.Failure(), "");
        const TSoundRuns merged = SoundRuns(out);
        std::printf("  %s: %d silent runs of 200 samples or more (the longest %lld), %lld samples of %lld\n", c.Name,
                    merged.SilentRuns, static_cast<long long>(merged.LongestSilence),
                    static_cast<long long>(merged.Samples), static_cast<long long>(in.Samples));
        EXPECT_EQ(merged.SilentRuns, 0);
        // Every sample of the tone, none left out and none added.
        EXPECT_NEAR(static_cast<double>(merged.Samples), static_cast<double>(in.Samples), c.Rate * 0.002);
    }
}

} // namespace
