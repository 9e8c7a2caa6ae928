// Collects the logger's lines (ours and the libraries') while it lives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ff_logger.h"

namespace test_support {

// Hooks the logger that FFLogger() returns for as long as the object lives and gathers its
// messages in two lists under one lock: FLines, which each call of Lines empties, and FAll, which
// keeps everything for Count. The reading methods log a marker and wait until it comes back
// through the hook, so whatever was delivered before it is in the lists by then. The destructor
// unhooks the object, puts the level back and shuts the logger down.
class TLogLines {
public:
    explicit TLogLines(engine::TLogLevel ALevel = engine::llVerbose) {
        engine::TFFLogger* logger = engine::FFLogger();
        FSavedLevel = logger->LogLevel();
        logger->SetActive(true);
        logger->SetLogLevel(ALevel);
        // Lines blocks its caller without serving the main thread's queue, so a handler queued
        // there could not run while a test waits on that thread.
        logger->SetTriggerEventInMainThread(false);
        logger->SetOnLog([this](plat::TObject*, uint32_t, engine::TLogLevel, const std::string& Msg) {
            std::lock_guard lock(FLock);
            FLines.push_back(Msg);
            FAll.push_back(Msg);
            FArrived.notify_all();
        });
    }
    ~TLogLines() {
        // The handler captures this, so it must be gone before the lists and the lock are
        // destroyed.
        engine::FFLogger()->SetOnLog(nullptr);
        engine::FFLogger()->SetLogLevel(FSavedLevel);
        engine::ShutdownLogger();
    }
    TLogLines(const TLogLines&) = delete;
    TLogLines& operator=(const TLogLines&) = delete;

    // The lines that arrived since the last call, waiting until everything
    // logged before this call has been written out.
    std::vector<std::string> Lines() {
        // The closing dashes keep marker 1 from matching inside marker 11.
        const std::string marker = "-- end of capture " + std::to_string(++FMarkers) + " --";
        // Logged before FLock is taken, because the handler needs the same lock.
        engine::FFLogger()->Log(nullptr, engine::llQuiet, marker);
        std::unique_lock lock(FLock);
        auto hasMarker = [&] {
            return std::any_of(FLines.begin(), FLines.end(),
                               [&](const std::string& l) { return l.find(marker) != std::string::npos; });
        };
        EXPECT_TRUE(FArrived.wait_for(lock, std::chrono::seconds(10), hasMarker));
        std::vector<std::string> lines;
        for (const auto& l : FLines) {
            if (l.find(marker) != std::string::npos) break;
            lines.push_back(l);
        }
        FLines.clear();
        return lines;
    }

    // Whether any line since the last call holds every one of the texts.
    bool Contains(const std::vector<std::string>& ATexts) {
        // Lines empties the list, so a second Contains sees only newer lines.
        for (const auto& line : Lines()) {
            bool all = true;
            for (const auto& text : ATexts)
                all = all && line.find(text) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    bool Contains(const std::string& AText) { return Contains(std::vector<std::string>{AText}); }

    // How many lines since the capture began hold the text.
    int Count(const std::string& AText) {
        // Called for its wait; it takes FLock itself, so the lock below must come after it.
        Lines();
        std::lock_guard lock(FLock);
        return static_cast<int>(std::count_if(FAll.begin(), FAll.end(), [&](const std::string& l) {
            return l.find(AText) != std::string::npos && l.find("-- end of capture ") == std::string::npos;
        }));
    }
    bool Has(const std::string& AText) { return Count(AText) > 0; }

private:
    std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<std::string> FLines;
    std::vector<std::string> FAll;
    int FMarkers = 0;
    engine::TLogLevel FSavedLevel = engine::llInfo;
};

} // namespace test_support
