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
};

// The dialog on AJob over the main form; true when it closed with OK.
bool ShowCompressDialog(jobs::TFileConverTask& AJob);

} // namespace app
