// The picture under a control, painted by its parent through the VCL host:
// what a transparent control draws itself over when no buffer of its
// parent is at hand.
#pragma once

#include "platform/vcl/canvas.h"
#include "platform/vcl/controls.h"

namespace kiv {

// Paints into Canvas (its origin standing for Control's top-left) what lies
// under Control: for a form parent first the form's window content, then the
// parent's background and content, then the earlier visible graphic siblings
// that overlap Control. Nothing without a control or a parent.
void CopyParentBackground(plat::TControl* Control, plat::TCanvas& Canvas);
// The same for Rect in Parent's client coordinates; a form parent starts
// from its colour instead of its window content.
void CopyParentBackgroundRect(plat::TWinControl* Parent, plat::TCanvas& Canvas, const plat::TRect& Rect);

} // namespace kiv
