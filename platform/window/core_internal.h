// State the parts of the window layer share (not for use outside
// platform/window).
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/window/backend.h"
#include "platform/window/window.h"

namespace plat::window_detail {

struct THook {
    int Id = 0;
    uint64_t Order = 0;
    TWndProcHook Fn;
};

struct TWindow {
    HWND Handle = nullptr;
    bool MessageOnly = false;
    HWND Owner = nullptr; // top-level: owner window; message-only: host
    std::string Caption;
    std::string ClassName;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    UINT ClassStyle = 0;
    intptr_t UserData = 0;
    HCURSOR ClassCursor = IDC_ARROW;
    TRect Bounds;     // screen, whole window
    TRect ClientArea; // window coordinates
    TRect Restored;
    int State = SIZE_RESTORED;
    bool FullScreen = false;
    TRect FullScreenRestore; // where the layer puts it back when it placed it full screen itself
    bool Visible = false;
    bool Enabled = true;
    bool NativeMade = false;
    bool EverShown = false;
    bool ShownWithoutActivation = false; // first show was without activation
    bool Destroying = false;
    bool Silent = false; // the layer is ending: no procedure runs any more
    int Dpi = 96;
    TWndProc Proc;
    std::vector<std::shared_ptr<THook>> Hooks; // Order ascending; the top is last
    uint64_t NextOrder = 1;
    TRect Update; // client coordinates, empty: valid
    bool UpdateErase = false;
    std::unique_ptr<TBitmap32> Surface;
    int PresentHold = 0;                       // while the layer paints it: what DCs release waits in Held
    std::vector<TRect> Held;                   // window coordinates, presented as one picture
    std::unique_ptr<TBitmap32> PendingPicture; // presented before the native window existed
    std::vector<TRect> PendingDirty;
    uint8_t PendingAlpha = 255;
    HWND LastFocus = nullptr; // focus inside this top-level window when it was last active
    bool TextInputOn = false;
    TRect CompositionRect;
    DWORD TrackFlags = 0;
    uint64_t HoverDue = 0;
    DWORD HoverTime = 0;
};

struct TSendWait {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    LRESULT Result = 0;
};

enum class TQueuedKind { Post, Send, Calls };

struct TQueued {
    TQueuedKind Kind = TQueuedKind::Post;
    HWND Wnd = nullptr;
    UINT Msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::unique_ptr<TMessagePayload> Payload;
    bool PayloadInWParam = false;
    std::shared_ptr<TSendWait> Wait;
};

struct TTimer {
    HWND Wnd = nullptr;
    UINT_PTR Id = 0;
    UINT Interval = 0;
    uint64_t Due = 0;
    TIMERPROC Proc;
};

struct TDropData : TMessagePayload {
    std::vector<std::string> Files;
    TPoint Point; // client coordinates
};

struct TLayer {
    std::unique_ptr<TWindowBackend> Backend;
    GMainContext* Context = nullptr;
    GSource* Source = nullptr;
    int PumpId = 0;

    // Windows (UI thread) and the live set (any thread, under QueueLock).
    std::unordered_map<uintptr_t, std::shared_ptr<TWindow>> Windows;
    std::vector<HWND> ZOrder; // top-level windows, topmost first
    uintptr_t NextHandle = 0x10000;

    // Posts and sends from any thread.
    std::mutex QueueLock;
    std::unordered_set<uintptr_t> Live;
    std::deque<TQueued> Queue;
    bool Running = false;

    std::deque<TInputRecord> Input;
    bool DropNextPress = false; // DropNextPressForTests

    std::vector<TTimer> Timers;
    UINT_PTR NextThreadTimer = 1;

    std::vector<std::pair<int, TMessageObserver>> Observers;
    int NextObserver = 1;
    std::vector<TMsg*> Current;

    // Loop state.
    bool QuitPosted = false;
    int QuitCode = 0;
    std::vector<HWND> Modal;     // stack of RunModal windows
    int64_t WaitDeadlineUs = -1; // real-time limit of the current blocking wait
    uint64_t Dispatched = 0;

