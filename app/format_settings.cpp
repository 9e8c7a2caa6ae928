/*
 * A modal dialog in which the user makes a custom format from a catalogue preset. EditCustomFormat
 * stores either an audio or a video entry with its preset, then RunEditor fills the boxes, shows
 * the window and, on Create, turns the box texts into a new TCustomFmt. The boxes form a chain: a
 * video encoder decides the audio encoders, an audio encoder its channels, sample rates and
 * bitrates, and a resolution its frame rates and video bitrates. Filling counts on SetItemindex
 * raising OnSelected, which carries a selection down that chain. Box items hold plain pointers
 * into the entry, which must therefore outlive the dialog.
 */
#include "app/format_settings.h"

#include "app/data_module.h"
#include "app/dialog_form.h"
#include "app/format_catalogue.h"
#include "app/language.h"
#include "app/util/utils.h"
#include "platform/vcl/forms.h"
#include "ui/pui/drawer.h"

namespace app {

using namespace pui;

namespace {

// Empties a box, its text too, between BeginUpdate and EndUpdate.
void ClearBox(TUiComboBox* ABox) {
    ABox->BeginUpdate();
    ABox->Clear();
    ABox->SetText("");
    ABox->EndUpdate();
}

// Selects the last item whose text is AText, else the item at ADefault
// (-1: the last); nothing in an empty box.
void SelectText(TUiComboBox* ABox, const std::string& AText, bool ALastByDefault) {
    const int n = ABox->Count();
    if (n == 0) return;
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (ABox->GetItem(i)->Text() == AText) found = i;
    // Without a match the box still gets a selection: of three items, index 2 with ALastByDefault,
    // otherwise index 0.
    if (found < 0) found = ALastByDefault ? n - 1 : 0;
    ABox->SetItemindex(found);
}

// Appends to what the box holds, so callers clear it first. The items carry no data, since these
// boxes are read only by their text. An ASelect missing from the list falls back to the first
// item.
void FillTexts(TUiComboBox* ABox, const jobs::TStringList& ATexts, const std::string& ASelect) {
    ABox->BeginUpdate();
    for (const std::string& t : ATexts)
        ABox->AddItem(t, nullptr);
    ABox->EndUpdate();
    SelectText(ABox, ASelect, false);
}

} // namespace

// Builds the controls and wires the chain, but fills no list: the entry and preset are stored only
// after creation. The OnSelected handlers must be in place before FillForm runs, because its
// selections do the rest of the filling through them.
void TFormatSettings::DoCreate() {
    TUiForm::DoCreate();
    SetUpDialogForm(this, "TFrmSet", 655, 427);
    CaptionCtrl()->SetCaption("");

    auto* top = NewChild<TUiContainer>();
    top->SetAlign(ulTop);
    top->SetHeight(68);
    auto* lblName = top->NewChild<TUiLabel>();
    lblName->SetName("lblName");
    lblName->SetBound(30, 22, 100, 20);
    lblName->SetCaption("Title");
    edittitle = top->NewChild<TUiEdit>();
    edittitle->SetName("edittitle");
    edittitle->SetBound(138, 20, 388, 24);
    edittitle->Background()->SetResindex("edit");
    edittitle->Margins().Left = 4;

    pnlVideo = NewSection("ckEnableV", "Video", ckEnableVideo);
    cbbVEncoder = NewBox(pnlVideo, "lblVEncoder", "Encoder", 30, 40);
    cbbResolution = NewBox(pnlVideo, "lblResolution", "Resolution", 354, 40);
    cbbFrameRate = NewBox(pnlVideo, "lblFrameRate", "Frame Rate", 30, 80);
    cbbVBitrate = NewBox(pnlVideo, "lblVBitrate", "Bitrate", 354, 80);
    pnlAudio = NewSection("ckEnableA", "Audio", ckEnableAudio);
    cbbAEncoder = NewBox(pnlAudio, "lblAEncoder", "Encoder", 30, 40);
    cbbChannel = NewBox(pnlAudio, "lblChannel", "Channel", 354, 40);
    cbbSampleRate = NewBox(pnlAudio, "lblSampleRate", "Sample Rate", 30, 80);
    cbbABitrate = NewBox(pnlAudio, "lblABitrate", "Bitrate", 354, 80);

    // A size of the user's own may be typed; Create checks it.
    cbbResolution->Edit()->OnlyRead = false;
    // The typed text is no selection: picking the selected size again puts it back.
    TUiListBox* sizes = cbbResolution->List()->ListBox();
    // The capture takes the list's existing click handler before the assignment replaces it, and
    // the new handler calls it last, so the list's own reaction to a click is kept. Example: with
    // "1280*720" selected and "1000*500" typed over it, a click on "1280*720" restores that text
    // although the selection has not changed.
    sizes->OnItemClick = [this, close = sizes->OnItemClick](plat::TObject* Sender, TUiControl* AItem) {
        if (auto* item = dynamic_cast<TUiComboBoxListItem*>(AItem); item && cbbResolution->Text() != item->Text())
            cbbResolution->SetText(item->Text());
        if (close) close(Sender, AItem);
    };

    cbbVEncoder->OnSelected = [this](plat::TObject*) { FillAudioEncoders(); };
    // A typed size selects no item, so the frame rates and bitrates on offer stay those of the
    // size last picked from the list.
    cbbResolution->OnSelected = [this](plat::TObject*) {
        FillFrameRates();
        FillVideoBitrates();
    };
    cbbAEncoder->OnSelected = [this](plat::TObject*) {
        FillChannels();
        FillSampleRates();
        FillAudioBitrates();
    };

    auto* bottom = NewChild<TUiPanel>();
    bottom->SetAlign(ulBottom);
    bottom->SetHeight(48);
    bottom->Background()->SetResindex("dialogBottom");
    btnCreate = bottom->NewChild<TUiButton>();
    btnCreate->SetName("btnCreate");
    btnCreate->SetAutoSize(false);
    btnCreate->SetBound(421, 12, 100, 24);
    btnCreate->Background()->SetResindex("button");
    btnCreate->SetCaption("Create");
    btnCreate->OnClick = [this](plat::TObject*) {
        // A failed check leaves the dialog open with the user's input intact; mrOk is given only
        // for settings that passed.
        if (ValidateSettings()) CloseWith(this, plat::mrOk);
    };
    btnCancel = bottom->NewChild<TUiButton>();
    btnCancel->SetName("btnCancel");
    btnCancel->SetAutoSize(false);
    btnCancel->SetBound(532, 12, 100, 24);
    btnCancel->Background()->SetResindex("button");
    btnCancel->SetCaption("Cancel");
    btnCancel->OnClick = [this](plat::TObject*) { CloseWith(this, plat::mrCancel); };
}

// Returns the section's panel and hands its switch back through ACheck. The switch is ticked
// before OnChecked is assigned, so the handler does not run while the section is built; the
// starting height must therefore equal the handler's unfolded height, 130.
TUiContainer* TFormatSettings::NewSection(const std::string& ACheckName, const std::string& ACaption,
                                          TUiCheckBox*& ACheck) {
    auto* pnl = NewChild<TUiContainer>();
    pnl->SetAlign(ulTop);
    pnl->SetHeight(130);
    auto* line = pnl->NewLayer()->NewDrawer<TUiRectangleDrawer>(107, 8, 516, 2, ulNone,
                                                                  TUiCtrlAlignSet{ulLeft, ulTop, ulRight});
    line->FillIndex = "line";
    line->FillColor().Color = 0xE0E0E0;
    line->LineColor().Color = plat::clNone;
    ACheck = pnl->NewChild<TUiCheckBox>();
    ACheck->SetName(ACheckName);
    ACheck->SetBound(30, 0, 100, 20);
    ACheck->SetCaption(ACaption);
    ACheck->SetChecked(true);
    // Unchecked, the section folds to its switch.
    ACheck->OnChecked = [pnl](plat::TObject* Sender) {
        pnl->SetHeight(static_cast<TUiCheckBox*>(Sender)->Checked() ? 130 : 20);
    };
    return pnl;
}

TUiComboBox* TFormatSettings::NewBox(TUiContainer* AParent, const std::string& ALabelName, const std::string& ACaption,
                                     int ALeft, int ATop) {
    auto* lbl = AParent->NewChild<TUiLabel>();
    lbl->SetName(ALabelName);
    lbl->SetBound(ALeft, ATop, 100, 20);
    lbl->SetCaption(ACaption);
    auto* box = AParent->NewChild<TUiComboBox>();
    // The offset depends on the column: a label at 30 puts its box at 138, in line with the title
    // edit, and one at 354 puts it at 470, so the box ends at 630 within the form's width of 655.
    box->SetBound(ALeft + (ALeft < 100 ? 108 : 116), ATop, 160, 24);
    box->Background()->SetResindex("edit");
    // Only listed values can be chosen; DoCreate lifts this for the resolution box alone.
    box->Edit()->OnlyRead = true;
    box->ChildMargins().Left = 4;
    box->ItemMargins = TUiMargins{5, 5, 5, 5};
    box->ItemResindex = "deviceListboxitem";
    return box;
}

// A video preset is also a TAudioFormatInfo, so the audio boxes can read their preselected values
// here without asking which kind of format is edited.
const jobs::TAudioFormatInfo* TFormatSettings::Preset() const {
    if (vfmt) return vfmt;
    return afmt;
}

void TFormatSettings::FillForm() {
    const jobs::TFormatOpt* entry = vOpt ? static_cast<const jobs::TFormatOpt*>(vOpt) : aOpt;
    const jobs::TAudioFormatInfo* preset = Preset();
    if (!entry || !preset) return;
    // A second copy of one preset is not saved over the first.
    edittitle->SetText(FreeCustomTitle("Copy of " + entry->Title + "_" + preset->Title, TakenTitles));
    // For video, selecting the encoder fills the audio boxes and selecting the resolution fills
    // the frame rates and bitrates, so neither is called here. An audio entry has no video encoder
    // to start the chain and fills its encoder directly.
    if (vOpt) {
        FillVideoEncoders();
        FillResolutions();
    } else {
        FillAudioEncoders();
    }
}

void TFormatSettings::FillVideoEncoders() {
    ClearBox(cbbVEncoder);
    if (!vOpt || !vfmt) return;
    cbbVEncoder->BeginUpdate();
    // The preset's list sets the order and limits the choice; a name the entry does not know is
    // left out. The break keeps one item per name, the first match.
    for (const std::string& name : vfmt->VideoEncs)
        for (const auto& enc : vOpt->VideoEncOpts)
            if (enc->DisplayName == name) {
                cbbVEncoder->AddItem(name, enc.get());
                break;
            }
    cbbVEncoder->EndUpdate();
    // Unlike the other boxes, this one falls back to the last encoder when the preset's own is not
    // listed.
    SelectText(cbbVEncoder, vfmt->VideoEnc, true);
}

void TFormatSettings::FillAudioEncoders() {
    ClearBox(cbbAEncoder);
    // Its dependants empty too, for an encoder with no audio encoders.
    for (TUiComboBox* box : {cbbChannel, cbbSampleRate, cbbABitrate})
        ClearBox(box);
    // An audio entry has a single encoder; selecting it fills the three dependent boxes through
    // OnSelected.
    if (aOpt) {
        cbbAEncoder->AddItem(aOpt->EncOpts->DisplayName, aOpt->EncOpts.get());
        cbbAEncoder->SetItemindex(0);
        return;
    }
    TUiComboBoxListItem* venc = cbbVEncoder->Selected();
    if (!vOpt || !vfmt || !venc) return;
    cbbAEncoder->BeginUpdate();
    // The cast holds because FillVideoEncoders stores a TVideoEncInfo with each item. Only audio
    // encoders named by the selected video encoder are offered, in its order.
    for (const std::string& name : static_cast<jobs::TVideoEncInfo*>(venc->Data())->AudioEncs)
        for (const auto& enc : vOpt->AudioEncOpts)
            if (enc->DisplayName == name) cbbAEncoder->AddItem(enc->DisplayName, enc.get());
    cbbAEncoder->EndUpdate();
    SelectText(cbbAEncoder, vfmt->AudioEnc, false);
}

// Preset() is not checked for null in this and the next two methods: FillForm stops without a
// preset, so no encoder can be selected then.
void TFormatSettings::FillChannels() {
    ClearBox(cbbChannel);
    if (TUiComboBoxListItem* enc = cbbAEncoder->Selected())
        FillTexts(cbbChannel, static_cast<jobs::TAudioEncInfo*>(enc->Data())->Channels, Preset()->Channel);
}

void TFormatSettings::FillSampleRates() {
    ClearBox(cbbSampleRate);
    if (TUiComboBoxListItem* enc = cbbAEncoder->Selected())
        FillTexts(cbbSampleRate, static_cast<jobs::TAudioEncInfo*>(enc->Data())->SampleRates, Preset()->SampleRate);
}

void TFormatSettings::FillAudioBitrates() {
    ClearBox(cbbABitrate);
    if (TUiComboBoxListItem* enc = cbbAEncoder->Selected())
        FillTexts(cbbABitrate, static_cast<jobs::TAudioEncInfo*>(enc->Data())->bitrates, Preset()->AudioBitrate);
}

void TFormatSettings::FillResolutions() {
    ClearBox(cbbResolution);
    if (!vOpt || !vfmt) return;
    cbbResolution->BeginUpdate();
    for (const auto& res : vOpt->ResolutionOpts)
        cbbResolution->AddItem(res->name, res.get());
    cbbResolution->EndUpdate();
    SelectText(cbbResolution, vfmt->Resolution, false);
}

// vfmt needs no check here, as FillResolutions adds items only when it is set.
void TFormatSettings::FillFrameRates() {
    ClearBox(cbbFrameRate);
    if (TUiComboBoxListItem* res = cbbResolution->Selected())
        FillTexts(cbbFrameRate, static_cast<jobs::TResolutionOpt*>(res->Data())->FrameRates, vfmt->FrameRate);
}

void TFormatSettings::FillVideoBitrates() {
    ClearBox(cbbVBitrate);
    if (TUiComboBoxListItem* res = cbbResolution->Selected())
        FillTexts(cbbVBitrate, static_cast<jobs::TResolutionOpt*>(res->Data())->BitrateList, vfmt->VideoBitrate);
}

bool TFormatSettings::ValidateSettings() {
    // An audio format hides the video panel; its empty resolution box would fail the pattern.
    if (pnlVideo->Visible()) {
        const std::string res = cbbResolution->Text();
        // "Auto" and "1280*720" pass, while "1280x720" is refused for lacking the asterisk.
        if (res != "Auto" && !RegexMatch("(\\d+)\\*(\\d+)$", res)) {
            ShowThemedMessage(mtError, ReadLangText("Message", "Invalidresolution", "Invalid resolution"),
                              TMsgDlgButtons{mbOK}, GetWnd());
            return false;
        }
    }
    if (pnlAudio->Visible()) {
        const std::string rate = cbbABitrate->Text();
        // The unit is part of the value: "128 kbps" passes, a bare "128" does not.
        if (rate != "Auto" && !RegexMatch("(\\d+) kbps$", rate)) {
            ShowThemedMessage(mtError, ReadLangText("Message", "Invalidbitrate", "Invalid audio bitrate"),
                              TMsgDlgButtons{mbOK}, GetWnd());
            return false;
        }
    }
    // The file finds a format by its title, whatever its case: two formats
    // of one title would be one after the next start.
    const std::string key = CustomTitleKey(edittitle->Text());
    // The message shows the existing title in its own spelling, which may differ in case from the
    // one entered.
    for (const std::string& taken : TakenTitles)
        if (CustomTitleKey(taken) == key) {
            ShowThemedMessage(mtError,
                              ReadLangText("Message", "titletaken",
                                           "One of your own formats has this title already. Please choose another:") +
                                  "\n" + taken,
                              TMsgDlgButtons{mbOK}, GetWnd());
            return false;
        }
    return true;
}

// Reads the boxes' texts, not their selected items, so a typed resolution is kept. A section
// switched off leaves its fields at the defaults of TCustomFmt and clears only its enable flag.
// The caller owns the result.
std::unique_ptr<jobs::TCustomFmt> TFormatSettings::BuildResult() const {
    auto fmt = std::make_unique<jobs::TCustomFmt>();
    fmt->Title = edittitle->Text();
    fmt->Ext = vOpt ? vOpt->Ext : aOpt ? aOpt->Ext : std::string();
    fmt->VideoFmt.Title.clear();
    if (ckEnableVideo->Checked()) {
        fmt->VideoFmt.VideoEnc = cbbVEncoder->Text();
        fmt->VideoFmt.Resolution = cbbResolution->Text();
        fmt->VideoFmt.VideoBitrate = cbbVBitrate->Text();
        fmt->VideoFmt.FrameRate = cbbFrameRate->Text();
    } else {
        fmt->enableVideo = false;
    }
    if (ckEnableAudio->Checked()) {
        fmt->AudioFmt.AudioEnc = cbbAEncoder->Text();
        fmt->AudioFmt.Channel = cbbChannel->Text();
        fmt->AudioFmt.SampleRate = cbbSampleRate->Text();
        fmt->AudioFmt.AudioBitrate = cbbABitrate->Text();
    } else {
        fmt->enableAudio = false;
    }
    return fmt;
}

namespace {

// Takes ownership of ADialog, which is freed on every return, so BuildResult has to run before
// leaving. The entry, preset and TakenTitles must be set beforehand, as FillForm reads them. Null
// means the user did not confirm.
std::unique_ptr<jobs::TCustomFmt> RunEditor(TFormatSettings* ADialog) {
    TUiPtr<TFormatSettings> dialog(ADialog);
    dialog->FillForm();
    LocalizeUiForm(dialog.get(), "Translation", "TFrmSet");
    dialog->CreateWnd(MainFormWnd(), plat::poDefault);
    dialog->edittitle->SetFocus();
    if (dialog->ShowModal() != plat::mrOk) return nullptr;
    return dialog->BuildResult();
}

} // namespace

std::unique_ptr<jobs::TCustomFmt> EditCustomFormat(jobs::TAudioFormatOpt& AEntry, jobs::TAudioFormatInfo& APreset,
                                                   const std::vector<std::string>& ATaken) {
    auto* dialog = TUiControl::Create<TFormatSettings>();
    dialog->TakenTitles = ATaken;
    // Hiding the panel also takes the video checks out of ValidateSettings.
    dialog->pnlVideo->SetVisible(false);
    dialog->aOpt = &AEntry;
    dialog->afmt = &APreset;
    return RunEditor(dialog);
}

std::unique_ptr<jobs::TCustomFmt> EditCustomFormat(jobs::TVideoFormatOpt& AEntry, jobs::TVideoFormatInfo& APreset,
                                                   const std::vector<std::string>& ATaken) {
    auto* dialog = TUiControl::Create<TFormatSettings>();
    dialog->TakenTitles = ATaken;
    // Setting vOpt and leaving aOpt null is what sends the filling and the result down the video
    // path; both sections stay visible.
    dialog->vOpt = &AEntry;
    dialog->vfmt = &APreset;
    return RunEditor(dialog);
}

} // namespace app
