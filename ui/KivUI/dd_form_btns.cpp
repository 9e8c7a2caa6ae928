// DD form decorator: caption buttons, the client frame and the drop shadow.
#include "platform/graphics/blur.h"
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

const char* BtnName(TKivUIFormBtn T) {
    switch (T) {
    case WbiClose: return "BtnClose";
    case WbiMaximize: return "BtnMaxRestore";
    case WbiMinimize: return "BtnMin";
    case WbiMenu: return "BtnMenu";
    case WbiSkin: return "BtnSkin";
    }
    return "";
}

const char* DefHint(TKivUIFormBtn T) {
    switch (T) {
    case WbiClose: return "Close";
    case WbiMaximize: return "Max";
    case WbiMinimize: return "Min";
    case WbiMenu: return "Menu";
    case WbiSkin: return "Theme";
    }
    return "";
}

} // namespace

// ---- TKivCaptionBtn ----

TKivCaptionBtn::TKivCaptionBtn(TComponent* AOwner) : TKivUIGraphicControl(AOwner) {
    // The cast gives null both for a null owner and for an owner of another type, so either one
    // ends in the exception. The other methods can therefore use FOwnerForm without testing it.
    FOwnerForm = dynamic_cast<TKivDDForm*>(AOwner);
    if (!FOwnerForm) throw EInvalidOperation("Invalid class typecast");
    SetDDForm(FOwnerForm);
    SetShowHint(true);
    SetColor(clNone);
}

// Picks the picture for the current form state, so WbiMaximize switches between two skin entries
// as the form is maximized and restored. The -1 at the end is for a type outside the switch.
TKivSkinOrder TKivCaptionBtn::SkinIndex() {
    const TKivFormSkinSet& s = FOwnerForm->SkinSet();
    switch (FBtnType) {
    case WbiClose: return s.Get(TKivFormSkinSet::BtnClose);
    case WbiMaximize:
        return s.Get(FOwnerForm->FormState() == kfsMaximized ? TKivFormSkinSet::BtnRestore : TKivFormSkinSet::BtnMax);
    case WbiMinimize: return s.Get(TKivFormSkinSet::BtnMin);
    case WbiMenu: return s.Get(TKivFormSkinSet::BtnMenu);
    case WbiSkin: return s.Get(TKivFormSkinSet::BtnTheme);
    }
    return -1;
}

// Returns the width before DPI scaling; LayoutCaptionBtn multiplies it by FDFactor. WbiMaximize is
// measured with the BtnMax entry instead of SkinIndex(), so its size and its neighbours' positions
// don't change when the form is maximized. Without a usable skin or width the result is 46.
int TKivCaptionBtn::BtnWidth() {
    TKivSkinManager* sm = FOwnerForm->GetSkinManager();
    const TKivSkinOrder i = FBtnType == WbiMaximize ? FOwnerForm->SkinSet().Get(TKivFormSkinSet::BtnMax) : SkinIndex();
    if (!sm || !sm->ValidSkinIndex(i) || sm->Skins(i).DefWidth() == 0) return 46;
    return static_cast<int>(sm->Skins(i).DefWidth());
}

int TKivCaptionBtn::BtnHeight() {
    TKivSkinManager* sm = FOwnerForm->GetSkinManager();
    const TKivSkinOrder i = FBtnType == WbiMaximize ? FOwnerForm->SkinSet().Get(TKivFormSkinSet::BtnMax) : SkinIndex();
    if (!sm || !sm->ValidSkinIndex(i) || sm->Skins(i).DefHeight() == 0) return 30;
    return static_cast<int>(sm->Skins(i).DefHeight());
}

// Uses the same BtnMax rule as BtnWidth and BtnHeight, while DrawControlRect takes the count from
// the item it really draws.
int TKivCaptionBtn::BtnStateCount() {
    TKivSkinManager* sm = FOwnerForm->GetSkinManager();
    const TKivSkinOrder i = FBtnType == WbiMaximize ? FOwnerForm->SkinSet().Get(TKivFormSkinSet::BtnMax) : SkinIndex();
    if (!sm || !sm->ValidSkinIndex(i) || sm->Skins(i).StateCount() == 0) return 4;
    return sm->Skins(i).StateCount();
}

