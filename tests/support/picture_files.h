/*
 * Turns a bitmap in memory into the bytes of a finished picture file, returned as a binary string
 * without touching the disk. The JPEG path copies the pixels into a pixbuf, dropping alpha, and
 * lets the library encode it. The icon path lays out the bytes by hand, low byte first, and keeps
 * alpha.
 */
#pragma once
// Picture files written by the tests themselves: JPEG through gdk-pixbuf's
// own writer and a one-image 32-bit icon.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/bitmap32.h"

namespace test_support {

using plat::TBitmap32;
using plat::TColor32;

// JPEG fixtures come from gdk-pixbuf's own writer.
inline std::string Jpeg(const TBitmap32& B) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, B.Width(), B.Height());
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            // Rows are stepped by the rowstride, since gdk-pixbuf may pad a row beyond 3 * width
            // bytes.
            guchar* d = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + 3 * x;
            d[0] = plat::RedComponent(B.Pixel(x, y));
            d[1] = plat::GreenComponent(B.Pixel(x, y));
            d[2] = plat::BlueComponent(B.Pixel(x, y));
        }
    gchar* buf = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buf, &size, "jpeg", nullptr, "quality", "100", nullptr));
    // JPEG data holds zero bytes, so the length has to be given.
    std::string s(buf, size);
    g_free(buf);
    g_object_unref(p);
    return s;
}

// An icon with one 32-bit image: the bitmap of double height, then the AND mask.
inline std::string Ico(const TBitmap32& B) {
    std::vector<uint8_t> dib, ico;
    auto put16 = [](std::vector<uint8_t>& V, int X) {
        V.push_back(static_cast<uint8_t>(X));
        V.push_back(static_cast<uint8_t>(X >> 8));
    };
    auto put32 = [](std::vector<uint8_t>& V, uint32_t X) {
        for (int i = 0; i < 4; ++i)
            V.push_back(static_cast<uint8_t>(X >> (8 * i)));
    };
    const int w = B.Width(), h = B.Height();
    put32(dib, 40);
    put32(dib, static_cast<uint32_t>(w));
    // Colour rows and mask rows are counted together: a 16-pixel icon states 32.
    put32(dib, static_cast<uint32_t>(2 * h));
    put16(dib, 1);
    put16(dib, 32);
    for (int i = 0; i < 6; ++i)
        put32(dib, 0);
    // A positive height means the bottom row comes first.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const TColor32 c = B.Pixel(x, y);
            dib.insert(dib.end(), {plat::BlueComponent(c), plat::GreenComponent(c), plat::RedComponent(c),
                                   plat::AlphaComponent(c)});
        }
    // One mask bit per pixel, rows padded to 32 bits: w = 33, h = 2 gives 2 * 4 * 2 = 16 bytes.
    dib.insert(dib.end(), static_cast<size_t>(((w + 31) / 32) * 4 * h), 0);
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, 1);
    // A side of 256 is cut to 0 here, which is how the format writes 256.
    ico.insert(ico.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(h), 0, 0});
    put16(ico, 1);
    put16(ico, 32);
    put32(ico, static_cast<uint32_t>(dib.size()));
    // Offset of the image: a 6-byte header and one 16-byte entry.
    put32(ico, 22);
    ico.insert(ico.end(), dib.begin(), dib.end());
    return std::string(ico.begin(), ico.end());
}

} // namespace test_support
