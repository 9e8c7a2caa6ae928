// The built program under an X server of its own, with something that is no
// settings file in Config.ini's place: it starts all the same, shows its
// window, names the file in a warning, ends on a termination signal and
// leaves the thing in the file's place as it was.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/private_group.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using test_support::TAppProcess;
using test_support::TX11Screen;

const char* kTitle = "Pallo Video Converter";
// The themed message box of a warning, titled as English.ini says.
const char* kWarningTitle = "Warning";
// Generous: a loaded machine only makes the start slower, a hanging one never ends it.
constexpr int kStartMs = 120000;

std::string ShotFile(const std::string& AName) {
    return std::string(PALLO_SHOT_DIR) + "/" + AName + ".png";
}

class SettingsProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        ASSERT_NE(Screen.Dpy(), nullptr);
    }

    // Waits for a viewable top-level window named AName, on the X server's
    // events: windows made, mapped or renamed.
    bool WaitForWindow(const std::string& AName, int ATimeoutMs) {
        Display* d = Screen.Dpy();
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Window root = DefaultRootWindow(d);
        XSelectInput(d, root, SubstructureNotifyMask);
        Window r, parent, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, root, &r, &parent, &kids, &n))
            for (unsigned i = 0; i < n; ++i)
                XSelectInput(d, kids[i], PropertyChangeMask);
        if (kids) XFree(kids);
        XSync(d, False);
        bool found = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        while (!found && std::chrono::steady_clock::now() < until) {
            found = !Screen.WindowsNamed(AName).empty();
            if (found) break;
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == CreateNotify) XSelectInput(d, e.xcreatewindow.window, PropertyChangeMask);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        }
        XSelectInput(d, root, NoEventMask);
        XSync(d, False);
        XSetErrorHandler(previous);
        return found;
    }

    // The screen once the window named AName shows more than one colour (its
    // picture is in), for the eye.
    void ShotOnceDrawn(const std::string& AName, const std::string& AFile) {
        for (int i = 0; i < 100; ++i) {
            const auto windows = Screen.WindowsNamed(AName);
            if (windows.empty()) break;
            const XRectangle& w = windows[0];
            const uint32_t corner = Screen.PixelAt(w.x + 2, w.y + 2);
            if (Screen.PixelAt(w.x + w.width / 2, w.y + w.height / 2) != corner ||
                Screen.PixelAt(w.x + w.width - 60, w.y + w.height - 20) != corner)
                break;
            pollfd p{ConnectionNumber(Screen.Dpy()), POLLIN, 0};
            poll(&p, 1, 50); // a present raises no event this client sees
        }
        Screen.Shot(AFile);
    }

    // A second start in AHome, with AVariable set to AValue (unset when
    // null): it leaves with 0 and names ALock as held, and the first runs
    // on alone.
    void ExpectASecondStartLeaves(const std::string& AHome, const char* AVariable, const char* AValue,
                                  const std::string& ALock) {
        TAppProcess second(PALLO_PROGRAM, AHome);
        second.SetEnv(AVariable, AValue);
        const std::string err = AHome + "/second.err";
        second.SetStderrFile(err);
        second.Start();
        const bool ran = second.WaitReady(kStartMs);
        EXPECT_FALSE(ran) << "two instances on one settings folder";
        if (ran) second.Signal(SIGTERM);
        EXPECT_EQ(second.WaitExit(kStartMs), 0);
        const std::string said = TextOf(err);
        EXPECT_NE(said.find("already runs with the settings folder of this start (" + ALock + " is locked)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Screen.WindowsNamed(kTitle).size(), 1u);
    }
    static std::string TextOf(const std::string& AFile) {
        std::ifstream in(AFile);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TX11Screen Screen;
};

// A FIFO in Config.ini's place would hold the start forever (its open waits
// for a writer), a link to /dev/zero would grow without end: neither is
// read, the window shows, the user is told, and the settings of the run are
// not written over it.
TEST_F(SettingsProcess, NoRegularSettingsFileStillStartsAndTheUserIsTold) {
    struct TCase {
        const char* Name;
        std::function<bool(const std::string&)> Make;
        std::function<bool(const std::string&)> Kept;
    };
    const TCase cases[] = {
        {"fifo", [](const std::string& F) { return ::mkfifo(F.c_str(), 0600) == 0; },
         [](const std::string& F) { return fs::is_fifo(F); }},
        {"dev_zero",
         [](const std::string& F) {
             fs::create_symlink("/dev/zero", F);
             return true;
         },
         [](const std::string& F) { return fs::is_symlink(F) && fs::read_symlink(F) == "/dev/zero"; }},
    };
    for (const TCase& c : cases) {
        const std::string home = test_support::TestFolder(std::string("settings_process_") + c.Name).string();
        TAppProcess app(PALLO_PROGRAM, home);
        fs::create_directories(app.ConfigFolder());
        const std::string file = app.ConfigFolder() + "Config.ini";
        ASSERT_TRUE(c.Make(file)) << c.Name;
        app.Start();
        ASSERT_TRUE(app.WaitReady(kStartMs)) << c.Name << ": no window";
        EXPECT_EQ(Screen.WindowsNamed(kTitle).size(), 1u) << c.Name;
        ASSERT_TRUE(WaitForWindow(kWarningTitle, kStartMs)) << c.Name << ": no warning";
        ShotOnceDrawn(kWarningTitle, ShotFile(std::string("settings_unreadable_") + c.Name));
        app.Signal(SIGTERM);
        EXPECT_EQ(app.WaitExit(kStartMs), 0) << c.Name;
        EXPECT_TRUE(c.Kept(file)) << c.Name;
    }
}

// One instance per settings folder, wherever the environment points: a
// second start with another runtime folder (a terminal without the login
// session, ssh -X, sudo -u) or none finds the lock in the settings folder,
// leaves with 0 and says why; the first runs on alone. Also under umask 002
// (desktops that give each user a private group): the settings folder the
// program makes is the user's alone, and one the user made group-writable
// for that private group is left as it is and still takes the lock.
TEST_F(SettingsProcess, ASecondStartWithAnotherRuntimeFolderLeavesAndSaysWhy) {
    struct TCase {
        const char* Name;
        mode_t Umask;
        bool UserMadeTheFolder; // made 0775 before the first start
    };
    std::vector<TCase> cases = {{"umask 022", 022, false}, {"umask 002", 002, false}};
    if (test_support::PrivatePrimaryGroup()) cases.push_back({"umask 002, a folder the user made", 002, true});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string home = test_support::TestFolder("settings_process_lock").string();
        const std::string otherRun = home + "/other-run";
        fs::create_directories(otherRun);
        fs::permissions(otherRun, fs::perms::owner_all);
        TAppProcess first(PALLO_PROGRAM, home);
        const std::string folder = first.ConfigFolder();
        if (c.UserMadeTheFolder) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                        fs::perms::others_exec);
        }
        ASSERT_EQ(fs::exists(folder), c.UserMadeTheFolder);
        const std::string firstErr = home + "/first.err";
        first.SetStderrFile(firstErr);
        // The program inherits it.
        const mode_t before = ::umask(c.Umask);
        first.Start();
        ::umask(before);
        ASSERT_TRUE(first.WaitReady(kStartMs));
        const auto wanted = c.UserMadeTheFolder ? fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                                      fs::perms::others_exec
                                                : fs::perms::owner_all;
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, wanted);
        const std::string lock = folder + "KRTMutex2022";
        for (const char* runtime : {otherRun.c_str(), static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(runtime ? runtime : "no runtime folder");
            ExpectASecondStartLeaves(home, "XDG_RUNTIME_DIR", runtime, lock);
        }
        first.Signal(SIGTERM);
        EXPECT_EQ(first.WaitExit(kStartMs), 0);
        const std::string said = TextOf(firstErr);
        EXPECT_EQ(said.find("one-instance lock"), std::string::npos) << "the lock is the settings folder's: " << said;
    }
}

