// The GTK services under an X server: dialogs over one of our windows while
// the window layer's loop keeps running, and screen capture. Until the SDL
// back end provides real layer windows, the parent is a plain X11 window made
// here, mapped to a layer window through the window-id provider, and the
// layer runs on the headless back end with a real-time clock.
#include <gtest/gtest.h>

#include <glib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/desktop/desktop.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/screen_capture.h"
#include "platform/graphics/bitmap32.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "tests/support/test_folder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

// Headless windows with real time: the layer's timers have to keep pace with GTK and with the
// xdotool processes outside.
class TRealClockBackend : public plat::THeadlessBackend {
public:
    uint64_t Now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Milliseconds from whole seconds and nanoseconds: 2 s and 5500000 ns give 2005.
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    bool RealTimeClock() const override { return true; }
    int IdleLimitMs() const override { return -1; }
};

// Every GLib log line of the process (GTK's included).
std::mutex GLogLock;
// Guarded by GLogLock, since GLib may log from any thread. The window layer's own lines are added
// here too.
std::vector<std::string> GLogLines;

GLogWriterOutput RecordLog(GLogLevelFlags Level, const GLogField* Fields, gsize Count, gpointer) {
    for (gsize i = 0; i < Count; ++i)
        if (std::string(Fields[i].key) == "MESSAGE") {
            // A negative length marks a NUL-terminated value; otherwise the value is that many
            // bytes and need not end in NUL.
            std::string line = Fields[i].length < 0
                                   ? std::string(static_cast<const char*>(Fields[i].value))
                                   : std::string(static_cast<const char*>(Fields[i].value), Fields[i].length);
            std::lock_guard lock(GLogLock);
            GLogLines.push_back(line);
        }
    return g_log_writer_default(Level, Fields, Count, nullptr);
}

using plat::UINT_PTR;

constexpr unsigned long kParentPixel = 0x2468AC; // RGB of the parent window

// xdotool's "type" takes every argument after it: typed text goes as keys.
std::vector<std::string> Keys(const std::string& Text) {
    // "a.1" becomes key --delay 30 a period 1 Return. Characters without a branch below are
    // dropped, so a text that uses others needs a new branch first.
    std::vector<std::string> keys = {"key", "--delay", "30"};
    for (char c : Text) {
        if (isalnum(static_cast<unsigned char>(c))) keys.emplace_back(1, c);
        else if (c == '.') keys.emplace_back("period");
        else if (c == '-') keys.emplace_back("minus");
        else if (c == ';') keys.emplace_back("semicolon");
    }
    keys.emplace_back("Return");
    return keys;
}

