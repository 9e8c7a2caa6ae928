// Handlers of options that need opened inputs, outputs or the hardware-device
// registry (stream and channel mapping, -target, hardware devices). The engine
// cannot serve them yet, so they refuse the option with a clear text instead
// of letting it pass unnoticed.
#include "engine/ffmpeg_opt.h"

#include "engine/ff_logger.h"

namespace engine {

int TCustomFFmpegOpt::RefuseWithoutInputs(const char* opt) {
    OptionErrorText = FormatOptionText("Option \"%s\" is not supported yet", opt);
    FFLogger()->Log(this, llError, OptionErrorText);
    return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::OptMap(TFileOptionsContext*, const char* opt, const char*) {
    return RefuseWithoutInputs(opt);
}

int TCustomFFmpegOpt::OptMapChannel(TFileOptionsContext*, const char* opt, const char*) {
    return RefuseWithoutInputs(opt);
}

int TCustomFFmpegOpt::OptTarget(TFileOptionsContext*, const char* opt, const char*) {
    return RefuseWithoutInputs(opt);
}

int TCustomFFmpegOpt::OptInitHwDevice(TFileOptionsContext*, const char* opt, const char*) {
    return RefuseWithoutInputs(opt);
}

int TCustomFFmpegOpt::OptFilterHwDevice(TFileOptionsContext*, const char* opt, const char*) {
    return RefuseWithoutInputs(opt);
}

} // namespace engine
