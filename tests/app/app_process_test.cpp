// The built program under an X server of its own: it starts and says so, a
// second start leaves at once, the close button ends it with its settings
// written, and the installed tree starts from bin/pallo and finds its data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "jobs/conver_task.h"
#include "tests/support/app_process.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using test_support::TAppProcess;
using test_support::TX11Screen;

const char* kTitle = "Pallo Video Converter";

// The test's folder is emptied whenever it is asked for: once per test.
std::string Home(const std::string& AName) {
    static std::string dir, test;
    const std::string now = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test != now) {
        test = now;
        dir = test_support::TestFolder("app_process").string();
    }
    return dir + "/" + AName;
}
std::string ShotFile(const std::string& AName) {
    return std::string(PALLO_SHOT_DIR) + "/" + AName + ".png";
}

class AppProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        ASSERT_NE(Screen.Dpy(), nullptr);
    }
    // Closes the window through its caption bar's close button. A first run
    // then asks for feedback: "Not interested" lets the program end.
    void ClickClose(const XRectangle& R) {
        Screen.Click(R.x + R.width - 14, R.y + 10);
        for (int i = 0; i < 100; ++i) {
            for (const XRectangle& w : Screen.WindowsNamed(kTitle))
                if (w.width == 359 && w.height == 530) {
                    usleep(300000); // painted by then; nothing outside the program tells
                    Screen.Shot(ShotFile("app_feedback_on_close"));
                    Screen.Click(w.x + 8 + 28 + 65, w.y + 38 + 424 + 15);
                    return;
                }
            usleep(100000);
        }
        ADD_FAILURE() << "no feedback form after the first run's close";
    }

    // Waits until the screen shows the program's picture in R: "ready" comes
    // once the window is shown, which can be before its first picture is on
    // the screen (until then the server shows one flat colour, where the
    // painted caption bar is darker than the page under it).
    bool WaitPainted(const XRectangle& R) {
        for (int waited = 0; waited < 30000; waited += 20) {
            if (Screen.PixelAt(R.x + 20, R.y + 20) != Screen.PixelAt(R.x + R.width / 2, R.y + R.height / 2)) return true;
            usleep(20000); // nothing outside the program tells when it has drawn
        }
        return false;
    }

    TX11Screen Screen;
};

