/*
 * Builds conversion tasks, runs them as one batch and relays what they report to the owner's event
 * handlers. A task gets its input first, joins the list marked as building, and may be picked up
 * by a running batch once an output is set. Start walks the list through StartNextTask, either one
 * task after another on the calling thread or with a number of them running in threads. A task's
 * end comes back through DoTerminate, which reports it, marks it completed and, with threads,
 * fills the slot it left. FRunLock guards the batch position and flags, the list has its own lock,
 * and end reports under way are counted under FDeliveryLock so that the destructor can wait for
 * them. A task that leaves the list while its threads run is cut off from the events and
 * remembered weakly until they end.
 */
#include "media/ff_encode.h"

#include <algorithm>
#include <charconv>

#include <unistd.h>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/whole_file.h"
#include "platform/rtl/main_thread.h"

namespace media {

using engine::FFLogger;

namespace {

// Grows the list with empty slots up to the index: storing at 2 in an empty list leaves 0 and 1
// null, which ReadAt gives back as default values. A negative index is ignored.
template <class T> void StoreAt(std::vector<std::unique_ptr<T>>& AList, int AIndex, const T& AValue) {
    if (AIndex < 0) return;
    const size_t index = static_cast<size_t>(AIndex);
    if (AList.size() <= index) AList.resize(index + 1);
    // An object already in the slot is assigned over, not replaced, so its address stays the same.
    if (!AList[index]) AList[index] = std::make_unique<T>();
    *AList[index] = AValue;
}

// Returns a copy, so the caller holds nothing inside the list. A negative index, one past the end
// and a slot that was not filled all give a default-constructed value.
template <class T> T ReadAt(const std::vector<std::unique_ptr<T>>& AList, int AIndex) {
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= AList.size() || !AList[static_cast<size_t>(AIndex)]) return T();
    return *AList[static_cast<size_t>(AIndex)];
}

// Text of nothing but blanks gives an empty string. In " a b " first is 1 and last is 3, so 3
// characters from position 1 are kept and the inner blank survives.
std::string Trim(const std::string& AText) {
    const size_t first = AText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = AText.find_last_not_of(" \t\r\n");
    return AText.substr(first, last - first + 1);
}

// Ties the spelling of a hook switch to the flag it sets. Both spellings carry a blank at either
// end, so a switch matches as a whole word, and they have equal length, which NormaliseHookNames
// needs to replace one by the other in place.
struct THookName {
    const char* Lower;
    const char* Table; // as the option table writes it
    // A pointer to member lets SetOutput set the flags in one loop over the table.
    bool TOutputOptions::*Flag;
};
constexpr THookName HookNames[] = {
    {" -audioinputhook ", " -AudioInputHook ", &TOutputOptions::AudioInputHook},
    {" -audiooutputhook ", " -AudioOutputHook ", &TOutputOptions::AudioOutputHook},
    {" -videoinputhook ", " -VideoInputHook ", &TOutputOptions::VideoInputHook},
    {" -videooutputhook ", " -VideoOutputHook ", &TOutputOptions::VideoOutputHook},
    {" -frameinputhook ", " -FrameInputHook ", &TOutputOptions::FrameInputHook},
    {" -frameoutputhook ", " -FrameOutputHook ", &TOutputOptions::FrameOutputHook},
};

// The hook switches in whatever case the caller wrote them, spelt as the
// option table knows them.
std::string NormaliseHookNames(const std::string& AOptions) {
    // The added blanks let a switch at the very start or end of the options match, since the
    // patterns include the blanks around them. Trim takes them off again at the end.
    std::string text = " " + AOptions + " ";
    for (const THookName& name : HookNames) {
        const std::string pattern = name.Lower;
        // Taken anew for each name, but not after each replacement: a replacement changes letter
        // case alone, so the positions found in this copy stay right while text is being edited.
        const std::string lower = engine::LowerCase(text); // same length as text: positions carry over
        for (size_t pos = lower.find(pattern); pos != std::string::npos;
             pos = lower.find(pattern, pos + pattern.size()))
            text.replace(pos, pattern.size(), name.Table);
    }
    return Trim(text);
}

// The text for calls that name a task by index and find none there.
std::string ReleasedText(int ATaskIndex) {
    return "The task #" + std::to_string(ATaskIndex) + " had been released.";
}

} // namespace

// Puts the two durations, given in microseconds, in place of the first two "%s" of the format:
// 1500000 and 10000000 become "1.50" and "10.00". A format with fewer placeholders takes fewer
// values, and no printf reads it, so other percent signs stay plain text.
std::string ShortOutputMessage(const std::string& AFormat, int64_t AWritten, int64_t AExpected) {
    // Seconds with two decimals, '.' whatever the locale.
    auto seconds = [](int64_t AMicroseconds) {
        // The largest 64-bit count of microseconds is about 9.2e12 seconds: 13 digits, a sign, the
        // point and two decimals come to 17 characters, so the conversion cannot run out of room.
        char text[48];
        const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(AMicroseconds) / 1e6,
                                          std::chars_format::fixed, 2);
        return std::string(text, result.ptr);
    };
    std::string text = AFormat;
    size_t at = 0;
    for (const std::string& value : {seconds(AWritten), seconds(AExpected)}) {
        at = text.find("%s", at);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        // Moves past the inserted value, so that the second search starts behind it.
        at += value.size();
    }
    return text;
}

// Hands the question to the engine's own rule, so that no tolerance is kept in this layer.
bool OutputFallsShort(int64_t AWritten, int64_t AExpected) {
    return engine::FallsShort(AWritten, AExpected);
}

// TFFmpeg ---------------------------------------------------------------------------------------------

TFFmpeg::TFFmpeg() = default;

TFFmpeg::~TFFmpeg() {
    // Its threads are done with it (they hold it while they run), and it has
    // left its encoder's list: nothing waits here.
    FEventsOff = true;
    // The handlers set by NewTask and ConnectOutputHooks capture the encoder and this task as raw
    // pointers, so they are dropped before the rest of the object goes.
    OnInputAudioHook = nullptr;
    OnOutputAudioHook = nullptr;
    OnInputVideoHook = nullptr;
    OnOutputVideoHook = nullptr;
    OnInputFrameHook = nullptr;
    OnOutputFrameHook = nullptr;
    OnPreviewBitmap = nullptr;
    OnProgress = nullptr;
    OnTerminate = nullptr;
    SetOnBeforeFindStreamInfo(nullptr);
    // A decoder may hold an input context borrowed through CreateDecoder, so the decoders go
    // first, before the parts that are destroyed after this body.
    FDecoders.clear();
    FInputOptions.clear();
    FOutputOptions.clear();
}

// Null stands both for an index out of range and for a slot without a decoder. The task keeps
// ownership of what is returned.
TFFDecoder* TFFmpeg::Decoders(int AIndex) const {
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FDecoders.size()) return nullptr;
    return FDecoders[static_cast<size_t>(AIndex)].get();
}

TInputOptions TFFmpeg::InputOptions(int AIndex) const {
    return ReadAt(FInputOptions, AIndex);
}

TOutputOptions TFFmpeg::OutputOptions(int AIndex) const {
    return ReadAt(FOutputOptions, AIndex);
}

// The context is borrowed: it lasts until the conversion's clean-up closes it.
AVFormatContext* TFFmpeg::InputFile(int AIndex) const {
    if (AIndex < 0 || AIndex >= InputCount()) return nullptr;
    return Finput_files[static_cast<size_t>(AIndex)]->ctx;
}

AVFormatContext* TFFmpeg::OutputFile(int AIndex) const {
    if (AIndex < 0 || AIndex >= OutputCount()) return nullptr;
    return Foutput_files[static_cast<size_t>(AIndex)]->ctx;
}

