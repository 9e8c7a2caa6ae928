/*
 * Exercises the byte ring that carries data from a writer to a reader, pinning the numbers a
 * caller sees: capacities, byte counts and return codes. Tests that run on one thread switch
 * waiting off where a full or empty ring would block them. Two tests add a second thread, one to
 * free a blocked reader and one to stream through a small ring. A read gives the bytes it took, 0
 * for nothing yet without waiting, and -1 at the end.
 */
#include "engine/circular_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

using engine::TCircularBuffer;

namespace {

// Values count up from Start and wrap after 255, so a different Start tells two blocks apart.
std::vector<uint8_t> Sequence(size_t Count, uint8_t Start = 0) {
    std::vector<uint8_t> bytes(Count);
    std::iota(bytes.begin(), bytes.end(), Start);
    return bytes;
}

TEST(CircularBuffer, HoldsOneByteLessThanItsCapacity) {
    TCircularBuffer ring;
    EXPECT_EQ(ring.Capacity(), 1048576);
    auto data = Sequence(1048575);
    EXPECT_EQ(ring.Write(data.data(), static_cast<int>(data.size())), 1048575);
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(ring.SpaceSize(), 0);
}

TEST(CircularBuffer, CapacitiesRoundUpToWholePages) {
    TCircularBuffer ring(100);
    EXPECT_EQ(ring.Capacity(), 8192);
    ring.InitBuffer(10000);
    EXPECT_EQ(ring.Capacity(), 16384);
}

// Every conversion has a ring for its sound preview, and a batch keeps its
// ended conversions: a ring that nothing was written to holds no memory.
TEST(CircularBuffer, TakesItsMemoryWithItsFirstWrite) {
    TCircularBuffer ring;
    EXPECT_EQ(ring.AllocatedBytes(), 0);
    ring.InitBuffer(3 << 20);
    EXPECT_EQ(ring.AllocatedBytes(), 0);
    auto data = Sequence(100, 3);
    ASSERT_EQ(ring.Write(data.data(), 100), 100);
    // The first write takes the full 3 MiB capacity at once, not just room for its 100 bytes.
    EXPECT_EQ(ring.AllocatedBytes(), 3 << 20);
    std::vector<uint8_t> got(100);
    ASSERT_EQ(ring.Read(got.data(), 100), 100);
    EXPECT_EQ(got, data);
}

TEST(CircularBuffer, AWriteLargerThanTheRingGrowsItWhateverAutoGrowSays) {
    TCircularBuffer ring;
    ring.SetAutoGrow(false);
    auto data = Sequence(1048576);
    // One byte stays free, so 1048576 bytes do not fit a capacity of 1048576; the ring grows by a
    // quarter to 1310720.
    EXPECT_EQ(ring.Write(data.data(), static_cast<int>(data.size())), 1048576);
    EXPECT_EQ(ring.Capacity(), 1310720);
}

TEST(CircularBuffer, WithoutWaitingAFullRingRefusesAndAnEmptyOneGivesNothing) {
    TCircularBuffer ring(8192);
    ring.SetAutoGrow(false);
    ring.SetWaitForSpace(false);
    ring.SetWaitForData(false);
    uint8_t byte[16] = {};
    EXPECT_EQ(ring.Read(byte, 16), 0);
    // Takes 8186 of the 8191 usable bytes and leaves room for 5. The write of 10 then stores
    // nothing, not even the 5 that fit.
    auto data = Sequence(8191 - 5);
    ASSERT_EQ(ring.Write(data.data(), static_cast<int>(data.size())), 8186);
    EXPECT_EQ(ring.Write(byte, 10), 0);
    EXPECT_EQ(ring.WriteCount(), 8186);
}

TEST(CircularBuffer, GrowingAWrappedRingKeepsTheBytesInOrder) {
    // Tail positions before, inside and beyond the growth cover the three
    // ways of unwrapping.
    for (int tailBytes : {0, 100, 3000}) {
        TCircularBuffer ring(8192);
        ring.SetAutoGrow(true);
        auto filler = Sequence(6000);
        std::vector<uint8_t> sink(8192);
        ASSERT_EQ(ring.Write(filler.data(), 6000), 6000);
        ASSERT_EQ(ring.Read(sink.data(), 6000), 6000);
        // Head at 6000: fill to the end, then wrap by tailBytes.
        auto first = Sequence(2192 + tailBytes, 7);
        ASSERT_EQ(ring.Write(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
        auto second = Sequence(8000, 99);
        // With 2192, 2292 or 5192 bytes still unread from position 6000 on, 8000 more pass the
        // limit of 8191, so this write has to grow the ring.
        ASSERT_EQ(ring.Write(second.data(), 8000), 8000) << tailBytes;
        EXPECT_GT(ring.Capacity(), 8192);

        std::vector<uint8_t> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        std::vector<uint8_t> got(expected.size());
        ASSERT_EQ(ring.Read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
        EXPECT_EQ(got, expected) << tailBytes;
    }
}

TEST(CircularBuffer, ReadsTakeWhatIsThereAndEndAfterEndWriting) {
    TCircularBuffer ring(8192);
    auto data = Sequence(40);
    ring.Write(data.data(), 40);
    std::vector<uint8_t> got(100);
    EXPECT_EQ(ring.Read(got.data(), 100), 40);
    ring.EndWriting();
    // Ending the writing turns a read of the empty ring into -1. Reset takes that state back, and
    // without waiting the same read gives 0.
    EXPECT_EQ(ring.Read(got.data(), 100), -1);
    ring.Reset();
    ring.SetWaitForData(false);
    EXPECT_EQ(ring.Read(got.data(), 100), 0);
}

TEST(CircularBuffer, DiscardDropsWithoutCountingAsRead) {
    TCircularBuffer ring(8192);
    auto data = Sequence(50);
    ring.Write(data.data(), 50);
    EXPECT_EQ(ring.Discard(80), 50);
    EXPECT_EQ(ring.ReadCount(), 0);
    EXPECT_TRUE(ring.IsEmpty());
    ring.Terminate();
    EXPECT_EQ(ring.Discard(1), -1);
}

TEST(CircularBuffer, TerminateReleasesABlockedReader) {
    TCircularBuffer ring(8192);
    int result = 0;
    plat::TEvent entered;
    std::thread reader([&] {
        uint8_t byte;
        // Set before the read starts, so Terminate may come before the reader blocks or while it
        // waits; the read must give -1 either way.
        entered.SetEvent();
        result = ring.Read(&byte, 1);
    });
    entered.WaitFor();
    ring.Terminate();
    reader.join();
    EXPECT_EQ(result, -1);
}

TEST(CircularBuffer, AWriterAndAReaderOnTwoThreadsPassEveryByteInOrder) {
    TCircularBuffer ring(8192);
    ring.SetAutoGrow(false);
    constexpr int total = 1 << 20;
    std::thread writer([&] {
        // Neither 3001 here nor the reader's 1777 divides 8192, so the ring's end falls at
        // changing places within the blocks.
        std::vector<uint8_t> chunk(3001);
        int sent = 0;
        while (sent < total) {
            int n = std::min<int>(static_cast<int>(chunk.size()), total - sent);
            for (int i = 0; i < n; ++i)
                chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            ASSERT_EQ(ring.Write(chunk.data(), n), n);
            sent += n;
        }
        // Lets the reader drain what is left and then get -1, which ends its loop.
        ring.EndWriting();
    });
    std::vector<uint8_t> buf(1777);
    int received = 0;
    bool inOrder = true;
    for (;;) {
        int n = ring.Read(buf.data(), static_cast<int>(buf.size()));
        if (n < 0) break;
        for (int i = 0; i < n; ++i)
            inOrder &= buf[i] == static_cast<uint8_t>((received + i) * 7);
        received += n;
    }
    writer.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.Capacity(), 8192); // waiting, never growing
}

} // namespace
