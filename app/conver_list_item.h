// The rows of the job pages: one input file with its thumbnail, name, size,
// format and picture size; a convert row adds the job's target, progress,
// time left, error line and its effects, format and start/cancel buttons;
// a finished row shows an output file and a button that shows it in its
// folder. Rows turn clicks into numbered operations that their page runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "jobs/conver_task.h"
#include "platform/graphics/bitmap.h"
#include "ui/pui/controls.h"
#include "ui/pui/drawer.h"
#include "ui/pui/listbox.h"

namespace app {

class TUiListItem;

// Operations: 0 delete, 1 effects, 2 format or compression, 3 start or
// cancel; on finished rows 0 delete, 1 show in folder.
using TItemOprate = std::function<void(TUiListItem* Sender, int Oprate)>;

// A row with an input file and, for the first row of a page's job, the job.
class TUiListItem : public pui::TUiCustomListBoxItem {
public:
    // Makes a row of class T (a TUiListItem) for the job (taken over; may be
    // null) and the file it shows (not owned; may be null with a job), and
    // translates its named children. The thumbnail is grabbed from the file
    // unless AGrabThumb is false: then AThumb (null: none) is shown.
    template <typename T = TUiListItem>
    static T* CreateItem(std::unique_ptr<jobs::TFileConverTask> ATask, jobs::TTaskInputFile* ATaskFile,
                         bool AGrabThumb = true, const plat::TBitmap* AThumb = nullptr) {
        FPendingTask = std::move(ATask);
        FPendingFile = ATaskFile;
        FPendingGrab = AGrabThumb;
        FPendingThumb = AThumb;
        T* item = pui::TUiControl::Create<T>();
        item->Localize();
        return item;
    }

    jobs::TFileConverTask* Task() const { return FTask.get(); }
    // Hands the job back (its events no longer reach this row); the row then
    // goes without freeing it.
    std::unique_ptr<jobs::TFileConverTask> ReleaseTask();
    jobs::TTaskInputFile* TaskFile() const { return FTaskFile; }
    // The file name shown: the input's, else the job's output name.
    std::string ShownName() const;

    const TItemOprate& OnItemOprate() const { return FOnItemOprate; }
    void SetOnItemOprate(TItemOprate Value) { FOnItemOprate = std::move(Value); }

    void SetMouseStatus(pui::TUiStatus Value) override;

    pui::TUiButton* btnplay = nullptr;
    pui::TUiLabel* edtitle = nullptr;
    pui::TUiLabel* lblsize = nullptr;
    pui::TUiLabel* lblfmt = nullptr;
    pui::TUiLabel* lblr = nullptr;
    pui::TUiButton* btnClose = nullptr;
    pui::TUiLabel* lblsizeto = nullptr;
    pui::TUiLabel* lblfmtto = nullptr;
    pui::TUiLabel* lblrto = nullptr;
    pui::TUiContainer* pnlTmp1 = nullptr;
    pui::TUiContainer* pnlTmp2 = nullptr;
    // The thumbnail panel and its picture (empty when no frame was had).
    pui::TUiContainer* pnlThumb = nullptr;
    pui::TUiBitmap32Drawer* Thumbnail = nullptr;

    TUiListItem();

protected:
    ~TUiListItem() override;
    void DoCreate() override;
    void DoDestroy() override;
    void DoItemOprate(int AOprate);
    void PlayClick();
    // CtrlLocalize of the named children under "FrmMain".
    void Localize();

    std::unique_ptr<jobs::TFileConverTask> FTask;
    jobs::TTaskInputFile* FTaskFile = nullptr;

private:
    TItemOprate FOnItemOprate;
    static inline std::unique_ptr<jobs::TFileConverTask> FPendingTask;
    static inline jobs::TTaskInputFile* FPendingFile = nullptr;
    static inline bool FPendingGrab = true;
    static inline const plat::TBitmap* FPendingThumb = nullptr;
    bool FGrabThumb = true;
    const plat::TBitmap* FThumb = nullptr; // only while the row is made
};

// The picture a row shows for AFile on a window of factor AFactor, grabbed at
// the size it is drawn; any thread. A flat picture is tried once more half-way
// into the file, and when that is flat too it is shown rather than nothing.
// Null when the file gives no picture.
// AEditTurns: quarter turns clockwise of a job's edits (ThumbnailFilter).
std::unique_ptr<plat::TBitmap> GrabRowThumbnail(const jobs::TTaskInputFile& AFile, float AFactor, int AEditTurns = 0);
// Probes AFileName into AInput (throwing as its LoadFile does) and grabs the
// row's picture as GrabRowThumbnail does, opening the file once. AStopped,
// when set, stops the reading of a length the libraries only guessed (the
// estimate stays).
std::unique_ptr<plat::TBitmap> LoadRowFile(jobs::TTaskInputFile& AInput, const std::string& AFileName, float AFactor,
                                           std::function<bool()> AStopped = nullptr);

// The resolution text of a probed file: "w*h" for video, "<kbps>kbps" for
// audio only, else "unknow".
std::string InputResolutionText(const jobs::TTaskInputFile& AFile);

// A row with a job: target texts, progress and time left, the job buttons.
class TConverListItem : public TUiListItem {
public:
    // The target texts from the job's format.
    void SetTargFormat();
    // The thumbnail grabbed again when the job's edits turn the picture
    // otherwise than the one shown, so the row shows it as the output will.
    void ShowEditTurns();

    // The job's events, also callable directly.
    void TaskStateChanged();
    void TaskProgress();
    void TaskError();

    // A monotonic millisecond count taken as 32 bits; tests set their own.
    static std::function<uint32_t()> GetTickCount;

    pui::TUiButton* BtnDo = nullptr;
    pui::TUiButton* btneffect = nullptr;
    pui::TUiButton* BtnFormat = nullptr;
    pui::TUiProgress* g1 = nullptr;
    pui::TUiLabel* lblError = nullptr;
    pui::TUiLabel* lblEta = nullptr;
    pui::TUiContainer* pnlprogress = nullptr;
    uint32_t FStartTime = 0;

protected:
    void DoCreate() override;

private:
    int FThumbTurns = 0; // quarter turns clockwise of the edits the thumbnail shows
};

// The bar's percentage: Cur of Tot (of the output duration when Tot is -1),
// rounded halves to even and kept within 0..100; LastValue when there is no
// positive divisor.
int ProgressPercent(int64_t ACur, int64_t ATot, uint64_t AOutDuration, int ALastValue);
// Microseconds left after AElapsedMs for ACur of ATot done (both > 0).
uint64_t TimeLeft(uint32_t AElapsedMs, int64_t ACur, int64_t ATot);

} // namespace app
