/*
 * Runs a picker control: a face with a drop button, and a pop-up window showing either a list of
 * rows or, in board mode, a picture painted by a descendant. Toggle sizes and places that window,
 * PaintDropDown renders it into FDropBuffer, and Push presents the buffer, whole or in part while
 * a slide runs. The pop-up's mouse events come back through handlers set in MakeDropForm, change
 * the hot or pressed row and repaint. Row rectangles and the button rectangle are stored while
 * painting, so hit testing depends on the last paint. FAnimStart is nonzero exactly while a slide
 * is under way.
 */
#include "ui/KivUI/picker.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/blur.h"
#include "platform/vcl/forms.h"
#include "platform/window/window.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;
using control_detail::RoundI;

namespace {

// The slide's length and how often a frame is due.
constexpr uint64_t kSlideMs = 100;
constexpr UINT kSlideFrameMs = 10;
constexpr UINT_PTR kSlideTimerId = 1;

// Right and bottom edges are outside, so the rectangle {-1, -1, -1, -1} contains no point.
// PaintList relies on that to make unpainted rows impossible to hit.
bool PtIn(const TRect& R, int X, int Y) {
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

int ScaledBy(double F, int V) {
    return F > 1.0 ? RoundI(V * F) : V;
}

} // namespace

// ---- setting, margins, skins ----

void TKivPickerSetting::SetItemHeight(int Value) {
    if (Value == FItemHeight) return;
    FItemHeight = Value;
    if (FOwner && FOwner->FormShowing()) FOwner->RepaintDropDown();
}

void TKivPickerSetting::SetFormAlpha(uint8_t Value) {
    if (Value == FFormAlpha) return;
    FFormAlpha = Value;
    if (FOwner && FOwner->FormShowing()) FOwner->RepaintDropDown();
}

// The scaled radius stays fractional. Users of the corner inset halve and truncate it themselves:
// a radius of 9 gives an inset of 4.
double TKivPickerSetting::FormRound() const {
    const double f = FOwner ? FOwner->GetDfactor() : 1.0;
    return f > 1.0 ? FFormRound * f : FFormRound;
}

int TKivPickerSetting::ShadowWidth() const {
    return ScaledBy(FOwner ? FOwner->GetDfactor() : 1.0, FShadowWidth);
}

double TKivPickerMarginSet::Dfactor() const {
    return FOwner ? FOwner->GetDfactor() : 1.0;
}

int TKivPickerMarginSet::Scaled(int V) const {
    return ScaledBy(Dfactor(), V);
}

// Field refers to the member being set, so the equality test must come before the assignment; an
// unchanged value costs no refresh of the face.
void TKivPickerMarginSet::Write(int& Field, int Value) {
    if (Field == Value) return;
    Field = Value;
    if (FOwner) FOwner->UpdateControlCanvas();
}

TKivPickerSkinSet::TKivPickerSkinSet(TKivPickerBase* AOwner) : TKivBaseSkinSet(AOwner), FPicker(AOwner) {}

void TKivPickerSkinSet::SetBox(TKivSkinOrder Value) {
    if (Value == FBox) return;
    FBox = Value;
    if (FPicker) FPicker->UpdateControlCanvas();
}

void TKivPickerSkinSet::SetBtn(TKivSkinOrder Value) {
    if (Value == FBtn) return;
    FBtn = Value;
    if (FPicker) FPicker->UpdateControlCanvas();
}

// The form and item skins appear in the drop-down, the box and button skins on the face, hence the
// different refresh. It is enough that the form exists; it need not be showing.
void TKivPickerSkinSet::SetForm(TKivSkinOrder Value) {
    if (Value == FForm) return;
    FForm = Value;
    if (FPicker && FPicker->DropForm()) FPicker->RepaintDropDown();
}

void TKivPickerSkinSet::SetItem(TKivSkinOrder Value) {
    if (Value == FItem) return;
    FItem = Value;
    if (FPicker && FPicker->DropForm()) FPicker->RepaintDropDown();
}

// ---- the picker ----

TKivPickerBase::TKivPickerBase(TComponent* AOwner)
    : TKivUIParentControl(AOwner), FSkinSet(std::make_unique<TKivPickerSkinSet>(this)),
      FSetting(std::make_unique<TKivPickerSetting>(this)), FMarginSet(std::make_unique<TKivPickerMarginSet>(this)),
      FShadowBmp(std::make_unique<TBitmap32>()) {
    SetBounds(Left(), Top(), 100, 25);
    SetColor(clWindow);
}

// Takes the form down without letting it call back. FDropForm is cleared first, the close and
// deactivate handlers are removed because they capture this picker, and the free notification is
// withdrawn so that deleting the form does not enter Notification.
TKivPickerBase::~TKivPickerBase() {
    if (FDropForm) {
        TKivNoActiveForm* form = FDropForm;
        FDropForm = nullptr;
        form->OnClose = nullptr;
        form->OnDeactivate = nullptr;
        if (form->HandleAllocated() && FAnimTimer) KillTimer(form->Handle(), kSlideTimerId);
        form->RemoveFreeNotification(this);
        delete form;
    }
    // The scroll bar was created with the form as its owner and went with it, so the pointer is
    // dropped, not deleted.
    FVerDirectScroll = nullptr;
}

void TKivPickerBase::SetBtnStyle(TKivComBoxBtnStyle Value) {
    if (Value == FBtnStyle) return;
    FBtnStyle = Value;
    UpdateControlCanvas();
}

void TKivPickerBase::Notification(TComponent* AComponent, TOperation Operation) {
    TKivUIParentControl::Notification(AComponent, Operation);
    // The form belongs to the picker's owner or parent form, which may free it first. The scroll
    // bar dies with it, and the slide state is reset so that a later tick or Push does not act on
    // a missing window.
    if (Operation == opRemove && AComponent == FDropForm) {
        FDropForm = nullptr;
        FVerDirectScroll = nullptr;
        FAnimTimer = 0;
        FAnimStart = 0;
    }
}

bool TKivPickerBase::FormShowing() const {
    // The form is kept between openings, so an existing but hidden one counts as closed.
    return FDropForm && FDropForm->Visible();
}

bool TKivPickerBase::GetNoActiveDropFormShowing() {
    return FormShowing();
}

void TKivPickerBase::ClearItems() {
    // Both pointers refer to items owned by FItemList and must be cleared before the items are
    // destroyed.
    FMouseItemOver = FMouseItemDown = nullptr;
    FItemList.clear();
}

// Takes ownership of the item. An open window is neither resized nor repainted here; the row count
// is measured in Toggle.
void TKivPickerBase::AddItem(std::unique_ptr<TKivPickerItem> Item) {
    FItemList.push_back(std::move(Item));
}

// Does nothing until a scroll bar exists, which EnsureScrollBar creates once there are more rows
// than DropDownCount.
void TKivPickerBase::ScrollTo(int Position) {
    if (FVerDirectScroll) FVerDirectScroll->SetPosition(Position);
}

// ---- metrics ----

TRect TKivPickerBase::ShadowMargins() {
    // Without per-pixel alpha a shadow would show as a grey band.
    if (!plat::PerPixelAlpha()) return {0, 0, 0, 0};
    TKivSkinManager* m = GetSkinManager();
    if (m && m->ValidSkinIndex(FSkinSet->Form())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Form());
        TRect s = it.DPIShadow();
        const double f = GetDfactor();
        // A skin without MultiDPI has its margins scaled here, each side rounded on its own: 5 at
        // factor 1.5 becomes 8.
        if (f > 1.0 && !it.MultiDPI())
            s = {RoundI(s.Left * f), RoundI(s.Top * f), RoundI(s.Right * f), RoundI(s.Bottom * f)};
        return s;
    }
    // ShadowWidth already includes the factor, so it must not be scaled again.
    const int w = FSetting->ShadowWidth();
    return {w, w, w, w};
}

