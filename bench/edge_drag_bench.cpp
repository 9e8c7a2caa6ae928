// Drags a window's right edge through the window manager as a user does and
// tells how the window kept up: a press 3 pixels inside the edge, the pointer
// 40 pixels outward in 8 steps (30 ms apart), the release; then back inward.
// For each outward drag: whether the window ended under the pointer. For
// each size the window manager gave it: the time from the configure to the
// window's answer on its extended sync counter (even again), which the
// window manager waits for before it sizes the window again. Run it on the
// program's window and on a GTK 3 window of the same size (gtk_resize_peer)
// in one desktop: bench/edge_drag_compare.sh does both.
// Usage: edge_drag_bench <window id> [--rounds N] [--step-ms MS] [--by PX] [--trace]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::now();

double Ms() {
    return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
}

void Sleep(int Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

struct TRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

TRect RectOf(Display* D, Window W) {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(D, W, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(D, W, root, 0, 0, &x, &y, &child);
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// What the window manager and the window did, seen from a connection of its
// own: configures as they come, the extended counter polled every 0.5 ms.
class TWatch {
public:
    enum TKind { Configure, Answer, Release };
    struct TEvent {
        double At;
        TKind Kind;
        long Value;
    };

    explicit TWatch(Window W) : FThread([this, W] { Run(W); }) {}
    ~TWatch() {
        FStop = true;
        FThread.join();
    }
    void Note(TKind Kind, long Value = 0) {
        std::lock_guard lock(FMutex);
        FEvents.push_back({Ms(), Kind, Value});
    }
    std::vector<TEvent> Take() {
        std::lock_guard lock(FMutex);
        return std::exchange(FEvents, {});
    }
    bool Counted() const { return FCounted; }

private:
    void Run(Window W) {
        Display* d = XOpenDisplay(nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        XSyncCounter counter = 0;
        if (XSyncQueryExtension(d, &event, &error) && XSyncInitialize(d, &major, &minor)) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, W, XInternAtom(d, "_NET_WM_SYNC_REQUEST_COUNTER", False), 0, 2, False,
                                   XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
                count == 2)
                counter = reinterpret_cast<unsigned long*>(data)[1];
            if (data) XFree(data);
        }
        FCounted = counter != 0;
        XSelectInput(d, W, StructureNotifyMask);
        long last = -1;
        while (!FStop) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ConfigureNotify) Note(Configure, e.xconfigure.width);
            }
            if (counter) {
                XSyncValue v;
                if (XSyncQueryCounter(d, counter, &v) && XSyncValueLow32(v) != last) {
                    last = XSyncValueLow32(v);
                    if (last % 2 == 0) Note(Answer, last);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        XCloseDisplay(d);
    }

    std::atomic<bool> FStop{false};
    std::atomic<bool> FCounted{false};
    std::mutex FMutex;
    std::vector<TEvent> FEvents;
    std::thread FThread;
};

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: edge_drag_bench <window id> [--rounds N] [--step-ms MS] [--by PX] [--trace]\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    int rounds = 12, stepMs = 30, by = 40;
    bool trace = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--step-ms" && i + 1 < argc)
            stepMs = std::atoi(argv[++i]);
        else if (a == "--by" && i + 1 < argc)
            by = std::atoi(argv[++i]);
        else if (a == "--trace")
            trace = true;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    TWatch watch(window);
    int outward = 0, landed = 0;
    std::vector<double> answers;
    for (int round = 0; round < rounds; ++round) {
        const int toward = round % 2 ? -by : by;
        const TRect before = RectOf(d, window);
        const int x = before.X + before.Width - 3, y = before.Y + before.Height / 2;
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XFlush(d);
        Sleep(100);
        watch.Take();
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        Sleep(stepMs);
        for (int step = 1; step <= 8; ++step) {
            XTestFakeMotionEvent(d, -1, x + toward * step / 8, y, 0);
            XFlush(d);
            Sleep(stepMs);
        }
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        watch.Note(TWatch::Release);
        const int wanted = before.Width + toward;
        for (int i = 0; i < 300 && RectOf(d, window).Width != wanted; ++i)
            Sleep(5);
        Sleep(300);
        const int after = RectOf(d, window).Width;
        double configured = -1;
        for (const TWatch::TEvent& e : watch.Take()) {
            if (trace)
                std::printf("  %9.1f %s %ld\n", e.At,
                            e.Kind == TWatch::Configure ? "configure"
                            : e.Kind == TWatch::Answer  ? "answer"
                                                        : "release",
                            e.Value);
            if (e.Kind == TWatch::Configure) configured = e.At;
            if (e.Kind == TWatch::Answer && configured >= 0) {
                answers.push_back(e.At - configured);
                configured = -1;
            }
        }
        std::printf("round %2d %+d: %d -> %d%s\n", round, toward, before.Width, after,
                    after == wanted ? "" : " (short)");
        if (toward > 0) {
            ++outward;
            landed += after == wanted;
        }
        Sleep(300);
    }
    std::printf("outward drags that ended under the pointer: %d of %d\n", landed, outward);
    if (watch.Counted())
        std::printf("answers to %zu sizes: median %.0f ms, 90th %.0f ms, most %.0f ms\n", answers.size(),
                    Percentile(answers, 0.5), Percentile(answers, 0.9), Percentile(answers, 1.0));
    else
        std::printf("the window has no extended sync counter\n");
    XCloseDisplay(d);
    return 0;
}
