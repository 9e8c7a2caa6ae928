// The windowless Kiv caption: a line (or a wrapped block) of text with an
// optional skin icon, in state colours or as a text-effect picture.
#pragma once

#include <memory>
#include <string>

#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/text_effect.h"

namespace kiv {

enum TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };

// Caption output shared by the Kiv text controls: DrawTextToBmp32 into a
// decorator's bitmap, the bitmap's own text output otherwise (one text path).
void KivCaptionOut(TBitmap32& Dst, bool Direct, const TRect& R, const std::string& Text, uint32_t Flags);
// The extent of Text in Font, measured the way the caption is drawn.
TSize KivTextExtent(const TFont& Font, const std::string& Text);

class TKivLabel;

class TKivLabelSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivLabelSkinSet(TKivLabel* AOwner);
    TKivSkinOrder Icon() const { return FIcon; }
    void SetIcon(TKivSkinOrder Value);

private:
    TKivSkinOrder FIcon = -1;
};

class TKivLabel : public TKivUIGraphicControl {
public:
    explicit TKivLabel(TComponent* AOwner);
    ~TKivLabel() override;

    plat::TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(plat::TAlignment Value);
    TVerticalAlignment VertAlignment() const { return FVertAlignment; }
    void SetVertAlignment(TVerticalAlignment Value);
    TRect CaptionRect() const { return FCaptionRect; }
    int ImgIndex() const { return FImgIndex; }
    void SetImgIndex(int Value);
    int Margin() const;
    void SetMargin(int Value);
    bool AcceptColorManager() const { return FAcceptColorManager; }
    void SetAcceptColorManager(bool Value);
    bool WordBreak() const { return FWordBreak; }
    void SetWordBreak(bool Value);
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool Value);
    TKivLabelSkinSet& SkinSet() { return *FSkinSet; }
    TKivUITextEffect* TxtEffect() const { return FTxtEffect; }
    void SetTxtEffect(TKivUITextEffect* Value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);

    void SetAutoFit(bool Value) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;
    void AutoFitSize();
    TSize GetIconSize();
    void WndProc(TMessage& Message) override;

    TKivFontEvent OnFontSelect;
    TKivAutoFitEvent OnAutoFit;

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

private:
    plat::TAlignment FAlignment = plat::taLeftJustify;
    TVerticalAlignment FVertAlignment = taVerticalCenter;
    TRect FCaptionRect{0, 0, 0, 0};
    int FImgIndex = -1;
    int FMargin = 2;
    std::unique_ptr<TBitmap32> FTxtBmp;
    bool FAcceptColorManager = true;
    bool FWordBreak = false;
    bool FShowAccelChar = true;
    std::unique_ptr<TKivLabelSkinSet> FSkinSet;
    std::string FOldHint;
    TKivUITextEffect* FTxtEffect = nullptr;
    bool FAutoSize = false;
};

} // namespace kiv
