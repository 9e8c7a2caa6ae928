// The reader's lengths and where they come from: a length the libraries only
// guess from the first packets' bit rate is measured by reading the packets,
// up to a limit (a larger file is not read at all) and until a stop; breaks
// in the time stamps are no length; an exact one is taken without reading; a
// cover picture is no video stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "media/ff_decode.h"
#include "platform/graphics/bitmap.h"
#include "tests/support/media_writer.h"
#include "tests/support/merge_fixtures.h"
#include "tests/support/probe_fixtures.h"
#include "tests/support/test_folder.h"
#include "tests/support/writer_files.h"

using namespace media;
using test_support::ProbeFixture;
using test_support::TProbeFixture;

namespace {

constexpr double Tolerance = 0.1; // seconds: the encoders' padding and priming

double Seconds(int64_t AMicroseconds) {
    return static_cast<double>(AMicroseconds) / 1e6;
}

class ReaderLengthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::ReaderLibraries)) << engine::TFFLoader::LastErrMsg();
    }
};

// Decodes the sound from where the reader stands to the end: the first
// block's time and the end of the last one, in seconds.
std::pair<double, double> DecodedSpan(TFFDecoder& ADecoder) {
    double first = -1, end = -1;
    while (ADecoder.DecodeAudio()) {
        const TWaveInfo& wave = ADecoder.WaveInfo();
        if (first < 0) first = Seconds(wave.PTS);
        end = Seconds(wave.PTS + wave.Duration);
    }
    return {first, end};
}

class GuessedLengthTest : public ReaderLengthTest, public ::testing::WithParamInterface<TProbeFixture> {};

TEST_P(GuessedLengthTest, IsMeasuredAndTheReaderStartsOver) {
    const auto& fixture = ProbeFixture(GetParam());
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(fixture.FileName)) << decoder.LastErrMsg();
    const TFileStreamInfo guessed = decoder.FileStreamInfo();
    EXPECT_EQ(guessed.DurationKind, dkEstimated);
    EXPECT_EQ(decoder.FirstAudioStreamInfo().DurationKind, dkEstimated);
    ASSERT_GT(std::abs(Seconds(guessed.Duration) - fixture.Seconds), 2.0) << "the guess is far off";

    ASSERT_TRUE(decoder.MeasureDuration());
    const TFileStreamInfo file = decoder.FileStreamInfo();
    const TAudioStreamInfo audio = decoder.FirstAudioStreamInfo();
    EXPECT_EQ(file.DurationKind, dkMeasured);
    EXPECT_EQ(audio.DurationKind, dkMeasured);
    EXPECT_NEAR(Seconds(file.Duration), fixture.Seconds, Tolerance);
    EXPECT_NEAR(Seconds(audio.DurationScaled), fixture.Seconds, Tolerance);
    // The rates are the file's own over its length, not the first packets'.
    const double rate = static_cast<double>(decoder.FileSize()) * 8 / fixture.Seconds;
    EXPECT_NEAR(file.BitRate, rate, rate * 0.05);
    EXPECT_NEAR(audio.BitRate, rate, rate * 0.05);

    // What was measured is what decodes, from the start.
    const auto [first, end] = DecodedSpan(decoder);
    EXPECT_NEAR(first, 0.0, 0.05);
    EXPECT_NEAR(end, Seconds(audio.DurationScaled), Tolerance);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GuessedLengthTest,
                         ::testing::Values(TProbeFixture::VbrMp3SilentStart, TProbeFixture::AdtsLoudThenQuiet),
                         [](const auto& AInfo) {
                             return AInfo.param == TProbeFixture::VbrMp3SilentStart ? "VbrMp3SilentStart"
                                                                                    : "AdtsLoudThenQuiet";
                         });

