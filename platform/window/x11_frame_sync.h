// The frame protocol of compositing window managers for the SDL back end's
// managed windows, as GTK 3 speaks it for its X11 windows. Each window has
// two XSync counters in _NET_WM_SYNC_REQUEST_COUNTER and _NET_WM_SYNC_REQUEST
// in its WM_PROTOCOLS: the extended counter is odd while a frame is being
// drawn (from before its first put, and from before the map until the first
// picture is in) and even once the server has read the frame's pixels (the
// put's completion event); the basic counter answers the window manager's
// _NET_WM_SYNC_REQUEST with the frame that follows it. A window manager that
// offers _NET_WM_FRAME_DRAWN (mutter) says when it drew a frame: the first
// such answer after a map is the sign that the window is on the screen, and
// until a frame is drawn the next one waits (the presents keep their changes
// meanwhile). One that answers only the request (KWin) shows the window once
// the frame after its request is in: that is the sign there. Override-
// redirect windows (popups, menus, hints) take no part. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/window/x11_present.h"
#include "platform/window/x11_wm.h"

namespace plat::x11 {

class TX11FrameSync : public TX11Presenter::IFrameListener {
public:
    using TXWindow = unsigned long;

    // Needs the XSync extension (Available says whether it is there); Wm
    // tells whether the window manager offers _NET_WM_FRAME_DRAWN.
    // PresentAgain sends a window's last picture again as a frame (one the
    // window manager asked for that nothing else drew).
    void Start(_XDisplay* D, TX11Wm& Wm, std::function<void(TXWindow)> PresentAgain);
    bool Available() const { return FDisplay != nullptr; }

    // A managed window takes part (before its first map): its counters and protocol.
    void Attach(TXWindow W);
    // The window is going: its counters go with it.
    void Forget(TXWindow W);
    // About to be mapped: a frame is begun, so that the window manager shows
    // it only once its picture is in.
    void BeforeMap(TXWindow W);
    void Unmapped(TXWindow W);

    // An event of the connection: the window manager's requests and answers,
    // and the completion of our puts. True when it was the protocol's.
    bool HandleEvent(const _XEvent& E);
    // After each batch of events: the frames owed to the window manager's
    // requests that nothing drew in the turn since.
    void SendOwed();

    // Whether the window manager says when a frame is drawn (_NET_WM_FRAME_DRAWN).
    bool CompositorDraws() const;
    // Whether a frame of the window is known to be on the screen since its map.
    bool OnScreen(TXWindow W) const;

    // IFrameListener
    bool MayStart(TXWindow W) override;
    void Started(TXWindow W) override;
    void Sent(TXWindow W, bool CompletionComes) override;

    // What the window managers answered so far (for tests and benches): frames
    // they said they drew, and maps whose window they showed by the protocol.
    struct TCounts {
        uint64_t Drawn = 0, MapsSeen = 0;
    };
    TCounts Counts() const { return FCounts; }

private:
    struct TWindowSync {
        unsigned long Basic = 0, Extended = 0; // the counters
        int64_t Value = 0;                     // the extended counter's
        bool InFrame = false;                  // odd: a frame is being drawn
        bool Mapped = false;
        bool OnScreen = false;           // a frame drawn (or shown by the protocol) since the map
        int64_t Awaited = -1;            // the frame whose _NET_WM_FRAME_DRAWN is waited for
        int64_t Requested = -1;          // the extended value the window manager asked for
        int64_t BasicRequested = -1;     // the basic value it asked for, answered by the next frame
        uint64_t OwedSince = 0;          // the batch of events its request came in (0: none owed)
        bool RequestedWhileMapped = false; // the owed request came after the map
    };
    void Done(TXWindow W, TWindowSync& S);
    void SetCounter(unsigned long Counter, int64_t Value);
    void MarkOnScreen(TWindowSync& S);
    const TWmAtoms& A() const { return FWm->Atoms(); }

    _XDisplay* FDisplay = nullptr;
    TX11Wm* FWm = nullptr;
    std::function<void(TXWindow)> FPresentAgain;
    int FCompletionEvent = -1;
    std::map<TXWindow, TWindowSync> FWindows;
    uint64_t FPumps = 0;
    TCounts FCounts;
};

} // namespace plat::x11
