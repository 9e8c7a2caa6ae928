/*
 * Turns a GIF stream into a decoder that can be played and painted. CreateGifDecoder loads the
 * images, keeps them as one horizontal strip with an optional 1-bit mask, and fills a frame list
 * with their timing and disposal. During playback SetAnimate starts the timer, CheckTime moves the
 * current frame on when its interval has passed, and Draw paints that frame's cell of the strip.
 * Frame numbers start at 1 here, while image indexes in the reader start at 0.
 */
#include "ui/KivUI/gif_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "ui/KivUI/gif_decode_base.h"

namespace kiv {

TgfFrame& TgfFrameList::GetFrame(int I) {
    if (I < 1 || I > Count()) throw plat::Exception("Frame index out of range");
    return FItems[static_cast<size_t>(I - 1)];
}

const TgfFrame& TgfFrameList::GetFrame(int I) const {
    if (I < 1 || I > Count()) throw plat::Exception("Frame index out of range");
    return FItems[static_cast<size_t>(I - 1)];
}

void ThtBitmap::StretchDrawPart(plat::TBitmap32& Dst, const plat::TRect& DestRect, const plat::TRect& SrcRect) const {
    const int64_t dw = DestRect.Right - DestRect.Left;
    const int64_t dh = DestRect.Bottom - DestRect.Top;
    const int64_t sw = SrcRect.Right - SrcRect.Left;
    const int64_t sh = SrcRect.Bottom - SrcRect.Top;
    // Besides skipping useless work, this keeps dw and dh from being zero divisors below.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || Empty()) return;
    const plat::TRect clip = plat::IntersectRect(DestRect, Dst.ClipRect());
    // A mask of another size than the strip is ignored and the pixels are drawn opaque, since the
    // loop indexes both with the same sx and sy.
    const plat::TBitmap* mask = htTransparent && htMask && htMask->Width() == Width() && htMask->Height() == Height()
                                    ? htMask.get()
                                    : nullptr;
    for (int dy = clip.Top; dy < clip.Bottom; ++dy) {
        // Nearest-neighbour scaling, measured from the unclipped DestRect so that clipping doesn't
        // shift the picture. With sh = 10 and dh = 20, the sixth row (offset 5) reads source row 5
        // * 10 / 20 = 2.
        const int64_t sy = SrcRect.Top + (dy - DestRect.Top) * sh / dh;
        if (sy < 0 || sy >= Height()) continue;
        const uint8_t* row = ScanLine(static_cast<int>(sy));
        const uint8_t* maskRow = mask ? mask->ScanLine(static_cast<int>(sy)) : nullptr;
        plat::TColor32* out = Dst.ScanLine(dy);
        for (int dx = clip.Left; dx < clip.Right; ++dx) {
            const int64_t sx = SrcRect.Left + (dx - DestRect.Left) * sw / dw;
            if (sx < 0 || sx >= Width()) continue;
            // Mask bits run from the high bit down: sx = 10 tests 0x20 in byte 1. A set bit leaves
            // the destination pixel as it was.
            if (maskRow && (maskRow[sx >> 3] & (0x80 >> (sx & 7)))) continue;
            const uint8_t* p = row + 3 * sx;
            // The 24-bit rows store blue, green, red, hence the reversed order.
            out[dx] = plat::Color32(p[2], p[1], p[0]);
        }
    }
}

void ThtBitmap::Draw(plat::TBitmap32& Dst, const plat::TRect& Rect) const {
    StretchDrawPart(Dst, Rect, {0, 0, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top});
}

uint32_t SteadyMsClock() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // Cutting to 32 bits makes the value wrap after about 49.7 days, so compare times only by
    // unsigned subtraction.
    return static_cast<uint32_t>(ms.count());
}

