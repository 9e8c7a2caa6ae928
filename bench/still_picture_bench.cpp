// One still picture over a long sound, as a cover on an audiobook (the
// picture in MJPEG, two hours of MP3 sound, in Matroska, written by FFmpeg's
// tool), converted as the convert page runs a dropped file (the "Auto" .MP4
// target) in a process of its own, beside Debian's ffmpeg converting the same
// file to MP4. Prints for each: the wall time, the peak memory (VmHWM, or
// the child's maximum resident size), when the output first grew and its
// size at each tenth of the way: an output written as it goes grows
// throughout, one held in memory only at the end.
//
// Usage: still_picture_bench [repetitions] [--minutes N]
//        (default 1 repetition of 120 minutes of sound)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/page_job.h"
#include "jobs/converter.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;

int Minutes = 120;

// Bytes of the files in AFolder.
int64_t FolderBytes(const std::string& AFolder) {
    int64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(AFolder, error))
        if (entry.is_regular_file(error)) bytes += static_cast<int64_t>(entry.file_size(error));
    return bytes;
}

// How an output folder grew: its size sampled while AWork runs, AWork
// polled every 200 ms until it says it is done.
struct TGrowth {
    double Wall = 0;
    double FirstGrowth = -1; // seconds; -1 when it never grew before the end
    std::vector<std::pair<double, int64_t>> Samples;

    void Follow(const std::string& AFolder, const std::function<bool()>& ADone) {
        const auto start = Clock::now();
        for (;;) {
            const bool done = ADone();
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            if (done) {
                Wall = at;
                break;
            }
            const int64_t bytes = FolderBytes(AFolder);
            if (bytes > 0 && FirstGrowth < 0) FirstGrowth = at;
            Samples.emplace_back(at, bytes);
        }
    }
    // The size at the share AShare of the way, in MB.
    double SizeAt(double AShare) const {
        int64_t bytes = 0;
        for (const auto& [at, size] : Samples)
            if (at <= AShare * Wall) bytes = size;
        return static_cast<double>(bytes) / 1e6;
    }
    std::string Line() const {
        std::string line;
        for (int tenth = 1; tenth <= 9; ++tenth)
            line += " " + std::to_string(SizeAt(tenth / 10.0));
        return line;
    }
};

void Print(const char* AName, double AWall, double APeakMiB, double AFirst, const std::vector<double>& ATenths,
           double AFinalMB) {
    std::printf("%-8s %8.1f s %8.1f MiB  first grew %s; MB at each tenth:", AName, AWall, APeakMiB,
                AFirst < 0 ? "at the end" : (std::to_string(static_cast<int>(AFirst)) + " s").c_str());
    for (const double mb : ATenths)
        std::printf(" %.0f", mb);
    std::printf(", at the end %.0f\n", AFinalMB);
}

// The job in this process; prints "wall peak-KiB first-growth" and the nine
// tenths' sizes in MB.
int RunChild(const std::string&, const std::string& AInput, const std::string& AOutPath) {
    if (!bench::LoadQuietEngine()) return 1;
    auto job = bench::PageJob(AInput, AOutPath);
    jobs::TConverter runner("/nonexistent/");
    runner.SetThreadPriority(engine::tpLower);
    bool ended = false, failed = false;
    runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
        if (!Sender) {
            ended = true;
            return;
        }
        if (!AInfo.Finished || AInfo.Exception) {
            failed = true;
            std::fprintf(stderr, "job failed: %s\n", AInfo.ExceptionMsg.c_str());
        }
    });
    if (runner.AddTask(job.get()) < 0) {
        std::fprintf(stderr, "cannot queue: %s\n", job->ErrorStr().c_str());
        return 1;
    }
    runner.Start();
    TGrowth growth;
    growth.Follow(AOutPath, [&] {
        const auto until = Clock::now() + std::chrono::milliseconds(200);
        while (!ended && Clock::now() < until)
            plat::CheckSynchronize(5);
        return ended;
    });
    std::printf("%.3f %ld %.3f%s %d\n", growth.Wall, bench::PeakMemoryKiB(), growth.FirstGrowth, growth.Line().c_str(),
                failed ? 1 : 0);
    return 0;
}

// Debian's ffmpeg on the same file, followed as the job is.
void RunTool(const std::string& AInput, const std::string& AOutPath) {
    fs::create_directories(AOutPath);
    const std::string out = AOutPath + "/tool.mp4";
    std::vector<std::string> words = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", AInput, out};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        std::printf("ffmpeg   not run (not installed)\n");
        return;
    }
    int status = 0;
    rusage usage{};
    TGrowth growth;
    growth.Follow(AOutPath, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return wait4(pid, &status, WNOHANG, &usage) == pid;
    });
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffmpeg failed on the file");
    std::vector<double> tenths;
    for (int tenth = 1; tenth <= 9; ++tenth)
        tenths.push_back(growth.SizeAt(tenth / 10.0));
    Print("ffmpeg", growth.Wall, static_cast<double>(usage.ru_maxrss) / 1024, growth.FirstGrowth, tenths,
          static_cast<double>(FolderBytes(AOutPath)) / 1e6);
}

std::string MakeInput(const std::string& AFolder) {
    const std::string cover = AFolder + "/cover.jpg", file = AFolder + "/long.mkv";
    const std::string command =
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=600x600 -frames:v 1 '" + cover +
        "' && ffmpeg -nostdin -y -loglevel error -i '" + cover + "' -f lavfi -i sine=f=660:r=44100:d=" +
        std::to_string(Minutes * 60) +
        " -map 0:v -map 1:a -c:v mjpeg -c:a libmp3lame -b:a 128k -ac 2 '" + file + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the input with ffmpeg");
    return file;
}

} // namespace

int main(int argc, char** argv) {
    plat::SetUpHeap();
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return bench::BenchmarkMain(argc, argv, "still_picture_bench", 1, RunChild, nullptr);
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            Minutes = std::atoi(argv[++i]);
        } else if (args.size() == 1 && std::atoi(argv[i]) > 0) {
            args.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "usage: still_picture_bench [repetitions] [--minutes N]\n");
            return 2;
        }
    }
    return bench::BenchmarkMain(
        static_cast<int>(args.size()), args.data(), "still_picture_bench", 1,
        RunChild, [](const std::string& AFolder, int ARepetitions) {
            const std::string input = MakeInput(AFolder);
            std::printf("one 600x600 picture over %d min of 128 kbit/s MP3 in Matroska -> \"Auto\" .MP4\n", Minutes);
            for (int i = 0; i < ARepetitions; ++i) {
                const std::string out = AFolder + "/out" + std::to_string(i) + "/";
                fs::create_directories(out);
                const std::string text = bench::RunThisProgram({"--run", "job", input, out});
                double wall = 0, first = 0;
                long peak = 0;
                std::vector<double> tenths(9);
                int failed = 0;
                if (std::sscanf(text.c_str(), "%lf %ld %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %d", &wall, &peak,
                                &first, &tenths[0], &tenths[1], &tenths[2], &tenths[3], &tenths[4], &tenths[5],
                                &tenths[6], &tenths[7], &tenths[8], &failed) != 13)
                    throw std::runtime_error("the job's run failed");
                Print(failed ? "job (failed)" : "job", wall, static_cast<double>(peak) / 1024, first, tenths,
                      static_cast<double>(FolderBytes(out)) / 1e6);
                RunTool(input, AFolder + "/tool" + std::to_string(i));
            }
        });
}
