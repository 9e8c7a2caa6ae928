// The window layer: message-shaped windows on one UI-thread loop.
//
// The loop is one source on GLib's default main context; Run, ProcessMessages
// and RunUntil iterate that context, so GTK's own nested loops and ours keep
// each other alive. Each turn of the source runs, in order: back-end input
// (turned into messages), posts and main-thread calls in arrival order, due
// timers, WM_PAINT for invalid windows, and settles the application's
// activation. The layer also serves plat::PumpMessages and wakes for
// plat::Queue / plat::Synchronize.
//
// Everything here runs on the UI thread except where a function says it may
// be called from any thread (PostMessage, SendMessage, IsWindow,
// PostQuitMessage).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/messages.h"

namespace plat {

class TBitmap32;
class TWindowBackend;

// ---------------------------------------------------------------------------
// Start and end

// Starts the layer on the calling thread (which becomes the UI thread for
// plat::MainThreadID) with the given back end. A second call replaces the
// first after ending it.
void InitWindowLayer(std::unique_ptr<TWindowBackend> Backend);
// Destroys every window left without calling their procedures, frees queued
// posts unrun, releases waiting senders with 0 and removes the loop's source.
void DoneWindowLayer();
bool WindowLayerRunning();
TWindowBackend* WindowBackend();
// Where the layer writes why something unusual happened (a headless loop
// ending idle, a handler's exception); stderr by default.
void SetWindowLayerLog(std::function<void(const std::string&)> Log);
// With PALLO_DEBUG set (and not "0"), the program's debug log: how the layer
// meets the desktop, into the layer's log. Once per window and map at most,
// never per frame or event.
bool WindowLayerDebug();
void WindowLayerDebugLog(const std::string& Text);

// ---------------------------------------------------------------------------
// Window procedures and their chain

using TWndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// The rest of a window's chain below a hook. Safe to call after the hook
// itself or hooks below it were removed: it runs what is left below.
class TWndProcNext {
public:
    LRESULT operator()(UINT Msg, WPARAM wParam, LPARAM lParam) const;
    HWND Window() const { return FWnd; }

private:
    friend struct TWindowCoreAccess;
    HWND FWnd = nullptr;
    uint64_t FBelow = 0; // the order number the caller sits at
};

using TWndProcHook = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, const TWndProcNext& Next)>;

