/*
 * Drives timed animations: a worker measures the elapsed time and hands each step to the UI thread
 * through plat::Synchronize, where ProcessTick moves the animation's time and fires its handlers.
 * Start puts an animation on one of two shared workers, real-time or normal, creating it when
 * there is none. A worker whose list has run empty terminates and queues its own release.
 * Animations and workers reach each other through the serial-numbered Threads() map, so either may
 * go first. Time comes from a replaceable clock, and KivAnimateFinalize stops and frees what is
 * left at exit.
 */
#include "ui/KivUI/animate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <numbers>

#include "platform/rtl/main_thread.h"
#include "platform/rtl/sysutils.h"

namespace kiv {

// The two shared workers, null while there is none. These pointers do not own: a worker is deleted
// by FreeThread and clears its own entry through ThreadTerminated.
TKivUIAnimateThread* RealTimeAnimateThread = nullptr;
TKivUIAnimateThread* NormalAnimateThread = nullptr;
// While set, DoEnd no longer reports ends, and the release of a worker fires OnAppExit instead.
bool AnimateAppClosing = false;
// Called around each step on the UI thread with the worker as sender, the handler added last
// coming first.
std::vector<plat::TNotifyEvent> AnimateBeforeTickEvents;
std::vector<plat::TNotifyEvent> AnimateAfterTickEvents;

namespace {

// Every worker that has not been freed yet, by serial number (a freed
// worker's address may come back for a new one). UI thread only.
std::map<uint64_t, TKivUIAnimateThread*>& Threads() {
    static std::map<uint64_t, TKivUIAnimateThread*> threads;
    return threads;
}
uint64_t NextSerial = 1;

TKivUISteadyClock& SteadyClock() {
    static TKivUISteadyClock clock;
    return clock;
}
// Null selects the steady clock. Atomic because workers read it while the UI thread may set it.
std::atomic<TKivUIClock*> CurrentClock{nullptr};

void FreeThread(uint64_t Serial) {
    auto it = Threads().find(Serial);
    if (it == Threads().end()) return; // already freed at exit
    TKivUIAnimateThread* thread = it->second;
    // Execute queues this call before it returns, so the thread may still be on its last lines and
    // has to end before the delete. The destructor then takes the entry out of the map.
    thread->WaitFor();
    delete thread;
}

void ThreadTerminated(plat::TObject* Sender) {
    // Compares first, since a terminated worker may already have been replaced by a new one that
    // must stay registered.
    if (RealTimeAnimateThread == Sender) RealTimeAnimateThread = nullptr;
    if (NormalAnimateThread == Sender) NormalAnimateThread = nullptr;
}

// Bounce Out, with its breaks at multiples of 1/2.75.
double BounceOut(double p) {
    // Each piece is the same parabola, shifted and raised. For p = 0.5 the second applies: p
    // becomes about -0.04545, and the result is 0.015625 + 0.75 = 0.765625.
    if (p < 1 / 2.75) return 7.5625 * p * p;
    if (p < 2 / 2.75) {
        p -= 1.5 / 2.75;
        return 7.5625 * p * p + 0.75;
    }
    if (p < 2.5 / 2.75) {
        p -= 2.25 / 2.75;
        return 7.5625 * p * p + 0.9375;
    }
    p -= 2.625 / 2.75;
    return 7.5625 * p * p + 0.984375;
}

// Expects Time within 0..Duration and Duration above 0, as EaseNormalizedTime makes sure. The
// third style, in and out, uses q: below 1 it runs the first half, from 1 on the second. Quadratic
// at p = 0.75 has q = 1.5 and gives 0.875.
double Ease(double Time, double Duration, TKivUIInterpolationType I, TKivUIAnimationType T) {
    constexpr double pi = std::numbers::pi;
    const double p = Time / Duration;
    const double q = 2 * p;
    switch (I) {
    case FIntLinear: return p;
    case FIntQuadratic:
        if (T == FAniIn) return p * p;
        if (T == FAniOut) return -p * (p - 2);
        return q < 1 ? q * q / 2 : -((q - 1) * (q - 3) - 1) / 2;
    case FIntCubic:
        if (T == FAniIn) return p * p * p;
        if (T == FAniOut) return std::pow(p - 1, 3) + 1;
        return q < 1 ? q * q * q / 2 : (std::pow(q - 2, 3) + 2) / 2;
    case FIntQuartic:
        if (T == FAniIn) return std::pow(p, 4);
        if (T == FAniOut) return -(std::pow(p - 1, 4) - 1);
        return q < 1 ? std::pow(q, 4) / 2 : -(std::pow(q - 2, 4) - 2) / 2;
    case FIntQuintic:
        if (T == FAniIn) return std::pow(p, 5);
        if (T == FAniOut) return std::pow(p - 1, 5) + 1;
        return q < 1 ? std::pow(q, 5) / 2 : (std::pow(q - 2, 5) + 2) / 2;
    case FIntSinusoidal:
        if (T == FAniIn) return 1 - std::cos(p * pi / 2);
        if (T == FAniOut) return std::sin(p * pi / 2);
        return -(std::cos(p * pi) - 1) / 2;
    case FIntExponential:
        // The power never reaches 0, as 2 to the -10 is still about 0.001, so the two ends are
        // returned exactly instead of computed.
        if (T == FAniIn) return Time == 0 ? 0 : std::pow(2, 10 * (p - 1));
        if (T == FAniOut) return Time == Duration ? 1 : 1 - std::pow(2, -10 * p);
        if (Time == 0) return 0;
        if (Time == Duration) return 1;
        return q < 1 ? std::pow(2, 10 * (q - 1)) / 2 : (2 - std::pow(2, -10 * (q - 1))) / 2;
    case FIntnCircular:
        if (T == FAniIn) return 1 - std::sqrt(1 - p * p);
        if (T == FAniOut) return std::sqrt(1 - (p - 1) * (p - 1));
        return q < 1 ? (1 - std::sqrt(1 - q * q)) / 2 : (std::sqrt(1 - (q - 2) * (q - 2)) + 1) / 2;
    case FIntElastic: {
        if (Time == 0) return 0;
        if (T == FAniInOut) {
            if (q == 2) return 1;
            // The shift s is a quarter period, which makes the sine -1 at q = 1. Both halves
            // therefore give 0.5 there and join without a jump.
            const double period = 0.3 * 1.5, s = period / 4;
            if (q < 1) return -std::pow(2, 10 * (q - 1)) * std::sin(((q - 1) - s) * 2 * pi / period) / 2;
            return std::pow(2, -10 * (q - 1)) * std::sin(((q - 1) - s) * 2 * pi / period) / 2 + 1;
        }
        if (p == 1) return 1;
        const double period = 0.3, s = period / 4;
        if (T == FAniIn) return -(std::pow(2, 10 * (p - 1)) * std::sin(((p - 1) - s) * 2 * pi / period));
        return std::pow(2, -10 * p) * std::sin((p - s) * 2 * pi / period) + 1;
    }
    case FIntBack: {
        if (T == FAniIn) return p * p * (2.70158 * p - 1.70158);
        if (T == FAniOut) return (p - 1) * (p - 1) * (2.70158 * (p - 1) + 1.70158) + 1;
        const double s = 1.70158 * 1.525;
        if (q < 1) return q * q * ((s + 1) * q - s) / 2;
        return ((q - 2) * (q - 2) * ((s + 1) * (q - 2) + s) + 2) / 2;
    }
    case FIntBounce:
        // In is Out run backwards and turned over; the combined form squeezes one of each into
        // half the time and half the height.
        if (T == FAniIn) return 1 - BounceOut(1 - p);
        if (T == FAniOut) return BounceOut(p);
        return p < 0.5 ? (1 - BounceOut(1 - 2 * p)) / 2 : BounceOut(2 * p - 1) / 2 + 0.5;
    }
    return p;
}

// Calls a handler through a copy, so that a handler replacing itself does not
// free the code that runs.
void Fire(const plat::TNotifyEvent& Event, plat::TObject* Sender) {
    if (!Event) return;
    plat::TNotifyEvent handler = Event;
    handler(Sender);
}

} // namespace

float LerpSingle(float A, float B, float T) {
    // Works in double and narrows at the end, so the difference of two floats is not rounded
    // before it is scaled.
    return static_cast<float>(static_cast<double>(A) + (static_cast<double>(B) - A) * static_cast<double>(T));
}

// Start and Change play no part; the result is the plain fraction of the way. It is 0 at the start
// and 1 at the end up to rounding, but Back and Elastic leave that range in between.
double EaseNormalizedTime(double Time, double /*Start*/, double /*Change*/, double Duration,
                          TKivUIInterpolationType Interpolation, TKivUIAnimationType AnimationType) {
    // A curve of no length has already reached its end.
    if (!(Duration > 0)) return 1;
    if (Time > Duration) Time = Duration;
    if (Time < 0) Time = 0;
    return Ease(Time, Duration, Interpolation, AnimationType);
}

// ---- clocks

int64_t TKivUISteadyClock::Frequency() const {
    // Counts are nanoseconds, which has to agree with Counter() and with how WaitUntil reads its
    // deadline.
    return 1000000000;
}

int64_t TKivUISteadyClock::Counter() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TKivUISteadyClock::WaitUntil(int64_t Deadline, const std::atomic<bool>& Cancel) {
    const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(Deadline)};
    std::unique_lock lock(FLock);
    // Returns at the deadline or as soon as Cancel is seen set. The test is repeated on each wake,
    // so a stray one does not end the wait early.
    FWake.wait_until(lock, until, [&] { return Cancel.load(); });
}

