/*
 * Checks a converter that turns YUV pictures into RGB pictures and bitmaps and back, using
 * synthetic frames of known colours. Helpers build a four-region frame and name one sample point
 * per region, and tests compare those points after each conversion within a small tolerance. The
 * usual path is PictureToRGB, then reading or editing the bitmap, then BitmapToRGB if it was
 * edited, then RGBToPicture. Other tests cover buffer reuse, odd widths, format changes, scaler
 * failures and copies made before any conversion.
 */
#include "engine/format_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "platform/rtl/classes.h"

namespace {

struct Yuv {
    int Y, U, V;
};
struct Rgb {
    int R, G, B;
};

// Studio-range BT.601 values of the four test colours.
const Yuv YuvRed{81, 90, 240};
const Yuv YuvGreen{145, 54, 34};
const Yuv YuvBlue{41, 240, 110};
const Yuv YuvWhite{235, 128, 128};
const Rgb RgbRed{255, 0, 0};
const Rgb RgbGreen{0, 255, 0};
const Rgb RgbBlue{0, 0, 255};
const Rgb RgbWhite{255, 255, 255};

// Conversion to 8 bits rounds and the scaler uses fixed-point arithmetic, so colours are compared
// within a margin instead of exactly.
constexpr int RgbTolerance = 8;
constexpr int YuvTolerance = 4;

// The top half holds red, green and blue bands from left to right; the
// bottom half is white.
Yuv ColourAt(int X, int Y, int Width, int Height) {
    if (Y >= Height / 2) return YuvWhite;
    // Integer division picks the band: at width 640, X 213 gives 639 / 640 = 0 (red), X 214 gives
    // 642 / 640 = 1 (green) and X 427 gives 1281 / 640 = 2 (blue).
    switch (X * 3 / Width) {
    case 0: return YuvRed;
    case 1: return YuvGreen;
    default: return YuvBlue;
    }
}

// The pixel data is not initialised here, so a caller that reads the frame must fill it first or
// have a conversion write it.
engine::TFramePtr AllocFrame(AVPixelFormat Format, int Width, int Height) {
    engine::TFramePtr frame(engine::lib::av_frame_alloc());
    frame->format = Format;
    frame->width = Width;
    frame->height = Height;
    // A non-fatal check, because gtest's ASSERT macros work only in functions that return void.
    // Alignment 0 lets FFmpeg choose the line padding, so linesize may exceed the width and rows
    // must be addressed through it.
    EXPECT_GE(engine::lib::av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

engine::TFramePtr MakeYuvFrame(int Width, int Height) {
    engine::TFramePtr frame = AllocFrame(AV_PIX_FMT_YUV420P, Width, Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(ColourAt(x, y, Width, Height).Y);
    // In YUV420P one U and one V sample serve a block of 2 x 2 pixels. Halving rounds down, so
    // width and height must be even, or the last chroma column or row stays unset.
    for (int y = 0; y < Height / 2; ++y)
        for (int x = 0; x < Width / 2; ++x) {
            // The chroma sample takes the colour of the top left pixel of its block. Blocks that
            // straddle a band edge are therefore only approximate, which is why checks stay away
            // from the edges.
            const Yuv c = ColourAt(2 * x, 2 * y, Width, Height);
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(c.U);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(c.V);
        }
    return frame;
}

// One grey level all over.
engine::TFramePtr GreyFrame(int Width, int Height, int Y) {
    engine::TFramePtr frame = AllocFrame(AV_PIX_FMT_YUV420P, Width, Height);
    // Chroma 128 is neutral, so only Y sets the shade. The fill covers whole lines with their
    // padding, and the chroma height rounds up, so odd sizes are filled completely too, unlike in
    // MakeYuvFrame.
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], plane ? 128 : Y,
                    static_cast<size_t>(frame->linesize[plane]) * (plane ? (Height + 1) / 2 : Height));
    return frame;
}

// Centres of the four regions.
struct Probe {
    // Position in full-size pixels; ExpectYuvAt halves it for the chroma planes.
    int X, Y;
    Rgb Colour;
    Yuv Source;
};
std::vector<Probe> Probes(int Width, int Height) {
    // For 640 x 360 the points are (106, 90), (320, 90), (533, 90) and (320, 270), far enough from
    // the edges that the scaler's chroma interpolation does not mix in a neighbouring colour.
    return {{Width / 6, Height / 4, RgbRed, YuvRed},
            {Width / 2, Height / 4, RgbGreen, YuvGreen},
            {Width * 5 / 6, Height / 4, RgbBlue, YuvBlue},
            {Width / 2, Height * 3 / 4, RgbWhite, YuvWhite}};
}

void ExpectNear(const uint8_t* Bgr, const Rgb& Expected, const char* What) {
    // Bytes lie in the order blue, green, red, so red is at index 2.
    EXPECT_NEAR(Bgr[2], Expected.R, RgbTolerance) << What;
    EXPECT_NEAR(Bgr[1], Expected.G, RgbTolerance) << What;
    EXPECT_NEAR(Bgr[0], Expected.B, RgbTolerance) << What;
}

void ExpectYuvAt(const AVFrame* Frame, int X, int Y, const Yuv& Expected) {
    EXPECT_NEAR(Frame->data[0][Y * Frame->linesize[0] + X], Expected.Y, YuvTolerance) << X << "," << Y;
    // Y / 2 is evaluated before the multiplication, so it selects a whole chroma row: Y 270 reads
    // row 135.
    EXPECT_NEAR(Frame->data[1][Y / 2 * Frame->linesize[1] + X / 2], Expected.U, YuvTolerance) << X << "," << Y;
    EXPECT_NEAR(Frame->data[2][Y / 2 * Frame->linesize[2] + X / 2], Expected.V, YuvTolerance) << X << "," << Y;
}

class FormatConverterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    }
};