// Chooses the frame of the strip, limited to frames the strip has. With 4 states a disabled button
// gives 3, a pressed one 2, a hovered one 1. With 2 states a pressed button that is also hovered
// falls through to 1, and with 1 state the result is 0 in every case.
int TKivCaptionBtn::StateFrame(int StateCount) {
    if (!Enabled() && StateCount == 4) return 3;
    if (IsMouseDown() && StateCount > 2) return 2;
    if (IsMouseOver() && StateCount > 1) return 1;
    return 0;
}

// Draws at the button's own bounds and ignores the rectangle passed in. A valid skin item is
// preferred; otherwise a picture from the shared SVG resources is used.
void TKivCaptionBtn::DrawControlRect(TBitmap32* DstBmp, TRect, uint8_t AlphaValue) {
    if (!DstBmp) return;
    const TRect r = BoundsRect();
    TKivSkinManager* sm = FOwnerForm->GetSkinManager();
    const TKivSkinOrder i = SkinIndex();
    if (sm && sm->ValidSkinIndex(i)) {
        TKivSkinItem& item = sm->Skins(i);
        item.SetAlpha(AlphaValue);
        // An item that reports no states is treated as a strip of four, matching the default in
        // BtnStateCount.
        const int n = item.StateCount() ? item.StateCount() : 4;
        DrawStripFrameInRect(*DstBmp, item.Bmp(), item.DPIWidth(), r, item.GetDPIRect(), StateFrame(n));
        return;
    }
    TKivSvgResManager& res = KivSvgRes();
    TBitmap32* pic = nullptr;
    switch (FBtnType) {
    case WbiClose: pic = &res.BtnClose(); break;
    case WbiMaximize: pic = FOwnerForm->FormState() == kfsMaximized ? &res.BtnRestore() : &res.BtnMax(); break;
    case WbiMinimize: pic = &res.BtnMin(); break;
    case WbiMenu: pic = &res.BtnMenu(); break;
    case WbiSkin: pic = &res.BtnSkin(); break;
    }
    if (!pic || pic->Empty()) return;
    // The picture belongs to the shared resource manager, so its alpha is set before each draw and
    // isn't left to whatever the previous user chose.
    pic->SetMasterAlpha(AlphaValue);
    DrawStripFrameInRect(*DstBmp, *pic, FOwnerForm->GetValueByDPI(46), r, pic->BoundsRect(), StateFrame(4));
}

void TKivCaptionBtn::WndProc(TMessage& Message) {
    TKivUIGraphicControl::WndProc(Message);
    if (Message.Msg != CM_MOUSEENTER) return;
    if (Parent() && Parent()->Cursor() != crDefault) Parent()->SetCursor(crDefault);
    // Hints are read again on each mouse enter, so texts changed in the hint manager after the
    // button was created still show up. Without a manager the hint given at creation stays.
    if (TKivCaptionHintManager* hm = FOwnerForm->CaptionHintManager()) {
        auto& t = hm->FormBtnHintSet();
        switch (FBtnType) {
        case WbiMinimize: SetHint(t.Min()); break;
        case WbiClose: SetHint(t.Close()); break;
        case WbiMenu: SetHint(t.Menu()); break;
        case WbiSkin: SetHint(t.Skin()); break;
        case WbiMaximize:
            SetHint(FOwnerForm->GetParentForm()->WindowState() == wsMaximized ? t.Restore() : t.Max());
            break;
        }
    }
}

// ---- decorator: the buttons ----

void TKivDDForm::FreeCaptionBtns() {
    // The loop variable is a reference to the slot, so the array entry itself becomes null.
    // LayoutCaptionBtn and the click handlers rely on null to mean that the button doesn't exist.
    for (auto*& b : FBtns) {
        delete b;
        b = nullptr;
    }
}

