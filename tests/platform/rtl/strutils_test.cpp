/*
 * Checks splitting of delimited text, integer parsing, MD5 digests and the seeded random
 * generator, mostly through tables of input and expected result. The cases pin down Delphi's
 * rules, including the odd ones, so a change that looks like a tidier parser can fail here.
 */
#include "platform/rtl/strutils.h"

#include <gtest/gtest.h>

#include "platform/rtl/md5.h"
#include "platform/rtl/random.h"

namespace {

using Items = std::vector<std::string>;

TEST(DelimitedText, SplitsAsAStringListDoes) {
    struct Case {
        const char* Text;
        Items Expected;
    };
    // Blanks separate items just as commas do, and blanks around a comma belong to it. A trailing
    // comma adds an empty item, while empty or blank text gives no items. An unclosed quote runs
    // to the end of the text.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a, b ,c", {"a", "b", "c"}},
        {"a b\tc", {"a", "b", "c"}},
        {"a,b,", {"a", "b", ""}},
        {"a,,b", {"a", "", "b"}},
        {"\"a b\",c", {"a b", "c"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"\"open", {"open"}},
        {"  ", {}},
        {"", {}},
        {"x\"y\"", {"x", "y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::SplitDelimitedText(c.Text), c.Expected) << c.Text;
    // With the last argument true the blank no longer separates, so "a b" stays one item.
    EXPECT_EQ(plat::SplitDelimitedText("a b,c", ',', '"', true), (Items{"a b", "c"}));
}

TEST(StrToInt, AcceptsWhatTheLibraryAccepts) {
    struct Case {
        const char* Text;
        bool Ok;
        int Value;
    };
    // Leading blanks are accepted, trailing ones are not. Hexadecimal may fill all 32 bits, so
    // $FFFFFFFF reads as -1, while decimal 2147483648 is refused as one past the largest int.
    const Case cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"+7", true, 7},
        {"  5", true, 5},
        {"$1F", true, 31},
        {"0x10", true, 16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"5 ", false, 0},
        {"1.5", false, 0},
        {"-", false, 0},
        {"abc", false, 0},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(plat::TryStrToInt(c.Text, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
    try {
        plat::StrToInt("1x");
        FAIL();
    } catch (const plat::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'1x' is not a valid integer value");
    }
}

TEST(MD5, KnownDigests) {
    EXPECT_EQ(plat::MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(plat::MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RandomGenerator, FollowsTheLibrarySequence) {
    plat::TRandomGenerator r(0);
    // seed 0 -> 1 -> $08088406
    EXPECT_EQ(r.Random(1000), 0);
    EXPECT_EQ(r.Seed(), 1u);
    // The seed is multiplied by $08088405 and 1 is added, then the draw is (range * seed) >> 32:
    // 1000 * 134775814 / 2^32 is 31.38, cut to 31.
    EXPECT_EQ(r.Random(1000), 31);
    EXPECT_EQ(r.Seed(), 0x08088406u);
    plat::TRandomGenerator a(12345), b(12345);
    for (int i = 0; i < 100; ++i) {
        const int v = a.Random(7);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 7);
        EXPECT_EQ(v, b.Random(7));
    }
    const double f = a.Random();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
    EXPECT_EQ(a.Random(0), 0);
}

} // namespace
