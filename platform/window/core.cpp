// The window layer's core: handles, procedure chains, the queue of posts,
// sends and main-thread calls, timers, observers and the loop's GLib source.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "platform/rtl/main_thread.h"
#include "platform/window/core_internal.h"

namespace plat {

using namespace window_detail;

namespace window_detail {

namespace {

// Built on first use, so it is ready whatever the order of static initialisation. An empty
// function makes Log write to stderr.
std::function<void(const std::string&)>& LogSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// Real time even when the back end's Now is not: RunUntil measures its idle limit with this, so
// the limit runs out even while the back end's clock stands still.
int64_t RealUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The one layer state, built on first use. DoneWindowLayer empties it instead of destroying it, so
// a call after the end finds a null Backend and no windows.
TLayer& L() {
    static TLayer layer;
    return layer;
}

bool Started() {
    return L().Backend != nullptr;
}

// For the main thread: Windows is read without a lock. The raw pointer ends with the window, and
// any message sent may run a handler that destroys it, so callers look the handle up again after a
// send or use Hold.
TWindow* Find(HWND Wnd) {
    auto& windows = L().Windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(Wnd));
    return it == windows.end() ? nullptr : it->second.get();
}

// Shares ownership, so the TWindow stays readable after DestroyWindow has taken it out of the
// table. Holding does not keep the handle valid: callers still ask Find whether the window exists.
std::shared_ptr<TWindow> Hold(HWND Wnd) {
    auto& windows = L().Windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(Wnd));
    return it == windows.end() ? nullptr : it->second;
}

void Log(const std::string& Text) {
    if (LogSink())
        LogSink()(Text);
    else
        std::fprintf(stderr, "window layer: %s\n", Text.c_str());
}

// Ends a blocking iteration of the default context, so that SourcePrepare looks at the queue and
// the timers again.
void Wake() {
    // The default context lives as long as the process, so any thread may
    // wake it even while the layer ends.
    g_main_context_wakeup(g_main_context_default());
}

} // namespace window_detail

void SetWindowLayerLog(std::function<void(const std::string&)> Log) {
    LogSink() = std::move(Log);
}

// Reads the environment at every call. Unset, empty and "0" mean off; any other text turns it on,
// even "false".
bool WindowLayerDebug() {
    const char* v = std::getenv("PALLO_DEBUG");
    return v && *v && std::string(v) != "0";
}

void WindowLayerDebugLog(const std::string& Text) {
    if (WindowLayerDebug()) window_detail::Log(Text);
}

// ---------------------------------------------------------------------------
// The procedure chain

struct TWindowCoreAccess {
    // The link names a handle and an order rather than a hook, so a hook removed while a message
    // is on its way down leaves no dangling link; the search goes on from the same place.
    static TWndProcNext MakeNext(HWND Wnd, uint64_t Below) {
        TWndProcNext next;
        next.FWnd = Wnd;
        next.FBelow = Below;
        return next;
    }

    // Runs the highest hook below order Below, or the bottom procedure.
    static LRESULT CallBelow(HWND Wnd, uint64_t Below, UINT Msg, WPARAM wParam, LPARAM lParam) {
        // Keeps the window, its hook list and its procedure alive if a handler destroys the window
        // during the call.
        auto window = Hold(Wnd);
        if (!window) return 0;
        // A reference of its own: a hook that removes itself while it runs must not free the
        // function it is running in.
        std::shared_ptr<THook> hook;
        // Hooks are appended with rising orders, so the first match from the back is the next one
        // down. With orders 3, 4 and 5, Below = 5 finds 4, and Below = 3 finds none and falls
        // through to the bottom procedure.
        for (auto it = window->Hooks.rbegin(); it != window->Hooks.rend(); ++it) {
            if ((*it)->Order < Below) {
                hook = *it;
                break;
            }
        }
        if (hook) return hook->Fn(Wnd, Msg, wParam, lParam, MakeNext(Wnd, hook->Order));
        // DoneWindowLayer sets this when it ends the layer; messages are then answered with 0
        // without touching the procedure.
        if (window->Silent) return 0;
        // Held by `window`, and never replaced, the procedure outlives this call.
        if (window->Proc) return window->Proc(Wnd, Msg, wParam, lParam);
        return DefWindowProc(Wnd, Msg, wParam, lParam);
    }
};

// Looks the window up afresh, so a hook that passes a message on after the window is gone gets 0.
LRESULT TWndProcNext::operator()(UINT Msg, WPARAM wParam, LPARAM lParam) const {
    return TWindowCoreAccess::CallBelow(FWnd, FBelow, Msg, wParam, lParam);
}

// The new hook is the first to see later messages. A message already on its way down does not
// reach it, since its order is above that of every hook there. Ids are unique across windows and
// start at 1, as 0 reports a missing window or an empty hook; orders count per window and are not
// reused after a removal.
int PushWindowProc(HWND Wnd, TWndProcHook Hook) {
    static int nextId = 1;
    TWindow* w = Find(Wnd);
    if (!w || !Hook) return 0;
    auto hook = std::make_shared<THook>();
    hook->Id = nextId++;
    hook->Order = w->NextOrder++;
    hook->Fn = std::move(Hook);
    w->Hooks.push_back(hook);
    return hook->Id;
}

// A call of this hook that is still running goes on: CallBelow holds its own reference. An unknown
// id changes nothing.
void RemoveWindowProc(HWND Wnd, int HookId) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    std::erase_if(w->Hooks, [HookId](const auto& H) { return H->Id == HookId; });
}

// Starts above the highest possible order, so the search in CallBelow begins at the newest hook.
LRESULT CallWindowChain(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return TWindowCoreAccess::CallBelow(Wnd, std::numeric_limits<uint64_t>::max(), Msg, wParam, lParam);
}

namespace window_detail {

// Runs the chain at once on the caller's stack. Observers, Current and Dispatched are not
// involved, so a handler that asks for CurrentMessage here sees the retrieved message that led to
// the send, if there is one.
LRESULT Send(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return CallWindowChain(Wnd, Msg, wParam, lParam);
}

// The way of retrieved messages: observers first, then the window's chain. RunQueued uses it for
// posts and RunTimers for timers without a procedure.
void DispatchRetrieved(TMsg& Msg) {
    auto& layer = L();
    // RunUntil compares this counter before and after an iteration to learn whether anything was
    // handled.
    ++layer.Dispatched;
    // A stack, because a handler may run a nested loop that dispatches further messages. The
    // pointer refers to the caller's local, so it must be popped before this returns; catching the
    // exceptions below makes sure of that.
    layer.Current.push_back(&Msg);
    try {
        if (!layer.Observers.empty()) {
            auto observers = layer.Observers; // an observer may remove itself
            for (auto& observer : observers)
                observer.second(Msg);
        }
        // Read after the observers ran, so a message that is WM_NULL by then reaches no procedure.
        // Messages without a window end with the observers.
        if (Msg.hwnd && Msg.message != WM_NULL) CallWindowChain(Msg.hwnd, Msg.message, Msg.wParam, Msg.lParam);
    } catch (const std::exception& e) {
        // An exception must not unwind through GLib; it ends this message only.
        Log(std::string("exception while dispatching a message: ") + e.what());
    } catch (...) {
        Log("exception while dispatching a message");
    }
    layer.Current.pop_back();
}

} // namespace window_detail

// ---------------------------------------------------------------------------
// Windows

namespace {

// A handle is a counter value and no address: it must go through Find, and a stale one finds
// nothing instead of a newer window.
HWND NewHandle() {
    return reinterpret_cast<HWND>(L().NextHandle++);
}

// Two tables for two kinds of reader: Windows belongs to the main thread and has no lock, while
// Live is guarded by QueueLock so that other threads can check a handle when they post. A window
// must enter and leave both.
void Register(const std::shared_ptr<TWindow>& W) {
    L().Windows[reinterpret_cast<uintptr_t>(W->Handle)] = W;
    std::lock_guard lock(L().QueueLock);
    L().Live.insert(reinterpret_cast<uintptr_t>(W->Handle));
}

} // namespace

