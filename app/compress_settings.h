// The compress dialog of the compress page: an overall bit rate between 30 %
// and 100 % of the input's, the size it gives, one of 22 containers and the
// picture size with its aspect ratio kept on request, written into the job's
// own format on OK.
#pragma once

#include "jobs/conver_task.h"
#include "ui/pui/combobox.h"
#include "ui/pui/form.h"

namespace app {

struct TCompressContainer {
    const char* Caption;
    const char* Ext;
};
// The containers the dialog offers, in its order.
extern const TCompressContainer kCompressContainers[22];

// What the dialog starts with for a job; a compress row that the dialog was
// never opened on converts with the same.
struct TCompressStart {
    // The first input's overall rate (bits per second, 0 when unknown) and
    // the slider's range over it.
    int64_t Rate = 0;
    int64_t MinRate = 0;
    int64_t MaxRate = 0;
    // The slider's position: the rate chosen before, else 70 % of Rate.
    int64_t BitRate = 0;
    // The first input has a picture, and the size shown for it.
    bool HasPicture = false;
    plat::TSize Size;
    // The row of kCompressContainers, -1 for none.
    int Container = -1;
};
TCompressStart CompressStart(const jobs::TFileConverTask& AJob);

// Writes a compression into a job's format as the dialog's OK does; an empty
// AResolution keeps the format's, a container of -1 its extension.
void ApplyCompression(jobs::TCustomFmt& AFmt, int64_t ABitRate, const std::string& AResolution, int AContainer);

// A new compress job takes the rate and container the dialog starts with;
// its picture keeps the input's size.
void ApplyCompressDefaults(jobs::TFileConverTask& AJob);

class TfrmCompressSettings : public pui::TUiForm {
public:
    pui::TUiEdit* edtSize = nullptr;
    pui::TUiTrackBar* tbSize = nullptr;
    pui::TUiComboBox* cbbFormat = nullptr;
    pui::TUiEdit* edtX = nullptr;
    pui::TUiEdit* edtY = nullptr;
    pui::TUiCheckBox* ckLock = nullptr;
    pui::TUiEdit* edtBitrate = nullptr;
    pui::TUiButton* btnOk = nullptr;
    jobs::TFileConverTask* ftask = nullptr;
    // Width / height of the picture; 0 when the height is 0 (no ratio).
    float DisplayAspectRatio = 0;

    void setFileConverTask(jobs::TFileConverTask* ATask);
    void SliderChanged();
    void WidthChanged();
    void HeightChanged();
    void OkClick();

protected:
    void DoCreate() override;
    void DoDestroy() override;
    int64_t FSeconds = 0;
    // False for sound alone: the size fields stay empty and OK keeps the
    // format's resolution.
    bool FHasPicture = true;
};

// The dialog on AJob over the main form; true when it closed with OK.
bool ShowCompressDialog(jobs::TFileConverTask& AJob);

} // namespace app
