// The job pages and their rows on the headless window layer: rows built from
// probed fixtures (target texts, state captions, percent and time left with
// a clock of the test's own), and the pages driving the real job runner
// (queueing, refused deletes, starts that join a running page, the merge
// page's single job, the completed page).
#include "app/conver_list.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/compress_settings.h"
#include "app/config.h"
#include "engine/ff_loader.h"
#include "jobs/utils.h"
#include "media/ff_decode.h"
#include "platform/graphics/image_file.h"
#include "platform/rtl/sysutils.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/probe_fixtures.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/form.h"
#include "ui/pui/hint.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace app;
using jobs::TFileConverTask;
using jobs::TTaskInputFile;
namespace fs = std::filesystem;

constexpr uint32_t BatchTimeoutMs = 120000;

// A copy of the test binary's mp4 fixture (2 s, 160x120, MPEG-4 and AAC)
// under a name of its own.
std::string ClipCopy(const fs::path& AFolder, const std::string& AName) {
    const fs::path to = AFolder / AName;
    fs::copy_file(test_support::MediaFixture("mp4"), to, fs::copy_options::overwrite_existing);
    return to.string();
}

std::unique_ptr<TTaskInputFile> Probe(const std::string& AFile) {
    auto input = std::make_unique<TTaskInputFile>();
    input->LoadFile(AFile);
    return input;
}

int64_t DurationOf(const std::string& AFile) {
    return Probe(AFile)->file_info.Duration;
}

class JobPages : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        Folder = test_support::TestFolder("pages");
        fs::create_directories(Folder / "out");
        FSavedOut = Config.OutPath;
        Config.OutPath = (Folder / "out").string() + "/";
        Config.OverWrite = true;
        jobs::CurrentFmt().Ext.clear();
        FSavedTicks = TConverListItem::GetTickCount;
        TConverListItem::GetTickCount = [this] { return Tick; };
    }
    void TearDown() override {
        Pages.clear();
        TConverListItem::GetTickCount = FSavedTicks;
        Config.OutPath = FSavedOut;
        app_test::TAppWindowFixture::TearDown();
    }

    template <typename P> P* MakePage(TConverPageType AType) {
        P* page = pui::TUiControl::Create<P>();
        page->PageType = AType;
        page->SetBound(0, 0, 970, 480);
        Pages.emplace_back(page);
        return page;
    }
    TConverList* ConvertPage() {
        TConverList* page = MakePage<TConverList>(WpVConvert);
        page->OnListChanged = [this](plat::TObject*) { ++ListChanges; };
        page->OnTaskCompleted = [this](TConverList*, std::unique_ptr<TFileConverTask> job) {
            Completed.push_back(std::move(job));
        };
        return page;
    }
    // A convert row outside any page, for a probed copy of the fixture.
    TConverListItem* RowFor(const std::string& AName) {
        auto job = std::make_unique<TFileConverTask>();
        TTaskInputFile* input = job->Inputs().emplace_back(Probe(ClipCopy(Folder, AName))).get();
        ApplyJobDefaults(*job);
        auto* row = TUiListItem::CreateItem<TConverListItem>(std::move(job), input);
        Rows.emplace_back(row);
        return row;
    }
    bool WaitForBatch(TConverList* APage) {
        return test_support::PumpUntil([APage] { return !APage->IsWoking(); }, BatchTimeoutMs);
    }
    jobs::TFileConverTask* JobOfRow(TConverList* APage, int AIndex) { return APage->GetItem(AIndex)->Task(); }
    // Answers the next message box with the button captioned Caption and
    // counts the boxes seen.
    void Answer(const std::string& Caption) {
        AnswerWith([this, Caption](pui::TUiMsgBox* Box) -> pui::TUiControl* {
            ++Boxes;
            return ButtonOf(Box, Caption);
        });
    }
    // Runs the page's operation on its row as the row's button does.
    static void Press(TUiListItem* ARow, int AOprate) { ARow->OnItemOprate()(ARow, AOprate); }

    fs::path Folder;
    uint32_t Tick = 0;
    int ListChanges = 0;
    int Boxes = 0;
    std::vector<std::unique_ptr<TFileConverTask>> Completed;
    std::vector<pui::TUiPtr<TListPage>> Pages;
    std::vector<pui::TUiPtr<TUiListItem>> Rows;

private:
    std::string FSavedOut;
    std::function<uint32_t()> FSavedTicks;
};

// Rows -------------------------------------------------------------------------------------------------------

TEST(JobRowMath, PercentIsRoundedToEvenAndStaysWithinTheBar) {
    const struct {
        int64_t Cur, Tot;
        uint64_t Out;
        int Last, Want;
    } cases[] = {
        {995, 1000, 0, 7, 100},    // 99.5 % shows as 100
        {985, 1000, 0, 7, 98},     // 98.5 % rounds to even
        {500, -1, 2000, 7, 25},    // unknown total: the output duration
        {500, -1, 0, 7, 7},        // neither: the bar keeps its value
        {500, 0, 2000, 42, 42},    // a total of 0 divides nothing
        {3000, 1000, 0, 7, 100},   // past the end
        {-10, 1000, 0, 7, 0},      // before the start
        {500, -5, 2000, 130, 100}, // no divisor, a stray last value is kept in range
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPercent(c.Cur, c.Tot, c.Out, c.Last), c.Want) << c.Cur << "/" << c.Tot << "/" << c.Out;
}

TEST_F(JobPages, ProgressShowsPercentAndTimeLeftAcrossATickWrap) {
    TConverListItem* row = RowFor("a.mp4");
    TFileConverTask* job = row->Task();
    const struct {
        const char* Name;
        uint32_t Start, Now;
        int64_t Cur, Tot;
        int Percent;
        const char* Eta;
    } cases[] = {
        {"half way", 1000, 11000, 1000000, 2000000, 50, "ETA: 0:0:10"},
        {"unknown total", 1000, 11000, 1000000, -1, 50, "ETA:"}, // duration 2 s; no time left
        {"nothing done yet", 1000, 11000, 0, 2000000, 0, "ETA:"},
        {"tick counter wraps", 0xFFFFF000u, 0x00001000u, 1000000, 2000000, 50, "ETA: 0:0:8"}, // 8192 ms
        {"a lost day", 0, 90000000, 1000000, 2000000, 50, "ETA: 1:0:0"},                      // 25 h left shows as 1 h
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Tick = c.Start;
        job->SetState(jobs::TsConverting); // takes the start time; the caption goes back to "ETA:" only here
        row->lblEta->SetCaption("ETA:");
        Tick = c.Now;
        media::TProgressInfo info;
        info.CurrentDuration = c.Cur;
        info.TotalDuration = c.Tot;
        job->UpdateProgress(info);
        EXPECT_NEAR(row->g1->Position(), c.Percent, 1); // the fixture's duration is about 2 s
        EXPECT_EQ(row->lblEta->Caption(), c.Eta);
    }
}

TEST_F(JobPages, StateCaptionsFollowTheJob) {
    TConverListItem* row = RowFor("a.mp4");
    TFileConverTask* job = row->Task();
    EXPECT_EQ(row->BtnDo->Caption(), "Do it");
    EXPECT_FALSE(row->pnlprogress->GetVisible());

    job->SetState(jobs::TsWait);
    EXPECT_EQ(row->BtnDo->Caption(), "Cancel");
    EXPECT_FALSE(row->BtnFormat->Enabled());
    EXPECT_FALSE(row->btneffect->Enabled());

    row->g1->SetPosition(60);
    job->SetState(jobs::TsConverting);
    EXPECT_TRUE(row->pnlprogress->GetVisible());
    EXPECT_EQ(row->g1->Position(), 0);
    EXPECT_FALSE(row->btnplay->Enabled());

    job->SetErrorStr("encoder refused the output");
    job->SetState(jobs::TsError);
    EXPECT_EQ(row->BtnDo->Caption(), "Do it");
    EXPECT_FALSE(row->pnlprogress->GetVisible());
    EXPECT_TRUE(row->BtnFormat->Enabled());
    EXPECT_TRUE(row->lblError->GetVisible());
    EXPECT_EQ(row->lblError->Caption(), "Error:encoder refused the output");

    job->SetErrorStr("");
    EXPECT_FALSE(row->lblError->GetVisible());
    job->SetState(jobs::TsFinished); // leaves the row as it was
    EXPECT_EQ(row->BtnDo->Caption(), "Do it");
}