// Makes the layer's window only; the native one follows at the first ShowWindow. The window is
// registered before its first message, so handlers of WM_NCCREATE can already use the handle. Null
// comes back when the layer is not running, when a handler destroys the window during creation, or
// when WM_CREATE answers -1.
HWND CreateWindowEx(const TCreateParams& Params) {
    if (!Started()) return nullptr;
    auto w = std::make_shared<TWindow>();
    w->Handle = NewHandle();
    // Any window of the owner's family may be given; its top-level window is stored. An unknown
    // owner counts as none.
    w->Owner = Find(Params.Owner) ? TopLevelOf(Params.Owner) : nullptr;
    w->Caption = Params.Caption;
    w->ClassName = Params.ClassName;
    // Visibility lives in Visible, and GetWindowLongPtr adds the bit back. The request itself is
    // carried out by ShowWindow at the end, once creation has succeeded.
    w->Style = Params.Style & ~WS_VISIBLE;
    w->ExStyle = Params.ExStyle;
    w->ClassStyle = Params.ClassStyle;
    w->ClassCursor = Params.Cursor;
    w->Bounds = Params.Bounds;
    // The whole window counts as client area until RecalcClient has asked WM_NCCALCSIZE.
    w->ClientArea = {0, 0, Params.Bounds.Width(), Params.Bounds.Height()};
    w->Restored = Params.Bounds;
    w->Enabled = (Params.Style & WS_DISABLED) == 0;
    w->Proc = Params.Proc;
    Register(w);
    // The front of ZOrder is the top. Raise puts the window in its place relative to the topmost
    // ones when it is shown.
    L().ZOrder.insert(L().ZOrder.begin(), w->Handle);
    w->Dpi = MonitorInfoOf(w->Bounds).Dpi;
    HWND h = w->Handle;
    // Handlers get the address of the caller's parameters, which holds during the creation
    // messages only; what they need later they must copy.
    LPARAM params = reinterpret_cast<LPARAM>(&Params);
    // Unlike Windows, a WM_NCCREATE answer of 0 does not refuse creation:
    // procedures here may answer 0 to what they do not handle.
    Send(h, WM_NCCREATE, 0, params);
    // `w` keeps the memory alive, so only the table tells whether a handler destroyed the window.
    // The same test follows every message here.
    if (!Find(h)) return nullptr;
    RecalcClient(*w);
    if (!Find(h)) return nullptr;
    // An answer of -1 refuses creation. The window then goes through the full DestroyWindow, so
    // its procedure still gets WM_DESTROY and WM_NCDESTROY.
    if (Send(h, WM_CREATE, 0, params) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    if (!Find(h)) return nullptr;
    if (Params.Style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    return h;
}

// A handle for messages alone: it gets no creation messages, has no place in ZOrder and cannot be
// shown. Owner holds its host, so DestroyWindow on the host destroys this handle too, and
// ClientToScreen uses the host's coordinates.
HWND CreateMessageWindow(TWndProc Proc, HWND Host) {
    if (!Started()) return nullptr;
    auto w = std::make_shared<TWindow>();
    w->Handle = NewHandle();
    w->MessageOnly = true;
    w->Owner = Find(Host) ? TopLevelOf(Host) : nullptr;
    w->Proc = std::move(Proc);
    Register(w);
    return w->Handle;
}

// The handle stays valid while the window's own messages run and leaves the tables only at the
// end. Timers and waiting queue items go with it, so nothing arrives for it later.
bool DestroyWindow(HWND Wnd) {
    auto w = Hold(Wnd);
    if (!w || w->Destroying) return false;
    // Set before anything is sent: a handler that calls DestroyWindow again gets false instead of
    // starting a second round.
    w->Destroying = true;
    auto& layer = L();
    // Owned windows and hosted handles go first, as owned windows do on Windows.
    std::vector<HWND> owned;
    // Handles are collected first, because destroying a window erases it from the map this loop
    // walks. One that a handler destroys meanwhile is refused by its own DestroyWindow call.
    for (auto& [id, other] : layer.Windows)
        if (other->Owner == Wnd && !other->Destroying) owned.push_back(other->Handle);
    for (HWND o : owned)
        DestroyWindow(o);
    // A visible window is hidden before WM_DESTROY, without the WM_SHOWWINDOW that ShowWindow
    // sends.
    if (w->Visible) {
        w->Visible = false;
        if (w->NativeMade) layer.Backend->ShowNative(Wnd, false, false);
        WindowHidden(Wnd);
    }
    Send(Wnd, WM_DESTROY);
    Send(Wnd, WM_NCDESTROY);
    WindowGone(Wnd);
    if (w->NativeMade && layer.Backend) layer.Backend->DestroyNative(Wnd);
    std::erase_if(layer.Timers, [Wnd](const TTimer& T) { return T.Wnd == Wnd; });
    std::erase(layer.ZOrder, Wnd);
    layer.NativeCursor.erase(Wnd);
    // Items are moved out under the lock and freed after it, since a payload's destructor may run
    // code that needs the queue.
    std::deque<TQueued> dropped;
    {
        std::lock_guard lock(layer.QueueLock);
        layer.Live.erase(reinterpret_cast<uintptr_t>(Wnd));
        for (auto it = layer.Queue.begin(); it != layer.Queue.end();) {
            // Markers for main-thread calls belong to no window and stay in the queue; removing
            // one would leave its call without a turn.
            if (it->Wnd == Wnd && it->Kind != TQueuedKind::Calls) {
                dropped.push_back(std::move(*it));
                it = layer.Queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& item : dropped) {
        // Another thread sits in SendMessage on this item. It must be released here, as the item
        // will not reach RunQueued; it returns the result its wait record started with.
        if (item.Wait) {
            std::lock_guard lock(item.Wait->Lock);
            item.Wait->Finished = true;
            item.Wait->Done.notify_all();
        }
    }
    dropped.clear(); // payloads freed unrun
    // From here on Find fails; `w` frees the window when this returns, unless an outer call still
    // holds it.
    layer.Windows.erase(reinterpret_cast<uintptr_t>(Wnd));
    return true;
}

// Asks Live under the lock, not Windows, so any thread may call it.
bool IsWindow(HWND Wnd) {
    std::lock_guard lock(L().QueueLock);
    return L().Live.count(reinterpret_cast<uintptr_t>(Wnd)) != 0;
}

bool IsMessageOnlyWindow(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->MessageOnly;
}

// Owner means the host for a message-only window, so that case answers null here and
// GetMessageWindowHost gives it instead.
HWND GetOwner(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && !w->MessageOnly ? w->Owner : nullptr;
}

HWND GetMessageWindowHost(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->MessageOnly ? w->Owner : nullptr;
}

// A copy from top to bottom, hidden windows included; message-only windows are not in it.
std::vector<HWND> TopLevelWindows() {
    return L().ZOrder;
}

std::string GetClassName(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w ? w->ClassName : std::string();
}

std::string GetWindowText(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w ? w->Caption : std::string();
}

// Leaves the change to WM_SETTEXT, so hooks and the procedure can see or replace it. The text
// pointer holds during the send only, and an answer of 0 counts as failure.
bool SetWindowText(HWND Wnd, const std::string& Text) {
    if (!Find(Wnd)) return false;
    return Send(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text.c_str())) != 0;
}

UINT GetClassStyle(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w ? w->ClassStyle : 0;
}

void SetClassStyle(HWND Wnd, UINT ClassStyle) {
    if (TWindow* w = Find(Wnd)) w->ClassStyle = ClassStyle;
}

namespace window_detail {

// A snapshot for the back end. Popup depends on ShownWithoutActivation, which ShowWindow settles
// at the first show, before it calls MakeNative.
TNativeWindowInfo NativeInfo(const TWindow& W) {
    TNativeWindowInfo info;
    info.Style = W.Style;
    info.ExStyle = W.ExStyle;
    info.ClassStyle = W.ClassStyle;
    info.Owner = W.Owner;
    info.Popup = IsPopupWindow(W.Handle);
    info.TopMost = (W.ExStyle & WS_EX_TOPMOST) != 0;
    info.Title = W.Caption;
    info.ClassName = W.ClassName;
    info.Bounds = W.Bounds;
    return info;
}

} // namespace window_detail

// The visible and disabled bits are worked out from Visible and Enabled at each call. An answer of
// 0 can be a real value as well as an unknown window or index.
intptr_t GetWindowLongPtr(HWND Wnd, int Index) {
    TWindow* w = Find(Wnd);
    if (!w) return 0;
    switch (Index) {
    case GWL_STYLE:
        return static_cast<intptr_t>(w->Style | (w->Visible ? WS_VISIBLE : 0) | (w->Enabled ? 0 : WS_DISABLED));
    case GWL_EXSTYLE: return static_cast<intptr_t>(w->ExStyle);
    case GWLP_USERDATA: return w->UserData;
    default: return 0;
    }
}

// User data is swapped without a message. A style change is announced first, applied, passed to
// the native window and then reported; the old value is returned, with the visible and disabled
// bits as GetWindowLongPtr gives them.
intptr_t SetWindowLongPtr(HWND Wnd, int Index, intptr_t Value) {
    TWindow* w = Find(Wnd);
    if (!w) return 0;
    intptr_t old = GetWindowLongPtr(Wnd, Index);
    if (Index == GWLP_USERDATA) {
        w->UserData = Value;
        return old;
    }
    if (Index != GWL_STYLE && Index != GWL_EXSTYLE) return 0;
    // Laid out as Windows' STYLESTRUCT. WM_STYLECHANGING gets its address, so a handler can alter
    // styleNew, and the altered value is what is stored below.
    struct {
        DWORD styleOld, styleNew;
    } change{static_cast<DWORD>(old), static_cast<DWORD>(Value)};
    Send(Wnd, WM_STYLECHANGING, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&change));
    if (!(w = Find(Wnd))) return 0;
    if (Index == GWL_STYLE) {
        w->Style = change.styleNew & ~(WS_VISIBLE | WS_DISABLED);
        // Visibility and enabling go through their own calls, as Windows'
        // SetWindowLong does not show or enable a window either.
    } else {
        w->ExStyle = change.styleNew;
    }
    if (w->NativeMade) L().Backend->SetNativeStyle(Wnd, NativeInfo(*w));
    Send(Wnd, WM_STYLECHANGED, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&change));
    return old;
}

// Returns whether the window was disabled before, not whether the call worked. WM_ENABLE goes out
// on a real change only, and a window being disabled gives up the capture before it hears of it.
bool EnableWindow(HWND Wnd, bool Enable) {
    TWindow* w = Find(Wnd);
    if (!w) return false;
    bool wasDisabled = !w->Enabled;
    if (w->Enabled != Enable) {
        w->Enabled = Enable;
        if (!Enable) {
            if (L().Capture == Wnd) ReleaseCapture();
        }
        Send(Wnd, WM_ENABLE, Enable ? 1 : 0);
    }
    return wasDisabled;
}

bool IsWindowEnabled(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->Enabled;
}

// Popups are windows that refuse activation, owned tool windows, and windows whose first show did
// not activate. A tool window without an owner is none by its style alone.
bool IsPopupWindow(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return false;
    if (w->ExStyle & WS_EX_NOACTIVATE) return true;
    if (w->Owner && (w->ExStyle & WS_EX_TOOLWINDOW)) return true;
    return w->ShownWithoutActivation;
}

bool IsWindowVisible(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->Visible;
}

bool IsIconic(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->State == SIZE_MINIMIZED;
}

bool IsZoomed(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->State == SIZE_MAXIMIZED;
}

bool GetWindowRect(HWND Wnd, TRect& Rect) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return false;
    Rect = w->Bounds;
    return true;
}

