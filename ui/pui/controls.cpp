/*
 * Supplies the basic visible controls: labels, check boxes, buttons, a progress bar and a slider.
 * Their look comes from drawers: a background with a resource index paints through the default
 * store's drawer of that name, and through its own drawers when the store has none. Icon, text and
 * bar are drawers in layers, which are realigned when one of them changes. Clicks, keys and mouse
 * moves end in SetChecked or ChangePosition, which store the new state before calling the
 * handlers. A handler may free its control, so methods that go on after such a call first ask an
 * AliveToken taken beforehand.
 */
#include "ui/pui/controls.h"

#include <algorithm>
#include <cstdio>

#include "platform/rtl/sysutils.h"
#include "ui/pui/resource.h"

namespace pui {

namespace {

// Adds a plain rectangle to the background's own drawers. It shows only while the default store
// has no drawer for the background's resource index.
TUiRectangleDrawer* Fallback(TUiStatusDrawer& D, TUiStatusSet Status, TColor Fill, TColor Line = plat::clNone) {
    auto* r = D.NewDrawer<TUiRectangleDrawer>(Status, TUiDpiSet{udAll});
    r->FillColor().Color = Fill;
    if (Line != plat::clNone) r->LineColor().Color = Line;
    return r;
}

// The share of Size that Position takes of Min..Max; 0 when the range is
// empty or reversed rather than a division by nothing.
int Share(int Position, int Min, int Max, int Size) {
    if (Max <= Min) return 0;
    // The product is formed in 64 bits, as Position times Size can exceed an int. Position 30 of
    // 0..120 on a Size of 200 gives 30 * 200 / 120 = 50. Nothing is clamped: position 150 gives
    // 250.
    return static_cast<int>(
        plat::Round(static_cast<double>(static_cast<int64_t>(Position - Min) * Size) / (Max - Min)));
}

} // namespace

// ---- TUiBackground ----------------------------------------------------------

TUiCustomDrawer* TUiBackground::Stored() const {
    // Looked up on each use and not cached, so a changed store or drawer takes effect at the next
    // draw.
    if (FResindex.empty()) return nullptr;
    TUiResources* store = UiDefaultResources();
    if (!store) return nullptr;
    TUiCustomDrawer* d = store->GetDrawer(FResindex);
    // A store entry that is this very background would make Draw and CalculateSize call themselves
    // without end.
    return d == this ? nullptr : d;
}

void TUiBackground::SetResindex(const std::string& Value) {
    if (Value == FResindex) return;
    FResindex = Value;
    if (TUiCustomDrawer* d = Stored()) {
        const TSize s = d->CalculateSize(nullptr);
        // The stored drawer's size is taken over only when both sides are known; otherwise the
        // background keeps the size it had.
        if (s.cx != 0 && s.cy != 0) {
            FWidth = s.cx;
            FHeight = s.cy;
        }
    }
    Changed();
}

void TUiBackground::Clear() {
    // The index has to go too, or the stored drawer would go on hiding whatever drawers are added
    // after the clearing.
    FResindex.clear();
    TUiStatusDrawer::Clear();
}

TSize TUiBackground::CalculateSize(TUiCanvas* p) {
    if (TUiCustomDrawer* d = Stored()) return d->CalculateSize(p);
    return TUiStatusDrawer::CalculateSize(p);
}

void TUiBackground::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) {
    // A stored drawer replaces the background's own drawers altogether; the two are never painted
    // over each other.
    if (TUiCustomDrawer* d = Stored())
        d->Draw(p, CanvasRect, us, ud);
    else
        TUiStatusDrawer::Draw(p, CanvasRect, us, ud);
}

// ---- TUiCustomCtrol ---------------------------------------------------------

void TUiCustomCtrol::DoCreate() {
    TUiGraphicCtrol::DoCreate();
    FBackground = std::make_unique<TUiBackground>();
    FBackground->OnChanged = [this](plat::TObject*) { BackgroundChanged(); };
}

void TUiCustomCtrol::DoDestroy() {
    TUiGraphicCtrol::DoDestroy();
    FBackground.reset();
}

