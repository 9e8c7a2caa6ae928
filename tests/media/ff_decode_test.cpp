/*
 * Runs the media reader TFFDecoder over small generated files and compares what it reports,
 * decodes and converts with the parameters those files were made from. Table rows feed the
 * parameterised tests, and single tests cover sequences of calls such as decode, seek, decode
 * again. Every picture of the frames fixture carries its number as a shade of grey, so a decoded
 * pixel tells which frame is held without trusting the reader's own times. The test classes share
 * one suite set-up that makes a fixture and with it loads the libraries, while each test builds
 * its own readers. The reader keeps one last error text, which later calls overwrite, so a test
 * reads it directly after the call it belongs to.
 */
#include "media/ff_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/log_lines.h"
#include "tests/support/media_writer.h"
#include "tests/support/reader_fixtures.h"

using namespace media;
using engine::SeekFlagSet;
using engine::sfBackward;
using test_support::TFramesParams;
using test_support::TSineParams;

namespace {

// Times, durations and seek targets in these tests are counted in microseconds.
constexpr int64_t Second = 1000000;
// At 10 frames a second this is 100000, so frame 13 starts at 1300000. The division has to come
// out even, since times are compared exactly with multiples of it.
constexpr int64_t FrameTime = Second / TFramesParams::FrameRate;

// Reaches into what only the reader's own family sees.
class TProbeDecoder : public TFFDecoder {
public:
    using TFFDecoder::TFFDecoder;
    // Fetched anew for each check: av_dict_set and a load can allocate or free the dictionary,
    // which would leave an earlier pointer stale.
    AVDictionary* FormatOptions() { return FOptions->format_opts(); }
    // Plants the time of the last read, so the time-out can be tested without waiting for one.
    void SetLastRead(int64_t Value) { FLastRead = Value; }
};

// Blank lines inside the text are kept as empty strings, but a final newline adds none: "a\n\nb\n"
// gives "a", "" and "b". Tests that use fixed line numbers depend on that.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream stream(Text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// An empty Part counts as contained in any text.
bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

// The luma of the decoded picture at (X, Y).
int LumaAt(const TFFDecoder& Decoder, int X, int Y) {
    const TFrameInfo& info = Decoder.FrameInfo();
    // Rows lie linesize bytes apart, which may be more than the width because of padding, so Y
    // must not be multiplied by the width. One byte per pixel holds for the luma plane of the
    // 8-bit YUV420P pictures checked here. A picture must have been decoded before.
    return info.Picture.data[0][Y * info.Picture.linesize[0] + X];
}

// Which frame of the frames fixture is held, by its grey quarter (the greys
// of neighbouring frames lie 7 apart).
int HeldFrame(const TFFDecoder& Decoder) {
    const int grey = LumaAt(Decoder, 10, 10);
    // Coding may shift a grey by up to 2. With greys 7 apart the accepted ranges cannot overlap,
    // so at most one frame matches.
    for (int n = 0; n < TFramesParams::FrameCount; ++n)
        if (std::abs(test_support::FrameGrey(n) - grey) <= 2) return n;
    // No frame has the number -1, so a picture with an unknown grey fails any comparison with an
    // expected frame.
    return -1;
}

// How many pictures a decoder of the file's first stream still holds when the
// last packet has gone in.
int PicturesHeldAtTheEnd(AVFormatContext* Context) {
    using namespace engine;
    // Packets are not sorted by stream below, so this suits a file whose single stream is the
    // video, as in the frames fixture.
    const AVStream* stream = Context->streams[0];
    const AVCodec* codec = lib::avcodec_find_decoder(stream->codecpar->codec_id);
    engine::TCodecContextPtr decoder(lib::avcodec_alloc_context3(codec));
    // Besides the size this hands over the codec's extra data, where Matroska keeps the H.264
    // headers that the packets themselves need not repeat.
    lib::avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    // With frame threading the decoder would hold back further pictures for its threads, and the
    // count would no longer show reordering alone.
    decoder->thread_count = 1;
    // The caller asks for at least 2, so -1 makes its check fail.
    if (lib::avcodec_open2(decoder.get(), codec, nullptr) < 0) return -1;
    engine::TPacketPtr packet(lib::av_packet_alloc());
    engine::TFramePtr frame(lib::av_frame_alloc());
    // Reads on from wherever the context stands and leaves it at its end, so a caller must not go
    // on decoding with the same context.
    while (lib::av_read_frame(Context, packet.get()) >= 0) {
        lib::avcodec_send_packet(decoder.get(), packet.get());
        // Sending leaves the caller its own reference to the data. Without this each read would
        // overwrite the packet and leak that reference.
        lib::av_packet_unref(packet.get());
        // Emptied after each packet, so the decoder does not refuse the next one for being full,
        // and what is left after the loop is just what it held back.
        while (lib::avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
        }
    }
    // A null packet tells the decoder that no more input comes, and it then releases the pictures
    // it kept for reordering.
    lib::avcodec_send_packet(decoder.get(), nullptr);
    int held = 0;
    while (lib::avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
        ++held;
    return held;
}

// Base of every test class here, so the parameterised suites get the same set-up.
class ReaderTest : public ::testing::Test {
protected:
    // googletest calls this once for each suite, ahead of its tests. Some tests need the libraries
    // before they ask for a file: the interrupt test, for one, starts by reading the engine's
    // clock.
    static void SetUpTestSuite() {
        // Fixtures load the libraries the reader needs.
        test_support::FramesFixture();
    }
};

// Opening and stream information ------------------------------------------------------

struct TProbeCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    std::string Name;
    // A function and not a path: the table is filled before main runs, when no library is loaded
    // yet. The file is made or found when the test calls this.
    std::string (*File)();
    const char* FormatName;
    int Streams, Video, Audio;
    // -1 where the file has no stream of that kind. The codec name of that kind is then null.
    int FirstVideo, FirstAudio;
    // Null skips all the video checks, so size and rate are just placeholders in such a row.
    // AudioCodec does the same for sound.
    const char* VideoCodec;
    int Width, Height;
    AVRational Rate;
    const char* AudioCodec;
    int SampleRate, Channels;
    // In microseconds. A tolerance of 0 asks for the exact length, which suits plain samples,
    // while coded media may run a little over.
    int64_t Duration, DurationTolerance;
    bool StreamDurations; // Matroska keeps none per stream
};

// MediaFixture takes the container as an argument, and the table's function pointers take none, so
// each container gets a wrapper.
std::string MediaMp4() {
    return test_support::MediaFixture("mp4");
}
std::string MediaMkv() {
    return test_support::MediaFixture("mkv");
}
std::string Frames() {
    return test_support::FramesFixture();
}
std::string Sine() {
    return test_support::SineFixture();
}

// Values follow the order of the fields, so a field added in the middle shifts the rest. The first
// row reads: 2 streams, 1 video, 1 audio, first video at index 0, first audio at index 1.
const TProbeCase ProbeCases[] = {
    {"Mp4",
     MediaMp4,
     "mov,mp4,m4a,3gp,3g2,mj2",
     2,
     1,
     1,
     0,
     1,
     "mpeg4(MPEG-4 part 2)",
     160,
     120,
     {25, 1},
     "aac(AAC (Advanced Audio Coding))",
     44100,
     2,
     2 * Second,
     Second / 10,
     true},
    // The attachment counts as a stream but as none of the three kinds.
    {"MkvWithAttachment",
     MediaMkv,
     "matroska,webm",
     3,
     1,
     1,
     0,
     1,
     "mpeg4(MPEG-4 part 2)",
     160,
     120,
     {25, 1},
     "aac(AAC (Advanced Audio Coding))",
     44100,
     2,
     2 * Second,
     Second / 10,
     false},
    {"Frames",
     Frames,
     "matroska,webm",
     1,
     1,
     0,
     0,
     -1,
     "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)",
     160,
     120,
     {10, 1},
     nullptr,
     0,
     0,
     3 * Second,
     Second / 10,
     false},
    {"Sine",
     Sine,
     "wav",
     1,
     0,
     1,
     -1,
     0,
     nullptr,
     0,
     0,
     {0, 1},
     "pcm_s16le(PCM signed 16-bit little-endian)",
     48000,
     TSineParams::Channels,
     Second,
     0,
     true},
};

// googletest finds this by the argument's type and prints the name in failure messages. Without it
// a row would show up as raw bytes.
void PrintTo(const TProbeCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class ProbeTest : public ReaderTest, public ::testing::WithParamInterface<TProbeCase> {};

// Compares one fixture with its row in three steps: the container as a whole, then each kind of
// stream that the row names, then the answers after closing.
TEST_P(ProbeTest, ContainerStreamsCodecsSizesRatesAndDurations) {
    const TProbeCase& c = GetParam();
    const std::string file = c.File();
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastErrMsg();

    EXPECT_EQ(decoder.FileName(), file);
    EXPECT_EQ(decoder.FormatName(), c.FormatName);
    EXPECT_EQ(decoder.FileSize(), static_cast<int64_t>(std::filesystem::file_size(file)));
    EXPECT_EQ(decoder.StreamCount(), c.Streams);
    EXPECT_EQ(decoder.VideoStreamCount(), c.Video);
    EXPECT_EQ(decoder.AudioStreamCount(), c.Audio);
    EXPECT_EQ(decoder.SubtitleStreamCount(), 0);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), c.FirstVideo);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), c.FirstAudio);
    EXPECT_EQ(decoder.FirstSubtitleStreamIndex(), -1);
    EXPECT_EQ(decoder.ProgramCount(), 0);

    const TFileStreamInfo fileInfo = decoder.FileStreamInfo();
    // EXPECT_NEAR works on doubles, and microsecond counts of a few seconds fit them exactly, so
    // the casts lose nothing.
    EXPECT_NEAR(static_cast<double>(fileInfo.Duration), static_cast<double>(c.Duration),
                static_cast<double>(c.DurationTolerance));
    EXPECT_GT(fileInfo.BitRate, 0);

    if (c.VideoCodec) {
        const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
        EXPECT_EQ(video.CodecName, c.VideoCodec);
        EXPECT_EQ(video.Width, c.Width);
        EXPECT_EQ(video.Height, c.Height);
        // The average rate, as the container counts it.
        EXPECT_NEAR(av_q2d(video.FrameRate), av_q2d(c.Rate), 0.6);
        EXPECT_EQ(video.PixFmt, AV_PIX_FMT_YUV420P);
        if (c.StreamDurations) {
            EXPECT_NEAR(static_cast<double>(video.DurationScaled), static_cast<double>(c.Duration),
                        static_cast<double>(c.DurationTolerance));
        } else {
            // A length the container does not give is reported as -1 and not filled in from the
            // length of the whole file.
            EXPECT_EQ(video.DurationScaled, -1);
        }
        EXPECT_TRUE(decoder.IsVideoStream(c.FirstVideo));
    }
    if (c.AudioCodec) {
        const TAudioStreamInfo audio = decoder.FirstAudioStreamInfo();
        EXPECT_EQ(audio.CodecName, c.AudioCodec);
        EXPECT_EQ(audio.SampleRate, c.SampleRate);
        EXPECT_EQ(audio.Channels, c.Channels);
        // Where the container gives no length per stream, the audio length is left unchecked.
        if (c.StreamDurations) {
            EXPECT_NEAR(static_cast<double>(audio.DurationScaled), static_cast<double>(c.Duration),
                        static_cast<double>(c.DurationTolerance));
        }
        EXPECT_TRUE(decoder.IsAudioStream(c.FirstAudio));
        EXPECT_FALSE(decoder.IsVideoStream(c.FirstAudio));
    }

    decoder.CloseFile();
    // Without a file the count is -1, which sets it apart from the 0 that an open file gives for a
    // kind it lacks.
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.FileSize(), -1);
    EXPECT_EQ(decoder.FileHandle(), nullptr);
}

