// Opening outputs: stream selection and creation, per-stream options, the
// checks and messages of the open, and which files are created or deleted.
#include "tests/engine/engine_output_fixture.h"
#include "tests/support/engine_fixtures.h"

using namespace engine_output_test;

namespace {

// A missing file gives -1 and an empty one 0, so a single comparison can tell the two apart. The
// overload with the error code is used because the other one throws when the file is absent.
int64_t SizeOf(const std::string& AName) {
    std::error_code error;
    const auto size = fs::file_size(AName, error);
    return error ? -1 : static_cast<int64_t>(size);
}

} // namespace

// Stream selection -------------------------------------------------------------------------------

TEST_F(OutputTest, AutomaticSelectionMakesOneVideoAndOneAudioStreamWithSimpleGraphs) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    ASSERT_EQ(Engine->Finput_streams.size(), 2u);
    const std::string name = Path("out.mkv");
    ASSERT_EQ(OpenOutput(name), 0) << Engine->LastErrMsg();

    ASSERT_EQ(Engine->Foutput_files.size(), 1u);
    const TOutputFile& of = *Engine->Foutput_files[0];
    ASSERT_NE(of.ctx, nullptr);
    EXPECT_EQ(of.ctx->nb_streams, 2u);
    EXPECT_EQ(of.ost_index, 0);
    // Nothing is made on disk until the conversion starts; then the file is
    // opened for writing under a temporary name beside it, and the name
    // itself appears only when the conversion completes.
    EXPECT_TRUE(fs::is_empty(fs::path(name).parent_path()));
    EXPECT_TRUE(of.open_pending);
    ASSERT_EQ(Engine->OpenOutputTargets(), 0) << Engine->LastErrMsg();
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(of.target_path, name);
    EXPECT_EQ(fs::path(of.temp_path).parent_path(), fs::path(name).parent_path());
    // Zero proves two things here: the temporary file exists, since SizeOf would give -1
    // otherwise, and nothing has been written to it yet.
    EXPECT_EQ(SizeOf(of.temp_path), 0);

    ASSERT_EQ(Engine->Foutput_streams.size(), 2u);
    // One index serves all the lists below: output stream i is fed by input stream i through graph
    // i, with video at 0 and audio at 1.
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
    ASSERT_EQ(Engine->Ffiltergraphs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TOutputStream& ost = Out(i);
        EXPECT_EQ(ost.st->codecpar->codec_type, types[i]);
        EXPECT_EQ(ost.file_index, 0);
        EXPECT_EQ(ost.index, static_cast<int>(i));
        EXPECT_EQ(ost.source_index, static_cast<int>(i));
        ASSERT_NE(ost.enc, nullptr);
        EXPECT_EQ(ost.encoding_needed, 1);
        EXPECT_EQ(ost.stream_copy, 0);
        // The field holds the option's count multiplied by 88. With no option the count is 128,
        // giving 11264; PerStreamOptionsReachTheEncoderContext passes 1024 and gets 90112.
        EXPECT_EQ(ost.max_muxing_queue_size, 128 * 88);
        EXPECT_EQ(ost.avfilter, i == 0 ? "null" : "anull");

        const TInputStream& ist = *Engine->Finput_streams[i];
        EXPECT_EQ(ist.discard, 0);
        EXPECT_EQ(ist.decoding_needed & 1, 1);
        EXPECT_EQ(ost.sync_ist, &ist);

        const TFilterGraph& fg = *Engine->Ffiltergraphs[i];
        EXPECT_TRUE(fg.IsSimple());
        ASSERT_EQ(fg.inputs.size(), 1u);
        ASSERT_EQ(fg.outputs.size(), 1u);
        // The links are compared by address in both directions: the graph's input names the input
        // stream, its output names the output stream, and that stream's filter leads back to the
        // same output object. A copy of one of them would fail.
        EXPECT_EQ(fg.inputs[0]->ist, &ist);
        EXPECT_EQ(ist.filters.size(), 1u);
        EXPECT_EQ(fg.outputs[0]->ost, &ost);
        EXPECT_EQ(ost.filter, fg.outputs[0].get());
    }
    // The encoders' constraints reach the output filters.
    const TOutputFilter& video = *Out(0).filter;
    // The list is closed by -1. It must be known to hold something before back() may be called,
    // hence the ASSERT.
    ASSERT_FALSE(video.formats.empty());
    EXPECT_EQ(video.formats.back(), -1);
    const TOutputFilter& audio = *Out(1).filter;
    EXPECT_TRUE(audio.format != -1 || (!audio.formats.empty() && audio.formats.back() == -1));
}