void TUiCustomCtrol::Paint(TUiCanvas& Canvas, const TRect& C) {
    const TUiStatus s = GetStatus();
    if (FBackground) FBackground->Draw(Canvas, C, s, UiDpiOfFactor(Canvas.Dfactor()));
    // Pressed content sinks by a pixel.
    if (HasClickHandler() && s == usDown)
        TUiGraphicCtrol::Paint(Canvas, C.Offset(1, 1));
    else
        TUiGraphicCtrol::Paint(Canvas, C);
}

// ---- TUiPanel ---------------------------------------------------------------

void TUiPanel::DoCreate() {
    TUiContainer::DoCreate();
    // Here the background is a drawer within a layer of the panel, unlike in TUiCustomCtrol, which
    // holds and frees its background itself.
    FBackground = NewLayer()->NewDrawer<TUiBackground>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
}

// ---- TUiCustomLabel ---------------------------------------------------------

void TUiCustomLabel::DoCreate() {
    TUiCustomCtrol::DoCreate();
    FLayerContent = NewLayer();
    FIcon = FLayerContent->NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    FIcon->SetAlign(ulLeft);
    FText = FLayerContent->NewDrawer<TUiStringDrawer>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    // The handlers are attached after the drawers are set up, so that setting them up does not
    // realign a half-built label.
    FIcon->OnChanged = [this](plat::TObject*) { AlignLayers(0, 0); };
    FText->OnChanged = [this](plat::TObject*) { AlignLayers(0, 0); };
    FAutoSize = false;
    FAutoHint = false;
}

void TUiCustomLabel::SetCaption(const std::string& Value) {
    if (Value == FText->Text()) return;
    FText->SetText(Value);
    auto alive = AliveToken();
    // Resizing can set off handlers that free the label, so the token is asked before the repaint.
    FixSize();
    if (*alive && Visible()) RePaint();
}

void TUiCustomLabel::SetAutoSize(bool Value) {
    FAutoSize = Value;
    if (Value) FixSize();
}

void TUiCustomLabel::SetIcon_Layout(TUiCtrlAlign Value) {
    if (Value != FIcon->Align()) FIcon->SetAlign(Value);
}

void TUiCustomLabel::FixSize() {
    // Each size change below may run foreign code, which is why the token is asked between the
    // steps.
    if (!FAutoSize) return;
    const TSize s = ContentSize();
    auto alive = AliveToken();
    SetWidth(s.cx);
    if (*alive) SetHeight(s.cy);
    if (*alive) AlignLayers(0, 0);
}

TSize TUiCustomLabel::ContentSize() {
    TUiRoot* root = Root();
    const TSize current{FWidth, FHeight};
    // Text can be measured only with the root's canvas. Without one the present size is returned,
    // so FixSize changes nothing; ParentChanged tries again once there is a parent.
    if (!root || !root->Canvas()) return current;
    TUiCanvas* canvas = root->Canvas();
    const TSize i = FIcon->CalculateSize(canvas);
    const TSize t = FText->CalculateSize(canvas);
    const TUiMargins& m = FLayerContent->Margins;
    const int M = FLayerContent->ChildInterval;
    // Icon and text add up along the axis on which they sit, and the larger counts across it. With
    // an icon of 16 x 16, text of 40 x 14, margins of 2 and an interval of 4, ulLeft gives 2 + 16
    // + 4 + 40 + 2 = 64 by 16 + 4 = 20, and ulTop gives 44 by 38.
    switch (FIcon->Align()) {
    case ulLeft:
    case ulRight: return {i.cx + m.Left + M + t.cx + m.Right, std::max(i.cy, t.cy) + m.Top + m.Bottom};
    case ulTop:
    case ulBottom: return {std::max(i.cx, t.cx) + m.Left + m.Right, m.Top + i.cy + M + t.cy + m.Bottom};
    default: return current;
    }
}

std::string TUiCustomLabel::GetHint() const {
    std::string h = TUiCustomCtrol::GetHint();
    // A hint set on the control wins; the caption only stands in for a missing one.
    if (h.empty() && FAutoHint) return Caption();
    return h;
}

