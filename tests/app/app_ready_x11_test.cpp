// The application under Xvfb (bare, and under openbox and mutter): a click on
// Convert made at the first moment the screen shows it ready converts. What
// decides the click is read from the screen alone, as a user sees it: the
// row's thumbnail and Convert drawn otherwise than while the page was empty.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/conver_task.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_desktop.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

class AppReady : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_ready_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
    }
    void TearDown() override {
        Release();
        TAppDriver::TearDown();
    }
    // The screen's colours inside C, as the root window shows them.
    std::vector<unsigned long> Seen(pui::TUiControl* C) const {
        const plat::TPoint a = C->ClientToScreen({2, 2});
        const plat::TPoint b = C->ClientToScreen({C->Width() - 2, C->Height() - 2});
        return pallo_test::ScreenGrid(FDisplay, a.X, a.Y, b.X, b.Y);
    }
    // The same points of the main window's last picture: what Seen gives
    // once the screen shows it.
    std::vector<unsigned long> Drawn(pui::TUiControl* C) const {
        std::vector<unsigned long> out;
        const plat::TPoint s = Main()->ClientToScreen({0, 0});
        const plat::TBitmap32& picture = Main()->WindowCanvas()->Buffer();
        const plat::TPoint a = C->ClientToScreen({2, 2});
        const plat::TPoint b = C->ClientToScreen({C->Width() - 2, C->Height() - 2});
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                const int x = a.X + (b.X - a.X - 1) * i / 4 - s.X, y = a.Y + (b.Y - a.Y - 1) * j / 4 - s.Y;
                const bool inside = x >= 0 && y >= 0 && x < picture.Width() && y < picture.Height();
                out.push_back(inside ? picture.Pixel(x, y) & 0xFFFFFF : 0);
            }
        return out;
    }
    // Nothing lies over C's centre on the screen.
    bool Uncovered(pui::TUiControl* C) const {
        const plat::TPoint p = ScreenCentre(C);
        return pallo_test::DeepestWindowAt(FDisplay, p.X, p.Y) == plat::X11WindowOf(C->Root()->GetWnd());
    }
    // A picture on the screen: more colours than a flat panel and its edge.
    static bool Picture(const std::vector<unsigned long>& AGrid) {
        return std::set<unsigned long>(AGrid.begin(), AGrid.end()).size() > 3;
    }
    // The screen as it is now, beside the test binary (with the desktop's name).
    static void ScreenShot(const std::string& AName) {
        const std::string desktop = pallo_test::DesktopName();
        test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName +
                                        (desktop.empty() ? "" : "_" + desktop) + ".png");
    }
    void Release() {
        {
            std::lock_guard guard(FLock);
            FReleased = true;
        }
        FChanged.notify_all();
    }

    std::string Dir;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
};

// Two files dropped; the second one's probe is held until the screen has
// shown the first one's row, so the load is still running behind its wait
// window then. Convert is clicked once, the moment the screen shows the row's
// thumbnail and Convert drawn otherwise than on the empty page: that click
// converts both files.
TEST_F(AppReady, OneClickOnConvertTheMomentItLooksReadyConverts) {
    const std::string clip = test_support::MediaFixture("mp4");
    fs::create_directories(Dir + "media");
    const std::vector<std::string> files{Dir + "media/first.mp4", Dir + "media/second.mp4"};
    for (const std::string& f : files)
        fs::copy_file(clip, f, fs::copy_options::overwrite_existing);
    TListPage* page = Main()->pages.at(WpVConvert);
    auto* converter = dynamic_cast<TConverList*>(page);
    ASSERT_NE(converter, nullptr);

    // Convert as the empty page shows it, once the screen shows it as drawn.
    std::vector<unsigned long> idle;
    ASSERT_TRUE(WaitFor(
        [&] {
            XSync(FDisplay, False);
            idle = Seen(Main()->btnconvert);
            return idle == Drawn(Main()->btnconvert) && NotReady(Main()->btnconvert) == "the control is disabled";
        },
        10000 * test_support::kSlowdown));

    Main()->OnProbingFile = [this](int Index, bool Probed) {
        if (Index != 1 || Probed) return;
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FReleased; });
    };
    DropOn(page, files);

    bool loadingAtClick = false, thumbSeen = false;
    Script({// The click, as soon as the screen shows the row and Convert ready;
            // the held probe goes on a look after the row first showed.
            [&] {
                XSync(FDisplay, False);
                TUiListItem* row = page->Count() ? page->GetItem(0) : nullptr;
                const bool thumb = row && Picture(Seen(row->pnlThumb));
                if (thumb && Uncovered(Main()->btnconvert) && Seen(Main()->btnconvert) != idle) {
                    loadingAtClick = Main()->IsLoading();
                    ScreenShot("ready_click");
                    Clicker->Click(Main()->GetWnd(), ScreenCentre(Main()->btnconvert));
                    XSync(FDisplay, False);
                    return true;
                }
                if (thumbSeen) Release();
                if (thumb && !thumbSeen) ScreenShot("ready_first_row");
                thumbSeen = thumbSeen || thumb;
                return false;
            },
            // The click is taken: the jobs wait or convert. The probe goes
            // on once the loop has read the press.
            [&] {
                Release();
                const jobs::TFileConverTask* job = page->Count() ? page->GetItem(0)->Task() : nullptr;
                return converter->IsWoking() && job && job->State() != jobs::TsOpen;
            }});
    ASSERT_TRUE(WaitFor([&] { return ScriptDone(); }, 60000 * test_support::kSlowdown))
        << "at step " << ScriptStep() << ", loading when clicked " << loadingAtClick << ", the press "
        << (Clicker->LastClickArrived() ? "reached" : "never reached") << " the window\n"
        << JobRows();
    EXPECT_FALSE(loadingAtClick) << "Convert looked ready while the files were still loading";
    ASSERT_TRUE(WaitForJobs([&] { return Main()->pages.at(WpCompleted)->Count() == 2; })) << JobRows();
    int outputs = 0;
    for (const auto& e : fs::directory_iterator(OutDir))
        outputs += e.is_regular_file() && e.file_size() > 0;
    EXPECT_EQ(outputs, 2);
}

} // namespace
