// Shared by the engine object's tests: an engine with its pipeline state
// opened up, a loop body the tests drive pass by pass, lavfi inputs and a
// fresh output folder per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/time.h>
}

#include "engine/ffmpeg.h"
#include "tests/engine/engine_input_fixture.h"
#include "tests/support/test_folder.h"

namespace ffmpeg_test {

using namespace engine;
namespace fs = std::filesystem;
using engine_input_test::TLogLines;
using engine_input_test::VideoAndAudio;
using engine_input_test::VideoOnly;

// What the test loop below shares with its conversion thread. A base listed
// before the engine outlives the engine's destructor, which stops that thread;
// members of the engine class itself would be gone by then.
struct TTestLoopState {
    // The loop body of these tests: one pass per "picture"; a pass after a
    // Step pauses as the video output does.
    std::atomic<int> Passes{0};
    std::atomic<bool> TranscodeRan{false};
    plat::TEvent PassDone{false, false}; // auto-reset: one signal per pass
    plat::TEvent Gate{false, false};     // the test lets one pass through
};

class TTestFFmpeg : public TTestLoopState, public TCustomFFmpeg {
public:
    TTestFFmpeg() { InitOptionDef(); }

    using TCustomFFmpeg::CheckInitOutputFile;
    using TCustomFFmpeg::FBroken;
    using TCustomFFmpeg::FCanceled;
    using TCustomFFmpeg::Fdecode_error_stat;
    using TCustomFFmpeg::FDecoderList;
    using TCustomFFmpeg::FEncoderList;
    using TCustomFFmpeg::Ffiltergraphs;
    using TCustomFFmpeg::Finput_files;
    using TCustomFFmpeg::Finput_streams;
    using TCustomFFmpeg::FInputVideoHook;
    using TCustomFFmpeg::Foutput_files;
    using TCustomFFmpeg::Foutput_streams;
    using TCustomFFmpeg::FOutputVideoHook;
    using TCustomFFmpeg::FPostHooks;
    using TCustomFFmpeg::FPostHooksChanged;
    using TCustomFFmpeg::FStep;
    using TCustomFFmpeg::FSuspended;
    using TCustomFFmpeg::FSuspender;
    using TCustomFFmpeg::FTotalPauseTime;
    using TCustomFFmpeg::InitInputStream;
    using TCustomFFmpeg::InitOutputStream;
    using TCustomFFmpeg::InputFilterParamsFromCodecPar;
    using TCustomFFmpeg::OptVideoHookBitsPixel;
    using TCustomFFmpeg::ProcessInputPacket;

protected:
    void Transcode() override {
        TranscodeRan = true;
        for (;;) {
            FSuspender.WaitFor();
            if (FBroken) break;
            if (Gate.WaitFor(20) != plat::TWaitResult::wrSignaled) continue;
            if (FBroken) break;
            if (!FSuspender.IsSet()) {
                // Paused while waiting for the gate: the pass waits too.
                Gate.SetEvent();
                continue;
            }
            ++Passes;
            if (FStep == 1 && !FBroken) {
                FPauseTime = lib::av_gettime_relative();
                FSuspender.ResetEvent();
            }
            PassDone.SetEvent();
        }
    }
};

class FFmpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Engine = std::make_unique<TTestFFmpeg>();
        Folder = test_support::TestFolder("ffmpeg");
    }
    void TearDown() override { Engine.reset(); }

    int OpenInput(const std::string& AName, const std::string& AOptions) {
        return Engine->OpenInputFile(AOptions, "", AName);
    }
    int OpenLavfi(const std::string& AGraph) { return OpenInput(AGraph, "-f lavfi"); }
    int OpenClip() { return OpenInput(engine_input_test::VideoAndAudioClip(), ""); }

    int OpenOutput(const std::string& AFileName, const std::string& AOptions = "") {
        return Engine->OpenOutputFile(AOptions, "", AFileName);
    }

    std::string Path(const std::string& AName) const { return (Folder / AName).string(); }

    std::unique_ptr<TTestFFmpeg> Engine;
    fs::path Folder;
};

inline int ListSize(const TOpenedCodec* AList) {
    int n = 0;
    for (; AList; AList = AList->Next)
        ++n;
    return n;
}

} // namespace ffmpeg_test
