/*
 * Supplies the shared behaviour behind Kiv decorators, non-visual components and settings objects.
 * Operations a decorator must provide throw EAbstractError here, while optional ones give a
 * neutral answer. Links between components are set through SetFreeNotified and dropped in
 * Notification when the linked component is removed, so the two have to stay in step. Settings
 * setters compare, store and then tell their owner, while the caption, logo and button getters
 * scale the stored number by the owner's DPI factor. Messages are offered around a form's
 * components, then the main form's, until one accepts.
 */
#include "ui/KivUI/core.h"

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"

namespace kiv {

namespace {

// Being noreturn lets the value-returning stubs below call it without a return statement after it.
[[noreturn]] void Abstract() { throw EAbstractError(); }

// Scales up but not down: 32 at a factor of 1.5 gives 48, while at 0.75 it stays 32.
int ScaledAbove1(int Value, double f) {
    return f > 1.0 ? static_cast<int>(plat::Round(Value * f)) : Value;
}

// Rounds the corner and the size separately, so a rectangle keeps the same scaled size wherever it
// stands. Left 3 and Right 7 at 1.2 give 4 and 9 (3.6 rounds to 4, the width 4.8 to 5); rounding
// the right edge by itself would give 8.
TRect RectAt(const TRect& Value, double f) {
    if (f == 1.0) return Value;
    const int L = static_cast<int>(plat::Round(Value.Left * f));
    const int T = static_cast<int>(plat::Round(Value.Top * f));
    return TRect{L, T, L + static_cast<int>(plat::Round((Value.Right - Value.Left) * f)),
                 T + static_cast<int>(plat::Round((Value.Bottom - Value.Top) * f))};
}

// The first component of Owner's form that is a T, when Owner is a form.
template <class T>
T* FirstOnForm(TComponent* Owner) {
    // A null Owner fails this cast as well, so the loop below runs on a real form.
    if (!dynamic_cast<plat::TCustomForm*>(Owner)) return nullptr;
    // Component order decides between several matches: the lowest index wins.
    for (int i = 0; i < Owner->ComponentCount(); ++i)
        if (auto* c = dynamic_cast<T*>(Owner->Components(i))) return c;
    return nullptr;
}

} // namespace

// ---- TKivFormComponent ----

void TKivFormComponent::DoAfterCtrlSnapShot(TControl*, TBitmap32*) {}
void TKivFormComponent::DoBeforeCtrlSnapShot(TControl*, TBitmap32*) {}
// A decorator that overrides none of the next three reports itself unlocked, with no popup handle
// and an empty caption rectangle.
bool TKivFormComponent::GetIsLock() { return false; }
intptr_t TKivFormComponent::GetPopupHandle() { return 0; }
TRect TKivFormComponent::GetCaptionRect() { return TRect{0, 0, 0, 0}; }
void TKivFormComponent::SetUseSvgRes(bool Value) {
    if (Value != FUseSvgRes) FUseSvgRes = Value;
}
void TKivFormComponent::UpdateControlBacks(TComponent*) {}
// Reached from TKivFormSkinSet::Set, so changing the Back or Form order under an owner needs a
// decorator that implements this.
void TKivFormComponent::RePaintForm() { Abstract(); }
void TKivFormComponent::SetGetControlBack() { Abstract(); }
TRect TKivFormComponent::GetClientRect(TControl*) { Abstract(); }
TBitmap32* TKivFormComponent::GetBuffer() { Abstract(); }
TRect TKivFormComponent::GetWorkRect() { Abstract(); }
TBitmap32* TKivFormComponent::GetImgBack() { Abstract(); }
void TKivFormComponent::DoFramePaint(TKivUIBaseFrameControl*) { Abstract(); }
TPoint TKivFormComponent::NormalizePoint(TPoint) { Abstract(); }
void TKivFormComponent::BindControl(TControl*) { Abstract(); }
void TKivFormComponent::UpdateCaptionBtnHint() { Abstract(); }
void TKivFormComponent::UpdateTopLayer(TControl*, bool) { Abstract(); }
TKivSkinManager* TKivFormComponent::GetSkinManager() { return FSkinManager; }
TForm* TKivFormComponent::GetParentForm() { Abstract(); }

// Asks in component order and stops at the first component that accepts, so later ones do not see
// the message. A null AForm goes straight to the main form.
bool OfferToFormComponents(plat::TCustomForm* AForm, const std::function<bool(plat::TComponent*)>& Try) {
    auto offer = [&Try](plat::TComponent* Owner) {
        for (int i = 0; i < Owner->ComponentCount(); ++i)
            if (Try(Owner->Components(i))) return true;
        return false;
    };
    if (AForm && offer(AForm)) return true;
    plat::TCustomForm* main = plat::Application ? plat::Application->MainForm() : nullptr;
    // The comparison with AForm keeps the main form's components from being asked twice when AForm
    // is the main form.
    return main && main != AForm && offer(main);
}

bool OfferToNonVisComponents(plat::TCustomForm* AForm, const TMessage& Msg,
                             bool (TKivNonVisComponent::*Handler)(TMessage&)) {
    return OfferToFormComponents(AForm, [&](plat::TComponent* c) {
        auto* nv = dynamic_cast<TKivNonVisComponent*>(c);
        // A fresh copy per component keeps changes made by one that declined from reaching the
        // next. It also means a Result written by the handler does not come back in Msg; the
        // caller learns just whether the message was taken.
        TMessage copy = Msg;
        return nv && (nv->*Handler)(copy);
    });
}

bool TKivFormComponent::DoWithShortCut(TMessage&) { return false; }
bool TKivFormComponent::DoWithMouseWhell(TMessage&) { return false; }
int TKivFormComponent::GetValueByDPI(int) { Abstract(); }
int TKivFormComponent::GetFontValueByDPI(int) { Abstract(); }
TRect TKivFormComponent::GetRectByDPI(const TRect&) { Abstract(); }
void TKivFormComponent::SetSizeAble(bool Value) {
    if (Value != FSizeable) FSizeable = Value;
}
// The link is not ownership: Notification below clears it when the manager is removed first.
void TKivFormComponent::SetSkinManager(TKivSkinManager* Value) {
    plat::SetFreeNotified(this, FSkinManager, Value);
}
void TKivFormComponent::SetColorManaer(TKivColorManager* Value) {
    plat::SetFreeNotified(this, FColorManager, Value);
}
void TKivFormComponent::SetCaptionHintManager(TKivCaptionHintManager* Value) {
    plat::SetFreeNotified(this, FCaptionHintManager, Value);
}
bool TKivFormComponent::GetIsMinimized() { return false; }
void TKivFormComponent::DoCaptionChange() { Abstract(); }
void TKivFormComponent::InitFrame(TForm*) { Abstract(); }
void TKivFormComponent::ActiveCaptionHint(TPoint, const std::string&) { Abstract(); }
void TKivFormComponent::HideCaptionHint() { Abstract(); }
// The offset and button setters call this after storing, so when it throws the new value is
// already kept, and setting the same value again returns early without a call.
void TKivFormComponent::UpdateFormCaption() { Abstract(); }
void TKivFormComponent::Lock() { Abstract(); }
void TKivFormComponent::UnLock() { Abstract(); }
void TKivFormComponent::SetFrameControlDpi(TForm*) { Abstract(); }
bool TKivFormComponent::IsMenuShow() { Abstract(); }
void TKivFormComponent::MenuShow(plat::HWND) { Abstract(); }
void TKivFormComponent::MenuClose(plat::HWND) { Abstract(); }
void TKivFormComponent::CtrlMouseDown(TControl*) { Abstract(); }
void TKivFormComponent::AskFormUpdateRect(TRect) { Abstract(); }

void TKivFormComponent::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // The null test keeps a null AComponent from matching links that are unset. The comparisons
    // need the managers' full classes, which is why their headers are included above.
    if (Operation != plat::opRemove || !AComponent) return;
    if (AComponent == FSkinManager) FSkinManager = nullptr;
    if (AComponent == FColorManager) FColorManager = nullptr;
    if (AComponent == FCaptionHintManager) FCaptionHintManager = nullptr;
}

