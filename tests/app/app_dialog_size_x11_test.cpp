// The program's dialogs at 200 % on a 2560 x 1600 screen, bare and on each
// desktop (`with_xvfb.sh --desktop`): the size hints each one gives the
// window manager, and what the X server says of its size after another
// client asked it to be half as large (XResizeWindow, as `xdotool
// windowsize` does). A fixed dialog keeps its one size, the format picker
// its smallest; where the request goes through (no window manager holds the
// hints), the dialog asks for its size back. Under mutter and xfwm4 the
// window manager's keyboard resize too; and the main window in a tile of i3
// narrower than its smallest size. A screenshot of each lands beside the
// test binary.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/compress_settings.h"
#include "app/format_picker.h"
#include "app/format_settings.h"
#include "app/input_text.h"
#include "platform/graphics/image_file.h"
#include "ui/pui/messagebox.h"

// Last: they bring X's macros, which share names with the libraries'.
#include "tests/support/app_driver.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_desktop.h"
#include <X11/Xutil.h>

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using test_support::TX11Screen;

struct TDialog {
    const char* Name;
    std::function<pui::TUiForm*()> Make;
    bool Sizeable;
};

// The program's dialogs: the message box, About, the custom format editor,
// the compress dialog and the format picker, the one sizeable among them.
const std::vector<TDialog>& ProgramDialogs() {
    static const std::vector<TDialog> dialogs = {
        {"message_box",
         [] {
             auto* b = pui::TUiControl::Create<pui::TUiMsgBox>();
             b->Message()->SetText("The file could not be read.");
             b->CaptionCtrl()->SetCaption("Error");
             return b;
         },
         false},
        {"about", [] { return pui::TUiControl::Create<app::TFrmFRAbout>(); }, false},
        {"custom_format_editor", [] { return pui::TUiControl::Create<app::TFormatSettings>(); }, false},
        {"compress_dialog", [] { return pui::TUiControl::Create<app::TfrmCompressSettings>(); }, false},
        {"format_picker", [] { return pui::TUiControl::Create<app::TDeviceListWnd>(); }, true},
    };
    return dialogs;
}

class AppDialogSize : public test_support::TAppDriver {
protected:
    void SetUp() override {
        // Another client: it publishes the scale before the program connects, and asks for sizes.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        FOther = XOpenDisplay(nullptr);
        ASSERT_NE(FOther, nullptr);
        const int s = DefaultScreen(FOther);
        if (DisplayWidth(FOther, s) < 2560 || DisplayHeight(FOther, s) < 1600)
            GTEST_SKIP() << "PALLO_XVFB_SCREEN=2560x1600x24 is the test's screen";
        pallo_test::SetXftDpi(FOther, 192);
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        UseServices = &Offline;
        StartApp(PALLO_APP_DIR, test_support::TestFolder("app_dialog_size").string() + "/home");
    }
    void TearDown() override {
        TAppDriver::TearDown();
        if (FOther) {
            pallo_test::SetXftDpi(FOther, 0);
            XCloseDisplay(FOther);
        }
    }
    // Saves a picture of the screen to AFile when it shows the window as the
    // window painted it (one read of the screen for both).
    bool ShotShowing(plat::HWND Wnd, const std::string& AFile) {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, plat::X11WindowOf(Wnd));
        plat::TBitmap32 screen;
        if (!TX11Screen().Picture(screen) || r.Width <= 0 || r.X < 0 || r.Y < 0 || r.X + r.Width > screen.Width() ||
            r.Y + r.Height > screen.Height())
            return false;
        const plat::HDC dc = plat::GetWindowDC(Wnd);
        bool shows = dc && dc->Surface && dc->Surface->Width() == r.Width && dc->Surface->Height() == r.Height;
        // KWin's screen reads black for a while after a window appears: a dialog is never black.
        int lit = 0;
        for (int y = 0; shows && y < r.Height; ++y)
            for (int x = 0; shows && x < r.Width; ++x) {
                const plat::TColor32 seen = screen.Pixel(r.X + x, r.Y + y);
                shows = ((dc->Surface->Pixel(x, y) ^ seen) & 0xFFFFFF) == 0;
                lit += (seen & 0xFFFFFF) != 0;
            }
        shows = shows && lit > r.Width * r.Height / 2;
        if (dc) plat::ReleaseDC(Wnd, dc, false);
        if (shows) plat::SavePngToFile(screen, AFile);
        return shows;
    }
    // Mapped, and (on a desktop) taken over by the window manager, which has
    // handled all asked of it before.
    void WaitManaged(Window W) {
        ASSERT_TRUE(WaitFor([&] { return pallo_test::Placed(FOther, W, Desktop() != "bare"); }, 20000));
        ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FOther));
    }
    // A dialog shown over the main window, as the program shows its dialogs: its X window.
    Window ShowOverMain(pui::TUiForm& D) {
        D.CreateWnd(Main()->GetWnd(), plat::poDefault);
        D.Show();
        return plat::X11WindowOf(D.GetWnd());
    }
    // The window's size hints: its smallest size is its size now, and so is
    // its largest when it has one size only.
    void ExpectHintsHold(Window W, bool OneSize) {
        const pallo_test::TServerRect now = pallo_test::ServerRect(FOther, W);
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(FOther, W, &hints, &supplied));
        EXPECT_TRUE(hints.flags & PMinSize);
        EXPECT_EQ(hints.min_width, now.Width);
        EXPECT_EQ(hints.min_height, now.Height);
        if (OneSize) {
            EXPECT_TRUE(hints.flags & PMaxSize);
            EXPECT_EQ(hints.max_width, now.Width);
            EXPECT_EQ(hints.max_height, now.Height);
        } else {
            EXPECT_TRUE(!(hints.flags & PMaxSize) || hints.max_width > now.Width);
        }
    }
    static std::string Desktop() {
        const char* d = std::getenv("PALLO_TEST_DESKTOP");
        return d ? d : "bare";
    }

    test_support::TOfflineServices Offline;
    Display* FOther = nullptr;
};