TEST_F(FormatConverterTest, Yuv420ToBgraBitmapAndBack) {
    const int width = 640, height = 360;
    engine::TFramePtr source = MakeYuvFrame(width, height);
    engine::TFormatConverter converter;
    ASSERT_EQ(converter.BitsPixel(), 32);
    ASSERT_EQ(converter.BMPPixFmt(), plat::pf32bit);

    ASSERT_TRUE(converter.PictureToRGB(source->data, source->linesize, AV_PIX_FMT_YUV420P, width, height, true))
        << converter.LastErrMsg();
    ASSERT_EQ(converter.RGBPictureRef(), converter.RGBPicture());
    // 640 pixels of 4 bytes give 2560 bytes, with no padding at this width.
    EXPECT_EQ(converter.RGBPicture()->linesize[0], 2560);
    EXPECT_EQ(converter.DIB()->bmWidthBytes, 2560);
    EXPECT_EQ(converter.DIB()->bmBitsPixel, 32);
    EXPECT_EQ(converter.DIB()->bmWidth, width);
    EXPECT_EQ(converter.DIB()->bmHeight, height);
    EXPECT_EQ(converter.DIB()->bmPlanes, 1);

    plat::TBitmap* bitmap = converter.Bitmap();
    EXPECT_EQ(bitmap->Width(), width);
    EXPECT_EQ(bitmap->Height(), height);
    EXPECT_EQ(bitmap->PixelFormat(), plat::pf32bit);
    EXPECT_EQ(bitmap->AlphaFormat(), plat::afDefined);
    for (const Probe& p : Probes(width, height)) {
        const uint8_t* pixel = bitmap->ScanLine(p.Y) + p.X * 4;
        ExpectNear(pixel, p.Colour, "bitmap");
        // The source has no alpha, so the conversion has to supply opaque pixels; the bitmap
        // declares its alpha as defined, and 0 would mean transparent.
        EXPECT_EQ(pixel[3], 255);
    }
    // Top row first in both.
    EXPECT_EQ(bitmap->ScanLine(0)[2], converter.RGBPicture()->data[0][2]);

    // The way back starts from the RGB picture the converter still holds, so this checks the loss
    // of both directions together.
    engine::TFramePtr back = AllocFrame(AV_PIX_FMT_YUV420P, width, height);
    ASSERT_TRUE(converter.RGBToPicture(back->data, back->linesize, AV_PIX_FMT_YUV420P, width, height))
        << converter.LastErrMsg();
    for (const Probe& p : Probes(width, height))
        ExpectYuvAt(back.get(), p.X, p.Y, p.Source);
}