// A row keeps its picture at the size it is drawn, and a file that gives only
// flat pictures still shows one rather than an empty box.
TEST_F(JobPages, RowPicturesAreKeptAtTheirDrawnSize) {
    jobs::TTaskInputFile clip;
    clip.LoadFile(test_support::MediaFixture("mp4"));
    for (const auto& [factor, width, height] : {std::tuple{1.0f, 120, 76}, {1.5f, 180, 114}, {2.0f, 240, 152}}) {
        const auto picture = GrabRowThumbnail(clip, factor);
        ASSERT_NE(picture, nullptr) << factor;
        EXPECT_EQ(picture->Width(), width) << factor;
        EXPECT_EQ(picture->Height(), height) << factor;
    }

    // A flat picture is judged flat, whole or scaled within a row's box.
    jobs::TTaskInputFile black, white;
    for (auto& [colour, file] : {std::pair<std::string, jobs::TTaskInputFile*>{"black", &black}, {"white", &white}}) {
        const std::string flat = test_support::FixtureFolder() + "/flat_" + colour + ".mp4";
        ASSERT_EQ(test_support::RunEngineConversion(
                      {{"-f lavfi", "color=c=" + colour + ":size=320x240:rate=10:duration=3"}}, "-c:v mpeg4 -q:v 4",
                      flat),
                  "");
        file->LoadFile(flat);
        plat::TBitmap judged;
        EXPECT_FALSE(file->GrabThumbnail(judged, 0)) << colour;
        EXPECT_FALSE(file->GrabThumbnail(judged, 0, 120, 76)) << colour;
    }
    pui::TUiPtr<TUiListItem> row(TUiListItem::CreateItem(nullptr, &black));
    EXPECT_EQ(row->Thumbnail->Bitmap().Width(), 120);
    EXPECT_EQ(row->Thumbnail->Bitmap().Height(), 76);
}

// An MPEG-TS of a blue picture whose first picture, at 1.48 s, is its only
// key frame (as recorders write them): the seek to a row's picture lands past
// it, where nothing decodes. Both ways a row gets its picture show the blue.
TEST_F(JobPages, RowPicturesComeFromTheFirstPictureWhereASeekFindsNone) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
    const std::string ts = test_support::FixtureFolder() + "/late_blue.ts";
    ASSERT_EQ(test_support::RunEngineConversion(
                  {{"-itsoffset 0.08 -f lavfi", "color=c=blue:size=320x240:rate=25:duration=2.5"}},
                  "-c:v libx264 -g 250 -f mpegts", ts),
              "");
    jobs::TTaskInputFile grabbed, loaded;
    grabbed.LoadFile(ts);
    ASSERT_GE(grabbed.VideoStreamIndex, 0);
    const std::unique_ptr<plat::TBitmap> pictures[] = {GrabRowThumbnail(grabbed, 1.0f),
                                                       LoadRowFile(loaded, ts, 1.0f, [] { return false; })};
    for (const auto& picture : pictures) {
        ASSERT_NE(picture, nullptr);
        plat::TBitmap32 shown;
        plat::BitmapToBitmap32(*picture, shown);
        const plat::TColor32 c = shown.Pixel(shown.Width() / 2, shown.Height() / 2);
        EXPECT_GT(plat::BlueComponent(c), 200) << std::hex << c;
        EXPECT_LT(plat::RedComponent(c) + plat::GreenComponent(c), 60) << std::hex << c;
    }
}

// A 320x180 clip of a white bar of 4:1 on black, and the same with the
// display matrix a "rotate" tag of ATag writes (0: none).
std::string FigureClip(int ATag) {
    const std::string plain = test_support::LavfiFile(
        "row_figure.mp4", "color=black:size=320x180:rate=10:duration=1,drawbox=x=40:y=20:w=160:h=40:color=white:t=fill",
        "-c:v libx264 -pix_fmt yuv420p -threads 1");
    if (ATag == 0) return plain;
    const std::string turned = test_support::FixtureFolder() + "/row_figure" + std::to_string(ATag) + ".mp4";
    if (!fs::exists(turned))
        EXPECT_EQ(test_support::RunEngineConversion({{"", plain}},
                                                    "-c copy -metadata:s:v:0 rotate=" + std::to_string(ATag), turned),
                  "");
    return turned;
}

// A 108x192 clip stored upright (no display matrix), as phones write
// 1080x1920: a white bar of 1:4 standing on dark grey, so that black bars
// beside the picture tell from it.
std::string PortraitClip() {
    return test_support::LavfiFile(
        "row_portrait.mp4",
        "color=c=0x404040:size=108x192:rate=10:duration=1,drawbox=x=30:y=40:w=24:h=96:color=white:t=fill",
        "-c:v libx264 -pix_fmt yuv420p -threads 1");
}

// Width over height of the bright pixels of a row's picture, or of the part
// AArea of a drawn window.
double FigureShape(const plat::TBitmap32& APicture, plat::TRect AArea = {}) {
    if (AArea.Right <= AArea.Left) AArea = {0, 0, APicture.Width(), APicture.Height()};
    int left = AArea.Right, top = AArea.Bottom, right = -1, bottom = -1;
    for (int y = AArea.Top; y < AArea.Bottom; ++y)
        for (int x = AArea.Left; x < AArea.Right; ++x) {
            const plat::TColor32 c = APicture.Pixel(x, y);
            if (plat::RedComponent(c) + plat::GreenComponent(c) + plat::BlueComponent(c) < 3 * 128) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    return right > left ? static_cast<double>(right - left) / (bottom - top) : 0;
}

// A file whose display matrix turns it shows as the output will: upright in
// its picture, and its size the upright one where the target keeps the
// input's; a fixed size stays the preset's, which the picture is fitted into.
TEST_F(JobPages, TurnedFilesShowUprightInTheirRows) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
    if (!engine::lib::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
    for (const int tag : {90, 270}) {
        SCOPED_TRACE(tag);
        const std::string file = FigureClip(tag);
        for (const bool loaded : {false, true}) {
            auto job = std::make_unique<TFileConverTask>();
            TTaskInputFile* input = job->Inputs().emplace_back(std::make_unique<TTaskInputFile>()).get();
            std::unique_ptr<plat::TBitmap> thumb;
            if (loaded)
                thumb = LoadRowFile(*input, file, 1.0f);
            else
                input->LoadFile(file);
            ApplyJobDefaults(*job);
            job->FormatOpt().VideoFmt.Resolution.clear();
            auto* row = TUiListItem::CreateItem<TConverListItem>(std::move(job), input, !loaded, thumb.get());
            Rows.emplace_back(row);
            EXPECT_EQ(row->lblrto->Caption(), "180*320");
            // The bar stands 1:4 in a picture of the row's size.
            EXPECT_EQ(row->Thumbnail->Bitmap().Width(), 120);
            EXPECT_NEAR(FigureShape(row->Thumbnail->Bitmap()), 0.25, 0.08) << loaded;
            row->Task()->FormatOpt().VideoFmt.Resolution = "1280*720";
            row->SetTargFormat();
            EXPECT_EQ(row->lblrto->Caption(), "1280*720");
        }
    }
}

// The editor's turn turns the row's picture with its size, a wide picture
// and one stored upright alike, each keeping its shape in the row's box.
TEST_F(JobPages, EditorTurnsTurnTheRowsPicture) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
    if (!engine::lib::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
    const struct {
        std::string File;
        const char* Size;
        const char* Turned;
        double Bar; // the white bar's width over its height, unturned
    } clips[] = {{FigureClip(0), "320*180", "180*320", 4.0}, {PortraitClip(), "108*192", "192*108", 0.25}};
    TJobPageHooks saved = JobPageHooks();
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.File);
        TConverList* page = ConvertPage();
        page->AddTask(Probe(clip.File));
        auto* row = dynamic_cast<TConverListItem*>(page->GetItem(0));
        ASSERT_NE(row, nullptr);
        row->Task()->FormatOpt().VideoFmt.Resolution.clear();
        row->SetTargFormat();
        EXPECT_NEAR(FigureShape(row->Thumbnail->Bitmap()), clip.Bar, clip.Bar / 5) << "as it stands";
        for (const auto& [right, left] : {std::pair{1, 0}, {0, 1}, {2, 0}, {0, 0}}) {
            JobPageHooks().ShowEditor = [right = right, left = left](const std::string&, const jobs::TConverFilter&,
                                                                     int, jobs::TConverFilter& Edited) {
                Edited.Settranspose(right);
                Edited.Setintranspose(left);
                return 1;
            };
            Press(row, 1);
            const bool sideways = (right + left) % 2;
            EXPECT_EQ(row->lblrto->Caption(), sideways ? clip.Turned : clip.Size);
            EXPECT_EQ(row->Thumbnail->Bitmap().Width(), 120);
            EXPECT_EQ(row->Thumbnail->Bitmap().Height(), 76);
            const double shape = sideways ? 1 / clip.Bar : clip.Bar;
            EXPECT_NEAR(FigureShape(row->Thumbnail->Bitmap()), shape, shape / 5) << right << left;
        }
    }
    JobPageHooks() = saved;
}

