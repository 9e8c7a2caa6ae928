/*
 * Shows a skin graphic or a picture, where the picture may be a horizontal strip of equally wide
 * frames stepped by a timer. A file name set before the control is ready is only stored, and
 * Loaded reads it later. For a GIF file, LoadGifStrip lays the frames side by side in FPicture and
 * fills FFrameCount and FArrInt, UpdateAnimation starts the timer, and AniTimerTick moves
 * FCurFrameIndex. DrawControlRect turns that index into a source cell, but a valid skin graphic
 * takes precedence over the picture.
 */
#include "ui/KivUI/image.h"

#include <algorithm>
#include <filesystem>
#include <istream>

#include "platform/graphics/image_file.h"
#include "ui/KivUI/gif_decoder.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::RoundI;
using control_detail::TClipGuard;

TKivImageSkinSet::TKivImageSkinSet(TKivImage* AOwner) : TKivBaseSkinSet(AOwner) {}

void TKivImageSkinSet::SetGraph(TKivSkinOrder Value) {
    if (Value == FGraph) return;
    FGraph = Value;
    if (auto* o = dynamic_cast<TKivImage*>(FOwner)) o->UpdateControlCanvas();
}

TKivImage::TKivImage(TComponent* AOwner)
    : TKivUIGraphicControl(AOwner), FPicture(std::make_unique<TBitmap32>()),
      FSkinSet(std::make_unique<TKivImageSkinSet>(this)) {
    FPicture->SetCombineMode(plat::cmMerge);
    FPicture->SetDrawMode(plat::dmBlend);
    // Every change the picture reports is passed on, first to OnChange and then through Changed,
    // so loaders only need to call FPicture->Changed once their pixels are in place.
    FPicture->OnChange = [this](TBitmap32*) {
        if (OnChange) OnChange(this);
        Changed();
    };
    SetBounds(Left(), Top(), 100, 100);
    // Presses then cause no repaint; hovering still does when the control is drawn directly or has
    // an OnMouseEnter handler.
    SetMouseMoveChange(false);
}

TKivImage::~TKivImage() {
    // No tick may reach a half-destroyed control.
    FAniTimer.reset();
    // FPicture is destroyed only after this body ends, so its callback is cut while the control it
    // captured still exists.
    FPicture->OnChange = nullptr;
}

// ---- properties ----

void TKivImage::SetPicture(const TBitmap32* Value) {
    // Guards against assigning the picture to itself. A null Value is valid and empties the
    // picture.
    if (Value == FPicture.get()) return;
    if (Value)
        FPicture->Assign(*Value);
    else
        FPicture->Delete();
    // Set again after Assign or Delete, so drawing blends and merges whatever modes the source
    // had.
    FPicture->SetCombineMode(plat::cmMerge);
    FPicture->SetDrawMode(plat::dmBlend);
    FFrameCount = FPicture->FrameCount();
    if (AutoFit()) {
        // The control takes the size of one frame, not of the strip: 400 pixels with 4 frames give
        // a width of 100.
        const int w = FFrameCount >= 2 ? FPicture->Width() / FFrameCount : FPicture->Width();
        SetBounds(Left(), Top(), w, FPicture->Height());
    }
    UpdateControlCanvas();
}

void TKivImage::SetCenter(bool Value) {
    if (Value == FCenter) return;
    FCenter = Value;
    UpdateControlCanvas();
}

void TKivImage::SetStretch(bool Value) {
    if (Value == FStretch) return;
    FStretch = Value;
    UpdateControlCanvas();
}

void TKivImage::SetGraphicFile(const std::string& Value) {
    if (Value == FGrapicFile) return;
    FGrapicFile = Value;
    // Until the control is ready only the name is kept, and Loaded does the reading.
    if (!Ready()) return;
    LoadGraphicFile();
    UpdateControlCanvas();
}

void TKivImage::SetGifAnimated(bool Value) {
    if (Value == FGifAnimated) return;
    FGifAnimated = Value;
    UpdateAnimation();
}

void TKivImage::SetAutoFit(bool Value) {
    TKivUIGraphicControl::SetAutoFit(Value);
    // Only the designer resizes here; nothing designs on this host.
    if (ComponentState().Contains(plat::csDesigning) && AutoFit() && !FPicture->Empty())
        SetBounds(Left(), Top(), FPicture->Width(), FPicture->Height());
}

void TKivImage::Loaded() {
    TKivUIGraphicControl::Loaded();
    if (!Ready()) return;
    LoadGraphicFile();
    if (FGifAnimated) UpdateAnimation();
}

