// Filter graphs: simple graphs between one input and one output stream,
// complex graphs from -filter_complex bound to input and output streams, and
// the configuration of the library graph with its source and sink chains.
#include "engine/ffmpeg_filter.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/hw_device.h"

namespace engine {

namespace {

// Where the trim of an input's stream starts: no value unless the input has
// an accurate start time.
int64_t InputTrimStart(const TInputFile& f, bool ACopyTs, bool AStartAtZero) {
    // The result is in microseconds. AV_NOPTS_VALUE is what InsertTrim reads as "no start", so an
    // input without accurate seeking gets no start trim.
    if (f.start_time == AV_NOPTS_VALUE || !f.accurate_seek) return AV_NOPTS_VALUE;
    int64_t tsoffset = 0;
    // Without ACopyTs the trim starts at 0. With it the trim starts at the input's start time,
    // moved by the container's own start unless AStartAtZero: a start of 5000000 in a container
    // that begins at 1400000 gives 6400000, or 5000000 with AStartAtZero.
    if (ACopyTs) {
        tsoffset = f.start_time;
        if (!AStartAtZero && f.ctx->start_time != AV_NOPTS_VALUE) tsoffset += f.ctx->start_time;
    }
    return tsoffset;
}

// A layout as the buffer, aformat and pan filters read it: the channel mask
// in hexadecimal, or the library's own text for layouts without one.
std::string LayoutText(const AVChannelLayout& ALayout) {
    // The mask exists just for the native order, where each bit is one speaker: stereo becomes
    // 0x3. For the other orders the union holds something else, so the mask must not be read
    // there.
    if (ALayout.order == AV_CHANNEL_ORDER_NATIVE) return FormatOptionText("0x%" PRIx64, ALayout.u.mask);
    char text[256] = "";
    lib::av_channel_layout_describe(&ALayout, text, sizeof text);
    return text;
}

// The bar is the separator the format, aformat and pan filters expect in a list: yuv420p and
// yuv422p become yuv420p|yuv422p. An empty list gives an empty text, which callers take as "no
// constraint".
std::string Join(const std::vector<std::string>& AItems) {
    std::string text;
    for (const std::string& item : AItems) {
        if (!text.empty()) text += '|';
        text += item;
    }
    return text;
}

// What the output of a graph with one sound input takes where the target
// names no channels and the input leaves its layout unspecified (a Speex
// decoder gives a channel count alone): the usual layout of that count,
// where the encoder takes it. An encoder that knows layouts (AAC) refuses a
// count alone. Empty where that is not so.
std::string UsualLayoutOfInput(const TFilterGraph& AGraph, const TOutputFilter& AOutput) {
    // With more than one input there is no single channel count to derive a layout from, and a
    // target that already names its channels must not be overridden.
    if (AOutput.channel_layout.nb_channels || AGraph.inputs.size() != 1) return std::string();
    const TInputFilter& input = *AGraph.inputs.front();
    if (input.type_ != AVMEDIA_TYPE_AUDIO || input.channel_layout.order != AV_CHANNEL_ORDER_UNSPEC ||
        input.channel_layout.nb_channels <= 0)
        return std::string();
    AVChannelLayout usual{};
    // The library maps a count to its common layout, 1 to mono and 2 to stereo. For a count
    // without one it leaves the order unspecified, and the native-order test below then turns that
    // into an empty result.
    lib::av_channel_layout_default(&usual, input.channel_layout.nb_channels);
    // An encoder with no layout list, or one whose first entry is already the zero-channel
    // terminator, states no restriction, so the usual layout counts as taken before the loop looks
    // at anything.
    bool taken = AOutput.channel_layouts.empty() || !AOutput.channel_layouts.front().nb_channels;
    for (const AVChannelLayout& layout : AOutput.channel_layouts)
        taken = taken || (layout.nb_channels && lib::av_channel_layout_compare(&layout, &usual) == 0);
    const std::string text = taken && usual.order == AV_CHANNEL_ORDER_NATIVE ? LayoutText(usual) : std::string();
    lib::av_channel_layout_uninit(&usual);
    return text;
}

int CountInOut(const AVFilterInOut* AList) {
    int count = 0;
    for (; AList; AList = AList->next)
        ++count;
    return count;
}

// The simple-graph error message needs to tell just none, one and too many apart, so 3 pads print
// as ">1".
const char* CountText(int ACount) {
    return ACount == 0 ? "0" : ACount == 1 ? "1" : ">1";
}

// Both tables must end in AV_PIX_FMT_NONE: the loops in ChoosePixelFormat and
// TOutputFilter::ChoosePixFmts carry no length and stop at that entry.
const AVPixelFormat MjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
                                      AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_NONE};
const AVPixelFormat LjpegFormats[] = {AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR0,    AV_PIX_FMT_YUVJ420P,
                                      AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P,
                                      AV_PIX_FMT_YUV422P,  AV_PIX_FMT_NONE};

// A graph input fed by AStream, added to the graph and to the stream's list;
// null when its frame queue cannot be had.
TInputFilter* AddInputFilter(TFilterGraph* AGraph, TInputStream* AStream) {
    // The graph owns the record; the stream's list keeps a plain pointer to it. That pointer stays
    // good when the graph's vector grows, because growth moves the unique_ptr and not the record,
    // but it must not be used once the graph is gone.
    auto ifilter = std::make_unique<TInputFilter>();
    ifilter->ist = AStream;
    ifilter->graph = AGraph;
    ifilter->type_ = AStream->st->codecpar->codec_type;
    // The queue stores frame pointers, not frames, and starts with room for eight. Frames that
    // arrive before the library graph exists wait here until ConfigureFilterGraph feeds them to
    // the source.
    ifilter->frame_queue = lib::av_fifo_alloc(8 * sizeof(AVFrame*));
    if (!ifilter->frame_queue) return nullptr;
    AStream->filters.push_back(ifilter.get());
    AGraph->inputs.push_back(std::move(ifilter));
    return AGraph->inputs.back().get();
}

// Queued frames belong to the queue, so they are released one by one before the queue itself;
// freeing the queue alone would leak them. The reference parameter lets av_fifo_freep null the
// caller's pointer.
void FreeFrameQueue(AVFifoBuffer*& AQueue) {
    while (lib::av_fifo_size(AQueue) >= static_cast<int>(sizeof(AVFrame*))) {
        AVFrame* frame = nullptr;
        lib::av_fifo_generic_read(AQueue, &frame, sizeof frame, nullptr);
        lib::av_frame_free(&frame);
    }
    lib::av_fifo_freep(&AQueue);
}

} // namespace

// Records ---------------------------------------------------------------------------------

TInputFilter::~TInputFilter() {
    // The library entry points are function pointers. While they are unbound there is nothing here
    // that could be called, so the destructor leaves at once.
    if (!lib::av_free) return;
    if (frame_queue) FreeFrameQueue(frame_queue);
    if (hw_frames_ctx) lib::av_buffer_unref(&hw_frames_ctx);
    lib::av_channel_layout_uninit(&channel_layout);
}