TEST_F(ReaderLengthTest, AMeasureCutShortKeepsTheEstimateMarked) {
    const auto& fixture = ProbeFixture(TProbeFixture::VbrMp3SilentStart);
    const struct {
        const char* Name;
        int64_t Bytes, Packets;
    } limits[] = {
        {"bytes", 4096, TCustomDecoder::MeasurePacketLimit},
        {"packets", TCustomDecoder::MeasureByteLimit, 10},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.Name);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(fixture.FileName)) << decoder.LastErrMsg();
        const TFileStreamInfo guessed = decoder.FileStreamInfo();
        EXPECT_FALSE(decoder.MeasureDuration(limit.Bytes, limit.Packets));
        const TFileStreamInfo file = decoder.FileStreamInfo();
        EXPECT_EQ(file.DurationKind, dkEstimated);
        EXPECT_EQ(file.Duration, guessed.Duration);
        EXPECT_EQ(file.BitRate, guessed.BitRate);
        EXPECT_EQ(decoder.FirstAudioStreamInfo().DurationKind, dkEstimated);
        EXPECT_NEAR(DecodedSpan(decoder).first, 0.0, 0.05) << "read from the start again";
    }
}

// What the file's reading has fetched so far.
int64_t BytesRead(const TFFDecoder& ADecoder) {
    return ADecoder.FileHandle()->pb->bytes_read;
}

// The size decides before any packet is read: a file larger than the limit
// would be read that far only to keep its estimate (a 144 MB MP3, a camera's
// raw H.264 dump). The large one is sparse: a hole after the sound.
TEST_F(ReaderLengthTest, AFileLargerThanTheLimitIsNotRead) {
    const auto& fixture = ProbeFixture(TProbeFixture::VbrMp3SilentStart);
    const std::string large = (test_support::TestFolder("reader") / "large.mp3").string();
    std::filesystem::copy_file(fixture.FileName, large);
    std::filesystem::resize_file(large, TCustomDecoder::MeasureByteLimit + 1024 * 1024);
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(fixture.FileName));
    const struct {
        const char* Name;
        std::string File;
        int64_t Bytes;
    } rows[] = {
        {"one byte under its size", fixture.FileName, size - 1},
        {"larger than the default", large, TCustomDecoder::MeasureByteLimit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(row.File)) << decoder.LastErrMsg();
        ASSERT_EQ(decoder.FileStreamInfo().DurationKind, dkEstimated);
        const int64_t before = BytesRead(decoder);
        EXPECT_FALSE(decoder.MeasureDuration(row.Bytes, TCustomDecoder::MeasurePacketLimit));
        EXPECT_EQ(BytesRead(decoder), before);
        EXPECT_EQ(decoder.FileStreamInfo().DurationKind, dkEstimated);
        EXPECT_EQ(decoder.FirstAudioStreamInfo().DurationKind, dkEstimated);
    }
}

// The loader's Cancel: asked before each packet, a stop ends the reading
// there, and the file keeps its estimate and is read from the start again.
TEST_F(ReaderLengthTest, AStopEndsTheMeasureAtOnce) {
    const auto& fixture = ProbeFixture(TProbeFixture::VbrMp3SilentStart);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(fixture.FileName)) << decoder.LastErrMsg();
    const TFileStreamInfo guessed = decoder.FileStreamInfo();
    int asked = 0;
    decoder.SetStopRequested([&] { return ++asked == 3; });
    EXPECT_FALSE(decoder.MeasureDuration());
    EXPECT_EQ(asked, 3) << "read on after the stop";
    const TFileStreamInfo file = decoder.FileStreamInfo();
    EXPECT_EQ(file.DurationKind, dkEstimated);
    EXPECT_EQ(file.Duration, guessed.Duration);
    EXPECT_NEAR(DecodedSpan(decoder).first, 0.0, 0.05) << "read from the start again";
}

