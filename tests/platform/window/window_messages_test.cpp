// Procedure chains, posts and sends from threads, payloads, timers on the
// manual clock, observers and message-only handles.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/main_thread.h"
#include "platform/window/window.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace plat;
using test_support::TWindowFixture;

// Exercises the window layer's message paths by hanging hooks on test windows, driving messages
// from the main thread or a worker, and comparing what the hooks recorded. Hooks and queued
// closures run on the main thread while it turns the loop, so what they record needs no lock.
// Tests with a worker start it first, then either pump until its messages are served and join, or
// join at once when it only posts. A send waits for the main thread's answer, so joining before
// pumping would hang.
class WindowMessages : public TWindowFixture {};

constexpr UINT kProbe = WM_USER + 7;

// Each hook appends its name and passes on; the bottom appends "base".
TEST_F(WindowMessages, ChainSurvivesRemovalInAnyOrder) {
    struct TCase {
        std::vector<int> Remove; // indexes of hooks a, b, c to take out
        std::string Expected;
    };
    // Hooks go on in the order a, b, c and the newest runs first, hence "cba-base" with none
    // removed. Taking out 0 and 2 leaves only b, giving "b-base".
    const TCase cases[] = {
        {{}, "cba-base"},   {{2}, "ba-base"},     {{0}, "cb-base"},   {{1}, "ca-base"},
        {{0, 2}, "b-base"}, {{2, 0, 1}, "-base"}, {{1, 0}, "c-base"},
    };
    for (const auto& c : cases) {
        std::string trace;
        TCreateParams params;
        params.Proc = [&trace](HWND W, UINT M, WPARAM P, LPARAM Q) -> LRESULT {
            if (M == kProbe) trace += "-base";
            return DefWindowProc(W, M, P, Q);
        };
        HWND wnd = CreateWindowEx(params);
        int ids[3];
        for (int i = 0; i < 3; ++i) {
            char name = static_cast<char>('a' + i);
            // The name is captured by value because the hook outlives this loop pass, while trace
            // is shared by reference.
            ids[i] = PushWindowProc(
                wnd, [&trace, name](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
                    if (M == kProbe) trace += name;
                    return Next(M, P, Q);
                });
        }
        for (int r : c.Remove)
            RemoveWindowProc(wnd, ids[r]);
        SendMessage(wnd, kProbe);
        EXPECT_EQ(trace, c.Expected);
        DestroyWindow(wnd);
    }
}

TEST_F(WindowMessages, HookRemovedWhileRunningStillReachesTheRest) {
    std::string trace;
    TCreateParams params;
    params.Proc = [&trace](HWND W, UINT M, WPARAM P, LPARAM Q) -> LRESULT {
        if (M == kProbe) trace += "base";
        return DefWindowProc(W, M, P, Q);
    };
    HWND wnd = CreateWindowEx(params);
    int lower = PushWindowProc(wnd, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe) trace += "lower,";
        return Next(M, P, Q);
    });
    // Declared before the push so the hook can capture it by reference; the id is known only once
    // PushWindowProc returns, and the hook reads it later, when it runs.
    int upper = 0;
    upper = PushWindowProc(wnd, [&](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe) {
            trace += "upper,";
            // The running hook takes itself out and then the one below it, yet still calls Next.
            // Next must stay usable after that and skip lower, so the first probe gives
            // "upper,base" and the second just "base".
            RemoveWindowProc(W, upper);
            RemoveWindowProc(W, lower);
        }
        return Next(M, P, Q);
    });
    EXPECT_EQ(SendMessage(wnd, kProbe), 0);
    EXPECT_EQ(trace, "upper,base");
    trace.clear();
    SendMessage(wnd, kProbe);
    EXPECT_EQ(trace, "base");
}

TEST_F(WindowMessages, WorkerPostsAndSendsArriveInOrderWithResults) {
    HWND wnd = MakeWindow({0, 0, 100, 100});
    std::vector<WPARAM> seen;
    PushWindowProc(wnd, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe) {
            EXPECT_TRUE(IsMainThread());
            seen.push_back(P);
            // Answers without calling Next, so the sends of 2 and 5 must bring back 20 and 50.
            return static_cast<LRESULT>(P * 10);
        }
        return Next(M, P, Q);
    });
    std::vector<LRESULT> results;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        PostMessage(wnd, kProbe, 1);
        results.push_back(SendMessage(wnd, kProbe, 2));
        PostMessage(wnd, kProbe, 3);
        // The queued closure shares one order with the posts: 99 has to land between 3 and 4.
        Queue([&] { seen.push_back(99); });
        PostMessage(wnd, kProbe, 4);
        results.push_back(SendMessage(wnd, kProbe, 5));
        done = true;
    });
    // Pumping comes before the join because the worker's sends are answered only while this thread
    // serves the loop.
    EXPECT_TRUE(RunUntil([&] { return seen.size() == 6; }));
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3, 99, 4, 5}));
    EXPECT_EQ(results, (std::vector<LRESULT>{20, 50}));
}

