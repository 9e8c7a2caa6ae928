#include "bench/bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"

namespace bench {

namespace {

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

bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::string RunThisProgram(const std::vector<std::string>& AArguments) {
    std::vector<char*> argv{const_cast<char*>("bench")};
    for (const std::string& argument : AArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(AArguments.front() + " run failed");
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

std::string EngineConvertAside(const std::vector<std::pair<std::string, std::string>>& AInputs,
                               const std::string& AOptions, const std::string& AOutput) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return "fork failed";
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string error;
        try {
            error = EngineConvert(AInputs, AOptions, AOutput);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty() && ::write(pipeEnds[1], error.data(), error.size()) < 0) error = "?";
        ::_exit(error.empty() ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string error;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        error.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (error.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) error = "the converting process failed";
    return error;
}

int BenchmarkMain(int argc, char** argv, const char* AName, int ADefaultRepetitions, TRunChild ARunChild,
                  const std::function<void(const std::string& AFolder, int ARepetitions)>& ABody) {
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) return ARunChild(argv[2], argv[3], argv[4]);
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
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    engine::ShutdownLogger();
    return status;
}

} // namespace bench