class DesktopX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A test desktop: no accessibility bus, no portal, settings in memory.
        setenv("NO_AT_BRIDGE", "1", 1);
        // These settings are made before the first StartDesktopGtk, as GTK and GIO read them while
        // starting up.
        setenv("GTK_USE_PORTAL", "0", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // GLib allows the writer to be set only once per process, so this belongs to the suite and
        // not to SetUp.
        g_log_set_writer_func(RecordLog, nullptr, nullptr);
    }

    void SetUp() override {
        plat::InitWindowLayer(std::make_unique<TRealClockBackend>());
        plat::SetWindowLayerLog([](const std::string& Line) {
            std::lock_guard lock(GLogLock);
            GLogLines.push_back(Line);
        });
        // What the SDL back end does first: its own connection and windows.
        FDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(FDisplay, nullptr);
        FX11 = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 100, 100, 320, 240, 0, 0, kParentPixel);
        XStoreName(FDisplay, FX11, "Pallo layer window");
        // Events are selected before the window is mapped; otherwise the first Expose could be
        // missed and the loop below would wait forever.
        XSelectInput(FDisplay, FX11, ExposureMask | StructureNotifyMask);
        XMapWindow(FDisplay, FX11);
        for (XEvent e;;) {
            XNextEvent(FDisplay, &e);
            if (e.type == Expose) break;
        }
        plat::TCreateParams p;
        p.Caption = "Pallo layer window";
        // Left, top, right, bottom: 100 + 320 = 420 and 100 + 240 = 340, the same area as the X11
        // window.
        p.Bounds = {100, 100, 420, 340};
        p.Style = plat::WS_POPUP | plat::WS_VISIBLE;
        FWnd = plat::CreateWindowEx(p);
        ASSERT_NE(FWnd, nullptr);
        const uint64_t x11 = FX11;
        const plat::HWND wnd = FWnd;
        // The ids are captured by value, so the provider does not depend on the fixture. Windows
        // other than FWnd get 0.
        plat::SetNativeWindowIdProvider([wnd, x11](plat::HWND W) { return W == wnd ? x11 : 0; });
        ASSERT_TRUE(plat::StartDesktopGtk());
        FParent.Owner = FWnd;
    }

    void TearDown() override {
        // Removed first, so that nobody asks for the X11 id of a window that is being torn down.
        plat::SetNativeWindowIdProvider(nullptr);
        plat::DoneWindowLayer();
        // TearDown also runs after a failed assertion in SetUp, when the display may never have
        // been opened.
        if (FDisplay) {
            XDestroyWindow(FDisplay, FX11);
            XCloseDisplay(FDisplay);
        }
    }

    // Keys typed into the window named Title once it shows (xdotool waits
    // for it), with a screenshot when PALLO_DESKTOP_SHOTS names a folder.
    void TypeInto(const std::string& Title, std::vector<std::string> Keys, const std::string& Shot = {}) {
        // One chained xdotool command: wait for a visible window, focus the first match (%1),
        // pause, then run the caller's keys. Title is used as a regular expression between ^ and
        // $. The process runs on its own, so this is called before the dialog, whose call blocks
        // until it is answered.
        std::vector<std::string> argv = {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + Title + "$",
                                         "windowfocus", "--sync", "%1", "sleep", "0.6"};
        if (const char* shots = getenv("PALLO_DESKTOP_SHOTS"); shots && !Shot.empty()) {
            // exec takes every argument after it: a second xdotool of its own.
            std::vector<std::string> shot = {argv[0], argv[1], argv[2], argv[3], argv[4], argv[5], "sleep", "0.5", "exec",
                                             "import",  "-window", "root", (fs::path(shots) / Shot).string()};
            ASSERT_TRUE(plat::SpawnDetached(shot));
            // The picture is taken about 0.5 s after the window shows. Holding the keys back to
            // 1.5 s keeps the dialog open for it.
            argv.back() = "1.5";
        }
        argv.insert(argv.end(), Keys.begin(), Keys.end());
        ASSERT_TRUE(plat::SpawnDetached(argv));
    }

    // Counts a layer timer's ticks and checks our window refuses input
    // meanwhile; gives up (quits the modal loop) after a while.
    struct TTicker {
        int Ticks = 0;
        bool OwnerEnabledMeanwhile = false;
        bool GaveUp = false;
        UINT_PTR Timer = 0, Guard = 0;
    };
    // T is captured by reference and must outlive both timers, so StopTicker has to run before it
    // goes out of scope. Ticks and OwnerEnabledMeanwhile are not reset, so they add up when a
    // ticker is started again.
    void StartTicker(TTicker& T) {
        T.Timer = plat::SetTimer(nullptr, 0, 20, [this, &T](plat::HWND, plat::UINT, UINT_PTR, plat::DWORD) {
            ++T.Ticks;
            if (plat::IsWindowEnabled(FWnd)) T.OwnerEnabledMeanwhile = true;
        });
        T.GaveUp = false;
        // After 30 s without an answer the quit message ends the modal loop, and StopTicker then
        // reports the failure instead of the test hanging.
        T.Guard = plat::SetTimer(nullptr, 0, 30000, [&T](plat::HWND, plat::UINT, UINT_PTR, plat::DWORD) {
            T.GaveUp = true;
            plat::PostQuitMessage(1);
        });
    }
    void StopTicker(TTicker& T) {
        plat::KillTimer(nullptr, T.Timer);
        plat::KillTimer(nullptr, T.Guard);
        EXPECT_FALSE(T.GaveUp) << "the dialog did not answer the keys";
        // The dialog must have enabled its owner again by the time it returns.
        EXPECT_TRUE(plat::IsWindowEnabled(FWnd));
    }

    Display* FDisplay = nullptr;
    ::Window FX11 = 0;
    plat::HWND FWnd = nullptr;
    plat::TDesktopParent FParent;
};