// Columns of APicture's part AArea (all of it when empty) with any pixel
// brighter than black.
int LitColumns(const plat::TBitmap32& APicture, plat::TRect AArea = {}) {
    if (AArea.Right <= AArea.Left) AArea = {0, 0, APicture.Width(), APicture.Height()};
    int lit = 0;
    for (int x = AArea.Left; x < AArea.Right; ++x) {
        bool any = false;
        for (int y = AArea.Top; y < AArea.Bottom && !any; ++y) {
            const plat::TColor32 c = APicture.Pixel(x, y);
            any = plat::RedComponent(c) + plat::GreenComponent(c) + plat::BlueComponent(c) > 3 * 24;
        }
        lit += any;
    }
    return lit;
}

// A picture stored upright keeps its shape in every row that shows it: added
// to a page, loaded as a drop loads it, and as an output on the completed
// page, at each size a row draws it.
TEST_F(JobPages, APictureStoredUprightKeepsItsShapeInEveryRow) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
    if (!engine::lib::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
    const std::string file = PortraitClip();
    jobs::TTaskInputFile clip;
    clip.LoadFile(file);
    // 125 %: a box of an odd height.
    for (const auto& [factor, width, height] :
         {std::tuple{1.0f, 120, 76}, {1.25f, 150, 95}, {1.5f, 180, 114}, {2.0f, 240, 152}}) {
        const auto picture = GrabRowThumbnail(clip, factor);
        ASSERT_NE(picture, nullptr) << factor;
        EXPECT_EQ(picture->Width(), width) << factor;
        EXPECT_EQ(picture->Height(), height) << factor;
        plat::TBitmap32 shown;
        plat::BitmapToBitmap32(*picture, shown);
        EXPECT_NEAR(FigureShape(shown), 0.25, 0.05) << factor;
        // Black bars either side of the grey: the picture stands 108:192.
        EXPECT_NEAR(LitColumns(shown), height * 108.0 / 192, 3) << factor;
    }

    TConverList* page = ConvertPage();
    page->AddTask(Probe(file));
    jobs::TTaskInputFile loaded;
    const auto thumb = LoadRowFile(loaded, file, 1.0f);
    ASSERT_NE(thumb, nullptr);
    plat::TBitmap32 loadedShown;
    plat::BitmapToBitmap32(*thumb, loadedShown);

    auto job = std::make_unique<TFileConverTask>();
    job->addInput(Probe(ClipCopy(Folder, "a.mp4")));
    ApplyJobDefaults(*job);
    fs::copy_file(file, job->OutFilename(), fs::copy_options::overwrite_existing);
    TFinishedList* done = MakePage<TFinishedList>(WpCompleted);
    done->AddTask(std::move(job));
    ASSERT_TRUE(test_support::PumpUntil([&] { return done->PendingRows() == 0; }));
    ASSERT_EQ(done->Count(), 1);

    const std::pair<const char*, const plat::TBitmap32*> pictures[] = {
        {"job page", &page->GetItem(0)->Thumbnail->Bitmap()},
        {"loaded", &loadedShown},
        {"completed page", &done->GetItem(0)->Thumbnail->Bitmap()}};
    for (const auto& [where, picture] : pictures) {
        EXPECT_EQ(picture->Width(), 120) << where;
        EXPECT_NEAR(FigureShape(*picture), 0.25, 0.05) << where;
        EXPECT_NEAR(LitColumns(*picture), 76 * 108.0 / 192, 3) << where;
    }
}

TEST_F(JobPages, RowShowsTheInputAndTheTargetTexts) {
    TConverListItem* row = RowFor("clip.one.mp4");
    TFileConverTask* job = row->Task();
    EXPECT_EQ(row->edtitle->Caption(), "clip.one.mp4");
    EXPECT_EQ(row->lblfmt->Caption(), ".MP4");
    EXPECT_EQ(row->lblr->Caption(), "160*120");
    EXPECT_EQ(row->lblsize->Caption(), jobs::FormatByteSize(row->TaskFile()->FileSize));
    EXPECT_FALSE(row->Thumbnail->Bitmap().Empty());

    const struct {
        const char* Ext;
        const char* Resolution;
        const char* AudioBitrate;
        const char* FmtText;
        const char* Second;
    } cases[] = {
        {"", "", "", ".MP4", "160*120"},      // the input's extension and picture size
        {".mkv", "Auto", "", ".MKV", "Auto"}, // the preset's text as it stands
        {".mkv", "1280*720", "", ".MKV", "1280*720"},
        {".mp3", "", "192 kbps", ".MP3", "192kbps"},
        {".mp3", "", "Auto", ".MP3", "128kbps"}, // no preset rate: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ext);
        job->FormatOpt().Ext = c.Ext;
        job->FormatOpt().VideoFmt.Resolution = c.Resolution;
        job->FormatOpt().AudioFmt.AudioBitrate = c.AudioBitrate;
        row->SetTargFormat();
        EXPECT_EQ(row->lblfmtto->Caption(), c.FmtText);
        EXPECT_EQ(row->lblrto->Caption(), c.Second);
        EXPECT_TRUE(row->lblrto->GetVisible());
        EXPECT_EQ(row->lblsizeto->Caption(), jobs::FormatByteSize(job->getOutSize()));
    }
}

TEST_F(JobPages, ResolutionTextOfInputsWithoutVideo) {
    TTaskInputFile none;
    EXPECT_EQ(InputResolutionText(none), "unknow");
    TTaskInputFile audio;
    audio.AudioStreamIndex = 0;
    audio.audio_info.BitRate = 128999;
    EXPECT_EQ(InputResolutionText(audio), "128kbps");
    // A stream that tells no rate: the file's.
    audio.audio_info.BitRate = 0;
    audio.file_info.BitRate = 96300;
    EXPECT_EQ(InputResolutionText(audio), "96kbps");
    audio.file_info.BitRate = 0;
    EXPECT_EQ(InputResolutionText(audio), "unknow");
}

TEST_F(JobPages, SoundRowsShowNoPictureSize) {
    const std::string sound = (Folder / "sound.m4a").string();
    fs::copy_file(test_support::EngineFixture(test_support::TEngineFixture::AudioM4a).FileName, sound,
                  fs::copy_options::overwrite_existing);
    auto job = std::make_unique<TFileConverTask>();
    TTaskInputFile* input = job->Inputs().emplace_back(Probe(sound)).get();
    ApplyJobDefaults(*job);
    job->FormatOpt().Ext = ".mp4";
    job->FormatOpt().VideoFmt.Resolution = "";
    job->FormatOpt().AudioFmt.AudioBitrate = "96 kbps";
    auto* row = TUiListItem::CreateItem<TConverListItem>(std::move(job), input);
    Rows.emplace_back(row);
    EXPECT_EQ(row->lblrto->Caption(), "96kbps");
    EXPECT_EQ(row->lblsizeto->Caption(), jobs::FormatByteSize(row->Task()->getOutSize()));
}

