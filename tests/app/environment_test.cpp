/*
 * Checks folder lookup, %NAME% expansion and system version queries. The fixture writes a
 * user-dirs.dirs file under a temp HOME, and its tests read it back by two routes: straight
 * through plat::XdgUserDir, and through the placeholders that ExpandPath replaces. The version
 * test uses no fixture and takes its numbers from the running system.
 */
#include <gtest/gtest.h>

#include "app/util/environment_strings.h"
#include "app/util/pallo_registry.h"
#include "app/util/utils.h"
#include "app/util/win_version.h"
#include "platform/rtl/folders.h"
#include "tests/app/app_test_env.h"

namespace {

using namespace app_test;

// A temp HOME with its own user-dirs.dirs; XDG_CONFIG_HOME unset, so ~/.config is used.
class UserDirs : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = Folder() + "home";
        FEnv.Set("HOME", FHome).Set("XDG_CONFIG_HOME", std::nullopt).Set("XDG_DATA_HOME", std::nullopt);
        // One entry for each case: below $HOME, below $HOME with a trailing slash, an absolute
        // path, and a relative path, which the lookup treats like a missing entry.
        WriteFile(FHome + "/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                     "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n"
                                                     "XDG_VIDEOS_DIR=\"/srv/videos\"\n"
                                                     "XDG_MUSIC_DIR=\"relative/not/valid\"\n");
    }
    ScopedEnv FEnv;
    std::string FHome;
};

TEST_F(UserDirs, ReadsUserDirsUnderHome) {
    EXPECT_EQ(plat::XdgConfigHome(), FHome + "/.config");
    EXPECT_EQ(plat::XdgUserDir("DESKTOP"), FHome + "/Schreibtisch");
    // The key also matches in lower case, and the slash that ends the value in the file is
    // dropped.
    EXPECT_EQ(plat::XdgUserDir("documents"), FHome + "/Dokumente");
    EXPECT_EQ(plat::XdgUserDir("VIDEOS"), "/srv/videos");
    EXPECT_EQ(plat::XdgUserDir("MUSIC"), "");
    EXPECT_EQ(plat::XdgUserDir("PICTURES"), "");
    FEnv.Set("XDG_CONFIG_HOME", FHome + "/elsewhere");
    EXPECT_EQ(plat::XdgUserDir("DESKTOP"), ""); // the file is looked for in the configured folder only
}

TEST_F(UserDirs, ExpandPathMapsFolderNames) {
    const app::TEnvironmentStrings strings;
    struct Case {
        std::string In;
        std::string Out;
    };
    // Case is ignored, several names in one string are replaced, and a name with no folder stays
    // as typed, percent signs included.
    const Case cases[] = {
        {"%APPDATA%/Pallo", FHome + "/.config/Pallo"},
        {"%appdata%/a%AppData%", FHome + "/.config/a" + FHome + "/.config"},
        {"%DESKTOP%", FHome + "/Schreibtisch"},
        {"%MYDOCUMENTS%|%PERSONAL%", FHome + "/Dokumente|" + FHome + "/Dokumente"},
        {"%MYVIDEO%", "/srv/videos"},
        {"%PROFILE%", FHome},
        {"%LOCAL_APPDATA%", FHome + "/.local/share"},
        {"%MYMUSIC%/x", "%MYMUSIC%/x"},         // no valid entry in user-dirs.dirs
        {"%PROGRAM_FILES%", "%PROGRAM_FILES%"}, // no meaning here
        {"%NOSUCHNAME%", "%NOSUCHNAME%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings.ExpandPath(c.In), c.Out) << c.In;
    // Valid indexes run from 0 to PathCount() - 1; one step outside at either end gives an empty
    // name.
    EXPECT_EQ(strings.GetPathName(-1), "");
    EXPECT_EQ(strings.GetPathName(strings.PathCount()), "");
    EXPECT_EQ(app::GetSpecialFolderPath(app::CSIDL_APPDATA), FHome + "/.config");
}

TEST(WinVersion, CurrentSystemAndNoWow64) {
    EXPECT_TRUE(app::IsWin10OrLater());
    EXPECT_TRUE(app::IsWin7OrLater());
    EXPECT_FALSE(app::IsWindows64());
    EXPECT_FALSE(app::IsWinVistaOr2003x64());
    const std::string text = app::GetWindowsVersionText();
    EXPECT_TRUE(app::RegexMatch("^\\d+\\.\\d+\\.\\d+$", text)) << text;
    app::TOsVersionInfo v;
    ASSERT_TRUE(app::GetOsVersionInfo(v));
    // The comparison is inclusive, so the system's own version passes, while the next major
    // version fails even with minor and build at 0.
    EXPECT_TRUE(app::IsWindowsVersionOrGreater(v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber));
    EXPECT_FALSE(app::IsWindowsVersionOrGreater(v.dwMajorVersion + 1, 0, 0));
    // Without a WOW64 process, no view bits are ever added.
    EXPECT_EQ(app::RegAccessMask("SOFTWARE\\Wow6432Node\\x", true, true), app::KEY_READ);
    EXPECT_EQ(app::RegAccessMask("SOFTWARE\\x", false, true), app::KEY_ALL_ACCESS);
}

} // namespace
