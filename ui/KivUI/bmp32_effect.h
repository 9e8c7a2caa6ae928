// Bitmap transitions: 26 procedures that paint the visible part of a new
// picture over the old one (already in Display) for a progress of 0..100,
// and the named table that the transfer effect picks them from.
#pragma once

#include <array>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/random.h"

namespace kiv {

// Display receives the frame; Image is the new picture, of Display's size;
// Rect is Display's bounds; Step scales the block size of the block effects.
using TEffectProc = void (*)(plat::TBitmap32& Display, plat::TBitmap32& Image, const plat::TRect& Rect, int Step,
                             int Progress);

namespace bmp32_effect {

// One entry of the table (its name clashes with the effect enumeration of the
// core unit, hence the namespace).
struct TKivEffect {
    const char* Name;
    TEffectProc Proc;
};

// Revealed width X and height Y and the block size S for a progress.
struct TEffectExtents {
    int W = 0;
    int H = 0;
    int X = 0;
    int Y = 0;
    int S = 0;
};
// S of 0 (Step 0, tiny pictures) is taken as 1, so that every block effect
// has a block.
TEffectExtents EffectExtents(const plat::TRect& Rect, int Step, int Progress);

// The generator the effects draw from: the run-time's sequence in an
// instance of their own, so that reseeding it leaves the shared one alone.
plat::TRandomGenerator& EffectRandom();

} // namespace bmp32_effect

constexpr int KivEffectCount = 26;
// Indexed by the effect enumeration's value: 1..26 pick a transition by
// position; entry 0 (no effect) has no procedure.
extern const std::array<bmp32_effect::TKivEffect, KivEffectCount + 1> KivEffectTable;

} // namespace kiv
