// The standard form decorator: gives an ordinary form a skinned caption strip
// (logo, title, caption buttons, an optional caption bar of Kiv controls) and
// border, drawn on the window layer's non-client emulation, while the form
// keeps its own client area and stays resizable. It takes over the form's
// window procedure (a hook on the window's chain), answers the non-client
// hit test and mouse itself, follows DPI changes, plays show and hide
// animations, docks into a dock site of the main form, lays a blurred mask
// over the form and takes snapshots of it.
// Sources: std_form.cpp (life cycle, window procedures, hit test, DPI),
// std_form_btns.cpp (caption buttons, border settings, caption hints),
// std_form_paint.cpp (frame and client pictures), std_form_anim.cpp (show
// and hide animations, the form picture), std_form_dock.cpp (docking, full
// screen, mask, snapshot).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/window/window.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/core.h"

namespace kiv {

class TKivStdForm;
class TKivStdCaptionBar;
class TKivNoActiveForm;
class TKivUIParentControl;

// Whether the desktop draws drop shadows under windows, read once per
// process. Without a compositor that draws them (DWM counts as off here)
// the answer is false.
bool IsDropShadowOn();

// The caption item codes of the hit test and the mouse routing.
constexpr int KivCaptionItemSkin = 101;
constexpr int KivCaptionItemMenu = 102;
constexpr int KivCaptionItemMin = 103;
constexpr int KivCaptionItemMax = 104;
constexpr int KivCaptionItemRestore = 105;
constexpr int KivCaptionItemClose = 106;
constexpr int KivCaptionItemLogo = 107;
constexpr int KivCaptionItemTitle = 108;

// The unit's own caption-button record, not the graphic caption button of
// the DD form decorator that shares its name.
namespace KivStdForm {

class TKivCaptionBtn : public plat::TPersistent {
public:
    explicit TKivCaptionBtn(TKivStdForm* AOwner) : FOwner(AOwner) {}

    TKivStdForm* Owner() const { return FOwner; }
    int BtnStateCount() const { return FBtnStateCount; }
    void SetBtnStateCount(int Value) { FBtnStateCount = Value; }
    TRect BtnRect() const { return FBtnRect; }
    void SetBtnRect(const TRect& Value) { FBtnRect = Value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    int BtnResult() const { return FBtnResult; }
    void SetBtnResult(int Value) { FBtnResult = Value; }
    TKivUIFormBtn BtnType() const { return FBtnType; }
    void SetBtnType(TKivUIFormBtn Value) { FBtnType = Value; }
    // At the decorator's DPI factor.
    int BtnWidth();
    int BtnHeight();
    // From the caption-hint manager's button hints; empty without one.
    std::string Hint() const;

private:
    TKivStdForm* FOwner;
    int FBtnStateCount = 3;
    TRect FBtnRect;
    bool FVisible = true;
    bool FEnabled = true;
    int FBtnResult = -1;
    TKivUIFormBtn FBtnType = WbiClose;
};

} // namespace KivStdForm

using TKivStdFormCaptionBtnDrawEvent =
    std::function<void(TObject* Sender, TBitmap32* DstBmp, KivStdForm::TKivCaptionBtn* Btn)>;

// Border widths of the standard form.
class TKivBorderSetting : public plat::TPersistent {
public:
    explicit TKivBorderSetting(TKivStdForm* AOwner);

    TKivUIRect& Border() { return FBorder; }
    bool ShowNotDWM() const { return FShowNotDWM; }
    void SetShowNotDWM(bool Value) { FShowNotDWM = Value; }
    // The sides, each Trunc(side x factor) when the owner's factor exceeds 1.
    TRect GetBorderSize() const;

private:
    TKivStdForm* FOwner;
    // The sides start at 0, so the default frame adds no pixel.
    TKivUIRect FBorder{0, 0, 0, 0};
    bool FShowNotDWM = true;
};

// The caption hint: the host's hint window shown 500 ms after it was asked
// for and hidden 1500 ms later.
class TKivNcHintWnd : public plat::THintWindow {
public:
    explicit TKivNcHintWnd(plat::TComponent* AOwner);