bool TUiCustomLabel::GetShowHint() const {
    if (TUiCustomCtrol::GetShowHint()) return true;
    if (!FAutoHint) return false;
    // The caption serves as hint only when it does not fit: content of 64 in a label 60 wide shows
    // it. The cast is needed because ContentSize is not const.
    return FWidth < const_cast<TUiCustomLabel*>(this)->ContentSize().cx;
}

void TUiCustomLabel::ParentChanged() {
    auto alive = AliveToken();
    TUiCustomCtrol::ParentChanged();
    if (*alive && Parent()) FixSize();
}

void TUiLabel::DoCreate() {
    TUiCustomLabel::DoCreate();
    FText->SetFontIndex("label");
}

// ---- TUiCheckeable ----------------------------------------------------------

void TUiCheckeable::DoCreate() {
    TUiCustomLabel::DoCreate();
    // Through these functions a group can read and change the check state without knowing the
    // control's class.
    FGroupCtrl.GetGroupIndex = [this] { return FGroupIndex; };
    FGroupCtrl.GetSelected = [this] { return FChecked; };
    FGroupCtrl.SetSelected = [this](bool v) { SetChecked(v); };
    // -1 means that the control belongs to no group.
    FGroupIndex = -1;
}

void TUiCheckeable::SetChecked(bool Value) {
    // This also ends the round trip when a group answers OnSelectChanged by setting the same state
    // again.
    if (Value == FChecked) return;
    FChecked = Value;
    auto alive = AliveToken();
    // The group hears first, so the other members can already be settled when OnChecked runs.
    // Handlers are called through copies, so they may replace themselves or free the control.
    if (FGroupCtrl.OnSelectChanged && FGroupIndex != -1) {
        auto handler = FGroupCtrl.OnSelectChanged;
        handler(this);
        if (!*alive) return;
    }
    if (OnChecked) {
        auto handler = OnChecked;
        handler(this);
        if (!*alive) return;
    }
    if (Visible()) RePaint();
}

void TUiCheckeable::SetGroupIndex(int Value) {
    if (Value == FGroupIndex) return;
    FGroupIndex = Value;
    if (FGroupCtrl.OnGroupIndexChanged) FGroupCtrl.OnGroupIndexChanged(this);
}

bool TUiCheckeable::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TUiCustomLabel::MouseDown(Button, Shift, X, Y);
    // The press counts as handled whatever the base class answered.
    return true;
}

// ---- TUiCheckBox ------------------------------------------------------------

void TUiCheckBox::DoCreate() {
    TUiCheckeable::DoCreate();
    FCheck = FLayerContent->NewDrawer<TCheckDrawer>(0, 0, 14, 14, ulLeft, {}, 0);
    FCheck->OnChanged = [this](plat::TObject*) { AlignLayers(0, 0); };
    SetTextMargin(2);
    // Sets the deselect icon for the start, since SetChecked chooses the icon before the base
    // class compares the values.
    SetChecked(false);
}

void TUiCheckBox::SetChecked(bool Value) {
    // The icon changes before the base call, so handlers run from there already find the new
    // picture.
    FCheck->SetResindex(Value ? FSelectedIcon : FDeselectIcon);
    TUiCheckeable::SetChecked(Value);
}

bool TUiCheckBox::DoClick(int X, int Y) {
    auto alive = AliveToken();
    // Toggled before the base class handles the click, so a click handler reads the new state.
    SetChecked(!FChecked);
    if (*alive) TUiCheckeable::DoClick(X, Y);
    return true;
}

void TUiCheckBox::SetSelectedIcon(const std::string& Value) {
    if (Value == FSelectedIcon) return;
    FSelectedIcon = Value;
    if (FChecked) FCheck->SetResindex(Value);
    if (Visible()) RePaint();
}

void TUiCheckBox::SetDeselectIcon(const std::string& Value) {
    if (Value == FDeselectIcon) return;
    FDeselectIcon = Value;
    if (!FChecked) FCheck->SetResindex(Value);
    if (Visible()) RePaint();
}

