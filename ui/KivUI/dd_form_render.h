// The show and hide animations of the Kiv form decorators as free functions:
// which animations a style runs, and one frame of each style rendered from
// the finished form picture. Both decorators (the DD form and the standard
// form) play the same styles through these.
#pragma once

#include <cstdint>

#include "platform/graphics/bitmap32.h"
#include "platform/window/window.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/core.h"

namespace kiv {

// One integer animation of a show or hide (unused when Used is false).
struct TKivShowHideAnim {
    bool Used = false;
    int StartValue = 0;
    int StopValue = 0;
    TKivUIInterpolationType Interpolation = FIntLinear;
    TKivUIAnimationType AnimationType = FAniIn;
    float Duration = 0; // seconds
};

// The main animation (its value v drives the renderer) and the optional alpha
// animation (its value a, 0..100, is the opacity of some styles).
struct TKivShowHidePlan {
    TKivShowHideAnim Main;
    TKivShowHideAnim Alpha;
    bool UsesCache = false; // the renderer draws into the scratch picture
};

// The animations of Style for a show (Show true) or a hide of a W x H form
// running T seconds. FfsNone and unknown styles give an unused plan.
TKivShowHidePlan KivShowHidePlan(TKivFormShowStyle Style, bool Show, int W, int H, float T);

// Whether a style has an alpha animation (a); without one a is ignored.
bool KivShowHideHasAlpha(TKivFormShowStyle Style);

// One rendered frame: Picture (premultiplied like the form picture, either
// the form picture itself or the scratch picture) goes to the screen at
// Position with Size and ConstantAlpha.
struct TKivShowHideFrame {
    const plat::TBitmap32* Picture = nullptr; // null: nothing to present
    plat::TPoint Position;
    plat::TSize Size;
    uint8_t ConstantAlpha = 255;
};

// What a renderer reads: the finished form picture (premultiplied), the
// animation values v and a, the decorator's Alpha, the form's bounds when the
// animation started and the DPI factor (the slider's travel). The picture's
// draw mode and resampler are set for the scaling and put back afterwards.
struct TKivShowHideInput {
    plat::TBitmap32* FormBmp = nullptr;
    int V = 0;
    int A = 100;
    uint8_t Alpha = 255;
    plat::TRect Bounds;
    double Dfactor = 1.0;
};

// Renders one frame of Style into Cache (reused between frames). An empty
// picture, FfsNone or an unknown style give a frame without a picture.
TKivShowHideFrame KivRenderShowHide(TKivFormShowStyle Style, const TKivShowHideInput& In, plat::TBitmap32& Cache);

// Presents a frame on Wnd: the premultiplied picture is made straight in
// Scratch; without per-pixel alpha the window stays fully opaque. False when
// there is nothing to present or the layer refused it.
bool KivPresentShowHideFrame(plat::HWND Wnd, const TKivShowHideFrame& Frame, plat::TBitmap32& Scratch);

// Straight colour of a premultiplied pixel.
plat::TColor32 KivUnpremultiply(plat::TColor32 C);
// The same for N pixels of a row.
void KivUnpremultiplyRow(const plat::TColor32* Src, plat::TColor32* Dst, int N);

} // namespace kiv
