// Filter graphs of the engine: the graph records are in ffmpeg_opt.h and the
// engine object's graph methods in ffmpeg_filter.cpp; these are the helpers
// that the decoding side and the tests use on their own.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include "engine/ffmpeg_opt.h"

namespace engine {

// Copies a decoded frame's parameters into AFilter before a (re)configuration.
int InputFilterParametersFromFrame(TInputFilter* AFilter, const AVFrame* AFrame);

// Inserts a trim (video) or atrim filter after ALastFilter unless neither a
// start (AV_NOPTS_VALUE: none) nor a duration (INT64_MAX: none) limits it.
int InsertTrim(int64_t AStartTime, int64_t ADuration, AVFilterContext*& ALastFilter, int& APadIndex, const char* AName);
// Inserts AFilterName with AArgs after ALastFilter, named AInstanceName (or
// after the filter); it becomes the new end of the chain.
int InsertFilter(AVFilterContext*& ALastFilter, int& APadIndex, const char* AFilterName, const char* AArgs,
                 const char* AInstanceName = nullptr);

// The encoder's pixel formats under unofficial compliance (AV_PIX_FMT_NONE
// ends the list); ADefault for codecs without a list of their own.
const AVPixelFormat* UnofficialPixelFormats(AVCodecID ACodecId, const AVPixelFormat* ADefault);
// ATarget when the encoder takes it, else the encoder's best match (logged).
AVPixelFormat ChoosePixelFormat(AVStream* AStream, AVCodecContext* AEncoderContext, const AVCodec* ACodec,
                                AVPixelFormat ATarget);

} // namespace engine