// Puts the same question to OnFormColorSelect as PaintBackground does, so the space reserved
// agrees with the border painted. The handler therefore also runs during measuring and must give
// the same answer each time. The width is one pixel at any factor, and a form skin always reserves
// it.
int TKivPickerBase::BorderWidth() {
    TKivSkinManager* m = GetSkinManager();
    if (m && m->ValidSkinIndex(FSkinSet->Form())) return 1;
    TColor border = clNone, fill = 0;
    if (TKivColorManager* cm = GetColorManager()) border = cm->Border()->Normal();
    if (OnFormColorSelect) OnFormColorSelect(this, border, fill);
    return border != clNone ? 1 : 0;
}

int TKivPickerBase::FirstVisibleIndex() const {
    const int p = FVerDirectScroll && FVerDirectScroll->Visible() ? FVerDirectScroll->Position() : 0;
    const int d = FSetting->DropDownCount();
    const int n = ItemCount();
    // Keeps the last page full. With 20 rows, 8 shown and position 15, 15 + 8 passes the last
    // index 19, so painting starts at row 12 and ends at row 19.
    if (p > d && p + d > n - 1) return n - d;
    return p;
}

// Tests against the raw scroll position: at position 5 with 8 rows shown, indexes 5 to 12 count as
// visible. An Index of -1 stands for no row.
bool TKivPickerBase::ItemVisible(int Index) const {
    const int p = FVerDirectScroll && FVerDirectScroll->Visible() ? FVerDirectScroll->Position() : 0;
    if (Index == -1 || Index < p) return false;
    return Index <= std::min(ItemCount() - 1, p + FSetting->DropDownCount() - 1);
}

// Makes Index the bottom row of the page: index 12 with 8 rows shown gives position 5. Without a
// visible bar there is nothing to scroll.
void TKivPickerBase::ScrollIntoView(int Index) {
    if (Index != -1 && FVerDirectScroll && FVerDirectScroll->Visible())
        FVerDirectScroll->SetPosition(Index - FSetting->DropDownCount() + 1);
}

// ---- opening ----