// Size only, with the origin at 0,0: a client area of {8, 31, 792, 592} in the window gives {0, 0,
// 784, 561}. GetClientArea keeps the offset.
bool GetClientRect(HWND Wnd, TRect& Rect) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return false;
    Rect = {0, 0, w->ClientArea.Width(), w->ClientArea.Height()};
    return true;
}

TRect GetClientArea(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w ? w->ClientArea : TRect{};
}

void SetClientArea(HWND Wnd, const TRect& InWindow) {
    if (TWindow* w = Find(Wnd)) w->ClientArea = InWindow;
}

// Where the window returns to: the saved bounds while minimised or maximised, the bounds from
// before full screen while that lasts, else where it is now.
TRect GetRestoredRect(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w) return {};
    if (w->State != SIZE_RESTORED) return w->Restored;
    return w->FullScreen ? w->FullScreenRestore : w->Bounds;
}

// Adds the window's place and the client offset: for a window at (100, 50) with its client area at
// (8, 31), the point (10, 10) becomes (118, 91). A message-only window answers for its host;
// without one the call fails and leaves the point as it was.
bool ClientToScreen(HWND Wnd, TPoint& Point) {
    TWindow* w = Find(Wnd);
    if (!w) return false;
    if (w->MessageOnly) {
        if (!w->Owner) return false;
        return ClientToScreen(w->Owner, Point);
    }
    Point.X += w->Bounds.Left + w->ClientArea.Left;
    Point.Y += w->Bounds.Top + w->ClientArea.Top;
    return true;
}

bool ScreenToClient(HWND Wnd, TPoint& Point) {
    TWindow* w = Find(Wnd);
    if (!w) return false;
    if (w->MessageOnly) {
        if (!w->Owner) return false;
        return ScreenToClient(w->Owner, Point);
    }
    Point.X -= w->Bounds.Left + w->ClientArea.Left;
    Point.Y -= w->Bounds.Top + w->ClientArea.Top;
    return true;
}

// ---------------------------------------------------------------------------
// Position, size, state and showing

namespace window_detail {

// The first rectangle goes out as the window's bounds on the screen and comes back as the client
// area, also on the screen; it is stored relative to the window. With bounds at (100, 50), an
// answer starting at (108, 81) gives the offset (8, 31). If nobody changes it, the client area is
// the whole window.
void RecalcClient(TWindow& W) {
    HWND h = W.Handle;
    NCCALCSIZE_PARAMS params;
    params.rgrc[0] = W.Bounds;
    params.rgrc[1] = W.Bounds;
    params.rgrc[2] = W.Bounds;
    Send(h, WM_NCCALCSIZE, 1, reinterpret_cast<LPARAM>(&params));
    NonClientFrameChanged(h);
    // WM_NCCALCSIZE may have destroyed the window, so the handle is asked again before anything is
    // stored.
    if (TWindow* w = Find(h)) {
        TRect c = params.rgrc[0];
        w->ClientArea = {c.Left - w->Bounds.Left, c.Top - w->Bounds.Top, c.Right - w->Bounds.Left,
                         c.Bottom - w->Bounds.Top};
    }
}

} // namespace window_detail

namespace {

// Moves the window to the top of its own group. From T1, T2, A, B with T1 and T2 topmost, raising
// B gives T1, T2, B, A, while raising T2 puts it first.
void Raise(HWND Wnd) {
    auto& z = L().ZOrder;
    std::erase(z, Wnd);
    TWindow* w = Find(Wnd);
    bool top = w && (w->ExStyle & WS_EX_TOPMOST);
    // Non-topmost windows go below the topmost ones.
    auto pos = z.begin();
    if (!top)
        while (pos != z.end() && Find(*pos) && (Find(*pos)->ExStyle & WS_EX_TOPMOST))
            ++pos;
    z.insert(pos, Wnd);
    if (w && w->NativeMade) L().Backend->RaiseNative(Wnd);
}

// The answers used when a window does not care. The maximised position is relative to the monitor,
// so SetState adds the monitor's origin again. The largest size spans all monitors plus a frame on
// both sides.
void MinMaxDefaults(TWindow& W, MINMAXINFO& Info) {
    TMonitorInfo monitor = MonitorInfoOf(W.Bounds);
    TRect work = monitor.WorkArea;
    Info.ptMaxSize = {work.Width(), work.Height()};
    Info.ptMaxPosition = {work.Left - monitor.Bounds.Left, work.Top - monitor.Bounds.Top};
    Info.ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
    TRect all;
    for (HMONITOR m : EnumDisplayMonitors()) {
        TMonitorInfo info;
        if (GetMonitorInfo(m, info)) all = UnionRect(all, info.Bounds);
    }
    int frame = 2 * (GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER));
    Info.ptMaxTrackSize = {all.Width() + frame, all.Height() + frame};
}

} // namespace

namespace window_detail {

// Defaults are filled in before WM_GETMINMAXINFO, so a handler changes just the fields it wants.
// The message may destroy the window; callers check the handle afterwards.
MINMAXINFO QueryMinMax(HWND Wnd) {
    MINMAXINFO info;
    TWindow* w = Find(Wnd);
    if (!w) return info;
    MinMaxDefaults(*w, info);
    Send(Wnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
}

// Concerns windows the user can size: those with a native window and a thick frame that are not
// popups.
void TellSmallestSize(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w || !w->NativeMade || IsPopupWindow(Wnd) || !(w->Style & WS_THICKFRAME)) return;
    const TPoint smallest = QueryMinMax(Wnd).ptMinTrackSize;
    if (Find(Wnd)) L().Backend->SetNativeMinSize(Wnd, smallest);
}

} // namespace window_detail