void TKivUISteadyClock::WakeAll() {
    // Taking the lock orders the waker's flag before a waiter's check.
    { std::lock_guard lock(FLock); }
    FWake.notify_all();
}

int64_t TKivUIManualClock::Counter() const {
    std::lock_guard lock(FLock);
    return FNow;
}

void TKivUIManualClock::WaitUntil(int64_t Deadline, const std::atomic<bool>& Cancel) {
    std::unique_lock lock(FLock);
    // Registered under the same lock as the wait, so AllAsleep sees either a worker that still
    // runs or one with its deadline listed.
    FDeadlines.push_back(Deadline);
    FWake.wait(lock, [&] { return FNow >= Deadline || Cancel.load(); });
    // Removes a single entry. Two workers may wait for the same moment, and equal deadlines are
    // interchangeable.
    FDeadlines.erase(std::find(FDeadlines.begin(), FDeadlines.end(), Deadline));
}

void TKivUIManualClock::WakeAll() {
    { std::lock_guard lock(FLock); }
    FWake.notify_all();
}

void TKivUIManualClock::WorkerAttached() {
    std::lock_guard lock(FLock);
    ++FWorkers;
}

void TKivUIManualClock::WorkerDetached() {
    std::lock_guard lock(FLock);
    --FWorkers;
}

