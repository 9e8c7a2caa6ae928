// The judgement of whole or cut on arbitrary bytes: opened from a file as an
// input is, then what its container declares read, judged and asked whether
// it states its length. Nothing may crash, hang or walk without end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/whole_file.h"

namespace {

// One file per process, written again for every input.
const std::string& InputFile() {
    static const std::string name = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/whole_fuzz_XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        return pattern;
    }();
    return name;
}

bool Setup() {
    if (!engine::FFLoader().Load(engine::EngineLibraries)) return false;
    // The libraries' complaints about broken input are the expected case.
    engine::FFLogger()->SetLogLevel(engine::llQuiet);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool ready = Setup();
    if (!ready) std::abort();

    std::FILE* file = std::fopen(InputFile().c_str(), "wb");
    if (!file) std::abort();
    if (ASize > 0 && std::fwrite(AData, 1, ASize, file) != ASize) std::abort();
    std::fclose(file);

    using namespace engine;
    AVDictionary* options = nullptr;
    // Small probes keep one input quick.
    lib::av_dict_set(&options, "probesize", "65536", 0);
    lib::av_dict_set(&options, "analyzeduration", "500000", 0);
    if (OpenAsStream(InputFile())) lib::av_dict_set(&options, "seekable", "0", 0);
    AVFormatContext* context = nullptr;
    const int opened = lib::avformat_open_input(&context, InputFile().c_str(), nullptr, &options);
    lib::av_dict_free(&options);
    if (opened < 0) return 0;
    ReadDataToEnd(context);
    if (lib::avformat_find_stream_info(context, nullptr) >= 0) {
        const TDeclaredExtent extent = ReadDeclaredExtent(context, TInputDescriptor());
        if (extent.StreamLengths.size() != context->nb_streams || extent.StreamWithin.size() != context->nb_streams)
            std::abort();
        (void)CutReason(extent, false);
        (void)CutReason(extent, true);
        (void)StatesLength(context, extent);
        (void)StatesLength(context);
    }
    lib::avformat_close_input(&context);
    return 0;
}
