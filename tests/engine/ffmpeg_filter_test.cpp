// Filter graphs: configuring simple and complex graphs from the inputs'
// parameters, the named source and sink chains, rotation, trims, and the
// errors of complex-graph links.
#include <cmath>
#include <map>
#include <vector>

#include "engine/ffmpeg.h"
#include "tests/engine/engine_output_fixture.h"

using namespace engine_output_test;

namespace {

// Names of the graph's filter instances mapped to the filter each one is.
std::map<std::string, std::string> FilterNames(const AVFilterGraph* AGraph) {
    // Keyed by instance name, so two instances of the same filter type stay apart. Looking up an
    // absent name with operator[] yields an empty string, which fails any comparison with a filter
    // type; tests for absence use count(), which inserts nothing.
    std::map<std::string, std::string> names;
    for (unsigned i = 0; i < AGraph->nb_filters; ++i)
        names[AGraph->filters[i]->name] = AGraph->filters[i]->filter->name;
    return names;
}

// These tests configure graphs directly, without decoding a picture first. The order matters: open
// the input, open the output (which creates the graphs), call FillInputParameters, then
// ConfigureFilterGraph.
class FilterGraphTest : public OutputTest {
protected:
    // What decoding would hand the input filters: the decoder's parameters.
    void FillInputParameters() {
        // Before an output is opened there are no graphs and this loop does nothing, so the call
        // belongs after OpenOutput.
        for (const auto& fg : Engine->Ffiltergraphs) {
            for (const auto& ifilter : fg->inputs) {
                const AVCodecContext* dec = ifilter->ist->dec_ctx;
                // Anything that is not video is handled as audio, so an input filter fed by a
                // subtitle stream would need a branch of its own.
                if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
                    // The same format field holds a pixel format for video and a sample format for
                    // audio; the stream's type decides how it is read.
                    ifilter->format = dec->pix_fmt;
                    ifilter->width = dec->width;
                    ifilter->height = dec->height;
                    ifilter->sample_aspect_ratio = dec->sample_aspect_ratio;
                } else {
                    ifilter->format = dec->sample_fmt;
                    ifilter->sample_rate = dec->sample_rate;
                    ifilter->channels = dec->ch_layout.nb_channels;
                    // A channel layout can own allocated memory, so it is copied by the library
                    // call and not by assignment. The call also releases what the destination
                    // held, which makes filling the parameters twice harmless.
                    lib::av_channel_layout_copy(&ifilter->channel_layout, &dec->ch_layout);
                }
            }
        }
    }

    // The stream owns the new side data, so nothing is freed here. The ASSERT leaves only this
    // helper when the allocation fails; the calling test would carry on.
    void SetRotation(size_t AInputStream, double ADegrees) {
        AVStream* st = Engine->Finput_streams.at(AInputStream)->st;
        auto* matrix = reinterpret_cast<int32_t*>(
            lib::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ASSERT_NE(matrix, nullptr);
        // Writes all nine entries of the 3x3 matrix, so the new buffer needs no clearing first.
        lib::av_display_rotation_set(matrix, ADegrees);
    }
};

} // namespace

