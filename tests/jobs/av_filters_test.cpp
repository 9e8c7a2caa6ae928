/*
 * Checks the filter text that the eq, crop and watermark objects give, and what a watermark's
 * clone takes along. Each test sets public fields and reads the text back through build(), so the
 * order and number format of the fields are fixed here. The libraries play no part: no graph is
 * parsed.
 */
#include "jobs/av_filters.h"

#include <gtest/gtest.h>

#include "tests/support/comma_locale.h"

using namespace jobs;

namespace {

TEST(EqFilterTest, OneDecimalWithAPointInAnyLocale) {
    TVF_Eq eq;
    EXPECT_EQ(eq.FName, "eq");
    EXPECT_EQ(eq.build(), "eq=contrast=1.0:brightness=0.0:saturation=1.0");
    eq.contrast = 1.5f;
    eq.brightness = -0.3f;
    eq.saturation = 2.0f;
    EXPECT_EQ(eq.build(), "eq=contrast=1.5:brightness=-0.3:saturation=2.0");

    // A comma separates filters in a graph, so "contrast=1,5" would end the eq filter after the 1.
    // The checks in the starting locale come first, so a skip loses just this one.
    test_support::TCommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(eq.build(), "eq=contrast=1.5:brightness=-0.3:saturation=2.0");
}

TEST(CropFilterTest, WidthHeightThenPosition) {
    TVF_crop crop;
    EXPECT_EQ(crop.FName, "crop");
    EXPECT_EQ(crop.build(), "crop=0:0:0:0");
    crop.out_w = 100;
    crop.out_h = 50;
    crop.x = 10;
    crop.y = 20;
    EXPECT_EQ(crop.build(), "crop=100:50:10:20");
}

TEST(WatermarkFilterTest, CloneCopiesEveryFieldAndOwnsItsFont) {
    TVF_Watermark mark;
    EXPECT_EQ(mark.FName, "watermark");
    EXPECT_EQ(mark.e_pts, -1);
    EXPECT_EQ(mark.build(), "");

    mark.h = 50;
    mark.filename = "/pics/logo.png";
    mark.a = 128;
    mark.str = "Hello";
    mark.Font = std::make_unique<plat::TFont>();
    mark.Font->SetName("DejaVu Sans");
    mark.Font->SetSize(20);
    mark.e_pts = 10000000;
    mark.x = 10;
    mark.y = 20;
    mark.isText = true;
    mark.movie = 3;
    mark.s_pts = 5000000;
    mark.w = 100;

    const std::unique_ptr<TVF_Watermark> copy = mark.Clone();
    EXPECT_EQ(copy->h, 50);
    EXPECT_EQ(copy->filename, "/pics/logo.png");
    EXPECT_EQ(copy->a, 128);
    EXPECT_EQ(copy->str, "Hello");
    EXPECT_EQ(copy->e_pts, 10000000);
    EXPECT_EQ(copy->x, 10);
    EXPECT_EQ(copy->y, 20);
    EXPECT_TRUE(copy->isText);
    EXPECT_EQ(copy->movie, 3);
    EXPECT_EQ(copy->s_pts, 5000000);
    EXPECT_EQ(copy->w, 100);
    ASSERT_NE(copy->Font, nullptr);
    EXPECT_NE(copy->Font.get(), mark.Font.get());
    EXPECT_EQ(copy->Font->Name(), "DejaVu Sans");
    EXPECT_EQ(copy->Font->Size(), 20);

    // A mark without a font must clone too, giving a null Font instead of reading through the
    // pointer.
    mark.Font.reset();
    EXPECT_EQ(mark.Clone()->Font, nullptr);
}

} // namespace
