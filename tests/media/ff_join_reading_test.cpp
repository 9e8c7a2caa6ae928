// A merge reads every file as a conversion reads it: files whose packets
// carry no stamps, whose stamps start again or jump, that end in a read
// error, whose container ends them before their last frame's end, and still
// pictures, each between two clips, judged by the merged output's decoded
// length and by the marks at its joints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "media/ff_join.h"
#include "tests/support/decoded_content.h"
#include "tests/support/decoded_length.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/join_clips.h"
#include "tests/support/join_input.h"
#include "tests/support/media_writer.h"
#include "tests/support/merge_fixtures.h"
#include "tests/support/writer_files.h"

using namespace media;
namespace lib = engine::lib;

namespace {

constexpr int64_t Second = 1000000;
using TContent = test_support::TDecodedContent;
const int Red[3] = {255, 0, 0};
const int Blue[3] = {0, 0, 255};

using test_support::PcmMkv;
const auto Clip = test_support::ColourToneClip;
const auto Is = test_support::IsColour;

class JoinReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        TCustomJoiner::RegisterJoinerFormat();
    }

    void Add(const std::vector<std::string>& AFiles) {
        Joiner.Reset();
        for (const std::string& file : AFiles)
            ASSERT_GE(Joiner.Add(file), 0) << Joiner.LastErrMsg();
    }

    // Reads the join input to its end, or until it has served ABound
    // microseconds: where its packets end (microseconds), or -1 when it
    // failed before its end.
    int64_t Served(int64_t ABound) {
        test_support::TJoinInput in;
        if (in.Open(Joiner.Address()) < 0) return -1;
        int64_t end = 0;
        int ret = 0;
        while (end <= ABound && (ret = in.Read()) >= 0)
            if (in.Packet->pts != AV_NOPTS_VALUE) end = std::max(end, in.Packet->pts + in.Packet->duration);
        return end > ABound || ret == AVERROR_EOF ? end : -1;
    }

    // The files merged through the engine, as a merge job converts them:
    // empty, or why the merge failed.
    std::string Merge(const std::string& AOut) {
        std::string error = test_support::RunEngineConversion({{"-f ffjoin", Joiner.Address()}}, PcmMkv, AOut);
        if (error.empty()) error = Joiner.Failure();
        return error;
    }

    TFFJoiner Joiner;
};

struct TCase {
    const char* Name;
    std::function<std::string()> File;
    double Seconds; // what the file holds
};

// The file between a red clip of 300 Hz and a blue one of 900 Hz: the merge
// lasts the three files' lengths end to end, the file starts where the red
// clip ends and the blue clip where the file ends. A file whose stamps jump
// never makes the join input run away: it ends within a bound.
TEST_F(JoinReadingTest, EveryFileOfAMergeLastsWhatItHolds) {
    using namespace test_support;
    const TCase cases[] = {
        {"raw H.264 of x264, no stamps", RawH264ByX264, 2},
        {"raw H.264 of the h264 muxer, no stamps", RawH264ByEngine, 2},
        {"raw H.264 of GStreamer's byte-stream caps, no stamps", RawH264ByGstreamer, 2},
        {"raw HEVC of x265, no stamps", RawHevcByX265, 2},
        {"two MPEG-TS files joined, stamps start again",
         [] {
             return Concatenated("two.ts", {TsClip("green", 500), TsClip("yellow", 700)});
         },
         4},
        {"two VOB files joined, stamps start again",
         [] {
             return Concatenated("two.vob", {VobClip("green", 500), VobClip("yellow", 700)});
         },
         4},
        {"Matroska joined by mkvmerge, its tags stating a part's length", MkvmergeJoined, 6},
        {"chained Ogg Vorbis, stamps start again", [] { return ChainedOgg("ogg"); }, 5},
        {"chained Ogg Opus, stamps start again", [] { return ChainedOgg("opus"); }, 5},
        {"MPEG-TS whose stamps jump 1,000 s forward",
         [] {
             return Concatenated("jump forward.ts", {TsClip("green", 500), TsClip("yellow", 700, 1000)});
         },
         4},
        {"MPEG-TS whose stamps jump 1,000 s back",
         [] {
             return Concatenated("jump back.ts", {TsClip("yellow", 700, 1000), TsClip("green", 500)});
         },
         4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = c.File();
        Add({Clip("red", 300), file, Clip("blue", 900)});
        const double expected = 2 + c.Seconds;
        // Read as the engine reads it, but never much past what the files hold.
        const int64_t served = Served(static_cast<int64_t>(expected * 3 * Second));
        std::printf("  %-55s served %.2f s of %.2f s\n", c.Name, static_cast<double>(served) / Second, expected);
        if (served < 0 || served > static_cast<int64_t>((expected + 0.2) * Second)) {
            ADD_FAILURE() << "served " << served << " us: " << Joiner.Failure();
            continue;
        }

        const std::string out = test_support::FixtureFolder() + "/" + c.Name + " merged.mkv";
        ASSERT_EQ(Merge(out), "");
        const double length = test_support::DecodedLength(out).Longer();
        const TContent content = test_support::DecodedContent(out);
        // The joints: the file's start after the red clip, the blue clip's
        // picture and tone after the file.
        const auto after = std::find_if(content.Pictures.begin(), content.Pictures.end(),
                                        [](const TContent::TPicture& p) { return p.Time > 0.5 && !Is(p, Red); });
        ASSERT_NE(after, content.Pictures.end());
        const double blue = content.FirstPicture(Blue[0], Blue[1], Blue[2]);
        const double tone = content.FirstTone(900);
        std::printf("  %-55s merged %.2f s of %.2f s; the file from %.2f s, the next clip from %.2f s (%.2f s)\n",
                    c.Name, length, expected, after->Time, blue, tone);
        EXPECT_NEAR(length, expected, 0.15);
        EXPECT_NEAR(after->Time, 1.0, 0.05);
        EXPECT_NEAR(blue, 1 + c.Seconds, 0.1);
        EXPECT_NEAR(tone, 1 + c.Seconds, 0.1);
    }
}

} // namespace

