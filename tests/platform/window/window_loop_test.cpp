// The loop on GLib's default context: nested modal loops, foreign sources,
// wake-ups from other threads, main-thread calls, the idle limit, painting
// and presenting.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/graphics/bitmap32.h"
#include "platform/rtl/main_thread.h"
#include "platform/window/backend.h"
#include "platform/window/window.h"
#include "tests/platform/window/framed_window.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace plat;
using test_support::TWindowFixture;

class WindowLoop : public TWindowFixture {};

// The nested-loop test also uses the next two numbers: kProbe starts the modal loop, kProbe + 1 is
// the post from a thread, and kProbe + 2 ends the loop.
constexpr UINT kProbe = WM_USER + 11;

TEST_F(WindowLoop, NestedModalLoopServesEverythingButInputToOtherWindows) {
    HWND main = MakeActiveWindow({0, 0, 300, 300});
    HWND modal = MakeWindow({50, 50, 150, 150}, 0, main);
    bool done = false;
    bool ranModal = false;
    int posts = 0, calls = 0, foreign = 0;

    PushWindowProc(main, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe) {
            // A modal loop inside a handler, as ShowModal runs one.
            ShowWindow(modal, SW_SHOW);
            ranModal = true;
            // RunModal returns true when its condition was met. This call blocks inside the main
            // window's handler, so everything up to kProbe + 2 is served by the inner loop.
            EXPECT_TRUE(RunModal(modal, [&] { return done; }));
            ShowWindow(modal, SW_HIDE);
            return 1;
        }
        return Next(M, P, Q);
    });
    PushWindowProc(modal, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe + 1) ++posts;
        if (M == WM_TIMER) {
            // Without this the timer would fire again each time the clock moves on 20 ms, and the
            // counters checked for exactly 1 would grow.
            KillTimer(modal, 1);
            // Input on the disabled owner is dropped while the modal runs.
            Click(main, {10, 10});
            Key('A');
            // A worker's call and a foreign GLib source run inside the modal loop.
            std::thread([] { Queue([] {}); }).join();
            // This call and the idle source below are only queued here. They run later from the
            // loop, and the idle hook waits for both.
            Queue([&] { ++calls; });
            g_idle_add(
                [](gpointer Data) -> gboolean {
                    ++*static_cast<int*>(Data);
                    // Removing the source after one run keeps the count at 1.
                    return G_SOURCE_REMOVE;
                },
                &foreign);
        }
        if (M == kProbe + 2) done = true;
        return Next(M, P, Q);
    });
    std::thread poster([&] { PostMessage(modal, kProbe + 1); }); // handled inside the modal loop
    poster.join();
    // The hook drives the test without real waiting. Each idle step moves the clock on 20 ms,
    // which makes the timer due, until the call, the foreign source and the thread's post have all
    // been seen. Then it posts the message that ends the modal loop.
    Backend().SetIdleHook([&] {
        if (!ranModal) return false;
        if (calls && foreign && posts) {
            PostMessage(modal, kProbe + 2);
            return true;
        }
        Backend().AdvanceClock(20);
        return true;
    });
    SetTimer(modal, 1, 20);
    PostMessage(main, kProbe);
    // The counts below must cover the run alone, so messages from the setup are dropped first.
    ClearLog();
    ASSERT_TRUE(RunUntil([&] { return done && ranModal && !IsWindowVisible(modal); }));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(foreign, 1);
    EXPECT_EQ(Count(main, WM_LBUTTONDOWN), 0);
    EXPECT_EQ(Count(main, WM_KEYDOWN), 0);
    // The key was sent without naming a window, so it goes to the active modal one, while the
    // click aimed at the owner is lost.
    EXPECT_EQ(Count(modal, WM_KEYDOWN), 1); // keys reach the modal window
    // Leaving the modal loop must enable the owner again and clear the current modal window.
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(CurrentModalWindow(), nullptr);
}

