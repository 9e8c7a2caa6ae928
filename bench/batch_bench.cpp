// Ten short jobs (3 s of 640x360 H.264/AAC made by the engine, to H.264/AAC
// mp4 as the "MP4" target writes it) through one job runner at the program's
// priority: five at once as the pages run them, and one after another (each job queued when the one
// before it has ended); five at once also at the UI's priority, whose peak
// memory the lowered batch's is set beside. Each run is a process of its own
// with a runner of its own, so its peak memory is its own. Prints wall times,
// the speed-up, peak memory (VmHWM), and the CPU time and minor page faults
// each batch took.
//
// With --busy: the five jobs of app_busy_bench instead (a 10-s 1280x720
// MPEG-4/AAC clip five times, to the program's default target "Auto" .MP4),
// at once as the convert page runs them; every run's wall time and the CPU
// time it took are printed, to be set beside that bench's time to the batch's
// end and its CPU time. --priority normal
// runs the conversions at the UI thread's priority instead of the pages'
// lowered one.
//
// With --cancel: those five jobs cancelled part way, by the page's Cancel
// and by one row's own, each run in a process of its own: how soon the
// cancelled jobs end and how long the UI thread is held meanwhile.
//
// Usage: batch_bench [repetitions] [--busy [--priority lower|normal] | --cancel]
//        (default 2 repetitions; without --busy the best run's time counts,
//        and five at once also runs at the UI's priority, to set its peak
//        memory beside the lowered batch's)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/page_job.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"
#include "jobs/converter.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"

