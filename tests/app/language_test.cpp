/*
 * Checks how the program picks its interface language and finds its texts, using small language
 * files written into a test folder. The chosen file is process-wide state: a text is looked up
 * there, then in English.ini, then in the default the caller passes. Locale variables become a
 * four-digit hex code, and detection looks for that code in each listed file's LangCode. The last
 * test leaves the test folder and compares the application's own sources with the shipped
 * English.ini.
 */
#include "app/language.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/config.h"
#include "platform/rtl/ini_file.h"
#include "tests/app/app_test_env.h"

namespace {

using namespace app_test;

// Each test gets three files that differ on purpose: English has no font or charset keys, Deutsch
// is UTF-16 with an empty NoNews, and Alpha has no native name but shares the code 0c07 with
// Deutsch. Changing one of them shifts the expected values in several tests.
class Language : public ::testing::Test {
protected:
    void SetUp() override {
        app::ResetLanguageState();
        FAppPath = Folder();
        FLangs = FAppPath + "Languages/";
        // The locale of the machine running the tests must not decide a result, so a test that
        // needs one sets it itself.
        FEnv.Set("LC_ALL", std::nullopt).Set("LC_MESSAGES", std::nullopt).Set("LANG", std::nullopt);
        WriteFile(FLangs + "English.ini", "[Message]\nNoNews=No unread message\nNewVer=New version\n"
                                          "[Translation]\nLangCode=0409|0809\n");
        WriteFile(FLangs + "Deutsch.ini",
                  Utf16LeFile("[Lang]\r\nNativeLanguage=Deutsch (Österreich)\r\nDefaultFont=DejaVu Sans\r\n"
                              "[Translation]\r\nLangCode=0407|0c07|\r\nDefaultCharSet=RUSSIAN_CHARSET\r\n"
                              "DefaultFontSize=10\r\n"
                              "[Message]\r\nNewVer=Neue Version verfügbar\r\nNoNews=\r\n"));
        WriteFile(FLangs + "Alpha.ini", "[Translation]\nLangCode=0c07\nDefaultCharSet=NOT_A_CHARSET\n");
    }
    // The loaded language outlives the fixture object, so it is dropped here for whatever test
    // runs next in this process.
    void TearDown() override { app::ResetLanguageState(); }

