// One conversion beside one busy process per processor (other programs, at
// normal priority), as the convert page runs it: a 720p clip made by the
// engine, to the program's default target ("Auto" .MP4), through a job runner
// in a process of its own. Set beside the same conversion by FFmpeg's
// command-line tool (Debian's ffmpeg, with the option strings the runner
// gives the engine) at normal priority; goal: the program's wall time at most
// 1.3 times the tool's. Each way of running the conversion's threads is
// measured in turn, the runs of all ways interleaved, and their medians are
// set beside the tool's:
//   program    the runner at the priority the pages give it (what the engine does)
//   normal     the UI thread's priority
//   nice:N     N nice values below it
//   batch:N    SCHED_BATCH, N nice values below it
// The tool is optional (scripts/setup.sh installs it); without it the
// ways are measured alone.
//
// Usage: priority_bench [--seconds N (clip, default 60)] [--runs N (default 3)]
//                       [--load N (busy processes, default one per processor)]
//                       [--ways program,nice:2,batch:0,... (default program)]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/page_job.h"
#include "jobs/converter.h"
#include "platform/rtl/main_thread.h"

namespace {

using bench::Clock;
namespace fs = std::filesystem;

// The calling thread, and every thread it starts, as AWay asks.
void ApplyWay(const std::string& AWay) {
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    const size_t colon = AWay.find(':');
    const int steps = colon == std::string::npos ? 0 : std::atoi(AWay.c_str() + colon + 1);
    if (AWay.starts_with("batch")) {
        const sched_param none{};
        if (::sched_setscheduler(self, SCHED_BATCH, &none) != 0) throw std::runtime_error("SCHED_BATCH refused");
    }
    if (steps > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), ::getpriority(PRIO_PROCESS, 0) + steps);
}

// One conversion of AWay in this process; prints its wall time in seconds.
int RunChild(const std::string& AWay, const std::string& AClip, const std::string& AOutPath) {
    if (!bench::LoadQuietEngine()) return 1;
    jobs::TConverter runner("/nonexistent/");
    runner.SetIsOverwrite(true);
    // As the convert page sets it; the other ways lower this thread instead,
    // and the conversion's threads start from it.
    if (AWay == "program")
        runner.SetThreadPriority(engine::tpLower);
    else
        ApplyWay(AWay);
    auto job = bench::PageJob(AClip, AOutPath);
    bool ended = false, finished = false;
    runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
        if (Sender)
            finished = AInfo.Finished && !AInfo.Exception;
        else
            ended = true;
    });
    const auto start = Clock::now();
    if (runner.AddTask(job.get()) < 0) {
        std::fprintf(stderr, "%s: %s\n", AWay.c_str(), job->ErrorStr().c_str());
        return 1;
    }
    runner.Start();
    while (!ended)
        plat::CheckSynchronize(100);
    if (!finished) return 1;
    std::printf("%.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}

// The words of an option string, double quotes keeping blanks inside a word.
std::vector<std::string> Words(const std::string& AText) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : AText) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

// The same conversion by the command-line tool at this process's priority:
// its wall time, or -1 when it failed.
double RunTool(const std::vector<std::string>& AArguments) {
    std::vector<char*> argv;
    for (const std::string& argument : AArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // This process's output is the figures.
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ToolPresent() {
    return RunTool({"ffmpeg", "-loglevel", "quiet", "-version"}) >= 0;
}

double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

int Run(int ASeconds, int ARuns, int ALoad, const std::vector<std::string>& AWays) {
    if (!bench::LoadQuietEngine()) return 1;
    const fs::path folder = fs::temp_directory_path() / ("priority_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder / "out");
    const std::string clip = (folder / "clip.mp4").string();
    const std::string seconds = std::to_string(ASeconds);
    const std::string made =
        bench::EngineConvertAside({{"-f lavfi", "testsrc2=duration=" + seconds + ":size=1280x720:rate=25"},
                                   {"-f lavfi", "sine=duration=" + seconds}},
                                  "-c:v mpeg4 -q:v 3 -c:a aac -shortest", clip);
    if (!made.empty()) throw std::runtime_error("cannot make the clip: " + made);

    // What the runner hands the engine for this job, given to the tool.
    auto job = bench::PageJob(clip, (folder / "out").string() + "/");
    const media::TInputOptions input = job->Inputs().front()->GetAio();
    const media::TOutputOptions output = job->GetOutOptions();
    std::vector<std::string> tool{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const std::string& word : Words(input.Options))
        tool.push_back(word);
    tool.insert(tool.end(), {"-i", clip});
    for (const std::string& word : Words(output.Options))
        tool.push_back(word);
    tool.push_back((folder / "out" / "tool.mp4").string());
    const bool withTool = ToolPresent();
    std::printf("a %d-s 1280x720 clip to \"Auto\" .MP4: input options \"%s\", output options \"%s\"\n", ASeconds,
                input.Options.c_str(), output.Options.c_str());
    if (!withTool) std::printf("no ffmpeg command-line tool (scripts/setup.sh installs it): the ways alone\n");

    std::map<std::string, std::vector<double>> walls;
    const std::vector<pid_t> load = bench::StartLoad(ALoad);
    for (int run = 0; run < ARuns; ++run) {
        if (withTool) {
            const double wall = RunTool(tool);
            if (wall < 0) throw std::runtime_error("the tool's conversion failed");
            walls["ffmpeg"].push_back(wall);
        }
        for (const std::string& way : AWays) {
            const std::string text = bench::RunThisProgram({"--run", way, clip, (folder / "out").string() + "/"});
            walls[way].push_back(std::atof(text.c_str()));
        }
    }
    double loadAverage[3] = {0, 0, 0};
    ::getloadavg(loadAverage, 3);
    bench::StopLoad(load);

    std::printf("%d busy processes beside it, load average %.1f %.1f %.1f on %u processors\n", ALoad, loadAverage[0],
                loadAverage[1], loadAverage[2], std::thread::hardware_concurrency());
    const double toolWall = withTool ? Median(walls["ffmpeg"]) : 0;
    std::vector<std::string> shown = AWays;
    if (withTool) shown.insert(shown.begin(), "ffmpeg");
    for (const std::string& way : shown) {
        std::printf("%-12s median %7.2f s (", way.c_str(), Median(walls[way]));
        for (size_t i = 0; i < walls[way].size(); ++i)
            std::printf("%s%.2f", i ? " " : "", walls[way][i]);
        std::printf(")");
        if (withTool && way != "ffmpeg")
            std::printf(", %.2f times the tool's (goal: at most 1.3)", Median(walls[way]) / toolWall);
        std::printf("\n");
    }
    fs::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--run") return RunChild(argv[2], argv[3], argv[4]);
    int seconds = 60, runs = 3, load = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<std::string> ways{"program"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--load") load = std::max(0, std::atoi(argv[i + 1]));
        if (flag == "--ways") {
            ways.clear();
            std::string list = argv[i + 1];
            for (size_t start = 0; start <= list.size();) {
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start) ways.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        }
    }
    try {
        return Run(seconds, runs, load, ways);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "priority_bench: %s\n", e.what());
        return 1;
    }
}