// Lets WM_WINDOWPOSCHANGING alter the request, stores the new bounds and client area, reorders,
// moves the native window, then shows, hides or activates and sends WM_WINDOWPOSCHANGED. The mark
// for a desktop report is taken before the first message, so a SetWindowPos made by a handler
// counts as the program's own. The result stays true when the window goes after its bounds were
// applied.
bool SetWindowPos(HWND Wnd, HWND Insert, int X, int Y, int CX, int CY, UINT Flags) {
    // Applying the desktop's own report: its place is not asked for again.
    const bool reported = TakeReported(Wnd);
    auto w = Hold(Wnd);
    if (!w || w->MessageOnly) return false;
    WINDOWPOS pos{Wnd, Insert, X, Y, CX, CY, Flags};
    // Values that are not to change are replaced by the current ones, so the changing message
    // carries a full rectangle.
    if (Flags & SWP_NOMOVE) {
        pos.x = w->Bounds.Left;
        pos.y = w->Bounds.Top;
    }
    if (Flags & SWP_NOSIZE) {
        pos.cx = w->Bounds.Width();
        pos.cy = w->Bounds.Height();
    }
    if (!(Flags & SWP_NOSENDCHANGING)) {
        Send(Wnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
        if (!Find(Wnd)) return false;
    }
    TRect old = w->Bounds;
    // The numbers decide from here, not SWP_NOMOVE and SWP_NOSIZE: a handler that altered them
    // moves or sizes the window despite the flags. Negative sizes become 0.
    TRect now = Bounds(pos.x, pos.y, std::max(0, pos.cx), std::max(0, pos.cy));
    bool moved = now.Left != old.Left || now.Top != old.Top;
    bool sized = now.Width() != old.Width() || now.Height() != old.Height();
    // The flags are rewritten to say what really changed, which is what WM_WINDOWPOSCHANGED
    // reports.
    if (moved || sized) {
        pos.flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
        if (!moved) pos.flags |= SWP_NOMOVE;
        if (!sized) pos.flags |= SWP_NOSIZE;
    } else {
        pos.flags |= SWP_NOMOVE | SWP_NOSIZE;
    }
    w->Bounds = now;
    // The bounds to return to follow the window only in its normal state; a maximised or
    // full-screen place must not overwrite them.
    if (w->State == SIZE_RESTORED && !w->FullScreen) w->Restored = now;
    if (sized || (pos.flags & SWP_FRAMECHANGED)) {
        TRect oldClient = w->ClientArea;
        w->ClientArea = {0, 0, now.Width(), now.Height()};
        if (oldClient.Left || oldClient.Top || oldClient.Right != old.Width() || oldClient.Bottom != old.Height())
            w->ClientArea = {oldClient.Left, oldClient.Top, now.Width() - (old.Width() - oldClient.Right),
                             now.Height() - (old.Height() - oldClient.Bottom)};
        RecalcClient(*w);
        if (!Find(Wnd)) return false;
    }
    if (sized) {
        ResizeSurface(*w);
        if (!(pos.flags & SWP_NOREDRAW)) InvalidateRect(Wnd, nullptr, true);
    }
    // The topmost style must be set or cleared before Raise below, which reads it to choose the
    // group.
    if (Insert == HWND_TOPMOST && !(pos.flags & SWP_NOZORDER)) {
        w->ExStyle |= WS_EX_TOPMOST;
        if (w->NativeMade) L().Backend->SetNativeStyle(Wnd, NativeInfo(*w));
    } else if (Insert == HWND_NOTOPMOST && !(pos.flags & SWP_NOZORDER)) {
        w->ExStyle &= ~WS_EX_TOPMOST;
        if (w->NativeMade) L().Backend->SetNativeStyle(Wnd, NativeInfo(*w));
    }
    if (!(pos.flags & SWP_NOZORDER)) {
        if (Insert == HWND_BOTTOM) {
            std::erase(L().ZOrder, Wnd);
            L().ZOrder.push_back(Wnd);
        } else if (Insert == HWND_TOP || Insert == HWND_TOPMOST || Insert == HWND_NOTOPMOST) {
            Raise(Wnd);
        } else if (Find(Insert)) {
            // Places the window right behind Insert. The search comes after the erase, because the
            // erase shifts positions and invalidates iterators.
            auto& z = L().ZOrder;
            std::erase(z, Wnd);
            auto it = std::find(z.begin(), z.end(), Insert);
            z.insert(it == z.end() ? z.end() : it + 1, Wnd);
        }
    }
    // A place the desktop reported is not sent back to it, or the two would answer each other.
    if ((moved || sized) && w->NativeMade && !reported) L().Backend->SetNativeBounds(Wnd, now);
    // Hiding wins over showing. With neither flag, a visible window is activated by a plain move
    // or size unless SWP_NOACTIVATE is given.
    if (pos.flags & SWP_HIDEWINDOW) {
        ShowWindow(Wnd, SW_HIDE);
    } else if (pos.flags & SWP_SHOWWINDOW) {
        ShowWindow(Wnd, (pos.flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    } else if (!(pos.flags & SWP_NOACTIVATE) && w->Visible) {
        if (IsPopupWindow(Wnd))
            ActivatePopup(Wnd);
        else
            ActivateWindow(Wnd, WA_ACTIVE);
    }
    if (!Find(Wnd)) return true;
    if (moved || sized || (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED)))
        Send(Wnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (!Find(Wnd)) return true;
    if (moved && !IsPopupWindow(Wnd)) DeactivateChain([Wnd](HWND P) { return IsOwnedBy(P, Wnd); }, Wnd);
    if (moved || sized) CheckDpi(*w);
    return true;
}

bool MoveWindow(HWND Wnd, int X, int Y, int Width, int Height, bool Repaint) {
    return SetWindowPos(Wnd, nullptr, X, Y, Width, Height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (Repaint ? 0 : SWP_NOREDRAW));
}

namespace {

// Whether the desktop carries out the change between two states; the layer
// then only asks and follows what it reports.
bool DesktopDecides(const TWindow& W, int From, int To) {
    auto& backend = L().Backend;
    if (!W.NativeMade || !backend) return false;
    // A change that touches the minimised state is asked as minimising, even from minimised to
    // maximised; the rest, such as maximised to restored, are asked as maximising.
    const int kind = From == SIZE_MINIMIZED || To == SIZE_MINIMIZED ? SIZE_MINIMIZED : SIZE_MAXIMIZED;
    return backend->DesktopDecidesState(W.Handle, kind);
}

// Places a window whose state changed (Reported: as the desktop placed it).
// The bounds it returns to stay; a window whose size stays still hears of
// its new state and is painted again, as on Windows (a window manager may
// size a window before it says why).
void PlaceInState(HWND Wnd, const TRect& Target, bool Reported) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    // SetWindowPos takes the new place as the one to return to when the state is SIZE_RESTORED, so
    // the value is saved here and put back after it.
    const TRect restored = w->Restored;
    const TRect before = w->Bounds;
    if (Reported) MarkReported(Wnd);
    SetWindowPos(Wnd, nullptr, Target.Left, Target.Top, Target.Width(), Target.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Clears the mark if it is still set, so it cannot make a later move by the program look like
    // a report.
    TakeReported(Wnd);
    if (!(w = Find(Wnd))) return;
    w->Restored = restored;
    if (w->Bounds.Width() == before.Width() && w->Bounds.Height() == before.Height()) {
        TRect client;
        GetClientRect(Wnd, client);
        Send(Wnd, WM_SIZE, w->State == SIZE_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
             MAKELPARAM(client.Width(), client.Height()));
        if (Find(Wnd)) InvalidateRect(Wnd, nullptr, true);
    }
}

// Placed: where the desktop put the window with its report (empty: where it
// is). Reported: the desktop's report, applied; else a request of our own.
void SetState(TWindow& W, int State, const TRect& Placed, bool Reported) {
    HWND h = W.Handle;
    // No change of state, so no request and no WM_SIZE for it; a report may still bring a new
    // place, which is applied.
    if (W.State == State) {
        if (Reported && !Placed.IsEmpty() && Placed != W.Bounds) {
            MarkReported(h);
            SetWindowPos(h, nullptr, Placed.Left, Placed.Top, Placed.Width(), Placed.Height(),
                         SWP_NOZORDER | SWP_NOACTIVATE);
            TakeReported(h);
        }
        return;
    }
    const bool desktop = DesktopDecides(W, W.State, State);
    if (desktop && !Reported) {
        // A request only: a window manager may refuse it or do it later.
        L().Backend->SetNativeState(h, State);
        return;
    }
    // Saved only when leaving the normal state. Going from minimised to maximised keeps the
    // earlier bounds instead of saving a place that is not the normal one.
    if (W.State == SIZE_RESTORED) W.Restored = W.Bounds;
    TRect target = W.Restored;
    // The desktop's place comes first; if the desktop decides but named none, the window stays
    // where it is. Only a change the layer makes itself works out a place: the saved bounds, or
    // the maximised rectangle below.
    if (!Placed.IsEmpty()) {
        target = Placed;
    } else if (desktop) {
        target = W.Bounds;
    } else if (State == SIZE_MAXIMIZED) {
        // ptMaxPosition is relative to the monitor: on one starting at x = 1920, a position of 0
        // gives a left edge of 1920.
        MINMAXINFO info = QueryMinMax(h);
        TMonitorInfo monitor = MonitorInfoOf(W.Bounds);
        target = Bounds(monitor.Bounds.Left + info.ptMaxPosition.X, monitor.Bounds.Top + info.ptMaxPosition.Y,
                        info.ptMaxSize.X, info.ptMaxSize.Y);
    }
    // QueryMinMax may have run a handler that destroyed the window, so W must not be used before
    // the handle is checked.
    TWindow* w = Find(h);
    if (!w) return;
    w->State = State;
    w->Style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
    if (State == SIZE_MAXIMIZED) w->Style |= WS_MAXIMIZE;
    if (State == SIZE_MINIMIZED) w->Style |= WS_MINIMIZE;
    // Tells the back end what the layer did. A change the desktop decides does not get here as a
    // request: it returned above.
    if (w->NativeMade && !Reported) L().Backend->SetNativeState(h, State);
    // A minimised window keeps its bounds and client area; it hears WM_SIZE with a size of 0 and
    // is not placed anew.
    if (State == SIZE_MINIMIZED) {
        WindowMinimised(h);
        if (Find(h)) Send(h, WM_SIZE, SIZE_MINIMIZED, 0);
        return;
    }
    PlaceInState(h, target, Reported);
}

// Full screen as the desktop reported it (Reported) or as the layer places
// it itself: over Placed, and back where it was.
void SetFullScreenState(TWindow& W, bool On, const TRect& Placed, bool Reported) {
    HWND h = W.Handle;
    if (W.FullScreen == On) {
        if (Reported && !Placed.IsEmpty() && Placed != W.Bounds) PlaceInState(h, Placed, true);
        return;
    }
    // Saved before the window is placed over the monitor; a layer-made return uses it, and
    // GetRestoredRect answers with it meanwhile.
    if (On) W.FullScreenRestore = W.Bounds;
    W.FullScreen = On;
    TRect target = Placed.IsEmpty() ? W.Bounds : Placed;
    // When the layer itself ends full screen, the saved bounds win even over a given Placed. After
    // a report, the desktop's place is used, or the current one if it named none.
    if (!On && !Reported && !W.FullScreenRestore.IsEmpty()) target = W.FullScreenRestore;
    PlaceInState(h, target, Reported);
}

} // namespace

namespace window_detail {

void ApplyDesktopState(HWND Wnd, int State, const TRect& Placed) {
    if (TWindow* w = Find(Wnd); w && !w->MessageOnly) SetState(*w, State, Placed, true);
}

void ApplyDesktopFullScreen(HWND Wnd, bool On, const TRect& Placed) {
    if (TWindow* w = Find(Wnd); w && !w->MessageOnly) SetFullScreenState(*w, On, Placed, true);
}

void CarryStateToDesktop(TWindow& W) {
    // A window manager forgets a withdrawn window's state: it is asked again
    // before the window is mapped, so it maximises the window itself.
    auto& backend = L().Backend;
    if (!W.NativeMade || !backend) return;
    if (W.State == SIZE_MAXIMIZED && backend->DesktopDecidesState(W.Handle, SIZE_MAXIMIZED))
        backend->SetNativeState(W.Handle, SIZE_MAXIMIZED);
    if (W.FullScreen) backend->SetNativeFullScreen(W.Handle, true);
}

} // namespace window_detail

// True means the request was taken up. When the back end accepts it, FullScreen changes only with
// the later report, so IsFullScreen may still give the old answer right after this call.
bool ShowFullScreen(HWND Wnd, bool On, const TRect& Placed) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly || !L().Backend) return false;
    // A window manager that offers it is asked, and its reports carry it out.
    if (w->NativeMade && L().Backend->SetNativeFullScreen(Wnd, On)) return true;
    SetFullScreenState(*w, On, Placed, false);
    return true;
}

bool IsFullScreen(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->FullScreen;
}

// Returns whether the window was visible before, not whether the call worked. The order for a
// hidden window is WM_SHOWWINDOW, the change of state, the native window, the Z-order,
// WM_WINDOWPOSCHANGED and then activation; the handle is checked after the steps that may run
// handlers.
bool ShowWindow(HWND Wnd, int Cmd) {
    auto w = Hold(Wnd);
    if (!w || w->MessageOnly) return false;
    bool was = w->Visible;
    auto& layer = L();
    if (Cmd == SW_HIDE) {
        if (!was) return false;
        Send(Wnd, WM_SHOWWINDOW, 0, 0);
        if (!Find(Wnd)) return true;
        w->Visible = false;
        if (w->NativeMade) layer.Backend->ShowNative(Wnd, false, false);
        WindowHidden(Wnd);
        return true;
    }
    bool activate = Cmd == SW_SHOWNORMAL || Cmd == SW_SHOW || Cmd == SW_SHOWMAXIMIZED || Cmd == SW_RESTORE;
    // The first show alone settles this: a window first shown with SW_SHOWNA, for instance, counts
    // as a popup in IsPopupWindow from then on.
    if (!w->EverShown) {
        w->EverShown = true;
        w->ShownWithoutActivation = !activate;
    }
    if (!was) {
        Send(Wnd, WM_SHOWWINDOW, 1, 0);
        if (!Find(Wnd)) return false;
    }
    // A window manager restores a window to the bounds it was first mapped
    // at: a window first shown maximised is mapped at its own and maximised
    // then.
    const bool maximiseOnceMapped = Cmd == SW_SHOWMAXIMIZED && !w->NativeMade;
    switch (Cmd) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: SetState(*w, SIZE_MINIMIZED, {}, false); break;
    case SW_SHOWMAXIMIZED:
        if (!maximiseOnceMapped) SetState(*w, SIZE_MAXIMIZED, {}, false);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: SetState(*w, SIZE_RESTORED, {}, false); break;
    // Other commands, such as SW_SHOW and SW_SHOWNA, leave the state alone, so a window hidden
    // while maximised comes back maximised.
    default: break;
    }
    if (!Find(Wnd)) return was;
    if (!was) {
        w->Visible = true;
        NonClientFrameChanged(Wnd);
        bool painted = false;
        // The first show makes the native window. Later shows reuse it, and state, smallest size
        // and picture are all handed over before ShowNative maps it.
        if (!w->NativeMade) {
            painted = MakeNative(*w, activate);
            if (!Find(Wnd)) return was;
        } else {
            CarryStateToDesktop(*w);
            TellSmallestSize(Wnd);
            if (!Find(Wnd)) return was;
            painted = PaintBeforeMap(Wnd);
            if (!Find(Wnd)) return was;
            layer.Backend->ShowNative(Wnd, true, activate);
        }
        Raise(Wnd);
        // A window painted before its map has its picture; what changed since is invalid already.
        if (!painted && (!w->Update.IsEmpty() || !(w->ExStyle & WS_EX_LAYERED))) InvalidateRect(Wnd, nullptr, true);
        // Nothing moved or changed size here; the flags say that the message is about showing
        // alone.
        WINDOWPOS pos{Wnd,
                      nullptr,
                      w->Bounds.Left,
                      w->Bounds.Top,
                      w->Bounds.Width(),
                      w->Bounds.Height(),
                      SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE};
        Send(Wnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
        if (!Find(Wnd)) return was;
    }
    if (maximiseOnceMapped) {
        SetState(*w, SIZE_MAXIMIZED, {}, false);
        if (!Find(Wnd)) return was;
    }
    // A window that ends up minimised is not activated. Popups take their own path and do not ask
    // the desktop for the keyboard focus.
    if (activate && w->State != SIZE_MINIMIZED) {
        if (IsPopupWindow(Wnd)) {
            ActivatePopup(Wnd);
        } else {
            ActivateWindow(Wnd, WA_ACTIVE);
            if (Find(Wnd) && w->NativeMade) layer.Backend->ActivateNative(Wnd);
        }
    }
    return was;
}

// ---------------------------------------------------------------------------
// Posts and sends

namespace {

// Called from any thread. Refuses items once the layer has ended or when the window is gone; an
// item without a window is accepted. The check and the push share one lock, so DestroyWindow
// cannot slip between them and leave an item for a dead window.
bool Enqueue(TQueued Item) {
    auto& layer = L();
    bool first;
    {
        std::lock_guard lock(layer.QueueLock);
        if (!layer.Running) return false;
        if (Item.Wnd && !layer.Live.count(reinterpret_cast<uintptr_t>(Item.Wnd))) return false;
        first = layer.Queue.empty();
        layer.Queue.push_back(std::move(Item));
    }
    // A loop only sleeps on an empty queue (it looks under the same lock), so
    // only the first item needs to wake it.
    if (first) Wake();
    return true;
}

} // namespace

bool PostMessage(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    TQueued item;
    item.Wnd = Wnd;
    item.Msg = Msg;
    item.wParam = wParam;
    item.lParam = lParam;
    return Enqueue(std::move(item));
}

bool PostMessagePayload(HWND Wnd, UINT Msg, WPARAM wParam, std::unique_ptr<TMessagePayload> Payload) {
    TQueued item;
    item.Wnd = Wnd;
    item.Msg = Msg;
    item.wParam = wParam;
    // Must be read before the move on the next line, which empties Payload. The queue item owns
    // the object and frees it whether or not a handler ran.
    item.lParam = reinterpret_cast<LPARAM>(Payload.get());
    item.Payload = std::move(Payload);
    return Enqueue(std::move(item)); // a refused item frees its payload here
}

namespace window_detail {

bool PostDrop(HWND Wnd, std::unique_ptr<TDropData> Drop) {
    TQueued item;
    item.Wnd = Wnd;
    item.Msg = WM_DROPFILES;
    // Converted to the base type before it becomes a number, so that reading it back as a
    // TMessagePayload pointer gives the right address.
    item.wParam = reinterpret_cast<WPARAM>(static_cast<TMessagePayload*>(Drop.get()));
    item.Payload = std::move(Drop);
    item.PayloadInWParam = true;
    return Enqueue(std::move(item));
}

} // namespace window_detail

// A flag rather than a queue item: RunUntil looks at it between iterations, so posts still waiting
// may go unhandled. It stays set until Run takes it, so nested modal loops end one after another
// on the way out.
void PostQuitMessage(int ExitCode) {
    auto& layer = L();
    {
        std::lock_guard lock(layer.QueueLock);
        layer.QuitPosted = true;
        layer.QuitCode = ExitCode;
    }
    Wake();
}

bool Terminated() {
    std::lock_guard lock(L().QueueLock);
    return L().QuitPosted;
}

// On the main thread the chain runs at once, ahead of waiting posts. From another thread the
// message queues behind them and the caller blocks until RunQueued or the end of the window
// releases it, so a main thread that waits for that caller would hang.
LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (IsMainThread()) return Find(Wnd) ? Send(Wnd, Msg, wParam, lParam) : 0;
    TQueued item;
    item.Kind = TQueuedKind::Send;
    item.Wnd = Wnd;
    item.Msg = Msg;
    item.wParam = wParam;
    item.lParam = lParam;
    // Shared by the sender and the queue item, so it outlives whichever of them finishes first.
    auto wait = std::make_shared<TSendWait>();
    item.Wait = wait;
    // A refused item will never be finished by anyone, so the sender must return here and not
    // wait.
    if (!Wnd || !Enqueue(std::move(item))) return 0;
    std::unique_lock lock(wait->Lock);
    // The condition covers a message finished before the wait began as well as a wake-up without
    // cause.
    wait->Done.wait(lock, [&] { return wait->Finished; });
    return wait->Result;
}