namespace {

using bench::Clock;

constexpr int Jobs = 10;
constexpr int Seconds = 3;

// The input, converted by the engine in this thread.
void MakeInput(const std::string& AFileName) {
    const std::string duration = std::to_string(Seconds);
    const std::string error =
        bench::EngineConvert({{"-f lavfi", "testsrc2=size=640x360:rate=25:duration=" + duration +
                                               "[out0];sine=frequency=440:duration=" + duration + "[out1]"}},
                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 44100 -ac 2", AFileName);
    if (!error.empty()) throw std::runtime_error("cannot make the input: " + error);
}

std::unique_ptr<jobs::TFileConverTask> MakeJob(const std::string& AInput, const std::string& AOutPath) {
    auto job = std::make_unique<jobs::TFileConverTask>();
    job->addInput(AInput);
    job->SetOutPath(AOutPath);
    job->FormatOpt().Title = "MP4";
    job->FormatOpt().Ext = ".mp4";
    job->FormatOpt().VideoFmt.VideoEnc = "H264";
    job->FormatOpt().AudioFmt.AudioEnc = "AAC";
    return job;
}

// The busy bench's clip, made as app_busy_bench makes it.
constexpr int BusyJobs = 5;

void MakeBusyInputs(const std::string& AFolder) {
    const std::string clip = AFolder + "/clip.mp4";
    const std::string error = bench::EngineConvert(
        {{"-f lavfi", "testsrc=duration=10:size=1280x720:rate=25"}, {"-f lavfi", "sine=duration=10"}},
        "-c:v mpeg4 -q:v 3 -c:a aac -shortest", clip);
    if (!error.empty()) throw std::runtime_error("cannot make the clip: " + error);
    for (int i = 0; i < BusyJobs; ++i)
        std::filesystem::copy_file(clip, AFolder + "/clip" + std::to_string(i) + ".mp4");
}

// The minor page faults of this process so far: what the allocator's
// settings cost the kernel in fresh pages.
long MinorFaults() {
    rusage usage{};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

// The busy bench's five jobs at once at the pages' priority, cancelled once
// each has converted CancelAfter: by the page's Cancel (ARow false: the
// runner's Stop), or by the first job's own row (ARow true: CancelTask) while
// the other four go on. The UI thread serves its calls all along, as the
// program's loop does, and notes its longest gap between two turns of the
// loop (the cancel call's own time included). Prints, in milliseconds from the
// cancel: the cancel call's own time, the last cancelled job's end report, the
// end of the batch (the page's Cancel only) and the longest gap; then, for the
// row, the microseconds converted as the job's progress reports told its row
// at the cancel and at its end.
constexpr int64_t CancelAfter = 1500000;

int RunCancel(bool ARow, const std::string& AInput, const std::string& AOutPath) {
    std::vector<std::unique_ptr<jobs::TFileConverTask>> jobs;
    for (int i = 0; i < BusyJobs; ++i)
        jobs.push_back(bench::PageJob(AInput + "/clip" + std::to_string(i) + ".mp4", AOutPath));
    jobs::TConverter runner("/nonexistent/");
    runner.SetThreadPriority(engine::tpLower);
    runner.SetIsOverwrite(true);
    std::vector<Clock::time_point> ends(jobs.size());
    std::vector<bool> ended(jobs.size(), false);
    bool batchEnded = false;
    Clock::time_point batchEnd;
    runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo&) {
        if (!Sender) {
            batchEnded = true;
            batchEnd = Clock::now();
            return;
        }
        for (size_t i = 0; i < jobs.size(); ++i)
            if (jobs[i].get() == Sender) {
                ended[i] = true;
                ends[i] = Clock::now();
            }
    });
    for (auto& job : jobs)
        if (runner.AddTask(job.get()) < 0) {
            std::fprintf(stderr, "cannot queue: %s\n", job->ErrorStr().c_str());
            return 1;
        }
    runner.Start();
    auto everyJobAt = [&](int64_t AMicroseconds) {
        for (const auto& job : jobs)
            if (job->ProgressInfo().CurrentDuration < AMicroseconds) return false;
        return true;
    };
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    while (!everyJobAt(CancelAfter) && !batchEnded && Clock::now() < give_up)
        plat::CheckSynchronize(5);
    if (batchEnded || !everyJobAt(CancelAfter)) {
        std::fprintf(stderr, "the jobs did not get far enough to be cancelled\n");
        return 1;
    }
    const int64_t convertedAtCancel = jobs[0]->ProgressInfo().CurrentDuration;
    const auto cancel = Clock::now();
    if (ARow)
        runner.CancelTask(jobs[0].get());
    else
        runner.Stop();
    const auto returned = Clock::now();
    double longestGap = std::chrono::duration<double, std::milli>(returned - cancel).count();
    auto last = returned;
    auto done = [&] { return ARow ? static_cast<bool>(ended[0]) : batchEnded; };
    while (!done() && Clock::now() < give_up) {
        plat::CheckSynchronize(5);
        const auto now = Clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    if (!done()) {
        std::fprintf(stderr, "the cancelled jobs did not end\n");
        return 1;
    }
    auto ms = [&](Clock::time_point AWhen) {
        return std::chrono::duration<double, std::milli>(AWhen - cancel).count();
    };
    double lastEnd = 0;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (ended[i] && (!ARow || i == 0)) lastEnd = std::max(lastEnd, ms(ends[i]));
    std::printf("%.3f %.3f %.3f %.3f %lld %lld\n", ms(returned), lastEnd, batchEnded ? ms(batchEnd) : 0.0, longestGap,
                static_cast<long long>(convertedAtCancel),
                static_cast<long long>(jobs[0]->ProgressInfo().CurrentDuration));
    // The row's four others are not waited for.
    if (ARow) runner.Stop();
    while (!batchEnded && Clock::now() < give_up)
        plat::CheckSynchronize(5);
    return 0;
}

// One mode ("one", "five" or "busy", a dash and "lower" or "normal") in this
// process; prints "wall peak-KiB cpu faults", the CPU time and the minor page
// faults being the process's during the measured span.
int RunChild(const std::string& AModeAndPriority, const std::string& AInput, const std::string& AOutPath) {
    if (!bench::LoadQuietEngine()) return 1;
    if (AModeAndPriority == "cancel" || AModeAndPriority == "rowcancel")
        return RunCancel(AModeAndPriority == "rowcancel", AInput, AOutPath);
    const size_t dash = AModeAndPriority.find('-');
    const std::string mode = AModeAndPriority.substr(0, dash);
    const bool lowered = dash == std::string::npos || AModeAndPriority.substr(dash + 1) != "normal";
    const bool busy = mode == "busy";
    const bool together = mode == "five" || busy;
    std::vector<std::unique_ptr<jobs::TFileConverTask>> jobs;
    for (int i = 0; i < (busy ? BusyJobs : Jobs); ++i)
        jobs.push_back(busy ? bench::PageJob(AInput + "/clip" + std::to_string(i) + ".mp4", AOutPath)
                            : MakeJob(AInput, AOutPath));

    jobs::TConverter runner("/nonexistent/");
    // As the program's pages run them, unless asked otherwise.
    runner.SetThreadPriority(lowered ? engine::tpLower : engine::tpNormal);
    if (busy) runner.SetIsOverwrite(true); // the program's default setting
    int failed = 0;
    bool batchEnded = false;
    runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
        if (!Sender) {
            batchEnded = true;
            return;
        }
        if (!AInfo.Finished || AInfo.Exception) {
            ++failed;
            std::fprintf(stderr, "job failed: %s\n", AInfo.ExceptionMsg.c_str());
        }
    });
    auto queue = [&](jobs::TFileConverTask* AJob) {
        if (runner.AddTask(AJob) < 0) throw std::runtime_error("cannot queue: " + AJob->ErrorStr());
    };
    auto runBatch = [&] {
        batchEnded = false;
        runner.Start();
        while (!batchEnded)
            plat::CheckSynchronize(5);
    };