TEST_F(AppDialogSize, EveryDialogKeepsItsLayoutWhenAnotherClientAsksItSmaller) {
    int granted = 0;
    for (const TDialog& c : ProgramDialogs()) {
        SCOPED_TRACE(c.Name);
        pui::TUiPtr<pui::TUiForm> d(c.Make());
        const int laidW = d->Width(), laidH = d->Height();
        const Window w = ShowOverMain(*d);
        ASSERT_NE(w, 0u);
        ASSERT_NO_FATAL_FAILURE(WaitManaged(w));
        ASSERT_TRUE(WaitFor([&] { return ScreenShowsPainted(d->GetWnd()); }, 20000));
        const pallo_test::TServerRect was = pallo_test::ServerRect(FOther, w);
        // 200 %: twice the layout, and the one-unit strip along the top.
        EXPECT_EQ(was.Width, 2 * laidW);
        EXPECT_EQ(was.Height, 2 * (laidH + 1));
        ExpectHintsHold(w, !c.Sizeable);

        // Half its size, asked by another client.
        XResizeWindow(FOther, w, was.Width / 2, was.Height / 2);
        XFlush(FOther);
        ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FOther));
        const pallo_test::TServerRect asked = pallo_test::ServerRect(FOther, w);
        if (asked.Width != was.Width || asked.Height != was.Height) ++granted;
        // The program has its size back (or never lost it), and its layout is whole.
        EXPECT_TRUE(WaitFor(
            [&] {
                const pallo_test::TServerRect now = pallo_test::ServerRect(FOther, w);
                return now.Width == was.Width && now.Height == was.Height;
            },
            10000))
            << "the X server has it at " << pallo_test::ServerRect(FOther, w).Width << "x"
            << pallo_test::ServerRect(FOther, w).Height;
        EXPECT_EQ(d->Width(), laidW);
        EXPECT_EQ(d->Height(), laidH);
        // A picture taken while the screen shows the dialog as it painted it
        // (a compositor may show a frame of its own between two reads).
        const std::string shot = std::string(PALLO_SHOT_DIR) + "/dialog_size_" + Desktop() + "_" + c.Name + ".png";
        EXPECT_TRUE(WaitFor([&] { return ShotShowing(d->GetWnd(), shot); }, 20000));
        d->Hide();
    }
    // Where no window manager holds the hints, the request went through each time.
    if (Desktop() == "bare") {
        EXPECT_EQ(granted, 5);
    }
    std::cout << Desktop() << ": the request went through for " << granted << " of 5 dialogs\n";
}