// A VBR MP3 without a Xing header, whose length the libraries guess from its
// silent start, probed as the loader does it: the row's size estimate, bar
// and time left go by the length measured, not by the engine's guess.
TEST_F(JobPages, ARowOfAGuessedLengthGoesByTheMeasuredOne) {
    const auto& mp3 = test_support::ProbeFixture(test_support::TProbeFixture::VbrMp3SilentStart);
    media::TFFDecoder guessing;
    ASSERT_TRUE(guessing.LoadFile(mp3.FileName));
    const int64_t guess = guessing.FileStreamInfo().Duration;
    ASSERT_GT(guess, 10 * 1000000) << "the libraries' guess is far off";

    auto job = std::make_unique<TFileConverTask>();
    auto probed = std::make_unique<TTaskInputFile>();
    EXPECT_EQ(LoadRowFile(*probed, mp3.FileName, 1.0f), nullptr) << "sound has no picture";
    TTaskInputFile* input = job->Inputs().emplace_back(std::move(probed)).get();
    ApplyJobDefaults(*job);
    job->FormatOpt().Ext = ".mp4";
    auto* row = TUiListItem::CreateItem<TConverListItem>(std::move(job), input);
    Rows.emplace_back(row);
    EXPECT_NEAR(static_cast<double>(input->file_info.Duration) / 1e6, mp3.Seconds, 0.1);
    // 8 s of sound at the encoder's 128 kbit/s.
    EXPECT_EQ(row->lblsizeto->Caption(), jobs::FormatByteSize(8 * 128000 / 8));

    // The engine reports the container's guess as its total.
    Tick = 1000;
    row->Task()->SetState(jobs::TsConverting);
    Tick = 5000;
    media::TProgressInfo info;
    info.CurrentDuration = 4 * 1000000;
    info.TotalDuration = guess;
    row->Task()->UpdateProgress(info);
    EXPECT_EQ(row->g1->Position(), 50);
    EXPECT_EQ(row->lblEta->Caption(), "ETA: 0:0:4");
}

TEST_F(JobPages, CloseButtonShowsWhileThePointerIsOverTheRow) {
    TConverListItem* row = RowFor("a.mp4");
    EXPECT_FALSE(row->btnClose->GetVisible());
    row->SetMouseStatus(pui::usOver);
    EXPECT_TRUE(row->btnClose->GetVisible());
    row->SetMouseStatus(pui::usNormal);
    EXPECT_FALSE(row->btnClose->GetVisible());
}

// An error line cut short shows the whole reason as its hint, one that fits
// shows none; the tooltip of a reason naming a long path stays on the screen.
TEST_F(JobPages, ACutErrorShowsWholeAsItsHint) {
    Backend().SetMonitors({{{0, 0, 1280, 1024}, {0, 0, 1280, 984}, 96, true, "m"}});
    pui::TUiPtr<pui::TUiForm> form(pui::TUiControl::Create<pui::TUiForm>());
    form->SetBound(0, 0, 1000, 320);
    form->SetResource(Module->Resource());
    TConverList* page = ConvertPage();
    auto owned = std::find_if(Pages.begin(), Pages.end(), [&](auto& p) { return p.get() == page; });
    owned->release(); // the window owns it now
    Pages.erase(owned);
    page->SetAlign(pui::ulClient);
    form->AddChild(page);
    page->AddTask(Probe(ClipCopy(Folder, "a.mp4")));
    page->AddTask(Probe(ClipCopy(Folder, "b.mp4")));
    std::string folder = "/media";
    while (folder.size() < 4000)
        folder += "/" + std::string(200, 'd');
    const std::string reason = "At least one output file failed to be written trailer: Error writing trailer of " +
                               folder + "/a.mp4: No space left on device";
    auto* cut = dynamic_cast<TConverListItem*>(page->GetItem(0));
    auto* fits = dynamic_cast<TConverListItem*>(page->GetItem(1));
    for (auto [row, text] : {std::pair{cut, reason}, {fits, std::string("Disk full")}}) {
        row->Task()->SetErrorStr(text);
        row->Task()->SetState(jobs::TsError);
    }
    ASSERT_TRUE(form->CreateWnd(nullptr, plat::poDesigned));
    form->Show();
    Turn();
    auto hover = [&](pui::TUiControl* C) {
        plat::TInputRecord r = plat::InputRecord(plat::TInputKind::MouseMove, form->GetWnd());
        r.Pos = C->ClientToScreen({C->Width() / 2, C->Height() / 2});
        Backend().Inject(r);
        Turn();
    };

    hover(cut->lblError);
    plat::THintWindow* tip = pui::TUiHint::Current();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->Caption(), "Error:" + reason);
    const plat::TRect shown = tip->BoundsRect();
    EXPECT_GE(shown.Left, 0);
    EXPECT_LE(shown.Right, 1280);
    EXPECT_GE(shown.Top, 0);
    EXPECT_LE(shown.Bottom, 984);
    EXPECT_GT(shown.Height(), 3 * 12) << "the path wraps";

    hover(fits->lblError);
    EXPECT_EQ(pui::TUiHint::Current(), nullptr);
    EXPECT_FALSE(fits->lblError->GetShowHint());
}

// Pages ------------------------------------------------------------------------------------------------------

// A window with two pages side by side: rows on the left, the empty-page
// hint on the right. PALLO_JOB_PAGES_SHOT names a PNG of it for a person.
TEST_F(JobPages, EmptyPageShowsItsPictureAndRowsHideIt) {
    pui::TUiPtr<pui::TUiForm> form(pui::TUiControl::Create<pui::TUiForm>());
    form->SetBound(0, 0, 1400, 500);
    form->SetResource(Module->Resource());
    TConverList* rows = ConvertPage();
    TConverList* empty = ConvertPage();
    for (TConverList* page : {rows, empty}) {
        auto owned = std::find_if(Pages.begin(), Pages.end(), [&](auto& p) { return p.get() == page; });
        owned->release(); // the window owns it now
        Pages.erase(owned);
        page->SetAlign(pui::ulLeft);
        page->SetWidth(page == rows ? 1000 : 380);
        form->AddChild(page);
    }
    empty->PageType = WpVCompress;
    rows->AddTask(Probe(ClipCopy(Folder, "a.mp4")));
    rows->AddTask(Probe(ClipCopy(Folder, "b.mp4")));
    auto* failed = dynamic_cast<TConverListItem*>(rows->GetItem(1));
    failed->Task()->SetErrorStr("Failed to load file");
    failed->Task()->SetState(jobs::TsError);
    failed->SetMouseStatus(pui::usOver);
    auto* running = dynamic_cast<TConverListItem*>(rows->GetItem(0));
    running->Task()->SetState(jobs::TsConverting);
    media::TProgressInfo info;
    info.CurrentDuration = 500000;
    info.TotalDuration = 2000000;
    Tick = 3000;
    running->Task()->UpdateProgress(info);
    EXPECT_EQ(running->lblEta->Caption(), "ETA: 0:0:9");
    ASSERT_TRUE(form->CreateWnd(nullptr, plat::poDesigned));
    form->Show();
    Turn();
    const plat::TBitmap32& shot = form->WindowCanvas()->Buffer();
    if (const char* file = std::getenv("PALLO_JOB_PAGES_SHOT")) plat::SavePngToFile(shot, file);

    // The hint's picture is centred on the empty page: pixels of another
    // colour than the page's own corner lie around its middle.
    const pui::TRect e = empty->CtrCanvasRect();
    const plat::TColor32 ground = shot.Pixel(e.Left + 5, e.Bottom - 5);
    int drawn = 0;
    for (int y = e.Top + e.Height() / 2 - 20; y < e.Top + e.Height() / 2 + 20; ++y)
        for (int x = e.Left + e.Width() / 2 - 20; x < e.Left + e.Width() / 2 + 20; ++x)
            drawn += shot.Pixel(x, y) != ground;
    EXPECT_GT(drawn, 40);
    // The page with rows has no hint there.
    const pui::TRect r = rows->CtrCanvasRect();
    const plat::TColor32 rground = shot.Pixel(r.Left + 5, r.Bottom - 5);
    int rdrawn = 0;
    for (int y = r.Bottom - 60; y < r.Bottom - 20; ++y)
        for (int x = r.Left + r.Width() / 2 - 20; x < r.Left + r.Width() / 2 + 20; ++x)
            rdrawn += shot.Pixel(x, y) != rground;
    EXPECT_EQ(rdrawn, 0);
}

