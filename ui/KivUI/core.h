// The contract between Kiv controls and the form decorator that draws them,
// the non-visual components that draw through a decorator, and the settings
// objects a decorator owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/types.h"

namespace kiv {

using plat::TBitmap32;
using plat::TComponent;
using plat::TControl;
using plat::TForm;
using plat::TMessage;
using plat::TPoint;
using plat::TRect;

// Forward declarations are enough here because this header handles these classes through pointers
// alone; core.cpp includes the manager headers where it needs their full definitions.
class TKivSkinManager;
class TKivColorManager;
class TKivCaptionHintManager;
class TKivUIBaseFrameControl;

// Raised by an operation a decorator was expected to implement and did not.
class EAbstractError : public plat::Exception {
public:
    // The text is the same for whichever operation threw, so finding the one lacking an override
    // takes a call stack.
    EAbstractError() : plat::Exception("Abstract Error") {}
};

// One set of styles serves both showing and hiding: decorators and non-visual components each hold
// a ShowStyle and a HideStyle of this type, both starting at FfsNone.
enum TKivFormShowStyle {
    FfsNone, FfsFade, FfsZoom, FfsZoomInOut, FfsWarpingLeft, FfsBloat, FfsJump,
    FfsBlendScroll, FfsBlendScrollRight, FfsSpring, FfsSliderLeft, FfsSliderTop,
    FfsSliderRight, FfsSliderBottom, FfsPushLeft, FfsPushTop, FfsPushRight, FfsPushBottom
};

// Both enums are unscoped, so their names share namespace kiv. The differing prefixes are what
// keep pairs such as FfsFade and FfeFade apart; a new name must not clash with either list.
enum TKivEffect {
    FfeNone, FfeUnrollLeft, FFeUnrollRight, FfeUnrollTop, FFeUnrollBottom,
    FfePushLeft, FfePushRight, FfePushTop, FfePushBottom,
    FfeSlideLeft, FfeSlideRight, FfeSlideTop, FfeSlideBottom,
    FfePivotTopLeft, FfePivotBottomLeft, FfePivotTopRight, FfePivotBottomRight,
    FfeFade, FfeRectShred, FfeClockwise, FfeRandomSquares, FfeRectRotational,
    FfeTriangleShred, SpeckleAppearRight, SpeckleAppearLeft, SpeckleAppearBottom,
    SpeckleAppearTop
};

// Offers a decorator's message to the components of AForm, then of the main
// form when that is another one; true once Try took it.
bool OfferToFormComponents(plat::TCustomForm* AForm, const std::function<bool(plat::TComponent*)>& Try);

// Base of the form decorators. The operations a decorator need not provide
// throw EAbstractError here, so a decorator implements what its forms call.
class TKivFormComponent : public TComponent {
public:
    bool IsDirectUI() const { return FIsDirectUI; }
    void SetIsDirectUI(bool Value) { FIsDirectUI = Value; }
    // This accessor and the four after it forward to virtual getters, so callers get a decorator's
    // own answer rather than a field of this base.
    bool Minimized() { return GetIsMinimized(); }
    bool IsLock() { return GetIsLock(); }
    intptr_t PopupHandle() { return GetPopupHandle(); }
    TRect CaptionRect() { return GetCaptionRect(); }
    TKivSkinManager* SkinManager() { return GetSkinManager(); }
    TKivColorManager* ColorManager() const { return FColorManager; }
    TKivCaptionHintManager* CaptionHintManager() const { return FCaptionHintManager; }
    double Dfactor() const { return FDFactor; }
    // Stores the factor without repainting or notifying. The caption, logo and button settings
    // read it afresh in their getters, so they pick up the new factor on their next read.
    void SetDfactor(double Value) { FDFactor = Value; }
    bool Sizeable() const { return FSizeable; }
    bool CanDock() const { return FCanDock; }
    void SetCanDock(bool Value) { FCanDock = Value; }
    TForm* ParentForm() { return GetParentForm(); }
    bool UseSvgRes() const { return FUseSvgRes; }

