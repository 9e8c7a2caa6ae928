// Shared by the tests of opening outputs and of filter graphs: an engine
// object with its output and filter state opened up, lavfi inputs and a clip
// made of them, and a fresh folder per test for the output files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/ffmpeg_filter.h"
#include "engine/ffmpeg_opt.h"
#include "tests/engine/engine_input_fixture.h"
#include "tests/support/test_folder.h"

namespace engine_output_test {

using namespace engine;
namespace fs = std::filesystem;
using engine_input_test::FatalText;
using engine_input_test::TLogLines;
using engine_input_test::VideoAndAudio;
using engine_input_test::VideoAndAudioClip;
using engine_input_test::VideoOnly;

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

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Engine = std::make_unique<TOutputTestEngine>();
        Folder = test_support::TestFolder("outputs");
    }
    void TearDown() override { Engine.reset(); }

    int OpenInput(const std::string& AGraph, const std::string& AOptions = "") {
        return Engine->OpenInputFile("-f lavfi " + AOptions, "", AGraph);
    }
    int OpenClip(const std::string& AOptions = "") {
        return Engine->OpenInputFile(AOptions, "", engine_input_test::VideoAndAudioClip());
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