    // Pt: screen point the hint centres on (its top edge).
    void ActivateHint_(TPoint Pt, const std::string& AHint);
    void HideHint();
    TRect HintRect() const { return FRect; }
    const std::string& HintText() const { return FString; }
    void WndProc(TMessage& Message) override;

private:
    TRect FRect;
    std::string FString;
};

class TKivStdForm : public TKivFormComponent {
public:
    // Raises plat::EInvalidOperation "A parent control must TForm" for an
    // owner that is not a form; without an owner nothing is set up.
    explicit TKivStdForm(plat::TComponent* AOwner);
    ~TKivStdForm() override;

    void Loaded() override;

    // ---- TKivFormComponent ----
    void DoAfterCtrlSnapShot(TControl* Ctrl, TBitmap32* Bmp) override;
    void DoBeforeCtrlSnapShot(TControl* Ctrl, TBitmap32* Bmp) override;
    bool GetIsLock() override { return FWinLock; }
    intptr_t GetPopupHandle() override { return reinterpret_cast<intptr_t>(FMenuHandle); }
    TRect GetCaptionRect() override { return FCaptionRect; }
    void RePaintForm() override;
    TBitmap32* GetBuffer() override;
    TRect GetWorkRect() override;
    void DoFramePaint(TKivUIBaseFrameControl*) override {}
    TPoint NormalizePoint(TPoint Pt) override;
    void BindControl(TControl*) override {}
    void UpdateCaptionBtnHint() override {}
    TForm* GetParentForm() override { return FParentForm; }
    bool DoWithShortCut(TMessage& msg) override;
    bool DoWithMouseWhell(TMessage& msg) override;
    int GetValueByDPI(int Value) override;
    int GetFontValueByDPI(int Value) override;
    TRect GetRectByDPI(const TRect& Value) override;
    void DoCaptionChange() override;
    void InitFrame(TForm* AForm) override;
    void ActiveCaptionHint(TPoint Pt, const std::string& Hinfo) override;
    void HideCaptionHint() override;
    void UpdateFormCaption() override;
    void Lock() override;
    void UnLock() override;
    void SetFrameControlDpi(TForm* AForm) override;
    bool IsMenuShow() override { return FMenuHandle != nullptr; }
    void MenuShow(plat::HWND MHandle) override;
    void MenuClose(plat::HWND Mhandle) override;
    void CtrlMouseDown(TControl* Actrl) override;
    void AskFormUpdateRect(TRect ARect) override;
    void SetSkinManager(TKivSkinManager* Value) override;
    void SetColorManaer(TKivColorManager* Value) override;

    // ---- public methods ----
    void UpdateFrameControls();
    void HideForm();
    // As the close button.
    void CloseForm();
    void CloseForm(TKivFormShowStyle AHideStyle);
    void UpdateCaptionBtn(TKivUIFormBtn BtnType);
    void ShowMaskForm(TColor AColor, uint8_t Alpha);
    void CloseMaskForm();
    // True once the form is docked; a refusal by OnDockForm leaves the site free.
    bool DockForm(plat::TWinControl* DstControl);
    void UnDockForm(TRect ARect);
    void GetFormSnapShot(TBitmap32* ABmp);
    void DoShowWindow() {}

    // The caption item under Pt (window coordinates) and its hit code.
    plat::LRESULT HitTestAt(TPoint Pt, int& Item);

