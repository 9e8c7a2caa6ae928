/*
 * Checks that a row's bytes are rounded up to a multiple of four, in the reported stride and
 * between neighbouring scan lines.
 */
#include "platform/graphics/bitmap.h"

#include <gtest/gtest.h>

namespace {

TEST(Bitmap, RowsArePaddedToFourBytes) {
    struct Case {
        plat::TPixelFormat Format;
        int Width;
        // Five 24-bit pixels need 15 bytes, hence 16.
        int Stride;
    } cases[] = {{plat::pf32bit, 3, 12}, {plat::pf24bit, 3, 12}, {plat::pf24bit, 5, 16},
                 {plat::pf16bit, 3, 8},  {plat::pf8bit, 5, 8}};
    for (const auto& c : cases) {
        plat::TBitmap bmp;
        bmp.SetPixelFormat(c.Format);
        bmp.SetSize(c.Width, 2);
        EXPECT_EQ(bmp.Stride(), c.Stride) << c.Format << " " << c.Width;
        EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(0), c.Stride);
    }
}

} // namespace