// The last argument names each test after its row, as in Fixtures/ProbeTest with the ending Mp4,
// in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeTest, ::testing::ValuesIn(ProbeCases),
                         [](const auto& Info) { return Info.param.Name; });

// A query that cannot be answered returns a record of not-set values and leaves the reason as the
// last error. The wave file has one stream, sound at index 0, so each kind of refusal can be
// provoked.
TEST_F(ReaderTest, StreamRecordsAnswerWithTheirNotSetValuesAndTheReason) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Sine()));

    const TVideoStreamInfo none = decoder.FirstVideoStreamInfo();
    EXPECT_EQ(decoder.LastErrMsg(), "no video stream.");
    EXPECT_EQ(none.Width, -1);
    EXPECT_EQ(none.Height, -1);
    EXPECT_FLOAT_EQ(none.SampleAspectRatio, -1.0f);
    // A ratio that is not set is 0/1, so turning it into a number gives 0 and does not divide by
    // zero.
    EXPECT_EQ(none.SAR.num, 0);
    EXPECT_EQ(none.SAR.den, 1);
    EXPECT_EQ(none.FrameRate.num, 0);
    EXPECT_EQ(none.FrameRate.den, 1);
    EXPECT_TRUE(none.CodecName.empty());

    // Index 0 exists but is sound, index 5 does not exist. The two cases must give different
    // reasons.
    decoder.GetVideoStreamInfos(0);
    EXPECT_EQ(decoder.LastErrMsg(), "stream #0 is not video stream.");
    EXPECT_EQ(decoder.GetAudioStreamInfos(5).Channels, -1);
    EXPECT_EQ(decoder.LastErrMsg(), "stream index #5 is invalid.");
    EXPECT_EQ(decoder.FirstSubtitleStreamInfo().SubFormat, -1);
    EXPECT_EQ(decoder.LastErrMsg(), "no subtitle stream.");
    EXPECT_FALSE(decoder.IsAudioStream(7));
    EXPECT_EQ(decoder.LastErrMsg(), "stream index #7 is invalid.");

    // The wave's own time base is its sample rate.
    const TAudioStreamInfo audio = decoder.FirstAudioStreamInfo();
    // With one tick per sample, 48000 samples at 48000 Hz make exactly one second, so the scaled
    // length needs no tolerance.
    EXPECT_EQ(audio.Duration, TSineParams::Samples);
    EXPECT_EQ(audio.DurationScaled, Second);
    EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_S16);

    decoder.CloseFile();
    // The same query worked before the file was closed, so its values must come from the open file
    // and not from an earlier answer.
    EXPECT_EQ(decoder.FirstAudioStreamInfo().SampleRate, -1);
    EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
    EXPECT_EQ(decoder.FileStreamInfo().Duration, -1);
    EXPECT_TRUE(decoder.FormatName().empty());
}

TEST_F(ReaderTest, AspectRatiosFollowTheSampleAspectRatio) {
    TFFDecoder decoder;
    // No aspect ratio written: 0/1, and no display ratio.
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
    EXPECT_EQ(video.SAR.num, 0);
    EXPECT_FLOAT_EQ(video.SampleAspectRatio, 0.0f);
    // With a sample ratio of 0 no display ratio can be worked out. The float says so with -1,
    // while the fraction stays at 0/1.
    EXPECT_FLOAT_EQ(video.DisplayAspectRatio, -1.0f);
    EXPECT_EQ(video.DAR.num, 0);
    EXPECT_EQ(video.DAR.den, 1);

    // Square pixels on 160x120: 4:3.
    ASSERT_TRUE(decoder.LoadFile(MediaMp4()));
    // The record is a copy, so it has to be fetched again after another file is loaded.
    video = decoder.FirstVideoStreamInfo();
    EXPECT_EQ(video.SAR.num, 1);
    EXPECT_EQ(video.SAR.den, 1);
    // 160 x 1 to 120 x 1, reduced by 40, is 4 to 3.
    EXPECT_EQ(video.DAR.num, 4);
    EXPECT_EQ(video.DAR.den, 3);
    EXPECT_FLOAT_EQ(video.DisplayAspectRatio, 4.0f / 3.0f);
}

