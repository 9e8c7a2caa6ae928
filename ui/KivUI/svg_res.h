// The built-in pictures the Kiv library draws where a control has no skin
// item: caption buttons, check and radio boxes, marks and arrows. Each is an
// SVG document compiled into the library and rendered once per DPI factor.
#pragma once

#include "platform/graphics/bitmap32.h"
#include "ui/KivUI/base_com.h"

namespace kiv {

// Strip name, SVG file under svgres/, frame width and height in units, frames.
#define KIV_SVG_RES_STRIPS(X)                              \
    X(BtnClose, btn_close, 46, 30, 4)                      \
    X(CheckBox, check_box, 12, 12, 8)                      \
    X(RadioBox, radio_box, 12, 12, 8)                      \
    X(HalfCheck, half_check, 12, 12, 12)                   \
    X(Check, check, 16, 16, 1)                             \
    X(Radio, radio, 16, 16, 1)                             \
    X(ArrowDown, arrow_down, 14, 14, 4)                    \
    X(ArrowUp, arrow_up, 14, 14, 4)                        \
    X(ArrowRight, arrow_right, 14, 14, 4)                  \
    X(ArrowLeft, arrow_left, 14, 14, 4)                    \
    X(ArrowDownSmall, arrow_down_small, 7, 7, 4)           \
    X(ArrowUpSmall, arrow_up_small, 7, 7, 4)               \
    X(BtnMax, btn_max, 46, 30, 4)                          \
    X(BtnRestore, btn_restore, 46, 30, 4)                  \
    X(BtnMin, btn_min, 46, 30, 4)                          \
    X(BtnMenu, btn_menu, 46, 30, 4)                        \
    X(BtnSkin, btn_skin, 46, 30, 4)

class TKivSvgResManager {
public:
    enum TStrip {
#define KIV_SVG_RES_ENUM(Name, File, W, H, Frames) sr##Name,
        KIV_SVG_RES_STRIPS(KIV_SVG_RES_ENUM)
#undef KIV_SVG_RES_ENUM
            srCount
    };

    TKivSvgResManager();
    TKivSvgResManager(const TKivSvgResManager&) = delete;
    TKivSvgResManager& operator=(const TKivSvgResManager&) = delete;

    double Dfactor() const { return FDfactor; }
    // Another factor drops every rendered picture; the same one keeps them.
    void SetDfactor(double Value);

    // Rendered at the current factor on first read; owned by the manager and
    // valid until the factor changes.
#define KIV_SVG_RES_GETTER(Name, File, W, H, Frames) \
    TBitmap32& Name() { return Strip(sr##Name); }
    KIV_SVG_RES_STRIPS(KIV_SVG_RES_GETTER)
#undef KIV_SVG_RES_GETTER
    TBitmap32& GetArrowDown() { return ArrowDown(); }
    TBitmap32& GetCheckBox() { return CheckBox(); }
    TBitmap32& GetRadioBox() { return RadioBox(); }

    TBitmap32& Strip(TStrip Which);
    static int Frames(TStrip Which);
    static const char* SvgText(TStrip Which);
    static const char* StripName(TStrip Which);
    // How many pictures were rendered so far (the cost the cache saves).
    int RenderCount() const { return FRenderCount; }

private:
    double FDfactor = 1.0;
    TBitmap32 FBmps[srCount];
    int FRenderCount = 0;
};

// The process-wide instance.
TKivSvgResManager& KivSvgRes();

} // namespace kiv
