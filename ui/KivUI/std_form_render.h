// The frames of the standard form's show and hide animations: one frame of
// a style from the form picture, and where and how opaque it is presented.
// Internal to the standard form decorator.
#pragma once

#include <cstdint>

#include "ui/KivUI/animate.h"
#include "ui/KivUI/core.h"

namespace kiv {

struct TStdFormFrameIn {
    const TBitmap32* Picture = nullptr; // the form picture
    int Value = 0;                      // the main tween's value
    int AlphaPercent = -1;              // the alpha tween's value; -1 without one
    uint8_t AlphaBlendValue = 255;      // the form's own opacity
    TRect Bounds;                       // the form's bounds
    TRect Saved;                        // the bounds saved at the start
    int Slide150 = 150;                 // the sliders' run, 150 at the form's DPI
};

struct TStdFormFrameOut {
    const TBitmap32* Picture = nullptr;
    TPoint Position;
    TSize Size;
    uint8_t Alpha = 255;
};

// False when there is nothing to present (no picture).
bool RenderStdFormFrame(TKivFormShowStyle Style, const TStdFormFrameIn& In, TBitmap32& Cache, TStdFormFrameOut& Out);

// Posted to the form when a hide ends while the main form closes: the
// animation engine then delivers no end of its own.
constexpr plat::UINT WM_KIV_STDFORM_HIDE_END = plat::WM_APP + 0x3F41;

// The main tween, which also tells when its run has reached its end.
class TStdFormAnimation : public TKivUIIntegerAnimation {
public:
    bool AtEnd() const { return FTime >= Duration(); }
};

} // namespace kiv
