// The SVG renderer in tests: the build's own (PALLO_SVG_RENDER, chosen during
// static initialisation of each test binary that renders SVG files) and
// stand-ins beside this file (PALLO_SVG_STAND_INS) that fail as a renderer
// can: one that aborts, one that never answers.
#pragma once

#include <string>

#include "platform/svg/svg_file_render.h"

namespace test_support {

inline bool UseBuiltSvgRender() {
    plat::SetSvgRenderProgram(PALLO_SVG_RENDER);
    return true;
}

inline std::string AbortingSvgRender() {
    return PALLO_SVG_STAND_INS "/svg_render_aborts.sh";
}
inline std::string SilentSvgRender() {
    return PALLO_SVG_STAND_INS "/svg_render_silent.sh";
}

// Gives the build's renderer back when it goes.
struct TSvgRenderReset {
    ~TSvgRenderReset() { UseBuiltSvgRender(); }
};

} // namespace test_support
