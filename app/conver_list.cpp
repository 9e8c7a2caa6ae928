/*
 * Keeps media files as rows, turns them into jobs, runs those jobs and follows each to its end.
 * AddTask puts a probed input into a job, QueueTask hands the job to the page's runner, and the
 * runner's reports come back through ConverterTaskFinished to TaskEnded, which sets the state or
 * passes a finished job to OnTaskCompleted. A row owns its job and the job owns its inputs, while
 * rows show those inputs through plain pointers, so the order in which things are released
 * matters. The runner exists only between DoCreate and DoDestroy, and starting, stopping or
 * deleting jobs needs it. Finished outputs are probed on a separate thread, and their rows are
 * added by calls queued from there.
 */
#include "app/conver_list.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <system_error>
#include <thread>
#include <tuple>

#include "app/compress_settings.h"
#include "app/config.h"
#include "app/data_module.h"
#include "app/language.h"
#include "jobs/format_opt.h"
#include "jobs/utils.h"
#include "platform/desktop/opener.h"
#include "platform/graphics/text.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"
#include "platform/window/window.h"

namespace app {

using namespace pui;
using jobs::TConcatTask;
using jobs::TFileConverTask;
using jobs::TTaskInputFile;

namespace {

// A job that only waits in the queue counts as in progress too. A null job does not, so callers
// may pass the result of FirstConcatTask unchecked.
bool InProgress(const TFileConverTask* ATask) {
    return ATask && (ATask->State() == jobs::TsWait || ATask->State() == jobs::TsConverting);
}

// Any answer other than Yes, including closing the box, keeps the item.
bool ConfirmRemove() {
    return ShowThemedMessage(mtConfirmation,
                             ReadLangText("Message", "removeitem", "Are you sure you want to delete this item?"),
                             {mbYes, mbNo}) == plat::mrYes;
}

// A compression that came out larger than its input is not kept: the input
// stays the smaller file, and the row says why.
media::TTerminateInfo CompressOutcome(const TFileConverTask& AJob, const media::TTerminateInfo& AInfo) {
    // Only a clean finish is examined; failed or cancelled runs, and jobs without inputs, pass
    // through unchanged.
    if (!AInfo.Finished || AInfo.Exception || AJob.Inputs().empty()) return AInfo;
    const int64_t inputSize = AJob.Inputs().front()->FileSize;
    const std::string output = AJob.OutFilename();
    std::error_code error;
    const uintmax_t outputSize = std::filesystem::file_size(output, error);
    // An equal size still counts as success: for an input of 1000 bytes an output of 1000 is kept
    // and one of 1001 is refused. When either size is unknown the original outcome stands, since
    // nothing can be compared.
    if (error || inputSize <= 0 || outputSize <= static_cast<uintmax_t>(inputSize)) return AInfo;
    std::filesystem::remove(output, error);
    media::TTerminateInfo refused = AInfo;
    // Both flags change together because TaskEnded tests Exception first: the job becomes TsError,
    // keeps its row and can be queued again.
    refused.Finished = false;
    refused.Exception = true;
    refused.ExceptionMsg = ReadLangText("Message", "notsmaller", "Could not be made smaller; no output was kept.");
    return refused;
}

} // namespace

// The one set of hooks is built on the first call and handed out by reference, so assigning to a
// member of the result changes it for every page.
TJobPageHooks& JobPageHooks() {
    static TJobPageHooks hooks;
    return hooks;
}

// The editor gets Filter as const and writes into a separate set, which is cloned back only for
// result 1. Cancelling therefore leaves the job's filter as it was. An empty hook takes the same
// path as a file that cannot be opened.
int ShowEditor(const std::string& FileName, jobs::TConverFilter& Filter, int Page) {
    const auto& editor = JobPageHooks().ShowEditor;
    jobs::TConverFilter edited;
    const int result = editor ? editor(FileName, Filter, Page, edited) : -1;
    if (result == -1)
        ShowThemedMessage(mtError, ReadLangText("Messages", "openfileerr", "Open file error"), {mbOK});
    else if (result == 1)
        Filter.Clone(&edited);
    return result;
}

// The settings are read when the job is made. QueueTask sets the output folder again later, but
// the format stays with the job until its row's picker or dialog changes it.
void ApplyJobDefaults(TFileConverTask& ATask) {
    ATask.SetFormatOpt(jobs::CurrentFmt());
    ATask.SetOutPath(Config.OutPath);
}

void InstallQuitHandler() {
    plat::SetQuitHandler([] {
        // Here, while every window is whole: the wait runs the UI thread's
        // calls, and the pages free their runners afterwards without waiting.
        jobs::TConverter::WaitAllForExit();
        if (plat::Application) plat::Application->Terminate();
    });
}

// TListPage ------------------------------------------------------------------------------------------------

void TListPage::DoCreate() {
    pui::TUiListBoxOf<TUiListItem>::DoCreate();
    SetAlign(ulClient);
    if (TUiScroll* bar = VertScrollBar()) {
        bar->SetWidth(8);
        bar->SetNewStyle(false);
    }
    OnAfterDraw = [this](TUiControl* Sender, TUiCanvas& Canvas, const TRect& R) { DrawEmptyHint(Sender, Canvas, R); };
}

// Draws a picture with a line of text below it while the page has no rows. If the picture cannot
// be found, the text is left out as well.
void TListPage::DrawEmptyHint(TUiControl*, TUiCanvas& Canvas, const TRect& CanvasRect) {
    if (Count() != 0) return;
    // Indexed by PageType, so the order must match TConverPageType, and a new page type needs an
    // entry here or the lookup runs past the end.
    static const char* const pictures[] = {"emptyConvert", "emptyCompress", "emptyMarge", "emptyCompleted"};
    TUiResources* res = UiDefaultResources();
    TUiCustomDrawer* picture = res ? res->GetDrawer(pictures[PageType]) : nullptr;
    if (!picture) return;
    // The position is worked out in unscaled units, then scaled and shifted to the canvas. On a
    // page 800 wide a picture 200 wide spans 300 to 500, which at a factor of 1.5 becomes 450 to
    // 750.
    TRect r{(Width() - picture->DefWidth) / 2, (Height() - picture->DefHeight) / 2, 0, 0};
    r.Right = r.Left + picture->DefWidth;
    r.Bottom = r.Top + picture->DefHeight;
    r = UiScaleRect(r, Canvas.Dfactor()).Offset(CanvasRect.Left, CanvasRect.Top);
    picture->Draw(Canvas, r, usAll, UiDpiOfFactor(Canvas.Dfactor()));
    const TRect band{CanvasRect.Left, r.Bottom + 10, CanvasRect.Right, r.Bottom + 40};
    const std::string text = PageType == WpCompleted ? ReadLangText("Message", "nofiles", "No files available")
                                                     : ReadLangText("Message", "dragfile", "Add or drag files here");
    Canvas.DrawText(nullptr, band, text, plat::DT_CENTER | plat::DT_VCENTER);
}

// Searches the copied names instead of the rows, because a caller on another thread must not walk
// the child controls.
bool TListPage::HaveAddFile(const std::string& AFile) const {
    // Names that differ only in letter case are different files here.
    std::lock_guard guard(FNamesLock);
    return std::find(FNames.begin(), FNames.end(), AFile) != FNames.end();
}

// Rebuilds the whole name list from the rows. The walk over FChilds is not locked, so this must
// run on the thread that changes the rows; the lock is held only while the finished list is
// swapped in. Rows without a file are skipped.
void TListPage::RowsChanged() {
    std::vector<std::string> names;
    for (TUiControl* c : FChilds)
        if (auto* row = dynamic_cast<TUiListItem*>(c); row && row->TaskFile())
            names.push_back(row->TaskFile()->Filename);
    std::lock_guard guard(FNamesLock);
    FNames = std::move(names);
}

// This and the two removal overrides call the base first: names collected before the change would
// lag one step behind the rows, and HaveAddFile would answer from the old set.
void TListPage::AddChild(TUiControl* Ctrl, int Index) {
    pui::TUiListBoxOf<TUiListItem>::AddChild(Ctrl, Index);
    RowsChanged();
}

void TListPage::RemoveChild(TUiControl* Ctrl, bool Free) {
    pui::TUiListBoxOf<TUiListItem>::RemoveChild(Ctrl, Free);
    RowsChanged();
}

void TListPage::RemoveAll(bool Free) {
    pui::TUiListBoxOf<TUiListItem>::RemoveAll(Free);
    RowsChanged();
}

// TConverList ----------------------------------------------------------------------------------------------

void TConverList::DoCreate() {
    TListPage::DoCreate();
    fConverter = std::make_unique<jobs::TConverter>(GetAppPath());
    // Conversions yield to the UI thread.
    fConverter->SetThreadPriority(engine::tpLower);
    fConverter->SetOnTaskFinished(
        [this](plat::TObject* Sender, const media::TTerminateInfo& AInfo) { ConverterTaskFinished(Sender, AInfo); });
    fConverter->SetOnStateChange([this](plat::TObject*) { ConverterStateChanged(); });
    // The text is looked up at each call, so a message follows the language in use at that moment
    // and not the one at the page's creation.
    fConverter->SetShortOutputText([](int64_t AWritten, int64_t AExpected) {
        return jobs::ShortOutputMessage(ReadLangText("Message", "outputshort", jobs::ShortOutputDefault), AWritten,
                                        AExpected);
    });
}

void TConverList::DoDestroy() {
    // The runner goes first, so that no event of it reaches rows being freed.
    // While the program ends, one whose conversions did not stop in time
    // stays with their threads until the process goes.
    if (fConverter && fConverter->Abandoned()) (void)fConverter.release();
    fConverter.reset();
    FDropped.clear();
    TListPage::DoDestroy();
}

// Also answers before DoCreate and after DoDestroy, when there is no runner: the page then counts
// as idle.
bool TConverList::IsWoking() const {
    return fConverter && fConverter->IsWoking();
}

void TConverList::DoListChanged() {
    if (OnListChanged) OnListChanged(this);
}

void TConverList::AddTask(std::unique_ptr<TTaskInputFile> AInput, bool AGrabThumb, const plat::TBitmap* AThumb) {
    if (!AInput) return;
    auto job = std::make_unique<TFileConverTask>();
    // Taken before the move empties AInput. The job owns the input from here on, and the row shows
    // it through this pointer.
    TTaskInputFile* input = AInput.get();
    job->addInput(std::move(AInput));
    ApplyJobDefaults(*job);
    // A compress row converts as the dialog would have it, opened or not.
    if (PageType == WpVCompress) ApplyCompressDefaults(*job);
    auto* row = TUiListItem::CreateItem<TConverListItem>(std::move(job), input, AGrabThumb, AThumb);
    row->SetOnItemOprate([this](TUiListItem* Item, int Op) { DoItemOprate(Item, Op); });
    AddItem(row);
    DoListChanged();
}

// One command serves both ways: it stops everything when the runner is busy and otherwise queues
// each eligible row.
void TConverList::ConverAll() {
    if (fConverter->IsWoking())
        StopConvert();
    else
        QueueAll();
}

void TConverList::StopConvert() {
    fConverter->Stop();
    DoListChanged();
}

// Only places the job in the queue; callers call Start themselves, so that QueueAll can queue the
// whole page before anything runs.
void TConverList::QueueTask(TFileConverTask* ATask) {
    if (!ATask) return;
    const jobs::TTaskStatus state = ATask->State();
    // Only new, cancelled or failed jobs pass. Waiting, running and finished ones are ignored,
    // which lets QueueAll offer every row without queueing a job twice.
    if (state != jobs::TsOpen && state != jobs::TsCancel && state != jobs::TsError) return;
    // Read again here so that a folder chosen after the file was added still applies to this run.
    ATask->SetOutPath(Config.OutPath);
    // The job's output options are taken now: the setting as the user has it at this click.
    fConverter->SetIsOverwrite(Config.OverWrite);
    fConverter->QueueTask(ATask);
}

void TConverList::QueueAll() {
    // The cast picks out the rows that carry a job. On the merge page that is the first row alone,
    // so three joined files give one queued job.
    for (int i = 0; i < Count(); ++i)
        if (auto* row = dynamic_cast<TConverListItem*>(GetItem(i))) QueueTask(row->Task());
    fConverter->Start();
}

void TConverList::ToggleTask(TFileConverTask* ATask) {
    if (!ATask) return;
    switch (ATask->State()) {
    case jobs::TsWait:
    case jobs::TsConverting:
    case jobs::TsFinished: fConverter->CancelTask(ATask); break;
    // QueueTask makes its own check of the state, so a state it does not accept leads to no new
    // entry.
    default:
        QueueTask(ATask);
        fConverter->Start();
        break;
    }
}

// Carries out a row's operation: 0 deletes, 1 opens the effects editor, 2 picks the format or
// compression, 3 starts or cancels the job. Deletion goes through the virtual DeleteItem, so the
// merge page applies its own rules. AItem may be freed by then and must not be used after that
// case.
void TConverList::DoItemOprate(TUiListItem* AItem, int AOprate) {
    if (!AItem) return;
    switch (AOprate) {
    case 0: DeleteItem(AItem); break;
    case 1:
        // A turn changes the picture size and the picture the row shows.
        if (AItem->Task() && AItem->TaskFile() &&
            ShowEditor(AItem->TaskFile()->Filename, AItem->Task()->avFilter(), 0) == plat::mrOk)
            if (auto* row = dynamic_cast<TConverListItem*>(AItem)) {
                row->SetTargFormat();
                row->ShowEditTurns();
            }
        break;
    case 2:
        if (PageType == WpVCompress)
            PickRowCompression(AItem);
        else
            PickRowFormat(AItem);
        break;
    case 3: ToggleTask(AItem->Task()); break;
    default: break;
    }
}

void TConverList::PickRowFormat(TUiListItem* AItem) {
    const auto& picker = JobPageHooks().ShowFormatPicker;
    if (!AItem->Task() || !picker) return;
    // The picker works directly on the job's own format. The row's text is renewed only when the
    // user chose something.
    if (picker(AItem->Task()->FormatOpt()))
        if (auto* row = dynamic_cast<TConverListItem*>(AItem)) row->SetTargFormat();
}

void TConverList::PickRowCompression(TUiListItem* AItem) {
    const auto& dialog = JobPageHooks().ShowCompressDialog;
    if (!AItem->Task() || !dialog) return;
    // The dialog receives the whole job, not just its format as in PickRowFormat.
    if (dialog(*AItem->Task()))
        if (auto* row = dynamic_cast<TConverListItem*>(AItem)) row->SetTargFormat();
}

bool TConverList::DeleteItem(TUiListItem* AItem) {
    if (!AItem) return false;
    // A row whose job has been released skips both the refusal and the question. TaskEnded relies
    // on this to remove a finished row without asking.
    if (TFileConverTask* job = AItem->Task()) {
        if (InProgress(job)) {
            ShowThemedMessage(
                mtError, ReadLangText("Message", "cantremoveitem", "The task is in progress and cannot be removed"),
                {mbOK});
            return false;
        }
        if (!ConfirmRemove()) return false;
        fConverter->CancelTask(job);
        // A batch that is still running may report this job's cancelled task
        // later: the job stays until the batch has ended.
        if (fConverter->IsWoking()) FDropped.push_back(AItem->ReleaseTask());
    }
    AItem->Free();
    DoListChanged();
    return true;
}

void TConverList::ConverterStateChanged() {
    DoListChanged();
}

// A null Sender stands for the end of the batch. No further report can name a dropped job then, so
// FDropped is emptied at that point and not sooner.
void TConverList::ConverterTaskFinished(plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
    // Only compared with the rows' jobs: a deleted row's job may be reported.
    if (Sender)
        TaskEnded(static_cast<TFileConverTask*>(Sender), AInfo);
    else
        FDropped.clear();
    DoListChanged();
}

// Compares addresses only and never reads through ATask, which may belong to a row the user has
// already deleted. Null means that no row holds the job any more.
TUiListItem* TConverList::RowOfTask(TFileConverTask* ATask) const {
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->Task() == ATask) return GetItem(i);
    return nullptr;
}