// A page of rows beside the completed page, drawn at 100, 150 and 200 %: the
// row of a picture stored upright and its output's row show it between bars
// in the shape it has. PALLO_JOB_PAGES_SHOT also gets a PNG per scale
// ("<name>_upright_<percent>.png").
TEST_F(JobPages, DrawnRowsShowAPictureStoredUprightInItsShapeAtEveryScale) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
    if (!engine::lib::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
    const std::string portrait = PortraitClip();
    for (const int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        Backend().SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2120}, dpi, true, "m"}});
        pui::TUiPtr<pui::TUiForm> form(pui::TUiControl::Create<pui::TUiForm>());
        form->SetBound(0, 0, 1300, 400);
        form->SetResource(Module->Resource());
        TConverList* rows = ConvertPage();
        TFinishedList* done = MakePage<TFinishedList>(WpCompleted);
        for (TListPage* page : {static_cast<TListPage*>(rows), static_cast<TListPage*>(done)}) {
            auto owned = std::find_if(Pages.begin(), Pages.end(), [&](auto& p) { return p.get() == page; });
            owned->release(); // the window owns it now
            Pages.erase(owned);
            page->SetAlign(pui::ulLeft);
            page->SetWidth(650);
            form->AddChild(page);
        }
        ASSERT_TRUE(form->CreateWnd(nullptr, plat::poDesigned));
        form->Show();
        // As the program's loader adds them: picture grabbed at the window's scale.
        for (const std::string& file : {portrait, ClipCopy(Folder, "wide.mp4")}) {
            auto input = std::make_unique<TTaskInputFile>();
            const auto thumb = LoadRowFile(*input, file, dpi / 96.0f);
            rows->AddTask(std::move(input), false, thumb.get());
        }
        auto job = std::make_unique<TFileConverTask>();
        job->addInput(Probe(ClipCopy(Folder, "a.mp4")));
        ApplyJobDefaults(*job);
        fs::copy_file(portrait, job->OutFilename(), fs::copy_options::overwrite_existing);
        done->AddTask(std::move(job));
        ASSERT_TRUE(test_support::PumpUntil([&] { return done->PendingRows() == 0; }));
        ASSERT_EQ(done->Count(), 1);
        form->RePaint();
        Turn();
        const plat::TBitmap32* shot = Backend().LastPicture(form->GetWnd());
        ASSERT_NE(shot, nullptr);
        if (const char* file = std::getenv("PALLO_JOB_PAGES_SHOT")) {
            std::string name = file;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
            plat::SavePngToFile(*shot, name + "_upright_" + std::to_string(dpi * 100 / 96) + ".png");
        }
        for (TUiListItem* row : {rows->GetItem(0), done->GetItem(0)}) {
            // Inside the panel, clear of the row's edge lines.
            const pui::TRect panel = row->pnlThumb->CtrCanvasRect();
            const int edge = 2 * dpi / 96;
            const pui::TRect box{panel.Left + edge, panel.Top + edge, panel.Right - edge, panel.Bottom - edge};
            // The bar stands 1:4 and the picture 108:192 of the panel's height.
            EXPECT_NEAR(FigureShape(*shot, box), 0.25, 0.05) << row->edtitle->Caption();
            EXPECT_NEAR(LitColumns(*shot, box), panel.Height() * 108.0 / 192, 4) << row->edtitle->Caption();
        }
    }
}

// Names that differ only in letter case are two files on this system.
TEST_F(JobPages, HaveAddFileComparesExactNames) {
    TConverList* page = ConvertPage();
    const std::string file = ClipCopy(Folder, "Clip.MP4");
    page->AddTask(Probe(file));
    EXPECT_TRUE(page->HaveAddFile(file));
    EXPECT_FALSE(page->HaveAddFile((Folder / "clip.mp4").string()));
    EXPECT_FALSE(page->HaveAddFile((Folder / "CLIP.MP4").string()));
    EXPECT_FALSE(page->HaveAddFile((Folder / "." / "Clip.MP4").string())); // another path to it
    Answer("Yes");
    EXPECT_TRUE(page->DeleteItem(page->GetItem(0)));
    EXPECT_FALSE(page->HaveAddFile(file));
}

