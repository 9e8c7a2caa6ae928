// Standard form decorator: the caption-button records, their layout and
// drawing, the border settings and the caption hint window.
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/std_form.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

// Both timers run on the hint window itself: the first waits before showing, the second ends the
// display.
constexpr UINT_PTR kHintShowTimer = 0;
constexpr UINT_PTR kHintHideTimer = 1;

// List position, code, the member of FormBtns that shows it, its skin item.
struct TBtnSpec {
    int Result;
    TKivUIFormBtn Type;
    TKivFormSkinSet::TPart Skin;
};
// Table order is screen order from left to right, with close outermost. Maximize and restore share
// one button type, and the layout shows whichever fits the window state.
constexpr TBtnSpec kBtnSpecs[] = {
    {KivCaptionItemSkin, WbiSkin, TKivFormSkinSet::BtnTheme},
    {KivCaptionItemMenu, WbiMenu, TKivFormSkinSet::BtnMenu},
    {KivCaptionItemMin, WbiMinimize, TKivFormSkinSet::BtnMin},
    {KivCaptionItemMax, WbiMaximize, TKivFormSkinSet::BtnMax},
    {KivCaptionItemRestore, WbiMaximize, TKivFormSkinSet::BtnRestore},
    {KivCaptionItemClose, WbiClose, TKivFormSkinSet::BtnClose},
};

} // namespace

// ---- TKivCaptionBtn ----

namespace KivStdForm {

// Asking for the width also refreshes the button's state count through GetBtnDefWidth. A factor of
// 1 or less leaves the size alone; at 1.5, 46 becomes 69.
int TKivCaptionBtn::BtnWidth() {
    const int w = FOwner->GetBtnDefWidth(this);
    return FOwner->Dfactor() > 1 ? Rnd(w * FOwner->Dfactor()) : w;
}

int TKivCaptionBtn::BtnHeight() {
    const int h = FOwner->GetBtnDefHeight(this);
    return FOwner->Dfactor() > 1 ? Rnd(h * FOwner->Dfactor()) : h;
}

std::string TKivCaptionBtn::Hint() const {
    // Chosen by result code and not by button type, so maximize and restore have separate texts.
    // Without a hint manager the text is empty.
    TKivCaptionHintManager* hm = FOwner->CaptionHintManager();
    if (!hm) return {};
    const TFormBtnHint& t = hm->FormBtnHintSet();
    switch (FBtnResult) {
    case KivCaptionItemSkin: return t.Skin();
    case KivCaptionItemMenu: return t.Menu();
    case KivCaptionItemMin: return t.Min();
    case KivCaptionItemMax: return t.Max();
    case KivCaptionItemRestore: return t.Restore();
    case KivCaptionItemClose: return t.Close();
    default: return {};
    }
}

} // namespace KivStdForm

// ---- TKivBorderSetting ----

TKivBorderSetting::TKivBorderSetting(TKivStdForm* AOwner) : FOwner(AOwner) {}

TRect TKivBorderSetting::GetBorderSize() const {
    TRect r{FBorder.Left(), FBorder.Top(), FBorder.Right(), FBorder.Bottom()};
    const double f = FOwner ? FOwner->Dfactor() : 1.0;
    // Scaled borders are cut to whole pixels, not rounded as button sizes are: 7 at 1.25 is 8.75
    // and gives 8.
    if (f > 1)
        r = {static_cast<int>(r.Left * f), static_cast<int>(r.Top * f), static_cast<int>(r.Right * f),
             static_cast<int>(r.Bottom * f)};
    return r;
}

// ---- TKivNcHintWnd ----

TKivNcHintWnd::TKivNcHintWnd(TComponent* AOwner) : THintWindow(AOwner) {
    SetColor(0xE1FFFF);
}

// Shows nothing yet: it hides a visible hint, stores the place and text, and starts a 500 ms wait.
// Another call during the wait starts it afresh, so only the latest text appears.
void TKivNcHintWnd::ActivateHint_(TPoint Pt, const std::string& AHint) {
    HWND h = Handle();
    KillTimer(h, kHintShowTimer);
    if (IsWindowVisible(h)) ShowWindow(h, SW_HIDE);
    // At the DPI factor of the decorator that owns it, the width limit too.
    auto* decorator = dynamic_cast<TKivFormComponent*>(Owner());
    const double factor = decorator ? decorator->Dfactor() : 1.0;
    SetScale(factor);
    const TRect r = CalcHintRect(DpiScaleValue(100, factor), AHint);
    // Centres the hint on Pt.X: for 200 and a width of 80 the shift is 160.
    FRect = r.Offset(Pt.X - r.Width() / 2, Pt.Y);
    FString = AHint;
    SetTimer(h, kHintShowTimer, 500);
}