TEST_F(WindowLoop, PressOnADisabledWindowFlashesTheModalOne) {
    HWND main = MakeActiveWindow({0, 0, 300, 300});
    HWND modal = MakeWindow({400, 0, 500, 100}, 0, main);
    ShowWindow(modal, SW_SHOW);
    std::vector<WPARAM> flashes;
    // The hook goes in after the window is shown, so its first activation is not counted as a
    // flash.
    PushWindowProc(modal, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_NCACTIVATE) flashes.push_back(P);
        return Next(M, P, Q);
    });
    bool done = false;
    Backend().SetIdleHook([&] {
        // The first idle step presses the disabled owner. Once that has produced a flash, the next
        // idle step ends the loop.
        if (flashes.empty()) {
            MouseDown(main, {20, 20});
            MouseUp(main, {20, 20});
            return true;
        }
        done = true;
        return true;
    });
    EXPECT_TRUE(RunModal(modal, [&] { return done; }));
    // A flash is the frame drawn inactive and then active again, hence 0 followed by 1. The active
    // window does not change.
    EXPECT_EQ(flashes, (std::vector<WPARAM>{0, 1}));
    EXPECT_EQ(Count(main, WM_LBUTTONDOWN), 0);
    EXPECT_EQ(GetActiveWindow(), modal);
}

// A window manager raises the owner a user clicks, over its modal window.
TEST_F(WindowLoop, PressOnADisabledOwnerAsksTheDesktopToActivateTheModalWindow) {
    HWND main = MakeActiveWindow({0, 0, 300, 300});
    HWND modal = MakeWindow({400, 0, 500, 100}, 0, main);
    ShowWindow(modal, SW_SHOW);
    bool pressed = false, done = false;
    size_t before = 0;
    Backend().SetIdleHook([&] {
        if (!pressed) {
            pressed = true;
            // Showing the modal window may already have asked for activation, so the count is
            // taken just before the press and only later requests pass the check.
            before = Backend().ActivationRequests().size();
            MouseDown(main, {20, 20});
            MouseUp(main, {20, 20});
            return true;
        }
        done = true;
        return true;
    });
    EXPECT_TRUE(RunModal(modal, [&] { return done; }));
    const auto requests = Backend().ActivationRequests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back(), modal);
}

TEST_F(WindowLoop, CompositionChangeReachesEveryTopLevelWindow) {
    HWND shown = MakeActiveWindow({0, 0, 100, 100});
    HWND hidden = MakeWindow({0, 0, 50, 50});
    HWND owned = MakeWindow({10, 10, 60, 60}, 0, shown);
    ClearLog();
    Backend().SetPerPixelAlpha(true);
    // The record names no window because the change concerns the whole desktop. The hidden and the
    // owned window must hear of it as well as the shown one.
    Backend().Inject(InputRecord(TInputKind::CompositionChanged));
    Turn();
    for (HWND h : {shown, hidden, owned})
        EXPECT_EQ(Count(h, WM_DWMCOMPOSITIONCHANGED), 1);
}

TEST_F(WindowLoop, InvokeFromAThreadWakesTheWaitingLoop) {
    // The long limit keeps the loop in a real wait, so it is the thread's call that has to wake
    // it.
    Backend().SetIdleLimitMs(20000); // no idle hook: the loop really waits
    std::atomic<bool> ranOnMain{false};
    bool done = false;
    std::thread worker([&] {
        // The null context stands for GLib's default one, which the layer's loop runs on. The
        // function stores whether it runs on the main thread, so running it in the worker would
        // leave the flag false.
        g_main_context_invoke(
            nullptr,
            [](gpointer Data) -> gboolean {
                auto* flag = static_cast<std::atomic<bool>*>(Data);
                *flag = IsMainThread();
                return G_SOURCE_REMOVE;
            },
            &ranOnMain);
    });
    // The invoked function runs on this thread, woken from the wait.
    EXPECT_TRUE(RunUntil([&] { return ranOnMain.load() || done; }));
    // The thread has to be joined before its object goes out of scope, or the program would be
    // terminated.
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST_F(WindowLoop, QueuedCallsAndPumpMessagesGoThroughTheLoop) {
    HWND wnd = MakeWindow({0, 0, 10, 10});
    std::vector<int> order;
    PushWindowProc(wnd, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == kProbe) order.push_back(static_cast<int>(P));
        return Next(M, P, Q);
    });
    // Posted messages and queued calls from one thread must keep their common order, so the call
    // has to land between the two messages.
    std::thread worker([&] {
        PostMessage(wnd, kProbe, 1);
        Queue([&] { order.push_back(2); });
        PostMessage(wnd, kProbe, 3);
    });
    // Joining first means all three are waiting before the pump starts, and the vector is touched
    // by the main thread alone.
    worker.join();
    // The engine's waits pump the layer.
    PumpMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(WindowLoop, IdleLoopWithoutHookEndsAfterTheLimitAndSaysWhy) {
    Backend().SetIdleLimitMs(30);
    HWND modal = MakeActiveWindow({0, 0, 10, 10});
    // The condition can never come true and nothing else is due, so the loop gives up after 30 ms.
    // False tells this apart from a normal end.
    EXPECT_FALSE(RunModal(modal, [] { return false; }));
    ASSERT_FALSE(LayerLog.empty());
    EXPECT_NE(LayerLog.back().find("nothing to do"), std::string::npos);
}