// A clip with a cover larger than its picture: the cover scores nothing for
// an ordinary container, and is the only picture a container takes that
// holds pictures as covers (MP3's ID3 "APIC" frame), copied as it is.
TEST_F(OutputTest, ACoverIsChosenOnlyWhereTheContainerHoldsPicturesAsCovers) {
    const std::string clip = Path("music video.mp4");
    // Builds the input with the engine itself. The lavfi source gives a 160x120 picture, a single
    // red 320x240 frame and a tone; the frame is stored as PNG and flagged attached_pic. The cover
    // has 76800 pixels against 19200, so a choice by size alone would take it. An empty result
    // text means the conversion worked.
    ASSERT_EQ(test_support::RunEngineConversion(
                  {{"-f lavfi", "testsrc=size=160x120:rate=25:duration=1[out0];"
                                "color=c=red:size=320x240:rate=1:duration=1[out1];sine=duration=1[out2]"}},
                  "-map 0:0 -map 0:1 -map 0:2 -c:v:0 mpeg4 -c:v:1 png -frames:v:1 1 -disposition:v:1 attached_pic "
                  "-c:a aac",
                  clip),
              "");
    const struct {
        const char* Output;
        const char* Options;
        AVCodecID Picture;
        bool Copied;
    } rows[] = {
        {"out.mkv", "-c:v mpeg4", AV_CODEC_ID_MPEG4, false},
        {"out.mp3", "-c:v copy", AV_CODEC_ID_PNG, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Output);
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(Engine->OpenInputFile("", "", clip), 0) << Engine->LastErrMsg();
        ASSERT_EQ(OpenOutput(Path(row.Output), row.Options), 0) << Engine->LastErrMsg();
        ASSERT_EQ(Engine->Foutput_streams.size(), 2u);
        const TOutputStream& picture = Out(0);
        // A negative index would turn into a huge number in the cast below and read far outside
        // the vector.
        ASSERT_GE(picture.source_index, 0);
        EXPECT_EQ(Engine->Finput_streams[static_cast<size_t>(picture.source_index)]->st->codecpar->codec_id,
                  row.Picture);
        EXPECT_EQ(picture.stream_copy, row.Copied ? 1 : 0);
        EXPECT_EQ(TakesPictureAsCover(Engine->Foutput_files[0]->ctx->oformat), row.Copied);
    }
}

TEST_F(OutputTest, MapsPickStreamsAndDisabledTypesArePassedOver) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    // The audio is mapped first but switched off by -an, so its map is passed over without an
    // error and the video becomes output stream 0.
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-map 0:a -map 0:v -an -c:v mpeg4"), 0) << Engine->LastErrMsg();
    ASSERT_EQ(Engine->Foutput_streams.size(), 1u);
    EXPECT_EQ(Out(0).st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_STREQ(Out(0).enc->name, "mpeg4");
    EXPECT_EQ(Engine->Finput_streams[1]->discard, 1); // the audio stays unused
}

// Failures and their files ---------------------------------------------------------------------------

