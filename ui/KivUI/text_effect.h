// Settings of decorated text (outline, glow, gradient or picture fill) that
// buttons, labels and check boxes refer to through their TxtEffect.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/font.h"
#include "platform/rtl/classes.h"
#include "ui/KivUI/types.h"

namespace kiv {

class TKivUITextEffect : public plat::TComponent {
public:
    explicit TKivUITextEffect(plat::TComponent* AOwner = nullptr);
    ~TKivUITextEffect() override;

    // Kept and announced, but the renderer does not turn text.
    TKivUIAngle Angle() const { return FAngle; }
    void SetAngle(TKivUIAngle Value);
    TKivUITextQuality TextQuality() const { return FTextQuality; }
    void SetTextQuality(TKivUITextQuality Value);
    TKivUIBlurStrength BlurStrength() const { return FBlurStrength; }
    void SetBlurStrength(TKivUIBlurStrength Value);
    TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TColor Value);
    TColor Pathcolor() const { return FPathcolor; }
    void SetPathcolor(TColor Value);
    TKivUIBackMode BackMode() const { return FBackMode; }
    void SetBackMode(TKivUIBackMode Value);
    TKivUIGradualStyle GradualStyle() const { return FGradualStyle; }
    void SetGradualStyle(TKivUIGradualStyle Value);
    TColor StartColor() const { return FStartColor; }
    void SetStartColor(TColor Value);
    TColor EndColor() const { return FEndColor; }
    void SetEndColor(TColor Value);
    TKivUITextureMode TextureMode() const { return FTextureMode; }
    void SetTextureMode(TKivUITextureMode Value);
    int PathWidth() const { return FPathWidth; }
    void SetPathWidth(int Value);
    // The fill picture (owned); an empty bitmap is no picture.
    const TBitmap32& Texture() const { return *FTexture; }
    void SetTexture(const TBitmap32* Value);
    // Reads a picture file; a failure raises and keeps the old picture.
    void LoadTextureFromFile(const std::string& FileName);

    // nullptr for an empty text or no font; else a new bitmap of the mask's size.
    std::unique_ptr<TBitmap32> GetEffectBmp(const TFont* Afont, const std::string& Str) const;
    void DoDrawEffect(TBitmap32* Dstbmp, const TRect& Dstrect, const TFont* Afont, const std::string& Str) const;

    plat::TNotifyEvent OnEffectChange;

private:
    template <class T> void Write(T& Field, T Value);
    const TBitmap32* TexturePtr() const { return FTexture->Empty() ? nullptr : FTexture.get(); }

    TKivUIAngle FAngle = 0;
    TKivUITextQuality FTextQuality = aqNormal;
    TKivUIBlurStrength FBlurStrength = 50;
    TColor FShadowColor = plat::clNone;
    TColor FPathcolor = plat::clNone;
    TKivUIBackMode FBackMode = BmNone;
    TKivUIGradualStyle FGradualStyle = gsTopToBottom;
    TColor FStartColor = plat::clYellow;
    TColor FEndColor = plat::clRed;
    TKivUITextureMode FTextureMode = tmNormal;
    std::unique_ptr<TBitmap32> FTexture;
    int FPathWidth = 2;
};

} // namespace kiv