// Rebuilds the set from scratch. With a hidden caption the old buttons are still freed and none
// are made.
void TKivDDForm::CreateCaptionBtns() {
    FreeCaptionBtns();
    if (!FCaptionSet->Visible()) return;
    // The order runs from the right edge leftwards. Each button is positioned from neighbours that
    // must already exist, so placing WbiMaximize before WbiClose would put it at the edge.
    static const TKivUIFormBtn order[] = {WbiClose, WbiMaximize, WbiMinimize, WbiMenu, WbiSkin};
    for (TKivUIFormBtn t : order) {
        if (!FFormBtns.Contains(t)) continue;
        auto* b = new TKivCaptionBtn(this);
        b->SetParent(FParentForm);
        b->SetName(BtnName(t));
        // The type has to be set before LayoutCaptionBtn runs, because both the size and the
        // position are chosen by it.
        b->SetBtnType(t);
        FBtns[t] = b;
        b->FreeNotification(this);
        if (FCaptionHintManager) {
            auto& tx = FCaptionHintManager->FormBtnHintSet();
            b->SetHint(t == WbiClose      ? tx.Close()
                       : t == WbiMaximize ? tx.Max()
                       : t == WbiMinimize ? tx.Min()
                       : t == WbiMenu     ? tx.Menu()
                                          : tx.Skin());
        } else {
            b->SetHint(DefHint(t));
        }
        switch (t) {
        case WbiClose: b->OnClick = [this](TObject*) { CloseForm(); }; break;
        case WbiMaximize: b->OnClick = [this](TObject*) { MaxRestoreClick(); }; break;
        case WbiMinimize: b->OnClick = [this](TObject*) { MinimizeClick(); }; break;
        case WbiMenu:
            b->OnClick = [this](TObject*) { MenuClick(); };
            // The form's handler is looked up at each draw, so it may be assigned or cleared after
            // the buttons exist.
            b->OnAfterDraw = [this](TObject* S, TBitmap32* B, TRect R) {
                if (OnBtnMenuAfterDraw) OnBtnMenuAfterDraw(S, B, R);
            };
            break;
        case WbiSkin:
            b->OnClick = [this](TObject*) { SkinClick(); };
            b->OnAfterDraw = [this](TObject* S, TBitmap32* B, TRect R) {
                if (OnBtnSkinAfterDraw) OnBtnSkinAfterDraw(S, B, R);
            };
            break;
        }
        LayoutCaptionBtn(b);
    }
}

// Places one button from the right edge. With a form 800 wide, a right shadow of 10, RightFix 0
// and a scaled width of 46, close gets left = 744. With a margin of 2, maximize then gets 744 - 2
// - 46 = 696.
void TKivDDForm::LayoutCaptionBtn(TKivCaptionBtn* Btn) {
    if (!Btn) return;
    const TRect s = Shadow();
    const int m = FBtnConfig->Margin(), rf = FBtnConfig->RightFix(), tf = FBtnConfig->TopFix();
    const int fw = FParentForm->Width();
    const int h = Rnd(Btn->BtnHeight() * FDFactor), w = Rnd(Btn->BtnWidth() * FDFactor);
    const int edge = fw + rf - w - s.Right;
    // Left of the nearest existing button to the right, in the fixed order.
    auto leftOf = [&](std::initializer_list<TKivUIFormBtn> Right) {
        // A button counts as a neighbour only if it is still in FormBtns and has been created, so
        // one that was dropped leaves no gap.
        for (TKivUIFormBtn t : Right)
            if (FFormBtns.Contains(t) && FBtns[t]) return FBtns[t]->Left() - m - w;
        return edge;
    };
    int left = edge;
    switch (Btn->BtnType()) {
    case WbiClose: left = edge; break;
    case WbiMaximize: left = leftOf({WbiClose}); break;
    case WbiMinimize: left = leftOf({WbiMaximize, WbiClose}); break;
    case WbiMenu: left = leftOf({WbiMinimize, WbiClose}); break;
    case WbiSkin: left = leftOf({WbiMenu, WbiMinimize, WbiClose}); break;
    }
    Btn->SetBounds(left, tf + s.Top, w, h);
}

// Close comes first for the same reason as in CreateCaptionBtns: later buttons read the Left that
// this pass has just set. A caption height of 0 or less leaves positions and visibility untouched.
void TKivDDForm::LayoutCaptionBtns() {
    if (FCaptionSet->Height() <= 0) return;
    for (TKivUIFormBtn t : {WbiClose, WbiMaximize, WbiMinimize, WbiMenu, WbiSkin}) {
        LayoutCaptionBtn(FBtns[t]);
        // A button dropped from FormBtns after the first show (a docked form
        // keeps only close) would otherwise sit on top of its neighbour.
        if (FBtns[t] && FBtns[t]->Visible() != FFormBtns.Contains(t)) {
            // RePaintForm calls this method partway through its work, so the lock holds back paint
            // requests that the visibility change may raise.
            Lock();
            FBtns[t]->SetVisible(FFormBtns.Contains(t));
            UnLock();
        }
    }
}