    // ---- properties ----
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    bool TopMost() const { return FTopMost; }
    void SetTopMost(bool Value);
    TKivPopupComponent* BtnPopupMenu() const { return FBtnPopupMenu; }
    void SetBtnPopupMenu(TKivPopupComponent* Value);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    TFormBtnConfig& BtnConfig() { return *FBtnConfig; }
    TKivBorderSetting& BorderSet() { return *FBorderSet; }
    TKivFormSkinSet& SkinSet() { return *FSkinSet; }
    TKivCaptionSet& CaptionSet() { return *FCaptionSet; }
    TKivLogoSet& LogoSet() { return *FLogoSet; }
    void SetSizeable(bool Value) { SetSizeAble(Value); }
    TKivSizeFixer& FixSize() { return FFixSize; }
    void SetFixSize(const TKivSizeFixer& Value);
    TKivUIFormBtns FormBtns() const { return FFormBtns; }
    void SetFormBtns(TKivUIFormBtns Value);
    TKivStdCaptionBar* CaptionBar() const { return FCaptionBar; }
    void SetCaptionBar(TKivStdCaptionBar* Value);
    void SetCaptionHintManagerLink(TKivCaptionHintManager* Value) { SetCaptionHintManager(Value); }
    void SetUseSvgResFlag(bool Value) { SetUseSvgRes(Value); }

    TForm* ParentForm() const { return FParentForm; }
    bool NeedReDraw() const { return FNeedReDraw; }
    void SetNeedReDraw(bool Value) { FNeedReDraw = Value; }
    TRect LogoRect() const { return FLogoRect; }
    TRect TitleRect() const { return FTitleRect; }
    // The window layer's full screen, whoever asked for it.
    bool FullScreen() const;
    void SetFullScreen(bool Value);
    bool DesktopApp() const { return FDesktopApp; }
    void SetDesktopApp(bool Value);

    // ---- read-outs for tests and painting ----
    bool CanShadow() const { return FCanShadow; }
    bool CaptionActive() const { return FCaptionActive; }
    bool LayerWindow() const { return FLayerWindow; }
    bool OverScreen() const { return FOverScreen; }
    bool UseCaptionColor() const { return FUseCaptionColor; }
    bool NeedShowCaptionHint() const { return FNeedShowCaptionHint; }
    int CaptionBtnLeft() const { return FCaptionBtnLeft; }
    int NcMouseDownAt() const { return FNcMouseDownAt; }
    int NcMoveAt() const { return FNcMoveAt; }
    TRect FrameBorder() const { return FrameBorder_; }
    TBitmap32* BackNC() const { return FBackNC.get(); }
    TBitmap32* BackClient() const { return FBackClient.get(); }
    TBitmap32* FormBmp() const { return FFormBmp.get(); }
    TKivNcHintWnd* HintWnd() const { return FHintWnd; }
    TKivNoActiveForm* MaskForm() const { return FMaskForm; }
    plat::TWinControl* DockCtrl() const { return FDockCtrl; }
    KivStdForm::TKivCaptionBtn* Btn(int Index) const;
    int BtnCount() const { return static_cast<int>(FBtnList.size()); }
    // Caption height: the caption set's height when visible, else 0.
    int CaptionHeight() const;
    TKivUIIntegerAnimation* Animater() const { return FAnimater.get(); }
    TKivUIIntegerAnimation* FlashAnimater() const { return FFlashAnimater.get(); }
    bool Closing() const { return Fcloseing; }
    bool Hiding() const { return Fhiding; }

    // ---- painting (std_form_paint.cpp) ----
    void DrawNonClient(TBitmap32* Bmp);
    // Fills FBackClient with the client background (skin or colour).
    void PaintClientBack();
    // The form picture of the animations: caption strip and client with
    // every child control.
    void RenderFormBitmap();

