/*
 * Renders the built-in SVG strips on first request and keeps one bitmap per strip for the current
 * DPI factor. A strip's enum value indexes both the table of sources and the bitmap cache. An
 * empty bitmap means "not rendered yet", so a factor change only empties the cache and the next
 * read renders again.
 */
#include "ui/KivUI/svg_res.h"

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/svg.h"

namespace kiv {

namespace {

// Generated from svgres/*.svg: one raw string per strip.
#include "ui/KivUI/svgres_text.inc"

struct TStripInfo {
    const char* Name;
    const char* Text;
    int Width, Height, Frames;
};

// Expands the same list as TStrip, which keeps the indexes in step.
constexpr TStripInfo kStrips[] = {
#define KIV_SVG_RES_INFO(Name, File, W, H, Frames) {#Name, kSvg_##File, W, H, Frames},
    KIV_SVG_RES_STRIPS(KIV_SVG_RES_INFO)
#undef KIV_SVG_RES_INFO
};

int R(double v) {
    return static_cast<int>(plat::Round(v));
}

} // namespace

TKivSvgResManager::TKivSvgResManager() {
    for (TBitmap32& b : FBmps) {
        b.SetCombineMode(plat::cmMerge);
        b.SetDrawMode(plat::dmBlend);
    }
}

void TKivSvgResManager::SetDfactor(double Value) {
    if (Value == FDfactor) return;
    FDfactor = Value;
    for (TBitmap32& b : FBmps)
        b.SetSize(0, 0);
}

int TKivSvgResManager::Frames(TStrip Which) {
    return kStrips[Which].Frames;
}

const char* TKivSvgResManager::SvgText(TStrip Which) {
    return kStrips[Which].Text;
}

const char* TKivSvgResManager::StripName(TStrip Which) {
    return kStrips[Which].Name;
}

TBitmap32& TKivSvgResManager::Strip(TStrip Which) {
    TBitmap32& b = FBmps[Which];
    if (!b.Empty()) return b;
    const TStripInfo& s = kStrips[Which];
    int w, h;
    if (s.Width == 46) {
        // Caption buttons: the whole strip is rounded once.
        w = R(s.Width * s.Frames * FDfactor);
        h = R(s.Height * FDfactor);
    } else {
        // Each frame is rounded first, so frames start on whole pixels: a 7-unit frame at 1.25 is
        // 9 pixels, four make 36, not 35.
        w = R(s.Width * FDfactor) * s.Frames;
        h = R(s.Height * FDfactor);
    }
    TKivSVG svg;
    // The size is already in pixels; a factor of 1 prevents a second scaling.
    svg.BindDfactor(1.0);
    svg.SetWidth(w);
    svg.SetHeight(h);
    svg.SetAutoViewBox(true);
    svg.LoadFromXml(s.Text, true);
    ++FRenderCount;
    if (svg.IsValid()) b.Assign(svg.SvgBmp());
    b.SetCombineMode(plat::cmMerge);
    b.SetDrawMode(plat::dmBlend);
    return b;
}

TKivSvgResManager& KivSvgRes() {
    static TKivSvgResManager instance;
    return instance;
}

} // namespace kiv