// Keeps the decoders in step with the inputs by index. A second call for the same index reuses the
// decoder and hands it the input's context again, so pointers given out before stay valid. An
// index without an open input gives the decoder a null handle.
TFFDecoder* TFFmpeg::CreateDecoder(int AIndex) {
    if (AIndex < 0) return nullptr;
    const size_t index = static_cast<size_t>(AIndex);
    if (FDecoders.size() <= index) FDecoders.resize(index + 1);
    if (!FDecoders[index]) FDecoders[index] = std::make_unique<TFFDecoder>();
    FDecoders[index]->SetFileHandle(InputFile(AIndex));
    return FDecoders[index].get();
}

void TFFmpeg::DetachDecoders() {
    // The readers borrowed the conversion's inputs, which its clean-up closes.
    for (auto& decoder : FDecoders) {
        // Growing the list in CreateDecoder can leave slots without a decoder.
        if (!decoder) continue;
        // Caught per decoder, so that one that fails does not keep the others attached to contexts
        // about to be closed. The decoder objects themselves stay in the list.
        try {
            decoder->SetFileHandle(nullptr);
        } catch (const std::exception& e) {
            FFLogger()->Log(this, engine::llError, "%s", e.what());
        }
    }
}

// Passes the conversion's record of inputs and streams to the engine's judgement and keeps the
// outcome for DoTerminate, which calls this for a finished task when FCheckResult is set.
void TFFmpeg::CheckResult() {
    // Starts from an empty result, so that no earlier verdict outlasts this call.
    FResultCheck = TResultCheck();
    const engine::TConversionRecord& record = Record();
    std::vector<engine::TJudgedInput> inputs;
    // In a conversion marked Limited no input is passed on as holding media, whatever it contains,
    // because such a run is not measured against the full length of its inputs.
    for (const auto& input : record.Inputs)
        inputs.push_back({input.FileName, input.ReadError, input.Cut, input.Changed, input.Length,
                          input.HoldsMedia && !record.Limited, {}});
    std::vector<engine::TJudgedStream> streams;
    for (const auto& stream : record.Streams)
        streams.push_back(
            {stream.InputFile, stream.OutputFile, stream.Written, stream.SourceLength, stream.SourceWithin});
    const engine::TWholeVerdict verdict = engine::JudgeWhole(inputs, streams, "converted");
    FResultCheck.Written = verdict.Written;
    FResultCheck.Expected = verdict.Expected;
    // An Expected of 0 or more means the verdict is about length, and the text is worded from the
    // two durations. A negative one takes the verdict's own text; if that is empty, Failure stays
    // empty, which DoTerminate reads as a complete result.
    FResultCheck.Failure = verdict.Expected >= 0
                               ? ShortOutputMessage(ShortOutputDefault, verdict.Written, verdict.Expected)
                               : verdict.Failure;
}

// The streams run side by side, so the longest one counts and not their sum: 9800000 and 10000000
// give 10000000. The result is -1 until the task has terminated, and also when the record has no
// streams.
int64_t TFFmpeg::WrittenDuration() const {
    if (!Terminated()) return -1;
    int64_t longest = -1;
    for (const auto& stream : Record().Streams)
        longest = std::max(longest, stream.Written);
    return longest;
}

void TFFmpeg::StoreInputOptions(int AIndex, const TInputOptions& AOptions) {
    StoreAt(FInputOptions, AIndex, AOptions);
}

// Writes a default record over the slot instead of shrinking the list, so the options of the other
// inputs keep their index.
void TFFmpeg::ClearInputOptions(int AIndex) {
    StoreAt(FInputOptions, AIndex, TInputOptions());
}

void TFFmpeg::StoreOutputOptions(int AIndex, const TOutputOptions& AOptions) {
    StoreAt(FOutputOptions, AIndex, AOptions);
}

void TFFmpeg::ClearOutputOptions(int AIndex) {
    StoreAt(FOutputOptions, AIndex, TOutputOptions());
}

// Changes one bit of the task's hook set and leaves the others as they are.
void TFFmpeg::ChangePostHook(engine::TPostHook AHook, bool AOn) {
    engine::TPostHooks hooks;
    {
        std::lock_guard guard(FHookLock);
        hooks = FPostHooks;
    }
    // AHook is a bit number, not a mask. With AHook at 2 the mask is 4, so bits of 1 become 5 when
    // it is switched on and 5 goes back to 1 when it is switched off.
    if (AOn)
        hooks.bits |= 1u << AHook;
    else
        hooks.bits &= ~(1u << AHook);
    // Outside the lock: dropping the preview window waits for the UI thread.
    SetPostHooks(hooks);
}

// TFFmpegList -----------------------------------------------------------------------------------------

TFFmpegList::~TFFmpegList() {
    // Its owner has let every task leave already; what is left only goes.
    std::lock_guard guard(FLock);
    // Unlike Clear, this calls no FOnLeave for the entries dropped.
    FList.clear();
}

// The index is worked out under the same lock as the insertion, so it belongs to this task even
// when another thread adds one too. It holds until an entry before it is deleted or the task is
// exchanged.
int TFFmpegList::Add(std::shared_ptr<TFFmpeg> ATask) {
    std::lock_guard guard(FLock);
    FList.push_back(std::move(ATask));
    return static_cast<int>(FList.size()) - 1;
}

// Clear, Delete and Release call this after they have let go of FLock, so that the handler can use
// the list. An entry emptied by Release is null and is passed over.
void TFFmpegList::Leave(const std::shared_ptr<TFFmpeg>& ATask) {
    if (ATask && FOnLeave) FOnLeave(ATask);
}

// The temporary shared pointer ends with the return, so the raw pointer is good while the list or
// somebody else holds the task. Use Shared where the task may leave in the meantime.
TFFmpeg* TFFmpegList::Items(int AIndex) const {
    return Shared(AIndex).get();
}

// Null for an index out of range and for a slot that Release has emptied. The pointer returned
// keeps the task alive after it has left the list.
std::shared_ptr<TFFmpeg> TFFmpegList::Shared(int AIndex) const {
    std::lock_guard guard(FLock);
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FList.size()) return nullptr;
    return FList[static_cast<size_t>(AIndex)];
}

// A null task is turned away first, because it would match a slot emptied by Release. The result
// is -1 for a task that is not listed.
int TFFmpegList::IndexOf(const TFFmpeg* ATask) const {
    if (!ATask) return -1;
    std::lock_guard guard(FLock);
    const auto it =
        std::find_if(FList.begin(), FList.end(), [ATask](const auto& AEntry) { return AEntry.get() == ATask; });
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// Slots emptied by Release still count, so this is the range of valid indexes and not the number
// of live tasks.
int TFFmpegList::Count() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FList.size());
}

// Lets callers work on the tasks without FLock held, so a call on a task may itself change the
// list. The copies keep the tasks alive meanwhile. Emptied slots are left out, so a position here
// is not a list index.
std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::Snapshot() const {
    std::lock_guard guard(FLock);
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    for (const auto& task : FList)
        if (task) tasks.push_back(task);
    return tasks;
}

void TFFmpegList::Clear() {
    std::vector<std::shared_ptr<TFFmpeg>> gone;
    {
        std::lock_guard guard(FLock);
        // The list is already empty when the first task is told that it has left. A task nobody
        // else holds is freed when this local list ends.
        gone.swap(FList);
    }
    for (const auto& task : gone)
        Leave(task);
}

// Closes the gap, so the indexes behind it move down by one: after deleting 1 from A, B, C, task C
// is at 1. A caller that keeps a position in the list has to adjust it, as RemoveTask does.
void TFFmpegList::Delete(int AIndex) {
    std::shared_ptr<TFFmpeg> task;
    {
        std::lock_guard guard(FLock);
        if (AIndex < 0 || static_cast<size_t>(AIndex) >= FList.size()) return;
        task = std::move(FList[static_cast<size_t>(AIndex)]);
        FList.erase(FList.begin() + AIndex);
    }
    Leave(task);
}

