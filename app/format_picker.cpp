/*
 * Runs the format picker, a single window that is kept and shown modally again and again. A tab
 * fills the left list with catalogue entries, and the entry selected there fills the right list
 * with presets; the Custom tab hides the left list and shows the user's formats directly. Rows
 * hold bare pointers into fformats and fCustomFormats, so they have to be rebuilt when those
 * objects are replaced. Formats made and deleted gather in FAdded and FDeleted until
 * SaveCustomFormats merges them into a fresh read of the file; a failed save keeps them for the
 * next try.
 */
#include "app/format_picker.h"

#include "app/config.h"
#include "app/data_module.h"
#include "app/dialog_form.h"
#include "app/format_settings.h"
#include "app/language.h"
#include "platform/vcl/forms.h"
#include "ui/pui/drawer.h"

namespace app {

using namespace pui;
using jobs::TFormatType;

namespace {

// Ties EndUpdate to the scope, so an early return, as ShowTab has for the Custom tab, cannot leave
// the control held. Brackets on one control nest: ShowTab calls ShowCustomFormats inside its own.
class TUpdateBracket {
public:
    explicit TUpdateBracket(TUiControl* AControl) : FControl(AControl) { FControl->BeginUpdate(); }
    ~TUpdateBracket() { FControl->EndUpdate(); }
    TUpdateBracket(const TUpdateBracket&) = delete;
    TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
    TUiControl* FControl;
};

// Rows added under it are laid out once, at its end.
class TLayoutBracket {
public:
    explicit TLayoutBracket(TUiContainer* AContainer) : FContainer(AContainer) { FContainer->BeginLayout(); }
    ~TLayoutBracket() { FContainer->EndLayout(); }
    TLayoutBracket(const TLayoutBracket&) = delete;
    TLayoutBracket& operator=(const TLayoutBracket&) = delete;

private:
    TUiContainer* FContainer;
};

// Empty until FormatPicker fills it. After FreeFormatPicker it is empty again, and the next picker
// reads its files afresh.
TUiPtr<TDeviceListWnd>& PickerInstance() {
    static TUiPtr<TDeviceListWnd> picker;
    return picker;
}

TUiRectangleDrawer* LineRect(TUiDrawLayer* ALayer, int L, int T, int W, int H) {
    auto* r = ALayer->NewDrawer<TUiRectangleDrawer>(L, T, W, H, ulNone, TUiCtrlAlignSet{ulLeft, ulTop});
    // The line is a filled rectangle without an outline, so its smaller side is the thickness: 2
    // by 12 between two tabs.
    r->FillIndex = "line";
    r->FillColor().Color = 0xE0E0E0;
    r->LineColor().Color = plat::clNone;
    return r;
}

} // namespace

// ---- TInfoListItem ------------------------------------------------------------------

void TInfoListItem::DoCreate() {
    TUiCustomListBoxItem::DoCreate();
    SetHeight(48);
    ChildMargins().Left = 8;
    ChildMargins().Right = 20;
    Background()->SetResindex("deviceListboxitem");
    // The button first, so it sits at the far right with the second text to its left.
    FBtn = NewChild<TUiButton>();
    FBtn->SetAlign(ulRight);
    FBtn->SetAutoSize(false);
    FBtn->SetWidth(18);
    FBtn->Background()->SetResindex("formatEDIT");
    FRes = NewChild<TUiLabel>();
    FRes->SetAlign(ulRight);
    FRes->SetWidth(160);
    FRes->Text()->SetHorzAlignment(ulLeft);
    FLabel = NewChild<TUiLabel>();
    FLabel->SetAlign(ulClient);
    FLabel->SetTextMargin(5);
    FLabel->SetAutoHint(true);
}

// ---- TDeviceListWnd -----------------------------------------------------------------

TUiButton* TDeviceListWnd::NewTabButton(TUiContainer* ABar, const std::string& AText, bool ASeparator) {
    auto* b = ABar->NewChild<TUiButton>();
    b->SetName("btn" + AText);
    b->SetCaption(AText);
    b->SetCheckeable(true);
    b->SetGroupIndex(0);
    b->SetAlign(ulLeft);
    b->SetAutoSize(false);
    b->SetWidth(100);
    b->Background()->Clear();
    b->Text()->SetFontIndex("frmTitle");
    TUiDrawLayer* layer = b->NewLayer();
    if (ASeparator) LineRect(layer, 99, 15, 2, 12);
    // The bar under the tab while hovered or checked.
    auto* bar = layer->NewDrawer<TUiStatusDrawer>(25, 35, 50, 2, ulNone, TUiCtrlAlignSet{ulLeft, ulTop});
    auto* fill = bar->NewDrawer<TUiRectangleDrawer>(TUiStatusSet{usOver, usSelect}, TUiDpiSet{udAll});
    fill->FillIndex = "line";
    fill->FillColor().Color = 0xE0E0E0;
    fill->LineColor().Color = plat::clNone;
    b->OnChecked = [this](plat::TObject* Sender) {
        auto* t = static_cast<TUiButton*>(Sender);
        // A tab that loses its check is ignored here, or it would show its own page over that of
        // the tab just chosen.
        if (!t->Checked()) return;
        // The tab is known by comparing it with the member pointers, so these must be assigned
        // before a tab is checked: DoCreate only makes them, and Init checks the first. A button
        // that matches none of the three counts as Custom.
        ShowTab(t == btnVideo    ? jobs::ftVideo
                : t == btnAudio  ? jobs::ftAudio
                : t == btnDevice ? jobs::ftDevice
                                 : jobs::ftCustom);
    };
    return b;
}

void TDeviceListWnd::DoCreate() {
    TUiForm::DoCreate();
    SetName("FrmFormatSel");
    SetWidth(760);
    SetHeight(560);
    // Laid out for this size: it grows, but never below it.
    SetMinSize(760, 560);
    if (DataModule1) SetResource(DataModule1->Resource());
    Background()->SetResindex("dialogbackground");

    TUiFormTitle* bar = CaptionCtrl();
    bar->SetHeight(42);
    bar->Logo()->SetVisible(false);
    bar->Title()->SetVisible(false);
    if (bar->BtnMin()) bar->BtnMin()->SetVisible(false);
    if (bar->BtnMax()) bar->BtnMax()->SetVisible(false);
    if (bar->BtnClose()) bar->BtnClose()->SetVisible(false);
    btnCustom = NewTabButton(bar, "Custom", true);
    btnVideo = NewTabButton(bar, "Video", true);
    btnAudio = NewTabButton(bar, "Audio", true);
    btnDevice = NewTabButton(bar, "Device", false);
    // Takes the place of the caption's own close button, hidden above, and ends the dialog with
    // the same result as Cancel.
    auto* close = bar->NewChild<TUiButton>();
    close->SetBound(714, 6, 36, 24);
    close->SetAnchors(TUiCtrlAlignSet{ulTop, ulRight});
    close->Background()->SetResindex("frmClose");
    close->OnClick = [this](plat::TObject*) { CloseWith(this, plat::mrCancel); };

    auto* bottom = NewChild<TUiPanel>();
    bottom->SetAlign(ulBottom);
    bottom->SetHeight(50);
    bottom->Background()->SetResindex("dialogBottom");
    btnOk = bottom->NewChild<TUiButton>();
    btnOk->SetAutoSize(false);
    btnOk->SetBound(513, 12, 100, 24);
    // Ok ends at 613 and Cancel runs from 624 to 724, which leaves 36 to the right at the design
    // width of 760. Anchored to the right edge, both keep that distance when the form grows.
    btnOk->SetAnchors(TUiCtrlAlignSet{ulTop, ulRight});
    btnOk->Background()->SetResindex("button");
    btnOk->SetCaption(ReadLangText("GUI", "ButtonOk", "Ok"));
    btnOk->OnClick = [this](plat::TObject*) { OkClick(); };
    btnCancel = bottom->NewChild<TUiButton>();
    btnCancel->SetAutoSize(false);
    btnCancel->SetBound(624, 12, 100, 24);
    btnCancel->SetAnchors(TUiCtrlAlignSet{ulTop, ulRight});
    btnCancel->Background()->SetResindex("button");
    btnCancel->SetCaption(ReadLangText("GUI", "ButtonCancel", "Cancel"));
    btnCancel->OnClick = [this](plat::TObject*) { CloseWith(this, plat::mrCancel); };

    listformat = NewChild<TUiSimpleListBox>();
    listformat->SetAlign(ulLeft);
    listformat->SetWidth(240);
    listformat->ItemHeight = 48;
    listformat->ItemMarginLeft = 8;
    listformat->TextMargin = 5;
    if (TUiScroll* bar = listformat->VertScrollBar()) bar->SetWidth(8);
    LineRect(listformat->NewLayer(), 0, 0, 1, 0)->SetAlign(ulRight);
    // Data is untyped, so the cast has to name the type ShowTab stored, a TFormatOpt pointer out
    // of fformats.
    listformat->OnSelected = [this](plat::TObject*) {
        if (auto* item = listformat->Selected()) ShowPresets(static_cast<jobs::TFormatOpt*>(item->Data));
    };

    listinfo = NewChild<TUiListBoxOf<TInfoListItem>>();
    listinfo->SetAlign(ulClient);
}

void TDeviceListWnd::DoDestroy() {
    // Set first: the save below would otherwise look up the selection and rebuild rows in a window
    // that is going away.
    FClosing = true;
    fformats.clear();
    // Has to run before the list is cleared, since FAdded points at formats in it. The result is
    // dropped here; UnkeptFormatsNote, asked earlier, is the way to learn of a failure.
    SaveCustomFormats();
    fCustomFormats.clear();
    TUiForm::DoDestroy();
}

// Meant for one call on a new picker: both loads append, so a second call would list everything
// twice.
void TDeviceListWnd::Init(const std::string& ACatalogueFolder, const std::string& ACustomFile) {
    FCustomFile = ACustomFile;
    LoadFormats(ACatalogueFolder, fformats);
    FCustomRead = LoadCustomFormats(ACustomFile, fCustomFormats);
    // Comes after the loads because checking the tab fills the lists from fformats.
    btnVideo->SetChecked(true);
}

bool TDeviceListWnd::SaveCustomFormats() {
    // Only the user's own changes are written: a file that holds no format,
    // or cannot be read, stays as it is while nothing was made or deleted.
    if (FCustomFile.empty() || UnsavedChanges() == 0) return true;
    // The file is read again instead of being overwritten from memory, so formats another picker
    // has stored since then are kept. When the save fails, FSaveFailure holds the reason and
    // FAdded and FDeleted keep the changes.
    TCustomFormatList now;
    if (!LoadCustomFormats(FCustomFile, now)) {
        // Written from the list alone, it would lose what the file holds.
        FSaveFailure = ReadLangText("Message", "saveunread", "the file cannot be read, so it is left as it is");
        return false;
    }
    // Only formats made here are carried over; the others are replaced by their copies from the
    // file. Moving the owner leaves the object at its address, so the pointers in FAdded and FTold
    // stay good.
    TCustomFormatList added;
    for (auto& fmt : fCustomFormats)
        if (std::find(FAdded.begin(), FAdded.end(), fmt.get()) != FAdded.end()) added.push_back(std::move(fmt));
    std::erase(fCustomFormats, nullptr);
    MergeCustomFormats(now, FDeleted, added);
    // The list shows the file as this save leaves it, the formats made here
    // (the same objects) at its end, also when the write fails.
    const int selected = SelectedCustomIndexIn(now);
    // This frees the old objects while the rows still point at them, so the selection has to be
    // looked up before it and the rows rebuilt right after.
    fCustomFormats = std::move(now);
    ShowSavedList(selected);
    // A failed write can be repeated without doubling anything. With A and B in the file and C
    // made here, the list shows A, B, C; the next call reads A and B again and adds the same C
    // once.
    if (!app::SaveCustomFormats(FCustomFile, fCustomFormats, &FSaveFailure)) return false;
    FAdded.clear();
    FDeleted.clear();
    FSaveFailure.clear();
    // FTold goes by address, and the deleted formats have just been freed. A later format could
    // get one of those addresses and pass for one the user was already told about.
    FTold.clear();
    return true;
}

int TDeviceListWnd::SelectedCustomIndexIn(const TCustomFormatList& AList) const {
    // On the other tabs a row's Data points at a preset, so the cast below holds for the Custom
    // tab alone.
    if (FClosing || CurFmt != jobs::ftCustom) return -1;
    const TInfoListItem* row = listinfo->Selected();
    const auto* selected = row ? static_cast<const jobs::TCustomFmt*>(row->Data) : nullptr;
    if (!selected) return -1;
    // A format made here is the same object; one read back is written alike.
    for (size_t i = 0; i < AList.size(); ++i)
        if (AList[i].get() == selected) return static_cast<int>(i);
    // A second pass, because a twin written alike and standing earlier in the list would otherwise
    // win over the selected object itself.
    for (size_t i = 0; i < AList.size(); ++i)
        if (SameStoredFormat(*AList[i], *selected)) return static_cast<int>(i);
    return -1;
}

void TDeviceListWnd::ShowSavedList(int ASelected) {
    // The rows of the Custom tab point at the formats they show.
    if (FClosing || CurFmt != jobs::ftCustom) return;
    ShowCustomFormats();
    // ShowCustomFormats adds one row per format in list order, so an index into the formats is
    // also the row's index.
    if (ASelected >= 0 && ASelected < listinfo->Count()) listinfo->SetSelected(listinfo->GetItem(ASelected));
}

std::string TDeviceListWnd::TakeSaveFailure() {
    // A retry that fails with nothing new made or deleted loses nothing the
    // user has not heard of.
    if (FSaveFailure.empty()) return {};
    // Growth of FTold shows whether something new is at stake. With one format told and another
    // made since, it goes from 1 to 2 and the message is given; a further failure alone leaves it
    // at 2 and gives nothing.
    const size_t told = FTold.size();
    for (const jobs::TCustomFmt* fmt : FAdded)
        FTold.insert(fmt);
    for (const auto& fmt : FDeleted)
        FTold.insert(fmt.get());
    if (FTold.size() == told) return {};
    return ReadLangText("Message", "customnotsaved",
                        "Your own formats could not be saved. They stay in the list until the program ends; the "
                        "file keeps what it held before:") +
           "\n" + FCustomFile + "\n" + FSaveFailure;
}

// Tries the save once more, so a cause that has gone meanwhile leaves nothing to report. It does
// not look at FTold, so changes the user has already heard of are reported again.
std::string TDeviceListWnd::UnkeptFormatsNote() {
    if (SaveCustomFormats()) return {};
    std::string text =
        ReadLangText("Message", "customlost", "%d of your own formats made or deleted in this run could not be kept:");
    // Replaced by hand instead of through a format call, so a translation without "%d" merely
    // shows no number.
    if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(UnsavedChanges()));
    return text + "\n" + FCustomFile + "\n" + FSaveFailure;
}