void TConverList::TaskEnded(TFileConverTask* ATask, const media::TTerminateInfo& AInfo) {
    TUiListItem* row = RowOfTask(ATask);
    // This check must stay ahead of every use of ATask, because a report for a deleted row ends
    // here.
    if (!row) return;
    const media::TTerminateInfo info = PageType == WpVCompress ? CompressOutcome(*ATask, AInfo) : AInfo;
    ATask->SetTerminateInfo(info);
    // Exception is tested before Finished, so a report carrying both counts as a failure. One with
    // neither is treated as cancelled. In both cases the row stays and can be started again.
    if (info.Exception) {
        ATask->SetState(jobs::TsError);
        ATask->SetErrorStr(info.ExceptionMsg);
    } else if (info.Finished) {
        ATask->SetState(jobs::TsFinished);
        ATask->SetFinished(true);
        // The job is taken out before the row goes, otherwise it would be freed with the row and
        // DeleteItem would ask the user. On the merge page the local pointer also keeps the inputs
        // alive while all the rows showing them are removed.
        std::unique_ptr<TFileConverTask> job = row->ReleaseTask();
        DeleteItem(row);
        if (OnTaskCompleted) OnTaskCompleted(this, std::move(job));
    } else {
        ATask->SetState(jobs::TsCancel);
    }
}

