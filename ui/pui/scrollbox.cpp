/*
 * Scrolls a container's children behind a viewport and runs the two bars that control it. Each bar
 * holds its own position; the box reads both to shift painting and convert coordinates. Wheel,
 * paging and thumb drag all end in TUiScroll::SetPosition, which clamps, moves the thumb and
 * repaints the box; that repaint first runs UpdateScrollBars, which measures the children again.
 * Children go through the scrolled conversions, while the bars undo or bypass them to stay in
 * place. Where a method takes an alive token, it checks that the object survived a call before
 * using members again.
 */
#include "ui/pui/scrollbox.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"

namespace pui {

namespace {

TUiRectangleDrawer* Fallback(TUiStatusDrawer& D, TUiStatusSet Status, TColor Fill, int RoundValue = 0) {
    auto* r = D.NewDrawer<TUiRectangleDrawer>(Status, TUiDpiSet{udAll});
    r->FillColor().Color = Fill;
    r->RoundValue = RoundValue;
    return r;
}

// A hidden drawer is a miss although it still has bounds; the buttons start hidden at 8 by 8 and
// would otherwise take clicks meant for the bar.
bool DrawerContains(const TUiCustomDrawer* D, TPoint P) {
    return D && D->Visible() && plat::Bounds(D->Left(), D->Top(), D->Width(), D->Height()).Contains(P.X, P.Y);
}

} // namespace

// ---- TUiScroll ----------------------------------------------------------------

void TUiScroll::DoCreate() {
    TUiCustomCtrol::DoCreate();
    FPosition = 0;
    FNewStyle = true;
    FBackground->SetResindex("scroll");
    Fallback(*FBackground, {usAll}, plat::clBtnFace);
    TUiDrawLayer* layer = NewLayer();
    FBtnDown = layer->NewDrawer<TUiStatusDrawer>(0, 0, 8, 8, ulBottom, {});
    FBtnDown->SetVisible(false);
    FBtnUp = layer->NewDrawer<TUiStatusDrawer>(0, 0, 8, 8, ulTop, {});
    FBtnUp->SetVisible(false);
    FBar = layer->NewDrawer<TUiBackground>(0, 0, 8, 20, ulNone, {});
    FBar->SetVisible(false);
    FBar->SetResindex("scrollbar");
    Fallback(*FBar, {usAll}, plat::clScrollBar, 6);
    Fallback(*FBar, {usOver}, plat::clActiveBorder, 6);
    SetVert(false);
}

// Null when the parent is missing or is no scroll box; Max is then 0 and SetPosition settles on 0.
TUiScrollBox* TUiScroll::Box() const {
    return dynamic_cast<TUiScrollBox*>(FParent);
}

int TUiScroll::Max() const {
    TUiScrollBox* box = Box();
    if (!box) return 0;
    return FVert ? box->VertMax() : box->HorzMax();
}

void TUiScroll::SetVert(bool Value) {
    FVert = Value;
    FBtnUp->SetAlign(Value ? ulTop : ulLeft);
    FBtnDown->SetAlign(Value ? ulBottom : ulRight);
    AlignLayers(0, 0);
}

void TUiScroll::SetPosition(int Value) {
    TUiScrollBox* box = Box();
    const int M = Max();
    const int page = box ? box->PageSize(FVert) : 0;
    // The upper limit comes first, so that a negative limit still ends at 0. With content of 500
    // and a page of 200, a request for 450 gives 300.
    if (Value > M - page) Value = M - page;
    if (Value < 0) Value = 0;
    // An unchanged value stops here, so UpdateScrollBars can pass the current position back in
    // just to clamp it, without causing a repaint.
    if (Value == FPosition) return;
    FPosition = Value;
    auto alive = AliveToken();
    UpdateBar();
    if (*alive && box) box->RePaint();
}

// Sizes the thumb by the visible share and places it by position. A bar of 100 over content of 400
// gets a thumb of 25, and position 100 puts it at offset 25.
void TUiScroll::UpdateBar() {
    const int L = Length();
    const int M = Max();
    BeginUpdate();
    if (M <= 0 || L <= 0) {
        FBar->SetVisible(false);
    } else {
        FBar->SetVisible(L < M);
        const int len = std::max(static_cast<int>(plat::Round(static_cast<double>(L) / M * L)), 20);
        int off = static_cast<int>(plat::Round(static_cast<double>(FPosition) / M * L));
        // The minimum thumb of 20 can overshoot the end: bar 100, content 1000 and position 900
        // give offset 90, which is pulled back to 80.
        if (off + len > L) off = L - len;
        if (FVert)
            FBar->SetBound(0, off, FWidth, len);
        else
            FBar->SetBound(off, 0, len, FHeight);
    }
    EndUpdate();
}

// Content pixels scrolled per pixel of thumb travel: a range of 400 over 80 free pixels gives 5. A
// thumb that fills the track gives 0, so a drag moves nothing.
float TUiScroll::DragRatio() const {
    const int track = Length() - (FVert ? FBar->Height() : FBar->Width());
    if (track <= 0) return 0.0f;
    return static_cast<float>(Max()) / static_cast<float>(track);
}

// UpdateBar lets the thumb run the whole length and leaves no room for buttons, so a visible
// button is tested first and wins where they overlap.
TUiCustomDrawer* TUiScroll::HitPart(TPoint Pt) const {
    if (DrawerContains(FBtnUp, Pt)) return FBtnUp;
    if (DrawerContains(FBtnDown, Pt)) return FBtnDown;
    if (DrawerContains(FBar, Pt)) return FBar;
    return nullptr;
}

void TUiScroll::Paint(TUiCanvas& Canvas, const TRect& C) {
    TUiRoot* root = Root();
    if (!root) return;
    // A captured bar counts as pressed wherever the pointer is, which keeps the full look during a
    // drag.
    const TUiStatus s = GetCaptured() == this ? usDown : GetStatus();
    if (s == usNormal || s == usDisable) {
        // The thin look: half the thickness, on the far side.
        TRect thin = C;
        if (FVert)
            thin.Left += C.Width() / 2;
        else
            thin.Top += C.Height() / 2;
        TUiCustomCtrol::Paint(Canvas, thin);
        return;
    }
    const TUiDpi ud = UiDpiOfFactor(Canvas.Dfactor());
    FBackground->Draw(Canvas, C, s, ud);
    const float f = Canvas.Dfactor();
    // The parts are placed in unscaled units, so the origin is brought back from canvas pixels,
    // added, and the sum scaled. With both factors at 1.5, a bar at 150 has origin 100, and a part
    // at 2 becomes 102 and is drawn at 153.
    const int ox = UiRound(C.Left / f), oy = UiRound(C.Top / f);
    const TUiCustomDrawer* hit = HitPart(FMousePt);
    for (TUiCustomDrawer* d : {static_cast<TUiCustomDrawer*>(FBtnUp), static_cast<TUiCustomDrawer*>(FBtnDown),
                               static_cast<TUiCustomDrawer*>(FBar)}) {
        if (!d->Visible()) continue;
        const TRect r = plat::Bounds(d->Left() + ox, d->Top() + oy, d->Width(), d->Height());
        d->Draw(Canvas, UiScaleRect(r, root->Dfactor()), d == hit ? s : usNormal, ud);
    }
}

void TUiScroll::SetMouseStatus(TUiStatus Value) {
    const bool changed = Value != FMouseStatus;
    auto alive = AliveToken();
    TUiCustomCtrol::SetMouseStatus(Value);
    // The base repaints on a change; the bar also thickens or thins then.
    if (*alive && !changed && Visible()) RePaint();
}

void TUiScroll::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    auto alive = AliveToken();
    TUiCustomCtrol::SizeChanged(dLeft, dTop, dWidth, dHeight);
    if (*alive) UpdateBar();
}