int AddMessageObserver(TMessageObserver Observer) {
    auto& layer = L();
    int id = layer.NextObserver++;
    layer.Observers.emplace_back(id, std::move(Observer));
    return id;
}

void RemoveMessageObserver(int Id) {
    std::erase_if(L().Observers, [Id](const auto& O) { return O.first == Id; });
}

// Null outside a dispatch. The pointer refers to a local of the dispatching function, so it must
// not be kept after the handler returns.
const TMsg* CurrentMessage() {
    return L().Current.empty() ? nullptr : L().Current.back();
}

DWORD GetMessageTime() {
    const TMsg* m = CurrentMessage();
    return m ? m->time : GetTickCount();
}

// ---------------------------------------------------------------------------
// Timers

uint64_t TWindowBackend::Now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t GetTickCount64() {
    if (Started()) return L().Backend->Now();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Keeps the low 32 bits, so the count wraps after about 49.7 days; compare times by unsigned
// subtraction.
DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

// Setting a timer that exists replaces its interval and procedure and starts its wait anew. Main
// thread only, as Timers has no lock.
UINT_PTR SetTimer(HWND Wnd, UINT_PTR Id, UINT ElapseMs, TIMERPROC Proc) {
    if (!Started()) return 0;
    auto& layer = L();
    if (Wnd && !Find(Wnd)) return 0;
    ElapseMs = std::clamp<UINT>(ElapseMs, 10, 0x7FFFFFFF); // USER_TIMER_MINIMUM
    if (!Wnd) {
        // Without a window, Id counts only when it names a running timer, which is then reset;
        // otherwise a new id is given out. Such a timer needs a procedure, as no window would get
        // its WM_TIMER.
        if (Id == 0 || std::none_of(layer.Timers.begin(), layer.Timers.end(),
                                    [Id](const TTimer& T) { return !T.Wnd && T.Id == Id; }))
            Id = layer.NextThreadTimer++;
        if (!Proc) return 0;
    }
    uint64_t due = GetTickCount64() + ElapseMs;
    for (auto& t : layer.Timers) {
        if (t.Wnd == Wnd && t.Id == Id) {
            t.Interval = ElapseMs;
            t.Due = due;
            t.Proc = std::move(Proc);
            Wake();
            return Wnd ? Id : t.Id;
        }
    }
    layer.Timers.push_back({Wnd, Id, ElapseMs, due, std::move(Proc)});
    // The loop may be about to sleep with a wait worked out without this timer, so it has to look
    // again.
    Wake();
    return Wnd ? (Id ? Id : 1) : Id;
}

// Also stops a timer that is already due in the current turn, because RunTimers looks each one up
// again before firing it.
bool KillTimer(HWND Wnd, UINT_PTR Id) {
    return std::erase_if(L().Timers, [&](const TTimer& T) { return T.Wnd == Wnd && T.Id == Id; }) > 0;
}

namespace {

bool TimerDue(uint64_t Now) {
    for (auto& t : L().Timers)
        if (t.Due <= Now) return true;
    return false;
}

// Gives -1 without timers and 0 for an overdue one; the comparison keeps the unsigned subtraction
// from wrapping.
int64_t MsToNextTimer(uint64_t Now) {
    int64_t best = -1;
    for (auto& t : L().Timers) {
        int64_t wait = t.Due > Now ? static_cast<int64_t>(t.Due - Now) : 0;
        if (best < 0 || wait < best) best = wait;
    }
    return best;
}

// Fires what is due at one fixed moment, earliest first. Keys are collected instead of iterators,
// since a handler may add or kill timers and move the list.
void RunTimers() {
    auto& layer = L();
    uint64_t now = layer.Backend->Now();
    std::vector<std::pair<HWND, UINT_PTR>> due;
    for (auto& t : layer.Timers)
        if (t.Due <= now) due.emplace_back(t.Wnd, t.Id);
    // No handler runs while this sorts, so every key is still in the list and the lookup always
    // succeeds. Timers due at the same moment keep their list order.
    std::stable_sort(due.begin(), due.end(), [&](const auto& A, const auto& B) {
        auto find = [&](const auto& K) {
            return std::find_if(layer.Timers.begin(), layer.Timers.end(),
                                [&](const TTimer& T) { return T.Wnd == K.first && T.Id == K.second; })
                ->Due;
        };
        return find(A) < find(B);
    });
    for (auto& key : due) {
        if (!layer.Backend) return;
        auto it = std::find_if(layer.Timers.begin(), layer.Timers.end(),
                               [&](const TTimer& T) { return T.Wnd == key.first && T.Id == key.second; });
        // Example for the step below: a 100 ms timer due at 1000 but reached at 1350 fires once
        // and is next due at 1450.
        if (it == layer.Timers.end() || it->Due > now) continue; // killed or reset meanwhile
        // A late timer fires once and counts from now: ticks coalesce.
        it->Due = now + it->Interval;
        // Copied, because the procedure may kill or reset its own timer while it runs.
        TIMERPROC proc = it->Proc;
        TMsg msg{key.first, WM_TIMER, key.second, 0, static_cast<DWORD>(now), layer.CursorPos};
        if (proc) {
            layer.Current.push_back(&msg);
            ++layer.Dispatched;
            try {
                auto observers = layer.Observers;
                for (auto& observer : observers)
                    observer.second(msg);
                // The procedure runs instead of the window's chain, and only if the message is
                // still WM_TIMER after the observers.
                if (msg.message == WM_TIMER) proc(key.first, WM_TIMER, key.second, static_cast<DWORD>(now));
            } catch (const std::exception& e) {
                Log(std::string("exception in a timer: ") + e.what());
            } catch (...) {
                Log("exception in a timer");
            }
            layer.Current.pop_back();
        } else {
            DispatchRetrieved(msg);
        }
    }
}

// ---------------------------------------------------------------------------
// The loop's source

bool InputReady() {
    return !L().Input.empty();
}

bool QueueReady() {
    std::lock_guard lock(L().QueueLock);
    return !L().Queue.empty();
}

// The one test behind both SourcePrepare and SourceCheck. TimeoutMs becomes 0 when there is work,
// -1 when nothing limits the wait, else the milliseconds until the next timer, hover check or
// RunUntil deadline.
bool Ready(int64_t* TimeoutMs) {
    auto& layer = L();
    if (!layer.Backend) return false;
    uint64_t now = layer.Backend->Now();
    int64_t hoverWait = -1;
    if (InputReady() || QueueReady() || TimerDue(now) || AnyPaintPending() || HoverPending(now, hoverWait)) {
        if (TimeoutMs) *TimeoutMs = 0;
        return true;
    }
    if (TimeoutMs) {
        int64_t wait = -1;
        // Without a real-time clock, sleeping brings no timer closer, so timers and hovering set
        // no limit; the back end's Idle has to move things on.
        if (layer.Backend->RealTimeClock()) {
            wait = MsToNextTimer(now);
            if (hoverWait >= 0 && (wait < 0 || hoverWait < wait)) wait = hoverWait;
        }
        if (layer.WaitDeadlineUs >= 0) {
            // Rounded up, so the loop does not wake just before the deadline: 1500 microseconds
            // left become 2 ms.
            int64_t left = std::max<int64_t>(0, (layer.WaitDeadlineUs - RealUs() + 999) / 1000);
            if (wait < 0 || left < wait) wait = left;
        }
        *TimeoutMs = wait;
    }
    return false;
}

void RunQueued(TQueued& Item) {
    auto& layer = L();
    switch (Item.Kind) {
    case TQueuedKind::Calls:
        ++layer.Dispatched;
        RunOneQueuedCall();
        break;
    case TQueuedKind::Send: {
        LRESULT result = 0;
        // A window that went meanwhile gives 0. The sender is released below in every case, also
        // after an exception, or it would block for ever.
        if (Find(Item.Wnd)) {
            ++layer.Dispatched;
            try {
                result = Send(Item.Wnd, Item.Msg, Item.wParam, Item.lParam);
            } catch (const std::exception& e) {
                Log(std::string("exception while handling a sent message: ") + e.what());
            } catch (...) {
                Log("exception while handling a sent message");
            }
        }
        std::lock_guard lock(Item.Wait->Lock);
        Item.Wait->Result = result;
        Item.Wait->Finished = true;
        Item.Wait->Done.notify_all();
        break;
    }
    case TQueuedKind::Post: {
        if (Item.Wnd && !Find(Item.Wnd)) break; // gone: the payload goes unrun
        // Time and pointer position are those of retrieval, not of the post.
        TMsg msg{Item.Wnd, Item.Msg, Item.wParam, Item.lParam, GetTickCount(), layer.CursorPos};
        DispatchRetrieved(msg);
        break;
    }
    }
}

// One turn of the loop: input, activation, queue, timers, hovering, painting. Any handler may end
// the layer, so Backend is tested again between the stages. Painting comes last, so one pass
// covers what the whole turn changed.
void RunTurn() {
    auto& layer = L();
    // Input first, so what the user did comes before what it caused.
    size_t inputs = layer.Input.size();
    // Bounded by the count at the start, so input arriving meanwhile waits for the next turn. The
    // list is tested as well, because a nested loop in a handler may have taken records already.
    while (inputs-- > 0 && !layer.Input.empty() && layer.Backend) {
        // Taken out before it is translated; a nested loop would otherwise handle the same record
        // again.
        TInputRecord record = std::move(layer.Input.front());
        layer.Input.pop_front();
        TranslateInput(record);
    }
    if (!layer.Backend) return;
    SettleActivation();
    // Posts, sends and main-thread calls in arrival order; what they post
    // waits for the next turn.
    size_t count;
    {
        std::lock_guard lock(layer.QueueLock);
        count = layer.Queue.size();
    }
    // The count is again only an upper limit, as a nested loop may drain the queue first.
    while (count-- > 0 && layer.Backend) {
        TQueued item;
        {
            std::lock_guard lock(layer.QueueLock);
            if (layer.Queue.empty()) break;
            item = std::move(layer.Queue.front());
            layer.Queue.pop_front();
        }
        // Runs without the lock, so handlers can post and other threads are not held up.
        RunQueued(item);
    }
    if (!layer.Backend) return;
    RunTimers();
    if (!layer.Backend) return;
    CheckHover(layer.Backend->Now());
    PaintPending();
}

// GLib asks this before it sleeps. Input is pumped first, so what the back end has already read is
// not slept on; the timeout is capped to fit a gint.
gboolean SourcePrepare(GSource*, gint* Timeout) {
    auto& layer = L();
    if (!layer.Backend) {
        *Timeout = -1;
        return FALSE;
    }
    layer.Backend->Pump();
    int64_t wait = -1;
    bool ready = Ready(&wait);
    *Timeout = wait < 0 ? -1 : static_cast<gint>(std::min<int64_t>(wait, 1 << 30));
    return ready;
}

// Runs after the wait and pumps again, since what ended the wait may be input not yet read.
gboolean SourceCheck(GSource*) {
    auto& layer = L();
    if (!layer.Backend) return FALSE;
    layer.Backend->Pump();
    return Ready(nullptr);
}

gboolean SourceDispatch(GSource*, GSourceFunc, gpointer) {
    // Nothing may unwind through GLib's C frames.
    try {
        RunTurn();
    } catch (const std::exception& e) {
        Log(std::string("exception in the window loop: ") + e.what());
    } catch (...) {
        Log("exception in the window loop");
    }
    // Keeps the source attached even after an exception; removing it would stop the loop's work
    // for good.
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kSourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};

} // namespace

void DeliverInput(TInputRecord Record) {
    if (!Started()) return;
    auto& layer = L();
    if (layer.DropNextPress && Record.Kind == TInputKind::MouseDown) {
        layer.DropNextPress = false;
        return;
    }
    layer.Input.push_back(std::move(Record));
}

void DropNextPressForTests() {
    if (Started()) L().DropNextPress = true;
}

void ReportPlace(HWND Wnd, const TRect& Now) {
    if (!Started()) return;
    TRect known;
    if (!GetWindowRect(Wnd, known)) return;
    const auto& waiting = L().Input;
    // The newest waiting record with a place tells where the window will be. If the window is at x
    // = 0 and a record for x = 100 waits, a report of x = 0 is news and gets queued, though the
    // window has not moved yet.
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
        const bool places = it->Kind == TInputKind::Moved || it->Kind == TInputKind::Resized ||
                            it->Kind == TInputKind::StateChanged || it->Kind == TInputKind::FullScreenChanged;
        if (it->Window == Wnd && places && !it->Bounds.IsEmpty()) {
            known = it->Bounds;
            break;
        }
    }
    if (Now == known) return;
    // A window that both moved and changed size is reported as Resized; Bounds carries the place
    // too.
    const bool sized = Now.Width() != known.Width() || Now.Height() != known.Height();
    TInputRecord r = InputRecord(sized ? TInputKind::Resized : TInputKind::Moved, Wnd);
    r.Bounds = Now;
    DeliverInput(std::move(r));
}