TOutputFilter::~TOutputFilter() {
    if (!lib::av_free) return;
    // Set while a complex graph's output has no stream yet. InitOutputFilter frees the pad and
    // nulls the pointer, so a bound output has nothing to release here.
    if (out_tmp) lib::avfilter_inout_free(&out_tmp);
    lib::av_channel_layout_uninit(&channel_layout);
    for (AVChannelLayout& layout : channel_layouts)
        lib::av_channel_layout_uninit(&layout);
}

void TFilterGraph::Cleanup() {
    // The filter contexts belong to the library graph and die with it, so the records drop their
    // pointers first. The records themselves stay, with their queues and parameters, and that is
    // what lets ConfigureFilterGraph build the graph again.
    for (const std::unique_ptr<TOutputFilter>& f : outputs)
        f->filter = nullptr;
    for (const std::unique_ptr<TInputFilter>& f : inputs)
        f->filter = nullptr;
    if (graph && lib::avfilter_graph_free) lib::avfilter_graph_free(&graph);
}

int InputFilterParametersFromFrame(TInputFilter* AFilter, const AVFrame* AFrame) {
    // The old reference goes first and the pointer becomes null, so a software frame after a
    // hardware one does not leave the input describing hardware frames.
    lib::av_buffer_unref(&AFilter->hw_frames_ctx);
    AFilter->format = AFrame->format;
    AFilter->width = AFrame->width;
    AFilter->height = AFrame->height;
    AFilter->sample_aspect_ratio = AFrame->sample_aspect_ratio;
    AFilter->sample_rate = AFrame->sample_rate;
    AFilter->channels = AFrame->ch_layout.nb_channels;
    lib::av_channel_layout_uninit(&AFilter->channel_layout);
    // The copy may allocate for a custom channel map, hence the check. On failure the input is
    // partly updated and must not be used to configure a graph.
    const int ret = lib::av_channel_layout_copy(&AFilter->channel_layout, &AFrame->ch_layout);
    if (ret < 0) return ret;
    if (AFrame->hw_frames_ctx) {
        // The input takes its own reference, so the frames context outlives the frame.
        // ConfigureInputVideoFilter later lends it to the buffer source.
        AFilter->hw_frames_ctx = lib::av_buffer_ref(AFrame->hw_frames_ctx);
        if (!AFilter->hw_frames_ctx) return AVERROR(ENOMEM);
    }
    return 0;
}

// Graph records ------------------------------------------------------------------------------

int TCustomFFmpegOpt::InitSimpleFilterGraph(TInputStream* AInput, TOutputStream* AOutput) {
    try {
        auto fg = std::make_unique<TFilterGraph>();
        // Read before the push, so it equals the graph's position in Ffiltergraphs. The index also
        // goes into the names of the source filters, which keeps graphs apart in log lines.
        fg->index = static_cast<int32_t>(Ffiltergraphs.size());

        auto ofilter = std::make_unique<TOutputFilter>();
        ofilter->ost = AOutput;
        ofilter->graph = fg.get();
        ofilter->type_ = AOutput->st->codecpar->codec_type;
        // The stream keeps a plain pointer to a record the graph owns. Moving the unique_ptr into
        // the outputs list on the next line does not move the record, so the pointer remains good.
        AOutput->filter = ofilter.get();
        fg->outputs.push_back(std::move(ofilter));

        if (!AddInputFilter(fg.get(), AInput)) FatalError("av_fifo_alloc() failed");

        // The graph joins the list last, once it has one output and one input.
        // ConfigureFilterGraph relies on this when it reads outputs.at(0) of a simple graph.
        Ffiltergraphs.push_back(std::move(fg));
    } catch (const std::bad_alloc&) {
        FatalError("av_mallocz() failed");
    }
    return 0;
}

// Binds the open ends of the complex graphs and stops at the first one that fails, returning its
// negative code. Graphs before it stay bound and are skipped on a later call.
int TCustomFFmpegOpt::InitComplexFilters() {
    for (const std::unique_ptr<TFilterGraph>& fg : Ffiltergraphs) {
        // Every output open runs this: a graph whose ends are already bound
        // must not get a second set of them.
        if (fg->IsSimple() || !fg->inputs.empty() || !fg->outputs.empty()) continue;
        const int ret = InitComplexFilterGraph(fg.get());
        if (ret < 0) return ret;
    }
    return 0;
}

std::string TCustomFFmpegOpt::DescribeFilterLink(TFilterGraph*, AVFilterInOut* APad, bool AIsInput) {
    AVFilterContext* ctx = APad->filter_ctx;
    const AVFilterPad* pads = AIsInput ? ctx->input_pads : ctx->output_pads;
    const unsigned count = AIsInput ? ctx->nb_inputs : ctx->nb_outputs;
    std::string name = ctx->name ? ctx->name : "";
    // The pad name is added just where the filter has several pads on that side and the instance
    // name alone would be ambiguous: a filter called mix0 with inputs main and side gives
    // mix0:main, with a single input plain mix0.
    if (count > 1) {
        name += ':';
        name += lib::avfilter_pad_get_name(pads, APad->pad_idx);
    }
    return name;
}

int TCustomFFmpegOpt::InitComplexFilterGraph(TFilterGraph* AGraph) {
    // This graph is a throwaway: it is parsed to learn which pads are left open and is freed on
    // return. ConfigureFilterGraph parses the same description again for the graph that carries
    // frames.
    AVFilterGraph* graph = lib::avfilter_graph_alloc();
    if (!graph) return AVERROR(ENOMEM);
    graph->nb_threads = 1;
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    // The members are references, so the destructor releases whatever the three variables hold at
    // the moment of leaving, also on the early return after a failed parse or when an exception
    // passes through. The output loop empties its list first and leaves nothing there to free
    // twice.
    struct TRelease {
        AVFilterGraph*& Graph;
        AVFilterInOut*& Inputs;
        AVFilterInOut*& Outputs;
        ~TRelease() {
            lib::avfilter_inout_free(&Inputs);
            lib::avfilter_inout_free(&Outputs);
            lib::avfilter_graph_free(&Graph);
        }
    } release{graph, inputs, outputs};

    const int ret = lib::avfilter_graph_parse2(graph, AGraph->graph_desc.c_str(), &inputs, &outputs);
    if (ret < 0) return ret;

    // InitInputFilter just reads the pad, so the list stays whole and is released on return.
    // Records are added in list order, and ConfigureFilterGraph later pairs pads with records by
    // position.
    for (AVFilterInOut* cur = inputs; cur; cur = cur->next)
        InitInputFilter(AGraph, cur);

    while (outputs) {
        AVFilterInOut* cur = outputs;
        // Each pad is cut off the list before a record takes it. avfilter_inout_free frees a whole
        // chain, so a pad that kept its next pointer would take the following pads with it when
        // its record is released.
        outputs = cur->next;
        cur->next = nullptr;
        try {
            auto ofilter = std::make_unique<TOutputFilter>();
            ofilter->graph = AGraph;
            ofilter->out_tmp = cur; // the record owns the pad from here
            // Type and name are read now because the filter context behind the pad is freed with
            // the graph when this method returns. After that out_tmp is good for freeing, not for
            // looking up its filter.
            ofilter->type_ = lib::avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
            ofilter->name = DescribeFilterLink(AGraph, cur, false);
            AGraph->outputs.push_back(std::move(ofilter));
        } catch (const std::bad_alloc&) {
            FatalError("av_mallocz() failed");
        }
    }
    return ret;
}