bool TUiScroll::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiCustomCtrol::MouseDown(Button, Shift, X, Y);
    if (!*alive) return r;
    if (Button == plat::mbLeft && DrawerContains(FBar, TPoint{X, Y})) {
        FMousePt = TPoint{X, Y};
        SetCapture();
    }
    return r;
}

void TUiScroll::MouseMove(TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const TUiCustomDrawer* before = HitPart(FMousePt);
    TUiCustomCtrol::MouseMove(Shift, X, Y);
    if (!*alive) return;
    if (Shift.Contains(plat::ssLeft) && GetCaptured() == this) {
        // Measured from the last move, not from the press, then scaled to content pixels: 3 pixels
        // at a ratio of 5 scroll by 15.
        const int moved = FVert ? Y - FMousePt.Y : X - FMousePt.X;
        const int step = UiRound(moved * static_cast<double>(DragRatio()));
        // Stored before SetPosition, because the repaint it causes reads this point and no member
        // is touched after it.
        FMousePt = TPoint{X, Y};
        SetPosition(FPosition + step);
        return;
    }
    FMousePt = TPoint{X, Y};
    // The part under the pointer shows its own look in the full bar.
    if (HitPart(FMousePt) != before && Visible()) RePaint();
}

bool TUiScroll::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiCustomCtrol::MouseUp(Button, Shift, X, Y);
    if (*alive && GetCaptured() == this) {
        UnCapture();
        if (Visible()) RePaint();
    }
    return r;
}