// ---- TKivNonVisComponent ----

TKivNonVisComponent::TKivNonVisComponent(TComponent* AOwner) : TComponent(AOwner) {}

// Withdraws the request made when the link was set, so the decorator does not later notify a
// destroyed component.
TKivNonVisComponent::~TKivNonVisComponent() {
    if (FDDForm) FDDForm->RemoveFreeNotification(this);
}

void TKivNonVisComponent::SetDDForm(TKivFormComponent* Value) {
    plat::SetFreeNotified(this, FDDForm, Value);
}

void TKivNonVisComponent::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == plat::opRemove && AComponent && AComponent == FDDForm) FDDForm = nullptr;
}

// With no override there is no skin manager and the factor is 1.0, so the DPI helpers below leave
// pixel values as they are.
TKivSkinManager* TKivNonVisComponent::GetSkinManager() { return nullptr; }
double TKivNonVisComponent::GetDFactor() { return 1.0; }
bool TKivNonVisComponent::DoWithShortCut(TMessage&) { return false; }
bool TKivNonVisComponent::DoWithMouseWhell(TMessage&) { return false; }
void TKivNonVisComponent::DoDPIChange(double, double) {}

int TKivNonVisComponent::GetValueByDPI(int Value) {
    return static_cast<int>(plat::Round(Value * GetDFactor()));
}