// ---- loading ----

namespace {

std::string LowerExt(const std::string& FileName) {
    std::string e = std::filesystem::path(FileName).extension().string();
    // Taking unsigned char matters: std::tolower is undefined for negative values, which a plain
    // char can hold in non-ASCII names.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

} // namespace

// The extension alone picks the reader, and an unknown one changes nothing. The error_code
// overload keeps a missing or unreachable path from throwing, so the current picture stays.
void TKivImage::LoadGraphicFile() {
    if (FGrapicFile.empty()) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FGrapicFile, ec)) return;
    const std::string ext = LowerExt(FGrapicFile);
    auto fit = [this] {
        if (AutoFit()) SetBounds(Left(), Top(), FPicture->Width(), FPicture->Height());
    };
    if (ext == ".png") {
        TBitmap32 png;
        plat::LoadPictureFromFile(png, FGrapicFile);
        // The picture takes the pixels; its frame count stays as it was.
        FPicture->SetSize(png.Width(), png.Height());
        std::copy(png.Bits(), png.Bits() + static_cast<size_t>(png.Width()) * png.Height(), FPicture->Bits());
        FPicture->SetSvgSource("");
        FPicture->Changed();
        fit();
    } else if (ext == ".gif") {
        if (!LoadGifStrip(FGrapicFile)) return;
        // The division cannot be by zero: the size check in LoadGifStrip accepts only a positive
        // frame count.
        if (AutoFit()) SetBounds(Left(), Top(), FPicture->Width() / FFrameCount, FPicture->Height());
        UpdateAnimation();
    } else if (ext == ".svg") {
        TKivSVG svg;
        svg.LoadFromFile(FGrapicFile);
        // An SVG that yields no bitmap leaves the old picture in place.
        if (svg.SvgBmp().Empty()) return;
        // Assign can bring along the rendered bitmap's frame count, so the picture's own is saved
        // and put back.
        const int fc = FPicture->FrameCount();
        FPicture->Assign(svg.SvgBmp());
        FPicture->SetFrameCount(fc);
        FPicture->SetCombineMode(plat::cmMerge);
        FPicture->SetDrawMode(plat::dmBlend);
        FPicture->SetSvgSource(svg.SourceXml());
        fit();
    }
}

bool TKivImage::LoadGifStrip(const std::string& FileName) {
    // The check sees the width of the whole strip, computed in 64 bits: 65535 pixels by 40000
    // frames is 2,621,400,000, which would overflow an int. A refusal comes back as null before
    // FPicture is touched.
    std::unique_ptr<TKivUIGifDecoder> gif = CreateGifDecoderFromFile(
        FileName, [](int W, int H, int N) { return N > 0 && KivPictureSizeOk(int64_t{W} * N, H); });
    if (!gif) return false;
    const int W = gif->Width(), H = gif->Height(), N = gif->NumFrames();
    // Drawn pixels come out opaque and the GIF's transparent ones, like any
    // spot no frame has drawn yet, keep alpha 0: that is the strip's alpha,
    // so the GIF's own black stays black.
    TBitmap32 strip(W * N, H);
    strip.Clear(0);
    std::vector<int> delays(static_cast<size_t>(N));
    for (int k = 0; k < N; ++k) {
        gif->SetCurrentFrame(k);
        delays[static_cast<size_t>(k)] = gif->GetDelay(k + 1);
        // Cell k starts at x = k * W, so with frames 50 wide cell 2 covers 100 to 150;
        // DrawControlRect finds the cells by the same rule.
        gif->Draw(strip, k * W, 0, W, H);
    }
    FPicture->SetSize(W * N, H);
    std::copy(strip.Bits(), strip.Bits() + static_cast<size_t>(W) * N * H, FPicture->Bits());
    FPicture->SetFrameCount(N);
    FPicture->SetSvgSource("");
    // Count and delays are replaced together, one delay per cell, and before Changed, so an
    // OnChange handler sees them match the new strip.
    FFrameCount = N;
    FArrInt = std::move(delays);
    FPicture->Changed();
    return true;
}