// Pages when the click lies before or past the thumb. With a thumb from 25 to 50, a click at 24
// pages up, 49 does nothing and 50 pages down; a button hit never pages.
bool TUiScroll::DoClick(int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiCustomCtrol::DoClick(X, Y);
    if (!*alive) return r;
    const TUiCustomDrawer* hit = HitPart(TPoint{X, Y});
    if (hit == FBtnUp || hit == FBtnDown) return r;
    TUiScrollBox* box = Box();
    if (!box || !FBar->Visible()) return r;
    const int at = FVert ? Y : X;
    const int start = FVert ? FBar->Top() : FBar->Left();
    const int end = start + (FVert ? FBar->Height() : FBar->Width());
    if (at < start)
        box->PageUp(FVert);
    else if (at >= end)
        box->PageDown(FVert);
    return r;
}

TPoint TUiScroll::ClientToScreen(TPoint pt) const {
    // The box scrolls its content, not its bars.
    if (TUiScrollBox* box = Box()) {
        pt.X += box->HorzPosition();
        pt.Y += box->VertPosition();
    }
    return TUiCustomCtrol::ClientToScreen(pt);
}

// The box's conversion adds the scroll for its content, so it is taken off again before the bar's
// own offset. Left in, the coordinates would shift as a drag scrolls and feed back into the drag.
TPoint TUiScroll::ScreenToClient(TPoint pt) const {
    if (!FParent) return TUiCustomCtrol::ScreenToClient(pt);
    pt = FParent->ScreenToClient(pt);
    if (TUiScrollBox* box = Box()) {
        pt.X -= box->HorzPosition();
        pt.Y -= box->VertPosition();
    }
    pt.X -= FLeft;
    pt.Y -= FTop;
    return pt;
}

// An empty CanvasRect stands for the whole bar. The path goes through BarCanvasRect because
// GetChildCanvasRect would shift the bar with the content and clip it to ClientRect, which leaves
// room for the bars outside it.
TRect TUiScroll::CtrCanvasRect(TRect& CanvasRect) const {
    if (CanvasRect.IsEmpty()) CanvasRect = TRect{0, 0, FWidth, FHeight};
    TUiScrollBox* box = Box();
    if (!box) return {};
    const TRect r = CanvasRect.Offset(FLeft, FTop);
    CanvasRect = r;
    return box->BarCanvasRect(r, CanvasRect);
}

// ---- TUiScrollBox -------------------------------------------------------------

void TUiScrollBox::DoCreate() {
    TUiContainer::DoCreate();
    FShowHorzScroll = true;
    FShowVertScroll = true;
    FHorzScrollBar = TUiControl::Create<TUiScroll>();
    FHorzScrollBar->SetVisible(false);
    FHorzScrollBar->SetVert(false);
    FHorzScrollBar->SetBound(0, 0, FWidth, 8);
    FHorzScrollBar->SetParent(this);
    FVertScrollBar = TUiControl::Create<TUiScroll>();
    FVertScrollBar->SetVisible(false);
    FVertScrollBar->SetVert(true);
    FVertScrollBar->SetBound(0, 0, 8, FHeight);
    FVertScrollBar->SetParent(this);
}