    TKivFormShowStyle ShowStyle() const { return FShowStyle; }
    void SetShowStyle(TKivFormShowStyle Value) { FShowStyle = Value; }
    TKivFormShowStyle HideStyle() const { return FHideStyle; }
    void SetHideStyle(TKivFormShowStyle Value) { FHideStyle = Value; }
    int ShowTime() const { return FShowTime; }
    void SetShowTime(int Value) { FShowTime = Value; }
    int HideTime() const { return FHideTime; }
    void SetHideTime(int Value) { FHideTime = Value; }
    bool DitherEffect() const { return FDitherEffect; }
    void SetDitherEffect(bool Value) { FDitherEffect = Value; }

    // The two snapshot hooks do nothing by default, so a decorator overrides them just when it has
    // work around a control's snapshot.
    virtual void DoAfterCtrlSnapShot(TControl* Ctrl, TBitmap32* Bmp);
    virtual void DoBeforeCtrlSnapShot(TControl* Ctrl, TBitmap32* Bmp);
    virtual bool GetIsLock();
    virtual intptr_t GetPopupHandle();
    virtual TRect GetCaptionRect();
    virtual void SetUseSvgRes(bool Value);
    virtual void UpdateControlBacks(TComponent* Container);
    // Throws until overridden, as do the operations down to UpdateTopLayer.
    virtual void RePaintForm();
    virtual void SetGetControlBack();
    virtual TRect GetClientRect(TControl* ACtrl);
    virtual TBitmap32* GetBuffer();
    virtual TRect GetWorkRect();
    virtual TBitmap32* GetImgBack();
    virtual void DoFramePaint(TKivUIBaseFrameControl* AFrame);
    virtual TPoint NormalizePoint(TPoint P);
    virtual void BindControl(TControl* AControl);
    virtual void UpdateCaptionBtnHint();
    virtual void UpdateTopLayer(TControl* ACtrl, bool IsTop);
    // Returns the linked manager by default. An override changes what SkinManager() reports as
    // well, since that accessor calls this.
    virtual TKivSkinManager* GetSkinManager();
    virtual TForm* GetParentForm();
    // True means the message was taken. The default declines, as does the mouse wheel handler
    // below.
    virtual bool DoWithShortCut(TMessage& msg);
    virtual bool DoWithMouseWhell(TMessage& msg);
    // Unlike the helpers of the same name in TKivNonVisComponent, which compute a value, this one
    // and the next two throw until a decorator supplies them.
    virtual int GetValueByDPI(int Value);
    virtual int GetFontValueByDPI(int Value);
    virtual TRect GetRectByDPI(const TRect& Value);
    virtual void SetSizeAble(bool Value);
    virtual void SetSkinManager(TKivSkinManager* Value);
    virtual void SetColorManaer(TKivColorManager* Value);
    virtual void SetCaptionHintManager(TKivCaptionHintManager* Value);
    virtual bool GetIsMinimized();
    // The caption settings call this for a new font, height or visibility, while offsets and
    // button spacing go to UpdateFormCaption. A decorator whose owned settings can change needs
    // both.
    virtual void DoCaptionChange();
    virtual void InitFrame(TForm* AForm);
    virtual void ActiveCaptionHint(TPoint Pt, const std::string& Hinfo);
    virtual void HideCaptionHint();
    virtual void UpdateFormCaption();
    // Lock and UnLock throw by default while GetIsLock answers false, so a decorator that supports
    // locking has to override the three together.
    virtual void Lock();
    virtual void UnLock();
    virtual void SetFrameControlDpi(TForm* AForm);
    virtual bool IsMenuShow();
    virtual void MenuShow(plat::HWND MHandle);
    virtual void MenuClose(plat::HWND Mhandle);
    virtual void CtrlMouseDown(TControl* Actrl);
    virtual void AskFormUpdateRect(TRect ARect);

protected:
    // Only a concrete decorator makes one.
    explicit TKivFormComponent(TComponent* AOwner) : TComponent(AOwner) {}
    // An override has to call this one, or the three manager links keep pointing at removed
    // components.
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