// The copy shares the strip's pixels but has its own frame list. The current frame, running state
// and timer are not taken over, so a copy plays independently of its source.
std::unique_ptr<TKivUIGifDecoder> TKivUIGifDecoder::CreateCopy(const TKivUIGifDecoder& Item) {
    auto copy = std::make_unique<TKivUIGifDecoder>();
    copy->FAnimated = Item.FAnimated;
    copy->FImageWidth = Item.FImageWidth;
    copy->FImageHeight = Item.FImageHeight;
    copy->FDuration = Item.FDuration;
    copy->FNumFrames = Item.FNumFrames;
    copy->FNumIterations = Item.FNumIterations;
    copy->FTransparent = Item.FTransparent;
    copy->FTransparentColor = Item.FTransparentColor;
    copy->Visible = Item.Visible;
    copy->FStrip = Item.FStrip;
    copy->FIsCopy = true;
    copy->FClock = Item.FClock;
    for (int i = 1; i <= Item.FFrames.Count(); ++i) {
        TgfFrame frame = Item.FFrames.GetFrame(i);
        frame.IsCopy = true;
        copy->FFrames.Add(frame);
    }
    if (copy->FAnimated) copy->FWasDisposal = dtToBackground;
    return copy;
}

void TKivUIGifDecoder::Draw(plat::TBitmap32& Canvas, int X, int Y, int Wid, int Ht) {
    // Stored even when nothing gets painted, because CheckTime passes this rectangle to
    // Invalidate.
    FStretchedRect = {X, Y, X + Wid, Y + Ht};
    if (!Visible || FNumFrames == 0 || !FStrip) return;
    // With an image width of 50, frame 3 covers columns 100 up to 150 of the strip.
    const plat::TRect cell{FImageWidth * (FCurrentFrame - 1), 0, FImageWidth * FCurrentFrame, FImageHeight};
    FStrip->StretchDrawPart(Canvas, FStretchedRect, cell);
}

int TKivUIGifDecoder::GetDelay(int Index) const {
    if (FNumFrames < 2) return 100;
    return std::max(1, FFrames.GetFrame(Index).frDelay);
}

void TKivUIGifDecoder::CheckTime(const std::function<void(const plat::TRect&)>& Invalidate) {
    if (!FAnimate || FNumFrames == 0) return;
    const uint32_t now = FClock();
    // Unsigned difference: the clock's wrap-around is harmless.
    if (now - FLastTime < FCurrentInterval) return;
    // Restarting from now, not from the due time, means a late call advances one frame instead of
    // racing to catch up.
    FLastTime = now;
    if (FCurrentFrame == FNumFrames) {
        // Reached only once the last frame's interval is over, so a finished animation stays on
        // its last frame. An FNumIterations of 0 never stops.
        if (FNumIterations > 0 && FCurrentIteration >= FNumIterations) {
            FAnimate = false;
            return;
        }
        ++FCurrentIteration;
    }
    FWasDisposal = FFrames.GetFrame(FCurrentFrame).frDisposalMethod;
    // With 4 frames, 2 becomes 3 and 4 wraps to 1.
    FCurrentFrame = FCurrentFrame % FNumFrames + 1;
    if (Invalidate) Invalidate(FStretchedRect);
    FCurrentInterval = static_cast<uint32_t>(std::max(1, FFrames.GetFrame(FCurrentFrame).frDelay));
}

// Numbers past the end go to the first frame, zero and below to the last. The timer isn't touched,
// so the new frame first serves out the interval already running.
void TKivUIGifDecoder::SetCurrentFrame(int AFrame) {
    if (AFrame == FCurrentFrame || FNumFrames == 0) return;
    FWasDisposal = FFrames.GetFrame(FCurrentFrame).frDisposalMethod;
    if (AFrame > FNumFrames)
        FCurrentFrame = 1;
    else if (AFrame <= 0)
        FCurrentFrame = FNumFrames;
    else
        FCurrentFrame = AFrame;
    if (FAnimated) FWasDisposal = dtToBackground;
}

// Starting gives the current frame a full new interval; the frame and the iteration count carry on
// from where they stood.
void TKivUIGifDecoder::SetAnimate(bool Value) {
    if (Value == FAnimate) return;
    FAnimate = Value;
    if (Value && FNumFrames > 1) {
        FCurrentInterval = static_cast<uint32_t>(std::max(1, FFrames.GetFrame(FCurrentFrame).frDelay));
        FLastTime = FClock();
    }
}

