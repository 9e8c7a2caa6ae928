// The drawing surface on a 32-bit bitmap: every TUiCanvas operation mapped
// onto the painting primitives of bitmap32.h.
#pragma once

#include "platform/graphics/bitmap32.h"
#include "ui/pui/elements.h"

namespace pui {

class TBitmap32Canvas : public TUiCanvas {
public:
    int Height() const override { return FBuffer.Height(); }
    int Width() const override { return FBuffer.Width(); }
    TSize GetTextSize(const std::string& text, const TUiFont* Font, bool dpi) override;
    // 1.0 on a bare canvas; the window canvas answers its window's factor.
    float Dfactor() const override { return FDfactor; }
    void SetDfactor(float Value) { FDfactor = Value; }
    TRect CalcTextRect(const std::string& text, const TUiFont* Font, int fixWidth, bool dpi) override;
    void DrawText(const TUiFont* TxtFont, const TRect& StrRect, const std::string& Str, uint32_t Flags) override;
    void DrawLine(int x1, int y1, int x2, int y2, TColor AColor, uint8_t alpha, double StrokeWidth) override;
    void DrawRect(const TRect& ARect, TColor AColor, bool Fill, uint8_t alpha, double StrokeWidth) override;
    void DrawRoundRect(const TRect& Arect, double RoundValue, TColor BorderColor, TColor FillColor, uint8_t Alpha,
                       double StrokeWidth, TUiCtrlAlignSet roundtype) override;
    void DrawCircle(const TRect& ARect, TColor AColor, bool Fill, uint8_t alpha, double StrokeWidth) override;
    void Polygon(const TArrayOfFloatPoint& Points, TColor BorderColor, TColor FillColor, uint8_t Alpha,
                 double StrokeWidth) override;
    void DrawSvg(TBveSvg& svg, const TRect& ARect) override;
    void NineDrawBmp32ByIndex(const TBitmap32& Srcbmp, const TRect& ImgSplit, const TRect& DstRect,
                              const TRect& SrcRect) override;
    void HorThreeDrawBmp32ByIndex(const TBitmap32& SrcBmp, const TRect& ImgSplit, const TRect& DstRect,
                                  const TRect& SrcRect) override;
    TRect IntsectClip(const TRect& aRect) override;
    TRect GetClip() const override { return FBuffer.ClipRect(); }
    TRect SetClip(const TRect& aRect) override;
    void DrawTo(TBitmap32& Dst, const TRect& dstRect, const TRect& srcRect) override;

    // Opaque black over the whole picture.
    virtual void Clear();
    TBitmap32& Buffer() { return FBuffer; }
    const TBitmap32& Buffer() const { return FBuffer; }
    // 0 outside the picture.
    plat::TColor32 PixelS(int x, int y) const;
    // Ignored outside the clip rectangle.
    void SetPixelS(int x, int y, plat::TColor32 Value) { FBuffer.SetPixelS(x, y, Value); }

private:
    // The buffer's font: the default store's DefaultFont (when there is a
    // store) with Font laid over it.
    void PrepareFont(const TUiFont* Font);

    TBitmap32 FBuffer;
    float FDfactor = 1.0f;
};

} // namespace pui