TEST_F(AppProcess, StartsOnceClosesAndWritesItsSettings) {
    TAppProcess first(PALLO_PROGRAM, Home("start"));
    first.Start();
    ASSERT_TRUE(first.WaitReady());
    auto windows = Screen.WindowsNamed(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    // At least the window's minimum size.
    EXPECT_GE(windows[0].width, 970);
    EXPECT_GE(windows[0].height, 600);
    Screen.Shot(ShotFile("app_started"));

    // Same user, same runtime folder: the second leaves with 0 and no window.
    TAppProcess second(PALLO_PROGRAM, Home("start"));
    second.Start();
    EXPECT_FALSE(second.WaitReady());
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_EQ(Screen.WindowsNamed(kTitle).size(), 1u);

    // Real clicks on the Merge tab's place: the picture is for the eye.
    Screen.Click(windows[0].x + 288 + 105 + 50, windows[0].y + 44);
    usleep(300000); // nothing outside the program tells when it has painted
    Screen.Shot(ShotFile("app_merge_tab"));

    ClickClose(windows[0]);
    EXPECT_EQ(first.WaitExit(), 0);
    EXPECT_TRUE(fs::exists(first.ConfigFolder() + "Config.ini"));
}

// Where the settings folder takes no lock (others may write in it), the lock
// lives in a folder of the user's own in /tmp, not in the temp folder the
// environment names: a file someone else made at that folder's old place
// (mode 0666, held) stops nothing. A second start of the same user still
// leaves with 0, and says why on stderr.
TEST_F(AppProcess, AForeignLockInTheSharedTempFolderDoesNotStopIt) {
    const std::string home = Home("foreign");
    const std::string tmp = home + "/tmp";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    const std::string planted = tmp + "/KRTMutex2022-" + std::to_string(::getuid());
    std::ofstream(planted).close();
    fs::permissions(planted, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    const int held = ::open(planted.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto start = [&](TAppProcess& AApp) {
        AApp.SetEnv("XDG_RUNTIME_DIR", nullptr);
        AApp.SetEnv("TMPDIR", tmp.c_str());
        AApp.Start();
    };
    TAppProcess first(PALLO_PROGRAM, home);
    fs::create_directories(first.ConfigFolder());
    fs::permissions(first.ConfigFolder(), fs::perms::all);
    start(first);
    EXPECT_TRUE(first.WaitReady());
    const std::string mine = "/tmp/pallo-" + std::to_string(::getuid());
    EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(tmp + "/pallo-" + std::to_string(::getuid())));

    TAppProcess second(PALLO_PROGRAM, home);
    second.SetStderrFile(home + "/second.err");
    start(second);
    EXPECT_FALSE(second.WaitReady());
    EXPECT_EQ(second.WaitExit(), 0);
    std::ifstream err(home + "/second.err");
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    const std::string lock = mine + "/KRTMutex2022-";
    EXPECT_NE(said.find("already runs with the settings folder of this start (" + lock), std::string::npos) << said;

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0);
    ::close(held);
    // The lock named after this run's settings folder.
    const auto at = said.find(lock), end = said.find(" is locked", at);
    if (at != std::string::npos && end != std::string::npos) fs::remove(said.substr(at, end - at));
}

// A termination signal (the session ending, kill) ends a first run at once:
// no feedback form, the settings written, exit 0.
TEST_F(AppProcess, ATerminationSignalEndsItQuietly) {
    TAppProcess app(PALLO_PROGRAM, Home("signal"));
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    app.Signal(SIGTERM);
    EXPECT_EQ(app.WaitExit(), 0);
    EXPECT_TRUE(fs::exists(app.ConfigFolder() + "Config.ini"));
}

// The session ending while five jobs run: the program ends, and no cut file
// is left under a final name (where it would pass for a finished one) nor any
// temporary file. What finished before the signal stays. (app_quit_bench
// times the end on a busy machine.)
TEST_F(AppProcess, ATerminationSignalLeavesNoCutOutput) {
    const std::string home = Home("cut");
    const std::string out = home + "/out/";
    fs::create_directories(home + "/media");
    fs::create_directories(out);
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    test_support::TMediaParams params;
    params.Width = 640;
    params.Height = 480;
    params.Seconds = 30;
    std::vector<std::string> clips;
    for (int i = 0; i < 5; ++i) {
        clips.push_back(home + "/media/clip" + std::to_string(i) + ".mp4");
        if (i == 0)
            ASSERT_EQ(test_support::WriteMediaFile(clips[0], params), "");
        else
            fs::copy_file(clips[0], clips[i]);
    }
    TAppProcess app(PALLO_PROGRAM, home);
    fs::create_directories(app.ConfigFolder());
    std::ofstream(app.ConfigFolder() + "Config.ini") << "[General]\nLang=English\nOutPath=" << out << "\n";
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    const auto windows = Screen.WindowsNamed(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    const XRectangle w = windows[0];
    ASSERT_TRUE(WaitPainted(w));
    // The bottom bar's Convert button.
    const int convertX = w.x + w.width - 92, convertY = w.y + w.height - 24;
    const uint32_t disabled = Screen.PixelAt(convertX, convertY);

    ASSERT_TRUE(Screen.DropFiles(Screen.WindowNamed(kTitle), clips, w.x + w.width / 2, w.y + w.height / 2));
    // Rows come in behind the wait window; the button turns enabled with the
    // first, and the wait window goes after the last.
    auto waitWindowUp = [&] { return Screen.WindowsNamed("", true).size() > 1; };
    auto until = [](const std::function<bool()>& ADone, int ATimeoutMs) {
        for (int waited = 0; waited < ATimeoutMs; waited += 50) {
            if (ADone()) return true;
            usleep(50000); // nothing outside the program tells when it has drawn
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return Screen.PixelAt(convertX, convertY) != disabled && !waitWindowUp(); }, 60000));
    Screen.Shot(ShotFile("app_cut_rows"));
    Screen.Click(convertX, convertY);

    auto files = [&](bool ATemporary) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(out))
            if ((e.path().filename().string().find(".part-") != std::string::npos) == ATemporary)
                found.push_back(e.path().string());
        return found;
    };
    // What the folder holds tells a lost Convert click (nothing) from conversions that never overlapped.
    ASSERT_TRUE(until([&] { return files(true).size() == 5; }, 120000))
        << "five conversions never ran at once; the folder holds " << testing::PrintToString(files(false));
    Screen.Shot(ShotFile("app_cut_converting"));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.WaitExit(120000), 0);

    EXPECT_TRUE(files(true).empty()) << testing::PrintToString(files(true));
    for (const std::string& f : files(false)) {
        jobs::TTaskInputFile probed;
        probed.LoadFile(f);
        EXPECT_GT(probed.file_info.Duration, 29000000) << f << " was cut";
    }
}

