// The application under a window manager (`with_xvfb.sh --desktop`: openbox
// with xcompmgr, and `--desktop=mutter`): a window the program shows is on
// the screen, read back from the root window, not only drawn in its own
// pixels. Each click is made once, after what it needs holds (no modal
// window in the way, the window manager done with the window, the control's
// window under the point). Skipped on a bare server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/conver_list_item.h"
#include "app/format_picker.h"
#include "app/frm_editor.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_desktop.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using Clock = std::chrono::steady_clock;

class AppSeen : public test_support::TAppDriver {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_seen_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
        InstallEditorHooks();
    }
    void TearDown() override {
        FreeFormatPicker();
        JobPageHooks() = TJobPageHooks{};
        TAppDriver::TearDown();
    }

    // Whether the screen shows W's own picture: the root window's pixels
    // where the server has W equal those of W's buffer on a grid (where the
    // buffer is opaque).
    bool OnScreen(pui::TUiWindow* W, std::string* Why = nullptr) const {
        const plat::HWND wnd = W->GetWnd();
        if (!wnd || !W->WindowCanvas()) return false;
        const pallo_test::TServerRect s = pallo_test::ServerRect(FDisplay, plat::X11WindowOf(wnd));
        const plat::TBitmap32& picture = W->WindowCanvas()->Buffer();
        // Within the screen: a read beyond it is an X error.
        const int screen = DefaultScreen(FDisplay);
        const int w = std::min({s.Width, picture.Width(), DisplayWidth(FDisplay, screen) - s.X});
        const int h = std::min({s.Height, picture.Height(), DisplayHeight(FDisplay, screen) - s.Y});
        if (s.X < 0 || s.Y < 0 || w < 8 || h < 8) return false;
        XImage* image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), s.X, s.Y, w, h, AllPlanes, ZPixmap);
        if (!image) return false;
        int compared = 0, same = 0;
        for (int i = 1; i < 12; ++i)
            for (int j = 1; j < 12; ++j) {
                const int x = w * i / 12, y = h * j / 12;
                const uint32_t p = picture.Pixel(x, y);
                if ((p >> 24) != 0xFF) continue;
                ++compared;
                same += (XGetPixel(image, x, y) & 0xFFFFFF) == (p & 0xFFFFFF);
            }
        XDestroyImage(image);
        if (Why) *Why = std::to_string(same) + " of " + std::to_string(compared) + " points show it";
        return compared > 20 && same == compared;
    }

    std::string Dir;
};

// Opened by the row's format button after the editor was opened and
// cancelled, the format picker is on the screen each time, as a fresh window
// each time (the first opening is the one a compositing window manager
// missed); where the window manager speaks the frame protocol (mutter, KWin)
// each picker's map is shown by it, and where it also says when it drew a
// frame (mutter) no picture is sent again by timer.
TEST_F(AppSeen, ThePickerAfterTheEditorIsOnTheScreenEveryTime) {
    fs::create_directories(Dir + "media");
    const std::string clip = Dir + "media/clip.mp4";
    fs::copy_file(test_support::MediaFixture("mp4"), clip, fs::copy_options::overwrite_existing);
    TListPage* page = Main()->pages.at(WpVConvert);
    DropOn(page, {clip});
    ASSERT_TRUE(WaitFor([&] { return page->Count() == 1; }, 20000));
    auto* row = dynamic_cast<TConverListItem*>(page->GetItem(0));
    ASSERT_NE(row, nullptr);

    constexpr int kRounds = 20;
    std::vector<double> seenMs;
    std::string late;
    Clock::time_point opened;
    // Where the window manager speaks the frame protocol, each picker is shown by it.
    const bool protocol = pallo_test::DesktopName() == "mutter" || pallo_test::DesktopName() == "kwin";
    uint64_t mapsSeen = 0;
    std::vector<std::function<bool()>> steps;
    for (int round = 0; round < kRounds; ++round) {
        steps.push_back(ClickWhenReady([row] { return row->btneffect; }));
        steps.push_back(ClickWhenReady([]() -> pui::TUiControl* {
            TFrmEditor* ed = Modal<TFrmEditor>();
            return ed ? ed->btnCancel : nullptr;
        }));
        steps.push_back([&, click = ClickWhenReady([row]() -> pui::TUiControl* {
                             return Modal<TFrmEditor>() ? nullptr : row->BtnFormat;
                         })] {
            // The click's step runs on inside the picker's loop until its press is counted.
            if (!Modal<TDeviceListWnd>()) mapsSeen = plat::WindowBackend()->PresentCounts().MapsSeen;
            return click();
        });
        steps.push_back([&] {
            if (!Modal<TDeviceListWnd>()) return false;
            opened = Clock::now();
            return true;
        });
        steps.push_back([&, round] {
            TDeviceListWnd* picker = Modal<TDeviceListWnd>();
            std::string why;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
            const bool shown = !protocol || plat::WindowBackend()->PresentCounts().MapsSeen > mapsSeen;
            if (!shown) why = "the frame protocol has not shown it";
            if (picker && shown && OnScreen(picker, &why)) {
                seenMs.push_back(ms);
                if (round == 0)
                    test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/x11_seen_picker_" +
                                                    pallo_test::DesktopName() + ".png");
                return true;
            }
            // Much later than the second asked for: a picture to look at, and the round goes on.
            if (ms < 10000) return false;
            char window[32];
            std::snprintf(window, sizeof window, "window %lx: ", picker ? plat::X11WindowOf(picker->GetWnd()) : 0ul);
            late += "round " + std::to_string(round) + ", " + window + why + "\n";
            test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/x11_seen_picker_late_" +
                                            pallo_test::DesktopName() + "_" + std::to_string(round) + ".png");
            seenMs.push_back(ms);
            return true;
        });
        steps.push_back(ClickWhenReady([]() -> pui::TUiControl* {
            TDeviceListWnd* picker = Modal<TDeviceListWnd>();
            return picker ? picker->btnCancel : nullptr;
        }));
        steps.push_back([] {
            if (Modal<TDeviceListWnd>() || plat::CurrentModalWindow()) return false;
            FreeFormatPicker(); // the next opening is a first one again
            return true;
        });
    }
    Script(std::move(steps));
    EXPECT_TRUE(WaitFor([&] { return ScriptDone(); }, kRounds * 15000))
        << "step " << ScriptStep() % 7 << " of round " << ScriptStep() / 7 << " never came true; " << ScriptWhy();
    EXPECT_TRUE(late.empty()) << late;
    ASSERT_EQ(seenMs.size(), size_t(kRounds));
    std::string all;
    for (double ms : seenMs)
        all += std::to_string(static_cast<int>(ms)) + " ";
    std::printf("the picker on the screen after (ms): %s\n", all.c_str());
    const plat::TPresentCounts c = plat::WindowBackend()->PresentCounts();
    std::printf("frames sent %llu, drawn by the compositor %llu; maps shown by the frame protocol %llu, maps sent "
                "again by timer %llu\n",
                static_cast<unsigned long long>(c.Sent), static_cast<unsigned long long>(c.Drawn),
                static_cast<unsigned long long>(c.MapsSeen), static_cast<unsigned long long>(c.FellBack));
    if (pallo_test::DesktopName() == "mutter") {
        EXPECT_EQ(c.FellBack, 0u);
    }
}

} // namespace