std::string TDeviceListWnd::TakeCustomFileWarning() {
    if (FCustomRead || FCustomTold) return {};
    // Given at most once per picker, however often it is shown.
    FCustomTold = true;
    return ReadLangText("Message", "customunread",
                        "The file of your own formats cannot be read. It is left as it is, and the formats made or "
                        "deleted now are not kept:") +
           "\n" + FCustomFile;
}

void TDeviceListWnd::ShowTab(TFormatType AKind) {
    CurFmt = AKind;
    TUpdateBracket bracket(this);
    if (AKind == jobs::ftCustom) {
        listformat->SetVisible(false);
        ShowCustomFormats();
        return;
    }
    listformat->SetVisible(true);
    // Emptied here too, since a kind without entries selects nothing below and the rows of the tab
    // before would stay.
    listinfo->RemoveAll(true);
    listformat->RemoveAll(true);
    for (const auto& entry : fformats) {
        if (entry->kind != AKind) continue;
        TUiSimpleListBoxItem* item = listformat->AddItem(entry->Title, entry.get());
        item->SetIcon(entry->icon);
        item->Background()->SetResindex("deviceListboxitem");
    }
    // Selecting the entry runs OnSelected, which fills the right list through ShowPresets.
    if (listformat->Count() > 0) listformat->SetSelected(listformat->GetItem(0));
}

