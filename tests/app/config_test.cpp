#include "app/config.h"

#include <gtest/gtest.h>
#include <functional>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/services/install_statistics.h"
#include "app/util/pallo_registry.h"
#include "app/util/reg_file_backend.h"
#include "platform/rtl/files.h"
#include "platform/rtl/folders.h"
#include "platform/rtl/ini_file.h"
#include "tests/app/app_test_env.h"

namespace {

using namespace app_test;

class RecordingStarter : public app::IInstallStatisticsStarter {
public:
    struct Call {
        int Product;
        std::string Version, Guid;
        bool NewUser;
    };
    void StartInstallStatistics(int AProductId, const std::string& AVersion, const std::string& AGuid,
                                bool ANewUser) override {
        Calls.push_back({AProductId, AVersion, AGuid, ANewUser});
    }
    std::vector<Call> Calls;
};

// A program folder and a home of the test's own; no registry values unless a test writes them.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = Folder();
        FAppPath = FRoot + "app/";
        std::filesystem::create_directories(FAppPath);
        FEnv.Set("HOME", FRoot + "home").Set("XDG_CONFIG_HOME", FRoot + "config").Set("LC_ALL", "C");
        app::SetRegBackend(std::make_shared<app::TRegFileBackend>(FAppPath + "registry.reg", ""));
        app::SetInstallStatisticsStarter(&FStarter);
    }
    void TearDown() override {
        app::SetRegBackend(nullptr);
        app::SetInstallStatisticsStarter(nullptr);
    }
    app::TConfig Loaded() {
        app::TConfig c;
        app::InitConfigPaths(c, FAppPath);
        app::LoadConfig(c, {});
        return c;
    }

    ScopedEnv FEnv;
    std::string FRoot, FAppPath;
    RecordingStarter FStarter;
};

TEST_F(Settings, DataFolderChoice) {
    const std::string xdgData = FRoot + "config/Pallo Video Converter/";
    EXPECT_EQ(app::GetDataPath(FAppPath), xdgData);
    EXPECT_TRUE(std::filesystem::is_directory(xdgData));
    // A settings file beside the program, even an empty one, makes that the data folder.
    WriteFile(FAppPath + "config.ini", "");
    EXPECT_EQ(app::GetDataPath(FAppPath), FAppPath);
    std::filesystem::remove(FAppPath + "config.ini");
    WriteFile(FAppPath + "Config.ini", "");
    EXPECT_EQ(app::GetDataPath(FAppPath), FAppPath);
    EXPECT_EQ(app::ConfigFileName(FAppPath), FAppPath + "Config.ini");
    std::filesystem::remove(FAppPath + "Config.ini");
    // A data folder that cannot be made falls back to the program folder.
    WriteFile(FRoot + "blocked", "a file, not a folder");
    FEnv.Set("XDG_CONFIG_HOME", FRoot + "blocked");
    EXPECT_EQ(app::GetDataPath(FAppPath), FAppPath);

    app::TConfig c;
    app::InitConfigPaths(c, FRoot + "app");
    EXPECT_EQ(c.AppPath, FAppPath);
    EXPECT_EQ(c.ConfigFile, FAppPath + "config.ini");
}

