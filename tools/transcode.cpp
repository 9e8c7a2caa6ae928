// Developer driver: runs one conversion of the engine from the command line.
//
//   transcode [--in "<input options>" <input>]... --out "<output options>" <output>
//
// The engine's log, with its progress status lines, goes to stderr. Exit code
// 0 when the conversion finished; else 1 with the reason on stderr (2 for a
// wrong command line). Ctrl-C stops the conversion; the output keeps what was
// written so far.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"

namespace {

struct TCommandLine {
    std::vector<std::pair<std::string, std::string>> Inputs; // (options, file name)
    std::string OutputOptions;
    std::string Output;
    bool HasOutput = false;
};

// Empty when the arguments are well formed, else what is wrong.
std::string ParseCommandLine(int argc, char** argv, TCommandLine& ALine) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--in" && arg != "--out") return "unknown argument \"" + arg + "\"";
        if (i + 2 >= argc) return arg + " needs an option string and a file name";
        if (arg == "--in") {
            ALine.Inputs.emplace_back(argv[i + 1], argv[i + 2]);
        } else {
            if (ALine.HasOutput) return "only one --out is taken";
            ALine.OutputOptions = argv[i + 1];
            ALine.Output = argv[i + 2];
            ALine.HasOutput = true;
        }
        i += 2;
    }
    if (!ALine.HasOutput) return "--out is missing";
    return std::string();
}

// Opens one input or the output; empty on success, else why not.
std::string OpenFile(engine::TCustomFFmpeg& AEngine, const std::string& AOptions, const std::string& AName,
                     bool AOutput) {
    int ret;
    try {
        ret = AOutput ? AEngine.OpenOutputFile(AOptions, "", AName) : AEngine.OpenInputFile(AOptions, "", AName);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (ret >= 0) return std::string();
    return AEngine.LastErrMsg().empty() ? "cannot open " + AName : AEngine.LastErrMsg();
}

// Lines reach OnLog on the logger's own thread; a marker line tells when
// everything logged before it has been printed.
class TLogPrinter {
public:
    void Print(const std::string& AMsg) {
        std::lock_guard lock(FLock);
        if (AMsg.find(Marker) != std::string::npos) {
            FFlushed = true;
            FArrived.notify_all();
            return;
        }
        std::fprintf(stderr, "%s\n", AMsg.c_str());
    }
    // Prints what is still queued, then stops the logger.
    void Finish() {
        engine::FFLogger()->Log(nullptr, engine::llQuiet, Marker);
        {
            std::unique_lock lock(FLock);
            FArrived.wait_for(lock, std::chrono::seconds(5), [this] { return FFlushed; });
        }
        engine::ShutdownLogger();
    }

private:
    static constexpr const char* Marker = "-- transcode: end of log --";
    std::mutex FLock;
    std::condition_variable FArrived;
    bool FFlushed = false;
};

TLogPrinter Printer;

int Fail(const std::string& AText) {
    Printer.Finish();
    std::fprintf(stderr, "transcode: %s\n", AText.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    TCommandLine line;
    if (std::string error = ParseCommandLine(argc, argv, line); !error.empty()) {
        std::fprintf(stderr,
                     "transcode: %s\n"
                     "usage: transcode [--in \"<input options>\" <input>]... --out \"<output options>\" <output>\n",
                     error.c_str());
        return 2;
    }

    // Ctrl-C and SIGTERM are taken by a thread of their own; every thread
    // started from here on inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!engine::FFLoader().Load(engine::EngineLibraries))
        return Fail("the media libraries cannot be loaded: " + engine::TFFLoader::LastErrMsg());

    engine::TFFLogger* logger = engine::FFLogger();
    logger->SetActive(true);
    logger->SetLogLevel(engine::llInfo);
    logger->SetTriggerEventInMainThread(false);
    logger->SetOnLog([](plat::TObject*, uint32_t, engine::TLogLevel, const std::string& AMsg) { Printer.Print(AMsg); });

    auto conversion = std::make_unique<engine::TCustomFFmpeg>();
    conversion->InitOptionDef();
    for (const auto& [options, name] : line.Inputs)
        if (std::string error = OpenFile(*conversion, options, name, false); !error.empty()) return Fail(error);
    if (std::string error = OpenFile(*conversion, line.OutputOptions, line.Output, true); !error.empty())
        return Fail(error);

    // The stop thread sleeps until a stop signal or the conversion's end,
    // so the program leaves as soon as the engine is done.
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    const int ended = eventfd(0, EFD_CLOEXEC);
    if (signals < 0 || ended < 0) return Fail("cannot wait for stop signals");
    std::thread stopper([&] {
        pollfd waits[2] = {{signals, POLLIN, 0}, {ended, POLLIN, 0}};
        for (;;) {
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents) return;
            signalfd_siginfo info;
            if (waits[0].revents && read(signals, &info, sizeof info) == sizeof info) conversion->Stop(false);
        }
    });
    conversion->StartConvert(false);
    const uint64_t one = 1;
    if (write(ended, &one, sizeof one) != sizeof one) std::abort(); // the stop thread would never end
    stopper.join();
    close(signals);
    close(ended);

    if (conversion->Finished()) {
        conversion.reset();
        Printer.Finish();
        return 0;
    }
    std::string reason = conversion->FatalException() ? conversion->FatalMessage() : conversion->LastErrMsg();
    if (reason.empty()) reason = "the conversion was stopped";
    // A fatal end may follow the step error that caused it.
    if (conversion->FatalException() && !conversion->LastErrMsg().empty() && conversion->LastErrMsg() != reason)
        reason += " (" + conversion->LastErrMsg() + ")";
    conversion.reset();
    return Fail(reason);
}
