// The main window while five conversions of a 10-s 720p clip run on the
// convert page: the time of a full repaint of the window and the gap between
// frames asked for every 16 ms (p50, p95, max), and the latency of calls
// posted to the UI thread from another thread every 10 ms. Also the five
// conversions' own time, from Convert to the runner's end of its batch, which
// "batch_bench --busy" measures for the same five jobs without a window, and
// the CPU time the process took meanwhile, the UI thread's part apart;
// --no-frames leaves the repaints out, to tell their cost from the rest.
// PALLO_BUSY_SLOW=1 lists the repaints and frame gaps over 50 ms. Also the
// program's resident memory: idle before Convert, its peak during the batch
// and 30 s after the batch's end. --load N runs N busy processes of normal
// priority beside the batch (other programs; none by default). Run under X or
// xvfb-run -a.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

} // namespace

using bench::Pct;

int main(int argc, char** argv) {
    plat::SetUpHeap();
    // --no-frames: no repaints asked for, to see what they cost the conversions.
    bool frames = true;
    int loadCount = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-frames") frames = false;
        if (std::string(argv[i]) == "--load" && i + 1 < argc) loadCount = std::max(0, std::atoi(argv[++i]));
    }
    namespace fs = std::filesystem;
    const std::string dir = bench::PrepareInProcessRun("busy");
    if (dir.empty()) return 1;
    const std::string clip = dir + "clip.mp4";
    // Aside: the conversion's heap would count as the program's memory.
    const std::string err = bench::EngineConvertAside(
        {{"-f lavfi", "testsrc=duration=10:size=1280x720:rate=25"}, {"-f lavfi", "sine=duration=10"}},
        "-c:v mpeg4 -q:v 3 -c:a aac -shortest", clip);
    if (!err.empty()) {
        std::fprintf(stderr, "clip: %s\n", err.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back(dir + "clip" + std::to_string(i) + ".mp4");
        fs::copy_file(clip, names.back());
    }

    app::TFrmKRTMain* form = bench::StartProgramHere(dir + "out/");
    if (!form) return 1;
    app::TKRTMain* wnd = form->dfrm1;
    wnd->LoadFilesWithProgress(names);
    app::TListPage* page = wnd->pages.at(app::WpVConvert);
    plat::RunUntil([&] { return page->Count() == 5; });

    std::vector<double> paints, gaps, latencies;
    std::vector<double> paintTimes; // seconds after the conversions were started
    auto start = Clock::now();
    Clock::time_point last = Clock::now();
    plat::HWND ticker = plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return 0; });
    if (frames)
        plat::SetTimer(ticker, 1, 16, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
            const auto t0 = Clock::now();
            gaps.push_back(std::chrono::duration<double, std::milli>(t0 - last).count());
            wnd->RePaint();
            plat::UpdateWindow(wnd->GetWnd());
            last = Clock::now();
            paints.push_back(std::chrono::duration<double, std::milli>(last - t0).count());
            paintTimes.push_back(std::chrono::duration<double>(t0 - start).count());
        });
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            const auto sent = Clock::now();
            plat::Queue([&latencies, sent] {
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the posting rate
        }
    });
    const long idleKiB = bench::ResidentMemoryKiB();
    const bool peakOfBatch = bench::ResetPeakMemory();
    start = Clock::now();
    last = start;
    auto* converter = static_cast<app::TConverList*>(page);
    const std::vector<pid_t> load = bench::StartLoad(loadCount);
    const double cpuBefore = bench::ProcessCpuSeconds(), uiCpuBefore = bench::ThreadCpuSeconds();
    converter->ConverAll();
    const double queued = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The batch's end is looked at every turn of the loop, which the 16-ms
    // ticker keeps short.
    double converted = 0, cpu = 0, uiCpu = 0;
    plat::RunUntil([&] {
        if (converted == 0 && !converter->IsWoking()) {
            converted = std::chrono::duration<double>(Clock::now() - start).count();
            cpu = bench::ProcessCpuSeconds() - cpuBefore;
            uiCpu = bench::ThreadCpuSeconds() - uiCpuBefore;
        }
        return converted > 0 && wnd->pages.at(app::WpCompleted)->Count() == 5;
    });
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    double loadAverage[3] = {0, 0, 0};
    getloadavg(loadAverage, 3);
    bench::StopLoad(load);
    stop = true;
    poster.join();
    plat::KillTimer(ticker, 1);
    plat::ProcessMessages();
    const long peakKiB = bench::PeakMemoryKiB();
    // The program idles on; the loop serves what comes meanwhile.
    const auto after =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(converted + 30));
    plat::SetTimer(ticker, 2, 100, [](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {});
    plat::RunUntil([&] { return Clock::now() >= after; });
    plat::KillTimer(ticker, 2);
    const long afterKiB = bench::ResidentMemoryKiB();
    std::printf("five conversions of a 10-s 720p clip: %.2f s to the batch's end, %.2f s to five completed rows "
                "(goal: within 5 %% of batch_bench --busy)\n",
                converted, total);
    std::printf("%d busy processes beside them, load average %.1f %.1f %.1f on %u processors\n", loadCount,
                loadAverage[0], loadAverage[1], loadAverage[2], std::thread::hardware_concurrency());
    std::printf("CPU from Convert to the batch's end: %.2f s in the process, %.2f s of it on the UI thread "
                "(batch_bench --busy prints the runner's alone)\n",
                cpu, uiCpu);
    std::printf("repaint of the window: p50 %.1f ms, p95 %.1f ms (goal: at most 16 ms), max %.1f ms (%zu frames)\n",
                Pct(paints, 0.5), Pct(paints, 0.95), Pct(paints, 1), paints.size());
    if (!paints.empty()) {
        const size_t worst = static_cast<size_t>(std::max_element(paints.begin(), paints.end()) - paints.begin());
        std::printf("slowest repaint: %.1f ms, %.2f s after the start; repaints over 50 ms: %zu\n", paints[worst],
                    paintTimes[worst],
                    static_cast<size_t>(std::count_if(paints.begin(), paints.end(), [](double P) { return P > 50; })));
        if (std::getenv("PALLO_BUSY_SLOW")) // when the slow repaints came
            for (size_t i = 0; i < paints.size(); ++i)
                if (paints[i] > 50) std::printf("  %.1f ms at %.2f s\n", paints[i], paintTimes[i]);
    }
    std::printf("Convert (queueing the five jobs) on the UI thread: %.1f ms\n", queued);
    std::printf("frame gap (16 ms asked): p50 %.1f ms, p95 %.1f ms, max %.1f ms; gaps over 50 ms: %zu (goal: none)\n",
                Pct(gaps, 0.5), Pct(gaps, 0.95), Pct(gaps, 1),
                static_cast<size_t>(std::count_if(gaps.begin(), gaps.end(), [](double G) { return G > 50; })));
    if (std::getenv("PALLO_BUSY_SLOW")) // the first gap holds Convert itself
        for (size_t i = 0; i < gaps.size(); ++i)
            if (gaps[i] > 50) std::printf("  gap %.1f ms before the repaint at %.2f s\n", gaps[i], paintTimes[i]);
    std::printf("resident memory: %.1f MiB idle before Convert, peak %.1f MiB during the batch%s, %.1f MiB 30 s "
                "after its end (%+.1f MiB over idle; goal: at most 100 MB over)\n",
                idleKiB / 1024.0, peakKiB / 1024.0, peakOfBatch ? "" : " (the process's peak)", afterKiB / 1024.0,
                (afterKiB - idleKiB) / 1024.0);
    std::printf("posted-call latency: p50 %.2f ms, p95 %.2f ms, max %.1f ms (%zu calls)\n", Pct(latencies, 0.5),
                Pct(latencies, 0.95), Pct(latencies, 1), latencies.size());
    fs::remove_all(dir);
    std::fflush(nullptr);
    _exit(0); // as the program ends
}
