// The DD form decorator: turns a VCL form into a borderless window whose
// whole picture (shadow, background, caption band, logo, caption text,
// caption buttons and every Kiv child) is composed in one 32-bit bitmap and
// presented layered. The form's window procedure and mouse handlers are
// hooked so that the decorator provides what the missing frame would have.
// Sources: dd_form.cpp (window handling), dd_form_paint.cpp (painting and
// presentation), dd_form_btns.cpp (caption buttons, client frame, shadow),
// dd_form_states.cpp (moving, window states, docking, the shake, animated
// show and hide; the renderers themselves are in dd_form_render.h).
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
#include "ui/KivUI/frames.h"
#include "ui/KivUI/graphic_control.h"

namespace kiv {

class TKivDDForm;
class TKivUIParentControl;

using TKivArrCtrl = std::vector<plat::TControl*>;
using TKivDDFormPaintEvent = std::function<void(TObject* Sender, TBitmap32* FormBmp)>;
using TKivDDFormUpdateEvent = std::function<void(TObject* Sender, TRect UpdateRect)>;
using TKivDDFormDrawBackEvent = std::function<void(TObject* Sender, TBitmap32* FormBmp, TRect ARect)>;
using TKivDDTopLayerEvent =
    std::function<void(TObject* Sender, plat::TControl* UpdateCtrl, TRect CtrRect, TKivArrCtrl& Arrctl)>;
using TKivDDFormSizeEvent = std::function<void(TObject* Sender, bool& Handled)>;

// Where a refused layered update is reported ("updatelayer wrong"); stderr by default.
void SetKivDDFormDebugLog(std::function<void(const std::string&)> Log);

// A caption button: exists only in the decorator's bitmap.
class TKivCaptionBtn : public TKivUIGraphicControl {
public:
    // Raises plat::EInvalidOperation when AOwner is not a TKivDDForm.
    explicit TKivCaptionBtn(plat::TComponent* AOwner);

    TKivUIFormBtn BtnType() const { return FBtnType; }
    void SetBtnType(TKivUIFormBtn Value) { FBtnType = Value; }
    int BtnWidth();
    int BtnHeight();
    int BtnStateCount();
    // The strip frame shown now (0 normal, 1 hover, 2 pressed, 3 disabled).
    int StateFrame(int StateCount);
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;
    void WndProc(plat::TMessage& Message) override;

protected:
    void Paint() override {}

private:
    TKivSkinOrder SkinIndex();
    TKivDDForm* FOwnerForm;
    TKivUIFormBtn FBtnType = WbiClose;
};

// The client area of a decorated window; the decorator paints its background.
class TKivDDClientFrame : public TKivDDFrame {
public:
    explicit TKivDDClientFrame(plat::TComponent* AOwner) : TKivDDFrame(AOwner) {}
    ~TKivDDClientFrame() override;

    TKivDDForm* Owner_() const { return Fowner; }
    void SetOwnerForm(TKivDDForm* Value);
    TKivDrawEvent OnAfterDraw;

protected:
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

private:
    TKivDDForm* Fowner = nullptr;
};

// Drop-shadow settings and the small picture stretched around the window.
class TKivDDShadow : public plat::TPersistent {
public:
    explicit TKivDDShadow(TKivDDForm* AOwner);

    int ShadowWidth() const;
    void SetShadowWidth(int Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    TBitmap32& ShadowBmp() { return *FShadowBmp; }
    TRect GetRect() const;
    TRect GetNineRect() const;
    void BuildShadowBmp();

private:
    TKivDDForm* FOwner;
    int FShadowWidth = 8;
    TColor FColor = 0xC0C0C0;
    bool FVisible = true;
    std::unique_ptr<TBitmap32> FShadowBmp;
};

class TKivDDForm : public TKivFormComponent {
public:
    // Raises plat::EInvalidOperation "A parent control must TForm" when
    // AOwner is not a form.
    explicit TKivDDForm(plat::TComponent* AOwner);
    ~TKivDDForm() override;

    void Loaded() override;

