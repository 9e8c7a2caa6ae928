// Pieces of one recording read as one are each still judged as they are: a
// piece cut short, first or second, fails the merge and is named, and so is
// a piece that changed after it was added.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "media/ff_join.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/join_clips.h"
#include "tests/support/media_writer.h"
#include "tests/support/merge_fixtures.h"
#include "tests/support/shaped_files.h"
#include "tests/support/test_folder.h"

using namespace media;
namespace fs = std::filesystem;

namespace {

class JoinPiecesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        TCustomJoiner::RegisterJoinerFormat();
    }

    // The files merged through the engine: empty, or why the merge failed.
    std::string Merge(const std::vector<std::string>& AFiles, const std::string& AOut) {
        Joiner.Reset();
        for (const std::string& file : AFiles)
            if (Joiner.Add(file) < 0) return Joiner.LastErrMsg();
        if (Before) Before();
        std::string error =
            test_support::RunEngineConversion({{"-f ffjoin", Joiner.Address()}}, test_support::PcmMkv, AOut);
        if (error.empty()) error = Joiner.Failure();
        return error;
    }

    TFFJoiner Joiner;
    // Run after the files are added, before they are merged.
    std::function<void()> Before;
};

TEST_F(JoinPiecesTest, EachPieceIsJudgedWholeOrCutAsItIs) {
    const fs::path folder = test_support::TestFolder("pieces");
    const std::vector<std::string> pieces =
        test_support::SplitInTwo(test_support::TsRecording(), 188, "recording_1.ts", "recording_2.ts");
    // A copy of the piece under a name of its own, ACut bytes short.
    auto copy = [&](const std::string& APiece, const std::string& AName, size_t ACut) {
        const std::string bytes = test_support::FileBytes(APiece);
        const std::string file = (folder / AName).string();
        test_support::WriteBytes(file, bytes.substr(0, bytes.size() - ACut));
        return file;
    };
    ASSERT_EQ(Merge(pieces, (folder / "whole.mkv").string()), "");

    const struct {
        const char* Name;
        std::vector<std::string> Files;
        std::string Named;
    } cases[] = {
        {"the first piece cut inside a packet", {copy(pieces[0], "cut first.ts", 100), pieces[1]}, "cut first.ts"},
        {"the second piece cut inside a packet", {pieces[0], copy(pieces[1], "cut second.ts", 100)}, "cut second.ts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string failure = Merge(c.Files, (folder / "cut.mkv").string());
        std::printf("  %s: \"%s\"\n", c.Name, failure.c_str());
        EXPECT_NE(failure.find(c.Named), std::string::npos) << failure;
    }

    // Written to after it was added: not the piece the merge was built on.
    const std::string changed = copy(pieces[1], "changed second.ts", 0);
    Before = [&] { fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1)); };
    const std::string failure = Merge({pieces[0], changed}, (folder / "changed.mkv").string());
    std::printf("  the second piece changed: \"%s\"\n", failure.c_str());
    EXPECT_NE(failure.find("changed second.ts: the file changed while it was merged"), std::string::npos) << failure;
}

} // namespace