TEST_F(FilterGraphTest, SimpleGraphsGetNamedSourcesFormatsAndSinks) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v mpeg4 -c:a ac3"), 0) << Engine->LastErrMsg();
    FillInputParameters();
    // One graph per encoded output stream, in stream order: index 0 is video and index 1 is audio,
    // which the rest of the test relies on.
    ASSERT_EQ(Engine->Ffiltergraphs.size(), 2u);

    TFilterGraph& video = *Engine->Ffiltergraphs[0];
    ASSERT_EQ(Engine->ConfigureFilterGraph(&video), 0);
    ASSERT_NE(video.graph, nullptr);
    EXPECT_EQ(video.reconfiguration, 1);
    auto names = FilterNames(video.graph);
    // The numbers in the names are file and stream indexes: 0:0 is the video stream of file 0, and
    // 0_1 in the audio names below is its second stream.
    EXPECT_EQ(names["graph 0 input from stream 0:0"], "buffer");
    EXPECT_EQ(names["format_output_0_0"], "format");
    EXPECT_EQ(names["out_0_0"], "buffersink");
    // No -t limits this clip and no rotation was set, so neither a trim nor a transpose may
    // appear.
    EXPECT_EQ(names.count("trim_in_0_0"), 0u);
    EXPECT_EQ(names.count("transpose"), 0u);
    ASSERT_NE(video.inputs[0]->filter, nullptr);
    EXPECT_STREQ(video.inputs[0]->filter->name, "graph 0 input from stream 0:0");
    EXPECT_STREQ(video.outputs[0]->filter->name, "out_0_0");
    const TOutputFilter& videoOut = *video.outputs[0];
    EXPECT_EQ(videoOut.format, AV_PIX_FMT_YUV420P); // mpeg4 takes only that
    EXPECT_EQ(videoOut.width, 160);
    EXPECT_EQ(videoOut.height, 120);

    TFilterGraph& audio = *Engine->Ffiltergraphs[1];
    ASSERT_EQ(Engine->ConfigureFilterGraph(&audio), 0);
    names = FilterNames(audio.graph);
    EXPECT_EQ(names["graph_1_in_0_1"], "abuffer");
    EXPECT_EQ(names["format_output_0_1"], "aformat");
    EXPECT_EQ(names["out_0_1"], "abuffersink");
    const TOutputFilter& audioOut = *audio.outputs[0];
    // The ac3 encoder takes planar float only. The rate and layout are checked merely for having
    // been filled in.
    EXPECT_EQ(audioOut.format, AV_SAMPLE_FMT_FLTP);
    EXPECT_GT(audioOut.sample_rate, 0);
    EXPECT_GT(audioOut.channel_layout.nb_channels, 0);

    // A parameter change rebuilds the library graph and keeps the records;
    // the output keeps the size the encoder was set up with.
    video.inputs[0]->width = 80;
    video.inputs[0]->height = 60;
    // Filter pointers taken from the first library graph must not be used after this call; the map
    // in names holds copied strings and stays valid.
    ASSERT_EQ(Engine->ConfigureFilterGraph(&video), 0);
    ASSERT_NE(video.graph, nullptr);
    // The first configuration left 160x120 in the output record. With 80x60 now coming in, that
    // stored size calls for a scaler in front of the sink, which brings the pictures back to
    // 160x120.
    EXPECT_EQ(FilterNames(video.graph)["scaler_out_0_0"], "scale");
    EXPECT_EQ(video.outputs[0]->width, 160);
    EXPECT_EQ(video.outputs[0]->height, 120);
}

TEST_F(FilterGraphTest, RotatedInputGetsRotationFilters) {
    struct TCase {
        double Degrees;
        // Empty for 0.5 degrees: the loop over it then checks nothing, and only the Missing name
        // decides the case.
        std::vector<std::pair<std::string, std::string>> Filters; // instance, filter
        std::string Missing;
    };
    // 181 and 0.5 lie just off a half turn and no turn: the first still gets the two flips, the
    // second no rotate filter. 45 is near no quarter turn and needs the general rotate filter.
    const TCase cases[] = {
        {90, {{"transpose", "transpose"}}, "rotate"},
        {181, {{"hflip", "hflip"}, {"vflip", "vflip"}}, "transpose"},
        {270, {{"transpose", "transpose"}}, "hflip"},
        {45, {{"rotate", "rotate"}}, "transpose"},
        {0.5, {}, "rotate"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Degrees);
        // Files and graphs accumulate in an engine, so each case takes a new one; otherwise index
        // 0 would still mean the first case's stream and graph.
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
        // The matrix has to be on the stream before the graph is configured, since that is when
        // the rotation filters are inserted.
        SetRotation(0, c.Degrees);
        ASSERT_EQ(OpenOutput(Path("rot.mkv"), "-c:v mpeg4"), 0) << Engine->LastErrMsg();
        FillInputParameters();
        TFilterGraph& fg = *Engine->Ffiltergraphs.at(0);
        ASSERT_EQ(Engine->ConfigureFilterGraph(&fg), 0);
        auto names = FilterNames(fg.graph);
        for (const auto& [instance, filter] : c.Filters)
            EXPECT_EQ(names[instance], filter) << instance;
        EXPECT_EQ(names.count(c.Missing), 0u);
        if (c.Degrees == 45) {
            const AVFilterContext* rotate = lib::avfilter_graph_get_filter(fg.graph, "rotate");
            ASSERT_NE(rotate, nullptr);
            uint8_t* angle = nullptr;
            // The angle belongs to the filter's private options, hence the search in children. The
            // string returned is allocated for the caller and freed below.
            ASSERT_GE(lib::av_opt_get(const_cast<AVFilterContext*>(rotate), "angle", AV_OPT_SEARCH_CHILDREN, &angle),
                      0);
            // The filter expects radians, so the degrees are passed as an expression that the
            // filter evaluates itself.
            EXPECT_STREQ(reinterpret_cast<char*>(angle), "45.000000*PI/180");
            lib::av_free(angle);
        }
        // A quarter turn swaps the sides.
        if (c.Degrees == 90) {
            EXPECT_EQ(fg.outputs[0]->width, 120);
            EXPECT_EQ(fg.outputs[0]->height, 160);
        }
    }
}

