// A file manager's drag of files through XDND (version 5), made on a
// connection and a thread of its own so that the program's loop runs
// meanwhile: it offers text/uri-list to a window at a root point, drops when
// the window answers, serves the selection and keeps what the window said
// (whether it would take the drop, whether it took it).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// One XDND client message from ASource to ATarget: data.l[0] is the source,
// the others are the message's own.
inline void SendXdnd(Display* ADisplay, ::Window ATarget, ::Window ASource, Atom AType, long A1, long A2, long A3,
                     long A4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = ADisplay;
    e.xclient.window = ATarget;
    e.xclient.message_type = AType;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ASource);
    e.xclient.data.l[1] = A1;
    e.xclient.data.l[2] = A2;
    e.xclient.data.l[3] = A3;
    e.xclient.data.l[4] = A4;
    XSendEvent(ADisplay, ATarget, False, NoEventMask, &e);
    XFlush(ADisplay);
}

// Answers a request for the drag's selection: the URI list where it is
// asked for text/uri-list into a property, a refusal otherwise.
inline void AnswerUriList(Display* ADisplay, const XSelectionRequestEvent& R, Atom AUriList, const std::string& AUris) {
    XEvent answer{};
    answer.xselection.type = SelectionNotify;
    answer.xselection.requestor = R.requestor;
    answer.xselection.selection = R.selection;
    answer.xselection.target = R.target;
    answer.xselection.time = R.time;
    answer.xselection.property = 0;
    if (R.target == AUriList && R.property) {
        XChangeProperty(ADisplay, R.requestor, R.property, AUriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(AUris.data()), static_cast<int>(AUris.size()));
        answer.xselection.property = R.property;
    }
    XSendEvent(ADisplay, R.requestor, False, NoEventMask, &answer);
    XFlush(ADisplay);
}

class TXdndSource {
public:
    // Starts the drag of Files to the X window Target at the root point (X,
    // Y). BeforeDrop, when given, runs on the drag's thread once the target
    // answered the position, right before the drop (a hand moving on).
    TXdndSource(::Window Target, int X, int Y, std::vector<std::string> Files, std::function<void()> BeforeDrop = {})
        : FTarget(Target), FX(X), FY(Y), FFiles(std::move(Files)), FBeforeDrop(std::move(BeforeDrop)),
          FThread([this] { Run(); }) {}
    ~TXdndSource() {
        FStop = true;
        FThread.join();
    }
    TXdndSource(const TXdndSource&) = delete;
    TXdndSource& operator=(const TXdndSource&) = delete;

    // The target said it was done (XdndFinished), or the drag failed.
    bool Done() const { return FDone; }
    // XdndStatus: the target would take the drop.
    bool Accepted() const { return FAccepted; }
    // XdndFinished: the target took it.
    bool Finished() const { return FFinished; }
    // What went wrong, when the drag could not be made.
    std::string Error() const { return FDone ? FError : std::string(); }

private:
    void Run() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return Fail("no X display");
        const auto atom = [d](const char* Name) { return XInternAtom(d, Name, False); };
        const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
                   status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
                   selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
        const ::Window source = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                              CopyFromParent, 0, nullptr);
        XSetSelectionOwner(d, selection, source, CurrentTime);
        if (!AwareOf(d, aware)) {
            XCloseDisplay(d);
            return Fail("the target is not XdndAware");
        }
        const auto send = [&](Atom Type, long L1, long L2, long L3, long L4) {
            SendXdnd(d, FTarget, source, Type, L1, L2, L3, L4);
        };
        send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
        send(position, 0, (static_cast<long>(FX) << 16) | FY, CurrentTime, static_cast<long>(copy));
        std::string uris;
        for (const std::string& f : FFiles)
            uris += "file://" + f + "\r\n";
        bool dropped = false;
        while (!FStop && !FDone) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
                    FAccepted = (e.xclient.data.l[1] & 1) != 0;
                    dropped = true;
                    if (FBeforeDrop) FBeforeDrop();
                    send(drop, 0, CurrentTime, 0, 0);
                } else if (e.type == SelectionRequest) {
                    AnswerUriList(d, e.xselectionrequest, uriList, uris);
                } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                    FFinished = (e.xclient.data.l[1] & 1) != 0;
                    FDone = true;
                }
            }
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 50); // and FStop looked at again
        }
        XDestroyWindow(d, source);
        XCloseDisplay(d);
    }
    bool AwareOf(Display* D, Atom Aware) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool got = XGetWindowProperty(D, FTarget, Aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                                            &data) == Success &&
                         count == 1;
        if (data) XFree(data);
        return got;
    }
    void Fail(const std::string& Why) {
        FError = Why;
        FDone = true;
    }

    const ::Window FTarget;
    const int FX, FY;
    const std::vector<std::string> FFiles;
    const std::function<void()> FBeforeDrop;
    std::atomic<bool> FStop{false}, FDone{false}, FAccepted{false}, FFinished{false};
    std::string FError;
    std::thread FThread;
};

} // namespace test_support
