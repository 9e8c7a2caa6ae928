/*
 * Checks that plat::ForEachRowBand hands out each row of a range exactly once, finishes before it
 * returns and passes on exceptions. Atomic counters per row are raised by the callbacks and read
 * after the call, since bands may run on several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/graphics/row_bands.h"

namespace {

// Every row once, whatever the split, also with two callers at a time (one of
// them then draws alone).
TEST(RowBands, EveryRowIsDoneOnceAndBeforeTheCallReturns) {
    struct Case {
        int Begin, End, Band, MinRows;
    };
    const Case cases[] = {{0, 800, 16, 128}, {3, 1000, 7, 1}, {0, 100, 16, 128}, {5, 6, 16, 1}, {10, 10, 4, 1}};
    for (const Case& c : cases) {
        // One slot beyond End, to catch a band that runs too far.
        std::vector<std::atomic<int>> hits(static_cast<size_t>(c.End + 1));
        plat::ForEachRowBand(c.Begin, c.End, c.Band, c.MinRows, [&](int From, int To) {
            // The band size is a limit only for ranges long enough to split: 100 rows with MinRows
            // 128 may come in one piece.
            if (c.End - c.Begin >= std::max(c.MinRows, 2 * c.Band)) {
                EXPECT_LE(To - From, c.Band);
            }
            for (int y = From; y < To; ++y)
                hits[static_cast<size_t>(y)].fetch_add(1);
        });
        for (int y = 0; y <= c.End; ++y)
            EXPECT_EQ(hits[static_cast<size_t>(y)].load(), y >= c.Begin && y < c.End ? 1 : 0) << y;
    }
    std::vector<std::atomic<int>> a(600), b(600);
    auto run = [](std::vector<std::atomic<int>>& Hits) {
        for (int round = 0; round < 50; ++round)
            plat::ForEachRowBand(0, 600, 8, 1, [&](int From, int To) {
                for (int y = From; y < To; ++y)
                    Hits[static_cast<size_t>(y)].fetch_add(1);
            });
    };
    // Each caller has its own counters, so a row given to the wrong callback shows in both.
    std::thread other(run, std::ref(b));
    run(a);
    other.join();
    for (int y = 0; y < 600; ++y) {
        EXPECT_EQ(a[static_cast<size_t>(y)].load(), 50);
        EXPECT_EQ(b[static_cast<size_t>(y)].load(), 50);
    }
}

TEST(RowBands, AFailingBandReachesTheCallerAndTheNextCallStillRuns) {
    EXPECT_THROW(plat::ForEachRowBand(0, 512, 8, 1,
                                      [](int From, int) {
                                          // 256 is 32 * 8, the start of a band.
                                          if (From == 256) throw std::runtime_error("band");
                                      }),
                 std::runtime_error);
    // Atomic, as bands may add to it at the same time.
    std::atomic<int> rows{0};
    plat::ForEachRowBand(0, 512, 8, 1, [&](int From, int To) { rows += To - From; });
    EXPECT_EQ(rows.load(), 512);
}

} // namespace
