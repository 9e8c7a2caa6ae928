// The encoder component end to end: small lavfi conversions queued as tasks,
// run several at a time, with their events checked on the UI thread.
#include "media/ff_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ff_loader.h"
#include "platform/rtl/main_thread.h"
#include "tests/engine/engine_input_fixture.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_watchdog.h"

using namespace media;
namespace fs = std::filesystem;

namespace {

// One second of video.
const char* const OneSecond = engine_input_test::VideoOnly;
// Read in real time, it runs far longer than any test waits.
const char* const Minute = "testsrc=size=160x120:rate=25:duration=60";

enum class TKind { Start, Progress, End, AllDone };

struct TRecord {
    TRecord(TKind AKind, int ATaskIndex) : Kind(AKind), TaskIndex(ATaskIndex) {}
    TKind Kind;
    int TaskIndex = 0;
    bool Finished = false;
    bool Exception = false;
    std::string Message;
    void* Data = nullptr;
    bool OnMainThread = false;
};

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        Folder = test_support::TestFolder("encode");

        Encoder = std::make_unique<TFFEncoder>();
        Encoder->SetOnStart([this](plat::TObject*, int ATaskIndex) {
            int running = 0;
            for (int i = 0; i < Encoder->TasksCount(); ++i)
                if (TFFmpeg* task = Encoder->FFmpegs(i); task && task->Converting()) ++running;
            // The task that starts now runs beside those.
            MaxRunning = std::max(MaxRunning.load(), running + 1);
            Add(TRecord(TKind::Start, ATaskIndex));
        });
        Encoder->SetOnProgress([this](plat::TObject*, PProgressInfo AInfo) {
            TRecord r(TKind::Progress, AInfo->TaskIndex);
            r.Data = AInfo->Data;
            Add(r);
        });
        Encoder->SetOnTerminate([this](plat::TObject*, const TTerminateInfo& AInfo) {
            TRecord r(AInfo.TaskIndex < 0 ? TKind::AllDone : TKind::End, AInfo.TaskIndex);
            r.Finished = AInfo.Finished;
            r.Exception = AInfo.Exception;
            r.Message = AInfo.ExceptionMsg;
            r.Data = AInfo.Data;
            Add(r);
        });
    }
    void TearDown() override { Encoder.reset(); }

    void Add(TRecord ARecord) {
        ARecord.OnMainThread = plat::IsMainThread();
        std::lock_guard guard(Lock);
        Records.push_back(ARecord);
    }
    std::vector<TRecord> Of(TKind AKind) {
        std::lock_guard guard(Lock);
        std::vector<TRecord> result;
        for (const TRecord& r : Records)
            if (r.Kind == AKind) result.push_back(r);
        return result;
    }
    // Position of the first record of that kind (and task), or -1.
    int PositionOf(TKind AKind, int ATaskIndex) {
        std::lock_guard guard(Lock);
        for (size_t i = 0; i < Records.size(); ++i)
            if (Records[i].Kind == AKind && Records[i].TaskIndex == ATaskIndex) return static_cast<int>(i);
        return -1;
    }
    bool WaitAllDone() {
        return test_support::PumpUntil([this] { return !Of(TKind::AllDone).empty(); }, 60000);
    }

    int AddLavfi(const std::string& AGraph, void* AData = nullptr, bool ARealTime = false) {
        TInputOptions options;
        options.Options = ARealTime ? "-re -f lavfi" : "-f lavfi";
        return Encoder->AddTask(AGraph, &options, AData);
    }
    // One task converting AGraph to an mpeg4 file; its index.
    int AddConversion(const std::string& AName, const std::string& AGraph = OneSecond, void* AData = nullptr,
                      bool ARealTime = false) {
        const int index = AddLavfi(AGraph, AData, ARealTime);
        EXPECT_GE(index, 0) << Encoder->LastErrMsg();
        if (index < 0) return index;
        EXPECT_GE(Encoder->SetOutput(index, Path(AName), "-c:v mpeg4"), 0) << Encoder->LastErrMsg();
        return index;
    }
    std::string Path(const std::string& AName) const { return (Folder / AName).string(); }

    std::unique_ptr<TFFEncoder> Encoder;
    fs::path Folder;
    std::mutex Lock;
    std::vector<TRecord> Records;
    std::atomic<int> MaxRunning{0};
};