TInfoListItem* TDeviceListWnd::NewRow(const std::string& AIcon, const std::string& ATitle, const std::string& ARes,
                                      void* AData) {
    TInfoListItem* row = listinfo->AddItem();
    if (!AIcon.empty()) row->FLabel->Icon()->SetResindex(AIcon);
    row->FLabel->SetCaption(ATitle);
    row->FRes->SetCaption(ARes);
    // Points at a preset on the catalogue tabs and at a TCustomFmt on the Custom tab, so whoever
    // casts it back has to check CurFmt first.
    row->Data = AData;
    row->FBtn->OnClick = [this, row](plat::TObject*) { EditRow(row); };
    row->OnDbClick = [this, row](plat::TObject*) {
        // CopyChoice reads the list's selection after the dialog has closed, so the row has to be
        // selected before that.
        listinfo->SetSelected(row);
        CloseWith(this, plat::mrOk);
    };
    return row;
}

void TDeviceListWnd::ShowPresets(jobs::TFormatOpt* AEntry) {
    TUpdateBracket bracket(this);
    {
        // The inner block ends this bracket before the first row is selected, so the rows have
        // their places by then.
        TLayoutBracket layout(listinfo);
        listinfo->RemoveAll(true);
        if (!AEntry) return;
        for (const auto& preset : AEntry->Formats) {
            const auto* video = dynamic_cast<const jobs::TVideoFormatInfo*>(preset.get());
            const std::string res = AEntry->kind == jobs::ftAudio ? preset->AudioBitrate
                                    : video                       ? video->Resolution
                                                                  : "";
            TInfoListItem* row = NewRow(AEntry->icon, preset->Title, res, preset.get());
            // Auto cannot be turned into a custom format; EditRow turns it down as well.
            if (preset->Title == "Auto") row->FBtn->SetVisible(false);
        }
    }
    if (listinfo->Count() > 0) listinfo->SetSelected(listinfo->GetItem(0));
}

