// Owning pointers for the media libraries' objects, freed through the
// loader's cells, so that no error path leaks them. An object that outlives
// its library (freed after unloading) is dropped, not freed through a null cell.
#pragma once

#include <memory>

#include "engine/ff_loader.h"

namespace engine {

struct TAVFree {
    void operator()(AVDictionary* d) const {
        if (lib::av_dict_free) lib::av_dict_free(&d);
    }
    void operator()(AVFrame* f) const {
        if (lib::av_frame_free) lib::av_frame_free(&f);
    }
    void operator()(AVPacket* p) const {
        if (lib::av_packet_free) lib::av_packet_free(&p);
    }
    void operator()(AVCodecContext* c) const {
        if (lib::avcodec_free_context) lib::avcodec_free_context(&c);
    }
    void operator()(AVFilterGraph* g) const {
        if (lib::avfilter_graph_free) lib::avfilter_graph_free(&g);
    }
    void operator()(SwrContext* s) const {
        if (lib::swr_free) lib::swr_free(&s);
    }
    void operator()(SwsContext* s) const {
        if (lib::sws_freeContext) lib::sws_freeContext(s);
    }
};

using TDictionaryPtr = std::unique_ptr<AVDictionary, TAVFree>;
using TFramePtr = std::unique_ptr<AVFrame, TAVFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TAVFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TAVFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TAVFree>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TAVFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TAVFree>;

// An opened input: avformat_close_input.
struct TInputContextFree {
    void operator()(AVFormatContext* s) const {
        if (lib::avformat_close_input) lib::avformat_close_input(&s);
    }
};
using TInputContextPtr = std::unique_ptr<AVFormatContext, TInputContextFree>;

// A context not (or no longer) attached to an opened input; an output's I/O
// context is closed with it.
struct TFormatContextFree {
    void operator()(AVFormatContext* s) const {
        if (!lib::avformat_free_context) return;
        if (s->oformat && !(s->oformat->flags & AVFMT_NOFILE) && s->pb) lib::avio_closep(&s->pb);
        lib::avformat_free_context(s);
    }
};
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextFree>;

} // namespace engine
