// Transcode initialisation: decoders and encoders opened, headers written,
// the stream mapping logged, and the stream-copy conflicts.
#include "tests/engine/ffmpeg_fixture.h"

#include <functional>

using namespace ffmpeg_test;

// Goes through the stages by hand, since InitTranscode opens the decoders but leaves the encoders
// of graph-fed streams closed. The test then configures the graphs and calls InitOutputStream for
// each stream in turn.
TEST_F(FFmpegTest, InitTranscodeOpensDecodersAndEncodersAndLogsTheMapping) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v mpeg4 -c:a aac"), 0) << Engine->LastErrMsg();
    TLogLines log(llInfo);
    ASSERT_TRUE(Engine->InitTranscode()) << Engine->LastErrMsg();
    EXPECT_EQ(ListSize(Engine->FDecoderList), 2);
    for (const TOpenedCodec* node = Engine->FDecoderList; node; node = node->Next)
        EXPECT_TRUE(node->Data == Engine->Finput_streams[0].get() || node->Data == Engine->Finput_streams[1].get());
    // Streams fed by graphs get their encoders when the first frame is filtered.
    EXPECT_EQ(ListSize(Engine->FEncoderList), 0);
    EXPECT_TRUE(log.Has("Stream mapping:"));
    EXPECT_TRUE(log.Has("  Stream #0:0 -> #0:0 (rawvideo (native) -> mpeg4 (native)) (Video)"));
    EXPECT_TRUE(log.Has("  Stream #0:1 -> #0:1 (pcm_s16le (native) -> aac (native)) (Audio)"));

    // As the loop does once the graphs know their inputs: the encoders open
    // with the graphs' parameters and the header follows the last stream.
    for (const auto& fg : Engine->Ffiltergraphs) {
        for (const auto& ifilter : fg->inputs)
            TTestFFmpeg::InputFilterParamsFromCodecPar(ifilter.get(), ifilter->ist->st->codecpar);
        ASSERT_EQ(Engine->ConfigureFilterGraph(fg.get()), 0) << Engine->LastErrMsg();
    }
    std::string error;
    // Video is ready here, but the header waits: it describes every stream, and the audio encoder
    // is not open yet. Opening stream 1 completes the set, and the header is written.
    ASSERT_EQ(Engine->InitOutputStream(Engine->Foutput_streams[0].get(), error), 0) << error;
    EXPECT_FALSE(Engine->Foutput_files[0]->header_written);
    ASSERT_EQ(Engine->InitOutputStream(Engine->Foutput_streams[1].get(), error), 0) << error;
    EXPECT_TRUE(Engine->Foutput_files[0]->header_written);
    EXPECT_EQ(ListSize(Engine->FEncoderList), 2);
    const TOutputStream& video = *Engine->Foutput_streams[0];
    EXPECT_EQ(video.enc_ctx->width, 160);
    EXPECT_EQ(video.enc_ctx->height, 120);
    EXPECT_EQ(av_q2d(video.enc_ctx->time_base), 1.0 / 25);
    // The loaded library's own version (Debian 12: 59.37.100).
    const unsigned version = lib::avcodec_version();
    // With version 59.37.100 the expected tag is "Lavc59.37.100 mpeg4": the library, its version,
    // then the encoder's name.
    EXPECT_EQ(std::string(lib::av_dict_get(video.st->metadata, "encoder", nullptr, 0)->value),
              "Lavc" + std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) +
                  "." + std::to_string(AV_VERSION_MICRO(version)) + " mpeg4");
    EXPECT_EQ(AV_VERSION_MAJOR(version), 59u);
    const TOutputStream& audio = *Engine->Foutput_streams[1];
    EXPECT_EQ(audio.enc_ctx->sample_rate, 44100);

    EXPECT_TRUE(Engine->InitTranscode()); // once only
}

TEST_F(FFmpegTest, InitTranscodeFailureKeepsTheStagesMessageOrBuildsOne) {
    ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
    // The word is no known disposition flag, so the stage fails with a log line and no message of
    // its own; InitTranscode then builds the general one that points to the log.
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v copy -disposition:v nosuchword"), 0) << Engine->LastErrMsg();
    TLogLines log(llError);
    EXPECT_FALSE(Engine->InitTranscode());
    // A search from position 0 backwards can match only at the start, so 0 means that the message
    // begins with this text.
    EXPECT_EQ(Engine->LastErrMsg().rfind("transcode_init() error", 0), 0u) << Engine->LastErrMsg();
    EXPECT_NE(Engine->LastErrMsg().find(". Please check error log message(reported by FFLogger)"), std::string::npos);
    EXPECT_TRUE(log.Contains("av_opt_eval_flags() failed()"));
}

