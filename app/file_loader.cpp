#include "app/file_loader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/conver_list_item.h"
#include "app/language.h"
#include "app/main_window.h"
#include "engine/ff_utils.h"

namespace app {

namespace {

std::atomic<int> gRunning{0};

// Whether AFile is a GIF of more than one picture: an animation, which the
// libraries read as a video. Only the blocks' sizes are read, and only up
// to the second picture.
bool IsAnimatedGif(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    unsigned char head[13];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "GIF", 3) != 0) return false;
    const auto skipColourTable = [&](unsigned char AFlags) {
        if (AFlags & 0x80) in.seekg(3 << ((AFlags & 7) + 1), std::ios::cur);
    };
    // Data sub-blocks, each led by its size, up to the empty one.
    const auto skipSubBlocks = [&] {
        for (int size = in.get(); size > 0; size = in.get())
            in.seekg(size, std::ios::cur);
        return in.good();
    };
    skipColourTable(head[10]);
    int pictures = 0;
    for (;;) {
        const int block = in.get();
        if (block == 0x2C) { // a picture
            if (++pictures > 1) return true;
            unsigned char descriptor[9];
            if (!in.read(reinterpret_cast<char*>(descriptor), sizeof descriptor)) return false;
            skipColourTable(descriptor[8]);
            in.get(); // the code size
            if (!skipSubBlocks()) return false;
        } else if (block == 0x21) { // an extension
            in.get();               // its label
            if (!skipSubBlocks()) return false;
        } else {
            return false; // the trailer, the end or damage
        }
    }
}

} // namespace

std::optional<std::string> LoadRefusal(const std::string& AFile) {
    // A GIF is refused as a picture unless it moves.
    if (IsRefusedPicture(AFile) && !IsAnimatedGif(AFile)) return std::string();
    // Taken here, the name would be refused only when its job starts.
    if (engine::FileNameTooLong(AFile))
        return ReadLangText("Message", "loadlongname", "Its name is longer than the 2047 bytes the converter takes");
    std::error_code ec;
    const auto st = std::filesystem::status(AFile, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return ReadLangText("Message", "loadmissing", "It does not exist");
        return ec.message(); // too long for the system, a loop of links, no access to its folder
    }
    if (std::filesystem::is_regular_file(st)) return std::nullopt;
    if (std::filesystem::is_directory(st)) return ReadLangText("Message", "loadfolder", "It is a folder");
    return ReadLangText("Message", "loadnotfile", "It is not a regular file");
}

std::string NoMediaReason() {
    return ReadLangText("Message", "loadnomedia", "It holds no video or sound");
}

TProbePool::TProbePool(const std::vector<std::string>& ANames, float AFactor, int AWorkers, int AAhead,
                       std::function<void(int, bool)> AOnProbe, const std::atomic<bool>* ACancel)
    : FNames(ANames), FFactor(AFactor), FAhead(std::max(1, AAhead)), FOnProbe(std::move(AOnProbe)), FCancel(ACancel),
      FResults(ANames.size()), FReady(ANames.size(), false) {
    const int workers = std::clamp(AWorkers, 1, std::max(1, static_cast<int>(ANames.size())));
    for (int i = 0; i < workers; ++i) {
        try {
            FWorkers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // fewer workers
        }
    }
    if (FWorkers.empty()) FWorkers.emplace_back([this] { Work(); });
}

TProbePool::~TProbePool() {
    Stop();
}

int TProbePool::Running() {
    return gRunning.load();
}

int TProbePool::WorkersFor(unsigned ACores) {
    return static_cast<int>(std::clamp(ACores, 2u, 4u));
}

void TProbePool::Reach(int AIndex) {
    {
        std::lock_guard<std::mutex> lk(FLock);
        for (int i = FReach; i < AIndex && i < static_cast<int>(FResults.size()); ++i)
            FResults[static_cast<size_t>(i)] = TResult{};
        FReach = std::max(FReach, AIndex);
    }
    FClaimable.notify_all();
}

bool TProbePool::Ready(int AIndex) {
    std::lock_guard<std::mutex> lk(FLock);
    return AIndex >= 0 && AIndex < static_cast<int>(FReady.size()) && FReady[static_cast<size_t>(AIndex)];
}

TProbePool::TResult TProbePool::Take(int AIndex) {
    Reach(AIndex);
    std::unique_lock<std::mutex> lk(FLock);
    FDone.wait(lk, [&] { return FReady[static_cast<size_t>(AIndex)]; });
    return std::move(FResults[static_cast<size_t>(AIndex)]);
}

void TProbePool::Stop() {
    {
        std::lock_guard<std::mutex> lk(FLock);
        FStop = true;
    }
    FClaimable.notify_all();
    for (std::thread& t : FWorkers)
        if (t.joinable()) t.join();
    FWorkers.clear();
}

void TProbePool::Work() {
    ++gRunning;
    // At the UI's level, as the loader that starts them: the user waits for
    // these behind a modal window, so they go before the conversions, which
    // run below it (a probe set below them took five times as long beside a
    // batch). The UI keeps its turn: the workers are few and end with the load.
    const int count = static_cast<int>(FNames.size());
    for (;;) {
        int index;
        {
            std::unique_lock<std::mutex> lk(FLock);
            FClaimable.wait(lk, [&] { return FStop || FNext >= count || FNext < FReach + FAhead; });
            if (FStop || FNext >= count) break;
            index = FNext++;
        }
        if (FOnProbe) FOnProbe(index, false);
        const std::string& name = FNames[static_cast<size_t>(index)];
        TResult r;
        if (std::optional<std::string> why = LoadRefusal(name)) {
            // The loader refuses these itself; should it find one here after
            // all (a file changed meanwhile), it reports it as not loaded.
            r.Failed = true;
            r.Error = *why;
        } else {
            try {
                r.Input = std::make_unique<jobs::TTaskInputFile>();
                r.Thumb = LoadRowFile(*r.Input, name, FFactor, [this] { return FStop || (FCancel && *FCancel); });
                if (r.Input->VideoStreamIndex < 0 && r.Input->AudioStreamIndex < 0) {
                    // Only subtitles or data: no format the program writes can take it.
                    r = TResult{};
                    r.Failed = true;
                    r.Error = NoMediaReason();
                }
            } catch (const jobs::EOpenFileError& e) {
                r = TResult{};
                r.Failed = true;
                // The reader opened it and found no stream at all.
                r.Error = e.Reason.empty() ? NoMediaReason() : e.Reason;
            } catch (const std::exception& e) {
                r = TResult{};
                r.Failed = true;
                r.Error = e.what();
            } catch (...) {
                r = TResult{};
                r.Failed = true;
            }
        }
        {
            std::lock_guard<std::mutex> lk(FLock);
            // A result the loader has passed already is not kept.
            if (index >= FReach) FResults[static_cast<size_t>(index)] = std::move(r);
            FReady[static_cast<size_t>(index)] = true;
        }
        FDone.notify_all();
        if (FOnProbe) FOnProbe(index, true);
    }
    --gRunning;
}

} // namespace app