// The Kiv text dialog ("Input text") tells its size as its smallest, and a
// window manager keeps it so when another client asks it smaller.
TEST_F(AppDialogSize, TheTextDialogTellsItsSizeAsItsSmallest) {
    app::TFrmInputText* f = app::InputTextForm();
    f->Show();
    const Window w = plat::X11WindowOf(f->Handle());
    ASSERT_NO_FATAL_FAILURE(WaitManaged(w));
    const pallo_test::TServerRect was = pallo_test::ServerRect(FOther, w);
    EXPECT_EQ(was.Width, 830);
    ExpectHintsHold(w, false);
    if (Desktop() != "bare") {
        XResizeWindow(FOther, w, was.Width / 2, was.Height / 2);
        XFlush(FOther);
        ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FOther));
        const pallo_test::TServerRect now = pallo_test::ServerRect(FOther, w);
        EXPECT_EQ(now.Width, was.Width);
        EXPECT_EQ(now.Height, was.Height);
    }
    f->Hide();
}

// The window manager's own keyboard resize (Alt+F8, then the arrow keys and
// Enter) under the desktops that offer it: the format picker grows, then
// stops at its smallest size however far the keys take it; a fixed dialog
// is not sized at all.
TEST_F(AppDialogSize, TheWindowManagersKeyboardResizeStopsAtTheLayout) {
    if (Desktop() != "mutter" && Desktop() != "xfwm4") GTEST_SKIP() << "Alt+F8 resizes under mutter and xfwm4";
    const auto key = [this](KeySym Sym, bool Alt = false) {
        const KeyCode alt = XKeysymToKeycode(FOther, XK_Alt_L), code = XKeysymToKeycode(FOther, Sym);
        if (Alt) XTestFakeKeyEvent(FOther, alt, True, CurrentTime);
        XTestFakeKeyEvent(FOther, code, True, CurrentTime);
        XTestFakeKeyEvent(FOther, code, False, CurrentTime);
        if (Alt) XTestFakeKeyEvent(FOther, alt, False, CurrentTime);
        XFlush(FOther);
        // The window manager has the key before the next one goes.
        EXPECT_TRUE(pallo_test::WindowManagerRoundTrip(FOther));
    };
    for (const TDialog& c : ProgramDialogs()) {
        SCOPED_TRACE(c.Name);
        pui::TUiPtr<pui::TUiForm> d(c.Make());
        const int laidW = d->Width(), laidH = d->Height();
        const Window w = ShowOverMain(*d);
        ASSERT_TRUE(WaitFor(
            [&] { return plat::GetForegroundWindow() == d->GetWnd() && ScreenShowsPainted(d->GetWnd()); }, 20000));
        const pallo_test::TServerRect was = pallo_test::ServerRect(FOther, w);
        if (c.Sizeable) {
            // Wider first: the keys do size the window.
            key(XK_F8, true);
            for (int i = 0; i < 5; ++i)
                key(XK_Right);
            key(XK_Return);
            EXPECT_TRUE(WaitFor([&] { return pallo_test::ServerRect(FOther, w).Width > was.Width; }, 10000))
                << "the keys sized nothing";
        }
        // The first arrow picks the edge that moves: the right one, then the bottom one.
        key(XK_F8, true);
        key(XK_Right);
        for (int i = 0; i < 40; ++i)
            key(XK_Left);
        key(XK_Down);
        for (int i = 0; i < 40; ++i)
            key(XK_Up);
        key(XK_Return);
        ASSERT_TRUE(WaitFor([&] { return plat::GetForegroundWindow() == d->GetWnd(); }, 10000));
        const pallo_test::TServerRect now = pallo_test::ServerRect(FOther, w);
        EXPECT_EQ(now.Width, was.Width);
        EXPECT_EQ(now.Height, was.Height);
        EXPECT_TRUE(WaitFor([&] { return d->Width() == laidW && d->Height() == laidH; }, 10000))
            << d->Width() << "x" << d->Height();
        // xfwm4 moves a window of one size with the keys instead: back where it was for the picture.
        if (now.X != was.X || now.Y != was.Y) {
            XMoveWindow(FOther, w, was.X, was.Y);
            XFlush(FOther);
            EXPECT_TRUE(WaitFor(
                [&] {
                    const pallo_test::TServerRect r = pallo_test::ServerRect(FOther, w);
                    return r.X == was.X && r.Y == was.Y;
                },
                10000));
        }
        const std::string shot = std::string(PALLO_SHOT_DIR) + "/dialog_keys_" + Desktop() + "_" + c.Name + ".png";
        EXPECT_TRUE(WaitFor([&] { return ShotShowing(d->GetWnd(), shot); }, 20000));
        d->Hide();
    }
}