TEST_F(ReaderTest, LongCodecNamesCanBeLeftOut) {
    TFFDecoder decoder;
    // With the default setting the same file gives "mpeg4(MPEG-4 part 2)", as the probe table
    // expects. Switched off, just the short name is left.
    decoder.SetGetLongCodecName(false);
    ASSERT_TRUE(decoder.LoadFile(MediaMp4()));
    EXPECT_EQ(decoder.FirstVideoStreamInfo().CodecName, "mpeg4");
    EXPECT_EQ(decoder.FirstAudioStreamInfo().CodecName, "aac");
}

TEST_F(ReaderTest, FileInfoTextDescribesContainerMetadataAndStreams) {
    const std::string file = Frames();
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file));
    const std::vector<std::string> lines = Lines(decoder.FileInfoText());
    // Stops the test here if the text is too short, since the fixed indices below would read past
    // the end.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "File Name: " + file);
    EXPECT_EQ(lines[1], "Format Name: matroska,webm");
    EXPECT_EQ(lines[2], "Format Long Name: Matroska / WebM");
    EXPECT_EQ(lines[3], "File Size: " + engine::FormatFileSize(std::filesystem::file_size(file)));
    EXPECT_EQ(lines[4], "Metadata:");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  title           : Reader frames"), lines.end());

    // Found by its beginning and not by its index, because the number of metadata lines above it
    // is not fixed by this test.
    const auto duration = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& Line) { return Line.starts_with("Duration: "); });
    ASSERT_NE(duration, lines.end());
    // The length is written as the reader reports it, but the bit rate depends on the encoder, so
    // just its label and unit are checked.
    EXPECT_TRUE(duration->starts_with("Duration: " + engine::TimestampToText(decoder.FileStreamInfo().Duration) +
                                      ", start: 0.000000, bitrate: "))
        << *duration;
    EXPECT_TRUE(Contains(*duration, " kb/s")) << *duration;

    const auto stream = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& Line) { return Line.starts_with("  Stream #0"); });
    ASSERT_NE(stream, lines.end());
    // Matroska counts in milliseconds: "1k tbn".
    EXPECT_TRUE(stream->starts_with("  Stream #0(eng), 1/1000: Video: h264")) << *stream;
    EXPECT_TRUE(Contains(*stream, "160x120")) << *stream;
    EXPECT_TRUE(Contains(*stream, ", 10 fps, 10 tbr, 1k tbn")) << *stream;
    EXPECT_TRUE(Contains(*stream, ", start: 0.000000")) << *stream;
    // The stream's metadata without its language.
    ASSERT_NE(stream + 1, lines.end());
    EXPECT_EQ(*(stream + 1), "  Metadata:");
    // The language already stands behind the stream number as "(eng)" and must not be listed a
    // second time.
    for (const std::string& line : lines)
        EXPECT_FALSE(line.starts_with("    language")) << line;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& Line) { return Line.starts_with("  Stream #"); }),
              1);
}

TEST_F(ReaderTest, FileInfoTextListsProgramsWithTheirStreamsOnce) {
    std::string file;
    // A transport stream that cannot be made skips the test with the reason and does not count as
    // a failure of the reader.
    try {
        file = test_support::MediaFixture("ts");
    } catch (const std::exception& E) {
        GTEST_SKIP() << E.what();
    }
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastErrMsg();
    ASSERT_EQ(decoder.ProgramCount(), 1);
    const std::vector<std::string> lines = Lines(decoder.FileInfoText());

    // The blank after the number keeps a program such as 10 from matching.
    const auto program = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& Line) { return Line.starts_with("Program 1 "); });
    ASSERT_NE(program, lines.end());
    // The search starts at the program's line, so a stream listed before its program is not found.
    const auto first =
        std::find_if(program, lines.end(), [](const std::string& Line) { return Line.starts_with("  Stream #"); });
    ASSERT_NE(first, lines.end());
    // Stream ids are shown for this format, and 1/90000 reads "90k tbn".
    EXPECT_TRUE(first->starts_with("  Stream #0[0x100], 1/90000: Video: mpeg4")) << *first;
    EXPECT_TRUE(Contains(*first, ", 25 tbr, 90k tbn")) << *first;
    // One line for the video and one for the audio. A stream listed under its program and again on
    // its own would raise the count.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& Line) { return Line.starts_with("  Stream #"); }),
              2);
    // Both streams belong to the one program, so nothing is left for a group without a program.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "No Program"), lines.end());

    // The argument is a position counted from 0, while the record's id is the number the container
    // gives the program, here 1.
    const TAVProgram record = decoder.GetProgrames(0);
    EXPECT_EQ(record.id, 1);
    EXPECT_EQ(record.nb_stream_indexes, 2u);
    EXPECT_EQ(decoder.GetProgrames(3).id, -1);
    EXPECT_EQ(decoder.LastErrMsg(), "program index #3 is invalid.");
}

TEST_F(ReaderTest, ProgramQueriesWithoutPrograms) {
    TFFDecoder decoder;
    TAVProgram record = decoder.GetProgrames(0);
    EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
    EXPECT_EQ(record.id, -1);
    ASSERT_TRUE(decoder.LoadFile(MediaMp4()));
    record = decoder.GetProgrames(0);
    EXPECT_EQ(decoder.LastErrMsg(), "no program found.");
    EXPECT_EQ(record.id, -1);
    EXPECT_EQ(record.flags, -1);
    EXPECT_EQ(record.discard, AVDISCARD_NONE);
    // A loop over the streams of a record that is not set ends at once.
    EXPECT_EQ(record.nb_stream_indexes, 0u);
}

struct TOpenFailure {
    std::string Name;
    std::string (*File)();
    // The expected message is built from this code and the file name with FormatAVError, so the
    // library's wording is not copied into the table.
    int Code;
};

// Lambdas that capture nothing turn into plain function pointers, and their files are made when a
// test runs, not when the table is filled.
const TOpenFailure OpenFailures[] = {
    {"MissingFile", [] { return test_support::FixtureFolder() + "/no such folder/missing.mp4"; }, AVERROR(ENOENT)},
    {"EmptyFile", [] { return test_support::EmptyFixture(); }, AVERROR_INVALIDDATA},
    {"NotMedia", [] { return test_support::NotMediaFixture(); }, AVERROR_INVALIDDATA},
    // Opened whole: its head names a file of its own.
    {"OverLongPath", [] { return test_support::OverLongPathFixture(); }, AVERROR(ENAMETOOLONG)},
};

