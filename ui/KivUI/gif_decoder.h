// A decoded GIF as frames for display: the composed frame strip with its
// mask, each frame's rectangle, delay and disposal, the loop count and a
// clock-driven advance to the next frame.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"
#include "platform/graphics/color.h"
#include "platform/graphics/geometry.h"

namespace kiv {

// Width and height of the logical screen, and the frame count.
using TGifSizeCheck = std::function<bool(int Width, int Height, int Frames)>;

enum TDisposalType { dtUndefined, dtDoNothing, dtToBackground, dtToPrevious };

struct TgfFrame {
    int frLeft = 0;
    int frTop = 0;
    int frWidth = 0;
    int frHeight = 0;
    // Milliseconds.
    int frDelay = 0;
    TDisposalType frDisposalMethod = dtUndefined;
    bool IsCopy = false;
};

class TgfFrameList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    void Add(const TgfFrame& Frame) { FItems.push_back(Frame); }
    // 1-based; raises "Frame index out of range" outside 1 to Count.
    TgfFrame& GetFrame(int I);
    const TgfFrame& GetFrame(int I) const;

private:
    std::vector<TgfFrame> FItems;
};

// A 24-bit bitmap with a monochrome mask (set = transparent).
class ThtBitmap : public plat::TBitmap {
public:
    std::unique_ptr<plat::TBitmap> htMask;
    bool htTransparent = false;

    // SrcRect of this bitmap stretched into DestRect of Dst by nearest
    // neighbour; drawn pixels become opaque, masked ones are left alone.
    void StretchDrawPart(plat::TBitmap32& Dst, const plat::TRect& DestRect, const plat::TRect& SrcRect) const;
    // The top-left part of Rect's size, unscaled.
    void Draw(plat::TBitmap32& Dst, const plat::TRect& Rect) const;
};

// A millisecond clock that wraps at 32 bits.
using TMsClock = std::function<uint32_t()>;
uint32_t SteadyMsClock();

class TKivUIGifDecoder {
public:
    TKivUIGifDecoder() = default;
    // Shares the source's strip.
    static std::unique_ptr<TKivUIGifDecoder> CreateCopy(const TKivUIGifDecoder& Item);

    void Draw(plat::TBitmap32& Canvas, int X, int Y, int Wid, int Ht);
    // 1-based.
    int GetDelay(int Index) const;
    // Advances to the next frame when its time has come; Invalidate gets
    // the rectangle of the last Draw.
    void CheckTime(const std::function<void(const plat::TRect&)>& Invalidate);

    int CurrentFrame() const { return FCurrentFrame; }
    void SetCurrentFrame(int AFrame);
    bool Animate() const { return FAnimate; }
    void SetAnimate(bool Value);
    // The first frame, whatever frame is current.
    const plat::TBitmap& Bitmap();
    const plat::TBitmap& MaskedBitmap() { return Bitmap(); }
    // Null when the GIF has no transparency.
    const plat::TBitmap* Mask();

    bool IsAnimated() const { return FAnimated; }
    bool IsTransparent() const { return FTransparent; }
    plat::TColor TransparentColor() const { return FTransparentColor; }
    int NumFrames() const { return FNumFrames; }
    int NumIterations() const { return FNumIterations; }
    int Width() const { return FImageWidth; }
    int Height() const { return FImageHeight; }
    int Duration() const { return FDuration; }
    bool Visible = true;

    const ThtBitmap& Strip() const { return *FStrip; }
    const TgfFrameList& Frames() const { return FFrames; }
    TDisposalType WasDisposal() const { return FWasDisposal; }
    int CurrentIteration() const { return FCurrentIteration; }
    bool IsCopy() const { return FIsCopy; }
    // The clock of CheckTime and Animate; the steady clock by default.
    void SetClock(TMsClock Clock) { FClock = std::move(Clock); }

private:
    friend std::unique_ptr<TKivUIGifDecoder> CreateGifDecoder(std::istream& Source, const TGifSizeCheck& SizeOk);

    bool FAnimated = false;
    int FCurrentFrame = 1;
    int FImageWidth = 0;
    int FImageHeight = 0;
    int FDuration = 0;
    int FNumFrames = 0;
    int FNumIterations = 1;
    bool FTransparent = false;
    plat::TColor FTransparentColor = 0;
    std::shared_ptr<const ThtBitmap> FStrip;
    std::unique_ptr<plat::TBitmap> FMaskedBitmap;
    std::unique_ptr<plat::TBitmap> FMask;
    bool FAnimate = false;
    plat::TRect FStretchedRect{};
    TDisposalType FWasDisposal = dtUndefined;
    TgfFrameList FFrames;
    int FCurrentIteration = 1;
    uint32_t FLastTime = 0;
    uint32_t FCurrentInterval = 0;
    bool FIsCopy = false;
    TMsClock FClock = SteadyMsClock;
};

// Null on any failure (unreadable, not a GIF, no image, too large, out of
// memory). SizeOk, when given, is asked about the screen and the frame count
// before the strip is built, so a size the caller would refuse costs no strip.
std::unique_ptr<TKivUIGifDecoder> CreateGifDecoder(std::istream& Source, const TGifSizeCheck& SizeOk = {});
std::unique_ptr<TKivUIGifDecoder> CreateGifDecoderFromFile(const std::string& AFileName,
                                                           const TGifSizeCheck& SizeOk = {});

} // namespace kiv