bool TKivUIManualClock::AllAsleep() const {
    std::lock_guard lock(FLock);
    // A deadline already reached does not count as sleep: its worker has been released by the time
    // but may not have run yet.
    const auto sleeping = std::count_if(FDeadlines.begin(), FDeadlines.end(), [&](int64_t d) { return d > FNow; });
    return sleeping == FWorkers;
}

// Has to be called on the thread that serves synchronised calls, because a worker in the middle of
// a step waits for that. Gives up with false after ten seconds of real time.
bool TKivUIManualClock::Settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!AllAsleep()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        plat::CheckSynchronize(1);
    }
    // A worker that ended has queued its release just before it said so.
    plat::CheckSynchronize(0);
    return true;
}

bool TKivUIManualClock::Advance(double Ms) {
    // Workers must be asleep before time moves, otherwise one could read the new time for a step
    // that belongs to the old. The second Settle lets the steps set off by the move finish.
    if (!Settle()) return false;
    {
        std::lock_guard lock(FLock);
        // The clock counts a thousand to the millisecond, so Advance(10) adds 10000.
        FNow += std::llround(Ms * 1000);
    }
    FWake.notify_all();
    return Settle();
}

// The clock is not owned, and null brings the steady one back. Change it while no worker runs: a
// worker keeps its first clock in FClock for waking and counting, while its FTick asks
// KivUIClock() at each call.
void SetKivUIClock(TKivUIClock* Clock) {
    CurrentClock = Clock;
}

TKivUIClock& KivUIClock() {
    TKivUIClock* clock = CurrentClock.load();
    return clock ? *clock : SteadyClock();
}