// Empties the slot but leaves it in the list, so the indexes of the other tasks stay as they were
// told to the caller. False means the task was not listed, for instance because it had left
// already.
bool TFFmpegList::Release(const TFFmpeg* ATask) {
    std::shared_ptr<TFFmpeg> task;
    {
        std::lock_guard guard(FLock);
        for (auto& entry : FList)
            if (entry && entry.get() == ATask) task = std::move(entry);
    }
    if (!task) return false;
    Leave(task);
    return true;
}

// Both entries change places under one lock. An index out of range leaves the list as it is.
void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
    std::lock_guard guard(FLock);
    const int count = static_cast<int>(FList.size());
    if (AIndex1 < 0 || AIndex2 < 0 || AIndex1 >= count || AIndex2 >= count) return;
    std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
}

void TFFmpegList::PauseAll() {
    for (const auto& task : Snapshot())
        task->Pause();
}

void TFFmpegList::ResumeAll() {
    for (const auto& task : Snapshot())
        task->Resume();
}

void TFFmpegList::StepAll() {
    for (const auto& task : Snapshot())
        task->Step();
}

void TFFmpegList::TerminateAll(bool AWait) {
    // A wait runs the UI thread's calls, which may change the list: every
    // task listed at the start hears it, unless it has left meanwhile, and
    // lives while it is waited for.
    for (const auto& task : Snapshot())
        if (IndexOf(task.get()) >= 0) task->Terminate(AWait);
}

void TFFmpegList::SetPreviewAudio(bool Value) {
    for (const auto& task : Snapshot())
        task->SetPreviewAudio(Value);
}

// The video preview is one of the task's post hooks, so it goes through ChangePostHook instead of
// a setter of its own.
void TFFmpegList::SetPreviewVideo(bool Value) {
    for (const auto& task : Snapshot())
        task->ChangePostHook(engine::phPreview, Value);
}

void TFFmpegList::SetPreviewBitmap(bool Value) {
    for (const auto& task : Snapshot())
        task->ChangePostHook(engine::phBitmap, Value);
}

void TFFmpegList::SetPreviewInterval(int64_t AMicroseconds) {
    for (const auto& task : Snapshot())
        task->SetPreviewInterval(AMicroseconds);
}

void TFFmpegList::SetReportInterval(int64_t AMicroseconds) {
    for (const auto& task : Snapshot())
        task->SetReportInterval(AMicroseconds);
}

void TFFmpegList::SetReadTimeout(int32_t AMilliseconds) {
    for (const auto& task : Snapshot())
        task->SetReadTimeoutMs(AMilliseconds);
}

void TFFmpegList::SetWriteTimeout(int32_t AMilliseconds) {
    for (const auto& task : Snapshot())
        task->SetWriteTimeoutMs(AMilliseconds);
}

// True as soon as one task has it set, so after tasks were set singly it does not speak for the
// whole list.
bool TFFmpegList::RateEmu() const {
    for (const auto& task : Snapshot())
        if (task->RateEmu()) return true;
    return false;
}

void TFFmpegList::SetRateEmu(bool Value) {
    for (const auto& task : Snapshot())
        task->SetRateEmu(Value ? 1 : 0);
}

// The termination thread --------------------------------------------------------------------------------

