/*
 * Checks the program's utility functions and service addresses against real files, environment
 * variables and a fake shell opener. The opener tests read what the fake recorded, while the file
 * tests work in folders obtained from Folder() and look at the results through system calls. The
 * service address tests swap in a registry backend read from a file, then set environment
 * variables over it to show which source wins. Environment, stderr and registry backend belong to
 * the whole process, so a test that changes them has to do so before the call it examines.
 */
#include "app/util/utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/services/service_urls.h"
#include "app/util/pallo_registry.h"
#include "app/util/reg_file_backend.h"
#include "tests/app/app_test_env.h"
#include "tests/support/desktop_fakes.h"

namespace {

using namespace app_test;

// FFake records the targets handed to the shell, and the tests read them from FFake.Opened. gtest
// builds a new fixture for each test, so the list starts fresh.
class Opener : public ::testing::Test {
protected:
    test_support::TFakeShellOpener FFake;
};

TEST_F(Opener, NetworkAddressesOnlyOverHttp) {
    struct Case {
        const char* Target;
        const char* Opened; // nullptr: refused
    };
    // The scheme is matched without regard to case, yet the target is passed on as written apart
    // from trimmed blanks. A scheme alone, as in "https:", is refused.
    const Case cases[] = {
        {"https://example.org/a?b=1", "https://example.org/a?b=1"},
        {"HTTPS://EXAMPLE.ORG/", "HTTPS://EXAMPLE.ORG/"},
        {"http://example.org", "http://example.org"},
        {"  \thttps://example.org/x  ", "https://example.org/x"},
        {"javascript:alert(1)", nullptr},
        {"  javascript:alert(1)", nullptr},
        {"JavaScript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"data:text/html,<script>x</script>", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"-help", nullptr},
        {"https:", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        FFake.Opened.clear();
        EXPECT_EQ(app::OpenNetworkUrl(c.Target), c.Opened != nullptr) << c.Target;
        if (c.Opened)
            EXPECT_EQ(FFake.Opened, std::vector<std::string>{c.Opened}) << c.Target;
        else
            EXPECT_TRUE(FFake.Opened.empty()) << c.Target;
    }
}

// Unlike OpenNetworkUrl, this call also accepts a local path. Blank targets must not reach the
// opener at all.
TEST_F(Opener, OpenUrlPassesTrimmedTargetsAndSkipsBlanks) {
    app::OpenUrl("   ");
    app::OpenUrl("");
    EXPECT_TRUE(FFake.Opened.empty());
    app::OpenUrl(" /home/user/out.mp4 ");
    app::OpenUrl("https://example.org/help");
    EXPECT_EQ(FFake.Opened, (std::vector<std::string>{"/home/user/out.mp4", "https://example.org/help"}));
}

TEST(TempFiles, PrivateFreshAndInTheTempFolder) {
    const std::string folder = Folder();
    ScopedEnv env;
    env.Set("TMPDIR", folder);
    EXPECT_EQ(app::GetTempDir(), folder);
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name;
        const int fd = app::MakeTempFile("pallo", ".png", name);
        ASSERT_GE(fd, 0);
        close(fd);
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(name.rfind(folder + "pallo", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".png");
        // 5 for "pallo", 12 for the random part at its default length and 4 for ".png".
        EXPECT_EQ(name.size(), folder.size() + 5 + 12 + 4);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // Eight letters, as the update check names its response file.
    const std::string ini = app::CreateTempFile("", ".ini", 8);
    ASSERT_FALSE(ini.empty());
    const std::string base = ini.substr(folder.size());
    EXPECT_EQ(base.size(), 12u);
    // Position 8 is the dot of ".ini", so the eight characters before it are all lowercase
    // letters.
    EXPECT_EQ(base.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), 8u);
    // A TMPDIR that is not a folder falls back to the system temp folder.
    env.Set("TMPDIR", folder + "nothing-here");
    EXPECT_EQ(app::GetTempDir(), "/tmp/");
}

TEST(TempFiles, NeverFollowsOrReusesAnExistingName) {
    // A planted symlink at a name cannot be opened by O_EXCL|O_NOFOLLOW: the routine must pick another name.
    const std::string folder = Folder();
    int fd = -1;
    std::string name;
    // With one random letter, 26 names exist; fill 20 with symlinks and the
    // routine still only ever returns a new regular file.
    ScopedEnv env;
    env.Set("TMPDIR", folder);
    // Takes the names "ya" to "yt" and leaves the six from "yu" to "yz". The three calls below use
    // up three of those, so a free name remains for each.
    for (char c = 'a'; c <= 't'; ++c)
        ASSERT_EQ(symlink("/etc/passwd", (folder + "y" + c).c_str()), 0);
    for (int i = 0; i < 3; ++i) {
        fd = app::MakeTempFile("y", "", name, 1);
        ASSERT_GE(fd, 0);
        close(fd);
        struct stat st {};
        // lstat looks at the name itself. stat would follow a symlink to its target and report a
        // regular file, hiding the very case under test.
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_GT(name.back(), 't');
    }
}

TEST(FileUtils, FileExistsEx) {
    const std::string folder = Folder();
    WriteFile(folder + "tool.exe", "x");
    WriteFile(folder + "plain", "x");
    struct Case {
        std::string Path;
        bool Exists;
    };
    const Case cases[] = {
        {folder + "plain", true},
        {folder + "tool", true}, // only "tool.exe" exists
        {folder + "tool.bin", false},
        {folder + "missing", false},
        {folder.substr(0, folder.size() - 1), true}, // folders count
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::FileExistsEx(c.Path), c.Exists) << c.Path;
    // Root is skipped because permission bits do not keep it out of a folder, so the case could
    // not arise.
    if (geteuid() != 0) {
        // A path the user may not look into still counts as existing.
        std::filesystem::create_directories(folder + "closed");
        WriteFile(folder + "closed/f", "x");
        chmod((folder + "closed").c_str(), 0);
        EXPECT_TRUE(app::FileExistsEx(folder + "closed/f"));
        // Gives the owner access again, so the folder can be entered and removed later.
        chmod((folder + "closed").c_str(), 0700);
    }
}

TEST(FileUtils, PathAndSizeHelpers) {
    const std::string folder = Folder();
    WriteFile(folder + "five", "12345");
    EXPECT_EQ(app::FileSizeByName(folder + "five"), 5);
    // A missing file reports 0, the same as an empty one, so the size alone cannot tell them
    // apart.
    EXPECT_EQ(app::FileSizeByName(folder + "none"), 0);
    EXPECT_TRUE(app::DeleteFileForce(folder + "five"));
    EXPECT_FALSE(app::FileExistsEx(folder + "five"));
    // Deleting a file that is already gone still succeeds: true means that the file is not there
    // afterwards.
    EXPECT_TRUE(app::DeleteFileForce(folder + "five"));
    EXPECT_EQ(app::AddBackslash(""), "");
    EXPECT_EQ(app::AddBackslash("/a"), "/a/");
    EXPECT_EQ(app::AddBackslash("/a/"), "/a/");
    ScopedEnv env;
    env.Set("PALLO_TEST_VAR", "value").Set("PALLO_TEST_UNSET", std::nullopt);
    // An unset variable keeps its percent signs and name, and a lone percent sign at the end stays
    // as it is.
    EXPECT_EQ(app::ExpandEnvStr("a%PALLO_TEST_VAR%b%PALLO_TEST_UNSET%c%"), "avalueb%PALLO_TEST_UNSET%c%");
}

TEST(FileUtils, RegexAndEmail) {
    struct Case {
        const char* Text;
        bool Valid;
    };
    // A dot is required after the @ sign: "a.b@c" fails because its only dot comes before it.
    const Case emails[] = {{"a@b.c", true},          {"name@example.org", true}, {"x@y", false},
                           {"no-at.example", false}, {"a.b@c", false},           {"", false}};
    for (const auto& c : emails)
        EXPECT_EQ(app::IsValidEmail(c.Text), c.Valid) << c.Text;
    // A pasted text of any length is checked without running out of stack.
    const std::string longText(100000, 'a');
    EXPECT_TRUE(app::IsValidEmail(longText + "@" + longText + "." + longText));
    EXPECT_FALSE(app::IsValidEmail(longText + "@" + longText));
    // The pattern may match anywhere in the text and case is ignored. A malformed pattern gives
    // false instead of an exception.
    EXPECT_TRUE(app::RegexMatch("(\\d+)\\*(\\d+)$", "Size 1280*720"));
    EXPECT_TRUE(app::RegexMatch("hello", "say HELLO there"));
    EXPECT_FALSE(app::RegexMatch("([a-", "anything"));
}

TEST(FileUtils, VersionWordsFromTheProject) {
    app::TFixedFileInfo info;
    app::GetAppVersionInfo("", info);
    // Each word packs two numbers of 16 bits, the first in the high half: major 2 and minor 3
    // would give 0x00020003.
    EXPECT_EQ(info.dwFileVersionMS, (uint32_t(PALLO_TEST_VERSION_MAJOR) << 16) | PALLO_TEST_VERSION_MINOR);
    EXPECT_EQ(info.dwFileVersionLS, (uint32_t(PALLO_TEST_VERSION_PATCH) << 16) | PALLO_TEST_VERSION_TWEAK);
    app::TFixedFileInfo other;
    app::GetAppVersionInfo("/bin/sh", other);
    EXPECT_EQ(other.dwFileVersionMS, 0u);
}

// Debug lines go to stderr only with PALLO_DEBUG, and a URL's query never reaches them.
TEST(FileUtils, DebugOutKeepsQueriesOut) {
    const std::string log = Folder() + "stderr.txt";
    // Keeps the real stderr so it can be put back. Redirecting the descriptor itself also catches
    // output that bypasses the C++ streams.
    const int saved = dup(STDERR_FILENO);
    const int fd = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    {
        ScopedEnv env;
        env.Set("PALLO_DEBUG", std::nullopt);
        app::DebugOut("silent %d", 1);
        env.Set("PALLO_DEBUG", "1");
        app::DebugOut("plain text 100%");
        // Names under .invalid never resolve, so no server is contacted; what matters is the line
        // logged for the request.
        app::HttpGetText("https://support.pallo.invalid/index.php?guid={SECRET-GUID}&x=1");
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find("silent"), std::string::npos);
    EXPECT_NE(text.find("plain text 100%\n"), std::string::npos);
    // The space right after index.php shows that the address was cut where its query began.
    EXPECT_NE(text.find("https://support.pallo.invalid/index.php "), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

class ServiceUrls : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the overrides, so values set in the developer's own environment cannot change the
        // expected addresses.
        for (const char* name : {"PALLO_UPDATE_BASE", "PALLO_NEWS_BASE", "PALLO_STATISTICS_BASE", "PALLO_FEEDBACK_BASE",
                                 "PALLO_SUPPORT_BASE"})
            FEnv.Set(name, std::nullopt);
    }
    // The backend is shared by the process and would otherwise stay installed for later tests.
    void TearDown() override { app::SetRegBackend(nullptr); }
    void UseMachineFile(const std::string& AText) {
        const std::string file = Folder() + "registry.reg";
        WriteFile(file, AText);
        app::SetRegBackend(std::make_shared<app::TRegFileBackend>(file, ""));
    }
    ScopedEnv FEnv;
};

TEST_F(ServiceUrls, DefaultsProductKeyAndEnvironment) {
    UseMachineFile("");
    using app::TPalloService;
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psUpdate), "https://update.pallo.invalid");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psNews), "https://news.pallo.invalid");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psStatistics), "https://statistics.pallo.invalid");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psFeedback), "https://feedback.pallo.invalid");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psSupport), "https://support.pallo.invalid");
    EXPECT_EQ(app::UpdateCheckUrl(), "https://update.pallo.invalid/software_update/getinfo.php?p_id=18");

    // Replaces the empty file. The news base loses its trailing slash, the support base is ignored
    // for its file scheme, and verinfo replaces the whole update address, not just its base.
    UseMachineFile("Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pallosoft\\Pallo Video Converter]\r\n"
                   "\"newsbase\"=\"https://news.example.org/\"\r\n"
                   "\"supportbase\"=\"file:///etc\"\r\n"
                   "\"verinfo\"=\"https://upd.example.org/check?id=1\"\r\n");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psNews), "https://news.example.org");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psSupport), "https://support.pallo.invalid");
    EXPECT_EQ(app::UpdateCheckUrl(), "https://upd.example.org/check?id=1");

    // The environment outranks the registry file. The update base even displaces verinfo, so the
    // usual path and query return behind the new host, while a feedback base with another scheme
    // falls back to the default.
    FEnv.Set("PALLO_NEWS_BASE", "http://127.0.0.1:8080").Set("PALLO_UPDATE_BASE", "https://mirror.example.org");
    FEnv.Set("PALLO_FEEDBACK_BASE", "javascript:alert(1)");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psNews), "http://127.0.0.1:8080");
    EXPECT_EQ(app::ServiceBaseUrl(TPalloService::psFeedback), "https://feedback.pallo.invalid");
    EXPECT_EQ(app::UpdateCheckUrl(), "https://mirror.example.org/software_update/getinfo.php?p_id=18");
}

} // namespace