    // Set through SetSkinManager and not owned. Like the two links after it, it goes back to null
    // in Notification when its manager is removed.
    TKivSkinManager* FSkinManager = nullptr;
    // Plain links: their classes are not TComponent-visible here, so the
    // decorator that sets them clears them.
    TKivColorManager* FColorManager = nullptr;
    TKivCaptionHintManager* FCaptionHintManager = nullptr;
    bool FIsDirectUI = false;
    bool FSizeable = true;
    bool FCanDock = false;
    // A ratio, not a DPI number: 1.0 means unscaled and 1.5 turns a height of 32 into 48. The
    // settings objects ignore factors below 1.
    double FDFactor = 1.0;
    TKivFormShowStyle FShowStyle = FfsNone;
    TKivFormShowStyle FHideStyle = FfsNone;
    // Starts at 0, whereas TKivNonVisComponent starts its show and hide times at 300.
    int FShowTime = 0;
    int FHideTime = 0;
    bool FDitherEffect = false;
    bool FUseSvgRes = true;
};

// Holds an unowned link to a decorator and asks it about direct drawing and SVG use. The skin
// manager and DPI factor come from virtual getters instead, so descendants choose where those are
// taken from.
class TKivNonVisComponent : public TComponent {
public:
    explicit TKivNonVisComponent(TComponent* AOwner);
    ~TKivNonVisComponent() override;

    TKivFormComponent* DDForm() const { return FDDForm; }
    void SetDDForm(TKivFormComponent* Value);
    TKivSkinManager* SkinManager() { return GetSkinManager(); }
    double DFactor() { return GetDFactor(); }
    // Gives this component's own flag. GetUseSvgRes is the one that lets a linked decorator's
    // setting win.
    bool UseSvgRes() const { return FUseSvgRes; }
    void SetUseSvgRes(bool Value) { FUseSvgRes = Value; }
    TKivFormShowStyle ShowStyle() const { return FShowStyle; }
    void SetShowStyle(TKivFormShowStyle Value) { FShowStyle = Value; }
    TKivFormShowStyle HideStyle() const { return FHideStyle; }
    void SetHideStyle(TKivFormShowStyle Value) { FHideStyle = Value; }
    int ShowTime() const { return FShowTime; }
    void SetShowTime(int Value) { FShowTime = Value; }
    int HideTime() const { return FHideTime; }
    void SetHideTime(int Value) { FHideTime = Value; }

    virtual TKivSkinManager* GetSkinManager();
    virtual double GetDFactor();
    // This and the next handler have the signature OfferToNonVisComponents expects, and get a copy
    // of the message there, so the return value is what reports that it was taken.
    virtual bool DoWithShortCut(TMessage& msg);
    virtual bool DoWithMouseWhell(TMessage& Msg);
    virtual void DoDPIChange(double olddpi, double newdpi);

    // Calls the virtual GetDFactor, so overriding that getter is enough to change what the three
    // helpers compute.
    int GetValueByDPI(int Value);
    int GetFontValueByDPI(int Value);
    TRect GetRectByDPI(const TRect& Value);
    // False while no decorator is linked.
    bool IsDriectDraw() const;
    bool GetUseSvgRes() const;
    // Looks the decorator up without storing it. A caller that wants the link must pass the result
    // to SetDDForm, which also arranges for it to be cleared.
    TKivFormComponent* FindFormComponent() const;
    TKivSkinManager* FindSkinSetManager() const;

protected:
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