void PrintTo(const TOpenFailure& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class OpenFailureTest : public ReaderTest, public ::testing::WithParamInterface<TOpenFailure> {};

// Loads a good file first, so the checks also show that nothing of it is left once the second load
// has failed.
TEST_P(OpenFailureTest, FailsWithTheFileNameAndTheLibraryText) {
    const std::string file = GetParam().File();
    TFFDecoder decoder;
    // An open file is closed by a failing load.
    ASSERT_TRUE(decoder.LoadFile(Sine()));
    EXPECT_FALSE(decoder.LoadFile(file));
    // Read before any other query, because FileInfoText below replaces the message with its own.
    EXPECT_EQ(decoder.LastErrMsg(), engine::FormatAVError(file, GetParam().Code));
    EXPECT_TRUE(decoder.LastErrMsg().starts_with(file + ": "));
    EXPECT_EQ(decoder.FileHandle(), nullptr);
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.VideoStreamCount(), -1);
    EXPECT_EQ(decoder.AudioStreamCount(), -1);
    EXPECT_EQ(decoder.FileSize(), -1);
    EXPECT_TRUE(decoder.FileInfoText().empty());
    EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
    // Without a file these calls report failure through their results and do not throw, unlike
    // Decode on a borrowed handle.
    EXPECT_FALSE(decoder.Decode());
    EXPECT_FALSE(decoder.Seek(0, 0));
    EXPECT_EQ(decoder.ReadAudio(nullptr, 100), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, OpenFailureTest, ::testing::ValuesIn(OpenFailures),
                         [](const auto& Info) { return Info.param.Name; });

TEST_F(ReaderTest, UnknownForcedFormatIsRefused) {
    TFFDecoder decoder;
    EXPECT_FALSE(decoder.LoadFile(Sine(), "no_such_format"));
    // The name of the format is refused, so the message names the format and not the file.
    EXPECT_EQ(decoder.LastErrMsg(), "Unknown input format: no_such_format");
    EXPECT_EQ(decoder.StreamCount(), -1);
    // A refused format leaves the reader usable: the same object then loads the file with a known
    // one.
    ASSERT_TRUE(decoder.LoadFile(Sine(), "wav"));
    EXPECT_EQ(decoder.ForceFormat(), "wav");
}

TEST_F(ReaderTest, DefaultOptionsStorePairsAndSkipStrayWords) {
    // Created ahead of the reader, so lines logged while it is built are collected too.
    test_support::TLogLines log(engine::llDebug);
    TProbeDecoder decoder;
    // A word with a dash takes the next word as its value. Here "stray" has no dash and the last
    // option has no value left. Both are dropped, the log gets one line about it, and the call
    // still succeeds.
    EXPECT_TRUE(decoder.DefaultOptions("-probesize 5000000 stray -analyzeduration"));
    const AVDictionaryEntry* entry = engine::lib::av_dict_get(decoder.FormatOptions(), "probesize", nullptr, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->value, "5000000");
    EXPECT_EQ(engine::lib::av_dict_get(decoder.FormatOptions(), "analyzeduration", nullptr, 0), nullptr);
    EXPECT_EQ(log.Count("Invalid option found while parsing options, ignore"), 1);

    // A well-formed pair with an unknown name makes the call fail, and the log names the pair.
    EXPECT_FALSE(decoder.DefaultOptions("-no_such_option 1"));
    EXPECT_EQ(log.Count("Invalid option -no_such_option 1 for FFDecoder, ignore"), 1);
    EXPECT_TRUE(decoder.DefaultOptions(""));

    // The options serve the next load and are used up by it.
    EXPECT_TRUE(decoder.DefaultOptions("-probesize 5000000"));
    ASSERT_TRUE(decoder.LoadFile(Sine()));
    EXPECT_EQ(engine::lib::av_dict_get(decoder.FormatOptions(), "probesize", nullptr, 0), nullptr);
}

TEST_F(ReaderTest, InterruptCallbackAbortsOnlyAfterTheReadTimeout) {
    test_support::TLogLines log(engine::llDebug);
    TProbeDecoder decoder;
    // The planted times are steps back from the engine's own monotonic clock, whose zero point is
    // arbitrary. Wall clock times would not compare with it.
    const int64_t now = engine::lib::av_gettime_relative();
    struct {
        int32_t Timeout;
        int64_t LastRead;
        int Expected;
    } const cases[] = {
        {0, 0, 0},                  // no time-out: never
        {0, now - 100 * Second, 0}, // no time-out: never
        {30000, now, 0},            // within the time-out
        {30000, INT64_MAX, 0},      // reading switched off
        {1, now - 10 * Second, 1},  // timed out
        {30000, 0, 1},              // cancelled
    };
    // The rows share one reader, so both the time-out and the last read are set again for each
    // row.
    for (const auto& c : cases) {
        decoder.SetReadTimeout(c.Timeout);
        decoder.SetLastRead(c.LastRead);
        // A result other than 0 is what makes FFmpeg give up a blocking call.
        EXPECT_EQ(DecoderInterruptCallback(&decoder), c.Expected) << c.Timeout << " " << c.LastRead;
    }
    // Timing out and cancelling each log their own line, and the rows that go on reading log
    // neither.
    EXPECT_EQ(log.Count("connecting/reading timeout"), 1);
    EXPECT_EQ(log.Count("connecting/reading canceled"), 1);
}

// Runs with the event called directly and through the main thread. Either way the handler must
// have finished by the time the load returns, since the locals it fills are checked right after.
TEST_F(ReaderTest, BeforeFindStreamInfoSeesTheOpenedContext) {
    for (bool inMainThread : {false, true}) {
        TFFDecoder decoder;
        decoder.SetTriggerEventInMainThread(inMainThread);
        AVFormatContext* seen = nullptr;
        plat::TObject* sender = nullptr;
        unsigned streams = 0;
        decoder.SetOnBeforeFindStreamInfo([&](plat::TObject* Sender, AVFormatContext* Context) {
            sender = Sender;
            seen = Context;
            // Noted inside the handler, because a count taken after the load would not show that
            // the stream was already known at that moment.
            streams = Context->nb_streams;
        });
        ASSERT_TRUE(decoder.LoadFile(Sine()));
        EXPECT_EQ(sender, &decoder);
        // The context handed out is the one the reader keeps, so what a handler sets on it stays
        // in use.
        EXPECT_EQ(seen, decoder.FileHandle());
        EXPECT_EQ(streams, 1u);
    }
}

TEST_F(ReaderTest, BorrowedContextIsReadButNeverClosedOrDecoded) {
    TFFDecoder owner;
    ASSERT_TRUE(owner.LoadFile(Frames()));
    {
        TFFDecoder borrower;
        // The borrower may query the context, but closing it and moving its read position stay
        // with the owner.
        borrower.SetFileHandle(owner.FileHandle());
        EXPECT_EQ(borrower.StreamCount(), 1);
        EXPECT_EQ(borrower.FirstVideoStreamInfo().Width, TFramesParams::Width);
        EXPECT_FALSE(borrower.FileInfoText().empty());
        // This misuse throws, where other failures in these tests give false, and the reason is
        // still kept as the last error.
        EXPECT_THROW(borrower.Decode(), plat::Exception);
        EXPECT_EQ(borrower.LastErrMsg(), "file cannot be seeked, handle is readonly.");
        // Null ends the loan without closing anything, and the borrower then answers as if no file
        // were loaded.
        borrower.SetFileHandle(nullptr);
        EXPECT_EQ(borrower.StreamCount(), -1);
        // Borrowed once more, so that the borrower is destroyed while it still holds the handle.
        // Its destructor must not close it.
        borrower.SetFileHandle(owner.FileHandle());
    }
    // Still open for its owner.
    ASSERT_TRUE(owner.Decode());
    // The first picture comes out, so the borrower's queries did not move the position either.
    EXPECT_EQ(HeldFrame(owner), 0);
}

// Video --------------------------------------------------------------------------------

TEST_F(ReaderTest, EveryFrameDecodesInOrderAndTheLastOnesAreNotLost) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    {
        // The fixture makes a decoder hold more than one picture back.
        TFFDecoder probe;
        // A reader of its own, because counting the held pictures reads its context to the end.
        ASSERT_TRUE(probe.LoadFile(Frames()));
        // If the decoder held nothing back, a reader that forgot to drain it at the end would pass
        // unnoticed.
        ASSERT_GE(PicturesHeldAtTheEnd(probe.FileHandle()), 2);
    }

    int count = 0;
    while (decoder.Decode()) {
        const TFrameInfo& info = decoder.FrameInfo();
        // The picture's grey is checked apart from its time, so a right time on a wrong picture is
        // caught.
        EXPECT_EQ(HeldFrame(decoder), count);
        EXPECT_EQ(info.PTS, count * FrameTime) << "frame " << count;
        EXPECT_EQ(info.Width, TFramesParams::Width);
        EXPECT_EQ(info.Height, TFramesParams::Height);
        EXPECT_EQ(info.PixFmt, AV_PIX_FMT_YUV420P);
        // With a key frame every 10 pictures these are frames 0, 10 and 20.
        EXPECT_EQ(info.IsKeyFrame, count % TFramesParams::KeyInterval == 0) << "frame " << count;
        EXPECT_TRUE(info.Ready);
        ++count;
    }
    EXPECT_EQ(count, TFramesParams::FrameCount);
    EXPECT_TRUE(decoder.Eof());
    EXPECT_EQ(decoder.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
    // Refused from then on, until a seek.
    EXPECT_FALSE(decoder.Decode());
    EXPECT_EQ(decoder.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
    ASSERT_TRUE(decoder.Seek(0, 0));
    // The seek itself clears the end mark, before anything is decoded.
    EXPECT_FALSE(decoder.Eof());
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(HeldFrame(decoder), 0);
}

struct TRgb {
    int R, G, B;
};

// Studio-range BT.601 to full-range RGB, as the scaler does it.
TRgb ToRgb(test_support::TYuv C) {
    // Luma runs from 16 to 235: 16 gives 0 and 235 gives 1.164 x 219, about 255. Chroma is centred
    // on 128, so greys have u and v of 0 and equal red, green and blue.
    const double y = 1.164 * (C.Y - 16), u = C.U - 128, v = C.V - 128;
    // Strong colours can come out slightly below 0 or above 255, so the rounded value is limited
    // to a byte.
    const auto clip = [](double X) { return std::clamp(static_cast<int>(std::lround(X)), 0, 255); };
    return {clip(y + 1.596 * v), clip(y - 0.392 * u - 0.813 * v), clip(y + 2.017 * u)};
}

TEST_F(ReaderTest, FrameCopiesIntoABitmapWithTheSourcePixels) {
    // Lies between the key frames 10 and 20, so the copied picture is one that depends on others.
    constexpr int N = 13;
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    plat::TBitmap bitmap;
    // Before the first decode there is no picture: the copy fails with a reason, and no bitmap is
    // handed out.
    EXPECT_FALSE(decoder.CopyToBitmap(bitmap));
    EXPECT_EQ(decoder.LastErrMsg(), "picture not ready, please decode first");
    EXPECT_EQ(decoder.GetBitmapPtr(), nullptr);

    // Runs N + 1 times, as the first call gives frame 0.
    for (int i = 0; i <= N; ++i)
        ASSERT_TRUE(decoder.Decode());
    ASSERT_EQ(HeldFrame(decoder), N);

    // The same held picture is copied twice, so a change of depth must take effect without
    // decoding again.
    for (int bits : {32, 24}) {
        decoder.SetBitmapBitsPixel(bits);
        ASSERT_TRUE(decoder.CopyToBitmap(bitmap)) << decoder.LastErrMsg();
        // Checked with ASSERT, because the pixel addresses below are within the bitmap just for
        // this size.
        ASSERT_EQ(bitmap.Width(), TFramesParams::Width);
        ASSERT_EQ(bitmap.Height(), TFramesParams::Height);
        EXPECT_EQ(bitmap.BitsPerPixel(), bits);
        // 4 bytes a pixel for 32 bits, 3 for 24.
        const int step = bits / 8;
        // Points inside each quarter, away from the edges the chroma shares.
        for (int y : {4, 30, 55, 64, 90, 115})
            for (int x : {4, 40, 75, 84, 120, 155}) {
                const TRgb want = ToRgb(test_support::FramePixel(N, x, y));
                const uint8_t* pixel = bitmap.ScanLine(y) + x * step;
                // Bytes lie in the order blue, green, red, so red is at index 2. The tolerance of
                // 3 covers coding loss and rounding.
                EXPECT_NEAR(pixel[2], want.R, 3) << bits << " bits at " << x << "," << y;
                EXPECT_NEAR(pixel[1], want.G, 3) << bits << " bits at " << x << "," << y;
                EXPECT_NEAR(pixel[0], want.B, 3) << bits << " bits at " << x << "," << y;
            }
    }

    const engine::TDIB* dib = decoder.GetBitmapPtr();
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->bmWidth, TFramesParams::Width);
    EXPECT_EQ(dib->bmHeight, TFramesParams::Height);
}

struct TSeekCase {
    const char* Name;
    int64_t Target;
    // 0 picks the first key frame at or after the target, sfBackward the last one at or before it:
    // 1300000 leads to frame 20 or to frame 10.
    engine::TSeekFlags Flags;
    int Frame; // the key frame the next picture is
};

// Key frames are frames 0, 10 and 20 (0, 1 and 2 seconds).
const TSeekCase SeekCases[] = {
    // Zero aims half a frame early, so the first frame is never missed.
    {"Zero", 0, 0, 0},
    {"OnAKeyFrame", Second, 0, 10},
    {"BackwardBetweenKeyFrames", 1300000, SeekFlagSet({sfBackward}), 10},
    {"BackwardOnAKeyFrame", Second, SeekFlagSet({sfBackward}), 10},
    {"BackwardBeforeTheSecond", 999000, SeekFlagSet({sfBackward}), 0},
    {"ForwardBetweenKeyFrames", 300000, 0, 10},
    {"ForwardToTheLastKeyFrame", 1300000, 0, 20},
    // Nothing at or after the target: tried again backwards.
    {"PastTheLastKeyFrame", 2500000, 0, 20},
};

void PrintTo(const TSeekCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class SeekTest : public ReaderTest, public ::testing::WithParamInterface<TSeekCase> {};

TEST_P(SeekTest, LandsOnTheKeyFrameThatTheFlagsPick) {
    const TSeekCase& c = GetParam();
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    // From somewhere in the middle, pictures held.
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(decoder.Decode());
    // Frame 16 is held at this point. Pictures still waiting in the decoder from before the seek
    // must not come out after it.
    ASSERT_TRUE(decoder.Seek(c.Target, c.Flags)) << decoder.LastErrMsg();
    // The seek drops the held picture, and none may be used until the next decode.
    EXPECT_FALSE(decoder.FrameInfo().Ready);
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(HeldFrame(decoder), c.Frame);
    // The time is the picture's place in the file and does not start over at the seek.
    EXPECT_EQ(decoder.FrameInfo().PTS, c.Frame * FrameTime);
    EXPECT_TRUE(decoder.FrameInfo().IsKeyFrame);
}

INSTANTIATE_TEST_SUITE_P(Targets, SeekTest, ::testing::ValuesIn(SeekCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ReaderTest, FrameNIsReachedBySeekingBackAndDecodingOn) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    // The order jumps forwards and backwards and includes key frames, the first frame and the
    // last.
    for (int n : {27, 3, 10, 19, 0, 29}) {
        const int64_t target = n * FrameTime;
        ASSERT_TRUE(decoder.Seek(target, SeekFlagSet({sfBackward})));
        // Decodes before it compares, since the seek left no valid picture. For frame 27 the seek
        // lands on 20 and eight pictures are decoded. For frame 10 one is enough.
        do {
            ASSERT_TRUE(decoder.Decode()) << "frame " << n;
        } while (decoder.FrameInfo().PTS < target);
        EXPECT_EQ(decoder.FrameInfo().PTS, target);
        EXPECT_EQ(HeldFrame(decoder), n);
    }
}

TEST_F(ReaderTest, StepsToNextAndPreviousKeyFramesAndFrames) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(decoder.Decode());
    ASSERT_EQ(HeldFrame(decoder), 3);

    ASSERT_TRUE(decoder.DecodeNextKeyFrame());
    EXPECT_EQ(HeldFrame(decoder), 10);
    // Starting on a key frame, the next one must be a later one and not the frame already held.
    ASSERT_TRUE(decoder.DecodeNextKeyFrame());
    EXPECT_EQ(HeldFrame(decoder), 20);

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(decoder.Decode());
    ASSERT_EQ(HeldFrame(decoder), 25);
    // From frame 25 this is key frame 20, the start of the group being played.
    ASSERT_TRUE(decoder.DecodePreviousKeyFrame());
    EXPECT_EQ(HeldFrame(decoder), 20);
    // From a key frame to the one before it.
    ASSERT_TRUE(decoder.DecodePreviousKeyFrame());
    EXPECT_EQ(HeldFrame(decoder), 10);

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(decoder.Decode());
    ASSERT_EQ(HeldFrame(decoder), 15);
    // Frame 14 can be had just by decoding on from key frame 10, and the call must stop at 14 and
    // not at the key frame.
    ASSERT_TRUE(decoder.DecodePreviousFrame());
    EXPECT_EQ(HeldFrame(decoder), 14);
    EXPECT_EQ(decoder.FrameInfo().PTS, 14 * FrameTime);
    // Counts from frame 14 and not from 15, so the step before must have left the reader's
    // position right.
    ASSERT_TRUE(decoder.DecodePreviousFrame());
    EXPECT_EQ(HeldFrame(decoder), 13);

    // Across a key frame.
    ASSERT_TRUE(decoder.Seek(Second, 0));
    ASSERT_TRUE(decoder.Decode());
    ASSERT_EQ(HeldFrame(decoder), 10);
    // Frame 9 belongs to the group that starts at frame 0, so the way back leads past key frame
    // 10.
    ASSERT_TRUE(decoder.DecodePreviousFrame());
    EXPECT_EQ(HeldFrame(decoder), 9);

    // At the first key frame the first picture is the answer.
    ASSERT_TRUE(decoder.Seek(0, 0));
    ASSERT_TRUE(decoder.Decode());
    ASSERT_TRUE(decoder.DecodePreviousKeyFrame());
    EXPECT_EQ(HeldFrame(decoder), 0);
    EXPECT_LE(decoder.FrameInfo().PTS, 0);
}

TEST_F(ReaderTest, PositionIsTheByteOffsetOfTheOpenFile) {
    TFFDecoder decoder;
    EXPECT_EQ(decoder.Position(), -1);
    EXPECT_EQ(decoder.LastErrMsg(), "file not loaded.");
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    ASSERT_TRUE(decoder.Decode());
    const int64_t position = decoder.Position();
    // The headers have been read by now, so the offset cannot be 0.
    EXPECT_GT(position, 0);
    // The upper end is included, as reading ahead may already have reached the end of a small
    // file.
    EXPECT_LE(position, static_cast<int64_t>(std::filesystem::file_size(Frames())));
}

TEST_F(ReaderTest, VideoFiltersChangeThePicture) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    decoder.SetVideoFilters("hflip");
    ASSERT_TRUE(decoder.Decode());
    // The red quarter moved to the left.
    EXPECT_NEAR(LumaAt(decoder, 10, 10), test_support::FramePixel(0, 150, 10).Y, 2);
    // After mirroring, column 150 shows source column 160 - 1 - 150 = 9, which lies in the grey
    // quarter.
    EXPECT_NEAR(LumaAt(decoder, 150, 10), test_support::FrameGrey(0), 2);
    EXPECT_EQ(decoder.FrameInfo().PTS, 0);

    // An empty text takes the filter away in the middle of the file. The next picture must be
    // frame 1, neither lost nor repeated by the change.
    decoder.SetVideoFilters(std::string());
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(HeldFrame(decoder), 1);
}

