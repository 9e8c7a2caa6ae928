// The wait window: work on a worker thread behind the modal loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/window/backend.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/waitwnd.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

// The wait window's cancel requests, counted, and a wait in the work for
// the first one.
struct TCancelRecord {
    explicit TCancelRecord(TUiWiatWnd* W) {
        W->OnCancelRequest = [this](TUiWiatWnd*) {
            ++Cancels;
            std::lock_guard lock(FLock);
            FCancelled = true;
            FChanged.notify_all();
        };
    }
    // On the work's thread: until a cancel was asked for, at most ALimit.
    template <class D> void WaitFor(D ALimit) {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, ALimit, [this] { return FCancelled; });
    }
    int Cancels = 0;

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FCancelled = false;
};

class PuiWaitWnd : public pui_test::TPuiWindowFixture {
protected:
    TUiWiatWnd* MakeWait(int W = 120, int H = 80) {
        auto* w = TUiControl::Create<TUiWiatWnd>();
        auto* c = TUiControl::Create<TUiPanel>();
        c->SetBound(0, 0, W, H);
        w->SetClientCtrl(c);
        return w;
    }
};

TEST_F(PuiWaitWnd, InstantWorkEndsTheWaitAndTheWindowCanGoAtOnce) {
    TUiWiatWnd* w = MakeWait();
    w->CreateWnd(nullptr, poDefault);
    std::atomic<TUiControl*> seen{nullptr};
    EXPECT_EQ(w->WaitFor([&](TUiControl* c) { seen = c; }), mrOk);
    EXPECT_EQ(seen.load(), w->ClientCtrl());
    w->Free(); // freed right after the wait: the worker holds nothing of it
    Turn();
}

TEST_F(PuiWaitWnd, ThrowingWorkStillEndsTheWait) {
    TUiPtr<TUiWiatWnd> w(MakeWait());
    testing::internal::CaptureStderr();
    EXPECT_EQ(w->WaitFor([](TUiControl*) { throw std::runtime_error("disk gone"); }), mrOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wait procedure failed: disk gone\r\n");
}

TEST_F(PuiWaitWnd, ResultArrivingWhileTheLoopIdlesWakesIt) {
    TUiPtr<TUiWiatWnd> w(MakeWait());
    w->CreateWnd(nullptr, poDefault);
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    // The loop lets the worker finish only once it has nothing else to do,
    // then waits: the worker's wake-up must end the wait.
    Backend().SetIdleHook([&] {
        std::lock_guard lock(m);
        go = true;
        cv.notify_all();
        return false;
    });
    const int r = w->WaitFor([&](TUiControl*) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
    });
    EXPECT_EQ(r, mrOk);
    EXPECT_FALSE(w->Visible());
}