TEST_F(OutputTest, OutputWithoutStreamsFailsAndLeavesNoFile) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    const std::string name = Path("none.mkv");
    // The clip has one video and one audio stream, and the options switch off both. This failure
    // is returned as -1, not raised.
    EXPECT_EQ(OpenOutput(name, "-vn -an"), -1);
    EXPECT_EQ(Engine->LastErrMsg(), "Output file #0 does not contain any stream");
    EXPECT_TRUE(Engine->Foutput_files.empty());
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(OutputTest, UnknownEncoderRaisesAndLeavesNoFile) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    const std::string name = Path("bad.mkv");
    // An unknown encoder ends the open by an exception instead of a return code. The exception's
    // text has to equal what LastErrMsg keeps.
    EXPECT_EQ(FatalText([&] { OpenOutput(name, "-c:v nosuchencoder"); }), "Unknown encoder \"nosuchencoder\"");
    EXPECT_EQ(Engine->LastErrMsg(), "Unknown encoder \"nosuchencoder\"");
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(OutputTest, ExistingOutputIsOpenedWithoutAskingAndKeptUntilReplaced) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    const std::string name = Path("existing.mkv");
    WriteFile(name, "old contents");
    ASSERT_EQ(OpenOutput(name), 0) << Engine->LastErrMsg();
    EXPECT_FALSE(Engine->Foutput_files[0]->file_created);
    // "old contents" is 12 bytes long, so the same size before and after the clean-up shows that
    // nothing was truncated.
    EXPECT_EQ(SizeOf(name), 12);
    // Never converted: the clean-up leaves it as it was.
    Engine.reset();
    EXPECT_EQ(SizeOf(name), 12);
}

