// A graphic control painted solid red: a mark to find in a present.
#pragma once

#include <cstdint>

#include "platform/graphics/color.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/utils.h"

namespace kiv_test {

class TMark : public kiv::TKivUIGraphicControl {
public:
    using kiv::TKivUIGraphicControl::TKivUIGraphicControl;
    void DrawControlRect(plat::TBitmap32* Dst, plat::TRect R, uint8_t A) override {
        kiv::FillFrameRectAlpha(*Dst, R, plat::clRed, true, A, 1.0);
    }
};

} // namespace kiv_test