// 30 pixels of 24 bits: 96 bytes per RGB line (whole blocks of 16 pixels),
// 92 per bitmap row.
TEST_F(FormatConverterTest, Bgr24WithPaddedRows) {
    const int width = 30, height = 20;
    engine::TFramePtr source = MakeYuvFrame(width, height);
    engine::TFormatConverter converter;
    converter.SetBitsPixel(24);
    ASSERT_EQ(converter.BMPPixFmt(), plat::pf24bit);
    ASSERT_TRUE(converter.PictureToRGB(source->data, source->linesize, AV_PIX_FMT_YUV420P, width, height, true))
        << converter.LastErrMsg();
    plat::TBitmap* bitmap = converter.Bitmap();
    // 32 pixels of 3 bytes make 96, while 30 pixels make 90, rounded up to a multiple of four as
    // 92. As the strides differ, rows have to be copied one by one; a single block copy would skew
    // the image.
    ASSERT_EQ(converter.RGBPicture()->linesize[0], 96);
    ASSERT_EQ(bitmap->Stride(), 92);
    EXPECT_EQ(converter.DIB()->bmBitsPixel, 24);
    for (const Probe& p : Probes(width, height))
        ExpectNear(bitmap->ScanLine(p.Y) + p.X * 3, p.Colour, "bitmap");

    // A hook paints the red band black; the change reaches the picture.
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < 10; ++x) {
            // Columns 0 to 9 and rows 0 to 9 are exactly the red region of a 30 x 20 picture.
            uint8_t* pixel = bitmap->ScanLine(y) + x * 3;
            pixel[0] = pixel[1] = pixel[2] = 0;
        }
    // RGBToPicture reads the RGB picture, not the bitmap, so without this copy the edit would be
    // lost.
    converter.BitmapToRGB();
    engine::TFramePtr back = AllocFrame(AV_PIX_FMT_YUV420P, width, height);
    ASSERT_TRUE(converter.RGBToPicture(back->data, back->linesize, AV_PIX_FMT_YUV420P, width, height))
        << converter.LastErrMsg();
    // Black in studio range is Y 16 with neutral chroma.
    ExpectYuvAt(back.get(), 4, 4, Yuv{16, 128, 128});
    // The red probe is left out because its region is now black; V 240 occurs in no other test
    // colour.
    for (const Probe& p : Probes(width, height))
        if (p.Source.V != YuvRed.V) ExpectYuvAt(back.get(), p.X, p.Y, p.Source);
}

TEST_F(FormatConverterTest, BufferOnlyGrows) {
    engine::TFormatConverter converter;
    engine::TFramePtr large = MakeYuvFrame(640, 360);
    engine::TFramePtr small = MakeYuvFrame(160, 90);
    ASSERT_TRUE(converter.PictureToRGB(large->data, large->linesize, AV_PIX_FMT_YUV420P, 640, 360, false));
    void* buffer = converter.DIB()->bmBits;
    ASSERT_TRUE(converter.PictureToRGB(small->data, small->linesize, AV_PIX_FMT_YUV420P, 160, 90, true));
    // The small picture needs 57600 bytes and the large one took 921600, so the same memory must
    // be kept.
    EXPECT_EQ(converter.DIB()->bmBits, buffer);
    // This is 160 pixels of 4 bytes; that it equals the large picture's width in pixels is a
    // coincidence.
    EXPECT_EQ(converter.DIB()->bmWidthBytes, 640);
    EXPECT_EQ(converter.Bitmap()->Width(), 160);
    for (const Probe& p : Probes(160, 90))
        ExpectNear(converter.Bitmap()->ScanLine(p.Y) + p.X * 4, p.Colour, "small after large");
}

// Widths that are no whole block of the scaler's vector code: every pixel
// of every line is converted, none keeps what the buffer held before.
TEST_F(FormatConverterTest, EveryPixelOfAnyWidthIsConverted) {
    for (const int bits : {32, 24}) {
        engine::TFormatConverter converter;
        converter.SetBitsPixel(bits);
        const int bytes = bits / 8;
        // A white picture first fills the buffer that the narrower ones reuse.
        engine::TFramePtr white = GreyFrame(256, 64, YuvWhite.Y);
        ASSERT_TRUE(converter.PictureToRGB(white->data, white->linesize, AV_PIX_FMT_YUV420P, 256, 64, true));
        // None is a multiple of 16, one is odd and 6 is shorter than a single block. All stay
        // below 256, so the buffer filled by the white picture is large enough for each.
        for (const int width : {180, 181, 30, 250, 6}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " wide");
            engine::TFramePtr black = GreyFrame(width, 64, 16);
            ASSERT_TRUE(converter.PictureToRGB(black->data, black->linesize, AV_PIX_FMT_YUV420P, width, 64, true));
            int lit = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* pixel = converter.Bitmap()->ScanLine(y) + x * bytes;
                    // A converted black pixel sums to about 0 and a leftover white one to about
                    // 765, so the limit of 24 separates them clearly. Counting gives one failure
                    // per width instead of one per pixel.
                    if (pixel[0] + pixel[1] + pixel[2] > 3 * RgbTolerance) ++lit;
                }
            EXPECT_EQ(lit, 0) << "pixels left as the picture before had them";
        }
    }
}