// Time stamps that start over halfway (a recording resumed after a
// reconnect) span half the file: the length is the time the packets play.
TEST_F(ReaderLengthTest, TimeStampsThatStartOverAreNoSpan) {
    const auto& fixture = ProbeFixture(TProbeFixture::FlvTimeReset);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(fixture.FileName)) << decoder.LastErrMsg();
    ASSERT_EQ(decoder.FileStreamInfo().DurationKind, dkEstimated);
    ASSERT_TRUE(decoder.MeasureDuration());
    const TFileStreamInfo file = decoder.FileStreamInfo();
    const TAudioStreamInfo audio = decoder.FirstAudioStreamInfo();
    const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
    EXPECT_EQ(file.DurationKind, dkMeasured);
    EXPECT_NEAR(Seconds(file.Duration), fixture.Seconds, Tolerance);
    EXPECT_NEAR(Seconds(audio.DurationScaled), fixture.Seconds, Tolerance);
    EXPECT_NEAR(Seconds(video.DurationScaled), fixture.Seconds, Tolerance);
    // As much sound as decodes.
    double decoded = 0;
    while (decoder.DecodeAudio())
        decoded += Seconds(decoder.WaveInfo().Duration);
    EXPECT_NEAR(decoded, Seconds(audio.DurationScaled), Tolerance);
}

// A file of parts, its length, and whether its stamps break between them.
struct TPartsCase {
    const char* Name;
    std::string File;
    double Seconds;
    bool Breaks;
};

// Files whose stamps start again part way (Ogg chained as radio dumps are,
// MPEG-TS joined with cat), where the stamps at the two ends tell the last
// part's length only: read through, the length is all the parts'. One
// whose stamps run on without a break keeps the length it states, unread.
TEST_F(ReaderLengthTest, AFileWhoseStampsStartAgainLastsAllItsParts) {
    const TPartsCase cases[] = {
        {"chained Ogg Vorbis", test_support::ChainedOgg("ogg"), 5, true},
        {"chained Ogg Opus", test_support::ChainedOgg("opus"), 5, true},
        {"two MPEG-TS joined",
         test_support::Concatenated("two.ts", {test_support::TsClip("green", 500), test_support::TsClip("red", 700)}),
         4, true},
        {"one MPEG-TS", test_support::TsClip("green", 500), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(c.File)) << decoder.LastErrMsg();
        ASSERT_TRUE(decoder.MeasureDuration());
        const TFileStreamInfo file = decoder.FileStreamInfo();
        std::printf("  %s: %.2f s (%s)\n", c.Name, Seconds(file.Duration),
                    file.DurationKind == dkMeasured ? "measured" : "stated");
        EXPECT_EQ(decoder.StampsBreak(), c.Breaks);
        EXPECT_EQ(file.DurationKind, c.Breaks ? dkMeasured : dkExact);
        EXPECT_NEAR(Seconds(file.Duration), c.Seconds, Tolerance);
        EXPECT_NEAR(Seconds(decoder.FirstAudioStreamInfo().DurationScaled), c.Seconds, Tolerance);
    }
}

// MPEG-TS and -PS files when they are larger than the reading may take (the
// limit set below their size here, as a two-hour recording joined with cat
// is over it): their stamps are sampled across their bytes, and the length
// is still all the parts', a jump left out. One whose stamps run on keeps
// the length it states.
TEST_F(ReaderLengthTest, AFileOverTheLimitWhoseStampsStartAgainLastsAllItsParts) {
    using test_support::Concatenated;
    using test_support::TsClip;
    using test_support::VobClip;
    const TPartsCase cases[] = {
        {"two MPEG-TS joined", Concatenated("two.ts", {TsClip("green", 500), TsClip("red", 700)}), 4, true},
        {"three VOB joined",
         Concatenated("three.vob", {VobClip("green", 500), VobClip("yellow", 700), VobClip("green", 500)}), 6, true},
        {"MPEG-TS whose stamps jump 1,000 s forward",
         Concatenated("jump forward.ts", {TsClip("green", 500), TsClip("yellow", 700, 1000)}), 4, true},
        {"MPEG-TS whose stamps jump 1,000 s back",
         Concatenated("jump back.ts", {TsClip("yellow", 700, 1000), TsClip("green", 500)}), 4, true},
        {"one MPEG-TS", TsClip("green", 500), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(c.File)) << decoder.LastErrMsg();
        EXPECT_TRUE(decoder.MeasureDuration(1024, TCustomDecoder::MeasurePacketLimit));
        const TFileStreamInfo file = decoder.FileStreamInfo();
        std::printf("  %s: %.2f s (%s)\n", c.Name, Seconds(file.Duration),
                    file.DurationKind == dkMeasured ? "measured" : "stated");
        EXPECT_FALSE(decoder.BreaksRead());
        EXPECT_EQ(file.DurationKind, c.Breaks ? dkMeasured : dkExact);
        EXPECT_NEAR(Seconds(file.Duration), c.Seconds, Tolerance);
        EXPECT_NEAR(DecodedSpan(decoder).first, 0.0, 0.05) << "read from the start again";
    }
}