// TConcatList ----------------------------------------------------------------------------------------------

TConcatTask* TConcatList::FirstConcatTask() const {
    return Count() == 0 ? nullptr : dynamic_cast<TConcatTask*>(GetItem(0)->Task());
}

void TConcatList::AddTask(std::unique_ptr<TTaskInputFile> AInput, bool AGrabThumb, const plat::TBitmap* AThumb) {
    if (!AInput) return;
    TTaskInputFile* input = AInput.get();
    TUiListItem* row;
    // The first file creates the merge job and a TConverListItem that owns it. Later files are
    // appended to that job's inputs and get a plain row without a job. QueueAll and DeleteItem
    // tell the two kinds apart by this row type.
    if (Count() == 0) {
        auto job = std::make_unique<TConcatTask>();
        job->Inputs().push_back(std::move(AInput));
        ApplyJobDefaults(*job);
        row = TUiListItem::CreateItem<TConverListItem>(std::move(job), input, AGrabThumb, AThumb);
    } else {
        TConcatTask* job = FirstConcatTask();
        if (!job) return; // the merge row's job has ended; the page empties with it
        job->Inputs().push_back(std::move(AInput));
        row = TUiListItem::CreateItem<TUiListItem>(nullptr, input, AGrabThumb, AThumb);
    }
    row->SetOnItemOprate([this](TUiListItem* Item, int Op) { DoItemOprate(Item, Op); });
    AddItem(row);
    RefreshMergeRow();
    DoListChanged();
}

