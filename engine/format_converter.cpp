#include "engine/format_converter.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "engine/ff_loader.h"
#include "engine/ff_utils.h"

namespace engine {

namespace {

struct TFormatInfo {
    int BitsPixel;
    AVPixelFormat PixFmt;
};

TFormatInfo FormatInfo(TBMPPixelFormat Format) {
    switch (Format) {
    case plat::pf8bit: return {8, AV_PIX_FMT_BGR8};
    case plat::pf15bit: return {16, AV_PIX_FMT_BGR555LE};
    case plat::pf16bit: return {16, AV_PIX_FMT_BGR565LE};
    case plat::pf24bit: return {24, AV_PIX_FMT_BGR24};
    default: return {32, AV_PIX_FMT_BGRA};
    }
}

std::string FormatInt(const char* Fmt, int Value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, Fmt, Value);
    return buffer;
}

// The scaler's vector code writes (and reads) whole blocks of pixels, up to
// 64 bytes beyond the last pixel of a packed picture; the tail keeps that
// inside the buffer.
constexpr size_t RGBBufferPadding = 256;
// Pixels in the scaler's largest block.
constexpr int RGBLineBlock = 16;

} // namespace

TFormatConverter::TFormatConverter() : FBitmap(std::make_unique<plat::TBitmap>()) {
    FBMPPixFmt = plat::pf32bit;
    SetupFormat();
    Fsws_flags = SWS_BICUBIC;
}

TFormatConverter::~TFormatConverter() {
    if (lib::av_free) lib::av_free(FRGBBuffer);
    if (lib::sws_freeContext) {
        lib::sws_freeContext(FtoRGB_convert_ctx);
        lib::sws_freeContext(FfromRGB_convert_ctx);
    }
}

void TFormatConverter::SetupFormat() {
    FDIB = TDIB();
    FRGBPicture = TPicture();
    FRGBPictureRef = nullptr;
    const TFormatInfo info = FormatInfo(FBMPPixFmt);
    FBitsPixel = info.BitsPixel;
    FAVPixFmt = info.PixFmt;
    FBitmap->SetPixelFormat(FBMPPixFmt);
    if (FBitsPixel == 32) FBitmap->SetAlphaFormat(plat::afDefined);
}

void TFormatConverter::SetBitsPixel(int Value) {
    if (Value == FBitsPixel) return;
    TBMPPixelFormat format;
    switch (Value) {
    case 8: format = plat::pf8bit; break;
    case 15: format = plat::pf15bit; break;
    case 16: format = plat::pf16bit; break;
    case 24: format = plat::pf24bit; break;
    case 32: format = plat::pf32bit; break;
    default: throw plat::Exception(FormatInt("Invalid BitsPixel %d", Value));
    }
    FBMPPixFmt = format;
    SetupFormat();
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat Value) {
    if (Value == FBMPPixFmt) return;
    if (Value < plat::pf8bit || Value > plat::pf32bit)
        throw plat::Exception(FormatInt("Invalid PixelFormat %d", static_cast<int>(Value)));
    FBMPPixFmt = Value;
    SetupFormat();
}