// Divides out the screen's own scale before applying the component's factor. With a factor of 1.5,
// 12 becomes 18 on a 96 PPI screen, but stays 12 on a 144 PPI screen because 1.5 / 1.5 is 1.
// Without a Screen object 96 is assumed.
int TKivNonVisComponent::GetFontValueByDPI(int Value) {
    const int ppi = plat::Screen ? plat::Screen->PixelsPerInch() : 96;
    return static_cast<int>(plat::Round(Value / (ppi / 96.0 / GetDFactor())));
}

TRect TKivNonVisComponent::GetRectByDPI(const TRect& Value) { return RectAt(Value, GetDFactor()); }

bool TKivNonVisComponent::IsDriectDraw() const { return FDDForm && FDDForm->IsDirectUI(); }

// A linked decorator's setting takes precedence over the component's own flag, which counts only
// while there is no link.
bool TKivNonVisComponent::GetUseSvgRes() const { return FDDForm ? FDDForm->UseSvgRes() : FUseSvgRes; }

TKivFormComponent* TKivNonVisComponent::FindFormComponent() const {
    return FirstOnForm<TKivFormComponent>(Owner());
}

// Goes through the first skin set on the owner form; the result is null when there is no such
// component or when it has no manager.
TKivSkinManager* TKivNonVisComponent::FindSkinSetManager() const {
    auto* set = FirstOnForm<TKivSkinSetComponent>(Owner());
    return set ? set->SkinManager() : nullptr;
}

// ---- TKivPopupComponent ----

TKivPopupComponent::~TKivPopupComponent() {
    if (FPopupComponent) FPopupComponent->RemoveFreeNotification(this);
}

void TKivPopupComponent::Popup(int, int, bool) {}

void TKivPopupComponent::DoPopup(TComponent* AComponent, int X, int Y) {
    // Moves the free notification from the old component to the new one. Skipping this when they
    // are equal avoids needless re-registration, and a null component simply ends the old link.
    if (AComponent != FPopupComponent) {
        if (FPopupComponent) FPopupComponent->RemoveFreeNotification(this);
        FPopupComponent = AComponent;
        if (FPopupComponent) FPopupComponent->FreeNotification(this);
    }
    // FPopupComponent is updated before this call, so an overriding Popup can read which component
    // it opens for.
    Popup(X, Y, false);
}

void TKivPopupComponent::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TKivNonVisComponent::Notification(AComponent, Operation);
    if (Operation == plat::opRemove && AComponent && AComponent == FPopupComponent)
        FPopupComponent = nullptr;
}

// ---- TKivHintComponent ----

void TKivHintComponent::HideHint(TControl*) { Abstract(); }
void TKivHintComponent::ShowHint(TControl*, const std::string&, TPoint) { Abstract(); }

// ---- TKivSkinSetComponent ----

TKivSkinSetComponent::~TKivSkinSetComponent() {
    if (FSkinManager) FSkinManager->RemoveFreeNotification(this);
}

void TKivSkinSetComponent::SetSkinManager(TKivSkinManager* Value) {
    plat::SetFreeNotified(this, FSkinManager, Value);
}

void TKivSkinSetComponent::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == plat::opRemove && AComponent && AComponent == FSkinManager)
        FSkinManager = nullptr;
}

// ---- Settings objects ----

void TKivFormSkinSet::Set(TPart Part, TKivSkinOrder Value) {
    // Part indexes the array directly, with no range check, so it has to be one of the ten TPart
    // values.
    if (FOrders[Part] == Value) return;
    FOrders[Part] = Value;
    // Without an owner the order is stored and nobody is told.
    if (!FOwner) return;
    if (Part == Back || Part == Form)
        FOwner->RePaintForm();
    else
        FOwner->UpdateFormCaption();
}

TKivCaptionSet::TKivCaptionSet(TKivFormComponent* AOwner)
    : FOwner(AOwner), FFont(std::make_unique<plat::TFont>()) {
    FFont->SetColor(plat::clCaptionText);
}

