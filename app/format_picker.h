// The format picker: one modal window for the whole run in which the user
// chooses a catalogue format and preset (tabs Video, Audio, Device) or one of
// their own formats (tab Custom), makes custom formats from presets and
// deletes them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/format_catalogue.h"
#include "ui/pui/form.h"
#include "ui/pui/listbox.h"

namespace app {

// A preset or custom-format row.
class TInfoListItem : public pui::TUiCustomListBoxItem {
public:
    pui::TUiLabel* FLabel = nullptr;
    pui::TUiLabel* FRes = nullptr;
    pui::TUiButton* FBtn = nullptr;
    // The preset (TAudioFormatInfo or TVideoFormatInfo) or the TCustomFmt; not owned.
    void* Data = nullptr;

protected:
    void DoCreate() override;
};

class TDeviceListWnd : public pui::TUiForm {
public:
    pui::TUiListBoxOf<TInfoListItem>* listinfo = nullptr;
    pui::TUiSimpleListBox* listformat = nullptr;
    pui::TUiButton* btnCustom = nullptr;
    pui::TUiButton* btnVideo = nullptr;
    pui::TUiButton* btnAudio = nullptr;
    pui::TUiButton* btnDevice = nullptr;
    pui::TUiButton* btnOk = nullptr;
    pui::TUiButton* btnCancel = nullptr;
    TFormatList fformats;
    TCustomFormatList fCustomFormats;
    jobs::TFormatType CurFmt = jobs::ftVideo;

    // After Create: the catalogue of ACatalogueFolder, the custom formats of
    // ACustomFile, then the Video tab.
    void Init(const std::string& ACatalogueFolder, const std::string& ACustomFile);
    void ShowTab(jobs::TFormatType AKind);
    void ShowPresets(jobs::TFormatOpt* AEntry);
    void ShowCustomFormats();
    // The row button: deletes a custom format, or makes one from a preset.
    void EditRow(TInfoListItem* ARow);
    // The selected row's choice into AFmt; false without a selected row.
    bool CopyChoice(jobs::TCustomFmt& AFmt) const;
    // Writes what the file holds now with this picker's changes (the formats
    // made and deleted since the last save), so that a change made elsewhere
    // (another instance, a hand edit) stays; the list then shows the file.
    // True when nothing is left unsaved.
    bool SaveCustomFormats();
    // Why the last save failed, with the file, for the user when it loses a
    // change the user has not heard of yet; else empty.
    std::string TakeSaveFailure();
    // Formats made or deleted here that the file does not hold yet.
    size_t UnsavedChanges() const { return FAdded.size() + FDeleted.size(); }
    // At the program's end: one more save; what it could not keep, for the user; else empty.
    std::string UnkeptFormatsNote();
    const std::string& CustomFile() const { return FCustomFile; }
    // The warning that the custom formats file exists but cannot be read (so
    // changes to the list are not kept), the first time it is asked; else empty.
    std::string TakeCustomFileWarning();

protected:
    void DoCreate() override;
    void DoDestroy() override;
    pui::TUiButton* NewTabButton(pui::TUiContainer* ABar, const std::string& AText, bool ASeparator);
    TInfoListItem* NewRow(const std::string& AIcon, const std::string& ATitle, const std::string& ARes, void* AData);
    void OkClick();
    jobs::TFormatOpt* SelectedEntry() const;

    // The selected custom format's place in AList (the rows still show the old list); -1 for none.
    int SelectedCustomIndexIn(const TCustomFormatList& AList) const;
    // The Custom tab's rows for the list a save left, ASelected selected.
    void ShowSavedList(int ASelected);

    std::string FCustomFile;
    bool FCustomRead = true;                 // absent or read at the start
    bool FCustomTold = false;                // the user heard that the file cannot be read
    std::vector<jobs::TCustomFmt*> FAdded;   // made here, in fCustomFormats, not saved yet
    TCustomFormatList FDeleted;              // deleted here, as the file held them, not saved yet
    std::set<const jobs::TCustomFmt*> FTold; // of those, what the user heard is not saved
    std::string FSaveFailure;                // why the last save failed
    bool FClosing = false;                   // being freed: no rows to show
};

// The picker on AFmt: true (AFmt holding the choice) when the user chose
// one. The custom formats are written back however it closes.
bool ShowFormatPicker(jobs::TCustomFmt& AFmt);
// The picker of the run, made on first use from the folders of Config.
TDeviceListWnd* FormatPicker();
// Null before the first use.
TDeviceListWnd* FormatPickerIfMade();
// Frees the picker (its custom formats written); the next use makes a new one.
void FreeFormatPicker();

} // namespace app