void TKivPickerBase::MakeDropForm() {
    // The form is made once and reused by later openings, so the handlers below are attached a
    // single time.
    if (FDropForm) return;
    TComponent* owner = Owner();
    if (!owner) owner = GetParentForm(this);
    auto* form = new TKivNoActiveForm(owner);
    form->SetOwnerPresents(true);
    // Asks to be told when the form is freed by its owner; Notification then clears the pointers
    // to it.
    form->FreeNotification(this);
    FDropForm = form;
    HWND h = form->Handle();
    // The window must be layered before the first Push, since on Windows per-pixel and
    // whole-window transparency need this style.
    SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_LAYERED);
    form->OnMouseMove = [this](TObject*, TShiftState, int X, int Y) {
        // The board is asked first, and the list sees the event only if the board declines it.
        // Press and release follow the same rule.
        if (BoardMode() && BoardMouseMove(X, Y)) return;
        ListMouseMove(X, Y);
    };
    static_cast<TControl&>(*form).OnMouseLeave = [this](TObject*) {
        // Leaving is not an either-or: the board is told and the list's hot row is cleared as
        // well.
        if (BoardMode()) BoardMouseLeave();
        ListMouseLeave();
    };
    form->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
        if (BoardMode() && BoardMouseDown()) return;
        ListMouseDown();
    };
    form->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int X, int Y) {
        // The row under the pointer at the release is the one that counts.
        if (BoardMode()) BoardMouseMove(X, Y);
        ListMouseMove(X, Y);
        if (BoardMode() && BoardMouseUp()) return;
        ListMouseUp();
    };
    form->OnMouseWheel = [this](TObject*, TShiftState, int Delta, TPoint, bool& Handled) {
        if (BoardMode()) return;
        if (FVerDirectScroll && FVerDirectScroll->Visible()) {
            FVerDirectScroll->MouseWheel(Delta);
            Handled = true;
        }
    };
    form->OnDeactivate = [this](TObject*) {
        // A press on the face can deactivate the form. The list is left open then, because the
        // release reaches Toggle, which closes a showing list; if it were closed here, Toggle
        // would open it again.
        if (!PointOverPicker() && FormShowing()) FDropForm->Close();
        UpdateControlCanvas();
    };
    form->OnClose = [this](TObject*, TCloseAction&) { DropClosed(); };
}

void TKivPickerBase::EnsureScrollBar() {
    // Needs FDropForm to exist. Once made, the bar stays for later openings, and Toggle hides it
    // when all rows fit.
    if (FVerDirectScroll || ItemCount() <= FSetting->DropDownCount()) return;
    auto* bar = new TKivScrollBar(FDropForm);
    bar->SetParent(FDropForm);
    bar->SetMin(0);
    bar->SetMax(ItemCount() - 1);
    bar->SetSmallChange(1);
    bar->SetLargeChange(3);
    bar->SetTabStop(false);
    bar->SetVisible(false);
    bar->SetDDForm(DDForm());
    bar->OnScroll = [this](TObject*, int& Pos) {
        if (Pos >= 0) RepaintDropDown();
    };
    bar->OnNeedPaint = [this](TObject* Sender) {
        // The sender matches only once FVerDirectScroll is assigned, so a bar still being set up,
        // or one already forgotten, triggers no repaint.
        if (Sender == FVerDirectScroll) RepaintDropDown();
    };
    FVerDirectScroll = bar;
    // Runs before the width is worked out, so a handler can choose the bar's skins and have their
    // width used. A width set by the handler itself is overwritten below.
    if (OnInitScroll) OnInitScroll(this, FVerDirectScroll);
    TKivSkinManager* m = GetSkinManager();
    int w = ScaledBy(GetDfactor(), 6);
    if (m && m->ValidSkinIndex(bar->SkinSet()->Slider())) {
        // The back skin decides the width when it is valid, otherwise the slider's does. With no
        // valid slider skin the scaled 6 pixels remain.
        TKivSkinOrder src =
            m->ValidSkinIndex(bar->SkinSet()->Back()) ? bar->SkinSet()->Back() : bar->SkinSet()->Slider();
        w = RoundI(m->Skins(src).DefWidth() * GetDfactor());
    }
    bar->SetWidth(w);
}

// The height must match how PaintList steps down: a gap before each row and one after the last.
// Five rows of 25 with gap 2, border 1 and shadow 4 at factor 1.0 give 2 + 5 * 27 + 2 + 8 = 147.
TRect TKivPickerBase::ListBounds() {
    const TRect s = ShadowMargins();
    const int b = BorderWidth();
    const double f = GetDfactor();
    const int rh = ScaledBy(f, FSetting->ItemHeight());
    const int g = FMarginSet->Item();
    const int v = std::min(ItemCount(), FSetting->DropDownCount());
    const int w = DropIncludesShadowWidth() ? Width() + s.Left + s.Right : Width();
    const int h = 2 * b + v * (rh + g) + g + s.Top + s.Bottom;
    return {0, 0, w, h};
}

// Sets FDropPos and FUpward, which Push needs later, besides the form's bounds. Size includes the
// shadow margins.
void TKivPickerBase::Place(TSize Size) {
    TPoint p{0, Height()};
    if (TKivFormComponent* dd = DDForm(); dd && !dd->IsDirectUI())
        if (auto* kp = dynamic_cast<TKivUIParentControl*>(Parent()); kp && kp->GetInNcArea())
            p.Y -= RectHeight(dd->CaptionRect());
    const TPoint P = ClientToScreen(p);
    // The work area of the monitor that holds the picker.
    TRect wa = KivPrimaryWorkArea();
    if (Screen) {
        // The picker's centre picks the monitor, so a control lying across two screens opens by
        // the limits of the one holding its middle. The primary work area is the fallback.
        const TPoint mid = ClientToScreen({Width() / 2, Height() / 2});
        if (TMonitor* m = Screen->MonitorFromPoint(mid)) wa = m->WorkareaRect();
    }
    const TRect s = ShadowMargins();
    FUpward = P.Y + Size.cy > wa.Bottom;
    // The shadow margin is taken out so that the visible edge touches the face. With the face's
    // bottom at 1000, its height 25, a window of 208 and shadow 4, opening upward gives top 771;
    // the window ends at 979 and its visible part at 975, the face's top edge.
    const int top = FUpward ? P.Y - Size.cy - Height() + s.Bottom : P.Y - s.Top;
    FDropPos = {P.X - s.Left, top};
    FDropForm->SetBounds(FDropPos.X, FDropPos.Y, Size.cx, Size.cy);
}

