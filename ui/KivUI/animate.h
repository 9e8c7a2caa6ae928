// Time-based tweens of the Kiv library. Two worker threads (a normal one and
// a real-time one) only keep time; every step runs on the UI thread, where an
// animation's OnTick repaints what it drives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/threads.h"

namespace kiv {

enum TKivUIAnimationType { FAniIn, FAniOut, FAniInOut };

enum TKivUIInterpolationType {
    FIntLinear,
    FIntQuadratic,
    FIntCubic,
    FIntQuartic,
    FIntQuintic,
    FIntSinusoidal,
    FIntExponential,
    FIntnCircular,
    FIntElastic,
    FIntBack,
    FIntBounce
};

// A + (B - A) x T, in double and rounded to single precision.
float LerpSingle(float A, float B, float T);

// The eased progress (0..1, beyond where a curve overshoots) of Time within
// Duration. Start and Change are ignored: every curve runs from 0 by 1.
double EaseNormalizedTime(double Time, double Start, double Change, double Duration,
                          TKivUIInterpolationType Interpolation, TKivUIAnimationType AnimationType);

// The clock behind the tick counters and the workers' waits: the steady
// clock in the program, a manual one in tests.
class TKivUIClock {
public:
    virtual ~TKivUIClock() = default;
    // A counter and its ticks per second, as the performance counter gives them.
    virtual int64_t Frequency() const = 0;
    virtual int64_t Counter() const = 0;
    // Blocks a worker until the counter reaches Deadline or Cancel is set
    // (WakeAll makes it look again).
    virtual void WaitUntil(int64_t Deadline, const std::atomic<bool>& Cancel) = 0;
    virtual void WakeAll() = 0;
    // A worker's loop begins (called on the thread that creates it) and ends.
    virtual void WorkerAttached() {}
    virtual void WorkerDetached() {}
};

class TKivUISteadyClock : public TKivUIClock {
public:
    int64_t Frequency() const override;
    int64_t Counter() const override;
    void WaitUntil(int64_t Deadline, const std::atomic<bool>& Cancel) override;
    void WakeAll() override;

private:
    std::mutex FLock;
    std::condition_variable FWake;
};

// Time moves only by Advance. Counter in microseconds.
class TKivUIManualClock : public TKivUIClock {
public:
    int64_t Frequency() const override { return 1000000; }
    int64_t Counter() const override;
    void WaitUntil(int64_t Deadline, const std::atomic<bool>& Cancel) override;
    void WakeAll() override;
    void WorkerAttached() override;
    void WorkerDetached() override;

    // On the UI thread: waits (serving the UI call queue) until every worker
    // sleeps, moves time on by Ms, and serves the queue until each worker that
    // woke has finished its step and sleeps again or has ended.
    // False when the workers did not settle within 10 s.
    bool Advance(double Ms);
    // Serves the UI call queue until every worker sleeps or has ended.
    bool Settle();

private:
    bool AllAsleep() const;

    mutable std::mutex FLock;
    std::condition_variable FWake;
    int64_t FNow = 0;
    int FWorkers = 0;
    std::vector<int64_t> FDeadlines; // of the workers inside WaitUntil
};

// The clock that tick counters and workers use; nullptr restores the steady
// clock. Set it only while no worker runs.
void SetKivUIClock(TKivUIClock* Clock);
TKivUIClock& KivUIClock();

class TKivUITickCount : public plat::TObject {
public:
    void BeginGetMillisecond();
    double GetMillisecond();
    // Waits until GetMillisecond would read at least Ms, or Cancel is set.
    void WaitForMillisecond(double Ms, const std::atomic<bool>& Cancel);

private:
    int64_t FFrequency = 1;
    int64_t FStartTick = 0;
    int64_t FEndTick = 0;
};

class TKivUIAnimateThread;

class TKivUIAnimation : public plat::TObject {
public:
    TKivUIAnimation();
    ~TKivUIAnimation() override;
    TKivUIAnimation(const TKivUIAnimation&) = delete;
    TKivUIAnimation& operator=(const TKivUIAnimation&) = delete;

    // True when this step ended the run.
    bool ProcessTick(float DeltaTime);
    virtual void Start();
    virtual void Stop(bool GoEnd);

    bool Running() const { return FRunning; }
    // False pauses a stepping animation in place; True resumes it.
    void SetRunning(bool Value) { FRunning = Value; }
    bool Complete() const { return FComplete; }
    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }
    float Percent() const;
    TKivUIAnimationType AnimationType() const { return FAnimationType; }
    void SetAnimationType(TKivUIAnimationType Value) { FAnimationType = Value; }
    bool AutoReverse() const { return FAutoReverse; }
    void SetAutoReverse(bool Value) { FAutoReverse = Value; }
    float DelayTime() const { return FDelayTime; }
    void SetDelayTime(float Value) { FDelayTime = Value; }
    float Duration() const { return FDuration; }
    void SetDuration(float Value) { FDuration = Value; }
    bool RealTime() const { return FRealTime; }
    void SetRealTime(bool Value) { FRealTime = Value; }
    TKivUIInterpolationType Interpolation() const { return FInterpolation; }
    void SetInterpolation(TKivUIInterpolationType Value) { FInterpolation = Value; }
    bool Inverse() const { return FInverse; }
    void SetInverse(bool Value) { FInverse = Value; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool Value) { FLoop = Value; }
    int LoopTimes() const { return FLoopTimes; }
    void SetLoopTimes(int Value) { FLoopTimes = Value; }