TEST_F(EncoderTest, OneTaskConvertsAndReportsOnTheUiThread) {
    int tag = 0;
    const int index = AddConversion("one.mkv", OneSecond, &tag);
    ASSERT_EQ(index, 0);
    // The task's reader shows the input's streams while the task is built.
    ASSERT_NE(Encoder->Decoders(0, 0), nullptr);
    EXPECT_EQ(Encoder->Decoders(0, 0)->VideoStreamCount(), 1);
    EXPECT_EQ(Encoder->InputCount(0), 1);
    EXPECT_EQ(Encoder->InputOptions(0, 0).FileName, OneSecond);
    EXPECT_EQ(Encoder->OutputOptions(0, 0).FileName, Path("one.mkv"));

    Encoder->Start(5);
    EXPECT_TRUE(Encoder->Working());
    ASSERT_TRUE(WaitAllDone());

    ASSERT_EQ(Of(TKind::Start).size(), 1u);
    const auto progress = Of(TKind::Progress);
    ASSERT_FALSE(progress.empty());
    for (const TRecord& r : progress) {
        EXPECT_EQ(r.TaskIndex, 0);
        EXPECT_EQ(r.Data, &tag);
        EXPECT_TRUE(r.OnMainThread);
    }
    const auto ends = Of(TKind::End);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].Finished);
    EXPECT_FALSE(ends[0].Exception) << ends[0].Message;
    EXPECT_EQ(ends[0].Data, &tag);
    EXPECT_TRUE(ends[0].OnMainThread);
    const auto done = Of(TKind::AllDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].Finished);
    EXPECT_TRUE(done[0].OnMainThread);

    EXPECT_LT(PositionOf(TKind::Start, 0), PositionOf(TKind::Progress, 0));
    EXPECT_LT(PositionOf(TKind::Progress, 0), PositionOf(TKind::End, 0));
    EXPECT_LT(PositionOf(TKind::End, 0), PositionOf(TKind::AllDone, -1));
    EXPECT_TRUE(Encoder->Terminated());
    EXPECT_GT(fs::file_size(Path("one.mkv")), 0u);
    // The conversion closed the input the reader borrowed.
    EXPECT_EQ(Encoder->Decoders(0, 0)->FileHandle(), nullptr);

    Encoder->ClearTasks();
    EXPECT_EQ(Encoder->TasksCount(), 0);
    EXPECT_FALSE(Encoder->Working());
}

