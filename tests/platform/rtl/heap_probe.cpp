// A fresh process for the heap tests: makes the program's heap settings
// (unless told "--no-setup"), then starts the given number of threads ten nice
// values below the main thread, each allocating a small block, and prints
// "arenas <n> in-main-heap <m>": the allocator's arenas while they all live
// and how many of their blocks lie in the main thread's heap.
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

} // namespace

int main(int argc, char** argv) {
    const bool setUp = !(argc > 2 && std::strcmp(argv[2], "--no-setup") == 0);
    if (setUp) plat::SetUpHeap();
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