// The reader stamps what it decodes as a conversion does: the pictures of a
// raw stream whose packets carry no stamps a frame apart from 0, the sound of
// files whose stamps start again (chained Ogg, MPEG-TS joined with cat) on
// from where the part before ended.
TEST_F(ReaderLengthTest, DecodedStampsRunOnAsAConversionReadsThem) {
    {
        SCOPED_TRACE("raw H.264");
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(test_support::RawH264ByX264())) << decoder.LastErrMsg();
        std::vector<int64_t> stamps;
        while (decoder.Decode())
            stamps.push_back(decoder.FrameInfo().PTS);
        ASSERT_EQ(stamps.size(), 60u);
        for (size_t i = 0; i < stamps.size(); ++i)
            EXPECT_NEAR(static_cast<double>(stamps[i]), i * 1e6 / 30, 1000) << i;
    }
    const struct {
        const char* Name;
        std::string File;
        double Seconds;
    } cases[] = {
        {"chained Ogg Vorbis", test_support::ChainedOgg("ogg"), 5},
        {"two MPEG-TS joined",
         test_support::Concatenated("two.ts", {test_support::TsClip("green", 500), test_support::TsClip("red", 700)}),
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(c.File)) << decoder.LastErrMsg();
        int64_t end = -1, longestStep = 0;
        while (decoder.DecodeAudio()) {
            const TWaveInfo& wave = decoder.WaveInfo();
            if (end >= 0) longestStep = std::max(longestStep, std::abs(wave.PTS - end));
            end = wave.PTS + wave.Duration;
        }
        std::printf("  %s: sound to %.3f s, blocks at most %.3f s off where the one before ended\n", c.Name,
                    Seconds(end), Seconds(longestStep));
        EXPECT_NEAR(Seconds(end), c.Seconds, Tolerance);
        EXPECT_LT(longestStep, 50000);
    }
}