void TConcatList::RefreshMergeRow() {
    // The merge row's estimate covers every file joined so far.
    if (Count() > 0)
        if (auto* row = dynamic_cast<TConverListItem*>(GetItem(0))) row->SetTargFormat();
}

bool TConcatList::DeleteItem(TUiListItem* AItem) {
    if (!AItem) return false;
    // The first row stands for the whole merge. The other rows have no job of their own, so
    // deleting it clears the page; if the base refuses or the user declines, nothing changes.
    if (dynamic_cast<TConverListItem*>(AItem)) {
        if (!TConverList::DeleteItem(AItem)) return false;
        RemoveAll(true);
        DoListChanged();
        return true;
    }
    TConcatTask* job = FirstConcatTask();
    // A joined file cannot leave while the merge waits or runs, since the job's input list is in
    // use. Unlike the first row, this kind of row is refused without a message and deleted without
    // a question.
    if (InProgress(job)) return false;
    if (job) {
        auto& inputs = job->Inputs();
        // Matched by address, so a file added twice loses only the entry of this row. The search
        // has to come before the row is freed, because the comparison reads the row's pointer.
        auto it = std::find_if(inputs.begin(), inputs.end(),
                               [&](const std::unique_ptr<TTaskInputFile>& f) { return f.get() == AItem->TaskFile(); });
        AItem->Free(); // before its input goes
        if (it != inputs.end()) inputs.erase(it);
        RefreshMergeRow();
    } else {
        AItem->Free();
    }
    DoListChanged();
    return true;
}