void TKivPickerBase::Toggle() {
    if (FormShowing()) {
        CloseDropDown();
        return;
    }
    // Runs before the count is read, so items added or removed there decide whether and how large
    // the drop-down opens. With no items nothing opens, in board mode too.
    BeforeToggle();
    if (ItemCount() == 0) return;
    MakeDropForm();
    TSize size;
    if (BoardMode()) {
        size = BoardSize(ShadowMargins());
        if (FVerDirectScroll) FVerDirectScroll->SetVisible(false);
    } else {
        EnsureScrollBar();
        const TRect r = ListBounds();
        size = {r.Width(), r.Height()};
        const int n = ItemCount(), d = FSetting->DropDownCount();
        if (FVerDirectScroll && n > d) {
            const TRect s = ShadowMargins();
            const int b = BorderWidth();
            // Half the corner radius moves the bar inward, clear of the rounded corner. PaintList
            // subtracts the same amount from the rows' right edge.
            const int c = static_cast<int>(std::trunc(FSetting->FormRound() / 2));
            // Range and page are set at every opening, because a reused bar may carry the values
            // of an earlier row count.
            FVerDirectScroll->SetMax(n - 1);
            FVerDirectScroll->SetPageSize(d);
            FVerDirectScroll->SetBounds(size.cx - FVerDirectScroll->Width() - b - s.Right - c, b + s.Top,
                                        FVerDirectScroll->Width(), size.cy - 2 * b - s.Top - s.Bottom);
            FVerDirectScroll->SetVisible(true);
        } else if (FVerDirectScroll) {
            FVerDirectScroll->SetVisible(false);
        }
    }
    // Must precede PaintDropDown, which takes the buffer's size from the form's bounds.
    Place(size);
    if (!BoardMode()) {
        const int i = IndexToShow();
        // A row already in view keeps the scroll position; otherwise it becomes the bottom row.
        // The bar must already have its range and be visible, as ItemVisible reads its position.
        if (i != -1 && !ItemVisible(i)) ScrollTo(i - FSetting->DropDownCount() + 1);
    }
    // Painted before showing, since ShowDropDown reads its size from FDropBuffer.
    PaintDropDown();
    if (BoardMode()) BoardOpened();
    // Paired with the MenuClose call in DropClosed.
    if (DDForm()) DDForm()->MenuShow(FDropForm->Handle());
    ShowDropDown();
    // The face is redrawn because its border and button look different while the list is open.
    UpdateControlCanvas();
}

void TKivPickerBase::ShowDropDown() {
    HWND h = FDropForm->Handle();
    TCustomForm* pf = GetParentForm(this);
    auto* form = dynamic_cast<TForm*>(pf);
    // The drop-down of a stay-on-top form must be topmost too, or it would open beneath that form.
    const bool topmost = form && form->FormStyle() == fsStayOnTop;
    const TSize size{FDropBuffer->Width(), FDropBuffer->Height()};
    if (FSetting->DropAnimate()) {
        FAnimStart = GetTickCount64();
        // Zero means that no slide is running, so a tick count of zero is replaced by 1.
        if (FAnimStart == 0) FAnimStart = 1;
        // The window is shown without activation, and SWP_NOSIZE makes the size arguments
        // ineffective; the extent comes from Present.
        SetWindowPos(h, topmost ? HWND_TOPMOST : HWND_TOP, FDropPos.X, FDropPos.Y, size.cx, size.cy,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOSIZE);
        FAnimTimer = SetTimer(h, kSlideTimerId, kSlideFrameMs, [this](HWND, UINT, UINT_PTR, DWORD) { AnimTick(); });
    } else {
        SetWindowPos(h, topmost ? HWND_TOPMOST : HWND_TOP, FDropPos.X, FDropPos.Y, 0, 0,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOSIZE);
    }
    FDropForm->Show();
    // Again once shown: a native window made by the show starts empty.
    if (FDropForm) Push();
}

void TKivPickerBase::AnimTick() {
    // Ignores a tick that arrives after closing or after the form has gone.
    if (!FDropForm || !FAnimStart) return;
    // The slide is ended before the Push below, so that last call presents the complete picture
    // instead of another part.
    if (GetTickCount64() - FAnimStart >= kSlideMs) {
        KillTimer(FDropForm->Handle(), kSlideTimerId);
        FAnimTimer = 0;
        FAnimStart = 0;
    }
    Push();
}

// ---- painting the drop-down ----

void TKivPickerBase::RepaintDropDown() {
    if (!FDropForm) return;
    PaintDropDown();
}

// Renders the whole picture, even during a slide, and leaves it to Push to decide how much is
// shown. Background, content and presentation must keep this order.
void TKivPickerBase::PaintDropDown() {
    if (!FDropForm) return;
    const int w = FDropForm->Width(), h = FDropForm->Height();
    if (w <= 0 || h <= 0) return;
    if (!FDropBuffer) FDropBuffer = std::make_unique<TBitmap32>();
    FDropBuffer->SetSize(w, h);
    BeforePaintDropDown();
    const TRect s = ShadowMargins();
    PaintBackground(*FDropBuffer, s);
    if (BoardMode())
        PaintBoard(*FDropBuffer, s);
    else
        PaintList(*FDropBuffer, s);
    Push();
}

