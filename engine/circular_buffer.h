// A thread-safe ring of bytes between one writer and one reader on different
// threads: the sound buffer of the engine's audio preview.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtl/threads.h"

namespace engine {

class TCircularBuffer : public plat::TObject {
public:
    explicit TCircularBuffer(int64_t ACapacity = 1048576);
    ~TCircularBuffer() override;
    TCircularBuffer(const TCircularBuffer&) = delete;
    TCircularBuffer& operator=(const TCircularBuffer&) = delete;

    // Changes the capacity (a multiple of 8192), then resets.
    void InitBuffer(int64_t NewCapacity);
    // Terminates and releases the memory; only destruction may follow.
    void FreeBuffer();
    // Empty, not ended, not terminated.
    void Reset();
    // Reads of an empty ring return -1 from now on.
    void EndWriting();
    // Every Read, Write and Discard returns -1; waiting threads are released.
    void Terminate();

    bool IsEmpty();
    bool IsFull();
    int64_t DataSize();
    int64_t SpaceSize();

    // Bytes dropped from the head (not counted as read), or -1 when terminated.
    int Discard(int Count);
    // Bytes read; 0 when empty and not waiting; -1 when terminated, or ended and empty.
    int Read(void* Buffer, int Count);
    // Count; 0 when full and not waiting; -1 when terminated.
    int Write(const void* Buffer, int Count);

    int64_t Capacity();
    void SetCapacity(int64_t Value);
    // Bytes the ring holds in memory: none until its first write. Every
    // conversion has a ring, and a batch keeps its ended conversions.
    int64_t AllocatedBytes();
    bool AutoGrow() const { return FAutoGrow; }
    void SetAutoGrow(bool Value) { FAutoGrow = Value; }
    int64_t AutoGrowMax() const { return FAutoGrowMax; }
    void SetAutoGrowMax(int64_t Value) { FAutoGrowMax = Value; }
    bool WaitForData() const { return FWaitForData; }
    void SetWaitForData(bool Value) { FWaitForData = Value; }
    bool WaitForSpace() const { return FWaitForSpace; }
    void SetWaitForSpace(bool Value) { FWaitForSpace = Value; }
    int64_t ReadCount();
    int64_t WriteCount();
    bool EndOfWriting();
    bool Terminated();

    // The capacity that covers a shortfall of Count - FreeSpace bytes.
    static int64_t GrowCapacity(int64_t Capacity, int64_t FreeSpace, int64_t Count);

private:
    int64_t UsedLocked() const { return (FCapacity + FTail - FHead) % FCapacity; }
    int64_t FreeLocked() const { return (FCapacity + FHead - FTail - 1) % FCapacity; }
    void ResizeMemory(int64_t NewCapacity);

    // Keeps the object alive while a Read or Write is still inside: the
    // destructor waits for them instead of hoping they leave in time.
    void EnterCall();
    void LeaveCall();

    // Empty until the first write; then FCapacity bytes.
    std::vector<uint8_t> FMemory;
    int64_t FCapacity = 0;
    int64_t FHead = 0;
    int64_t FTail = 0;
    int64_t FWriteCount = 0;
    int64_t FReadCount = 0;
    plat::TCriticalSection FLock;
    plat::TEvent FDataEvent{true, false};
    plat::TEvent FSpaceEvent{true, false};
    bool FAutoGrow = true;
    int64_t FAutoGrowMax = 16777216;
    bool FWaitForData = true;
    bool FWaitForSpace = true;
    bool FEndOfWriting = false;
    bool FTerminated = false;

    std::mutex FCallsLock;
    std::condition_variable FCallsDone;
    int FCalls = 0;
};

} // namespace engine