// A failure after the file was opened deletes it only when this open made it
// and it is still empty; clean-up of a finished engine follows the same rule.
TEST_F(OutputTest, EmptyFilesAreDeletedOnlyWhenThisEngineCreatedThem) {
    // ExistsBefore puts an empty file under the output name first, FailOpen makes the open itself
    // fail, and ExpectExists is what must hold for that name at the end. In all four rows it
    // equals ExistsBefore: the engine neither leaves a new empty file nor removes one it found.
    struct TCase {
        const char* Label;
        bool ExistsBefore;
        bool FailOpen;
        bool ExpectExists;
    };
    const TCase cases[] = {
        {"new file, failed open", false, true, false},
        {"existing empty file, failed open", true, true, true},
        {"new file, clean-up", false, false, false},
        {"existing empty file, clean-up", true, false, true},
    };
    // The number goes into the file name, case0 to case3, so no row can see a file left by an
    // earlier one.
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
        const std::string name = Path("case" + std::to_string(n++) + ".mkv");
        if (c.ExistsBefore) WriteFile(name, "");
        if (c.FailOpen) {
            EXPECT_EQ(OpenOutput(name, "-metadata novalue"), -1);
            EXPECT_EQ(Engine->LastErrMsg(), "No \"=\" character in metadata string novalue.");
            EXPECT_TRUE(Engine->Foutput_files.empty());
        } else {
            ASSERT_EQ(OpenOutput(name), 0) << Engine->LastErrMsg();
            EXPECT_EQ(fs::exists(name), c.ExistsBefore);
            // The engine is destroyed here so that its clean-up has run before the folder is
            // checked below.
            Engine.reset();
        }
        EXPECT_EQ(fs::exists(name), c.ExpectExists);
        // Nothing else is left behind (the temporary file goes too).
        for (const auto& entry : fs::directory_iterator(Folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F(OutputTest, OpenChecksGiveTheirTexts) {
    struct TCase {
        std::string Options;
        std::string Message;
    };
    // Each row breaks one check: a stop at 5 s before a start at 10 s, an input index that no open
    // file has, a missing chapter, and a graph label that was never defined.
    const TCase cases[] = {
        {"-ss 10 -to 5", "-to value smaller than -ss; aborting."},
        {"-map 0:0 -map_metadata 7", "Invalid input file index 7 while processing metadata maps"},
        {"-metadata:c:3 title=x", "Invalid chapter index 3 in metadata specifier."},
        {"-map [nolabel]", "Output with label \"nolabel\" does not exist in any defined filter graph, or was already "
                           "used elsewhere."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
        const std::string name = Path("checks.mkv");
        // These failures come back as -1 with the text in LastErrMsg; unlike the unknown encoder
        // above, they do not raise.
        EXPECT_EQ(OpenOutput(name, c.Options), -1);
        EXPECT_EQ(Engine->LastErrMsg(), c.Message);
        EXPECT_FALSE(fs::exists(name));
    }
}

// Per-stream options ------------------------------------------------------------------------------------

TEST_F(OutputTest, PerStreamOptionsReachTheEncoderContext) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("opts.mkv"), "-c:v mpeg4 -c:a ac3 -q:v 2 -max_muxing_queue_size 1024 -s 80x60 -ar 48000 "
                                           "-metadata:s:v rotate=90 -metadata title=clip"),
              0)
        << Engine->LastErrMsg();
    const TOutputStream& video = Out(0);
    // Quality 2 is scaled by FF_QP2LAMBDA, which is 118, to give 236. The flag on the next line
    // tells the encoder to work with that fixed scale.
    EXPECT_EQ(video.enc_ctx->global_quality, 236);
    EXPECT_TRUE(video.enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(video.max_muxing_queue_size, 90112);
    // The size has to arrive in two places, the encoder context and the output filter; if the two
    // differed, the filtered frames would not fit the encoder. The sample rate below follows the
    // same rule.
    EXPECT_EQ(video.enc_ctx->width, 80);
    EXPECT_EQ(video.filter->width, 80);
    EXPECT_EQ(video.rotate_overridden, 1);
    EXPECT_EQ(video.rotate_override_value, 90);
    EXPECT_EQ(Out(1).enc_ctx->sample_rate, 48000);
    EXPECT_EQ(Out(1).filter->sample_rate, 48000);
    EXPECT_EQ(engine_input_test::DictText(Engine->Foutput_files[0]->ctx->metadata, "title"), "clip");
}

TEST_F(OutputTest, PixelFormatWithPlusKeepsItOrNamesNone) {
    struct TCase {
        const char* Option;
        AVPixelFormat Format;
    };
    // A lone "+" sets keep_pix_fmt and leaves the format at AV_PIX_FMT_NONE; "+yuv420p" sets the
    // same flag and names a format as well.
    for (const TCase& c : {TCase{"-pix_fmt +", AV_PIX_FMT_NONE}, TCase{"-pix_fmt +yuv420p", AV_PIX_FMT_YUV420P}}) {
        SCOPED_TRACE(c.Option);
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
        ASSERT_EQ(OpenOutput(Path("pix.mkv"), std::string("-c:v mpeg4 ") + c.Option), 0) << Engine->LastErrMsg();
        EXPECT_EQ(Out(0).keep_pix_fmt, 1);
        EXPECT_EQ(Out(0).enc_ctx->pix_fmt, c.Format);
    }
}

TEST_F(OutputTest, StreamCopyWithFilterRaises) {
    struct TCase {
        const char* Options;
        const char* Message;
    };
    // The "0:0" and "0:1" in the texts are the output file's index and the stream's index, so the
    // second row also checks that the audio stream is the one named. The \r\n is part of the
    // message.
    const TCase cases[] = {
        {"-c:v copy -vf null", "Filtergraph \"null\" was defined for video output stream 0:0 but codec copy was "
                               "selected.\r\nFiltering and streamcopy cannot be used together."},
        {"-c:a copy -af anull", "Filtergraph \"anull\" was defined for audio output stream 0:1 but codec copy was "
                                "selected.\r\nFiltering and streamcopy cannot be used together."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
        EXPECT_EQ(FatalText([&] { OpenOutput(Path("copy.mkv"), c.Options); }), c.Message);
    }
}

// Two video streams in one output each keep their own first-pass log.
TEST_F(OutputTest, TwoPassLogNamesCarryTheStreamIndex) {
    ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
    const std::string prefix = Path("stats");
    // The same input stream is mapped twice, which makes two encoders. With one shared log they
    // would overwrite each other's statistics, so the stream index, 0 or 1, is put after the
    // prefix.
    ASSERT_EQ(OpenOutput(Path("pass.mkv"), "-map 0:v -map 0:v -c:v mpeg4 -pass 1 -passlogfile " + prefix), 0)
        << Engine->LastErrMsg();
    ASSERT_EQ(Engine->Foutput_streams.size(), 2u);
    EXPECT_NE(Out(0).logfile, nullptr);
    EXPECT_NE(Out(1).logfile, nullptr);
    EXPECT_TRUE(fs::exists(prefix + "-0.log"));
    EXPECT_TRUE(fs::exists(prefix + "-1.log"));
    EXPECT_TRUE(Out(0).enc_ctx->flags & AV_CODEC_FLAG_PASS1);
    EXPECT_EQ(engine_input_test::DictText(Out(0).encoder_opts, "flags"), "+pass1");
}

TEST_F(OutputTest, SecondPassReadsItsLogAndMissingLogRaises) {
    ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
    const std::string prefix = Path("second");
    // No log exists under this prefix yet, so the second pass has nothing to read and the open
    // raises.
    EXPECT_EQ(FatalText([&] { OpenOutput(Path("p2.mkv"), "-c:v mpeg4 -pass 2 -passlogfile " + prefix); }),
              "Error reading log file \"" + prefix + "-0.log\" for pass-2 encoding");

    Engine = std::make_unique<TOutputTestEngine>();
    ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
    WriteFile(prefix + "-0.log", "stats line");
    ASSERT_EQ(OpenOutput(Path("p2.mkv"), "-c:v mpeg4 -pass 2 -passlogfile " + prefix), 0) << Engine->LastErrMsg();
    ASSERT_NE(Out(0).enc_ctx->stats_in, nullptr);
    EXPECT_STREQ(Out(0).enc_ctx->stats_in, "stats line");
}

TEST_F(OutputTest, MatrixCoefficientsNeedSixtyFourValues) {
    std::string text;
    for (int i = 1; i <= 64; ++i)
        text += std::to_string(i) + (i < 64 ? "," : "");
    uint16_t values[64] = {};
    Engine->ParseMatrixCoeffs(values, text.c_str());
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[63], 64);
    // "1,2,3" has no comma after its third number, where a fourth should follow. Counting starts
    // at 0, so the text names coefficient 2.
    EXPECT_EQ(FatalText([&] { Engine->ParseMatrixCoeffs(values, "1,2,3"); }),
              "Syntax error in matrix \"1,2,3\" at coeff 2");
}

TEST_F(OutputTest, ReadWholeFileEndsWithZeroByte) {
    const std::string name = Path("script.txt");
    std::string big(5000, 'x');
    WriteFile(name, big);
    char* data = ReadWholeFile(name.c_str());
    ASSERT_NE(data, nullptr);
    // Building a string from the pointer stops at the first zero byte, so equality with the 5000
    // characters proves both the full content and the closing zero.
    EXPECT_EQ(std::string(data), big);
    // The buffer belongs to the caller and has to go back through av_free, not through free or
    // delete.
    lib::av_free(data);

    WriteFile(name, "");
    data = ReadWholeFile(name.c_str());
    ASSERT_NE(data, nullptr);
    // An empty file still gives a buffer that holds just the zero byte; null is the answer for a
    // missing file.
    EXPECT_STREQ(data, "");
    lib::av_free(data);

    EXPECT_EQ(ReadWholeFile(Path("missing.txt").c_str()), nullptr);
}
