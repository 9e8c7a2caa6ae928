#include "platform/graphics/bitmap32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "platform/graphics/blend.h"
#include "platform/graphics/color.h"
#include "tests/support/test_fonts.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using plat::TBitmap32;
using plat::TColor32;

// Paints a bitmap from rows of pixels.
void Fill(TBitmap32& B, std::initializer_list<std::initializer_list<TColor32>> Rows) {
    B.SetSize(static_cast<int>(Rows.begin()->size()), static_cast<int>(Rows.size()));
    int y = 0;
    for (const auto& row : Rows) {
        int x = 0;
        for (TColor32 c : row)
            B.Pixel(x++, y) = c;
        ++y;
    }
}

TEST(Color, VclColoursBecomeArgb) {
    EXPECT_EQ(plat::Color32(plat::clRed), 0xFFFF0000u);
    EXPECT_EQ(plat::Color32(plat::clBlue, 128), 0x800000FFu);
    EXPECT_EQ(plat::Color32(plat::clBlue, 255), 0xFF0000FFu);
    // A high byte other than a system colour's is not part of the colour.
    EXPECT_EQ(plat::Color32(0x01FFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(plat::Color32(plat::clBtnFace), 0xFFF0F0F0u);
    EXPECT_EQ(plat::Color32(plat::clHighlight), 0xFF0078D7u);
    EXPECT_EQ(plat::WinColor(0x80123456u), 0x563412);
}

// The pixel rules of copies: source pixel F over destination pixel B.
TEST(Blend, OpaqueBlendAndMergeWithMasterAlpha) {
    struct Case {
        const char* Name;
        plat::TDrawMode Draw;
        plat::TCombineMode Combine;
        uint8_t Master;
        TColor32 F, B, Expected;
    } cases[] = {
        {"opaque ignores alpha and master", plat::dmOpaque, plat::cmBlend, 128, 0x80FF0000, 0xFF0000FF, 0x80FF0000},
        {"blend, opaque source", plat::dmBlend, plat::cmBlend, 255, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000},
        {"blend, clear source", plat::dmBlend, plat::cmBlend, 255, 0x00FF0000, 0xFF0000FF, 0xFF0000FF},
        {"blend, half source", plat::dmBlend, plat::cmBlend, 255, 0x80FF0000, 0xFF0000FF, 0xFF80007F},
        {"blend, master halves", plat::dmBlend, plat::cmBlend, 128, 0xFFFF0000, 0xFF0000FF, 0xFF80007F},
        {"blend, master zero", plat::dmBlend, plat::cmBlend, 0, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF},
        // Blend takes the ground for opaque: on a clear pixel the colour darkens.
        {"blend onto clear", plat::dmBlend, plat::cmBlend, 255, 0x80FF0000, 0x00000000, 0x80800000},
        {"merge onto clear", plat::dmBlend, plat::cmMerge, 255, 0x80FF0000, 0x00000000, 0x80FF0000},
        {"merge onto opaque", plat::dmBlend, plat::cmMerge, 255, 0x80FF0000, 0xFF0000FF, 0xFF80007F},
        {"merge, both half", plat::dmBlend, plat::cmMerge, 255, 0x80FF0000, 0x800000FF, 0xC0AA0055},
        {"merge, master halves", plat::dmBlend, plat::cmMerge, 128, 0xFFFF0000, 0x800000FF, 0xC0AA0055},
        {"merge, clear source", plat::dmBlend, plat::cmMerge, 255, 0x00FF0000, 0x800000FF, 0x800000FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::TransferPixel(c.F, c.B, c.Draw, c.Combine, c.Master), c.Expected) << c.Name;
        // The same through a bitmap copy.
        TBitmap32 src(1, 1), dst(1, 1);
        src.Pixel(0, 0) = c.F;
        src.SetDrawMode(c.Draw);
        src.SetCombineMode(c.Combine);
        src.SetMasterAlpha(c.Master);
        dst.Pixel(0, 0) = c.B;
        src.DrawTo(dst, 0, 0);
        EXPECT_EQ(dst.Pixel(0, 0), c.Expected) << c.Name << " (copy)";
    }
}

TEST(Bitmap32, SizeClipAndClippedWrites) {
    TBitmap32 b(4, 3);
    EXPECT_EQ(b.ClipRect(), plat::Rect(0, 0, 4, 3));
    b.SetClipRect({1, 1, 10, 10});
    EXPECT_EQ(b.ClipRect(), plat::Rect(1, 1, 4, 3));
    b.FillRectS({0, 0, 4, 3}, 0xFF112233);
    EXPECT_EQ(b.Pixel(0, 0), 0u);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF112233u);
    b.SetPixelS(0, 2, 0xFFFFFFFF);
    b.SetPixelS(9, 9, 0xFFFFFFFF);
    EXPECT_EQ(b.Pixel(0, 2), 0u);
    EXPECT_EQ(b.PixelS(-1, 0), b.OuterColor());

    // Resizing clears and resets the clip; the same size keeps the pixels.
    b.SetSize(4, 3);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF112233u);
    b.SetSize(2, 2);
    EXPECT_EQ(b.Pixel(1, 1), 0u);
    EXPECT_EQ(b.ClipRect(), plat::Rect(0, 0, 2, 2));
    // A window's picture sized step by step, within its room and past it, is cleared too.
    for (const auto& [w, h] : {std::pair{40, 30}, {41, 30}, {45, 31}, {44, 31}, {60, 40}, {0, 0}, {3, 3}}) {
        b.FillRectS(b.BoundsRect(), 0xFF445566);
        b.SetSizeWithRoom(w, h);
        EXPECT_EQ(b.ClipRect(), b.BoundsRect());
        EXPECT_EQ(std::count(b.Bits(), b.Bits() + w * h, 0u), w * h) << w << "x" << h;
    }
    b.SetSize(5, 0);
    EXPECT_TRUE(b.Empty());
    EXPECT_THROW(b.SetSize(-1, 2), plat::Exception);
}