TEST_F(WindowLoop, RunEndsOnQuitWithItsCode) {
    // The quit is posted before the loop starts, and from another thread. It must be kept until
    // Run picks it up.
    std::thread([] { PostQuitMessage(3); }).join();
    // The qualifier is needed because the test class inherits a private member of GoogleTest with
    // the same name, which would be found first.
    EXPECT_EQ(plat::Run(), 3);
    // Ending the loop does not by itself set the terminated state.
    EXPECT_FALSE(Terminated());
}

TEST_F(WindowLoop, PaintCyclePresentsTheInvalidRectangle) {
    HWND wnd = MakeActiveWindow({100, 100, 300, 200});
    PushWindowProc(wnd, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(W, ps);
            // Only the clip is filled, so the picture shows which part was really painted.
            TRect r = dc->Clip;
            for (int y = r.Top; y < r.Bottom; ++y)
                for (int x = r.Left; x < r.Right; ++x)
                    dc->Surface->Pixel(x, y) = 0xFF112233;
            EndPaint(W, ps);
            return 0;
        }
        return Next(M, P, Q);
    });
    Turn();
    // Earlier presents are dropped so that the single one counted below belongs to the invalidated
    // part.
    Backend().ClearPresents();
    TRect part{10, 20, 30, 40};
    InvalidateRect(wnd, &part);
    TRect update;
    EXPECT_TRUE(GetUpdateRect(wnd, &update));
    EXPECT_EQ(update, part);
    Turn();
    EXPECT_FALSE(GetUpdateRect(wnd, &update));
    auto presents = Backend().PresentsOf(wnd);
    ASSERT_EQ(presents.size(), 1u);
    // Only the 20 by 20 part is marked dirty, yet the position and size describe the whole window.
    EXPECT_EQ(presents[0].Dirty, std::vector<TRect>{part});
    EXPECT_EQ(presents[0].Position, (TPoint{100, 100}));
    EXPECT_EQ(presents[0].Size, (TSize{200, 100}));
    const TBitmap32* picture = Backend().LastPicture(wnd);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Pixel(15, 25), 0xFF112233u);
    // This point lies outside the invalid rectangle of 10..30 by 20..40, so the paint handler's
    // colour must not reach it.
    EXPECT_EQ(picture->Pixel(5, 5), 0u);
}

TEST_F(WindowLoop, AWindowIsPaintedWholeAtItsSizeBeforeItIsMapped) {
    struct Case {
        const char* Name;
        int Show;
        bool ShownBefore; // shown and hidden once, then sized while hidden
    };
    const Case cases[] = {
        {"first show", SW_SHOW, false},
        {"first show, not activated", SW_SHOWNOACTIVATE, false},
        {"shown again at a new size", SW_SHOW, true},
    };
    constexpr uint32_t kFrame = 0xFF445566, kClient = 0xFF112233;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND wnd = MakeWindow(plat::Bounds(10, 10, 200, 100), 0, nullptr, 0, WS_POPUP | WS_THICKFRAME);
        window_test::PaintFrameAndClient(wnd, 20, kFrame, kClient);
        TSize size{200, 100};
        if (c.ShownBefore) {
            ShowWindow(wnd, SW_SHOW);
            Turn();
            ShowWindow(wnd, SW_HIDE);
            // The hidden window grows from 200 by 100 to 260 by 140, so the picture kept from the
            // first show no longer fits and must be painted anew before the map.
            size = {260, 140};
            SetWindowPos(wnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        Backend().ClearPresents();
        ShowWindow(wnd, c.Show);
        ASSERT_FALSE(Backend().Shows().empty());
        const auto& shown = Backend().Shows().back();
        ASSERT_EQ(shown.Window, wnd);
        ASSERT_TRUE(shown.Show);
        // The whole window went before its map, frame and client.
        ASSERT_GE(shown.PresentsBefore, 1u);
        // PresentsBefore is the number of presents recorded when the show came, so the one before
        // that index is the last the desktop had at that moment. The check for at least 1 keeps
        // the subtraction from wrapping around.
        const auto& before = Backend().Presents()[shown.PresentsBefore - 1];
        EXPECT_EQ(before.Window, wnd);
        EXPECT_EQ(before.Size, size);
        const TBitmap32* picture = Backend().LastPicture(wnd);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Width(), size.cx);
        EXPECT_EQ(picture->Pixel(5, 5), kFrame);
        // In the third case this is 255,135, a point that the old 200 by 100 picture did not have.
        EXPECT_EQ(picture->Pixel(size.cx - 5, size.cy - 5), kClient);
        // And it is not painted again for the show.
        Turn();
        // The totals are equal only if no present was added after the show.
        EXPECT_EQ(Backend().PresentsOf(wnd).size(), shown.PresentsBefore);
        DestroyWindow(wnd);
    }
}