// Blurs a filled square in a 300 by 300 template and stretches it around the window as a nine-part
// border. The corners keep their size: shadow width 5 and radius 8 give a corner of 4 + 5 = 9. The
// scale is 1.0 because both values are already scaled.
void TKivPickerBase::PaintShadow(TBitmap32& Dst, const TRect&) {
    const int w = FSetting->ShadowWidth();
    FShadowBmp->SetSize(300, 300);
    FShadowBmp->Clear(0);
    FillFrameRectAlpha(*FShadowBmp, TRect{w, w, 300 - w, 300 - w}, FSetting->ShadowColor(), true, 255, 1.0);
    GaussianBlur(*FShadowBmp, static_cast<float>(w));
    const int c = static_cast<int>(std::trunc(FSetting->FormRound() / 2));
    DrawScaledNineBorder32(Dst, *FShadowBmp, TRect{c + w, c + w, c + w, c + w}, 1.0);
}

void TKivPickerBase::PaintBackground(TBitmap32& Dst, const TRect& S) {
    // Starts fully transparent, so the shadow margin and the area outside rounded corners do not
    // keep pixels of the previous paint.
    Dst.Clear(0);
    TKivSkinManager* m = GetSkinManager();
    if (m && m->ValidSkinIndex(FSkinSet->Form())) {
        // A form skin replaces shadow, fill and border together. If the nine-part drawing reports
        // false, the skin's picture is drawn over the whole area instead.
        TKivSkinItem& it = m->Skins(FSkinSet->Form());
        if (!DrawSkinNineSlice(Dst, it.Bmp(), it.DPISplit(), Dst.BoundsRect(), it.GetDPIRect()))
            DrawSkinPart32(Dst, it.Bmp(), TRect{0, 0, 0, 0}, Dst.BoundsRect(), it.GetDPIRect(), 0);
        return;
    }
    // The margins are all zero where per-pixel alpha is unavailable, which suppresses the shadow
    // even when a width is set.
    if (FSetting->ShadowWidth() > 0 && S.Left + S.Top + S.Right + S.Bottom > 0) PaintShadow(Dst, S);
    const TRect r{S.Left, S.Top, Dst.Width() - S.Right, Dst.Height() - S.Bottom};
    TColor fill = clWhite, border = clNone;
    if (TKivColorManager* cm = GetColorManager()) {
        fill = cm->Form()->Drop();
        border = cm->Border()->Normal();
    }
    // The handler has the last word over both colours, after the colour manager's values.
    if (OnFormColorSelect) OnFormColorSelect(this, border, fill);
    const double round = FSetting->FormRound();
    if (round != 0) {
        DrawRoundRect32(Dst, r, round, border, fill, 255, 1.0);
    } else {
        if (fill != clNone) FillFrameRectAlpha(Dst, r, fill, true, 255, 1.0);
        if (border != clNone) FillFrameRectAlpha(Dst, r, border, false, 255, 1.0);
    }
}

// Lays out and draws the visible rows, recording each rectangle in ItemRect for ListMouseMove.
// Rectangles of all items are reset first, so rows scrolled out of view cannot be hit at their old
// place.
void TKivPickerBase::PaintList(TBitmap32& Dst, const TRect& S) {
    for (auto& item : FItemList)
        item->ItemRect = {-1, -1, -1, -1};
    const double f = GetDfactor();
    const int b = BorderWidth();
    const int rh = ScaledBy(f, FSetting->ItemHeight());
    const int g = FMarginSet->Item();
    const int space = FMarginSet->Space();
    const bool barShown = FVerDirectScroll && FVerDirectScroll->Visible();
    const int sbw = barShown ? FVerDirectScroll->Width() : 0;
    const int c = static_cast<int>(std::trunc(FSetting->FormRound() / 2));
    TKivSkinManager* m = GetSkinManager();
    TKivColorManager* cm = GetColorManager();
    TKivSkinItem* skin = m && m->ValidSkinIndex(FSkinSet->Item()) ? &m->Skins(FSkinSet->Item()) : nullptr;
    int y = S.Top + b;
    const int n = ItemCount(), d = FSetting->DropDownCount();
    for (int i = FirstVisibleIndex(), laid = 0; i < n && laid < d; ++i, ++laid) {
        // A negative start index still uses up places: starting at -2 with 8 places, rows 0 to 5
        // are drawn.
        if (i < 0) continue;
        TKivPickerItem* item = Items(i);
        y += g;
        const TRect row{S.Left + space, y, Dst.Width() - space - S.Right - sbw - c, y + rh};
        item->ItemRect = row;
        y += rh;
        const bool current = IsCurrent(i), pressed = item == FMouseItemDown, hot = item == FMouseItemOver;
        if (skin) {
            const int sc = skin->StateCount();
            // Frame -1 means that an ordinary row gets no skin picture. The current row takes
            // frame 3 of a four-state skin, and frame 1, shared with the pressed row, if there are
            // two, three or more than four states.
            int frame = -1;
            if (!Enabled() && sc >= 3)
                frame = 2;
            else if (current && sc == 4)
                frame = 3;
            else if ((pressed || current) && sc >= 2)
                frame = 1;
            else if (sc >= 1 && hot)
                frame = 0;
            if (frame >= 0)
                DrawThreeSliceFrame(Dst, skin->Bmp(), skin->DPIWidth(), skin->DPISplit(), row, skin->GetDPIRect(),
                                    frame);
        } else {
            // The current row wins over pressed, and pressed over hot. clNone leaves the form's
            // background visible, which is also what ordinary rows get unless FillsNormalRows asks
            // for a fill.
            TColor fill = clNone;
            if (current)
                fill = cm ? cm->Item()->Select() : clHighlight;
            else if (pressed)
                fill = cm ? cm->Item()->Down() : clHotLight;
            else if (hot)
                fill = cm ? cm->Item()->Over() : static_cast<TColor>(0xF0CAA6);
            else if (cm && FillsNormalRows())
                fill = cm->Item()->Normal();
            if (fill != clNone) FillFrameRectAlpha(Dst, row, fill, true, 255, 1.0);
        }
        DrawRowContent(Dst, i, row);
    }
    // The bar is drawn into the same buffer after the rows, so it reaches the screen with the same
    // Push.
    if (barShown) FVerDirectScroll->DirectDrawCanvas(&Dst);
}

