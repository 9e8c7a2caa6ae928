// The application under Xvfb, driven through real input: files added through
// the (faked) open dialog or dropped on a page convert with the default target,
// the completed page lists the outputs, a merge makes one output of the summed
// duration, and the compress page converts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "jobs/conver_task.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

constexpr int kConvertMs = 120000;

class AppX11 : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
    }
    std::vector<std::string> Clips(const std::vector<std::string>& Names) {
        std::vector<std::string> out;
        fs::create_directories(Dir + "media");
        for (const auto& n : Names) {
            out.push_back(Dir + "media/" + n);
            fs::copy_file(test_support::MediaFixture("mp4"), out.back(), fs::copy_options::overwrite_existing);
        }
        return out;
    }
    TListPage* Page(TConverPageType K) { return Main()->pages.at(K); }
    // The output files of the completed page, probed.
    std::vector<jobs::TTaskInputFile> Outputs() {
        std::vector<jobs::TTaskInputFile> out;
        for (const auto& e : fs::directory_iterator(OutDir)) {
            out.emplace_back();
            out.back().LoadFile(e.path().string());
        }
        return out;
    }
    static void ExpectMp4(const jobs::TTaskInputFile& F, double Seconds) {
        EXPECT_EQ(fs::path(F.Filename).extension(), ".MP4");
        // "h264(H.264 / AVC ...)": the short name comes first.
        const auto shortName = [](const std::string& N) { return N.substr(0, N.find('(')); };
        EXPECT_EQ(shortName(F.video_info.CodecName), "h264") << F.Filename;
        EXPECT_EQ(shortName(F.audio_info.CodecName), "aac") << F.Filename;
        EXPECT_NEAR(F.file_info.Duration / 1e6, Seconds, 0.25) << F.Filename;
    }
    void ConvertAndWait(int Completed) {
        ClickOn(Main()->btnconvert);
        ASSERT_TRUE(WaitFor([&] { return Page(WpCompleted)->Count() >= Completed; }, kConvertMs));
    }

    std::string Dir;
};

TEST_F(AppX11, FilesFromTheOpenDialogAndADropConvertWithTheDefaultTarget) {
    const auto clips = Clips({"dialog.mp4", "dropped.mp4"});
    test_support::TFakeDesktopDialogs::TScript answer;
    answer.Result = plat::TDialogResult::Ok;
    answer.Files = {clips[0]};
    Dialogs.Answer(answer);
    ClickOn(Main()->btnAdd);
    ASSERT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == 1; }, 20000));
    DropOn(Page(WpVConvert), {clips[1]});
    ASSERT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == 2; }, 20000));
    EXPECT_TRUE(Main()->btnconvert->Enabled());
    Shot("x11_two_rows");

    ClickOn(Main()->btnconvert);
    bool sawProgress = false, refusedClose = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Main()->btnconvert->Caption() == "Cancel") {
                sawProgress = true;
                refusedClose = refusedClose || !Main()->CanClose();
            }
            return Page(WpCompleted)->Count() == 2;
        },
        kConvertMs));
    EXPECT_TRUE(sawProgress); // the button read Cancel while the page worked
    EXPECT_TRUE(refusedClose);
    // The runner's last event follows the last job's.
    EXPECT_TRUE(WaitFor([&] { return Main()->CanClose(); }, 10000));
    EXPECT_EQ(Main()->btnconvert->Caption(), "Convert");
    EXPECT_EQ(Page(WpVConvert)->Count(), 0);
    ClickOn(Main()->TabCompleted);
    WaitFor([&] { return Page(WpCompleted)->Visible(); }, 2000);
    Shot("x11_completed");
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 2u);
    for (const auto& o : outs)
        ExpectMp4(o, 2.0);
}

TEST_F(AppX11, MergingThreeClipsGivesOneOutputOfTheSummedDuration) {
    ClickOn(Main()->TabMerge);
    ASSERT_TRUE(WaitFor([&] { return Page(WpMerger)->Visible(); }, 5000));
    DropOn(Page(WpMerger), Clips({"m1.mp4", "m2.mp4", "m3.mp4"}));
    ASSERT_TRUE(WaitFor([&] { return Page(WpMerger)->Count() == 3; }, 20000));
    Shot("x11_merge_rows");
    // The merge starts from its own row's button.
    auto* row = dynamic_cast<TConverListItem*>(Page(WpMerger)->GetItem(0));
    ASSERT_NE(row, nullptr);
    ClickOn(row->BtnDo);
    ASSERT_TRUE(WaitFor([&] { return Page(WpCompleted)->Count() == 1; }, kConvertMs));
    EXPECT_EQ(Page(WpMerger)->Count(), 0);
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    ExpectMp4(outs[0], 6.0);
}

TEST_F(AppX11, TheCompressPageConverts) {
    ClickOn(Main()->TabCompress);
    ASSERT_TRUE(WaitFor([&] { return Page(WpVCompress)->Visible(); }, 5000));
    DropOn(Page(WpVCompress), Clips({"c.mp4"}));
    ASSERT_TRUE(WaitFor([&] { return Page(WpVCompress)->Count() == 1; }, 20000));
    Shot("x11_compress_row");
    ConvertAndWait(1);
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_NEAR(outs[0].file_info.Duration / 1e6, 2.0, 0.25);
}

} // namespace
