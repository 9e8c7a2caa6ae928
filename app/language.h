// Language files and the text lookup: the current language file, then
// "English.ini" beside it, then the caller's built-in default.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace app {

struct TConfig;

// A present but empty value counts as missing.
std::string ReadLangText(const std::string& ASection, const std::string& AKey, const std::string& ADefault);
void ReloadLangFile();
uint8_t LangDefaultCharset();
std::string LangDefaultFontName();
int LangDefaultFontSize();
// False (nothing changed) when AFileName does not exist.
bool SetUiLanguage(const std::string& AFileName);
// The current language file ("" before the first switch).
std::string CurrentLangFile();
// Called after each successful switch: the toolkits take their fonts and
// standard texts from the new language there.
void SetUiLanguageLoadedHandler(std::function<void()> AHandler);
// Forgets both stores and the current file (tests start from nothing).
void ResetLanguageState();

// AppPath + "Languages/".
std::string LanguageFolder(const std::string& AAppPath);
// Base names of the "*.ini" files of the language folder, sorted by name.
std::vector<std::string> InitLangs(const std::string& AAppPath);
// "Lang"/"NativeLanguage" of the file, else ALang itself.
std::string GetLangName(const std::string& AAppPath, const std::string& ALang);
// The user's language id from LC_ALL, LC_MESSAGES or LANG, as four upper-case
// hexadecimal digits ("de_AT" gives 0C07; C and POSIX give 0409).
std::string UserLanguageCode();
// The first language among ALangs whose "LangCode" lists the user's id; else "English".
std::string DetectLanguage(const std::string& AAppPath, const std::vector<std::string>& ALangs);
// Switches to ALang, falling back to English; sets Language and LangFile of AConfig.
void SetLang(TConfig& AConfig, const std::string& ALang);

} // namespace app
