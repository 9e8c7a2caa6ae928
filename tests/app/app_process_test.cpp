// The built program under an X server of its own: it starts and says so, a
// second start leaves at once, the close button ends it with its settings
// written, and the installed tree starts from bin/pallo and finds its data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/app_process.h"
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