// A seek into a file whose stamps start again (MPEG-TS joined with cat: the
// same stamps name a time in each part) goes into the part that holds the
// time, by where a reading through found the parts, and its stamps run on as
// from the start: the picture decoded after it is of its part, at its time.
// Back and forth, at both sides of the joint.
TEST_F(ReaderLengthTest, ASeekGoesIntoThePartThatHoldsTheTime) {
    const std::string file =
        test_support::Concatenated("two.ts", {test_support::TsClip("green", 500), test_support::TsClip("red", 700)});
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastErrMsg();
    decoder.SetBitmapBitsPixel(32);
    plat::TBitmap bitmap;
    for (const double target : {3.5, 0.5, 2.9, 1.5, 2.3, 3.9, 1.9, 0.0}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(decoder.Seek(static_cast<int64_t>(target * 1e6), engine::SeekFlagSet({engine::sfBackward})))
            << decoder.LastErrMsg();
        ASSERT_TRUE(decoder.Decode()) << decoder.LastErrMsg();
        const double at = Seconds(decoder.FrameInfo().PTS);
        ASSERT_TRUE(decoder.CopyToBitmap(bitmap)) << decoder.LastErrMsg();
        const uint8_t* middle = bitmap.ScanLine(bitmap.Height() / 2) + bitmap.Width() / 2 * 4;
        const bool red = middle[2] > 200 && middle[1] < 60;
        const bool green = middle[2] < 60 && middle[1] > 90 && middle[1] < 170;
        std::printf("  sought %.2f s: a picture at %.2f s, %s\n", target, at,
                    red ? "red" : green ? "green" : "of neither part");
        EXPECT_LE(at, target + 0.05);
        EXPECT_GE(at, target - 0.6);
        EXPECT_TRUE(at < 2 ? green : red);
        // The sound runs from there too.
        ASSERT_TRUE(decoder.DecodeAudio());
        EXPECT_NEAR(Seconds(decoder.WaveInfo().PTS), at, 1.0);
    }
    // A chained Ogg (3 s, then 2 s) is entered at the head of the chain that
    // holds the time: its sound from there on, none of the other chain's.
    TFFDecoder chained;
    ASSERT_TRUE(chained.LoadFile(test_support::ChainedOgg("ogg"))) << chained.LastErrMsg();
    for (const double target : {4.0, 1.0, 3.5, 0.0}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(chained.Seek(static_cast<int64_t>(target * 1e6), engine::SeekFlagSet({engine::sfBackward})))
            << chained.LastErrMsg();
        const auto [first, end] = DecodedSpan(chained);
        std::printf("  chained Ogg sought %.2f s: sound from %.2f s to %.2f s\n", target, first, end);
        EXPECT_LE(first, target + 0.05);
        EXPECT_GE(first, target < 3 ? -0.05 : 2.95);
        EXPECT_NEAR(end, 5, Tolerance);
    }
    // A reader told what another's reading through found (as a merge tells
    // the reader of each file) seeks by it at once.
    TFFDecoder told;
    ASSERT_TRUE(told.LoadFile(test_support::ChainedOgg("ogg"))) << told.LastErrMsg();
    told.KeepBreaks(chained.StampsBreak(), chained.StampBreaks());
    ASSERT_TRUE(told.Seek(4000000, engine::SeekFlagSet({engine::sfBackward}))) << told.LastErrMsg();
    const auto [first, end] = DecodedSpan(told);
    std::printf("  chained Ogg sought 4.00 s by a reader told the breaks: sound from %.2f s to %.2f s\n", first, end);
    EXPECT_NEAR(first, 3, 0.05);
    EXPECT_NEAR(end, 5, Tolerance);
}

// A camera's raw H.264 dump: packets that tell their durations but no time
// stamps, and no rate to guess a length from. Their durations add up.
TEST_F(ReaderLengthTest, PacketsWithoutTimeStampsAddUpTheirDurations) {
    const test_support::TProbeFixtureParams* fixture = nullptr;
    try {
        fixture = &ProbeFixture(TProbeFixture::RawH264);
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what(); // no H.264 encoder in this build
    }
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(fixture->FileName)) << decoder.LastErrMsg();
    ASSERT_NE(decoder.FileStreamInfo().DurationKind, dkExact);
    ASSERT_TRUE(decoder.MeasureDuration());
    EXPECT_EQ(decoder.FileStreamInfo().DurationKind, dkMeasured);
    EXPECT_NEAR(Seconds(decoder.FileStreamInfo().Duration), fixture->Seconds, Tolerance);
    EXPECT_NEAR(Seconds(decoder.FirstVideoStreamInfo().DurationScaled), fixture->Seconds, Tolerance);
}

TEST_F(ReaderLengthTest, ExactLengthsAreTakenWithoutReading) {
    for (const std::string& file :
         {test_support::MediaFixture("mp4"), ProbeFixture(TProbeFixture::CoverMp3).FileName}) {
        SCOPED_TRACE(file);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastErrMsg();
        const int64_t position = decoder.Position();
        const TFileStreamInfo before = decoder.FileStreamInfo();
        EXPECT_TRUE(decoder.MeasureDuration());
        EXPECT_EQ(decoder.Position(), position);
        const TFileStreamInfo after = decoder.FileStreamInfo();
        EXPECT_EQ(after.DurationKind, dkExact);
        EXPECT_EQ(after.Duration, before.Duration);
        EXPECT_EQ(decoder.FirstAudioStreamInfo().DurationKind, dkExact);
    }
}

