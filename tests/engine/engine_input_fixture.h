// Shared by the tests of opening inputs, mapping, targets and hardware
// devices: an engine object with its state opened up, a capture of the
// logger's lines, and a fixture that opens real inputs made by the tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/ffmpeg_opt.h"
#include "engine/hw_device.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/log_lines.h"
#include "tests/support/media_writer.h"

namespace engine_input_test {

using namespace engine;
using test_support::TLogLines;

// A small video and audio source in one lavfi input, and the video alone.
inline const char* const VideoAndAudio = "testsrc=size=160x120:rate=25:duration=1[out0];sine=duration=1[out1]";
inline const char* const VideoOnly = "testsrc=size=160x120:rate=25:duration=1";

// VideoAndAudio as a file, for tests that close their input before its end.
inline const std::string& VideoAndAudioClip() {
    return test_support::LavfiClip(VideoAndAudio);
}

class TInputTestEngine : public TCustomFFmpegOpt {
public:
    TInputTestEngine() { InitOptionDef(); }

    using TCustomFFmpegOpt::FBroken;
    using TCustomFFmpegOpt::Ffile_overwrite;
    using TCustomFFmpegOpt::Ffilter_hw_device;
    using TCustomFFmpegOpt::Ffind_stream_info;
    using TCustomFFmpegOpt::Fhw_device_ctx;
    using TCustomFFmpegOpt::Finput_files;
    using TCustomFFmpegOpt::Finput_stream_potentially_available;
    using TCustomFFmpegOpt::Finput_streams;
    using TCustomFFmpegOpt::FInputDuration;
    using TCustomFFmpegOpt::Fno_file_overwrite;
    using TCustomFFmpegOpt::Frate_emu;
    using TCustomFFmpegOpt::FReadTimeout;

protected:
    int OptVideoHookBitsPixel(TFileOptionsContext*, const char*, const char*) override { return 0; }
};

class OpenedInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Engine = std::make_unique<TInputTestEngine>();
        Engine->InitOptions(Ctx);
    }
    void TearDown() override {
        Engine->UninitOptions(Ctx);
        Engine.reset();
        FreeAllDevices();
    }

    // Opens one input as the encoder does: a fresh context for each file.
    int Open(const std::string& AFileName, const std::string& AOptions = "", const std::string& APresets = "") {
        return Engine->OpenInputFile(AOptions, APresets, AFileName);
    }

    int OpenLavfi(const std::string& AGraph, const std::string& AOptions = "") {
        return Open(AGraph, "-f lavfi " + AOptions);
    }

    // Parses an output option string against the inputs opened so far.
    int ParseOutput(const std::string& AOptions) {
        Engine->UninitOptions(Ctx);
        Engine->InitOptions(Ctx);
        return Engine->ParseOptions(Ctx, AOptions, "", "output file", "out.mkv", OPT_OUTPUT);
    }

    const TInputFile& File(size_t AIndex) const { return *Engine->Finput_files.at(AIndex); }
    const TInputStream& Stream(size_t AIndex) const { return *Engine->Finput_streams.at(AIndex); }
    AVMediaType StreamType(size_t AIndex) const { return Stream(AIndex).st->codecpar->codec_type; }

    std::unique_ptr<TInputTestEngine> Engine;
    TFileOptionsContext Ctx;
};

// Runs AAction and returns the FFmpegException's text, or "<no exception>".
template <class F> std::string FatalText(F&& AAction) {
    try {
        AAction();
    } catch (const FFmpegException& e) {
        return e.what();
    }
    return "<no exception>";
}

// A dictionary's value of exactly this key, or "<none>".
inline std::string DictText(const AVDictionary* ADict, const char* AKey) {
    return MetadataValue(ADict, AKey, "<none>");
}

} // namespace engine_input_test
