// The windowed Kiv container: a skinned or coloured background with borders
// on chosen sides, a centred caption, a one-shot transfer effect when shown
// and a shrinking red frame while it is a dock site being docked to.
#pragma once

#include <memory>

#include "platform/vcl/extctrls.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/transfer_effect.h"

namespace kiv {

// Named ahead of its definition because TKivPanelSkinSet takes a pointer to the panel while the
// panel holds a TKivPanelSkinSet.
class TKivPanel;

class TKivPanelSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivPanelSkinSet(TKivPanel* AOwner);
    TKivSkinOrder Back() const { return FBack; }
    void SetBack(TKivSkinOrder Value);

private:
    TKivSkinOrder FBack = -1;
};

class TKivPanel : public TKivUIParentControl {
public:
    explicit TKivPanel(TComponent* AOwner);
    ~TKivPanel() override;

    TKivUIBorders Borders() const { return FBorders; }
    void SetBorders(TKivUIBorders Value);
    int BackIndex() const { return FBackIndex; }
    void SetBackIndex(int Value);
    // Dereferences FSkinSet without a check, so the skin set must exist before the first call. The
    // reference lasts no longer than the panel.
    TKivPanelSkinSet& SkinSet() { return *FSkinSet; }
    bool DockSite() const { return FDockSite; }
    // Only stores the flag; no repaint is requested here.
    void SetDockSite(bool Value) { FDockSite = Value; }
    TKivTransferEffect* Effecter() const { return FEffecter; }
    plat::TTimer* DockTimer() const { return FTimer.get(); }
    int ChangeValue() const { return FChangeValue; }

    void SetDockState(TKivUIDockState Value) override;
    // Returning true tells the base drawing code that the background is done, so it skips its own
    // colour fill and border.
    bool DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha) override;
    plat::TColor GetBorderColor() override;
    // The base version repaints a visible control when it gains or loses focus; the empty body
    // keeps focus changes from redrawing the panel.
    void FocusChanged() override {}
    void ShowEffect() override;
    void StopEffect() override;
    void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect) override;
    // The base version throws EAbstractError, so this override is what makes the call usable on a
    // panel.
    void DrawEffectDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect, uint8_t AlphaValue) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) override;
    void WndProc(TMessage& Message) override;

    TKivColorEvent OnColorSelect;
    TKivFontEvent OnFontSelect;
    TKivDrawEvent OnDockEffectDraw;
    TKivEffectEvent OnInitShowEffect;

protected:
    void Paint() override;

private:
    void DrawBorderLines(TBitmap32& Dst, const TRect& R, plat::TColor Border, uint8_t Alpha) const;
    void DockTick();
    void EffectEnd();
    void EffectNeedPaint();

    std::unique_ptr<TBitmap32> FbmpBack;
    TKivUIBorders FBorders{FbLeft, FbTop, FbRight, FbBottom};
    std::unique_ptr<TKivPanelSkinSet> FSkinSet;
    TKivTransferEffect* FEffecter = nullptr; // owned as a component of the panel
    int FBackIndex = -1;
    // Owned here; DockTimer() hands out a plain pointer that callers must not delete and that is
    // null while no timer exists.
    std::unique_ptr<plat::TTimer> FTimer;
    int FChangeValue = 10;
    bool FDockSite = false;
};

} // namespace kiv