// Must run before the other two methods, which rely on the start count and the frequency stored
// here.
void TKivUITickCount::BeginGetMillisecond() {
    FFrequency = KivUIClock().Frequency();
    FStartTick = KivUIClock().Counter();
}

double TKivUITickCount::GetMillisecond() {
    FEndTick = KivUIClock().Counter();
    // At a billion counts a second, 25,000,000 counts come out as 25 ms.
    return static_cast<double>(FEndTick - FStartTick) * 1000 / static_cast<double>(FFrequency);
}

void TKivUITickCount::WaitForMillisecond(double Ms, const std::atomic<bool>& Cancel) {
    // Ms counts from BeginGetMillisecond, not from now, so callers pass an absolute mark. Rounding
    // up keeps the wait from ending a fraction before it.
    const auto deadline = FStartTick + static_cast<int64_t>(std::ceil(Ms * static_cast<double>(FFrequency) / 1000));
    KivUIClock().WaitUntil(deadline, Cancel);
}

// ---- animations

TKivUIAnimation::TKivUIAnimation() = default;

TKivUIAnimation::~TKivUIAnimation() {
    *FAlive = false;
    // Workers hold plain pointers, so the animation has to be off their lists before its memory
    // goes.
    LeaveThreads();
    for (auto& [serial, thread] : Threads()) {
        // The exit handler has captured this animation, so it is withdrawn along with the pointer
        // that identifies it.
        if (thread->FAppExitAnimation == this) {
            thread->FAppExitAnimation = nullptr;
            thread->OnAppExit = nullptr;
        }
    }
}

// Asks each registered worker, because SetRealTime may have changed since the start and the
// animation then sits on the other one.
void TKivUIAnimation::LeaveThreads() {
    for (auto& [serial, thread] : Threads())
        thread->Remove(this);
}

float TKivUIAnimation::Percent() const {
    // An animation of no length reads as 0 here, without reaching the easing function.
    if (!(FDuration > 0)) return 0;
    return static_cast<float>(EaseNormalizedTime(FTime, 0, 1, FDuration, FInterpolation, FAnimationType));
}

void TKivUIAnimation::DoTick() {
    if (!OnTick) return;
    // A shared copy of the flag outlives the animation, so it can still be read when the handler
    // has freed the object.
    const std::shared_ptr<bool> alive = FAlive;
    try {
        Fire(OnTick, this);
    } catch (...) {
        // A handler that throws ends the run: ProcessTick sees FRunning cleared and goes on to the
        // end of the run.
        if (*alive) FRunning = false;
    }
}

void TKivUIAnimation::DoEnd() {
    if (AnimateAppClosing) return;
    const std::shared_ptr<bool> alive = FAlive;
    Fire(OnEnd, this);
    // Set after the handler has returned, so it stays false when OnEnd throws; that exception
    // passes on to the caller.
    if (*alive) FComplete = true;
}

// Reached through a worker's OnAppExit, which fires just while the application closes, so it
// leaves out the test that silences DoEnd.
void TKivUIAnimation::DoAppExitEnd() {
    const std::shared_ptr<bool> alive = FAlive;
    Fire(OnEnd, this);
    if (*alive) FComplete = true;
}

// Takes seconds and returns true once the run is over, false while it goes on, waits out its delay
// or was not running.
bool TKivUIAnimation::ProcessTick(float DeltaTime) {
    bool goOn = FRunning;
    if (!goOn) return false;
    if (FDelayTime > 0) {
        // Time beyond the delay is not carried over. A delay of 0.015 with steps of 0.010 is used
        // up by two steps, and the third one first moves the animation.
        FDelayTime -= DeltaTime;
        return false;
    }
    if (FInverse)
        FTime -= DeltaTime;
    else
        FTime += DeltaTime;
    if (FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            // Counts the ends passed, in either direction: 2 goes to 1, then 0, then -1, so the
            // run stops at the third end. A value negative from the start loops without limit.
            if (FLoopTimes >= 0) {
                --FLoopTimes;
                if (FLoopTimes < 0) FRunning = false;
            }
            // With auto-reverse the time stays at this end and runs back from the next step;
            // otherwise it jumps to the other end before OnTick is fired.
            if (FAutoReverse)
                FInverse = true;
            else
                FTime = 0;
        } else {
            goOn = false;
        }
    } else if (FTime <= 0) {
        FTime = 0;
        if (FLoop) {
            if (FLoopTimes >= 0) {
                --FLoopTimes;
                if (FLoopTimes < 0) goOn = false;
            }
            if (FAutoReverse)
                FInverse = false;
            else
                FTime = FDuration;
        } else {
            goOn = false;
        }
    }
    const std::shared_ptr<bool> alive = FAlive;
    DoTick();
    // Freed by its own handler: report the run as over and touch nothing.
    if (!*alive) return true;
    if (goOn && FRunning) return false;
    // Off the list before OnEnd is fired, so that a handler calling Start() puts the animation
    // back on and it stays there.
    LeaveThreads();
    FRunning = false;
    DoEnd();
    return true;
}