TEST_F(EncoderTest, FailuresWhileBuildingLeaveNoTask) {
    // A missing input: nothing is queued.
    EXPECT_LT(Encoder->AddTask(Path("missing.mkv")), 0);
    EXPECT_FALSE(Encoder->LastErrMsg().empty());
    EXPECT_EQ(Encoder->TasksCount(), 0);

    // An output that cannot be opened: the task stays without it.
    const int index = AddLavfi(OneSecond);
    ASSERT_EQ(index, 0) << Encoder->LastErrMsg();
    EXPECT_LT(Encoder->SetOutput(index, Path("no/such/folder/out.mkv"), "-c:v mpeg4"), 0);
    EXPECT_FALSE(Encoder->LastErrMsg().empty());
    EXPECT_TRUE(Encoder->OutputOptions(index, 0).FileName.empty());
    EXPECT_LT(Encoder->SetOutput(index, Path("bad.mkv"), "-c:v no_such_encoder"), 0);
    EXPECT_FALSE(Encoder->LastErrMsg().empty());
    Encoder->RemoveTask(index);

    // A refusal raised while the output is opened is told once: 12 frames
    // a second tell no disc norm.
    const int twelve = AddLavfi("testsrc=size=64x48:rate=12:duration=1");
    ASSERT_GE(twelve, 0) << Encoder->LastErrMsg();
    EXPECT_LT(Encoder->SetOutput(twelve, Path("norm.mpg"), "-target dvd"), 0);
    const std::string text = Encoder->LastErrMsg();
    const size_t first = text.find("Could not determine norm");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Could not determine norm", first + 1), std::string::npos) << text;
    Encoder->RemoveTask(twelve);
    EXPECT_EQ(Encoder->TasksCount(), 0);

    // Indexes without a task.
    struct TCase {
        const char* Name;
        std::function<int()> Call;
    };
    const TCase cases[] = {
        {"AddInput", [&] { return Encoder->AddInput(7, OneSecond, "-f lavfi"); }},
        {"SetOutput", [&] { return Encoder->SetOutput(7, Path("x.mkv")); }},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Call(), -1) << c.Name;
        EXPECT_EQ(Encoder->LastErrMsg(), "The task #7 had been released.") << c.Name;
    }
    EXPECT_EQ(Encoder->InputCount(7), -1);
    EXPECT_FALSE(Encoder->InitTask(7));
}

TEST_F(EncoderTest, StartRunsAtMostTheThreadCountAtOnce) {
    constexpr int Tasks = 6;
    int tags[Tasks];
    for (int i = 0; i < Tasks; ++i)
        ASSERT_EQ(AddConversion("t" + std::to_string(i) + ".mkv", "testsrc=size=160x120:rate=25:duration=0.4", &tags[i],
                                true),
                  i);
    Encoder->Start(2);
    EXPECT_THROW(Encoder->ClearTasks(), plat::Exception);
    ASSERT_TRUE(WaitAllDone());

    EXPECT_EQ(MaxRunning, 2);
    EXPECT_EQ(Of(TKind::Start).size(), size_t(Tasks));
    const auto ends = Of(TKind::End);
    ASSERT_EQ(ends.size(), size_t(Tasks));
    for (const TRecord& r : ends) {
        EXPECT_TRUE(r.Finished) << r.TaskIndex << ": " << r.Message;
        EXPECT_EQ(r.Data, &tags[r.TaskIndex]);
        EXPECT_TRUE(r.OnMainThread);
    }
    // Every task's own end comes before the end of all tasks, which comes once.
    EXPECT_EQ(Of(TKind::AllDone).size(), 1u);
    for (int i = 0; i < Tasks; ++i)
        EXPECT_LT(PositionOf(TKind::End, i), PositionOf(TKind::AllDone, -1)) << i;
    EXPECT_NO_THROW(Encoder->ClearTasks());
}

TEST_F(EncoderTest, StartWithoutThreadsRunsEverythingBeforeReturning) {
    Encoder->Start(0); // nothing queued: nothing changes
    EXPECT_FALSE(Encoder->Working());

    // A released task leaves a gap, which a later batch counts as done.
    Encoder->SetAutoReleaseTask(true);
    ASSERT_EQ(AddConversion("s0.mkv"), 0);
    Encoder->Start(5);
    ASSERT_TRUE(WaitAllDone());
    EXPECT_EQ(Encoder->FFmpegs(0), nullptr);
    Encoder->SetAutoReleaseTask(false);
    Records.clear();
    for (int i = 1; i < 3; ++i)
        ASSERT_EQ(AddConversion("s" + std::to_string(i) + ".mkv"), i);
    EXPECT_EQ(Encoder->TasksCount(), 3);

    Encoder->Start(0);
    // No pumping: everything happened inside Start, on this thread.
    ASSERT_EQ(Of(TKind::AllDone).size(), 1u);
    const auto starts = Of(TKind::Start);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].TaskIndex, 1);
    EXPECT_EQ(starts[1].TaskIndex, 2);
    const auto ends = Of(TKind::End);
    ASSERT_EQ(ends.size(), 2u);
    for (const TRecord& r : ends) {
        EXPECT_TRUE(r.Finished) << r.Message;
        EXPECT_TRUE(r.OnMainThread);
    }
    EXPECT_LT(PositionOf(TKind::End, 2), PositionOf(TKind::AllDone, -1));
}

