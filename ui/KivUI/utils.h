// Free drawing routines of the Kiv library on 32-bit bitmaps: text that keeps
// the alpha channel right, cutting and stretching skin strips, pixel
// operations, shapes, gradients and picture fills. Colours are VCL colours;
// clNone switches off the part it colours; an Alpha byte other than 255
// replaces the colour's alpha. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/coverage.h"
#include "platform/graphics/geometry.h"
#include "platform/graphics/text.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/types.h"

namespace kiv {

using plat::TArrayOfFloatPoint;
using plat::TFloatRect;

// ---- Text ----

// The work area of the primary monitor, which bounds what text drawing
// accepts: the host's screen's, a 1920 x 1080 area without a screen, or what
// a test set.
TRect KivPrimaryWorkArea();
void SetKivPrimaryWorkArea(const TRect& Value);

// Text in Rect with DrawText Flags, in Font (assigned to the bitmap's font
// first when given). Pixels the text changed become opaque; nothing outside
// Rect and the clip rectangle changes, and the clip rectangle stays as it was.
void DrawTextToBmp32(TBitmap32& Bitmap, const TFont* Font, const TRect& Rect, const std::string& Text, uint32_t Flags);
int GetTextWidth32(const TBitmap32& Bitmap, const std::string& Text);
TSize GetTextExtent32(const TBitmap32& Bitmap, const std::string& Text);
// Text turned by Angle degrees (positive: upwards) from (X, Y) in the font
// colour at about alpha 200. The bitmap's font keeps the turn afterwards.
void DrawRotatedText32(TBitmap32& Bitmap, const TFont* Font, int X, int Y, const std::string& Text, int Angle);

// Decorated text: outline, body (font colour, gradient or picture) and glow,
// through the mask font. The picture is any bitmap (nullptr: none).
void DrawEffectText(const TRect& DstRect, TBitmap32& Bitmap, const std::string& Text, TKivUITextQuality Quality,
                    const TFont& Font, TColor PathColor, int PathWidth, TColor ShadowColor,
                    TKivUIBlurStrength BlurStrength, TKivUIBackMode BackMode, TKivUIGradualStyle GradualStyle,
                    TColor StartColor, TColor EndColor, TKivUITextureMode TextureMode, const TBitmap32* Texture);
// The same on a new bitmap of the mask's size, owned by the caller.
std::unique_ptr<TBitmap32> CreateEffectTextBmp32(const std::string& Text, TKivUITextQuality Quality, const TFont& Font,
                                                 TColor PathColor, int PathWidth, TColor ShadowColor,
                                                 TKivUIBlurStrength BlurStrength, TKivUIBackMode BackMode,
                                                 TKivUIGradualStyle GradualStyle, TColor StartColor, TColor EndColor,
                                                 TKivUITextureMode TextureMode, const TBitmap32* Texture);

// A font description shaped like GDI's LOGFONT, for input-method placement.
struct TLogFont {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    // The family fontconfig resolves the font to, at most 31 bytes.
    std::array<char, 32> lfFaceName{};
};
void GetFontLogFont(TLogFont& LogFont, const TFont& Font);

// ---- Rectangles ----

inline int RectWidth(const TRect& R) {
    return R.Right - R.Left;
}
inline int RectHeight(const TRect& R) {
    return R.Bottom - R.Top;
}
bool RectsIntersect(const TRect& A, const TRect& B);
// The overlap covers more than half of A or of B.
bool RectsOverlapHalf(const TRect& A, const TRect& B);
bool IsUIRectSet(const TKivUIRect& R);
// False only when no side is above 0, so an unset (-1, -1, -1, -1) is not set.
bool IsRectSet(const TRect& R);

// ---- Pixel operations (each clips its rectangle to the bitmap) ----

// i x j div 255.
uint8_t MulTable(uint8_t I, uint8_t J);
void ScaleAlpha32(TBitmap32& Bitmap, const TRect& Rect, uint8_t V);
void ClearBlackAlpha32(TBitmap32& Bitmap);
void PremultiplyAlpha32(TBitmap32& Bitmap);
void Grayscale32(TBitmap32& Bitmap);
void CopyAlphaRect32(TBitmap32& Dst, const TBitmap32& Src, const TRect& DstRect, const TRect& SrcRect);
// A mirrored copy of Src's lower part, fading downwards, into Dst (sized here).
void MakeReflection32(const TBitmap32& Src, TBitmap32& Dst, const TRect& Rect, uint8_t Fade);

// ---- Strips and slicing ----
// Split values are coordinates inside the source rectangle: Left ends the
// left cap, Right starts the right cap, Top ends the top cap, Bottom starts
// the bottom cap. Every piece goes through Src's draw and combine modes.

void DrawStripFrame(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& DstRect, int Index);
void DrawStripFrameInRect(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& DstRect, const TRect& SrcArea,
                          int Index);
void DrawThreeSliceFrame(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& Split, const TRect& DstRect,
                         const TRect& SrcArea, int Index);
void DrawVertThreeSliceFrame(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& Split, const TRect& DstRect,
                             const TRect& SrcArea, int Index);
void DrawHorzThreeSlice32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                          const TRect& SrcRect);
void DrawVerSplit32(TBitmap32& Dst, const TBitmap32& Src, const TKivVerSplit& Split, const TRect& DstRect);
// False (nothing drawn) when the cuts leave no middle.
bool DrawSkinNineSlice(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                       const TRect& SrcRect);
void DrawNineSliceFrame(TBitmap32& Dst, const TBitmap32& Src, const TKivUIRect& Margins, const TRect& DstRect,
                        const TRect& SrcArea, int Count, int Index);
