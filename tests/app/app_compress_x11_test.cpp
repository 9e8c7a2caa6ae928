// The compress page of the application under Xvfb, driven through real input:
// a clip that is already compressed well (which a plain conversion at the
// encoders' defaults makes larger) is dropped and compressed without the
// compress dialog ever opening, and comes out smaller; the dialog's first
// display for a clip and for sound alone, with screenshots of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/compress_settings.h"
#include "jobs/utils.h"
#include "tests/support/app_driver.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/output_summary.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

class AppCompressX11 : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_compress_x11").string() + "/";
        fs::create_directories(Dir + "media");
        StartApp(PALLO_APP_DIR, Dir + "home");
        ClickOn(Main()->TabCompress);
        ASSERT_TRUE(WaitFor([&] { return Page()->Visible(); }, 5000));
    }
    TListPage* Page() const { return Main()->pages.at(WpVCompress); }
    // Copies of AFiles (fixture, name) dropped on the page, once their rows are there.
    std::vector<std::string> Drop(const std::vector<std::pair<std::string, std::string>>& AFiles) {
        std::vector<std::string> names;
        for (const auto& [from, name] : AFiles) {
            names.push_back(Dir + "media/" + name);
            fs::copy_file(from, names.back(), fs::copy_options::overwrite_existing);
        }
        DropOn(Page(), names);
        EXPECT_TRUE(WaitFor([&] { return Page()->Count() == static_cast<int>(names.size()); }, 20000));
        return names;
    }
    TConverListItem* Row(int AIndex) const { return dynamic_cast<TConverListItem*>(Page()->GetItem(AIndex)); }
    // The compress dialog while it is modal and shown.
    static TfrmCompressSettings* Dialog() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* f = dynamic_cast<TfrmCompressSettings*>(host->Root);
                    f && f->Form()->Modal() && f->GetVisible())
                    return f;
        return nullptr;
    }
    std::string Dir;
};

TEST_F(AppCompressX11, ACompactClipCompressedWithoutTheDialogComesOutSmaller) {
    const std::string input = Drop({{test_support::CompactAvClip(), "compact.mp4"}}).at(0);
    const auto inputSize = fs::file_size(input);
    Shot("x11_compress_default_row");
    ClickOn(Main()->btnconvert);
    ASSERT_TRUE(WaitForJobs([&] { return Main()->pages.at(WpCompleted)->Count() == 1; })) << JobRows();
    std::vector<fs::path> outputs;
    for (const auto& e : fs::directory_iterator(OutDir))
        outputs.push_back(e.path());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_LT(fs::file_size(outputs[0]), inputSize);
    EXPECT_EQ(fs::file_size(input), inputSize);
    const test_support::TOutputSummary out = test_support::Summarize(outputs[0].string());
    ASSERT_NE(out.First(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(out.First(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Width, 320);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Height, 240);
}

// The size box shows the size of the rate beside it; sound alone shows no
// picture size. The title bar's close leaves the job as it was.
TEST_F(AppCompressX11, TheDialogFirstShowsTheSizeOfItsRate) {
    Drop({{test_support::CompactAvClip(), "clip.mp4"},
          {test_support::EngineFixture(test_support::TEngineFixture::AudioM4a).FileName, "sound.m4a"}});
    const struct {
        int Row;
        const char* Shot;
        bool Picture;
    } cases[] = {{0, "x11_compress_dialog_first", true}, {1, "x11_compress_dialog_sound", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shot);
        TConverListItem* row = Row(c.Row);
        ASSERT_NE(row, nullptr);
        const jobs::TFileConverTask& job = *row->Task();
        const int64_t rate = job.FormatOpt().BitRate;
        ASSERT_GT(rate, 0);
        const int64_t seconds = jobs::AvTimeToSeconds(job.getOutaduration());
        int ticks = 0;
        Script(
            {ClickOnce([row]() -> pui::TUiControl* { return row->BtnFormat; }, [] { return Dialog() != nullptr; }),
             [&] {
                 TfrmCompressSettings* d = Dialog();
                 // A few ticks shown, so that its picture has reached the screen.
                 if (!d || ++ticks < 4) return false;
                 EXPECT_EQ(d->tbSize->Position(), rate);
                 EXPECT_EQ(d->edtSize->Text(), jobs::BitsToSizeStr(seconds * rate));
                 EXPECT_EQ(d->edtBitrate->Text(), std::to_string(jobs::BitsToKbps(rate)) + "kbps");
                 EXPECT_EQ(d->cbbFormat->Text(), "MP4");
                 EXPECT_EQ(d->edtX->Text(), c.Picture ? "320" : "");
                 EXPECT_EQ(d->edtY->Text(), c.Picture ? "240" : "");
                 XSync(FDisplay, False);
                 plat::ProcessMessages();
                 test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + c.Shot + ".png");
                 return true;
             },
             ClickOnce([]() -> pui::TUiControl* { return Dialog() ? Dialog()->CaptionCtrl()->BtnClose() : nullptr; },
                        [] { return !Dialog(); })});
        ASSERT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, 30000));
        EXPECT_EQ(job.FormatOpt().BitRate, rate);
        EXPECT_EQ(job.FormatOpt().VideoFmt.Resolution, "");
    }
}

} // namespace