// Decodes into a temporary bitmap first, so a reader that throws leaves FPicture as it was. Unlike
// LoadGraphicFile, a bad GIF raises an exception here instead of being ignored.
void TKivImage::LoadFromStream(std::istream& Stream, TKivUIImageType ImgFormat) {
    TBitmap32 tmp;
    switch (ImgFormat) {
    case KivItUnknown: return;
    case KivItBMP: {
        // The first reader may consume bytes before it fails, so the start is remembered for a
        // second attempt. The error state has to be cleared before the seek, because seekg does
        // nothing on a failed stream.
        const auto start = Stream.tellg();
        try {
            plat::LoadBmp32(tmp, Stream);
        } catch (const plat::Exception&) {
            // Compressed and palette bitmaps go through the general reader.
            Stream.clear();
            Stream.seekg(start);
            plat::LoadPicture(tmp, Stream);
        }
        break;
    }
    case KivItICON:
    case KivItJPG:
    case KivItPNG: plat::LoadPicture(tmp, Stream); break;
    case KivItGIF: {
        // Only the first frame is kept: its size is the picture's; an empty
        // screen makes an empty picture.
        std::unique_ptr<TKivUIGifDecoder> gif =
            CreateGifDecoder(Stream, [](int W, int H, int) { return W == 0 || H == 0 || KivPictureSizeOk(W, H); });
        if (!gif) throw plat::Exception("GIF image is not valid");
        tmp.SetSize(gif->Width(), gif->Height());
        tmp.Clear(0);
        gif->SetCurrentFrame(1);
        gif->Draw(tmp, 0, 0, gif->Width(), gif->Height());
        break;
    }
    case KivItSVG: {
        TKivSVG svg;
        svg.LoadFromStream(Stream);
        tmp.Assign(svg.SvgBmp());
        tmp.SetSvgSource(svg.SourceXml());
        break;
    }
    }
    // The picture's frame count is carried over the resize and the copy, whatever count tmp has.
    const int fc = FPicture->FrameCount();
    FPicture->SetSize(tmp.Width(), tmp.Height());
    if (!tmp.Empty())
        std::copy(tmp.Bits(), tmp.Bits() + static_cast<size_t>(tmp.Width()) * tmp.Height(), FPicture->Bits());
    FPicture->SetFrameCount(fc);
    FPicture->SetSvgSource(tmp.SvgSource());
    FPicture->Changed();
}

// ---- animation ----

void TKivImage::UpdateAnimation() {
    if (!Ready()) return;
    // Switching off stops the timer but keeps it for reuse. The frame index stays too, yet drawing
    // returns to cell 0 because a disabled timer is treated as no animation.
    if (!FGifAnimated) {
        if (!FAniTimer) return;
        FAniTimer->SetEnabled(false);
        UpdateControlCanvas();
        return;
    }
    // A single frame needs no timer, so none is created for it.
    if (FFrameCount > 1) {
        if (!FAniTimer) {
            FAniTimer = std::make_unique<TKivTimer>(nullptr);
            // Holds until the first tick, which sets the interval from the delays.
            FAniTimer->SetInterval(100);
            FAniTimer->SetOnTimer([this](TObject*) { AniTimerTick(); });
        }
        FCurFrameIndex = 0;
        FAniTimer->SetEnabled(true);
    }
    UpdateControlCanvas();
}

void TKivImage::AniTimerTick() {
    if (!FAniTimer) return;
    // The index can lie outside the delay list, for example for a strip that came through
    // SetPicture with no GIF loaded; FAniDelay is used then. The floor of 1 turns a delay of 0
    // into 1, so the timer never gets a zero interval.
    const bool listed = FCurFrameIndex >= 0 && FCurFrameIndex < static_cast<int>(FArrInt.size());
    FAniTimer->SetInterval(static_cast<uint32_t>(std::max(listed ? FArrInt[FCurFrameIndex] : FAniDelay, 1)));
    // With 4 frames, index 3 wraps to 0. Testing with >= also brings back an index left too high
    // by a longer strip.
    FCurFrameIndex = FCurFrameIndex + 1 >= FFrameCount ? 0 : FCurFrameIndex + 1;
    UpdateControlCanvas();
}

// ---- drawing ----

int TKivImage::Scaled(int Value) const {
    // Enlarges only: 100 becomes 150 at factor 1.5 and stays 100 at 0.75.
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(Value * f) : Value;
}