TEST_F(WindowLoop, ValidatingRemovesWhatItCoversFromTheInvalidRectangle) {
    HWND wnd = MakeWindow({0, 0, 200, 100});
    struct Case {
        TRect Valid;
        TRect Left; // the invalid rectangle afterwards (empty: nothing)
    };
    const TRect invalid{10, 20, 110, 80};
    // The invalid region is a single rectangle, so a part can be taken away only if one rectangle
    // is left. Validating 5..40 across the full height cuts 10..110 down to 40..110. A hole in the
    // middle would leave a ring, so nothing is removed.
    const Case cases[] = {
        {{0, 0, 200, 100}, {}},                 // covers it
        {{10, 20, 110, 50}, {10, 50, 110, 80}}, // a band along one edge
        {{0, 60, 200, 90}, {10, 20, 110, 60}},
        {{5, 0, 40, 90}, {40, 20, 110, 80}},
        {{100, 20, 110, 80}, {10, 20, 100, 80}},
        {{40, 40, 60, 60}, invalid},  // a hole: one rectangle cannot say it, all stays
        {{120, 0, 150, 10}, invalid}, // elsewhere
    };
    for (const Case& c : cases) {
        // Validating the whole window first clears what the previous case left behind.
        ValidateRect(wnd, nullptr);
        InvalidateRect(wnd, &invalid);
        ValidateRect(wnd, &c.Valid);
        TRect update;
        EXPECT_EQ(GetUpdateRect(wnd, &update), !c.Left.IsEmpty());
        EXPECT_EQ(update, c.Left) << c.Valid.Left << "," << c.Valid.Top;
    }
}