void TKivDDForm::MenuClick() {
    TKivCaptionBtn* b = FBtns[WbiMenu];
    if (!b) return;
    if (OnBtnMenuClick) OnBtnMenuClick(b);
    if (FBtnPopupMenu) {
        // The handler runs before the menu opens, so it can still prepare the menu. The point is
        // the button's bottom left corner, turned from form coordinates into screen coordinates.
        const TPoint p = FParentForm->ClientToScreen({b->Left(), b->Top() + b->Height()});
        FBtnPopupMenu->Popup(p.X, p.Y, false);
    }
}

void TKivDDForm::SkinClick() {
    if (FBtns[WbiSkin] && OnBtnSkinClick) OnBtnSkinClick(FBtns[WbiSkin]);
}

// ---- TKivDDClientFrame ----

TKivDDClientFrame::~TKivDDClientFrame() {
    // Clears the form's pointer to this frame, which would otherwise dangle once the frame is
    // gone.
    if (Fowner) Fowner->SetWorkFrame(nullptr);
}

// Both pointers must change together; Notification passes null here to drop them when the form is
// removed.
void TKivDDClientFrame::SetOwnerForm(TKivDDForm* Value) {
    Fowner = Value;
    FDDForm = Value;
}

void TKivDDClientFrame::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TKivDDFrame::MouseDown(Button, Shift, X, Y);
    if (Fowner) Fowner->CtrlMouseDown(this);
}

void TKivDDClientFrame::MouseMove(TShiftState Shift, int X, int Y) {
    TKivDDFrame::MouseMove(Shift, X, Y);
    if (Fowner && Fowner->GetParentForm() && Fowner->CanMoveAny() && Shift.Contains(ssLeft)) {
        // Hands the drag over to the system's own window move loop. The capture has to be released
        // first, or the mouse messages would keep going to this control.
        ReleaseCapture();
        SendMessage(Fowner->GetParentForm()->Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    }
}

void TKivDDClientFrame::Notification(TComponent* AComponent, TOperation Operation) {
    TKivDDFrame::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == Fowner) SetOwnerForm(nullptr);
}

// ---- TKivDDShadow ----

TKivDDShadow::TKivDDShadow(TKivDDForm* AOwner) : FOwner(AOwner), FShadowBmp(std::make_unique<TBitmap32>()) {
    FShadowBmp->SetCombineMode(cmBlend);
    FShadowBmp->SetDrawMode(dmBlend);
}

// Scales up only: a stored width of 10 gives 15 at a factor of 1.5, and stays 10 at a factor of 1
// or less.
int TKivDDShadow::ShadowWidth() const {
    const double f = FOwner->Dfactor();
    return f > 1 ? Rnd(FShadowWidth * f) : FShadowWidth;
}

void TKivDDShadow::SetShadowWidth(int Value) {
    if (Value == FShadowWidth) return;
    FShadowWidth = Value;
    // The bitmap is rebuilt before the repaint because PaintFormFrame draws the shadow from it.
    BuildShadowBmp();
    FOwner->RePaintForm();
}

void TKivDDShadow::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    BuildShadowBmp();
    FOwner->RePaintForm();
}

void TKivDDShadow::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    BuildShadowBmp();
    FOwner->RePaintForm();
}

TRect TKivDDShadow::GetRect() const {
    const int w = ShadowWidth();
    return {w, w, w, w};
}

// The slices take in the rounded corner as well as the shadow, so stretching affects only the
// straight edges. A shadow of 15 and a radius of 8 give 23 on each side.
TRect TKivDDShadow::GetNineRect() const {
    const int w = ShadowWidth();
    const double r = FOwner->RoundValue();
    if (r <= 0) return {w, w, w, w};
    const int v = w + Rnd(r);
    return {v, v, v, v};
}

// Renders a fixed 300 by 300 template that PaintFormFrame stretches to the form's size, so
// resizing the form needs no new blur.
void TKivDDShadow::BuildShadowBmp() {
    if (!FOwner->Ready() || !FVisible) return;
    const int w = ShadowWidth();
    TBitmap32& b = *FShadowBmp;
    b.SetSize(300, 300);
    b.Clear(0);
    // The solid square is inset by the shadow width to leave room for the blur to spread. A width
    // of 15 gives a 270 pixel square with a margin of 15 around it.
    FillFrameRectAlpha(b, {w, w, 300 - w, 300 - w}, FColor, true, 255, 1.0);
    const double r = FOwner->RoundValue();
    if (w <= 0) return;
    if (r > 0)
        GaussianBlur(b, static_cast<float>(w), RoundRectPoints32(TFloatRect{0, 0, 300, 300}, r));
    else
        GaussianBlur(b, static_cast<float>(w));
}

} // namespace kiv