void TCustomFFmpegOpt::InitInputFilter(TFilterGraph* AGraph, AVFilterInOut* AInput) {
    const AVMediaType type = lib::avfilter_pad_get_type(AInput->filter_ctx->input_pads, AInput->pad_idx);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        FatalError("Only video and audio filters supported currently.");

    TInputStream* ist = nullptr;
    // A label names a file and a stream specifier. "1:a:0" is read as file 1, leaving ":a:0"; with
    // the colon skipped the specifier is "a:0". A plain "1" leaves an empty specifier.
    if (AInput->name) {
        char* rest = nullptr;
        const int fileIndex = static_cast<int>(std::strtol(AInput->name, &rest, 0));
        if (fileIndex < 0 || fileIndex >= static_cast<int>(Finput_files.size()))
            FatalErrorFmt("Invalid file index %d in filtergraph description %s.", fileIndex,
                          AGraph->graph_desc.c_str());
        const TInputFile& file = *Finput_files[static_cast<size_t>(fileIndex)];
        const char* specifier = *rest == ':' ? rest + 1 : rest;
        AVStream* st = nullptr;
        for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
            AVStream* candidate = file.ctx->streams[i];
            AVMediaType streamType = candidate->codecpar->codec_type;
            // A subtitle stream may feed a video pad: Sub2VideoPrepare sets up a picture canvas
            // for it when the source is configured. The stream type is checked before the
            // specifier, so a matching stream of the wrong type is passed over and the search goes
            // on.
            if (streamType != type && !(streamType == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO)) continue;
            if (CheckStreamSpecifier(file.ctx, candidate, specifier) == 1) {
                st = candidate;
                break;
            }
        }
        // The code below uses st without another test, so FatalErrorFmt must not return here. The
        // same holds for the other fatal errors in this method.
        if (!st)
            FatalErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", specifier,
                          AGraph->graph_desc.c_str());
        // ist_index is where the file's streams begin in the list shared by the input files: with
        // ist_index 3, stream 1 of the file is entry 4.
        ist = Finput_streams.at(static_cast<size_t>(file.ist_index + st->index)).get();
        if (ist->user_set_discard == AVDISCARD_ALL)
            FatalErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches a disabled input stream.",
                          specifier, AGraph->graph_desc.c_str());
    } else {
        // An unlabelled pad takes the first enabled stream of its type that is still marked
        // discard. Since the mark is cleared below, two unlabelled video pads get two different
        // streams. The labelled branch does not look at the mark, so one stream can feed several
        // pads by label.
        for (const std::unique_ptr<TInputStream>& candidate : Finput_streams) {
            if (candidate->user_set_discard == AVDISCARD_ALL) continue;
            if (candidate->dec_ctx && candidate->dec_ctx->codec_type == type && candidate->discard) {
                ist = candidate.get();
                break;
            }
        }
        if (!ist)
            FatalErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s", AInput->pad_idx,
                          AInput->filter_ctx->name);
    }

    // From here the stream counts as used: it is no longer skipped, the demuxer delivers its
    // packets, and decoding is requested for the filter. The flag is or-ed in so that other
    // reasons for decoding are kept.
    ist->discard = 0;
    ist->decoding_needed |= DECODING_FOR_FILTER;
    ist->st->discard = AVDISCARD_NONE;
    try {
        std::string name = DescribeFilterLink(AGraph, AInput, true);
        TInputFilter* ifilter = AddInputFilter(AGraph, ist);
        if (!ifilter) FatalError("av_fifo_alloc() failed");
        ifilter->name = std::move(name);
    } catch (const std::bad_alloc&) {
        FatalError("av_mallocz() failed");
    }
}

void TCustomFFmpegOpt::InitOutputFilter(TOutputFilter* AFilter, TFileOptionsContext& AContext,
                                        AVFormatContext* AFormatContext) {
    TOutputStream* ost = nullptr;
    switch (AFilter->type_) {
    case AVMEDIA_TYPE_VIDEO: ost = NewVideoStream(AContext, AFormatContext, -1); break;
    case AVMEDIA_TYPE_AUDIO: ost = NewAudioStream(AContext, AFormatContext, -1); break;
    default: FatalError("Only video and audio filters are supported currently.");
    }
    // Stream and filter record point at each other from here on. ConfigureFilterGraph reaches the
    // encoder and its options through ost, and an output without it cannot be configured.
    ost->filter = AFilter;
    AFilter->ost = ost;

    // These checks come after the stream is made because its copy mode and filter options are
    // known just then. A copied stream has no decoded frames to filter, and a filter of its own
    // would compete with the complex graph for the same output.
    if (ost->stream_copy)
        FatalErrorFmt("Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
                      "Filtering and streamcopy cannot be used together.",
                      ost->file_index, ost->index);
    if (!ost->filters.empty() || !ost->filters_script.empty()) {
        // When both a script and a filter text are set, the message names the script.
        const bool script = !ost->filters_script.empty();
        const char* option = script ? "-filter_script" : "-vf/-af/-filter";
        FatalErrorFmt("%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed from a "
                      "complex filtergraph.\r\n%s and -filter_complex cannot be used together for the same stream.",
                      script ? "Filtergraph script" : "Filtergraph",
                      script ? ost->filters_script.c_str() : ost->filters.c_str(), option, ost->file_index, ost->index,
                      option);
    }
    // The pad marked an output still waiting for a stream. It has one now, and the call nulls the
    // pointer, so the record's destructor does not free it again.
    lib::avfilter_inout_free(&AFilter->out_tmp);
}

// Configuration --------------------------------------------------------------------------------

