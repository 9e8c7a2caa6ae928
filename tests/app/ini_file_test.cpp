#include "platform/rtl/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <unistd.h>

#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"
#include "tests/app/app_test_env.h"

namespace app_test {
std::string Utf16LeFile(const std::string& AText) {
    return "\xFF\xFE" + plat::Utf8ToUtf16Le(AText);
}
} // namespace app_test

namespace {

using namespace app_test;
using plat::TMemIniFile;

TEST(IniFile, ReadsCaseInsensitiveTrimmedFirstKeyWins) {
    TMemIniFile ini;
    ini.SetText("; comment\r\nstray=1\r\n[ General ]\r\n  Lang =  Deutsch  \r\nnoequals\r\nLANG=second\r\n"
                "[other]\r\nkey=\r\n");
    EXPECT_EQ(ini.ReadString("general", "lang", "x"), "Deutsch");
    EXPECT_EQ(ini.ReadString("GENERAL", "stray", "none"), "none"); // keys before any section belong nowhere
    EXPECT_TRUE(ini.ValueExists("Other", "KEY"));
    EXPECT_EQ(ini.ReadString("other", "key", "default"), "");
    EXPECT_FALSE(ini.ValueExists("other", "noequals"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "other"}));
}

TEST(IniFile, IntegersAndBooleans) {
    struct Case {
        const char* Text;
        int Int;
        bool Bool;
    };
    const Case cases[] = {{"1", 1, true},     {"0", 0, false},         {"2", 2, true},   {"-5", -5, true},
                          {"0x10", 16, true}, {"$1F", 31, true},       {"abc", 7, true}, {"", 7, true},
                          {"12abc", 7, true}, {"99999999999", 7, true}};
    for (const auto& c : cases) {
        TMemIniFile ini;
        ini.SetText(std::string("[s]\nv=") + c.Text + "\n");
        EXPECT_EQ(ini.ReadInteger("s", "v", 7), c.Int) << c.Text;
        EXPECT_EQ(ini.ReadBool("s", "v", true), c.Bool) << c.Text;
    }
    TMemIniFile ini;
    ini.WriteBool("s", "t", true);
    ini.WriteBool("s", "f", false);
    EXPECT_EQ(ini.GetText(), "[s]\nt=1\nf=0\n\n");
}

TEST(IniFile, DecodesUtf16Utf8AndWindows1252) {
    const std::string folder = Folder();
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const Case cases[] = {
        {"utf16.ini", Utf16LeFile("[Lang]\r\nNativeLanguage=Français 日本\r\n")},
        {"utf8bom.ini", "\xEF\xBB\xBF[Lang]\nNativeLanguage=Français 日本\n"},
        {"utf8.ini", "[Lang]\nNativeLanguage=Français 日本\n"},
    };
    for (const auto& c : cases) {
        WriteFile(folder + c.Name, c.Bytes);
        EXPECT_EQ(TMemIniFile(folder + c.Name).ReadString("lang", "nativelanguage", ""), "Français 日本") << c.Name;
    }
    // An old ANSI file: é and € as Windows-1252 bytes beside a valid UTF-8 ü.
    WriteFile(folder + "ansi.ini", "[s]\nv=caf\xE9 \x80 \xC3\xBC\n");
    EXPECT_EQ(TMemIniFile(folder + "ansi.ini").ReadString("s", "v", ""), "café € ü");
}

TEST(IniFile, SavesUtf8KeepingOrderAndOtherKeys) {
    const std::string file = Folder() + "Config.ini";
    WriteFile(file, Utf16LeFile("[General]\r\nB=old\r\nA=1\r\n[Keep]\r\nx=y\r\n"));
    TMemIniFile ini(file);
    ini.WriteString("general", "a", "ü");
    ini.WriteString("General", "C", "line1\nline2"); // a line break must not start a new line of the file
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFile(file), "[General]\nB=old\nA=ü\nC=line1 line2\n\n[Keep]\nx=y\n\n");
}