TEST_F(JobPages, ConvertRunsEveryJobAndHandsItOnWhenFinished) {
    TConverList* page = ConvertPage();
    page->AddTask(Probe(ClipCopy(Folder, "a.mp4")));
    page->AddTask(Probe(ClipCopy(Folder, "b.mp4")));
    ASSERT_EQ(page->Count(), 2);
    EXPECT_EQ(JobOfRow(page, 0)->State(), jobs::TsOpen);
    EXPECT_EQ(JobOfRow(page, 0)->OutPath(), Config.OutPath);

    // Jobs take the output folder when they are queued.
    Config.OutPath = (Folder / "later").string() + "/";
    fs::create_directories(Folder / "later");
    page->ConverAll();
    EXPECT_TRUE(page->IsWoking());
    for (int i = 0; i < 2; ++i) {
        const jobs::TTaskStatus s = JobOfRow(page, i)->State();
        EXPECT_TRUE(s == jobs::TsWait || s == jobs::TsConverting) << s;
    }

    // A running job is not deleted; its box is an error box with one button.
    Answer("Ok");
    EXPECT_FALSE(page->DeleteItem(page->GetItem(0)));
    EXPECT_EQ(page->Count(), 2);
    EXPECT_EQ(Boxes, 1);

    ASSERT_TRUE(WaitForBatch(page));
    EXPECT_EQ(page->Count(), 0);
    ASSERT_EQ(Completed.size(), 2u);
    for (const auto& job : Completed) {
        EXPECT_EQ(job->State(), jobs::TsFinished);
        EXPECT_TRUE(job->Finished());
        EXPECT_EQ(fs::path(job->OutFilename()).parent_path(), Folder / "later");
        EXPECT_NEAR(DurationOf(job->OutFilename()), 2000000, 100000);
    }

    // The completed page lists them, and never works.
    TFinishedList* done = MakePage<TFinishedList>(WpCompleted);
    for (auto& job : Completed)
        done->AddTask(std::move(job));
    // The rows come once the page's worker has probed the outputs.
    EXPECT_EQ(done->PendingRows(), 2);
    ASSERT_TRUE(test_support::PumpUntil([&] { return done->PendingRows() == 0; }));
    ASSERT_EQ(done->Count(), 2);
    EXPECT_FALSE(done->IsWoking());
    auto* row = dynamic_cast<TFinishedList::TFinishItem*>(done->GetItem(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->edtitle->Caption(), done->Tasks()[0]->OutFilename());
    EXPECT_EQ(row->lblDuration->Caption(), "0:0:2");
    EXPECT_FALSE(row->lblfmt->GetVisible());
}

// An output folder whose name is not UTF-8 (Latin-1, as the desktop's
// folder dialog may give it) is read from Config.ini as the bytes it is:
// the output lands in that folder, and the settings written after keep them.
TEST_F(JobPages, ALatin1OutputFolderFromTheSettingsReceivesTheOutput) {
    const std::string out = (Folder / "Vid\xE9os").string();
    TConfig settings;
    settings.DataPath = (Folder / "data").string() + "/";
    app_test::WriteFile(settings.DataPath + "Config.ini",
                        "[General]\nLang=English\nOutPath=" + out + "\nSetupGUID={G}\n[Mine]\nnote=caf\xE9\n");
    LoadConfig(settings, {});
    ASSERT_EQ(settings.OutPath, out + "/");
    Config.OutPath = settings.OutPath;
    TConverList* page = ConvertPage();
    page->AddTask(Probe(ClipCopy(Folder, "a.mp4")));
    page->ConverAll();
    ASSERT_TRUE(WaitForBatch(page));
    ASSERT_EQ(Completed.size(), 1u);
    EXPECT_EQ(Completed[0]->State(), jobs::TsFinished);
    EXPECT_EQ(fs::path(Completed[0]->OutFilename()).parent_path().string(), out);
    EXPECT_TRUE(fs::is_regular_file(Completed[0]->OutFilename()));
    EXPECT_FALSE(fs::exists(Folder / "Vidéos"));

    ASSERT_TRUE(SaveConfig(settings));
    const std::string saved = app_test::ReadFile(settings.DataPath + "Config.ini");
    EXPECT_NE(saved.find("\nOutPath=" + out + "/\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Mine]\nnote=caf\xE9\n"), std::string::npos) << saved;
}

TEST_F(JobPages, StartButtonJoinsARunningPageAndConvertStopsAll) {
    TConverList* page = ConvertPage();
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        page->AddTask(Probe(ClipCopy(Folder, name)));
    TUiListItem* first = page->GetItem(0);
    TFileConverTask* second = JobOfRow(page, 1);
    TFileConverTask* third = JobOfRow(page, 2);

    Press(first, 3);
    ASSERT_TRUE(page->IsWoking());
    Press(page->GetItem(1), 3); // joins the running encoder
    EXPECT_TRUE(second->State() == jobs::TsWait || second->State() == jobs::TsConverting);
    EXPECT_EQ(third->State(), jobs::TsOpen);

    ASSERT_TRUE(WaitForBatch(page));
    ASSERT_EQ(page->Count(), 1); // both ran; the third was never queued
    EXPECT_EQ(JobOfRow(page, 0), third);
    EXPECT_EQ(Completed.size(), 2u);

    // Convert while working stops everything; the stopped job can run again.
    page->AddTask(Probe(ClipCopy(Folder, "d.mp4")));
    page->ConverAll();
    ASSERT_TRUE(page->IsWoking());
    page->ConverAll();
    ASSERT_TRUE(WaitForBatch(page));
    ASSERT_EQ(page->Count(), 2);
    for (int i = 0; i < page->Count(); ++i)
        EXPECT_EQ(JobOfRow(page, i)->State(), jobs::TsCancel);
    EXPECT_EQ(Completed.size(), 2u);
}

// Ten minutes of the two-second fixture over and over, copied: quick to
// make, and five conversions of it are still under way when they are
// cancelled.
const std::string& LongClip() {
    static const std::string file = [] {
        const std::string made = test_support::FixtureFolder() + "/ten_minutes.mkv";
        if (!engine::FFLoader().Load(engine::EngineLibraries)) throw std::runtime_error("no media libraries");
        const std::string error = test_support::RunEngineConversion(
            {{"-stream_loop 299", test_support::MediaFixture("mp4")}}, "-c copy", made);
        if (!error.empty()) throw std::runtime_error("cannot make " + made + ": " + error);
        return made;
    }();
    return file;
}

// Five rows converting: a row's Cancel and then the page's return at once,
// with the rows still converting; each job stops as its end report comes,
// its row then offering to start again. The jobs keep what they wrote.
TEST_F(JobPages, CancelReturnsAtOnceAndEveryRowStops) {
    ASSERT_GT(DurationOf(LongClip()), 500000000);
    TConverList* page = ConvertPage();
    for (int i = 0; i < 5; ++i) {
        const fs::path copy = Folder / ("long" + std::to_string(i) + ".mkv");
        fs::copy_file(LongClip(), copy, fs::copy_options::overwrite_existing);
        page->AddTask(Probe(copy.string()), false);
    }
    page->ConverAll();
    auto rowJob = [&](int AIndex) { return JobOfRow(page, AIndex); };
    ASSERT_TRUE(test_support::PumpUntil(
        [&] {
            for (int i = 0; i < page->Count(); ++i)
                if (rowJob(i)->ProgressInfo().CurrentDuration <= 0) return false;
            return true;
        },
        BatchTimeoutMs));

    auto* first = dynamic_cast<TConverListItem*>(page->GetItem(0));
    ASSERT_NE(first, nullptr);
    // Returned while the job still writes: its output has no name of its own yet.
    Press(first, 3);
    EXPECT_EQ(rowJob(0)->State(), jobs::TsConverting);
    EXPECT_FALSE(fs::exists(rowJob(0)->OutFilename()));
    ASSERT_TRUE(test_support::PumpUntil([&] { return rowJob(0)->State() == jobs::TsCancel; }, BatchTimeoutMs));
    EXPECT_EQ(first->BtnDo->Caption(), "Do it");
    for (int i = 1; i < page->Count(); ++i)
        EXPECT_EQ(rowJob(i)->State(), jobs::TsConverting) << i;

    page->ConverAll();
    EXPECT_TRUE(page->IsWoking());
    for (int i = 1; i < page->Count(); ++i) {
        EXPECT_EQ(rowJob(i)->State(), jobs::TsConverting) << i;
        EXPECT_FALSE(fs::exists(rowJob(i)->OutFilename())) << i;
    }
    ASSERT_TRUE(WaitForBatch(page));
    ASSERT_EQ(page->Count(), 5);
    EXPECT_TRUE(Completed.empty());
    for (int i = 0; i < page->Count(); ++i) {
        EXPECT_EQ(rowJob(i)->State(), jobs::TsCancel) << i;
        EXPECT_GT(DurationOf(rowJob(i)->OutFilename()), 0) << rowJob(i)->OutFilename();
    }
}

TEST_F(JobPages, DeletingAsksAndCancelledJobsGoWithTheirRow) {
    TConverList* page = ConvertPage();
    page->AddTask(Probe(ClipCopy(Folder, "a.mp4")));
    page->AddTask(Probe(ClipCopy(Folder, "b.mp4")));
    Answer("No");
    EXPECT_FALSE(page->DeleteItem(page->GetItem(0)));
    EXPECT_EQ(page->Count(), 2);
    EXPECT_EQ(Boxes, 1);

    // A waiting job cancelled from its row and deleted while the batch still
    // runs: the batch ends without touching it.
    for (const char* name : {"c.mp4", "d.mp4", "e.mp4", "f.mp4", "g.mp4"})
        page->AddTask(Probe(ClipCopy(Folder, name)));
    page->ConverAll();
    // Five run at once: the seventh waits.
    TUiListItem* waiting = page->GetItem(6);
    ASSERT_EQ(waiting->Task()->State(), jobs::TsWait);
    Press(waiting, 3);
    EXPECT_EQ(waiting->Task()->State(), jobs::TsCancel);
    Answer("Yes");
    EXPECT_TRUE(page->DeleteItem(waiting));
    EXPECT_EQ(Boxes, 2);
    ASSERT_TRUE(WaitForBatch(page));
    EXPECT_EQ(page->Count(), 0);
    EXPECT_EQ(Completed.size(), 6u);
}

// A compress row converts with what the compress dialog starts with, whether
// the dialog was opened or not; a convert row keeps the plain target.
TEST_F(JobPages, CompressRowsStartWithTheDialogsRateSplitAndContainer) {
    TConverList* compress = ConvertPage();
    compress->PageType = WpVCompress;
    TConverList* convert = ConvertPage();
    jobs::CurrentFmt().Ext = ".MP4";
    const std::string clip = test_support::CompactAvClip();
    compress->AddTask(Probe(clip));
    convert->AddTask(Probe(clip));

    TFileConverTask* job = JobOfRow(compress, 0);
    const TTaskInputFile& input = *job->Inputs().front();
    ASSERT_GT(input.file_info.BitRate, 0);
    const int64_t rate = plat::Round(static_cast<double>(input.file_info.BitRate) * 0.7);
    EXPECT_EQ(job->FormatOpt().BitRate, rate);
    EXPECT_EQ(CompressStart(*job).BitRate, rate); // the dialog opens on the same
    EXPECT_EQ(job->FormatOpt().Ext, ".mp4");      // the container row the dialog selects
    EXPECT_EQ(job->FormatOpt().VideoFmt.Resolution, "");
    EXPECT_EQ(job->getOutVideSize(), (plat::TSize{320, 240}));
    // The rate is split between sound and picture, the picture held near its share.
    const std::string args = jobs::BuildOutputArgs(*job);
    EXPECT_NE(args.find(" -b:a "), std::string::npos) << args;
    EXPECT_NE(args.find(" -b:v "), std::string::npos) << args;
    EXPECT_NE(args.find(" -maxrate "), std::string::npos) << args;
    auto* row = dynamic_cast<TConverListItem*>(compress->GetItem(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lblsizeto->Caption(),
              jobs::FormatByteSize(jobs::AvTimeToSeconds(job->getOutaduration()) * rate / 8));
    EXPECT_EQ(row->lblrto->Caption(), "320*240");

    TFileConverTask* plain = JobOfRow(convert, 0);
    EXPECT_EQ(plain->FormatOpt().BitRate, 0);
    EXPECT_EQ(plain->FormatOpt().Ext, ".MP4");
    EXPECT_EQ(jobs::BuildOutputArgs(*plain).find("-b:v"), std::string::npos);
}

// A well-compressed clip comes out smaller at the defaults; a target that
// cannot go below its input (AAC into WAV) is refused: no output, the row
// says why, the input untouched.
TEST_F(JobPages, CompressKeepsOnlyResultsSmallerThanTheirInput) {
    TConverList* page = ConvertPage();
    page->PageType = WpVCompress;
    const fs::path compact = Folder / "compact.mp4";
    const fs::path sound = Folder / "sound.m4a";
    fs::copy_file(test_support::CompactAvClip(), compact, fs::copy_options::overwrite_existing);
    fs::copy_file(test_support::EngineFixture(test_support::TEngineFixture::AudioM4a).FileName, sound,
                  fs::copy_options::overwrite_existing);
    const std::string soundBytes = app_test::ReadFile(sound);
    page->AddTask(Probe(compact.string()));
    page->AddTask(Probe(sound.string()));
    auto* soundRow = dynamic_cast<TConverListItem*>(page->GetItem(1));
    ASSERT_NE(soundRow, nullptr);
    TFileConverTask* soundJob = soundRow->Task();
    // "WAV" chosen in the dialog.
    ApplyCompression(soundJob->FormatOpt(), soundJob->FormatOpt().BitRate, "", 17);
    ASSERT_EQ(soundJob->FormatOpt().Ext, ".wav");
    const std::string refusedOutput = soundJob->OutFilename();

    page->ConverAll();
    ASSERT_TRUE(WaitForBatch(page));
    ASSERT_EQ(Completed.size(), 1u);
    const std::string output = Completed[0]->OutFilename();
    EXPECT_LT(fs::file_size(output), fs::file_size(compact));
    EXPECT_NEAR(DurationOf(output), 3000000, 100000);

    ASSERT_EQ(page->Count(), 1);
    EXPECT_EQ(page->GetItem(0), soundRow);
    EXPECT_EQ(soundJob->State(), jobs::TsError);
    const std::string why = "Could not be made smaller; no output was kept.";
    EXPECT_EQ(soundJob->ErrorStr(), why);
    EXPECT_TRUE(soundRow->lblError->GetVisible());
    EXPECT_EQ(soundRow->lblError->Caption(), "Error:" + why);
    EXPECT_FALSE(fs::exists(refusedOutput));
    EXPECT_EQ(app_test::ReadFile(sound), soundBytes);
    // Only the smaller result is in the output folder.
    int outputs = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Folder / "out"))
        ++outputs;
    EXPECT_EQ(outputs, 1);
}

