// The judgement of whole or cut on arbitrary bytes: opened from a file as an
// input is, then what its container declares read, judged and asked whether
// it states its length. Nothing may crash, hang or walk without end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/whole_file.h"
#include "tests/fuzz/media_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    fuzz::LoadMediaLibraries(engine::EngineLibraries);
    const std::string& input = fuzz::WriteMediaInput("whole_fuzz", AData, ASize);

    using namespace engine;
    AVDictionary* options = nullptr;
    // Small probes keep one input quick.
    lib::av_dict_set(&options, "probesize", "65536", 0);
    lib::av_dict_set(&options, "analyzeduration", "500000", 0);
    OpenAsStreamWhereWrapped(input, &options);
    AVFormatContext* context = nullptr;
    const int opened = lib::avformat_open_input(&context, input.c_str(), nullptr, &options);
    lib::av_dict_free(&options);
    if (opened < 0) return 0;
    ReadDataToEnd(context);
    if (lib::avformat_find_stream_info(context, nullptr) >= 0) {
        const TDeclaredExtent extent = ReadDeclaredExtent(context, TInputDescriptor());
        if (extent.StreamLengths.size() != context->nb_streams || extent.StreamWithin.size() != context->nb_streams)
            std::abort();
        (void)CutReason(extent);
        (void)CutReason(extent, {true, true, true});
        (void)StatesLength(context, extent);
        (void)StatesLength(context);
    }
    lib::avformat_close_input(&context);
    return 0;
}