// ---- TUiButton --------------------------------------------------------------

void TUiButton::DoCreate() {
    TUiCheckeable::DoCreate();
    FText->SetHorzAlignment(ulCenter);
    FText->SetVertAlignment(ulCenter);
    FText->SetFontIndex("button");
    FAutoHint = true;
    FAutoSize = true;
    FFocusable = true;
    FBackground->SetResindex("button");
    // These rectangles give the button a look when the store has no "button" drawer. The first
    // serves as the general case, the others mark hover, pressed or checked, and disabled.
    Fallback(*FBackground, {usAll, usNormal}, plat::clBtnFace);
    Fallback(*FBackground, {usOver}, plat::clBtnFace, plat::clActiveCaption);
    Fallback(*FBackground, {usDown, usSelect}, plat::clBtnHighlight, plat::clActiveCaption);
    Fallback(*FBackground, {usDisable}, static_cast<TColor>(0x808080));
}

TUiStatus TUiButton::GetStatus() const {
    // Being checked outranks hovering, pressing and disabling, so a checked button does not sink
    // either when pressed.
    return FChecked ? usSelect : TUiCheckeable::GetStatus();
}

bool TUiButton::DoClick(int X, int Y) {
    auto alive = AliveToken();
    if (FCheckeable) {
        // A button outside a group toggles. One in a group can only be switched on by a click, as
        // with radio buttons: clicking the checked one leaves it checked.
        SetChecked(FGroupIndex == -1 ? !FChecked : true);
        if (!*alive) return true;
    }
    return TUiCheckeable::DoClick(X, Y);
}

void TUiButton::SetChecked(bool Value) {
    if (FCheckeable) TUiCheckeable::SetChecked(Value);
}

void TUiButton::KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) {
    TUiCheckeable::KeyPress(Key, KeyData, Shift);
    // Read after the base call, which gets Key by reference and may clear it to keep Enter from
    // pressing the button.
    if (Key == 13) DoClick(0, 0);
}

void TUiButton::SetFocused(bool Value) {
    if (Value == FFocused) return;
    TUiCheckeable::SetFocused(Value);
    if (Visible()) RePaint();
}

void TUiButton::Paint(TUiCanvas& Canvas, const TRect& C) {
    TUiCheckeable::Paint(Canvas, C);
    if (!FFocused) return;
    // Keys act on the focused button (Enter presses it): a ring inside its
    // edge says which one that is.
    constexpr TColor kFocusRing = static_cast<TColor>(0xD77800);
    const double f = Canvas.Dfactor();
    // Inset, corner radius and line width grow with the factor: at 2.0 the ring sits 6 pixels
    // inside, with radius 4 and a line of 2. A button 100 pixels wide leaves a ring of 88.
    const int inset = UiRound(3 * f);
    const TRect ring{C.Left + inset, C.Top + inset, C.Right - inset, C.Bottom - inset};
    // Very small buttons go without the ring, as the inset leaves next to nothing of them or even
    // reverses the rectangle.
    if (ring.Width() > 2 && ring.Height() > 2)
        Canvas.DrawRoundRect(ring, 2 * f, kFocusRing, plat::clNone, 255, std::max(1.0, f),
                             {ulLeft, ulTop, ulRight, ulBottom});
}

void TUiButton::FixSize() {
    TUiRoot* root = Root();
    if (!FAutoSize || !root) return;
    // Unlike a label, a button takes its size from the background picture and not from its
    // caption. The caption may therefore not fit, and with FAutoHint on it then shows as the hint.
    // A background without a size leaves the button as it is.
    const TSize s = FBackground->CalculateSize(root->Canvas());
    if (s.cx > 0 && s.cy > 0) {
        auto alive = AliveToken();
        SetWidth(s.cx);
        if (*alive) SetHeight(s.cy);
    }
}

// ---- TUiProgress ------------------------------------------------------------

