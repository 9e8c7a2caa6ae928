// Runs the built program as a user would under the test's X server: a temp
// HOME with its own config and runtime folders, PALLO_READY_FD on a pipe, real
// input through XTEST and screenshots of the root window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/image_file.h"

// Last: X's macros share names with the test framework's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/xdnd_source.h"
#undef None

namespace test_support {

class TAppProcess {
public:
    // AHome: the user's home for this run (config and runtime folders inside).
    TAppProcess(const std::string& AProgram, const std::string& AHome) : FProgram(AProgram), FHome(AHome) {
        std::filesystem::create_directories(AHome + "/config");
        std::filesystem::create_directories(AHome + "/run");
        std::filesystem::permissions(AHome + "/run", std::filesystem::perms::owner_all);
    }
    ~TAppProcess() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        if (FReadFd >= 0) close(FReadFd);
    }

    std::string ConfigFolder() const { return FHome + "/config/Pallo Video Converter/"; }

    // The program's environment differs from the test's in AName (unset when
    // AValue is null); set before Start.
    void SetEnv(const std::string& AName, const char* AValue) { FEnv.emplace_back(AName, AValue ? AValue : ""); }
    // The program's stderr goes to AFile; set before Start.
    void SetStderrFile(const std::string& AFile) { FStderrFile = AFile; }