// Replaces the base sequence: there is no border, no DoDrawBackground call, and an Arect larger
// than the control is accepted.
void TKivImage::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect clipRect) {
    if (!DstBmp || DstBmp->Empty()) return;
    SetCurClip(clipRect);
    const TRect clip = plat::IntersectRect(clipRect, DstBmp->ClipRect());
    if (clip.IsEmpty()) return;
    TClipGuard guard(*DstBmp, clip);
    const uint8_t alpha = GetCurAlpha();
    // The colour is painted only when the picture may leave part of Arect bare; stretched or
    // fitted, it is drawn across the whole rectangle.
    if (!FStretch && !AutoFit() && !Transparent() && Color() != plat::clNone)
        FillFrameRectAlpha(*DstBmp, Arect, Color(), true, alpha, 1.0);
    if (OnBeforeDraw) OnBeforeDraw(this, DstBmp, Arect);
    DrawControlRect(DstBmp, Arect, alpha);
    if (OnAfterDraw) OnAfterDraw(this, DstBmp, Arect);
}

void TKivImage::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) {
    if (!DstBmp || DstBmp->Empty()) return;
    TKivSkinManager* m = GetSkinManager();
    if (m && m->ValidSkinIndex(FSkinSet->Graph())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Graph());
        it.SetAlpha(AlphaValue);
        const int w = static_cast<int>(it.DefWidth()), h = static_cast<int>(it.DefHeight());
        TRect dst;
        if (FStretch || AutoFit()) {
            dst = Arect;
        } else if (FCenter) {
            const int sw = Scaled(w), sh = Scaled(h);
            // Centred within the control's own size and then moved to Arect. A graphic larger than
            // the control gets a negative offset, (100 - 160) / 2 = -30, so it overhangs equally
            // on both sides.
            const int x = (Width() - sw) / 2 + Arect.Left, y = (Height() - sh) / 2 + Arect.Top;
            dst = TRect{x, y, x + sw, y + sh};
        } else {
            dst = TRect{Arect.Left, Arect.Top, Arect.Left + std::min(Arect.Width(), Scaled(w)),
                        Arect.Top + std::min(Arect.Height(), Scaled(h))};
        }
        DstBmp->Draw(dst, it.GetDPIRect(), it.Bmp());
        return;
    }
    if (FPicture->Empty()) return;
    const int fw = FFrameCount > 1 ? FPicture->Width() / FFrameCount : FPicture->Width();
    const int fh = FPicture->Height();
    // Integer division gives 0 when the strip has fewer pixels than frames, such as 3 pixels for 4
    // frames, and there is no cell to draw.
    if (fw <= 0) return;
    int cell = 0;
    // The first cell shows unless the timer is running. The clamp keeps the source inside the
    // strip if the frame count fell since the last tick.
    if (FFrameCount > 1 && FAniTimer && FAniTimer->Enabled()) cell = std::clamp(FCurFrameIndex, 0, FFrameCount - 1);
    const TRect src{cell * fw, 0, cell * fw + fw, fh};
    const int dw = Scaled(fw), dh = Scaled(fh);
    // The picture is also used outside this draw, so its own master alpha is saved here and
    // restored at the end.
    const uint8_t oldAlpha = FPicture->MasterAlpha();
    FPicture->SetMasterAlpha(AlphaValue);
    if (FStretch || AutoFit()) {
        // Rendered again from its source at the target size, since enlarging the stored bitmap
        // would blur it; the XML is parsed on each such draw.
        if (FPicture->IsSvg()) {
            TKivSVG svg;
            svg.LoadFromXml(FPicture->SvgSource());
            svg.DrawTo(*DstBmp, Arect);
        } else {
            FPicture->SetResampler(plat::rkLinear);
            DstBmp->Draw(Arect, src, *FPicture);
        }
    } else if (FCenter) {
        const int x = (Width() - dw) / 2 + Arect.Left, y = (Height() - dh) / 2 + Arect.Top;
        DstBmp->Draw(TRect{x, y, x + dw, y + dh}, src, *FPicture);
    } else {
        TRect s = src, d{Arect.Left, Arect.Top, Arect.Left + dw, Arect.Top + dh};
        // Crops instead of squeezing, by cutting the source in proportion to the target. A cell
        // 100 wide shown at 150 in an Arect 75 wide takes 75 * 100 / 150 = 50 source pixels, so
        // its left half appears at the normal scale.
        if (Arect.Width() < dw) {
            s.Right = s.Left + std::max(0, RoundI(static_cast<double>(Arect.Width()) * fw / dw));
            d.Right = Arect.Right;
        }
        if (Arect.Height() < dh) {
            s.Bottom = s.Top + std::max(0, RoundI(static_cast<double>(Arect.Height()) * fh / dh));
            d.Bottom = Arect.Bottom;
        }
        DstBmp->Draw(d, s, *FPicture);
    }
    FPicture->SetMasterAlpha(oldAlpha);
}

} // namespace kiv