    // ---- TKivFormComponent ----
    intptr_t GetPopupHandle() override { return reinterpret_cast<intptr_t>(FMenuHandle); }
    TRect GetCaptionRect() override { return FCaptionRect; }
    void UpdateControlBacks(plat::TComponent* Container) override;
    void RePaintForm() override;
    void SetGetControlBack() override { FNeedGetBackBuffer = true; }
    TRect GetClientRect(plat::TControl* ACtrl) override;
    TBitmap32* GetBuffer() override { return FFormBmp.get(); }
    TRect GetWorkRect() override { return FWorkRect; }
    void BindControl(plat::TControl* AControl) override;
    void UpdateTopLayer(plat::TControl* ACtrl, bool IsTop) override;
    plat::TForm* GetParentForm() override { return FParentForm; }
    bool DoWithShortCut(plat::TMessage& msg) override;
    bool DoWithMouseWhell(plat::TMessage& msg) override;
    int GetValueByDPI(int Value) override;
    int GetFontValueByDPI(int Value) override;
    TRect GetRectByDPI(const TRect& Value) override;
    bool GetIsMinimized() override { return Iconic(); }
    bool GetIsLock() override { return FWinLock > 0; }
    void DoCaptionChange() override;
    void InitFrame(plat::TForm* AForm) override;
    void UpdateFormCaption() override;
    void Lock() override { ++FWinLock; }
    void UnLock() override {
        if (FWinLock > 0) --FWinLock;
    }
    void SetFrameControlDpi(plat::TForm* AForm) override;
    bool IsMenuShow() override { return FMenuHandle != nullptr; }
    void MenuShow(plat::HWND MHandle) override;
    void MenuClose(plat::HWND Mhandle) override;
    void CtrlMouseDown(plat::TControl* Actrl) override;
    void AskFormUpdateRect(TRect ARect) override;
    void DoFramePaint(TKivUIBaseFrameControl* AFrame) override;

    // ---- public methods ----
    void RefreshDirectForm();
    void ShowMaskForm(TColor Acolor, uint8_t Alpha);
    void CloseMaskForm();
    void AniShowKivFormBySize();
    void PaintFormFrame();
    void UpdateFrameControls();
    void LayoutWorkFrame();
    int GetHitTest(TPoint P);
    void CloseForm();
    // With a style other than FfsNone: closes with that hide animation.
    void CloseForm(TKivFormShowStyle AHideStyle);
    // Hides at once with HideStyle FfsNone, else with the hide animation.
    void HideForm();
    void MaxRestoreClick();
    void MinimizeClick();
    // Starts the layer's move of the window; false when moving is not allowed.
    bool StartMove(int X, int Y);
    bool DockForm(TKivUIParentControl* DstControl);
    // An empty rectangle undocks to the bounds saved when docking.
    void UnDockForm(TRect ARect);
    // The shake of a modal window clicked past.
    void FlashForm();
    // The decorator's picture when Form carries a docked decorator, else null.
    static TBitmap32* FindDockedFormBmp(plat::TCustomForm* Form);

    // ---- properties ----
    uint8_t Alpha() const { return FAlpha; }
    void SetAlpha(uint8_t Value);
    int Blur() const { return FBlur; }
    void SetBlur(int Value);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    bool CanMove() const { return FCanMove; }
    void SetCanMove(bool Value) { FCanMove = Value; }
    bool CanMoveAny() const { return FCanMoveAny; }
    void SetCanMoveAny(bool Value) { FCanMoveAny = Value; }
    bool CanManualChangeSize() const { return FCanManualChangeSize; }
    void SetCanManualChangeSize(bool Value) { FCanManualChangeSize = Value; }
    void SetSizeable(bool Value) { SetSizeAble(Value); }
    bool TopMost() const { return FTopMost; }
    void SetTopMost(bool Value);
    // The window layer's full screen, whoever asked for it.
    bool FullScreen() const;
    void SetFullScreen(bool Value);
    double RoundValue() const { return FDFactor > 1 ? FRoundValue * FDFactor : FRoundValue; }
    void SetRoundValue(double Value);
    TKivUIFormBtns FormBtns() const { return FFormBtns; }
    void SetFormBtns(TKivUIFormBtns Value);
    TKivUIRect& Border() { return *FBorder; }
    TKivUIPadding& FormExpand() { return *FFormExpand; }
    TFormBtnConfig& BtnConfig() { return *FBtnConfig; }
    TKivCaptionSet& CaptionSet() { return *FCaptionSet; }
    TKivLogoSet& LogoSet() { return *FLogoSet; }
    TKivFormSkinSet& SkinSet() { return *FSkinSet; }
    TKivDDShadow& ShadowSet() { return *FShadowSet; }
    TKivSizeFixer& FixSize() { return FFixSize; }
    // Copies the four limits and applies them to the form's constraints.
    void SetFixSize(const TKivSizeFixer& Value);
    TKivDDClientFrame* WorkFrame() const { return FFrame; }
    void SetWorkFrame(TKivDDClientFrame* Value);
    TKivPopupComponent* BtnPopupMenu() const { return FBtnPopupMenu; }
    void SetBtnPopupMenu(TKivPopupComponent* Value) { FBtnPopupMenu = Value; }
    void SetSkinManager(TKivSkinManager* Value) override;
    void SetColorManaer(TKivColorManager* Value) override;
    TBitmap32* FormBmp() const { return FFormBmp.get(); }
    TRect Shadow();
    // Maximised while the window layer has the window zoomed.
    TKivUIFormState FormState() const;
    TRect TitleRect() const { return FTitleRect; }
    TRect LogoRect() const { return FLogoRect; }
    bool IsActive() const { return FIsActive; }
    TKivCaptionBtn* CaptionBtn(TKivUIFormBtn Which) const { return FBtns[Which]; }
    TKivUIParentControl* DockCtrl() const { return FDockCtrl; }
    bool Docked() const;
    // The window lies exactly over its monitor.
    bool CoversItsMonitor() const;
    uint8_t DockAlpha() const { return static_cast<uint8_t>(FDockAlpha & 0xFF); }
    // The show or hide animation runs.
    bool Animating() const { return FAnimater && FAnimater->Running(); }
    bool Hiding() const { return FHiding; }
    bool Flashing() const { return FFlashAnimater != nullptr; }