    void Start() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        FPid = fork();
        ASSERT_GE(FPid, 0);
        if (FPid == 0) {
            fcntl(fds[1], F_SETFD, 0); // the program inherits the write end
            close(fds[0]);
            setenv("HOME", FHome.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (FHome + "/config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (FHome + "/run").c_str(), 1);
            setenv("PALLO_READY_FD", std::to_string(fds[1]).c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            for (const auto& [name, value] : FEnv)
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            if (!FStderrFile.empty()) {
                const int err = open(FStderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) dup2(err, 2);
            }
            execl(FProgram.c_str(), FProgram.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FReadFd = fds[0];
    }

    // True once the program wrote its ready line; false when it ended or the time ran out.
    bool WaitReady(int TimeoutMs = 30000) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{FReadFd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[64];
            const ssize_t n = read(FReadFd, buf, sizeof buf);
            if (n <= 0) return false; // closed without a line
            got.append(buf, static_cast<size_t>(n));
            if (got.find('\n') != std::string::npos) return got == "ready\n";
        }
        return false;
    }

    void Signal(int ASignal) {
        if (FPid > 0) kill(FPid, ASignal);
    }

    // The exit code once the program ended within the time, else nullopt.
    std::optional<int> WaitExit(int TimeoutMs = 30000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t r = waitpid(FPid, &status, WNOHANG);
            if (r == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000); // a child's end raises no event we can wait on here
        }
        return std::nullopt;
    }

private:
    std::string FProgram, FHome, FStderrFile;
    std::vector<std::pair<std::string, std::string>> FEnv;
    pid_t FPid = -1;
    int FReadFd = -1;
};

// The X server of the test: top-level windows, clicks and the screen as a PNG.
class TX11Screen {
public:
    TX11Screen() : FDisplay(XOpenDisplay(nullptr)) {}
    ~TX11Screen() {
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    Display* Dpy() const { return FDisplay; }

    // Viewable top-level windows named AName (any name when AAny): their
    // screen rectangles.
    std::vector<XRectangle> WindowsNamed(const std::string& AName, bool AAny = false) {
        std::vector<XRectangle> out;
        Window root = DefaultRootWindow(FDisplay), parent, *kids = nullptr;
        unsigned n = 0;
        // A window can go between the tree's answer and the questions about
        // it: its errors are expected and must not end the test.
        XSync(FDisplay, False);
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (!XQueryTree(FDisplay, root, &root, &parent, &kids, &n)) n = 0;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            char* name = nullptr;
            if (!XGetWindowAttributes(FDisplay, kids[i], &a) || a.map_state != IsViewable) continue;
            const bool named = XFetchName(FDisplay, kids[i], &name) && name;
            if (AAny || (named && AName == name))
                out.push_back({static_cast<short>(a.x), static_cast<short>(a.y), static_cast<unsigned short>(a.width),
                               static_cast<unsigned short>(a.height)});
            if (name) XFree(name);
        }
        if (kids) XFree(kids);
        XSync(FDisplay, False);
        XSetErrorHandler(previous);
        return out;
    }

    void Click(int X, int Y) {
        XTestFakeMotionEvent(FDisplay, -1, X, Y, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        XFlush(FDisplay);
    }

    // The first viewable top-level window named AName; 0 when none.
    Window WindowNamed(const std::string& AName) {
        Window found = 0;
        Window root = DefaultRootWindow(FDisplay), parent, *kids = nullptr;
        unsigned n = 0;
        XSync(FDisplay, False);
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (!XQueryTree(FDisplay, root, &root, &parent, &kids, &n)) n = 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            char* name = nullptr;
            if (XGetWindowAttributes(FDisplay, kids[i], &a) && a.map_state == IsViewable &&
                XFetchName(FDisplay, kids[i], &name) && name) {
                if (AName == name) found = kids[i];
                XFree(name);
            }
        }
        if (kids) XFree(kids);
        XSync(FDisplay, False);
        XSetErrorHandler(previous);
        return found;
    }

    // Drops AFiles on window ATarget at the screen point (X, Y) as a file
    // manager does: the pointer goes there, then the XDND exchange offers
    // "text/uri-list". True once the window has said it finished the drop.
    bool DropFiles(Window ATarget, const std::vector<std::string>& AFiles, int X, int Y, int TimeoutMs = 20000) {
        auto atom = [this](const char* AName) { return XInternAtom(FDisplay, AName, False); };
        const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
                   drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
                   copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
        std::string uris;
        for (const std::string& f : AFiles)
            uris += "file://" + f + "\r\n";
        const Window source = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(FDisplay, source, PropertyChangeMask);
        XSetSelectionOwner(FDisplay, selection, source, CurrentTime);
        XTestFakeMotionEvent(FDisplay, -1, X, Y, CurrentTime);
        auto send = [&](Atom AType, long A1, long A2, long A3, long A4) {
            SendXdnd(FDisplay, ATarget, source, AType, A1, A2, A3, A4);
        };
        // Serves the selection while waiting for a client message of AType.
        auto await = [&](Atom AType) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
            while (std::chrono::steady_clock::now() < until) {
                if (!XPending(FDisplay)) {
                    pollfd p{ConnectionNumber(FDisplay), POLLIN, 0};
                    poll(&p, 1, 100);
                    continue;
                }
                XEvent e;
                XNextEvent(FDisplay, &e);
                if (e.type == ClientMessage && e.xclient.message_type == AType) return true;
                if (e.type == SelectionRequest) AnswerUriList(FDisplay, e.xselectionrequest, uriList, uris);
            }
            return false;
        };
        send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
        send(position, 0, (static_cast<long>(X) << 16) | Y, CurrentTime, static_cast<long>(copy));
        bool ok = await(status);
        if (ok) {
            send(drop, 0, CurrentTime, 0, 0);
            ok = await(finished);
        }
        XDestroyWindow(FDisplay, source);
        XFlush(FDisplay);
        return ok;
    }

    // The colour of one screen pixel, 0xRRGGBB.
    uint32_t PixelAt(int X, int Y) {
        XImage* img = XGetImage(FDisplay, DefaultRootWindow(FDisplay), X, Y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const auto c = static_cast<uint32_t>(XGetPixel(img, 0, 0) & 0xFFFFFF);
        XDestroyImage(img);
        return c;
    }

    // The whole screen, opaque, into Out; false when it cannot be read.
    bool Picture(plat::TBitmap32& Out) {
        Window root = DefaultRootWindow(FDisplay);
        XWindowAttributes a;
        XGetWindowAttributes(FDisplay, root, &a);
        XImage* img = XGetImage(FDisplay, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return false;
        Out.SetSize(a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                Out.Pixel(x, y) = 0xFF000000u | static_cast<uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF);
        XDestroyImage(img);
        return true;
    }

    void Shot(const std::string& AFile) {
        plat::TBitmap32 bmp;
        if (Picture(bmp)) plat::SavePngToFile(bmp, AFile);
    }

private:
    Display* FDisplay;
};

} // namespace test_support