    TKivFormComponent* FDDForm = nullptr;
    TKivFormShowStyle FHideStyle = FfsNone;
    TKivFormShowStyle FShowStyle = FfsNone;
    int FShowTime = 300;
    int FHideTime = 300;
    bool FUseSvgRes = true;
};

// Offers a copy of Msg to the non-visual Kiv components of AForm, then of the
// main form, through Handler; true once one took it.
bool OfferToNonVisComponents(plat::TCustomForm* AForm, const TMessage& Msg,
                             bool (TKivNonVisComponent::*Handler)(TMessage&));

// Remembers the component a popup was requested for, in a link that is cleared if that component
// is removed. Descendants supply the menu by overriding Popup, which does nothing here.
class TKivPopupComponent : public TKivNonVisComponent {
public:
    explicit TKivPopupComponent(TComponent* AOwner) : TKivNonVisComponent(AOwner) {}
    ~TKivPopupComponent() override;

    bool MenuShowing() const { return FMenuShowing; }
    TComponent* PopupComponent() const { return FPopupComponent; }
    TKivPopupEvent OnPopupShow;
    TKivPopupEvent OnPopupHide;

    virtual void Popup(int x, int y, bool GetFocus);
    // Callers that know the source component enter here instead of at Popup; it records the
    // component, then calls Popup with GetFocus false.
    void DoPopup(TComponent* AComponent, int X, int Y);

protected:
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

    // Not owned, and kept after Popup returns until another component replaces it or it is
    // removed.
    TComponent* FPopupComponent = nullptr;
    bool FMenuShowing = false;
};

class TKivHintComponent : public TKivNonVisComponent {
public:
    explicit TKivHintComponent(TComponent* AOwner) : TKivNonVisComponent(AOwner) {}

    // Controls check this before calling ShowHint; when it is false they leave the hint to the
    // host's own window.
    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }

    virtual void HideHint(TControl* Control);
    // Throws until overridden, as HideHint does, so an active hint component linked to a control
    // has to be a descendant that implements both.
    virtual void ShowHint(TControl* Control, const std::string& HintStr, TPoint Pt);

protected:
    bool FActive = true;
};

// Names a skin manager for the components of its form that look one up.
class TKivSkinSetComponent : public TComponent {
public:
    explicit TKivSkinSetComponent(TComponent* AOwner) : TComponent(AOwner) {}
    ~TKivSkinSetComponent() override;

    TKivSkinManager* SkinManager() const { return FSkinManager; }
    // Null is how the link is dropped. The manager is not owned, and Notification clears the field
    // if the manager goes first.
    void SetSkinManager(TKivSkinManager* Value);

protected:
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

    TKivSkinManager* FSkinManager = nullptr;
};

// ---- Settings objects ----

class TKivBaseSkinSet : public plat::TPersistent {
public:
    // Keeps a plain pointer with no free notification, so the control has to outlive the set.
    explicit TKivBaseSkinSet(TControl* Aowner) : FOwner(Aowner) {}
    TControl* Owner() const { return FOwner; }

protected:
    TControl* FOwner;
};

class TKivBaseNoVisSkinSet : public plat::TPersistent {
public:
    explicit TKivBaseNoVisSkinSet(TComponent* Aowner) : FOwner(Aowner) {}
    TComponent* Owner() const { return FOwner; }

protected:
    TComponent* FOwner;
};

class TKivFormSkinSet : public plat::TPersistent {
public:
    // The values index FOrders directly and count from 0 to 9, so a new part needs a larger array
    // there with its own starting value.
    enum TPart { Back, Form, BtnMin, BtnClose, BtnMax, BtnMenu, BtnRestore, BtnTheme, Logo, Caption };

    explicit TKivFormSkinSet(TKivFormComponent* AOwner) : FOwner(AOwner) {}
    TKivFormComponent* Owner() const { return FOwner; }

