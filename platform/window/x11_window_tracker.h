// Where the X server has the SDL back end's windows and what the window
// manager made of them: their places (the server's, read after each request
// and event, through the frames a window manager put them in), their states
// (WM_STATE, _NET_WM_STATE), the keyboard focus a map took and hands back,
// pointer moves (XInput 2) and presses with their root positions, the text
// of keys typed without an input method, the user's last input time, the
// desktop's DPI (Xft.dpi) and its monitors (RandR 1.5). The tracker reads
// the connection's events and the server (TX11Server) and tells the layer's
// core (a deliver function); it asks nothing of the window manager, which is
// the back end's (TX11Wm). UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/backend.h"
#include "platform/window/place_answers.h"
#include "platform/window/x11_wm.h"

namespace plat::x11 {

// What the tracker asks of the X server: the back end's connection
// (MakeX11Server), or a test's recording.
class TX11Server {
public:
    virtual ~TX11Server() = default;
    // --- the window manager (TX11Wm)
    virtual const TWmAtoms& Atoms() = 0;
    virtual bool ManagerRuns() = 0;
    virtual bool OffersMaximise() = 0;
    virtual bool OffersFullScreen() = 0;
    // What an event changed of the window manager, its compositor or the
    // work area (TX11Wm::HandleEvent's bits).
    virtual int ManagerEvent(const _XEvent& E) = 0;
    virtual bool RootBounds(XId W, TRect& Out) = 0;
    virtual std::vector<XId> WatchFrames(XId W) = 0;
    virtual bool ReadIconic(XId W, bool& Iconic) = 0;
    virtual TNetWmState ReadNetState(XId W) = 0;
    virtual bool WorkArea(TRect& Out) = 0;
    // --- the rest of the server
    virtual XId KeyboardFocus() = 0;
    // To a window that may be gone by now (another program's).
    virtual void SetKeyboardFocus(XId W) = 0;
    // XLookupString: the key's Latin-1 characters and its keysym, by the keyboard layout.
    virtual std::string LookupKey(const _XEvent& Key, XId& Sym) = 0;
    // The RESOURCE_MANAGER text (Xft.dpi and the like); empty when unset.
    virtual std::string Resources() = 0;
    // RandR 1.5's monitors (bounds, name, primary); false without RandR 1.5.
    virtual bool ReadMonitors(std::vector<TMonitorInfo>& Out) = 0;
    // Whether an event says the screen's configuration changed (RandR).
    virtual bool ScreenChanged(const _XEvent& E) = 0;
};

// The back end's connection as the tracker's server.
std::unique_ptr<TX11Server> MakeX11Server(_XDisplay* D, TX11Wm& Wm);

class TX11WindowTracker {
public:
    // Records go to the core through Deliver, which adds the modifiers held.
    using TDeliver = std::function<void(TInputRecord)>;
    TX11WindowTracker(TX11Server& Server, TDeliver Deliver);
    ~TX11WindowTracker();
    TX11WindowTracker(const TX11WindowTracker&) = delete;
    TX11WindowTracker& operator=(const TX11WindowTracker&) = delete;

    // --- the back end's windows
    // Managed: not override-redirect (a window manager takes over its moves
    // and sizes). Resizable: of more than one size (a window manager
    // maximises it and makes it full screen). Made at Bounds.
    void Add(HWND Wnd, XId Window, bool Managed, bool Resizable, const TRect& Bounds);
    void Remove(HWND Wnd);
    HWND WindowOf(XId Window) const;
    // The keyboard focus before a map, then the map done: where no window
    // manager runs SDL focuses every window it maps, and a window shown
    // without activation (or a popup) gives the focus back. The window's
    // place is read, and the frames it may already be in are watched.
    XId FocusBeforeMap() { return FServer.KeyboardFocus(); }
    void Mapped(HWND Wnd, XId FocusBefore, bool Activated);
    void Unmapped(HWND Wnd);

    // --- places
    // Where the server has the window (root, the window itself without frames).
    bool Place(HWND Wnd, TRect& Out);
    // What to request for the window to be at Bounds: the server's place, and
    // while the window manager still works on a request, that request, so the
    // window ends where it is asked.
    struct TRequest {
        bool Move = false, Size = false;
    };
    TRequest Plan(HWND Wnd, const TRect& Bounds);
    // The requests went out, the first numbered Serial on the connection
    // (ConfigureWindow requests: a window of one size is sized with a move).
    void Asked(HWND Wnd, const TRect& Bounds, unsigned long Serial, TRequest What);