void TUiScrollBox::DoDestroy() {
    for (TUiScroll** bar : {&FHorzScrollBar, &FVertScrollBar}) {
        // The member is cleared before the bar is freed, so code that runs during Free finds a
        // null bar and skips it.
        TUiScroll* b = *bar;
        *bar = nullptr;
        if (b) b->Free();
    }
    TUiContainer::DoDestroy();
}

void TUiScrollBox::ParentChanged() {
    auto alive = AliveToken();
    TUiContainer::ParentChanged();
    for (TUiScroll* bar : {FHorzScrollBar, FVertScrollBar})
        if (*alive && bar) bar->ParentChanged();
}

void TUiScrollBox::SetShowHorzScroll(bool Value) {
    FShowHorzScroll = Value;
    // Called directly because RePaint returns early while the box is hidden or locked, and would
    // then leave the bars as they were.
    UpdateScrollBars();
    RePaint();
}

void TUiScrollBox::SetShowVertScroll(bool Value) {
    FShowVertScroll = Value;
    UpdateScrollBars();
    RePaint();
}

void TUiScrollBox::SetVertPosition(int Value) {
    if (FVertScrollBar) FVertScrollBar->SetPosition(Value);
}

void TUiScrollBox::SetHorzPosition(int Value) {
    if (FHorzScrollBar) FHorzScrollBar->SetPosition(Value);
}

// Measured from the origin to the farthest right and bottom edges of the visible children, so
// space before the first child counts. With none visible it is 0 by 0.
TSize TUiScrollBox::GetContentSize() const {
    TSize s{0, 0};
    for (const TUiControl* c : FChilds) {
        if (!c->Visible()) continue;
        s.cx = std::max(s.cx, c->Right());
        s.cy = std::max(s.cy, c->Bottom());
    }
    return s;
}

// A visible bar takes room only where it is wider than the margin: at width 200 with a bar of 8, a
// right margin of 4 gives a right edge of 192, while a margin of 10 leaves it at 190.
TRect TUiScrollBox::ClientRect() const {
    TRect r{FChildMargins.Left, FChildMargins.Top, FWidth - FChildMargins.Right, FHeight - FChildMargins.Bottom};
    if (FControlState.Contains(plat::csLoading)) return r;
    if (FVertScrollBar && FVertScrollBar->Visible() && FChildMargins.Right < FVertScrollBar->Width())
        r.Right = FWidth - FVertScrollBar->Width();
    if (FHorzScrollBar && FHorzScrollBar->Visible() && FChildMargins.Bottom < FHorzScrollBar->Height())
        r.Bottom = FHeight - FHorzScrollBar->Height();
    return r;
}

TRect TUiScrollBox::GetChildArea() const {
    TSize c = GetContentSize();
    if (FVertScrollBar && FVertScrollBar->Visible() && FVertScrollBar->Width() > FChildMargins.Right)
        c.cx -= FVertScrollBar->Width() - FChildMargins.Right;
    if (FHorzScrollBar && FHorzScrollBar->Visible() && FHorzScrollBar->Height() > FChildMargins.Bottom)
        c.cy -= FHorzScrollBar->Height() - FChildMargins.Bottom;
    return TRect{FChildMargins.Left, FChildMargins.Top, c.cx + FChildMargins.Right, c.cy + FChildMargins.Bottom};
}

// The page as lower bound keeps the limit in SetPosition, Max minus page, from going below 0.
int TUiScrollBox::VertMax() const {
    return std::max(GetContentSize().cy, ClientRect().Height());
}

int TUiScrollBox::HorzMax() const {
    return std::max(GetContentSize().cx, ClientRect().Width());
}

int TUiScrollBox::PageSize(bool Vertical) const {
    const TRect r = ClientRect();
    return Vertical ? r.Height() : r.Width();
}

void TUiScrollBox::PageUp(bool Vertical) {
    auto alive = AliveToken();
    BeginUpdate();
    if (Vertical)
        SetVertPosition(VertPosition() - PageSize(true));
    else
        SetHorzPosition(HorzPosition() - PageSize(false));
    if (*alive) EndUpdate();
}

void TUiScrollBox::PageDown(bool Vertical) {
    auto alive = AliveToken();
    BeginUpdate();
    if (Vertical)
        SetVertPosition(VertPosition() + PageSize(true));
    else
        SetHorzPosition(HorzPosition() + PageSize(false));
    if (*alive) EndUpdate();
}