// Brings the last painted picture to the window without rendering it again, which keeps the
// slide's ticks cheap.
void TKivPickerBase::Push() {
    if (!FDropForm || !FDropBuffer || FDropBuffer->Empty()) return;
    const HWND h = FDropForm->Handle();
    const int w = FDropBuffer->Width(), full = FDropBuffer->Height();
    const uint8_t alpha = FSetting->FormAlpha();
    if (!FAnimStart) {
        Present(h, *FDropBuffer, {}, alpha, FDropPos, {w, full});
        return;
    }
    // The slide: the window grows out of the picker's edge, the picture's
    // far end showing first.
    const uint64_t t = std::min<uint64_t>(GetTickCount64() - FAnimStart, kSlideMs);
    // Elapsed time is capped at the slide's length, so this never exceeds the full height. At 30
    // of 100 ms a 200-pixel picture shows 60 lines; at least one line is kept so the bitmap is not
    // empty at the start.
    const int shown = std::max(1, static_cast<int>(full * t / kSlideMs));
    TBitmap32 part(w, shown);
    const int srcTop = FUpward ? 0 : full - shown;
    for (int y = 0; y < shown; ++y)
        std::copy_n(FDropBuffer->ScanLine(srcTop + y), w, part.ScanLine(y));
    // An upward list moves its top down by the hidden height, so its bottom edge stays at the face
    // while it grows.
    const TPoint pos{FDropPos.X, FUpward ? FDropPos.Y + full - shown : FDropPos.Y};
    Present(h, part, {}, alpha, pos, {w, shown});
}

// ---- closing ----

void TKivPickerBase::CloseDropDown() {
    // Cleanup is left to the form's OnClose handler, DropClosed, so closing from here and from
    // deactivation end the same way.
    if (FDropForm && FormShowing()) FDropForm->Close();
}

void TKivPickerBase::DropClosed() {
    FMouseItemOver = FMouseItemDown = nullptr;
    if (FDropForm) {
        // The timer is stopped before the state is cleared; a list closed in mid-slide would
        // otherwise keep ticking.
        if (FAnimTimer) KillTimer(FDropForm->Handle(), kSlideTimerId);
        FAnimTimer = 0;
        FAnimStart = 0;
        if (DDForm()) DDForm()->MenuClose(FDropForm->Handle());
    }
    UpdateControlCanvas();
}

// Tests the face, not the drop-down window. An unreadable cursor position counts as outside, which
// lets deactivation close the list.
bool TKivPickerBase::PointOverPicker() const {
    TPoint p;
    if (!GetCursorPos(p)) return false;
    const TPoint c = ScreenToClient(p);
    return PtIn(ClientRect(), c.X, c.Y);
}

// ---- the list's pointer ----

void TKivPickerBase::ListMouseMove(int X, int Y) {
    TKivPickerItem* hit = nullptr;
    const int n = ItemCount(), d = FSetting->DropDownCount();
    // The board shows every swatch; the list at most DropDownCount rows.
    const int from = BoardMode() ? 0 : std::max(0, FirstVisibleIndex());
    const int most = BoardMode() ? n : d;
    for (int i = from, k = 0; i < n && k < most; ++i, ++k)
        if (PtIn(Items(i)->ItemRect, X, Y)) {
            hit = Items(i);
            break;
        }
    // Moves within the same row end here, so the drop-down is repainted only when the hot row
    // changes.
    if (hit == FMouseItemOver) return;
    FMouseItemOver = hit;
    RepaintDropDown();
    HotRowChanged();
}

// Clears the hot row and repaints, but does not call HotRowChanged.
void TKivPickerBase::ListMouseLeave() {
    if (!FMouseItemOver) return;
    FMouseItemOver = nullptr;
    RepaintDropDown();
}

void TKivPickerBase::ListMouseDown() {
    if (!FMouseItemOver) return;
    FMouseItemDown = FMouseItemOver;
    RepaintDropDown();
}

void TKivPickerBase::ListMouseUp() {
    // Ignores a release whose press did not land on a row, such as one begun on the face.
    if (!FMouseItemDown) return;
    if (!FMouseItemOver) {
        // Released outside every row: the list stays open.
        FMouseItemDown = nullptr;
        RepaintDropDown();
        return;
    }
    // Pressing on row 2 and releasing on row 4 picks row 4.
    FMouseItemDown = FMouseItemOver;
    int index = -1;
    for (int i = 0; i < ItemCount(); ++i)
        if (Items(i) == FMouseItemDown) index = i;
    // The index is found before the call, and afterwards the item pointer is only cleared, never
    // followed.
    if (index >= 0) RowClick(index);
    if (PointOverPicker()) FIsMouseBtnOver = false;
    FMouseItemDown = nullptr;
    CloseDropDown();
}

// Takes the wheel only if an open list has a visible bar; false leaves the message for someone
// else.
bool TKivPickerBase::DoWithMouseWhell(TMessage& msg) {
    if (BoardMode() || !FormShowing() || !FVerDirectScroll || !FVerDirectScroll->Visible()) return false;
    FVerDirectScroll->MouseWheel(GET_WHEEL_DELTA_WPARAM(msg.WParam));
    return true;
}

