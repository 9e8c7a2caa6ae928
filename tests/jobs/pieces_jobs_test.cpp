// Pieces of one recording merged as a user merges them: a DVD title split at
// a sector, a TS recording split at a packet, a camera's series of M2TS
// pieces, merged as jobs through the runner, come out as the whole
// recording converts: as long, without black pictures or silence at the
// joints, and their row shows the recording's length. The same pieces joined
// back with cat, and two clips that do not go on from one another, merge as
// before.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "tests/support/decoded_content.h"
#include "tests/support/decoded_length.h"
#include "tests/support/job_page.h"
#include "tests/support/media_writer.h"
#include "tests/support/merge_fixtures.h"
#include "tests/support/writer_files.h"

using namespace jobs;
using namespace test_support;

namespace {

constexpr double Second = 1000000;
// One picture at the recordings' 25 a second.
constexpr double Picture = 0.04;

struct TRow {
    std::string Name;
    std::vector<std::string> Pieces;
    // The files the pieces hold, each merged alone: the merge is as long as
    // these end to end.
    std::vector<std::string> Wholes;
};

std::vector<TRow> Rows() {
    const std::string title = DvdTitle(), recording = TsRecording();
    const std::vector<std::string> camera = CameraPieces();
    const std::string red = TsClip("red", 300), blue = TsClip("blue", 900);
    return {
        {"DVD title split at a 2,048-byte sector", SplitInTwo(title, 2048, "VTS_01_1.VOB", "VTS_01_2.VOB"), {title}},
        {"TS split at a 188-byte packet", SplitInTwo(recording, 188, "recording_1.ts", "recording_2.ts"), {recording}},
        {"four M2TS pieces of a segment series", camera, {CameraRecording()}},
        {"the four M2TS pieces joined back with cat",
         {Concatenated("camera pieces joined.MTS", camera)},
         {CameraRecording()}},
        {"two clips that do not go on from one another", {red, blue}, {red, blue}},
    };
}

struct TMerged {
    TFileConverTask* Job = nullptr;
    std::vector<TFileConverTask*> Wholes;
};

// Seconds of black pictures, and of silence inside the sound (its first and
// last tenth left out: an encoder's priming and its last frame), as
// blackdetect and silencedetect find them.
struct TGaps {
    double Black = 0;
    double Silence = 0;
};

TGaps GapsOf(const std::string& AFile) {
    const TDecodedContent content = DecodedContent(AFile);
    TGaps gaps;
    for (const TDecodedContent::TPicture& p : content.Pictures)
        if (p.R < 32 && p.G < 32 && p.B < 32) gaps.Black += Picture;
    const double from = content.SoundStart() + 0.1, to = content.SoundStart() + content.SoundSeconds() - 0.1;
    for (const TDecodedContent::TSoundWindow& w : content.Sound)
        if (w.Frequency == 0 && w.Time >= from && w.Time + TDecodedContent::Window <= to)
            gaps.Silence += TDecodedContent::Window;
    return gaps;
}

TEST(PiecesOfARecording, MergeAsTheWholeRecordingConverts) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    for (const char* program : {"ffmpeg", "cat"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (scripts/setup.sh installs it)";
    TPage page;
    const std::vector<TRow> rows = Rows();
    const char* const targets[] = {".mp4", ".mkv"};
    std::vector<std::vector<TMerged>> merged(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (const char* ext : targets) {
            TMerged m;
            m.Job = page.Own(JobOf<TConcatTask>(rows[r].Pieces, ext, "MPEG4"));
            for (const std::string& whole : rows[r].Wholes)
                m.Wholes.push_back(page.Own(JobOf<TConcatTask>({whole}, ext, "MPEG4")));
            merged[r].push_back(m);
        }
    for (const auto& row : merged)
        for (const TMerged& m : row) {
            ASSERT_GE(page.Queue(m.Job), 0) << m.Job->ErrorStr();
            for (TFileConverTask* whole : m.Wholes)
                ASSERT_GE(page.Queue(whole), 0) << whole->ErrorStr();
        }
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch()) << page.Progress();

    std::printf("%-46s %-5s %-15s %-15s %-8s %-8s\n", "pieces", "to", "row (whole)", "output (whole)", "black",
                "silence");
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t t = 0; t < std::size(targets); ++t) {
            const TMerged& m = merged[r][t];
            SCOPED_TRACE(rows[r].Name + " to " + targets[t]);
            ASSERT_EQ(m.Job->State(), TsFinished) << m.Job->ErrorStr();
            double whole = 0, wholeRow = 0;
            for (TFileConverTask* job : m.Wholes) {
                ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
                whole += DecodedLength(job->OutFilename()).Longer();
                wholeRow += static_cast<double>(job->getOutaduration()) / Second;
            }
            const double length = DecodedLength(m.Job->OutFilename()).Longer();
            const double row = static_cast<double>(m.Job->getOutaduration()) / Second;
            const TGaps gaps = GapsOf(m.Job->OutFilename());
            std::printf("%-46s %-5s %5.2f (%5.2f) s  %5.2f (%5.2f) s  %5.2f s  %5.2f s\n", rows[r].Name.c_str(),
                        targets[t], row, wholeRow, length, whole, gaps.Black, gaps.Silence);
            EXPECT_NEAR(row, wholeRow, Picture);
            EXPECT_NEAR(length, whole, Picture);
            EXPECT_EQ(gaps.Black, 0);
            EXPECT_EQ(gaps.Silence, 0);
        }
}

} // namespace
