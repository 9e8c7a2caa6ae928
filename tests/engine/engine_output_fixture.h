// Shared by the tests of opening outputs and of filter graphs: an engine
// object with its output and filter state opened up, lavfi inputs, and a
// fresh folder per test for the output files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/ffmpeg_filter.h"
#include "engine/ffmpeg_opt.h"
#include "tests/engine/engine_input_fixture.h"
#include "tests/support/media_writer.h"

namespace engine_output_test {

using namespace engine;
namespace fs = std::filesystem;
using engine_input_test::FatalText;
using engine_input_test::TLogLines;

class TOutputTestEngine : public TCustomFFmpegOpt {
public:
    TOutputTestEngine() { InitOptionDef(); }

    using TCustomFFmpegOpt::Faudio_sync_method;
    using TCustomFFmpegOpt::Ffiltergraphs;
    using TCustomFFmpegOpt::Finput_files;
    using TCustomFFmpegOpt::Finput_streams;
    using TCustomFFmpegOpt::Foutput_files;
    using TCustomFFmpegOpt::Foutput_streams;

protected:
    int OptVideoHookBitsPixel(TFileOptionsContext*, const char*, const char*) override { return 0; }
};

// A small video and audio source in one lavfi input.
inline const char* const VideoAndAudio = "testsrc=size=160x120:rate=25:duration=1[out0];sine=duration=1[out1]";
inline const char* const VideoOnly = "testsrc=size=160x120:rate=25:duration=1";

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Engine = std::make_unique<TOutputTestEngine>();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        Folder = fs::path(test_support::FixtureFolder()) / "outputs" / name;
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override { Engine.reset(); }

    int OpenInput(const std::string& AGraph, const std::string& AOptions = "") {
        return Engine->OpenInputFile("-f lavfi " + AOptions, "", AGraph);
    }

    // Opens an output as the encoder does; the option context goes at once.
    int OpenOutput(const std::string& AFileName, const std::string& AOptions = "") {
        return Engine->OpenOutputFile(AOptions, "", AFileName);
    }

    std::string Path(const std::string& AName) const { return (Folder / AName).string(); }

    static void WriteFile(const std::string& AName, const std::string& AText) {
        std::ofstream file(AName, std::ios::binary);
        file << AText;
    }

    TOutputStream& Out(size_t AIndex) { return *Engine->Foutput_streams.at(AIndex); }

    std::unique_ptr<TOutputTestEngine> Engine;
    fs::path Folder;
};

} // namespace engine_output_test