    // ---- events ----
    TKivDrawEvent OnKivFormPaint;
    plat::TNotifyEvent OnBtnMenuClick;
    plat::TNotifyEvent OnBtnSkinClick;
    TKivDrawEvent OnKivCaptionPaint;
    TKivDrawEvent OnKivAfterCaptionPaint;
    TKivStdFormCaptionBtnDrawEvent OnCaptionBtnAfterDraw;
    TKivFormDockEvent OnDockForm;
    TKivFormDockEvent OnUnDockForm;
    plat::TNotifyEvent OnStartDock;
    TKivColorEvent OnFormGetColor;
    TKivColorEvent OnCaptionGetColor;
    TKivColorEvent OnBorderGetColor;
    TKivFontEvent OnCaptionFontSelect;
    plat::TNotifyEvent OnDpiChange;
    TKivStdCtrlSnapShotEvent OnAfterCtrlSnapShot;
    TKivStdCtrlSnapShotEvent OnBeforeCtrlSnapShot;

protected:
    void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

private:
    friend class KivStdForm::TKivCaptionBtn;
    friend class TKivBorderSetting;

    // window procedures (std_form.cpp)
    bool IsReady() const;
    void PushFirstStage();
    void SetupFrame(bool AActive, bool AFixHeight);
    void RemoveHook();
    plat::DWORD FramedStyle(plat::DWORD Style) const;
    plat::LRESULT FirstWndProc(plat::UINT Msg, plat::WPARAM W, plat::LPARAM L, const plat::TWndProcNext& Next);
    plat::LRESULT FormWndProc(plat::UINT Msg, plat::WPARAM W, plat::LPARAM L, const plat::TWndProcNext& Next);
    void CalcNcSize(plat::NCCALCSIZE_PARAMS& P);
    void NcHitTest(plat::LRESULT& Result, plat::LPARAM L);
    bool NcMouse(plat::UINT& Msg, plat::WPARAM& W, plat::LPARAM L, plat::LRESULT& Result);
    void NcMouseLeave();
    void NcLeftUp(plat::LRESULT Hit, int Item);
    void DoNcActivate(plat::WPARAM W);
    void GetMinMaxInfo(plat::MINMAXINFO* Info);
    void InitDpiFactor();
    void DpiChanged(int NewDpi);
    void ScaleChildren(double OldF, double NewF);
    void PostToMenu(plat::UINT Msg);
    bool IsMaximized() const;
    bool IsLayered() const { return FLayerWindow; }
    TRect ClientInWindow() const;
    TRect CalcCaptionRect() const;
    void RepaintFrame();
    bool FormOverScreen() const;
    plat::TShiftState NcShift(bool Move) const;
    void ShowBtnHint(int Item);
    void PopupBtnMenu(KivStdForm::TKivCaptionBtn* Btn);

    // caption buttons (std_form_btns.cpp)
    void CreateCaptionBtns();
    int GetBtnDefWidth(KivStdForm::TKivCaptionBtn* Btn);
    int GetBtnDefHeight(KivStdForm::TKivCaptionBtn* Btn);
    TKivSkinOrder BtnSkinIndex(const KivStdForm::TKivCaptionBtn* Btn) const;
    void LayoutAndDrawBtns(TBitmap32* Bmp, const TRect& R);
    void DrawBtn(TBitmap32* Bmp, KivStdForm::TKivCaptionBtn* Btn);

    // painting (std_form_paint.cpp)
    void DoNcPaint(plat::WPARAM W, plat::LRESULT& Result);
    void DoWmPaint(plat::LRESULT& Result);
    bool ClientPainter(plat::WPARAM W, plat::LRESULT& Result);
    void DrawLogo(TBitmap32* Bmp, const TRect& CR);
    void DrawCaptionText(TBitmap32* Bmp, const TRect& CR);
    void DrawBorder(TBitmap32* Bmp);
    // A dialog drawn without shadow or border gets a one-pixel edge, or it
    // would not show over a form of its own colour.
    bool DrawsDialogEdge() const;
    void DrawDialogEdge();
    TColor CaptionColor();

    // animations (std_form_anim.cpp)
    void CloseAction();
    void StartShowAnimation();
    void StartHideAnimation();
    void MakeLayered();
    void AnimationTick();
    void ShowEnd();
    void HideEnd();
    void RestoreStyles(bool Activate, bool ToSavedBounds);
    void PresentFormBitmap(uint8_t Alpha);
    void SaveBounds();
    void StopAnimations();

