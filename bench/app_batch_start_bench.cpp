// A long batch: 1,000 rows on the convert page, then Convert. Prints how long
// the click held the UI thread, the time from Convert to the first conversion
// under way (goal: within 1 s) and to five, and the most temporary output
// files (".part-") that lay in the output folder meanwhile, sampled every
// 10 ms for 10 s (goal: at most five, the conversions under way). Also the
// machine's load average when the batch started. Run under X or xvfb-run -a;
// --rows N for another number of rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/conver_list.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "bench/app_bench.h"
#include "bench/bench_support.h"
#include "platform/rtl/main_thread.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double MsSince(Clock::time_point AStart) {
    return std::chrono::duration<double, std::milli>(Clock::now() - AStart).count();
}

int TemporaryFiles(const std::string& AFolder) {
    int count = 0;
    std::error_code error;
    for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().find(".part-") != std::string::npos) ++count;
    return count;
}

} // namespace

int main(int argc, char** argv) {
    int rows = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rows") rows = std::max(1, std::atoi(argv[i + 1]));
    const std::string dir = bench::PrepareInProcessRun("batch-start");
    if (dir.empty()) return 1;
    const std::string clip = bench::MakeClipAside(dir, "320x240", 10, 5);
    if (clip.empty()) return 1;
    const std::string out = dir + "out/";
    app::TFrmKRTMain* form = bench::StartProgramHere(out);
    if (!form) return 1;
    auto* page = static_cast<app::TConverList*>(form->dfrm1->pages.at(app::WpVConvert));
    bench::AddRowsOf(*page, clip, dir + "in/", rows);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const auto start = Clock::now();
    page->ConverAll();
    const double click = MsSince(start);
    double first = -1, five = -1;
    int mostTemporary = 0;
    const auto until = start + std::chrono::seconds(10);
    plat::HWND ticker = plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return 0; });
    plat::SetTimer(ticker, 1, 10, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
        mostTemporary = std::max(mostTemporary, TemporaryFiles(out));
        const int now = bench::ConvertingRows(*page);
        if (first < 0 && now >= 1) first = MsSince(start);
        if (five < 0 && now >= 5) five = MsSince(start);
    });
    plat::RunUntil([&] { return Clock::now() >= until; });
    plat::KillTimer(ticker, 1);
    std::printf("%d rows, load average %.2f %.2f %.2f on %d processors\n", rows, load[0], load[1], load[2],
                static_cast<int>(std::thread::hardware_concurrency()));
    std::printf("Convert on the UI thread: %.1f ms\n", click);
    std::printf("first conversion under way %.0f ms after Convert (goal: within 1000 ms), five after %.0f ms\n", first,
                five);
    std::printf("temporary outputs in the output folder during the first 10 s: at most %d (goal: at most 5)\n",
                mostTemporary);
    page->StopConvert();
    fs::remove_all(dir);
    std::fflush(nullptr);
    _exit(0); // as the program ends
}