    // ---- events ----
    plat::TNotifyEvent OnKivFormLogoClick;
    TKivDDFormPaintEvent OnKivDDFormPaint;
    TKivDDFormPaintEvent OnBeforFormPaint;
    TKivDDFormPaintEvent OnAfterFormPaint;
    TKivDDFormSizeEvent OnKivFormReadyMax;
    TKivDDFormSizeEvent OnKivFormReadyMin;
    plat::TNotifyEvent OnKivFormMax;
    plat::TNotifyEvent OnKivFormRestore;
    plat::TNotifyEvent OnKivFormMinimize;
    plat::TNotifyEvent OnBtnMenuClick;
    plat::TNotifyEvent OnBtnSkinClick;
    plat::TNotifyEvent OnBtnCloseClick;
    plat::TNotifyEvent OnKivFormMintoNormal;
    plat::TNotifyEvent OnKivFormResize;
    TKivDDFormDrawBackEvent OnDrawBack;
    TKivDDTopLayerEvent OnDrawTopLayer;
    TKivColorEvent OnBorderGetColor;
    TKivColorEvent OnFormGetColor;
    TKivColorEvent OnCaptionGetColor;
    TKivDrawEvent OnBtnMenuAfterDraw;
    TKivDrawEvent OnBtnSkinAfterDraw;
    TKivDDFormUpdateEvent OnKivFormUpdateRect;
    TKivFontEvent OnCaptionFontSelect;
    plat::TNotifyEvent OnDpiChange;
    TKivFormDockEvent OnDockForm;
    TKivFormDockEvent OnUnDockForm; // never fired
    plat::TNotifyEvent OnStartDock;

protected:
    void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

private:
    friend class TKivCaptionBtn;
    friend class TKivDDShadow;

    // window handling
    void Hook();
    void Unhook();
    plat::LRESULT FormWndProc(plat::UINT Msg, plat::WPARAM W, plat::LPARAM L, const plat::TWndProcNext& Next);
    void DoFirstShow();
    void UpdateWindowStyle();
    void InitDfactor();
    void SpreadDfactor(double OldF, double NewF);
    void DpiChanged(int NewDpi);
    void ApplyConstraints();
    void FormMouseMove(TObject* Sender, plat::TShiftState Shift, int X, int Y);
    void FormMouseDown(TObject* Sender, plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y);
    void FormMouseUp(TObject* Sender, plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y);
    void PostToMenu(plat::UINT Msg);
    bool Ready() const;
    // Minimised, as the layer has the window from the desktop's reports.
    bool Iconic() const { return FHookedWnd && plat::IsIconic(FHookedWnd); }
    // The window is back from minimised: its event, once.
    void CameBack();
    TRect InnerRect();
    bool Expanded() const { return !FSizeable && !FCanManualChangeSize; }

    // painting
    TRect CalcCaptionRect();
    TRect CalcLogoRect();
    TRect CalcTitleRect();
    bool DrawBackSkin();
    void FillBack(TColor C, bool Caption);
    void DrawLogo();
    void DrawTitle();
    void PaintChildren();
    void PaintChild(plat::TControl* Control, bool Draw);
    TRect ClipToParents(plat::TControl* Control, TRect R, bool WithPadding = true);
    void ChildNeedPaint(TObject* Sender);
    void RepaintChildren(plat::TWinControl* Container);
    void PaintTopLayer(plat::TControl* UpdateCtrl, TRect R);
    void PaintDockClients(plat::TWinControl* Site);
    void EffectPaint(TObject* Sender);
    bool PresentRect(const TRect& R);

