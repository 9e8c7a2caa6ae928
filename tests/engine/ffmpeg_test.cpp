// The engine object's life cycle and control: start, pause, resume, step,
// stop, terminate, the fatal-error path and the opened-codec lists.
#include "tests/engine/ffmpeg_fixture.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace ffmpeg_test;

namespace {

// Counts OnTerminate calls and remembers the thread they came in.
struct TTerminateProbe {
    std::atomic<int> Count{0};
    std::thread::id Thread;
    plat::TEvent Fired{true, false};
    void Attach(TTestFFmpeg& AEngine) {
        AEngine.OnTerminate = [this](plat::TObject*) {
            Thread = std::this_thread::get_id();
            ++Count;
            Fired.SetEvent();
        };
    }
};

} // namespace

class FFmpegControlTest : public FFmpegTest {
protected:
    void OpenConversion() {
        ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
        ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v mpeg4"), 0) << Engine->LastErrMsg();
    }
    void OnePass(int AExpected) {
        Engine->Gate.SetEvent();
        ASSERT_EQ(Engine->PassDone.WaitFor(10000), plat::TWaitResult::wrSignaled);
        EXPECT_EQ(Engine->Passes, AExpected);
    }
    TTerminateProbe Probe;
};

TEST_F(FFmpegControlTest, StartWithoutOutputEndsAtOnceThroughOnTerminate) {
    for (bool useThread : {false, true}) {
        SCOPED_TRACE(useThread);
        Engine = std::make_unique<TTestFFmpeg>();
        TTerminateProbe probe;
        probe.Attach(*Engine);
        Engine->StartConvert(useThread);
        // Delivered in the caller's thread before StartConvert returns.
        EXPECT_EQ(probe.Count, 1);
        EXPECT_EQ(probe.Thread, std::this_thread::get_id());
        EXPECT_TRUE(Engine->FatalException());
        EXPECT_EQ(Engine->FatalMessage(), "At least one output file must be specified");
        EXPECT_TRUE(Engine->Terminated());
        EXPECT_FALSE(Engine->Converting());
        EXPECT_FALSE(Engine->Finished());
        Engine->StartConvert(useThread); // an engine converts once
        EXPECT_EQ(probe.Count, 1);
    }
}

TEST_F(FFmpegControlTest, ControlsBeforeStartDoNothingAndStopDoesNotBlockTheStart) {
    OpenConversion();
    Probe.Attach(*Engine);
    Engine->Pause();
    Engine->Resume();
    Engine->Step();
    EXPECT_EQ(Engine->FSuspended, -1);
    EXPECT_EQ(Engine->FStep, -1);
    EXPECT_TRUE(Engine->FSuspender.IsSet());

    Engine->Stop(true); // returns at once: nothing runs
    EXPECT_TRUE(Engine->FBroken);

    Engine->StartConvert(true);
    EXPECT_FALSE(Engine->FBroken);
    EXPECT_TRUE(Engine->Converting());
    EXPECT_NE(Engine->ThreadID(), std::this_thread::get_id());
    OnePass(1);
    Engine->Stop(true);
    EXPECT_EQ(Probe.Count, 1);
    EXPECT_NE(Probe.Thread, std::this_thread::get_id());
    EXPECT_FALSE(Engine->Converting());
    EXPECT_FALSE(Engine->FatalException()) << Engine->FatalMessage();
}