TEST_F(FFmpegTest, StreamCopyConflictsWithHooksAndVolume) {
    // Empty handlers are enough, because the conflict is about a hook being set at all: a copied
    // stream is not decoded, so there would be no frames to hand to it.
    const auto audioHook = [](plat::TObject*, int64_t, AVFrame*, int, int, int, AVSampleFormat) {};
    const auto videoHook = [](plat::TObject*, plat::TBitmap*, int, int64_t, bool&, bool&) {};
    const auto frameHook = [](plat::TObject*, AVFrame*, AVPixelFormat, int, int, int, int64_t) {};
    struct TCase {
        const char* Name;
        const char* Options;
        // Given the engine as an argument because each case makes a new one. It runs after the
        // output is opened and before InitTranscode, where the conflict is found.
        std::function<void(TTestFFmpeg&)> Setup;
        const char* Message;
    };
    // The -an or -vn option leaves only the copied stream in the output. The last case has two
    // conflicts at once, -vol and an audio hook, and fixes which message wins.
    const TCase cases[] = {
        {"input video hook", "-c:v copy -an", [&](TTestFFmpeg& e) { e.OnInputVideoHook = videoHook; },
         "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)"},
        {"output video hook", "-c:v copy -an", [&](TTestFFmpeg& e) { e.OnOutputVideoHook = videoHook; },
         "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)"},
        {"frame hook", "-c:v copy -an", [&](TTestFFmpeg& e) { e.OnInputFrameHook = frameHook; },
         "-vcodec/-c:video copy and FrameHook are incompatible (frames are not decoded)"},
        {"post hook", "-c:v copy -an", [&](TTestFFmpeg& e) { e.SetPostHooks({phBitmap}); },
         "-vcodec/-c:video copy and Preview are incompatible (frames are not decoded)"},
        {"audio hook", "-c:a copy -vn", [&](TTestFFmpeg& e) { e.OnOutputAudioHook = audioHook; },
         "-acodec/-c:audio copy and AudioHook are incompatible (frames are not decoded)"},
        {"volume before audio hook", "-c:a copy -vn -vol 512", [&](TTestFFmpeg& e) { e.OnInputAudioHook = audioHook; },
         "-acodec/-c:audio copy and -vol are incompatible (frames are not decoded)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Engine = std::make_unique<TTestFFmpeg>();
        ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
        const std::string name = Path(std::string("copy ") + c.Name + ".mkv");
        ASSERT_EQ(OpenOutput(name, c.Options), 0) << Engine->LastErrMsg();
        c.Setup(*Engine);
        EXPECT_FALSE(Engine->InitTranscode());
        EXPECT_EQ(Engine->LastErrMsg(), c.Message);
        EXPECT_FALSE(Engine->Foutput_files[0]->header_written);
        // The file is removed when the engine is destroyed, so the check on it comes after this.
        Engine.reset();
        EXPECT_FALSE(fs::exists(name)); // nothing written: the empty file goes
    }
}

TEST_F(FFmpegTest, ConversionWhoseInitialisationFailsEndsWithTheFatalMessage) {
    ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v copy"), 0) << Engine->LastErrMsg();
    Engine->SetPostHooks({phPreview});
    plat::TEvent ended(true, false);
    Engine->OnTerminate = [&](plat::TObject*) { ended.SetEvent(); };
    Engine->StartConvert(true);
    // This thread serves no calls while it waits, so the failure has to get to OnTerminate without
    // the UI thread.
    ASSERT_EQ(ended.WaitFor(10000), plat::TWaitResult::wrSignaled);
    Engine->Stop(true);
    EXPECT_FALSE(Engine->TranscodeRan);
    EXPECT_TRUE(Engine->FatalException());
    EXPECT_EQ(Engine->FatalMessage(), "-vcodec/-c:video copy and Preview are incompatible (frames are not decoded)");
    EXPECT_EQ(ListSize(Engine->FDecoderList), 0);
}

TEST_F(FFmpegTest, StreamCopyWritesTheHeaderDuringInitialisation) {
    ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.nut"), "-c:v copy"), 0) << Engine->LastErrMsg();
    TLogLines log(llInfo);
    ASSERT_TRUE(Engine->InitTranscode()) << Engine->LastErrMsg();
    // Unlike an encoded stream, a copied one takes its parameters from the input, so no encoder
    // has to open first and the header can go out during InitTranscode.
    EXPECT_TRUE(Engine->Foutput_files[0]->header_written);
    EXPECT_EQ(ListSize(Engine->FDecoderList), 0); // nothing to decode
    EXPECT_TRUE(log.Contains("  Stream #0:0 -> #0:0 (copy)"));
    const TOutputStream& ost = *Engine->Foutput_streams[0];
    EXPECT_EQ(ost.st->codecpar->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(ost.st->codecpar->width, 160);
}

// The rate pictures come at, told from their first stamps against the rate
// their source states for them.
TEST(CadenceTest, AFasterCadenceTakesThePlaceOfAStatedAverage) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
    const AVRational ms{1, 1000};
    const AVRational none{0, 1};
    // Evenly spaced stamps: steps(0, 40, 3) is 0, 40, 80.
    auto steps = [](int64_t AFrom, int64_t AStep, int ACount) {
        std::vector<int64_t> stamps;
        for (int i = 0; i < ACount; ++i)
            stamps.push_back(AFrom + i * AStep);
        return stamps;
    };
    // The first two cases stand on either side of a limit. At 17/2 a second a picture lasts 117.6
    // ms, so two take about 235 ms. Seven stamps 40 ms apart span 240 ms and are enough to decide;
    // six span 200 ms and are not. The rate found is 1000 / 40 = 25.
    struct TCase {
        const char* Name;
        std::vector<int64_t> Stamps;
        AVRational TimeBase;
        AVRational Stated;
        // Whether the stamps suffice for a decision. Eight pictures do, however slow the stated
        // rate: at 1/60 a second, two stated pictures would take 120 seconds.
        bool Known;
        // The value none, 0/1, means that no faster cadence was found. It is expected for jitter
        // around the stated rate, for stamps 1 ms apart and where six of seven gaps are long; a
        // single long gap still gives 25/1.
        AVRational Rate;
    } const cases[] = {
        // 51 pictures in 6 s, stated as their average of 8.5 a second.
        {"25 a second stated as 8.5", steps(0, 40, 7), ms, {17, 2}, true, {25, 1}},
        {"not yet past two stated pictures", steps(0, 40, 6), ms, {17, 2}, false, {25, 1}},
        {"a steady stream as stated", steps(0, 40, 3), ms, {25, 1}, true, none},
        {"NTSC in 90 kHz stamps, stated as 10", steps(900, 3003, 8), {1, 90000}, {10, 1}, true, {30000, 1001}},
        {"jitter around the stated rate", {0, 33, 67, 100, 133, 167, 200, 233}, ms, {30, 1}, true, none},
        // One picture standing between fast ones does not slow the cadence.
        {"one gap long", {0, 40, 80, 2080, 2120, 2160, 2200, 2240}, ms, {5, 1}, true, {25, 1}},
        {"most gaps long", {0, 1000, 2000, 3000, 3040, 4000, 5000, 6000}, ms, {5, 2}, true, none},
        {"stamps a millisecond apart", steps(0, 1, 8), ms, {25, 1}, true, none},
        {"stamps missing", {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 80, 120}, ms, {17, 2}, false, none},
        {"no stated rate", steps(0, 40, 2), ms, {0, 1}, true, none},
        {"eight pictures are enough", steps(0, 40, 8), ms, {1, 60}, true, {25, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CadenceKnown(c.Stamps, c.TimeBase, c.Stated), c.Known);
        // In the six-stamp case this gives 25/1 although the cadence is not known yet, so the
        // result has to be read together with CadenceKnown.
        const AVRational rate = CadenceRate(c.Stamps, c.TimeBase, c.Stated);
        // Numerator and denominator are compared one by one, so the rate must be in lowest terms:
        // 90000 / 3003 has to come out as 30000/1001.
        EXPECT_EQ(rate.num, c.Rate.num);
        EXPECT_EQ(rate.den, c.Rate.den);
    }
}
