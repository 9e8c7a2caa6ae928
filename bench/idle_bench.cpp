// An idle program after its conversions: one job through a job runner, as a
// page runs it, from a damaged input that makes the media libraries log, and
// one that fails on that damage (its failure reaches the program's quiet
// log, whose writer starts then); then the runner stays, as the pages do, and this
// thread waits for calls as the UI thread's loop does. Over the window that follows, prints the wake-ups
// of every thread of the process (the sum of their voluntary and involuntary
// context switches, from /proc/self/task/*/status) per second, the threads
// that woke, and the process's CPU time (goals: fewer than 5 wake-ups a
// second, less than 0.1 s of CPU a minute).
//
// Usage: idle_bench [--seconds N] (the window; default 60)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/ff_loader.h"
#include "jobs/converter.h"
#include "platform/rtl/main_thread.h"

namespace {

using bench::Clock;
namespace fs = std::filesystem;

struct TThreadCount {
    std::string Name;
    long Switches = 0;
};

// Every thread of this process: its context switches so far, by kernel id.
std::map<int, TThreadCount> ThreadSwitches() {
    std::map<int, TThreadCount> threads;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        TThreadCount count;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, count.Name);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                count.Switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        threads[std::atoi(entry.path().filename().c_str())] = count;
    }
    return threads;
}

// A clip whose middle is overwritten with bytes that are no transport
// stream: the demuxer and the decoders log as they read it.
void MakeDamagedInput(const std::string& AFileName) {
    const std::string error = bench::EngineConvert(
        {{"-f lavfi", "testsrc2=size=640x360:rate=25:duration=4"}, {"-f lavfi", "sine=duration=4"}},
        "-c:v mpeg4 -q:v 4 -c:a mp2 -f mpegts", AFileName);
    if (!error.empty()) throw std::runtime_error("cannot make the input: " + error);
    std::fstream file(AFileName, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(AFileName) / 2));
    const std::string garbage(64 * 1024, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    if (!file) throw std::runtime_error("cannot damage the input");
}

// Serves the calls that reach this thread until ASeconds have passed; the
// number served.
int ServeCalls(double ASeconds) {
    int served = 0;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ASeconds));
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        if (plat::CheckSynchronize(static_cast<uint32_t>(left))) ++served;
    }
    return served;
}

int Run(double AWindowSeconds) {
    const fs::path folder = fs::temp_directory_path() / ("idle_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder / "out");
    const std::string input = (folder / "damaged.ts").string();
    // The runner loads the libraries and makes the quiet logger the program has.
    jobs::TConverter runner("/nonexistent/");
    if (!runner.LoadLibraries()) throw std::runtime_error(engine::TFFLoader::LastErrMsg());
    MakeDamagedInput(input);

    jobs::TFileConverTask job;
    job.addInput(input);
    job.SetOutPath((folder / "out").string() + "/");
    job.FormatOpt().Title = "MP4";
    job.FormatOpt().Ext = ".mp4";
    job.FormatOpt().VideoFmt.VideoEnc = "H264";
    job.FormatOpt().AudioFmt.AudioEnc = "AAC";
    bool ended = false;
    media::TTerminateInfo outcome;
    runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
        if (Sender)
            outcome = AInfo;
        else
            ended = true;
    });
    if (runner.AddTask(&job) < 0) throw std::runtime_error("cannot queue the job: " + job.ErrorStr());
    runner.Start();
    while (!ended)
        plat::CheckSynchronize(100);
    std::printf("the job of the damaged input: %s%s%s\n",
                outcome.Finished    ? "finished"
                : outcome.Exception ? "failed"
                                    : "stopped",
                outcome.ExceptionMsg.empty() ? "" : ": ", outcome.ExceptionMsg.c_str());
    // The program's logger takes the libraries' lines at its quiet level
    // only; a conversion that fails logs its failure there, which starts the
    // log's writer: here, the same input converted so that its first damaged
    // picture is an error.
    const std::string failure = bench::EngineConvert({{"", input}}, "-xerror -c:v mpeg4 -c:a mp2 -f mpegts",
                                                     (folder / "out" / "failed.ts").string());
    std::printf("the conversion that stops at the damage: %s\n", failure.empty() ? "finished" : failure.c_str());

    // What the batch's end leaves running (its heap trim) ends first.
    ServeCalls(2);
    const auto before = ThreadSwitches();
    const double cpuBefore = bench::ProcessCpuSeconds();
    const auto start = Clock::now();
    const int served = ServeCalls(AWindowSeconds);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    const auto after = ThreadSwitches();

    long total = 0;
    std::vector<std::pair<long, std::string>> woken;
    for (const auto& [tid, count] : after) {
        const auto then = before.find(tid);
        const long switches = count.Switches - (then == before.end() ? 0 : then->second.Switches);
        total += switches;
        if (switches > 0) woken.emplace_back(switches, count.Name + " [" + std::to_string(tid) + "]");
    }
    std::sort(woken.rbegin(), woken.rend());
    std::printf("idle for %.1f s with %zu threads (%zu at the start), %d calls served on this thread\n", seconds,
                after.size(), before.size(), served);
    std::printf("wake-ups: %.2f a second, all threads (goal: below 5)\n", static_cast<double>(total) / seconds);
    for (const auto& [switches, name] : woken)
        std::printf("  %-32s %.2f a second\n", name.c_str(), static_cast<double>(switches) / seconds);
    std::printf("CPU: %.4f s over the window, %.4f s a minute (goal: below 0.1 s a minute)\n", cpu, cpu * 60 / seconds);
    fs::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    double window = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") window = std::max(1.0, std::atof(argv[i + 1]));
    try {
        return Run(window);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "idle_bench: %s\n", e.what());
        return 1;
    }
}
