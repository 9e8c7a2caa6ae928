// The windowless Kiv check box; with RadioItem set, a radio item that checks
// off the other items of its group among its siblings.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/label.h"

namespace kiv {

// Declared ahead because the skin set's constructor takes a pointer to the check box, while the
// check box holds the skin set and so has to come second.
class TKivCheckBox;

using TKivRadioChangeEvent = std::function<void(TObject* Sender, bool& Dochange)>;

class TKivCBoxSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivCBoxSkinSet(TKivCheckBox* AOwner);
    TKivSkinOrder Check() const { return FCheck; }
    void SetCheck(TKivSkinOrder Value);
    TKivSkinOrder Graph() const { return FGraph; }
    void SetGraph(TKivSkinOrder Value);

private:
    void Changed();
    TKivSkinOrder FCheck = -1;
    TKivSkinOrder FGraph = -1;
};

class TKivCheckBox : public TKivUIGraphicControl {
public:
    explicit TKivCheckBox(TComponent* AOwner);
    ~TKivCheckBox() override;

    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool Value);
    int GroupIndex() const { return FGroupIndex; }
    // Only stores the number: no sibling is unchecked and nothing is repainted, so moving a
    // checked item into a group that already has one leaves both checked at this point.
    void SetGroupIndex(int Value) { FGroupIndex = Value; }
    int Margin() const;
    void SetMargin(int Value);
    int MarginTxt() const;
    void SetMarginTxt(int Value);
    bool AutoHint() const { return FAutoHint; }
    void SetAutoHint(bool Value) { FAutoHint = Value; }
    bool WordBreak() const { return FWordBreak; }
    void SetWordBreak(bool Value);
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool Value);
    bool AcceptColorManager() const { return FAcceptColorManager; }
    void SetAcceptColorManager(bool Value);
    TKivUITextEffect* TxtEffect() const { return FTxtEffect; }
    void SetTxtEffect(TKivUITextEffect* Value);
    // Dereferences FSkinSet without a test, so the set has to exist before the first call; the
    // reference lasts no longer than the control.
    TKivCBoxSkinSet& SkinSet() { return *FSkinSet; }

    void EndUpdate() override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;
    void AutoFitSize();
    void ToggleChecked();
    void UnselectRadioGroup();
    void WndProc(TMessage& Message) override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;

    // The handler gets Dochange by reference, so it can pass an answer back to whoever raises the
    // event. An empty std::function throws when called, hence a test before each of these events
    // is raised.
    TKivRadioChangeEvent OnRadioChange;
    TKivFontEvent OnFontSelect;
    plat::TNotifyEvent OnChange;
    TKivAutoFitEvent OnAutoFit;

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

private:
    bool FChecked = false;
    bool FRadioItem = false;
    // Items never given a group all carry the same -1.
    int FGroupIndex = -1;
    int FMargin = 2;
    int FMarginTxt = 2;
    bool FAutoHint = true;
    bool FWordBreak = false;
    bool FShowAccelChar = true;
    bool FAcceptColorManager = true;
    // A raw pointer, unlike the two members below: destroying the control's members does not free
    // the effect, and the pointer does not clear itself when the effect is destroyed elsewhere.
    TKivUITextEffect* FTxtEffect = nullptr;
    std::unique_ptr<TKivCBoxSkinSet> FSkinSet;
    std::unique_ptr<TBitmap32> FTxtBmp;
    std::string Foldhint;
    bool Foldshowhint = false;
    bool FHintSaved = false;
};

} // namespace kiv