// ---- the face ----

void TKivPickerBase::UpdateControlCanvas() {
    TKivUIParentControl::UpdateControlCanvas();
    // Without a decorator the base repaints nothing; the face still has to
    // show its value in its own window.
    if (!DDForm() && !OnNeedPaint && Parent() && GetHaveLoaded() && !GetLocked() && Visible() && HandleAllocated())
        Invalidate();
}

TColor TKivPickerBase::GetBorderColor() {
    TKivColorManager* cm = GetColorManager();
    if (!cm) return 0;
    if (!Enabled()) return cm->Border()->Disable();
    // An open drop-down counts as active even when the face has no focus.
    if (Focused() || FormShowing()) return cm->Border()->Active();
    return cm->Border()->Normal();
}

void TKivPickerBase::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect ClipRect) {
    if (!DstBmp || DstBmp->Empty()) return;
    const uint8_t alpha = GetCurAlpha();
    // Limits drawing to the overlap of the caller's clip and the one already set on the bitmap;
    // with no overlap nothing is drawn and no event fires.
    const TRect clip = IntersectRect(ClipRect, DstBmp->ClipRect());
    if (clip.IsEmpty()) return;
    control_detail::TClipGuard guard(*DstBmp, clip);
    TKivSkinManager* m = GetSkinManager();
    if (m && m->ValidSkinIndex(FSkinSet->Box())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Box());
        // The item is a reference to the manager's own object, so the alpha stays on it after this
        // drawing.
        it.SetAlpha(alpha);
        const int sc = it.StateCount();
        const bool active = Focused() || FormShowing();
        // The frame depends on how many states the skin has. A focused picker uses frame 4 with
        // five states but frame 2 with three; the disabled frame 3 is used with exactly four.
        int frame = 0;
        if (!Enabled() && sc == 4)
            frame = 3;
        else if (sc >= 5 && active)
            frame = 4;
        else if (sc >= 3 && (IsMouseDown() || active))
            frame = 2;
        else if (sc >= 2 && IsMouseOver())
            frame = 1;
        const TRect split = it.DPISplit();
        // The split rectangle selects the method: an extent both ways stretches in nine parts, a
        // horizontal one alone in three, and none draws the frame as a whole.
        if (split.Right > split.Left && split.Bottom > split.Top) {
            DrawNineSliceFrameByRect(*DstBmp, it.Bmp(), split, Arect, it.GetDPIRect(), sc, frame);
        } else if (split.Right > split.Left) {
            DrawThreeSliceFrame(*DstBmp, it.Bmp(), it.DPIWidth(), split, Arect, it.GetDPIRect(), frame);
        } else {
            DrawStripFrameInRect(*DstBmp, it.Bmp(), it.DPIWidth(), Arect, it.GetDPIRect(), frame);
        }
    } else if (!Transparent()) {
        TColor border = GetBorderColor();
        if (OnBorderSelect) OnBorderSelect(this, border);
        const int rv = GetRoundValue();
        if (rv == 0) {
            if (Color() != clNone) FillFrameRectAlpha(*DstBmp, Arect, Color(), true, alpha, 1.0);
            if (border != clNone) FillFrameRectAlpha(*DstBmp, Arect, border, false, alpha, 0.5);
        } else {
            DrawRoundRect32(*DstBmp, Arect, rv, border, Color(), alpha, 1.0);
        }
    }
    // Fires between the background and the button and value; OnAfterDraw then draws over
    // everything. Both are still under the clip set above.
    if (OnBeforeDraw) OnBeforeDraw(this, DstBmp, Arect);
    DrawControlRect(DstBmp, Arect, alpha);
    if (OnAfterDraw) OnAfterDraw(this, DstBmp, Arect);
}

