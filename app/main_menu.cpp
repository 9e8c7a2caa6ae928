// The main window's menu: links to the maker's pages, the languages and the
// about box.
#include "app/about.h"
#include "app/config.h"
#include "app/data_module.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/util/pallo_registry.h"
#include "app/util/utils.h"
#include "platform/rtl/ini_file.h"

namespace app {

using namespace pui;

namespace {

// Marks the language entries of the menu. MenuSelected tests the fixed names first and then this
// tag, so an item with neither is ignored.
constexpr intptr_t kLangTag = 100;

// Name serves twice: as the key of the caption in the "Translation" section and as the item name
// MenuSelected matches. Value is the registry value that may replace the address in Default.
struct TLinkItem {
    const char* Name;
    const char* Caption;
    const char* Value;
    const char* Default;
};

const TLinkItem kLinks[] = {
    {"pmHelp", "Help Online", "helpurl", "https://www.pallo.invalid/help/video-converter.html"},
    {"pmHome", "Home Page", "homepage", "https://www.pallo.invalid/video-converter.html"},
    {"pmContact", "Contact us", "contacturl", "https://www.pallo.invalid/contact.html"},
    {"pmDownload", "Download YouTube Videos", "downloadurl", "https://video-downloader.pallo.invalid/"},
};

constexpr const char* kTranslatePage = "https://www.pallo.invalid/translate.html";

} // namespace

// Can be called again after a language change: the popup and its handler are made once, while the
// entries are cleared and filled anew from the current texts.
void TKRTMain::BuildMainMenu() {
    if (!pmsys) {
        pmsys.reset(TUiControl::Create<TUiPopupMenu>());
        pmsys->OnMenuSelected = [this](plat::TObject* Sender) { MenuSelected(Sender); };
        pmsys->ItemMargins.Left = 10;
        pmsys->ItemMargins.Right = 18;
        pmsys->MinWidth = 160;
    }
    pmsys->Clear();
    auto item = [](TUiSubMenu* Menu, const char* Name, const std::string& Caption) {
        TUiMenuItem* i = Menu->AddItem();
        i->SetName(Name);
        i->SetCaption(Caption);
        return i;
    };
    for (const TLinkItem& l : kLinks)
        item(pmsys.get(), l.Name, ReadLangText("Translation", l.Name, l.Caption));
    pmsys->AddLine();
    TUiSubMenu* langs = pmsys->AddSubmenu();
    langs->SetName("pmLang");
    langs->SetCaption(ReadLangText("Translation", "pmLang", "Languages"));
    for (const std::string& lang : Langs) {
        TUiMenuItem* i = langs->AddItem();
        i->SetCaption(GetLangName(Config.AppPath, lang));
        // The hint carries the language's key for MenuSelected, since the caption holds just its
        // display name. That is why showing the hint is switched off.
        i->SetHint(lang);
        i->SetAutoCheck(true);
        i->SetShowHint(false);
        i->SetGroupIndex(0);
        i->LayerContent()->ChildInterval = 5;
        i->SetChecked(lang == Config.Language);
        i->SetTag(kLangTag);
    }
    TUiMenuItem* translate = item(langs, "TranslateTo", ReadLangText("Message", "TranslateTo", "Translate to.."));
    translate->LayerContent()->Margins.Left = 30;
    pmsys->AddLine();
    item(pmsys.get(), "pmAbout", ReadLangText("Translation", "pmAbout", "About.."));
}

void TKRTMain::BtnMenuClick() {
    if (!pmsys || !BtnMenu) return;
    // The point (0, Height) is the button's lower left corner, so the menu opens right below it.
    const plat::TPoint p = BtnMenu->ClientToScreen({0, BtnMenu->Height()});
    pmsys->Popup(p.X, p.Y, GetWnd());
}

void TKRTMain::OpenProductLink(const std::string& AValueName, const std::string& ADefault) {
    // A registry value wins over the built-in address; a missing or blank one, such as "  ", falls
    // back to ADefault.
    std::string url = ReadRegValueTextOrEmpty(HKEY_LOCAL_MACHINE, kProductRegKey, AValueName, true);
    if (plat::Trim(url).empty()) url = ADefault;
    OpenUrl(url);
}

void TKRTMain::ShowAbout() {
    TUiPtr<TFrmFRAbout> about(TUiControl::Create<TFrmFRAbout>());
    about->CreateWnd(GetWnd(), plat::poDefault);
    // A set hook takes the place of the modal run. The form is released when this method returns,
    // so the hook must not keep the pointer.
    if (OnAboutShown)
        OnAboutShown(about.get());
    else
        about->ShowModal();
}

void TKRTMain::MenuSelected(plat::TObject* Sender) {
    auto* item = dynamic_cast<TUiControl*>(Sender);
    if (!item) return;
    const std::string& name = item->Name();
    for (const TLinkItem& l : kLinks)
        if (name == l.Name) return OpenProductLink(l.Value, l.Default);
    if (name == "TranslateTo") return OpenUrl(kTranslatePage);
    if (name == "pmAbout") return ShowAbout();
    if (item->Tag() != kLangTag) return;
    try {
        const std::string lang = item->Hint();
        if (lang == Config.Language) return;
        // The text is read and shown before SetLang, so the notice still comes from the language
        // in use until now.
        ShowThemedMessage(mtInformation,
                          ReadLangText("Lang", "ChangeLang", "To take the change effect, please restart the software."),
                          TMsgDlgButtons{mbOK}, GetWnd());
        SetLang(Config, lang);
    } catch (...) {
    }
}

} // namespace app