// The two limits act independently: -t 0.5 on the input adds a trim on the source side, -t 0.4 on
// the output adds one on the sink side. Audio gets atrim under differently worded instance names.
TEST_F(FilterGraphTest, TrimsAppearOnlyWhereTimesLimitTheStream) {
    ASSERT_EQ(OpenClip("-t 0.5"), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("trim.mkv"), "-c:v mpeg4 -c:a ac3 -t 0.4"), 0) << Engine->LastErrMsg();
    FillInputParameters();
    ASSERT_EQ(Engine->ConfigureFilterGraph(Engine->Ffiltergraphs[0].get()), 0);
    ASSERT_EQ(Engine->ConfigureFilterGraph(Engine->Ffiltergraphs[1].get()), 0);
    auto video = FilterNames(Engine->Ffiltergraphs[0]->graph);
    EXPECT_EQ(video["trim_in_0_0"], "trim");
    EXPECT_EQ(video["trim_out_0_0"], "trim");
    auto audio = FilterNames(Engine->Ffiltergraphs[1]->graph);
    EXPECT_EQ(audio["trim for input stream 0:1"], "atrim");
    EXPECT_EQ(audio["trim for output stream 0:1"], "atrim");
}

TEST_F(FilterGraphTest, AudioSyncIsForwardedToAresample) {
    TLogLines log(llInfo);
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    // Set before the graph is configured, because the value becomes an argument of the inserted
    // aresample filter.
    Engine->Faudio_sync_method = 1;
    ASSERT_EQ(OpenOutput(Path("async.mkv"), "-c:v mpeg4 -c:a ac3"), 0) << Engine->LastErrMsg();
    FillInputParameters();
    TFilterGraph& audio = *Engine->Ffiltergraphs.at(1);
    log.Lines();
    ASSERT_EQ(Engine->ConfigureFilterGraph(&audio), 0);
    EXPECT_EQ(FilterNames(audio.graph)["graph_1_aresample_in_0_1"], "aresample");
    EXPECT_TRUE(log.Contains("-async is forwarded to lavfi similarly to -af aresample=async=1:first_pts=0."));
    // A reconfiguration leaves out first_pts=0, which would otherwise pad a stream already under
    // way with silence back to time zero. The full stop in the expected text matters: the first
    // message continues with a colon after async=1 and cannot match.
    ASSERT_EQ(Engine->ConfigureFilterGraph(&audio), 0);
    EXPECT_TRUE(log.Contains("-af aresample=async=1."));
}

TEST_F(FilterGraphTest, SimpleGraphWithTwoOutputsIsRefused) {
    TLogLines log(llError);
    ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
    // Opening the output succeeds even though split has two outputs by default; the count is
    // checked when the graph is configured.
    ASSERT_EQ(OpenOutput(Path("split.mkv"), "-c:v mpeg4 -vf split"), 0) << Engine->LastErrMsg();
    FillInputParameters();
    TFilterGraph& fg = *Engine->Ffiltergraphs.at(0);
    EXPECT_EQ(Engine->ConfigureFilterGraph(&fg), AVERROR(EINVAL));
    // A refused configuration leaves no half-built graph behind.
    EXPECT_EQ(fg.graph, nullptr);
    EXPECT_TRUE(log.Contains("Simple filtergraph \"split\" was expected to have exactly 1 input and 1 output. "
                             "However, it had 1 input(s) and >1 output(s)."));
}

