// Turned pictures to targets of a fixed size and to "Auto": a quarter turn,
// by the editor or by the file's own display matrix, comes before the size,
// and the upright picture is fitted into the target's size keeping its shape
// between black bars; the job's size says what the output is. Judged by a
// known figure in the output's pictures: a white bar of 4:1 on black, off the
// middle, so that where it lands shows the turn and its sides the shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/ff_loader.h"
#include "jobs/conver_task.h"
#include "jobs/converter.h"
#include "media/ff_decode.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/job_page.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"

using namespace jobs;

namespace {

// The coded picture and the figure in it (left, top, right, bottom).
constexpr int kWidth = 320, kHeight = 180;
struct TBox {
    double Left, Top, Right, Bottom;
};
constexpr TBox kFigure{40, 20, 200, 60};

const std::string& FigureClip() {
    return test_support::LavfiFile(
        "figure.mp4", "color=black:size=320x180:rate=10:duration=1,drawbox=x=40:y=20:w=160:h=40:color=white:t=fill",
        "-c:v libx264 -pix_fmt yuv420p -threads 1");
}

// The figure clip copied with a display matrix, written from the "rotate"
// tag ATag as a phone's recorder writes one for a turned camera.
const std::string& MatrixClip(int ATag) {
    static std::map<int, std::string> made;
    std::string& name = made[ATag];
    if (name.empty()) {
        const std::string file = test_support::FixtureFolder() + "/figure_rotate" + std::to_string(ATag) + ".mp4";
        const std::string error = test_support::RunEngineConversion(
            {{"", FigureClip()}}, "-c copy -metadata:s:v:0 rotate=" + std::to_string(ATag), file);
        if (!error.empty()) throw std::runtime_error(error);
        name = file;
    }
    return name;
}

// The figure in the picture turned AQuarters clockwise (upright size in
// AWidth, AHeight).
TBox TurnedFigure(int AQuarters, double& AWidth, double& AHeight) {
    const TBox b = kFigure;
    AWidth = AQuarters % 2 ? kHeight : kWidth;
    AHeight = AQuarters % 2 ? kWidth : kHeight;
    switch (AQuarters % 4) {
    case 1: return {kHeight - b.Bottom, b.Left, kHeight - b.Top, b.Right};
    case 2: return {kWidth - b.Right, kHeight - b.Bottom, kWidth - b.Left, kHeight - b.Top};
    case 3: return {b.Top, kWidth - b.Right, b.Bottom, kWidth - b.Left};
    default: return b;
    }
}

// Where the figure lands in an output of ATargetW x ATargetH: fitted in
// whole, centred, when the turn stands the picture the other way; else
// scaled to the size (both are 16:9, so the shape holds either way).
TBox ExpectedFigure(int AQuarters, int ATargetW, int ATargetH) {
    double w = 0, h = 0;
    const TBox b = TurnedFigure(AQuarters, w, h);
    double sx = ATargetW / w, sy = ATargetH / h, ox = 0, oy = 0;
    if (AQuarters % 2) {
        sx = sy = std::min(sx, sy);
        ox = (ATargetW - w * sx) / 2;
        oy = (ATargetH - h * sy) / 2;
    }
    return {ox + b.Left * sx, oy + b.Top * sy, ox + b.Right * sx, oy + b.Bottom * sy};
}

struct TPicture {
    int Width = 0, Height = 0;
    AVRational SAR{0, 1};
    double Rotation = -1;
    std::optional<TBox> Figure; // the bright pixels' bounds
};

// The output's first picture as its decoder gives it (no turn applied).
TPicture ReadPicture(const std::string& AFile) {
    TPicture out;
    TTaskInputFile probe;
    probe.LoadFile(AFile);
    out.Rotation = probe.Rotation;
    out.SAR = probe.video_info.SAR;
    media::TFFDecoder reader;
    if (!reader.LoadFile(AFile) || !reader.Decode()) return out;
    plat::TBitmap bitmap;
    if (!reader.CopyToBitmap(bitmap)) return out;
    out.Width = bitmap.Width();
    out.Height = bitmap.Height();
    const int bytes = bitmap.BitsPerPixel() / 8;
    int left = out.Width, top = out.Height, right = -1, bottom = -1;
    for (int y = 0; y < out.Height; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < out.Width; ++x) {
            const uint8_t* p = row + x * bytes;
            if (p[0] + p[1] + p[2] < 3 * 128) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    if (right > left) out.Figure = TBox{double(left), double(top), double(right), double(bottom)};
    return out;
}

class TurnedPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        if (!engine::lib::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
    }

    // Converts AFile with the edits' turns to MP4 H.264 at AResolution
    // ("1280*720", or empty for the input's own size) and checks the output
    // against the figure turned AQuarters clockwise in all, and the job's
    // size against the output's.
    void Check(const std::string& AFile, int ARight, int ALeft, const std::string& AResolution, int AQuarters,
               int AOutW, int AOutH) {
        TFileConverTask job;
        job.addInput(AFile);
        job.FormatOpt().Ext = ".mp4";
        job.FormatOpt().VideoFmt.VideoEnc = "H264";
        job.FormatOpt().VideoFmt.Resolution = AResolution;
        job.avFilter().Settranspose(ARight);
        job.avFilter().Setintranspose(ALeft);
        Judge(job, AQuarters, AOutW, AOutH);
    }

    // Runs AJob and checks its output's first picture against the figure
    // turned AQuarters clockwise in all, and the job's size against the output's.
    void Judge(TFileConverTask& job, int AQuarters, int AOutW, int AOutH) {
        // What the row shows as the output's size.
        const plat::TSize said = job.getOutVideSize();
        EXPECT_EQ(said.cx, AOutW);
        EXPECT_EQ(said.cy, AOutH);

        const media::TTerminateInfo ended =
            test_support::RunJobAlone(job, test_support::TestFolder("turned").string() + "/");
        ASSERT_TRUE(ended.Finished && !ended.Exception) << ended.ExceptionMsg;
        const TPicture out = ReadPicture(job.OutFilename());
        EXPECT_EQ(out.Width, AOutW);
        EXPECT_EQ(out.Height, AOutH);
        // Square pixels that stand as they are: no player has to stretch or
        // turn them back.
        EXPECT_TRUE(out.SAR.num == 0 || out.SAR.num == out.SAR.den) << out.SAR.num << ":" << out.SAR.den;
        EXPECT_EQ(out.Rotation, 0);
        ASSERT_TRUE(out.Figure.has_value()) << "no figure in the output";
        const TBox want = ExpectedFigure(AQuarters, AOutW, AOutH);
        const TBox got = *out.Figure;
        // A few pixels for the encoder's edges.
        const double slack = 4 + 0.02 * std::max(AOutW, AOutH);
        EXPECT_NEAR(got.Left, want.Left, slack);
        EXPECT_NEAR(got.Top, want.Top, slack);
        EXPECT_NEAR(got.Right, want.Right, slack);
        EXPECT_NEAR(got.Bottom, want.Bottom, slack);
        const double shape = (got.Right - got.Left) / (got.Bottom - got.Top);
        const double wantShape = (want.Right - want.Left) / (want.Bottom - want.Top);
        EXPECT_NEAR(shape / wantShape, 1.0, 0.1) << "the figure is out of shape";
    }
};

TEST_F(TurnedPictureTest, EditorTurnsFitIntoAFixedSize) {
    const struct {
        const char* Name;
        int Right, Left, Quarters;
    } cases[] = {{"to the right", 1, 0, 1}, {"to the left", 0, 1, 3}, {"upside down", 2, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Check(FigureClip(), c.Right, c.Left, "1280*720", c.Quarters, 1280, 720);
    }
}

TEST_F(TurnedPictureTest, DisplayMatricesFitIntoAFixedSize) {
    std::set<int> seen;
    for (const int tag : {90, 180, 270}) {
        SCOPED_TRACE("rotate tag " + std::to_string(tag));
        const std::string& file = MatrixClip(tag);
        TTaskInputFile probe;
        probe.LoadFile(file);
        const int quarters = DisplayQuarterTurns(probe);
        ASSERT_NE(quarters, 0) << probe.Rotation;
        seen.insert(quarters);
        Check(file, 0, 0, "1280*720", quarters, 1280, 720);
        {
            // A turn of the editor beside the matrix's adds to it.
            SCOPED_TRACE("and one to the right");
            Check(file, 1, 0, "1280*720", quarters + 1, 1280, 720);
        }
    }
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3})) << "the tags gave no display matrix of each turn";
}