// An input cut short under its row converts to a shorter file with no error
// from the engine: the row ends in an error that says how much was written,
// stays on the page, and the file stays as a Cancel keeps it.
TEST_F(JobPages, ARowWhoseInputWasCutEndsInAnErrorNamingBothLengths) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    const std::string clip = (Folder / "ten seconds.mkv").string();
    ASSERT_EQ(test_support::RunEngineConversion(
                  {{"-f lavfi", "testsrc=size=160x120:rate=25:duration=10[out0];sine=duration=10[out1]"}},
                  "-c:v mpeg4 -q:v 4 -c:a aac", clip),
              "");
    TConverList* page = ConvertPage();
    page->AddTask(Probe(clip));
    auto* row = dynamic_cast<TConverListItem*>(page->GetItem(0));
    ASSERT_NE(row, nullptr);
    TFileConverTask* job = row->Task();
    // Matroska tells only the file's length, that of its longest stream.
    const int64_t expected = job->Inputs().front()->file_info.Duration;
    ASSERT_GT(expected, 9000000);
    fs::resize_file(clip, fs::file_size(clip) * 3 / 10);

    page->ConverAll();
    ASSERT_TRUE(WaitForBatch(page));
    EXPECT_TRUE(Completed.empty());
    ASSERT_EQ(page->Count(), 1);
    EXPECT_EQ(job->State(), jobs::TsError);
    const int64_t written = DurationOf(job->OutFilename());
    EXPECT_LT(written, 6000000);
    // The length written is where the muxer's last packet ended, which a
    // reader of the file may round to another hundredth.
    const std::string why = job->ErrorStr();
    const std::string head = "The output is ";
    const std::string tail =
        " s of the input's " + jobs::ShortOutputMessage("%s", expected, 0) + " s: the input ended early or changed";
    ASSERT_TRUE(why.starts_with(head) && why.ends_with(tail)) << why;
    double said = 0;
    std::from_chars(why.data() + head.size(), why.data() + why.size() - tail.size(), said);
    EXPECT_NEAR(said, static_cast<double>(written) / 1e6, 0.05);
    EXPECT_TRUE(row->lblError->GetVisible());
    EXPECT_EQ(row->lblError->Caption(), "Error:" + why);
}

TEST_F(JobPages, MergePageHoldsOneJobOverAllItsRows) {
    TConcatList* page = MakePage<TConcatList>(WpMerger);
    page->OnTaskCompleted = [this](TConverList*, std::unique_ptr<TFileConverTask> job) {
        Completed.push_back(std::move(job));
    };
    // The merge row's estimate follows the files as they come and go.
    auto estimate = [page] { return dynamic_cast<TConverListItem*>(page->GetItem(0))->lblsizeto->Caption(); };
    std::vector<std::string> estimates;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
        page->AddTask(Probe(ClipCopy(Folder, name)));
        estimates.push_back(estimate());
        EXPECT_EQ(estimates.back(), jobs::FormatByteSize(page->FirstConcatTask()->getOutSize()));
        if (estimates.size() > 1) {
            EXPECT_NE(estimates.back(), estimates[estimates.size() - 2]);
        }
    }
    ASSERT_EQ(page->Count(), 4);
    jobs::TConcatTask* job = page->FirstConcatTask();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Inputs().size(), 4u);
    EXPECT_NE(dynamic_cast<TConverListItem*>(page->GetItem(0)), nullptr);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(page->GetItem(i)->Task(), nullptr);
        EXPECT_EQ(dynamic_cast<TConverListItem*>(page->GetItem(i)), nullptr);
    }

    // A joined row goes without a question, and its input with it.
    EXPECT_TRUE(page->DeleteItem(page->GetItem(2)));
    ASSERT_EQ(job->Inputs().size(), 3u);
    EXPECT_EQ(estimate(), estimates[2]);
    EXPECT_EQ(fs::path(job->Inputs()[2]->Filename).filename(), "d.mp4");

    page->ConverAll();
    ASSERT_TRUE(page->IsWoking());
    EXPECT_FALSE(page->DeleteItem(page->GetItem(1))); // nothing while merging, no box
    EXPECT_EQ(page->Count(), 3);
    EXPECT_EQ(Boxes, 0);

    ASSERT_TRUE(WaitForBatch(page));
    EXPECT_EQ(page->Count(), 0);
    ASSERT_EQ(Completed.size(), 1u);
    EXPECT_NEAR(DurationOf(Completed[0]->OutFilename()), 6000000, 200000);
}