    // Activation and focus.
    HWND Active = nullptr;
    HWND LastActive = nullptr;
    HWND Focus = nullptr;
    bool AppActive = false;
    std::set<HWND> NativeFocus;
    HWND NativeFocusArrived = nullptr; // the last FocusIn not settled yet
    std::vector<HWND> Chain;           // activated popups
    HWND Capture = nullptr;
    HWND Hover = nullptr; // window under the pointer
    bool HoverClient = false;
    TPoint CursorPos;
    HCURSOR Cursor = IDC_ARROW;
    std::map<HWND, HCURSOR> NativeCursor;
    TTextInputState TextInput;
    bool TextInputSent = false;

    // Keys and buttons.
    uint8_t Keys[256] = {};
    uint32_t Modifiers = 0;
    // Double clicks.
    HWND LastPressWnd = nullptr;
    TMouseButton LastPressButton = TMouseButton::Left;
    uint64_t LastPressTime = 0;
    TPoint LastPressPos;
    bool LastPressWasDouble = false;
    bool LastPressClient = true;
};

TLayer& L();
bool Started();
TWindow* Find(HWND Wnd);
std::shared_ptr<TWindow> Hold(HWND Wnd);
void Log(const std::string& Text);

// Dispatch of one retrieved message: observers, then the window's chain.
void DispatchRetrieved(TMsg& Msg);
LRESULT Send(HWND Wnd, UINT Msg, WPARAM wParam = 0, LPARAM lParam = 0);
void Wake();
MINMAXINFO QueryMinMax(HWND Wnd);
// A sizeable top-level window's smallest size to the desktop (before its map).
void TellSmallestSize(HWND Wnd);
void RecalcClient(TWindow& W);
TNativeWindowInfo NativeInfo(const TWindow& W);
// The desktop's report being applied to Wnd: the SetWindowPos of Wnd that
// applies it takes the mark and is not asked of the back end again. What
// handlers do meanwhile, to that window or to others, is asked.
void MarkReported(HWND Wnd);
bool TakeReported(HWND Wnd);
// A state the desktop reported, with where it put the window (empty: where it is).
void ApplyDesktopState(HWND Wnd, int State, const TRect& Placed);
void ApplyDesktopFullScreen(HWND Wnd, bool On, const TRect& Placed);
// Tells the desktop a state it carries out before the window is mapped.
void CarryStateToDesktop(TWindow& W);
bool PostDrop(HWND Wnd, std::unique_ptr<TDropData> Drop);

// input.cpp
void TranslateInput(const TInputRecord& Record);
void SettleActivation();
void ActivateWindow(HWND Wnd, WPARAM How);
void ActivatePopup(HWND Wnd);
void DeactivateChain(const std::function<bool(HWND)>& Which, HWND NewActive);
void SetFocusTo(HWND Wnd);
void WindowHidden(HWND Wnd);
void WindowMinimised(HWND Wnd);
void WindowGone(HWND Wnd);
void UpdateTextInput();
void CheckHover(uint64_t Now);
bool HoverPending(uint64_t Now, int64_t& WaitMs);
HWND TopLevelOf(HWND Wnd);
bool IsOwnedBy(HWND Wnd, HWND Owner); // Wnd's owner chain includes Owner

// paint.cpp
void PaintPending();
bool AnyPaintPending();
void ResizeSurface(TWindow& W);
// Frame and client painted and presented before the window is mapped, so
// that a desktop shows its picture the moment it maps it, not what lay there
// until the loop's next paint. False where the window paints nothing of its
// own (layered windows present their pictures themselves).
bool PaintBeforeMap(HWND Wnd);
// Makes the native window and maps it, painted first; true when it was.
bool MakeNative(TWindow& W, bool Activate);

// nonclient.cpp (the non-client emulation)
LRESULT NonClientSysCommand(HWND Wnd, WPARAM Command); // SC_MOVE, SC_SIZE
LRESULT NonClientDefault(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void NonClientFrameChanged(HWND Wnd); // the frame needs WM_NCPAINT before the next WM_PAINT
void NonClientPaint(HWND Wnd);
// The window the window manager moves or sizes now (null: none).
HWND NativeMoveSizeWindow();

// system.cpp
void CheckDpi(TWindow& W);
TRect WorkAreaOf(const TRect& Bounds);
TMonitorInfo MonitorInfoOf(const TRect& Bounds);

inline TPoint TopLeft(const TRect& R) {
    return {R.Left, R.Top};
}

} // namespace plat::window_detail