void DrawNineSliceFrameByRect(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, const TRect& DstRect,
                              const TRect& SrcArea, int Count, int Index);
// Nine-slice, three-slice or a plain stretch by Split; Radius rounds the
// source's corners first.
void DrawSkinPart32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                    const TRect& SrcRect, double Radius);
// Margins hold widths; destination measures are Trunc(width x Factor).
void DrawScaledNineBorder32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, double Factor);
void DrawScaledNineBorderAt32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, const TRect& SrcRect,
                              const TRect& DstRect, double Factor);
void DrawScaledNineBorderPart32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, const TRect& SrcRect,
                                double Factor);
void DrawScaledNineSliceInset32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Inner, const TRect& Outer,
                                const TRect& SrcRect, double Factor);

// Upper-case hexadecimal MD5 of the text's UTF-8 bytes.
std::string GetStrMD5(const std::string& Text);

// ---- Shapes ----

void FillFrameRectAlpha(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha,
                        double PenWidth);
void DrawRectBorders32(TBitmap32& Bitmap, const TRect& Rect, const TKivUIRect& Widths, TColor Color);
void DrawVertLine32(TBitmap32& Bitmap, int X, int Y1, int Y2, TColor Color, uint8_t Alpha, double Width);
void DrawHorzLine32(TBitmap32& Bitmap, int X1, int Y, int X2, TColor Color, uint8_t Alpha, double Width);
void DrawEllipse32(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha, double PenWidth);
// Directions: 0 left, 1 up, 2 right, 3 down.
void DrawChevron32(TBitmap32& Bitmap, int Direction, int Size, const TRect& Rect, TColor Color, uint8_t Alpha,
                   double PenWidth);
void DrawChevronF32(TBitmap32& Bitmap, int Direction, double Size, const TRect& Rect, TColor Color, bool Filled,
                    uint8_t Alpha, double PenWidth);
// Directions: 0 apex right, 1 up, 2 left, 3 down.
void DrawTriangle32(TBitmap32& Bitmap, int Direction, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha,
                    double PenWidth);
void DrawCheckMark32(TBitmap32& Bitmap, const TRect& Rect, TColor Color, double Size, uint8_t Alpha);
// Mode: 0 the left corners, 1 the top ones, 2 the right ones, 3 the bottom ones, 4 all.
TArrayOfFloatPoint BuildCornerPoints(const TFloatRect& Rect, double Radius, int Mode);
TArrayOfFloatPoint RoundRectPoints32(const TFloatRect& Rect, double Radius);
void DrawCornerRoundRect32(TBitmap32& Bitmap, const TRect& Rect, int Mode, double Radius, TColor Color, bool Filled,
                           uint8_t Alpha, double PenWidth);
// The border always lies inside Rect.
void DrawRoundRect32(TBitmap32& Bitmap, const TRect& Rect, double Radius, TColor BorderColor, TColor FillColor,
                     uint8_t Alpha, double BorderWidth);
// The five outer points of a star centred in Rect, the first straight up.
TArrayOfFloatPoint StarPoints32(const TRect& Rect);
void DrawStar32(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha, double PenWidth);
// Left half in FrontColor, right half in BackColor.
void DrawHalfStar32(TBitmap32& Bitmap, const TRect& Rect, TColor FrontColor, TColor BackColor, bool Filled,
                    uint8_t Alpha, double PenWidth);
void DrawRateStars32(TBitmap32& Bitmap, const TRect& Rect, TKivStarRate Rate, TColor FrontColor, TColor BackColor,
                     uint8_t Alpha);
// Rect's alpha becomes the coverage of a rounded rectangle of its size.
void RoundCornersAlpha32(TBitmap32& Bitmap, double Radius, TColor Color, const TRect& Rect);

// ---- Fills ----

// Opaque two-colour ramp over the whole bitmap.
void GradientFill32(TBitmap32& Bitmap, TKivUIGradualStyle Style, TColor StartColor, TColor EndColor);
// Clears to BackColor, then draws Graphic (nullptr or empty: nothing) by Mode.
void PictureFill32(TBitmap32& Bitmap, TKivUITextureMode Mode, const TBitmap32* Graphic, TColor BackColor);

} // namespace kiv