TEST_F(EncoderTest, EndStatesTellFinishedCancelledAndFailedApart) {
    struct TCase {
        const char* Name;
        std::string Graph;
        std::string Output;
        std::string Options;
        bool Cancel;
        bool Finished;
        bool Exception;
        std::string Reason; // what the message must name
    };
    const TCase cases[] = {
        {"finished", OneSecond, "ok.mkv", "-c:v mpeg4", false, true, false, ""},
        {"cancelled", OneSecond, "cancel.mkv", "-c:v mpeg4", true, false, false, ""},
        // Every write to this device fails as on a full disk; the user reads why.
        {"failed", "testsrc=size=320x240:rate=25:duration=2", "/dev/full", "-f nut -c:v rawvideo", false, false, true,
         "No space left on device"},
        {"failed mp4", "testsrc=size=320x240:rate=25:duration=2", "/dev/full", "-f mp4 -c:v mpeg4", false, false, true,
         "No space left on device"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Encoder->ClearTasks();
        Records.clear();
        const int index = AddLavfi(c.Graph);
        ASSERT_EQ(index, 0) << Encoder->LastErrMsg();
        const std::string output = c.Output[0] == '/' ? c.Output : Path(c.Output);
        ASSERT_GE(Encoder->SetOutput(index, output, c.Options), 0) << Encoder->LastErrMsg();
        Encoder->FFmpegs(index)->SetCancel(c.Cancel);
        Encoder->Start(5);
        ASSERT_TRUE(WaitAllDone());
        const auto ends = Of(TKind::End);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].Finished, c.Finished);
        EXPECT_EQ(ends[0].Exception, c.Exception) << ends[0].Message;
        // A failure carries its reason.
        EXPECT_EQ(ends[0].Message.empty(), !c.Exception) << ends[0].Message;
        EXPECT_NE(ends[0].Message.find(c.Reason), std::string::npos) << ends[0].Message;
    }
}

TEST_F(EncoderTest, StopEndsTheRunningTaskAndTheQueuedOnes) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddConversion("stop" + std::to_string(i) + ".mkv", "testsrc=size=160x120:rate=25:duration=5", nullptr,
                                true),
                  i);
    Encoder->Start(1);
    ASSERT_TRUE(Encoder->FFmpegs(0)->Converting());
    Encoder->Stop(true);
    ASSERT_TRUE(WaitAllDone());

    // Only the first one ever started.
    const auto starts = Of(TKind::Start);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].TaskIndex, 0);
    const auto ends = Of(TKind::End);
    ASSERT_EQ(ends.size(), 3u);
    for (const TRecord& r : ends) {
        EXPECT_FALSE(r.Finished) << r.TaskIndex;
        EXPECT_FALSE(r.Exception) << r.TaskIndex << ": " << r.Message;
    }
    EXPECT_EQ(Of(TKind::AllDone).size(), 1u);
    EXPECT_TRUE(Encoder->Working());
    EXPECT_TRUE(Encoder->Terminated());
    EXPECT_NO_THROW(Encoder->ClearTasks());
}

