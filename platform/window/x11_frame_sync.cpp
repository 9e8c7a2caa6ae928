#include "platform/window/x11_frame_sync.h"

// Before X's headers: their macros share names with the layer's.
#include "platform/window/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace plat::x11 {

namespace {

// A 64-bit value of two 32-bit halves of a client message.
int64_t Value64(long Low, long High) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(High)) << 32) |
                                static_cast<uint32_t>(Low));
}

std::string Hex(unsigned long W) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", W);
    return text;
}

class TX11SyncConnection : public TFrameSyncServer {
public:
    TX11SyncConnection(Display* D, TX11Wm& Wm) : FDisplay(D), FWm(Wm) {
        if (XShmQueryExtension(D)) FCompletionEvent = XShmGetEventBase(D) + ShmCompletion;
    }
    const TWmAtoms& Atoms() override { return FWm.Atoms(); }
    int CompletionEvent() override { return FCompletionEvent; }
    void MakeCounters(XId W, XId& Basic, XId& Extended) override {
        XSyncValue zero;
        XSyncIntToValue(&zero, 0);
        Basic = XSyncCreateCounter(FDisplay, zero);
        Extended = XSyncCreateCounter(FDisplay, zero);
        unsigned long counters[2] = {Basic, Extended};
        XChangeProperty(FDisplay, W, Atoms().SyncRequestCounter, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(counters), 2);
        // Beside what SDL offers (closing, pings).
        Atom* had = nullptr;
        int count = 0;
        std::vector<Atom> protocols;
        if (XGetWMProtocols(FDisplay, W, &had, &count)) {
            protocols.assign(had, had + count);
            XFree(had);
        }
        if (std::find(protocols.begin(), protocols.end(), Atoms().SyncRequest) == protocols.end()) {
            protocols.push_back(Atoms().SyncRequest);
            XSetWMProtocols(FDisplay, W, protocols.data(), static_cast<int>(protocols.size()));
        }
    }
    void DestroyCounter(XId Counter) override { XSyncDestroyCounter(FDisplay, Counter); }
    void SetCounter(XId Counter, int64_t Value) override {
        XSyncValue v;
        XSyncIntsToValue(&v, static_cast<unsigned int>(Value & 0xFFFFFFFF), static_cast<int>(Value >> 32));
        XSyncSetCounter(FDisplay, Counter, v);
    }
    void Flush() override { XFlush(FDisplay); }
    unsigned long NextSerial() override { return NextRequest(FDisplay); }
    bool CompositorDraws() override { return FWm.Offers({Atoms().FrameDrawn}); }

private:
    Display* FDisplay;
    TX11Wm& FWm;
    int FCompletionEvent = -1;
};

} // namespace

std::unique_ptr<TFrameSyncServer> MakeX11FrameSyncServer(Display* D, TX11Wm& Wm) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(D, &event, &error) || !XSyncInitialize(D, &major, &minor)) return nullptr;
    return std::make_unique<TX11SyncConnection>(D, Wm);
}

void TX11FrameSync::Start(std::unique_ptr<TFrameSyncServer> Server, std::function<void(TXWindow)> PresentAgain,
                          std::function<void()> Resume) {
    FServer = std::move(Server);
    FPresentAgain = std::move(PresentAgain);
    FResume = std::move(Resume);
}

TX11FrameSync::~TX11FrameSync() {
    if (FTimer) KillTimer(nullptr, FTimer);
}

void TX11FrameSync::Attach(TXWindow W) {
    if (!FServer || FWindows.count(W)) return;
    TWindowSync& s = FWindows[W];
    FServer->MakeCounters(W, s.Basic, s.Extended);
}

void TX11FrameSync::Forget(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    FServer->DestroyCounter(it->second.Basic);
    FServer->DestroyCounter(it->second.Extended);
    FWindows.erase(it);
}

void TX11FrameSync::BeforeMap(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    TWindowSync& s = it->second;
    s.Mapped = true;
    s.OnScreen = false;
    s.RequestedWhileMapped = false;
    s.ToldUnanswered = false;
    s.GaveUpOn = -1;
    WaitAfresh(s);
    Started(W);
}

void TX11FrameSync::Unmapped(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    // A compositor draws no frame of a window it does not show.
    it->second.Mapped = false;
    WaitAfresh(it->second);
}

void TX11FrameSync::WindowManagerChanged(unsigned long Serial) {
    for (auto& [w, s] : FWindows) {
        // The one of now may well answer.
        s.Unanswered = false;
        if (After(s, Serial)) s.Awaited = -1;
    }
    if (FResume) FResume();
}

void TX11FrameSync::WaitAfresh(TWindowSync& S) {
    S.Awaited = -1;
    S.Unanswered = false;
}