void TKivNcHintWnd::HideHint() {
    // Leaves early so that hiding does not create a window handle that was never needed.
    if (!HandleAllocated()) return;
    HWND h = Handle();
    KillTimer(h, kHintShowTimer);
    KillTimer(h, kHintHideTimer);
    ShowWindow(h, SW_HIDE);
    Hide();
}

void TKivNcHintWnd::WndProc(TMessage& Message) {
    if (Message.Msg == WM_TIMER) {
        HWND h = Handle();
        if (Message.WParam == kHintShowTimer) {
            // Windows timers repeat until killed, so this one is stopped on its first message. The
            // hint then stays for 1500 ms.
            KillTimer(h, kHintShowTimer);
            SetTimer(h, kHintHideTimer, 1500);
            ActivateHint(FRect, FString);
        } else if (Message.WParam == kHintHideTimer) {
            HideHint();
        }
        // Timer messages end here and do not reach the base class.
        return;
    }
    THintWindow::WndProc(Message);
}

// ---- decorator: the buttons ----

void TKivStdForm::CreateCaptionBtns() {
    // The list owns its records, so rebuilding it invalidates every button pointer taken before.
    FBtnList.clear();
    for (const TBtnSpec& s : kBtnSpecs) {
        auto b = std::make_unique<KivStdForm::TKivCaptionBtn>(this);
        b->SetBtnResult(s.Result);
        b->SetBtnType(s.Type);
        FBtnList.push_back(std::move(b));
    }
}

TKivSkinOrder TKivStdForm::BtnSkinIndex(const KivStdForm::TKivCaptionBtn* Btn) const {
    for (const TBtnSpec& s : kBtnSpecs)
        if (s.Result == Btn->BtnResult()) return FSkinSet->Get(s.Skin);
    // A code missing from the table gives -1, which the callers put through ValidSkinIndex before
    // use.
    return -1;
}

int TKivStdForm::GetBtnDefWidth(KivStdForm::TKivCaptionBtn* Btn) {
    const TKivSkinOrder i = BtnSkinIndex(Btn);
    if (FSkinManager && FSkinManager->ValidSkinIndex(i) && FSkinManager->Skins(i).DefWidth() > 0) {
        TKivSkinItem& item = FSkinManager->Skins(i);
        // The state count is set along with the width, so the width must be asked for before
        // DrawBtn reads the count. LayoutAndDrawBtns keeps that order. The width returned is not
        // yet scaled; BtnWidth does that.
        Btn->SetBtnStateCount(item.StateCount());
        return static_cast<int>(item.DefWidth());
    }
    // The built-in strips hold four states of 46 x 30 units.
    Btn->SetBtnStateCount(4);
    return 46;
}

int TKivStdForm::GetBtnDefHeight(KivStdForm::TKivCaptionBtn* Btn) {
    const TKivSkinOrder i = BtnSkinIndex(Btn);
    if (FSkinManager && FSkinManager->ValidSkinIndex(i)) {
        const int h = static_cast<int>(FSkinManager->Skins(i).DefHeight());
        // A skin without a height of its own falls back to the built-in 30.
        return h > 0 ? h : 30;
    }
    return 30;
}

// Places the buttons from the right edge leftwards, walking the list backwards. With R.Right at
// 800, no fixes or margin and widths of 46, close takes 754 to 800 and the next one 708 to 754. A
// null Bmp gives layout without drawing.
void TKivStdForm::LayoutAndDrawBtns(TBitmap32* Bmp, const TRect& R) {
    int x = R.Right - FBtnConfig->RightFix();
    const bool maxed = IsMaximized();
    for (int i = static_cast<int>(FBtnList.size()) - 1; i >= 0; --i) {
        KivStdForm::TKivCaptionBtn* b = FBtnList[static_cast<size_t>(i)].get();
        // Cleared first, so a button left out below is marked hidden even though it keeps its old
        // rectangle.
        b->SetVisible(false);
        bool show = FFormBtns.Contains(b->BtnType());
        if (b->BtnResult() == KivCaptionItemMax && maxed) show = false;
        if (b->BtnResult() == KivCaptionItemRestore && !maxed) show = false;
        if (!show) continue;
        b->SetVisible(true);
        const int w = b->BtnWidth(), top = R.Top + FBtnConfig->TopFix();
        b->SetBtnRect({x - w, top, x, top + b->BtnHeight()});
        x = b->BtnRect().Left - FBtnConfig->Margin();
        if (Bmp) DrawBtn(Bmp, b);
    }
    // Where the next button would have ended, with the margin already taken off.
    FCaptionBtnLeft = x;
}