// TFinishedList --------------------------------------------------------------------------------------------

void TFinishedList::TFinishItem::DoCreate() {
    // The base runs first, as the title, panels and format label rearranged below belong to the
    // base row.
    TUiListItem::DoCreate();
    edtitle->SetBound(140, 15, 630, 20);
    edtitle->SetCaption(ShownName());
    pnlTmp1->SetBound(140, 50, 180, 20);
    lblfmt->SetVisible(false);
    pnlTmp2->SetBound(320, 50, 180, 20);

    lblDuration = NewChild<TUiLabel>();
    lblDuration->SetBound(500, 50, 180, 20);
    lblDuration->Icon()->SetResindex("icoTime");
    lblDuration->SetIcon_Layout(ulLeft);
    lblDuration->SetTextMargin(6);
    // A negative duration is raised to 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615. A row without a file shows 0 as well.
    lblDuration->SetCaption(jobs::DurationToStr(
        FTaskFile ? static_cast<uint64_t>(std::max<int64_t>(FTaskFile->file_info.Duration, 0)) : 0));

    btnOpenFolder = NewChild<TUiButton>();
    btnOpenFolder->SetName("btnOpenFolder");
    btnOpenFolder->SetBound(880, 30, 46, 26);
    btnOpenFolder->SetAnchors({ulTop, ulRight});
    btnOpenFolder->Icon()->SetResindex("icoFloder");
    btnOpenFolder->SetIcon_Layout(ulCenter);
    btnOpenFolder->SetShowHint(true);
    btnOpenFolder->SetHint("Show in explorer");
    // The meaning of the number depends on the page: here 1 reaches FinishedItemOprate and shows
    // the folder, while on the job pages 1 opens the editor.
    btnOpenFolder->OnClick = [this](plat::TObject*) { DoItemOprate(1); };
}