bool TFormatConverter::PictureToRGB(const uint8_t* const SrcData[], const int SrcLinesize[], AVPixelFormat SrcFormat,
                                    int Width, int Height, bool ToBitmap) {
    FBitmap->SetSize(Width, Height);

    // The scaler's vector code converts whole blocks of pixels, and where a
    // line's stride cannot take the last whole block it leaves the line's
    // last pixels as they were: lines are laid out for whole blocks.
    const int lineWidth = (Width + RGBLineBlock - 1) / RGBLineBlock * RGBLineBlock;
    const int size = lib::av_image_get_buffer_size(FAVPixFmt, lineWidth, Height, 1);
    if (size < 0) {
        FRGBPictureRef = nullptr;
        FLastErrMsg = FormatAVError("av_image_get_buffer_size", size);
        return false;
    }
    if (!FRGBBuffer || FRGBBufSize < size) {
        lib::av_free(FRGBBuffer);
        FRGBBuffer = static_cast<uint8_t*>(lib::av_malloc(static_cast<size_t>(size) + RGBBufferPadding));
        FRGBBufSize = FRGBBuffer ? size : 0;
        if (!FRGBBuffer) {
            FRGBPictureRef = nullptr;
            FLastErrMsg = FormatAVError("av_malloc", AVERROR(ENOMEM));
            return false;
        }
    }
    lib::av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer, FAVPixFmt, lineWidth, Height, 1);

    // The scaler aborts the process on a format it has no description of.
    if (lib::av_pix_fmt_desc_get(SrcFormat))
        FtoRGB_convert_ctx = lib::sws_getCachedContext(FtoRGB_convert_ctx, Width, Height, SrcFormat, Width, Height,
                                                       FAVPixFmt, Fsws_flags, nullptr, nullptr, nullptr);
    if (!FtoRGB_convert_ctx || !lib::av_pix_fmt_desc_get(SrcFormat)) {
        FRGBPictureRef = nullptr;
        FLastErrMsg = "Cannot initialize the toRGB conversion context";
        return false;
    }
    const int scaled =
        lib::sws_scale(FtoRGB_convert_ctx, SrcData, SrcLinesize, 0, Height, FRGBPicture.data, FRGBPicture.linesize);
    if (scaled < 0) {
        FRGBPictureRef = nullptr;
        FLastErrMsg = FormatAVError("sws_scale", scaled);
        return false;
    }

    FRGBPictureRef = &FRGBPicture;
    FDIB.bmType = 0;
    FDIB.bmWidth = Width;
    FDIB.bmHeight = Height;
    FDIB.bmWidthBytes = FRGBPicture.linesize[0];
    FDIB.bmPlanes = 1;
    FDIB.bmBitsPixel = static_cast<uint16_t>(FBitsPixel);
    FDIB.bmBits = FRGBBuffer;

    if (ToBitmap) RGBToBitmap();
    return true;
}

// Our bitmap keeps its rows top-down and may be touched from any thread, so
// the rows are copied forward on the calling thread. Rows padded beyond the
// RGB line (24-bit bitmaps whose width is no multiple of 4) step by the
// bitmap's own stride.
void TFormatConverter::RGBToBitmap() {
    CopyRows(true);
}

void TFormatConverter::BitmapToRGB() {
    CopyRows(false);
}

void TFormatConverter::CopyRows(bool AToBitmap) {
    assert(FRGBPictureRef && "copy before conversion");
    const int rows = std::min(FBitmap->Height(), FDIB.bmHeight);
    if (rows <= 0) return;
    FScanLine = FBitmap->ScanLine(0);
    const int lineSize = FRGBPicture.linesize[0];
    const int stride = FBitmap->Stride();
    const size_t bytes = static_cast<size_t>(std::min(lineSize, stride));
    for (int y = 0; y < rows; ++y) {
        uint8_t* bitmapRow = FScanLine + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* rgbRow = FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * lineSize;
        if (AToBitmap)
            std::memcpy(bitmapRow, rgbRow, bytes);
        else
            std::memcpy(rgbRow, bitmapRow, bytes);
    }
}

bool TFormatConverter::RGBToPicture(uint8_t* const DstData[], const int DstLinesize[], AVPixelFormat DstFormat,
                                    int Width, int Height) {
    assert(FRGBPictureRef && "copy before conversion");
    // The scaler reads Width x Height out of the RGB buffer.
    assert(Width <= FDIB.bmWidth && Height <= FDIB.bmHeight);
    if (lib::av_pix_fmt_desc_get(DstFormat))
        FfromRGB_convert_ctx = lib::sws_getCachedContext(FfromRGB_convert_ctx, Width, Height, FAVPixFmt, Width, Height,
                                                         DstFormat, Fsws_flags, nullptr, nullptr, nullptr);
    if (!FfromRGB_convert_ctx || !lib::av_pix_fmt_desc_get(DstFormat)) {
        FLastErrMsg = "Cannot initialize the fromRGB conversion context";
        return false;
    }
    const int scaled =
        lib::sws_scale(FfromRGB_convert_ctx, FRGBPicture.data, FRGBPicture.linesize, 0, Height, DstData, DstLinesize);
    if (scaled < 0) {
        FLastErrMsg = FormatAVError("sws_scale", scaled);
        return false;
    }
    return true;
}

} // namespace engine