// Paths are bytes: a value that is not UTF-8 (a folder named in Latin-1)
// reads back as the bytes it is, or as text through Windows-1252, and a
// rewrite leaves every value it did not set byte for byte, names included.
TEST(IniFile, ValuesThatAreNotUtf8KeepTheirBytes) {
    const std::string file = Folder() + "Config.ini";
    const std::string latin1 = "/home/u/Vid\xE9os";
    const std::string other = "[Autre \xE9t\xE9]\nnote=caf\xE9\n\n";
    WriteFile(file, "[General]\nOutPath=" + latin1 + "\nLang=English\n\n" + other);
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadBytes("General", "OutPath", ""), latin1);
    EXPECT_EQ(ini.ReadString("General", "OutPath", ""), "/home/u/Vidéos");
    EXPECT_EQ(ini.ReadString("autre \xE9t\xE9", "note", ""), "café");
    ini.WriteString("General", "Lang", "Français");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFile(file), "[General]\nOutPath=" + latin1 + "\nLang=Français\n\n" + other);
    // Written as bytes, read back as the same bytes.
    ini.WriteString("General", "OutPath", "/media/\xFF\xFE");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(TMemIniFile(file).ReadBytes("General", "OutPath", ""), "/media/\xFF\xFE");
}

// Sections of one name, equal but for case, are one section as the profile
// functions read them; a store that keeps them apart has each with its own
// keys in file order, finds the first by name, and writes all of them back.
TEST(IniFile, SectionsOfOneNameMergedOrApart) {
    const std::string file = Folder() + "Custom.ini";
    const std::string text =
        "[Copy of MP4_HD 720p]\nk=1\n\n[copy of mp4_hd 720p]\nk=2\nonly=b\n\n[COPY OF MP4_HD 720P]\n\n";
    WriteFile(file, text);
    const TMemIniFile merged(file);
    EXPECT_EQ(merged.SectionCount(), 1u);
    EXPECT_EQ(merged.ReadString("COPY of mp4_HD 720p", "k", ""), "1");
    EXPECT_EQ(merged.ReadString("Copy of MP4_HD 720p", "only", ""), "b");

    TMemIniFile apart(file, plat::TIniSections::Apart);
    ASSERT_EQ(apart.SectionCount(), 3u);
    EXPECT_EQ(apart.SectionName(1), "copy of mp4_hd 720p");
    EXPECT_EQ(apart.ReadString(size_t(0), "k", ""), "1");
    EXPECT_EQ(apart.ReadString(size_t(1), "k", ""), "2");
    EXPECT_EQ(apart.ReadString(size_t(0), "only", "none"), "none");
    EXPECT_TRUE(apart.ReadBool(size_t(2), "k", true));
    EXPECT_EQ(apart.ReadString("copy of mp4_hd 720p", "k", ""), "1"); // by name: the first
    EXPECT_EQ(apart.GetText(), text);

    // Added by place, a section of a name already there is one more.
    TMemIniFile made;
    const size_t a = made.AddSection(" Same ");
    const size_t b = made.AddSection("SAME");
    made.WriteString(b, "k", "2");
    made.WriteString(a, "k", "1");
    EXPECT_EQ(made.GetText(), "[Same]\nk=1\n\n[SAME]\nk=2\n\n");
}

// Keys and sections deleted before others are found: every look-up stays
// right as the store changes.
TEST(IniFile, LookUpsAfterDeletesAndErases) {
    TMemIniFile ini;
    ini.SetText("[A]\nk1=1\nk2=2\nk3=3\n[B]\nx=b\n[C]\nx=c\n[a]\nk4=4\n");
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"k1", "k2", "k3", "k4"})); // [a] is [A]
    ini.DeleteKey("a", "K1");
    EXPECT_FALSE(ini.ValueExists("A", "k1"));
    EXPECT_EQ(ini.ReadString("A", "k3", ""), "3");
    ini.WriteString("A", "k1", "again");
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"k2", "k3", "k4", "k1"}));
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("C", "x", ""), "c");
    ini.WriteString("c", "y", "new");
    ini.WriteString("B", "x", "back");
    EXPECT_EQ(ini.GetText(), "[A]\nk2=2\nk3=3\nk4=4\nk1=again\n\n[C]\nx=c\ny=new\n\n[B]\nx=back\n\n");
    ini.Clear();
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteString("A", "k", "v");
    EXPECT_EQ(ini.GetText(), "[A]\nk=v\n\n");
}

