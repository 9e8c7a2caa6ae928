#include <cstdio>
#include <cstdlib>
#include "platform/window/x11_frame_sync.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/sync.h>

#include <algorithm>

#include "platform/window/x11_wm.h"

namespace plat::x11 {

namespace {

// A 64-bit value of two 32-bit halves of a client message.
int64_t Value64(long Low, long High) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(High)) << 32) |
                                static_cast<uint32_t>(Low));
}

} // namespace

void TX11FrameSync::Start(Display* D, TX11Wm& Wm, std::function<void(TXWindow)> PresentAgain) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(D, &event, &error) || !XSyncInitialize(D, &major, &minor)) return;
    FDisplay = D;
    FWm = &Wm;
    FPresentAgain = std::move(PresentAgain);
    if (XShmQueryExtension(D)) FCompletionEvent = XShmGetEventBase(D) + ShmCompletion;
}

void TX11FrameSync::Attach(TXWindow W) {
    if (!FDisplay || FWindows.count(W)) return;
    TWindowSync& s = FWindows[W];
    XSyncValue zero;
    XSyncIntToValue(&zero, 0);
    s.Basic = XSyncCreateCounter(FDisplay, zero);
    s.Extended = XSyncCreateCounter(FDisplay, zero);
    unsigned long counters[2] = {s.Basic, s.Extended};
    XChangeProperty(FDisplay, W, A().SyncRequestCounter, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(counters), 2);
    // Beside what SDL offers (closing, pings).
    Atom* had = nullptr;
    int count = 0;
    std::vector<Atom> protocols;
    if (XGetWMProtocols(FDisplay, W, &had, &count)) {
        protocols.assign(had, had + count);
        XFree(had);
    }
    if (std::find(protocols.begin(), protocols.end(), A().SyncRequest) == protocols.end()) {
        protocols.push_back(A().SyncRequest);
        XSetWMProtocols(FDisplay, W, protocols.data(), static_cast<int>(protocols.size()));
    }
}

void TX11FrameSync::Forget(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    XSyncDestroyCounter(FDisplay, it->second.Basic);
    XSyncDestroyCounter(FDisplay, it->second.Extended);
    FWindows.erase(it);
}

void TX11FrameSync::BeforeMap(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    TWindowSync& s = it->second;
    if (getenv("FSDEBUG")) fprintf(stderr, "FSDEBUG map %lx\n", W);
    s.Mapped = true;
    s.OnScreen = false;
    s.Awaited = -1;
    s.RequestedWhileMapped = false;
    Started(W);
}

void TX11FrameSync::Unmapped(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    // A compositor draws no frame of a window it does not show.
    it->second.Mapped = false;
    it->second.Awaited = -1;
}

bool TX11FrameSync::CompositorDraws() const {
    return FWm && FWm->Offers({A().FrameDrawn});
}

bool TX11FrameSync::OnScreen(TXWindow W) const {
    auto it = FWindows.find(W);
    return it != FWindows.end() && it->second.OnScreen;
}

bool TX11FrameSync::MayStart(TXWindow W) {
    auto it = FWindows.find(W);
    return it == FWindows.end() || it->second.Awaited < 0 || !CompositorDraws();
}

void TX11FrameSync::Started(TXWindow W) {
    auto it = FWindows.find(W);
    if (it == FWindows.end()) return;
    TWindowSync& s = it->second;
    s.OwedSince = 0;
    if (s.InFrame) return;
    // From the value the window manager asked for, rounded up to even; odd while drawing.
    if (s.Requested >= 0) s.Value = std::max(s.Value, s.Requested + (s.Requested & 1));
    s.Requested = -1;
    s.Value += (s.Value & 1) ? 2 : 1;
    s.InFrame = true;
    SetCounter(s.Extended, s.Value);
}

void TX11FrameSync::Sent(TXWindow W, bool CompletionComes) {
    auto it = FWindows.find(W);
    // A plain put is read before any later request: the frame is in.
    if (it != FWindows.end() && !CompletionComes) Done(W, it->second);
}

void TX11FrameSync::Done(TXWindow W, TWindowSync& S) {
    if (getenv("FSDEBUG")) fprintf(stderr, "FSDEBUG done %lx value %lld basicreq %lld mapped %d inframe %d\n", W, (long long)S.Value, (long long)S.BasicRequested, S.Mapped, S.InFrame);
    if (!S.InFrame) return;
    S.InFrame = false;
    ++S.Value;
    SetCounter(S.Extended, S.Value);
    if (S.BasicRequested >= 0) {
        SetCounter(S.Basic, S.BasicRequested);
        S.BasicRequested = -1;
        // A window manager that waited for it shows the window now.
        if (S.RequestedWhileMapped && S.Mapped && !CompositorDraws()) MarkOnScreen(S);
        S.RequestedWhileMapped = false;
    }
    if (S.Mapped && CompositorDraws()) S.Awaited = S.Value;
    XFlush(FDisplay);
}

void TX11FrameSync::MarkOnScreen(TWindowSync& S) {
    if (S.OnScreen) return;
    S.OnScreen = true;
    ++FCounts.MapsSeen;
}

bool TX11FrameSync::HandleEvent(const XEvent& E) {
    if (!FDisplay) return false;
    if (E.type == FCompletionEvent) {
        const auto& c = reinterpret_cast<const XShmCompletionEvent&>(E);
        auto it = FWindows.find(c.drawable);
        if (it == FWindows.end()) return false;
        Done(it->first, it->second);
        return true;
    }
    if (E.type != ClientMessage || E.xclient.format != 32) return false;
    auto it = FWindows.find(E.xclient.window);
    if (it == FWindows.end()) return false;
    TWindowSync& s = it->second;
    const long* l = E.xclient.data.l;
    if (E.xclient.message_type == A().Protocols && static_cast<Atom>(l[0]) == A().SyncRequest) {
        const int64_t value = Value64(l[2], l[3]);
        if (getenv("FSDEBUG")) fprintf(stderr, "FSDEBUG req %lx value %lld ext %ld mapped %d inframe %d onscreen %d\n", it->first, (long long)value, l[4], s.Mapped, s.InFrame, s.OnScreen);
        if (l[4] != 0)
            s.Requested = value;
        else
            s.BasicRequested = value;
        s.RequestedWhileMapped = s.Mapped;
        // Answered by the next frame; drawn here once a turn passed without one.
        s.OwedSince = FPumps + 1;
        return true;
    }
    if (E.xclient.message_type == A().FrameDrawn) {
        ++FCounts.Drawn;
        if (s.Mapped && Value64(l[0], l[1]) >= s.Awaited && s.Awaited >= 0) {
            s.Awaited = -1;
            MarkOnScreen(s);
        }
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

void TX11FrameSync::SetCounter(unsigned long Counter, int64_t Value) {
    XSyncValue v;
    XSyncIntsToValue(&v, static_cast<unsigned int>(Value & 0xFFFFFFFF), static_cast<int>(Value >> 32));
    XSyncSetCounter(FDisplay, Counter, v);
}

} // namespace plat::x11