int TCustomFFmpegOpt::ConfigureFilterGraph(TFilterGraph* AGraph) {
    TFilterGraph* fg = AGraph;
    const bool simple = fg->IsSimple();
    // A simple graph takes its text from the output stream at each configuration; a complex one
    // keeps its own description. Copying it also keeps the text steady during the whole build.
    const std::string description = simple ? fg->outputs.at(0)->ost->avfilter : fg->graph_desc;

    // The method can run again for the same graph, for instance after input parameters change.
    // Cleanup drops the old library graph, while the records keep what the new one is built from.
    fg->Cleanup();
    fg->graph = lib::avfilter_graph_alloc();
    if (!fg->graph) return AVERROR(ENOMEM);

    // Cleared before the first library step, so that the cause stored on failure belongs to this
    // attempt and not to an earlier one.
    ClearLastLibraryError();
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    // Usable at any later step: freeing an in/out list nulls its pointer, so a failure after the
    // lists were released frees nothing twice. It leaves the graph pointer null and the records
    // without filters, and hands back the given code for the return.
    auto failWith = [&](int ACode) {
        // The libraries' own line ("No such filter: 'x'") says what the code does not.
        FFilterErrorCause = LastLibraryError();
        lib::avfilter_inout_free(&inputs);
        lib::avfilter_inout_free(&outputs);
        fg->Cleanup();
        return ACode;
    };

    if (simple) {
        TOutputStream* ost = fg->outputs.at(0)->ost;
        fg->graph->nb_threads = Ffilter_nbthreads;
        // Turns a dictionary into option text. The empty key with AV_DICT_IGNORE_SUFFIX walks
        // through the entries, so flags=bicubic and threads=2 become "flags=bicubic:threads=2". At
        // most 511 characters are kept, and a colon at the end is dropped.
        auto optionText = [](const AVDictionary* ADict) {
            std::string text;
            const AVDictionaryEntry* e = nullptr;
            while ((e = lib::av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
                text += std::string(e->key) + "=" + e->value + ":";
            if (text.size() > 511) text.resize(511);
            if (!text.empty() && text.back() == ':') text.pop_back();
            return text;
        };
        const std::string swsText = optionText(ost->sws_dict);
        // The graph frees this string together with itself, so it must be a copy made by the
        // library's allocator.
        if (!swsText.empty()) fg->graph->scale_sws_opts = lib::av_strdup(swsText.c_str());
        const std::string swrText = optionText(ost->swr_opts);
        if (!swrText.empty()) lib::av_opt_set(fg->graph, "aresample_swr_opts", swrText.c_str(), 0);
        // Set after nb_threads, so a thread count given to the encoder replaces the general filter
        // thread count for this graph.
        if (const AVDictionaryEntry* e = lib::av_dict_get(ost->encoder_opts, "threads", nullptr, 0))
            lib::av_opt_set(fg->graph, "threads", e->value, 0);
    } else {
        fg->graph->nb_threads = Ffilter_complex_nbthreads;
    }

    int ret = lib::avfilter_graph_parse2(fg->graph, description.c_str(), &inputs, &outputs);
    if (ret < 0) return failWith(ret);
    ret = SetupFilterDevice(fg, Ffilter_hw_device);
    if (ret < 0) return failWith(ret);

    // A null list means no open pad and a next pointer means more than one, so both sides must
    // hold exactly one entry. A filter text that is a bare source, for example, has no open input
    // and is refused here.
    if (simple && (!inputs || inputs->next || !outputs || outputs->next)) {
        FFLogger()->Log(this, llError,
                        "Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 output. However, it had "
                        "%s input(s) and %s output(s). Please adjust, or use a complex filtergraph (-filter_complex) "
                        "instead.",
                        description.c_str(), CountText(CountInOut(inputs)), CountText(CountInOut(outputs)));
        return failWith(AVERROR(EINVAL));
    }

    // Pads and records are paired by position. That works for complex graphs because the same
    // description was parsed when the records were made, giving the same order. A pad beyond the
    // last record fails instead of reading past the list.
    size_t i = 0;
    for (AVFilterInOut* cur = inputs; cur; cur = cur->next, ++i) {
        if (i >= fg->inputs.size()) return failWith(AVERROR(EINVAL));
        ret = ConfigureInputFilter(fg, fg->inputs[i].get(), cur);
        if (ret < 0) return failWith(ret);
    }
    lib::avfilter_inout_free(&inputs);

    i = 0;
    for (AVFilterInOut* cur = outputs; cur; cur = cur->next, ++i) {
        if (i >= fg->outputs.size()) return failWith(AVERROR(EINVAL));
        ConfigureOutputFilter(fg, fg->outputs[i].get(), cur);
    }
    lib::avfilter_inout_free(&outputs);

    // Checks the links and settles formats, sizes and rates across the graph. Sources and sinks
    // must be in place before it, and the sinks have values to read just after it.
    ret = lib::avfilter_graph_config(fg->graph, nullptr);
    if (ret < 0) return failWith(ret);

    // The settled values replace what the records asked for. When the graph is configured again
    // they act as the request, so the encoder side keeps its size, format, rate and layout even if
    // the input changes.
    for (const std::unique_ptr<TOutputFilter>& ofilter : fg->outputs) {
        AVFilterContext* sink = ofilter->filter;
        ofilter->format = lib::av_buffersink_get_format(sink);
        ofilter->width = lib::av_buffersink_get_w(sink);
        ofilter->height = lib::av_buffersink_get_h(sink);
        ofilter->sample_rate = lib::av_buffersink_get_sample_rate(sink);
        lib::av_channel_layout_uninit(&ofilter->channel_layout);
        ret = lib::av_buffersink_get_ch_layout(sink, &ofilter->channel_layout);
        if (ret < 0) return failWith(ret);
    }

    // Set once the sources are built. ConfigureInputAudioFilter reads it on the next run to leave
    // out first_pts=0, which belongs to the first build alone.
    fg->reconfiguration = 1;

    for (const std::unique_ptr<TOutputFilter>& ofilter : fg->outputs) {
        TOutputStream* ost = ofilter->ost;
        if (!ost->enc) {
            FFLogger()->Log(this, llError, "Encoder (codec %s) not found for output stream #%d:%d",
                            lib::avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index);
            return failWith(AVERROR(EINVAL));
        }
        // An encoder without variable frame size needs blocks of a fixed number of samples. The
        // sink regroups the sound accordingly: with a frame size of 1024, frames of 1152 samples
        // still come out as 1024. It works on the sink's link, so it must follow the
        // configuration.
        if (ost->enc->type == AVMEDIA_TYPE_AUDIO && !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            lib::av_buffersink_set_frame_size(ofilter->filter, static_cast<unsigned>(ost->enc_ctx->frame_size));
    }

    // Frames that waited for the graph go in first, in arrival order. The source takes over the
    // frame's contents, so av_frame_free afterwards releases the emptied frame, or the full one if
    // the call failed.
    for (const std::unique_ptr<TInputFilter>& ifilter : fg->inputs) {
        while (lib::av_fifo_size(ifilter->frame_queue) >= static_cast<int>(sizeof(AVFrame*))) {
            AVFrame* frame = nullptr;
            lib::av_fifo_generic_read(ifilter->frame_queue, &frame, sizeof frame, nullptr);
            ret = lib::av_buffersrc_add_frame(ifilter->filter, frame);
            lib::av_frame_free(&frame);
            if (ret < 0) return failWith(ret);
        }
    }
    // A null frame tells the source that its input has ended, and nothing may be added after it.
    // That is why this loop follows the one that empties the queues.
    for (const std::unique_ptr<TInputFilter>& ifilter : fg->inputs) {
        if (!ifilter->eof) continue;
        ret = lib::av_buffersrc_add_frame(ifilter->filter, nullptr);
        if (ret < 0) return failWith(ret);
    }
    return 0;
}

// Sources -------------------------------------------------------------------------------------------

int TCustomFFmpegOpt::ConfigureInputFilter(TFilterGraph* AGraph, TInputFilter* AFilter, AVFilterInOut* APad) {
    TInputStream* ist = AFilter->ist;
    if (!ist->avdec) {
        FFLogger()->Log(this, llError, "No decoder for stream #%d:%d, filtering impossible", ist->file_index,
                        ist->st->index);
        return AVERROR_DECODER_NOT_FOUND;
    }
    // The pad's type decides, not the stream's: a subtitle stream bound to a video pad goes the
    // video way and gets its canvas there.
    switch (lib::avfilter_pad_get_type(APad->filter_ctx->input_pads, APad->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO: return ConfigureInputVideoFilter(AGraph, AFilter, APad);
    case AVMEDIA_TYPE_AUDIO: return ConfigureInputAudioFilter(AGraph, AFilter, APad);
    default: throw FFmpegException("Never occur");
    }
}

int TCustomFFmpegOpt::Sub2VideoPrepare(TInputStream* AStream, TInputFilter* AFilter) {
    int w = AFilter->width, h = AFilter->height;
    // Without a size of its own, the canvas takes the largest width and the largest height among
    // the file's video streams, each on its own: 1920x800 and 1440x1080 give 1920x1080.
    if (!w || !h) {
        const TInputFile& file = *Finput_files.at(static_cast<size_t>(AStream->file_index));
        for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
            const AVCodecParameters* par = file.ctx->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            w = std::max(w, par->width);
            h = std::max(h, par->height);
        }
        // Reached when a dimension is still unknown. A file without video ends up with 720x576,
        // and a width of 1000 without a height gives 1000x576.
        if (!(w && h)) {
            w = std::max(w, 720);
            h = std::max(h, 576);
        }
        lib::av_log(nullptr, AV_LOG_INFO, "sub2video: using %dx%d canvas\n", w, h);
    }
    // The canvas size goes to both records first; then a size known to the subtitle decoder
    // replaces that of the filter input. The canvas and the size announced to the source can
    // therefore differ.
    AStream->sub2video.w = AFilter->width = w;
    AStream->sub2video.h = AFilter->height = h;
    if (AStream->dec_ctx->width) AFilter->width = AStream->dec_ctx->width;
    if (AStream->dec_ctx->height) AFilter->height = AStream->dec_ctx->height;
    AStream->dec_ctx->pix_fmt = AV_PIX_FMT_BGRA;
    AFilter->format = AV_PIX_FMT_BGRA;
    // The frame is allocated once and kept with the stream, so configuring the graph again reuses
    // it instead of leaking the earlier one.
    if (!AStream->sub2video.frame) AStream->sub2video.frame = lib::av_frame_alloc();
    if (!AStream->sub2video.frame) return AVERROR(ENOMEM);
    AStream->sub2video.last_pts = INT64_MIN;
    AStream->sub2video.end_pts = INT64_MIN;
    AStream->sub2video.initialize = 1;
    return 0;
}

int TCustomFFmpegOpt::ConfigureInputVideoFilter(TFilterGraph* AGraph, TInputFilter* AFilter, AVFilterInOut* APad) {
    TInputStream* ist = AFilter->ist;
    const TInputFile& f = *Finput_files.at(static_cast<size_t>(ist->file_index));
    // A frame rate forced on the stream also sets the time base, so one tick is one frame: 25/1
    // gives 1/25. Otherwise the stream's own time base holds and the rate is the library's guess.
    const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : ist->st->time_base;
    const AVRational fr = ist->framerate.num ? ist->framerate : lib::av_guess_frame_rate(f.ctx, ist->st, nullptr);

    // The parameters carry the one thing the argument text cannot, the hardware frames context.
    // Just the struct is freed on leaving; the context stays with the input record, which lent it,
    // and the source takes its own reference.
    AVBufferSrcParameters* par = lib::av_buffersrc_parameters_alloc();
    if (!par) return AVERROR(ENOMEM);
    struct TParFree {
        AVBufferSrcParameters*& Par;
        ~TParFree() { lib::av_freep(&Par); }
    } parFree{par};
    // With -1 the later av_buffersrc_parameters_set call leaves the pixel format from the argument
    // text as it is.
    par->format = -1;

    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        FFLogger()->Log(this, llError, std::string("Cannot connect video filter to audio input"));
        return AVERROR(EINVAL);
    }
    // Must run before the arguments are built, because it fills in the width, height and format a
    // subtitle input does not have.
    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        const int ret = Sub2VideoPrepare(ist, AFilter);
        if (ret < 0) return ret;
    }

    AVRational sar = AFilter->sample_aspect_ratio;
    // A zero denominator would not be a valid ratio. 0/1 is the library's way to say the aspect is
    // unknown.
    if (!sar.den) sar = AVRational{0, 1};
    // A 1280x720 input at 25 frames a second with no known aspect and format number 0 gives
    // "video_size=1280x720:pix_fmt=0:time_base=1/25:pixel_aspect=0/1". The frame rate follows just
    // when both its parts are non-zero.
    std::string args =
        FormatOptionText("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFilter->width,
                         AFilter->height, AFilter->format, tb.num, tb.den, sar.num, sar.den);
    if (fr.num && fr.den) args += FormatOptionText(":frame_rate=%d/%d", fr.num, fr.den);
    const std::string name =
        FormatOptionText("graph %d input from stream %d:%d", AGraph->index, ist->file_index, ist->st->index);

    int ret = lib::avfilter_graph_create_filter(&AFilter->filter, lib::avfilter_get_by_name("buffer"), name.c_str(),
                                                args.c_str(), nullptr, AGraph->graph);
    if (ret < 0) return ret;
    par->hw_frames_ctx = AFilter->hw_frames_ctx;
    ret = lib::av_buffersrc_parameters_set(AFilter->filter, par);
    if (ret < 0) return ret;

    // last and pad mark the open end of the chain. Each inserted filter is linked to that end and
    // becomes the new one, so the order of the calls below is the order in which frames pass.
    AVFilterContext* last = AFilter->filter;
    int pad = 0;

    if (ist->autorotate) {
        const double theta = StreamRotation(ist->st);
        // Angles within one degree of a quarter turn use the exact filters: 90.4 is treated as 90.
        // Half a turn is a flip both ways. Other angles above one degree go to the rotate filter,
        // which wants radians, hence the *PI/180; at one degree or less the picture stays as it
        // is.
        if (std::fabs(theta - 90) < 1.0) {
            ret = InsertFilter(last, pad, "transpose", "clock");
        } else if (std::fabs(theta - 180) < 1.0) {
            ret = InsertFilter(last, pad, "hflip", nullptr);
            if (ret >= 0) ret = InsertFilter(last, pad, "vflip", nullptr);
        } else if (std::fabs(theta - 270) < 1.0) {
            ret = InsertFilter(last, pad, "transpose", "cclock");
        } else if (std::fabs(theta) > 1.0) {
            std::string rotate = FixedText(theta) + "*PI/180";
            if (rotate.size() > 63) rotate.resize(63);
            ret = InsertFilter(last, pad, "rotate", rotate.c_str());
        }
        if (ret < 0) return ret;
    }

    if (Fdo_deinterlace) {
        const std::string yadifName = FormatOptionText("deinterlace_in_%d_%d", ist->file_index, ist->st->index);
        ret = InsertFilter(last, pad, "yadif", "", yadifName.c_str());
        if (ret < 0) return ret;
    }

    // The trim ends the source chain, so frames outside the input's time range are dropped before
    // they reach the filters of the description.
    const int64_t start = InputTrimStart(f, Fcopy_ts, Fstart_at_zero);
    const std::string trimName = FormatOptionText("trim_in_%d_%d", ist->file_index, ist->st->index);
    ret = InsertTrim(start, f.recording_time, last, pad, trimName.c_str());
    if (ret < 0) return ret;

    return lib::avfilter_link(last, static_cast<unsigned>(pad), APad->filter_ctx, static_cast<unsigned>(APad->pad_idx));
}

int TCustomFFmpegOpt::ConfigureInputAudioFilter(TFilterGraph* AGraph, TInputFilter* AFilter, AVFilterInOut* APad) {
    TInputStream* ist = AFilter->ist;
    const TInputFile& f = *Finput_files.at(static_cast<size_t>(ist->file_index));
    if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_AUDIO) {
        FFLogger()->Log(this, llError, std::string("Cannot connect audio filter to non audio input"));
        return AVERROR(EINVAL);
    }

    const char* sampleFormat = lib::av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFilter->format));
    // The time base is one over the sample rate, so timestamps count samples: 48000 gives
    // "time_base=1/48000:sample_rate=48000".
    std::string args = FormatOptionText("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, AFilter->sample_rate,
                                        AFilter->sample_rate, sampleFormat ? sampleFormat : "none");
    // An unspecified layout has no mask to pass on, so just its count is given: stereo ends in
    // channel_layout=0x3, two channels of unknown position in channels=2.
    if (AFilter->channel_layout.order != AV_CHANNEL_ORDER_UNSPEC && AFilter->channel_layout.nb_channels)
        args += ":channel_layout=" + LayoutText(AFilter->channel_layout);
    else
        args += FormatOptionText(":channels=%d", AFilter->channels);
    const std::string name = FormatOptionText("graph_%d_in_%d_%d", AGraph->index, ist->file_index, ist->st->index);
    int ret = lib::avfilter_graph_create_filter(&AFilter->filter, lib::avfilter_get_by_name("abuffer"), name.c_str(),
                                                args.c_str(), nullptr, AGraph->graph);
    if (ret < 0) return ret;
    AVFilterContext* last = AFilter->filter;
    int pad = 0;

    // Maps an old command line option to its filter: it logs the matching -af form, then adds the
    // filter at the end of the chain. Graph index, filter and stream numbers make up the instance
    // name. It changes last and pad through the captured references.
    auto forward = [&](const char* AOption, const char* AFilterName, const std::string& AArgs, bool AFullStop) {
        FFLogger()->Log(this, llInfo,
                        AFullStop ? "%s is forwarded to lavfi similarly to -af %s=%s."
                                  : "%s is forwarded to lavfi similarly to -af %s=%s",
                        AOption, AFilterName, AArgs.c_str());
        const std::string filterName =
            FormatOptionText("graph_%d_%s_in_%d_%d", AGraph->index, AFilterName, ist->file_index, ist->st->index);
        return InsertFilter(last, pad, AFilterName, AArgs.c_str(), filterName.c_str());
    };

    if (Faudio_sync_method > 0) {
        std::string syncArgs = FormatOptionText("async=%d", Faudio_sync_method);
        // 0.1 is the resampler's own default, so it is not spelled out.
        if (Faudio_drift_threshold != 0.1f) syncArgs += ":min_hard_comp=" + FixedText(Faudio_drift_threshold);
        // Makes the sound start at timestamp 0, with silence filling a gap. In a graph rebuilt in
        // the middle of a stream it would fill the whole time already played, so it is left out
        // there.
        if (!AGraph->reconfiguration) syncArgs += ":first_pts=0";
        ret = forward("-async", "aresample", syncArgs, true);
        if (ret < 0) return ret;
    }
    // 256 means unchanged volume, so a setting of 128 becomes a factor of 0.5 and 512 a factor of
    // 2.
    if (Faudio_volume != 256) {
        FFLogger()->Log(this, llWarning, std::string("-vol has been deprecated. Use the volume audio filter instead."));
        ret = forward("-vol", "volume", FixedText(Faudio_volume / 256.0), false);
        if (ret < 0) return ret;
    }

    // Placed after the resampler, so the cut is made on the timestamps it has corrected.
    const int64_t start = InputTrimStart(f, Fcopy_ts, Fstart_at_zero);
    const std::string trimName = FormatOptionText("trim for input stream %d:%d", ist->file_index, ist->st->index);
    ret = InsertTrim(start, f.recording_time, last, pad, trimName.c_str());
    if (ret < 0) return ret;

    return lib::avfilter_link(last, static_cast<unsigned>(pad), APad->filter_ctx, static_cast<unsigned>(APad->pad_idx));
}