    const double cpuBefore = bench::ProcessCpuSeconds();
    const long faultsBefore = MinorFaults();
    const auto start = Clock::now();
    try {
        if (together) {
            for (auto& job : jobs)
                queue(job.get());
            runBatch();
        } else {
            for (auto& job : jobs) {
                queue(job.get());
                runBatch();
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    const long faults = MinorFaults() - faultsBefore;
    if (failed > 0) return 1;
    std::printf("%.6f %ld %.6f %ld\n", wall, bench::PeakMemoryKiB(), cpu, faults);
    return 0;
}

struct TRun {
    double Wall = 0; // seconds
    long PeakKiB = 0;
    double Cpu = 0;  // seconds
    long Faults = 0; // minor page faults
};

// One measured run of AMode in a process of its own, into a fresh output folder.
TRun RunOnce(const std::string& AMode, const std::string& AInput, const std::string& AOutPath) {
    std::filesystem::remove_all(AOutPath);
    std::filesystem::create_directories(AOutPath);
    const std::string text = bench::RunThisProgram({"--run", AMode, AInput, AOutPath});
    TRun run;
    if (std::sscanf(text.c_str(), "%lf %ld %lf %ld", &run.Wall, &run.PeakKiB, &run.Cpu, &run.Faults) != 4)
        throw std::runtime_error(AMode + " run failed");
    return run;
}

// Every run's figures, in order.
struct TRuns {
    std::vector<double> Walls;
    std::vector<double> PeaksMiB;
    std::vector<double> Cpus;
    std::vector<double> Faults;
    void Add(const TRun& ARun) {
        Walls.push_back(ARun.Wall);
        Cpus.push_back(ARun.Cpu);
        Faults.push_back(static_cast<double>(ARun.Faults));
        PeaksMiB.push_back(static_cast<double>(ARun.PeakKiB) / 1024);
    }
};

struct TSpread {
    double Min, Median, Max;
};

TSpread Spread(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return {AValues.front(), AValues[AValues.size() / 2], AValues.back()};
}

void PrintUsage(std::FILE* AOut) {
    std::fprintf(AOut, "usage: batch_bench [repetitions] [--busy [--priority lower|normal] | --cancel]\n"
                       "  without --busy: ten jobs one at a time and five at once, five at once also at the UI's\n"
                       "                  priority, runs interleaved (default 2 repetitions)\n"
                       "  --busy          the five jobs of app_busy_bench at once (default 2 repetitions)\n"
                       "  --priority      with --busy: conversions at the pages' priority, below the UI's (lower,\n"
                       "                  the default), or at the UI's priority (normal)\n"
                       "  --cancel        the busy bench's five jobs cancelled part way, by the page's Cancel and\n"
                       "                  by one row's: how soon they end and how long the UI thread is held\n"
                       "                  (default 3 repetitions)\n");
}

} // namespace

int main(int argc, char** argv) {
    plat::SetUpHeap();
    // A measured run, started by this program itself.
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return bench::BenchmarkMain(argc, argv, "batch_bench", 2, RunChild, nullptr);
    bool busy = false;
    bool cancel = false;
    std::string priority;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--busy") {
            busy = true;
        } else if (arg == "--cancel") {
            cancel = true;
        } else if (arg == "--priority" && i + 1 < argc) {
            priority = argv[++i];
        } else if (args.size() == 1 && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos &&
                   std::atoi(arg.c_str()) > 0) {
            args.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "batch_bench: unexpected argument \"%s\"\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    if (cancel && busy) {
        std::fprintf(stderr, "batch_bench: --cancel and --busy are runs of their own\n");
        PrintUsage(stderr);
        return 2;
    }
    if (!priority.empty() && (!busy || (priority != "lower" && priority != "normal"))) {
        std::fprintf(stderr, "batch_bench: --priority takes lower or normal, with --busy\n");
        PrintUsage(stderr);
        return 2;
    }
    if (priority.empty()) priority = "lower";
    const int argCount = static_cast<int>(args.size());
    if (cancel)
        return bench::BenchmarkMain(
            argCount, args.data(), "batch_bench", 3, RunChild, [](const std::string& folder, int repetitions) {
                MakeBusyInputs(folder);
                std::printf("%d jobs of 10 s 1280x720 MPEG-4/AAC -> \"Auto\" .MP4 at once at the pages' priority, "
                            "cancelled once each has converted %.1f s; %u processors\n",
                            BusyJobs, CancelAfter / 1e6, std::thread::hardware_concurrency());
                std::vector<double> stopCalls, lastEnds, batchEnds, gaps, rowCalls, rowEnds, rowGaps, rowMore;
                for (int i = 0; i < repetitions; ++i) {
                    for (const bool row : {false, true}) {
                        const std::string out = folder + "/out/";
                        std::filesystem::remove_all(out);
                        std::filesystem::create_directories(out);
                        const std::string text =
                            bench::RunThisProgram({"--run", row ? "rowcancel" : "cancel", folder, out});
                        double call = 0, lastEnd = 0, batchEnd = 0, gap = 0;
                        long long at = 0, after = 0;
                        if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %lld %lld", &call, &lastEnd, &batchEnd, &gap,
                                        &at, &after) != 6)
                            throw std::runtime_error("cancel run failed");
                        if (row) {
                            rowCalls.push_back(call);
                            rowEnds.push_back(lastEnd);
                            rowGaps.push_back(gap);
                            rowMore.push_back(static_cast<double>(after - at) / 1000);
                            std::printf(
                                "run %d, a row's Cancel: call %.1f ms, its end %.1f ms after; its row showed "
                                "%.2f s converted at the cancel and %.2f s at its end; longest UI gap %.1f ms\n",
                                i + 1, call, lastEnd, at / 1e6, after / 1e6, gap);
                        } else {
                            stopCalls.push_back(call);
                            lastEnds.push_back(lastEnd);
                            batchEnds.push_back(batchEnd);
                            gaps.push_back(gap);
                            std::printf("run %d, the page's Cancel: call %.1f ms, last job's end %.1f ms after, "
                                        "batch's end %.1f ms, longest UI gap %.1f ms\n",
                                        i + 1, call, lastEnd, batchEnd, gap);
                        }
                    }
                }
                const TSpread last = Spread(lastEnds);
                std::printf("the page's Cancel, five jobs: every job ended after min %.0f / median %.0f / max %.0f ms "
                            "(goal: at most 500 ms); the call took at most %.1f ms, the longest UI gap %.1f ms\n",
                            last.Min, last.Median, last.Max, Spread(stopCalls).Max, Spread(gaps).Max);
                const TSpread rowEnd = Spread(rowEnds);
                std::printf("a row's Cancel among five: its job ended after min %.0f / median %.0f / max %.0f ms, "
                            "its row showing at most %.0f ms more converted; the call took at most %.1f ms, the "
                            "longest UI gap %.1f ms\n",
                            rowEnd.Min, rowEnd.Median, rowEnd.Max, Spread(rowMore).Max, Spread(rowCalls).Max,
                            Spread(rowGaps).Max);
            });
    if (busy)
        return bench::BenchmarkMain(
            argCount, args.data(), "batch_bench", 2, RunChild, [&priority](const std::string& folder, int repetitions) {
                MakeBusyInputs(folder);
                std::printf("%d jobs of 10 s 1280x720 MPEG-4/AAC -> \"Auto\" .MP4 at once, conversions at %s "
                            "priority; %u processors\n",
                            BusyJobs, priority == "lower" ? "the pages' lowered" : "the UI's",
                            std::thread::hardware_concurrency());
                TRuns runs;
                for (int i = 0; i < repetitions; ++i) {
                    runs.Add(RunOnce("busy-" + priority, folder, folder + "/out/"));
                    std::printf("run %d: %.2f s, CPU %.2f s\n", i + 1, runs.Walls.back(), runs.Cpus.back());
                }
                const TSpread wall = Spread(runs.Walls);
                std::printf("wall: min %.2f s, median %.2f s, max %.2f s; CPU: median %.2f s; peak %.1f MiB\n",
                            wall.Min, wall.Median, wall.Max, Spread(runs.Cpus).Median, Spread(runs.PeaksMiB).Max);
            });
    return bench::BenchmarkMain(
        argCount, args.data(), "batch_bench", 2, RunChild, [](const std::string& folder, int repetitions) {
            const std::string input = folder + "/input.mp4";
            MakeInput(input);
            std::printf("%d jobs of %d s 640x360 H.264/AAC -> H.264/AAC mp4 (libx264 with -threads %u each); %u "
                        "processors; %d runs of each mode, interleaved\n\n",
                        Jobs, Seconds, std::thread::hardware_concurrency(), std::thread::hardware_concurrency(),
                        repetitions);
            TRuns one, five, fiveNormal;
            for (int i = 0; i < repetitions; ++i) {
                // The two priorities take turns at going first.
                if (i % 2 == 0) {
                    five.Add(RunOnce("five-lower", input, folder + "/five/"));
                    fiveNormal.Add(RunOnce("five-normal", input, folder + "/five/"));
                } else {
                    fiveNormal.Add(RunOnce("five-normal", input, folder + "/five/"));
                    five.Add(RunOnce("five-lower", input, folder + "/five/"));
                }
                one.Add(RunOnce("one-lower", input, folder + "/one/"));
            }
            std::printf("%-30s %9s %10s %10s %12s %14s\n", "mode (best run)", "wall s", "jobs/s", "peak MiB",
                        "CPU s median", "faults median");
            auto row = [](const char* AName, const TRuns& R) {
                const double best = Spread(R.Walls).Min;
                std::printf("%-30s %9.3f %10.2f %10.1f %12.2f %14.0f\n", AName, best, Jobs / best,
                            Spread(R.PeaksMiB).Max, Spread(R.Cpus).Median, Spread(R.Faults).Median);
            };
            row("one at a time", one);
            row("five at once", five);
            row("five at once, UI's priority", fiveNormal);
            std::printf("\nspeed-up of five at once: %.2fx\n", Spread(one.Walls).Min / Spread(five.Walls).Min);
            const TSpread lowered = Spread(five.PeaksMiB), normal = Spread(fiveNormal.PeaksMiB);
            std::printf("ten-job batch, peak resident MiB (VmHWM), min / median / max:\n"
                        "  the pages' lowered priority   %7.1f / %7.1f / %7.1f\n"
                        "  the UI's priority               %7.1f / %7.1f / %7.1f\n"
                        "  lowered / UI's priority at the medians: %.2f (goal: at most 1.10)\n",
                        lowered.Min, lowered.Median, lowered.Max, normal.Min, normal.Median, normal.Max,
                        lowered.Median / normal.Median);
        });
}