TEST_F(FilterGraphTest, ComplexGraphOutputFeedsANewStream) {
    ASSERT_EQ(OpenClip(), 0) << Engine->LastErrMsg();
    ASSERT_EQ(
        OpenOutput(Path("complex.mkv"), "-filter_complex \"[0:v]scale=80:60[small]\" -map \"[small]\" -c:v mpeg4"), 0)
        << Engine->LastErrMsg();
    // The mapped label uses the complex graph itself, so no simple graph is created for the output
    // stream.
    ASSERT_EQ(Engine->Ffiltergraphs.size(), 1u);
    TFilterGraph& fg = *Engine->Ffiltergraphs[0];
    EXPECT_FALSE(fg.IsSimple());
    ASSERT_EQ(fg.inputs.size(), 1u);
    ASSERT_EQ(fg.outputs.size(), 1u);
    EXPECT_EQ(fg.inputs[0]->ist, Engine->Finput_streams[0].get());
    // The parser names an unnamed instance after its filter and its position in the description,
    // counting from 0. The input record carries the name of the filter its open pad belongs to.
    EXPECT_EQ(fg.inputs[0]->name, "Parsed_scale_0");
    // The explicit -map turns off automatic stream selection, so the clip's audio gets no output
    // stream.
    ASSERT_EQ(Engine->Foutput_streams.size(), 1u);
    // -1 because the stream is fed by a graph and not directly by one input stream.
    EXPECT_EQ(Out(0).source_index, -1);
    EXPECT_EQ(Out(0).filter, fg.outputs[0].get());
    EXPECT_EQ(fg.outputs[0]->out_tmp, nullptr);

    FillInputParameters();
    ASSERT_EQ(Engine->ConfigureFilterGraph(&fg), 0);
    auto names = FilterNames(fg.graph);
    EXPECT_EQ(names["graph 0 input from stream 0:0"], "buffer");
    EXPECT_EQ(names["out_0_0"], "buffersink");
    EXPECT_EQ(fg.outputs[0]->width, 80);
}

TEST_F(FilterGraphTest, ComplexGraphLinkErrorsGiveTheirTexts) {
    struct TCase {
        std::string Options;
        std::string Message;
    };
    // In the third case the first null takes the only video stream, leaving none for the second,
    // Parsed_null_1. In the last two the unlabeled graph output becomes stream 0:0 by itself and
    // then collides with copy or -vf.
    const TCase cases[] = {
        {"-filter_complex \"[5:v]null[o]\" -map \"[o]\"",
         "Invalid file index 5 in filtergraph description [5:v]null[o]."},
        {"-filter_complex \"[0:s]null[o]\" -map \"[o]\"",
         "Stream specifier \"s\" in filtergraph description [0:s]null[o] matches no streams."},
        {"-filter_complex \"null[a];null[b]\" -map \"[a]\" -map \"[b]\"",
         "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_null_1"},
        {"-filter_complex \"[0:v]null\" -c:v copy",
         "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. Filtering and "
         "streamcopy cannot be used together."},
        {"-filter_complex \"[0:v]null\" -c:v mpeg4 -vf null",
         "Filtergraph \"null\" was specified through the -vf/-af/-filter option for output stream 0:0, which is fed "
         "from a complex filtergraph.\r\n-vf/-af/-filter and -filter_complex cannot be used together for the same "
         "stream."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        Engine = std::make_unique<TOutputTestEngine>();
        ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
        EXPECT_EQ(FatalText([&] { OpenOutput(Path("labels.mkv"), c.Options); }), c.Message);
    }
}

TEST_F(FilterGraphTest, EncoderConstraintTexts) {
    ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("c.mkv"), "-c:v mpeg4 -pix_fmt yuv444p"), 0) << Engine->LastErrMsg();
    TLogLines log(llWarning);
    // The mpeg4 encoder offers yuv420p only, so the requested yuv444p is replaced with a warning
    // and not refused.
    EXPECT_EQ(Out(0).filter->ChoosePixFmts(nullptr), "yuv420p");
    EXPECT_TRUE(log.Contains("Incompatible pixel format \"yuv444p\" for codec \"mpeg4\", auto-selecting format "
                             "\"yuv420p\""));

    TOutputFilter f;
    // Each list ends with a terminator, as the encoders' own lists do: -1 for formats, 0 for
    // rates, a zeroed layout for layouts. None of them may show up in the joined text.
    f.formats = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, -1};
    f.sample_rates = {44100, 48000, 0};
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, mono = AV_CHANNEL_LAYOUT_MONO;
    f.channel_layouts = {stereo, mono, AVChannelLayout{}};
    EXPECT_EQ(f.ChooseSampleFmts(), "fltp|s16");
    EXPECT_EQ(f.ChooseSampleRates(), "44100|48000");
    // Layouts are written as hexadecimal channel masks: front left 1 plus front right 2 gives 0x3,
    // and front centre alone is 0x4.
    EXPECT_EQ(f.ChooseChannelLayouts(), "0x3|0x4");
    // A single chosen value takes precedence over the list; 22050 is returned although the list
    // does not contain it.
    f.format = AV_SAMPLE_FMT_S16;
    f.sample_rate = 22050;
    lib::av_channel_layout_default(&f.channel_layout, 6);
    EXPECT_EQ(f.ChooseSampleFmts(), "s16");
    EXPECT_EQ(f.ChooseSampleRates(), "22050");
    EXPECT_EQ(f.ChooseChannelLayouts(), "0x3f"); // 5.1

    // With neither a value nor a list the text is empty, meaning no constraint.
    TOutputFilter none;
    EXPECT_EQ(none.ChooseSampleFmts(), "");
    EXPECT_EQ(none.ChooseSampleRates(), "");
    EXPECT_EQ(none.ChooseChannelLayouts(), "");
}

