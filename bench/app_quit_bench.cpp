// The session ends while five 720p conversions run: SIGTERM as a logout sends
// it, with the machine kept busy meanwhile by processes of normal priority
// (one per processor; --load N for another number, 0 for none). Prints the
// time from the signal to the program's end (goal: within 5 s), and what
// the output folder holds then: files under a final name (each read back:
// a cut one would pass for a finished one) and temporary ones. Run under X or
// xvfb-run -a.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/conver_list.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "bench/app_bench.h"
#include "bench/bench_support.h"
#include "jobs/conver_task.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int ClipSeconds = 30;

} // namespace

int main(int argc, char** argv) {
    int loadCount = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--load") loadCount = std::max(0, std::atoi(argv[i + 1]));
    const std::string dir = bench::PrepareInProcessRun("quit");
    if (dir.empty()) return 1;
    const std::string clip = bench::MakeClipAside(dir, "1280x720", ClipSeconds, 3);
    if (clip.empty()) return 1;
    const std::string out = dir + "out/";
    app::TFrmKRTMain* form = bench::StartProgramHere(out);
    if (!form) return 1;
    app::InstallQuitHandler();
    auto* page = static_cast<app::TConverList*>(form->dfrm1->pages.at(app::WpVConvert));
    bench::AddRowsOf(*page, clip, dir + "in/", 5);

    const std::vector<pid_t> load = bench::StartLoad(loadCount);
    page->ConverAll();
    plat::RunUntil([&] { return bench::ConvertingRows(*page) == 5; });
    // The encoders fill their queues before the signal comes.
    const auto settled = Clock::now() + std::chrono::seconds(3);
    plat::HWND ticker = plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return 0; });
    plat::SetTimer(ticker, 1, 50, [](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {});
    plat::RunUntil([&] { return Clock::now() >= settled; });
    plat::KillTimer(ticker, 1);
    const int running = bench::ConvertingRows(*page);

    double loadAverage[3] = {0, 0, 0};
    getloadavg(loadAverage, 3);
    const auto signalled = Clock::now();
    app::SetProcessEnd([&](int ACode) {
        const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
        bench::StopLoad(load);
        int finals = 0, cut = 0, temporary = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().filename().string().find(".part-") != std::string::npos) {
                ++temporary;
                continue;
            }
            ++finals;
            jobs::TTaskInputFile written;
            try {
                written.LoadFile(e.path().string());
                if (written.file_info.Duration < (ClipSeconds - 1) * 1000000LL) ++cut;
            } catch (...) {
                ++cut;
            }
        }
        std::printf("%d conversions of a %d-s 720p clip running, %d busy processes, load average %.2f %.2f %.2f on %d "
                    "processors\n",
                    running, ClipSeconds, loadCount, loadAverage[0], loadAverage[1], loadAverage[2],
                    static_cast<int>(std::thread::hardware_concurrency()));
        std::printf("SIGTERM to the program's end: %.2f s (goal: within 5 s), exit code %d\n", seconds, ACode);
        std::printf("left in the output folder: %d files under a final name (%d of them cut; goal: none), %d "
                    "temporary\n",
                    finals, cut, temporary);
        fs::remove_all(dir);
        std::fflush(nullptr);
        _exit(ACode);
    });
    raise(SIGTERM);
    plat::Application->Run();
    form->FormDestroy();
    return 0;
}
