#include "ui/KivUI/bmp32_effect.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/graphics/transform.h"

namespace {

using kiv::KivEffectTable;
using plat::TBitmap32;
using plat::TColor32;

constexpr int W = 400, H = 300;

// Every pixel says where it came from: its column, its row and which picture.
TColor32 Code(int X, int Y, bool New) {
    return 0xFF000000u | static_cast<uint32_t>(X) | (static_cast<uint32_t>(Y) << 10) | (New ? 1u << 20 : 0u);
}
bool IsNew(TColor32 C) {
    return (C >> 20) & 1;
}

void Fill(TBitmap32& B, int Width, int Height, bool New) {
    B.SetSize(Width, Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            B.Pixel(x, y) = Code(x, y, New);
}

// One frame as the transfer effect composes it: the old picture in Display,
// the new one with its blend and merge settings.
struct Frame {
    TBitmap32 Display, Image;
    Frame(int Effect, int P, int Width = W, int Height = H, int Step = 4) {
        Fill(Display, Width, Height, false);
        Fill(Image, Width, Height, true);
        Image.SetDrawMode(plat::dmBlend);
        Image.SetCombineMode(plat::cmMerge);
        KivEffectTable[static_cast<size_t>(Effect)].Proc(Display, Image, Display.BoundsRect(), Step, P);
    }
    TColor32 At(int X, int Y) const { return Display.Pixel(X, Y); }
    // Pixels that show the new picture at their own place.
    int NewInPlace() const {
        int n = 0;
        for (int y = 0; y < Display.Height(); ++y)
            for (int x = 0; x < Display.Width(); ++x)
                n += Display.Pixel(x, y) == Code(x, y, true);
        return n;
    }
    int OldInPlace() const {
        int n = 0;
        for (int y = 0; y < Display.Height(); ++y)
            for (int x = 0; x < Display.Width(); ++x)
                n += Display.Pixel(x, y) == Code(x, y, false);
        return n;
    }
    // Pixels taken from the new picture, wherever from.
    int NewAnywhere() const {
        int n = 0;
        for (int y = 0; y < Display.Height(); ++y)
            for (int x = 0; x < Display.Width(); ++x)
                n += IsNew(Display.Pixel(x, y));
        return n;
    }
};

std::string Name(int Effect) {
    return std::to_string(Effect) + " " + KivEffectTable[static_cast<size_t>(Effect)].Name;
}

TEST(Bmp32Effect, NamesByPosition) {
    const char* names[] = {"Unroll from Left",
                           "Unroll from Right",
                           "Unroll from Top",
                           "Unroll from Bottom",
                           "Slide in from Left",
                           "Slide in from Right",
                           "SlideinfromTop",
                           "Slide in from Bottom",
                           "Push Left",
                           "Push Right",
                           "Push Up",
                           "Push Down",
                           "Pivot from TopLeft",
                           "Pivot from BottomLeft",
                           "Pivot from TopRight",
                           "Pivot from BottomRight",
                           "Fade",
                           "RectShred",
                           "SweepClockwise",
                           "RandomSquares",
                           "RectRotational",
                           "TriangleShred",
                           "Speckle Appear From Right",
                           "Speckle Appear From Left",
                           "Speckle Appear From Bottom",
                           "Speckle Appear From Top"};
    ASSERT_EQ(KivEffectTable.size(), 27u);
    EXPECT_EQ(KivEffectTable[0].Proc, nullptr);
    for (int v = 1; v <= kiv::KivEffectCount; ++v) {
        EXPECT_STREQ(KivEffectTable[static_cast<size_t>(v)].Name, names[v - 1]);
        EXPECT_NE(KivEffectTable[static_cast<size_t>(v)].Proc, nullptr);
    }
}

TEST(Bmp32Effect, EndsShowTheNewPictureAndStartsTheOld) {
    const int all = W * H;
    for (int v = 1; v <= kiv::KivEffectCount; ++v) {
        const bool speckle = v >= 23;
        const bool seams = v == 18 || v == 22; // the block grids fall short by a pixel here and there
        const Frame end(v, 100);
        if (seams)
            EXPECT_GE(end.NewInPlace(), all * 96 / 100) << Name(v);
        else
            EXPECT_EQ(end.NewInPlace(), all) << Name(v);
        const Frame start(v, 0);
        if (speckle) {
            // Only speckles, within the first tenth from the growing edge.
            EXPECT_EQ(start.NewInPlace() + start.OldInPlace(), all) << Name(v);
            EXPECT_LE(start.NewInPlace(), all / 10) << Name(v);
        } else {
            EXPECT_EQ(start.OldInPlace(), all) << Name(v);
        }
    }
}

TEST(Bmp32Effect, NewShareNeverFallsAsProgressRises) {
    for (int v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 18, 19, 20, 22}) {
        int last = -1;
        for (int p = 0; p <= 100; ++p) {
            const int share = Frame(v, p).NewAnywhere();
            EXPECT_GE(share, last) << Name(v) << " at " << p;
            last = share;
        }
        EXPECT_GT(last, 0) << Name(v);
    }
}

TEST(Bmp32Effect, GeometrySpotChecks) {
    struct Spot {
        int Effect, P, X, Y;
        bool New;
        int SrcX, SrcY;
    };
    const Spot spots[] = {
        // Push Left at 25: X = 100.
        {9, 25, 0, 7, false, 100, 7},
        {9, 25, 299, 7, false, 399, 7},
        {9, 25, 300, 7, true, 0, 7},
        {9, 25, 399, 7, true, 99, 7},
        {10, 25, 100, 7, false, 0, 7},
        {10, 25, 0, 7, true, 300, 7},
        // Push Up / Down at 50: Y = 150.
        {11, 50, 5, 0, false, 5, 150},
        {11, 50, 5, 150, true, 5, 0},
        {12, 50, 5, 150, false, 5, 0},
        {12, 50, 5, 0, true, 5, 150},
        // Slides.
        {5, 25, 0, 9, true, 300, 9},
        {5, 25, 99, 9, true, 399, 9},
        {5, 25, 100, 9, false, 100, 9},
        {6, 25, 99, 9, true, 99, 9},
        {6, 25, 100, 9, false, 100, 9},
        {7, 50, 3, 0, true, 3, 150},
        {7, 50, 3, 149, true, 3, 299},
        {7, 50, 3, 150, false, 3, 150},
        {8, 50, 3, 150, true, 3, 0},
        {8, 50, 3, 149, false, 3, 149},
        // Unroll from Left at 50: X = 200, the roll 40 wide mirrors columns 240..279.
        {1, 50, 199, 4, true, 199, 4},
        {1, 50, 200, 4, true, 279, 4},
        {1, 50, 239, 4, true, 240, 4},
        {1, 50, 240, 4, false, 240, 4},
        // Unroll from Right at 50: the roll over 160..199 mirrors 120..159.
        {2, 50, 200, 4, true, 200, 4},
        {2, 50, 160, 4, true, 159, 4},
        {2, 50, 199, 4, true, 120, 4},
        {2, 50, 159, 4, false, 159, 4},
        // Unroll from Top at 50: Y = 150, the roll 30 high mirrors rows 180..209.
        {3, 50, 6, 149, true, 6, 149},
        {3, 50, 6, 150, true, 6, 209},
        {3, 50, 6, 179, true, 6, 180},
        {3, 50, 6, 180, false, 6, 180},
        // Unroll from Bottom at 50: the roll over 120..149 mirrors rows 90..119.
        {4, 50, 6, 150, true, 6, 150},
        {4, 50, 6, 120, true, 6, 119},
        {4, 50, 6, 149, true, 6, 90},
        {4, 50, 6, 119, false, 6, 119},
    };
    for (const Spot& s : spots)
        EXPECT_EQ(Frame(s.Effect, s.P).At(s.X, s.Y), Code(s.SrcX, s.SrcY, s.New))
            << Name(s.Effect) << " at " << s.P << ": (" << s.X << ", " << s.Y << ")";
}

TEST(Bmp32Effect, BlockSizesAndShredSeams) {
    const auto e = kiv::bmp32_effect::EffectExtents({0, 0, W, H}, 4, 100);
    EXPECT_EQ(e.S, 18);
    EXPECT_EQ(e.X, W);
    EXPECT_EQ(e.Y, H);
    // RectShred at 100 with S2 = 9: cells 44 x 32 on rows 33 apart, so the
    // rows 16, 49, ... keep the old picture and nothing else does.
    const Frame f(18, 100);
    for (int y = 0; y < H; ++y) {
        const bool seam = y % 33 == 16 && y < 9 * 33;
        EXPECT_EQ(f.At(123, y), Code(123, y, !seam)) << y;
    }
    // Portrait pictures take the height as the long side.
    const auto p = kiv::bmp32_effect::EffectExtents({0, 0, 300, 400}, 4, 25);
    EXPECT_EQ(p.Y, 100);
    EXPECT_EQ(p.X, 75);
    EXPECT_EQ(p.S, 18);
    // Step 0 and tiny pictures still get a block.
    EXPECT_EQ(kiv::bmp32_effect::EffectExtents({0, 0, 400, 300}, 0, 50).S, 1);
    for (int v : {18, 20, 22})
        EXPECT_GT(Frame(v, 100, 20, 15, 0).NewInPlace(), 20 * 15 * 9 / 10) << Name(v);
}

TEST(Bmp32Effect, RandomSquaresRepeatAndGrowWithoutTouchingTheSharedGenerator) {
    plat::GlobalRandom().SetSeed(12345);
    const Frame a(20, 40), b(20, 40), c(20, 70);
    EXPECT_EQ(plat::GlobalRandom().Seed(), 12345u);
    EXPECT_NE(&kiv::bmp32_effect::EffectRandom(), &plat::GlobalRandom());
    int grown = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(a.At(x, y), b.At(x, y));
            if (IsNew(a.At(x, y))) {
                ASSERT_TRUE(IsNew(c.At(x, y))) << x << "," << y;
            }
            grown += IsNew(c.At(x, y)) && !IsNew(a.At(x, y));
        }
    EXPECT_GT(grown, 0);
    EXPECT_GT(a.NewInPlace(), 0);
}