void TDeviceListWnd::ShowCustomFormats() {
    TUpdateBracket bracket(this);
    TLayoutBracket layout(listinfo);
    listinfo->RemoveAll(true);
    for (const auto& fmt : fCustomFormats) {
        TInfoListItem* row = NewRow("", fmt->Title, fmt->VideoFmt.Resolution, fmt.get());
        // The button's handler is the same as on the other tabs. EditRow goes by CurFmt and
        // deletes here instead of opening the editor.
        row->FBtn->Background()->SetResindex("formatDEL");
    }
}

jobs::TFormatOpt* TDeviceListWnd::SelectedEntry() const {
    auto* item = listformat->Selected();
    return item ? static_cast<jobs::TFormatOpt*>(item->Data) : nullptr;
}

void TDeviceListWnd::EditRow(TInfoListItem* ARow) {
    if (!ARow) return;
    if (CurFmt == jobs::ftCustom) {
        // Deleted at once; the file follows when the picker closes.
        for (auto it = fCustomFormats.begin(); it != fCustomFormats.end(); ++it)
            if (it->get() == ARow->Data) {
                // CopyChoice turns down a row without data, so a row still selected cannot lead it
                // to the deleted format.
                ARow->Data = nullptr;
                ARow->Free();
                // One made here and not saved yet only goes; one the file holds is taken out of it at the save.
                if (const auto made = std::find(FAdded.begin(), FAdded.end(), it->get()); made != FAdded.end()) {
                    // Both bare pointers have to go before the erase below frees the format, or
                    // the next save would still count it as a change to be written.
                    FAdded.erase(made);
                    FTold.erase(it->get());
                } else {
                    // Moved, not destroyed: MergeCustomFormats needs its title and values to find
                    // the one in the file.
                    FDeleted.push_back(std::move(*it));
                }
                // The erase invalidates the iterator, so the loop has to end here.
                fCustomFormats.erase(it);
                break;
            }
        return;
    }
    auto* preset = static_cast<jobs::TAudioFormatInfo*>(ARow->Data);
    jobs::TFormatOpt* entry = SelectedEntry();
    if (!preset || !entry || preset->Title == "Auto") return;
    std::vector<std::string> taken;
    for (const auto& fmt : fCustomFormats)
        taken.push_back(fmt->Title);
    std::unique_ptr<jobs::TCustomFmt> made;
    // The entry's class selects the editor. Device entries derive from the video class and so take
    // the second branch.
    if (auto* audio = dynamic_cast<jobs::TAudioFormatOpt*>(entry))
        made = EditCustomFormat(*audio, *preset, taken);
    else if (auto* video = dynamic_cast<jobs::TVideoFormatOpt*>(entry))
        if (auto* vpreset = dynamic_cast<jobs::TVideoFormatInfo*>(preset))
            made = EditCustomFormat(*video, *vpreset, taken);
    if (!made) return;
    // The address stays the same when ownership moves into the list on the next line, which is how
    // the save recognises the format as made here.
    FAdded.push_back(made.get());
    fCustomFormats.push_back(std::move(made));
    // Checking the tab rebuilds the rows from fCustomFormats. The new format was appended last, so
    // the last row is the one to select.
    btnCustom->SetChecked(true);
    if (listinfo->Count() > 0) listinfo->SetSelected(listinfo->GetItem(listinfo->Count() - 1));
}