    // states, docking, show and hide
    void SysCommand(plat::WPARAM Cmd, bool Before);
    void MinMaxInfo(plat::MINMAXINFO& Info);
    void SetMaxHint(bool Maximised);
    void StateReached(bool Zoomed);
    void FollowFullScreen();
    void FindDockTarget();
    bool DockToCtrl();
    void DragEnded();
    void UndockClosed();
    void SetDockCtrl(TKivUIParentControl* Value);
    void AnimateShow();
    void AnimateHide();
    bool StartPlan(bool Show);
    void ShowHideTick();
    void ShowAnimEnd();
    void HideAnimEnd();
    void StopChildEffects();
    void StartChildEffects();
    void SaveBounds();
    void FreeFlash();

    // caption buttons
    void CreateCaptionBtns();
    void FreeCaptionBtns();
    void LayoutCaptionBtns();
    void LayoutCaptionBtn(TKivCaptionBtn* Btn);
    void MenuClick();
    void SkinClick();

    plat::TForm* FParentForm = nullptr;
    plat::HWND FHookedWnd = nullptr;
    int FHookId = 0;
    bool FMouseHooked = false;
    plat::TMouseMoveEvent FOldMouseMove;
    plat::TMouseEvent FOldMouseDown;
    plat::TMouseEvent FOldMouseUp;

    uint8_t FAlpha = 255;
    std::string FCaption;
    bool FCanMove = true;
    bool FCanMoveAny = false;
    bool FIsActive = true;
    bool FCanManualChangeSize = true;
    bool FTopMost = false;
    TRect FWorkRect{0, 0, 0, 0};
    std::unique_ptr<TKivCaptionSet> FCaptionSet;
    std::unique_ptr<TKivLogoSet> FLogoSet;
    int FBlur = 0;
    std::unique_ptr<TKivUIRect> FBorder;
    TKivDDClientFrame* FFrame = nullptr;
    std::unique_ptr<TKivUIPadding> FFormExpand;
    int FWinLock = 0;
    // Minimised once: OnKivFormMintoNormal is owed for the window's coming back.
    bool FComeBackOwed = false;
    std::unique_ptr<TKivFormSkinSet> FSkinSet;
    TKivSizeFixer FFixSize;
    std::unique_ptr<TFormBtnConfig> FBtnConfig;
    TKivPopupComponent* FBtnPopupMenu = nullptr;
    bool firstShow = false;
    plat::HWND FMenuHandle = nullptr;
    bool FPopupStyled = false; // the window has the full-screen style
    double FRoundValue = 0;
    std::unique_ptr<TKivDDShadow> FShadowSet;
    TKivUIFormBtns FFormBtns{WbiClose, WbiMinimize, WbiMaximize};
    std::unique_ptr<TBitmap32> FFormBmp;
    std::unique_ptr<TBitmap32> FPresentBmp; // straight copy handed to the layer
    TRect FCaptionRect{-1, -1, -1, -1};
    TRect FLogoRect{-1, -1, -1, -1};
    TRect FTitleRect{-1, -1, -1, -1};
    bool FNeedGetBackBuffer = true;
    bool FHaveEffectCtrl = false;
    bool FLogoHover = false;
    bool FLoaded = false;
    bool FDestroying = false;
    plat::TControl* FTopControl = nullptr;
    TKivCaptionBtn* FBtns[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

    // states, docking, show and hide
    bool FNeedMax = false;
    bool FNeedMin = false;
    bool FFirstHaveShowStyle = false;
    int FOldLeft = 0, FOldTop = 0, FOldWidth = 0, FOldHeight = 0;
    std::unique_ptr<TKivUIIntegerAnimation> FAnimater;
    std::unique_ptr<TKivUIIntegerAnimation> FAnimaterAlpha;
    TKivUIIntegerAnimation* FFlashAnimater = nullptr; // frees itself at its end
    bool FHiding = false;
    bool Fcloseing = false;
    bool FAnimShow = false; // the running animation is a show
    TRect FAnimBounds;      // the form's bounds when it started
    std::unique_ptr<TBitmap32> FShowHideCache;
    std::unique_ptr<TBitmap32> FShowHideScratch;
    int FDockAlpha = 255;
    TKivUIParentControl* FDockCtrl = nullptr;
    TKivUIFormBtns FOldFormBtns;
    bool FDockedBtns = false; // FormBtns hold the docked set, FOldFormBtns the own one
    TRect FDockSavedBounds;
    plat::WPARAM FAskedState = 0; // SC_MAXIMIZE or SC_RESTORE asked, not reached yet
    bool FRestoreFromIconic = false;
};

} // namespace kiv