// Delivers one end report away from the engine's thread; frees itself.
class TDoTerminateThread : public plat::TThread {
public:
    // Takes copies of the handler and the report, because the caller's own are gone by the time
    // the thread runs. The task is held weakly, so a slow handler does not keep it alive.
    // ACheckThreadTerminated marks the report for the end of all tasks. The encoder is a plain
    // pointer: its destructor waits until the count of live deliveries is back at 0.
    TDoTerminateThread(TCustomEncoder* ASender, TTerminateEvent AOnTerminate, const TTerminateInfo& AInfo,
                       std::weak_ptr<TFFmpeg> ATask, bool ACheckThreadTerminated, bool ATriggerEventInMainThread)
        : FOnTerminate(std::move(AOnTerminate)), FSender(ASender), FTerminateInfo(AInfo), FTask(std::move(ATask)),
          FCheckThreadTerminated(ACheckThreadTerminated), FTriggerEventInMainThread(ATriggerEventInMainThread) {
        // Nobody keeps a pointer to this thread, so it cannot be joined. The encoder's delivery
        // counters take the place of a join.
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override {
        // The end of all tasks comes after every task's own end.
        if (FCheckThreadTerminated) FSender->WaitForTaskDeliveries();
        // The flag is read inside the delivery, not before it, because the encoder may have begun
        // to go away while the call waited for the UI thread. The handler's exception is caught
        // here, so that the release below still takes place.
        auto deliver = [this] {
            try {
                if (!FSender->FDestroying && FOnTerminate) FOnTerminate(FSender, FTerminateInfo);
            } catch (const std::exception& e) {
                FFLogger()->Log(FSender, engine::llError, "%s", e.what());
            }
            // Runs after the handler, which can therefore still reach the task by its index. The
            // report for the end of all tasks has index -1 and releases nothing.
            if (FTerminateInfo.TaskIndex >= 0 && FSender->AutoReleaseTask() && !FSender->FDestroying)
                if (const std::shared_ptr<TFFmpeg> task = FTask.lock()) FSender->FFFmpegList.Release(task.get());
        };
        try {
            if (FTriggerEventInMainThread)
                engine::CallInMainThread(deliver);
            else
                deliver();
        } catch (const std::exception& e) {
            FFLogger()->Log(FSender, engine::llError, "%s", e.what());
        } catch (...) {
        }
        // The last use of the encoder: its destructor may go on as soon as the count drops. It
        // stands behind the catch blocks, so that a failed delivery is counted off too; otherwise
        // the destructor would wait without end.
        FSender->TerminateDelivered(!FCheckThreadTerminated);
    }

private:
    TTerminateEvent FOnTerminate;
    TCustomEncoder* FSender;
    TTerminateInfo FTerminateInfo;
    std::weak_ptr<TFFmpeg> FTask; // released only while still listed
    bool FCheckThreadTerminated;
    bool FTriggerEventInMainThread;
};

// TCustomEncoder --------------------------------------------------------------------------------------

TCustomEncoder::TCustomEncoder(plat::TComponent* AOwner)
    : engine::TFFBaseComponent(AOwner), FDecoder(std::make_unique<TFFDecoder>()) {}

TCustomEncoder::~TCustomEncoder() {
    // Set before anything else, so that relays and deliveries that look at it from now on leave
    // the owner's handlers alone.
    FDestroying = true;
    {
        std::lock_guard guard(FRunLock);
        // StartNextTask reads this under the same lock and starts nothing more once it is set.
        FStopRequested = true;
    }
    // Every task leaves the list, and a running one is told to stop.
    FFFmpegList.Clear();
    // Conversions and deliveries still under way use this object. An owner
    // that waited for them (ThreadsRunning) finds none here; one that frees
    // a busy encoder waits, and the wait runs the UI thread's calls that
    // they may be waiting for.
    std::vector<std::shared_ptr<TFFmpeg>> leaving;
    {
        std::lock_guard guard(FRunLock);
        // Under the lock the tasks are merely collected. The waiting comes after it, because a
        // task that is just ending may need FRunLock in DoTerminate. Tasks already freed give no
        // pointer and are skipped.
        for (const auto& weak : FLeaving)
            if (auto task = weak.lock()) leaving.push_back(std::move(task));
        FLeaving.clear();
    }
    for (const auto& task : leaving)
        task->WaitForThreads();
    // Gives up the references taken for the wait while this object's members still exist.
    leaving.clear();
    for (;;) {
        {
            std::unique_lock lock(FDeliveryLock);
            // On another thread the loop sleeps until the count is 0. The UI thread must not
            // sleep, as a delivery may be waiting for it: it gives up the lock, which
            // TerminateDelivered needs, serves the queued calls and looks again.
            if (FLiveTerminateThreads == 0) break;
            if (!plat::IsMainThread()) {
                FDeliveryDone.wait(lock, [this] { return FLiveTerminateThreads == 0; });
                break;
            }
        }
        plat::CheckSynchronize(20);
        engine::PumpMessages();
    }
    FOnInputAudioHook = nullptr;
    FOnOutputAudioHook = nullptr;
    FOnBeforeFindStreamInfo = nullptr;
    FOnInputVideoHook = nullptr;
    FOnOutputVideoHook = nullptr;
    FOnPreviewBitmap = nullptr;
    FOnProgress = nullptr;
    FOnStart = nullptr;
    FOnTerminate = nullptr;
    FOnInputFrameHook = nullptr;
    FOnOutputFrameHook = nullptr;
    FDecoder.reset();
}

bool TCustomEncoder::AVLibLoaded() {
    return engine::FFLoader().Loaded(engine::EngineLibraries);
}

bool TCustomEncoder::LoadAVLib(const std::string& APath) {
    // Set before the first load and through a static call, so it is not a setting of this encoder
    // alone.
    engine::TFFLoader::SetLibraryPath(APath);
    if (!engine::FFLoader().Load(engine::EngineLibraries)) {
        FLastErrMsg = engine::TFFLoader::LastErrMsg();
        return false;
    }
    // Intel's media library only adds hardware encoders.
    if (!engine::FFLoader().Load(engine::libMFX))
        FFLogger()->Log(this, engine::llWarning, engine::TFFLoader::LastErrMsg());
    return true;
}

void TCustomEncoder::UnloadAVLib() {
    engine::FFLoader().Unload(engine::EngineLibraries);
}

// True when a handler has to be carried over to the UI thread. A caller that is already on that
// thread gets false and calls the handler directly.
bool TCustomEncoder::Marshalled() const {
    return FTriggerEventInMainThread && engine::SyncEnabled && !plat::IsMainThread();
}

// Asked by the handlers of a task before they pass an event on. It turns false when the encoder is
// going away and when the task has left the list, where TaskLeft sets FEventsOff. The sender is
// cast without a check, so it has to be a task or null.
bool TCustomEncoder::Relaying(plat::TObject* Sender) const {
    auto* task = static_cast<TFFmpeg*>(Sender);
    return !FDestroying && task && !task->FEventsOff;
}

// Runs before each opening of an input or output, so encoder settings changed between two calls
// reach the task. Clearing the old message first means a text read after a failure comes from this
// attempt.
void TCustomEncoder::PrepareTask(TFFmpeg* ATask) {
    ATask->ClearLastErrMsg();
    ATask->HaltOnInvalidOption = FHaltOnInvalidOption;
    ATask->SetReadTimeoutMs(FReadTimeout);
    ATask->SetWriteTimeoutMs(FWriteTimeout);
}

// Building tasks ----------------------------------------------------------------------------------------

std::unique_ptr<TFFmpeg> TCustomEncoder::NewTask(void* AData) {
    // AddTask calls this outside any try block, so the missing libraries reach its caller as an
    // exception and not as a negative result.
    if (!AVLibLoaded()) throw plat::Exception("FFmpeg libraries not loaded.");
    auto task = std::make_unique<TFFmpeg>();
    TFFmpeg* t = task.get();
    // The encoder keeps intervals in milliseconds, the task in microseconds: 500 becomes 500000.
    // Widening before the multiplication matters from 2147484 milliseconds on, where a 32-bit
    // product would overflow.
    t->SetPreviewInterval(int64_t(FPreviewInterval) * 1000);
    t->SetReportInterval(int64_t(FProgressInterval) * 1000);
    t->InitOptionDef();
    // The handlers are held by the very task they capture as t, so t exists when one is called by
    // it. They ask Relaying first and so fall silent once the task has left the list.
    t->SetOnBeforeFindStreamInfo([this, t](plat::TObject* Sender, AVFormatContext* AContext) {
        if (Relaying(t)) DoBeforeFindStreamInfo(Sender, AContext);
    });
    t->OnPreviewBitmap = [this, t](plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
        if (Relaying(t)) DoPreviewBitmap(Sender, ABitmap, AFrameNumber, APTS);
    };
    t->OnProgress = [this, t](plat::TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                              float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration) {
        if (Relaying(t))
            DoProgress(Sender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
                       ATotalDuration);
    };
    t->OnTerminate = [this, t](plat::TObject* Sender) {
        if (Relaying(t)) DoTerminate(Sender);
    };
    t->FParent = this;
    t->FData = AData;
    t->SetPreviewAudio(FPreviewAudio);
    t->ChangePostHook(engine::phPreview, FPreviewVideo);
    t->ChangePostHook(engine::phBitmap, FPreviewBitmap);
    return task;
}

// Opens one more input and gives the task's options and decoder lists an entry at the same index.
// The result is that of OpenInputFile, or -1 when something was raised; the text then goes to
// AError.
int TCustomEncoder::AddInput(TFFmpeg& ATask, const std::string& AFileName, const TInputOptions* AOptions,
                             std::string& AError) {
    // Read before the open: it is the index the new input will have. With two inputs open it is 2.
    const int index = ATask.InputCount();
    try {
        PrepareTask(&ATask);
        std::string options, presets;
        if (AOptions) {
            TInputOptions record = *AOptions;
            // The stored record names its file even if the caller left the name out, so
            // InputOptions can tell which input it belongs to. The caller's own record is not
            // changed.
            if (record.FileName.empty()) record.FileName = AFileName;
            ATask.StoreInputOptions(index, record);
            options = record.Options;
            presets = record.Presets;
        } else {
            // Replaces what may be left at this index with defaults, so that the accessor does not
            // give out options the input was not opened with.
            ATask.ClearInputOptions(index);
        }
        const int ret = ATask.OpenInputFile(options, presets, AFileName);
        if (ret < 0) {
            // A failed input leaves no options behind, and the index is free for the next attempt.
            ATask.ClearInputOptions(index);
            AError = ATask.LastErrMsg();
            return ret;
        }
        ATask.CreateDecoder(ATask.InputCount() - 1);
        return ret;
    } catch (const std::exception& e) {
        ATask.ClearInputOptions(index);
        AError = e.what();
        return -1;
    }
}

// The counterpart of AddInput for outputs, with the same index rule and results. Hook handlers are
// connected before the file is opened, so they are in place once the task can start.
int TCustomEncoder::SetOutput(TFFmpeg& ATask, const std::string& AFileName, const TOutputOptions* AOptions,
                              std::string& AError) {
    const int index = ATask.OutputCount();
    try {
        PrepareTask(&ATask);
        std::string options, presets;
        if (AOptions) {
            TOutputOptions record = *AOptions;
            if (record.FileName.empty()) record.FileName = AFileName;
            ATask.StoreOutputOptions(index, record);
            ConnectOutputHooks(&ATask, record);
            options = record.Options;
            presets = record.Presets;
        } else {
            ATask.ClearOutputOptions(index);
        }
        // The spelling is corrected in the text handed to the engine alone; the stored record
        // keeps the options as the caller wrote them.
        const int ret = ATask.OpenOutputFile(NormaliseHookNames(options), presets, AFileName);
        if (ret < 0) {
            AError = ATask.LastErrMsg();
            ATask.ClearOutputOptions(index);
        }
        return ret;
    } catch (const std::exception& e) {
        // The engine's text may be the raised one itself: told once.
        AError = e.what();
        // With "Cannot open output" from the engine and "Bad option" raised, both are told on two
        // lines. If the engine's text contains the raised one, the engine's text alone is used; if
        // it is empty, the raised one stands.
        const std::string engineText = ATask.LastErrMsg();
        if (!engineText.empty() && engineText.find(e.what()) == std::string::npos)
            AError = engineText + "\r\n" + e.what();
        else if (!engineText.empty())
            AError = engineText;
        ATask.ClearOutputOptions(index);
        return -1;
    }
}

int TCustomEncoder::AddBuiltTask(std::unique_ptr<TFFmpeg> ATask) {
    {
        // The mark is set before the task is listed, because from then on a running batch can see
        // it. Without it FillSlots could start a task that has no output yet.
        std::lock_guard guard(FRunLock);
        ATask->FBuilding = true;
    }
    // The list takes the task over as a shared pointer, which the weak reference taken in
    // DoTerminate depends on.
    return FFFmpegList.Add(std::move(ATask));
}

void TCustomEncoder::FinishBuilding(int ATaskIndex) {
    TFFmpeg* task = TaskOf(ATaskIndex);
    if (!task) return;
    {
        std::lock_guard guard(FRunLock);
        // From here on StartNextTask may pick the task up. The slots are filled after the lock is
        // released, since starting a task calls the owner's start handler.
        task->FBuilding = false;
    }
    // A running batch may have a slot free for it.
    FillSlots();
}

// A held batch with threads stays open when its last task has ended, so that more can be added to
// it. Letting go has to check for the end itself, because the last task may have ended during the
// hold and nothing else would report it.
void TCustomEncoder::HoldBatch(bool AHold) {
    {
        std::lock_guard guard(FRunLock);
        if (FHeld == AHold) return;
        FHeld = AHold;
    }
    if (!AHold) CheckAllDone();
}

int TCustomEncoder::AddTask(const std::string& AFileName, const TInputOptions* AOptions, void* AData) {
    std::unique_ptr<TFFmpeg> task = NewTask(AData);
    // The task is not listed yet, so one whose input fails is simply freed and no index changes.
    const int ret = AddInput(*task, AFileName, AOptions, FLastErrMsg);
    if (ret < 0) return ret;
    return AddBuiltTask(std::move(task));
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
    TInputOptions options;
    options.Options = AOptions;
    options.Presets = APresets;
    return AddTask(AFileName, &options, nullptr);
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, const TInputOptions* AOptions) {
    TFFmpeg* task = TaskOf(ATaskIndex);
    if (!task) {
        FLastErrMsg = ReleasedText(ATaskIndex);
        return -1;
    }
    return AddInput(*task, AFileName, AOptions, FLastErrMsg);
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                             const std::string& APresets) {
    TInputOptions options;
    options.Options = AOptions;
    options.Presets = APresets;
    return AddInput(ATaskIndex, AFileName, &options);
}

// Sets handlers for the flags that are given and leaves the others untouched, so what an earlier
// output of the same task connected stays connected. The handlers belong to the task, not to a
// single output.
void TCustomEncoder::ConnectOutputHooks(TFFmpeg* ATask, const TOutputOptions& AOptions) {
    if (AOptions.AudioInputHook)
        ATask->OnInputAudioHook = [this, ATask](plat::TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                                                int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
            if (Relaying(ATask)) DoAudioHook(true, Sender, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
        };
    if (AOptions.AudioOutputHook)
        ATask->OnOutputAudioHook = [this, ATask](plat::TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                                                 int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
            if (Relaying(ATask)) DoAudioHook(false, Sender, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
        };
    if (AOptions.VideoInputHook)
        ATask->OnInputVideoHook = [this, ATask](plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber,
                                                int64_t APTS, bool& AUpdate, bool& AStopHook) {
            if (Relaying(ATask)) DoInputVideoHook(Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
    if (AOptions.VideoOutputHook)
        ATask->OnOutputVideoHook = [this, ATask](plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber,
                                                 int64_t APTS, bool& AUpdate, bool& AStopHook) {
            if (Relaying(ATask)) DoOutputVideoHook(Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
    if (AOptions.FrameInputHook)
        ATask->OnInputFrameHook = [this, ATask](plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                                int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
            if (Relaying(ATask)) DoInputFrameHook(Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
    if (AOptions.FrameOutputHook)
        ATask->OnOutputFrameHook = [this, ATask](plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                                 int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
            if (Relaying(ATask)) DoOutputFrameHook(Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
    // Set for the task as a whole, so the value of the output set last is the one in force.
    ATask->SetVideoHookBitsPixel(AOptions.VideoHookBitsPixel);
}

// A success also ends the building of the task. In a running batch with threads it may start at
// once, so its inputs have to be added before this call.
int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, const TOutputOptions* AOptions) {
    TFFmpeg* task = TaskOf(ATaskIndex);
    if (!task) {
        FLastErrMsg = ReleasedText(ATaskIndex);
        return -1;
    }
    const int ret = SetOutput(*task, AFileName, AOptions, FLastErrMsg);
    if (ret >= 0) FinishBuilding(ATaskIndex);
    return ret;
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                              const std::string& APresets) {
    // Derives the hook flags from the text, in any letter case: "-an -VideoInputHook" sets
    // VideoInputHook and leaves the others false. The blanks around it make a switch at either end
    // match and keep longer words from matching.
    const std::string lower = " " + engine::LowerCase(AOptions) + " ";
    TOutputOptions options;
    for (const THookName& name : HookNames)
        options.*name.Flag = lower.find(name.Lower) != std::string::npos;
    options.Options = AOptions;
    options.Presets = APresets;
    return SetOutput(ATaskIndex, AFileName, &options);
}

bool TCustomEncoder::InitTask(int ATaskIndex) {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task && task->InitTranscode();
}

bool TCustomEncoder::SendFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                       const std::string& AArg, int AFlags) {
    // A task that is gone or cannot be initialised gets no command, and the caller sees false in
    // both cases.
    if (!InitTask(ATaskIndex)) return false;
    return TaskOf(ATaskIndex)->SendFilterCommand(ATarget, ACmd, AArg, AFlags);
}

bool TCustomEncoder::QueueFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                        const std::string& AArg, int AFlags, double APts) {
    if (!InitTask(ATaskIndex)) return false;
    return TaskOf(ATaskIndex)->QueueFilterCommand(ATarget, ACmd, AArg, AFlags, APts);
}

// Managing tasks ----------------------------------------------------------------------------------------

void TCustomEncoder::ClearTasks() {
    // FWorking stays set after a batch has ended, with FTerminated beside it, so both have to be
    // asked to tell a running batch from a finished one.
    if (FWorking && !FTerminated) throw plat::Exception("Cannot ClearTasks while working.");
    FFFmpegList.Clear();
    FLastErrMsg.clear();
    std::lock_guard guard(FRunLock);
    // A position below 0 makes StartNextTask find nothing until Start sets it to 0.
    FCurrentTask = -1;
    FTerminated = false;
    FThreadMode = false;
    FWorking = false;
    FPaused = false;
    FStepped = false;
    FStopRequested = false;
    FThreadCount = 0;
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
    FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
    {
        // The position and the list change under one lock, so StartNextTask cannot see one without
        // the other. With the position at 3, removing task 1 makes it 2, which is the same next
        // task; removing task 3 needs no change, as its follower moves into 3.
        std::lock_guard guard(FRunLock);
        if (ATaskIndex < 0 || ATaskIndex >= FFFmpegList.Count()) return;
        // The batch's position moves with the entries behind it.
        if (FWorking && ATaskIndex < FCurrentTask) --FCurrentTask;
        FFFmpegList.Delete(ATaskIndex);
    }
    // Its slot, or its turn, goes to the next task.
    FillSlots();
    // The removed task may have been the last one unfinished, and its own end no longer counts.
    CheckAllDone();
}

void TCustomEncoder::TaskLeft(const std::shared_ptr<TFFmpeg>& ATask) {
    std::lock_guard guard(FRunLock);
    // Its end, should it come now, no longer counts here; a start that is
    // under way leaves it unstarted.
    ATask->FEventsOff = true;
    // FEventsOff and the parent are changed under the lock that StartNextTask holds when it looks
    // at the flag. The stop below asks without waiting, because the lock is still held.
    ATask->FParent = nullptr;
    if (ATask->Converting()) ATask->Stop(false);
    // With no thread left there is nothing to wait for later. Otherwise the task is kept as a weak
    // reference, so that it can go as soon as its threads let go of it, while the destructor and
    // ThreadsRunning still find it until then.
    if (!ATask->ThreadsRunning()) return;
    std::erase_if(FLeaving, [](const std::weak_ptr<TFFmpeg>& AWeak) { return AWeak.expired(); });
    FLeaving.push_back(ATask);
}

// Looks in three places: end reports being delivered, listed tasks, and tasks that left the list
// while running. An owner can ask this until it is false and then free the encoder without a wait.
bool TCustomEncoder::ThreadsRunning() const {
    {
        std::lock_guard lock(FDeliveryLock);
        if (FLiveTerminateThreads > 0) return true;
    }
    for (const auto& task : FFFmpegList.Snapshot())
        if (task->ThreadsRunning()) return true;
    std::lock_guard guard(FRunLock);
    for (const auto& weak : FLeaving)
        if (const auto task = weak.lock(); task && task->ThreadsRunning()) return true;
    return false;
}

int TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const {
    return FFFmpegList.IndexOf(AFFmpeg);
}

// Accessors ---------------------------------------------------------------------------------------------

TFFDecoder* TCustomEncoder::Decoders(int ATaskIndex, int AFileIndex) const {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task ? task->Decoders(AFileIndex) : nullptr;
}

// The result -1 sets a missing task apart from one without inputs, which gives 0.
int TCustomEncoder::InputCount(int ATaskIndex) const {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task ? task->InputCount() : -1;
}

// Null covers both a missing task and a file index out of range.
AVFormatContext* TCustomEncoder::InputFiles(int ATaskIndex, int AFileIndex) const {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task ? task->InputFile(AFileIndex) : nullptr;
}

AVFormatContext* TCustomEncoder::OutputFiles(int ATaskIndex, int AFileIndex) const {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task ? task->OutputFile(AFileIndex) : nullptr;
}

TInputOptions TCustomEncoder::InputOptions(int ATaskIndex, int AFileIndex) const {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task ? task->InputOptions(AFileIndex) : TInputOptions();
}

TOutputOptions TCustomEncoder::OutputOptions(int ATaskIndex, int AFileIndex) const {
    TFFmpeg* task = TaskOf(ATaskIndex);
    return task ? task->OutputOptions(AFileIndex) : TOutputOptions();
}

// The setters of this group do two things: the stored value goes to tasks built later by NewTask,
// and the list passes it to those already there.
void TCustomEncoder::SetPreviewAudio(bool Value) {
    FPreviewAudio = Value;
    FFFmpegList.SetPreviewAudio(Value);
}

void TCustomEncoder::SetPreviewVideo(bool Value) {
    FPreviewVideo = Value;
    FFFmpegList.SetPreviewVideo(Value);
}

void TCustomEncoder::SetPreviewBitmap(bool Value) {
    FPreviewBitmap = Value;
    FFFmpegList.SetPreviewBitmap(Value);
}

void TCustomEncoder::SetPreviewInterval(int32_t Value) {
    // Values below 10 milliseconds are raised to 10, so 3 reaches the tasks as 10000 microseconds.
    FPreviewInterval = std::max(Value, 10);
    FFFmpegList.SetPreviewInterval(int64_t(FPreviewInterval) * 1000);
}

void TCustomEncoder::SetProgressInterval(int32_t Value) {
    FProgressInterval = std::max(Value, 10);
    FFFmpegList.SetReportInterval(int64_t(FProgressInterval) * 1000);
}

void TCustomEncoder::SetReadTimeout(int32_t Value) {
    // The base class keeps the value that PrepareTask hands to the tasks at their next open; the
    // line after it reaches those already listed.
    engine::TFFBaseComponent::SetReadTimeout(Value);
    FFFmpegList.SetReadTimeout(Value);
}

void TCustomEncoder::SetWriteTimeout(int32_t Value) {
    engine::TFFBaseComponent::SetWriteTimeout(Value);
    FFFmpegList.SetWriteTimeout(Value);
}

// Running -----------------------------------------------------------------------------------------------

void TCustomEncoder::Start(int AThreadCount) {
    // An empty list returns before any state is set, so no end is reported. Otherwise a thread
    // count of 0 or less converts on the calling thread and returns after the whole batch, while a
    // positive one returns once the slots are filled.
    if (FFFmpegList.Count() == 0) return;
    {
        std::lock_guard guard(FRunLock);
        // A second start would count the running batch twice.
        if (FWorking && !FTerminated) return;
        // The whole batch state is reset under one lock, so a stop or pause from an earlier run
        // does not carry over. The marks of the tasks are cleared as well; one that is already
        // terminated is marked completed again by StartNextTask.
        FCurrentTask = 0;
        FTerminated = false;
        FThreadMode = AThreadCount > 0;
        FWorking = true;
        FPaused = false;
        FStepped = false;
        FStopRequested = false;
        FThreadCount = AThreadCount;
        for (int i = 0; i < FFFmpegList.Count(); ++i)
            if (TFFmpeg* task = FFFmpegList.Items(i)) task->FStarted = task->FCompleted = false;
    }
    // In thread mode the slots stop it.
    while (StartNextTask(false) == TStartResult::Started) {
    }
    // Without threads this reports the end of the batch. With threads it matters when nothing was
    // started, for example because all tasks had ended before: no task's end would then come to
    // report it.
    CheckAllDone();
}

// Chooses the next task and marks it under FRunLock, calls the start handler without the lock,
// then starts the conversion. NoneLeft also covers full slots, a stopped batch and one that has
// ended. Waiting means the next task is still being built, and the tasks behind it wait with it.
TCustomEncoder::TStartResult TCustomEncoder::StartNextTask(bool AWaitForBuilding) {
    // Held: the task cannot go while it starts.
    std::shared_ptr<TFFmpeg> task;
    int index = -1;
    {
        std::lock_guard guard(FRunLock);
        if (!FWorking || FTerminated) return TStartResult::NoneLeft;
        if (FThreadMode) {
            // Counted from the marks of the listed tasks, not kept as a number, so a task that was
            // removed or released frees its slot by itself. With FThreadCount at 2 and two tasks
            // started but not completed, nothing starts.
            int running = 0;
            for (int i = 0; i < FFFmpegList.Count(); ++i) {
                const TFFmpeg* listed = FFFmpegList.Items(i);
                if (listed && listed->FStarted && !listed->FCompleted) ++running;
            }
            if (running >= FThreadCount) return TStartResult::NoneLeft;
        }
        for (;;) {
            if (FStopRequested || FCurrentTask < 0 || FCurrentTask >= FFFmpegList.Count())
                return TStartResult::NoneLeft;
            task = FFFmpegList.Shared(FCurrentTask);
            if (!task) {
                // A freed task counts as completed.
                ++FCurrentTask;
                continue;
            }
            if (task->FCompleted || task->Terminated() || task->FEventsOff) {
                // Ended before its turn (stopped while queued, or run before),
                // or being freed.
                task->FCompleted = true;
                ++FCurrentTask;
                continue;
            }
            // The caller is still building it (its output is not set yet).
            if (AWaitForBuilding && task->FBuilding) return TStartResult::Waiting;
            // The position moves on before the lock is released, so a second thread that comes in
            // now takes the following task and not this one.
            index = FCurrentTask++;
            task->FStarted = true;
            break;
        }
    }
    try {
        // Called without the lock, so the handler can use the encoder, even to remove this task.
        // If it raises, the task starts all the same.
        if (FOnStart && !FDestroying) FOnStart(this, index);
    } catch (const std::exception& e) {
        FFLogger()->Log(this, engine::llError, "%s", e.what());
    }
    // A task that left the list meanwhile does not run. A thread starts
    // under the lock, so that leaving either comes first or finds it
    // converting and stops it.
    std::unique_lock guard(FRunLock);
    // Reported as started although it does not run, so that the loops of Start and FillSlots go on
    // to the next task.
    if (task->FEventsOff) return TStartResult::Started;
    // Without threads the conversion runs inside StartConvert, and its end needs FRunLock in
    // DoTerminate. Holding the lock over it would also block Stop for the whole conversion.
    if (!FThreadMode) guard.unlock();
    task->StartConvert(FThreadMode, FThreadPriority);
    return TStartResult::Started;
}

// Goes on until the slots are full, the list is through or the next task is still being built.
// FinishBuilding, RemoveTask and DoTerminate call it, as any of them can make room or make a task
// ready.
void TCustomEncoder::FillSlots() {
    while (StartNextTask(true) == TStartResult::Started) {
    }
}

void TCustomEncoder::CheckAllDone() {
    {
        std::lock_guard guard(FRunLock);
        // Several ending tasks may come here at once. FTerminated is tested and set under the same
        // lock, so one of them goes on to EndOfAllTasks and the others return. The hold counts in
        // thread mode alone.
        if (!FWorking || FTerminated || (FHeld && FThreadMode)) return;
        // Every entry has ended, or was freed.
        for (int i = 0; i < FFFmpegList.Count(); ++i) {
            // An emptied slot counts as ended. A task still being built is not completed and keeps
            // the batch open.
            TFFmpeg* task = FFFmpegList.Items(i);
            if (task && !task->FCompleted) return;
        }
        FTerminated = true;
    }
    EndOfAllTasks();
}

void TCustomEncoder::EndOfAllTasks() {
    FTerminated = true;
    if (!FOnTerminate) return;
    TTerminateInfo info;
    // The index -1 is what tells a handler that this is the end of the batch and not of a task.
    info.TaskIndex = -1;
    info.Finished = true;
    bool threadMode, working;
    {
        std::lock_guard guard(FRunLock);
        threadMode = FThreadMode;
        working = FWorking;
    }
    // Lets one end handler run at a time when it is called directly from here. With threads the
    // lock merely covers the start of the delivery thread.
    std::lock_guard guard(FTerminateLock);
    if (threadMode || !working)
        StartTerminateThread(info, {}, true);
    else
        FOnTerminate(this, info);
}

void TCustomEncoder::StartTerminateThread(const TTerminateInfo& AInfo, std::weak_ptr<TFFmpeg> ATask,
                                          bool ACheckThreadTerminated) {
    {
        std::lock_guard lock(FDeliveryLock);
        // Counted before the thread exists, so that nobody can read 0 between the end of a task
        // and its delivery. Two task reports and the final one make three live and two pending;
        // the final one waits for the two.
        ++FLiveTerminateThreads;
        if (!ACheckThreadTerminated) ++FPendingTerminations;
    }
    (new TDoTerminateThread(this, FOnTerminate, AInfo, std::move(ATask), ACheckThreadTerminated,
                            FTriggerEventInMainThread))
        ->Start();
}

// Notifies while the lock is held, so the destructor cannot get past its wait and free the
// condition variable during the call.
void TCustomEncoder::TerminateDelivered(bool ATaskEvent) {
    std::lock_guard lock(FDeliveryLock);
    if (ATaskEvent) --FPendingTerminations;
    --FLiveTerminateThreads;
    FDeliveryDone.notify_all();
}

void TCustomEncoder::WaitForTaskDeliveries() {
    std::unique_lock lock(FDeliveryLock);
    // Waits for the pending count and not for the live one, because the thread that waits here is
    // itself among the live ones and would wait for itself.
    FDeliveryDone.wait(lock, [this] { return FPendingTerminations == 0; });
}

void TCustomEncoder::Pause() {
    // A stepped batch is already halted between steps, so pausing it changes nothing; Resume lets
    // it go on from either state.
    if (!FWorking || FPaused || FStepped) return;
    FFFmpegList.PauseAll();
    FPaused = true;
}

void TCustomEncoder::Resume() {
    if (!FWorking || !(FPaused || FStepped)) return;
    FFFmpegList.ResumeAll();
    FPaused = false;
    FStepped = false;
}

void TCustomEncoder::Step() {
    if (!FWorking) return;
    FFFmpegList.StepAll();
    // The two flags are not set together. Stepping can be repeated and also works on a batch that
    // was not paused.
    FPaused = false;
    FStepped = true;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
    {
        std::lock_guard guard(FRunLock);
        // Without a batch there is nothing to stop, and a stop request set now would serve nobody,
        // as Start clears it.
        if (!FWorking) return;
        // Ending tasks start no further ones; the queued ones end unconverted.
        FStopRequested = true;
    }
    // Called without FRunLock: tasks that end take that lock, and a wait for them would otherwise
    // not come to its end.
    FFFmpegList.TerminateAll(AWaitForStop);
}

void TCustomEncoder::StopForGood() {
    // First: a relay that sees it calls nothing of this object's any more,
    // which may be on its way out.
    FDestroying = true;
    {
        std::lock_guard guard(FRunLock);
        FStopRequested = true;
    }
    for (int i = 0; i < FFFmpegList.Count(); ++i) {
        TFFmpeg* task = FFFmpegList.Items(i);
        if (!task) continue;
        // Discarding and cancelling are set before the stop, so the conversion finds them in place
        // when it ends. Nothing here waits, and the tasks stay listed.
        task->SetDiscardStoppedOutput(true);
        task->SetCancel(true);
        // One that never started needs no stop: freeing it ends it.
        if (task->Converting()) task->Stop(false);
    }
}

void TCustomEncoder::Abandon() {
    StopForGood();
    // The conversions may still be writing, as nothing waited for them. On POSIX systems unlink
    // removes the name at once even while the file is open. The result is not looked at, so a file
    // that is already gone does not matter.
    for (int i = 0; i < FFFmpegList.Count(); ++i)
        if (TFFmpeg* task = FFFmpegList.Items(i))
            for (const std::string& file : task->TemporaryOutputs())
                ::unlink(file.c_str());
}

// Event relays ------------------------------------------------------------------------------------------

void TCustomEncoder::DoBeforeFindStreamInfo(plat::TObject* Sender, AVFormatContext* AFormatContext) {
    if (!FOnBeforeFindStreamInfo) return;
    if (Marshalled()) {
        // The handler is tested again on the UI thread, because it may have been cleared, or the
        // encoder begun to go away, while the call was queued. Capturing by reference works
        // because this thread waits for the call.
        engine::CallInMainThread([&] {
            if (!FDestroying && FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(Sender, AFormatContext);
        });
        return;
    }
    // Taken on the direct path, where several tasks may report at once, so that the handler is not
    // entered twice at a time. On the other path the UI thread already runs the calls one by one.
    std::lock_guard guard(FFindStreamLock);
    FOnBeforeFindStreamInfo(Sender, AFormatContext);
}

void TCustomEncoder::DoProgress(plat::TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
    if (!FOnProgress) return;
    auto* task = static_cast<TFFmpeg*>(Sender);
    TProgressInfo info;
    // Looked up at each report, because deletions and exchanges move a task's index. A task that
    // has just left gives -1.
    info.TaskIndex = FFFmpegList.IndexOf(task);
    info.FileIndex = AFileIndex;
    info.FrameNumber = AFrameNumber;
    info.FPS = AFPS;
    info.Quality = AQuality;
    info.BitRate = ABitRate;
    info.CurrentSize = ACurrentSize;
    info.CurrentDuration = ACurrentDuration;
    info.TotalDuration = ATotalDuration;
    info.Data = task ? task->Data() : nullptr;
    if (Marshalled()) {
        // No lock is held while this thread waits for the UI thread.
        engine::CallInMainThread([&] {
            // The handler gets a pointer to a local record, which is good for the length of the
            // call.
            if (!FDestroying && FOnProgress) FOnProgress(this, &info);
        });
        return;
    }
    std::lock_guard guard(FProgressLock);
    FOnProgress(this, &info);
}

void TCustomEncoder::DoPreviewBitmap(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    if (!FOnPreviewBitmap) return;
    TPreviewInfo info;
    info.TaskIndex = FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender));
    info.Bitmap = ABitmap;
    info.FrameNumber = AFrameNumber;
    info.PTS = APTS;
    // The bitmap goes to the handler as a pointer, so the converting thread has to wait here until
    // the handler has finished with it.
    if (Marshalled()) {
        engine::CallInMainThread([&] {
            if (!FDestroying && FOnPreviewBitmap) FOnPreviewBitmap(this, info);
        });
        return;
    }
    std::lock_guard guard(FPreviewLock);
    FOnPreviewBitmap(this, info);
}

// Serves both video hooks. It runs the handler on the thread that reports the picture and does not
// carry it over to the UI thread, whatever FTriggerEventInMainThread says.
void TCustomEncoder::DoVideoHook(bool AInput, plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber,
                                 int64_t APTS, bool& AUpdate, bool& AStopHook) {
    const TEncVideoHookEvent& handler = AInput ? FOnInputVideoHook : FOnOutputVideoHook;
    if (!handler) return;
    // One record serves both hooks of all tasks, so the lock covers filling it, the handler and
    // reading the answers. A slow handler therefore holds up the video hooks of the other tasks
    // too.
    std::lock_guard guard(FVideoHookLock);
    FVideoHookInfo.TaskIndex = FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender));
    FVideoHookInfo.Bitmap = ABitmap;
    FVideoHookInfo.FrameNumber = AFrameNumber;
    FVideoHookInfo.PTS = APTS;
    FVideoHookInfo.Update = AUpdate;
    FVideoHookInfo.StopHook = AStopHook;
    handler(this, &FVideoHookInfo);
    // The two flags go in with the engine's values and come back with what the handler left, so a
    // handler that touches neither changes nothing.
    AUpdate = FVideoHookInfo.Update;
    AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoInputVideoHook(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
    DoVideoHook(true, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
    DoVideoHook(false, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoFrameHook(bool AInput, plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                 int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
    const TEncFrameHookEvent& handler = AInput ? FOnInputFrameHook : FOnOutputFrameHook;
    if (!handler) return;
    // As with the video hooks, one shared record and one lock serve the input and output hooks of
    // all tasks. The handler gets the frame itself as a pointer, and no answer is read back.
    std::lock_guard guard(FFrameHookLock);
    FFrameHookInfo.TaskIndex = FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender));
    FFrameHookInfo.FrameNumber = AFrameNumber;
    FFrameHookInfo.Picture = APicture;
    FFrameHookInfo.PixFmt = APixFmt;
    FFrameHookInfo.Width = AWidth;
    FFrameHookInfo.Height = AHeight;
    FFrameHookInfo.PTS = APTS;
    handler(this, &FFrameHookInfo);
}

void TCustomEncoder::DoInputFrameHook(plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                      int AWidth, int AHeight, int64_t APTS) {
    DoFrameHook(true, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
    DoFrameHook(false, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoAudioHook(bool AInput, plat::TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                                 int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
    const TEncAudioHookEvent& handler = AInput ? FOnInputAudioHook : FOnOutputAudioHook;
    if (!handler) return;
    // There is no shared record here, as the values go as arguments; the lock keeps the audio
    // handlers of different tasks from running at the same time.
    std::lock_guard guard(FAudioHookLock);
    handler(this, FFFmpegList.IndexOf(static_cast<TFFmpeg*>(Sender)), APTS, AFrame, ASize, ASampleRate, AChannels,
            ASampleFormat);
}

void TCustomEncoder::DoTerminate(plat::TObject* Sender) {
    // Checked, unlike in the other relays, because a null sender has a meaning of its own here.
    auto* task = dynamic_cast<TFFmpeg*>(Sender);
    if (!task) {
        // A report without a sender stands for the end of all tasks.
        {
            std::lock_guard guard(FRunLock);
            // The same test as in CheckAllDone, so that the end of the batch is reported once,
            // whichever way it comes.
            if (!FWorking || FTerminated) return;
            FTerminated = true;
        }
        EndOfAllTasks();
        return;
    }
    const int index = FFFmpegList.IndexOf(task);
    bool threadMode, working;
    {
        // Copied so that the lock is free again before a handler is called.
        std::lock_guard guard(FRunLock);
        threadMode = FThreadMode;
        working = FWorking;
    }
    // A task that is no longer listed has nobody to report to: its index
    // would read as the end of all tasks.
    if (FOnTerminate && index >= 0) {
        // A task that was stopped or failed is not measured, as its output is expected to be
        // short. Its Failure text then stays whatever the task already had.
        if (task->FCheckResult && task->Finished()) task->CheckResult();
        const std::string& incomplete = task->FResultCheck.Failure;
        TTerminateInfo info;
        info.TaskIndex = index;
        // A conversion that ran to its end but wrote too little counts as not finished.
        info.Finished = task->Finished() && incomplete.empty();
        // A conversion that failed part way without raising is a failure
        // too, not a cancel; so is one that wrote less than it was given.
        info.Exception = task->FatalException() || (!task->Finished() && task->PipelineFailed()) || !incomplete.empty();
        info.ExceptionMsg = task->FatalMessage();
        // The most direct reason wins: the fatal message, then the shortfall, then the engine's
        // last error. A task that finished short without a fatal message is reported with the text
        // made in CheckResult.
        if (info.Exception && info.ExceptionMsg.empty())
            info.ExceptionMsg = incomplete.empty() ? task->EngineError() : incomplete;
        info.Data = task->Data();
        std::lock_guard guard(FTerminateLock);
        // With threads the report goes to a thread of its own, so the converting thread is not
        // held up by the handler. A direct call is made when the batch runs on the caller's
        // thread.
        if (threadMode || !working)
            StartTerminateThread(info, std::static_pointer_cast<TFFmpeg>(task->weak_from_this().lock()), false);
        else
            FOnTerminate(this, info);
    }
    bool startNext = false;
    {
        std::lock_guard guard(FRunLock);
        if (FWorking) {
            // Marked only now, after the report has been counted as pending. Earlier, another
            // thread could find all tasks completed and report the end of the batch before this
            // task's own end.
            task->FCompleted = true;
            startNext = FThreadMode;
        }
    }
    // From this thread, so that the batch goes on without the UI thread.
    if (startNext) FillSlots();
    // Without threads Start delivers the end of all tasks once its loop is done.
    if (threadMode) CheckAllDone();
}

} // namespace media