TEST_F(ReaderTest, PicturesThatFiltersHoldToTheEndComeOut) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    // Gives nothing until the end, then everything backwards.
    decoder.SetVideoFilters("reverse");
    std::vector<int> frames;
    // The first call has to read the whole file before the filter gives anything, and each later
    // call takes one of the stored pictures.
    while (decoder.Decode())
        frames.push_back(HeldFrame(decoder));
    // Must hold before the loop below uses the frame numbers as indices.
    ASSERT_EQ(frames.size(), static_cast<size_t>(TFramesParams::FrameCount));
    for (int i = 0; i < TFramesParams::FrameCount; ++i)
        EXPECT_EQ(frames[i], TFramesParams::FrameCount - 1 - i);
}

TEST_F(ReaderTest, AnUnusableFilterIsDroppedAndDecodingGoesOn) {
    test_support::TLogLines log(engine::llDebug);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    decoder.SetVideoFilters("no_such_filter");
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(HeldFrame(decoder), 0);
    // The text is cleared, so later pictures do not try the same filter again, and the log has one
    // line for it.
    EXPECT_TRUE(decoder.VideoFilters().empty());
    EXPECT_EQ(log.Count("Error while configuring the filtergraph: no_such_filter"), 1);
}

TEST_F(ReaderTest, StillPictureDecodesOnceAndRefusesToSeek) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(test_support::StillFixture(), "image2"));
    EXPECT_EQ(decoder.FormatName(), "image2");
    ASSERT_TRUE(decoder.Decode());
    // A second call must succeed as well: having given its one picture does not count as the end
    // of the file here.
    ASSERT_TRUE(decoder.Decode());
    plat::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyToBitmap(bitmap));
    // Index 2 is red and index 1 green, in the byte order blue, green, red: the pixel is pure red.
    EXPECT_EQ(bitmap.ScanLine(5)[2], 255);
    EXPECT_EQ(bitmap.ScanLine(5)[1], 0);
    EXPECT_FALSE(decoder.Seek(0, 0));
    EXPECT_EQ(decoder.LastErrMsg(), "\"image2\" format cannot to be seeked.");
}