struct TTracked {
    std::atomic<int>* Freed;
    explicit TTracked(std::atomic<int>* F) : Freed(F) {}
    // The source lets go of the counter, so however often a payload is moved, only its last holder
    // counts as freed.
    TTracked(TTracked&& O) noexcept : Freed(O.Freed) { O.Freed = nullptr; }
    ~TTracked() {
        if (Freed) ++*Freed;
    }
};

TEST_F(WindowMessages, PayloadsAreFreedAfterDispatchAndUnrunForAGoneWindow) {
    std::atomic<int> freed{0};
    int ran = 0;
    HWND alive = MakeWindow({0, 0, 10, 10});
    HWND doomed = MakeWindow({0, 0, 10, 10});
    for (HWND w : {alive, doomed})
        PushWindowProc(w, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
            if (M == kProbe) {
                // A moved-from payload would have a null counter here; the handler must see the
                // live one, which is freed only after dispatch.
                EXPECT_NE(PayloadOf<TTracked>(Q).Freed, nullptr);
                ++ran;
            }
            return Next(M, P, Q);
        });
    std::thread worker([&] {
        PostMessageWith(alive, kProbe, 0, TTracked(&freed));
        PostMessageWith(doomed, kProbe, 0, TTracked(&freed));
    });
    worker.join();
    // Both posts are already queued, since the worker was joined. Destroying the window must drop
    // its message at once, before any turn of the loop.
    DestroyWindow(doomed);
    EXPECT_EQ(freed.load(), 1); // the gone window's payload, unrun
    Turn();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(freed.load(), 2);
    // Posting to a window already gone fails and frees at once.
    EXPECT_FALSE(PostMessageWith(doomed, kProbe, 0, TTracked(&freed)));
    EXPECT_EQ(freed.load(), 3);
}

TEST_F(WindowMessages, SendFromWorkerToAWindowDestroyedFirstReturnsZero) {
    HWND wnd = MakeWindow({0, 0, 10, 10});
    bool probed = false;
    PushWindowProc(wnd, [&](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe + 1) DestroyWindow(W);
        if (M == kProbe) probed = true;
        return M == kProbe ? 42 : Next(M, P, Q);
    });
    // Starts at -1 so that a returned 0 can be told from a send that never finished, and from the
    // 42 the hook would give.
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] {
        PostMessage(wnd, kProbe + 1); // the window goes before the send is served
        result = SendMessage(wnd, kProbe);
    });
    EXPECT_TRUE(RunUntil([&] { return !IsWindow(wnd); }));
    // Nothing pumps any more at this point, so the join returns only if the send was released by
    // the window's end or failed on the missing window.
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(probed);
    EXPECT_FALSE(IsWindow(wnd));
}

TEST_F(WindowMessages, TimersFireOnTheManualClockAndCoalesce) {
    HWND wnd = MakeWindow({0, 0, 10, 10});
    std::vector<UINT_PTR> thread;
    SetTimer(wnd, 7, 100);
    // With no window the layer picks the id itself; the callback must be handed that same id.
    UINT_PTR threadId = SetTimer(nullptr, 0, 250, [&](HWND, UINT, UINT_PTR Id, DWORD) { thread.push_back(Id); });
    ASSERT_NE(threadId, 0u);
    Advance(99);
    EXPECT_EQ(Count(wnd, WM_TIMER), 0);
    Advance(1);
    EXPECT_EQ(Count(wnd, WM_TIMER), 1);
    EXPECT_EQ(MessagesOf(wnd, {WM_TIMER}).back().wParam, 7u);
    // The clock goes from 100 to 1100. The window timer ticks once for all the missed intervals,
    // and the 250 ms thread timer, also overdue several times, ticks once too.
    Advance(1000); // ten intervals late: one tick
    EXPECT_EQ(Count(wnd, WM_TIMER), 2);
    EXPECT_EQ(thread, std::vector<UINT_PTR>{threadId});
    EXPECT_TRUE(KillTimer(nullptr, threadId));
    Advance(100);
    EXPECT_EQ(Count(wnd, WM_TIMER), 3);
    // Set again at 1200, so the next tick is due at 1700: nothing at 1600, one at 1700.
    SetTimer(wnd, 7, 500); // same id: replaced, counts from now
    Advance(400);
    EXPECT_EQ(Count(wnd, WM_TIMER), 3);
    Advance(100);
    EXPECT_EQ(Count(wnd, WM_TIMER), 4);
    EXPECT_TRUE(KillTimer(wnd, 7));
    Advance(5000);
    EXPECT_EQ(Count(wnd, WM_TIMER), 4);
    EXPECT_EQ(thread.size(), 1u);
    // A destroyed window's timers go with it.
    SetTimer(wnd, 1, 10);
    DestroyWindow(wnd);
    EXPECT_FALSE(KillTimer(wnd, 1));
}

