// The frame protocol of compositing window managers for the SDL back end's
// managed windows, as GTK 3 speaks it for its X11 windows. Each window has
// two XSync counters in _NET_WM_SYNC_REQUEST_COUNTER and _NET_WM_SYNC_REQUEST
// in its WM_PROTOCOLS: the extended counter is odd while a frame is being
// drawn (from before its first put, and from before the map until the first
// picture is in) and even once its last part is put (the server reads the
// pixels before it changes the counter); the basic counter answers the window
// manager's _NET_WM_SYNC_REQUEST with the first frame put at the size the
// request came with (the configure event that follows it). A window manager that
// offers _NET_WM_FRAME_DRAWN (mutter) says when it drew a frame: the first
// such answer after a map is the sign that the window is on the screen, and
// until a frame is drawn the next one waits (the presents keep their changes
// meanwhile). One that answers only the request (KWin) shows the window once
// the frame after its request is in: that is the sign there. Override-
// redirect windows (popups, menus, hints) take no part. UI thread.
//
// A window manager may offer _NET_WM_FRAME_DRAWN and still not answer for a
// window (a compositor that stumbles on it, or stopped drawing): a frame
// waits kDrawnWaitMs at most, as compositors answer at once for windows they
// do not paint. The window's frames then go without waiting until the window
// manager answers one again; each map, and an unmap or reparenting of the
// window or a new window manager after the frame began, start the wait
// afresh (one from before it, read late, concerns an earlier frame). The time is the layer's
// clock (its timers), so tests drive it with the headless back end's.
//
// While the window manager resizes a window it sends each size only once
// the last one is answered: a request waits for no earlier frame's
// _NET_WM_FRAME_DRAWN, and a picture of another size than the configure
// after the request brings, or put before that configure came, is held back
// for the one at the new size (kSizeWaitMs at most, for a window that is not
// painted again), so no frame of the old size answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/window/x11_present.h"
#include "platform/window/x11_wm.h"

namespace plat::x11 {

// What the frame protocol asks of the X server: the back end's connection
// (MakeX11FrameSyncServer), or a test's recording.
class TFrameSyncServer {
public:
    virtual ~TFrameSyncServer() = default;
    virtual const TWmAtoms& Atoms() = 0;
    // The event type of a shared-memory put's completion; -1 without MIT-SHM.
    virtual int CompletionEvent() = 0;
    // Two counters at 0 for the window, named in its _NET_WM_SYNC_REQUEST_COUNTER
    // (basic, extended), and _NET_WM_SYNC_REQUEST added to its WM_PROTOCOLS.
    virtual void MakeCounters(XId W, XId& Basic, XId& Extended) = 0;
    virtual void DestroyCounter(XId Counter) = 0;
    virtual void SetCounter(XId Counter, int64_t Value) = 0;
    virtual void Flush() = 0;
    // The number the connection's next request takes (events carry the
    // number of the last request the server had handled when it made them).
    virtual unsigned long NextSerial() = 0;
    // The window manager offers _NET_WM_FRAME_DRAWN.
    virtual bool CompositorDraws() = 0;
};

// The back end's connection; null without the XSync extension.
std::unique_ptr<TFrameSyncServer> MakeX11FrameSyncServer(_XDisplay* D, TX11Wm& Wm);

class TX11FrameSync : public TX11Presenter::IFrameListener {
public:
    using TXWindow = unsigned long;
    // Longest a frame waits for its _NET_WM_FRAME_DRAWN. A compositor answers
    // within a refresh or two (17 to 33 ms at 60 Hz, also for the windows it
    // does not paint, by a timer of its own), and a loaded one within a few:
    // well past that, and below the tenth of a second or so from which a
    // click or hover that shows nothing reads as a frozen window.
    static constexpr uint32_t kDrawnWaitMs = 150;
    // Longest a picture of the old size waits for one at the size a
    // request came with: a window repaints in the turn that tells it its
    // size, so this only bounds a window that does not.
    static constexpr uint32_t kSizeWaitMs = 250;

    // PresentAgain sends a window's last picture again as a frame (one the
    // window manager asked for that nothing else drew); Resume sends what
    // waited for a frame that is no longer waited for.
    void Start(std::unique_ptr<TFrameSyncServer> Server, std::function<void(TXWindow)> PresentAgain,
               std::function<void()> Resume);
    ~TX11FrameSync() override;
    bool Available() const { return FServer != nullptr; }

