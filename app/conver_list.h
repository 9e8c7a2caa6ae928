// The job pages of the main window: convert and compress pages (each with
// its own job runner), the merge page (one merge job over all its rows) and
// the completed page (the output files of finished jobs). A page adds rows
// for probed files, queues and starts its jobs, follows the runner's events
// and carries out the rows' operations.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/conver_list_item.h"
#include "jobs/converter.h"
#include "ui/pui/listbox.h"

namespace app {

enum TConverPageType { WpVConvert, WpVCompress, WpMerger, WpCompleted };

// The windows the pages open belong to the main window and later parts of
// the program; it fills these in. An empty hook does nothing (an editor or
// a preview that is missing counts as a file that cannot be opened).
struct TJobPageHooks {
    // The effects editor on a copy of Filter, at Page: -1 when the file could
    // not be opened, 1 (OK) with the edited set in Edited, else cancelled.
    std::function<int(const std::string& FileName, const jobs::TConverFilter& Filter, int Page,
                      jobs::TConverFilter& Edited)>
        ShowEditor;
    // The format picker on a format; true when the user chose one.
    std::function<bool(jobs::TCustomFmt& Fmt)> ShowFormatPicker;
    // The compress dialog on a job; true when it closed with OK.
    std::function<bool(jobs::TFileConverTask& Job)> ShowCompressDialog;
    // The preview of a file; false when it cannot be opened.
    std::function<bool(const std::string& FileName)> PlayFile;
};
TJobPageHooks& JobPageHooks();

// Opens the effects editor on Filter for FileName; on OK the edits replace
// Filter, on -1 the "Open file error" box shows.
int ShowEditor(const std::string& FileName, jobs::TConverFilter& Filter, int Page);

// The target format and output folder that new jobs take.
void ApplyJobDefaults(jobs::TFileConverTask& ATask);

// A signal or the session's end (the window layer's quit) tells every page's
// conversions to stop at once, together, and waits for them before the loop
// ends, while every window is whole; freeing the pages afterwards waits for
// nothing. After InitVcl.
void InstallQuitHandler();

// A scrolling list of job rows.
class TListPage : public pui::TUiListBoxOf<TUiListItem> {
public:
    TConverPageType PageType = WpVConvert;

    virtual bool IsWoking() const = 0;

    // True when a row shows AFile (the exact name). Safe from any thread.
    bool HaveAddFile(const std::string& AFile) const;

    void AddChild(pui::TUiControl* Ctrl, int Index = -1) override;
    void RemoveChild(pui::TUiControl* Ctrl, bool Free) override;
    void RemoveAll(bool Free) override;

protected:
    void DoCreate() override;
    void DrawEmptyHint(pui::TUiControl* Sender, pui::TUiCanvas& Canvas, const pui::TRect& CanvasRect);
    // The names shown by the rows, for HaveAddFile.
    void RowsChanged();

private:
    mutable std::mutex FNamesLock;
    std::vector<std::string> FNames;
};

// The convert and compress pages.
class TConverList : public TListPage {
public:
    bool IsWoking() const override;
    // Asks and deletes; false when the row stays.
    virtual bool DeleteItem(TUiListItem* AItem);
    // A row for a probed input (taken over); its picture as for TUiListItem::CreateItem.
    virtual void AddTask(std::unique_ptr<jobs::TTaskInputFile> AInput, bool AGrabThumb = true,
                         const plat::TBitmap* AThumb = nullptr);

    // Stops the page while it works, else queues and starts its jobs.
    void ConverAll();
    void StopConvert();

    jobs::TConverter& Converter() { return *fConverter; }

    // Sender: the page.
    plat::TNotifyEvent OnListChanged;
    // A job finished and its row went; the handler takes the job over (it is
    // freed when nobody is set).
    std::function<void(TConverList* Sender, std::unique_ptr<jobs::TFileConverTask> ATask)> OnTaskCompleted;

protected:
    void DoCreate() override;
    void DoDestroy() override;

    void DoListChanged();
    void DoItemOprate(TUiListItem* AItem, int AOprate);
    // Queues one job; its files are opened off the UI thread.
    void QueueTask(jobs::TFileConverTask* ATask);
    void QueueAll();
    void ToggleTask(jobs::TFileConverTask* ATask);
    void PickRowFormat(TUiListItem* AItem);
    void PickRowCompression(TUiListItem* AItem);
    void ConverterStateChanged();
    void ConverterTaskFinished(plat::TObject* Sender, const media::TTerminateInfo& AInfo);
    void TaskEnded(jobs::TFileConverTask* ATask, const media::TTerminateInfo& AInfo);
    // The first row's, null on an empty page.
    TUiListItem* RowOfTask(jobs::TFileConverTask* ATask) const;

    std::unique_ptr<jobs::TConverter> fConverter;
    // Jobs of rows deleted while the runner worked, kept until its batch ends.
    std::vector<std::unique_ptr<jobs::TFileConverTask>> FDropped;
};

// The merge page: all rows belong to the first row's merge job.
class TConcatList : public TConverList {
public:
    bool DeleteItem(TUiListItem* AItem) override;
    void AddTask(std::unique_ptr<jobs::TTaskInputFile> AInput, bool AGrabThumb = true,
                 const plat::TBitmap* AThumb = nullptr) override;
    // Null on an empty page.
    jobs::TConcatTask* FirstConcatTask() const;

private:
    void RefreshMergeRow();
};

// The completed page.
class TFinishedList : public TListPage {
public:
    // The row of an output file; it owns the probed file.
    class TFinishItem : public TUiListItem {
    public:
        std::unique_ptr<jobs::TTaskInputFile> OwnFile;
        pui::TUiLabel* lblDuration = nullptr;
        pui::TUiButton* btnOpenFolder = nullptr;

    protected:
        void DoCreate() override;
    };

    bool IsWoking() const override { return false; }
    // A row for the output of a finished job (taken over). The output is
    // probed and its thumbnail grabbed on the page's worker, so a finished
    // job never holds up the UI thread; the row follows on the UI thread, in
    // the order the jobs came.
    void AddTask(std::unique_ptr<jobs::TFileConverTask> ATask);
    // Outputs handed to AddTask whose rows have not come yet.
    int PendingRows() const { return FPendingRows; }

    const std::vector<std::unique_ptr<jobs::TFileConverTask>>& Tasks() const { return FTasks; }

protected:
    class TProbeWorker;

    void DoDestroy() override;
    void FinishedItemOprate(TUiListItem* AItem, int AOprate);
    void AddOutputRow(std::unique_ptr<jobs::TTaskInputFile> AFile, const plat::TBitmap* AThumb);

    std::vector<std::unique_ptr<jobs::TFileConverTask>> FTasks;
    std::shared_ptr<TProbeWorker> FWorker; // shared: the class is known only in the source
    int FPendingRows = 0;
};

} // namespace app