TEST_F(WindowMessages, ObserversSeeRetrievedMessagesFirstAndMaySwallowThem) {
    HWND wnd = MakeActiveWindow({0, 0, 100, 100});
    std::vector<UINT> observed;
    // The observer gets the message by reference, so changing it to WM_NULL keeps the window from
    // seeing the original.
    int id = AddMessageObserver([&](TMsg& M) {
        observed.push_back(M.message);
        if (M.message == kProbe + 1) M.message = WM_NULL; // swallowed
    });
    ClearLog();
    PostMessage(wnd, kProbe);
    PostMessage(wnd, kProbe + 1);
    PostMessage(nullptr, kProbe + 2); // thread message: observers only
    SendMessage(wnd, kProbe + 3);     // sends pass no observer
    SetTimer(wnd, 1, 10);
    Turn();
    Advance(10);
    Click(wnd, {5, 5});
    // The observer refers to a local vector, so it has to go before the test returns.
    RemoveMessageObserver(id);
    EXPECT_EQ(observed, (std::vector<UINT>{kProbe, kProbe + 1, kProbe + 2, WM_TIMER, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_EQ(Count(wnd, kProbe), 1);
    EXPECT_EQ(Count(wnd, kProbe + 1), 0);
    EXPECT_EQ(Count(wnd, kProbe + 3), 1);
}

TEST_F(WindowMessages, MessageOnlyHandlesTakePostsSendsAndTimers) {
    std::vector<std::pair<UINT, WPARAM>> got;
    HWND host = MakeWindow({0, 0, 10, 10});
    HWND child = CreateMessageWindow(
        [&](HWND W, UINT M, WPARAM P, LPARAM Q) -> LRESULT {
            // Keeps only the probes and timer ticks, so other messages do not upset the counts
            // below.
            if (M >= WM_USER || M == WM_TIMER) got.emplace_back(M, P);
            return M == kProbe ? 5 : DefWindowProc(W, M, P, Q);
        },
        host);
    ASSERT_TRUE(IsWindow(child));
    EXPECT_TRUE(IsMessageOnlyWindow(child));
    TRect r;
    // A message-only handle has no place on screen, so asking for its rectangle and presenting to
    // it both fail.
    EXPECT_FALSE(GetWindowRect(child, r));
    EXPECT_FALSE(Present(child, TBitmap32(2, 2), {}, 255, {0, 0}, {2, 2}));
    LRESULT fromWorker = 0;
    std::thread worker([&] {
        PostMessage(child, kProbe + 1, 1);
        fromWorker = SendMessage(child, kProbe, 2);
    });
    EXPECT_TRUE(RunUntil([&] { return got.size() == 2; }));
    worker.join();
    EXPECT_EQ(fromWorker, 5);
    SetTimer(child, 3, 50);
    Advance(50);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], std::make_pair(WM_TIMER, WPARAM(3)));
    // It goes with its host.
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(PostMessage(child, kProbe));
}

TEST_F(WindowMessages, AThrowingHandlerEndsOnlyItsMessage) {
    HWND wnd = MakeWindow({0, 0, 10, 10});
    int handled = 0;
    PushWindowProc(wnd, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        // The throwing message is posted first, so the second being handled shows that the loop
        // carried on; the exception's text must end up in the layer's log.
        if (M == kProbe) throw std::runtime_error("boom");
        if (M == kProbe + 1) ++handled;
        return Next(M, P, Q);
    });
    PostMessage(wnd, kProbe);
    PostMessage(wnd, kProbe + 1);
    Turn();
    EXPECT_EQ(handled, 1);
    ASSERT_FALSE(LayerLog.empty());
    EXPECT_NE(LayerLog.back().find("boom"), std::string::npos);
}

TEST_F(WindowMessages, CloseGoesThroughTheDefaultProcedure) {
    HWND wnd = MakeActiveWindow({0, 0, 50, 50});
    HWND keep = MakeWindow({0, 0, 50, 50});
    PushWindowProc(keep, [](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        // Answering 0 without Next keeps WM_CLOSE from the default procedure, so this window
        // survives SC_CLOSE.
        return M == WM_CLOSE ? 0 : Next(M, P, Q); // refuses to close
    });
    SendMessage(keep, WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_TRUE(IsWindow(keep));
    SendMessage(wnd, WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(IsIconic(wnd));
    SendMessage(wnd, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(IsIconic(wnd));
    // The other window has no such hook, so a close request coming from the back end destroys it.
    TInputRecord close = InputRecord(TInputKind::CloseRequest, wnd);
    Backend().Inject(close);
    Turn();
    EXPECT_FALSE(IsWindow(wnd));
}

} // namespace