TEST(Bitmap32DeathTest, PixelAccessOutsideAsserts) {
    TBitmap32 b(2, 2);
    EXPECT_DEATH((void)b.Pixel(2, 0), "");
    EXPECT_DEATH((void)b.ScanLine(-1), "");
}

TEST(Bitmap32, FrameAndLinesLeaveTheirLastPoint) {
    TBitmap32 b(6, 6);
    b.FrameRectS({1, 1, 5, 5}, 0xFFFFFFFF);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool onFrame = (x >= 1 && x <= 4 && y >= 1 && y <= 4) && (x == 1 || x == 4 || y == 1 || y == 4);
            EXPECT_EQ(b.Pixel(x, y), onFrame ? 0xFFFFFFFFu : 0u) << x << "," << y;
        }
    }

    TBitmap32 l(6, 3);
    l.LineS(0, 0, 4, 0, 0xFF00FF00);
    EXPECT_EQ(l.Pixel(3, 0), 0xFF00FF00u);
    EXPECT_EQ(l.Pixel(4, 0), 0u);
    l.LineS(0, 2, 4, 2, 0xFF00FF00, true);
    EXPECT_EQ(l.Pixel(4, 2), 0xFF00FF00u);

    TBitmap32 a(5, 5);
    a.Clear(0xFF000000);
    a.LineAS(0, 1, 4, 1, 0xFFFF0000);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(a.Pixel(x, 1), 0xFFFF0000u) << x;
    EXPECT_EQ(a.Pixel(4, 1), 0xFF000000u);
    EXPECT_EQ(a.Pixel(1, 0), 0xFF000000u);
    EXPECT_EQ(a.Pixel(1, 2), 0xFF000000u);
    a.LineAS(0, 0, 3, 3, 0xFF0000FF);
    EXPECT_EQ(a.Pixel(2, 2), 0xFF0000FFu);
    EXPECT_EQ(a.Pixel(3, 3), 0xFF000000u);
}

TEST(Bitmap32, NearestStretchRepeatsPixels) {
    TBitmap32 src;
    Fill(src, {{0xFF000001, 0xFF000002}, {0xFF000003, 0xFF000004}});
    TBitmap32 dst(4, 4);
    src.DrawTo(dst, plat::Rect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dst.Pixel(x, y), 0xFF000001u + (y / 2) * 2 + x / 2) << x << "," << y;

    // Shrinking to one pixel per two keeps the pixel each one's centre falls on.
    TBitmap32 row;
    Fill(row, {{1, 2, 3, 4, 5, 6}});
    TBitmap32 small(3, 1);
    row.DrawTo(small, plat::Rect(0, 0, 3, 1));
    EXPECT_EQ(small.Pixel(0, 0), 2u);
    EXPECT_EQ(small.Pixel(2, 0), 6u);
}

TEST(Bitmap32, CopiesStayInsideClipAndSource) {
    TBitmap32 src(4, 4);
    src.Clear(0xFFABCDEF);
    TBitmap32 dst(8, 4);
    dst.SetClipRect({0, 0, 5, 4});
    // The part of the source rectangle left of the bitmap moves the destination with it.
    src.DrawTo(dst, plat::Rect(0, 0, 6, 4), plat::Rect(-2, 0, 4, 4));
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(dst.Pixel(x, 1), (x >= 2 && x < 5) ? 0xFFABCDEFu : 0u) << x;
}

TEST(Bitmap32, LinearAndDraftResamplersBlendNeighbours) {
    TBitmap32 src;
    Fill(src, {{0xFF000000, 0xFFFFFFFF}});
    for (const char* name : {"TLinearResampler", "TDraftResampler"}) {
        src.SetResamplerClassName(name);
        EXPECT_EQ(src.ResamplerClassName(), name);
        TBitmap32 dst(8, 1);
        src.DrawTo(dst, plat::Rect(0, 0, 8, 1));
        EXPECT_EQ(dst.Pixel(0, 0), 0xFF000000u) << name;
        EXPECT_EQ(dst.Pixel(7, 0), 0xFFFFFFFFu) << name;
        const uint8_t mid = plat::RedComponent(dst.Pixel(4, 0));
        EXPECT_GT(mid, 0x20) << name;
        EXPECT_LT(mid, 0xE0) << name;
    }
    // Averaging ignores the colour of clear pixels.
    TBitmap32 halo;
    Fill(halo, {{0x00000000, 0xFFFF0000, 0xFFFF0000, 0x00000000}});
    halo.SetResamplerClassName("TDraftResampler");
    TBitmap32 one(2, 1);
    halo.DrawTo(one, plat::Rect(0, 0, 2, 1));
    EXPECT_EQ(one.Pixel(0, 0) & 0x00FFFFFFu, 0x00FF0000u);
    EXPECT_EQ(plat::AlphaComponent(one.Pixel(0, 0)), 128);

    EXPECT_THROW(src.SetResamplerClassName("TKernelResampler"), plat::Exception);
}

