/*
 * Looks up interface texts by section and key and puts them into the PUI windows, message boxes
 * and edit menu. One process-wide state, guarded by a mutex, holds the current file's path, the
 * parsed stores and two callbacks; public functions take the lock briefly and release it before
 * calling each other, because it is not recursive. A switch stores the path, reloads, sets the
 * default font, rereads the standard texts and runs the loaded handler last. The functions at the
 * end list the language files, match the user's locale against their codes and feed the choice
 * into that switch.
 */
#include "app/language.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/config.h"
#include "app/util/utils.h"
#include "platform/rtl/ini_file.h"
#include "ui/pui/edit.h"
#include "ui/pui/form.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/resource.h"

namespace app {

namespace {

struct TLangState {
    std::mutex Lock;
    std::string CurrentFile;
    // Null until a load finds the file; ReadLangText tries again on each call while it is null.
    std::unique_ptr<plat::TMemIniFile> Current;
    // Survives a change of language; ResetLanguageState is what drops it.
    std::unique_ptr<plat::TMemIniFile> English;
    std::function<void()> OnLoaded;
    TLangKeyObserver Observer;
};

// A function-local static is built on first use, so a lookup made during another file's static
// initialisation still finds a live mutex.
TLangState& State() {
    static TLangState s;
    return s;
}

// The caller holds S.Lock. The old store goes first, so a file that has vanished leaves null and
// not the previous language's texts.
void ReloadLocked(TLangState& S) {
    S.Current.reset();
    if (!S.CurrentFile.empty() && FileExistsEx(S.CurrentFile))
        S.Current = std::make_unique<plat::TMemIniFile>(S.CurrentFile);
}

// Keeps the trailing slash so a file name can be appended: "a/b.ini" gives "a/", and a bare
// "b.ini" gives "".
std::string FolderOf(const std::string& AFile) {
    const auto slash = AFile.rfind('/');
    return slash == std::string::npos ? std::string() : AFile.substr(0, slash + 1);
}

struct TCharsetName {
    const char* Name;
    uint8_t Value;
};
constexpr TCharsetName kCharsets[] = {
    {"ANSI_CHARSET", 0},          {"DEFAULT_CHARSET", 1},   {"SYMBOL_CHARSET", 2},    {"MAC_CHARSET", 77},
    {"SHIFTJIS_CHARSET", 128},    {"HANGEUL_CHARSET", 129}, {"JOHAB_CHARSET", 130},   {"GB2312_CHARSET", 134},
    {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161},   {"TURKISH_CHARSET", 162}, {"HEBREW_CHARSET", 177},
    {"ARABIC_CHARSET", 178},      {"BALTIC_CHARSET", 186},  {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222},
    {"EASTEUROPE_CHARSET", 238},  {"OEM_CHARSET", 255},
};

// The desktop's fonts carry no Windows character set: the default one stands for them.
constexpr uint8_t kSystemCharset = 1;

// Lang is in lower case and Region in upper case, the forms UserLanguageCode folds the locale to
// before it compares.
struct TLangId {
    const char* Lang;
    const char* Region; // "" is the language's default
    const char* Code;
};

// Each language here has a row with an empty region. A new language needs one too, or its unlisted
// regions end at 0409.
constexpr TLangId kLangIds[] = {
    {"ar", "", "0401"},   {"ar", "SA", "0401"}, {"ar", "EG", "0C01"}, {"ar", "AE", "3801"}, {"be", "", "0423"},
    {"bg", "", "0402"},   {"bn", "", "0445"},   {"ca", "", "0403"},   {"cs", "", "0405"},   {"da", "", "0406"},
    {"de", "", "0407"},   {"de", "DE", "0407"}, {"de", "CH", "0807"}, {"de", "AT", "0C07"}, {"de", "LU", "1007"},
    {"de", "LI", "1407"}, {"el", "", "0408"},   {"en", "", "0409"},   {"en", "US", "0409"}, {"en", "GB", "0809"},
    {"en", "AU", "0C09"}, {"en", "CA", "1009"}, {"en", "NZ", "1409"}, {"en", "IE", "1809"}, {"en", "ZA", "1C09"},
    {"en", "IN", "4009"}, {"es", "", "0C0A"},   {"es", "ES", "0C0A"}, {"es", "MX", "080A"}, {"es", "AR", "2C0A"},
    {"es", "CO", "240A"}, {"es", "CL", "340A"}, {"es", "US", "540A"}, {"et", "", "0425"},   {"eu", "", "042D"},
    {"fa", "", "0429"},   {"fi", "", "040B"},   {"fr", "", "040C"},   {"fr", "FR", "040C"}, {"fr", "BE", "080C"},
    {"fr", "CA", "0C0C"}, {"fr", "CH", "100C"}, {"fr", "LU", "140C"}, {"gl", "", "0456"},   {"he", "", "040D"},
    {"hi", "", "0439"},   {"hr", "", "041A"},   {"hu", "", "040E"},   {"hy", "", "042B"},   {"id", "", "0421"},
    {"is", "", "040F"},   {"it", "", "0410"},   {"it", "CH", "0810"}, {"ja", "", "0411"},   {"ka", "", "0437"},
    {"kk", "", "043F"},   {"ko", "", "0412"},   {"lt", "", "0427"},   {"lv", "", "0426"},   {"mk", "", "042F"},
    {"ms", "", "043E"},   {"nb", "", "0414"},   {"nl", "", "0413"},   {"nl", "BE", "0813"}, {"nn", "", "0814"},
    {"no", "", "0414"},   {"pl", "", "0415"},   {"pt", "", "0416"},   {"pt", "BR", "0416"}, {"pt", "PT", "0816"},
    {"ro", "", "0418"},   {"ru", "", "0419"},   {"sk", "", "041B"},   {"sl", "", "0424"},   {"sq", "", "041C"},
    {"sr", "", "241A"},   {"sv", "", "041D"},   {"sv", "FI", "081D"}, {"th", "", "041E"},   {"tr", "", "041F"},
    {"uk", "", "0422"},   {"vi", "", "042A"},   {"zh", "", "0804"},   {"zh", "CN", "0804"}, {"zh", "TW", "0404"},
    {"zh", "HK", "0C04"}, {"zh", "SG", "1004"}, {"zh", "MO", "1404"},
};

// One repaint when the texts are in.
class TUpdateBracket {
public:
    // AControl must not be null and must outlive the bracket; the destructor then ends the update
    // on early returns and exceptions as well.
    explicit TUpdateBracket(pui::TUiControl* AControl) : FControl(AControl) { FControl->BeginUpdate(); }
    ~TUpdateBracket() { FControl->EndUpdate(); }
    // A copy would call EndUpdate a second time for one BeginUpdate.
    TUpdateBracket(const TUpdateBracket&) = delete;
    TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
    pui::TUiControl* FControl;
};

} // namespace

// The lock is held for the whole lookup, since a switch on another thread would otherwise destroy
// a store while it is being read.
std::string ReadLangText(const std::string& ASection, const std::string& AKey, const std::string& ADefault) {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    // Told before the lookup, so keys that end in the caller's default are reported too.
    if (s.Observer) s.Observer(ASection, AKey);
    if (!s.Current) ReloadLocked(s);
    // The empty default makes a missing key and an empty value look the same, and both go on to
    // the English store.
    std::string text = s.Current ? s.Current->ReadString(ASection, AKey, "") : std::string();
    if (text.empty()) {
        // Made at most once, on the first miss that finds the file; kept from then on.
        if (!s.English) {
            // "x/Languages/German.ini" leads to "x/Languages/English.ini". With no current file
            // the name is relative, so it is sought in the working directory.
            const std::string english = FolderOf(s.CurrentFile) + "English.ini";
            if (FileExistsEx(english)) s.English = std::make_unique<plat::TMemIniFile>(english);
        }
        if (s.English) text = s.English->ReadString(ASection, AKey, "");
    }
    return text.empty() ? ADefault : text;
}

// Rereads the current file only; the English store stays as loaded, and texts already set on
// controls change when they are localized again.
void ReloadLangFile() {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    ReloadLocked(s);
}

// Parses the file afresh, without using the shared store, and holds no lock while doing so. A file
// without the key counts as ANSI_CHARSET and gives 0, whereas no file or an unknown name gives
// kSystemCharset, 1.
uint8_t LangDefaultCharset() {
    std::string file = CurrentLangFile();
    if (file.empty() || !FileExistsEx(file)) return kSystemCharset;
    const plat::TMemIniFile ini(file);
    const std::string name = plat::Trim(ini.ReadString("Translation", "DefaultCharSet", "ANSI_CHARSET"));
    for (const auto& c : kCharsets)
        if (plat::SameText(name, c.Name)) return c.Value;
    return kSystemCharset;
}

// Reads the loaded store as it is: unlike ReadLangText it neither retries a load nor asks the
// English file. A value under "Lang" wins over one under "Translation".
std::string LangDefaultFontName() {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    if (!s.Current) return "Tahoma";
    const char* section = s.Current->ValueExists("Lang", "DefaultFont") ? "Lang" : "Translation";
    return s.Current->ReadString(section, "DefaultFont", "Tahoma");
}

int LangDefaultFontSize() {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    if (!s.Current) return 8;
    // The section is chosen separately from the font name's, so a file may keep the name in one
    // section and the size in the other.
    const char* section = s.Current->ValueExists("Lang", "DefaultFontSize") ? "Lang" : "Translation";
    return s.Current->ReadInteger(section, "DefaultFontSize", 8);
}

bool SetUiLanguage(const std::string& AFileName) {
    // Tested before the state is touched, so a failed switch leaves the language in force.
    if (!FileExistsEx(AFileName)) return false;
    std::function<void()> onLoaded;
    {
        auto& s = State();
        std::lock_guard lock(s.Lock);
        s.CurrentFile = AFileName;
        ReloadLocked(s);
        // Copied under the lock and called after its release, because a handler that reads texts
        // would otherwise block on the mutex its own thread holds.
        onLoaded = s.OnLoaded;
    }
    // Without a default store only the font step is skipped. The three getters below lock for
    // themselves, so the block above has to be closed by now.
    if (pui::TUiResources* store = pui::UiDefaultResources()) {
        plat::TFont& font = store->DefaultFont();
        font.SetCharset(LangDefaultCharset());
        font.SetName(LangDefaultFontName());
        font.SetSize(LangDefaultFontSize());
    }
    LoadUiStdTexts();
    if (onLoaded) onLoaded();
    return true;
}

void LoadUiStdTexts() {
    using namespace pui;
    struct TText {
        const char* Section;
        const char* Key;
        const char* Default;
    };
    static constexpr std::pair<TMsgDlgType, TText> kCaptions[] = {
        {mtWarning, {"Translation", "Warning", "Warning"}},
        {mtInformation, {"Translation", "Information", "Information"}},
        {mtError, {"Translation", "Error", "Error"}},
        {mtConfirmation, {"Translation", "Confirm", "Confirm"}},
    };
    static constexpr std::pair<TMsgDlgBtn, TText> kButtons[] = {
        {mbYes, {"GUI", "ButtonYes", "Yes"}},
        {mbNo, {"GUI", "ButtonNo", "No"}},
        {mbOK, {"GUI", "ButtonOk", "Ok"}},
        {mbCancel, {"GUI", "ButtonCancel", "Cancel"}},
        {mbAbort, {"GUI", "ButtonAbort", "Abort"}},
        {mbRetry, {"GUI", "ButtonRetry", "Retry"}},
        {mbIgnore, {"GUI", "ButtonIgnore", "Ignore"}},
        {mbAll, {"GUI", "ButtonAll", "All"}},
        {mbNoToAll, {"GUI", "ButtonNotAll", "Not to all"}},
        {mbYesToAll, {"GUI", "ButtonYesAll", "Yes to all"}},
        {mbHelp, {"GUI", "ButtonHelp", "Help"}},
        {mbClose, {"GUI", "ButtonClose", "Close"}},
    };
    for (const auto& [type, t] : kCaptions)
        MsgDlgCaptions.at(type) = ReadLangText(t.Section, t.Key, t.Default);
    for (const auto& [button, t] : kButtons)
        MsgDlgButtonCaptions.at(button) = ReadLangText(t.Section, t.Key, t.Default);
    // Matched to EditMenuCaptions() by index, so the order of the rows matters and there must be
    // at least as many rows as captions.
    static constexpr TText kEditMenu[] = {{"Edit", "pmUndo", "Undo"},     {"Edit", "pmCut", "Cut"},
                                          {"Edit", "pmCopy", "Copy"},     {"Edit", "pmPaste", "Paste"},
                                          {"Edit", "pmDelete", "Delete"}, {"Edit", "pmselectall", "Select All"}};
    for (size_t i = 0; i < EditMenuCaptions().size(); ++i)
        EditMenuCaptions()[i] = ReadLangText(kEditMenu[i].Section, kEditMenu[i].Key, kEditMenu[i].Default);
}

// The callback returns false on every path, so the search never reports a match and serves as a
// walk over the children.
void CtrlLocalize(pui::TUiContainer* AContainer, const std::string& ASection, const std::string& APrefix) {
    if (!AContainer) return;
    const std::string prefix = APrefix.empty() ? AContainer->Name() : APrefix;
    TUpdateBracket bracket(AContainer);
    AContainer->SearchChild([&](pui::TUiControl* c) {
        // Without a name there is no key to build.
        if (c->Name().empty()) return false;
        // The present caption is the default, so a key found in neither file leaves it unchanged.
        // With prefix "Main" and a label named "LblSize" the key is "Main.LblSize.caption".
        if (auto* label = dynamic_cast<pui::TUiCustomLabel*>(c))
            label->SetCaption(ReadLangText(ASection, prefix + "." + c->Name() + ".caption", label->Caption()));
        if (c->ShowHint()) c->SetHint(ReadLangText(ASection, prefix + "." + c->Name() + ".Hint", c->Hint()));
        return false;
    });
    AContainer->ParentChanged();
}

// ASection and APrefix serve the children only; the title's key comes from the form's own name,
// under "Translation".
void LocalizeUiForm(pui::TUiForm* AForm, const std::string& ASection, const std::string& APrefix) {
    if (!AForm) return;
    TUpdateBracket bracket(AForm);
    CtrlLocalize(AForm, ASection, APrefix);
    if (pui::TUiFormTitle* title = AForm->CaptionCtrl()) {
        title->SetCaption(ReadLangText("Translation", AForm->Name() + ".caption", title->Caption()));
        if (auto* b = title->BtnMin()) b->SetHint(ReadLangText("GUI", "ButtonMinimize", "Minimize"));
        // The maximize button carries two hints, one to maximize and one to restore, so both are
        // set here.
        if (auto* b = title->BtnMax()) {
            b->SetHint(ReadLangText("GUI", "ButtonMaximize", "Maximize"));
            b->SetrestorHint(ReadLangText("GUI", "ButtonRestore", "Restore"));
        }
        if (auto* b = title->BtnClose()) b->SetHint(ReadLangText("GUI", "ButtonClose", "Close"));
        // Found by name among the title's children, and skipped where the title has none.
        if (auto* b = title->FindChild<pui::TUiButton>("BtnMenu"))
            b->SetHint(ReadLangText("GUI", "ButtonMenu", "Menu"));
        if (auto* b = title->FindChild<pui::TUiButton>("BtnSupport"))
            b->SetHint(ReadLangText("GUI", "ButtonSupport", "Support"));
        if (auto* b = title->FindChild<pui::TUiButton>("BtnNews"))
            b->SetHint(ReadLangText("GUI", "ButtonNews", "News"));
    }
}

// Waits for a lookup in progress, so once this returns the old observer is no longer running.
void SetLangKeyObserver(TLangKeyObserver AObserver) {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    s.Observer = std::move(AObserver);
}

// Returns a copy, which a later switch cannot change under the caller.
std::string CurrentLangFile() {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    return s.CurrentFile;
}

// A switch that has already copied the old handler still calls that one.
void SetUiLanguageLoadedHandler(std::function<void()> AHandler) {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    s.OnLoaded = std::move(AHandler);
}

// The observer and the loaded handler stay installed.
void ResetLanguageState() {
    auto& s = State();
    std::lock_guard lock(s.Lock);
    s.CurrentFile.clear();
    s.Current.reset();
    s.English.reset();
}

// No separator is added between the two, so AAppPath must end in one.
std::string LanguageFolder(const std::string& AAppPath) {
    return AAppPath + "Languages/";
}

std::vector<std::string> InitLangs(const std::string& AAppPath) {
    std::vector<std::string> langs;
    std::error_code ec;
    // The error_code forms do not throw for a missing folder: the list is then empty, and an error
    // midway keeps the names found so far.
    for (std::filesystem::directory_iterator it(LanguageFolder(AAppPath), ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() == ".ini") langs.push_back(p.stem().string());
    }
    // Directory order is unspecified, and DetectLanguage takes the first match, so sorting makes
    // its choice repeatable.
    std::sort(langs.begin(), langs.end());
    return langs;
}

std::string GetLangName(const std::string& AAppPath, const std::string& ALang) {
    const std::string file = LanguageFolder(AAppPath) + ALang + ".ini";
    if (!FileExistsEx(file)) return ALang;
    return plat::TMemIniFile(file).ReadString("Lang", "NativeLanguage", ALang);
}

std::string UserLanguageCode() {
    std::string locale;
    // The first variable that is set and not empty decides; an empty LC_ALL is passed over.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) {
            locale = v;
            break;
        }
    // "de_AT.UTF-8@euro": language, region; encoding and modifier do not count.
    locale = locale.substr(0, locale.find_first_of(".@"));
    const auto sep = locale.find_first_of("_-");
    const std::string lang = plat::LowerCase(locale.substr(0, sep));
    const std::string region = sep == std::string::npos ? std::string() : plat::UpperCase(locale.substr(sep + 1));
    const char* fallback = "0409";
    // "de_AT" passes the plain "de" row, which sets the fallback to 0407, then matches AT and
    // returns 0C07. "de_BE" finds no region and ends with 0407; an unknown language keeps 0409. A
    // bare "de" matches the empty region at once.
    for (const auto& id : kLangIds) {
        if (lang != id.Lang) continue;
        if (region == id.Region) return id.Code;
        if (id.Region[0] == '\0') fallback = id.Code;
    }
    return fallback;
}