void TKivCaptionSet::SetFont(const plat::TFont* Value) {
    // Passing the set's own font back is ignored. Other fonts are copied and the owner is told
    // even if the contents are equal, since only the address is compared.
    if (!Value || Value == FFont.get()) return;
    FFont->Assign(*Value);
    FOwner->DoCaptionChange();
}

int TKivCaptionSet::OffSetX() const { return ScaledAbove1(FOffSetX, FOwner->Dfactor()); }
int TKivCaptionSet::OffSetY() const { return ScaledAbove1(FOffSetY, FOwner->Dfactor()); }
// A hidden caption takes no height, while the stored height survives for when it is shown again.
int TKivCaptionSet::Height() const {
    return FVisible ? ScaledAbove1(FHeight, FOwner->Dfactor()) : 0;
}

void TKivCaptionSet::SetOffSetX(int Value) {
    if (Value == FOffSetX) return;
    FOffSetX = Value;
    FOwner->UpdateFormCaption();
}
void TKivCaptionSet::SetOffSetY(int Value) {
    if (Value == FOffSetY) return;
    FOffSetY = Value;
    FOwner->UpdateFormCaption();
}
// Takes the unscaled height. Feeding Height() back in would scale twice: 32 at 1.5 reads as 48,
// and storing 48 would then read as 72.
void TKivCaptionSet::SetHeight(int Value) {
    if (Value == FHeight) return;
    FHeight = Value;
    FOwner->DoCaptionChange();
}
void TKivCaptionSet::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    FOwner->DoCaptionChange();
}

int TKivLogoSet::OffSetX() const { return ScaledAbove1(FOffSetX, FOwner->Dfactor()); }
int TKivLogoSet::OffSetY() const { return ScaledAbove1(FOffSetY, FOwner->Dfactor()); }
void TKivLogoSet::SetOffSetX(int Value) {
    if (Value == FOffSetX) return;
    FOffSetX = Value;
    FOwner->UpdateFormCaption();
}
void TKivLogoSet::SetOffSetY(int Value) {
    if (Value == FOffSetY) return;
    FOffSetY = Value;
    FOwner->UpdateFormCaption();
}

// These three getters return scaled pixels, while their setters store and compare unscaled ones.
int TFormBtnConfig::Margin() const { return ScaledAbove1(FMargin, FOwner->Dfactor()); }
int TFormBtnConfig::TopFix() const { return ScaledAbove1(FTopFix, FOwner->Dfactor()); }
int TFormBtnConfig::RightFix() const { return ScaledAbove1(FRightFix, FOwner->Dfactor()); }
void TFormBtnConfig::SetMargin(int Value) {
    if (Value == FMargin) return;
    FMargin = Value;
    FOwner->UpdateFormCaption();
}
void TFormBtnConfig::SetTopFix(int Value) {
    if (Value == FTopFix) return;
    FTopFix = Value;
    FOwner->UpdateFormCaption();
}
void TFormBtnConfig::SetRightFix(int Value) {
    if (Value == FRightFix) return;
    FRightFix = Value;
    FOwner->UpdateFormCaption();
}

TKivBadge::TKivBadge()
    : FBoundRect(std::make_unique<TKivUIRect>(0, 0, 0, 0)),
      FFont(std::make_unique<plat::TFont>()),
      FColor(plat::clRed) {
    FFont->SetColor(plat::clWhite);
}

// The badge does no drawing of its own; whoever holds it learns of a change through OnChange, if
// one is assigned.
void TKivBadge::Changed() {
    if (OnChange) OnChange(this);
}

void TKivBadge::SetAlpha(uint8_t Value) {
    if (Value == FAlpha) return;
    FAlpha = Value;
    Changed();
}
// Copies the font, so the caller keeps its own object, and fires OnChange even when the copied
// settings match the old ones.
void TKivBadge::SetFont(const plat::TFont* Value) {
    if (!Value || Value == FFont.get()) return;
    FFont->Assign(*Value);
    Changed();
}
void TKivBadge::SetColor(plat::TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}
void TKivBadge::SetText(const std::string& Value) {
    if (Value == FText) return;
    FText = Value;
    Changed();
}
void TKivBadge::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    Changed();
}
void TKivBadge::SetRoundValue(int Value) {
    if (Value == FRoundValue) return;
    FRoundValue = Value;
    Changed();
}
void TKivBadge::SetSkinIndex(int Value) {
    if (Value == FSkinIndex) return;
    FSkinIndex = Value;
    Changed();
}

} // namespace kiv
