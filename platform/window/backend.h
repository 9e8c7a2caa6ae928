// What a back end of the window layer does (real windows on SDL/X11, or the
// headless recorder of the tests), and the input records it hands the core.
// The core keeps every window's state; a back end mirrors it and reports what
// the user and the desktop did. All calls run on the UI thread.
//
// The non-client protocol is the core's, so every back end shares it: each
// uncaptured mouse input asks WM_NCHITTEST and arrives as a client message or
// a WM_NC* message with its hit code (non-client double clicks need no
// CS_DBLCLKS); WM_NCCALCSIZE sets the client area at creation, on size
// changes and on SWP_FRAMECHANGED; SC_MOVE and SC_SIZE reach
// BeginNativeMoveSize, where tracking by the layer itself can hook in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace plat {

// Modifier bits of an input record.
enum : uint32_t {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
    kModAltGr = 8, // AltGr is not Ctrl (no control characters from it)
    kModSuper = 16,
    // Pointer moves: the left button was down with it, as the desktop told.
    kModLeftButton = 32,
};

enum class TInputKind {
    MouseMove,        // Pos
    MouseDown,        // Pos, Button
    MouseUp,          // Pos, Button
    Wheel,            // Pos, WheelSteps (positive: away from the user), Horizontal
    MouseLeave,       // the pointer left Window's native window
    KeyDown,          // VirtualKey, Repeat, ScanCode
    KeyUp,            // VirtualKey, ScanCode
    Text,             // Text: printable UTF-8 typed or committed by an input method;
                      // control characters come from the core (Ctrl+A = 1, Backspace
                      // = 8, Tab = 9, Enter = 13, Esc = 27), never from back ends
    CompositionStart, // an input method began composing
    CompositionEnd,
    FocusIn, // the native window got the keyboard focus
    FocusOut,
    Drop,         // Files dropped at Pos (the pointer when the drop arrived)
    Moved,        // the desktop moved the window: Bounds (screen, whole window)
    Resized,      // Bounds
    StateChanged, // State: SIZE_RESTORED, SIZE_MINIMIZED or SIZE_MAXIMIZED
    CloseRequest, // the title bar's close: WM_SYSCOMMAND SC_CLOSE
    Expose,       // Bounds (window coordinates) must be painted again
    Quit,         // the desktop asked the application to quit (SetQuitHandler)
    CompositionChanged, // PerPixelAlpha changed (a compositing manager started or stopped)
    FullScreenChanged,  // State: 1 while the desktop shows the window full screen, else 0
};

enum class TMouseButton { Left, Right, Middle };

struct TInputRecord {
    TInputKind Kind = TInputKind::MouseMove;
    HWND Window = nullptr; // the native window the event arrived on
    TPoint Pos;            // screen coordinates
    TMouseButton Button = TMouseButton::Left;
    int WheelSteps = 0; // notches; the core sends WHEEL_DELTA per notch
    bool Horizontal = false;
    UINT VirtualKey = 0;
    UINT ScanCode = 0;
    bool Repeat = false;
    uint32_t Modifiers = 0; // kMod* held while the event happened
    std::string Text;
    std::vector<std::string> Files;
    // As the kinds say; StateChanged, FullScreenChanged: where the desktop put
    // the window (empty: where it is).
    TRect Bounds;
    int State = 0;
};

inline TInputRecord InputRecord(TInputKind Kind, HWND Window = nullptr) {
    TInputRecord r;
    r.Kind = Kind;
    r.Window = Window;
    return r;
}

// Hands one record to the core; it is translated in the loop's next turn.
// Also callable by tests through the headless back end.
void DeliverInput(TInputRecord Record);
// Tells the core where the desktop has a window (screen, whole window) when
// that is news: against the place the window has once the records still
// waiting for the next turn are applied, so a later place is never lost
// behind an earlier one that has not reached the window yet.
void ReportPlace(HWND Wnd, const TRect& Now);
// For tests that a lost click fails: the next press a back end delivers is
// dropped, as a program that lost it would.
void DropNextPressForTests();

// What a back end needs to make a native window.
struct TNativeWindowInfo {
    DWORD Style = 0;
    DWORD ExStyle = 0;
    UINT ClassStyle = 0;
    HWND Owner = nullptr;
    bool Popup = false; // the core's popup rule (no keyboard focus, borderless)
    bool TopMost = false;
    std::string Title;
    std::string ClassName; // hint windows become tooltips
    TRect Bounds;          // screen coordinates
};

// The native windows behind a layer window (none: null and 0).
struct TNativeHandles {
    void* Sdl = nullptr;   // an SDL_Window*
    unsigned long X11 = 0; // an X window
};

// Frames a back end sent to the desktop so far, and presents that found
// their window's previous frame still being read (or not yet drawn by the
// compositor) and left theirs for it; frames the window manager said it drew
// (_NET_WM_FRAME_DRAWN), maps it showed by the frame protocol, and maps whose
// picture went again by timer where the compositor does not say, and frames
// whose _NET_WM_FRAME_DRAWN was given up waiting for.
struct TPresentCounts {
    uint64_t Sent = 0, Waited = 0, Drawn = 0, MapsSeen = 0, FellBack = 0, Unanswered = 0;
    uint64_t Pixels = 0; // put to the server
};

// The text-input state the back end carries out for the focus window.
struct TTextInputState {
    HWND Window = nullptr; // the top-level window the text goes to
    bool On = false;
    TRect CompositionRect; // screen coordinates
};

class TWindowBackend {
public:
    virtual ~TWindowBackend() = default;