// Tries a skin, then the built-in arrow picture, then a drawn shape. Each way calls place, so
// FBtnRect is renewed whichever is used.
void TKivPickerBase::DrawButton(TBitmap32& Dst, const TRect& ARect, uint8_t Alpha) {
    const double f = GetDfactor();
    TKivSkinManager* m = GetSkinManager();
    // Stores the rectangle in the control's own coordinates for MouseMove, but returns it shifted
    // by ARect for drawing. An arrow is raised by a quarter of its height: 8 high on a face of 25
    // gives 8 - 2 = 6 as top.
    auto place = [&](int BW, int BH, bool Arrow) {
        int top = (Height() - BH) / 2;
        if (Arrow) top -= BH / 4;
        const int right = Width() - FMarginSet->Space() - FMarginSet->Btn();
        FBtnRect = {right - BW, top, right, top + BH};
        return FBtnRect.Offset(ARect.Left, ARect.Top);
    };
    const bool shown = FormShowing();
    if (m && m->ValidSkinIndex(FSkinSet->Btn())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Btn());
        it.SetAlpha(Alpha);
        const TRect r =
            place(ScaledBy(f, static_cast<int>(it.DefWidth())), ScaledBy(f, static_cast<int>(it.DefHeight())), false);
        const int sc = it.StateCount();
        int frame = 0;
        if (!Enabled() && sc == 4)
            frame = 3;
        else if (FisMouseBtnDown && sc > 2)
            frame = 2;
        else if ((FIsMouseBtnOver || shown) && sc > 1)
            frame = 1;
        DrawThreeSliceFrame(Dst, it.Bmp(), it.DPIWidth(), it.DPISplit(), r, it.GetDPIRect(), frame);
        return;
    }
    if (GetUseSvgRes()) {
        const int bw = GetValueByDPI(14);
        const TRect r = place(bw, bw, false);
        // Set before the picture is fetched, as the resource comes from a global function and may
        // hold another control's factor.
        KivSvgRes().SetDfactor(f);
        const int frame = !Enabled() ? 3 : FisMouseBtnDown ? 2 : (FIsMouseBtnOver || shown) ? 1 : 0;
        DrawStripFrame(Dst, KivSvgRes().ArrowDown(), bw, r, frame);
        return;
    }
    const bool arrow = FBtnStyle == FcsArrow;
    int bw = arrow ? 8 : 10, bh = 8;
    // The handler works in unscaled sizes: a width of 12 becomes 18 at factor 1.5.
    if (OnBtnGetSize) OnBtnGetSize(this, bw, bh);
    bw = ScaledBy(f, bw);
    bh = ScaledBy(f, bh);
    const TRect r = place(bw, bh, arrow);
    TColor c = 0;
    if (TKivColorManager* cm = GetColorManager()) {
        c = !Enabled()                   ? cm->Triangle()->Disable()
            : FisMouseBtnDown            ? cm->Triangle()->Down()
            : (FIsMouseBtnOver || shown) ? cm->Triangle()->Over()
                                         : cm->Triangle()->Normal();
    }
    if (OnBtnColorSelect) OnBtnColorSelect(this, c);
    // Without a colour no shape is drawn, but the button's area has been stored and still reacts
    // to the mouse.
    if (c == clNone) return;
    switch (FBtnStyle) {
    case FcsRect: FillFrameRectAlpha(Dst, r, c, true, Alpha, 1.0); break;
    case FcsTriangle: DrawTriangle32(Dst, 3, r, c, true, Alpha, 1.0); break;
    case FcsArrow: DrawChevron32(Dst, 3, bw, r, c, Alpha, 1.5 * f); break;
    }
}

void TKivPickerBase::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) {
    if (!DstBmp) return;
    // The button goes first, so FBtnRect is up to date when DrawValue runs.
    DrawButton(*DstBmp, Arect, AlphaValue);
    DrawValue(*DstBmp, Arect, IsDirectDraw());
}

void TKivPickerBase::DrawFaceText(TBitmap32& Dst, const TRect& R, const std::string& Text, uint32_t Flags, bool,
                                  const TFont& F) {
    DrawTextToBmp32(Dst, &F, R, Text, Flags);
}

// ---- the face's pointer, focus and keys ----

void TKivPickerBase::MouseMove(TShiftState Shift, int X, int Y) {
    // Uses the rectangle left by the last drawing; until the button has been drawn once there is
    // no proper area to test.
    const bool in = PtIn(FBtnRect, X, Y);
    if (in != FIsMouseBtnOver) {
        FIsMouseBtnOver = in;
        UpdateControlCanvas();
    }
    TKivUIParentControl::MouseMove(Shift, X, Y);
}

void TKivPickerBase::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (FIsMouseBtnOver && !FisMouseBtnDown) {
        FisMouseBtnDown = true;
        UpdateControlCanvas();
    }
    // While the list is open the press does not reach the base handler; it only gives the face the
    // focus if it can take it.
    if (FormShowing()) {
        if (!Focused() && CanFocus()) SetFocus();
        return;
    }
    TKivUIParentControl::MouseDown(Button, Shift, X, Y);
}

void TKivPickerBase::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (FisMouseBtnDown || IsMouseDown()) {
        FisMouseBtnDown = false;
        // A release outside both the button and the face cancels the click. Otherwise OnBtnClick
        // comes before Toggle, so its effects are in place when the list opens.
        if (FIsMouseBtnOver || PtIn(ClientRect(), X, Y)) {
            if (OnBtnClick) OnBtnClick(this);
            Toggle();
        }
        UpdateControlCanvas();
    }
    TKivUIParentControl::MouseUp(Button, Shift, X, Y);
}

void TKivPickerBase::KeyDown(TKeyCode& Key, TShiftState Shift) {
    // Key is passed by reference, so if the inherited handling changes it, the changed value
    // decides whether the value steps.
    TKivUIParentControl::KeyDown(Key, Shift);
    if (Key == VK_LEFT || Key == VK_UP)
        StepValue(-1);
    else if (Key == VK_RIGHT || Key == VK_DOWN)
        StepValue(1);
}

void TKivPickerBase::WndProc(TMessage& M) {
    switch (M.Msg) {
    case WM_GETDLGCODE:
        TKivUIParentControl::WndProc(M);
        // Set after the base call so that it is not overwritten. Without it, dialog-style
        // navigation would use the arrow keys to move the focus and KeyDown would not get them.
        M.Result = DLGC_WANTARROWS;
        return;
    case CM_MOUSELEAVE:
        // With the list open the flag is cleared without a redraw, since the button looks the same
        // either way while the list shows.
        if (FormShowing()) FIsMouseBtnOver = false;
        if (Enabled() && FIsMouseBtnOver) {
            FIsMouseBtnOver = false;
            UpdateControlCanvas();
        }
        TKivUIParentControl::WndProc(M);
        return;
    case WM_KILLFOCUS:
        // The base handles the loss of focus first; then an open list is dealt with, by the
        // decorator if there is one.
        TKivUIParentControl::WndProc(M);
        if (FormShowing() || IsPopupShowing()) {
            if (DDForm())
                DDForm()->CtrlMouseDown(this);
            else
                CloseDropDown(); // no decorator to ask: the list closes itself
        }
        return;
    default: break;
    }
    TKivUIParentControl::WndProc(M);
}

} // namespace kiv