    // docking (std_form_dock.cpp)
    void DockDrag();
    void TrackDockTarget();
    void EndDragAlpha();
    // False when no site waits in the docking state or OnDockForm refused;
    // a refused site is forgotten.
    bool ReceiveForm();
    void ForgetDockSite();
    bool IsDocked() const;
    bool DockedHitTest(plat::LPARAM L, plat::LRESULT& Result);
    void UndockOnClose();
    void FollowFullScreen();
    bool PaintDocked(plat::TCanvas& Canvas, int X, int Y);

    TForm* FParentForm = nullptr;
    plat::HWND FHookedWnd = nullptr;
    int FHookId = 0;
    bool FFullStage = false;
    bool FDestroying = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

    std::string FCaption;
    bool FActive = true;
    bool FCanShadow = false;
    bool FWinLock = false;
    plat::HWND FMenuHandle = nullptr;
    bool FCaptionActive = false;
    TKivUIFormBtns FFormBtns{WbiClose, WbiMinimize, WbiMaximize};
    TRect FCaptionRect{-1, -1, -1, -1};
    TRect FLogoRect{-1, -1, -1, -1};
    TRect FTitleRect;
    bool FShowBorder = true;
    std::vector<std::unique_ptr<KivStdForm::TKivCaptionBtn>> FBtnList;
    TRect FrameBorder_;
    int FFramSize = 0;
    std::unique_ptr<TBitmap32> FBackNC;
    std::unique_ptr<TBitmap32> FBackClient;
    TKivNoActiveForm* FMaskForm = nullptr;
    bool FFullScreenStyled = false; // the border style is the full-screen one, the form's own saved
    int FOldLeft = 0, FOldTop = 0, FOldWidth = 0, FOldHeight = 0;
    plat::TFormBorderStyle FOldBorderStyle = plat::bsSizeable;
    int FNcMouseDownAt = -1;
    int FNcMoveAt = -1;
    bool FNeedShowCaptionHint = false;
    bool FUseCaptionColor = false;
    bool FNeedReDraw = false;
    TKivNcHintWnd* FHintWnd = nullptr;
    bool FOverScreen = false;
    bool FTopMost = false;
    int FCaptionBtnLeft = 0;
    bool FDesktopApp = false;
    bool FFirst = false;
    bool FLayerWindow = false;
    plat::TFormBorderStyle FoldSytle = plat::bsSizeable;
    std::unique_ptr<TBitmap32> FShowHideCache;
    std::unique_ptr<TBitmap32> FFormBmp;
    std::unique_ptr<TBitmap32> FPresentScratch;
    intptr_t FOldExStyle = 0;
    std::unique_ptr<TKivUIIntegerAnimation> FAnimater;
    std::unique_ptr<TKivUIIntegerAnimation> FAnimaterAlpha;
    std::unique_ptr<TKivUIIntegerAnimation> FFlashAnimater;
    bool Fcloseing = false;
    bool Fhiding = false;
    // A close or hide asked for while the show animation ran: carried out
    // when it ends.
    bool FPendingClose = false;
    bool FPendingHide = false;
    std::vector<TControl*> FEffectHidden;
    plat::TWinControl* FDockCtrl = nullptr;
    TKivUIFormBtns FOldFormBtns;
    bool FIsAutoUnDock = false;
    bool FIsNcdbClick = false;
    bool FCallOld = true;

    std::unique_ptr<TFormBtnConfig> FBtnConfig;
    std::unique_ptr<TKivBorderSetting> FBorderSet;
    std::unique_ptr<TKivFormSkinSet> FSkinSet;
    std::unique_ptr<TKivCaptionSet> FCaptionSet;
    std::unique_ptr<TKivLogoSet> FLogoSet;
    TKivSizeFixer FFixSize;
    TKivPopupComponent* FBtnPopupMenu = nullptr;
    TKivStdCaptionBar* FCaptionBar = nullptr;
};

} // namespace kiv