void TKivStdForm::DrawBtn(TBitmap32* Bmp, KivStdForm::TKivCaptionBtn* Btn) {
    // The frame is picked by priority: disabled 3, pressed 2, hovered 1, normal 0. Disabled needs
    // a strip of at least four states; with fewer, a disabled button falls through to the other
    // tests.
    int state = 0;
    if (!Btn->Enabled() && Btn->BtnStateCount() >= 4)
        state = 3;
    else if (Btn->BtnResult() == FNcMouseDownAt)
        state = 2;
    else if (Btn->BtnResult() == FNcMoveAt)
        state = 1;
    const TKivSkinOrder i = BtnSkinIndex(Btn);
    if (FSkinManager && FSkinManager->ValidSkinIndex(i)) {
        TKivSkinItem& item = FSkinManager->Skins(i);
        DrawStripFrameInRect(*Bmp, item.Bmp(), item.DPIWidth(), Btn->BtnRect(), item.GetDPIRect(), state);
    } else {
        // Without a valid skin, the built-in picture is chosen by result code; an unknown code
        // draws none.
        TKivSvgResManager& res = KivSvgRes();
        TBitmap32* pic = nullptr;
        switch (Btn->BtnResult()) {
        case KivCaptionItemSkin: pic = &res.BtnSkin(); break;
        case KivCaptionItemMenu: pic = &res.BtnMenu(); break;
        case KivCaptionItemMin: pic = &res.BtnMin(); break;
        case KivCaptionItemMax: pic = &res.BtnMax(); break;
        case KivCaptionItemRestore: pic = &res.BtnRestore(); break;
        case KivCaptionItemClose: pic = &res.BtnClose(); break;
        default: break;
        }
        if (pic && !pic->Empty())
            DrawStripFrameInRect(*Bmp, *pic, GetValueByDPI(46), Btn->BtnRect(), pic->BoundsRect(), state);
    }
    // Raised for skinned and built-in buttons alike, after the picture, so the handler draws on
    // top.
    if (OnCaptionBtnAfterDraw) OnCaptionBtnAfterDraw(this, Bmp, Btn);
}

void TKivStdForm::UpdateCaptionBtn(TKivUIFormBtn BtnType) {
    for (auto& b : FBtnList)
        if (b->BtnType() == BtnType) {
            RepaintFrame();
            return;
        }
}

void TKivStdForm::PopupBtnMenu(KivStdForm::TKivCaptionBtn* Btn) {
    if (!FBtnPopupMenu || !Btn || !FParentForm) return;
    const TRect r = Btn->BtnRect();
    // Button rectangles count from the top of the caption, but ClientToScreen expects client
    // coordinates, hence the subtraction. A button at top 0 with height 30 under a caption of 30
    // gives y 0, the client's upper edge.
    const TPoint p = FParentForm->ClientToScreen({r.Left, r.Top + Btn->BtnHeight() - CaptionHeight()});
    // The focus flag is for systems older than Windows 8 only.
    FBtnPopupMenu->Popup(p.X, p.Y, false);
}

// ---- caption hints ----

void TKivStdForm::ActiveCaptionHint(TPoint Pt, const std::string& Hinfo) {
    if (!FParentForm) return;
    if (!FHintWnd) {
        // Created on first use and kept. Passing this as owner is what lets ActivateHint_ find the
        // DPI factor.
        FHintWnd = new TKivNcHintWnd(this);
        FHintWnd->FreeNotification(this);
    }
    // Pt uses the same caption-based coordinates: y 20 under a caption of 32 becomes -12, above
    // the client.
    const TPoint screen = FParentForm->ClientToScreen({Pt.X, Pt.Y - CaptionHeight()});
    FHintWnd->ActivateHint_(screen, Hinfo);
}

void TKivStdForm::HideCaptionHint() {
    if (FHintWnd) FHintWnd->HideHint();
}

} // namespace kiv
