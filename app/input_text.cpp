/*
 * Builds and runs the modal dialog that asks for a text and its look. The installed callback
 * fetches the one form through InputTextForm and calls Execute, which loads the caller's values
 * into the controls, waits in ShowModal and writes them back after OK only. Meanwhile the font and
 * colour handlers restyle the edit, so it previews those choices. All controls are placed in
 * 96-dpi units; the constructor records that layout before the first scaling, and later scalings
 * start from the record.
 */
#include "app/input_text.h"

#include <cmath>

#include "app/frm_editor.h"
#include "app/language.h"
#include "app/main_form.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/check_box.h"
#include "ui/KivUI/color_picker.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/font_picker.h"
#include "ui/KivUI/font_size_picker.h"
#include "ui/KivUI/label.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/std_form.h"

namespace app {

using namespace kiv;

namespace {

// AOwner is the form, so FormShow meets the label among its components, where the name forms part
// of the translation key. AParent only decides where it is shown.
TKivLabel* NewLabel(plat::TComponent* AOwner, plat::TWinControl* AParent, const std::string& AName,
                    const std::string& ACaption, int X, int Y, int W, int H) {
    auto* l = new TKivLabel(AOwner);
    l->SetName(AName);
    l->SetBoundsRect(plat::Bounds(X, Y, W, H));
    l->SetCaption(ACaption);
    l->SetParent(AParent);
    return l;
}

// Needs AForm->pnlbottom to exist already. A click just sets the modal result, which ends
// ShowModal and tells Execute which button it was.
TKivButton* NewButton(TFrmInputText* AForm, const std::string& AName, const std::string& ACaption, int X,
                      plat::TModalResult AResult) {
    auto* b = new TKivButton(AForm);
    b->SetName(AName);
    b->SetBoundsRect(plat::Bounds(X, 11, 100, 25));
    b->SetCaption(ACaption);
    b->SetParent(AForm->pnlbottom);
    b->OnClick = [AForm, AResult](plat::TObject*) { AForm->SetModalResult(AResult); };
    b->OnColorSelect = [](plat::TObject*, plat::TColor& AColor) { AColor = 0xFFFFFF; };
    b->OnBorderSelect = [b](plat::TObject*, plat::TColor& AColor) {
        switch (b->BtnStatus()) {
        case bsNormal: AColor = 0xDED9D3; break;
        case bsOver: AColor = 0xDA915B; break;
        case bsDown: AColor = 0xD7A68B; break;
        // In any other state the border colour the button proposed stays.
        default: break;
        }
    };
    return b;
}

// The client size at 96 dpi.
constexpr int kClientWidth = 415;
constexpr int kClientHeight = 239;

} // namespace

// The order matters near the end: controls first, then Loaded, then the layout record, then
// scaling.
TFrmInputText::TFrmInputText(plat::TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(plat::bsNone);
    SetCaption("Input text");
    SetPosition(plat::poMainFormCenter);
    SetClientWidth(kClientWidth);
    SetClientHeight(kClientHeight);

    dfrm1 = new TKivStdForm(this);
    dfrm1->SetCaption("Setting");
    // Without a running application or a main form of this type the decorator simply isn't linked
    // to the shared managers, so the dialog can also be built alone.
    if (auto* main = plat::Application ? dynamic_cast<TFrmKRTMain*>(plat::Application->MainForm()) : nullptr) {
        dfrm1->SetColorManaer(main->KivColorManager1);
        dfrm1->SetCaptionHintManagerLink(main->KivCaptionHintManager1);
    }

    // The border handler of the edit and the pickers keeps what they propose.
    const TKivColorEvent keepBorder = [](plat::TObject*, plat::TColor&) {};

    pnltitle = new TKivPanel(this);
    pnltitle->SetName("pnltitle");
    pnltitle->SetBoundsRect(plat::Bounds(0, 0, 415, 73));
    pnltitle->SetAlign(plat::alTop);
    pnltitle->SetColor(plat::clWhite);
    pnltitle->SetBorders({});
    pnltitle->SetParent(this);
    lbltitle = NewLabel(this, pnltitle, "lbltitle", "Input", 16, 7, 369, 25);
    edittitle = new TKivEdit(this);
    edittitle->SetName("edittitle");
    edittitle->SetBoundsRect(plat::Bounds(16, 37, 385, 25));
    edittitle->Font().SetName("Tahoma");
    edittitle->Font().SetHeight(-11);
    edittitle->Font().SetColor(plat::clBlack);
    edittitle->SetParent(pnltitle);
    edittitle->OnBorderSelect = keepBorder;

    pnlbottom = new TKivPanel(this);
    pnlbottom->SetName("pnlbottom");
    pnlbottom->SetBoundsRect(plat::Bounds(0, 192, 415, 47));
    pnlbottom->SetAlign(plat::alBottom);
    pnlbottom->SetColor(0xF5F5F5);
    pnlbottom->SetBorders({});
    pnlbottom->OnColorSelect = [](plat::TObject*, plat::TColor& AColor) { AColor = 0xFBF9F8; };
    pnlbottom->SetParent(this);
    btncreate = NewButton(this, "btncreate", "Ok", 189, plat::mrOk);
    btncancel = NewButton(this, "btncancel", "Cancel", 301, plat::mrCancel);

    pnlvideo = new TKivPanel(this);
    pnlvideo->SetName("pnlvideo");
    // Fills what the title and button panels leave: 239 - 73 - 47 = 119 units. The lowest row ends
    // at 83 + 25 = 108, so it just fits.
    pnlvideo->SetAlign(plat::alClient);
    pnlvideo->SetColor(plat::clWhite);
    pnlvideo->SetBorders({FbTop, FbBottom});
    pnlvideo->OnBorderSelect = [](plat::TObject*, plat::TColor& AColor) { AColor = plat::clBtnShadow; };
    pnlvideo->SetParent(this);
    lblFont = NewLabel(this, pnlvideo, "lblFont", "Font", 16, 19, 100, 25);
    KivLabel2 = NewLabel(this, pnlvideo, "KivLabel2", "Font color", 16, 50, 100, 25);
    lblfsize = NewLabel(this, pnlvideo, "lblfsize", "Font size", 16, 82, 100, 25);
    cbbfonts = new TKivFontComboBox(this);
    cbbfonts->SetName("cbbfonts");
    cbbfonts->SetBoundsRect(plat::Bounds(122, 19, 239, 25));
    cbbfonts->SetParent(pnlvideo);
    cbbfonts->OnBorderSelect = keepBorder;
    cbbfonts->OnChange = [this](plat::TObject*) { FontPicked(); };
    cbb1 = new TKivColorComboBox(this);
    cbb1->SetName("cbb1");
    cbb1->SetBoundsRect(plat::Bounds(122, 50, 127, 25));
    // Names a user reads ("Window Text"), not the identifiers.
    cbb1->SetColorStyles({cbStandardColors, cbExtendedColors, cbSystemColors, cbPrettyNames});
    cbb1->SetAutoColor(plat::clBlack);
    cbb1->SetShowAutoColor(true);
    cbb1->SetShowMoreColor(true);
    cbb1->SetParent(pnlvideo);
    cbb1->OnBorderSelect = keepBorder;
    cbb1->OnChange = [this](plat::TObject*) { ColorPicked(); };
    cbbfontsize = new TKivFontSizeCombobox(this);
    cbbfontsize->SetName("cbbfontsize");
    cbbfontsize->SetBoundsRect(plat::Bounds(122, 83, 132, 25));
    cbbfontsize->SetParent(pnlvideo);
    cbbfontsize->OnBorderSelect = keepBorder;
    // The edit paints in the picked colour.
    edittitle->OnFontSelect = [this](plat::TObject*, plat::TFont* AFont) {
        if (AFont) AFont->SetColor(cbb1->SelColor());
    };

    OnShow = [this](plat::TObject*) { FormShow(); };
    // The controls are created in code, with no form stream to call Loaded for them, so it is
    // called by hand.
    dfrm1->Loaded();
    cbbfonts->Loaded();
    FormCreate();
    // Built at 96 dpi; the decorator knows the monitor's factor once loaded.
    FLayout.Remember(this, this);
    ScaleTo(dfrm1->Dfactor());
    // Attached last, so that no dpi change can ask for a scaling before the layout is recorded.
    dfrm1->OnDpiChange = [this](plat::TObject*) { ScaleTo(dfrm1->Dfactor()); };
}

void TFrmInputText::ScaleTo(double AFactor) {
    FLayout.ScaleTo(AFactor);
    // Laid out for this size: the desktop sizes it no smaller (the limits are
    // 96-dpi units that the decorator scales down; its caption does not scale
    // with the rest, so they follow the size at each factor).
    dfrm1->FixSize().MinWidth = static_cast<int>(std::ceil(Width() / AFactor));
    dfrm1->FixSize().MinHeight = static_cast<int>(std::ceil(Height() / AFactor));
}

// Starts the font picker on the edit's own face; Execute later replaces it with the caller's.
void TFrmInputText::FormCreate() {
    cbbfonts->SetFontName(edittitle->Font().Name());
}

// Runs at every showing, so the captions follow the language in use at that time. Each caption
// already present serves as the fallback when the language has no entry.
void TFrmInputText::FormShow() {
    Font().SetCharset(LangDefaultCharset());
    Font().SetName(LangDefaultFontName());
    Font().SetSize(dfrm1->GetFontValueByDPI(LangDefaultFontSize()));
    Font().SetStyle({});
    dfrm1->SetCaption(ReadLangText("Translation", "FrmInputText.Caption", dfrm1->Caption()));
    dfrm1->CaptionSet().Font().Assign(Font());
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* c = dynamic_cast<plat::TControl*>(Components(i));
        if (!c || c->Name().empty()) continue;
        // Only buttons, labels and check boxes are translated. The edit and the pickers must be
        // left out, as their text is the value Execute has just put in.
        if (dynamic_cast<TKivButton*>(c) || dynamic_cast<TKivLabel*>(c) || dynamic_cast<TKivCheckBox*>(c))
            c->SetCaption(ReadLangText("Translation", "TFrmSet." + c->Name() + ".caption", c->Text()));
    }
    // Comes after the loop because this label has a key of its own, which has to win over the
    // general one.
    lbltitle->SetCaption(ReadLangText("Translation", "FrmInputText.lbltitle.Caption", "Input"));
}

