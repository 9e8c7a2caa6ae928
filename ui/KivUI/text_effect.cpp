/*
 * Holds the settings of decorated text and hands them, with a font and a string, to the text
 * renderer, which returns a new bitmap or draws into a given one. Setters of plain values share
 * one helper that stores a changed value and then fires OnEffectChange. The fill picture is a copy
 * of its own and takes a separate path, because its pixels are not compared.
 */
#include "ui/KivUI/text_effect.h"

#include <algorithm>

#include "platform/graphics/image_file.h"
#include "ui/KivUI/utils.h"

namespace kiv {

TKivUITextEffect::TKivUITextEffect(plat::TComponent* AOwner)
    : plat::TComponent(AOwner), FTexture(std::make_unique<TBitmap32>()) {}

TKivUITextEffect::~TKivUITextEffect() = default;

// The field is written before the event, so a handler reads the new value. An equal value fires
// nothing.
template <class T> void TKivUITextEffect::Write(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    if (OnEffectChange) OnEffectChange(this);
}

void TKivUITextEffect::SetAngle(TKivUIAngle Value) {
    // Clamping comes before the comparison: 400 is stored as 360, and a later 500 then counts as
    // no change.
    Write(FAngle, std::clamp(Value, -360, 360));
}
void TKivUITextEffect::SetTextQuality(TKivUITextQuality Value) {
    Write(FTextQuality, Value);
}
void TKivUITextEffect::SetBlurStrength(TKivUIBlurStrength Value) {
    Write(FBlurStrength, std::clamp(Value, 0, 100));
}
void TKivUITextEffect::SetShadowColor(TColor Value) {
    Write(FShadowColor, Value);
}
void TKivUITextEffect::SetPathcolor(TColor Value) {
    Write(FPathcolor, Value);
}
void TKivUITextEffect::SetBackMode(TKivUIBackMode Value) {
    Write(FBackMode, Value);
}
void TKivUITextEffect::SetGradualStyle(TKivUIGradualStyle Value) {
    Write(FGradualStyle, Value);
}
void TKivUITextEffect::SetStartColor(TColor Value) {
    Write(FStartColor, Value);
}
void TKivUITextEffect::SetEndColor(TColor Value) {
    Write(FEndColor, Value);
}
void TKivUITextEffect::SetTextureMode(TKivUITextureMode Value) {
    Write(FTextureMode, Value);
}
void TKivUITextEffect::SetPathWidth(int Value) {
    Write(FPathWidth, Value);
}

void TKivUITextEffect::SetTexture(const TBitmap32* Value) {
    // Passing Texture() back in changes nothing and fires nothing. Null empties the picture but
    // keeps the bitmap object, so FTexture can still be dereferenced.
    if (Value == FTexture.get()) return;
    if (Value)
        FTexture->Assign(*Value);
    else
        FTexture->Delete();
    if (OnEffectChange) OnEffectChange(this);
}

void TKivUITextEffect::LoadTextureFromFile(const std::string& FileName) {
    // Loading into a local bitmap first means a failed read reaches neither FTexture nor the
    // event.
    TBitmap32 pic;
    plat::LoadPictureFromFile(pic, FileName);
    SetTexture(&pic);
}

std::unique_ptr<TBitmap32> TKivUITextEffect::GetEffectBmp(const TFont* Afont, const std::string& Str) const {
    if (Str.empty() || !Afont) return nullptr;
    return CreateEffectTextBmp32(Str, FTextQuality, *Afont, FPathcolor, FPathWidth, FShadowColor, FBlurStrength,
                                 FBackMode, FGradualStyle, FStartColor, FEndColor, FTextureMode, TexturePtr());
}

void TKivUITextEffect::DoDrawEffect(TBitmap32* Dstbmp, const TRect& Dstrect, const TFont* Afont,
                                    const std::string& Str) const {
    if (Str.empty() || !Afont || Dstrect.IsEmpty() || !Dstbmp || Dstbmp->Empty()) return;
    DrawEffectText(Dstrect, *Dstbmp, Str, FTextQuality, *Afont, FPathcolor, FPathWidth, FShadowColor, FBlurStrength,
                   FBackMode, FGradualStyle, FStartColor, FEndColor, FTextureMode, TexturePtr());
}

} // namespace kiv