// Works out which axes overflow, then clamps positions, places the bars and shows or hides them.
// An axis that fits goes back to 0; content exactly as large as the area needs no bar.
void TUiScrollBox::UpdateScrollBars() {
    if (FControlState.Contains(plat::csLoading) || !FVertScrollBar || !FHorzScrollBar) return;
    auto alive = AliveToken();
    const TSize c = GetContentSize();
    // Built from the margins and not from ClientRect, which shrinks with a visible bar; otherwise
    // showing a bar would alter the test that decides on it.
    const TRect area{FChildMargins.Left, FChildMargins.Top, FWidth - FChildMargins.Right,
                     FHeight - FChildMargins.Bottom};
    const bool hNeeded = c.cx > area.Width();
    const bool vNeeded = c.cy > area.Height();
    TUiScroll* h = FHorzScrollBar;
    TUiScroll* v = FVertScrollBar;
    if (!hNeeded) {
        h->SetPosition(0);
    } else if (FShowHorzScroll) {
        h->SetBound(0, FHeight - h->Height(), FWidth - (v->Visible() ? v->Width() : 0), h->Height());
        if (!*alive) return;
        // Setting the position to itself clamps it to the new range: content cut from 1000 to 500
        // with a page of 200 brings 800 back to 300. UpdateBar follows because an unchanged
        // position returns early although the range may differ.
        h->SetPosition(h->Position());
        h->UpdateBar();
    }
    if (!*alive) return;
    if (!vNeeded) {
        v->SetPosition(0);
    } else if (FShowVertScroll) {
        v->SetBound(FWidth - v->Width(), 0, v->Width(), FHeight - (h->Visible() ? h->Height() : 0));
        if (!*alive) return;
        v->SetPosition(v->Position());
        v->UpdateBar();
    }
    if (!*alive) return;
    v->SetVisible(FShowVertScroll && vNeeded);
    if (*alive) h->SetVisible(FShowHorzScroll && hNeeded);
}

void TUiScrollBox::ReAlign(TUiControl* Ctrl) {
    if (FSizeLock > 0) return;
    auto alive = AliveToken();
    TUiContainer::ReAlign(Ctrl);
    // A bar's own realign is left out, since UpdateScrollBars sets the bars' bounds and the two
    // could keep calling each other.
    if (*alive && Ctrl != FVertScrollBar && Ctrl != FHorzScrollBar) UpdateScrollBars();
}

void TUiScrollBox::RePaint() {
    if (!Visible() || FUpdateLock > 0) return;
    auto alive = AliveToken();
    // While the lock is raised, repaint requests from the bar update return at once, so RePaint
    // does not recurse. It is lowered only if the box still exists.
    ++FUpdateLock;
    UpdateScrollBars();
    if (!*alive) return;
    --FUpdateLock;
    TUiContainer::RePaint();
}

void TUiScrollBox::DrawChilds() {
    if (!Visible() || FUpdateLock > 0) return;
    auto alive = AliveToken();
    TUiContainer::DrawChilds();
    // The bars lie over the content.
    for (TUiScroll* bar : {FHorzScrollBar, FVertScrollBar})
        if (*alive && bar && bar->Visible()) bar->Draw();
}

void TUiScrollBox::AddChild(TUiControl* Ctrl, int Index) {
    auto alive = AliveToken();
    BeginUpdate();
    TUiContainer::AddChild(Ctrl, Index);
    if (!*alive) return;
    // A held layout (EndLayout, RemoveAll) places the bars once at its end.
    if (FSizeLock == 0) UpdateScrollBars();
    if (*alive) EndUpdate();
}

void TUiScrollBox::RemoveChild(TUiControl* Ctrl, bool Free) {
    // DoDestroy frees the bars before it calls the base, so a removal during destruction skips the
    // bar layout.
    if (FControlState.Contains(plat::csDestroying)) return TUiContainer::RemoveChild(Ctrl, Free);
    auto alive = AliveToken();
    BeginUpdate();
    TUiContainer::RemoveChild(Ctrl, Free);
    if (!*alive) return;
    if (FSizeLock == 0) UpdateScrollBars();
    if (*alive) EndUpdate();
}