// Sinks ---------------------------------------------------------------------------------------------

int TCustomFFmpegOpt::ConfigureOutputFilter(TFilterGraph* AGraph, TOutputFilter* AFilter, AVFilterInOut* APad) {
    if (!AFilter->ost) FatalErrorFmt("Filter %s has an unconnected output", AFilter->name.c_str());
    switch (lib::avfilter_pad_get_type(APad->filter_ctx->output_pads, APad->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO: return ConfigureOutputVideoFilter(AGraph, AFilter, APad);
    case AVMEDIA_TYPE_AUDIO: return ConfigureOutputAudioFilter(AGraph, AFilter, APad);
    default: throw FFmpegException("Never occur");
    }
}

int TCustomFFmpegOpt::ConfigureOutputVideoFilter(TFilterGraph* AGraph, TOutputFilter* AFilter, AVFilterInOut* APad) {
    TOutputStream* ost = AFilter->ost;
    const TOutputFile& of = *Foutput_files.at(static_cast<size_t>(ost->file_index));
    // The chain grows from the open pad of the description towards the sink. The sink is created
    // first but linked last, once scaling, format and trim stand between them.
    AVFilterContext* last = APad->filter_ctx;
    int pad = APad->pad_idx;

    const std::string name = FormatOptionText("out_%d_%d", ost->file_index, ost->index);
    int ret = lib::avfilter_graph_create_filter(&AFilter->filter, lib::avfilter_get_by_name("buffersink"), name.c_str(),
                                                nullptr, nullptr, AGraph->graph);
    if (ret < 0) return ret;

    // Without a requested size no scaler is added. The size comes first in the arguments, followed
    // by the stream's scaler options: "1280:720:flags=bicubic".
    if (AFilter->width || AFilter->height) {
        std::string args = FormatOptionText("%d:%d", AFilter->width, AFilter->height);
        const AVDictionaryEntry* e = nullptr;
        while ((e = lib::av_dict_get(ost->sws_dict, "", e, AV_DICT_IGNORE_SUFFIX)))
            args += std::string(":") + e->key + "=" + e->value;
        const std::string scaleName = FormatOptionText("scaler_out_%d_%d", ost->file_index, ost->index);
        ret = InsertFilter(last, pad, "scale", args.c_str(), scaleName.c_str());
        if (ret < 0) return ret;
    }

    // The encoder's whole list: a cut one would end mid-name.
    const std::string formats = AFilter->ChoosePixFmts(AGraph->graph);
    // With no names the encoder sets no limit, or the format is to be kept as it comes, so no
    // format filter is added and the sink takes what the graph delivers.
    if (!formats.empty()) {
        const std::string formatName = FormatOptionText("format_output_%d_%d", ost->file_index, ost->index);
        ret = InsertFilter(last, pad, "format", formats.c_str(), formatName.c_str());
        if (ret < 0) return ret;
    }

    const std::string trimName = FormatOptionText("trim_out_%d_%d", ost->file_index, ost->index);
    ret = InsertTrim(of.start_time, of.recording_time, last, pad, trimName.c_str());
    if (ret < 0) return ret;
    return lib::avfilter_link(last, static_cast<unsigned>(pad), AFilter->filter, 0);
}

int TCustomFFmpegOpt::ConfigureOutputAudioFilter(TFilterGraph* AGraph, TOutputFilter* AFilter, AVFilterInOut* APad) {
    TOutputStream* ost = AFilter->ost;
    const TOutputFile& of = *Foutput_files.at(static_cast<size_t>(ost->file_index));
    AVCodecContext* codec = ost->enc_ctx;
    AVFilterContext* last = APad->filter_ctx;
    int pad = APad->pad_idx;

    const std::string name = FormatOptionText("out_%d_%d", ost->file_index, ost->index);
    int ret = lib::avfilter_graph_create_filter(&AFilter->filter, lib::avfilter_get_by_name("abuffersink"),
                                                name.c_str(), nullptr, nullptr, AGraph->graph);
    if (ret < 0) return ret;
    // Lets the sink accept sound that has a channel count but no layout. Without it such input
    // could not be negotiated. The option sits in the filter's private part, which is why children
    // are searched.
    ret = lib::av_opt_set_int(AFilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) return ret;

    auto append = [&](const char* AFilterName, const std::string& AInstance, const std::string& AArgs) {
        return InsertFilter(last, pad, AFilterName, AArgs.c_str(), AInstance.c_str());
    };

    if (ost->audio_channels_mapped) {
        AVChannelLayout layout{};
        lib::av_channel_layout_default(&layout, ost->audio_channels_mapped);
        std::string pan = LayoutText(layout);
        lib::av_channel_layout_uninit(&layout);
        // The text begins with the output layout and then names a source per channel: a stereo
        // swap reads "0x3|c0=c1|c1=c0". Channels mapped to -1 get no entry, and pan leaves those
        // silent.
        for (int i = 0; i < ost->audio_channels_mapped; ++i)
            if (ost->audio_channels_map[static_cast<size_t>(i)] != -1)
                pan += FormatOptionText("|c%d=c%d", i, ost->audio_channels_map[static_cast<size_t>(i)]);
        if (pan.size() > 8191) pan.resize(8191);
        FFLogger()->Log(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel", "pan",
                        pan.c_str());
        ret = append("pan", "pan", pan);
        if (ret < 0) return ret;
    }

    if (codec->ch_layout.nb_channels && codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        // The count is saved first because av_channel_layout_uninit clears the layout. An encoder
        // set to two channels without a layout becomes stereo here.
        const int channels = codec->ch_layout.nb_channels;
        lib::av_channel_layout_uninit(&codec->ch_layout);
        lib::av_channel_layout_default(&codec->ch_layout, channels);
    }

    const std::string sampleFmts = AFilter->ChooseSampleFmts();
    const std::string sampleRates = AFilter->ChooseSampleRates();
    std::string channelLayouts = AFilter->ChooseChannelLayouts();
    // Replaces the encoder's list with one layout. It is empty unless the target names no
    // channels, so a layout asked for by the user is not touched.
    if (const std::string usual = UsualLayoutOfInput(*AGraph, *AFilter); !usual.empty()) channelLayouts = usual;
    if (!sampleFmts.empty() || !sampleRates.empty() || !channelLayouts.empty()) {
        // One aformat filter carries the limits that exist, such as
        // "sample_fmts=fltp:sample_rates=48000:channel_layouts=0x3:". The option parser accepts
        // the colon at the end.
        std::string args;
        if (!sampleFmts.empty()) args += "sample_fmts=" + sampleFmts + ":";
        if (!sampleRates.empty()) args += "sample_rates=" + sampleRates + ":";
        if (!channelLayouts.empty()) args += "channel_layouts=" + channelLayouts + ":";
        ret = append("aformat", FormatOptionText("format_output_%d_%d", ost->file_index, ost->index), args);
        if (ret < 0) return ret;
    }

    // apad adds silence without end, so it is used just where something else can end the file: the
    // shortest option is on and the output has a video stream.
    if (!ost->apad.empty() && of.shortest) {
        bool hasVideo = false;
        for (unsigned i = 0; i < of.ctx->nb_streams; ++i)
            hasVideo = hasVideo || of.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (hasVideo) {
            FFLogger()->Log(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-apad", "apad",
                            ost->apad.c_str());
            ret = append("apad", "apad", ost->apad);
            if (ret < 0) return ret;
        }
    }

    // The trim stands after apad, so an output duration also limits the added silence.
    const std::string trimName = FormatOptionText("trim for output stream %d:%d", ost->file_index, ost->index);
    ret = InsertTrim(of.start_time, of.recording_time, last, pad, trimName.c_str());
    if (ret < 0) return ret;
    return lib::avfilter_link(last, static_cast<unsigned>(pad), AFilter->filter, 0);
}

// Chain helpers -------------------------------------------------------------------------------------

int InsertTrim(int64_t AStartTime, int64_t ADuration, AVFilterContext*& ALastFilter, int& APadIndex,
               const char* AName) {
    // INT64_MAX means no limit and AV_NOPTS_VALUE no start. With both, nothing is inserted and the
    // chain end stays where it is.
    if (ADuration == INT64_MAX && AStartTime == AV_NOPTS_VALUE) return 0;
    const bool video = lib::avfilter_pad_get_type(ALastFilter->output_pads, APadIndex) == AVMEDIA_TYPE_VIDEO;
    const char* filterName = video ? "trim" : "atrim";
    const AVFilter* trim = lib::avfilter_get_by_name(filterName);
    if (!trim) {
        lib::av_log(nullptr, AV_LOG_ERROR, "%s filter not present, cannot limit recording time.\n", filterName);
        return AVERROR_FILTER_NOT_FOUND;
    }
    // Allocated without being initialised, because the limits are set as numeric options and must
    // be in place before avfilter_init_str runs. The graph owns the filter from here, so the error
    // returns need not free it.
    AVFilterContext* ctx = lib::avfilter_graph_alloc_filter(ALastFilter->graph, trim, AName);
    if (!ctx) return AVERROR(ENOMEM);
    int ret = 0;
    // Both values are whole microseconds: a start of 2000000 and a duration of 5000000 keep five
    // seconds from second 2 on. A limit that is not given is left at the filter's default.
    if (ADuration != INT64_MAX) ret = lib::av_opt_set_int(ctx, "durationi", ADuration, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 && AStartTime != AV_NOPTS_VALUE)
        ret = lib::av_opt_set_int(ctx, "starti", AStartTime, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        lib::av_log(ctx, AV_LOG_ERROR, "Error configuring the %s filter", filterName);
        return ret;
    }
    ret = lib::avfilter_init_str(ctx, nullptr);
    if (ret < 0) return ret;
    ret = lib::avfilter_link(ALastFilter, static_cast<unsigned>(APadIndex), ctx, 0);
    if (ret < 0) return ret;
    // The chain end moves on after the link has succeeded. The trim has a single output, so the
    // pad index returns to 0 even if the chain began at another pad.
    ALastFilter = ctx;
    APadIndex = 0;
    return 0;
}

// Creates and initialises a filter in the chain's own graph and links it behind the current end.
// Without an instance name the filter's own name is used. On failure the caller's chain end is
// unchanged, and a filter already created is freed with the graph.
int InsertFilter(AVFilterContext*& ALastFilter, int& APadIndex, const char* AFilterName, const char* AArgs,
                 const char* AInstanceName) {
    AVFilterContext* ctx = nullptr;
    int ret = lib::avfilter_graph_create_filter(&ctx, lib::avfilter_get_by_name(AFilterName),
                                                AInstanceName ? AInstanceName : AFilterName, AArgs, nullptr,
                                                ALastFilter->graph);
    if (ret < 0) return ret;
    ret = lib::avfilter_link(ALastFilter, static_cast<unsigned>(APadIndex), ctx, 0);
    if (ret < 0) return ret;
    ALastFilter = ctx;
    APadIndex = 0;
    return 0;
}

// The list may be wider than the encoder's official one, so both callers ask for it just when
// strict_std_compliance is at the unofficial level or below.
const AVPixelFormat* UnofficialPixelFormats(AVCodecID ACodecId, const AVPixelFormat* ADefault) {
    if (ACodecId == AV_CODEC_ID_MJPEG) return MjpegFormats;
    if (ACodecId == AV_CODEC_ID_LJPEG) return LjpegFormats;
    return ADefault;
}

AVPixelFormat ChoosePixelFormat(AVStream*, AVCodecContext* AEncoderContext, const AVCodec* ACodec,
                                AVPixelFormat ATarget) {
    // An encoder without a format list states no limit, so the wanted format passes unchanged.
    if (!ACodec || !ACodec->pix_fmts) return ATarget;
    const AVPixFmtDescriptor* desc = lib::av_pix_fmt_desc_get(ATarget);
    // An even number of components means one of them is alpha: 2 for grey with alpha, 4 for colour
    // with alpha, against 1 and 3 without. It makes the comparison below count a lost alpha
    // channel.
    const int hasAlpha = desc ? desc->nb_components % 2 == 0 : 0;
    const AVPixelFormat* p = ACodec->pix_fmts;
    if (AEncoderContext->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL)
        p = UnofficialPixelFormats(AEncoderContext->codec_id, p);
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (; *p != AV_PIX_FMT_NONE; ++p) {
        // Keeps the better of the best so far and the current entry, measured by what a conversion
        // from ATarget would lose. An exact match leaves at once, without the warning; an empty
        // list gives AV_PIX_FMT_NONE.
        best = lib::av_find_best_pix_fmt_of_2(best, *p, ATarget, hasAlpha, nullptr);
        if (*p == ATarget) return ATarget;
    }
    if (ATarget != AV_PIX_FMT_NONE) {
        const char* targetName = lib::av_get_pix_fmt_name(ATarget);
        const char* bestName = lib::av_get_pix_fmt_name(best);
        lib::av_log(nullptr, AV_LOG_WARNING,
                    "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
                    targetName ? targetName : "none", ACodec->name, bestName ? bestName : "none");
    }
    return best;
}

// Encoder constraints ---------------------------------------------------------------------------------

std::string TOutputFilter::ChoosePixFmts(AVFilterGraph* AGraph) const {
    AVCodecContext* enc = ost->enc_ctx;
    // Applied to the encoder first, because the choices below read strict_std_compliance to decide
    // between the official and the wider format list.
    if (const AVDictionaryEntry* strict = lib::av_dict_get(ost->encoder_opts, "strict", nullptr, 0))
        lib::av_opt_set(enc, "strict", strict->value, 0);
    if (ost->keep_pix_fmt) {
        // With automatic conversion off, a format that does not fit makes the configuration fail
        // instead of being converted unnoticed. An encoder with no format set then gives an empty
        // text, which means no format filter.
        if (AGraph) lib::avfilter_graph_set_auto_convert(AGraph, AVFILTER_AUTO_CONVERT_NONE);
        if (enc->pix_fmt == AV_PIX_FMT_NONE) return std::string();
        return lib::av_get_pix_fmt_name(enc->pix_fmt);
    }
    // A format set on the encoder narrows the choice to one name: itself if the encoder takes it,
    // otherwise the nearest one.
    if (enc->pix_fmt != AV_PIX_FMT_NONE) {
        const char* name = lib::av_get_pix_fmt_name(ChoosePixelFormat(ost->st, enc, ost->enc, enc->pix_fmt));
        return name ? name : std::string();
    }
    if (ost->enc && ost->enc->pix_fmts) {
        const AVPixelFormat* p = ost->enc->pix_fmts;
        if (enc->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL) p = UnofficialPixelFormats(enc->codec_id, p);
        // With no format set, the names of the encoder's formats are offered together and the
        // graph's negotiation picks among them.
        std::vector<std::string> names;
        for (; *p != AV_PIX_FMT_NONE; ++p)
            names.push_back(lib::av_get_pix_fmt_name(*p));
        return Join(names);
    }
    return std::string();
}

std::string TOutputFilter::ChooseSampleFmts() const {
    // A fixed format wins over the encoder's list, with -1 meaning none is fixed. After a
    // successful configuration it holds the negotiated format. The list ends at a -1 entry or at
    // its last element.
    if (format != -1) {
        const char* name = lib::av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
        return name ? name : std::string();
    }
    std::vector<std::string> names;
    for (int32_t f : formats) {
        if (f == -1) break;
        names.push_back(lib::av_get_sample_fmt_name(static_cast<AVSampleFormat>(f)));
    }
    return Join(names);
}

std::string TOutputFilter::ChooseSampleRates() const {
    // Zero means no rate is fixed. Otherwise the encoder's rates are listed up to the first zero,
    // so 48000, 44100, 0 becomes "48000|44100".
    if (sample_rate) return std::to_string(sample_rate);
    std::vector<std::string> rates;
    for (int32_t rate : sample_rates) {
        if (!rate) break;
        rates.push_back(std::to_string(rate));
    }
    return Join(rates);
}

std::string TOutputFilter::ChooseChannelLayouts() const {
    // A layout with channels is a fixed choice and wins. Otherwise the encoder's layouts are
    // listed up to an entry without channels: mono and stereo become "0x4|0x3".
    if (channel_layout.nb_channels) return LayoutText(channel_layout);
    std::vector<std::string> layouts;
    for (const AVChannelLayout& layout : channel_layouts) {
        if (!layout.nb_channels) break;
        layouts.push_back(LayoutText(layout));
    }
    return Join(layouts);
}

} // namespace engine