// AFmt is left untouched whenever the result is false.
bool TDeviceListWnd::CopyChoice(jobs::TCustomFmt& AFmt) const {
    TInfoListItem* row = listinfo->Selected();
    if (!row || !row->Data) return false;
    if (CurFmt == jobs::ftCustom) {
        AFmt.Copy(*static_cast<const jobs::TCustomFmt*>(row->Data));
        return true;
    }
    const jobs::TFormatOpt* entry = SelectedEntry();
    if (!entry) return false;
    CopyCatalogueChoice(*entry, *static_cast<const jobs::TAudioFormatInfo*>(row->Data), AFmt);
    return true;
}

void TDeviceListWnd::OkClick() {
    // Without a selection the dialog stays open. Closed with mrOk, CopyChoice would find nothing
    // and ShowFormatPicker would return false as if the user had cancelled.
    if (listinfo->Selected()) {
        CloseWith(this, plat::mrOk);
        return;
    }
    ShowThemedMessage(mtError, ReadLangText("Messages", "onitemselected", "select a format"), TMsgDlgButtons{mbOK},
                      GetWnd());
}

// ---- entry points ---------------------------------------------------------------------

TDeviceListWnd* FormatPicker() {
    auto& picker = PickerInstance();
    // The catalogue and the custom file are loaded only when the window is made; later calls
    // return it with the lists it has.
    if (!picker) {
        picker.reset(TUiControl::Create<TDeviceListWnd>());
        picker->Init(CatalogueFolder(Config.AppPath), Config.DataPath + "Custom.ini");
        picker->CreateWnd(MainFormWnd(), plat::poDefault);
    }
    return picker.get();
}

