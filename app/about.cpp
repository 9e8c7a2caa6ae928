/*
 * Builds a fixed-size dialog out of labels, links and an image, and opens the links through
 * OpenUrl. DoCreate makes the controls with built-in English text, localizes the form, and only
 * then fills in the home page, support address and version. The links keep no resolved target: a
 * click reads the product key or the label's caption at that moment, with the built-in site as the
 * default for the pages.
 */
#include "app/about.h"

#include <cstdio>

#include "app/config.h"
#include "app/language.h"
#include "app/util/utils.h"
#include "platform/rtl/ini_file.h"
#include "platform/vcl/vcl_types.h"

namespace app {

using namespace pui;

void OpenSupportAddress(const std::string& AText) {
    // An '@' is the whole test: " a@b " is trimmed and opened as "mailto:a@b", while text without
    // one goes to OpenUrl as it stands.
    if (AText.find('@') != std::string::npos)
        OpenUrl("mailto:" + plat::Trim(AText));
    else
        OpenUrl(AText);
}

namespace {

TUiLabel* AddLabel(TUiContainer* Parent, const char* Name, int L, int T, int W, int H, const std::string& Text) {
    auto* l = Parent->NewChild<TUiLabel>();
    // Name must not be null; an empty one leaves the label unnamed.
    if (*Name) l->SetName(Name);
    l->SetBound(L, T, W, H);
    l->SetCaption(Text);
    return l;
}

// A label that opens a link: the hyperlink font, the hand cursor, sized to its text.
void MakeLink(TUiLabel* L, std::function<void()> Open) {
    L->Text()->SetFontIndex("hyperlinks");
    L->SetCursor(plat::crHandPoint);
    L->SetAutoSize(true);
    // The click comes long after DoCreate has returned, so Open may capture only values that are
    // still valid then.
    L->OnClick = [Open](plat::TObject*) { Open(); };
}

void OpenProductPage(const char* AValueName, const std::string& APath) {
    OpenUrl(ReadProductRegString(kProductRegKey, AValueName, std::string(kMakerSite) + APath));
}

} // namespace

void TFrmFRAbout::DoCreate() {
    TUiForm::DoCreate();
    SetName("FrmFRAbout");
    SetWidth(466);
    SetHeight(290);
    SetSizeable(false);
    Background()->SetResindex("dialogbackground");
    TUiFormTitle* bar = CaptionCtrl();
    bar->SetHeight(36);
    bar->LayerContent()->Margins.Left = 10;
    bar->SetCaption("About");
    // The casts give both buttons one type, which the braced list needs; a title bar without one
    // of them yields null and is skipped.
    for (TUiControl* b : {static_cast<TUiControl*>(bar->BtnMin()), static_cast<TUiControl*>(bar->BtnMax())})
        if (b) b->SetVisible(false);
    bar->Logo()->SetVisible(false);

    TUiLabel* product = AddLabel(this, "", 20, 50, 310, 25, kProductName);
    TUiFont* f = product->Text()->Font().AddNew(TUiStatusSet{usAll});
    f->Color = plat::clWindowText;
    f->Style = plat::TFontStyles{plat::fsBold};
    f->AddValue = 4;

    AddLabel(this, "lblver", 20, 90, 111, 20, "Current Version:");
    lblverinfo = AddLabel(this, "", 148, 90, 157, 20, "");
    lblverinfo->Text()->Font().AddNew(TUiStatusSet{usAll})->Color = plat::clGreen;
    lblverinfo->SetAutoSize(true);
    AddLabel(this, "lblemail", 20, 116, 111, 20, "Support Email:");
    lblsupport = AddLabel(this, "", 148, 116, 157, 20, "");
    // The caption is still empty here, so the address is read at the click and not captured now.
    MakeLink(lblsupport, [this] { OpenSupportAddress(lblsupport->Caption()); });
    AddLabel(this, "lblhome", 20, 144, 111, 20, "HomePage:");
    lblweb = AddLabel(this, "", 148, 144, 157, 20, "");
    // The caption may be a bare host name, so the click reads the same "Homepage" value again with
    // the full site as its default.
    MakeLink(lblweb, [] { OpenProductPage("Homepage", "/"); });
    TUiLabel* notice = AddLabel(this, "", 20, 260, 409, 18, kMakerNotice);
    notice->SetAnchors(TUiCtrlAlignSet{ulLeft, ulRight, ulBottom});
    struct TLink {
        const char* Name;
        int L, W, H;
        const char* Text;
        const char* Value;
        const char* Path;
    };
    for (const TLink& k : {TLink{"lblPolicy", 20, 105, 20, "Privacy Policy", "Privacy Policy", "/privacy.html"},
                           TLink{"lblUninstall", 148, 132, 18, "Uninstall Instruction", "Uninstall Instruction",
                                 "/how-to-uninstall-pallosoft-product.html"},
                           TLink{"lblEula", 303, 137, 18, "EULA", "EULA", "/eula.html"}}) {
        TUiLabel* l = AddLabel(this, k.Name, k.L, 200, k.W, k.H, k.Text);
        // The table lives only as long as the loop, so the handler takes copies: a pointer to a
        // string literal and an owned path, never k itself.
        const char* value = k.Value;
        const std::string path = k.Path;
        MakeLink(l, [value, path] { OpenProductPage(value, path); });
        l->SetAutoHint(true);
    }
    auto* image = NewChild<TUiImage>();
    image->SetBound(330, 70, 100, 100);
    image->Background()->SetResindex("about");

    // Localizing comes before the three captions below, so it cannot replace the values they set.
    LocalizeUiForm(this, "Translation", "");
    lblweb->SetCaption(ReadProductRegString(kProductRegKey, "Homepage", kMakerHostText));
    lblsupport->SetCaption(ReadProductRegString(kProductRegKey, "support", kSupportEmail));
    const TFixedFileInfo& v = Config.AppInfo;
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v.dwFileVersionMS >> 16, v.dwFileVersionMS & 0xFFFF,
                  v.dwFileVersionLS >> 16, v.dwFileVersionLS & 0xFFFF);
    lblverinfo->SetCaption(text);
}

} // namespace app