TEST_F(FormatConverterTest, FormatSettings) {
    engine::TFormatConverter converter;
    struct Case {
        int Bits;
        plat::TPixelFormat Format;
        int ReadBack;
    } cases[] = {{8, plat::pf8bit, 8},    {16, plat::pf16bit, 16},
                 {15, plat::pf15bit, 16}, {16, plat::pf15bit, 16}, // the same bit count: left as it is
                 {24, plat::pf24bit, 24}, {32, plat::pf32bit, 32}};
    // The cases share one converter and their order matters: 16 selects pf16bit after 8, but keeps
    // pf15bit after 15, since that format already reads back as 16.
    for (const Case& c : cases) {
        converter.SetBitsPixel(c.Bits);
        EXPECT_EQ(converter.BMPPixFmt(), c.Format) << c.Bits;
        EXPECT_EQ(converter.BitsPixel(), c.ReadBack) << c.Bits;
        EXPECT_EQ(converter.Bitmap()->PixelFormat(), c.Format) << c.Bits;
    }

    try {
        converter.SetBitsPixel(12);
        // Reached only if nothing was thrown. The explicit try block allows the message to be
        // compared as well as the exception type.
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
    }
    try {
        converter.SetBMPPixFmt(plat::pf1bit);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid PixelFormat 1");
    }
    // The last case of the table left the converter at 32 bits.
    EXPECT_EQ(converter.BMPPixFmt(), plat::pf32bit); // unchanged by the failures
    EXPECT_EQ(converter.sws_flags(), SWS_BICUBIC);

    // A format change empties the converter.
    engine::TFramePtr source = MakeYuvFrame(64, 32);
    ASSERT_TRUE(converter.PictureToRGB(source->data, source->linesize, AV_PIX_FMT_YUV420P, 64, 32, false));
    converter.SetBMPPixFmt(plat::pf16bit);
    // The old pixels do not fit the new format, so a new PictureToRGB is needed before anything
    // can be read or copied.
    EXPECT_EQ(converter.RGBPictureRef(), nullptr);
    EXPECT_EQ(converter.DIB()->bmBits, nullptr);
}

TEST_F(FormatConverterTest, ScalerFailure) {
    engine::TFormatConverter converter;
    engine::TFramePtr source = MakeYuvFrame(64, 32);
    // No format at all, and a hardware format the scaler cannot read.
    for (AVPixelFormat format : {AV_PIX_FMT_NONE, AV_PIX_FMT_VAAPI}) {
        EXPECT_FALSE(converter.PictureToRGB(source->data, source->linesize, format, 64, 32, true)) << format;
        EXPECT_EQ(converter.LastErrMsg(), "Cannot initialize the toRGB conversion context");
        EXPECT_EQ(converter.RGBPictureRef(), nullptr);
    }

    // RGBToPicture needs a converted picture to read from; with one in place, the failures below
    // come from the target format alone.
    ASSERT_TRUE(converter.PictureToRGB(source->data, source->linesize, AV_PIX_FMT_YUV420P, 64, 32, false));
    engine::TFramePtr back = AllocFrame(AV_PIX_FMT_YUV420P, 64, 32);
    for (AVPixelFormat format : {AV_PIX_FMT_NONE, AV_PIX_FMT_VAAPI}) {
        EXPECT_FALSE(converter.RGBToPicture(back->data, back->linesize, format, 64, 32)) << format;
        EXPECT_EQ(converter.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
    }
    // The converter still works afterwards.
    EXPECT_TRUE(converter.RGBToPicture(back->data, back->linesize, AV_PIX_FMT_YUV420P, 64, 32));
    // Row 24 of 32 lies in the white lower half.
    ExpectYuvAt(back.get(), 32, 24, YuvWhite);
}

TEST_F(FormatConverterTest, CopyBeforeConversionAsserts) {
    // This style runs the test binary anew for each death check instead of continuing in a forked
    // copy, which could deadlock if other threads held locks at the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            engine::TFormatConverter converter;
            converter.RGBToBitmap();
        },
        "copy before conversion");
    EXPECT_DEATH(
        {
            engine::TFormatConverter converter;
            converter.BitmapToRGB();
        },
        "copy before conversion");
}

} // namespace
