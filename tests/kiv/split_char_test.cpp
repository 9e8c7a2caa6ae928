/*
 * Checks the character classes and the paired start and end searches that find the run around a
 * position in UTF-16 text. A class number runs from 1 to 6 and picks its pair of searches from one
 * shared table, so the same cases can drive both directions. The tests go from single characters
 * to runs with known bounds, then to empty text and positions outside the text, where the result
 * still has to be a usable index.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ui/KivUI/split_char.h"

namespace {

using namespace kiv;

using Search = int (*)(std::u16string_view, int);

struct SearchPair {
    Search Start;
    Search End;
};

// The row is the class number less one, so the order must follow the classes: digits are class 4
// and sit at index 3.
const std::array<SearchPair, 6> kPairs = {{
    {FindOtherStart, FindOtherEnd},
    {FindCjkStart, FindCjkEnd},
    {FindLetterStart, FindLetterEnd},
    {FindDigitStart, FindDigitEnd},
    {FindPunctStart, FindPunctEnd},
    {FindSurrogateStart, FindSurrogateEnd},
}};

TEST(SplitChar, ClassesByRange) {
    struct Case {
        char16_t C;
        uint8_t Class;
    } const cases[] = {
        {0xD800, 6}, {0xDBFF, 6}, {0xDC00, 6}, {0xDFFF, 6}, {u'!', 5},   {u'/', 5},   {u':', 5}, {u'@', 5},
        {u'[', 5},   {u'`', 5},   {u'{', 5},   {u'~', 5},   {u'0', 4},   {u'9', 4},   {u'A', 3}, {u'Z', 3},
        {u'a', 3},   {u'z', 3},   {0x4E00, 2}, {0x9FA5, 2}, {0x9FA6, 1}, {0x4DFF, 1}, {u' ', 1}, {0x7F, 1},
        {0x00E9, 1}, {0x0416, 1}, {0xFF0C, 1}, {0, 1},      {u'\t', 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCharClass(c.C), c.Class) << std::hex << int(c.C);
    // The result counts from 1, which leaves 0 free for not found: the closing square bracket is
    // third in the set.
    EXPECT_EQ(CharPosIn(u']', u")}]-?"), 3);
    EXPECT_EQ(CharPosIn(u'x', u")}]-?"), 0);
    EXPECT_EQ(CharPosIn(u'(', u""), 0);
}

TEST(SplitChar, RunAroundPosition) {
    struct Case {
        std::u16string Text;
        int P;
        int Class;
        int Start, End;
    } const cases[] = {
        {u"hello world", 2, 3, 0, 5},        {u"hello world", 8, 3, 5, 11},
        {u"hello, world", 3, 3, 0, 6},       {u"(abc)def", 6, 3, 4, 8},
        {u"foo-bar baz", 5, 3, 3, 7},        {u"12,345.6 x", 3, 4, 0, 8},
        {u"price $100 now", 8, 4, 6, 10},    {u"50% off", 1, 4, 0, 2},
        {u"abc 123.45 xyz", 7, 5, 5, 10},    {u"a,,b c", 1, 5, 0, 4},
        {u"\u4E2D\u6587\u5B57", 2, 2, 1, 2}, {u"\u4E2D\u6587\u5B57", 1, 2, 0, 1},
        {u"abc   def", 4, 1, 0, 5},          {u"x\U0001F600y", 1, 6, 1, 1},
        {u"x\U0001F600y", 2, 6, 1, 2},
    };
    // A start may lie one before the run: position 8 in hello world gives 5, the space, while
    // position 2 gives 0. The end for position 8 is 11, the length of the text.
    for (const auto& c : cases) {
        const auto& pair = kPairs[c.Class - 1];
        EXPECT_EQ(pair.Start(c.Text, c.P), c.Start) << std::string(c.Text.begin(), c.Text.end()) << " P " << c.P;
        EXPECT_EQ(pair.End(c.Text, c.P), c.End) << std::string(c.Text.begin(), c.Text.end()) << " P " << c.P;
    }
}

TEST(SplitChar, EmptyTextAndEnds) {
    for (const auto& pair : kPairs) {
        EXPECT_EQ(pair.Start(u"", 0), 0);
        EXPECT_EQ(pair.End(u"", 0), 0);
        EXPECT_EQ(pair.Start(u"abc def", 0), 0);
    }
    EXPECT_EQ(FindOtherStart(u"  x", 1), 0);
    // At the end a forward search examines nothing: n, or P for the two that fall back to P.
    const std::u16string t = u"ab cd";
    EXPECT_EQ(FindLetterEnd(t, 5), 5);
    EXPECT_EQ(FindCjkEnd(t, 5), 5);
    EXPECT_EQ(FindSurrogateEnd(t, 4), 4);
    EXPECT_EQ(FindLetterStart(t, 5), 2);
}

// Every search at every position (and past both ends) of a mixed text gives a position inside it.
TEST(SplitChar, EverySearchStaysInRange) {
    const std::u16string texts[] = {
        u"\u4E2D\u6587 abc-12,3.4$ (x){y}[z]? \U0001F600\U0001F601 \xD800 \xDC00z\xD83D.,@%",
        u"\xDC00\xD800",
        u")(",
        u"$",
        u"-",
    };
    for (const auto& t : texts) {
        const int n = static_cast<int>(t.size());
        // Going from -2 to n + 2 covers negative positions and ones past the end; a result of n
        // itself is allowed.
        for (int p = -2; p <= n + 2; ++p)
            for (const auto& pair : kPairs) {
                for (const int r : {pair.Start(t, p), pair.End(t, p)}) {
                    EXPECT_GE(r, 0) << p;
                    EXPECT_LE(r, n) << p;
                }
            }
    }
}

} // namespace
