// Measures the window layer's loop on the headless back end: the latency
// from a worker's PostMessage to its dispatch on the UI thread (the loop
// asleep in GLib's poll each time), and messages per second through a busy
// loop (posts, sends from a worker, and queued main-thread calls).
// Usage: window_bench [round trips] [messages]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/rtl/main_thread.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace plat;

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kCount = WM_USER + 2;

double Micros(Clock::duration D) {
    return std::chrono::duration<double, std::micro>(D).count();
}

} // namespace

int main(int argc, char** argv) {
    int trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    int messages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;

    auto backend = std::make_unique<THeadlessBackend>();
    backend->SetIdleLimitMs(-1); // wait in poll like a real loop
    InitWindowLayer(std::move(backend));

    std::atomic<int64_t> sentAt{0};
    std::vector<double> latency;
    latency.reserve(trips);
    long counted = 0;
    TCreateParams params;
    params.Proc = [&](HWND W, UINT M, WPARAM P, LPARAM Q) -> LRESULT {
        if (M == kPing) {
            latency.push_back(Micros(Clock::now().time_since_epoch()) - static_cast<double>(sentAt.load()) / 1000.0);
            return 0;
        }
        if (M == kCount) {
            ++counted;
            return 1;
        }
        return DefWindowProc(W, M, P, Q);
    };
    HWND wnd = CreateWindowEx(params);

    // Latency: one post at a time while the loop sleeps.
    std::atomic<int> acknowledged{0};
    std::thread pinger([&] {
        for (int i = 0; i < trips; ++i) {
            while (acknowledged.load() < i)
                std::this_thread::yield();
            // Give the loop time to go back to sleep in poll.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            sentAt = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            PostMessage(wnd, kPing);
        }
    });
    RunUntil([&] {
        acknowledged = static_cast<int>(latency.size());
        return static_cast<int>(latency.size()) >= trips;
    });
    pinger.join();
    std::sort(latency.begin(), latency.end());
    auto pct = [&](double P) { return latency[std::min(latency.size() - 1, static_cast<size_t>(P * latency.size()))]; };
    std::printf("post-to-dispatch latency over %d posts: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
                trips, pct(0.5), pct(0.9), pct(0.99), latency.back());

    // Throughput: posts queued on the UI thread, then served by the loop.
    auto start = Clock::now();
    for (int i = 0; i < messages; ++i)
        PostMessage(wnd, kCount);
    RunUntil([&] { return counted >= messages; });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("posts through the loop: %d in %.3f s = %.0f messages/s\n", messages, seconds, messages / seconds);

    // Throughput with a worker posting while the loop runs.
    counted = 0;
    start = Clock::now();
    std::thread poster([&] {
        for (int i = 0; i < messages; ++i)
            PostMessage(wnd, kCount);
    });
    RunUntil([&] { return counted >= messages; });
    poster.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("worker posts through the loop: %d in %.3f s = %.0f messages/s\n", messages, seconds,
                messages / seconds);

    // Sends from a worker: each waits for its turn on the UI thread.
    int sends = std::max(1, messages / 20);
    counted = 0;
    std::atomic<bool> sent{false};
    start = Clock::now();
    std::thread sender([&] {
        for (int i = 0; i < sends; ++i)
            SendMessage(wnd, kCount);
        sent = true;
    });
    RunUntil([&] { return counted >= sends; });
    sender.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("worker sends: %d in %.3f s = %.0f round trips/s\n", sends, seconds, sends / seconds);

    // Main-thread calls from a worker (the engine's progress path).
    int calls = std::max(1, messages / 4);
    std::atomic<int> ran{0};
    start = Clock::now();
    std::thread queuer([&] {
        for (int i = 0; i < calls; ++i)
            Queue([&] { ++ran; });
    });
    RunUntil([&] { return ran.load() >= calls; });
    queuer.join();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("queued main-thread calls: %d in %.3f s = %.0f calls/s\n", calls, seconds, calls / seconds);

    DestroyWindow(wnd);
    DoneWindowLayer();
    return 0;
}
