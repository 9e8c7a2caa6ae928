// Ten short jobs (3 s of 640x360 H.264/AAC made by the engine, to H.264/AAC
// mp4 as the "MP4" target writes it) through one job runner at the program's
// priority: five at once as the pages run them, and one after another (each job queued when the one
// before it has ended). Each mode is a process of its own with a runner of
// its own, so its peak memory is its own. Prints wall times, the speed-up and
// peak memory (VmHWM).
//
// With --busy: the five jobs of app_busy_bench instead (a 10-s 1280x720
// MPEG-4/AAC clip five times, to the program's default target "Auto" .MP4),
// at once as the convert page runs them; every run's wall time is printed,
// to be set beside that bench's time to the batch's end. --priority normal
// runs the conversions at the UI thread's priority instead of ten nice values
// below it.
//
// Usage: batch_bench [repetitions] [--busy] [--priority lower|normal]
//        (default 2 repetitions; without --busy the best run counts)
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
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"
#include "jobs/converter.h"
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

// A job as the convert page makes it for a dropped file, with the target
// format the program starts with.
std::unique_ptr<jobs::TFileConverTask> MakeBusyJob(const std::string& AInput, const std::string& AOutPath) {
    auto job = std::make_unique<jobs::TFileConverTask>();
    job->addInput(AInput);
    job->SetOutPath(AOutPath);
    jobs::TCustomFmt& fmt = job->FormatOpt();
    fmt.Title = "Auto";
    fmt.Ext = ".MP4";
    fmt.enableVideo = fmt.enableAudio = true;
    return job;
}

// One mode ("one", "five" or "busy", a dash and "lower" or "normal") in this
// process; prints "wall peak-KiB".
int RunChild(const std::string& AModeAndPriority, const std::string& AInput, const std::string& AOutPath) {
    if (!bench::LoadQuietEngine()) return 1;
    const size_t dash = AModeAndPriority.find('-');
    const std::string mode = AModeAndPriority.substr(0, dash);
    const bool lowered = dash == std::string::npos || AModeAndPriority.substr(dash + 1) != "normal";
    const bool busy = mode == "busy";
    const bool together = mode == "five" || busy;
    std::vector<std::unique_ptr<jobs::TFileConverTask>> jobs;
    for (int i = 0; i < (busy ? BusyJobs : Jobs); ++i)
        jobs.push_back(busy ? MakeBusyJob(AInput + "/clip" + std::to_string(i) + ".mp4", AOutPath)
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
    if (failed > 0) return 1;
    std::printf("%.6f %ld\n", wall, bench::PeakMemoryKiB());
    return 0;
}

struct TResult {
    double Wall = 1e9;         // seconds, best run
    long PeakKiB = 0;          // largest of the runs
    std::vector<double> Walls; // every run's, in order
};

TResult Measure(const std::string& AMode, const std::string& AInput, const std::string& AOutPath, int ARepetitions) {
    TResult result;
    for (int i = 0; i < ARepetitions; ++i) {
        std::filesystem::remove_all(AOutPath);
        std::filesystem::create_directories(AOutPath);
        const std::string text = bench::RunThisProgram({"--run", AMode, AInput, AOutPath});
        double wall = 0;
        long peak = 0;
        if (std::sscanf(text.c_str(), "%lf %ld", &wall, &peak) != 2) throw std::runtime_error(AMode + " run failed");
        result.Wall = std::min(result.Wall, wall);
        result.Walls.push_back(wall);
        result.PeakKiB = std::max(result.PeakKiB, peak);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    bool busy = false;
    std::string priority = "lower";
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0)
            busy = true;
        else if (std::strcmp(argv[i], "--priority") == 0 && i + 1 < argc)
            priority = argv[++i];
        else
            args.push_back(argv[i]);
    }
    if (priority != "lower" && priority != "normal") {
        std::fprintf(stderr, "--priority takes lower or normal\n");
        return 2;
    }
    if (busy)
        return bench::BenchmarkMain(
            static_cast<int>(args.size()), args.data(), "batch_bench", 2, RunChild,
            [&priority](const std::string& folder, int repetitions) {
                MakeBusyInputs(folder);
                std::printf("%d jobs of 10 s 1280x720 MPEG-4/AAC -> \"Auto\" .MP4 at once, conversions at %s "
                            "priority; %u processors\n",
                            BusyJobs, priority == "lower" ? "ten nice values below the UI's" : "the UI's",
                            std::thread::hardware_concurrency());
                const TResult r = Measure("busy-" + priority, folder, folder + "/out/", repetitions);
                std::vector<double> walls = r.Walls;
                for (size_t i = 0; i < walls.size(); ++i)
                    std::printf("run %zu: %.2f s\n", i + 1, walls[i]);
                std::sort(walls.begin(), walls.end());
                std::printf("wall: min %.2f s, median %.2f s, max %.2f s; peak %.1f MiB\n", walls.front(),
                            walls[walls.size() / 2], walls.back(), static_cast<double>(r.PeakKiB) / 1024);
            });
    if (priority != "lower") {
        std::fprintf(stderr, "--priority goes with --busy\n");
        return 2;
    }
    return bench::BenchmarkMain(argc, argv, "batch_bench", 2, RunChild, [](const std::string& folder, int repetitions) {
        const std::string input = folder + "/input.mp4";
        MakeInput(input);
        std::printf("%d jobs of %d s 640x360 H.264/AAC -> H.264/AAC mp4 (libx264 with -threads %u each); %u "
                    "processors\n\n",
                    Jobs, Seconds, std::thread::hardware_concurrency(), std::thread::hardware_concurrency());
        std::printf("%-26s %9s %10s %10s\n", "mode", "wall s", "jobs/s", "peak MiB");
        const TResult one = Measure("one", input, folder + "/one/", repetitions);
        const TResult five = Measure("five", input, folder + "/five/", repetitions);
        auto row = [](const char* AName, const TResult& R) {
            std::printf("%-26s %9.3f %10.2f %10.1f\n", AName, R.Wall, Jobs / R.Wall,
                        static_cast<double>(R.PeakKiB) / 1024);
        };
        row("one at a time", one);
        row("five at once", five);
        std::printf("\nspeed-up of five at once: %.2fx\n", one.Wall / five.Wall);
    });
}