void TUiProgress::DoCreate() {
    TUiCustomCtrol::DoCreate();
    SetWidth(200);
    SetHeight(9);
    FMax = 100;
    FMin = 0;
    FPosition = 0;
    FBackground->SetResindex("progressBack");
    Fallback(*FBackground, {usAll}, static_cast<TColor>(0xC0C0C0));
    // The filled part is a second background in a layer of its own; SetPosition only changes its
    // length.
    FFront = NewLayer()->NewDrawer<TUiBackground>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    FFront->SetAlign(ulLeft);
    FFront->SetResindex("progressFront");
    Fallback(*FFront, {usAll}, static_cast<TColor>(0xA64914));
}

void TUiProgress::SetPosition(int Value) {
    FPosition = Value;
    // Only the side along the direction of growth is set. On 0..100 with a width of 200, position
    // 25 makes the front 50 wide.
    if (FVertical)
        FFront->SetHeight(Share(FPosition, FMin, FMax, FHeight));
    else
        FFront->SetWidth(Share(FPosition, FMin, FMax, FWidth));
    if (FPercent) {
        char text[16];
        const int64_t percent =
            FMax > FMin ? plat::Round(static_cast<double>(FPosition - FMin) / (FMax - FMin) * 100) : 0;
        std::snprintf(text, sizeof text, "%d%%", static_cast<int>(percent));
        FPercent->SetText(text);
    }
    AlignLayers(0, 0);
    if (Visible()) RePaint();
}

void TUiProgress::SetShowPercent(bool Value) {
    FShowPercent = Value;
    // The text drawer is made on the first call and kept; later calls only show or hide it.
    if (!FPercent) {
        FPercent = NewLayer()->NewDrawer<TUiStringDrawer>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
        FPercent->SetHorzAlignment(ulCenter);
        FPercent->SetVertAlignment(ulCenter);
        AlignLayers(0, 0);
    }
    FPercent->SetVisible(Value);
}

void TUiProgress::SetVertical(bool Value) {
    FVertical = Value;
    // A vertical bar grows upwards from the bottom.
    FFront->SetAlign(Value ? ulBottom : ulLeft);
    AlignLayers(0, 0);
    if (Visible()) RePaint();
}

// ---- TUiTrackBar ------------------------------------------------------------

void TUiTrackBar::DoCreate() {
    TUiPanel::DoCreate();
    FWidth = 200;
    FHeight = 30;
    // Unlike the handle, the progress bar is not made with NewChild, so this class takes care of
    // it itself: DrawChilds paints it and DoDestroy frees it.
    FProgress = TUiControl::Create<TUiProgress>();
    FProgress->SetBound(0, 10, 200, 10);
    FProgress->SetParent(this);
    FProgress->SetAnchors({ulLeft, ulTop, ulRight});
    FProgress->Front()->SetResindex("trackFront");
    FBar = NewChild<TUiButton>();
    FBar->SetBound(0, 0, 10, 30);
    FBar->SetAnchors({ulLeft, ulTop, ulBottom});
    // Removes the button's rectangles and index, so that nothing but the "trackBar" drawer can
    // show.
    FBar->Background()->Clear();
    FBar->Background()->SetResindex("trackBar");
}

void TUiTrackBar::DoDestroy() {
    if (FProgress) {
        TUiProgress* p = FProgress;
        // Cleared before the free, so that a realignment or resize during it finds no progress bar
        // and returns early.
        FProgress = nullptr;
        p->Free();
    }
    TUiPanel::DoDestroy();
}

void TUiTrackBar::SetPosition(int Value) {
    // The update lock holds back drawing until both the bar and the handle have moved, so they are
    // not seen apart.
    BeginUpdate();
    FProgress->SetPosition(Value);
    PlaceBar();
    EndUpdate();
}

void TUiTrackBar::ChangePosition(int Value) {
    // Clamping and the event belong to this method, which the mouse uses; SetPosition takes the
    // value as given and raises no event.
    if (Value > Max())
        Value = Max();
    else if (Value < Min())
        Value = Min();
    auto alive = AliveToken();
    SetPosition(Value);
    if (*alive && OnPostionChange) {
        auto handler = OnPostionChange;
        handler(this);
    }
}