TEST_F(DesktopX11, OpenDialogReturnsTheTypedFileWhileTheLoopRuns) {
    const fs::path dir = test_support::TestFolder("desktop");
    std::ofstream(dir / "clip.MP4") << "x";
    std::ofstream(dir / "notes.txt") << "x";
    std::ofstream(dir / "song.mkv") << "x";

    plat::TFileDialogOptions o;
    o.Parent = FParent;
    o.Title = "Pick a video";
    o.Filter = "Videos|*.mp4;*.mkv|All files|*.*";
    o.FilterIndex = 1;
    o.InitialDir = dir.string();
    TTicker ticker;
    StartTicker(ticker);
    o.FileName = "clip.MP4"; // preselected in the list
    TypeInto(o.Title, {"key", "Return"}, "open_dialog.png");
    plat::TFileDialogAnswer answer;
    EXPECT_EQ(plat::DesktopDialogs().OpenFiles(o, answer), plat::TDialogResult::Ok);
    StopTicker(ticker);
    // The upper-case extension is accepted under the "*.mp4" filter.
    EXPECT_EQ(answer.Files, std::vector<std::string>{(dir / "clip.MP4").string()});
    EXPECT_EQ(answer.FilterIndex, 1);
    // The keys come at least 0.6 s after the window is found, room for about 30 ticks of 20 ms.
    // More than 10 shows that the layer's timers ran during the dialog.
    EXPECT_GT(ticker.Ticks, 10);
    EXPECT_FALSE(ticker.OwnerEnabledMeanwhile);

    // Cancel gives nothing.
    o.FilterIndex = 2;
    o.FileName.clear();
    StartTicker(ticker);
    TypeInto(o.Title, {"key", "alt+c"});
    plat::TFileDialogAnswer none;
    EXPECT_EQ(plat::DesktopDialogs().OpenFiles(o, none), plat::TDialogResult::Cancelled);
    StopTicker(ticker);
    EXPECT_TRUE(none.Files.empty());
}

TEST_F(DesktopX11, SaveDialogProposesTheNameAndFolder) {
    const fs::path dir = test_support::TestFolder("desktop");
    plat::TFileDialogOptions o;
    o.Parent = FParent;
    o.Title = "Save the list";
    o.Filter = "Lists|*.lst|All files|*.*";
    o.FilterIndex = 2;
    // InitialDir stays empty here: the folder has to come from the full path in FileName.
    o.FileName = (dir / "my list.lst").string();
    TTicker ticker;
    StartTicker(ticker);
    TypeInto(o.Title, {"key", "Return"});
    plat::TFileDialogAnswer answer;
    EXPECT_EQ(plat::DesktopDialogs().SaveFile(o, answer), plat::TDialogResult::Ok);
    EXPECT_EQ(answer.Files, std::vector<std::string>{(dir / "my list.lst").string()});
    EXPECT_EQ(answer.FilterIndex, 2);
    StopTicker(ticker);
}

