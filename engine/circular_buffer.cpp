/*
 * Passes bytes from a writer thread to a reader thread through a ring in which FHead is the next
 * byte to read and FTail the next to write. FLock guards the indices, the counters and the two end
 * flags, while two events let Read sleep until data comes and Write until space does. Write may
 * enlarge the ring instead of waiting. Terminate stops both sides at once, whereas EndWriting lets
 * the reader drain what is left. Read and Write count themselves in and out so that destruction
 * can wait for them.
 */
#include "engine/circular_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace engine {

TCircularBuffer::TCircularBuffer(int64_t ACapacity) {
    InitBuffer(ACapacity);
}

TCircularBuffer::~TCircularBuffer() {
    // Must come before the wait: its Terminate wakes threads asleep in Read or Write, which
    // otherwise might not leave.
    FreeBuffer();
    std::unique_lock lock(FCallsLock);
    FCallsDone.wait(lock, [this] { return FCalls == 0; });
}

void TCircularBuffer::EnterCall() {
    std::lock_guard lock(FCallsLock);
    ++FCalls;
}

void TCircularBuffer::LeaveCall() {
    std::lock_guard lock(FCallsLock);
    // Notifies with FCallsLock still held, so the destructor cannot return from its wait and
    // destroy the condition variable during this call.
    if (--FCalls == 0) FCallsDone.notify_all();
}

void TCircularBuffer::InitBuffer(int64_t NewCapacity) {
    SetCapacity(NewCapacity);
    Reset();
}

void TCircularBuffer::FreeBuffer() {
    Terminate();
    SetCapacity(0);
}

void TCircularBuffer::Reset() {
    std::lock_guard lock(FLock);
    FHead = FTail = 0;
    FWriteCount = FReadCount = 0;
    FEndOfWriting = false;
    FTerminated = false;
    // Wakes a writer waiting for space, as the ring is now empty. The capacity and any allocated
    // memory are kept.
    FSpaceEvent.SetEvent();
}

void TCircularBuffer::EndWriting() {
    std::lock_guard lock(FLock);
    FEndOfWriting = true;
    FDataEvent.SetEvent();
}

void TCircularBuffer::Terminate() {
    std::lock_guard lock(FLock);
    FTerminated = true;
    FDataEvent.SetEvent();
    FSpaceEvent.SetEvent();
}

bool TCircularBuffer::IsEmpty() {
    std::lock_guard lock(FLock);
    return FHead == FTail;
}

bool TCircularBuffer::IsFull() {
    std::lock_guard lock(FLock);
    // One byte stays unused because FHead == FTail already means empty: a capacity of 8192 holds
    // at most 8191 bytes.
    return FCapacity > 0 && (FTail + 1) % FCapacity == FHead;
}

int64_t TCircularBuffer::DataSize() {
    std::lock_guard lock(FLock);
    // The capacity is 0 after FreeBuffer, and UsedLocked takes a remainder by it, so zero is
    // caught here.
    return FCapacity > 0 ? UsedLocked() : 0;
}

int64_t TCircularBuffer::SpaceSize() {
    std::lock_guard lock(FLock);
    return FCapacity > 0 ? FreeLocked() : 0;
}

int64_t TCircularBuffer::Capacity() {
    std::lock_guard lock(FLock);
    return FCapacity;
}

void TCircularBuffer::SetCapacity(int64_t Value) {
    std::lock_guard lock(FLock);
    ResizeMemory(Value);
}

int64_t TCircularBuffer::AllocatedBytes() {
    std::lock_guard lock(FLock);
    return static_cast<int64_t>(FMemory.size());
}

int64_t TCircularBuffer::ReadCount() {
    std::lock_guard lock(FLock);
    return FReadCount;
}

int64_t TCircularBuffer::WriteCount() {
    std::lock_guard lock(FLock);
    return FWriteCount;
}

bool TCircularBuffer::EndOfWriting() {
    std::lock_guard lock(FLock);
    return FEndOfWriting;
}

bool TCircularBuffer::Terminated() {
    std::lock_guard lock(FLock);
    return FTerminated;
}

int TCircularBuffer::Discard(int Count) {
    std::lock_guard lock(FLock);
    if (FTerminated) return -1;
    int64_t n = std::min<int64_t>(Count, UsedLocked());
    FHead = (FHead + n) % FCapacity;
    FSpaceEvent.SetEvent();
    return static_cast<int>(n);
}

