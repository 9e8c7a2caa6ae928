/*
 * Works out where a window's content goes by centring it at the scale of the window or monitor it
 * is centred on, then shifting it so that the whole outer rectangle fits a work area. Designed
 * positions are only offset by the work area and skip that fitting.
 */
#include "platform/vcl/placement.h"

#include "platform/window/window.h"

namespace plat {

namespace {

double ScaleOf(HWND Wnd) {
    TMonitorInfo info;
    if (!Wnd || !GetMonitorInfo(MonitorFromWindow(Wnd), info) || info.Dpi <= 0) return 1.0;
    return info.Dpi / 96.0;
}

// Content of Size centred in Around.
TPoint Centred(const TRect& Around, TSize Size) {
    return {Around.Left + (Around.Width() - Size.cx) / 2, Around.Top + (Around.Height() - Size.cy) / 2};
}

} // namespace

TPlacedWindow FixedPixels(const TRect& Designed) {
    const TSize size{Designed.Width(), Designed.Height()};
    // The callbacks hold their own copy of the size, so they do not depend on Designed staying
    // alive.
    return {{Designed.Left, Designed.Top},
            [size](double) { return size; },
            [size](TPoint Content, double) { return Bounds(Content.X, Content.Y, size.cx, size.cy); }};
}

std::optional<TPoint> PlaceWindow(HWND ParentWnd, TPosition Position, TCustomForm* Main, const TPlacedWindow& Window) {
    TPoint pointer;
    if (!ParentWnd) GetCursorPos(pointer);
    TMonitorInfo info;
    if (!GetMonitorInfo(ParentWnd ? MonitorFromWindow(ParentWnd) : MonitorFromPoint(pointer), info))
        SystemParametersInfo(SPI_GETWORKAREA, 0, &info.WorkArea);
    const TRect& wa = info.WorkArea;
    // Resolved before the switch, which has no case for poDefault.
    if (Position == poDefault) Position = ParentWnd ? poOwnerFormCenter : Main ? poMainFormCenter : poScreenCenter;
    TPoint at;
    double f = 1.0;
    switch (Position) {
    case poDesigned:
    case poDefaultPosOnly:
    case poDefaultSizeOnly: return TPoint{Window.Designed.X + wa.Left, Window.Designed.Y + wa.Top};
    case poMainFormCenter:
        if (Main) {
            f = ScaleOf(Main->HandleAllocated() ? Main->Handle() : nullptr);
            at = Centred(Main->BoundsRect(), Window.ContentAt(f));
            break;
        }
        [[fallthrough]]; // no main form: the screen's centre
    case poScreenCenter:
        f = info.Dpi > 0 ? info.Dpi / 96.0 : 1.0;
        at = Centred(wa, Window.ContentAt(f));
        break;
    case poOwnerFormCenter: {
        TRect r;
        if (!ParentWnd || !GetWindowRect(ParentWnd, r)) return std::nullopt;
        f = ScaleOf(ParentWnd);
        at = Centred(r, Window.ContentAt(f));
        break;
    }
    default: return std::nullopt;
    }
    const TRect outer = Window.OuterAt(at, f);
    TMonitorInfo on;
    if (!GetMonitorInfo(MonitorFromRect(outer), on)) on.WorkArea = wa;
    const TPoint fit = KeepInside(outer, on.WorkArea);
    // The correction found for the outer rectangle is applied to the content. With content at -20,
    // its frame at -30 and the frame moved to 0, the content lands at 10.
    return TPoint{at.X + fit.X - outer.Left, at.Y + fit.Y - outer.Top};
}

} // namespace plat