bool TX11FrameSync::CompositorDraws() const {
    return FServer && FServer->CompositorDraws();
}

bool TX11FrameSync::OnScreen(TXWindow W) const {
    auto it = FWindows.find(W);
    return it != FWindows.end() && it->second.OnScreen;
}

bool TX11FrameSync::Waiting(TXWindow W, TWindowSync& S, uint64_t Now) {
    if (S.Awaited < 0 || S.Unanswered) return false;
    if (Now - S.AwaitedSince < kDrawnWaitMs) return true;
    // Not on the screen by this: the frame protocol alone says that.
    const int64_t frame = S.Awaited;
    S.Awaited = -1;
    S.Unanswered = true;
    ++FCounts.Unanswered;
    if (!S.ToldUnanswered) {
        S.ToldUnanswered = true;
        S.GaveUpOn = frame;
        S.GaveUpSince = S.AwaitedSince;
        WindowLayerDebugLog("window " + Hex(W) + ": the window manager offers _NET_WM_FRAME_DRAWN but drew frame " +
                            std::to_string(frame) + " in no " + std::to_string(kDrawnWaitMs) +
                            " ms; its frames go without waiting until it answers one");
    }
    return false;
}

bool TX11FrameSync::Fits(const TWindowSync& S, int Width, int Height, uint64_t Now) const {
    // A window on the screen is answered at the size of the configure that
    // follows the request, as GTK does: a window manager that took a frame
    // put before it for the new size (mutter) would show the old picture,
    // and the new part of the window empty or gone, at the new size.
    const bool sized = S.OwedSized ? Width == S.Width && Height == S.Height : !S.OnScreen;
    return Width <= 0 || sized || Now - S.OwedAt >= kSizeWaitMs;
}

bool TX11FrameSync::MayStart(TXWindow W, int Width, int Height) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return true;
    TWindowSync& s = it->second;
    const uint64_t now = GetTickCount64();
    // The window manager waits for this one: no earlier frame's answer is
    // waited for, only a picture at the size it asked for.
    if (Owed(s)) return Fits(s, Width, Height, now);
    return !CompositorDraws() || !Waiting(W, s, now);
}

void TX11FrameSync::Started(TXWindow W, int Width, int Height) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    TWindowSync& s = it->second;
    if (s.InFrame) return;
    // A frame of the old size answers nothing the window manager asked for a new one.
    s.FrameAnswers = Owed(s) && Fits(s, Width, Height, GetTickCount64());
    if (s.FrameAnswers) {
        s.OwedSince = 0;
        // From the value the window manager asked for, rounded up to even; odd while drawing.
        if (s.Requested >= 0) s.Value = std::max(s.Value, s.Requested + (s.Requested & 1));
        s.Requested = -1;
    }
    s.Value += (s.Value & 1) ? 2 : 1;
    s.InFrame = true;
    s.FrameFrom = FServer->NextSerial();
    FServer->SetCounter(s.Extended, s.Value);
}

void TX11FrameSync::Sent(TXWindow W, bool) {
    auto it = FWindows.find(W);
    // The server reads a put, from shared memory too, before any later
    // request: the counters that follow it tell a frame that is in, at once.
    if (it != FWindows.end()) Done(W, it->second);
}

void TX11FrameSync::Done(TXWindow, TWindowSync& S) {
    if (!S.InFrame) return;
    S.InFrame = false;
    ++S.Value;
    FServer->SetCounter(S.Extended, S.Value);
    if (S.FrameAnswers) {
        S.FrameAnswers = false;
        S.OwedSized = false;
        if (S.BasicRequested >= 0) {
            FServer->SetCounter(S.Basic, S.BasicRequested);
            S.BasicRequested = -1;
        }
        // A window manager that waited for it shows the window now.
        if (S.RequestedWhileMapped && S.Mapped && !CompositorDraws()) MarkOnScreen(S);
        S.RequestedWhileMapped = false;
    }
    if (S.Mapped && CompositorDraws()) {
        S.Awaited = S.Value;
        S.AwaitedSince = GetTickCount64();
        S.AwaitedFrom = S.FrameFrom;
        if (!S.Unanswered) ArmTimer();
    }
    FServer->Flush();
}

void TX11FrameSync::MarkOnScreen(TWindowSync& S) {
    if (S.OnScreen) return;
    S.OnScreen = true;
    ++FCounts.MapsSeen;
}

// One timer for all windows, at the first frame that stops being waited for
// (or the first picture of an old size that stops waiting for the new one);
// without it a picture held back would wait for the next event to come.
void TX11FrameSync::ArmTimer() {
    if (FTimer) return;
    uint64_t first = UINT64_MAX;
    for (auto& [w, s] : FWindows) {
        if (s.Awaited >= 0 && !s.Unanswered) first = std::min(first, s.AwaitedSince + kDrawnWaitMs);
        if (Owed(s)) first = std::min(first, s.OwedAt + kSizeWaitMs);
    }
    if (first == UINT64_MAX) return;
    const uint64_t now = GetTickCount64();
    const UINT wait = first > now ? static_cast<UINT>(first - now) : 1;
    FTimer = SetTimer(nullptr, 0, wait, [this](HWND, UINT, UINT_PTR, DWORD) { TimerFired(); });
}