    plat::TNotifyEvent OnTick;
    plat::TNotifyEvent OnEnd;

protected:
    virtual void DoTick();
    virtual TKivUIAnimateThread* GetAnimateThread(bool ACreate);

    bool FRunning = false;
    float FTime = 0;

private:
    friend class TKivUIAnimateThread;
    void DoEnd();
    void DoAppExitEnd();
    // Takes the animation out of every worker's list that holds it.
    void LeaveThreads();

    bool FRealTime = false;
    float FDuration = 0.2f;
    TKivUIInterpolationType FInterpolation = FIntLinear;
    TKivUIAnimationType FAnimationType = FAniIn;
    int FTag = 0;
    float FDelayTime = 0;
    bool FInverse = false;
    bool FLoop = false;
    int FLoopTimes = -1;
    bool FComplete = true;
    bool FAutoReverse = false;
    // Cleared by the destructor: code that called into a handler looks at it
    // before touching the object again, since the handler may have freed it.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TKivUIIntegerAnimation : public TKivUIAnimation {
public:
    TKivUIIntegerAnimation();

    int StartValue() const { return FStartValue; }
    void SetStartValue(int Value) { FStartValue = Value; }
    int StopValue() const { return FStopValue; }
    void SetStopValue(int Value) { FStopValue = Value; }
    int GetValue() const;
    int Value() const { return GetValue(); }

private:
    int FStartValue = 0;
    int FStopValue = 0;
};

// The set-up the form show/hide and the transfer effect share: one linear,
// forward pass of 0.3 s, no delay, no loop.
void SetOneLinearPass(TKivUIIntegerAnimation& A, bool RealTime);

// A worker that paces the animations of one kind. It is freed on the UI
// thread after its loop ends (or by KivAnimateFinalize at exit).
class TKivUIAnimateThread : public plat::TThread {
public:
    explicit TKivUIAnimateThread(bool ARealTime);
    ~TKivUIAnimateThread() override;

    bool RealTime() const { return FRealTime; }
    // Also wakes the worker from its wait.
    void Terminate();
    void ClearMissions();
    const std::vector<TKivUIAnimation*>& Animates() const { return FAnimates; }

    // Called when the thread is freed while the application closes. Bound to
    // the animation whose Start made the thread; freeing that animation
    // unbinds it.
    plat::TNotifyEvent OnAppExit;
    plat::TNotifyEvent OnTerminate;

protected:
    void Execute() override;
    virtual void DoBeforeTick();
    virtual void DoAfterTick();

private:
    friend class TKivUIAnimation;
    void TickMissions();
    void CheckIdle();
    void ReleaseResources();
    void Remove(TKivUIAnimation* Animation);
    bool Holds(const TKivUIAnimation* Animation) const;

    bool FWaitForNewMission = false;
    TKivUITickCount FTick;
    int FInterval;
    const bool FRealTime;
    std::vector<TKivUIAnimation*> FAnimates;
    double FTime = 0;
    bool FTimeMeasured = false;
    double FDeltaTime = 0;
    plat::TCriticalSection FLocker;
    std::atomic<bool> FStopping{false};
    TKivUIAnimation* FAppExitAnimation = nullptr;
    uint64_t FSerial = 0;
    TKivUIClock* FClock = nullptr;
};

// The current worker of each kind (nullptr when none runs).
extern TKivUIAnimateThread* RealTimeAnimateThread;
extern TKivUIAnimateThread* NormalAnimateThread;

// Set while the application's main form closes: ordinary run ends then
// deliver no OnEnd, and the transfer effects skip their end step. The
// transfer effects call the same flag EffectMainFormClosing.
extern bool AnimateAppClosing;
inline bool& EffectMainFormClosing = AnimateAppClosing;

// Called around every step of every worker, the last registered first.
extern std::vector<plat::TNotifyEvent> AnimateBeforeTickEvents;
extern std::vector<plat::TNotifyEvent> AnimateAfterTickEvents;

// The unit's finalisation, on the UI thread: ends the runs of both current
// workers at their end values, stops every worker and waits for it while
// serving the UI call queue, and frees it. Also runs at process exit.
void KivAnimateFinalize();

// Workers alive (started and not yet freed), for tests and diagnostics.
int KivAnimateThreadCount();

} // namespace kiv