void TKivUIAnimation::Start() {
    const std::shared_ptr<bool> alive = FAlive;
    if (std::fabs(FDuration) < 0.001f) {
        // Completes at once; a run still going on a worker ends with it.
        LeaveThreads();
        FDelayTime = 0;
        FDuration = 1;
        FTime = (FInverse || FAutoReverse) ? 0 : 1;
        FRunning = true;
        FComplete = false;
        DoTick();
        if (!*alive) return;
        FRunning = false;
        FTime = 0;
        FDuration = 0;
        try {
            DoEnd();
        } catch (...) {
        }
        return;
    }
    // A delay still pending is kept; only the time itself goes back to its starting end.
    FRunning = true;
    FComplete = false;
    FTime = FInverse ? FDuration : 0;
    TKivUIAnimateThread* thread = GetAnimateThread(true);
    if (thread && !thread->Terminated()) {
        // A running animation restarts in place: one entry, one step per tick.
        for (auto& [serial, other] : Threads())
            if (other != thread) other->Remove(this);
        if (!thread->Holds(this)) thread->FAnimates.push_back(this);
        return;
    }
    // With no live worker the run ends at once, without a tick.
    FRunning = false;
    try {
        DoEnd();
    } catch (...) {
    }
}

// Does nothing when no run is going on. OnEnd is fired in both cases; GoEnd adds one last tick at
// the final position, which is 0 for a looping animation.
void TKivUIAnimation::Stop(bool GoEnd) {
    if (!FRunning) return;
    LeaveThreads();
    if (GoEnd) {
        FTime = FLoop ? 0 : FDuration;
        const std::shared_ptr<bool> alive = FAlive;
        DoTick();
        if (!*alive) return;
    }
    FRunning = false;
    DoEnd();
}

TKivUIAnimateThread* TKivUIAnimation::GetAnimateThread(bool ACreate) {
    // A reference to the global pointer, so assigning it below registers the new worker for later
    // callers.
    TKivUIAnimateThread*& global = FRealTime ? RealTimeAnimateThread : NormalAnimateThread;
    if (!ACreate) return global;
    // A terminated worker takes no more work but may not be freed yet. It is simply replaced, as
    // its release goes by serial number.
    if (!global || global->Terminated()) {
        auto* thread = new TKivUIAnimateThread(FRealTime);
        global = thread;
        thread->OnTerminate = ThreadTerminated;
        // Just the animation that brought the worker into being hears of the application's exit;
        // FAppExitAnimation lets its destructor take this back.
        thread->OnAppExit = [this](plat::TObject*) { DoAppExitEnd(); };
        thread->FAppExitAnimation = this;
        // Comes last, since the thread may run through to OnTerminate once it is started.
        thread->Start();
    }
    return global;
}

TKivUIIntegerAnimation::TKivUIIntegerAnimation() {
    SetDuration(0.2f);
}

int TKivUIIntegerAnimation::GetValue() const {
    // Both ends pass through float, which holds whole numbers exactly up to 16,777,216.
    const float v = LerpSingle(static_cast<float>(FStartValue), static_cast<float>(FStopValue), Percent());
    return static_cast<int>(plat::Round(v));
}

// ---- workers

TKivUIAnimateThread::TKivUIAnimateThread(bool ARealTime)
    : FInterval(ARealTime ? 0 : 10), FRealTime(ARealTime), FSerial(NextSerial++), FClock(&KivUIClock()) {
    Threads()[FSerial] = this;
    // Counted before the thread starts, so that a Settle() right after a start waits for the
    // worker to reach its first sleep.
    FClock->WorkerAttached();
}