// The sizes on offer depend on the face, so the size picker is told too, and the edit is redrawn
// in the new font.
void TFrmInputText::FontPicked() {
    cbbfontsize->SetFontName(cbbfonts->FontName());
    edittitle->Font().SetName(cbbfonts->FontName());
    edittitle->UpdateControlCanvas();
}

void TFrmInputText::ColorPicked() {
    edittitle->Font().SetColor(cbb1->SelColor());
    edittitle->UpdateControlCanvas();
}

// AFont and AText change only after OK; on Cancel both are as the caller passed them. The face is
// given to the size picker before the size, since its list belongs to the face.
bool TFrmInputText::Execute(plat::TFont& AFont, std::string& AText) {
    cbbfonts->SetFontName(AFont.Name());
    cbbfontsize->SetFontName(AFont.Name());
    cbbfontsize->SetFontSize(AFont.Size());
    // A face fontconfig only substitutes has no list of sizes: show the size as it is.
    if (cbbfontsize->ItemCount() == 0) cbbfontsize->SetText(std::to_string(AFont.Size()));
    cbb1->SetSelColor(AFont.Color());
    edittitle->Font().SetName(AFont.Name());
    edittitle->Font().SetColor(AFont.Color());
    edittitle->SetText(AText);
    if (ShowModal() != plat::mrOk) return false;
    // An empty font name keeps the face the text had.
    if (!cbbfonts->FontName().empty()) AFont.SetName(cbbfonts->FontName());
    // An emptied size field keeps the size the text had.
    if (cbbfontsize->FontSize() > 0) AFont.SetSize(cbbfontsize->FontSize());
    AFont.SetColor(cbb1->SelColor());
    AText = edittitle->Text();
    return true;
}

TFrmInputText* InputTextForm() {
    static TFrmInputText* form = nullptr;
    // The application object frees it with itself (tests make new ones).
    if (!form || !plat::IsControlAlive(form)) form = new TFrmInputText(plat::Application);
    return form;
}

void InstallInputTextDialog() {
    // The form is looked up at each call, not here, so installing creates no window and a freed
    // form is replaced when the dialog is next opened.
    TextInputDialog() = [](plat::TFont& AFont, std::string& AText) { return InputTextForm()->Execute(AFont, AText); };
}

} // namespace app
