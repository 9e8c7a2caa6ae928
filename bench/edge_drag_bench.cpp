// Drags a window's edges through the window manager as a user does and tells
// how the window kept up: a press 3 pixels inside the right edge, the bottom
// edge or the corner between them, the pointer 40 pixels outward in 8 steps
// (fast: 30 ms apart; slow: 120 ms), the release; then the same back inward.
// For each drag: whether the window ended under the pointer (at the size the
// window's smallest and largest sizes allow), and with --picture how long
// after the release the screen, sampled along lines across the window and
// its new edges, still showed something other than the picture it settles
// on. For each size the window manager gave it: the time from the configure
// to the window's answer on its sync counter, which the window manager waits
// for before it sizes the window again. Run it on the program's window, on a
// GTK 3 window (gtk_resize_peer) and a plain Xlib one (xlib_resize_peer) of
// the same size in one desktop: bench/edge_drag_compare.sh does all three.
// Usage: edge_drag_bench <window id> [--rounds N] [--edges right,bottom,corner]
//          [--speeds 30,120] [--by PX] [--picture] [--trace]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
                count >= 1) {
                // The extended counter where there is one: even once a frame is in.
                FExtended = count >= 2;
                counter = reinterpret_cast<unsigned long*>(data)[FExtended ? 1 : 0];
            }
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
                    if (!FExtended || last % 2 == 0) Note(Answer, last);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        XCloseDisplay(d);
    }

    std::atomic<bool> FStop{false};
    std::atomic<bool> FCounted{false};
    bool FExtended = false;
    std::mutex FMutex;
    std::vector<TEvent> FEvents;
    std::thread FThread;
};

// What the screen shows along a few lines, sampled from the X server on a
// connection and a thread of its own as fast as it answers.
class TScreenLines {
public:
    struct TLine {
        int X, Y, Width, Height; // a row (Height 1) or a column (Width 1)
    };
    struct TSample {
        double At;
        std::vector<uint32_t> Pixels;
    };
    explicit TScreenLines(std::vector<TLine> Lines) : FLines(std::move(Lines)), FThread([this] { Run(); }) {}
    ~TScreenLines() { Stop(); }
    std::vector<TSample> Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        return std::move(FSamples);
    }

private:
    void Run() {
        Display* d = XOpenDisplay(nullptr);
        const Window root = DefaultRootWindow(d);
        while (!FStop) {
            TSample s;
            for (const TLine& l : FLines) {
                XImage* image = XGetImage(d, root, l.X, l.Y, static_cast<unsigned>(l.Width),
                                          static_cast<unsigned>(l.Height), AllPlanes, ZPixmap);
                if (!image) continue;
                for (int y = 0; y < l.Height; ++y)
                    for (int x = 0; x < l.Width; ++x)
                        s.Pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
                XDestroyImage(image);
            }
            s.At = Ms();
            FSamples.push_back(std::move(s));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        XCloseDisplay(d);
    }
    std::vector<TLine> FLines;
    std::atomic<bool> FStop{false};
    std::vector<TSample> FSamples;
    std::thread FThread;
};

// From how many ms after Released the samples showed what they ended on
// (-1: they never settled, the last few differing); the samples taken
// before the release do not count.
double RightFrom(const std::vector<TScreenLines::TSample>& Samples, double Released) {
    if (Samples.size() < 4) return -1;
    const std::vector<uint32_t>& last = Samples.back().Pixels;
    size_t first = Samples.size() - 1;
    while (first > 0 && Samples[first - 1].Pixels == last)
        --first;
    if (Samples.size() - first < 4) return -1;
    return first == 0 || Samples[first - 1].At < Released ? 0 : Samples[first - 1].At - Released;
}

// For --trace: where each sample after the release differed from the last
// (the first and last differing pixel along the lines, as offsets).
void Differences(const std::vector<TScreenLines::TSample>& Samples, double Released) {
    if (Samples.empty()) return;
    const std::vector<uint32_t>& last = Samples.back().Pixels;
    for (const TScreenLines::TSample& s : Samples) {
        if (s.At < Released || s.Pixels.size() != last.size()) continue;
        size_t first = last.size(), final = 0, count = 0;
        for (size_t i = 0; i < last.size(); ++i)
            if (s.Pixels[i] != last[i]) {
                first = std::min(first, i);
                final = i;
                ++count;
            }
        if (count) std::printf("    %6.1f ms: %zu pixels differ, %zu..%zu\n", s.At - Released, count, first, final);
    }
}

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