TKivUIAnimateThread::~TKivUIAnimateThread() {
    ReleaseResources();
    Threads().erase(FSerial);
}

void TKivUIAnimateThread::Terminate() {
    plat::TThread::Terminate();
    // The flag has to be set before the wake-up; a sleeper woken earlier would find it false and
    // sleep on to its deadline.
    FStopping = true;
    FClock->WakeAll();
}

void TKivUIAnimateThread::ReleaseResources() {
    ThreadTerminated(this);
    // Animations still listed are dropped without OnEnd; KivAnimateFinalize calls ClearMissions
    // beforehand where they should finish.
    FAnimates.clear();
    if (AnimateAppClosing && OnAppExit) {
        try {
            Fire(OnAppExit, this);
        } catch (...) {
            // Nothing may leave the release of a worker.
        }
    }
}

bool TKivUIAnimateThread::Holds(const TKivUIAnimation* Animation) const {
    return std::find(FAnimates.begin(), FAnimates.end(), Animation) != FAnimates.end();
}

void TKivUIAnimateThread::Remove(TKivUIAnimation* Animation) {
    std::erase(FAnimates, Animation);
}

void TKivUIAnimateThread::Execute() {
    try {
        FTick.BeginGetMillisecond();
        while (!Terminated()) {
            // Takes the starting point of the next step, on the first round and again after the
            // list was found empty.
            if (!FTimeMeasured) {
                FTime = FTick.GetMillisecond();
                FTimeMeasured = true;
            }
            double now;
            if (!FRealTime) {
                // Waits a full interval from now, so a step that takes 4 ms is followed by the
                // next about 14 ms after it began. The real-time branch counts from the last
                // step's start and keeps to about 10.
                FTick.WaitForMillisecond(FTick.GetMillisecond() + FInterval, FStopping);
                // The wait may have ended through Terminate, in which case no further step is due.
                if (Terminated()) break;
                now = FTick.GetMillisecond();
            } else {
                now = FTick.GetMillisecond();
                // Sleeps to the 10-ms mark instead of yielding in a loop.
                if (now - FTime < 10) {
                    FTick.WaitForMillisecond(FTime + 10, FStopping);
                    continue;
                }
            }
            // The measured time, not the nominal interval, so a late step moves the animations
            // further instead of slowing them down.
            FDeltaTime = now - FTime;
            FTime = now;
            FWaitForNewMission = false;
            try {
                plat::Synchronize([this] { TickMissions(); });
            } catch (...) {
            }
            if (FWaitForNewMission) {
                // Forgets the last time, so that an animation added now does not get the idle gap
                // as its first step.
                FTimeMeasured = false;
                FTime = 0;
                FDeltaTime = 0;
            }
            try {
                // A second visit to the UI thread: an animation may have been started since the
                // step found the list empty, so the test is made again before the worker gives up.
                plat::Synchronize([this] { CheckIdle(); });
            } catch (...) {
            }
        }
    } catch (...) {
        // No exception leaves a worker.
    }
    try {
        plat::Synchronize([this] { Fire(OnTerminate, this); });
    } catch (...) {
    }
    // Freed on the UI thread, where its release work belongs; queued before
    // the clock hears of the end so that a test serving the queue sees it.
    const uint64_t serial = FSerial;
    // Carries the number instead of the pointer, because KivAnimateFinalize may already have freed
    // the worker when the call is served.
    plat::Queue([serial] { FreeThread(serial); });
    FClock->WorkerDetached();
}

void TKivUIAnimateThread::DoBeforeTick() {
    for (auto it = AnimateBeforeTickEvents.rbegin(); it != AnimateBeforeTickEvents.rend(); ++it)
        Fire(*it, this);
}

void TKivUIAnimateThread::DoAfterTick() {
    for (auto it = AnimateAfterTickEvents.rbegin(); it != AnimateAfterTickEvents.rend(); ++it)
        Fire(*it, this);
}

