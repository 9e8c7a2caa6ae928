// The Kiv library's shared enumerations, subranges and event types. Ordinal
// values count from 0 in the order written; several reach stored settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/color.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/enum_set.h"

namespace plat {
// The event types below only pass pointers to these two, so forward declarations suffice; code
// that uses their members must include the control header itself.
class TControl;
class TWinControl;
} // namespace plat

namespace kiv {

using plat::TBitmap32;
using plat::TColor;
using plat::TColor32;
using plat::TFont;
using plat::TObject;
using plat::TPoint;
using plat::TRect;
using plat::TSize;

// State of a form decorator's window.
enum TKivUIFormState { kfsNormal, kfsMaximized };

// From fsrNone to FsrFive the ordinal counts half stars, and DrawRateStars32 computes with it:
// FsrTwoHalf is 5, so 5 / 2 = 2 full stars and the odd rest a half one. fsrEmpty (11) lies outside
// that scale and is tested first. Inserting or reordering values would change the drawn ratings.
enum TKivStarRate {
    fsrNone,
    FsrHalf,
    FsrOne,
    FsrOneHalf,
    FsrTwo,
    FsrTwoHalf,
    FsrThree,
    FsrThreeHalf,
    FsrFour,
    FsrFourHalf,
    FsrFive,
    fsrEmpty
};

enum TKivUIBorder { FbLeft, FbTop, FbRight, FbBottom };
using TKivUIBorders = plat::TEnumSet<TKivUIBorder>;

enum TKivUIBtnStatus { bsNormal, bsOver, bsDown, bsDisable, bsSelect };
enum TKivUILayout { wlGlphyLeft, wlGlphyTop, wlGlphyRight, wlGlphyBottom };
enum TKivUIScrollkind { skHor, skVer };
enum TKivUIDockState { FdkNone, FdkDockIng, FdkDocked };
// GradientFill32 derives direction, mirroring and colour order from comparisons with these values.
// It has no separate case for gsNone, which paints as gsBottomToTop does, so a caller that wants
// no gradient must not call it.
enum TKivUIGradualStyle {
    gsNone,
    gsLeftToRight,
    gsRightToLeft,
    gsTopToBottom,
    gsBottomToTop,
    gsCenterToLR,
    gsCenterToTB
};
// PictureFill32 scales the picture for tmStretched alone; the other modes keep its size and let
// the bitmap's edges cut it.
enum TKivUITextureMode { tmTiled, tmStretched, tmCenter, tmNormal };
enum TKivUIBackMode { BmNone, BmGradual, BmTexture };
// Plain ordinals, not bit flags: FSsVert is 2 and FSsHorz is 3, so combining them with "or" gives
// FSsHorz, not FSsBoth (1). Compare whole values.
enum TKivScrollBars { FSsNone, FSsBoth, FSsVert, FSsHorz };
enum TKivComBoxBtnStyle { FcsRect, FcsTriangle, FcsArrow };
enum TKivFontDevice { fdScreen, fdPrinter, fdBoth };
// Each value is one member of the set type below. The set does not exclude opposites such as
// foNoOEMFonts with foOEMFontsOnly.
enum TKivFontListOption {
    foAnsiOnly,
    foTrueTypeOnly,
    foFixedPitchOnly,
    foNoOEMFonts,
    foOEMFontsOnly,
    foScalableOnly,
    foNoSymbolFonts
};
using TKivFontListOptions = plat::TEnumSet<TKivFontListOption>;

// Text rotation in degrees, -360..360.
using TKivUIAngle = int;
// The ordinal grows as the quality falls, so a comparison with < asks for the better quality, and
// a zero value means aqHighest.
enum TKivUITextQuality { aqHighest, aqHigh, aqNormal, aqLow, aqNone };
// Blur strength in percent, 0..100.
using TKivUIBlurStrength = int;
// KivItUnknown holds 0, so a zero-initialised value names no format.
enum TKivUIImageType { KivItUnknown, KivItICON, KivItBMP, KivItJPG, KivItGIF, KivItPNG, KivItSVG };

// Events: the sender first; references are the values a handler may change.
using TKivVirtualHintEvent = std::function<void(TObject* Sender, const std::string& HintInfo, TPoint Pt)>;
using TKivVirtualTabEvent = std::function<void(TObject* Sender, uintptr_t& Handle)>;
using TKivVirtualMouseHoverEvent = std::function<void(TObject* Sender, bool MouseHover)>;
using TKivDrawEvent = std::function<void(TObject* Sender, TBitmap32* DstBmp, TRect Arect)>;
using TKivFontEvent = std::function<void(TObject* Sender, TFont* AFont)>;
using TKivColorEvent = std::function<void(TObject* Sender, TColor& AColor)>;
using TKivAlphaEvent = std::function<void(TObject* Sender, uint8_t& AAlpha)>;
using TKivIntEvent = std::function<void(TObject* Sender, int& iValue)>;
using TKivAutoFitEvent = std::function<void(TObject* Sender, int& W, int& H)>;
using TKivFormBmpEvent = std::function<void(TObject* Sender, TBitmap32*& FormBmp)>;
using TKivUpdateRectEvent = std::function<void(TObject* Sender, TRect UpdateR)>;
using TKivCanFocusEvent = std::function<void(TObject* Sender, bool& CanFocus)>;
using TKivPopupEvent = std::function<void(TObject* Sender, uintptr_t PopupHandle)>;
using TKivFormDockEvent = std::function<void(TObject* Sender, plat::TWinControl* ACtrl, bool& DoDock)>;
using TKivStdCtrlSnapShotEvent = std::function<void(TObject* Sender, plat::TControl* ACtrl, TBitmap32* Snapshot)>;
using TKivCBoxBtnMeasureEvent = std::function<void(TObject* Sender, int& BtnWidth, int& BtnHeight)>;
using TKivDrawModeEvent = std::function<void(TObject* Sender, bool& DirectDraw)>;
using TKivDropFormColorEvent = std::function<void(TObject* Sender, TColor& BorderColor, TColor& FillColor)>;

} // namespace kiv