TEST_F(WindowLoop, LayeredPictureBeforeFirstShowWaitsForTheNativeWindow) {
    HWND wnd = MakeWindow({0, 0, 40, 30}, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    TBitmap32 picture(60, 50);
    picture.Pixel(1, 1) = 0x80FFFFFF;
    // The window has no native counterpart before its first show, so the picture is kept and
    // nothing reaches the back end. The position and size apply at once: the window goes from 40
    // by 30 at 0,0 to 60 by 50 at 5,6.
    EXPECT_TRUE(Present(wnd, picture, {}, 200, {5, 6}, {60, 50}));
    EXPECT_TRUE(Backend().Presents().empty());
    TRect bounds;
    GetWindowRect(wnd, bounds);
    EXPECT_EQ(bounds, Bounds(5, 6, 60, 50));
    ShowWindow(wnd, SW_SHOWNOACTIVATE);
    // Showing the window sends the kept picture once, with the alpha of 200 given earlier.
    ASSERT_EQ(Backend().Presents().size(), 1u);
    EXPECT_EQ(Backend().Presents()[0].ConstantAlpha, 200);
    EXPECT_EQ(Backend().LastPicture(wnd)->Pixel(1, 1), 0x80FFFFFFu);
    TRect dirty{0, 0, 4, 4};
    EXPECT_TRUE(Present(wnd, picture, {dirty}, 255, {5, 6}, {60, 50}));
    EXPECT_EQ(Backend().Presents().back().Dirty, std::vector<TRect>{dirty});
    // A layered window gets no paint cycle of its own.
    InvalidateRect(wnd, nullptr);
    Turn();
    EXPECT_EQ(Count(wnd, WM_PAINT), 0);
    Backend().SetPerPixelAlpha(true);
    EXPECT_TRUE(PerPixelAlpha());
}

TEST_F(WindowLoop, MovingToAMonitorOfAnotherDpiTellsTheWindow) {
    // Only the left monitor has a work area smaller than its bounds, 1040 of 1080 rows.
    Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "left"},
                           {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 144, false, "right"}});
    HWND wnd = MakeActiveWindow({100, 100, 300, 200});
    EXPECT_EQ(GetDpiForWindow(wnd), 96);
    MoveWindow(wnd, 2000, 100, 200, 100);
    // No turn of the loop is needed: the message has already been sent when MoveWindow returns.
    auto changed = MessagesOf(wnd, {WM_DPICHANGED});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(LOWORD(changed[0].wParam), 144);
    EXPECT_EQ(GetDpiForWindow(wnd), 144);
    EXPECT_EQ(MonitorFromWindow(wnd), 2);
    // The point lies to the right of both monitors. With the null flag there is no answer, while
    // the default takes the nearest, which is the second.
    EXPECT_EQ(MonitorFromPoint({5000, 10}, MONITOR_DEFAULTTONULL), 0);
    EXPECT_EQ(MonitorFromPoint({5000, 10}), 2);
    TMonitorInfo info;
    ASSERT_TRUE(GetMonitorInfo(1, info));
    EXPECT_EQ(info.WorkArea, (TRect{0, 0, 1920, 1040}));
    // Maximising fills the work area of the window's monitor.
    ShowWindow(wnd, SW_SHOWMAXIMIZED);
    TRect bounds;
    GetWindowRect(wnd, bounds);
    EXPECT_EQ(bounds, (TRect{1920, 0, 3840, 1080}));
    ShowWindow(wnd, SW_RESTORE);
    GetWindowRect(wnd, bounds);
    // Restoring brings back the bounds from before the maximising.
    EXPECT_EQ(bounds, Bounds(2000, 100, 200, 100));
    // WM_GETMINMAXINFO may maximise beyond the work area.
    PushWindowProc(wnd, [](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_GETMINMAXINFO) {
            auto* info = reinterpret_cast<MINMAXINFO*>(Q);
            info->ptMaxPosition = {-8, -8};
            info->ptMaxSize = {1936, 1096};
            return 0;
        }
        return Next(M, P, Q);
    });
    SendMessage(wnd, WM_SYSCOMMAND, SC_MAXIMIZE);
    GetWindowRect(wnd, bounds);
    // The position given is relative to the monitor's origin: 1920 - 8 = 1912 and 0 - 8 = -8. The
    // size is used as given, 16 more than the monitor each way.
    EXPECT_EQ(bounds, Bounds(1912, -8, 1936, 1096));
    EXPECT_TRUE(IsZoomed(wnd));
    EXPECT_EQ(MessagesOf(wnd, {WM_SIZE}).back().wParam, SIZE_MAXIMIZED);
}

TEST_F(WindowLoop, MetricsTableIsInjectable) {
    EXPECT_EQ(GetSystemMetrics(SM_CYVTHUMB), 17);
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    // The start value of -1 is none of the expected results, so a call that writes nothing is
    // noticed.
    int delay = -1, speed = -1;
    EXPECT_TRUE(SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &delay));
    EXPECT_TRUE(SystemParametersInfo(SPI_GETKEYBOARDSPEED, 0, &speed));
    EXPECT_EQ(delay, 1);
    EXPECT_EQ(speed, 31);
    SetSystemMetric(SM_CYVTHUMB, 25);
    SetSystemParameter(SPI_GETKEYBOARDDELAY, 3);
    EXPECT_EQ(GetSystemMetrics(SM_CYVTHUMB), 25);
    SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &delay);
    EXPECT_EQ(delay, 3);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    // The tables are shared state that the setters change until this reset, which takes the thumb
    // height from 25 back to 17.
    ResetSystemMetrics();
    EXPECT_EQ(GetSystemMetrics(SM_CYVTHUMB), 17);
}

} // namespace