// One instance per settings folder whatever its mode: a folder that takes no
// lock itself (others may write in it, as 0777 left by a start under umask
// 000; its group is shared; it is sticky; it is another user's) has its lock
// in the user's own folder of /tmp, named after the folder, and a second
// start with another runtime folder, none, or another temp folder meets it,
// leaves with 0 and says why, while the first runs on alone.
TEST_F(SettingsProcess, ASettingsFolderThatTakesNoLockStillRunsOneInstance) {
    const bool root = ::geteuid() == 0;
    struct TCase {
        const char* Name;
        fs::perms Mode;
        std::optional<uid_t> Owner; // none: the user
        std::optional<gid_t> Group; // none: as made
    };
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    std::vector<TCase> cases = {
        {"0777", fs::perms::all, std::nullopt, std::nullopt},
        {"sticky", fs::perms::owner_all | fs::perms::sticky_bit, std::nullopt, std::nullopt},
    };
    // Only root can give a folder to another group or another user.
    if (root) {
        cases.push_back({"0775, a shared group", open | fs::perms::group_write, std::nullopt, gid_t(65534)});
        cases.push_back({"another user's", open, uid_t(65534), gid_t(65534)});
    }
    const std::string lockFolder = "/tmp/pallo-" + std::to_string(::getuid()) + "/";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string home = test_support::TestFolder("settings_process_open_lock").string();
        const std::string otherRun = home + "/other-run", otherTmp = home + "/other-tmp";
        for (const std::string& d : {otherRun, otherTmp}) {
            fs::create_directories(d);
            fs::permissions(d, fs::perms::owner_all);
        }
        TAppProcess first(PALLO_PROGRAM, home);
        const std::string folder = first.ConfigFolder();
        fs::create_directories(folder);
        fs::permissions(folder, c.Mode);
        if (c.Owner || c.Group) {
            ASSERT_EQ(::chown(folder.c_str(), c.Owner.value_or(::getuid()), c.Group.value_or(::getgid())), 0);
        }
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        char name[64];
        std::snprintf(name, sizeof name, "KRTMutex2022-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        const std::string lock = lockFolder + name;
        const std::string firstErr = home + "/first.err";
        first.SetStderrFile(firstErr);
        first.Start();
        ASSERT_TRUE(first.WaitReady(kStartMs));
        struct TStart {
            const char* Name;
            const char* Variable;
            const char* Value;
        };
        const TStart starts[] = {
            {"another runtime folder", "XDG_RUNTIME_DIR", otherRun.c_str()},
            {"no runtime folder", "XDG_RUNTIME_DIR", nullptr},
            {"another temp folder", "TMPDIR", otherTmp.c_str()},
        };
        for (const TStart& s : starts) {
            SCOPED_TRACE(s.Name);
            ExpectASecondStartLeaves(home, s.Variable, s.Value, lock);
        }
        first.Signal(SIGTERM);
        EXPECT_EQ(first.WaitExit(kStartMs), 0);
        const std::string said = TextOf(firstErr);
        EXPECT_NE(said.find("the settings folder takes no lock ("), std::string::npos) << said;
        EXPECT_NE(said.find("so its one-instance lock is " + lock), std::string::npos) << said;
        EXPECT_EQ(fs::status(lockFolder).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::remove(lock);
    }
    if (!root) GTEST_SKIP() << "a shared group's folder and another user's need root to make: left out";
}

} // namespace