TEST_F(ReaderTest, ReloadFileStartsOver) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(decoder.Decode());
    // Needs no name, as the reader still has the one it was loaded with.
    ASSERT_TRUE(decoder.ReloadFile());
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(HeldFrame(decoder), 0);
}

// Audio --------------------------------------------------------------------------------

struct TWanted {
    // Ends the test's name, as in the other tables.
    const char* Name;
    int Rate;
    int Channels;
    AVSampleFormat Format;
};

// The first row equals the source and needs no conversion. The others change the rate, the
// channels or the sample type, up and down. 44100 Hz stereo in 16 bits is also what the reader
// gives when nothing is asked for.
const TWanted WantedFormats[] = {
    {"AsIs", TSineParams::SampleRate, TSineParams::Channels, AV_SAMPLE_FMT_S16},
    {"Default", 44100, 2, AV_SAMPLE_FMT_S16},
    {"MonoFloat22050", 22050, 1, AV_SAMPLE_FMT_FLT},
    {"PlanarFloat", 32000, 2, AV_SAMPLE_FMT_FLTP},
    {"SixChannels8000", 8000, 6, AV_SAMPLE_FMT_S16},
};

// Rising zero crossings per second and the peak of the first channel of
// interleaved samples.
void Measure(const std::vector<uint8_t>& Bytes, const TWanted& W, double& Frequency, double& Peak) {
    const bool s16 = W.Format == AV_SAMPLE_FMT_S16;
    // Bytes to samples per channel: 88200 bytes of mono float are 88200 / 4 / 1 = 22050. Each
    // format other than 16-bit is taken as 4-byte float.
    const size_t frames = Bytes.size() / (s16 ? 2 : 4) / W.Channels;
    // Steps over whole frames, so just the first channel is read.
    const auto sample = [&](size_t I) -> double {
        const size_t index = I * W.Channels;
        return s16 ? reinterpret_cast<const int16_t*>(Bytes.data())[index] / 32768.0
                   : reinterpret_cast<const float*>(Bytes.data())[index];
    };
    int crossings = 0;
    Peak = 0;
    for (size_t i = 1; i < frames; ++i) {
        // A sine rises through zero once a period, so this counts periods. Taking 0 on one side
        // alone keeps a sample that is exactly zero from counting twice.
        if (sample(i - 1) < 0 && sample(i) >= 0) ++crossings;
        Peak = std::max(Peak, std::fabs(sample(i)));
    }
    // Periods divided by the length in seconds. With no samples this is 0 / 0, which is not a
    // number and fails the caller's check.
    Frequency = crossings * static_cast<double>(W.Rate) / static_cast<double>(frames);
}