    TKivSkinOrder Get(TPart Part) const { return FOrders[Part]; }
    // Back and Form repaint the form; the others re-lay the caption out.
    void Set(TPart Part, TKivSkinOrder Value);

private:
    TKivFormComponent* FOwner;
    // Parts start at -1, so setting -1 on an untouched part counts as no change and does not reach
    // the owner.
    TKivSkinOrder FOrders[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

class TKivCaptionSet : public plat::TPersistent {
public:
    // AOwner is used without a null check by the getters and setters, so it must be a live
    // decorator for as long as this object is in use.
    explicit TKivCaptionSet(TKivFormComponent* AOwner);

    // Editing through this reference bypasses the DoCaptionChange call that SetFont makes.
    plat::TFont& Font() { return *FFont; }
    void SetFont(const plat::TFont* Value);
    int OffSetX() const;
    void SetOffSetX(int Value);
    int OffSetY() const;
    void SetOffSetY(int Value);
    int Height() const;
    void SetHeight(int Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    double DFactor() const { return FOwner->Dfactor(); }
    // The stored height before scaling, regardless of visibility. With the default 32, a factor of
    // 1.5 and a hidden caption, this gives 32 while Height() gives 0.
    int DefHeight() const { return FHeight; }

private:
    TKivFormComponent* FOwner;
    std::unique_ptr<plat::TFont> FFont;
    int FOffSetX = 4;
    int FOffSetY = 0;
    int FHeight = 32;
    bool FVisible = true;
};

class TKivLogoSet : public plat::TPersistent {
public:
    explicit TKivLogoSet(TKivFormComponent* AOwner) : FOwner(AOwner) {}

    int OffSetX() const;
    void SetOffSetX(int Value);
    int OffSetY() const;
    void SetOffSetY(int Value);
    const std::string& Hint() const { return FHint; }
    // Stores the text without telling the owner, unlike the offset setters beside it.
    void SetHint(const std::string& Value) { FHint = Value; }
    double Dfactor() const { return FOwner->Dfactor(); }

private:
    TKivFormComponent* FOwner;
    int FOffSetX = 4;
    int FOffSetY = 0;
    std::string FHint;
};

// Spacing is stored unscaled, and the getters apply the owner's factor when it is above 1: a
// margin of 4 reads as 6 at 1.5.
class TFormBtnConfig : public plat::TPersistent {
public:
    explicit TFormBtnConfig(TKivFormComponent* AOwner) : FOwner(AOwner) {}

    int Margin() const;
    void SetMargin(int Value);
    int TopFix() const;
    void SetTopFix(int Value);
    int RightFix() const;
    void SetRightFix(int Value);
    double DFactor() const { return FOwner->Dfactor(); }

private:
    TKivFormComponent* FOwner;
    int FMargin = 0;
    int FTopFix = 0;
    int FRightFix = 0;
};

class TKivSizeFixer : public plat::TPersistent {
public:
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    // True once at least one limit is above 0; zero and negative limits do not count. A MinWidth
    // of 200 with the others at 0 is enough.
    bool Vaild() const { return MinWidth > 0 || MinHeight > 0 || MaxWidth > 0 || MaxHeight > 0; }
};

// Setters for the plain properties ignore an unchanged value and otherwise store it before firing
// OnChange, so the handler reads the new state.
class TKivBadge : public plat::TPersistent {
public:
    TKivBadge();

    uint8_t Alpha() const { return FAlpha; }
    void SetAlpha(uint8_t Value);
    // Changes made through this reference, or through Font() below, do not go through Changed, so
    // OnChange is not fired by this class for them.
    TKivUIRect& BoundRect() { return *FBoundRect; }
    plat::TFont& Font() { return *FFont; }
    void SetFont(const plat::TFont* Value);
    plat::TColor Color() const { return FColor; }
    void SetColor(plat::TColor Value);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    int RoundValue() const { return FRoundValue; }
    void SetRoundValue(int Value);
    int SkinIndex() const { return FSkinIndex; }
    void SetSkinIndex(int Value);
    plat::TNotifyEvent OnChange;

private:
    // The one place OnChange is fired from; a new setter should store its field first and then
    // call this.
    void Changed();

    uint8_t FAlpha = 255;
    std::unique_ptr<TKivUIRect> FBoundRect;
    std::unique_ptr<plat::TFont> FFont;
    // Has no default here because the constructor sets it, to red, alongside a white font colour.
    plat::TColor FColor;
    std::string FText;
    bool FVisible = false;
    int FRoundValue = 0;
    int FSkinIndex = -1;
};

} // namespace kiv
