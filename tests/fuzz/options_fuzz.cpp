// Option strings: the bytes up to the first zero byte are an output's option
// string, the rest an input's. Both go through the engine's word splitting
// and the option table's parsing as a job's strings do; no file is opened.
// Options whose handlers reach outside the parse (files, devices, the
// process-wide allocation limit and CPU flags) are left out, so an input that
// names one is passed over.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/ffmpeg_opt.h"

namespace {

class TFuzzEngine : public engine::TCustomFFmpegOpt {
public:
    TFuzzEngine() { InitOptionDef(); }

protected:
    int OptVideoHookBitsPixel(engine::TFileOptionsContext*, const char*, const char*) override { return 0; }
};

// Names (without "-", "no" or a ":" specifier) of options that open files or
// devices, or change state of the whole process.
bool ReachesOutside(const std::string& AName) {
    static const char* const Names[] = {
        "progress", "filter_script",  "filter_complex_script", "fpre",       "vpre", "apre", "spre", "max_alloc",
        "cpuflags", "init_hw_device", "filter_hw_device",      "qsv_device",
    };
    for (const char* name : Names)
        if (AName == name) return true;
    return false;
}

bool Acceptable(const std::string& AOptions) {
    engine::TWordList words(AOptions);
    for (int i = 0; i < words.Count(); ++i) {
        const char* word = words.Words()[i];
        if (word[0] != '-') continue;
        std::string name(word + 1);
        name = name.substr(0, name.find(':'));
        if (ReachesOutside(name) || (name.rfind("no", 0) == 0 && ReachesOutside(name.substr(2)))) return false;
    }
    return true;
}

void Parse(TFuzzEngine& AEngine, const std::string& AOptions, bool AOutput) {
    engine::TFileOptionsContext context;
    AEngine.InitOptions(context);
    try {
        AEngine.ParseOptions(context, AOptions, "", AOutput ? "output file" : "input file",
                             AOutput ? "out.mp4" : "in.mp4", AOutput ? engine::OPT_OUTPUT : engine::OPT_INPUT);
    } catch (const std::exception&) {
        // Numbers and times that cannot be read raise: that is their answer.
    }
    AEngine.UninitOptions(context);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!engine::FFLoader().Load(engine::EngineLibraries)) return 0;
    engine::FFLogger()->SetLogLevel(engine::llQuiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (ASize > 4096 || !engine::FFLoader().Loaded(engine::EngineLibraries)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
    const size_t zero = bytes.find('\0');
    const std::string output = bytes.substr(0, zero);
    const std::string input = zero == std::string::npos ? std::string() : bytes.substr(zero + 1);
    if (!Acceptable(output) || !Acceptable(input)) return 0;

    TFuzzEngine engine;
    Parse(engine, input, false);
    Parse(engine, output, true);
    // The log level options act on the process-wide logger.
    engine::FFLogger()->SetLogLevel(engine::llQuiet);
    return 0;
}
