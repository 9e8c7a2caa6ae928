// The application under Xvfb with names at the file system's limits, driven
// through real input: an input whose name fills its folder's limit converts
// on the convert, compress and merge pages, and an output folder where no
// name can be looked at fails the row at once with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/conver_task.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

// Three bytes in UTF-8.
const std::string kHan = "\xE6\xBC\xA2";

std::string Repeat(const std::string& AText, int ACount) {
    std::string out;
    for (int i = 0; i < ACount; ++i)
        out += AText;
    return out;
}

class AppNamesX11 : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_names_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
    }
    TListPage* Page(TConverPageType K) { return Main()->pages.at(K); }
    // A copy of the two-second clip under AName.
    std::string Clip(const std::string& AName) {
        fs::create_directories(Dir + "media");
        const std::string file = Dir + "media/" + AName;
        fs::copy_file(test_support::MediaFixture("mp4"), file, fs::copy_options::overwrite_existing);
        return file;
    }
    void ShowPage(pui::TUiButton* ATab, TConverPageType AKind) {
        ClickOn(ATab);
        ASSERT_TRUE(WaitFor([&] { return Page(AKind)->Visible(); }, 5000));
    }
    std::string Dir;
};

TEST_F(AppNamesX11, AnInputNamedToTheFolderLimitConvertsOnEveryPage) {
    // 83 characters and ".mp4": 253 bytes, no room for the output's digits.
    const std::string clip = Clip(Repeat(kHan, 83) + ".mp4");
    const std::string second = Clip(Repeat("\xE5\xAD\x97", 83) + ".mp4");
    const struct {
        pui::TUiButton* Tab;
        TConverPageType Kind;
        std::vector<std::string> Files;
    } pages[] = {{Main()->TabConvert, WpVConvert, {clip}},
                 {Main()->TabCompress, WpVCompress, {clip}},
                 {Main()->TabMerge, WpMerger, {clip, second}}};
    int completed = 0;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.Kind);
        ASSERT_NO_FATAL_FAILURE(ShowPage(p.Tab, p.Kind));
        DropOn(Page(p.Kind), p.Files);
        ASSERT_TRUE(WaitFor([&] { return Page(p.Kind)->Count() == static_cast<int>(p.Files.size()); }, 20000));
        if (p.Kind == WpVConvert) Shot("x11_names_long_row");
        // The loading window has gone: the click reaches the main window.
        ASSERT_TRUE(WaitFor([] { return plat::CurrentModalWindow() == nullptr; }, 10000));
        // The merge page has no Convert button: its row starts the merge.
        auto* row = dynamic_cast<TConverListItem*>(Page(p.Kind)->GetItem(0));
        ASSERT_NE(row, nullptr);
        ClickOn(p.Kind == WpMerger ? row->BtnDo : Main()->btnconvert);
        ++completed;
        ASSERT_TRUE(WaitForJobs([&] { return Page(WpCompleted)->Count() == completed; })) << JobRows();
        EXPECT_EQ(Page(p.Kind)->Count(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ShowPage(Main()->TabCompleted, WpCompleted));
    Shot("x11_names_completed");

    std::vector<double> seconds;
    for (const auto& e : fs::directory_iterator(OutDir)) {
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), 255u);
        // Whole characters of the first input's name went, no more.
        EXPECT_TRUE(name.starts_with(Repeat(kHan, 81))) << name;
        EXPECT_FALSE(name.starts_with(Repeat(kHan, 82)));
        jobs::TTaskInputFile probed;
        ASSERT_NO_THROW(probed.LoadFile(e.path().string()));
        EXPECT_GE(probed.VideoStreamIndex, 0);
        EXPECT_GE(probed.AudioStreamIndex, 0);
        seconds.push_back(std::round(probed.file_info.Duration / 1e6));
    }
    // Two conversions of the clip and the merge of two.
    std::sort(seconds.begin(), seconds.end());
    EXPECT_EQ(seconds, (std::vector<double>{2.0, 2.0, 4.0}));
}

TEST_F(AppNamesX11, AnOutputFolderInALoopOfLinksFailsTheRowAtOnce) {
    // Every name in it fails to be looked at, whoever runs the program.
    const std::string loop = Dir + "loop";
    fs::create_directory_symlink("loop", loop);
    test_support::TFakeDesktopDialogs::TScript answer;
    answer.Result = plat::TDialogResult::Ok;
    answer.Files = {loop};
    Dialogs.Answer(answer);
    ClickOn(Main()->FindChild<pui::TUiButton>("btnSelDir"));
    ASSERT_TRUE(WaitFor([&] { return Config.OutPath == loop + "/"; }, 10000));

    DropOn(Page(WpVConvert), {Clip("clip.mp4")});
    ASSERT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == 1; }, 20000));
    auto* row = dynamic_cast<TConverListItem*>(Page(WpVConvert)->GetItem(0));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(WaitFor([] { return plat::CurrentModalWindow() == nullptr; }, 10000));
    ClickOn(Main()->btnconvert);
    ASSERT_TRUE(WaitFor([&] { return row->lblError->Visible(); }, 20000)) << JobRows();
    const jobs::TFileConverTask* job = row->Task();
    EXPECT_EQ(job->State(), jobs::TsOpen);
    EXPECT_TRUE(job->ErrorStr().starts_with(loop + "/clip")) << job->ErrorStr();
    EXPECT_TRUE(job->ErrorStr().ends_with(": Too many levels of symbolic links")) << job->ErrorStr();
    EXPECT_EQ(row->lblError->Caption(), "Error:" + job->ErrorStr());
    // Nothing was started: the page is idle and the button still reads Convert.
    EXPECT_TRUE(Main()->CanClose());
    EXPECT_EQ(Main()->btnconvert->Caption(), "Convert");
    Shot("x11_names_row_error");
}

} // namespace
