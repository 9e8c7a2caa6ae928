// The program's memory over a long batch of short jobs: 80 copies of a 3-s
// 640x360 clip loaded on the convert page as a drop loads them (probes and
// thumbnails), then converted to the default target, five at once. Prints
// the resident memory idle, with the rows loaded, at the batch's peak and 30 s
// after the last output reached the completed page, and the CPU time the
// process took meanwhile (goal: the peak near five conversions' worth
// whatever the batch's size, and 30 s after within 100 MB of the rows-loaded
// figure). Five conversions' worth is the peak of a batch of five, run first
// in a process of its own (--no-reference leaves it out). --jobs N for
// another batch size, --trace to print the resident memory every second of
// the batch with the jobs done. Run under X or xvfb-run -a.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/conver_list.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "bench/app_bench.h"
#include "bench/bench_support.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double MiB(long AKiB) {
    return AKiB / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    plat::SetUpHeap();
    int jobs = 80;
    bool trace = false, reference = true;
    // The reference run: its peak alone.
    bool peakOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--jobs" && i + 1 < argc)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--trace")
            trace = true;
        else if (arg == "--no-reference")
            reference = false;
        else if (arg == "--peak-only")
            peakOnly = true;
        else {
            std::fprintf(stderr, "usage: app_batch_memory_bench [--jobs N] [--trace] [--no-reference]\n");
            return 1;
        }
    }
    double referenceMiB = -1;
    if (reference && !peakOnly) {
        try {
            const std::string text = bench::RunThisProgram({"--jobs", "5", "--peak-only"});
            long kib = -1;
            const size_t at = text.find("peak-kib ");
            if (at != std::string::npos && std::sscanf(text.c_str() + at, "peak-kib %ld", &kib) == 1)
                referenceMiB = MiB(kib);
            else
                std::fprintf(stderr, "the batch of five said: %s\n", text.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the batch of five: %s\n", e.what());
        }
    }
    const std::string dir = bench::PrepareInProcessRun("batch-memory");
    if (dir.empty()) return 1;
    // Aside: the conversion's heap would count as the program's memory.
    const std::string clip = bench::MakeClipAside(dir, "640x360", 3, 5);
    if (clip.empty()) return 1;
    std::vector<std::string> names;
    for (int i = 0; i < jobs; ++i) {
        names.push_back(dir + "clip" + std::to_string(i) + ".mp4");
        fs::copy_file(clip, names.back());
    }

    app::TFrmKRTMain* form = bench::StartProgramHere(dir + "out/");
    if (!form) return 1;
    app::TKRTMain* wnd = form->dfrm1;
    const long idleKiB = bench::ResidentMemoryKiB();
    wnd->LoadFilesWithProgress(names);
    auto* page = static_cast<app::TConverList*>(wnd->pages.at(app::WpVConvert));
    plat::RunUntil([&] { return page->Count() == jobs; });
    app::TListPage* completed = wnd->pages.at(app::WpCompleted);
    plat::HWND ticker = plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return 0; });
    // The loader's wait window closes, the rows paint: a second for what follows the last row.
    const auto settled = Clock::now() + std::chrono::seconds(1);
    plat::SetTimer(ticker, 1, 100, [](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {});
    plat::RunUntil([&] { return Clock::now() >= settled; });
    const long rowsKiB = bench::ResidentMemoryKiB();

    const bool peakOfBatch = bench::ResetPeakMemory();
    const auto start = Clock::now();
    const double cpuBefore = bench::ProcessCpuSeconds();
    page->ConverAll();
    if (trace) {
        std::printf("  s    RSS MiB  done\n");
        plat::SetTimer(ticker, 2, 1000, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
            const long now = bench::ResidentMemoryKiB();
            std::printf("%4.0f  %8.1f  %4d\n", std::chrono::duration<double>(Clock::now() - start).count(), MiB(now),
                        completed->Count());
            std::fflush(stdout);
        });
    }
    // A failed job keeps its row.
    plat::RunUntil([&] { return !page->IsWoking() && completed->Count() + page->Count() == jobs; });
    const double converted = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    const long peakKiB = bench::PeakMemoryKiB();
    const long endKiB = bench::ResidentMemoryKiB();
    if (peakOnly) {
        std::printf("peak-kib %ld\n", peakKiB);
        fs::remove_all(dir);
        std::fflush(nullptr);
        _exit(0);
    }
    // The program idles on; the loop serves what comes meanwhile.
    const auto after = Clock::now() + std::chrono::seconds(30);
    plat::RunUntil([&] { return Clock::now() >= after; });
    plat::KillTimer(ticker, 1);
    plat::KillTimer(ticker, 2);
    const long afterKiB = bench::ResidentMemoryKiB();
    // A finished job's row leaves the page.
    const int failed = page->Count();

    std::printf("%d conversions of a 3-s 640x360 clip, five at once: %.1f s to the last completed row, %.1f s of "
                "CPU in the process%s\n",
                jobs, converted, cpu, failed ? " (some jobs failed)" : "");
    std::printf("resident memory: %.1f MiB idle, %.1f MiB with the %d rows loaded, peak %.1f MiB during the "
                "batch%s, %.1f MiB at its end, %.1f MiB 30 s after (%+.1f MiB over the rows loaded; goal: at most "
                "100 MB over)\n",
                MiB(idleKiB), MiB(rowsKiB), jobs, MiB(peakKiB), peakOfBatch ? "" : " (the process's peak)", MiB(endKiB),
                MiB(afterKiB), MiB(afterKiB - rowsKiB));
    if (referenceMiB >= 0)
        std::printf("five conversions' worth (the peak of a batch of five): %.1f MiB; this batch's peak is %.2f times "
                    "that (goal: near 1)\n",
                    referenceMiB, MiB(peakKiB) / referenceMiB);
    fs::remove_all(dir);
    std::fflush(nullptr);
    _exit(0); // as the program ends
}
