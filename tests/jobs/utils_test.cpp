/*
 * Checks the time, size, bit rate and bitmap helpers against tables of fixed inputs and expected
 * results. The table loops print the input or the row's name on a mismatch, so a failing row can
 * be told from its neighbours. Bitmap rows go through three steps: Filled makes a flat picture,
 * Poke flips one byte if the row gives a position, and BitmapHasContent judges the result.
 */
#include "jobs/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/comma_locale.h"

using namespace jobs;

namespace {

// Times count microseconds. A half goes to the even second, so 2.5 gives 2 while 3.5 gives 4.
// UINT64_MAX is 18446744073709.55 seconds and rounds up to the value in the last row.
TEST(AvTimeTest, SecondsRoundHalvesToEven) {
    struct {
        uint64_t Time;
        int64_t Seconds;
    } const cases[] = {
        {0, 0},
        {2500000, 2},
        {3500000, 4},
        {2499999, 2},
        {10400000, 10},
        // -1 read as unsigned: later than any end.
        {UINT64_MAX, 18446744073710},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvTimeToSeconds(c.Time), c.Seconds) << c.Time;
}

// Fields carry no leading zeros: 3723000000 is 3600 + 120 + 3 seconds, hence 1:2:3.
TEST(AvTimeTest, DurationTextIsTheTimeOfDay) {
    struct {
        uint64_t Time;
        const char* Text;
    } const cases[] = {
        {0, "0:0:0"},
        {3723000000, "1:2:3"},
        {90000000000, "1:0:0"}, // 25 hours wrap
        {59000000, "0:0:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationToStr(c.Time), c.Text) << c.Time;
}

// One day is 1.0. The way back must give the exact integer although the value passes through a
// double.
TEST(AvTimeTest, DateTimeRoundTrip) {
    EXPECT_DOUBLE_EQ(AvTimeToDateTime(86400000000), 1.0);
    EXPECT_EQ(DateTimeToAvTime(AvTimeToDateTime(3723000000)), 3723000000);
    EXPECT_EQ(DateTimeToAvTime(0.5), 43200000000);
}

// The unit follows from the byte count before rounding: 1048575 is one byte short of a megabyte,
// so it stays in KB and 1023.999 prints as 1,024.00.
TEST(SizeTextTest, FormatByteSizeByMagnitude) {
    struct {
        int64_t Bytes;
        const char* Text;
    } const cases[] = {
        {-1, "-"},
        {0, "0 Bytes"},
        {1023, "1,023 Bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1,024.00 KB"},
        {1048576, "1.00 MB"},
        {123456789, "117.74 MB"},
        {1073741824, "1.00 GB"},
        {1099511627776, "1.00 TB"},
        {int64_t{5000} * 1099511627776, "5,000.00 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteSize(c.Bytes), c.Text) << c.Bytes;
}

// 8192 bits are 1024 bytes, hence 1.00 KB. Kbps divides by 1000 and takes halves to even.
TEST(SizeTextTest, BitsToSizeAndKbps) {
    EXPECT_EQ(BitsToSizeStr(8192), "1.00 KB");
    EXPECT_EQ(BitsToSizeStr(8), "1 Bytes");
    EXPECT_EQ(BitsToKbps(5600000), 5600);
    EXPECT_EQ(BitsToKbps(2500), 2);
    EXPECT_EQ(BitsToKbps(3500), 4);
    EXPECT_EQ(BitsToKbps(0), 0);
}

TEST(SizeTextTest, SeparatorsDoNotFollowTheLocale) {
    test_support::TCommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(FormatByteSize(1536), "1.50 KB");
    EXPECT_EQ(FormatByteSize(1048575), "1,024.00 KB");
    EXPECT_EQ(BitsToSizeStr(8192), "1.00 KB");
}

TEST(CpuCountTest, AtLeastOne) {
    EXPECT_GE(CpuCount(), 1);
}

// A bitmap of one colour with single pixels changed.
plat::TBitmap Filled(plat::TPixelFormat AFormat, int AWidth, int AHeight) {
    plat::TBitmap bitmap;
    bitmap.SetPixelFormat(AFormat);
    bitmap.SetSize(AWidth, AHeight);
    const int bytes = bitmap.BitsPerPixel() / 8;
    // Bytes differ within a pixel but repeat from pixel to pixel (0x40, 0x41, 0x42 at 24 bits), so
    // the colour is flat without being grey.
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth * bytes; ++x)
            bitmap.ScanLine(y)[x] = static_cast<uint8_t>(0x40 + x % bytes);
    return bitmap;
}

void Poke(plat::TBitmap& ABitmap, int X, int Y) {
    // XOR with 0xFF is sure to change the byte. For X = 62 at 24 bits the offset is 62 * 24 / 8 =
    // 186.
    ABitmap.ScanLine(Y)[X * ABitmap.BitsPerPixel() / 8] ^= 0xFF;
}

// Bitmaps one pixel wide or high, and empty ones, count as content even when nothing in them
// differs.
TEST(BitmapHasContentTest, AnyPixelOffTheFlatColourIsAPicture) {
    struct {
        const char* Name;
        plat::TPixelFormat Format;
        int Width, Height;
        int PokeX, PokeY; // -1: nothing changed
        bool Content;
    } const cases[] = {
        {"flat 32-bit", plat::pf32bit, 64, 48, -1, -1, false},
        {"flat 24-bit", plat::pf24bit, 63, 47, -1, -1, false},
        {"centre differs", plat::pf32bit, 64, 48, 32, 24, true},
        {"bottom-right differs", plat::pf24bit, 63, 47, 62, 46, true},
        {"bottom-left differs", plat::pf32bit, 64, 48, 0, 47, true},
        {"top-right differs", plat::pf32bit, 64, 48, 63, 0, true},
        {"off-centre pixel differs", plat::pf32bit, 64, 48, 5, 7, true},
        {"one pixel wide", plat::pf32bit, 1, 48, -1, -1, true},
        {"one pixel high", plat::pf32bit, 48, 1, -1, -1, true},
        {"empty", plat::pf32bit, 0, 0, -1, -1, true},
    };
    for (const auto& c : cases) {
        plat::TBitmap bitmap = Filled(c.Format, c.Width, c.Height);
        if (c.PokeX >= 0) Poke(bitmap, c.PokeX, c.PokeY);
        EXPECT_EQ(BitmapHasContent(bitmap), c.Content) << c.Name;
    }
}

} // namespace
