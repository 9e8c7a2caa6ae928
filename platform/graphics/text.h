// Text as GDI's DrawText lays it out, drawn by Pango into coverage masks.
// Fonts are found by name, size and style through fontconfig.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/coverage.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"

namespace plat {

// GDI DrawText format flags (the values are GDI's).
constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
constexpr uint32_t DT_EDITCONTROL = 0x2000;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// Width and height of one line of Text (no prefix processing).
TSize TextExtent(const TFont& Font, const std::string& Text);

// The width after each UTF-16 unit of one line of Text (no prefix
// processing): Result[i] is the extent of units 0..i, taken from Pango's
// cluster positions, so it never falls; both units of a surrogate pair get the
// pair's end and a lone surrogate counts as U+FFFD. Line breaks measure as
// spaces. Shares the layout cache with TextExtent.
std::vector<int> TextPartialExtents(const TFont& Font, const std::u16string& Text);

// TextPartialExtents with, for each unit, how far the font of its cluster
// reaches above and below the baseline (Pango units): an edit that measures
// only what it changed keeps these to know the height of the whole line.
struct TTextUnitMetrics {
    std::vector<int> Extents;
    std::vector<int> Ascent;
    std::vector<int> Descent;
};
TTextUnitMetrics TextPartialMetrics(const TFont& Font, const std::u16string& Text);
// The height TextExtent gives a line whose units reach up to Ascent and down to Descent.
int TextHeightOfReach(int Ascent, int Descent);

// Measures as DrawText with DT_CALCRECT: Right becomes Left plus the widest
// line, Bottom becomes Top plus the text height; the result is that height.
int CalcTextRect(const TFont& Font, const std::string& Text, TRect& Rect, uint32_t Flags);

// Coverage of Text laid out in Rect with Flags: lines break at line feeds
// unless DT_SINGLELINE, and at words inside the width with DT_WORDBREAK
// (long words too with DT_EDITCONTROL); DT_CENTER and DT_RIGHT align each
// line; DT_VCENTER and DT_BOTTOM place a single line; DT_END_ELLIPSIS cuts
// what does not fit with "..."; without DT_NOPREFIX "&x" underlines x and
// "&&" is "&". A font with an escapement turns the block around Rect's
// top-left. The mask covers at most Clip. The result is the text height.
int RenderText(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags, const TRect& Clip,
               TCoverageMask& Mask);

// The pixels that RenderText's ink may touch for the same arguments,
// unclipped; empty when nothing is drawn.
TRect TextInkRect(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags);

// Layouts, and the glyph coverage last drawn from each, are cached per
// thread for measuring and drawing (on by default). Switching it off also
// empties the calling thread's cache; output is the same either way.
void SetTextLayoutCache(bool Enabled);
bool TextLayoutCache();

// The outline of one line of Text (no prefix processing) as closed figures
// of straight segments, with the top-left of its cell at (X, Y).
TArrayOfArrayOfFloatPoint TextOutline(const TFont& Font, const std::string& Text, double X, double Y);

// The family fontconfig picks for the font, e.g. "DejaVu Sans".
std::string ResolvedFontFamily(const TFont& Font);

} // namespace plat