// Only a regular file is read, and no further than the cap: what stands in
// its place otherwise (a FIFO, whose open would wait for a writer; a device
// that never ends; a folder) is refused at once, and so is a file larger
// than the cap. A settings store counts them all as unreadable.
TEST(IniFile, OnlyRegularFilesAreReadUpToTheCap) {
    const std::string folder = Folder();
    using plat::TReadResult;
    struct TCase {
        const char* Name;
        std::function<std::string()> Make; // the path to read
        size_t Cap;
        TReadResult Result;
    };
    const TCase cases[] = {
        {"a file",
         [&] {
             WriteFile(folder + "a.ini", "[A]\nk=v\n");
             return folder + "a.ini";
         },
         8, TReadResult::Ok},
        {"a file over the cap", [&] { return folder + "a.ini"; }, 7, TReadResult::TooLarge},
        {"nothing", [&] { return folder + "none.ini"; }, SIZE_MAX, TReadResult::Missing},
        {"a link to nothing",
         [&] {
             std::filesystem::create_symlink("none.ini", folder + "dangling.ini");
             return folder + "dangling.ini";
         },
         SIZE_MAX, TReadResult::Missing},
        {"a FIFO",
         [&] {
             EXPECT_EQ(::mkfifo((folder + "fifo.ini").c_str(), 0600), 0);
             return folder + "fifo.ini";
         },
         SIZE_MAX, TReadResult::NotAFile},
        {"a link to /dev/zero",
         [&] {
             std::filesystem::create_symlink("/dev/zero", folder + "zero.ini");
             return folder + "zero.ini";
         },
         SIZE_MAX, TReadResult::NotAFile},
        {"a folder",
         [&] {
             std::filesystem::create_directories(folder + "dir.ini");
             return folder + "dir.ini";
         },
         SIZE_MAX, TReadResult::NotAFile},
    };
    for (const TCase& c : cases) {
        const std::string path = c.Make();
        std::string data = "stale";
        EXPECT_EQ(plat::ReadRegularFile(path, data, c.Cap), c.Result) << c.Name;
        EXPECT_EQ(data, c.Result == TReadResult::Ok ? "[A]\nk=v\n" : "") << c.Name;
        const TMemIniFile ini(path);
        const bool unreadable = c.Result == TReadResult::NotAFile;
        EXPECT_EQ(ini.Loaded(), !unreadable) << c.Name;
        EXPECT_FALSE(ini.TooLarge()) << c.Name;
    }
    // The store's cap, at the byte.
    const std::string big = folder + "big.ini";
    WriteFile(big, "[A]\nk=v\n");
    std::filesystem::resize_file(big, plat::kMaxIniFileBytes);
    EXPECT_TRUE(TMemIniFile(big).Loaded());
    EXPECT_EQ(TMemIniFile(big).ReadString("A", "k", ""), "v");
    std::filesystem::resize_file(big, plat::kMaxIniFileBytes + 1);
    EXPECT_FALSE(TMemIniFile(big).Loaded());
    EXPECT_TRUE(TMemIniFile(big).TooLarge());
}

// A store is never written larger than the cap of what is read back: such a
// save fails (EFBIG) and keeps the old file; one of exactly the cap is written
// and read again. Rename points the store at another file, reading it or not.
TEST(IniFile, NoSaveIsLargerThanWhatIsRead) {
    const std::string file = Folder() + "Custom.ini";
    WriteFile(file, "[Old]\nk=1\n");
    TMemIniFile ini;
    ini.Rename(file, false);
    EXPECT_FALSE(ini.SectionExists("Old"));
    // "[A]\nk=" + value + "\n\n": 8 bytes around the value.
    ini.WriteString("A", "k", std::string(static_cast<size_t>(plat::kMaxIniFileBytes) - 8 + 1, 'x'));
    errno = 0;
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(ReadFile(file), "[Old]\nk=1\n");
    ini.WriteString("A", "k", std::string(static_cast<size_t>(plat::kMaxIniFileBytes) - 8, 'x'));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(std::filesystem::file_size(file), static_cast<uintmax_t>(plat::kMaxIniFileBytes));
    TMemIniFile back;
    back.Rename(file, true);
    EXPECT_TRUE(back.Loaded());
    EXPECT_EQ(back.ReadString("A", "k", "").size(), static_cast<size_t>(plat::kMaxIniFileBytes) - 8);
}

// A save that dies before it is complete leaves the old file whole.
TEST(IniFile, InterruptedSaveKeepsOldFile) {
    const std::string folder = Folder();
    const std::string file = folder + "Config.ini";
    WriteFile(file, "[General]\nLang=English\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::SetBeforeReplaceHook([](const std::string&) { _exit(3); });
        TMemIniFile ini(file);
        ini.WriteString("General", "Lang", std::string(100000, 'x'));
        ini.UpdateFile();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3); // the child died inside the save
    EXPECT_EQ(TMemIniFile(file).ReadString("General", "Lang", ""), "English");
    // And a save into a folder that is gone fails without throwing.
    TMemIniFile lost(folder + "missing/Config.ini");
    lost.WriteString("a", "b", "c");
    EXPECT_FALSE(lost.UpdateFile());
}

} // namespace
