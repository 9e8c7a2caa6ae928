// Where a new window opens: one rule for VCL forms and PUI windows alike.
#pragma once

#include <functional>
#include <optional>

#include "platform/vcl/forms.h"

namespace plat {

// A window being placed. Its content (the part a position rule centres)
// measured at a monitor's scale, and its whole rectangle (frame, shadow) with
// the content's top-left at a point. Windows of fixed pixels ignore the scale.
struct TPlacedWindow {
    TPoint Designed; // the content's top-left as designed, relative to the work area
    std::function<TSize(double Scale)> ContentAt;
    std::function<TRect(TPoint Content, double Scale)> OuterAt;
};

// A window of fixed pixels (a VCL form): content and whole rectangle are Designed.
TPlacedWindow FixedPixels(const TRect& Designed);

// Where the content's top-left goes for Position, in screen pixels; nothing
// where the rule leaves the window where it is. The monitor is ParentWnd's,
// or without one the pointer's; poDefault centres over the owner, else the
// main form (Main: null when there is none, or it is the window itself), else
// the monitor's work area. Designed positions are taken in that work area.
// A centred window starts wholly inside the work area of the monitor it
// lands on, one larger than it at its top-left corner.
std::optional<TPoint> PlaceWindow(HWND ParentWnd, TPosition Position, TCustomForm* Main, const TPlacedWindow& Window);

} // namespace plat
