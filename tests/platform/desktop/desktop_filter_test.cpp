/*
 * Checks the helpers that turn a "name|patterns|name|patterns" filter string into names with
 * case-blind wildcards, and that convert between one-based filter indexes and zero-based
 * positions. Each test walks a table of inputs and expected results, so a new rule is one more
 * row.
 */
#include <gtest/gtest.h>

#include "platform/desktop/file_filter.h"

namespace {

using plat::TFileFilter;

// Only ASCII letters outside brackets become pairs: "a?.[xy]z" keeps [xy], and the two UTF-8 bytes
// of é pass through unchanged.
TEST(DesktopFileFilter, PatternsMatchRegardlessOfCase) {
    struct TCase {
        const char* In;
        const char* Out;
    } cases[] = {
        {"*.mp4", "*.[mM][pP]4"},  {"*.MKV", "*.[mM][kK][vV]"}, {"*.*", "*"},
        {"*", "*"},                {"a?.[xy]z", "[aA]?.[xy][zZ]"}, {"*.m2ts", "*.[mM]2[tT][sS]"},
        {"*.été", "*.\xc3\xa9[tT]\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::CaseInsensitivePattern(c.In), c.Out) << c.In;
}

TEST(DesktopFileFilter, PairsAndPatterns) {
    struct TCase {
        const char* Filter;
        std::vector<std::pair<std::string, std::vector<std::string>>> Expected;
    } cases[] = {
        {"", {}},
        {"Videos", {}}, // an odd last part is dropped
        {"Videos|*.mp4;*.mkv|All files|*.*", {{"Videos", {"*.[mM][pP]4", "*.[mM][kK][vV]"}}, {"All files", {"*"}}}},
        {"Videos|*.mp4|Audio", {{"Videos", {"*.[mM][pP]4"}}}},
        {"Subtitles| *.srt ; ;*.ass;|", {{"Subtitles", {"*.[sS][rR][tT]", "*.[aA][sS][sS]"}}}},
        {"Nothing||Text|*.txt", {{"Nothing", {}}, {"Text", {"*.[tT][xX][tT]"}}}}, // indexes stay aligned
        {"|*.png", {{"*.png", {"*.[pP][nN][gG]"}}}},
    };
    for (const auto& c : cases) {
        std::vector<TFileFilter> got = plat::ParseFileFilter(c.Filter);
        // The loop below indexes Expected by the size of got, so a mismatch has to stop the test
        // here.
        ASSERT_EQ(got.size(), c.Expected.size()) << c.Filter;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Name, c.Expected[i].first) << c.Filter;
            EXPECT_EQ(got[i].Patterns, c.Expected[i].second) << c.Filter;
        }
    }
}

TEST(DesktopFileFilter, IndexBothWays) {
    struct TCase {
        int Index;
        size_t Count;
        size_t Position;
    } cases[] = {{1, 3, 0}, {2, 3, 1}, {3, 3, 2}, {4, 3, 0}, {0, 3, 0}, {-1, 3, 0}, {1, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::FilterPositionOfIndex(c.Index, c.Count), c.Position) << c.Index << "/" << c.Count;
        // Outside 1..Count there is no round trip: index 4 of 3 falls back to position 0, which
        // maps to index 1.
        if (c.Index >= 1 && static_cast<size_t>(c.Index) <= c.Count) {
            EXPECT_EQ(plat::FilterIndexOfPosition(c.Position), c.Index);
        }
    }
}

} // namespace