void TUiTrackBar::PlaceBar() {
    if (!FProgress || !FBar) return;
    // Puts the handle's middle on the end of the filled part. For a track bar 200 wide with a
    // handle of 10, the progress bar starts at 5 and is 190 wide; position 50 of 0..100 gives 95 +
    // 5 - 5 = 95, so the handle covers 95 to 105.
    FBar->SetLeft(Share(Position(), Min(), Max(), FProgress->Width()) + FProgress->Left() - FBar->Width() / 2);
}

void TUiTrackBar::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    auto alive = AliveToken();
    TUiPanel::SizeChanged(dLeft, dTop, dWidth, dHeight);
    if (!*alive || !FProgress || !FBar) return;
    // Half a handle stays free at each end, so that the handle remains inside the control at both
    // Min and Max.
    FProgress->SetLeft(FBar->Width() / 2);
    FProgress->SetWidth(FWidth - FBar->Width());
    FBar->SetHeight(FHeight);
    PlaceBar();
}

void TUiTrackBar::ReAlign(TUiControl* Ctrl) {
    auto alive = AliveToken();
    TUiPanel::ReAlign(Ctrl);
    if (!*alive || !FProgress || !FBar) return;
    // Set again because the panel's own alignment may have moved the progress bar by its anchors.
    FProgress->SetLeft(FBar->Width() / 2);
    FProgress->SetWidth(FWidth - FBar->Width());
}

void TUiTrackBar::DrawChilds() {
    if (!Visible() || FUpdateLock > 0) return;
    auto alive = AliveToken();
    // Painted before the children so that the handle lies on top of it.
    if (FProgress) FProgress->Draw();
    if (*alive) TUiPanel::DrawChilds();
}

bool TUiTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiPanel::MouseDown(Button, Shift, X, Y);
    // Only a left press on the handle starts a drag. The capture keeps the moves coming when the
    // mouse leaves the control, and MouseMove takes it as the sign that a drag is running.
    if (*alive && Button == plat::mbLeft && ChildAt(X, Y, false) == FBar) SetCapture();
    return r;
}

void TUiTrackBar::MouseMove(TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    TUiPanel::MouseMove(Shift, X, Y);
    if (!*alive || !Shift.Contains(plat::ssLeft) || GetCaptured() != this) return;
    const int tw = FProgress->Width();
    if (tw <= 0) return;
    const int range = Max() - Min();
    // Turns the mouse place into a share of the range: with the progress bar at 5 and 190 wide, X
    // = 100 on a range of 100 gives 95 / 190 * 100 = 50.
    const int64_t offset = plat::Round(static_cast<double>(X - FProgress->Left()) / tw * static_cast<double>(range));
    // A drag beyond either end is ignored and the last position stays.
    if (offset >= 0 && offset <= range) ChangePosition(Min() + static_cast<int>(offset));
}

bool TUiTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiPanel::MouseUp(Button, Shift, X, Y);
    if (*alive && GetCaptured() == this) UnCapture();
    return r;
}

bool TUiTrackBar::DoClick(int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiPanel::DoClick(X, Y);
    if (!*alive) return r;
    const int tw = FProgress->Width();
    const int range = Max() - Min();
    // The same conversion as for dragging, but a click beyond an end is clamped by ChangePosition
    // and so goes to Min or Max.
    const int offset = tw > 0 ? UiRound(static_cast<double>(X - FProgress->Left()) / tw * range) : 0;
    ChangePosition(Min() + offset);
    return r;
}

bool TUiTrackBar::MouseWheel(TShiftState, int WheelDelta, TPoint) {
    // One wheel notch is 120, and each moves by a hundredth of the range. Turning away from the
    // user lowers the position: on a range of 500 a delta of 120 gives -1 step and a change of -5.
    const int steps = (-WheelDelta) / 120;
    const int range = Max() - Min();
    ChangePosition(Position() + static_cast<int>(plat::Round(static_cast<double>(range) * steps / 100.0)));
    return true;
}

} // namespace pui
