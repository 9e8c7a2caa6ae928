// The program's windows under a window manager without a compositor, the
// test's own: it maps each window with the server grabbed and reads the
// screen over it before it lets go, so what the program sends after the map
// does not count. The main window, a message box, About, the format picker,
// the editor and the compress dialog each show their own picture the moment
// they are mapped, not what lay below them until their first paint.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/compress_settings.h"
#include "app/conver_list_item.h"
#include "app/format_picker.h"
#include "app/frm_editor.h"
#include "app/main_window.h"
#include "platform/graphics/image_file.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_wm_stand_in.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/popupmenu.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

class AppMap : public test_support::TAppDriver {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        test_support::TX11WmStandIn::TOptions options;
        options.LooksAtEachMap = true;
        Wm = std::make_unique<test_support::TX11WmStandIn>(options);
        if (!Wm->Running()) GTEST_SKIP() << "another window manager runs";
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        UseServices = &Offline;
        Dir = test_support::TestFolder("app_map_x11").string() + "/";
        fs::create_directories(Dir + "media");
        StartApp(PALLO_APP_DIR, Dir + "home");
        // The row's effect button opens the editor, as the program has it.
        InstallEditorHooks();
        MoveTo(0, 0);
    }
    void TearDown() override {
        FreeFormatPicker();
        JobPageHooks() = TJobPageHooks{};
        TAppDriver::TearDown();
        Wm.reset();
    }

    template <class T> static T* Shown() { return Modal<T>(); }

    // What the window manager saw over F's window as it mapped it, against
    // the window's own picture: alike but for a caret; what lay below
    // differs in far more. The pointer stays off every window, so no hover
    // changes a window after its map. Apart: a control whose picture comes
    // later from a worker (a decoded frame), left out.
    void ExpectPictureAtTheMap(pui::TUiForm* F, const std::string& Name, pui::TUiControl* Apart = nullptr) {
        ASSERT_NE(F, nullptr) << Name;
        const plat::HWND wnd = F->GetWnd();
        plat::TRect apart;
        if (Apart) {
            plat::TRect window;
            plat::GetWindowRect(wnd, window);
            const plat::TPoint a = Apart->ClientToScreen({0, 0});
            const plat::TPoint b = Apart->ClientToScreen({Apart->Width(), Apart->Height()});
            apart = plat::TRect{a.X, a.Y, b.X, b.Y}.Offset(-window.Left, -window.Top);
        }
        const unsigned long x = plat::X11WindowOf(wnd);
        test_support::TX11WmStandIn::TMapPicture seen;
        for (const auto& p : Wm->MapPictures())
            if (p.W == x) seen = p;
        ASSERT_EQ(seen.W, x) << Name << " was not mapped by the window manager";
        size_t alike = 0, all = 0;
        const auto same = [&] {
            const plat::HDC dc = plat::GetWindowDC(wnd);
            if (!dc) return false;
            alike = all = 0;
            if (dc->Surface->Width() == seen.Width && dc->Surface->Height() == seen.Height)
                for (int y = 0; y < seen.Height; ++y)
                    for (int x = 0; x < seen.Width; ++x) {
                        if (apart.Contains(x, y)) continue;
                        ++all;
                        alike += (dc->Surface->Pixel(x, y) & 0xFFFFFFu) == seen.Pixels[size_t(y) * seen.Width + x];
                    }
            plat::ReleaseDC(wnd, dc, false);
            return all > 0 && alike * 1000 >= all * 998;
        };
        EXPECT_TRUE(WaitFor(same, 5000)) << Name << ": " << all - alike << " of " << all
                                         << " pixels at the map were not the window's";
        // What the screen showed over the window at its map, beside the test binary.
        plat::TBitmap32 shot;
        shot.SetSize(seen.Width, seen.Height);
        for (int y = 0; y < seen.Height; ++y)
            for (int x = 0; x < seen.Width; ++x)
                shot.Pixel(x, y) = 0xFF000000u | seen.Pixels[size_t(y) * seen.Width + x];
        plat::SavePngToFile(shot, std::string(PALLO_SHOT_DIR) + "/x11_map_" + std::to_string(++Checked) + ".png");
    }
    // A step: Act from the loop's next turn (so a modal window it opens
    // runs its loop there), done at once.
    static std::function<bool()> Later(std::function<void()> Act) {
        return [Act] {
            plat::SetTimer(nullptr, 0, 0, [Act](plat::HWND, plat::UINT, plat::UINT_PTR Id, plat::DWORD) {
                plat::KillTimer(nullptr, Id);
                Act();
            });
            return true;
        };
    }
    // A step: what Target gives is clicked, its handler run as a click runs
    // it, without the pointer.
    static std::function<bool()> Press(std::function<pui::TUiControl*()> Target) {
        return Later([Target] {
            if (pui::TUiControl* c = Target(); c && c->OnClick) c->OnClick(c);
        });
    }
    // Steps: Open, the check of the window Of gives once it is there, and
    // one click on what Close gives, done once the window has gone and the
    // pointer is off the windows again.
    std::vector<std::function<bool()>> Opened(std::function<bool()> Open, std::function<pui::TUiForm*()> Of,
                                              const std::string& Name,
                                              std::function<pui::TUiControl*(pui::TUiForm*)> Close,
                                              std::function<pui::TUiControl*(pui::TUiForm*)> Apart = {}) {
        return {std::move(Open), [Of] { return Of() != nullptr; },
                [this, Of, Name, Apart] {
                    ExpectPictureAtTheMap(Of(), Name, Apart ? Apart(Of()) : nullptr);
                    return true;
                },
                ClickOnce([Of, Close]() -> pui::TUiControl* { return Of() ? Close(Of()) : nullptr; },
                          [this, Of] {
                              if (Of()) return false;
                              MoveTo(0, 0);
                              return true;
                          })};
    }
    static pui::TUiControl* CloseButton(pui::TUiForm* F) { return F->CaptionCtrl()->BtnClose(); }
    TConverListItem* Row(TConverPageType Page) const {
        return dynamic_cast<TConverListItem*>(Main()->pages.at(Page)->GetItem(0));
    }
    void DropClip(TConverPageType Page) {
        const std::string clip = Dir + "media/clip" + std::to_string(Page) + ".mp4";
        fs::copy_file(test_support::MediaFixture("mp4"), clip, fs::copy_options::overwrite_existing);
        DropOn(Main()->pages.at(Page), {clip});
        ASSERT_TRUE(WaitFor([&] { return Main()->pages.at(Page)->Count() == 1; }, 20000));
        // A drop leaves the pointer where it dropped.
        MoveTo(0, 0);
    }
    void Run(std::vector<std::function<bool()>> Steps) {
        Script(std::move(Steps));
        EXPECT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, 60000))
            << "at step " << ScriptStep() << "; " << ScriptWhy();
    }

    std::unique_ptr<test_support::TX11WmStandIn> Wm;
    int Checked = 0;
    test_support::TOfflineServices Offline;
    std::string Dir;
};