void PrintTo(const TWanted& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class ResampleTest : public ReaderTest, public ::testing::WithParamInterface<TWanted> {};

TEST_P(ResampleTest, SineComesOutInTheWantedFormatWithTheRightNumberOfBytes) {
    const TWanted& w = GetParam();
    test_support::TLogLines log(engine::llDebug);
    TFFDecoder decoder;
    decoder.SetDesireAudioSampleRate(w.Rate);
    decoder.SetDesireAudioChannels(w.Channels);
    decoder.SetDesireAudioSampleFormat(w.Format);
    ASSERT_TRUE(decoder.LoadFile(Sine()));

    std::vector<uint8_t> bytes;
    // A size of its own, not tied to the decoder's blocks, so the reader has to keep the rest of a
    // block for the next call.
    uint8_t chunk[3000];
    // Each read may give less than asked, so just n bytes are kept. A result of 0 or below ends
    // the loop.
    for (int n; (n = decoder.ReadAudio(chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // Both the end and a failure stop the loop, and the message shows that it was the end.
    EXPECT_EQ(decoder.LastErrMsg(), "TFFDecoder.DecodeAudio(): stream eof reached.");

    const TWaveInfo& wave = decoder.WaveInfo();
    const int bytesPerSample = w.Format == AV_SAMPLE_FMT_S16 ? 2 : 4;
    EXPECT_EQ(wave.Channels, w.Channels);
    EXPECT_EQ(wave.SampleRate, w.Rate);
    EXPECT_EQ(wave.SampleFormat, w.Format);
    EXPECT_EQ(wave.BytesPerSample, bytesPerSample);
    EXPECT_EQ(wave.BytesPerSecond, w.Rate * w.Channels * bytesPerSample);

    // Widened before multiplying, so the product has room. For 44100 Hz: 48000 x 44100 / 48000 =
    // 44100 samples.
    const int64_t samples = static_cast<int64_t>(TSineParams::Samples) * w.Rate / TSineParams::SampleRate;
    // Exact, with no tolerance: 44100 x 2 x 2 = 176400 bytes in the default format. Samples that
    // the resampler still holds at the end must therefore come out too.
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), samples * w.Channels * bytesPerSample);

    // Planar blocks hold one channel after the other, block by block.
    double frequency = 0, peak = 0;
    // Measure expects interleaved samples, so the planar format is checked by its properties and
    // byte count alone.
    if (w.Format != AV_SAMPLE_FMT_FLTP) {
        Measure(bytes, w, frequency, peak);
        EXPECT_NEAR(frequency, TSineParams::Frequency, TSineParams::Frequency * 0.01);
        // Stereo folds into mono at -3 dB per side.
        EXPECT_NEAR(peak, w.Channels == 1 ? TSineParams::Amplitude * M_SQRT2 : TSineParams::Amplitude, 0.03);
    }
    const bool asIs =
        w.Rate == TSineParams::SampleRate && w.Channels == TSineParams::Channels && w.Format == AV_SAMPLE_FMT_S16;
    // A source that already fits must not go through a resampler, and otherwise one resampler
    // serves the whole file and is not made anew for each block.
    EXPECT_EQ(log.Count("need resample"), asIs ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ResampleTest, ::testing::ValuesIn(WantedFormats),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ReaderTest, SoundBlocksCarryTheirTimeAndDuration) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Sine()));
    int64_t expected = 0;
    int64_t total = 0;
    while (decoder.DecodeAudio()) {
        const TWaveInfo& wave = decoder.WaveInfo();
        ASSERT_TRUE(wave.Ready);
        ASSERT_GT(wave.Size, 0);
        EXPECT_NEAR(static_cast<double>(wave.PTS), static_cast<double>(expected), 1000);
        // Bytes to microseconds for 16-bit stereo at 44100 Hz: 4096 bytes are 1024 samples per
        // channel, which last 23220 when rounded.
        EXPECT_EQ(wave.Duration, static_cast<int64_t>(std::nearbyint(wave.Size * 1e6 / 2 / 44100 / 2)));
        EXPECT_EQ(wave.StreamIndex, 0);
        // Follows on from the time the block reported, so rounding does not add up over the file.
        expected = wave.PTS + wave.Duration;
        total += wave.Size;
    }
    EXPECT_TRUE(decoder.Eof());
    // One second of 44100 Hz stereo in 16 bits, 176400 bytes.
    EXPECT_EQ(total, 44100 * 2 * 2);
    EXPECT_FALSE(decoder.DecodeAudio());
}

TEST_F(ReaderTest, ReadAudioWithoutABufferOnlyTellsWhatIsAtHand) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Sine()));
    // Without a buffer the call decodes a block if none is waiting and returns its size, taking
    // nothing out. The limit is set far above the size of a block.
    const int available = decoder.ReadAudio(nullptr, 1 << 20);
    ASSERT_GT(available, 10);
    EXPECT_EQ(available, decoder.WaveInfo().Size);
    EXPECT_EQ(decoder.ReadAudio(nullptr, 1 << 20), available);
    uint8_t head[10];
    EXPECT_EQ(decoder.ReadAudio(head, sizeof head), 10);
    // The ten bytes just read are gone from the block, and the rest stays at hand.
    EXPECT_EQ(decoder.ReadAudio(nullptr, 1 << 20), available - 10);
    // The answer is capped by the amount asked for.
    EXPECT_EQ(decoder.ReadAudio(nullptr, 4), 4);
}

TEST_F(ReaderTest, ChangingTheWantedRateBetweenBlocksStartsANewResampler) {
    test_support::TLogLines log(engine::llDebug);
    TFFDecoder decoder;
    // Rate and channels are those of the source and the default sample type is 16-bit, so the
    // first block passes through unconverted.
    decoder.SetDesireAudioSampleRate(TSineParams::SampleRate);
    decoder.SetDesireAudioChannels(TSineParams::Channels);
    ASSERT_TRUE(decoder.LoadFile(Sine()));
    ASSERT_TRUE(decoder.DecodeAudio());
    EXPECT_EQ(log.Count("need resample"), 0);
    // Takes effect with the next block, without loading the file again.
    decoder.SetDesireAudioSampleRate(22050);
    ASSERT_TRUE(decoder.DecodeAudio());
    EXPECT_EQ(log.Count("need resample 48000 Hz s16 3 channels to 22050 Hz s16 3 channels"), 1);
    EXPECT_EQ(decoder.WaveInfo().SampleRate, 22050);
    // A block that was being handed out is gone with the old format.
    ASSERT_GT(decoder.ReadAudio(nullptr, 100), 0);
    decoder.SetDesireAudioSampleRate(16000);
    // The setter itself drops the rest of the block, so bytes at 22050 Hz cannot be handed out as
    // if they were at 16000 Hz.
    EXPECT_EQ(decoder.WaveInfo().Size, 0);
    // With nothing left over, this decodes a new block, which has the new rate.
    EXPECT_GT(decoder.ReadAudio(nullptr, 100), 0);
    EXPECT_EQ(decoder.WaveInfo().SampleRate, 16000);
}

TEST_F(ReaderTest, AudioOfAVideoOnlyFileIsRefused) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(Frames()));
    EXPECT_FALSE(decoder.DecodeAudio());
    EXPECT_EQ(decoder.LastErrMsg(), "no audio stream.");
    // The overload with a kind reports the same refusal as a result code where DecodeAudio gives
    // false.
    EXPECT_EQ(decoder.Decode(dtAudio), drError);
}

