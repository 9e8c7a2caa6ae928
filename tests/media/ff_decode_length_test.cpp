// The reader's lengths and where they come from: a length the libraries only
// guess from the first packets' bit rate is measured by reading the packets,
// up to a limit; an exact one is taken without reading; a cover picture is no
// video stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/ff_loader.h"
#include "media/ff_decode.h"
#include "tests/support/media_writer.h"
#include "tests/support/probe_fixtures.h"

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

} // namespace