    ScopedEnv FEnv;
    std::string FAppPath, FLangs;
};

TEST_F(Language, FallbackChain) {
    // Nothing loaded: every text is the built-in default.
    EXPECT_EQ(app::ReadLangText("Message", "NewVer", "builtin"), "builtin");
    ASSERT_TRUE(app::SetUiLanguage(FLangs + "Deutsch.ini"));
    EXPECT_EQ(app::ReadLangText("message", "NEWVER", "builtin"), "Neue Version verfügbar");
    EXPECT_EQ(app::ReadLangText("Message", "NoNews", "builtin"), "No unread message"); // empty value falls through
    // No file holds this key, so even an empty default comes back unchanged.
    EXPECT_EQ(app::ReadLangText("Message", "IsWorking", ""), "");
    EXPECT_EQ(app::ReadLangText("Message", "Absent", "builtin"), "builtin");
    // The English store is read once and kept.
    WriteFile(FLangs + "English.ini", "[Message]\nNoNews=changed\n");
    // The look-up of NoNews above had already loaded English.ini, so the rewritten file goes
    // unnoticed.
    EXPECT_EQ(app::ReadLangText("Message", "NoNews", "builtin"), "No unread message");
    // A missing file changes nothing.
    EXPECT_FALSE(app::SetUiLanguage(FLangs + "Missing.ini"));
    EXPECT_EQ(app::CurrentLangFile(), FLangs + "Deutsch.ini");
}

TEST_F(Language, FontAndCharsetDefaults) {
    EXPECT_EQ(app::LangDefaultFontName(), "Tahoma");
    EXPECT_EQ(app::LangDefaultFontSize(), 8);
    int loaded = 0;
    app::SetUiLanguageLoadedHandler([&] { ++loaded; });
    ASSERT_TRUE(app::SetUiLanguage(FLangs + "Deutsch.ini"));
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(app::LangDefaultFontName(), "DejaVu Sans"); // from "Lang"
    EXPECT_EQ(app::LangDefaultFontSize(), 10);            // from "Translation"
    // RUSSIAN_CHARSET by name in the file, 204 as the Windows number.
    EXPECT_EQ(app::LangDefaultCharset(), 204);
    ASSERT_TRUE(app::SetUiLanguage(FLangs + "Alpha.ini"));
    EXPECT_EQ(app::LangDefaultCharset(), 1); // an unknown name keeps the system default
    ASSERT_TRUE(app::SetUiLanguage(FLangs + "English.ini"));
    EXPECT_EQ(app::LangDefaultCharset(), 0); // no key: ANSI_CHARSET
    // The handler refers to the local counter, so it must be gone before this function returns.
    app::SetUiLanguageLoadedHandler(nullptr);
}

TEST_F(Language, ListNamesAndSwitch) {
    // Names come back sorted and without extension, although SetUp wrote English first. Detection
    // relies on this order when two files list the same code.
    EXPECT_EQ(app::InitLangs(FAppPath), (std::vector<std::string>{"Alpha", "Deutsch", "English"}));
    EXPECT_EQ(app::GetLangName(FAppPath, "Deutsch"), "Deutsch (Österreich)");
    // Alpha has no NativeLanguage and Klingon has no file; both are shown under their plain name.
    EXPECT_EQ(app::GetLangName(FAppPath, "Alpha"), "Alpha");
    EXPECT_EQ(app::GetLangName(FAppPath, "Klingon"), "Klingon");

    app::TConfig c;
    c.AppPath = FAppPath;
    app::SetLang(c, "Deutsch");
    EXPECT_EQ(c.Language, "Deutsch");
    EXPECT_EQ(c.LangFile, FLangs + "Deutsch.ini");
    // After a failed switch the config and the active store disagree: Language and the loaded file
    // are English, while LangFile still names Deutsch.ini. Code must not take LangFile for the
    // file in use.
    app::SetLang(c, "Klingon");
    EXPECT_EQ(c.Language, "English");
    EXPECT_EQ(c.LangFile, FLangs + "Deutsch.ini"); // kept from the last good switch
    EXPECT_EQ(app::CurrentLangFile(), FLangs + "English.ini");
}

TEST_F(Language, UserLanguageCodes) {
    struct Case {
        const char* Var;
        const char* Value;
        const char* Code;
    };
    // A code is a Windows language id in upper-case hex: 0C07 is sublanguage 3 times 0x400 plus
    // primary language 07, German. An unknown region falls back to the language's main code (de_XX
    // gives 0407), an unknown language to 0409, and the encoding after the dot plays no part.
    const Case cases[] = {
        {"LANG", "de_AT.UTF-8", "0C07"},
        {"LANG", "de_DE.UTF-8", "0407"},
        {"LANG", "de_XX", "0407"},
        {"LANG", "de", "0407"},
        {"LANG", "en_GB.UTF-8", "0809"},
        {"LANG", "zh_TW.UTF-8", "0404"},
        {"LANG", "pt_BR", "0416"},
        {"LANG", "sr_RS@latin", "241A"},
        {"LANG", "C", "0409"},
        {"LANG", "POSIX", "0409"},
        {"LANG", "C.UTF-8", "0409"},
        {"LANG", "xx_YY", "0409"},
        {"LC_MESSAGES", "fr_CA.UTF-8", "0C0C"},
        {"LC_ALL", "ja_JP.UTF-8", "0411"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.Set(c.Var, c.Value);
        EXPECT_EQ(app::UserLanguageCode(), c.Code) << c.Var << "=" << c.Value;
    }
    ScopedEnv env;
    // Three different answers are on offer, 0407, 040C and 0410, so the result tells which
    // variable was used.
    env.Set("LANG", "de_DE.UTF-8").Set("LC_MESSAGES", "fr_FR.UTF-8").Set("LC_ALL", "it_IT.UTF-8");
    EXPECT_EQ(app::UserLanguageCode(), "0410"); // LC_ALL wins
}

TEST_F(Language, DetectLanguage) {
    const auto langs = app::InitLangs(FAppPath);
    {
        ScopedEnv env;
        env.Set("LANG", "de_DE.UTF-8");
        EXPECT_EQ(app::DetectLanguage(FAppPath, langs), "Deutsch"); // "0407|0c07|" matches 0407
        env.Set("LANG", "de_AT.UTF-8");
        // The locale yields 0C07 and the files say 0c07, so codes match regardless of case.
        EXPECT_EQ(app::DetectLanguage(FAppPath, langs), "Alpha"); // both list 0C07: the first in the list wins
        env.Set("LANG", "ja_JP.UTF-8");
        EXPECT_EQ(app::DetectLanguage(FAppPath, langs), "English"); // no file lists it
        env.Set("LANG", "C");
        EXPECT_EQ(app::DetectLanguage(FAppPath, langs), "English");
    }
    // The list names Deutsch, but there is no such folder to read its codes from.
    EXPECT_EQ(app::DetectLanguage(FAppPath + "nowhere/", {"Deutsch"}), "English");
}

// A language file that is no regular file (a FIFO, a link to /dev/zero) is
// read as an empty one, at once: its name stands for itself, it matches no
// language, and switching to it takes every text from English.ini.
TEST_F(Language, AFileThatIsNoRegularFileReadsAsEmpty) {
    // mkfifo and create_symlink both fail on a path that exists, so the regular files go first.
    std::filesystem::remove(FLangs + "Deutsch.ini");
    ASSERT_EQ(::mkfifo((FLangs + "Deutsch.ini").c_str(), 0600), 0);
    std::filesystem::remove(FLangs + "Alpha.ini");
    std::filesystem::create_symlink("/dev/zero", FLangs + "Alpha.ini");
    const auto langs = app::InitLangs(FAppPath);
    EXPECT_EQ(langs, (std::vector<std::string>{"Alpha", "Deutsch", "English"}));
    EXPECT_EQ(app::GetLangName(FAppPath, "Deutsch"), "Deutsch");
    EXPECT_EQ(app::GetLangName(FAppPath, "Alpha"), "Alpha");
    ScopedEnv env;
    env.Set("LANG", "de_AT.UTF-8");
    // With the files from SetUp this locale finds Alpha; now neither file yields a code.
    EXPECT_EQ(app::DetectLanguage(FAppPath, langs), "English");
    for (const char* name : {"Deutsch", "Alpha"}) {
        app::ResetLanguageState();
        // Switching succeeds here, unlike with a missing file, which is refused and leaves the old
        // language in place.
        ASSERT_TRUE(app::SetUiLanguage(FLangs + name + ".ini")) << name;
        EXPECT_EQ(app::ReadLangText("Message", "NewVer", "builtin"), "New version") << name;
        EXPECT_EQ(app::LangDefaultFontName(), "Tahoma") << name;
    }
}

// Every key the application reads with a literal section and key has a text in English.ini
// (a key built from a literal prefix is not literal).
TEST(EnglishIni, HoldsEveryKeyTheApplicationReads) {
    const std::string source = PALLO_SOURCE_DIR;
    const plat::TMemIniFile english(source + "/data/languages/English.ini");
    // A file that could not be found reads as an empty store, and the loop below would then pass
    // without checking anything.
    ASSERT_FALSE(english.ReadSections().empty());
    for (const auto& section : english.ReadSections())
        for (const auto& key : english.ReadSection(section))
            EXPECT_NE(english.ReadString(section, key, ""), "") << section << "/" << key << " is empty";

    // Group 1 is the section, group 2 the key. The closing [,)] demands that the key literal ends
    // the argument, so "Err" + code is not matched. Since \s also covers line breaks, a call split
    // over lines is found. The raw string needs its own delimiter because the pattern itself
    // contains a parenthesis followed by a quote.
    const std::regex call(R"re(ReadLangText\s*\(\s*"([^"]*)"\s*,\s*"([^"]*)"\s*[,)])re");
    int found = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source + "/app")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string text = ReadFile(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            ++found;
            // The default is empty, so a missing key and an empty text fail alike.
            EXPECT_NE(english.ReadString((*it)[1], (*it)[2], ""), "")
                << entry.path().filename() << ": " << (*it)[1] << "/" << (*it)[2];
        }
    }
    RecordProperty("literal_keys", found);
}

} // namespace