// Names that differ only in letter case are two files here: dropped
// together, both become rows (each row shows its clip's picture).
TEST_F(AppProcess, NamesThatDifferInCaseBecomeTwoRows) {
    const std::string home = Home("case");
    fs::create_directories(home + "/media");
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    const std::vector<std::string> clips = {home + "/media/a.mp4", home + "/media/A.MP4"};
    ASSERT_EQ(test_support::WriteMediaFile(clips[0], test_support::TMediaParams{}), "");
    fs::copy_file(clips[0], clips[1]);
    TAppProcess app(PALLO_PROGRAM, home);
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    const auto windows = Screen.WindowsNamed(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    const XRectangle w = windows[0];
    ASSERT_TRUE(WaitPainted(w));
    // The middle of the thumbnail of row 1, 2 and 3 (rows are 90 high under the 74-high caption bar).
    auto thumb = [&](int ARow) { return Screen.PixelAt(w.x + 72, w.y + 121 + 90 * ARow); };
    const uint32_t empty[3] = {thumb(0), thumb(1), thumb(2)};
    ASSERT_TRUE(Screen.DropFiles(Screen.WindowNamed(kTitle), clips, w.x + w.width / 2, w.y + w.height / 2));
    bool two = false;
    for (int waited = 0; waited < 60000 && !two; waited += 50) {
        two = thumb(0) != empty[0] && thumb(1) != empty[1] && Screen.WindowsNamed("", true).size() == 1;
        if (!two) usleep(50000); // nothing outside the program tells when it has drawn
    }
    Screen.Shot(ShotFile("app_case_rows"));
    EXPECT_TRUE(two) << "the second name never became a row";
    EXPECT_EQ(thumb(2), empty[2]);
    app.Signal(SIGTERM);
    EXPECT_EQ(app.WaitExit(), 0);
}

// A theme stream cut short: the program starts with what it could read and
// ends on a termination signal as usual, never an abort.
TEST_F(AppProcess, ADamagedThemeStreamStillStarts) {
    const std::string prog = Home("prog") + "/";
    const fs::path built = fs::path(PALLO_PROGRAM).parent_path();
    fs::create_directories(prog + "data/theme");
    std::error_code ec;
    fs::create_hard_link(PALLO_PROGRAM, prog + "pallo", ec);
    if (ec) fs::copy_file(PALLO_PROGRAM, prog + "pallo");
    fs::create_directory_symlink(fs::canonical(built / "Languages"), prog + "Languages");
    for (const auto& e : fs::directory_iterator(fs::canonical(built / "data")))
        if (e.path().filename() != "theme") fs::create_symlink(e.path(), prog + "data/" + e.path().filename().string());
    for (const auto& e : fs::directory_iterator(fs::canonical(built / "data/theme"))) {
        const std::string to = prog + "data/theme/" + e.path().filename().string();
        if (e.path().filename() == "drawGen.items")
            fs::copy_file(e.path(), to), fs::resize_file(to, fs::file_size(e.path()) / 2);
        else
            fs::copy(e.path(), to, fs::copy_options::recursive);
    }
    TAppProcess app(prog + "pallo", Home("damaged"));
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    Screen.Shot(ShotFile("app_damaged_theme"));
    EXPECT_EQ(Screen.WindowsNamed(kTitle).size(), 1u);
    app.Signal(SIGTERM);
    EXPECT_EQ(app.WaitExit(), 0);
}

// Some users keep SDL_VIDEODRIVER=wayland for their games: the program is an
// X11 one all the same (here no Wayland compositor runs, so SDL's Wayland
// driver could not even start).
TEST_F(AppProcess, AnotherSDLVideoDriverInTheEnvironmentStillShowsTheWindowOnX) {
    TAppProcess app(PALLO_PROGRAM, Home("wayland"));
    app.SetEnv("SDL_VIDEODRIVER", "wayland");
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    EXPECT_EQ(Screen.WindowsNamed(kTitle).size(), 1u);
    app.Signal(SIGTERM);
    EXPECT_EQ(app.WaitExit(), 0);
}

// Without an X display the program ends at once and says why, instead of
// running on unseen.
TEST_F(AppProcess, WithNoXDisplayItEndsAtOnceAndSaysWhy) {
    TAppProcess app(PALLO_PROGRAM, Home("no_display"));
    const std::string err = Home("no_display") + "/stderr.txt";
    app.SetEnv("DISPLAY", nullptr);
    app.SetEnv("WAYLAND_DISPLAY", nullptr);
    app.SetStderrFile(err);
    app.Start();
    EXPECT_FALSE(app.WaitReady(20000));
    const auto code = app.WaitExit(20000);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_NE(*code, 0);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("X display"), std::string::npos) << said;
}

TEST_F(AppProcess, InstalledTreeStartsFromItsLinkAndFindsItsData) {
    const std::string prefix = Home("prefix");
    fs::remove_all(prefix);
    const std::string cmd = std::string("cmake --install ") + PALLO_BUILD_DIR + " --prefix '" + prefix + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string lib = prefix + "/lib/pallo-video-converter/";
    EXPECT_TRUE(fs::is_symlink(prefix + "/bin/pallo"));
    EXPECT_EQ(fs::read_symlink(prefix + "/bin/pallo"), "../lib/pallo-video-converter/pallo");
    for (const char* f : {"data/theme/drawGen.items", "data/main.kkn", "data/feedback.kkn", "Languages/English.ini"})
        EXPECT_TRUE(fs::is_regular_file(lib + f)) << f;
    // The SVG renderer lies beside the program, which starts it from there.
    EXPECT_TRUE(fs::is_regular_file(lib + "pallo-svg-render"));
    EXPECT_EQ(::access((lib + "pallo-svg-render").c_str(), X_OK), 0);
    const std::string desktop = prefix + "/share/applications/pallo-video-converter.desktop";
    EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/scalable/apps/pallo-video-converter.svg"));
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + desktop + "'").c_str()), 0);
    }

    TAppProcess app(prefix + "/bin/pallo", Home("installed"));
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    Screen.Shot(ShotFile("app_installed"));
    auto windows = Screen.WindowsNamed(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    ClickClose(windows[0]);
    EXPECT_EQ(app.WaitExit(), 0);
}

} // namespace