// Pushes a hook on top of the window's chain (window-procedure takeover);
// returns its id, 0 for no such window.
int PushWindowProc(HWND Wnd, TWndProcHook Hook);
// Takes a hook out wherever it sits; the hooks above and below stay chained.
void RemoveWindowProc(HWND Wnd, int HookId);
// Calls the whole chain (what SendMessage does on the UI thread).
LRESULT CallWindowChain(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The default handling at the bottom of every chain: WM_CLOSE destroys the
// window; WM_SYSCOMMAND SC_CLOSE/SC_MINIMIZE/SC_MAXIMIZE/SC_RESTORE; the class
// cursor on WM_SETCURSOR; WM_GETMINMAXINFO's defaults over the work area;
// WM_MOUSEACTIVATE (MA_ACTIVATE); WM_ACTIVATE focuses the window; WM_NCHITTEST
// (HTCLIENT inside the client rectangle); WM_PAINT validates; WM_ERASEBKGND
// fills nothing. The non-client part lives with the non-client emulation.
LRESULT DefWindowProc(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// Windows

struct TCreateParams {
    std::string Caption;
    DWORD Style = WS_POPUP;
    DWORD ExStyle = 0;
    UINT ClassStyle = 0;        // CS_DBLCLKS turns double presses into *DBLCLK messages
    TRect Bounds;               // screen coordinates of the whole window
    HWND Owner = nullptr;       // owner window (top-level windows only)
    TWndProc Proc;              // bottom of the chain; DefWindowProc when empty
    HCURSOR Cursor = IDC_ARROW; // the class cursor DefWindowProc sets in the client area
    std::string ClassName;      // kept for GetClassName
};

// A top-level window, hidden until shown. Sends WM_NCCREATE and WM_CREATE
// (lParam points at the parameters); a WM_CREATE answer of -1 destroys it and
// returns nullptr. WS_VISIBLE in the style shows it at once.
HWND CreateWindowEx(const TCreateParams& Params);
// A message-only handle: nothing behind it, no bounds or painting; posts,
// sends, timers, IsWindow and the logical focus work. With a Host top-level
// window, keys reach it while it holds the focus inside that window (the
// VCL host's windowed child controls), and it goes when the host goes.
HWND CreateMessageWindow(TWndProc Proc, HWND Host = nullptr);
// Sends WM_DESTROY and WM_NCDESTROY, destroys owned and hosted windows first,
// drops its timers and frees its queued posts unrun. A window may destroy
// itself from its own procedure: it is gone at once, and the running
// procedure finishes safely.
bool DestroyWindow(HWND Wnd);
// Any thread.
bool IsWindow(HWND Wnd);
bool IsMessageOnlyWindow(HWND Wnd);

HWND GetOwner(HWND Wnd); // GetWindow(GW_OWNER)
HWND GetMessageWindowHost(HWND Wnd);
std::vector<HWND> TopLevelWindows(); // in z-order, topmost first

// Where the desktop's window manager maximises and minimises windows
// itself, SW_MAXIMIZE, SW_MINIMIZE and SW_RESTORE ask it, and IsZoomed and
// IsIconic follow once it has done so (a refused request changes nothing);
// without one the layer places maximised windows over the work area itself.
// A window first shown maximised is mapped at its own bounds, which a window
// manager then restores it to.
bool ShowWindow(HWND Wnd, int Cmd);
bool IsWindowVisible(HWND Wnd);
bool IsIconic(HWND Wnd);
bool IsZoomed(HWND Wnd);
// Full screen (On) or back as it was. Where the desktop's window manager
// offers it, it is asked, and IsFullScreen and the place follow what it does
// (it may also leave or enter full screen on its own); elsewhere the layer
// places the window at Placed itself, and back at the bounds it had. False
// without a window.
bool ShowFullScreen(HWND Wnd, bool On, const TRect& Placed);
bool IsFullScreen(HWND Wnd);
// SWP_* flags; Insert is HWND_TOP/BOTTOM/TOPMOST/NOTOPMOST or a window.
// Sends WM_WINDOWPOSCHANGING (unless SWP_NOSENDCHANGING) and
// WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE on change.
bool SetWindowPos(HWND Wnd, HWND Insert, int X, int Y, int CX, int CY, UINT Flags);
bool MoveWindow(HWND Wnd, int X, int Y, int Width, int Height, bool Repaint = true);
// Screen coordinates of the whole window.
bool GetWindowRect(HWND Wnd, TRect& Rect);
// Client area in client coordinates (left and top 0).
bool GetClientRect(HWND Wnd, TRect& Rect);
// The client area within the window (window coordinates), as WM_NCCALCSIZE
// (sent at creation, on size changes and SWP_FRAMECHANGED) last set it; the
// whole window by default.
TRect GetClientArea(HWND Wnd);
void SetClientArea(HWND Wnd, const TRect& InWindow);
bool ClientToScreen(HWND Wnd, TPoint& Point);
bool ScreenToClient(HWND Wnd, TPoint& Point);
// The bounds a minimised, maximised or full-screen window returns to.
TRect GetRestoredRect(HWND Wnd);

bool SetWindowText(HWND Wnd, const std::string& Text); // also sends WM_SETTEXT
std::string GetWindowText(HWND Wnd);
std::string GetClassName(HWND Wnd);

// GWL_STYLE, GWL_EXSTYLE and GWLP_USERDATA. Changing WS_EX_TOPMOST,
// WS_EX_LAYERED or the frame bits reaches the back end; WM_STYLECHANGING and
// WM_STYLECHANGED are sent.
intptr_t GetWindowLongPtr(HWND Wnd, int Index);
intptr_t SetWindowLongPtr(HWND Wnd, int Index, intptr_t Value);
UINT GetClassStyle(HWND Wnd);
void SetClassStyle(HWND Wnd, UINT ClassStyle);

// Disabled windows get no mouse or key input (WM_ENABLE on change).
bool EnableWindow(HWND Wnd, bool Enable);
bool IsWindowEnabled(HWND Wnd);

// Whether the window behaves as a popup: it never takes activation from a
// press and a WS_EX_NOACTIVATE one never the logical focus. WS_EX_NOACTIVATE
// makes one; as a fall-back so does an owned WS_EX_TOOLWINDOW window or one
// first shown without activation.
bool IsPopupWindow(HWND Wnd);

// ---------------------------------------------------------------------------
// Messages

// Any thread. Queued in arrival order with the main-thread calls; false for
// a gone window. A null window posts a thread message: only the observers
// see it.
bool PostMessage(HWND Wnd, UINT Msg, WPARAM wParam = 0, LPARAM lParam = 0);
void PostQuitMessage(int ExitCode = 0);

// A payload the queue owns: the message's lParam points at it while it is
// dispatched and it is freed afterwards, or unrun when the window is gone.
struct TMessagePayload {
    virtual ~TMessagePayload() = default;
};
template <class T> struct TPayload : TMessagePayload {
    explicit TPayload(T V) : Value(std::move(V)) {}
    T Value;
};
bool PostMessagePayload(HWND Wnd, UINT Msg, WPARAM wParam, std::unique_ptr<TMessagePayload> Payload);
template <class T> bool PostMessageWith(HWND Wnd, UINT Msg, WPARAM wParam, T Value) {
    return PostMessagePayload(Wnd, Msg, wParam, std::make_unique<TPayload<T>>(std::move(Value)));
}
// The value of a PostMessageWith payload inside the handler (move it out to keep it).
template <class T> T& PayloadOf(LPARAM lParam) {
    return static_cast<TPayload<T>*>(reinterpret_cast<TMessagePayload*>(lParam))->Value;
}

// Any thread. On the UI thread the chain runs at once; from another thread
// the call waits (like Synchronize) until the loop runs it in arrival order,
// and gets 0 when the window goes first or the layer ends.
LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM wParam = 0, LPARAM lParam = 0);

// Observers see every message the loop retrieves (posts, thread messages,
// input, WM_TIMER, WM_PAINT) before its window does, and may change it (the
// message hooks of the UI libraries). Sends do not pass them.
using TMessageObserver = std::function<void(TMsg&)>;
int AddMessageObserver(TMessageObserver Observer);
void RemoveMessageObserver(int Id);

// The message being dispatched (time and cursor position of the current one).
const TMsg* CurrentMessage();
DWORD GetMessageTime();

// ---------------------------------------------------------------------------
// The loop

// Runs until PostQuitMessage; returns its exit code.
int Run();
// Serves everything ready now without waiting.
void ProcessMessages();
// Serves the loop until Done holds (checked after every iteration). False
// when the loop ended otherwise: WM_QUIT arrived (it stays for the outer
// loop), the layer ended, or a headless loop went idle past its limit.
bool RunUntil(const std::function<bool()>& Done);
// RunUntil with every other enabled top-level window disabled (windows owned
// by Modal stay enabled) and re-enabled afterwards. A press on a window it
// disabled sends Modal WM_NCACTIVATE 0, then 1.
bool RunModal(HWND Modal, const std::function<bool()>& Done);
HWND CurrentModalWindow();
bool Terminated(); // WM_QUIT was posted and not yet consumed by Run
// What the desktop's request to quit does (a termination signal, the session
// ending). Unset, the first top-level window gets WM_CLOSE; an application
// object sets it to end without the questions a user's close asks.
void SetQuitHandler(std::function<void()> Handler);

// ---------------------------------------------------------------------------
// Timers (serviced by the loop on the back end's clock, coalesced)

using TIMERPROC = std::function<void(HWND, UINT, UINT_PTR, DWORD)>;
// A window timer (Wnd set; the same Id replaces it) or a thread timer (Wnd
// null; a new id is returned and Proc is called). With Proc the timer calls
// it; otherwise the window gets WM_TIMER with the id in wParam. A late timer
// fires once, then counts its interval from then. 0 on failure.
UINT_PTR SetTimer(HWND Wnd, UINT_PTR Id, UINT ElapseMs, TIMERPROC Proc = nullptr);
bool KillTimer(HWND Wnd, UINT_PTR Id);
// The back end's clock in milliseconds (manual in headless tests).
DWORD GetTickCount();
uint64_t GetTickCount64();

// ---------------------------------------------------------------------------
// Activation, focus, capture

HWND GetActiveWindow(); // the active non-popup top-level window
// A popup already active takes the activation back from the popups it opened
// (each but its owners gets WM_ACTIVATE WA_INACTIVE with it as the new one).
HWND SetActiveWindow(HWND Wnd);
HWND GetForegroundWindow(); // the active window while the application is active
bool SetForegroundWindow(HWND Wnd);
bool ApplicationActive();
// Logical focus: keys go to it. The active window (or a message-only handle
// it hosts) unless a popup is focused explicitly; a WS_EX_NOACTIVATE popup
// never takes it (the call then changes nothing and returns nullptr).
HWND GetFocus();
HWND SetFocus(HWND Wnd);

HWND GetCapture();
HWND SetCapture(HWND Wnd);
bool ReleaseCapture();

// WM_MOUSELEAVE / WM_NCMOUSELEAVE once the pointer leaves (TME_LEAVE,
// TME_NONCLIENT), WM_MOUSEHOVER after the hover time (TME_HOVER); TME_CANCEL
// removes.
struct TRACKMOUSEEVENT {
    DWORD dwFlags = 0;
    HWND hwndTrack = nullptr;
    DWORD dwHoverTime = 0; // 0: the metrics table's hover time
};
bool TrackMouseEvent(const TRACKMOUSEEVENT& Track);

// Key state as the loop has seen it: the high bit (0x8000 as a negative
// short) while down, the low bit toggled per press (caps and num lock).
int16_t GetKeyState(int VirtualKey);
int16_t GetAsyncKeyState(int VirtualKey);

bool GetCursorPos(TPoint& Point);
HWND WindowFromPoint(TPoint Screen); // topmost visible window under the point

// ---------------------------------------------------------------------------
// Cursors

HCURSOR LoadCursor(std::nullptr_t, HCURSOR Id);
// The cursor of the window under the pointer (DefWindowProc sets the class
// cursor on WM_SETCURSOR); returns the previous one.
HCURSOR SetCursor(HCURSOR Cursor);
HCURSOR GetCursor();

// ---------------------------------------------------------------------------
// Painting

// Marks a client rectangle (null: all) for the next WM_PAINT.
bool InvalidateRect(HWND Wnd, const TRect* Rect, bool Erase = true);
bool ValidateRect(HWND Wnd, const TRect* Rect);
bool RedrawWindow(HWND Wnd, const TRect* Rect, UINT Flags);
// Sends WM_PAINT now when the window has something invalid.
bool UpdateWindow(HWND Wnd);
// The invalid client rectangle; false when nothing is invalid.
bool GetUpdateRect(HWND Wnd, TRect* Rect, bool Erase = false);

// A device context is a window's picture (a 32-bit bitmap the layer keeps
// per window, the size of the window) with an origin and a clip; drawing goes
// into Surface through the origin and ends up presented when the DC is
// released (EndPaint, ReleaseDC).
struct TDeviceContext {
    HWND Window = nullptr;
    TBitmap32* Surface = nullptr;
    TPoint Origin; // where the DC's (0, 0) lies in Surface
    TRect Clip;    // in Surface coordinates
};
HDC BeginPaint(HWND Wnd, PAINTSTRUCT& Paint); // validates the update rectangle
bool EndPaint(HWND Wnd, const PAINTSTRUCT& Paint);
HDC GetDC(HWND Wnd);       // the client area
HDC GetWindowDC(HWND Wnd); // the whole window (non-client painting)
// What the DC covered is presented unless Present is false.
int ReleaseDC(HWND Wnd, HDC Dc, bool Present = true);

// Layered presentation: the picture (straight ARGB) goes to the screen at
// Position with Size, with ConstantAlpha over it; Dirty limits what changed
// (empty: everything). Position and Size also become the window's bounds.
// A picture presented before the first show waits for the native window.
// Fails (false) for a message-only or gone window.
bool Present(HWND Wnd, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty, uint8_t ConstantAlpha, TPoint Position,
             TSize Size);
// The back end shows per-pixel alpha (a compositor and an ARGB visual).
bool PerPixelAlpha();

// ---------------------------------------------------------------------------
// Text input (input methods)

// A window (the focus window or a message-only handle it hosts) asks for
// text input with a composition rectangle in client coordinates. The back
// end is told only while the asking window holds the logical focus.
void RequestTextInput(HWND Wnd, bool On, const TRect& CompositionRect = {});
void SetCompositionRect(HWND Wnd, const TRect& CompositionRect);

// ---------------------------------------------------------------------------
// Clipboard (UTF-8 text)

bool ClipboardHasText();
std::string GetClipboardText();
bool SetClipboardText(const std::string& Text);

// ---------------------------------------------------------------------------
// Drops: a window that accepts files gets one WM_DROPFILES per drop with an
// HDROP in wParam; the queue owns it (DragFinish is harmless). The desktop
// has been told the drop is taken before the layer sees it, so a drop goes
// to a disabled window too, and a drop on a window that takes no files to
// the first of its owners that does (the point in that one's client).

void DragAcceptFiles(HWND Wnd, bool Accept);
UINT DragQueryFileCount(HDROP Drop);
std::string DragQueryFile(HDROP Drop, UINT Index);
bool DragQueryPoint(HDROP Drop, TPoint& ClientPoint);
void DragFinish(HDROP Drop);

// ---------------------------------------------------------------------------
// Monitors and DPI

struct TMonitorInfo {
    TRect Bounds;
    TRect WorkArea;
    int Dpi = 96;
    bool Primary = false;
    std::string Name;
};
std::vector<HMONITOR> EnumDisplayMonitors();
bool GetMonitorInfo(HMONITOR Monitor, TMonitorInfo& Info);
HMONITOR MonitorFromPoint(TPoint Point, DWORD Flags = MONITOR_DEFAULTTONEAREST);
HMONITOR MonitorFromRect(const TRect& Rect, DWORD Flags = MONITOR_DEFAULTTONEAREST);
HMONITOR MonitorFromWindow(HWND Wnd, DWORD Flags = MONITOR_DEFAULTTONEAREST);
int GetDpiForMonitor(HMONITOR Monitor);
// The DPI of the monitor the window sits on; a window that moves to a
// monitor of another DPI gets WM_DPICHANGED (lParam: the suggested TRect).
int GetDpiForWindow(HWND Wnd);

// ---------------------------------------------------------------------------
// System metrics (the Windows 10 defaults at 96 dpi, injectable for tests)

int GetSystemMetrics(int Index);
// SPI_GETKEYBOARDDELAY, SPI_GETKEYBOARDSPEED, SPI_GETWHEELSCROLLLINES,
// SPI_GETMOUSEHOVERTIME, SPI_GETDROPSHADOW into *Value; SPI_GETWORKAREA into
// a TRect.
bool SystemParametersInfo(UINT Action, UINT Param, void* Value, UINT WinIni = 0);
UINT GetDoubleClickTime();
UINT GetCaretBlinkTime();
// Tests replace single values; ResetSystemMetrics restores the table.
void SetSystemMetric(int Index, int Value);
void SetSystemParameter(UINT Action, int Value);
void SetDoubleClickTime(UINT Ms);
void ResetSystemMetrics();

} // namespace plat