void TKivUIAnimateThread::TickMissions() {
    DoBeforeTick();
    // Holds a failure back until the after-tick handlers have run, so each before-tick call is
    // matched, and rethrows it then.
    std::exception_ptr error;
    {
        std::lock_guard monitor(FLocker);
        try {
            // The worker measures in milliseconds, while animations keep durations and delays in
            // seconds: a step of 10 becomes 0.01.
            const float delta = static_cast<float>(static_cast<float>(FDeltaTime) / 1000.0);
            // Handlers may start, stop or free animations of this list: the
            // walk reads it afresh at every index and skips what fell off.
            for (int i = static_cast<int>(FAnimates.size()) - 1; i >= 0; --i) {
                if (i >= static_cast<int>(FAnimates.size())) continue;
                TKivUIAnimation* animation = FAnimates[static_cast<size_t>(i)];
                const std::shared_ptr<bool> alive = animation->FAlive;
                try {
                    // One that its OnEnd started again stays on.
                    if (animation->FRunning && animation->ProcessTick(delta) && *alive && !animation->FRunning)
                        Remove(animation);
                } catch (const std::exception&) {
                    // DoTick swallows what OnTick throws, so this is mainly for OnEnd. The failing
                    // animation is dropped and the others still get their step.
                    if (*alive) Remove(animation);
                }
            }
            if (FAnimates.empty() && !Terminated()) FWaitForNewMission = true;
        } catch (...) {
            error = std::current_exception();
        }
    }
    DoAfterTick();
    if (error) std::rethrow_exception(error);
}

void TKivUIAnimateThread::CheckIdle() {
    // Runs on the UI thread, where Start also adds to the list, so no animation can slip in
    // between the test and Terminate.
    if (!Terminated() && FAnimates.empty()) Terminate();
}

// Ends each animation with a final tick and its OnEnd. Stop takes it off the list, hence the
// backward walk and the fresh size check.
void TKivUIAnimateThread::ClearMissions() {
    for (int i = static_cast<int>(FAnimates.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int>(FAnimates.size())) continue;
        try {
            FAnimates[static_cast<size_t>(i)]->Stop(true);
        } catch (const std::exception&) {
        }
    }
    FAnimates.clear();
}

// ---- unit lifetime

void KivAnimateFinalize() {
    // The current workers finish their animations properly before they are told to stop; the map
    // below also reaches replaced ones.
    for (TKivUIAnimateThread** global : {&NormalAnimateThread, &RealTimeAnimateThread}) {
        TKivUIAnimateThread* thread = *global;
        if (thread && !thread->Terminated()) {
            thread->ClearMissions();
            thread->Terminate();
            *global = nullptr;
        }
    }
    // The numbers are gathered first because serving the queue may free workers and change the map
    // during the wait.
    std::vector<uint64_t> serials;
    for (auto& [serial, thread] : Threads()) {
        thread->Terminate();
        serials.push_back(serial);
    }
    // A worker may be inside a synchronised call: serve the queue while
    // waiting. Serving it may also free a worker that ended just before.
    auto settled = [&] {
        return std::all_of(serials.begin(), serials.end(), [](uint64_t s) {
            auto it = Threads().find(s);
            return it == Threads().end() || it->second->Finished();
        });
    };
    while (!settled())
        plat::CheckSynchronize(1);
    // Numbers whose worker the queue has already released are skipped by FreeThread.
    for (uint64_t serial : serials)
        FreeThread(serial);
    AnimateBeforeTickEvents.clear();
    AnimateAfterTickEvents.clear();
}

int KivAnimateThreadCount() {
    return static_cast<int>(Threads().size());
}

namespace {

struct Finalizer {
    // Touching the call queue first makes it outlive this object.
    Finalizer() {
        plat::MainThreadID();
        // Building the map and the clock inside this constructor puts their destruction after this
        // object's, whose destructor still needs both.
        Threads();
        SteadyClock();
    }
    ~Finalizer() {
        if (plat::IsMainThread()) KivAnimateFinalize();
    }
} AtExit;

} // namespace

// Sets up a single linear run of 0.3 seconds with no delay. It does not start it, and the values,
// direction flag and handlers stay as they were.
void SetOneLinearPass(TKivUIIntegerAnimation& A, bool RealTime) {
    A.SetAnimationType(FAniIn);
    A.SetAutoReverse(false);
    A.SetDelayTime(0);
    A.SetDuration(0.3f);
    A.SetInterpolation(FIntLinear);
    A.SetLoop(false);
    A.SetRealTime(RealTime);
}

} // namespace kiv
