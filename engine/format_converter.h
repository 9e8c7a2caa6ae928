// Turns decoded pictures into packed RGB (and a bitmap) and back, with cached
// scaler contexts and an RGB buffer that only grows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/graphics/bitmap.h"
#include "platform/rtl/classes.h"

struct SwsContext;

namespace engine {

// The bitmap formats a converter produces: pf8bit to pf32bit of the bitmap's
// pixel formats (ordinals 3 to 7).
using TBMPPixelFormat = plat::TPixelFormat;

// The description of the RGB buffer after a conversion, shaped like the
// Windows BITMAP record.
struct TDIB {
    int32_t bmType = 0;
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;
    int32_t bmWidthBytes = 0;
    uint16_t bmPlanes = 0;
    uint16_t bmBitsPixel = 0;
    void* bmBits = nullptr;
};

// A picture as plane pointers and line sizes.
struct TPicture {
    uint8_t* data[AV_NUM_DATA_POINTERS] = {};
    int linesize[AV_NUM_DATA_POINTERS] = {};
};

class TFormatConverter : public plat::TObject {
public:
    TFormatConverter();
    ~TFormatConverter() override;
    TFormatConverter(const TFormatConverter&) = delete;
    TFormatConverter& operator=(const TFormatConverter&) = delete;

    // Into the RGB buffer (and the bitmap when ToBitmap); False with
    // LastErrMsg when no scaler context can be made.
    bool PictureToRGB(const uint8_t* const SrcData[], const int SrcLinesize[], AVPixelFormat SrcFormat, int Width,
                      int Height, bool ToBitmap);
    // Both need a successful PictureToRGB since the last format change.
    void RGBToBitmap();
    void BitmapToRGB();
    // Out of the RGB buffer into a picture of the same size.
    bool RGBToPicture(uint8_t* const DstData[], const int DstLinesize[], AVPixelFormat DstFormat, int Width,
                      int Height);

    plat::TBitmap* Bitmap() const { return FBitmap.get(); }
    int BitsPixel() const { return FBitsPixel; }
    // 8, 15, 16, 24 or 32; throws "Invalid BitsPixel %d" otherwise.
    void SetBitsPixel(int Value);
    TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
    // Throws "Invalid PixelFormat %d" outside pf8bit..pf32bit.
    void SetBMPPixFmt(TBMPPixelFormat Value);
    const TDIB* DIB() const { return &FDIB; }
    const TPicture* RGBPicture() const { return &FRGBPicture; }
    // Null until a conversion into RGB has succeeded.
    const TPicture* RGBPictureRef() const { return FRGBPictureRef; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int sws_flags() const { return Fsws_flags; }
    void Setsws_flags(int Value) { Fsws_flags = Value; }

private:
    void CopyRows(bool AToBitmap);
    void SetupFormat();

    AVPixelFormat FAVPixFmt = AV_PIX_FMT_NONE;
    int FBitsPixel = 0;
    std::unique_ptr<plat::TBitmap> FBitmap;
    uint8_t* FScanLine = nullptr;
    TBMPPixelFormat FBMPPixFmt = plat::pf32bit;
    TDIB FDIB;
    uint8_t* FRGBBuffer = nullptr;
    int FRGBBufSize = 0;
    TPicture FRGBPicture;
    TPicture* FRGBPictureRef = nullptr;
    int Fsws_flags = 0;
    SwsContext* FtoRGB_convert_ctx = nullptr;
    SwsContext* FfromRGB_convert_ctx = nullptr;
    std::string FLastErrMsg;
};

} // namespace engine