// ---------------------------------------------------------------------------
// Loop entry points

void ProcessMessages() {
    auto& layer = L();
    // Without a running layer there are no messages to handle, but calls queued for the main
    // thread still have to run.
    if (!layer.Context) {
        CheckSynchronize(0);
        return;
    }
    // Bounded so that a source that is always ready cannot hold us here.
    for (int i = 0; i < 1000 && g_main_context_iteration(layer.Context, FALSE); ++i) {
    }
}

// Turns the loop until Done holds. False means the layer ended, a quit was posted or the idle
// limit ran out. It first polls without blocking, then offers the back end its Idle turn, and
// blocks only if neither brought progress.
bool RunUntil(const std::function<bool()>& Done) {
    auto& layer = L();
    int64_t idleSince = -1;
    while (true) {
        if (Done()) return true;
        if (!layer.Context || !layer.Backend) return false;
        if (Terminated()) return false;
        uint64_t before = layer.Dispatched;
        if (g_main_context_iteration(layer.Context, FALSE)) {
            idleSince = -1;
            continue;
        }
        // Something was handled although the iteration reported no dispatch, so Done must be asked
        // again before any wait.
        if (layer.Dispatched != before) continue;
        if (layer.Backend->Idle()) {
            idleSince = -1;
            continue;
        }
        if (Done()) return true;
        int limit = layer.Backend->IdleLimitMs();
        // The idle time starts at the first fruitless round and is measured over all that follow;
        // any progress resets it to -1.
        if (idleSince < 0) idleSince = RealUs();
        int64_t saved = layer.WaitDeadlineUs;
        // Ready turns this deadline into the poll timeout. A limit of -1 sets none. The former
        // value is restored after the wait, as a loop outside this one may have set its own.
        layer.WaitDeadlineUs = limit >= 0 ? idleSince + int64_t(limit) * 1000 : -1;
        bool dispatched = g_main_context_iteration(layer.Context, TRUE);
        layer.WaitDeadlineUs = saved;
        if (dispatched || layer.Dispatched != before) {
            idleSince = -1;
            continue;
        }
        if (limit >= 0 && RealUs() - idleSince >= int64_t(limit) * 1000) {
            if (Done()) return true;
            Log("the loop waited " + std::to_string(limit) +
                " ms with nothing to do and no idle hook to make progress; ending the modal loop with 0");
            return false;
        }
    }
}