// The user's Stop waits for a task while the UI thread's calls run, and one
// of them frees a task: the finished one its end report releases, or the very
// one the Stop waits for. The Stop ends, the task is out of the list before
// anything else of the UI thread runs (nothing runs inside its freeing), and
// the batch ends.
TEST_F(EncoderTest, AStopWhoseWaitFreesATaskEndsAndRunsNothingInsideTheFreeing) {
    test_support::TTestWatchdog watchdog(std::chrono::seconds(240));
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "the finished task, released by its end report" : "the waited-for task, removed");
        Encoder->ClearTasks();
        Records.clear();
        Encoder->SetAutoReleaseTask(finished);
        bool ranInsideFreeing = false;
        bool removed = false;
        if (finished) {
            // The short one ends without waiting for this thread.
            Encoder->SetOnProgress(nullptr);
            // Its end report's handler looks for it after the release.
            Encoder->SetOnTerminate([this, &ranInsideFreeing](plat::TObject*, const TTerminateInfo& AInfo) {
                Add(TRecord(AInfo.TaskIndex < 0 ? TKind::AllDone : TKind::End, AInfo.TaskIndex));
                if (AInfo.TaskIndex == 0)
                    plat::Queue([this, &ranInsideFreeing] { ranInsideFreeing = Encoder->FFmpegs(0) != nullptr; });
            });
            ASSERT_EQ(AddConversion("short.mkv", "testsrc=size=160x120:rate=25:duration=0.2"), 0);
        }
        const int waited = AddConversion("long.mkv", Minute, nullptr, true);
        ASSERT_GE(waited, 0);
        Encoder->Start(5);
        if (finished) {
            // The short one has ended; its report is on its way to this thread.
            while (!Encoder->FFmpegs(0)->Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            plat::Queue([&] {
                Encoder->RemoveTask(waited);
                removed = true;
            });
            plat::Queue([&] { ranInsideFreeing = !removed; });
        }
        Encoder->Stop(true);
        EXPECT_FALSE(ranInsideFreeing);
        for (int i = 0; i < Encoder->TasksCount(); ++i) {
            if (TFFmpeg* task = Encoder->FFmpegs(i)) {
                EXPECT_FALSE(task->Converting()) << i;
            }
        }
        ASSERT_TRUE(WaitAllDone());
        EXPECT_EQ(Encoder->FFmpegs(0), nullptr);
    }
}

// A call that the Stop's wait runs removes the first task: the others, whose
// indexes move, still hear the Stop.
TEST_F(EncoderTest, AStopWhoseWaitRemovesTheFirstTaskStopsEveryTask) {
    test_support::TTestWatchdog watchdog(std::chrono::seconds(240));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddConversion("stopped" + std::to_string(i) + ".mkv", Minute, nullptr, true), i);
    Encoder->Start(5);
    plat::Queue([this] { Encoder->RemoveTask(0); });
    Encoder->Stop(true);
    ASSERT_EQ(Encoder->TasksCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Encoder->FFmpegs(i)->Converting()) << i;
    ASSERT_TRUE(WaitAllDone());
    const auto ends = Of(TKind::End);
    EXPECT_EQ(ends.size(), 2u);
    for (const TRecord& r : ends)
        EXPECT_FALSE(r.Finished) << r.TaskIndex;
}

// The program's end: every conversion is told to stop at once, and the quit
// handler waits, while the windows are whole, until no thread of the encoder
// runs. Freeing the encoder afterwards then runs none of the UI thread's calls.
TEST_F(EncoderTest, AnEncoderWhoseThreadsHaveEndedGoesWithoutRunningTheUiThreadsCalls) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddConversion("end" + std::to_string(i) + ".mkv", Minute, nullptr, true), i);
    Encoder->Start(2);
    ASSERT_TRUE(Encoder->ThreadsRunning());
    Encoder->StopForGood();
    ASSERT_TRUE(test_support::PumpUntil([this] { return !Encoder->ThreadsRunning(); }, 60000));
    bool ran = false;
    plat::Queue([&ran] { ran = true; });
    Encoder.reset();
    EXPECT_FALSE(ran);
    plat::CheckSynchronize(0);
    EXPECT_TRUE(ran);
}