TEST_F(ReaderLengthTest, ACoverPictureIsNoVideoStream) {
    const auto& fixture = ProbeFixture(TProbeFixture::CoverMp3);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(fixture.FileName)) << decoder.LastErrMsg();
    ASSERT_EQ(decoder.StreamCount(), 2);
    EXPECT_EQ(decoder.AudioStreamCount(), 1);
    EXPECT_EQ(decoder.VideoStreamCount(), 0);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), -1);
    // Still a picture stream by its kind.
    EXPECT_TRUE(decoder.IsVideoStream(1));
    EXPECT_TRUE(decoder.IsAttachedPicture(1));
    EXPECT_FALSE(decoder.IsAttachedPicture(0));
    EXPECT_FALSE(decoder.IsAttachedPicture(2));
    EXPECT_EQ(decoder.FirstVideoStreamInfo().Width, -1);
    EXPECT_EQ(decoder.LastErrMsg(), "no video stream.");
    EXPECT_NEAR(DecodedSpan(decoder).second, fixture.Seconds, Tolerance);
}

// A length that rests on a writer's placeholder (a streamed AIFF's frame
// count, a streamed AVI's lengths) is no stated length: it is measured, and
// the row shows what the file holds rather than hours.
TEST_F(ReaderLengthTest, ALengthThatRestsOnAPlaceholderIsMeasured) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    const struct {
        const char* Name;
        const char* Program;
        std::string (*Make)();
        double Seconds;
    } cases[] = {
        {"AIFF sox streamed", "sox", [] { return test_support::SoxStream("aiff"); }, 4},
        {"AIFF GStreamer streamed", "gst-launch-1.0", [] { return test_support::GstreamerStream("aiffmux", "aiff"); },
         20 * 1024 / 22050.0},
        {"AVI FFmpeg streamed", "",
         [] { return test_support::MuxedIntoAPipe("ffmpeg stream.avi", "-c:a pcm_s16le -f avi"); }, 4},
        {"RF64 FFmpeg streamed", "",
         [] { return test_support::MuxedIntoAPipe("ffmpeg stream rf64.wav", "-c:a pcm_s16le -f wav -rf64 always"); },
         4},
        // Its pictures' times a thousand hours on from its sound's: the sound
        // plays longer.
        {"ASF GStreamer streamed", "gst-launch-1.0", test_support::GstreamerAsfStream, 200 * 1024 / 44100.0},
        // A day's duration in its metadata: as long as its sound decodes.
        {"FLV flvmux ended early", "gst-launch-1.0", test_support::FlvmuxEndedEarly, -1},
        // Its 32-bit sizes wrapped past 4 GiB (to 3.797 s of sound): as long
        // as its data to the file's end, as a conversion reads it, whole or
        // cut.
        {"WAV sox over 4 GiB", "sox", [] { return test_support::SoxWavOver4GiB("sox over 4 GiB.wav"); }, 2800},
        {"WAV sox over 4 GiB cut", "sox",
         [] { return test_support::SoxWavOver4GiB("sox over 4 GiB cut.wav", 2150400080); }, 1400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (*c.Program && !test_support::HasProgram(c.Program)) {
            ADD_FAILURE() << c.Program << " is missing (scripts/setup.sh installs it)";
            continue;
        }
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.LoadFile(c.Make())) << decoder.LastErrMsg();
        EXPECT_NE(decoder.FileStreamInfo().DurationKind, dkExact);
        ASSERT_TRUE(decoder.MeasureDuration());
        const TFileStreamInfo file = decoder.FileStreamInfo();
        EXPECT_EQ(file.DurationKind, dkMeasured);
        EXPECT_NEAR(Seconds(file.Duration), c.Seconds >= 0 ? c.Seconds : DecodedSpan(decoder).second, Tolerance);
    }
}

} // namespace
