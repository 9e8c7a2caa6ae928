// Opening real inputs: lavfi sources and small files written by the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/engine/engine_input_fixture.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;
using namespace engine_input_test;
using test_support::MediaFixture;
using test_support::TestFolder;

namespace {

// Slurps the file through its stream buffer. A file that cannot be opened yields an empty string,
// so a test comparing its text fails on the comparison instead of throwing.
std::string ReadText(const fs::path& APath) {
    std::ifstream file(APath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One second in the microsecond units of the engine's times, so 19 * Second / 10 is 1.9 s in whole
// numbers.
constexpr int64_t Second = 1000000;

} // namespace

// Recorded streams ---------------------------------------------------------------------------

TEST_F(OpenedInputTest, ContainersRecordOneStreamPerTrack) {
    // Types lists the tracks in stream order. The Matroska fixture has an attachment as a third
    // stream, the MP4 one stops at two.
    struct TCase {
        std::string Extension;
        std::vector<AVMediaType> Types;
    };
    for (const TCase& c : {TCase{"mkv", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_ATTACHMENT}},
                           TCase{"mp4", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}}}) {
        SCOPED_TRACE(c.Extension);
        // Inputs add up in an engine, so a new one per container keeps the tested file at index 0
        // and its streams at 0 and up.
        Engine = std::make_unique<TInputTestEngine>();
        const std::string& name = MediaFixture(c.Extension);
        ASSERT_EQ(Open(name), 0) << Engine->LastErrMsg();

        ASSERT_EQ(Engine->Finput_files.size(), 1u);
        const TInputFile& f = File(0);
        ASSERT_NE(f.ctx, nullptr);
        // ist_index is the place of the file's first stream in Finput_streams, which holds the
        // streams of the engine's inputs one after another.
        EXPECT_EQ(f.ist_index, 0);
        EXPECT_EQ(f.nb_streams, static_cast<int>(c.Types.size()));
        // Without -t or -to the length is unlimited, which is written as INT64_MAX. A missing
        // start is AV_NOPTS_VALUE and not 0, so that it can be told from an explicit -ss 0.
        EXPECT_EQ(f.recording_time, INT64_MAX);
        EXPECT_EQ(f.start_time, AV_NOPTS_VALUE);
        // No -ss: only the container's own start is taken off.
        EXPECT_EQ(f.ts_offset, f.ctx->start_time == AV_NOPTS_VALUE ? 0 : -f.ctx->start_time);
        EXPECT_EQ(f.last_pts, AV_NOPTS_VALUE);
        EXPECT_EQ(f.time_base.num, 1);
        EXPECT_EQ(f.time_base.den, 1);
        EXPECT_EQ(f.accurate_seek, 1);
        EXPECT_EQ(Engine->Finput_stream_potentially_available, 1);
        // The fixtures last about two seconds. The open range from 1.9 s to 2.2 s leaves room for
        // the different rounding of the two containers.
        EXPECT_GT(Engine->FInputDuration, 19 * Second / 10);
        EXPECT_LT(Engine->FInputDuration, 22 * Second / 10);

        ASSERT_EQ(Engine->Finput_streams.size(), c.Types.size());
        for (size_t i = 0; i < c.Types.size(); ++i) {
            SCOPED_TRACE(i);
            const TInputStream& ist = Stream(i);
            EXPECT_EQ(StreamType(i), c.Types[i]);
            EXPECT_EQ(ist.file_index, 0);
            // The engine's record points at the library's own stream, so a change made through
            // ist.st shows in the format context too.
            EXPECT_EQ(ist.st, f.ctx->streams[i]);
            EXPECT_EQ(ist.discard, 1); // until an output takes it
            EXPECT_EQ(ist.st->discard, AVDISCARD_ALL);
            EXPECT_EQ(ist.user_set_discard, AVDISCARD_NONE);
            // The range starts inverted, with the minimum at the top and the maximum at the
            // bottom. Whatever timestamp comes first then replaces both, without a separate flag
            // for "nothing seen yet".
            EXPECT_EQ(ist.demuxed.min_pts, INT64_MAX);
            EXPECT_EQ(ist.demuxed.max_pts, INT64_MIN);
            EXPECT_EQ(ist.demuxed.ts_scale, 1.0);
            // Streams hold the address of the engine's device reference, not a copy. A device set
            // up after the open is therefore seen by streams opened earlier, and the engine has to
            // outlive them.
            EXPECT_EQ(ist.hw_device_ctx, &Engine->Fhw_device_ctx);
            ASSERT_NE(ist.dec_ctx, nullptr);
        }
        const TInputStream& video = Stream(0);
        // A missing decoder ends the test here, before the lines below go through the pointer.
        ASSERT_NE(video.avdec, nullptr);
        EXPECT_EQ(video.avdec->id, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(video.dec_ctx->width, 160);
        EXPECT_EQ(video.dec_ctx->height, 120);
        // The decoder context gets its frame rate from the stream's average rate. Both halves of
        // the fraction are compared, since 25/1 and 50/2 would be equal as values only.
        EXPECT_EQ(video.dec_ctx->framerate.num, video.st->avg_frame_rate.num);
        EXPECT_EQ(video.dec_ctx->framerate.den, video.st->avg_frame_rate.den);
        // -1 means that the user gave no field order, as 0 and 1 are both real choices.
        EXPECT_EQ(video.top_field_first, -1);
        EXPECT_EQ(video.hwaccel_id, HWACCEL_NONE);
        EXPECT_EQ(video.hwaccel_output_format, AV_PIX_FMT_NONE);
        const TInputStream& audio = Stream(1);
        ASSERT_NE(audio.avdec, nullptr);
        EXPECT_EQ(audio.avdec->id, AV_CODEC_ID_AAC);
        EXPECT_EQ(audio.dec_ctx->sample_rate, 44100);
        EXPECT_EQ(audio.dec_ctx->ch_layout.nb_channels, 2);
        // The default limit lets a layout be guessed for whatever number of channels the stream
        // has. GuessedChannelLayout lowers it to see the guess suppressed.
        EXPECT_EQ(audio.guess_layout_max, INT32_MAX);
    }
}

TEST_F(OpenedInputTest, LavfiSourcesAndASecondInput) {
    // The log is captured from before the first open, as the description of an input is written
    // while it is being opened.
    TLogLines log(llInfo);
    // Open returns the index of the new input, or a negative error code. The first call is thus
    // expected to give 0 and the next one 1.
    ASSERT_EQ(OpenLavfi("testsrc=size=160x120:rate=25:duration=1"), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenLavfi("sine=frequency=440:sample_rate=8000:duration=1"), 1) << Engine->LastErrMsg();

    ASSERT_EQ(Engine->Finput_files.size(), 2u);
    ASSERT_EQ(Engine->Finput_streams.size(), 2u);
    EXPECT_EQ(StreamType(0), AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(Stream(0).st->codecpar->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(StreamType(1), AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(Stream(1).dec_ctx->sample_rate, 8000);
    // Stream 1 of the engine is stream 0 of input 1: file_index leads back to the file, and
    // ist_index of that file is where its numbering starts.
    EXPECT_EQ(Stream(1).file_index, 1);
    EXPECT_EQ(File(1).ist_index, 1); // the first input's stream count
    EXPECT_EQ(File(1).ctx->iformat, lib::av_find_input_format("lavfi"));
    // The libraries' description of each input went to the log with its index.
    EXPECT_TRUE(log.Contains("Input #1, lavfi, from 'sine=frequency=440"));
}

// Start, length and stop times --------------------------------------------------------------

TEST_F(OpenedInputTest, StartLengthAndStopTimes) {
    const std::string& mkv = MediaFixture("mkv");
    const std::string lavfi = "testsrc=size=160x120:rate=25";
    // On a failing row Start and Recording are not looked at, so they are left at 0.
    struct TCase {
        std::string Input, Options;
        int Result;
        int64_t Start, Recording; // microseconds; INT64_MIN: the container's duration less one second
        std::string Message;      // in LastErrMsg on failure, else in the log
    };
    // AV_NOPTS_VALUE is itself INT64_MIN, so the marker for "duration less one second" sits one
    // above it. With the same value the rows without a start could not be told from the -sseof
    // row.
    const int64_t endLess1 = INT64_MIN + 1;
    // A stop time becomes a length by taking off the start: -ss 0.5 -to 1.5 records 1 s, and -to
    // 1.25 alone records 1.25 s. An equal start and stop is refused like a reversed pair. An
    // -sseof of -10 reaches back past the start of a two second file and is dropped with a
    // message, as it is for a source of unknown length.
    const std::vector<TCase> cases = {
        {mkv, "-t 1 -to 1.5", 0, AV_NOPTS_VALUE, Second, "-t and -to cannot be used together; using -t."},
        {mkv, "-ss 1 -to 0.5", AVERROR(EINVAL), 0, 0, "-to value smaller than -ss; aborting."},
        {mkv, "-ss 1 -to 1", AVERROR(EINVAL), 0, 0, "-to value smaller than -ss; aborting."},
        {mkv, "-ss 0.5 -to 1.5", 0, Second / 2, Second, ""},
        {mkv, "-to 1.25", 0, AV_NOPTS_VALUE, Second * 5 / 4, ""},
        {mkv, "-sseof -1", 0, endLess1, INT64_MAX, ""},
        {mkv, "-sseof 0", AVERROR(EINVAL), 0, 0, "-sseof value must be negative; aborting"},
        {mkv, "-sseof 1", AVERROR(EINVAL), 0, 0, "-sseof value must be negative; aborting"},
        {mkv, "-sseof -10", 0, AV_NOPTS_VALUE, INT64_MAX,
         "-sseof value seeks to before start of file " + mkv + "; ignored"},
        {mkv, "-ss 0.5 -sseof -1", 0, Second / 2, INT64_MAX, "Cannot use -ss and -sseof both, using -ss for " + mkv},
        {lavfi, "-f lavfi -sseof -1", 0, AV_NOPTS_VALUE, INT64_MAX,
         "Cannot use -sseof, duration of " + lavfi + " not known"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        // A new engine per row, so that a message or input left by the row before cannot satisfy
        // the checks of this one.
        Engine = std::make_unique<TInputTestEngine>();
        TLogLines log(llInfo);
        ASSERT_EQ(Open(c.Input, c.Options), c.Result) << Engine->LastErrMsg();
        // A refused row must leave its text in LastErrMsg and no trace in the two lists. There is
        // no File(0) to look at, so the rest of the body is skipped.
        if (c.Result < 0) {
            EXPECT_EQ(Engine->LastErrMsg(), c.Message);
            EXPECT_TRUE(Engine->Finput_files.empty());
            EXPECT_TRUE(Engine->Finput_streams.empty());
            continue;
        }
        const TInputFile& f = File(0);
        // The -sseof row depends on the real length of the fixture. A duration of 2.0 s, for
        // example, would give a start of 1.0 s.
        const int64_t start = c.Start == endLess1 ? f.ctx->duration - Second : c.Start;
        EXPECT_EQ(f.start_time, start);
        EXPECT_EQ(f.recording_time, c.Recording);
        // The input's timestamps are shifted so that the start time becomes 0.
        const int64_t containerStart = f.ctx->start_time == AV_NOPTS_VALUE ? 0 : f.ctx->start_time;
        EXPECT_EQ(f.ts_offset, -((start == AV_NOPTS_VALUE ? 0 : start) + containerStart));
        // An empty message marks a row that is expected to pass without a remark worth checking.
        // For the others the text is a warning, and the open still succeeds.
        if (!c.Message.empty()) {
            EXPECT_TRUE(log.Contains(c.Message)) << c.Message;
        }
    }
}

TEST_F(OpenedInputTest, LongestRemainingDurationIsKept) {
    const std::string& mkv = MediaFixture("mkv");
    // FInputDuration is what is left of an input after its start time. The three opens share one
    // engine, so the value must follow the longest rest: duration - 1.5 s, then the full duration,
    // which the last rest of duration - 1 s must not replace.
    ASSERT_EQ(Open(mkv, "-ss 1.5"), 0) << Engine->LastErrMsg();
    const int64_t duration = File(0).ctx->duration;
    EXPECT_EQ(Engine->FInputDuration, duration - 3 * Second / 2);
    ASSERT_EQ(Open(mkv), 1);
    EXPECT_EQ(Engine->FInputDuration, duration);
    ASSERT_EQ(Open(mkv, "-ss 1"), 2);
    EXPECT_EQ(Engine->FInputDuration, duration); // a shorter rest does not shrink it
}

// Failures ------------------------------------------------------------------------------------

TEST_F(OpenedInputTest, UnknownFormatsAndMissingFilesFail) {
    TLogLines log(llInfo);
    // The failures run on one engine in a row, and the lists are checked once at the end. An input
    // left behind by one of them would show there.
    EXPECT_EQ(Open(MediaFixture("mkv"), "-f no_such_format"), AVERROR(EINVAL));
    EXPECT_EQ(Engine->LastErrMsg(), "Unknown input format: \"no_such_format\"");

    // The folder exists and the file does not, so the error is the system's ENOENT with its usual
    // text after the name.
    const std::string missing = test_support::FixtureFolder() + "/missing.mkv";
    EXPECT_EQ(Open(missing), AVERROR(ENOENT));
    EXPECT_EQ(Engine->LastErrMsg(), missing + ": No such file or directory");

    // The part before "://" is read as a protocol name. An unknown one gives its own error code,
    // and the log offers the file: prefix for a file that really has such a name.
    EXPECT_EQ(Open("nosuchproto://host/file.mkv"), AVERROR_PROTOCOL_NOT_FOUND);
    EXPECT_EQ(Engine->LastErrMsg(), "nosuchproto://host/file.mkv: Protocol not found");
    EXPECT_TRUE(log.Contains("Did you mean file:nosuchproto://host/file.mkv?"));

    // A bad option fails before anything is opened.
    EXPECT_EQ(Open(MediaFixture("mkv"), "-b:v 1M"), AVERROR(EINVAL));

    EXPECT_TRUE(Engine->Finput_files.empty());
    EXPECT_TRUE(Engine->Finput_streams.empty());
}

TEST_F(OpenedInputTest, DemuxerOptionsThatNothingTakesAreFatal) {
    // -ar always goes to the demuxer, which for Matroska has no such option.
    EXPECT_EQ(FatalText([&] { Open(MediaFixture("mkv"), "-ar 8000"); }), "Option sample_rate not found.");
    // FatalText hands back the text of the fatal error the call ended in. The input was already
    // being opened at that point, so empty lists show that it was not recorded halfway.
    EXPECT_TRUE(Engine->Finput_files.empty());
    EXPECT_TRUE(Engine->Finput_streams.empty());

    // With the switch off the same leftover option is just noted in LastErrMsg and the open goes
    // on. The result is 0 because the failed attempt took no index.
    Engine->HaltOnInvalidOption = false;
    EXPECT_EQ(Open(MediaFixture("mkv"), "-ar 8000"), 0);
    EXPECT_EQ(Engine->LastErrMsg(), "Option sample_rate not found.");
}

TEST_F(OpenedInputTest, CodecOptionsMustBeDecodingOptions) {
    TLogLines log(llInfo);
    // An MP4 fixture: every stream has a decoder. (A stream without one, such
    // as a Matroska attachment, takes every codec option.)
    const std::string& mp4 = MediaFixture("mp4");
    // "g" (the group of pictures) is an encoder option.
    EXPECT_EQ(Open(mp4, "-g 10"), AVERROR(EINVAL));
    // The brackets hold the library's own description of the option, which may differ between its
    // releases. Only the text before and after it is compared.
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Codec AVOption g (")) << Engine->LastErrMsg();
    EXPECT_TRUE(Engine->LastErrMsg().ends_with(") specified for input file #0 (" + mp4 + ") is not a decoding option."))
        << Engine->LastErrMsg();
    // The check runs once the streams are known, so the refusal has to take back an input whose
    // container was already open.
    EXPECT_TRUE(Engine->Finput_files.empty());
    EXPECT_TRUE(Engine->Finput_streams.empty());

    // A decoding option of a decoder that no stream uses only warns.
    EXPECT_EQ(Open(mp4, "-drc_scale 0.5"), 0) << Engine->LastErrMsg();
    // The message is looked up in two pieces to skip the library's description again. It names
    // file #0, as the refused open before it did not use up the number.
    EXPECT_TRUE(log.Contains(
        {"Codec AVOption drc_scale (", "specified for input file #0 (" + mp4 + ") has not been used for any stream."}));
}

// Formats and decoders --------------------------------------------------------------------------

namespace {

// Describes one 8x8 grey raw video stream in full. OwnReadPacket delivers no data, so the library
// has no packet to learn a missing size or format from.
int OwnReadHeader(AVFormatContext* s) {
    AVStream* st = lib::avformat_new_stream(s, nullptr);
    // The library returns null when it cannot allocate the stream. The error code makes the open
    // fail instead of letting the next line write through null.
    if (!st) return AVERROR(ENOMEM);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->format = AV_PIX_FMT_GRAY8;
    st->codecpar->width = 8;
    st->codecpar->height = 8;
    // One tick of the stream is 1/25 s, so a timestamp of 25 stands for one second.
    lib::avpriv_set_pts_info(st, 64, 1, 25);
    return 0;
}

// Reports the end at once, which makes the source a valid input with a stream and no packets.
int OwnReadPacket(AVFormatContext*, AVPacket*) {
    return AVERROR_EOF;
}

// Starts from a zeroed structure, so callbacks that are not set here stay null and count as not
// supported.
AVInputFormat MakeOwnFormat() {
    AVInputFormat format{};
    format.name = "pallo_test_source";
    format.long_name = "a source of the tests";
    // AVFMT_NOFILE tells the library that the format does its own input. It opens no file for the
    // name, which is why the test can pass "anything".
    format.flags = AVFMT_NOFILE;
    format.read_header = OwnReadHeader;
    format.read_packet = OwnReadPacket;
    return format;
}

// Registration takes the address and an opened context keeps pointing at it, as the test below
// compares. The object therefore lives at namespace scope and outlasts the engine of the test.
AVInputFormat OwnFormat = MakeOwnFormat();

} // namespace

TEST_F(OpenedInputTest, OwnInputFormatsComeFirst) {
    // The format has to be registered before the open, as -f looks its name up at that time.
    RegisterInputFormat(&OwnFormat);
    ASSERT_EQ(Open("anything", "-f pallo_test_source"), 0) << Engine->LastErrMsg();
    const TInputFile& f = File(0);
    // Comparing addresses proves that the registered structure itself is used, which a comparison
    // of names would not.
    EXPECT_EQ(f.ctx->iformat, &OwnFormat);
    EXPECT_EQ(f.ctx->av_class, GetFormatContextClass());
    ASSERT_EQ(f.nb_streams, 1);
    EXPECT_EQ(StreamType(0), AVMEDIA_TYPE_VIDEO);
}

TEST_F(OpenedInputTest, ForcedDecoders) {
    const std::string& mkv = MediaFixture("mkv");
    // aac_fixed decodes the same codec as the default AAC decoder, so the codec id cannot show
    // which one was taken. The name can.
    ASSERT_EQ(Open(mkv, "-c:a aac_fixed"), 0) << Engine->LastErrMsg();
    EXPECT_STREQ(Stream(1).avdec->name, "aac_fixed");
    // The forced decoder is also set on the format context, so that probing the streams uses it
    // too. Video was not forced and keeps the id NONE there.
    EXPECT_STREQ(File(0).ctx->audio_codec->name, "aac_fixed");
    EXPECT_EQ(File(0).ctx->audio_codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(File(0).ctx->video_codec_id, AV_CODEC_ID_NONE);

    struct TCase {
        std::string Options, Message;
    };
    // h264 and mpeg4 are known decoders but for video, so forcing them on audio is a type error.
    // An unknown name gets a different message. The last row shows that a specifier with a stream
    // index is checked in the same way.
    for (const TCase& c : {TCase{"-c:a h264", "Invalid decoder type \"h264\""},
                           TCase{"-c:v no_such_codec", "Unknown decoder \"no_such_codec\""},
                           TCase{"-c:a:0 mpeg4", "Invalid decoder type \"mpeg4\""}}) {
        SCOPED_TRACE(c.Options);
        Engine = std::make_unique<TInputTestEngine>();
        EXPECT_EQ(FatalText([&] { Open(mkv, c.Options); }), c.Message);
        EXPECT_EQ(Engine->LastErrMsg(), c.Message);
        EXPECT_TRUE(Engine->Finput_files.empty());
        EXPECT_TRUE(Engine->Finput_streams.empty());
    }
}

TEST_F(OpenedInputTest, PerStreamInputOptions) {
    const std::string& mkv = MediaFixture("mkv");
    // -tag takes a number or four characters: "abcd" is no number and is packed as characters,
    // while 0x31 is read as hexadecimal 49. Options with a :v or :a suffix must leave the other
    // stream at its default, which the paired checks below compare.
    ASSERT_EQ(Open(mkv, "-tag:v abcd -tag:a 0x31 -itsscale:v 2 -r:v 30 -top:v 1 -reinit_filter:a 0 -re"), 0)
        << Engine->LastErrMsg();
    EXPECT_EQ(Stream(0).st->codecpar->codec_tag, MakeTag('a', 'b', 'c', 'd'));
    EXPECT_EQ(Stream(1).st->codecpar->codec_tag, 0x31u);
    EXPECT_EQ(Stream(0).demuxed.ts_scale, 2.0);
    EXPECT_EQ(Stream(1).demuxed.ts_scale, 1.0);
    EXPECT_EQ(Stream(0).framerate.num, 30);
    EXPECT_EQ(Stream(0).framerate.den, 1);
    EXPECT_EQ(Stream(0).top_field_first, 1);
    EXPECT_EQ(Stream(1).reinit_filters, 0);
    // -1 means not set for this stream, which differs from the explicit 0 that the audio stream
    // received.
    EXPECT_EQ(Stream(0).reinit_filters, -1);
    EXPECT_EQ(File(0).rate_emu, 1);
    EXPECT_EQ(Engine->Frate_emu, 1); // for the whole conversion

    // The second input continues the numbering after the three streams of the first: 3 is its
    // video, 4 its audio and 5 its attachment. -vn works by setting the video stream's discard
    // level to everything.
    ASSERT_EQ(Open(mkv, "-vn -discard:a nokey"), 1);
    EXPECT_EQ(Stream(3).user_set_discard, AVDISCARD_ALL);
    EXPECT_EQ(Stream(4).user_set_discard, AVDISCARD_NONKEY);
    EXPECT_EQ(Stream(5).user_set_discard, AVDISCARD_NONE);
    // Reading at native speed belongs to the input that asked for it, but the engine's flag stays
    // on once some input has set it.
    EXPECT_EQ(File(1).rate_emu, 0);
    EXPECT_EQ(Engine->Frate_emu, 1);

    EXPECT_EQ(FatalText([&] { Open(mkv, "-discard:a sometimes"); }), "Error parsing discard sometimes.");
    EXPECT_EQ(FatalText([&] { Open(mkv, "-r:v fast"); }), "Error parsing framerate fast.");
    EXPECT_EQ(Engine->Finput_files.size(), 2u); // the failed opens left nothing behind
    // Two inputs of three streams make six. The two fatal opens broke off while stream options
    // were being applied, so partly recorded streams would show up as a larger number.
    EXPECT_EQ(Engine->Finput_streams.size(), 6u);
}

TEST_F(OpenedInputTest, HardwareAccelerationChoices) {
    TLogLines log(llInfo);
    const std::string& mkv = MediaFixture("mkv");
    struct TCase {
        std::string Options;
        THWAccelID Id;
        AVHWDeviceType Type;
        AVPixelFormat OutputFormat;
        std::string Device;
    };
    // nvdec and cuvid both end in the generic path with a CUDA device, but cuvid also sets the
    // output format to cuda when none is given. qsv keeps an id of its own and no device type. The
    // last row gives the option to audio, so the video stream must look as if it had not been
    // given.
    const std::vector<TCase> cases = {
        {"-hwaccel none", HWACCEL_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, ""},
        {"-hwaccel auto -hwaccel_device hw -hwaccel_output_format nv12", HWACCEL_AUTO, AV_HWDEVICE_TYPE_NONE,
         AV_PIX_FMT_NV12, "hw"},
        {"-hwaccel qsv", HWACCEL_QSV, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, ""},
        {"-hwaccel vaapi", HWACCEL_GENERIC, AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_NONE, ""},
        {"-hwaccel nvdec", HWACCEL_GENERIC, AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_NONE, ""},
        {"-hwaccel cuvid", HWACCEL_GENERIC, AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA, ""},
        {"-hwaccel:a vaapi", HWACCEL_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, ""}, // audio only: no video match
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        Engine = std::make_unique<TInputTestEngine>();
        ASSERT_EQ(Open(mkv, c.Options), 0) << Engine->LastErrMsg();
        const TInputStream& video = Stream(0);
        EXPECT_EQ(video.hwaccel_id, c.Id);
        EXPECT_EQ(video.hwaccel_device_type, c.Type);
        EXPECT_EQ(video.hwaccel_output_format, c.OutputFormat);
        EXPECT_EQ(video.hwaccel_device, c.Device);
        // The pixel format of the accelerator is not settled by opening the input, so it is still
        // unset in these rows.
        EXPECT_EQ(video.hwaccel_pix_fmt, AV_PIX_FMT_NONE);
    }
    // The log spans the whole loop while the engines change, so the warning of the cuvid row can
    // be looked up here.
    EXPECT_TRUE(log.Contains("WARNING: defaulting hwaccel_output_format to cuda"));

    Engine = std::make_unique<TInputTestEngine>();
    // An unknown output format is logged and the open goes on, while an unknown accelerator below
    // is fatal. The supported names then go to the log, where "qsv " is looked for.
    EXPECT_EQ(Open(mkv, "-hwaccel_output_format nosuchformat"), 0);
    EXPECT_TRUE(log.Contains("Unrecognised hwaccel output format: nosuchformat"));
    EXPECT_EQ(FatalText([&] { Open(mkv, "-hwaccel warp"); }), "Unrecognized hwaccel: warp.\r\nSupported hwaccels:");
    EXPECT_TRUE(log.Contains("qsv "));
}

TEST_F(OpenedInputTest, GuessedChannelLayout) {
    const fs::path raw = TestFolder("guess") / "silence.raw";
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the open. 3200 bytes of 16-bit stereo are 800 sample frames, or 0.1 s at 8000 Hz.
    std::ofstream(raw, std::ios::binary) << std::string(3200, '\0');
    TLogLines log(llInfo);
    ASSERT_EQ(Open(raw.string(), "-f s16le -ar 8000 -ac 2"), 0) << Engine->LastErrMsg();
    // Raw audio gives a channel count without positions. The guess turns it into a native layout
    // whose mask names left and right.
    EXPECT_EQ(Stream(0).dec_ctx->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(Stream(0).dec_ctx->ch_layout.u.mask, static_cast<uint64_t>(AV_CH_LAYOUT_STEREO));
    EXPECT_TRUE(log.Contains("Guessed Channel Layout for Input Stream #0.0 : stereo"));

    // Two channels exceed the limit of 1, so no layout is guessed and just the count is known. The
    // input is the second one, hence Stream(1).
    ASSERT_EQ(Open(raw.string(), "-f s16le -ar 8000 -ac 2 -guess_layout_max 1"), 1) << Engine->LastErrMsg();
    EXPECT_EQ(Stream(1).dec_ctx->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
    EXPECT_EQ(Stream(1).dec_ctx->ch_layout.nb_channels, 2);
}

TEST_F(OpenedInputTest, StreamProbeEventAndSwitch) {
    int calls = 0;
    AVFormatContext* seen = nullptr;
    unsigned streams = 0;
    // The handler refers to the locals above and stays set for both opens, which run while those
    // locals are alive.
    Engine->SetOnBeforeFindStreamInfo([&](plat::TObject* Sender, AVFormatContext* AFormatContext) {
        EXPECT_EQ(Sender, Engine.get());
        ++calls;
        seen = AFormatContext;
        streams = AFormatContext->nb_streams;
    });
    ASSERT_EQ(Open(MediaFixture("mp4")), 0);
    EXPECT_EQ(calls, 1);
    // The context shown to the handler is the one the engine keeps, so what a handler sets on it
    // stays in force for the input.
    EXPECT_EQ(seen, File(0).ctx);
    // The streams exist by the time of the event, as the MP4 header already lists them. A handler
    // can therefore adjust them before probing starts.
    EXPECT_EQ(streams, 2u);

    ASSERT_EQ(Open(MediaFixture("mp4"), "-nofind_stream_info"), 1);
    EXPECT_EQ(Engine->Ffind_stream_info, 0);
    EXPECT_EQ(calls, 1); // no probing, no event
}

// Attachments -------------------------------------------------------------------------------------

TEST_F(OpenedInputTest, DumpedAttachmentStaysInsideTheChosenFolder) {
    TLogLines log(llInfo);
    const fs::path folder = TestFolder("dump");
    // The place where the attachment would land if its stored name were simply joined to the
    // folder.
    const fs::path outside = folder.parent_path() / "attached.txt";
    const std::string& mkv = MediaFixture("mkv");

    // The stream's own name "../attached.txt" is used as a base name only.
    ASSERT_EQ(Open(mkv, "-dump_attachment:t " + folder.string() + "/"), 0) << Engine->LastErrMsg();
    EXPECT_EQ(ReadText(folder / "attached.txt"), "attached text");
    // Checked right after the first dump and again at the end, so that no later form of the target
    // gets past the folder either.
    EXPECT_FALSE(fs::exists(outside));

    // An existing file is kept unless -y was given.
    std::ofstream(folder / "attached.txt") << "kept";
    // Without the closing slash the existing folder must still be taken as a folder. The refusal
    // to overwrite does not fail the open, which returns the next index.
    ASSERT_EQ(Open(mkv, "-dump_attachment:t " + folder.string()), 1);
    EXPECT_EQ(ReadText(folder / "attached.txt"), "kept");
    EXPECT_EQ(Engine->LastErrMsg(), "File \"" + folder.string() + "/attached.txt\" already exists. Ignored.");
    ASSERT_EQ(Open(mkv, "-y -dump_attachment:t " + folder.string()), 2);
    EXPECT_EQ(ReadText(folder / "attached.txt"), "attached text");

    // A name of the caller's is used as given.
    ASSERT_EQ(Open(mkv, "-dump_attachment:t " + (folder / "given.bin").string()), 3);
    EXPECT_EQ(ReadText(folder / "given.bin"), "attached text");

    // Streams without extradata are passed over with a warning.
    ASSERT_EQ(OpenLavfi("testsrc=size=160x120:rate=25", "-dump_attachment:v " + (folder / "video.bin").string()), 4);
    EXPECT_FALSE(fs::exists(folder / "video.bin"));
    // The stream number combines the index of this fifth input with the stream's index in it.
    EXPECT_TRUE(log.Contains("No extradata to dump in stream #4:0."));
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(OpenedInputTest, OutputNamesAreCheckedAgainstInputsAndSwitches) {
    const std::string& mkv = MediaFixture("mkv");
    ASSERT_EQ(Open(mkv), 0);
    // With overwriting allowed, a refusal below can come only from the comparison with the inputs
    // and not from the file's existence.
    Engine->Ffile_overwrite = 1;
    EXPECT_FALSE(Engine->CheckFileOverwrite(mkv.c_str()));
    EXPECT_EQ(Engine->LastErrMsg(), "Output " + mkv + " same as Input #0 - ignored.");
    // The same file under another spelling is the input all the same.
    const std::string other = (fs::path(mkv).parent_path() / "." / fs::path(mkv).filename()).string();
    EXPECT_FALSE(Engine->CheckFileOverwrite(other.c_str()));
    EXPECT_TRUE(Engine->CheckFileOverwrite((test_support::FixtureFolder() + "/new.mkv").c_str()));
    EXPECT_TRUE(Engine->CheckFileOverwrite("pipe:1")); // not a file

    // Ffile_overwrite is still 1, so both switches are now on. The contradiction is fatal whatever
    // the file name is.
    Engine->Fno_file_overwrite = 1;
    EXPECT_EQ(FatalText([&] { Engine->CheckFileOverwrite("x.mkv"); }), "Error, both -y and -n supplied.");
}

// Time-outs and the break flag ------------------------------------------------------------------------

TEST_F(OpenedInputTest, StoppedEngineInterruptsTheOpen) {
    TLogLines log(llInfo);
    // The flag is set before the open, so the library's interrupt check finds it at the first
    // chance and gives up with AVERROR_EXIT.
    Engine->FBroken = true;
    const int ret = Open(MediaFixture("mkv"));
    EXPECT_EQ(ret, AVERROR_EXIT);
    EXPECT_EQ(Engine->LastErrMsg(), MediaFixture("mkv") + ": Immediate exit requested");
    // The log line tells a stop from a time-out, as both return the same code and the same error
    // text.
    EXPECT_TRUE(log.Contains("reading/writing broken"));
    EXPECT_TRUE(Engine->Finput_files.empty());
}

TEST_F(OpenedInputTest, SilentPeerTimesOut) {
    // A listener that never answers: the connection is made, no byte comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed port lets the system pick a free one, so that parallel test runs do not collide.
    // getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes connections for a listening socket by itself, up to the backlog. No
    // accept call or second thread is needed for the client to get connected.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    TLogLines log(llInfo);
    // The limit must be in place before the open, which would otherwise wait for a first byte that
    // does not come.
    Engine->FReadTimeout = 200;
    // The result is kept so that the listener stays open for the whole attempt and is closed
    // before the checks. Closed earlier, it would cause a refused connection instead of silence.
    const int ret = Open(url);
    ::close(listener);
    EXPECT_EQ(ret, AVERROR_EXIT);
    EXPECT_EQ(Engine->LastErrMsg(), url + ": Immediate exit requested");
    EXPECT_TRUE(log.Contains("connecting/reading timeout"));
}
