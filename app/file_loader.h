// The loader's probing: files probed and their rows' pictures grabbed on a
// few workers ahead of the loader, which takes them in the order the user
// gave them. Each result waits under its file's index until taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/conver_task.h"
#include "jobs/converter.h"
#include "platform/graphics/bitmap.h"

namespace app {

// Why AFile is not probed at all, in words the user can act on: nullopt
// when it names a regular file (links followed) whose name the converter
// takes; an empty reason for a picture, which the box names alone.
std::optional<std::string> LoadRefusal(const std::string& AFile);
// The reason given for a file the reader opens but that holds neither.
std::string NoMediaReason();

class TProbePool {
public:
    struct TResult {
        // Refused, the reader could not open the file, or it holds no video or sound.
        bool Failed = false;
        std::string Error;
        std::unique_ptr<jobs::TTaskInputFile> Input;
        // The row's picture (null: none).
        std::unique_ptr<plat::TBitmap> Thumb;
    };

    // Starts AWorkers workers on ANames (kept by the caller until Stop),
    // each at most AAhead files beyond the one the loader reached. Pictures
    // and missing files are left for the loader to refuse. AOnProbe, when
    // set, is called on a worker before (Probed false) and after it probes a
    // file (tests). ACancel (kept by the caller until Stop), when set, is the
    // loader's Cancel: once it is, as once Stop is called, the probes at hand
    // stop reading a length the libraries only guessed, so that neither
    // keeps the loader waiting.
    TProbePool(const std::vector<std::string>& ANames, float AFactor, int AWorkers, int AAhead,
               std::function<void(int Index, bool Probed)> AOnProbe = nullptr,
               const std::atomic<bool>* ACancel = nullptr);
    ~TProbePool();
    TProbePool(const TProbePool&) = delete;
    TProbePool& operator=(const TProbePool&) = delete;

    // The loader is at file AIndex: results before it are dropped and the
    // workers may go AAhead files beyond it.
    void Reach(int AIndex);
    bool Ready(int AIndex);
    // Waits for file AIndex and hands its result over.
    TResult Take(int AIndex);
    // The workers finish the file at hand, without reading on for its
    // length, and end; they are gone on return.
    void Stop();

    // Workers alive in the process.
    static int Running();
    // Workers for a machine of ACores cores.
    static int WorkersFor(unsigned ACores);

private:
    void Work();

    const std::vector<std::string>& FNames;
    const float FFactor;
    const int FAhead;
    const std::function<void(int, bool)> FOnProbe;
    const std::atomic<bool>* const FCancel;
    std::mutex FLock;
    std::condition_variable FClaimable, FDone;
    std::vector<TResult> FResults;
    std::vector<bool> FReady;
    int FNext = 0;
    int FReach = 0;
    std::atomic<bool> FStop{false};
    jobs::TRunnersLoggerUse FLoggerUse; // the probes log through it
    std::vector<std::thread> FWorkers;
};

} // namespace app