// Takes the quit flag back once the loop has ended, so a later Run does not stop at once. The code
// is 0 when the loop ended without a quit.
int Run() {
    RunUntil([] { return false; });
    int code = 0;
    {
        std::lock_guard lock(L().QueueLock);
        if (L().QuitPosted) {
            code = L().QuitCode;
            L().QuitPosted = false;
        }
    }
    return code;
}

// Blocks input to the other top-level windows while the loop runs. Windows already disabled are
// left out of the list, so nested modal loops and the program's own disabling survive the end of
// this one.
bool RunModal(HWND Modal, const std::function<bool()>& Done) {
    auto& layer = L();
    std::vector<HWND> disabled;
    for (HWND h : layer.ZOrder) {
        TWindow* w = Find(h);
        if (!w || h == Modal || !w->Enabled || IsOwnedBy(h, Modal)) continue;
        EnableWindow(h, false);
        disabled.push_back(h);
    }
    layer.Modal.push_back(Modal);
    bool result = false;
    try {
        // The loop also stops when the modal window is destroyed, so Done is asked once more: true
        // means the dialog finished, not merely that the wait is over.
        result = RunUntil([&] { return Done() || !Find(Modal); }) && Done();
    } catch (...) {
        // The same restoring as below; without it an exception would leave the other windows
        // disabled.
        std::erase(layer.Modal, Modal);
        for (HWND h : disabled)
            EnableWindow(h, true);
        throw;
    }
    std::erase(layer.Modal, Modal);
    for (HWND h : disabled)
        EnableWindow(h, true);
    return result;
}