TEST_F(TurnedPictureTest, AutoSizeTurnsTheSize) {
    SCOPED_TRACE("editor");
    Check(FigureClip(), 1, 0, "", 1, kHeight, kWidth);
    for (const int tag : {90, 180, 270}) {
        SCOPED_TRACE("rotate tag " + std::to_string(tag));
        TTaskInputFile probe;
        probe.LoadFile(MatrixClip(tag));
        const int quarters = DisplayQuarterTurns(probe);
        Check(MatrixClip(tag), 0, 0, "", quarters, quarters % 2 ? kHeight : kWidth, quarters % 2 ? kWidth : kHeight);
    }
}

// A merge stands each file's pictures up as its display matrix says and
// brings them to the largest upright sides of its files.
TEST_F(TurnedPictureTest, AMergeStandsEachFileUp) {
    for (const int tag : {90, 180, 270}) {
        SCOPED_TRACE("rotate tag " + std::to_string(tag));
        TTaskInputFile probe;
        probe.LoadFile(MatrixClip(tag));
        const int quarters = DisplayQuarterTurns(probe);
        TConcatTask merge;
        merge.addInput(MatrixClip(tag));
        merge.addInput(FigureClip());
        merge.FormatOpt().Ext = ".mp4";
        merge.FormatOpt().VideoFmt.VideoEnc = "H264";
        Judge(merge, quarters, kWidth, quarters % 2 ? kWidth : kHeight);
    }
}

