// The 32-bit drawing surface of the UI libraries: straight-alpha ARGB pixels
// in rows top-down, a clip rectangle that limits every drawing operation,
// and the modes that decide how this bitmap lands on another one (draw mode,
// combine mode, master alpha, resampler for stretched copies).
#pragma once

#include <algorithm>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/graphics/blend.h"
#include "platform/graphics/color.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"

namespace plat {

// A side with room to grow, for a window's pictures: a window being sized
// changes a few pixels at a time, and fresh storage at every size would
// fault its pages in anew while the window manager waits for the window.
inline int WithRoomToGrow(int Side) {
    return Side + std::min(Side / 4, 256);
}

// How stretched copies sample the source; chosen by class name.
enum TResamplerKind { rkNearest, rkLinear, rkDraft };

class TBitmap32 : public TObject {
public:
    TBitmap32() = default;
    TBitmap32(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }
    TBitmap32(const TBitmap32&) = delete;
    TBitmap32& operator=(const TBitmap32&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    TRect BoundsRect() const { return {0, 0, FWidth, FHeight}; }
    // A new size clears the pixels to 0 and resets the clip; the same size keeps both.
    void SetSize(int AWidth, int AHeight);
    // SetSize for a window's picture: storage that must grow takes room to
    // grow further (WithRoomToGrow), never written, so costing no memory.
    void SetSizeWithRoom(int AWidth, int AHeight);
    void Delete() { SetSize(0, 0); }

    TColor32* Bits() { return FPixels.data(); }
    const TColor32* Bits() const { return FPixels.data(); }
    TColor32* ScanLine(int Y);
    const TColor32* ScanLine(int Y) const;
    TColor32& Pixel(int X, int Y);
    TColor32 Pixel(int X, int Y) const;
    // Reads the outer colour outside the bitmap.
    TColor32 PixelS(int X, int Y) const;
    // Writes only inside the clip rectangle.
    void SetPixelS(int X, int Y, TColor32 Value);
    // Combines Value with the pixel (combine mode), only inside the clip rectangle.
    void SetPixelTS(int X, int Y, TColor32 Value);

    TRect ClipRect() const { return FClipRect; }
    // Kept inside the bitmap; an empty rectangle stays empty (nothing drawn).
    void SetClipRect(const TRect& Value);
    void ResetClipRect() { FClipRect = BoundsRect(); }

    TDrawMode DrawMode() const { return FDrawMode; }
    void SetDrawMode(TDrawMode Value) { FDrawMode = Value; }
    TCombineMode CombineMode() const { return FCombineMode; }
    void SetCombineMode(TCombineMode Value) { FCombineMode = Value; }
    uint8_t MasterAlpha() const { return FMasterAlpha; }
    void SetMasterAlpha(uint8_t Value) { FMasterAlpha = Value; }
    TColor32 OuterColor() const { return FOuterColor; }
    void SetOuterColor(TColor32 Value) { FOuterColor = Value; }

    TResamplerKind Resampler() const { return FResampler; }
    void SetResampler(TResamplerKind Value) { FResampler = Value; }
    // "TNearestResampler", "TLinearResampler" or "TDraftResampler"; another
    // name raises an Exception.
    std::string ResamplerClassName() const;
    void SetResamplerClassName(const std::string& Value);

    // Equal-width frames side by side; 1 for a plain picture.
    int FrameCount() const { return FFrameCount; }
    void SetFrameCount(int Value) { FFrameCount = Value; }
    // The SVG text this picture was rendered from, empty for other pictures.
    const std::string& SvgSource() const { return FSvgSource; }
    void SetSvgSource(const std::string& Value) { FSvgSource = Value; }
    bool IsSvg() const { return !FSvgSource.empty(); }

    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }

    // Whole-picture changes (size, assignment, loading, clearing) call it.
    std::function<void(TBitmap32*)> OnChange;
    void Changed();

    void Clear(TColor32 Color = 0);
    // Writes Color into the rectangle, inside the clip.
    void FillRectS(const TRect& R, TColor32 Color);
    // Combines Color with the rectangle's pixels, inside the clip.
    void FillRectTS(const TRect& R, TColor32 Color);
    // One-pixel frame along the inside of R, written.
    void FrameRectS(const TRect& R, TColor32 Color);
    // One-pixel line without its last point (with it when L), written.
    void LineS(int X1, int Y1, int X2, int Y2, TColor32 Color, bool L = false);
    // Anti-aliased one-pixel line without its last point (with it when L), combined.
    void LineAS(int X1, int Y1, int X2, int Y2, TColor32 Color, bool L = false);

    // Copies of Src onto this bitmap with Src's draw mode, combine mode,
    // master alpha and resampler, inside this bitmap's clip.
    void Draw(int DstX, int DstY, const TBitmap32& Src);
    void Draw(int DstX, int DstY, const TRect& SrcRect, const TBitmap32& Src);
    void Draw(const TRect& DstRect, const TRect& SrcRect, const TBitmap32& Src);
    void DrawTo(TBitmap32& Dst) const { Dst.Draw(0, 0, *this); }
    void DrawTo(TBitmap32& Dst, int DstX, int DstY) const { Dst.Draw(DstX, DstY, *this); }
    void DrawTo(TBitmap32& Dst, int DstX, int DstY, const TRect& SrcRect) const {
        Dst.Draw(DstX, DstY, SrcRect, *this);
    }
    void DrawTo(TBitmap32& Dst, const TRect& DstRect) const { Dst.Draw(DstRect, BoundsRect(), *this); }
    void DrawTo(TBitmap32& Dst, const TRect& DstRect, const TRect& SrcRect) const { Dst.Draw(DstRect, SrcRect, *this); }

    // Text in Font, as GDI puts it on an opaque ground: the glyph coverage
    // mixes the font colour into the pixel and touched pixels become opaque.
    TSize TextExtent(const std::string& Text) const;
    int TextWidth(const std::string& Text) const { return TextExtent(Text).cx; }
    int TextHeight(const std::string& Text) const { return TextExtent(Text).cy; }
    void Textout(int X, int Y, const std::string& Text);
    void Textout(const TRect& DstRect, uint32_t Flags, const std::string& Text);
    // GDI's DrawText: with DT_CALCRECT only measures and sets Rect's Right and
    // Bottom; the result is the height of the text.
    int DrawText(const std::string& Text, TRect& Rect, uint32_t Flags);

    // Size, pixels, modes, resampler, font, frame count and SVG text.
    void Assign(const TBitmap32& Source);

    // 32-bit BMP files with alpha; 24-bit ones load opaque. Raise an
    // Exception on a file that is not such a bitmap.
    void LoadFromStream(std::istream& Stream);
    void SaveToStream(std::ostream& Stream) const;
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName) const;

private:
    void CombineAt(TColor32& P, TColor32 C) const { P = CombineReg(C, P, FCombineMode); }

    int FWidth = 0;
    int FHeight = 0;
    std::vector<TColor32> FPixels;
    TRect FClipRect;
    TDrawMode FDrawMode = dmOpaque;
    TCombineMode FCombineMode = cmBlend;
    uint8_t FMasterAlpha = 255;
    TColor32 FOuterColor = 0;
    TResamplerKind FResampler = rkNearest;
    int FFrameCount = 1;
    std::string FSvgSource;
    TFont FFont;
};

} // namespace plat
