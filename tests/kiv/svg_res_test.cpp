/*
 * Checks the bitmap strips that the resource manager renders, each a row of equal frames side by
 * side, one for each state of a control. The tests set a factor, ask for a strip and look at its
 * size, at the number of renderings so far or at single pixels. A strip is rendered when first
 * asked for and kept until the factor changes. Fixed pixel positions are used only at factor 1.0,
 * where a caption button's frame is 46 pixels wide and a check box's 24.
 */
#include "ui/KivUI/svg_res.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace kiv;
using S = TKivSvgResManager;

// Halves round to the even number: a caption button's height of 30 gives 37.5 and so 38 at 1.25,
// but 52.5 and so 52 at 1.75. Its strip width scales as a whole, 184 * 1.25 = 230, while the small
// arrows round one frame first: 7 * 1.25 = 8.75 gives 9, and four of them 36.
TEST(KivSvgRes, SizesByStripKindAndFactor) {
    struct Case {
        S::TStrip Strip;
        double F;
        int W, H;
    } cases[] = {
        {S::srCheckBox, 1.0, 96, 12},       {S::srCheckBox, 1.5, 144, 18},  {S::srRadioBox, 1.25, 15 * 8, 15},
        {S::srHalfCheck, 1.0, 144, 12},     {S::srCheck, 1.25, 20, 20},     {S::srRadio, 2.0, 32, 32},
        {S::srArrowDown, 1.25, 18 * 4, 18}, {S::srArrowLeft, 1.5, 84, 21},  {S::srArrowDownSmall, 1.25, 36, 9},
        {S::srArrowUpSmall, 1.0, 28, 7},    {S::srBtnClose, 1.25, 230, 38}, {S::srBtnSkin, 1.0, 184, 30},
        {S::srBtnMax, 1.75, 322, 52},
    };
    // One manager serves all the cases, so each size must also come out right after a different
    // factor was in use.
    S res;
    for (const Case& c : cases) {
        res.SetDfactor(c.F);
        const plat::TBitmap32& b = res.Strip(c.Strip);
        EXPECT_EQ(b.Width(), c.W) << S::StripName(c.Strip) << " at " << c.F;
        EXPECT_EQ(b.Height(), c.H) << S::StripName(c.Strip) << " at " << c.F;
    }
}

TEST(KivSvgRes, TheSameFactorKeepsTheCacheAnotherRendersAgain) {
    S res;
    EXPECT_EQ(res.Dfactor(), 1.0);
    res.CheckBox();
    res.BtnClose();
    EXPECT_EQ(res.RenderCount(), 2);
    res.CheckBox();
    res.SetDfactor(1.0);
    res.BtnClose();
    EXPECT_EQ(res.RenderCount(), 2);
    res.SetDfactor(1.5);
    // The operands of && run in order, so the strip is rendered before the count is read. The
    // count rises by one only: the close button's strip is not rendered until someone asks for it.
    EXPECT_TRUE(res.CheckBox().Width() == 144 && res.RenderCount() == 3);
    res.CheckBox();
    EXPECT_EQ(res.RenderCount(), 3);
    // The global accessor hands out one shared instance.
    EXPECT_EQ(&KivSvgRes(), &KivSvgRes());
}

// Compares the four channels one by one, alpha included. The casts to int let a difference go
// below zero before abs.
bool Near(plat::TColor32 C, plat::TColor32 Want, int Tol = 6) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(int((C >> s) & 0xFF) - int((Want >> s) & 0xFF)) > Tol) return false;
    return true;
}

TEST(KivSvgRes, ColoursInsideFrames) {
    S res;
    const plat::TBitmap32& close = res.BtnClose();
    EXPECT_EQ(plat::AlphaComponent(close.Pixel(2, 2)), 0) << "first frame: transparent corner";
    // Frame k starts at x = 46 * k, so this is 3 pixels into the second frame, the hover state.
    EXPECT_TRUE(Near(close.Pixel(46 + 3, 3), 0xFFFF8787)) << std::hex << close.Pixel(49, 3);
    EXPECT_TRUE(Near(close.Pixel(92 + 3, 3), 0xFFFF5252)) << std::hex << close.Pixel(95, 3);
    // (23, 15) is the middle of a 46 by 30 frame; the wide tolerance allows for smoothing where
    // the strokes cross.
    EXPECT_TRUE(Near(close.Pixel(46 + 23, 15), 0xFFFFFFFF, 40)) << "white cross at the centre";
    // Caption buttons hover at about 20 % and press at about 30 % of #AEAEAE.
    const plat::TBitmap32& min = res.BtnMin();
    // 20 % of 255 is 51; the 30 % checked next is 76.5, taken as 77.
    EXPECT_NEAR(plat::AlphaComponent(min.Pixel(46 + 3, 3)), 51, 3);
    EXPECT_NEAR(plat::AlphaComponent(min.Pixel(92 + 3, 3)), 77, 3);
    // Check box: hover border blue, pressed face pale, disabled face light grey.
    const plat::TBitmap32& box = res.CheckBox();
    EXPECT_TRUE(Near(box.Pixel(24 + 1, 6), 0xFF5397FF, 12)) << std::hex << box.Pixel(25, 6);
    EXPECT_TRUE(Near(box.Pixel(48 + 3, 3), 0xFFF5F8FC)) << std::hex << box.Pixel(51, 3);
    EXPECT_TRUE(Near(box.Pixel(72 + 3, 3), 0xFFE9E9E9)) << std::hex << box.Pixel(75, 3);
}

// Every frame has ink of its own and none reaches the first or last column
// of its cell (what differs from the cell's corner pixel counts as ink), so
// no shape runs across a cell boundary.
TEST(KivSvgRes, EveryFrameInkStaysInItsCell) {
    S res;
    for (double f : {1.0, 2.0}) {
        res.SetDfactor(f);
        for (int i = 0; i < S::srCount; ++i) {
            const auto strip = static_cast<S::TStrip>(i);
            const plat::TBitmap32& b = res.Strip(strip);
            const int frames = S::Frames(strip), cell = b.Width() / frames;
            // The width must divide evenly or the cell borders below would be wrong. That holds at
            // these whole factors; at 1.25 a 184 pixel strip becomes 230, which four frames do not
            // divide.
            ASSERT_EQ(cell * frames, b.Width()) << S::StripName(strip);
            for (int k = 0; k < frames; ++k) {
                const int x0 = k * cell;
                // Each cell supplies its own ground colour, so strips with a filled background are
                // measured as well as transparent ones.
                const plat::TColor32 ground = b.Pixel(x0, 0);
                int ink = 0, edge = 0;
                for (int y = 0; y < b.Height(); ++y)
                    for (int x = x0; x < x0 + cell; ++x)
                        if (!Near(b.Pixel(x, y), ground, 100)) {
                            // One channel more than 100 away from the ground makes ink, so faint
                            // smoothing at a shape's edge is not counted.
                            ++ink;
                            if (x == x0 || x == x0 + cell - 1) ++edge;
                        }
                EXPECT_GT(ink, 0) << S::StripName(strip) << " frame " << k << " at " << f;
                EXPECT_EQ(edge, 0) << S::StripName(strip) << " frame " << k << " at " << f;
            }
        }
    }
}

} // namespace
