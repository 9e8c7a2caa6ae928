/*
 * Tables of inputs and expected results pin the shared helpers for rounding, scaling, DPI classes,
 * set words and formatting. The rounding rule carries into the rectangle and font sizes, and the
 * set words form the keys of the status looks.
 */
#include "ui/pui/global.h"

#include <gtest/gtest.h>

namespace {

using namespace pui;

// The results match adding 0.5 and cutting off the fraction: -1.6 becomes -1.1 and then -1.
TEST(UiRound, HalvesGoUpNegativesTruncate) {
    struct Case {
        double X;
        int Expected;
    } cases[] = {{0.5, 1},  {1.4999, 1}, {2.5, 3},   {2.4, 2},   {0, 0},
                 {-0.5, 0}, {-1.6, -1},  {-2.5, -2}, {-2.7, -2}, {7.0, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(UiRound(c.X), c.Expected) << c.X;
}

// Each edge is rounded by itself, so rectangles that share an edge still meet after scaling. Sizes
// can vary: 10 and 11 times 1.75 give 18 and 19, a width of 1.
TEST(UiScaleRect, ScalesEdgesNotSizes) {
    struct Case {
        TRect In;
        float Factor;
        TRect Expected;
    } cases[] = {
        {{1, 1, 3, 3}, 1.5f, {2, 2, 5, 5}}, // width 2 becomes 3
        {{0, 0, 10, 20}, 1.25f, {0, 0, 13, 25}}, {{3, 5, 7, 9}, 1.0f, {3, 5, 7, 9}},
        {{-3, -1, 1, 1}, 1.5f, {-4, -1, 2, 2}},  {{10, 10, 11, 11}, 1.75f, {18, 18, 19, 19}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UiScaleRect(c.In, c.Factor), c.Expected) << c.Factor;
}

// The lower bounds 1.2, 1.7 and 3.0 belong to the higher class, and factors below 1 fall to ud100.
TEST(UiDpiOfFactor, Classes) {
    struct Case {
        float Factor;
        TUiDpi Expected;
    } cases[] = {{1.0f, ud100},  {1.19f, ud100}, {1.2f, ud125},  {1.25f, ud125}, {1.5f, ud150},
                 {1.69f, ud150}, {1.7f, ud175},  {1.75f, ud175}, {2.0f, ud200},  {2.5f, ud200},
                 {2.99f, ud200}, {3.0f, ud300},  {4.0f, ud300},  {0.5f, ud100}};
    for (const auto& c : cases)
        EXPECT_EQ(UiDpiOfFactor(c.Factor), c.Expected) << c.Factor;
}

TEST(UiScaleFontSize, ScalesPointsToTheFactorAt96Dpi) {
    plat::TFont f;
    f.SetSize(9);
    EXPECT_EQ(UiScaleFontSize(&f, 1.5f), 14); // 13.5 rounds up
    EXPECT_EQ(UiScaleFontSize(&f, 1.0f), 9);
    plat::TFont hi;
    hi.SetPixelsPerInch(192);
    hi.SetSize(10);
    // The font's own resolution is taken out: 10 * 96 / 192 = 5.
    EXPECT_EQ(UiScaleFontSize(&hi, 1.0f), 5);
    EXPECT_EQ(UiScaleFontSize(nullptr, 2.0f), 0);
}

TEST(SetWords, BitPerOrdinal) {
    EXPECT_EQ(StatusSetToWord({usNormal, usOver}), 6);
    EXPECT_EQ(StatusSetToWord({}), 0);
    EXPECT_EQ(StatusSetToWord({usAll, usNormal, usOver, usDown, usSelect, usDisable}), 0x3F);
    EXPECT_EQ(DpiSetToWord({udAll}), 1);
    EXPECT_EQ(DpiSetToWord({ud300}), 64);
    // A status look table key: DPI word in the high half.
    EXPECT_EQ((static_cast<uint32_t>(DpiSetToWord({ud150})) << 16) | StatusSetToWord({usDown}), 0x80008u);
}

TEST(UiFormat, DelphiSpecifiers) {
    EXPECT_EQ(UiFormat("%d-%d", {640, 480}), "640-480");
    EXPECT_EQ(UiFormat("[%.8x]", {255}), "[000000FF]");
    EXPECT_EQ(UiFormat("%s has %d%%", {"list", 3}), "list has 3%");
    EXPECT_EQ(UiFormat("%5s|%-5s|", {"ab", "cd"}), "   ab|cd   |");
    EXPECT_EQ(UiFormat("%.2f %n", {3.14159, 1234567.5}), "3.14 1,234,567.50");
    EXPECT_EQ(UiFormat("%1:s %0:s", {"a", "b"}), "b a");
    EXPECT_EQ(UiFormat("[%*d]", {4, 7}), "[   7]");
    // A wrong argument type, a missing argument and an unknown specifier all throw.
    EXPECT_THROW(UiFormat("%d", {"text"}), plat::Exception);
    EXPECT_THROW(UiFormat("%d %d", {1}), plat::Exception);
    EXPECT_THROW(UiFormat("%q", {1}), plat::Exception);
}

TEST(UiDebugOut, WritesOneLine) {
    testing::internal::CaptureStderr();
    UiDebugOut("size %d-%d", {3, 4});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "size 3-4\r\n");
    // Without arguments a "%" reaches the output as it stands.
    testing::internal::CaptureStderr();
    UiDebugOut("100% done");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "100% done\r\n");
    // A failing format writes the raw text without the line end.
    testing::internal::CaptureStderr();
    // The format error stays inside UiDebugOut, so a bad debug line cannot break its caller.
    UiDebugOut("value %d", {"oops"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value %d");
}

} // namespace