TEST(Bmp32Effect, SpecklesChangeFromFrameToFrame) {
    // They draw from the effects' generator without reseeding it.
    kiv::bmp32_effect::EffectRandom().SetSeed(1);
    const Frame a(23, 50), b(23, 50);
    EXPECT_NE(a.NewInPlace(), b.NewInPlace());
    // The solid part: everything left of X = 200 is new.
    for (int x = 0; x < 200; x += 7)
        EXPECT_EQ(a.At(x, 11), Code(x, 11, true)) << x;
}

TEST(Bmp32Effect, FadeMixesAndEndsAsAPlainCopy) {
    TBitmap32 display(4, 1), image(4, 1);
    display.Clear(0xFF000000);
    image.Clear(0xFFFFFFFF);
    KivEffectTable[17].Proc(display, image, display.BoundsRect(), 4, 50);
    EXPECT_NEAR(plat::RedComponent(display.Pixel(0, 0)), 128, 1);
    EXPECT_EQ(image.MasterAlpha(), 128);
    EXPECT_EQ(image.CombineMode(), plat::cmMerge);
    EXPECT_EQ(image.DrawMode(), plat::dmBlend);
    // 256 at the end: the picture itself, translucent pixels as they are.
    image.Clear(0x80102030);
    KivEffectTable[17].Proc(display, image, display.BoundsRect(), 4, 100);
    EXPECT_EQ(display.Pixel(3, 0), 0x80102030u);
    EXPECT_EQ(image.MasterAlpha(), 255);
}