// A merge whose first file is sound alone writes pictures at the size of the
// files that have them, made even: the merge row says so before it runs, and
// the output has that size.
TEST_F(JobPages, AMergeRowShowsThePictureSizeTheMergeWrites) {
    TConcatList* page = MakePage<TConcatList>(WpMerger);
    page->OnTaskCompleted = [this](TConverList*, std::unique_ptr<TFileConverTask> job) {
        Completed.push_back(std::move(job));
    };
    const std::string sound = (Folder / "sound.m4a").string();
    fs::copy_file(test_support::EngineFixture(test_support::TEngineFixture::AudioM4a).FileName, sound,
                  fs::copy_options::overwrite_existing);
    page->AddTask(Probe(sound));
    jobs::TConcatTask* job = page->FirstConcatTask();
    ASSERT_NE(job, nullptr);
    job->FormatOpt().Ext = ".mp4";
    job->FormatOpt().VideoFmt.Resolution.clear();
    test_support::TMediaParams odd;
    odd.Width = 150;
    odd.Height = 201;
    odd.Seconds = 1.0;
    const std::string tall = (Folder / "tall.mp4").string();
    ASSERT_EQ(test_support::WriteMediaFile(tall, odd), "");
    page->AddTask(Probe(ClipCopy(Folder, "wide.mp4"))); // 160x120
    page->AddTask(Probe(tall));
    auto* row = dynamic_cast<TConverListItem*>(page->GetItem(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lblr->Caption().substr(row->lblr->Caption().size() - 4), "kbps");
    EXPECT_EQ(row->lblrto->Caption(), "160*202");

    page->ConverAll();
    ASSERT_TRUE(WaitForBatch(page));
    ASSERT_EQ(Completed.size(), 1u);
    const auto out = Probe(Completed[0]->OutFilename());
    EXPECT_EQ(std::to_string(out->video_info.Width) + "*" + std::to_string(out->video_info.Height), "160*202");
}

TEST_F(JobPages, DeletingTheMergeRowEmptiesThePage) {
    TConcatList* page = MakePage<TConcatList>(WpMerger);
    for (const char* name : {"a.mp4", "b.mp4"})
        page->AddTask(Probe(ClipCopy(Folder, name)));
    Answer("Yes");
    EXPECT_TRUE(page->DeleteItem(page->GetItem(0)));
    EXPECT_EQ(page->Count(), 0);
    EXPECT_EQ(page->FirstConcatTask(), nullptr);
}

TEST_F(JobPages, CompletedPageKeepsARowForAnOutputItCannotProbe) {
    auto job = std::make_unique<TFileConverTask>();
    job->addInput(Probe(ClipCopy(Folder, "a.mp4")));
    ApplyJobDefaults(*job);
    const std::string output = job->OutFilename();
    std::ofstream(output) << "not a media file";

    TFinishedList* done = MakePage<TFinishedList>(WpCompleted);
    done->AddTask(std::move(job));
    ASSERT_TRUE(test_support::PumpUntil([&] { return done->PendingRows() == 0; }));
    ASSERT_EQ(done->Count(), 1);
    TUiListItem* row = done->GetItem(0);
    EXPECT_EQ(row->edtitle->Caption(), output);
    EXPECT_EQ(row->lblsize->Caption(), "16 Bytes");
    EXPECT_EQ(row->lblr->Caption(), "unknow");

    // Show in folder hands the file to the desktop; deleting asks and leaves the file.
    struct TOpener : plat::IShellOpener {
        std::vector<std::string> Shown;
        bool OpenUrl(const std::string&) override { return true; }
        bool ShowInFolder(const std::string& Path, std::function<void()>) override {
            Shown.push_back(Path);
            return true;
        }
    } opener;
    plat::SetShellOpener(&opener);
    Press(row, 1);
    plat::SetShellOpener(nullptr);
    EXPECT_EQ(opener.Shown, std::vector<std::string>{output});
    Answer("Yes");
    Press(row, 0);
    EXPECT_EQ(Boxes, 1);
    EXPECT_EQ(done->Count(), 0);
    EXPECT_TRUE(fs::exists(output));
}

// With neither a file manager on the session bus nor an opener that can show
// folders, "Show in folder" tells the user instead of doing nothing: at once
// when the opener cannot start, later when it starts and fails.
TEST_F(JobPages, ShowInFolderThatCannotRunSaysSo) {
    auto job = std::make_unique<TFileConverTask>();
    job->addInput(Probe(ClipCopy(Folder, "a.mp4")));
    ApplyJobDefaults(*job);
    TFinishedList* done = MakePage<TFinishedList>(WpCompleted);
    done->AddTask(std::move(job));
    ASSERT_TRUE(test_support::PumpUntil([&] { return done->PendingRows() == 0; }));
    ASSERT_EQ(done->Count(), 1);

    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string savedBus = bus ? bus : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (Folder / "no-bus").string()).c_str(), 1);
    const fs::path failing = Folder / "failing-opener";
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    fs::permissions(failing, fs::perms::owner_all);
    for (const fs::path& program : {Folder / "no-such-opener", failing}) {
        const int before = Boxes;
        std::string text;
        AnswerWith([&](pui::TUiMsgBox* Box) -> pui::TUiControl* {
            ++Boxes;
            text = Box->Message()->Text();
            Box->Form()->SetModalResult(plat::mrOk);
            return nullptr;
        });
        plat::TXdgShellOpener opener(program.string());
        plat::SetShellOpener(&opener);
        Press(done->GetItem(0), 1);
        EXPECT_TRUE(test_support::PumpUntil([&] { return Boxes > before; })) << program;
        plat::SetShellOpener(nullptr);
        EXPECT_EQ(Boxes, before + 1) << program;
        EXPECT_NE(text.find("cannot be shown"), std::string::npos) << text;
    }
    if (bus)
        setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(JobPages, RowOperationsReachTheHooks) {
    TConverList* page = ConvertPage();
    page->AddTask(Probe(ClipCopy(Folder, "a.mp4")));
    auto* row = dynamic_cast<TConverListItem*>(page->GetItem(0));
    ASSERT_NE(row, nullptr);
    TJobPageHooks saved = JobPageHooks();

    JobPageHooks().ShowFormatPicker = [](jobs::TCustomFmt& fmt) {
        fmt.Ext = ".mkv";
        return true;
    };
    Press(row, 2);
    EXPECT_EQ(row->lblfmtto->Caption(), ".MKV");

    JobPageHooks().ShowEditor = [](const std::string&, const jobs::TConverFilter&, int Page,
                                   jobs::TConverFilter& Edited) {
        EXPECT_EQ(Page, 0);
        Edited.Sethflip(true);
        return 1;
    };
    Press(row, 1);
    EXPECT_TRUE(row->Task()->avFilter().hflip());

    // A turn the editor hands back shows in the row's picture size at once;
    // one cancelled changes nothing.
    row->Task()->FormatOpt().VideoFmt.Resolution.clear();
    row->SetTargFormat();
    EXPECT_EQ(row->lblrto->Caption(), "160*120");
    for (const auto& [result, shown] : {std::pair{2, "160*120"}, {1, "120*160"}}) {
        JobPageHooks().ShowEditor = [result = result](const std::string&, const jobs::TConverFilter& Filter, int,
                                                      jobs::TConverFilter& Edited) {
            Edited.Clone(&Filter);
            Edited.Settranspose(1);
            return result;
        };
        Press(row, 1);
        EXPECT_EQ(row->lblrto->Caption(), shown) << result;
    }
    EXPECT_EQ(row->lblr->Caption(), "160*120");

    // An editor that cannot open the file changes nothing and says so.
    JobPageHooks().ShowEditor = [](const std::string&, const jobs::TConverFilter&, int, jobs::TConverFilter& Edited) {
        Edited.Setvflip(true);
        return -1;
    };
    Answer("Ok");
    Press(row, 1);
    EXPECT_EQ(Boxes, 1);
    EXPECT_FALSE(row->Task()->avFilter().vflip());
    EXPECT_TRUE(row->Task()->avFilter().hflip());
    JobPageHooks() = saved;
}

} // namespace