void TUiScrollBox::RemoveAll(bool Free) {
    auto alive = AliveToken();
    TUiContainer::RemoveAll(Free);
    if (*alive && FSizeLock == 0) UpdateScrollBars();
}

// CanvasRect keeps the full shifted place while the result is cut to the viewport: scrolled by 100
// with a viewport from 0 to 200, a child at 250 to 350 leaves 150 to 250 in CanvasRect and 150 to
// 200 in the result, before the box's own offset. A hidden or locked box yields an empty
// rectangle.
TRect TUiScrollBox::GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const {
    if (!Visible() || FUpdateLock > 0) return {};
    const int dx = HorzPosition(), dy = VertPosition();
    TRect r = inRect.Offset(-dx, -dy); // inRect may be CanvasRect itself
    CanvasRect = CanvasRect.Offset(-dx, -dy);
    r = plat::IntersectRect(r, ClientRect());
    if (!FParent) return r;
    r = r.Offset(FLeft, FTop);
    CanvasRect = CanvasRect.Offset(FLeft, FTop);
    return FParent->GetChildCanvasRect(r, CanvasRect);
}

TRect TUiScrollBox::BarCanvasRect(const TRect& Rect, TRect& CanvasRect) const {
    if (!Visible() || FUpdateLock > 0) return {};
    TRect r = Rect.Offset(FLeft, FTop);
    CanvasRect = CanvasRect.Offset(FLeft, FTop);
    // GetBound is in the parent's coordinates, so the clip comes after the offset.
    r = plat::IntersectRect(r, GetBound());
    if (!FParent) return r;
    return FParent->GetChildCanvasRect(r, CanvasRect);
}

TPoint TUiScrollBox::ClientToScreen(TPoint pt) const {
    pt.X -= HorzPosition();
    pt.Y -= VertPosition();
    return TUiContainer::ClientToScreen(pt);
}

TPoint TUiScrollBox::ScreenToClient(TPoint pt) const {
    // Scrolled after the conversion: the offset is in the box's own units.
    pt = TUiContainer::ScreenToClient(pt);
    pt.X += HorzPosition();
    pt.Y += VertPosition();
    return pt;
}

TUiScroll* TUiScrollBox::BarAt(int X, int Y) const {
    for (TUiScroll* bar : {FHorzScrollBar, FVertScrollBar})
        if (bar && bar->Visible() && bar->GetBound().Contains(X, Y)) return bar;
    return nullptr;
}

// A bar under the pointer gets the event in its own coordinates; otherwise the base gets content
// coordinates, so y 50 with a scroll of 300 arrives as 350. Press, release and context menu split
// the same way.
void TUiScrollBox::MouseMove(TShiftState Shift, int X, int Y) {
    if (TUiScroll* bar = BarAt(X, Y)) return bar->MouseMove(Shift, X - bar->Left(), Y - bar->Top());
    TUiContainer::MouseMove(Shift, X + HorzPosition(), Y + VertPosition());
}

bool TUiScrollBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (TUiScroll* bar = BarAt(X, Y)) return bar->MouseDown(Button, Shift, X - bar->Left(), Y - bar->Top());
    return TUiContainer::MouseDown(Button, Shift, X + HorzPosition(), Y + VertPosition());
}

bool TUiScrollBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (TUiScroll* bar = BarAt(X, Y)) return bar->MouseUp(Button, Shift, X - bar->Left(), Y - bar->Top());
    return TUiContainer::MouseUp(Button, Shift, X + HorzPosition(), Y + VertPosition());
}

bool TUiScrollBox::DoContextMenu(int X, int Y) {
    if (TUiScroll* bar = BarAt(X, Y)) return bar->DoContextMenu(X - bar->Left(), Y - bar->Top());
    return TUiContainer::DoContextMenu(X + HorzPosition(), Y + VertPosition());
}

// With a page of 200, a delta of 120 moves up by 66, as 200 / 3 is cut to a whole number, and -240
// moves down by 132. The event counts as handled even at either end.
bool TUiScrollBox::MouseWheel(TShiftState, int WheelDelta, TPoint) {
    // A notch is a third of a page; positive scrolls up.
    SetVertPosition(VertPosition() - (PageSize(true) / 3) * (WheelDelta / 120));
    return true;
}

} // namespace pui
