/*
 * Tests the easing curves by direct calls and the animations by running them on worker threads.
 * Most animation tests install a manual clock, so Step decides when the workers move and the
 * recorded values are exact. Start lists an animation with the worker of its kind, each step calls
 * OnTick with the new value, and OnEnd follows when the run is over. Workers, closing flag and
 * tick hooks are global, so the fixture's TearDown ends the workers and resets the flag. The last
 * test uses the real clock and has to pump the main thread itself.
 */
#include "ui/KivUI/animate.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"
#include "tests/support/main_thread_fixture.h"

namespace {

using namespace kiv;

// In, Out and InOut are related, which helps when adding a row. Out at p is 1 minus In at 1 - p:
// quadratic Out at 0.25 is 1 - 0.75 * 0.75 = 0.4375. InOut at 0.25 is half of In at 0.5, except
// for Elastic and Back, whose InOut forms have values of their own.
TEST(Easing, CurveTable) {
    struct Case {
        TKivUIInterpolationType I;
        TKivUIAnimationType T;
        double V[4]; // at p = 0, 0.25, 0.5, 1
    };
    const Case cases[] = {
        {FIntLinear, FAniIn, {0, 0.25, 0.5, 1}},
        {FIntLinear, FAniOut, {0, 0.25, 0.5, 1}},
        {FIntLinear, FAniInOut, {0, 0.25, 0.5, 1}},
        {FIntQuadratic, FAniIn, {0, 0.0625, 0.25, 1}},
        {FIntQuadratic, FAniOut, {0, 0.4375, 0.75, 1}},
        {FIntQuadratic, FAniInOut, {0, 0.125, 0.5, 1}},
        {FIntCubic, FAniIn, {0, 0.015625, 0.125, 1}},
        {FIntCubic, FAniOut, {0, 0.578125, 0.875, 1}},
        {FIntCubic, FAniInOut, {0, 0.0625, 0.5, 1}},
        {FIntQuartic, FAniIn, {0, 0.00390625, 0.0625, 1}},
        {FIntQuartic, FAniOut, {0, 0.68359375, 0.9375, 1}},
        {FIntQuartic, FAniInOut, {0, 0.03125, 0.5, 1}},
        {FIntQuintic, FAniIn, {0, 0.0009765625, 0.03125, 1}},
        {FIntQuintic, FAniOut, {0, 0.7626953125, 0.96875, 1}},
        {FIntQuintic, FAniInOut, {0, 0.015625, 0.5, 1}},
        {FIntSinusoidal, FAniIn, {0, 0.0761204674887, 0.292893218813, 1}},
        {FIntSinusoidal, FAniOut, {0, 0.382683432365, 0.707106781187, 1}},
        {FIntSinusoidal, FAniInOut, {0, 0.146446609407, 0.5, 1}},
        {FIntExponential, FAniIn, {0, 0.00552427172802, 0.03125, 1}},
        {FIntExponential, FAniOut, {0, 0.823223304703, 0.96875, 1}},
        {FIntExponential, FAniInOut, {0, 0.015625, 0.5, 1}},
        {FIntnCircular, FAniIn, {0, 0.0317541634481, 0.133974596216, 1}},
        {FIntnCircular, FAniOut, {0, 0.661437827766, 0.866025403784, 1}},
        {FIntnCircular, FAniInOut, {0, 0.0669872981078, 0.5, 1}},
        {FIntElastic, FAniIn, {0, -0.00552427172802, -0.015625, 1}},
        {FIntElastic, FAniOut, {0, 0.911611652352, 1.015625, 1}},
        {FIntElastic, FAniInOut, {0, 0.0119694444237, 0.5, 1}},
        {FIntBack, FAniIn, {0, -0.0641365625, -0.0876975, 1}},
        {FIntBack, FAniOut, {0, 0.8174096875, 1.0876975, 1}},
        {FIntBack, FAniInOut, {0, -0.09968184375, 0.5, 1}},
        {FIntBounce, FAniIn, {0, 0.02734375, 0.234375, 1}},
        {FIntBounce, FAniOut, {0, 0.47265625, 0.765625, 1}},
        {FIntBounce, FAniInOut, {0, 0.1171875, 0.5, 1}},
    };
    // The calls pass twice these values with a duration of 2, so a curve that forgot to divide
    // time by duration would fail. The tolerance of 1e-9 also requires exponential In to be 0 at
    // the start, where the bare power 2^-10 would give about 0.001.
    const double ps[4] = {0, 0.25, 0.5, 1};
    for (const Case& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(EaseNormalizedTime(ps[i] * 2, 0, 1, 2, c.I, c.T), c.V[i], 1e-9)
                << "curve " << c.I << " type " << c.T << " p " << ps[i];
}

TEST(Easing, BreaksOvershootAndClamping) {
    // Bounce Out is continuous where its parabolas meet and ends at 1.
    for (double b : {1 / 2.75, 2 / 2.75, 2.5 / 2.75}) {
        // Compares the curve 1e-9 before a break with the break itself. A gap between two
        // parabolas would show as a difference far above 1e-6.
        const double below = EaseNormalizedTime(b - 1e-9, 0, 1, 1, FIntBounce, FAniOut);
        const double at = EaseNormalizedTime(b, 0, 1, 1, FIntBounce, FAniOut);
        EXPECT_NEAR(below, at, 1e-6) << b;
    }
    EXPECT_DOUBLE_EQ(EaseNormalizedTime(1, 0, 1, 1, FIntBounce, FAniOut), 1);
    // Back leaves the range on purpose: In dips below the start value and Out passes the end
    // value. Callers must therefore not assume results between start and stop.
    EXPECT_LT(EaseNormalizedTime(0.3, 0, 1, 1, FIntBack, FAniIn), 0);
    EXPECT_GT(EaseNormalizedTime(0.7, 0, 1, 1, FIntBack, FAniOut), 1);
    EXPECT_DOUBLE_EQ(EaseNormalizedTime(0.5, 0, 1, 1, FIntElastic, FAniInOut), 0.5);
    // Time beyond the duration reads the end, before the start the start.
    EXPECT_DOUBLE_EQ(EaseNormalizedTime(7, 0, 1, 2, FIntQuadratic, FAniOut), 1);
    EXPECT_DOUBLE_EQ(EaseNormalizedTime(-3, 0, 1, 2, FIntQuadratic, FAniOut), 0);
    EXPECT_FLOAT_EQ(LerpSingle(10, 20, 0.25f), 12.5f);
}

// Runs with a manual clock: each Advance is exactly one step of each worker.
class Animate : public ::testing::Test {
protected:
    // The clock has to be in place before an animation starts, since the workers take their time
    // from it.
    void SetUp() override { SetKivUIClock(&Clock); }
    // Runs are finished while the manual clock is still installed, and the clock is taken out
    // before the fixture destroys it. The flag is reset last because it would hold back the ends
    // of later tests.
    void TearDown() override {
        KivAnimateFinalize();
        SetKivUIClock(nullptr);
        AnimateAppClosing = false;
    }
    // Times are milliseconds, while durations and delays are seconds. A failed Advance stops this
    // helper and marks the test as failed, but the calling test goes on.
    void Step(double Ms, int Times = 1) {
        for (int i = 0; i < Times; ++i)
            ASSERT_TRUE(Clock.Advance(Ms));
    }

    TKivUIManualClock Clock;
};

// Records the values each tick sees and the ends.
struct Recorder {
    std::vector<int> Values;
    int Ends = 0;
    // The handlers keep a pointer to this recorder, so it must live as long as they can be called.
    // The cast holds because only integer animations are accepted. A test that sets OnTick or
    // OnEnd afterwards replaces the handler from here.
    void Attach(TKivUIIntegerAnimation& A) {
        A.OnTick = [this](plat::TObject* S) { Values.push_back(static_cast<TKivUIIntegerAnimation*>(S)->Value()); };
        A.OnEnd = [this](plat::TObject*) { ++Ends; };
    }
};

// With the default range of 0 to 100 a linear value reads as a percentage: 250 ms of a one-second
// run give 25.
std::unique_ptr<TKivUIIntegerAnimation> MakeAnimation(float Duration, int From = 0, int To = 100) {
    auto a = std::make_unique<TKivUIIntegerAnimation>();
    a->SetDuration(Duration);
    a->SetStartValue(From);
    a->SetStopValue(To);
    return a;
}

// A new animation counts as complete although it has not run. Its loop count of -1 stands for
// endless repetition once looping is switched on.
TEST_F(Animate, DefaultsAndValueRounding) {
    TKivUIIntegerAnimation a;
    EXPECT_FLOAT_EQ(a.Duration(), 0.2f);
    EXPECT_TRUE(a.Complete());
    EXPECT_FALSE(a.Running());
    EXPECT_EQ(a.LoopTimes(), -1);
    EXPECT_EQ(a.Interpolation(), FIntLinear);
    EXPECT_EQ(a.AnimationType(), FAniIn);
    EXPECT_FALSE(a.RealTime());

    // 127.5 rounds to the even 128; the end reads exactly the stop value.
    auto b = MakeAnimation(1, 0, 255);
    Recorder r;
    r.Attach(*b);
    b->Start();
    Step(500);
    Step(500);
    EXPECT_EQ(r.Values, (std::vector<int>{128, 255}));
}

// With no duration, Start itself delivers the tick and the end before it returns, and no worker is
// made. The tick shows where a full run would come to rest: the stop value, or the start value if
// the run is inverse or reverses.
TEST_F(Animate, ZeroDurationTicksOnceAtTheEndWithoutAThread) {
    struct Case {
        bool Inverse, AutoReverse;
        int Expected;
    };
    for (const Case& c : {Case{false, false, 100}, Case{true, false, 0}, Case{false, true, 0}}) {
        auto a = MakeAnimation(0);
        a->SetInverse(c.Inverse);
        a->SetAutoReverse(c.AutoReverse);
        // The delay is dropped along with the run: after Start it reads 0, and the events have
        // arrived without the clock moving.
        a->SetDelayTime(3);
        std::vector<std::string> events;
        a->OnTick = [&](plat::TObject*) { events.push_back("tick " + std::to_string(a->Value())); };
        a->OnEnd = [&](plat::TObject*) { events.push_back("end"); };
        a->Start();
        EXPECT_EQ(events, (std::vector<std::string>{"tick " + std::to_string(c.Expected), "end"}));
        EXPECT_EQ(NormalAnimateThread, nullptr);
        EXPECT_EQ(KivAnimateThreadCount(), 0);
        EXPECT_FLOAT_EQ(a->Duration(), 0);
        EXPECT_FLOAT_EQ(a->DelayTime(), 0);
        EXPECT_FLOAT_EQ(a->Percent(), 0);
        EXPECT_TRUE(a->Complete());
    }
}

TEST_F(Animate, StepsEndAndTheIdleThreadGoes) {
    auto a = MakeAnimation(1);
    Recorder r;
    r.Attach(*a);
    a->Start();
    EXPECT_FALSE(a->Complete());
    ASSERT_NE(NormalAnimateThread, nullptr);
    EXPECT_EQ(NormalAnimateThread->Animates().size(), 1u);
    Step(5); // below the 10-ms pace: no step
    EXPECT_TRUE(r.Values.empty());
    // The 5 ms before are not lost. Together with these 245 they make 250 ms, so the first value
    // is 25.
    Step(245);
    Step(250, 3);
    EXPECT_EQ(r.Values, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(r.Ends, 1);
    EXPECT_TRUE(a->Complete());
    EXPECT_FALSE(a->Running());
    // The step that emptied the list ended the worker; the next Start makes a new one.
    EXPECT_EQ(NormalAnimateThread, nullptr);
    EXPECT_EQ(KivAnimateThreadCount(), 0);
    a->Start();
    EXPECT_NE(NormalAnimateThread, nullptr);
    EXPECT_EQ(KivAnimateThreadCount(), 1);
    // A second run of the same object works like the first and adds one more end.
    Step(250, 4);
    EXPECT_EQ(r.Ends, 2);
}

TEST_F(Animate, DelayInverseAndPause) {
    auto a = MakeAnimation(0.5f);
    Recorder r;
    r.Attach(*a);
    a->SetDelayTime(0.5f);
    a->Start();
    // 500 ms of delay take two steps. The third step is the first to move time, and 250 of 500 ms
    // give 50.
    Step(250, 2); // the step that uses the delay up does not move time
    EXPECT_TRUE(r.Values.empty());
    Step(250);
    EXPECT_EQ(r.Values, (std::vector<int>{50}));
    a->SetRunning(false); // paused: stays listed, time stands still
    Step(250, 3);
    EXPECT_EQ(r.Values, (std::vector<int>{50}));
    EXPECT_NE(NormalAnimateThread, nullptr);
    a->SetRunning(true);
    // The 750 ms spent paused do not count, so this step continues from 50 and reaches the end.
    Step(250);
    EXPECT_EQ(r.Values, (std::vector<int>{50, 100}));
    EXPECT_EQ(r.Ends, 1);

    auto b = MakeAnimation(0.5f);
    Recorder rb;
    rb.Attach(*b);
    // An inverse run goes from the stop value to the start value, so half way it reads 50 and it
    // ends at 0.
    b->SetInverse(true);
    b->Start();
    Step(250, 2);
    EXPECT_EQ(rb.Values, (std::vector<int>{50, 0}));
    EXPECT_EQ(rb.Ends, 1);
}

TEST_F(Animate, LoopsAndAutoReverse) {
    // LoopTimes counts repeats after the first pass: 0 gives one pass and 2 gives three. With
    // AutoReverse the way back uses up a repeat, so a count of 1 means once forth and once back,
    // and the turn shows 100 instead of a wrapped 0.
    struct Case {
        int LoopTimes;
        bool AutoReverse;
        std::vector<int> Values; // until the end, or the first ten of an endless loop
        bool Ends;
    };
    const Case cases[] = {
        // The last tick of a looping run sees the time already wrapped.
        {0, false, {50, 0}, true},
        {2, false, {50, 0, 50, 0, 50, 0}, true},
        {1, true, {50, 100, 50, 0}, true},
        {-1, false, {50, 0, 50, 0, 50, 0, 50, 0, 50, 0}, false},
    };
    for (const Case& c : cases) {
        auto a = MakeAnimation(0.5f);
        Recorder r;
        r.Attach(*a);
        a->SetLoop(true);
        a->SetLoopTimes(c.LoopTimes);
        a->SetAutoReverse(c.AutoReverse);
        a->Start();
        // Takes one step for each expected value, so the comparison finds both a missing tick and
        // a surplus one.
        Step(250, static_cast<int>(c.Values.size()));
        EXPECT_EQ(r.Values, c.Values) << c.LoopTimes;
        EXPECT_EQ(r.Ends, c.Ends ? 1 : 0) << c.LoopTimes;
        if (!c.Ends) {
            // Stop(True) on a loop ends at the start value.
            Step(250);
            a->Stop(true);
            EXPECT_EQ(r.Values.back(), 0);
            EXPECT_EQ(r.Ends, 1);
            EXPECT_FALSE(a->Running());
            a->Stop(true); // stopped already: nothing
            EXPECT_EQ(r.Ends, 1);
        }
    }

    // Stop(True) without a loop ends at the stop value; Stop(False) ticks no more.
    auto b = MakeAnimation(1);
    Recorder rb;
    rb.Attach(*b);
    b->Start();
    Step(250);
    b->Stop(true);
    EXPECT_EQ(rb.Values, (std::vector<int>{25, 100}));
    b->Start();
    Step(250);
    b->Stop(false);
    // Stop(false) adds no value to the list, yet it still calls OnEnd, which makes the second end
    // counted below.
    EXPECT_EQ(rb.Values, (std::vector<int>{25, 100, 25}));
    EXPECT_EQ(rb.Ends, 2);
}

// Each kind has one worker, shared by its animations. The normal worker steps "second" before
// "normal". Where "realtime" falls among them is left open, because it runs on the other thread.
TEST_F(Animate, TwoKindsRunOnTwoThreadsLastAddedFirst) {
    auto normal = MakeAnimation(1);
    auto realtime = MakeAnimation(1);
    auto second = MakeAnimation(1);
    realtime->SetRealTime(true);
    std::vector<std::string> order;
    normal->OnTick = [&](plat::TObject*) { order.push_back("normal"); };
    realtime->OnTick = [&](plat::TObject*) { order.push_back("realtime"); };
    second->OnTick = [&](plat::TObject*) { order.push_back("second"); };
    normal->Start();
    realtime->Start();
    second->Start();
    ASSERT_NE(NormalAnimateThread, nullptr);
    ASSERT_NE(RealTimeAnimateThread, nullptr);
    EXPECT_NE(NormalAnimateThread, RealTimeAnimateThread);
    EXPECT_TRUE(RealTimeAnimateThread->RealTime());
    EXPECT_EQ(RealTimeAnimateThread->Animates(), (std::vector<TKivUIAnimation*>{realtime.get()}));
    EXPECT_EQ(KivAnimateThreadCount(), 2);
    Step(10);
    ASSERT_EQ(order.size(), 3u);
    // The walk goes from the last added to the first.
    const auto pos = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
    EXPECT_LT(pos("second"), pos("normal"));
}

// Start on a listed animation sets its time back without adding a second entry, which would step
// it twice for each tick. The run cut short this way gives no end, so one end is expected in
// total.
TEST_F(Animate, StartOnARunningAnimationRestartsItInPlace) {
    auto a = MakeAnimation(1);
    Recorder r;
    r.Attach(*a);
    a->Start();
    Step(250, 2);
    a->Start();
    EXPECT_EQ(NormalAnimateThread->Animates().size(), 1u);
    Step(250, 4);
    EXPECT_EQ(r.Values, (std::vector<int>{25, 50, 25, 50, 75, 100}));
    EXPECT_EQ(r.Ends, 1);

    // A run that its own OnEnd starts again goes on (one entry, one step a tick).
    auto b = MakeAnimation(0.5f);
    Recorder rb;
    int restarts = 1;
    rb.Attach(*b);
    // Replaces the handler from Attach and so has to count the end itself. The first end finds
    // restarts at 1 and starts again; the second finds 0 and lets the run finish.
    b->OnEnd = [&](plat::TObject*) {
        ++rb.Ends;
        if (restarts-- > 0) b->Start();
    };
    b->Start();
    Step(250, 4);
    EXPECT_EQ(rb.Values, (std::vector<int>{50, 100, 50, 100}));
    EXPECT_EQ(rb.Ends, 2);
}

TEST_F(Animate, DestroyedAnimationsAreNeverTouchedAgain) {
    // Freed while running: it leaves the list, the worker goes idle.
    {
        auto a = MakeAnimation(1);
        Recorder r;
        r.Attach(*a);
        a->Start();
        Step(250);
        // Destroying a running animation takes it off the list without a last tick or an end. The
        // worker then has nothing left and goes away in the steps that follow.
        a.reset();
        Step(250, 2);
        EXPECT_EQ(r.Values, (std::vector<int>{25}));
        EXPECT_EQ(r.Ends, 0);
        EXPECT_EQ(KivAnimateThreadCount(), 0);
    }
    // Freed by its own OnTick and by its own OnEnd (as the form's shake does),
    // with a neighbour in the same list that must go on stepping.
    for (bool inEnd : {false, true}) {
        // A plain pointer is used because the handler deletes the object. With a duration of 0.25
        // the first step brings both the tick and the end, so one step serves both cases.
        auto* self = new TKivUIIntegerAnimation;
        self->SetDuration(0.25f);
        auto other = MakeAnimation(1);
        Recorder ro;
        ro.Attach(*other);
        if (inEnd)
            self->OnEnd = [self](plat::TObject*) { delete self; };
        else
            self->OnTick = [self](plat::TObject*) { delete self; };
        other->Start();
        // Started last and therefore stepped first: the deletion happens while the worker still
        // has to step the neighbour in the same pass.
        self->Start();
        Step(250);
        EXPECT_EQ(NormalAnimateThread->Animates(), (std::vector<TKivUIAnimation*>{other.get()}));
        Step(250, 3);
        EXPECT_EQ(ro.Values, (std::vector<int>{25, 50, 75, 100})) << inEnd;
        EXPECT_EQ(ro.Ends, 1);
    }
    // One handler frees another animation of the list mid-walk.
    {
        // The victim stands between the two others. The walk starts at "last", whose handler frees
        // the victim before its turn, so a worker that kept the old pointer would step freed
        // memory. No victim ticks and two remaining entries show that it was skipped.
        auto first = MakeAnimation(1);
        auto* victim = new TKivUIIntegerAnimation;
        victim->SetDuration(1);
        auto last = MakeAnimation(1);
        int victimTicks = 0;
        victim->OnTick = [&](plat::TObject*) { ++victimTicks; };
        last->OnTick = [&](plat::TObject*) {
            delete victim;
            victim = nullptr;
            last->OnTick = nullptr;
        };
        first->Start();
        victim->Start();
        last->Start();
        Step(250);
        EXPECT_EQ(victimTicks, 0);
        EXPECT_EQ(victim, nullptr);
        EXPECT_EQ(NormalAnimateThread->Animates().size(), 2u);
    }
}

TEST_F(Animate, ClosingFlagWithholdsEndsButNotFromAFreedCreator) {
    // The flag withholds ordinary ends (Complete stays false); the worker that
    // ends while it is set gives its creator the exit end.
    {
        auto creator = MakeAnimation(1);
        auto other = MakeAnimation(0.5f);
        Recorder rc, ro;
        rc.Attach(*creator);
        ro.Attach(*other);
        // Started first, so this animation brings the worker into being and counts as its creator.
        // The other one joins the same worker.
        creator->Start();
        other->Start();
        AnimateAppClosing = true;
        EXPECT_TRUE(EffectMainFormClosing); // one flag under both names
        Step(250, 2);
        EXPECT_EQ(ro.Values, (std::vector<int>{50, 100}));
        EXPECT_EQ(ro.Ends, 0);
        EXPECT_FALSE(other->Complete());
        EXPECT_EQ(rc.Ends, 0);
        // The creator's run is finished too, and the list is empty. The one end it receives comes
        // from the worker's exit, while the other animation does not get its end even now.
        Step(250, 2);
        EXPECT_EQ(rc.Values.back(), 100);
        EXPECT_EQ(KivAnimateThreadCount(), 0);
        EXPECT_EQ(rc.Ends, 1);
        EXPECT_TRUE(creator->Complete());
        EXPECT_EQ(ro.Ends, 0);
        AnimateAppClosing = false;
    }
    // The thread's creator freed first: the worker's end calls into nothing.
    {
        auto creator = MakeAnimation(1);
        auto other = MakeAnimation(0.5f);
        int creatorEnds = 0;
        Recorder r;
        r.Attach(*other);
        creator->OnEnd = [&](plat::TObject*) { ++creatorEnds; };
        creator->Start();
        other->Start();
        // The worker outlives its creator because the other animation is still listed. When it
        // exits it must not call through the creator's old address.
        creator.reset();
        EffectMainFormClosing = true;
        Step(250, 2);
        EXPECT_EQ(r.Values, (std::vector<int>{50, 100}));
        EXPECT_EQ(r.Ends, 0);
        EXPECT_EQ(creatorEnds, 0);
        EXPECT_EQ(KivAnimateThreadCount(), 0);
    }
}

TEST_F(Animate, HandlerFailuresEndTheRun) {
    auto a = MakeAnimation(1);
    int ends = 0;
    // An exception from OnTick does not reach the clock's caller. It stops the run, and OnEnd is
    // still called once.
    a->OnTick = [](plat::TObject*) { throw std::runtime_error("paint failed"); };
    a->OnEnd = [&](plat::TObject*) { ++ends; };
    a->Start();
    Step(250);
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(ends, 1);

    // An OnEnd that fails drops the animation and leaves the worker alive.
    auto b = MakeAnimation(0.25f);
    auto c = MakeAnimation(1);
    Recorder rc;
    rc.Attach(*c);
    b->OnEnd = [](plat::TObject*) { throw plat::Exception("end failed"); };
    c->Start();
    // The failing animation is started last and so stepped first. The other one must get its step
    // in the same pass and keep going to 100.
    b->Start();
    Step(250, 4);
    EXPECT_EQ(rc.Values, (std::vector<int>{25, 50, 75, 100}));
}

// The hooks run before and after the step as a whole, with OnTick between them. Both lists are
// global, so they apply to whatever animation a worker steps, not just to the one made here.
TEST_F(Animate, HooksRunAroundEveryStepLastRegisteredFirst) {
    std::vector<std::string> calls;
    AnimateBeforeTickEvents.push_back([&](plat::TObject*) { calls.push_back("before 1"); });
    AnimateBeforeTickEvents.push_back([&](plat::TObject*) { calls.push_back("before 2"); });
    AnimateAfterTickEvents.push_back([&](plat::TObject*) { calls.push_back("after"); });
    auto a = MakeAnimation(1);
    a->OnTick = [&](plat::TObject*) { calls.push_back("tick"); };
    a->Start();
    Step(250);
    EXPECT_EQ(calls, (std::vector<std::string>{"before 2", "before 1", "tick", "after"}));
}

TEST_F(Animate, FinalizeEndsRunsAtTheirEndValues) {
    auto a = MakeAnimation(1);
    auto b = MakeAnimation(1);
    b->SetRealTime(true);
    Recorder ra, rb;
    ra.Attach(*a);
    rb.Attach(*b);
    a->Start();
    b->Start();
    Step(250);
    // Both runs stand at 25 here. Finalizing takes each to its stop value with a tick and an end,
    // then removes both workers, so no caller is left waiting for an OnEnd.
    KivAnimateFinalize();
    EXPECT_EQ(ra.Values.back(), 100);
    EXPECT_EQ(rb.Values.back(), 100);
    EXPECT_EQ(ra.Ends + rb.Ends, 2);
    EXPECT_EQ(KivAnimateThreadCount(), 0);
    EXPECT_EQ(NormalAnimateThread, nullptr);
    EXPECT_EQ(RealTimeAnimateThread, nullptr);
}

// The steady clock: real pacing, and an exit while a worker waits inside a
// synchronised call.
TEST(AnimateSteadyClock, RunsInRealTimeAndStopsWithoutDeadlock) {
    auto a = MakeAnimation(0.05f);
    auto b = MakeAnimation(0.05f);
    b->SetRealTime(true);
    int ends = 0;
    a->OnEnd = [&](plat::TObject*) { ++ends; };
    b->OnEnd = [&](plat::TObject*) { ++ends; };
    a->Start();
    b->Start();
    // The workers hand their steps to the main thread, which has to keep taking calls; simply
    // sleeping here would leave them stuck.
    EXPECT_TRUE(test_support::PumpUntil([&] { return ends == 2; }));
    // The worker's exit is waited for separately, since the second end can be counted before the
    // thread is gone.
    EXPECT_TRUE(test_support::PumpUntil([] { return KivAnimateThreadCount() == 0; }));

    // Ten seconds make sure the run is still going when it is finalized.
    auto c = MakeAnimation(10);
    c->OnEnd = [&](plat::TObject*) { ++ends; };
    c->Start();
    plat::Sleep(50); // the worker now waits for the UI thread inside its step
    // Called on the thread the worker waits for. Finalizing has to let the pending call finish,
    // because just joining the worker would leave both waiting for each other. The third end shows
    // that the run was completed.
    KivAnimateFinalize();
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(KivAnimateThreadCount(), 0);
}

} // namespace