TEST(Bmp32Effect, PivotsMatchTheGeneralTransform) {
    // The pivots step through the affine mapping row by row; the general
    // transform of the graphics layer is the reference.
    TBitmap32 image;
    Fill(image, 160, 120, true);
    image.SetDrawMode(plat::dmBlend);
    image.SetCombineMode(plat::cmMerge);
    for (double angle : {0.0, 9.0, 45.0, -63.0, 89.1}) {
        TBitmap32 fast, reference;
        Fill(fast, 160, 120, false);
        Fill(reference, 160, 120, false);
        KivEffectTable[13].Proc(fast, image, fast.BoundsRect(), 4, 100 - static_cast<int>(angle * 100 / 90));
        plat::TAffineTransformation t;
        t.SrcRect = {0, 0, 159, 119};
        t.Rotate(0, 120, static_cast<double>((100 - (100 - static_cast<int>(angle * 100 / 90))) * 90) / 100);
        plat::Transform(reference, image, t);
        int differ = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                differ += fast.Pixel(x, y) != reference.Pixel(x, y);
        EXPECT_LE(differ, 160 * 120 / 1000) << angle;
    }
    // Halfway the picture has swung in part of the way: some of each.
    const Frame half(16, 50);
    EXPECT_GT(half.NewAnywhere(), W * H / 10);
    EXPECT_GT(half.OldInPlace(), W * H / 10);
}

TEST(Bmp32Effect, EmptyPicturesDrawNothing) {
    for (int v = 1; v <= kiv::KivEffectCount; ++v) {
        TBitmap32 display, image;
        KivEffectTable[static_cast<size_t>(v)].Proc(display, image, display.BoundsRect(), 4, 50);
        EXPECT_TRUE(display.Empty()) << Name(v);
        Frame tiny(v, 60, 1, 1, 4); // one pixel: no division by zero, no stray write
        EXPECT_EQ(tiny.Display.Width(), 1);
    }
}

} // namespace
