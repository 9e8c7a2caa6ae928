// When a window's first true picture is on the screen after its map: the
// program's main window, its first dialog (a warning box over the main window
// at start, from a settings file that cannot be read), and a GTK 3 window of
// the main window's size (gtk_resize_peer), each started ROUNDS times. From
// another X connection, the MapNotify of the window starts a sampling of the
// screen over its area (the root window, shared memory, every few ms); the
// last sample, 1.5 s on, is its true picture, and the time printed is that of
// the first sample that shows it (97 % of its pixels alike), in ms after the
// MapNotify came. Run under X (bench/map_picture_compare.sh runs it under
// each desktop and scale):
//   map_picture_bench PROGRAM GTK_PEER DPI [ROUNDS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point From) {
    return std::chrono::duration<double, std::milli>(TClock::now() - From).count();
}

constexpr int kStep = 4;           // every 4th pixel of every 4th row is compared
constexpr double kSampleMs = 1500; // how long the area is sampled after the map
constexpr double kAlike = 0.97;    // share of pixels alike to the true picture

struct TSample {
    double Ms = 0;
    std::vector<uint32_t> Pixels;
};

class TObserver {
public:
    TObserver() : FDisplay(XOpenDisplay(nullptr)) {
        if (!FDisplay) return;
        FRoot = DefaultRootWindow(FDisplay);
        XSelectInput(FDisplay, FRoot, SubstructureNotifyMask);
        FPidAtom = XInternAtom(FDisplay, "_NET_WM_PID", False);
        const int screen = DefaultScreen(FDisplay);
        FImage = XShmCreateImage(FDisplay, DefaultVisual(FDisplay, screen), DefaultDepth(FDisplay, screen), ZPixmap,
                                 nullptr, &FShm, DisplayWidth(FDisplay, screen), DisplayHeight(FDisplay, screen));
        if (!FImage || FImage->bits_per_pixel != 32) return;
        FShm.shmid = shmget(IPC_PRIVATE, size_t(FImage->bytes_per_line) * FImage->height, IPC_CREAT | 0600);
        FShm.shmaddr = FImage->data = static_cast<char*>(shmat(FShm.shmid, nullptr, 0));
        FShm.readOnly = False;
        XShmAttach(FDisplay, &FShm);
        shmctl(FShm.shmid, IPC_RMID, nullptr);
        XSync(FDisplay, False);
        FReady = true;
    }
    ~TObserver() {
        if (!FDisplay) return;
        if (FReady) {
            XShmDetach(FDisplay, &FShm);
            shmdt(FShm.shmaddr);
        }
        XCloseDisplay(FDisplay);
    }
    bool Ok() const { return FReady; }

    // Waits for the Nth managed (not override-redirect) window of Pid to be
    // mapped (N from 1), then samples its area. The ms of its true picture; -1
    // when none came in 30 s.
    double TimeToPicture(pid_t Pid, int Nth, std::string& Note) {
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        int seen = 0;
        while (TClock::now() < deadline) {
            while (XPending(FDisplay)) {
                XEvent e;
                XNextEvent(FDisplay, &e);
                if (e.type == CreateNotify) {
                    // Its own map is what the window's program hears of; the
                    // structure of a frame made for it by a window manager too.
                    XSelectInput(FDisplay, e.xcreatewindow.window, StructureNotifyMask | SubstructureNotifyMask);
                    continue;
                }
                if (e.type != MapNotify || e.xmap.override_redirect || e.xmap.event != e.xmap.window) continue;
                const auto mapped = TClock::now();
                if (PidOf(e.xmap.window) != Pid || ++seen < Nth) continue;
                return Sample(e.xmap.window, mapped, Note);
            }
            pollfd p{ConnectionNumber(FDisplay), POLLIN, 0};
            poll(&p, 1, 50);
        }
        return -1;
    }

private:
    long PidOf(Window W) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(FDisplay, W, FPidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    double Sample(Window W, TClock::time_point Mapped, std::string& Note) {
        Window child;
        int x = 0, y = 0;
        XWindowAttributes a;
        if (!XGetWindowAttributes(FDisplay, W, &a) || !XTranslateCoordinates(FDisplay, W, FRoot, 0, 0, &x, &y, &child))
            return -1;
        const int screenW = DisplayWidth(FDisplay, DefaultScreen(FDisplay));
        const int screenH = DisplayHeight(FDisplay, DefaultScreen(FDisplay));
        const int left = std::max(0, x), top = std::max(0, y);
        const int width = std::min(x + a.width, screenW) - left, height = std::min(y + a.height, screenH) - top;
        if (width <= 0 || height <= 0) return -1;
        // The screen-sized shared image, read as the area's (32-bit pixels).
        FImage->width = width;
        FImage->height = height;
        FImage->bytes_per_line = width * 4;
        std::vector<TSample> samples;
        while (MsSince(Mapped) < kSampleMs) {
            TSample s;
            XShmGetImage(FDisplay, FRoot, FImage, left, top, AllPlanes);
            s.Ms = MsSince(Mapped);
            for (int row = 0; row < height; row += kStep) {
                const auto* line = reinterpret_cast<const uint32_t*>(FImage->data + size_t(row) * width * 4);
                for (int col = 0; col < width; col += kStep)
                    s.Pixels.push_back(line[col] & 0xFFFFFF);
            }
            samples.push_back(std::move(s));
        }
        const std::vector<uint32_t>& truth = samples.back().Pixels;
        char text[96];
        std::snprintf(text, sizeof text, "%dx%d, %zu samples, first at %.1f ms", a.width, a.height, samples.size(),
                      samples.front().Ms);
        Note = text;
        const bool trace = std::getenv("PALLO_MAP_TRACE") != nullptr;
        double first = -1;
        for (const TSample& s : samples) {
            size_t alike = 0;
            for (size_t i = 0; i < truth.size(); ++i)
                alike += s.Pixels[i] == truth[i];
            if (trace) std::printf("  %.1f ms: %.3f\n", s.Ms, double(alike) / truth.size());
            if (first < 0 && alike >= kAlike * truth.size()) first = s.Ms;
            if (first >= 0 && !trace) break;
        }
        if (first >= 0) return first;
        return samples.back().Ms;
    }

    Display* FDisplay = nullptr;
    Window FRoot = 0;
    Atom FPidAtom = 0;
    XImage* FImage = nullptr;
    XShmSegmentInfo FShm{};
    bool FReady = false;
};

pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::pair<std::string, std::string>>& Env) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : Env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void End(pid_t Pid) {
    kill(Pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) return;
        usleep(100000);
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}

