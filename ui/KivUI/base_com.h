// The value objects that Kiv components publish as sub-properties (padding,
// vertical split, rectangle), the caption-button set and the abstract image
// strip list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/enum_set.h"
#include "ui/KivUI/types.h"

namespace plat {
class TCanvas;
}

namespace kiv {

enum TKivUIFormBtn { WbiClose, WbiMenu, WbiMinimize, WbiMaximize, WbiSkin };
using TKivUIFormBtns = plat::TEnumSet<TKivUIFormBtn>;

// 0..MaxInt: padding and split sides.
using TMarginInteger = int32_t;
// An index into a skin manager's items; -1 is no skin item.
using TKivSkinOrder = int32_t;

// Assignment between value objects of the same class; any other pair raises
// the library's assignment error, as a persistent object does.
class TKivPersistent : public TObject {
public:
    void Assign(const TObject& Source);
    virtual void AssignTo(TObject& Dest) const;

protected:
    // True when the source was taken; the base takes nothing.
    virtual bool AssignFrom(const TObject& /*Source*/) { return false; }
};

// Four sides that read scaled by the owner's DPI factor above 1.0.
class TKivUIPadding : public TKivPersistent {
public:
    TKivUIPadding() = default;

    // Index 0..3 = Left, Top, Right, Bottom; other indexes read 0 and write nothing.
    int GetValue(int Index) const;
    void SetValue(int Index, int Value);
    int Left() const { return GetValue(0); }
    int Top() const { return GetValue(1); }
    int Right() const { return GetValue(2); }
    int Bottom() const { return GetValue(3); }
    void SetLeft(int Value) { SetValue(0, Value); }
    void SetTop(int Value) { SetValue(1, Value); }
    void SetRight(int Value) { SetValue(2, Value); }
    void SetBottom(int Value) { SetValue(3, Value); }

    double Dfactor() const { return FDfactor; }
    void SetDfactor(double Value) { FDfactor = Value; }

    // Stores the sides as they are, without OnChange.
    void SetBounds(int ALeft, int ATop, int ARight, int ABottom);
    // "l,t,r,b" (blanks also separate); an empty text or another number of
    // items changes nothing. A side that is not an integer raises
    // plat::EConvertError, keeping the sides written before it.
    void LoadFromStr(const std::string& Astr);

    bool IsValid() const { return Right() > Left() && Bottom() > Top(); }
    bool IsXValid() const { return Right() > Left() && Bottom() <= Top(); }
    bool IsYValid() const { return Bottom() > Top() && Right() <= Left(); }
    TRect GetRect() const { return {Left(), Top(), Right(), Bottom()}; }

    void AssignTo(TObject& Dest) const override;

    plat::TNotifyEvent OnChange;

private:
    TMarginInteger FSides[4] = {0, 0, 0, 0};
    double FDfactor = 1.0;
};

// Two rows of a source picture: Y1 ends the fixed top, Y2 starts the fixed bottom.
class TKivVerSplit : public TKivPersistent {
public:
    TMarginInteger Y1() const { return FY1; }
    TMarginInteger Y2() const { return FY2; }
    void SetY1(TMarginInteger Value) { FY1 = Value; }
    void SetY2(TMarginInteger Value) { FY2 = Value; }
    void AssignTo(TObject& Dest) const override;

private:
    TMarginInteger FY1 = 0;
    TMarginInteger FY2 = 0;
};

class TKivUIRect : public TKivPersistent {
public:
    TKivUIRect() = default;
    TKivUIRect(int vleft, int vtop, int vright, int vbottom)
        : FLeft(vleft), FTop(vtop), FRight(vright), FBottom(vbottom) {}

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Right() const { return FRight; }
    int Bottom() const { return FBottom; }
    void SetLeft(int Value) { FLeft = Value; }
    void SetTop(int Value) { FTop = Value; }
    void SetRight(int Value) { FRight = Value; }
    void SetBottom(int Value) { FBottom = Value; }
    int Width() const { return FRight - FLeft; }
    int Height() const { return FBottom - FTop; }
    int GetWidth() const { return Width(); }
    int GetHeight() const { return Height(); }

    bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
    // One positive extent is enough, so a rectangle can be valid and empty.
    bool IsValid() const { return Width() > 0 || Height() > 0; }

    TRect GetRect() const { return {FLeft, FTop, FRight, FBottom}; }
    void SetRect(int aleft, int atop, int aright, int abottom);
    void SetRect(const TRect& Arect) { SetRect(Arect.Left, Arect.Top, Arect.Right, Arect.Bottom); }
    // "l,t,r,b" without blanks.
    std::string GetStrRect() const;
    // The padding's text form; errors as there.
    void GetRectByStr(const std::string& rs);

    void AssignTo(TObject& Dest) const override;

protected:
    bool AssignFrom(const TObject& Source) override;

private:
    int FLeft = 0;
    int FTop = 0;
    int FRight = 0;
    int FBottom = 0;
};

// The interface of a list of equal-sized images drawn by index. The base
// holds no images: it draws nothing and counts none.
class TKivUIImgList : public plat::TComponent {
public:
    explicit TKivUIImgList(plat::TComponent* Aowner = nullptr) : TComponent(Aowner) {}

    virtual int Count() const { return 0; }
    double Dfactor() const { return FDFactor; }
    virtual void SetDfactor(double Value) { FDFactor = Value; }
    uint8_t Alpha() const { return FAlpha; }
    virtual void SetAlpha(uint8_t Value) { FAlpha = Value; }
    int ImgWidth() const { return FImgWidth; }
    int ImgHeight() const { return FImgHeight; }
    void SetImgWidth(int Value) { FImgWidth = Value; }
    void SetImgHeight(int Value) { FImgHeight = Value; }
    // One image at the current DPI factor.
    int Width() const;
    int Height() const;
    virtual TBitmap32* WorkBmp() const { return nullptr; }

    virtual void Draw(plat::TCanvas* ACanvas, int Left, int Top, int index, bool IsEnabled);
    virtual void DrawTo(TBitmap32* DstBmp, int Left, int Top, int index, bool IsEnabled);
    virtual void DrawStateTo(TBitmap32* DstBmp, int State, int Left, int Top, int index, bool IsEnabled);
    virtual void DrawRect(TBitmap32* DstBmp, const TRect& dstRect, int index, bool Resize);
    virtual void DrawRect2(TBitmap32* DstBmp, const TRect& dstRect, int sw, int sh, int index);
    virtual void DrawRect3(TBitmap32* DstBmp, const TRect& dstRect, int sw, int sh, int index);

private:
    uint8_t FAlpha = 255;
    double FDFactor = 1.0;
    int FImgWidth = 16;
    int FImgHeight = 16;
};

} // namespace kiv