// Probes outputs and grabs their thumbnails, one after another, off the UI
// thread; each result is posted to the UI thread.
class TFinishedList::TProbeWorker {
public:
    using TDone = std::function<void(std::unique_ptr<TTaskInputFile> AFile, std::unique_ptr<plat::TBitmap> AThumb)>;

    explicit TProbeWorker(TDone ADone) : FDone(std::move(ADone)), FThread([this] { Loop(); }) {}
    // Waits for the probe in progress, whose result is still delivered; outputs not yet begun are
    // dropped. The flag is set under the lock so that the thread cannot miss it between testing
    // its condition and going to sleep.
    ~TProbeWorker() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // AFactor: the window's, for the picture's size.
    void Add(const std::string& AOutput, float AFactor) {
        {
            std::lock_guard lock(FLock);
            FOutputs.emplace_back(AOutput, AFactor);
        }
        FWake.notify_all();
    }

private:
    void Loop() {
        for (;;) {
            std::string output;
            float factor = 1.0f;
            {
                std::unique_lock lock(FLock);
                // The condition covers wake-ups without cause and an output added before the
                // thread began to wait.
                FWake.wait(lock, [this] { return FStop || !FOutputs.empty(); });
                // Tested ahead of the queue, so stopping does not first work through the outputs
                // still waiting.
                if (FStop) return;
                std::tie(output, factor) = std::move(FOutputs.front());
                FOutputs.pop_front();
            }
            // From here on the lock is released, so Add does not have to wait for a slow probe.
            auto file = std::make_unique<TTaskInputFile>();
            try {
                file->LoadFile(output);
            } catch (...) {
                // An output the reader cannot open still gets its row: its
                // name and its size on disk.
                file = std::make_unique<TTaskInputFile>();
                file->Filename = output;
                std::error_code ec;
                const auto size = std::filesystem::file_size(output, ec);
                // A size of -1 marks a file whose size could not be read, as distinct from an
                // empty file with 0.
                file->FileSize = ec ? -1 : static_cast<int64_t>(size);
            }
            auto thumb = GrabRowThumbnail(*file, factor);
            FDone(std::move(file), std::move(thumb));
        }
    }