TEST(Bitmap32, AssignCopiesPixelsModesAndSvgSource) {
    TBitmap32 src(3, 2);
    src.Clear(0x80102030);
    src.SetDrawMode(plat::dmBlend);
    src.SetCombineMode(plat::cmMerge);
    src.SetMasterAlpha(77);
    src.SetResamplerClassName("TDraftResampler");
    src.SetFrameCount(3);
    src.SetSvgSource("<svg/>");
    src.Font().SetName("Some Face");
    TBitmap32 dst;
    EXPECT_EQ(dst.FrameCount(), 1);
    EXPECT_FALSE(dst.IsSvg());
    int changes = 0;
    dst.OnChange = [&](TBitmap32*) { ++changes; };
    dst.Assign(src);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Pixel(2, 1), 0x80102030u);
    EXPECT_EQ(dst.DrawMode(), plat::dmBlend);
    EXPECT_EQ(dst.CombineMode(), plat::cmMerge);
    EXPECT_EQ(dst.MasterAlpha(), 77);
    EXPECT_EQ(dst.ResamplerClassName(), "TDraftResampler");
    EXPECT_EQ(dst.FrameCount(), 3);
    EXPECT_TRUE(dst.IsSvg());
    EXPECT_EQ(dst.SvgSource(), "<svg/>");
    EXPECT_EQ(dst.Font().Name(), "Some Face");
}

uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

TEST(Bmp, SavesTheResourceLayoutAndLoadsItBack) {
    TBitmap32 b;
    Fill(b, {{0x11223344, 0x55667788}, {0x99AABBCC, 0x00000000}});
    std::stringstream out;
    b.SaveToStream(out);
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 54u + 16u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bytes, 2), 70u);
    EXPECT_EQ(bytes.substr(6, 4), "GR32");
    EXPECT_EQ(Le32(bytes, 10), 54u);
    EXPECT_EQ(Le32(bytes, 14), 40u);
    EXPECT_EQ(Le32(bytes, 18), 2u);
    EXPECT_EQ(Le32(bytes, 22), 2u); // positive: bottom-up
    EXPECT_EQ(Le32(bytes, 28) & 0xFFFF, 32u);
    EXPECT_EQ(Le32(bytes, 34), 16u);
    // The bottom row comes first, blue green red alpha.
    EXPECT_EQ(Le32(bytes, 54), 0x99AABBCCu);
    EXPECT_EQ(Le32(bytes, 62), 0x11223344u);

    TBitmap32 back;
    std::stringstream in(bytes);
    back.LoadFromStream(in);
    ASSERT_EQ(back.Width(), 2);
    ASSERT_EQ(back.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(back.Pixel(x, y), b.Pixel(x, y));
}

TEST(Bmp, LoadsTopDown24BitOpaque) {
    // 3 x 2, 24 bits, rows padded to 12 bytes, stored top-down.
    std::string f = "BM";
    auto put32 = [&](uint32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.append(reinterpret_cast<const char*>(&v), 2); };
    put32(54 + 24);
    put32(0);
    put32(54);
    put32(40);
    put32(3);
    put32(static_cast<uint32_t>(-2));
    put16(1);
    put16(24);
    for (int i = 0; i < 6; ++i)
        put32(0);
    const unsigned char px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    f.append(reinterpret_cast<const char*>(px), sizeof px);
    TBitmap32 b;
    std::stringstream in(f);
    b.LoadFromStream(in);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixel(0, 0), 0xFF030201u);
    EXPECT_EQ(b.Pixel(2, 1), 0xFF121110u);
}

TEST(Bmp, RejectsWhatIsNotABitmapAndKeepsThePicture) {
    TBitmap32 good(1, 1);
    std::stringstream ok;
    good.SaveToStream(ok);
    const std::string valid = ok.str();
    std::string wrongBits = valid;
    wrongBits[28] = 8;
    for (const std::string& bad :
         {std::string("XX not a bitmap"), valid.substr(0, 40), valid.substr(0, 56), wrongBits}) {
        TBitmap32 b(2, 2);
        b.Clear(0xFF010203);
        std::stringstream in(bad);
        EXPECT_THROW(b.LoadFromStream(in), plat::Exception);
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.Pixel(1, 1), 0xFF010203u);
    }
    TBitmap32 b;
    EXPECT_THROW(b.LoadFromFile("/nonexistent/picture.bmp"), plat::Exception);
}

} // namespace
