// Loading 100 1080p files into the convert page as the add-files button does:
// each is probed (and its row's picture grabbed) on the loader's workers behind
// the wait window and added as a row. Prints the total, files per second, the
// longest stall of the UI thread (the largest gap between ticks of a 5 ms
// timer), the resident memory the rows added and the peak while loading
// (the workers' decoders), both above the idle figure, and the time of one
// file's probe (p50, max). --converting runs five conversions of a 60-s 720p
// clip on the compress page beside the load, as app_busy_bench runs them, and
// says whether they still ran when the load ended. Run under X or xvfb-run -a.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/config.h"
#include "app/data_module.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "bench/app_bench.h"
#include "bench/bench_support.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"
#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;

double MiB(long AKiB) {
    return static_cast<double>(AKiB) / 1024.0;
}

using bench::Pct;

} // namespace

int main(int argc, char** argv) {
    plat::SetUpHeap();
    bool converting = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--converting") converting = true;
    namespace fs = std::filesystem;
    const std::string dir = bench::PrepareInProcessRun("load");
    if (dir.empty()) return 1;
    // Made first, while this process runs one thread: long enough to outlast the load.
    if (converting) fs::create_directories(dir + "batch/");
    const std::string batchClip = converting ? bench::MakeClipAside(dir + "batch/", "1280x720", 60, 3) : std::string();
    if (converting && batchClip.empty()) return 1;
    const std::string clip = dir + "clip.mp4";
    // Aside: the conversion's heap would count as the program's idle memory.
    const std::string err = bench::EngineConvertAside(
        {{"-f lavfi", "testsrc=duration=2:size=1920x1080:rate=25"}, {"-f lavfi", "sine=duration=2"}},
        "-c:v mpeg4 -q:v 5 -c:a aac -shortest", clip);
    if (!err.empty()) {
        std::fprintf(stderr, "clip: %s\n", err.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(dir + "clip" + std::to_string(i) + ".mp4");
        fs::copy_file(clip, names.back());
    }

    app::TFrmKRTMain* form = bench::StartProgramHere(dir + "out/");
    if (!form) return 1;
    auto* batch = static_cast<app::TConverList*>(form->dfrm1->pages.at(app::WpVCompress));
    if (converting) {
        bench::AddRowsOf(*batch, batchClip, dir + "batch/rows/", 5);
        batch->ConverAll();
        plat::RunUntil([&] { return bench::ConvertingRows(*batch) == 5; });
    }
    // One file's probe on its worker, from its start to its result.
    std::mutex probeLock;
    std::vector<Clock::time_point> probeStart(names.size());
    std::vector<double> probes;
    form->dfrm1->OnProbingFile = [&](int Index, bool Probed) {
        std::lock_guard<std::mutex> lk(probeLock);
        if (!Probed)
            probeStart[static_cast<size_t>(Index)] = Clock::now();
        else
            probes.push_back(
                std::chrono::duration<double>(Clock::now() - probeStart[static_cast<size_t>(Index)]).count());
    };

    Clock::time_point last = Clock::now();
    double longest = 0;
    plat::HWND ticker = plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return 0; });
    plat::SetTimer(ticker, 1, 5, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    const auto settled = Clock::now() + std::chrono::seconds(1); // the ticker wakes the loop
    plat::RunUntil([&] { return Clock::now() >= settled; });
    const long idle = bench::ResidentMemoryKiB();
    // The peak of the load alone, not of the start.
    const bool peakOfLoad = bench::ResetPeakMemory();
    const auto start = Clock::now();
    last = start;
    longest = 0;
    form->dfrm1->LoadFilesWithProgress(names);
    app::TListPage* page = form->dfrm1->pages.at(app::WpVConvert);
    plat::RunUntil([&] { return page->Count() == static_cast<int>(names.size()); });
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const int stillConverting = converting ? bench::ConvertingRows(*batch) : 0;
    plat::KillTimer(ticker, 1);
    std::printf("loaded %d of %zu 1080p files in %.2f s: %.1f files/s; longest UI stall %.1f ms; "
                "resident %.1f MB idle, %+.1f MB with the rows, peak %+.1f MB while loading%s\n",
                page->Count(), names.size(), total, names.size() / total, longest, MiB(idle),
                MiB(bench::ResidentMemoryKiB() - idle), MiB(bench::PeakMemoryKiB() - idle),
                peakOfLoad ? "" : " (the process's peak: it could not be reset)");
    {
        std::lock_guard<std::mutex> lk(probeLock);
        std::printf("one file's probe: p50 %.2f s, max %.2f s (%zu probes)\n", Pct(probes, 0.5), Pct(probes, 1),
                    probes.size());
    }
    if (converting) {
        std::printf("beside five conversions of a 60-s 720p clip: %d of them still converting at the load's end%s; "
                    "the memory figures count the batch's\n",
                    stillConverting, stillConverting == 5 ? "" : " (the batch ended first: the figures mix both)");
        batch->StopConvert();
    }
    fs::remove_all(dir);
    std::fflush(nullptr);
    _exit(0); // as the program ends: no teardown of the running pages
}