// The program under i3, a tiling window manager, started on the bare server
// before the program.
class AppUnderI3 : public AppDialogSize {
protected:
    void SetUp() override {
        if (Desktop() != "bare") GTEST_SKIP() << "starts a window manager of its own";
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        const std::string dir = test_support::TestFolder("app_dialog_size_i3").string();
        const std::string conf = dir + "/i3.conf";
        std::ofstream(conf) << "# i3 config file (v4)\nfont pango:DejaVu Sans 8\ndefault_border none\n"
                               "focus_follows_mouse no\n";
        char* argv[] = {const_cast<char*>("i3"), const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), nullptr};
        if (posix_spawnp(&FI3, "i3", nullptr, nullptr, argv, environ) != 0) {
            FI3 = -1;
            GTEST_SKIP() << "no i3 (i3-wm)";
        }
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        const bool runs = pallo_test::WaitSelectionOwner(d, "WM_S0", [](Window W) { return W != 0; });
        XCloseDisplay(d);
        ASSERT_TRUE(runs) << "i3 did not start";
        AppDialogSize::SetUp();
    }
    void TearDown() override {
        AppDialogSize::TearDown();
        if (FI3 > 0) {
            kill(FI3, SIGTERM);
            waitpid(FI3, nullptr, 0);
        }
    }
    pid_t FI3 = -1;
};

// A tile narrower than the main window's smallest size: the window is laid
// out at its smallest and cut at the tile's edge (what the window shows is
// the left part of that layout, pixel for pixel), never squeezed into the tile.
TEST_F(AppUnderI3, ATileNarrowerThanTheMainWindowCutsItsSmallestLayout) {
    const Window main = plat::X11WindowOf(Main()->GetWnd());
    const int s = DefaultScreen(FOther), screenW = DisplayWidth(FOther, s);
    // i3 has given it the whole screen.
    ASSERT_TRUE(WaitFor(
        [&] {
            return pallo_test::WmState(FOther, main) == NormalState &&
                   pallo_test::ServerRect(FOther, main).Width == screenW;
        },
        30000));
    // A second window: each gets half the screen, 1280 of the main window's smallest 1940.
    const Window peer = XCreateSimpleWindow(FOther, DefaultRootWindow(FOther), 0, 0, 400, 300, 0, 0, 0xFFFFFF);
    XStoreName(FOther, peer, "peer");
    XMapWindow(FOther, peer);
    XFlush(FOther);
    ASSERT_TRUE(WaitFor([&] { return pallo_test::ServerRect(FOther, main).Width == screenW / 2; }, 30000));
    const pallo_test::TServerRect tile = pallo_test::ServerRect(FOther, main);
    EXPECT_TRUE(WaitFor([&] { return Main()->Width() == 970 && ScreenShowsPainted(Main()->GetWnd()); }, 20000))
        << Main()->Width();
    EXPECT_EQ(Main()->Height(), (tile.Height - 2) / 2);
    // What the window shows is its whole layout's left part.
    const plat::HDC dc = plat::GetWindowDC(Main()->GetWnd());
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(dc->Surface, nullptr);
    const plat::TBitmap32& whole = Main()->WindowCanvas()->Buffer();
    ASSERT_EQ(whole.Width(), 1940);
    ASSERT_EQ(dc->Surface->Width(), tile.Width);
    // The window's picture holds the content below its top strip (the
    // frame's edge, where one is drawn, along its sides and bottom).
    plat::TRect client;
    ASSERT_TRUE(plat::GetClientRect(Main()->GetWnd(), client));
    const int strip = tile.Height - client.Height();
    int differ = 0;
    for (int y = 0; y + strip < tile.Height - 1; y += 2)
        for (int x = 1; x < tile.Width - 1; x += 2)
            differ += ((dc->Surface->Pixel(x, y + strip) ^ whole.Pixel(x, y)) & 0xFFFFFF) != 0;
    plat::ReleaseDC(Main()->GetWnd(), dc, false);
    EXPECT_EQ(differ, 0);
    EXPECT_TRUE(WaitFor(
        [&] { return ShotShowing(Main()->GetWnd(), std::string(PALLO_SHOT_DIR) + "/main_in_a_narrow_i3_tile.png"); },
        20000));
    XDestroyWindow(FOther, peer);
    XFlush(FOther);
    // The whole screen again: the layout takes it.
    EXPECT_TRUE(WaitFor([&] { return Main()->Width() == screenW / 2; }, 30000)) << Main()->Width();
}

} // namespace