// A file whose read fails before its data's end (a WavPack cut to 90 %) is
// a cut: the merge fails and names it, as its conversion fails, rather than
// taking the failure for the file's end.
TEST_F(JoinReadingTest, AReadErrorBeforeTheDataEndsFailsTheMerge) {
    const std::string cut = test_support::CutCopy(test_support::WavPackTone(), 0.9, "cut tone.wv");
    Add({Clip("red", 300), cut, Clip("blue", 900)});
    const std::string out = test_support::FixtureFolder() + "/cut tone merged.mkv";
    const std::string failure = Merge(out);
    std::printf("  the merge of a WavPack cut to 90 %%: \"%s\"\n", failure.c_str());
    EXPECT_NE(failure.find("cut tone.wv"), std::string::npos) << failure;
    // The whole file merges whole.
    Add({Clip("red", 300), test_support::WavPackTone(), Clip("blue", 900)});
    EXPECT_EQ(Merge(test_support::FixtureFolder() + "/tone merged.mkv"), "");
}

// Each file ends where its container says it ends, not at the end of its
// last whole sound frame: one-second MP4 clips (AAC, whose last frame runs
// past the edit list's end) merge to as many seconds.
TEST_F(JoinReadingTest, FilesEndWhereTheirContainerEndsThem) {
    const std::string& clip = test_support::LavfiFile(
        "one second.mp4", "color=c=red:s=160x120:r=25:d=1[out0];sine=frequency=300:sample_rate=44100:duration=1[out1]",
        "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -ac 2");
    constexpr int Clips = 10;
    Add(std::vector<std::string>(Clips, clip));
    const std::string out = test_support::FixtureFolder() + "/ten seconds merged.mkv";
    ASSERT_EQ(Merge(out), "");
    const test_support::TDecodedLength length = test_support::DecodedLength(out);
    std::printf("  %d one-second MP4 clips merged: pictures %.3f s, sound %.3f s\n", Clips, length.Video, length.Audio);
    EXPECT_NEAR(length.Audio, Clips, 0.01);
    EXPECT_NEAR(length.Video, Clips, 0.05);
}

// A still picture anywhere in a merge, whatever its name (a name the
// libraries read as a sequence of pictures, or one they read as a single
// picture file), is merged as its conversion gives it, one picture, and the
// process lives.
TEST_F(JoinReadingTest, AStillPictureInAMergeIsOnePicture) {
    const int Yellow[3] = {255, 255, 0};
    const std::string pictures[] = {test_support::StillPicture("still.tga"),
                                    test_support::StillPicture("still{1}.webp"),
                                    test_support::StillPicture("still?.png"), test_support::StillPicture("still.png")};
    for (const std::string& picture : pictures) {
        for (size_t place = 0; place < 3; ++place) {
            SCOPED_TRACE(picture + " at " + std::to_string(place));
            std::vector<std::string> files = {Clip("red", 300), Clip("blue", 900)};
            files.insert(files.begin() + static_cast<std::ptrdiff_t>(place), picture);
            Add(files);
            const std::string out = test_support::FixtureFolder() + "/still merged.mkv";
            ASSERT_EQ(Merge(out), "");
            const TContent content = test_support::DecodedContent(out);
            const double yellow = content.FirstPicture(Yellow[0], Yellow[1], Yellow[2]);
            const double length = test_support::DecodedLength(out).Longer();
            std::printf("  %s at %zu: its picture at %.2f s, %.2f s in all\n", picture.c_str(), place, yellow, length);
            EXPECT_NEAR(yellow, place == 0 ? 0 : place == 1 ? 1 : 2, 0.05);
            EXPECT_NEAR(length, 2.04, 0.05);
        }
    }
}