// ffv1 takes dozens of pixel formats and no -pix_fmt narrows them: the format
// filter must get the whole list, not one cut mid-name.
TEST_F(FilterGraphTest, EncoderWithALongPixelFormatListConvertsEveryPicture) {
    const std::string out = Path("ffv1.mkv");
    ASSERT_EQ(OpenInput(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("list.mkv"), "-c:v ffv1"), 0) << Engine->LastErrMsg();
    // 255 characters are the most a 256-byte string buffer can hold, so this list would not fit in
    // one.
    EXPECT_GT(Out(0).filter->ChoosePixFmts(nullptr).size(), 255u);

    TCustomFFmpeg conversion;
    conversion.InitOptionDef();
    // Manual-reset and initially unset; it stays signalled even if the conversion ends before the
    // wait below begins.
    plat::TEvent ended{true, false};
    conversion.OnTerminate = [&](plat::TObject*) { ended.SetEvent(); };
    ASSERT_EQ(conversion.OpenInputFile("-f lavfi", "", "testsrc=size=160x120:rate=25:duration=0.2"), 0)
        << conversion.LastErrMsg();
    ASSERT_EQ(conversion.OpenOutputFile("-c:v ffv1", "", out), 0) << conversion.LastErrMsg();
    conversion.StartConvert(true);
    // The limit of 60 seconds turns a conversion that hangs into a failed test.
    ASSERT_EQ(ended.WaitFor(60000), plat::TWaitResult::wrSignaled);
    conversion.Stop(true);
    EXPECT_FALSE(conversion.FatalException()) << conversion.FatalMessage();
    EXPECT_TRUE(conversion.Finished()) << conversion.LastErrMsg();

    AVFormatContext* ctx = nullptr;
    ASSERT_GE(lib::avformat_open_input(&ctx, out.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(ctx->nb_streams, 1u);
    EXPECT_EQ(ctx->streams[0]->codecpar->codec_id, AV_CODEC_ID_FFV1);
    int pictures = 0;
    AVPacket* pkt = lib::av_packet_alloc();
    while (lib::av_read_frame(ctx, pkt) >= 0) {
        ++pictures;
        // Each read gives the packet a new reference, which has to be dropped before the packet is
        // reused.
        lib::av_packet_unref(pkt);
    }
    lib::av_packet_free(&pkt);
    lib::avformat_close_input(&ctx);
    // 0.2 s at 25 pictures per second makes 5, and the file has a single stream, so every packet
    // counted is a picture.
    EXPECT_EQ(pictures, 5);
}