TEST_F(FFmpegControlTest, PauseResumeAndStepFollowTheStateTable) {
    OpenConversion();
    Probe.Attach(*Engine);
    Engine->StartConvert(true);
    OnePass(1);

    Engine->Resume(); // running: nothing to resume
    EXPECT_EQ(Engine->FSuspended, 0);
    EXPECT_EQ(Engine->FTotalPauseTime, 0);

    Engine->Pause();
    EXPECT_EQ(Engine->FSuspended, 1);
    EXPECT_FALSE(Engine->FSuspender.IsSet());
    Engine->Pause(); // already paused
    EXPECT_EQ(Engine->FSuspended, 1);
    Engine->Gate.SetEvent(); // the paused loop does not pass
    EXPECT_EQ(Engine->PassDone.WaitFor(50), plat::TWaitResult::wrTimeout);

    Engine->Resume();
    EXPECT_EQ(Engine->FSuspended, 0);
    EXPECT_TRUE(Engine->FSuspender.IsSet());
    EXPECT_GT(Engine->FTotalPauseTime, 0);
    ASSERT_EQ(Engine->PassDone.WaitFor(10000), plat::TWaitResult::wrSignaled); // the gated pass goes through
    EXPECT_EQ(Engine->Passes, 2);

    // A step runs one picture and pauses after it.
    Engine->Step();
    EXPECT_EQ(Engine->FStep, 1);
    OnePass(3);
    EXPECT_FALSE(Engine->FSuspender.IsSet());
    EXPECT_EQ(Engine->FStep, 1);
    Engine->Pause(); // paused after a step: Pause is ignored
    EXPECT_EQ(Engine->FSuspended, 0);
    const int64_t pausedBefore = Engine->FTotalPauseTime;
    Engine->Step(); // the next picture
    EXPECT_GT(Engine->FTotalPauseTime, pausedBefore);
    OnePass(4);
    EXPECT_FALSE(Engine->FSuspender.IsSet());

    Engine->Resume();
    EXPECT_EQ(Engine->FStep, 0);
    EXPECT_EQ(Engine->FSuspended, 0);
    EXPECT_TRUE(Engine->FSuspender.IsSet());
    OnePass(5);

    // Stop while paused wakes the loop and returns after the end was delivered.
    Engine->Pause();
    Engine->Stop(true);
    EXPECT_EQ(Probe.Count, 1);
    EXPECT_FALSE(Engine->Converting());
    EXPECT_TRUE(Engine->Terminated());
    EXPECT_FALSE(Engine->Finished());
    EXPECT_FALSE(Engine->FatalException());
    // The conversion's files and streams are gone with it.
    EXPECT_TRUE(Engine->Foutput_files.empty());
    EXPECT_TRUE(Engine->Finput_streams.empty());
    EXPECT_FALSE(fs::exists(Path("out.mkv"))); // nothing was written to it

    Engine->Stop(true); // after the end: returns
    Engine->TranscodeRan = false;
    Engine->StartConvert(false); // converts once only
    EXPECT_FALSE(Engine->TranscodeRan);
    EXPECT_EQ(Probe.Count, 1);
}

TEST_F(FFmpegControlTest, ResumeOrStepBeforeAStepHasPausedCountsNoPauseTime) {
    // Rate emulation subtracts the paused time: a stale pause start taken for
    // a pause would hold reading back for that long.
    OpenConversion();
    Probe.Attach(*Engine);
    Engine->StartConvert(true);
    OnePass(1);

    Engine->Step(); // the picture is still to come: nothing paused yet
    Engine->Resume();
    EXPECT_EQ(Engine->FTotalPauseTime, 0);
    Engine->Step();
    Engine->Step(); // a second step before the first was taken
    EXPECT_EQ(Engine->FTotalPauseTime, 0);

    OnePass(2); // now the step pauses
    EXPECT_FALSE(Engine->FSuspender.IsSet());
    Engine->Resume();
    EXPECT_GT(Engine->FTotalPauseTime, 0);
    EXPECT_TRUE(Engine->FSuspender.IsSet());
    Engine->Stop(true);
    EXPECT_EQ(Probe.Count, 1);
}

TEST_F(FFmpegControlTest, StartInTheCallersThreadRunsTheLoopBeforeReturning) {
    OpenConversion();
    Engine->OnTerminate = [this](plat::TObject*) {
        Probe.Thread = std::this_thread::get_id();
        ++Probe.Count;
    };
    std::thread stopper([this] {
        Engine->Gate.SetEvent();
        Engine->PassDone.WaitFor(10000);
        Engine->Stop(false);
    });
    Engine->StartConvert(false);
    stopper.join();
    EXPECT_EQ(Probe.Count, 1);
    EXPECT_EQ(Probe.Thread, std::this_thread::get_id());
    EXPECT_EQ(Engine->ThreadID(), std::this_thread::get_id());
    EXPECT_TRUE(Engine->TranscodeRan);
}

