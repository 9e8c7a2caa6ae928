// A fresh process for the heap tests: makes the program's heap settings
// (unless told "--no-setup"), then starts the given number of threads ten nice
// values below the main thread, each allocating a small block, and prints
// "arenas <n> in-main-heap <m>": the allocator's arenas while they all live
// and how many of their blocks lie in the main thread's heap. With "top"
// instead of a number, one thread fills 40 MiB of its arena in blocks the
// arena's heap serves and frees them, newest first, and prints "kept-kib <n>":
// how much of that stays resident.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rtl/heap.h"
#include "platform/rtl/threads.h"
#include "tests/support/heap.h"

namespace {

// The program break's range: where the main arena's blocks lie.
std::pair<uintptr_t, uintptr_t> MainHeapRange() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() > 6 && line.compare(line.size() - 6, 6, "[heap]") == 0) {
            const size_t dash = line.find('-');
            return {std::stoull(line.substr(0, dash), nullptr, 16), std::stoull(line.substr(dash + 1), nullptr, 16)};
        }
    return {0, 0};
}

// malloc_info lists one <heap> per arena.
int Arenas() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return -1;
    ::malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++count;
    std::free(text);
    return count;
}

int KeptOfFreedTop() {
    constexpr size_t Blocks = 640, BlockSize = 64 << 10;
    long before = 0, after = 0;
    std::thread([&] {
        std::vector<char*> blocks;
        blocks.reserve(Blocks); // below the blocks, not above them
        before = test_support::ResidentKiB();
        for (size_t i = 0; i < Blocks; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(BlockSize)));
            std::memset(blocks.back(), 'x', BlockSize);
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            std::free(*it);
        after = test_support::ResidentKiB();
    }).join();
    std::printf("kept-kib %ld\n", after - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool setUp = !(argc > 2 && std::strcmp(argv[2], "--no-setup") == 0);
    if (setUp) plat::SetUpHeap();
    if (argc > 1 && std::strcmp(argv[1], "top") == 0) return KeptOfFreedTop();
    const int count = argc > 1 ? std::atoi(argv[1]) : 0;
    std::vector<void*> blocks(static_cast<size_t>(count), nullptr);
    std::latch allocated(count);
    plat::TEvent release;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            plat::LowerThreadBelowMain(10);
            blocks[static_cast<size_t>(i)] = std::malloc(100);
            allocated.count_down();
            release.WaitFor();
        });
    allocated.wait();
    const int arenas = Arenas();
    const auto [heapStart, heapEnd] = MainHeapRange();
    release.SetEvent();
    for (std::thread& thread : threads)
        thread.join();
    int inMainHeap = 0;
    for (void* block : blocks) {
        const auto address = reinterpret_cast<uintptr_t>(block);
        inMainHeap += address >= heapStart && address < heapEnd;
        std::free(block);
    }
    if (heapStart == 0) return 1;
    std::printf("arenas %d in-main-heap %d\n", arenas, inMainHeap);
    return 0;
}