    // A managed window takes part (before its first map): its counters and protocol.
    void Attach(TXWindow W);
    // The window is going: its counters go with it.
    void Forget(TXWindow W);
    // About to be mapped: a frame is begun, so that the window manager shows
    // it only once its picture is in.
    void BeforeMap(TXWindow W);
    // Hidden by the program.
    void Unmapped(TXWindow W);
    // Another window manager took over (or the one running now offers other
    // things), as an event numbered Serial said: no answer of the one before
    // is waited for.
    void WindowManagerChanged(unsigned long Serial);

    // An event of the connection: the window manager's requests and answers,
    // the completion of our puts, and the configures, unmaps and reparentings
    // of our windows (which are also others' business). True when it was the
    // protocol's alone.
    bool HandleEvent(const _XEvent& E);
    // After each batch of events: the frames owed to the window manager's
    // requests that nothing drew in the turn since.
    void SendOwed();

    // Whether the window manager says when a frame is drawn (_NET_WM_FRAME_DRAWN).
    bool CompositorDraws() const;
    // Whether a frame of the window is known to be on the screen since its map.
    bool OnScreen(TXWindow W) const;

    // IFrameListener
    // Width x Height: the frame's picture (0 x 0: whatever size the window has).
    bool MayStart(TXWindow W, int Width = 0, int Height = 0) override;
    void Started(TXWindow W, int Width = 0, int Height = 0) override;
    void Sent(TXWindow W, bool CompletionComes) override;

    // What the window managers answered so far (for tests and benches): frames
    // they said they drew, maps whose window they showed by the protocol, and
    // frames whose answer was given up waiting for.
    struct TCounts {
        uint64_t Drawn = 0, MapsSeen = 0, Unanswered = 0;
    };
    TCounts Counts() const { return FCounts; }

private:
    struct TWindowSync {
        XId Basic = 0, Extended = 0; // the counters
        int64_t Value = 0;           // the extended counter's
        bool InFrame = false;        // odd: a frame is being drawn
        bool Mapped = false;
        bool OnScreen = false;             // a frame drawn (or shown by the protocol) since the map
        int64_t Awaited = -1;              // the frame whose _NET_WM_FRAME_DRAWN is waited for
        uint64_t AwaitedSince = 0;         // when it went (the layer's clock)
        unsigned long FrameFrom = 0;       // the first request of the frame being drawn
        unsigned long AwaitedFrom = 0;     // and of the one waited for
        bool Unanswered = false;           // one went unanswered: frames go without waiting
        bool ToldUnanswered = false;       // the debug log has said so since the map
        int64_t GaveUpOn = -1;             // the frame it told of, until the log says it was drawn
        uint64_t GaveUpSince = 0;          // when that one went
        int64_t Requested = -1;            // the extended value the window manager asked for
        int64_t BasicRequested = -1;       // the basic value it asked for, answered by the next frame
        uint64_t OwedSince = 0;            // the batch of events its request came in (0: none owed)
        bool RequestedWhileMapped = false; // the owed request came after the map
        int Width = 0, Height = 0;         // as the server last configured the window (0: not told yet)
        bool OwedSized = false;            // a configure told the owed request's size
        uint64_t OwedAt = 0;               // when the owed request came (the layer's clock)
        bool FrameAnswers = false;         // the frame being drawn answers the owed request
    };
    static bool Owed(const TWindowSync& S) { return S.Requested >= 0 || S.BasicRequested >= 0; }
    // Whether a frame of a picture Width x Height answers the owed request:
    // one at the size of the configure that follows it (any before the
    // window is on the screen, where a request may come with none), or any
    // once the size was waited for long enough.
    bool Fits(const TWindowSync& S, int Width, int Height, uint64_t Now) const;
    void Done(TXWindow W, TWindowSync& S);
    void MarkOnScreen(TWindowSync& S);
    // No answer of the window manager is waited for any more.
    void WaitAfresh(TWindowSync& S);
    // What the window manager did, in an event numbered Serial, concerns
    // the frame waited for: it did it once that frame had begun.
    static bool After(const TWindowSync& S, unsigned long Serial) { return Serial >= S.AwaitedFrom; }
    // Whether the frame still waits for its answer; gives up past kDrawnWaitMs.
    bool Waiting(TXWindow W, TWindowSync& S, uint64_t Now);
    void ArmTimer();
    void TimerFired();
    const TWmAtoms& A() const { return FServer->Atoms(); }

    std::unique_ptr<TFrameSyncServer> FServer;
    std::function<void(TXWindow)> FPresentAgain;
    std::function<void()> FResume;
    std::map<TXWindow, TWindowSync> FWindows;
    uint64_t FPumps = 0;
    uintptr_t FTimer = 0;
    TCounts FCounts;
};

} // namespace plat::x11