TEST_F(FFmpegControlTest, CancelledConversionSkipsInitialisationAndTheLoop) {
    OpenConversion();
    Probe.Attach(*Engine);
    Engine->FCanceled = true;
    Engine->StartConvert(true);
    ASSERT_EQ(Probe.Fired.WaitFor(10000), plat::TWaitResult::wrSignaled);
    Engine->Stop(true);
    EXPECT_FALSE(Engine->TranscodeRan);
    EXPECT_FALSE(Engine->FatalException());
    EXPECT_FALSE(Engine->Finished());
}

TEST_F(FFmpegControlTest, TerminateOfANeverStartedConversionDeliversTheEndOnce) {
    OpenConversion();
    Probe.Attach(*Engine);
    Engine->Terminate(true);
    EXPECT_EQ(Probe.Count, 1);
    EXPECT_NE(Probe.Thread, std::this_thread::get_id());
    EXPECT_TRUE(Engine->Terminated());
    Engine->Terminate(true);
    EXPECT_EQ(Probe.Count, 1);
}

TEST_F(FFmpegControlTest, DestroyingARunningConversionStopsItAndFiresOnDestroyFirst) {
    OpenConversion();
    std::vector<std::string> order;
    Engine->OnDestroy = [&](plat::TObject*) { order.push_back("destroy"); };
    Engine->OnTerminate = [&](plat::TObject*) { order.push_back("terminate"); };
    Engine->StartConvert(true);
    OnePass(1);
    Engine.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"destroy", "terminate"}));
}

// Thread priorities -----------------------------------------------------------------------------------