// The merge's verdict holds each file's part against what its decoders gave:
// a file whose sound the merge cannot place (a Matroska file, whose stamps
// never restart, with its sound stamped a second back half way) fails the
// merge with a word, never "Completed" with the second left out.
TEST_F(JoinReadingTest, AFileWhosePartCannotBePlacedFailsTheMerge) {
    const std::string& file = test_support::LavfiFile(
        "sound stamped back.mkv",
        "color=c=green:s=160x120:r=25:d=3[out0];sine=frequency=500:sample_rate=44100:duration=3,"
        "asetpts=if(gte(T\\,1.5)\\,PTS-1/TB\\,PTS)[out1]",
        std::string(PcmMkv) + " -vsync vfr");
    Add({Clip("red", 300), file, Clip("blue", 900)});
    const std::string failure = Merge(test_support::FixtureFolder() + "/sound stamped back merged.mkv");
    std::printf("  sound stamped a second back: \"%s\"\n", failure.c_str());
    EXPECT_NE(failure.find("sound stamped back.mkv"), std::string::npos) << failure;
    EXPECT_NE(failure.find("could not be placed"), std::string::npos) << failure;
}

// A track's DURATION tag is a tool's copy, not the container's length: a
// Matroska file mkvmerge appended without new statistics (tags of 3 s, a
// segment of 6 s) converts whole and merges whole, each picture where it is.
TEST_F(JoinReadingTest, ATracksStaleLengthTagBoundsNothing) {
    const std::string file = test_support::MkvmergeJoined();
    const std::string out = test_support::FixtureFolder() + "/joined by mkvmerge converted.mkv";
    ASSERT_EQ(test_support::RunEngineConversion({{"", file}}, PcmMkv, out), "");
    const double length = test_support::DecodedLength(out).Longer();
    std::printf("  mkvmerge's join converted: %.2f s of 6\n", length);
    EXPECT_NEAR(length, 6, 0.15);
}

// A merge sought into a file whose stamps start again (MPEG-TS joined with
// cat: green and 500 Hz, then yellow and 700 Hz, between a red clip and a
// blue one) goes on from the time sought, in the part that holds it, as the
// merge's preview and a job from a time seek: the merge from there holds
// the rest of that part, the next and the blue clip, each where it belongs.
TEST_F(JoinReadingTest, ASeekIntoAFileWhoseStampsStartAgainGoesIntoItsPart) {
    using namespace test_support;
    const int Green[3] = {0, 128, 0};
    const int Yellow[3] = {255, 255, 0};
    const std::string file = Concatenated("two.ts", {TsClip("green", 500), TsClip("yellow", 700)});
    for (const double target : {4.5, 2.0, 3.5}) {
        SCOPED_TRACE(target);
        Add({Clip("red", 300), file, Clip("blue", 900)});
        const std::string out = FixtureFolder() + "/sought merged.mkv";
        const std::string options = "-f ffjoin -ss " + engine::FixedText(target, 2);
        std::string error = RunEngineConversion({{options, Joiner.Address()}}, PcmMkv, out);
        if (error.empty()) error = Joiner.Failure();
        ASSERT_EQ(error, "");
        const TContent content = DecodedContent(out);
        ASSERT_FALSE(content.Pictures.empty());
        // Where each part and clip starts in the merge from the time sought
        // (a file's place is known to a frame or two before it is read).
        const double yellow = std::max(0.0, 3 - target), blue = 5 - target;
        const double length = DecodedLength(out).Longer();
        // The first window of the sound cut at the time sought is no whole
        // wave.
        auto tone = [&content](double AFrequency) {
            for (const TContent::TSoundWindow& w : content.Sound)
                if (w.Time >= TContent::Window && TContent::IsTone(w, AFrequency)) return w.Time;
            return -1.0;
        };
        std::printf("  sought %.1f s: yellow from %.2f s (%.2f), blue from %.2f s (%.2f), 700 Hz from %.2f s, "
                    "%.2f s in all\n",
                    target, content.FirstPicture(Yellow[0], Yellow[1], Yellow[2]), yellow,
                    content.FirstPicture(Blue[0], Blue[1], Blue[2]), blue, tone(700), length);
        if (target < 3) {
            EXPECT_TRUE(Is(content.Pictures.front(), Green));
            EXPECT_NEAR(tone(500), TContent::Window, 0.05);
        }
        EXPECT_NEAR(content.FirstPicture(Yellow[0], Yellow[1], Yellow[2]), yellow, 0.1);
        EXPECT_NEAR(tone(700), std::max(yellow, TContent::Window), 0.1);
        EXPECT_NEAR(content.FirstPicture(Blue[0], Blue[1], Blue[2]), blue, 0.15);
        EXPECT_NEAR(tone(900), blue, 0.15);
        EXPECT_NEAR(length, 6 - target, 0.15);
    }
}
