// Language files and the text lookup: the current language file, then
// "English.ini" beside it, then the caller's built-in default.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pui {
class TUiContainer;
class TUiForm;
} // namespace pui

namespace app {

struct TConfig;

// A present but empty value counts as missing.
std::string ReadLangText(const std::string& ASection, const std::string& AKey, const std::string& ADefault);
void ReloadLangFile();
uint8_t LangDefaultCharset();
std::string LangDefaultFontName();
int LangDefaultFontSize();
// False (nothing changed) when AFileName does not exist. Else the PUI default
// store's font takes the language's charset, name and size, and the toolkit's
// standard texts are read again.
bool SetUiLanguage(const std::string& AFileName);
// The PUI message box's captions by type and by button from the language.
void LoadUiStdTexts();
// Captions of the named labels, buttons and check boxes inside AContainer
// ("<prefix>.<Name>.caption") and hints of its named controls that show one
// ("<prefix>.<Name>.Hint"); the prefix is AContainer's name when APrefix is empty.
void CtrlLocalize(pui::TUiContainer* AContainer, const std::string& ASection, const std::string& APrefix);
// CtrlLocalize, then the title ("Translation", "<Name>.caption") and the
// hints of the caption buttons and of the title bar's menu, support and news buttons.
void LocalizeUiForm(pui::TUiForm* AForm, const std::string& ASection, const std::string& APrefix);
// Sees every section and key that ReadLangText is asked for (the check that
// English.ini holds every key the windows read); it runs under the texts'
// lock, so it reads no text itself. Null stops it.
using TLangKeyObserver = std::function<void(const std::string& ASection, const std::string& AKey)>;
void SetLangKeyObserver(TLangKeyObserver AObserver);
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