std::string Figures(const std::vector<double>& V) {
    if (V.empty()) return "none";
    char text[96];
    std::snprintf(text, sizeof text, "median %.0f ms, 90th %.0f ms, most %.0f ms (%zu)", Percentile(V, 0.5),
                  Percentile(V, 0.9), Percentile(V, 1.0), V.size());
    return text;
}

struct TEdge {
    const char* Name;
    int DX, DY;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: edge_drag_bench <window id> [--rounds N] [--edges right,bottom,corner] "
                             "[--speeds 30,120] [--by PX] [--picture] [--trace]\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    int rounds = 12, by = 40;
    bool trace = false, picture = false;
    std::vector<TEdge> edges{{"right", 1, 0}};
    std::vector<int> speeds{30};
    const auto list = [](const std::string& A) {
        std::vector<std::string> out;
        for (size_t from = 0; from <= A.size();) {
            const size_t comma = std::min(A.find(',', from), A.size());
            out.push_back(A.substr(from, comma - from));
            from = comma + 1;
        }
        return out;
    };
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if ((a == "--step-ms" || a == "--speeds") && i + 1 < argc) {
            speeds.clear();
            for (const std::string& v : list(argv[++i]))
                speeds.push_back(std::atoi(v.c_str()));
        } else if (a == "--edges" && i + 1 < argc) {
            edges.clear();
            for (const std::string& v : list(argv[++i])) {
                if (v == "right") edges.push_back({"right", 1, 0});
                if (v == "bottom") edges.push_back({"bottom", 0, 1});
                if (v == "corner") edges.push_back({"corner", 1, 1});
            }
        } else if (a == "--by" && i + 1 < argc)
            by = std::atoi(argv[++i]);
        else if (a == "--trace")
            trace = true;
        else if (a == "--picture")
            picture = true;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    // The sizes the window allows: a drag ends under the pointer within them.
    int minW = 1, minH = 1, maxW = 1 << 15, maxH = 1 << 15, incW = 1, incH = 1, baseW = 0, baseH = 0;
    {
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(d, window, &hints, &supplied)) {
            if (hints.flags & PMinSize) minW = hints.min_width, minH = hints.min_height;
            if (hints.flags & PMaxSize) maxW = hints.max_width, maxH = hints.max_height;
            if (hints.flags & PResizeInc) incW = std::max(1, hints.width_inc), incH = std::max(1, hints.height_inc);
            if (hints.flags & PBaseSize) baseW = hints.base_width, baseH = hints.base_height;
        }
    }
    // A size the window takes: within its bounds, in its steps (GTK at 200 % takes even sizes).
    const auto allowed = [](int Size, int Min, int Max, int Base, int Inc) {
        Size = std::clamp(Size, Min, Max);
        return Size - (Size - Base) % Inc;
    };
    const int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
    TWatch watch(window);
    int drags = 0, landed = 0, outward = 0, outwardLanded = 0;
    std::vector<double> answers, grownRight, shrunkRight;
    int grownUnsettled = 0, shrunkUnsettled = 0;
    for (int round = 0; round < rounds; ++round)
        for (const TEdge& edge : edges)
            for (const int stepMs : speeds)
                for (const int toward : {by, -by}) {
                    const TRect before = RectOf(d, window);
                    const int x = edge.DX ? before.X + before.Width - 3 : before.X + before.Width / 2;
                    const int y = edge.DY ? before.Y + before.Height - 3 : before.Y + before.Height / 2;
                    const int wantedW = allowed(before.Width + edge.DX * toward, minW, maxW, baseW, incW);
                    const int wantedH = allowed(before.Height + edge.DY * toward, minH, maxH, baseH, incH);
                    XTestFakeMotionEvent(d, -1, x, y, 0);
                    XFlush(d);
                    Sleep(100);
                    watch.Take();
                    XTestFakeButtonEvent(d, 1, True, 0);
                    XFlush(d);
                    Sleep(stepMs);
                    for (int step = 1; step <= 8; ++step) {
                        XTestFakeMotionEvent(d, -1, x + edge.DX * toward * step / 8, y + edge.DY * toward * step / 8,
                                             0);
                        XFlush(d);
                        Sleep(stepMs);
                    }
                    // Lines across the window and past its edges, old and new: the caption, the
                    // middle and near the far side, each way.
                    std::unique_ptr<TScreenLines> lines;
                    if (picture) {
                        const int w = std::min(before.Width, wantedW), h = std::min(before.Height, wantedH);
                        const int left = std::max(0, before.X - 4), top = std::max(0, before.Y - 4);
                        const int right = std::min(screenW, before.X + std::max(before.Width, wantedW) + 20);
                        const int bottom = std::min(screenH, before.Y + std::max(before.Height, wantedH) + 20);
                        std::vector<TScreenLines::TLine> l;
                        for (const int at : {before.Y + 12, before.Y + h / 2, before.Y + h - 12})
                            l.push_back({left, at, right - left, 1});
                        for (const int at : {before.X + 12, before.X + w / 2, before.X + w - 12})
                            l.push_back({at, top, 1, bottom - top});
                        lines = std::make_unique<TScreenLines>(std::move(l));
                    }
                    XTestFakeButtonEvent(d, 1, False, 0);
                    XFlush(d);
                    const double released = Ms();
                    // On the steady clock, to set beside a log of the window's own.
                    if (trace)
                        std::printf("  released at %lld ms\n",
                                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               Clock::now().time_since_epoch())
                                                               .count()));
                    watch.Note(TWatch::Release);
                    const auto settled = [&] {
                        const TRect r = RectOf(d, window);
                        return r.Width == wantedW && r.Height == wantedH;
                    };
                    for (int i = 0; i < 300 && !settled(); ++i)
                        Sleep(5);
                    // The screen a while after the size: what the picture settles on.
                    Sleep(picture ? std::max(300, 1000 - static_cast<int>(Ms() - released)) : 300);
                    const TRect after = RectOf(d, window);
                    const bool exact = after.Width == wantedW && after.Height == wantedH;
                    double right = -1;
                    if (lines) {
                        const std::vector<TScreenLines::TSample> samples = lines->Stop();
                        right = RightFrom(samples, released);
                        if (trace) Differences(samples, released);
                        const bool grew = toward > 0;
                        if (right < 0)
                            ++(grew ? grownUnsettled : shrunkUnsettled);
                        else
                            (grew ? grownRight : shrunkRight).push_back(right);
                    }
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
                    std::string shown;
                    if (picture)
                        shown = right < 0 ? "; the picture never settled"
                                          : "; the picture right from " + std::to_string(std::lround(right)) + " ms";
                    std::printf("round %d %s %+d every %d ms: %dx%d -> %dx%d%s%s\n", round, edge.Name, toward, stepMs,
                                before.Width, before.Height, after.Width, after.Height, exact ? "" : " (short)",
                                shown.c_str());
                    std::fflush(stdout);
                    ++drags;
                    landed += exact;
                    if (toward > 0) {
                        ++outward;
                        outwardLanded += exact;
                    }
                    Sleep(300);
                }
    std::printf("drags that ended under the pointer: %d of %d (outward %d of %d)\n", landed, drags, outwardLanded,
                outward);
    if (picture) {
        std::printf("picture right after the release, growing drags: %s%s\n", Figures(grownRight).c_str(),
                    grownUnsettled ? (", " + std::to_string(grownUnsettled) + " never settled").c_str() : "");
        std::printf("picture right after the release, shrinking drags: %s%s\n", Figures(shrunkRight).c_str(),
                    shrunkUnsettled ? (", " + std::to_string(shrunkUnsettled) + " never settled").c_str() : "");
    }
    if (watch.Counted())
        std::printf("answers to %zu sizes: %s\n", answers.size(), Figures(answers).c_str());
    else
        std::printf("the window has no sync counter\n");
    XCloseDisplay(d);
    return 0;
}