namespace {

std::vector<int> ThreadIds() {
    std::vector<int> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        ids.push_back(std::stoi(entry.path().filename().string()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Records, once the encoder is open (a few pictures in), the nice value and
// the policy of its own thread and of every thread that is not in Before.
class TNiceProbe : public TTestFFmpeg {
public:
    std::vector<int> Before;
    int ConvertNice = -100;
    int ConvertPolicy = -1;
    std::vector<std::pair<int, int>> NewThreads; // nice value, policy

    TNiceProbe() {
        OnOutputFrameHook = [this](plat::TObject*, AVFrame*, AVPixelFormat, int AFrameNumber, int, int, int64_t) {
            if (AFrameNumber < 3 || ConvertNice != -100) return;
            ConvertNice = plat::ThreadNice();
            ConvertPolicy = sched_getscheduler(0);
            for (int tid : ThreadIds())
                if (!std::binary_search(Before.begin(), Before.end(), tid))
                    NewThreads.emplace_back(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), sched_getscheduler(tid));
        };
    }

protected:
    void Transcode() override { TCustomFFmpeg::Transcode(); }
};

} // namespace

TEST_F(FFmpegControlTest, ConversionThreadsBelowNormalRunBelowTheMainThreadWithEveryThreadTheyStart) {
    const int base = plat::ThreadNice();
    const struct {
        TThreadPriority Priority;
        int Steps;
    } cases[] = {{tpTimeCritical, 0}, {tpNormal, 0}, {tpLower, 2}, {tpLowest, 15}, {tpIdle, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Priority);
        auto probe = std::make_unique<TNiceProbe>();
        TNiceProbe* engine = probe.get();
        Engine = std::move(probe);
        ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
        // A slice-threaded encoder: its pool starts inside the conversion.
        ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v mpeg4 -threads 3"), 0) << Engine->LastErrMsg();
        TTerminateProbe ended;
        ended.Attach(*Engine);
        engine->Before = ThreadIds(); // the lavfi input has a pool of its own
        Engine->StartConvert(true, c.Priority);
        ASSERT_EQ(ended.Fired.WaitFor(30000), plat::TWaitResult::wrSignaled);
        Engine->Stop(true);
        EXPECT_TRUE(Engine->Finished()) << Engine->FatalMessage();
        const int expected = std::min(19, base + c.Steps);
        // Lowered by its nice value alone: an encoder's pool wakes its threads many times a picture.
        const int policy = SCHED_OTHER;
        EXPECT_EQ(engine->ConvertNice, expected);
        EXPECT_EQ(engine->ConvertPolicy, policy);
        EXPECT_GE(engine->NewThreads.size(), 3u); // the conversion thread and the pool
        for (const auto& [nice, threadPolicy] : engine->NewThreads) {
            EXPECT_EQ(nice, expected);
            EXPECT_EQ(threadPolicy, policy);
        }
        EXPECT_EQ(plat::ThreadNice(), base); // the caller is never lowered
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    }
}

TEST_F(FFmpegControlTest, ConversionInTheCallersThreadLeavesItsPriorityAlone) {
    const int base = plat::ThreadNice();
    auto probe = std::make_unique<TNiceProbe>();
    TNiceProbe* engine = probe.get();
    Engine = std::move(probe);
    ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v mpeg4"), 0) << Engine->LastErrMsg();
    Engine->StartConvert(false, tpIdle);
    EXPECT_EQ(engine->ConvertNice, base);
    EXPECT_EQ(plat::ThreadNice(), base);
}

// Options and settings ------------------------------------------------------------------------------

TEST_F(FFmpegTest, VideoHookBitsPixelOption) {
    struct TCase {
        const char* Arg;
        int Result;
        int BitsPixel; // of both converters afterwards; 0: unchanged
    };
    const TCase cases[] = {{"24", 0, 24}, {"abc", -22, 0}, {"12", -22, 0}, {"", -22, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arg);
        Engine = std::make_unique<TTestFFmpeg>();
        const int before = Engine->FInputVideoHook->BitsPixel();
        TLogLines log(llError);
        EXPECT_EQ(Engine->OptVideoHookBitsPixel(nullptr, "VideoHookBitsPixel", c.Arg), c.Result);
        const int expected = c.BitsPixel ? c.BitsPixel : before;
        EXPECT_EQ(Engine->FInputVideoHook->BitsPixel(), expected);
        EXPECT_EQ(Engine->FOutputVideoHook.Converter->BitsPixel(), expected);
        if (c.Result < 0) {
            EXPECT_FALSE(OptionErrorText.empty());
            EXPECT_TRUE(log.Contains(OptionErrorText));
        }
    }
}

TEST_F(FFmpegTest, SetPostHooksAlwaysMarksTheHooksChanged) {
    Engine->SetPostHooks({phBitmap});
    EXPECT_TRUE(Engine->FPostHooks.Has(phBitmap));
    Engine->FPostHooksChanged = false;
    Engine->SetPostHooks({phBitmap});
    EXPECT_TRUE(Engine->FPostHooksChanged);
    EXPECT_TRUE(Engine->FPostHooks == TPostHooks{phBitmap});
    Engine->SetPostHooks({});
    EXPECT_TRUE(Engine->FPostHooks.Empty());
}

TEST_F(FFmpegTest, FilterCommandsWithoutRunningGraphsSucceed) {
    TLogLines log(llVerbose);
    EXPECT_TRUE(Engine->SendFilterCommand("scale", "w", "100", 0));
    EXPECT_TRUE(Engine->QueueFilterCommand("scale", "w", "", 0, 1.5));
    EXPECT_EQ(log.Count("Sending filter command target:scale cmd:w arg:100 flags:0"), 1);
    EXPECT_EQ(log.Count("Queueing filter command target:scale cmd:w arg: time:1.50 flags:0"), 1);
    EXPECT_EQ(log.Count("Command reply"), 0);
}

TEST(OpenedCodecs, ListsAddAtTheHeadAndRemoveAnyNode) {
    TOpenedCodec* list = nullptr;
    int a = 0, b = 0, c = 0;
    AddOpenedCodec(list, &a);
    AddOpenedCodec(list, &b);
    AddOpenedCodec(list, &c);
    ASSERT_EQ(ListSize(list), 3);
    EXPECT_EQ(list->Data, &c);
    RemoveOpenedCodec(list, &b);
    ASSERT_EQ(ListSize(list), 2);
    EXPECT_EQ(list->Next->Data, &a);
    EXPECT_EQ(list->Next->Prev, list);
    RemoveOpenedCodec(list, &c); // the head
    ASSERT_EQ(ListSize(list), 1);
    EXPECT_EQ(list->Prev, nullptr);
    RemoveOpenedCodec(list, &b); // absent
    EXPECT_EQ(ListSize(list), 1);
    RemoveOpenedCodec(list, &a);
    EXPECT_EQ(list, nullptr);
}