// The option text: the plain scale where nothing stands the picture the
// other way, as before; the fit where something does.
TEST(TurnedPictureFilterTest, FitOnlyWhereThePictureStandsTheOtherWay) {
    auto input = std::make_unique<TTaskInputFile>();
    input->Filename = "/clips/phone.mp4";
    input->VideoStreamIndex = 0;
    input->video_info.Width = 960;
    input->video_info.Height = 540;
    TTaskInputFile* file = input.get();
    TFileConverTask job;
    job.addInput(std::move(input));
    job.FormatOpt().Ext = ".mp4";
    job.FormatOpt().VideoFmt.Resolution = "1280*720";
    EXPECT_EQ(job.buildVideoFilter("", true), " -vf \"scale=1280:720\"");
    file->Rotation = 180;
    EXPECT_EQ(job.buildVideoFilter("", true), " -vf \"scale=1280:720\"");
    for (const double rotation : {90.0, 270.0}) {
        file->Rotation = rotation;
        const std::string text = job.buildVideoFilter("", true);
        EXPECT_NE(text.find("setsar=1,pad=1280:720:"), std::string::npos) << text;
        EXPECT_EQ(text.find("scale=1280:720"), std::string::npos) << text;
        // An editor's turn back stands it as the file holds it.
        job.avFilter().Setintranspose(1);
        EXPECT_EQ(job.buildVideoFilter("", true), " -vf \"transpose=2,scale=1280:720\"");
        job.avFilter().Setintranspose(0);
    }
    // "Auto": the upright size, no scale.
    job.FormatOpt().VideoFmt.Resolution.clear();
    file->Rotation = 90;
    EXPECT_EQ(job.buildVideoFilter("", true), "");
    EXPECT_EQ(job.getOutVideSize().cx, 540);
    EXPECT_EQ(job.getOutVideSize().cy, 960);
    // Angles between quarters are turned within the picture's own size.
    file->Rotation = 45;
    EXPECT_EQ(job.getOutVideSize().cx, 960);
}

} // namespace
