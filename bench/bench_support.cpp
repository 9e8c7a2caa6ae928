/*
 * Gives the benchmarks their process measurements, CPU load, child processes, engine conversions
 * and common main. BenchmarkMain either hands a "--run" call to the benchmark's own child
 * function, or makes a temp folder, loads the engine and runs the benchmark's body there. That
 * body can start the same executable again through RunThisProgram, so a measured run begins with
 * fresh memory and CPU counters and reports back as text on its stdout. Both RunThisProgram and
 * EngineConvertAside go through ForkAndRead, which collects a child's pipe output and exit status.
 */
#include "bench/bench_support.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"

namespace bench {

namespace {

// AField needs its colon, as it is matched as a prefix of the line. From "VmHWM:    5120 kB"
// strtol skips the blanks, stops at " kB" and gives 5120; a missing field gives -1.
long StatusKiB(const char* AField) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(AField);
    while (std::getline(status, line))
        if (line.compare(0, length, AField) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}

} // namespace

long PeakMemoryKiB() {
    return StatusKiB("VmHWM:");
}

long ResidentMemoryKiB() {
    return StatusKiB("VmRSS:");
}

namespace {

double CpuSeconds(clockid_t AClock) {
    timespec t{};
    if (::clock_gettime(AClock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

double ProcessCpuSeconds() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double ThreadCpuSeconds() {
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Writing 5 to clear_refs makes the kernel lower VmHWM to the present resident size. The flush
// makes a refused write show in the stream's state before it is returned.
bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double Pct(std::vector<double> AValues, double AP) {
    if (AValues.empty()) return 0;
    std::sort(AValues.begin(), AValues.end());
    // Nearest rank, with AP a fraction from 0 to 1: for five values and 0.5, 0.5 * 4 + 0.5 = 2.5
    // is cut to index 2, the middle one. Of four values it takes index 2, the upper middle.
    return AValues[std::min(AValues.size() - 1, static_cast<size_t>(AP * (AValues.size() - 1) + 0.5))];
}

namespace {

// Forks; the child runs AChild with the writing end of a pipe and must end
// with _exit. Returns what the child wrote there; AExitStatus gets its exit
// status, -1 when it did not exit.
std::string ForkAndRead(const std::function<void(int AWriteEnd)>& AChild, int& AExitStatus) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Returns only if the child's work did not end the process, such as a failed execv; the
        // exit status is then 127.
        AChild(pipeEnds[1]);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    // Reads to the end before waiting: a child with more output than the pipe holds would block in
    // its write and never exit. The end comes only once every writing end is closed, hence the
    // parent closing its own first.
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    AExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

} // namespace

// A failed fork is skipped, so the list can be shorter than ACount. The death signal follows the
// thread that forked, so the load also stops when that thread ends.
std::vector<pid_t> StartLoad(int ACount) {
    std::vector<pid_t> children;
    for (int i = 0; i < ACount; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Volatile keeps the compiler from dropping the additions.
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0) children.push_back(pid);
    }
    return children;
}

void StopLoad(const std::vector<pid_t>& AChildren) {
    for (pid_t pid : AChildren)
        ::kill(pid, SIGKILL);
    for (pid_t pid : AChildren)
        ::waitpid(pid, nullptr, 0);
}

std::string RunThisProgram(const std::vector<std::string>& AArguments) {
    // Takes the place of argv[0], so {"--run", mode, input, output} reaches the child as argc 5,
    // the form BenchmarkMain looks for.
    std::vector<char*> argv{const_cast<char*>("bench")};
    for (const std::string& argument : AArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int status = -1;
    const std::string text = ForkAndRead(
        [&argv](int AWriteEnd) {
            ::dup2(AWriteEnd, STDOUT_FILENO);
            ::close(AWriteEnd);
            ::execv("/proc/self/exe", argv.data());
        },
        status);
    if (status != 0) throw std::runtime_error(AArguments.front() + " run failed");
    return text;
}

bool LoadQuietEngine() {
    if (!engine::FFLoader().Load(engine::EngineLibraries)) {
        std::fprintf(stderr, "libraries: %s\n", engine::TFFLoader::LastErrMsg().c_str());
        return false;
    }
    engine::TFFLogger* logger = engine::FFLogger();
    logger->SetLogLevel(engine::llQuiet);
    logger->SetTriggerEventInMainThread(false);
    logger->SetOnLog([](plat::TObject*, uint32_t, engine::TLogLevel, const std::string&) {});
    return true;
}

// Failure shows in two ways: a file that does not open throws, while a conversion that fails
// returns its message. An empty string means success. AOpened gets the time after all files are
// open, so callers can leave opening out of a measurement.
std::string EngineConvert(const std::vector<std::pair<std::string, std::string>>& AInputs, const std::string& AOptions,
                          const std::string& AOutput, Clock::time_point* AOpened) {
    auto conversion = std::make_unique<engine::TCustomFFmpeg>();
    conversion->InitOptionDef();
    // As the program runs it: somebody listens to the progress.
    conversion->OnProgress = [](plat::TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) {};
    auto open = [&](const std::string& AOpts, const std::string& AName, bool AOut) {
        const int ret =
            AOut ? conversion->OpenOutputFile(AOpts, "", AName) : conversion->OpenInputFile(AOpts, "", AName);
        if (ret < 0) throw std::runtime_error("cannot open " + AName + ": " + conversion->LastErrMsg());
    };
    for (const auto& [options, name] : AInputs)
        open(options, name, false);
    open(AOptions, AOutput, true);
    if (AOpened) *AOpened = Clock::now();
    conversion->StartConvert(false);
    if (conversion->FatalException()) return conversion->FatalMessage();
    if (!conversion->Finished()) return "not finished: " + conversion->LastErrMsg();
    return std::string();
}

// Converts in a forked child, whose memory and CPU time stay out of this process's own figures,
// and turns both kinds of failure into returned text.
std::string EngineConvertAside(const std::vector<std::pair<std::string, std::string>>& AInputs,
                               const std::string& AOptions, const std::string& AOutput) {
    try {
        int status = -1;
        const std::string error = ForkAndRead(
            [&](int AWriteEnd) {
                std::string text;
                try {
                    text = EngineConvert(AInputs, AOptions, AOutput);
                } catch (const std::exception& e) {
                    text = e.what();
                }
                if (!text.empty() && ::write(AWriteEnd, text.data(), text.size()) < 0) text = "?";
                ::_exit(text.empty() ? 0 : 1);
            },
            status);
        // A child that crashed, or could not write its message, leaves no text, so the status
        // alone tells of the failure.
        if (error.empty() && status != 0) return "the converting process failed";
        return error;
    } catch (const std::exception& e) {
        return e.what();
    }
}

int BenchmarkMain(int argc, char** argv, const char* AName, int ADefaultRepetitions, TRunChild ARunChild,
                  const std::function<void(const std::string& AFolder, int ARepetitions)>& ABody) {
    // Comes before the folder and the engine are set up, so ARunChild must load the engine itself.
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) return ARunChild(argv[2], argv[3], argv[4]);
    // Text that is not a number counts as 0 and is raised to 1.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : ADefaultRepetitions;

    std::string folder = (std::filesystem::temp_directory_path() / (std::string(AName) + "-XXXXXX")).string();
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot create a temp folder\n");
        return 1;
    }
    int status = 0;
    try {
        if (!LoadQuietEngine()) throw std::runtime_error("the engine's libraries do not load");
        ABody(folder, repetitions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", AName, e.what());
        status = 1;
    }
    // The error_code form does not throw when the removal fails, so the status already found is
    // still returned.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    engine::ShutdownLogger();
    return status;
}

} // namespace bench