// Built from the strip's first cell on the first call and then cached, together with FMask when
// the strip has a mask. Without a usable strip an unsized bitmap is cached.
const plat::TBitmap& TKivUIGifDecoder::Bitmap() {
    if (!FMaskedBitmap) {
        auto first = std::make_unique<plat::TBitmap>();
        first->SetPixelFormat(plat::pf24bit);
        if (FStrip && FImageWidth > 0 && !FStrip->Empty()) {
            const int w = std::min(FImageWidth, FStrip->Width());
            first->SetSize(w, FStrip->Height());
            for (int y = 0; y < FStrip->Height(); ++y)
                std::memcpy(first->ScanLine(y), FStrip->ScanLine(y), 3 * static_cast<size_t>(w));
            if (FStrip->htTransparent && FStrip->htMask) {
                auto mask = std::make_unique<plat::TBitmap>();
                mask->SetPixelFormat(plat::pf1bit);
                mask->SetSize(w, FStrip->Height());
                // The first cell starts at bit 0, so whole bytes can be copied without shifting. A
                // width of 10 takes 2 bytes, whose 6 spare bits may belong to the next frame.
                for (int y = 0; y < FStrip->Height(); ++y)
                    std::memcpy(mask->ScanLine(y), FStrip->htMask->ScanLine(y), (static_cast<size_t>(w) + 7) / 8);
                FMask = std::move(mask);
            }
        }
        FMaskedBitmap = std::move(first);
    }
    return *FMaskedBitmap;
}

const plat::TBitmap* TKivUIGifDecoder::Mask() {
    if (!FTransparent) return nullptr;
    // Called for its side effect of filling FMask, which stays null if the strip has no mask.
    if (!FMask) Bitmap();
    return FMask.get();
}

std::unique_ptr<TKivUIGifDecoder> CreateGifDecoder(std::istream& Source, const TGifSizeCheck& SizeOk) {
    try {
        TKivUIGif gif;
        gif.LoadFromStream(Source);
        // Asked before the strip is built, so a refusal avoids allocating a bitmap as wide as all
        // frames together.
        if (SizeOk && !SizeOk(gif.Width(), gif.Height(), gif.ImageCount())) return nullptr;
        auto d = std::make_unique<TKivUIGifDecoder>();
        d->FNumFrames = gif.ImageCount();
        d->FAnimated = d->FNumFrames > 1;
        d->FImageWidth = gif.Width();
        d->FImageHeight = gif.Height();
        const int loops = gif.LoopCount();
        // The stored count is of repeats after the first pass: 3 gives 4 passes, 0 stays 0 for
        // endless, and -1, no count found, gives a single pass.
        d->FNumIterations = loops < 0 ? 1 : loops == 0 ? 0 : loops + 1;
        d->FTransparent = gif.Transparent();
        d->FTransparentColor = gif.TransparentColor();

        std::unique_ptr<plat::TBitmap> mask;
        const std::unique_ptr<plat::TBitmap> strip = gif.GetStripBitmap(mask);
        auto ht = std::make_shared<ThtBitmap>();
        ht->Assign(*strip);
        ht->htMask = std::move(mask);
        ht->htTransparent = ht->htMask != nullptr;
        d->FStrip = std::move(ht);

        for (int i = 0; i < gif.ImageCount(); ++i) {
            TgfFrame frame;
            frame.frDisposalMethod = static_cast<TDisposalType>(gif.GetImageDisposal(i));
            frame.frLeft = gif.GetImageLeft(i);
            frame.frTop = gif.GetImageTop(i);
            frame.frWidth = gif.GetImageWidth(i);
            frame.frHeight = gif.GetImageHeight(i);
            const int delay = gif.GetImageDelay(i);
            // GIF delays are in hundredths of a second and become milliseconds: 5 gives 50. A
            // delay of 0 is replaced by 100.
            frame.frDelay = delay == 0 ? 100 : delay * 10;
            d->FDuration += frame.frDelay;
            d->FFrames.Add(frame);
        }
        if (d->FAnimated) d->FWasDisposal = dtToBackground;
        return d;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<TKivUIGifDecoder> CreateGifDecoderFromFile(const std::string& AFileName, const TGifSizeCheck& SizeOk) {
    try {
        // Binary mode keeps the runtime from translating line-end bytes inside the image data.
        std::ifstream file(AFileName, std::ios::binary);
        if (!file) return nullptr;
        return CreateGifDecoder(file, SizeOk);
    } catch (...) {
        return nullptr;
    }
}

} // namespace kiv