TEST_F(ReaderTest, DecodingBothKindsGivesEveryPictureAndAllTheSound) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(MediaMkv()));
    int pictures = 0;
    int64_t soundBytes = 0;
    int64_t lastPTS = -1;
    // The result tells which record is fresh, the picture's or the sound's. The end of the file
    // also arrives as drError, so the message is checked after the loop.
    for (TDecodeResult r; (r = decoder.Decode(dtBoth)) != drError;) {
        if (r == drVideo) {
            // Starts from -1, so a first picture at 0 passes, and a repeated or misplaced picture
            // fails.
            EXPECT_GT(decoder.FrameInfo().PTS, lastPTS);
            lastPTS = decoder.FrameInfo().PTS;
            ++pictures;
        } else {
            soundBytes += decoder.WaveInfo().Size;
        }
    }
    EXPECT_EQ(decoder.LastErrMsg(), "TFFDecoder.Decode() for video and/or audio: stream eof reached.");
    // Two seconds at 25 pictures a second.
    EXPECT_EQ(pictures, 50);
    // Two seconds of 44100 Hz stereo 16-bit, and the encoder's lead-in and
    // padding (up to two AAC frames), which this container leaves in.
    EXPECT_GE(soundBytes, 2 * 44100 * 4);
    // The bounds are 352800 and 360992 bytes, at 4 bytes for each stereo sample.
    EXPECT_LE(soundBytes, (2 * 44100 + 2 * 1024) * 4);
    EXPECT_EQ(decoder.Decode(dtBoth), drError);
}

// Pictures that start half a second after the sound, a key frame every
// fifth: made once.
const std::string& LatePictures() {
    // The initialiser runs at the first call. If it throws, the variable counts as not initialised
    // and the next call tries again.
    static const std::string file = [] {
        const std::string name = test_support::FixtureFolder() + "/late pictures.mkv";
        const std::string error = test_support::RunEngineConversion(
            {{"-f lavfi", "color=c=red:s=64x48:r=25:d=2,setpts=PTS+0.5/TB[out0];sine=frequency=440:duration=2[out1]"}},
            "-c:v mpeg4 -g 5 -c:a pcm_s16le", name);
        // An empty text means success. Throwing makes the calling test fail with the engine's
        // reason.
        if (!error.empty()) throw std::runtime_error("cannot make " + name + ": " + error);
        return name;
    }();
    return file;
}

// By default each stream counts from its own start (thumbnails, probes); with
// a time origin, pictures, sound and seeks count from it alike, across a
// reload, so a stream that starts late keeps its place against the other.
TEST_F(ReaderTest, PicturesSoundAndSeeksCountFromTheTimeOrigin) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(LatePictures()));
    // No origin is set by default, so the first picture counts as 0 although the stream starts
    // about half a second late.
    EXPECT_EQ(decoder.TimeOrigin(), AV_NOPTS_VALUE);
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(decoder.FrameInfo().PTS, 0);

    // Set ahead of the reload, which must keep it while the reading position starts over.
    decoder.SetTimeOrigin(0);
    ASSERT_TRUE(decoder.ReloadFile());
    EXPECT_EQ(decoder.TimeOrigin(), 0);
    int64_t firstPicture = AV_NOPTS_VALUE, firstSound = AV_NOPTS_VALUE;
    // Picture and sound arrive in the file's own order, so it reads until it has the first of
    // each. The ASSERT ends the test if the file runs out first.
    while (firstPicture == AV_NOPTS_VALUE || firstSound == AV_NOPTS_VALUE) {
        const TDecodeResult r = decoder.Decode(dtBoth);
        ASSERT_NE(r, drError);
        if (r == drVideo && firstPicture == AV_NOPTS_VALUE) firstPicture = decoder.FrameInfo().PTS;
        if (r == drAudio && firstSound == AV_NOPTS_VALUE) firstSound = decoder.WaveInfo().PTS;
    }
    // The engine puts the pictures on its frame grid: 0.48 s.
    const AVStream* pictures = decoder.FileHandle()->streams[decoder.FirstVideoStreamIndex()];
    // Turns the stream's ticks into microseconds: 480 ticks of 1/1000 become 480000.
    const int64_t late = engine::lib::av_rescale_q(pictures->start_time, pictures->time_base, AVRational{1, Second});
    EXPECT_NEAR(static_cast<double>(late), 500000, FrameTime);
    EXPECT_EQ(firstPicture, late);
    EXPECT_NEAR(static_cast<double>(firstSound), 0, 1000);

    // Seeking by the picture stream: 1.2 s from the origin is the key frame
    // before it (a fifth of a second apart), not one half a second further on.
    ASSERT_TRUE(decoder.Decode());
    // With the first picture at 0.48 s, key frames follow at 0.68, 0.88, 1.08 and 1.28 s, so 1.08
    // s is expected. A target counted from the stream's own start would lead to 1.68 s and fail
    // the upper limit.
    ASSERT_TRUE(decoder.Seek(1200000, SeekFlagSet({sfBackward})));
    ASSERT_TRUE(decoder.Decode());
    EXPECT_LE(decoder.FrameInfo().PTS, 1200000);
    EXPECT_GT(decoder.FrameInfo().PTS, 1000000);
}

// The largest resident size the process has had, in bytes.
int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in units of 1024 bytes. The value is a peak that does not fall when memory
    // is freed, so a difference shows growth beyond the earlier maximum.
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// Writes wave files whose headers claim extreme formats. Opening must succeed and report the
// claim, while decoding must refuse it before memory is reserved to match.
TEST_F(ReaderTest, AbsurdSoundFormatsAreRefusedBeforeAnythingIsSizedByThem) {
    const struct {
        // As wide as the fields of a wave header, 32 bits for the rate and 16 for the channels.
        uint32_t Rate;
        uint16_t Channels;
        const char* Error; // empty: accepted
    } cases[] = {
        {1000000000, 1, "Audio stream #0: unsupported sample rate 1000000000 Hz (1000 to 768000 Hz)"},
        {768001, 2, "Audio stream #0: unsupported sample rate 768001 Hz (1000 to 768000 Hz)"},
        {999, 1, "Audio stream #0: unsupported sample rate 999 Hz (1000 to 768000 Hz)"},
        {44100, 65, "Audio stream #0: unsupported channel count 65 (1 to 64)"},
        {768000, 1, ""},
        {8000, 64, ""},
    };
    const std::string folder = test_support::FixtureFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + std::to_string(c.Channels) + " channels");
        const std::string file =
            folder + "/forged_" + std::to_string(c.Rate) + "_" + std::to_string(c.Channels) + ".wav";
        test_support::WriteForgedWav(file, c.Rate, c.Channels);
        // Taken before the reader exists, so its opening and decoding both count towards the
        // growth.
        const int64_t before = PeakResidentBytes();
        TFFDecoder decoder;
        // The container itself opens and tells what it claims.
        ASSERT_TRUE(decoder.LoadFile(file)) << decoder.LastErrMsg();
        EXPECT_EQ(decoder.FirstAudioStreamInfo().SampleRate, static_cast<int>(c.Rate));
        const bool decoded = decoder.DecodeAudio();
        // Looks at the first character: an empty text marks a format within the limits. The limits
        // themselves, 768000 Hz and 64 channels, are accepted.
        if (*c.Error) {
            EXPECT_FALSE(decoded);
            EXPECT_EQ(decoder.LastErrMsg(), c.Error);
            EXPECT_EQ(decoder.Decode(dtAudio), drError);
        } else {
            // Decoding such a file may still fail for another reason, so just the refusal is ruled
            // out.
            EXPECT_FALSE(Contains(decoder.LastErrMsg(), "unsupported")) << decoder.LastErrMsg();
        }
        // 256 MiB. A single second of 16-bit sound at the claimed 1000000000 Hz would take about 2
        // GB.
        EXPECT_LT(PeakResidentBytes() - before, int64_t{256} << 20);
    }
    // The rule on its own, without a file: an empty text means acceptable, and the stream's name
    // is not part of the message. It also covers values of 0, which the files above leave out.
    EXPECT_EQ(AudioFormatProblem(44100, 2), "");
    EXPECT_EQ(AudioFormatProblem(0, 2), "unsupported sample rate 0 Hz (1000 to 768000 Hz)");
    EXPECT_EQ(AudioFormatProblem(44100, 0), "unsupported channel count 0 (1 to 64)");
}

} // namespace