TEST_F(AppMap, EveryWindowShowsItsPictureTheMomentItIsMapped) {
    ExpectPictureAtTheMap(Main(), "the main window");
    std::vector<std::function<bool()>> steps;
    const auto add = [&steps](std::vector<std::function<bool()>> More) {
        for (auto& s : More)
            steps.push_back(std::move(s));
    };
    // A box: the news button's, offline.
    add(Opened(
        Press([this]() -> pui::TUiControl* { return Main()->BtnNews; }),
        [] { return static_cast<pui::TUiForm*>(Shown<pui::TUiMsgBox>()); }, "a message box",
        [](pui::TUiForm* F) -> pui::TUiControl* {
            for (pui::TUiControl* c : static_cast<pui::TUiMsgBox*>(F)->Bottom()->Childs())
                if (auto* b = dynamic_cast<pui::TUiButton*>(c)) return b;
            return nullptr;
        }));
    add(Opened(
        Later([this] { Main()->MenuSelected(Main()->pmsys->MenuItem("pmAbout")); }),
        [] { return static_cast<pui::TUiForm*>(Shown<TFrmFRAbout>()); }, "About", CloseButton));
    Run(std::move(steps));

    DropClip(WpVConvert);
    TConverListItem* row = Row(WpVConvert);
    ASSERT_NE(row, nullptr);
    steps.clear();
    add(Opened(
        Press([row]() -> pui::TUiControl* { return row->BtnFormat; }),
        [] { return static_cast<pui::TUiForm*>(Shown<TDeviceListWnd>()); }, "the format picker", CloseButton));
    add(Opened(
        Press([row]() -> pui::TUiControl* { return row->btneffect; }),
        [] { return static_cast<pui::TUiForm*>(Shown<TFrmEditor>()); }, "the editor",
        [](pui::TUiForm* F) -> pui::TUiControl* { return static_cast<TFrmEditor*>(F)->btnCancel; },
        // The clip's frame comes from the player's decoding.
        [](pui::TUiForm* F) -> pui::TUiControl* { return static_cast<TFrmEditor*>(F)->pnlVideo; }));
    Run(std::move(steps));

    ClickOn(Main()->TabCompress);
    ASSERT_TRUE(WaitFor([&] { return Main()->pages.at(WpVCompress)->Visible(); }, 5000));
    DropClip(WpVCompress);
    TConverListItem* compressed = Row(WpVCompress);
    ASSERT_NE(compressed, nullptr);
    steps.clear();
    add(Opened(
        Press([compressed]() -> pui::TUiControl* { return compressed->BtnFormat; }),
        [] { return static_cast<pui::TUiForm*>(Shown<TfrmCompressSettings>()); }, "the compress dialog", CloseButton));
    Run(std::move(steps));
}

} // namespace