std::string DetectLanguage(const std::string& AAppPath, const std::vector<std::string>& ALangs) {
    std::string result = "English";
    const std::string code = UserLanguageCode();
    try {
        for (const auto& name : ALangs) {
            const std::string file = LanguageFolder(AAppPath) + name + ".ini";
            if (!FileExistsEx(file)) continue;
            const std::string codes =
                plat::LowerCase(plat::TMemIniFile(file).ReadString("Translation", "LangCode", ""));
            size_t pos = 0;
            // Splits at each bar: "0407|0c07" is compared as "0407" from position 0 and "0c07"
            // from position 5, and then pos is 10, past the end. SameText ignores case, so the
            // lowered codes match the upper-case id.
            while (pos < codes.size()) {
                auto bar = codes.find('|', pos);
                if (bar == std::string::npos) bar = codes.size();
                if (plat::SameText(plat::Trim(codes.substr(pos, bar - pos)), code)) return name;
                pos = bar + 1;
            }
        }
    } catch (...) {
        // A file that cannot be read ends the search.
    }
    return result;
}

void SetLang(TConfig& AConfig, const std::string& ALang) {
    const std::string path = LanguageFolder(AConfig.AppPath) + ALang + ".ini";
    // SetUiLanguage tests for the file itself, and a failed try has changed nothing before English
    // is tried.
    if (SetUiLanguage(path)) {
        AConfig.LangFile = path;
        AConfig.Language = ALang;
    } else {
        SetUiLanguage(LanguageFolder(AConfig.AppPath) + "English.ini");
        AConfig.Language = "English";
    }
}

} // namespace app