    // Called on the worker thread, so the receiver has to move the result to the UI thread itself.
    TDone FDone;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::pair<std::string, float>> FOutputs;
    bool FStop = false;
    jobs::TRunnersLoggerUse FLoggerUse; // the probes log through it
    std::thread FThread;                // last: it starts once the rest exists
};

void TFinishedList::AddTask(std::unique_ptr<TFileConverTask> ATask) {
    if (!ATask || ATask->Inputs().empty()) return;
    // The thread is created with the first finished job, so a page that never receives one starts
    // none.
    if (!FWorker) {
        FWorker = std::make_shared<TProbeWorker>(
            [this, alive = AliveToken()](std::unique_ptr<TTaskInputFile> AFile, std::unique_ptr<plat::TBitmap> AThumb) {
                struct TProbed {
                    std::unique_ptr<TTaskInputFile> File;
                    std::unique_ptr<plat::TBitmap> Thumb;
                };
                // Held through a shared pointer so that the queued call can be copied, which a
                // lambda that captured the two unique pointers could not be.
                auto probed = std::make_shared<TProbed>(TProbed{std::move(AFile), std::move(AThumb)});
                // A page gone meanwhile: the probed file goes with the call.
                plat::Queue([this, alive, probed] {
                    if (*alive) AddOutputRow(std::move(probed->File), probed->Thumb.get());
                });
            });
    }
    ++FPendingRows;
    TUiRoot* root = Root();
    // The factor is read here because the worker knows nothing of the window; without a root, 1.0
    // is used. The worker gets only the name and the factor, never the job.
    FWorker->Add(ATask->OutFilename(), root ? root->Dfactor() : 1.0f);
    // Moved last, since the output name above is read from the job. It stays in FTasks even when
    // the user later removes its row.
    FTasks.push_back(std::move(ATask));
}

void TFinishedList::AddOutputRow(std::unique_ptr<TTaskInputFile> AFile, const plat::TBitmap* AThumb) {
    if (FPendingRows > 0) --FPendingRows;
    auto* row = TUiListItem::CreateItem<TFinishItem>(nullptr, AFile.get(), false, AThumb);
    // The row was created with a plain pointer to this file. Moving the unique pointer does not
    // move the file itself, so that pointer remains valid and the two now end together.
    row->OwnFile = std::move(AFile);
    row->SetOnItemOprate([this](TUiListItem* Item, int Op) { FinishedItemOprate(Item, Op); });
    AddItem(row);
}

void TFinishedList::DoDestroy() {
    // Joined first: no result reaches the page while it goes.
    FWorker.reset();
    TListPage::DoDestroy();
}

void TFinishedList::FinishedItemOprate(TUiListItem* AItem, int AOprate) {
    if (!AItem) return;
    if (AOprate == 0) {
        // Removes only the row; the output file stays on the disk.
        if (ConfirmRemove()) AItem->Free();
    } else if (AOprate == 1 && AItem->TaskFile()) {
        // Without a file manager or an opener the click would pass unnoticed;
        // an opener's failure comes later, when the row may be gone.
        auto failed = [file = AItem->TaskFile()->Filename] {
            ShowThemedMessage(
                mtError,
                ReadLangText("Message", "showfolderfail",
                             "The folder cannot be shown: no file manager or xdg-open could be started.") +
                    "\n" + file,
                {mbOK});
        };
        // A false result reports the failure at once, while an opener that starts and then fails
        // calls the same handler later. The handler holds its own copy of the file name for that
        // reason.
        if (!plat::ShellOpener().ShowInFolder(AItem->TaskFile()->Filename, failed)) failed();
    }
}

} // namespace app