TEST_F(EncoderTest, TaskQueuedDuringABatchStartsOnceItsOutputIsSet) {
    ASSERT_EQ(AddConversion("first.mkv", "testsrc=size=160x120:rate=25:duration=0.5", nullptr, true), 0);
    Encoder->Start(1);
    // The next job is being built while the first one ends.
    const int second = AddLavfi(OneSecond);
    ASSERT_EQ(second, 1) << Encoder->LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([this] { return !Of(TKind::End).empty(); }, 60000));
    EXPECT_EQ(PositionOf(TKind::Start, 1), -1);
    EXPECT_FALSE(Encoder->FFmpegs(1)->Converting());
    EXPECT_FALSE(Encoder->Terminated());

    ASSERT_GE(Encoder->SetOutput(second, Path("second.mkv"), "-c:v mpeg4"), 0) << Encoder->LastErrMsg();
    ASSERT_TRUE(WaitAllDone());
    const auto ends = Of(TKind::End);
    ASSERT_EQ(ends.size(), 2u);
    for (const TRecord& r : ends)
        EXPECT_TRUE(r.Finished) << r.TaskIndex << ": " << r.Message;
    EXPECT_LT(PositionOf(TKind::End, 1), PositionOf(TKind::AllDone, -1));
}

TEST_F(EncoderTest, HookSwitchInAnyCaseReachesTheHandler) {
    std::atomic<int> calls{0};
    std::atomic<bool> onEngineThread{true};
    Encoder->SetOnVideoInputHook([&](plat::TObject*, PHookInfo AInfo) {
        onEngineThread = onEngineThread && !plat::IsMainThread();
        EXPECT_EQ(AInfo->TaskIndex, 0);
        EXPECT_NE(AInfo->Bitmap, nullptr);
        // The third picture is the last one this handler wants.
        if (++calls == 3) AInfo->StopHook = true;
    });
    ASSERT_EQ(AddLavfi(OneSecond), 0);
    ASSERT_GE(Encoder->SetOutput(0, Path("hook.mkv"), "-c:v mpeg4 -VIDEOINPUTHOOK"), 0) << Encoder->LastErrMsg();
    EXPECT_TRUE(Encoder->OutputOptions(0, 0).VideoInputHook);
    EXPECT_FALSE(Encoder->OutputOptions(0, 0).VideoOutputHook);
    Encoder->Start(1);
    ASSERT_TRUE(WaitAllDone());
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(onEngineThread);
    ASSERT_EQ(Of(TKind::End).size(), 1u);
    EXPECT_TRUE(Of(TKind::End)[0].Finished) << Of(TKind::End)[0].Message;
}

TEST_F(EncoderTest, AutoReleasedTasksLeaveGapsAfterTheirEnd) {
    Encoder->SetAutoReleaseTask(true);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(AddConversion("auto" + std::to_string(i) + ".mkv"), i);
    Encoder->Start(5);
    ASSERT_TRUE(WaitAllDone());
    EXPECT_EQ(Of(TKind::End).size(), 2u);
    // The indexes of the list stay; the tasks are gone.
    EXPECT_EQ(Encoder->TasksCount(), 2);
    EXPECT_EQ(Encoder->FFmpegs(0), nullptr);
    EXPECT_EQ(Encoder->FFmpegs(1), nullptr);
    EXPECT_EQ(Encoder->InputCount(0), -1);
}

TEST_F(EncoderTest, PreviewIntervalHasAFloor) {
    Encoder->SetPreviewInterval(5);
    EXPECT_EQ(Encoder->PreviewInterval(), 10);
    Encoder->SetProgressInterval(250);
    EXPECT_EQ(Encoder->ProgressInterval(), 250);
}

// Last: it unloads the libraries for a moment.
TEST_F(EncoderTest, UseBeforeTheLibrariesAreLoadedRaises) {
    engine::FFLoader().Unload(engine::EngineLibraries);
    try {
        Encoder->AddTask(OneSecond, "-f lavfi");
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "FFmpeg libraries not loaded.");
    }
    EXPECT_EQ(Encoder->TasksCount(), 0);
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
}

} // namespace