// A close while the work runs (the desktop's close, Alt+F4, WM_CLOSE) must
// not end the wait: the caller frees what the work reads once it returns.
TEST_F(PuiWaitWnd, CloseWhileTheWorkRunsBecomesACancelRequest) {
    struct TCase {
        const char* Name;
        std::function<void(HWND)> Close;
    };
    const TCase cases[] = {
        {"desktop close", [this](HWND W) { Backend().Inject(InputRecord(TInputKind::CloseRequest, W)); }},
        {"WM_CLOSE", [](HWND W) { PostMessage(W, WM_CLOSE); }},
        {"Alt+F4",
         [this](HWND W) {
             TInputRecord r = InputRecord(TInputKind::KeyDown, W);
             r.VirtualKey = VK_F4;
             r.Modifiers = kModAlt;
             Backend().Inject(r);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUiPtr<TUiWiatWnd> w(MakeWait());
        w->CreateWnd(nullptr, poDefault);
        const HWND wnd = w->GetWnd();
        TCancelRecord cancel(w.get());
        std::atomic<bool> finished{false};
        bool closed = false;
        Backend().SetIdleHook([&] {
            if (closed) return false;
            closed = true;
            c.Close(wnd);
            return true;
        });
        const int r = w->WaitFor([&](TUiControl*) {
            cancel.WaitFor(std::chrono::hours(1));
            finished = true;
        });
        Backend().SetIdleHook(nullptr);
        EXPECT_TRUE(finished.load()); // the wait outlasted the work
        EXPECT_EQ(r, mrOk);
        EXPECT_EQ(cancel.Cancels, 1);
        EXPECT_FALSE(w->Visible());
    }
}

// Only the program's end cuts a wait short: a headless loop that gives up
// after its idle limit while the work runs slower (a busy machine) waits on.
TEST_F(PuiWaitWnd, OnlyTheProgramsEndAsksTheWorkToStop) {
    struct TCase {
        const char* Name;
        bool Quit;
    };
    for (const TCase& c : {TCase{"idle past the limit", false}, TCase{"quit", true}}) {
        SCOPED_TRACE(c.Name);
        TUiPtr<TUiWiatWnd> w(MakeWait());
        w->CreateWnd(nullptr, poDefault);
        Backend().SetIdleLimitMs(20);
        TCancelRecord cancel(w.get());
        if (c.Quit) PostQuitMessage(0);
        std::atomic<bool> finished{false};
        const int r = w->WaitFor([&](TUiControl*) {
            // Silent for many times the limit, unless asked to stop.
            cancel.WaitFor(std::chrono::milliseconds(400));
            finished = true;
        });
        EXPECT_TRUE(finished.load());
        EXPECT_EQ(r, mrOk);
        EXPECT_EQ(cancel.Cancels, c.Quit ? 1 : 0);
        EXPECT_FALSE(w->Visible());
        if (c.Quit) plat::Run(); // takes the quit
    }
}

// Set as the thread that made it ends: after all its function did.
struct TThreadEnd {
    std::mutex* Lock = nullptr;
    std::condition_variable* Changed = nullptr;
    bool* Ended = nullptr;
    ~TThreadEnd() {
        if (!Lock) return;
        std::lock_guard lock(*Lock);
        *Ended = true;
        Changed->notify_all();
    }
};

// The work ends wholly (its thread gone) right as the headless loop gives up
// on its idle limit, after its last look at the result, which a busy machine
// can make so at any moment: the wait still ends with the work's result.
TEST_F(PuiWaitWnd, WorkEndingAsTheLoopGivesUpEndsTheWaitWithItsResult) {
    TUiPtr<TUiWiatWnd> w(MakeWait());
    w->CreateWnd(nullptr, poDefault);
    Backend().SetIdleLimitMs(20);
    std::mutex m;
    std::condition_variable cv;
    bool gaveUp = false, ended = false;
    // The layer says it gives up just before its loop returns.
    SetWindowLayerLog([&](const std::string&) {
        std::unique_lock lock(m);
        if (gaveUp) return;
        gaveUp = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; });
    });
    const int r = w->WaitFor([&](TUiControl*) {
        static thread_local TThreadEnd end;
        end.Lock = &m;
        end.Changed = &cv;
        end.Ended = &ended;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return gaveUp; });
    });
    SetWindowLayerLog(nullptr);
    EXPECT_TRUE(gaveUp);
    EXPECT_TRUE(ended);
    EXPECT_EQ(r, mrOk);
    EXPECT_FALSE(w->Visible());
}

TEST_F(PuiWaitWnd, ClientControlReplacedAndSized) {
    TUiPtr<TUiWiatWnd> w(TUiControl::Create<TUiWiatWnd>());
    EXPECT_FALSE(w->CaptionCtrl()->Visible());
    auto* first = TUiControl::Create<TUiPanel>();
    first->SetBound(0, 0, 150, 90);
    w->SetClientCtrl(first);
    EXPECT_EQ(w->Width(), 150);
    EXPECT_EQ(w->Height(), 90);
    EXPECT_EQ(first->Parent(), w.get());
    auto* second = TUiControl::Create<TUiPanel>();
    second->SetBound(0, 0, 60, 40);
    w->SetClientCtrl(second);
    EXPECT_EQ(first->Parent(), nullptr); // out, not freed
    EXPECT_EQ(w->Width(), 60);
    EXPECT_EQ(w->Height(), 40);
    w->CreateWnd(nullptr, poDefault);
    EXPECT_EQ(second->Width(), 60);
    EXPECT_EQ(second->Height(), 40);
    w->SetClientCtrl(nullptr);
    EXPECT_EQ(w->ClientCtrl(), nullptr);
    EXPECT_EQ(second->Parent(), nullptr);
    first->Free();
    second->Free();
}

} // namespace