// The innermost modal window that still exists; one destroyed before its loop has returned is
// passed over.
HWND CurrentModalWindow() {
    auto& modal = L().Modal;
    for (auto it = modal.rbegin(); it != modal.rend(); ++it)
        if (Find(*it)) return *it;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Start and end

namespace {

// Stands for one main-thread call in the queue. The call itself is kept elsewhere, and RunQueued
// runs one of them for each marker.
TQueued CallsMarker() {
    TQueued item;
    item.Kind = TQueuedKind::Calls;
    return item;
}

} // namespace

// The calling thread becomes the main thread. A layer that is running is ended first, with all its
// windows.
void InitWindowLayer(std::unique_ptr<TWindowBackend> Backend) {
    if (Started()) DoneWindowLayer();
    auto& layer = L();
    SetMainThread();
    layer.Backend = std::move(Backend);
    layer.Context = g_main_context_default();
    // Holding the context keeps g_main_context_invoke from other threads
    // queued for this one instead of running on the caller.
    g_main_context_acquire(layer.Context);
    // This reference is the layer's own, besides the one attaching takes; DoneWindowLayer gives it
    // back with g_source_unref after g_source_destroy.
    layer.Source = g_source_new(&kSourceFuncs, sizeof(GSource));
    g_source_set_can_recurse(layer.Source, TRUE); // modal loops run inside handlers
    g_source_set_name(layer.Source, "plat window layer");
    for (int fd : layer.Backend->PollDescriptors())
        g_source_add_unix_fd(layer.Source, fd, G_IO_IN);
    g_source_attach(layer.Source, layer.Context);
    {
        std::lock_guard lock(layer.QueueLock);
        layer.Running = true;
        layer.QuitPosted = false;
    }
    // Calls queued before the layer started run now, ahead of anything new.
    CheckSynchronize(0);
    SetMainThreadWakeup([] {
        auto& layer = L();
        {
            std::lock_guard lock(layer.QueueLock);
            if (!layer.Running) return;
            // One marker per call keeps it in its place among the posts.
            bool first = layer.Queue.empty();
            layer.Queue.push_back(CallsMarker());
            if (!first) return;
        }
        Wake();
    });
    layer.PumpId = AddMessagePump([] { ProcessMessages(); });
}

// Windows go while the back end still exists, because DestroyWindow calls it; the queue is closed
// next, then the GLib source and context, then the back end. The rest is reset so that
// InitWindowLayer can start again.
void DoneWindowLayer() {
    auto& layer = L();
    if (!Started()) return;
    SetMainThreadWakeup(nullptr);
    RemoveMessagePump(layer.PumpId);
    // Windows left at the end go silently: their procedures may belong to
    // objects that are gone already.
    for (auto& [id, w] : layer.Windows) {
        w->Hooks.clear();
        w->Silent = true;
    }
    layer.Observers.clear();
    std::vector<HWND> all;
    // Windows without an owner first; each takes the windows it owns along. The second pass
    // destroys whatever is left.
    for (auto& [id, w] : layer.Windows)
        if (!w->Owner) all.push_back(w->Handle);
    for (HWND h : all)
        DestroyWindow(h);
    all.clear();
    for (auto& [id, w] : layer.Windows)
        all.push_back(w->Handle);
    for (HWND h : all)
        DestroyWindow(h);
    std::deque<TQueued> left;
    {
        std::lock_guard lock(layer.QueueLock);
        // Running goes false under the same lock that empties the queue, so no thread can add a
        // send afterwards and wait for an answer that will not come.
        layer.Running = false;
        left.swap(layer.Queue);
        layer.Live.clear();
    }
    for (auto& item : left) {
        // Senders in other threads are still blocked on these items and must be let go before the
        // items are freed.
        if (item.Wait) {
            std::lock_guard lock(item.Wait->Lock);
            item.Wait->Finished = true;
            item.Wait->Done.notify_all();
        }
    }
    left.clear();
    g_source_destroy(layer.Source);
    g_source_unref(layer.Source);
    layer.Source = nullptr;
    g_main_context_release(layer.Context);
    layer.Context = nullptr;
    layer.Backend.reset();
    layer.Windows.clear();
    layer.ZOrder.clear();
    layer.Input.clear();
    layer.Timers.clear();
    layer.Observers.clear();
    layer.Modal.clear();
    layer.Chain.clear();
    layer.NativeFocus.clear();
    layer.NativeCursor.clear();
    layer.Active = layer.LastActive = layer.Focus = layer.Capture = layer.Hover = nullptr;
    layer.NativeFocusArrived = nullptr;
    layer.AppActive = false;
    layer.QuitPosted = false;
    layer.TextInput = {};
    layer.TextInputSent = false;
    std::fill(std::begin(layer.Keys), std::end(layer.Keys), 0);
    layer.LastPressWnd = nullptr;
    layer.Cursor = IDC_ARROW;
    // Calls queued from now on are drained by PumpMessages/CheckSynchronize.
}

bool WindowLayerRunning() {
    return Started();
}

// The layer keeps ownership. Null when it is not running, and the pointer ends with
// DoneWindowLayer.
TWindowBackend* WindowBackend() {
    return L().Backend.get();
}

} // namespace plat