// Gives null when there is no picker, instead of making a window and reading the files.
TDeviceListWnd* FormatPickerIfMade() {
    return PickerInstance().get();
}

// Destroying the form makes one last attempt to save. The reason for a failure goes with it, so
// UnkeptFormatsNote has to be asked before.
void FreeFormatPicker() {
    PickerInstance().reset();
}

bool ShowFormatPicker(jobs::TCustomFmt& AFmt) {
    TDeviceListWnd* picker = FormatPicker();
    if (const std::string warning = picker->TakeCustomFileWarning(); !warning.empty())
        ShowThemedMessage(mtWarning, warning, TMsgDlgButtons{mbOK}, MainFormWnd());
    LocalizeUiForm(picker, "Translation", "FrmFormatSel");
    // The choice is copied before the save, which rebuilds the Custom tab's rows and may lose the
    // selection. After a cancel CopyChoice is not called, so AFmt keeps its value.
    const bool ok = picker->ShowModal() == plat::mrOk && picker->CopyChoice(AFmt);
    // Saved after a cancel too: cancelling gives up the choice, not the formats made or deleted
    // meanwhile.
    if (!picker->SaveCustomFormats())
        if (const std::string failure = picker->TakeSaveFailure(); !failure.empty())
            ShowThemedMessage(mtError, failure, TMsgDlgButtons{mbOK}, MainFormWnd());
    return ok;
}

} // namespace app