    // --- the loop
    // Runs at the start of every loop iteration (GSource prepare and check):
    // read what arrived and hand it to DeliverInput.
    virtual void Pump() {}
    // Descriptors the loop polls for input while it waits.
    virtual std::vector<int> PollDescriptors() { return {}; }
    // The clock of timers and message times, in milliseconds.
    virtual uint64_t Now();
    // Whether Now runs in real time, so a wait may end at the next timer.
    virtual bool RealTimeClock() const { return true; }
    // The loop found nothing to do. True when the back end made something
    // happen (the loop looks again without blocking).
    virtual bool Idle() { return false; }
    // Longest a loop waits with nothing arriving before RunUntil gives up
    // (milliseconds, real time); -1 waits for ever.
    virtual int IdleLimitMs() const { return -1; }

    // --- windows (by the core's handle)
    virtual void CreateNative(HWND Wnd, const TNativeWindowInfo& Info) = 0; // at first show
    virtual void DestroyNative(HWND Wnd) = 0;
    virtual void ShowNative(HWND Wnd, bool Show, bool Activate) = 0;
    virtual void SetNativeBounds(HWND Wnd, const TRect& Bounds) = 0;
    virtual void SetNativeTitle(HWND, const std::string&) {}
    virtual void SetNativeStyle(HWND, const TNativeWindowInfo&) {}
    // SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED: a request where the
    // desktop decides that change (below), else what the layer did.
    virtual void SetNativeState(HWND, int) {}
    // Whether the desktop carries out a change to or from State itself
    // (SIZE_MAXIMIZED: maximising and restoring by its window manager;
    // SIZE_MINIMIZED: minimising and coming back). The layer then only asks
    // (SetNativeState) and follows what the back end reports (StateChanged
    // with the window's place); a request the desktop refuses changes
    // nothing. False: the layer sizes the window itself.
    virtual bool DesktopDecidesState(HWND, int /*State*/) { return false; }
    // Asks the desktop to show the window over its whole monitor, or as it
    // was before (also before the window is mapped); false when it cannot
    // (the layer places the window). The state follows as FullScreenChanged
    // records, the place as Moved and Resized ones; a refusal changes nothing.
    virtual bool SetNativeFullScreen(HWND, bool /*On*/) { return false; }
    // Raise above the others (and keep on top when asked).
    virtual void RaiseNative(HWND) {}
    // Ask the desktop for the keyboard focus (SetForegroundWindow).
    virtual void ActivateNative(HWND) {}
    // Grab or release the pointer while the core holds a capture.
    virtual void SetNativeCapture(HWND, bool) {}
    // The window manager keeps a sizeable window at MinSize or larger
    // (WM_GETMINMAXINFO's smallest size, in device pixels): told before the
    // window is mapped, as a tiling window manager places it then, and as
    // each move or size by the desktop begins.
    virtual void SetNativeMinSize(HWND, TPoint /*MinSize*/) {}
    // Start a move or size by the desktop (_NET_WM_MOVERESIZE) from the press
    // at Screen, once the pointer has left its drag rectangle, with the
    // window's smallest size (SetNativeMinSize) at MinSize. The button is
    // asked of the desktop right before the request: a window manager waits
    // for a release that already happened for ever. Tracked: the layer must
    // track it itself; ButtonUp: the button is up, nothing is asked.
    enum class TNativeMoveSize { Tracked, Started, ButtonUp };
    // Whether a move or size of the window goes to the desktop.
    virtual bool NativeMoveSize(HWND) { return false; }
    virtual TNativeMoveSize BeginNativeMoveSize(HWND, LRESULT /*HitCode*/, TPoint /*Screen*/, TPoint /*MinSize*/) {
        return TNativeMoveSize::Tracked;
    }
    // A release came to us after a started move or size: the window manager
    // never took the pointer (_NET_WM_MOVERESIZE_CANCEL).
    virtual void CancelNativeMoveSize(HWND) {}
    // The left button of a press on the window came up where the program
    // never saw it (a window manager's grab had the release).
    virtual void ReleasedElsewhere(HWND) {}

    // --- presenting: Bitmap is the whole picture, Dirty the changed parts
    // in its coordinates (empty: all).
    virtual bool Present(HWND Wnd, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty, uint8_t ConstantAlpha,
                         TPoint Position, TSize Size) = 0;
    virtual bool PerPixelAlpha() const = 0;

    // --- pointer, cursor and text input
    virtual void SetNativeCursor(HWND, HCURSOR) {}
    // The pointer's screen position when the back end knows it better than
    // the last input record; false to use the core's.
    virtual bool CursorPos(TPoint&) { return false; }
    // Whether the left button is down now, asked of the desktop (also while a
    // window manager's move holds the pointer).
    virtual bool LeftButtonDown() { return false; }
    // Where the native window is now (screen, whole window), asked of the
    // desktop; false when the back end cannot tell.
    virtual bool NativeBounds(HWND, TRect&) { return false; }
    virtual void SetTextInput(const TTextInputState&) {}

    // --- clipboard, monitors
    virtual bool HasClipboardText() = 0;
    virtual std::string ClipboardText() = 0;
    virtual bool SetClipboardText(const std::string& Text) = 0;
    virtual std::vector<TMonitorInfo> Monitors() = 0;

    // --- what the back end has made, for the desktop services, tests and benches
    virtual TNativeHandles NativeHandles(HWND) { return {}; }
    // The desktop's time of the user's last press or key in one of the
    // windows (0: none yet): what a window opened in answer to it gives the
    // window manager as its user time.
    virtual uint32_t UserTime() { return 0; }
    virtual TPresentCounts PresentCounts() { return {}; }
};

} // namespace plat