// Under umask 002 (desktops that give each user a private group) the
// folders the program makes for its settings, and what it makes for a
// settings folder that went missing, are the user's alone; a folder already
// there keeps the mode the user gave it.
TEST_F(Settings, TheSettingsFolderItMakesIsTheUsersAloneWhateverTheUmask) {
    namespace fs = std::filesystem;
    const auto modeOf = [](const std::string& P) { return fs::status(P).permissions() & fs::perms::all; };
    const fs::perms open =
        fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
    const std::string made = FRoot + "made/";
    fs::create_directories(made);
    fs::permissions(made, open);
    FEnv.Set("XDG_CONFIG_HOME", made + "a/b");
    const mode_t before = ::umask(002);
    const std::string data = app::GetDataPath(FAppPath);
    app::TConfig c;
    c.AppPath = FAppPath;
    c.DataPath = data;
    // The folder gone meanwhile: what checks it makes it again.
    fs::remove(data);
    const std::string warning = app::SettingsFolderWarning(c, nullptr);
    ::umask(before);
    EXPECT_EQ(data, made + "a/b/Pallo Video Converter/");
    EXPECT_EQ(warning, "");
    for (const std::string& folder : {made + "a", made + "a/b", data})
        EXPECT_EQ(modeOf(folder), fs::perms::owner_all) << folder;
    EXPECT_EQ(modeOf(made), open) << "a folder the user made is left as it is";

    int error = 0;
    WriteFile(FRoot + "file", "");
    EXPECT_FALSE(plat::ForcePrivateDirectories(FRoot + "file", &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(plat::ForcePrivateDirectories(FRoot + "file/below", &error));
    EXPECT_EQ(error, ENOTDIR);
}

TEST_F(Settings, FirstRunDefaultsAndRoundTripInKeyOrder) {
    app::TConfig c = Loaded();
    EXPECT_TRUE(c.FirstTimeRun);
    EXPECT_EQ(c.Language, "English");
    EXPECT_TRUE(c.OverWrite);
    EXPECT_TRUE(c.CheckNewver);
    EXPECT_EQ(c.Build, app::CurrentBuild(c));
    EXPECT_EQ(c.OutPath, FRoot + "home/Videos/Pallo Video Converter/");
    EXPECT_TRUE(std::filesystem::is_directory(c.OutPath));
    EXPECT_TRUE(
        app::RegexMatch("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$", c.SetupGUID))
        << c.SetupGUID;

    c.Language = "Deutsch";
    c.OverWrite = false;
    c.OutPath = FRoot + "out/";
    c.Setupver = "1.00.1";
    c.MsgIDs = ",12,15";
    ASSERT_TRUE(app::SaveConfig(c));
    EXPECT_EQ(ReadFile(c.DataPath + "Config.ini"),
              "[General]\nLang=Deutsch\nOverWrite=0\nOutPath=" + FRoot + "out/\nAppBuild=" + std::to_string(c.Build) +
                  "\nCheckNewVersion=1\nSetupVer=1.00.1\nMsgIDs=,12,15\nSetupGUID=" + c.SetupGUID + "\n\n");

    const app::TConfig again = Loaded();
    EXPECT_FALSE(again.FirstTimeRun);
    EXPECT_EQ(again.Language, "Deutsch");
    EXPECT_FALSE(again.OverWrite);
    EXPECT_EQ(again.OutPath, FRoot + "out/");
    EXPECT_EQ(again.MsgIDs, ",12,15");
    EXPECT_EQ(again.SetupGUID, c.SetupGUID);
}

TEST_F(Settings, EmptyLangIsNoFirstRunAndOtherValuesAreRead) {
    WriteFile(FRoot + "config/Pallo Video Converter/Config.ini",
              "[general]\nlang=\noverwrite=0\noutpath=" + FRoot +
                  "mine\nAppBuild=77\nCheckNewVersion=0\n"
                  "SetupGUID={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\n");
    const app::TConfig c = Loaded();
    EXPECT_FALSE(c.FirstTimeRun);
    EXPECT_EQ(c.Language, "");
    EXPECT_FALSE(c.OverWrite);
    EXPECT_EQ(c.OutPath, FRoot + "mine/");
    EXPECT_TRUE(std::filesystem::is_directory(FRoot + "mine"));
    EXPECT_EQ(c.Build, 77);
    EXPECT_FALSE(c.CheckNewver);
    EXPECT_EQ(c.SetupGUID, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
}

// An output folder named in Latin-1 (as the desktop's folder dialog gives
// it) is that folder, not one named by its Windows-1252 reading; the save
// writes it back as the bytes it is, and keeps every other value that is
// not UTF-8 as it was.
TEST_F(Settings, AFolderNamedInLatin1RoundTripsAsItsBytes) {
    const std::string file = FRoot + "config/Pallo Video Converter/Config.ini";
    const std::string out = FRoot + "Vid\xE9os";
    const std::string mine = "[Mine]\nnote=caf\xE9 \x80\n\n";
    WriteFile(file, "[General]\nLang=Fran\347ais\nOutPath=" + out + "\n\n" + mine);
    app::TConfig c = Loaded();
    EXPECT_EQ(c.OutPath, out + "/");
    EXPECT_EQ(c.Language, "Fran\347ais"); // a language file's name, as bytes
    EXPECT_TRUE(std::filesystem::is_directory(out));
    EXPECT_FALSE(std::filesystem::exists(FRoot + "Vidéos"));
    c.OverWrite = false;
    ASSERT_TRUE(app::SaveConfig(c));
    const std::string saved = ReadFile(file);
    EXPECT_NE(saved.find("\nOutPath=" + out + "/\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nLang=Fran\347ais\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find(mine), std::string::npos) << saved;
    EXPECT_EQ(Loaded().OutPath, out + "/");
}

// Without $HOME the home is the password database's, as GLib takes it; the
// settings go under it, not beside the program.
TEST_F(Settings, WithoutHomeTheHomeComesFromThePasswordDatabase) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    FEnv.Set("HOME", std::nullopt).Set("XDG_CONFIG_HOME", std::nullopt).Set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(plat::HomeDir(), pw->pw_dir);
    EXPECT_EQ(plat::XdgConfigHome(), std::string(pw->pw_dir) + "/.config");
    EXPECT_EQ(plat::XdgStateHome(), std::string(pw->pw_dir) + "/.local/state");
    FEnv.Set("HOME", "relative/home"); // not a home
    EXPECT_EQ(plat::HomeDir(), pw->pw_dir);
}

// A settings folder that cannot be made is named once, with why and where
// the settings go instead; one that takes them is not named at all.
TEST_F(Settings, ASettingsFolderThatCannotBeMadeIsNamedOnce) {
    app::TConfig fine;
    app::InitConfigPaths(fine, FAppPath);
    EXPECT_EQ(app::SettingsFolderWarning(fine), "");

    WriteFile(FRoot + "blocked", "a file, not a folder");
    FEnv.Set("XDG_CONFIG_HOME", FRoot + "blocked");
    app::TConfig c;
    app::InitConfigPaths(c, FAppPath);
    ASSERT_EQ(c.DataPath, FAppPath);
    EXPECT_EQ(app::SettingsFolderWarning(c),
              "The settings folder cannot be made, so the settings are kept in the program's folder:\n" + FRoot +
                  "blocked/Pallo Video Converter/ (Not a directory)\n" + FAppPath);
}

// An exit save that no box could tell waits for the next start, which tells
// it once.
TEST_F(Settings, AnUntoldFailedSaveIsToldByTheNextStart) {
    FEnv.Set("XDG_STATE_HOME", FRoot + "state");
    EXPECT_EQ(app::TakeUnsavedSettingsNote(), "");
    ASSERT_TRUE(app::KeepUnsavedSettingsNote("/x/Config.ini", "No space left on device"));
    EXPECT_EQ(app::TakeUnsavedSettingsNote(),
              "The settings of the last run could not be saved:\n/x/Config.ini\nNo space left on device");
    EXPECT_EQ(app::TakeUnsavedSettingsNote(), "");
}

TEST_F(Settings, SetupGuidFromTheInstaller) {
    WriteFile(FAppPath + "registry.reg", "[HKEY_CLASSES_ROOT\\CLSID\\{E5B3AA32-A77C-4653-A7B1-1BF3EE35D531}]\n"
                                         "\"KRT\"=\"{12345678-1234-1234-1234-123456789ABC}\"\n");
    app::SetRegBackend(std::make_shared<app::TRegFileBackend>(FAppPath + "registry.reg", ""));
    EXPECT_EQ(Loaded().SetupGUID, "{12345678-1234-1234-1234-123456789ABC}");
    EXPECT_NE(app::NewGuidText(), app::NewGuidText());
}

TEST_F(Settings, ReportInstallOnFirstRunAndVersionChange) {
    app::TConfig c = Loaded();
    c.AppInfo.dwFileVersionMS = (3u << 16) | 2u;
    c.AppInfo.dwFileVersionLS = (1u << 16) | 45u;
    EXPECT_EQ(app::InstalledVersionText(c), "3.21.45");
    EXPECT_EQ(app::FullVersionText(c), "3.2.1.45");
    EXPECT_EQ(app::CurrentBuild(c), 45);

    app::ReportInstall(c); // first run
    ASSERT_EQ(FStarter.Calls.size(), 1u);
    EXPECT_EQ(FStarter.Calls[0].Product, 17);
    EXPECT_EQ(FStarter.Calls[0].Version, "3.21.45");
    EXPECT_EQ(FStarter.Calls[0].Guid, c.SetupGUID);
    EXPECT_TRUE(FStarter.Calls[0].NewUser);
    EXPECT_EQ(c.Setupver, "3.21.45");

    c.FirstTimeRun = false; // the next start of the same version
    app::ReportInstall(c);
    EXPECT_EQ(FStarter.Calls.size(), 1u);

    c.AppInfo.dwFileVersionLS = (1u << 16) | 46u; // an upgrade
    app::ReportInstall(c);
    ASSERT_EQ(FStarter.Calls.size(), 2u);
    EXPECT_EQ(FStarter.Calls[1].Version, "3.21.46");
    EXPECT_FALSE(FStarter.Calls[1].NewUser);
}

TEST(SeenNews, DropsWholeOldestIdsPast255Characters) {
    app::TConfig c;
    for (int id = 1000; id < 1051; ++id)
        app::AddSeenNewsId(c, id); // 51 * 5 = 255 characters
    EXPECT_EQ(c.MsgIDs.size(), 255u);
    EXPECT_EQ(c.MsgIDs.substr(0, 5), ",1000");
    app::AddSeenNewsId(c, 1051);
    EXPECT_EQ(c.MsgIDs.size(), 255u);
    EXPECT_EQ(c.MsgIDs.substr(0, 5), ",1001");
    EXPECT_EQ(c.MsgIDs.substr(c.MsgIDs.size() - 5), ",1051");
    app::AddSeenNewsId(c, 7);
    EXPECT_EQ(c.MsgIDs.substr(0, 5), ",1002");
    EXPECT_EQ(c.MsgIDs.substr(c.MsgIDs.size() - 2), ",7");
}

// A save cut off by a crash leaves the previous settings readable.
TEST_F(Settings, InterruptedSaveKeepsOldSettings) {
    app::TConfig c = Loaded();
    c.Language = "English";
    ASSERT_TRUE(app::SaveConfig(c));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::SetBeforeReplaceHook([](const std::string&) { _exit(3); });
        app::TConfig changed = c;
        changed.Language = "Deutsch";
        app::SaveConfig(changed);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(Loaded().Language, "English");
}

// A settings file that exists but cannot be read keeps its bytes: the run has
// the defaults, is no first run, writes nothing over it and has a warning
// naming it. Root reads a file without permissions; a folder, a FIFO (whose
// open would wait for a writer), a link to /dev/zero (endless) or to
// /proc/self/mem (EIO) in the file's place fail for anyone.
TEST_F(Settings, AnUnreadableSettingsFileIsLeftAlone) {
    const std::string file = FRoot + "config/Pallo Video Converter/Config.ini";
    const std::string text = "[General]\nLang=Deutsch\nOverWrite=0\n[Mine]\nkept=1\n";
    struct TCase {
        const char* Name;
        std::function<bool()> Break; // false: this case cannot run here
        std::function<void()> Mend;
    };
    const TCase cases[] = {
        {"no permission",
         [&] {
             WriteFile(file, text);
             std::filesystem::permissions(file, std::filesystem::perms::none);
             return ::access(file.c_str(), R_OK) != 0;
         },
         [&] { std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write); }},
        {"a folder in its place",
         [&] {
             std::filesystem::create_directories(file);
             WriteFile(file + "/inside", text);
             return true;
         },
         [&] {}},
        {"a read error", [&] { std::filesystem::create_symlink("/proc/self/mem", file); return true; }, [&] {}},
        {"a FIFO",
         [&] {
             std::filesystem::create_directories(std::filesystem::path(file).parent_path());
             return ::mkfifo(file.c_str(), 0600) == 0;
         },
         [&] {}},
        {"a link to /dev/zero",
         [&] {
             std::filesystem::create_directories(std::filesystem::path(file).parent_path());
             std::filesystem::create_symlink("/dev/zero", file);
             return true;
         },
         [&] {}},
        {"larger than the limit",
         [&] {
             WriteFile(file, text);
             std::filesystem::resize_file(file, plat::kMaxIniFileBytes + 1);
             return true;
         },
         [&] { std::filesystem::resize_file(file, text.size()); }},
    };
    for (const TCase& c : cases) {
        std::filesystem::remove_all(file);
        if (!c.Break()) {
            c.Mend();
            std::cout << "[ skipped  ] " << c.Name << ": readable anyway (root)\n";
            continue;
        }
        app::TConfig cfg;
        app::InitConfigPaths(cfg, FAppPath);
        const app::TSettingsFile state = app::LoadConfig(cfg, {});
        EXPECT_EQ(state, app::TSettingsFile::Unreadable) << c.Name;
        EXPECT_NE(app::SettingsFileWarning(state, app::ConfigFileName(cfg.DataPath)).find(file), std::string::npos)
            << c.Name;
        EXPECT_FALSE(cfg.FirstTimeRun) << c.Name;
        EXPECT_EQ(cfg.Language, "English") << c.Name;
        EXPECT_TRUE(cfg.OverWrite) << c.Name;
        cfg.Language = "Français";
        EXPECT_FALSE(app::SaveConfig(cfg)) << c.Name;
        c.Mend();
        if (std::filesystem::is_symlink(file))
            EXPECT_TRUE(std::filesystem::read_symlink(file) == "/proc/self/mem" ||
                        std::filesystem::read_symlink(file) == "/dev/zero")
                << c.Name;
        else if (std::string(c.Name) == "a FIFO")
            EXPECT_TRUE(std::filesystem::is_fifo(file)) << c.Name;
        else if (std::filesystem::is_directory(file))
            EXPECT_EQ(ReadFile(file + "/inside"), text) << c.Name;
        else
            EXPECT_EQ(ReadFile(file), text) << c.Name;
    }
}

// The program never writes settings it would refuse to read: a save that
// comes to exactly the limit is written and read by the next start; one a
// byte larger is refused and the old file kept, which the next start reads.
// A start that reads a file so near the limit warns that its changes may not
// be kept; an ordinary one does not.
TEST_F(Settings, ASaveAtTheLimitIsReadByTheNextStart) {
    const std::string file = FRoot + "config/Pallo Video Converter/Config.ini";
    const size_t limit = static_cast<size_t>(plat::kMaxIniFileBytes);
    // The user's own section, padded so that the saved file has Bytes bytes.
    const auto padded = [&](size_t APad) {
        return "[General]\nLang=Deutsch\n[Mine]\npad=" + std::string(APad, 'x') + "\n";
    };
    WriteFile(file, padded(0));
    app::TConfig c;
    app::InitConfigPaths(c, FAppPath);
    EXPECT_EQ(app::LoadConfig(c, {}), app::TSettingsFile::Kept);
    ASSERT_TRUE(app::SaveConfig(c));
    const size_t fixed = std::filesystem::file_size(file);

    WriteFile(file, padded(limit - fixed));
    ASSERT_TRUE(app::SaveConfig(c));
    EXPECT_EQ(std::filesystem::file_size(file), limit);
    app::TConfig next;
    app::InitConfigPaths(next, FAppPath);
    const app::TSettingsFile state = app::LoadConfig(next, {});
    EXPECT_EQ(state, app::TSettingsFile::NearTheLimit);
    EXPECT_NE(app::SettingsFileWarning(state, file).find(file), std::string::npos);
    EXPECT_EQ(next.Language, "Deutsch");
    EXPECT_FALSE(next.FirstTimeRun);

    const std::string before = padded(limit - fixed + 1);
    WriteFile(file, before);
    next.Language = "Français";
    EXPECT_FALSE(app::SaveConfig(next));
    EXPECT_EQ(ReadFile(file), before);
    app::TConfig after;
    app::InitConfigPaths(after, FAppPath);
    EXPECT_EQ(app::LoadConfig(after, {}), app::TSettingsFile::NearTheLimit);
    EXPECT_EQ(after.Language, "Deutsch");
    EXPECT_EQ(app::SettingsFileWarning(app::TSettingsFile::Kept, file), "");
}

// A settings file that is a link stays one; its target gets the settings,
// its other sections kept.
TEST_F(Settings, ALinkedSettingsFileIsWrittenThroughTheLink) {
    const std::string folder = FRoot + "config/Pallo Video Converter/";
    std::filesystem::create_directories(FRoot + "dotfiles");
    WriteFile(FRoot + "dotfiles/pallo.ini", "[General]\nLang=Deutsch\n[Mine]\nkept=1\n");
    std::filesystem::create_directories(folder);
    // A chain: a relative link to a link beside the target.
    std::filesystem::create_symlink("pallo.ini", FRoot + "dotfiles/current.ini");
    std::filesystem::create_symlink("../../dotfiles/current.ini", folder + "Config.ini");
    app::TConfig c = Loaded();
    EXPECT_EQ(c.Language, "Deutsch");
    c.OverWrite = false;
    ASSERT_TRUE(app::SaveConfig(c));
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "Config.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(FRoot + "dotfiles/current.ini"));
    const std::string saved = ReadFile(FRoot + "dotfiles/pallo.ini");
    EXPECT_NE(saved.find("OverWrite=0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Mine]\nkept=1\n"), std::string::npos) << saved;
    EXPECT_FALSE(Loaded().OverWrite);
}

} // namespace