    // --- states
    // Whether the desktop carries out a change to or from State
    // (SIZE_MINIMIZED, SIZE_MAXIMIZED), or full screen, for the window.
    bool DesktopDecidesState(HWND Wnd, int State);
    bool DesktopDecidesFullScreen(HWND Wnd);
    // Whether the window manager has the window iconic, maximised, full screen now.
    struct TDesktopState {
        bool Iconic = false, Maximized = false, FullScreen = false;
    };
    TDesktopState ReadState(HWND Wnd);
    // The states the desktop gives the window reach the core where they
    // differ from the core's (after an SDL window event of it).
    void CheckState(HWND Wnd);

    // --- events
    // One event of the connection; returns what changed of the window manager
    // or its compositor (TX11Wm's bits).
    int HandleEvent(const _XEvent& E);
    // An XInput 2 pointer move, kept as SDL queues its event (null window:
    // its data was gone), and whether the left button was down with it.
    void XIMotionQueued(XId Window, TPoint Root, bool LeftDown = false);
    // Text typed by the keyboard layout follows the key's own record.
    void FlushText();
    // While an edit takes text through SDL (an input method), keys make none here.
    void SetTextInput(bool On) { FTextInputOn = On; }
    // AltGr (level three) held at the last key.
    bool AltGr() const { return FLevel3; }
    // The server time of the user's last press or key in one of the windows (0: none yet).
    XId UserTime() const { return FUserTime; }
    // The server time of the last button press in one of the windows (0: none yet).
    XId PressTime() const { return FPressTime; }
    // The next release on Window that the program sent itself (a synthetic
    // one, for SDL's button state) is no input.
    void IgnoreOwnRelease(XId Window) { FOwnRelease = Window; }
    // One DPI for all monitors: the desktop's Xft.dpi, else 96.
    int Dpi() const { return FDpi; }
    // RandR 1.5's monitors with the desktop's work area on each; empty without RandR 1.5.
    std::vector<TMonitorInfo> Monitors();

private:
    struct TWindow {
        XId X = 0;
        bool Managed = false;
        bool Resizable = false;
        bool Mapped = false;
        TPlaceAnswers Answers; // what the window manager owes for our moves and sizes
        TRect Asked;           // the last place and size asked for
        std::vector<XId> Frames;
        // As the window manager last said (kept per property: an event names the one that changed).
        bool HasWmState = false, Iconic = false;
        TNetWmState Net;
    };
    TWindow* Find(HWND Wnd);
    HWND WindowOfFrame(XId Frame) const;
    void CheckPlace(HWND Wnd, const _XEvent* Answer = nullptr);
    void WatchFrames(HWND Wnd);
    void WaitForAnswers();
    void AnswersOverdue();
    // Reads the states the window manager has for the window: WM_STATE, _NET_WM_STATE or both.
    void Refresh(TWindow& W, bool WmState, bool Net);
    void ReportState(HWND Wnd, TWindow& W);
    void LookupKeyText(const _XEvent& Key);
    void HandleXIMotion();
    void Deliver(TInputRecord R) { FDeliver(std::move(R)); }

    TX11Server& FServer;
    TDeliver FDeliver;
    std::map<HWND, TWindow> FWindows;
    UINT_PTR FAnswerTimer = 0;
    struct TXIMotion {
        XId Window;
        TPoint Root;
        bool LeftDown;
    };
    std::deque<TXIMotion> FXIMotions;
    std::string FPendingText;
    HWND FPendingTextWindow = nullptr;
    bool FTextInputOn = false;
    bool FLevel3 = false;
    XId FUserTime = 0;
    XId FPressTime = 0;
    XId FOwnRelease = 0;
    int FDpi = 96;
    std::vector<TMonitorInfo> FMonitors;
    bool FMonitorsRead = false;
};

// Xft.dpi of a RESOURCE_MANAGER text; 96 when it sets none (or one out of reason).
int XftDpi(const std::string& Resources);

} // namespace plat::x11