int TCircularBuffer::Read(void* Buffer, int Count) {
    EnterCall();
    struct Leave {
        TCircularBuffer* Self;
        ~Leave() { Self->LeaveCall(); }
    } leave{this};

    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (FTerminated) return -1;
            // Tested before FEndOfWriting, so bytes left after EndWriting are still delivered.
            if (FHead != FTail) break;
            if (FEndOfWriting) return -1;
            // Resetting under FLock loses no wake-up: Write signals under the same lock, so its
            // data is either seen by the test above or signalled after this reset.
            FDataEvent.ResetEvent();
        }
        if (!FWaitForData) return 0;
        if (FDataEvent.WaitFor(plat::INFINITE) != plat::TWaitResult::wrSignaled) return -1;
    }

    std::lock_guard lock(FLock);
    // The lock was free for a moment, so FreeBuffer may have set the capacity to 0, by which the
    // code below would divide.
    if (FTerminated) return -1;
    int64_t n = std::min<int64_t>(Count, UsedLocked());
    auto* out = static_cast<uint8_t*>(Buffer);
    // Copies in two parts when the data wraps: with capacity 8192, FHead 8000 and n 500, 192 bytes
    // come from the end and 308 from the start.
    int64_t first = std::min(n, FCapacity - FHead);
    std::memcpy(out, FMemory.data() + FHead, static_cast<size_t>(first));
    std::memcpy(out + first, FMemory.data(), static_cast<size_t>(n - first));
    FHead = (FHead + n) % FCapacity;
    FReadCount += n;
    FSpaceEvent.SetEvent();
    return static_cast<int>(n);
}

int TCircularBuffer::Write(const void* Buffer, int Count) {
    EnterCall();
    struct Leave {
        TCircularBuffer* Self;
        ~Leave() { Self->LeaveCall(); }
    } leave{this};

    for (;;) {
        {
            std::lock_guard lock(FLock);
            if (FTerminated) return -1;
            int64_t space = FreeLocked();
            if (space >= Count) break;
            // Waits only if growth is off or at its limit and Count can fit at all. The limit is
            // compared with the present capacity, so the last growth may pass it.
            if ((!FAutoGrow || FCapacity >= FAutoGrowMax) && Count < FCapacity) {
                FSpaceEvent.ResetEvent();
            } else {
                // A write larger than the whole ring can never fit by waiting.
                ResizeMemory(GrowCapacity(FCapacity, space, Count));
                break;
            }
        }
        if (!FWaitForSpace) return 0;
        if (FSpaceEvent.WaitFor(plat::INFINITE) != plat::TWaitResult::wrSignaled) return -1;
    }

    std::lock_guard lock(FLock);
    // A second writer could take the space found above while the lock is free, so there must be
    // only one.
    if (FTerminated) return -1;
    if (FMemory.empty()) FMemory.resize(static_cast<size_t>(FCapacity));
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int64_t first = std::min<int64_t>(Count, FCapacity - FTail);
    std::memcpy(FMemory.data() + FTail, in, static_cast<size_t>(first));
    std::memcpy(FMemory.data(), in + first, static_cast<size_t>(Count - first));
    FTail = (FTail + Count) % FCapacity;
    FWriteCount += Count;
    FDataEvent.SetEvent();
    return Count;
}

int64_t TCircularBuffer::GrowCapacity(int64_t Capacity, int64_t FreeSpace, int64_t Count) {
    int64_t step;
    do {
        // Grows by quarters until one step exceeds the shortfall. From 1048576 with 300000 bytes
        // missing, the step of 262144 is too small and the next, 327680, ends at 1638400.
        step = Capacity > 64 ? Capacity / 4 : Capacity > 8 ? 16 : 4;
        Capacity += step;
    } while (step <= Count - FreeSpace);
    return Capacity;
}

void TCircularBuffer::ResizeMemory(int64_t NewCapacity) {
    assert(NewCapacity >= 0);
    // Rounds up to whole blocks of 8192, so 10000 becomes 16384.
    if (NewCapacity > 0) NewCapacity = (NewCapacity + 8191) / 8192 * 8192;
    if (NewCapacity == FCapacity) return;
    if (NewCapacity == 0) {
        FMemory.clear();
        FMemory.shrink_to_fit();
        FHead = FTail = 0;
        FCapacity = 0;
        return;
    }
    int64_t old = FCapacity;
    // Nothing written yet: the memory comes with the first write.
    if (!FMemory.empty()) FMemory.resize(static_cast<size_t>(NewCapacity));
    if (old > 0 && NewCapacity > old && FTail < FHead) {
        // Unwrap so the readable bytes stay in order from head to tail.
        int64_t growth = NewCapacity - old;
        uint8_t* mem = FMemory.data();
        if (FTail == 0) {
            FTail = old;
        } else if (FTail < growth) {
            // The added room takes the whole wrapped part: growing from 8192 to 16384 with FTail
            // 100 moves those bytes to 8192 and sets FTail to 8292.
            std::memcpy(mem + old, mem, static_cast<size_t>(FTail));
            FTail = old + FTail;
        } else {
            // The added room is too small for it: with growth 16384 and FTail 20000, the first
            // 16384 bytes move behind the old end and the other 3616 slide to the start. That
            // slide may overlap, hence memmove.
            std::memcpy(mem + old, mem, static_cast<size_t>(growth));
            std::memmove(mem, mem + growth, static_cast<size_t>(FTail - growth));
            FTail -= growth;
        }
    }
    FHead = std::min(FHead, NewCapacity - 1);
    FTail = std::min(FTail, NewCapacity - 1);
    FCapacity = NewCapacity;
}

} // namespace engine