std::string Figures(std::vector<double> Ms) {
    if (Ms.empty()) return "none";
    std::sort(Ms.begin(), Ms.end());
    std::string out;
    char text[32];
    for (double m : Ms) {
        std::snprintf(text, sizeof text, "%s%.0f", out.empty() ? "" : " ", m);
        out += text;
    }
    std::snprintf(text, sizeof text, " (median %.0f)", Ms[Ms.size() / 2]);
    return out + text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGRAM GTK_PEER DPI [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1], peer = argv[2];
    const int dpi = std::atoi(argv[3]);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::string home = std::filesystem::temp_directory_path() / ("pallo-map-bench-" + std::to_string(getpid()));
    std::vector<double> main, dialog, gtk;
    int width = 0, height = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const bool warned : {false, true}) {
            std::filesystem::remove_all(home);
            std::filesystem::create_directories(home + "/run");
            std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
            // A settings "file" that is a folder cannot be read: the program
            // says so in a message box over its main window as it starts.
            if (warned) std::filesystem::create_directories(home + "/config/Pallo Video Converter/Config.ini");
            TObserver observer;
            if (!observer.Ok()) {
                std::fprintf(stderr, "no X display with shared memory and 32-bit pixels\n");
                return 1;
            }
            const pid_t pid = Spawn({program}, {{"HOME", home},
                                                {"XDG_CONFIG_HOME", home + "/config"},
                                                {"XDG_CACHE_HOME", home + "/cache"},
                                                {"XDG_RUNTIME_DIR", home + "/run"},
                                                {"SDL_AUDIODRIVER", "dummy"}});
            std::string note;
            const double ms = observer.TimeToPicture(pid, warned ? 2 : 1, note);
            std::printf("round %d, program %s: %.1f ms (%s)\n", round + 1, warned ? "message box" : "main window", ms,
                        note.c_str());
            std::fflush(stdout);
            if (ms >= 0) (warned ? dialog : main).push_back(ms);
            if (!warned && std::sscanf(note.c_str(), "%dx%d", &width, &height) != 2) width = height = 0;
            End(pid);
        }
        if (width <= 0) continue;
        const int scale = std::max(1, dpi / 96);
        TObserver observer;
        const pid_t pid = Spawn({peer, "150", "120", std::to_string(width / scale), std::to_string(height / scale)},
                                {{"GDK_SCALE", std::to_string(scale)}});
        std::string note;
        const double ms = observer.TimeToPicture(pid, 1, note);
        std::printf("round %d, GTK 3: %.1f ms (%s)\n", round + 1, ms, note.c_str());
        std::fflush(stdout);
        if (ms >= 0) gtk.push_back(ms);
        End(pid);
    }
    std::filesystem::remove_all(home);
    std::printf("main window: %s\nmessage box: %s\nGTK 3: %s\n", Figures(main).c_str(), Figures(dialog).c_str(),
                Figures(gtk).c_str());
    return 0;
}