TEST_F(DesktopX11, ColourDialogOkAndCancel) {
    TTicker ticker;
    StartTicker(ticker);
    TypeInto("Color", {"key", "alt+s"}, "colour_dialog.png");
    plat::TColor chosen = 0;
    EXPECT_EQ(plat::DesktopDialogs().ChooseColor(FParent, 0x336699, chosen), plat::TDialogResult::Ok);
    // The keys only confirm, so the initial colour must come back exactly, with no rounding on its
    // way through the dialog.
    EXPECT_EQ(chosen, 0x336699);
    TypeInto("Color", {"key", "alt+c"});
    // A marker value: Cancel must leave the output untouched.
    chosen = 7;
    EXPECT_EQ(plat::DesktopDialogs().ChooseColor(FParent, plat::clRed, chosen), plat::TDialogResult::Cancelled);
    EXPECT_EQ(chosen, 7);
    StopTicker(ticker);
    // One ticker spans both dialogs, so this covers the two of them.
    EXPECT_FALSE(ticker.OwnerEnabledMeanwhile);
}

TEST_F(DesktopX11, MaskedPromptOkAndCancelLogsNothingOfTheText) {
    // Uses only characters that Keys can type, among them '-' and ';', which go by key name.
    const std::string secret = "Pa55-w0rd;x";
    {
        // The lock is released before the dialog opens. RecordLog takes the same mutex, so holding
        // it any longer would block on the first line logged.
        std::lock_guard lock(GLogLock);
        GLogLines.clear();
    }
    TTicker ticker;
    StartTicker(ticker);
    TypeInto("Skin pass code", Keys(secret), "prompt.png");
    std::string text;
    EXPECT_EQ(plat::DesktopDialogs().PromptMasked(FParent, "Skin pass code", "Pass code of the skin file:", text),
              plat::TDialogResult::Ok);
    EXPECT_EQ(text, secret);

    // Some text is typed before Escape, so the check of kept shows that abandoned input does not
    // reach the caller.
    TypeInto("Skin pass code", {"key", "a", "b", "c", "Escape"});
    std::string kept = "unchanged";
    EXPECT_EQ(plat::DesktopDialogs().PromptMasked(FParent, "Skin pass code", "Pass code:", kept),
              plat::TDialogResult::Cancelled);
    EXPECT_EQ(kept, "unchanged");
    StopTicker(ticker);
    std::lock_guard lock(GLogLock);
    for (const auto& l : GLogLines)
        EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

TEST_F(DesktopX11, CaptureGivesTheWindowsColourClippedToTheScreen) {
    plat::TBitmap32 shot;
    // The area lies 10 pixels inside the window on every side, so each sampled pixel must have the
    // parent's colour: 410 - 110 = 300 wide, 330 - 110 = 220 high.
    ASSERT_TRUE(plat::ScreenCapture().Capture({110, 110, 410, 330}, shot));
    ASSERT_EQ(shot.Width(), 300);
    ASSERT_EQ(shot.Height(), 220);
    for (int y = 0; y < shot.Height(); y += 7)
        for (int x = 0; x < shot.Width(); x += 7)
            ASSERT_EQ(shot.ScanLine(y)[x], plat::Color32(0x24, 0x68, 0xAC)) << x << "," << y;

    // The screen is 1280x1024.
    ASSERT_TRUE(plat::ScreenCapture().Capture({1200, 1000, 1400, 1100}, shot));
    // Clipped at the right and bottom edges: 1280 - 1200 = 80 and 1024 - 1000 = 24.
    EXPECT_EQ(shot.Width(), 80);
    EXPECT_EQ(shot.Height(), 24);
    EXPECT_EQ(shot.ScanLine(0)[0] >> 24, 0xFFu); // opaque
    // Left edge 1300 is beyond the width of 1280, so nothing remains. The failure also empties the
    // bitmap, which still held the 80x24 picture.
    EXPECT_FALSE(plat::ScreenCapture().Capture({1300, 0, 1400, 10}, shot));
    EXPECT_EQ(shot.Width(), 0);
    // Left equals right: an area without width is refused as well.
    EXPECT_FALSE(plat::ScreenCapture().Capture({10, 10, 10, 20}, shot));
}

} // namespace