void TX11FrameSync::TimerFired() {
    KillTimer(nullptr, FTimer);
    FTimer = 0;
    const uint64_t now = GetTickCount64();
    bool released = false;
    for (auto& [w, s] : FWindows) {
        if (s.Awaited >= 0 && !s.Unanswered && !Waiting(w, s, now)) released = true;
        if (Owed(s) && now - s.OwedAt >= kSizeWaitMs) released = true;
    }
    ArmTimer();
    if (released && FResume) FResume();
}

bool TX11FrameSync::HandleEvent(const XEvent& E) {
    if (!FServer) return false;
    if (E.type == UnmapNotify || E.type == ReparentNotify) {
        // The window manager took the window down or into another frame (one
        // that starts, or one that ends and hands it back) while the frame
        // was drawn: that frame may never be drawn.
        const XId w = E.type == UnmapNotify ? E.xunmap.window : E.xreparent.window;
        auto it = FWindows.find(w);
        if (it == FWindows.end() || !After(it->second, E.xany.serial)) return false;
        const bool held = it->second.Awaited >= 0 && !it->second.Unanswered;
        WaitAfresh(it->second);
        if (held && FResume) FResume();
        return false;
    }
    if (E.type == ConfigureNotify) {
        // The size a window manager's request came with follows the request.
        auto it = FWindows.find(E.xconfigure.window);
        if (it == FWindows.end()) return false;
        TWindowSync& s = it->second;
        s.Width = E.xconfigure.width;
        s.Height = E.xconfigure.height;
        if (Owed(s)) s.OwedSized = true;
        return false;
    }
    if (E.type == FServer->CompletionEvent()) {
        // The frame was done when it went; this only frees the picture's memory.
        const auto& c = reinterpret_cast<const XShmCompletionEvent&>(E);
        return FWindows.count(c.drawable) != 0;
    }
    if (E.type != ClientMessage || E.xclient.format != 32) return false;
    auto it = FWindows.find(E.xclient.window);
    if (it == FWindows.end()) return false;
    TWindowSync& s = it->second;
    const long* l = E.xclient.data.l;
    if (E.xclient.message_type == A().Protocols && static_cast<Atom>(l[0]) == A().SyncRequest) {
        const int64_t value = Value64(l[2], l[3]);
        if (l[4] != 0)
            s.Requested = value;
        else
            s.BasicRequested = value;
        s.RequestedWhileMapped = s.Mapped;
        // Its size comes with the next configure; no earlier frame's answer
        // holds the one that answers it.
        s.OwedSized = false;
        s.OwedAt = GetTickCount64();
        s.Awaited = -1;
        // Answered by the next frame at that size; drawn here once a turn
        // passed without one.
        s.OwedSince = FPumps + 1;
        ArmTimer();
        return true;
    }
    if (E.xclient.message_type == A().FrameDrawn) {
        ++FCounts.Drawn;
        // It answers again: frames wait for it again. A busy compositor
        // answers late rather than never (the first frame after a map of a
        // large window took up to 0.4 s under mutter on a loaded machine).
        if (s.GaveUpOn >= 0 && Value64(l[0], l[1]) >= s.GaveUpOn) {
            WindowLayerDebugLog("window " + Hex(E.xclient.window) + ": the window manager drew frame " +
                                std::to_string(s.GaveUpOn) + " after all, " +
                                std::to_string(GetTickCount64() - s.GaveUpSince) +
                                " ms after it went; its frames wait for it again");
            s.GaveUpOn = -1;
        }
        s.Unanswered = false;
        if (s.Mapped && Value64(l[0], l[1]) >= s.Awaited && s.Awaited >= 0) {
            s.Awaited = -1;
            MarkOnScreen(s);
        }
        // An older frame's answer: the latest one is waited for from when it went.
        if (s.Awaited >= 0) ArmTimer();
        return true;
    }
    // Its presentation offset, refresh interval and delay: we pace by the drawn frames alone.
    return E.xclient.message_type == A().FrameTimings;
}

void TX11FrameSync::SendOwed() {
    ++FPumps;
    for (auto& [w, s] : FWindows)
        // The back end pumps twice a turn (before and after its wait).
        if (s.OwedSince && s.OwedSince + 1 < FPumps && s.Mapped && !s.InFrame && FPresentAgain) FPresentAgain(w);
}

} // namespace plat::x11
