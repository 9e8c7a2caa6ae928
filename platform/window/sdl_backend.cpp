#include "platform/window/sdl_backend.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
// X event numbers share names with the layer's input kinds.
#undef FocusIn
#undef FocusOut
#undef Expose

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include "platform/graphics/bitmap32.h"
#include "platform/window/sdl_events.h"
#include "platform/window/window.h"
#include "platform/window/x11_frame_sync.h"
#include "platform/window/x11_present.h"
#include "platform/window/x11_window_tracker.h"
#include "platform/window/x11_wm.h"

namespace plat {

namespace {

// Xlib exits the process when the display goes away (the session ended, the
// server died). The exit handlers then must not call into SDL's X code: it
// waits on the dead connection for ever.
std::atomic<bool> XConnectionLost{false};
XIOErrorHandler PreviousIOErrorHandler = nullptr;

int OnXConnectionLost(Display* ADisplay) {
    XConnectionLost = true;
    return PreviousIOErrorHandler ? PreviousIOErrorHandler(ADisplay) : 0;
}

// The virtual key of an SDL key: letters and digits by their keycode (the
// layout's), the rest by position.
UINT VirtualKeyOf(const SDL_Keysym& Key) {
    SDL_Keycode k = Key.sym;
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<UINT>('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<UINT>('0' + (k - SDLK_0));
    switch (Key.scancode) {
    case SDL_SCANCODE_A ... SDL_SCANCODE_Z: return static_cast<UINT>('A' + (Key.scancode - SDL_SCANCODE_A));
    case SDL_SCANCODE_1 ... SDL_SCANCODE_9: return static_cast<UINT>('1' + (Key.scancode - SDL_SCANCODE_1));
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_NONUSBACKSLASH: return VK_OEM_102;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_F1 ... SDL_SCANCODE_F12: return VK_F1 + (Key.scancode - SDL_SCANCODE_F1);
    case SDL_SCANCODE_F13 ... SDL_SCANCODE_F24: return 0x7C + (Key.scancode - SDL_SCANCODE_F13);
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_1 ... SDL_SCANCODE_KP_9: return VK_NUMPAD0 + 1 + (Key.scancode - SDL_SCANCODE_KP_1);
    case SDL_SCANCODE_KP_0: return VK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD: return VK_DECIMAL;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    default: return 0;
    }
}

SDL_SystemCursor SystemCursorOf(HCURSOR Cursor) {
    switch (Cursor) {
    case IDC_IBEAM: return SDL_SYSTEM_CURSOR_IBEAM;
    case IDC_WAIT: return SDL_SYSTEM_CURSOR_WAIT;
    case IDC_APPSTARTING: return SDL_SYSTEM_CURSOR_WAITARROW;
    case IDC_CROSS: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case IDC_SIZENWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case IDC_SIZENESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case IDC_SIZEWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case IDC_SIZENS: return SDL_SYSTEM_CURSOR_SIZENS;
    case IDC_SIZEALL: return SDL_SYSTEM_CURSOR_SIZEALL;
    case IDC_NO: return SDL_SYSTEM_CURSOR_NO;
    case IDC_HAND: return SDL_SYSTEM_CURSOR_HAND;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

class TSDLBackend : public TWindowBackend {
public:
    struct TNative {
        SDL_Window* Sdl = nullptr;
        ::Window XWindow = 0; // the tracker follows it where there is one
        bool Popup = false;
        std::deque<TRect> Requested; // without X: bounds we asked for since the desktop last moved it
        std::vector<std::string> DropFiles;
        std::optional<TPoint> DropAt; // where the drag's source last said its pointer was
        bool Composing = false;
        bool Argb = false;      // made with the 32-bit visual: per-pixel alpha can show
        bool Presented = false; // it has a picture to show
        bool Shown = false;     // mapped by us (an iconic window stays shown)
        bool Managed = false;   // not override-redirect: a window manager maps it
        bool FellBack = false;  // its picture went again by timer since the map
        bool Backdrop = false;  // its picture is its background until the map's first Expose
    };

    bool Start(std::string& Error, const TSDLBackendOptions& Options) {
        FDetectCompositor = Options.DetectCompositor;
        // Ours alone: the engine's start must not switch these off again.
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
        // SDL grabs the pointer on every press with the server's current
        // time, after it set the window's user time: a window manager that
        // grabs with that user time for the move or size asked next is then
        // refused. The layer grabs for its captures itself, with the press's time.
        SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
        // The window surface straight to X (shared memory): a renderer behind
        // it would recreate each window as a GL window on first present.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const std::string& driver = Options.VideoDriver;
        // Over SDL_VIDEODRIVER only for this start: the engine's own clients keep the library's choice.
        if (!driver.empty()) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
        const int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (!driver.empty()) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        if (started != 0) {
            Error = std::string("Could not start SDL's video: ") + SDL_GetError();
            if (driver == "x11") {
                const char* display = std::getenv("DISPLAY");
                Error = display && *display
                            ? "Could not open the X display \"" + std::string(display) + "\": " + SDL_GetError()
                            : std::string("Could not open the X display: DISPLAY is not set");
            }
            return false;
        }
        FVideoStarted = true;
        const char* running = SDL_GetCurrentVideoDriver();
        if (!driver.empty() && (!running || driver != running)) {
            // Another part of the process started SDL's video on another driver before us.
            Error = "SDL's video runs on " + std::string(running ? running : "no driver") + ", not " + driver;
            return false;
        }
        // SDL starts text input with its video; an input method must only
        // ever see the edits that ask for it.
        SDL_StopTextInput();
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
        SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
        SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
        const char* current = SDL_GetCurrentVideoDriver();
        if (current && std::strcmp(current, "x11") == 0) {
            // A hidden window of our own gives SDL's X connection before any
            // real window exists.
            FProbe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (FProbe && SDL_GetWindowWMInfo(FProbe, &info) && info.subsystem == SDL_SYSWM_X11)
                FDisplay = info.info.x11.display;
        }
        if (FDisplay) {
            // Per-pixel alpha follows the compositing manager's selection.
            FWm.Start(FDisplay, FDetectCompositor);
            FPerPixelAlpha = FWm.CompositorRuns();
            FServer = x11::MakeX11Server(FDisplay, FWm);
            FTracker = std::make_unique<x11::TX11WindowTracker>(*FServer, [this](TInputRecord R) { Deliver(R); });
            FFrames.Start(
                x11::MakeX11FrameSyncServer(FDisplay, FWm),
                [this](::Window X) {
                    if (TNative* n = NativeOf(FTracker->WindowOf(X))) PresentAgain(*n);
                },
                [this] {
                    if (FPresenter) FPresenter->SendWaiting();
                });
            SDL_AddEventWatch(&TSDLBackend::WatchXInput, this);
            XIOErrorHandler previous = XSetIOErrorHandler(&OnXConnectionLost);
            if (previous != &OnXConnectionLost) PreviousIOErrorHandler = previous;
        }
        SetLayerPumpsSDL(true);
        return true;
    }

    ~TSDLBackend() override {
        SetLayerPumpsSDL(false);
        if (XConnectionLost) {
            (void)FPresenter.release(); // its segments go with the process
            return;
        }
        FPresenter.reset();
        FTracker.reset();
        if (FDisplay) SDL_DelEventWatch(&TSDLBackend::WatchXInput, this);
        for (auto& [h, n] : FWindows)
            if (n.Sdl) SDL_DestroyWindow(n.Sdl);
        FWindows.clear();
        for (auto& [id, c] : FCursors)
            SDL_FreeCursor(c);
        if (FProbe) SDL_DestroyWindow(FProbe);
        if (SDL_IsTextInputActive()) SDL_StopTextInput();
        if (FVideoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    TNative* NativeOf(HWND Wnd) {
        auto it = FWindows.find(Wnd);
        return it == FWindows.end() ? nullptr : &it->second;
    }

    // --- the loop

    std::vector<int> PollDescriptors() override {
        if (FDisplay) return {ConnectionNumber(FDisplay)};
        return {};
    }

    void Pump() override {
        // Events that came in while a handler waited for a reply of the
        // server (a window's place is read so) wait in Xlib's queue, where
        // the loop's poll does not see them: they are read now, not once
        // something else wakes the loop (a window manager waiting for the
        // answer to a size meanwhile).
        for (int pass = 0; pass < 8; ++pass) {
            SDL_PumpEvents();
            SDL_Event events[64];
            for (int round = 0; round < 64; ++round) {
                int count = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
                for (int i = 0; i < count; ++i)
                    Handle(events[i]);
                if (count < 64) break;
            }
            if (!FDisplay || XEventsQueued(FDisplay, QueuedAlready) == 0) break;
        }
        if (FTracker) FTracker->FlushText();
        FFrames.SendOwed();
        if (FPresenter) FPresenter->SendWaiting();
    }

    // --- windows

    void CreateNative(HWND Wnd, const TNativeWindowInfo& Info) override {
        Uint32 flags = SDL_WINDOW_HIDDEN;
        bool hint = Info.Popup && Info.ClassName.find("HintWindow") != std::string::npos;
        if (Info.Popup)
            flags |=
                SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | (hint ? SDL_WINDOW_TOOLTIP : SDL_WINDOW_POPUP_MENU);
        else if (!(Info.Style & WS_CAPTION))
            flags |= SDL_WINDOW_BORDERLESS;
        if (!Info.Popup && (Info.Style & WS_THICKFRAME)) flags |= SDL_WINDOW_RESIZABLE;
        if (Info.TopMost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        int w = std::max(1, Info.Bounds.Width()), h = std::max(1, Info.Bounds.Height());
        // The 32-bit visual only for our windows, and only while something composites.
        const bool argb = FPerPixelAlpha && FWm.ArgbVisual();
        if (argb) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(FWm.ArgbVisual()).c_str());
        SDL_Window* window = SDL_CreateWindow(Info.Title.c_str(), Info.Bounds.Left, Info.Bounds.Top, w, h, flags);
        if (argb) SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
        if (!window) return;
        TNative& n = FWindows[Wnd];
        n.Sdl = window;
        n.Popup = Info.Popup;
        n.Argb = argb;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) n.XWindow = info.info.x11.window;
        if (FTracker && n.XWindow) {
            XWindowAttributes a;
            n.Managed = XGetWindowAttributes(FDisplay, n.XWindow, &a) && !a.override_redirect;
            FTracker->Add(Wnd, n.XWindow, n.Managed, (flags & SDL_WINDOW_RESIZABLE) != 0,
                          plat::Bounds(Info.Bounds.Left, Info.Bounds.Top, w, h));
            if (n.Managed) FFrames.Attach(n.XWindow);
        }
        if (!Info.Popup && Info.Owner) MakeTransient(n, Info.Owner);
        FById[SDL_GetWindowID(window)] = Wnd;
        SDL_SetWindowData(window, "plat", Wnd);
    }

    void DestroyNative(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        FById.erase(SDL_GetWindowID(n->Sdl));
        if (FPresenter && n->XWindow) FPresenter->Forget(n->XWindow);
        if (FTracker) FTracker->Remove(Wnd);
        FFrames.Forget(n->XWindow);
        SDL_DestroyWindow(n->Sdl);
        FWindows.erase(Wnd);
    }

    void ShowNative(HWND Wnd, bool Show, bool Activate) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        n->Shown = Show;
        const bool tracked = FTracker && n->XWindow;
        if (!Show) {
            DropBackdrop(*n);
            SDL_HideWindow(n->Sdl);
            if (tracked) FTracker->Unmapped(Wnd);
            FFrames.Unmapped(n->XWindow);
            return;
        }
        const x11::XId before = tracked ? FTracker->FocusBeforeMap() : 0;
        if (n->Managed && WindowLayerDebug()) WindowLayerDebugLog(MapFollowedBy(*n));
        FFrames.BeforeMap(n->XWindow);
        SetBackdrop(*n);
        SDL_ShowWindow(n->Sdl);
        // SDL waited for the map: a picture presented before it never reached
        // the screen (a window manager or a compositor maps later).
        PresentAgain(*n);
        PresentAsTheMapSettles(Wnd, *n);
        const bool activated = Activate && !n->Popup;
        if (activated) ActivateNative(Wnd);
        if (tracked) FTracker->Mapped(Wnd, before, activated);
    }

    void SetNativeBounds(HWND Wnd, const TRect& Bounds) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        if (!FTracker || !n->XWindow) {
            SetBoundsWithoutX(*n, Bounds);
            return;
        }
        const x11::TX11WindowTracker::TRequest ask = FTracker->Plan(Wnd, Bounds);
        if (!ask.Move && !ask.Size) return;
        if (ask.Size) DropBackdrop(*n);
        const unsigned long serial = NextRequest(FDisplay);
        if (ask.Move) SDL_SetWindowPosition(n->Sdl, Bounds.Left, Bounds.Top);
        if (ask.Size) SDL_SetWindowSize(n->Sdl, std::max(1, Bounds.Width()), std::max(1, Bounds.Height()));
        FTracker->Asked(Wnd, Bounds, serial, ask);
    }

    void SetNativeTitle(HWND Wnd, const std::string& Title) override {
        if (TNative* n = NativeOf(Wnd)) SDL_SetWindowTitle(n->Sdl, Title.c_str());
    }

    void SetNativeStyle(HWND Wnd, const TNativeWindowInfo& Info) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        SDL_SetWindowAlwaysOnTop(n->Sdl, Info.TopMost ? SDL_TRUE : SDL_FALSE);
        if (!n->Popup) SDL_SetWindowBordered(n->Sdl, (Info.Style & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
    }

    // Minimising is the desktop's on X (a window manager iconifies, or
    // nothing happens); maximising is its window manager's where it keeps
    // _NET_WM_STATE, granted or not. Elsewhere the layer places the window itself.
    bool DesktopDecidesState(HWND Wnd, int State) override {
        TNative* n = NativeOf(Wnd);
        return n && !n->Popup && FTracker && n->XWindow && FTracker->DesktopDecidesState(Wnd, State);
    }

    void SetNativeState(HWND Wnd, int State) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        if (!FTracker || !n->XWindow) {
            if (State == static_cast<int>(SIZE_MINIMIZED))
                SDL_MinimizeWindow(n->Sdl);
            else if (SDL_GetWindowFlags(n->Sdl) & SDL_WINDOW_MINIMIZED)
                SDL_RestoreWindow(n->Sdl);
            return;
        }
        if (State == static_cast<int>(SIZE_MINIMIZED)) {
            // Not before the map: SDL waits for a map that an iconic start never brings.
            if (n->Shown) FWm.Iconify(n->XWindow);
            return;
        }
        const x11::TX11WindowTracker::TDesktopState now = FTracker->ReadState(Wnd);
        if (now.Iconic) FWm.Deiconify(n->XWindow);
        // Without a window manager that maximises it, the layer placed it.
        if (!DesktopDecidesState(Wnd, SIZE_MAXIMIZED)) return;
        const bool maximise = State == static_cast<int>(SIZE_MAXIMIZED);
        if (maximise != now.Maximized || !n->Shown)
            FWm.ChangeState(n->XWindow, n->Shown, maximise, {FWm.Atoms().MaxVert, FWm.Atoms().MaxHorz});
    }

    // Leaving is asked only of a window manager that has the window full
    // screen; one the layer placed itself it puts back itself.
    bool SetNativeFullScreen(HWND Wnd, bool On) override {
        TNative* n = NativeOf(Wnd);
        if (!n || !DesktopDecidesFullScreen(Wnd, *n) || (!On && !FTracker->ReadState(Wnd).FullScreen)) return false;
        FWm.ChangeState(n->XWindow, n->Shown, On, {FWm.Atoms().FullScreen});
        return true;
    }

    void RaiseNative(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        if (FDisplay && n->XWindow) {
            // A raise only: popups never take the keyboard focus.
            XRaiseWindow(FDisplay, n->XWindow);
            XFlush(FDisplay);
        } else if (!n->Popup) {
            SDL_RaiseWindow(n->Sdl);
        }
    }

    void ActivateNative(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        if (!n || n->Popup) return;
        if (FDisplay && n->XWindow && FWm.Offers({FWm.Atoms().ActiveWindow})) {
            // A window manager stacks by its own rules: ask it to activate.
            FWm.Activate(n->XWindow, CurrentTime);
        }
        SDL_RaiseWindow(n->Sdl);
        SDL_SetWindowInputFocus(n->Sdl);
    }

    void SetNativeCapture(HWND Wnd, bool On) override {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        if (!FDisplay || !n->XWindow) {
            SDL_CaptureMouse(On ? SDL_TRUE : SDL_FALSE);
            return;
        }
        if (!On) {
            FWm.UngrabPointer();
            return;
        }
        // With the time of the press that holds a button: a window manager
        // asked to move or size from that press grabs with a time after it,
        // which a grab of ours at the server's current time would make too
        // early. Without a button held, no press is under way.
        const bool held = (GetKeyState(VK_LBUTTON) | GetKeyState(VK_RBUTTON) | GetKeyState(VK_MBUTTON)) & 0x8000;
        FWm.GrabPointer(n->XWindow, held && FTracker ? static_cast<Time>(FTracker->PressTime()) : CurrentTime);
    }

    // A fixed window's hints hold its one size as both smallest and largest.
    void SetNativeMinSize(HWND Wnd, TPoint MinSize) override {
        TNative* n = NativeOf(Wnd);
        if (n && FDisplay && n->XWindow && (SDL_GetWindowFlags(n->Sdl) & SDL_WINDOW_RESIZABLE))
            FWm.KeepAtLeast(n->XWindow, MinSize.X, MinSize.Y);
    }

    bool NativeMoveSize(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        return n && FDisplay && n->XWindow && FWm.Offers({FWm.Atoms().MoveResize});
    }

    TNativeMoveSize BeginNativeMoveSize(HWND Wnd, LRESULT Hit, TPoint Screen, TPoint MinSize) override {
        TNative* n = NativeOf(Wnd);
        if (!NativeMoveSize(Wnd)) return TNativeMoveSize::Tracked;
        long direction;
        switch (Hit) {
        case HTCAPTION: direction = 8; break;
        case HTTOPLEFT: direction = 0; break;
        case HTTOP: direction = 1; break;
        case HTTOPRIGHT: direction = 2; break;
        case HTRIGHT: direction = 3; break;
        case HTBOTTOMRIGHT: direction = 4; break;
        case HTBOTTOM: direction = 5; break;
        case HTBOTTOMLEFT: direction = 6; break;
        case HTLEFT: direction = 7; break;
        default: return TNativeMoveSize::Tracked;
        }
        // The release may be at the server already, on its way to us.
        const bool down = LeftButtonDown();
        // Every grab goes, the press's own too: the window manager grabs next.
        FWm.UngrabPointer();
        if (!down) return TNativeMoveSize::ButtonUp;
        SetNativeMinSize(Wnd, MinSize);
        FWm.MoveResize(n->XWindow, Screen.X, Screen.Y, direction, Button1);
        return TNativeMoveSize::Started;
    }

    // A window manager had the release of a press: SDL, which saw the press,
    // hears of the release too, or it takes the next press for one it has
    // already and the button for held.
    void ReleasedElsewhere(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        if (!n || !FDisplay || !n->XWindow || !FTracker) return;
        if (!(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK)) return;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        // Only SDL reads it: the layer had the release from the move's end.
        FTracker->IgnoreOwnRelease(n->XWindow);
        FWm.PutBackRelease(n->XWindow, x, y, Button1);
    }

    void CancelNativeMoveSize(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        if (n && FDisplay && n->XWindow) FWm.CancelMoveResize(n->XWindow, Button1);
    }

    // --- presenting

    bool Present(HWND Wnd, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty, uint8_t ConstantAlpha,
                 TPoint Position, TSize Size) override {
        TNative* n = NativeOf(Wnd);
        if (!n || Bitmap.Empty()) return false;
        const bool perPixel = FPerPixelAlpha && n->Argb;
        if (FDisplay && n->XWindow) {
            // The core has asked for the window's place already; on X a window
            // manager may keep it elsewhere, and asking again would fight it.
            if (!FPresenter) {
                FPresenter = std::make_unique<TX11Presenter>(FDisplay);
                if (FFrames.Available()) FPresenter->SetFrameListener(&FFrames);
            }
            if (FPresenter->Present(n->XWindow, n->Argb, Bitmap, Dirty, ConstantAlpha, perPixel)) {
                n->Presented = true;
                return true;
            }
        } else {
            int ww, wh, wx, wy;
            SDL_GetWindowSize(n->Sdl, &ww, &wh);
            SDL_GetWindowPosition(n->Sdl, &wx, &wy);
            if (Size.cx > 0 && Size.cy > 0 && (ww != Size.cx || wh != Size.cy || wx != Position.X || wy != Position.Y))
                SetNativeBounds(Wnd, Bounds(Position.X, Position.Y, Size.cx, Size.cy));
        }
        FFrames.Started(n->XWindow);
        const bool presented = PresentThroughSDL(*n, Bitmap, Dirty, ConstantAlpha, perPixel);
        // SDL waited for the server: the frame is in.
        FFrames.Sent(n->XWindow, false);
        return presented;
    }

    // Through SDL's window surface: other video drivers than X11, and pixel
    // layouts the X presenter does not write. SDL waits for the server here.
    bool PresentThroughSDL(TNative& N, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty, uint8_t ConstantAlpha,
                           bool PerPixel) {
        SDL_Surface* surface = SDL_GetWindowSurface(N.Sdl);
        if (!surface) return false;
        N.Presented = true;
        const TRect all{0, 0, std::min(surface->w, Bitmap.Width()), std::min(surface->h, Bitmap.Height())};
        std::vector<SDL_Rect> rects;
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        bool converted = true;
        for (const TRect& part : Dirty.empty() ? std::vector<TRect>{all} : Dirty) {
            const TRect r = IntersectRect(part, all);
            if (r.IsEmpty()) continue;
            converted = converted && ConvertPicture(Bitmap, r, ConstantAlpha, {surface->format->format, PerPixel},
                                                    surface->pixels, surface->pitch);
            rects.push_back({r.Left, r.Top, r.Width(), r.Height()});
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (!converted) return false;
        if (rects.empty()) return true;
        return SDL_UpdateWindowSurfaceRects(N.Sdl, rects.data(), static_cast<int>(rects.size())) == 0;
    }

    // The last picture onto the window again: a map or an Expose.
    void PresentAgain(TNative& N) {
        if (!N.Presented) return;
        if (FPresenter && N.XWindow && FPresenter->PresentAgain(N.XWindow)) return;
        FFrames.Started(N.XWindow);
        SDL_UpdateWindowSurface(N.Sdl);
        FFrames.Sent(N.XWindow, false);
    }

    // A window's contents before its map are lost: its picture goes in as
    // its background, which the server draws as it maps the window, so the
    // window shows its picture from the moment it is mapped (the picture put
    // after the map comes a round trip later). Until the map's first Expose
    // or a new size: the server would draw a picture grown old or tiled. A
    // window manager may size a window before it maps it (a tiling one's
    // tile): what the picture does not cover takes the colour of its corner,
    // as far as the screen reaches, rather than the picture again.
    void SetBackdrop(TNative& N) {
        if (!N.Presented || !FPresenter || !N.XWindow || N.Backdrop) return;
        const bool sizeable = SDL_GetWindowFlags(N.Sdl) & SDL_WINDOW_RESIZABLE;
        const int screen = DefaultScreen(FDisplay);
        const Pixmap backdrop = sizeable ? FPresenter->PictureAsPixmap(N.XWindow, DisplayWidth(FDisplay, screen),
                                                                       DisplayHeight(FDisplay, screen))
                                         : FPresenter->PictureAsPixmap(N.XWindow);
        if (!backdrop) return;
        XSetWindowBackgroundPixmap(FDisplay, N.XWindow, backdrop);
        // The window holds it while it is its background.
        XFreePixmap(FDisplay, backdrop);
        N.Backdrop = true;
    }

    // No background from then on: the server leaves what is there to the
    // next picture, never clearing it to a colour first.
    void DropBackdrop(TNative& N) {
        if (!N.Backdrop) return;
        N.Backdrop = false;
        XSetWindowBackgroundPixmap(FDisplay, N.XWindow, None);
        XFlush(FDisplay);
    }

    // Where a map is followed by presenting again on a timer (below).
    bool MapSettlesByTimer(const TNative& N) const {
        return FPerPixelAlpha && N.XWindow && N.Managed && !FFrames.CompositorDraws();
    }

    // How a managed window's map is followed, for the debug log.
    std::string MapFollowedBy(const TNative& N) {
        char id[24];
        std::snprintf(id, sizeof id, "0x%lx", N.XWindow);
        const std::string manager = !FWm.Runs()      ? "no window manager"
                                    : FPerPixelAlpha ? "a compositing window manager"
                                                     : "a window manager, no compositor";
        std::string how;
        if (FFrames.CompositorDraws())
            how = "it says when it drew a frame (_NET_WM_FRAME_DRAWN): a frame waits for that, " +
                  std::to_string(x11::TX11FrameSync::kDrawnWaitMs) + " ms at most";
        else if (MapSettlesByTimer(N))
            how = "it does not say when it drew a frame: the picture goes again by timer as the map settles";
        else if (FFrames.Available())
            how = "the frame protocol alone (_NET_WM_SYNC_REQUEST where it asks), no timer";
        else
            how = "no frame protocol (no XSync), no timer";
        return "window " + std::string(id) + " maps under " + manager + "; " + how;
    }

    // A compositing window manager that does not say when it drew a frame
    // may animate a window's map and lose the damage of what was presented
    // meanwhile (showing the window empty until it next changes): there the
    // picture goes again as such animations end, later ones too while the
    // load slows them, until the frame protocol shows the window. A window
    // manager that says when it drew a frame, or an override-redirect window
    // (no window manager maps it), needs none of it.
    void PresentAsTheMapSettles(HWND Wnd, TNative& N) {
        N.FellBack = false;
        if (!MapSettlesByTimer(N)) return;
        for (UINT ms : {150u, 300u, 500u, 750u, 1000u, 2000u})
            SetTimer(nullptr, 0, ms, [this, Wnd, x = N.XWindow](HWND, UINT, UINT_PTR Id, DWORD) {
                KillTimer(nullptr, Id);
                TNative* n = NativeOf(Wnd);
                if (!n || n->XWindow != x || !n->Shown || FFrames.OnScreen(x)) return;
                if (!n->FellBack) ++FFellBack;
                n->FellBack = true;
                PresentAgain(*n);
            });
    }

    bool PerPixelAlpha() const override { return FPerPixelAlpha; }

    // --- pointer, cursor, text input

    void SetNativeCursor(HWND, HCURSOR Cursor) override {
        SDL_SystemCursor id = SystemCursorOf(Cursor);
        SDL_Cursor*& c = FCursors[id];
        if (!c) c = SDL_CreateSystemCursor(id);
        if (c) SDL_SetCursor(c);
    }

    bool CursorPos(TPoint& Point) override {
        if (FDisplay) {
            ::Window root, child;
            int rx, ry, wx, wy;
            unsigned int mask;
            if (XQueryPointer(FDisplay, DefaultRootWindow(FDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
                Point = {rx, ry};
                return true;
            }
        }
        return false;
    }

    bool NativeBounds(HWND Wnd, TRect& Out) override { return FTracker && FTracker->Place(Wnd, Out); }

    bool LeftButtonDown() override {
        if (FDisplay) {
            ::Window root, child;
            int rx, ry, wx, wy;
            unsigned int mask = 0;
            if (XQueryPointer(FDisplay, DefaultRootWindow(FDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask))
                return (mask & Button1Mask) != 0;
        }
        return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    }

    void SetTextInput(const TTextInputState& State) override {
        FTextInputOn = State.On;
        if (FTracker) FTracker->SetTextInput(State.On);
        if (!State.On) {
            if (SDL_IsTextInputActive()) SDL_StopTextInput();
            return;
        }
        // Relative to where the window is, which the core has from the server.
        TRect window;
        if (!GetWindowRect(State.Window, window)) window = {};
        const int wx = window.Left, wy = window.Top;
        SDL_Rect r{State.CompositionRect.Left - wx, State.CompositionRect.Top - wy, State.CompositionRect.Width(),
                   State.CompositionRect.Height()};
        if (!SDL_IsTextInputActive()) SDL_StartTextInput();
        SDL_SetTextInputRect(&r);
    }

    // --- clipboard, monitors

    bool HasClipboardText() override { return SDL_HasClipboardText() == SDL_TRUE; }

    std::string ClipboardText() override {
        char* text = SDL_GetClipboardText();
        std::string out = text ? text : "";
        SDL_free(text);
        return out;
    }

    bool SetClipboardText(const std::string& Text) override { return SDL_SetClipboardText(Text.c_str()) == 0; }

    std::vector<TMonitorInfo> Monitors() override {
        if (FTracker)
            if (std::vector<TMonitorInfo> randr = FTracker->Monitors(); !randr.empty()) return randr;
        std::vector<TMonitorInfo> out;
        int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i) {
            SDL_Rect b, u;
            if (SDL_GetDisplayBounds(i, &b) != 0) continue;
            if (SDL_GetDisplayUsableBounds(i, &u) != 0) u = b;
            TMonitorInfo m;
            m.Bounds = plat::Bounds(b.x, b.y, b.w, b.h);
            m.WorkArea = plat::Bounds(u.x, u.y, u.w, u.h);
            m.Dpi = FTracker ? FTracker->Dpi() : 96;
            m.Primary = i == 0;
            const char* name = SDL_GetDisplayName(i);
            m.Name = name ? name : "";
            out.push_back(m);
        }
        return out;
    }

    // --- what the back end has made

    TNativeHandles NativeHandles(HWND Wnd) override {
        TNative* n = NativeOf(Wnd);
        return n ? TNativeHandles{n->Sdl, n->XWindow} : TNativeHandles{};
    }

    uint32_t UserTime() override { return FTracker ? static_cast<uint32_t>(FTracker->UserTime()) : 0; }

    TPresentCounts PresentCounts() override {
        const TX11Presenter::TCounts c = FPresenter ? FPresenter->Counts() : TX11Presenter::TCounts{};
        const x11::TX11FrameSync::TCounts f = FFrames.Counts();
        return {c.Sent, c.Waited, f.Drawn, f.MapsSeen, FFellBack, f.Unanswered, c.Pixels};
    }

private:
    void CompositorChanged() {
        const bool now = FWm.CompositorRuns();
        if (now == FPerPixelAlpha) return;
        FPerPixelAlpha = now;
        Deliver(InputRecord(TInputKind::CompositionChanged));
    }

    // Transient for the owner's top-level window with the dialog type: a
    // window manager then keeps it above its owner, as owned windows are.
    void MakeTransient(TNative& N, HWND Owner) {
        if (!FDisplay || !N.XWindow) return;
        TNative* o = nullptr;
        for (HWND h = Owner; h && !o; h = GetOwner(h)) {
            o = NativeOf(h);
            if (o && (o->Popup || !o->XWindow)) o = nullptr;
        }
        if (o) FWm.MakeTransientDialog(N.XWindow, o->XWindow);
    }

    HWND WindowOfId(uint32_t Id) {
        auto it = FById.find(Id);
        return it == FById.end() ? nullptr : it->second;
    }

    TPoint ToScreen(HWND Wnd, int X, int Y) {
        TNative* n = NativeOf(Wnd);
        int wx = 0, wy = 0;
        if (n) SDL_GetWindowPosition(n->Sdl, &wx, &wy);
        return {wx + X, wy + Y};
    }

    uint32_t Mods(SDL_Keymod m) {
        uint32_t out = 0;
        if (m & KMOD_SHIFT) out |= kModShift;
        if (m & KMOD_CTRL) out |= kModCtrl;
        if (m & KMOD_GUI) out |= kModSuper;
        // AltGr (level three) is its own modifier, never Ctrl+Alt.
        if ((m & KMOD_MODE) || ((m & KMOD_RALT) && FTracker && FTracker->AltGr()))
            out |= kModAltGr;
        else if (m & KMOD_ALT)
            out |= kModAlt;
        if ((m & KMOD_LALT) && (out & kModAltGr)) out |= kModAlt;
        return out;
    }

    void Deliver(TInputRecord R) {
        R.Modifiers = Mods(SDL_GetModState()) | (R.Modifiers & kModLeftButton);
        DeliverInput(std::move(R));
    }

    void Handle(SDL_Event& E) {
        if (E.type == SDL_QUIT) {
            Deliver(InputRecord(TInputKind::Quit));
            return;
        }
        if (E.type == SDL_SYSWMEVENT) {
            if (E.syswm.msg && E.syswm.msg->subsystem == SDL_SYSWM_X11) HandleXEvent(E.syswm.msg->msg.x11.event);
            return;
        }
        uint32_t id = 0;
        switch (E.type) {
        case SDL_WINDOWEVENT: id = E.window.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: id = E.key.windowID; break;
        case SDL_TEXTEDITING: id = E.edit.windowID; break;
        case SDL_TEXTINPUT: id = E.text.windowID; break;
        case SDL_MOUSEMOTION: id = E.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: id = E.button.windowID; break;
        case SDL_MOUSEWHEEL: id = E.wheel.windowID; break;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE: id = E.drop.windowID; break;
        default: return;
        }
        HWND wnd = WindowOfId(id);
        if (!wnd) {
            // Not ours: a previewer's or the player's window, or nobody's.
            bool taken = id != 0 && RouteForeignSDLEvent(&E);
            if (!taken && (E.type == SDL_DROPFILE || E.type == SDL_DROPTEXT)) SDL_free(E.drop.file);
            return;
        }
        switch (E.type) {
        case SDL_WINDOWEVENT: HandleWindowEvent(wnd, E.window); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            TInputRecord r = InputRecord(E.type == SDL_KEYDOWN ? TInputKind::KeyDown : TInputKind::KeyUp, wnd);
            r.VirtualKey = VirtualKeyOf(E.key.keysym);
            r.ScanCode = E.key.keysym.scancode;
            r.Repeat = E.key.repeat != 0;
            if (!r.VirtualKey) break;
            // The state when the key was pressed: SDL's own state has already
            // taken in every key of the batch pumped with it.
            r.Modifiers = Mods(static_cast<SDL_Keymod>(E.key.keysym.mod));
            DeliverInput(r);
            if (FTracker) FTracker->FlushText();
            break;
        }
        case SDL_TEXTINPUT:
            if (FTextInputOn) {
                TInputRecord r = InputRecord(TInputKind::Text, wnd);
                r.Text = E.text.text;
                DeliverInput(r);
            }
            break;
        case SDL_TEXTEDITING: {
            TNative* n = NativeOf(wnd);
            bool composing = E.edit.text[0] != 0;
            if (n && composing != n->Composing) {
                n->Composing = composing;
                Deliver(InputRecord(composing ? TInputKind::CompositionStart : TInputKind::CompositionEnd, wnd));
            }
            break;
        }
        case SDL_MOUSEMOTION: {
            if (FDisplay) break; // from the X events (HandleXEvent)
            TInputRecord r = InputRecord(TInputKind::MouseMove, wnd);
            r.Pos = ToScreen(wnd, E.motion.x, E.motion.y);
            if (E.motion.state & SDL_BUTTON_LMASK) r.Modifiers |= kModLeftButton;
            Deliver(r);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (E.button.button > SDL_BUTTON_RIGHT || FDisplay) break;
            TInputRecord r =
                InputRecord(E.type == SDL_MOUSEBUTTONDOWN ? TInputKind::MouseDown : TInputKind::MouseUp, wnd);
            r.Pos = ToScreen(wnd, E.button.x, E.button.y);
            r.Button = E.button.button == SDL_BUTTON_LEFT    ? TMouseButton::Left
                       : E.button.button == SDL_BUTTON_RIGHT ? TMouseButton::Right
                                                             : TMouseButton::Middle;
            Deliver(r);
            break;
        }
        case SDL_MOUSEWHEEL: {
            TInputRecord r = InputRecord(TInputKind::Wheel, wnd);
            int x = 0, y = 0;
            SDL_GetGlobalMouseState(&x, &y);
            r.Pos = {x, y};
            r.Horizontal = E.wheel.x != 0 && E.wheel.y == 0;
            int steps = r.Horizontal ? E.wheel.x : E.wheel.y;
            if (E.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
            r.WheelSteps = steps;
            Deliver(r);
            break;
        }
        case SDL_DROPBEGIN:
            if (TNative* n = NativeOf(wnd)) n->DropFiles.clear();
            break;
        case SDL_DROPFILE:
            if (TNative* n = NativeOf(wnd); n && E.drop.file) n->DropFiles.emplace_back(E.drop.file);
            SDL_free(E.drop.file);
            break;
        case SDL_DROPTEXT: SDL_free(E.drop.file); break; // only files are dropped
        case SDL_DROPCOMPLETE: {
            TNative* n = NativeOf(wnd);
            if (!n || n->DropFiles.empty()) break;
            TInputRecord r = InputRecord(TInputKind::Drop, wnd);
            r.Files = std::move(n->DropFiles);
            n->DropFiles.clear();
            // The drop lands where its source last placed it, which is what
            // the user saw accepted; the pointer may have moved on since.
            // Without that word, the drag source holds the pointer grab:
            // SDL's last motion is from before the drag, so ask the server.
            if (n->DropAt) {
                r.Pos = *n->DropAt;
                n->DropAt.reset();
            } else if (!CursorPos(r.Pos)) {
                int x = 0, y = 0;
                SDL_GetGlobalMouseState(&x, &y);
                r.Pos = {x, y};
            }
            Deliver(r);
            break;
        }
        default: break;
        }
    }

    // SDL selects XInput 2 motion on its windows, and X then sends this
    // connection no core MotionNotify for a pointer that moves inside one
    // (only a button's implicit grab still gives core motion). An XInput 2
    // event's data lives only while SDL delivers it, so a watch, which runs
    // as SDL queues the event, hands the tracker what a move needs.
    static int WatchXInput(void* Self, SDL_Event* E) {
        if (E->type != SDL_SYSWMEVENT || !E->syswm.msg || E->syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
        const XGenericEventCookie& cookie = E->syswm.msg->msg.x11.event.xcookie;
        if (cookie.type != GenericEvent || cookie.evtype != XI_Motion) return 0;
        auto* self = static_cast<TSDLBackend*>(Self);
        const auto* xi = static_cast<const XIDeviceEvent*>(cookie.data);
        // No data: the move is dropped when handled.
        const bool left = xi && xi->buttons.mask_len > 0 && XIMaskIsSet(xi->buttons.mask, 1);
        if (self->FTracker)
            self->FTracker->XIMotionQueued(
                xi ? xi->event : 0, xi ? TPoint{static_cast<int>(xi->root_x), static_cast<int>(xi->root_y)} : TPoint{},
                left);
        return 0;
    }

    // Pointer moves and presses come from the X events themselves, with the
    // pointer's root position: SDL reports positions relative to where it
    // last saw the window and drops motion that keeps that relative position,
    // which is every motion of a window dragged along with the pointer. The
    // tracker reads them, and the places and states of the windows.
    void HandleXEvent(XEvent& X) {
        NoteDrag(X);
        if (!FTracker || FFrames.HandleEvent(X)) return;
        const int changed = FTracker->HandleEvent(X);
        if (changed & x11::TX11Wm::kWindowManagerChanged) FFrames.WindowManagerChanged(X.xany.serial);
        if (changed & x11::TX11Wm::kCompositorChanged) CompositorChanged();
    }

    // An XDND drag over one of our windows: its source's positions (root
    // coordinates), kept until the drag enters again. SDL answers the
    // protocol itself; this only watches it.
    void NoteDrag(const XEvent& X) {
        if (!FTracker) return;
        const x11::TXdndNote note = FWm.ReadXdnd(X);
        if (note.Kind == x11::TXdndNote::NotXdnd) return;
        TNative* n = NativeOf(FTracker->WindowOf(note.Window));
        if (!n) return;
        if (note.Kind == x11::TXdndNote::DragEnters)
            n->DropAt.reset();
        else
            n->DropAt = note.Root;
    }

    void HandleWindowEvent(HWND Wnd, const SDL_WindowEvent& W) {
        TNative* n = NativeOf(Wnd);
        if (!n) return;
        switch (W.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: Deliver(InputRecord(TInputKind::FocusIn, Wnd)); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Deliver(InputRecord(TInputKind::FocusOut, Wnd)); break;
        case SDL_WINDOWEVENT_LEAVE: Deliver(InputRecord(TInputKind::MouseLeave, Wnd)); break;
        case SDL_WINDOWEVENT_CLOSE: Deliver(InputRecord(TInputKind::CloseRequest, Wnd)); break;
        case SDL_WINDOWEVENT_EXPOSED: {
            // The server showed the backdrop where it exposed the window.
            DropBackdrop(*n);
            // What the surface holds, at once: layered windows paint only when they change.
            PresentAgain(*n);
            TInputRecord r = InputRecord(TInputKind::Expose, Wnd);
            int w, h;
            SDL_GetWindowSize(n->Sdl, &w, &h);
            r.Bounds = {0, 0, w, h};
            Deliver(r);
            break;
        }
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // On X the configure events themselves carry the place (the tracker's).
            if (FTracker && n->XWindow) break;
            int x, y, w, h;
            SDL_GetWindowPosition(n->Sdl, &x, &y);
            SDL_GetWindowSize(n->Sdl, &w, &h);
            TRect now = Bounds(x, y, w, h);
            // What we asked for coming back (late, or more than once) is no
            // news; only the desktop's own moves and sizes go to the core.
            if (std::find(n->Requested.begin(), n->Requested.end(), now) != n->Requested.end()) break;
            n->Requested.clear();
            TInputRecord r =
                InputRecord(W.event == SDL_WINDOWEVENT_MOVED ? TInputKind::Moved : TInputKind::Resized, Wnd);
            r.Bounds = now;
            Deliver(r);
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_HIDDEN: {
            if (FTracker && n->XWindow) {
                FTracker->CheckState(Wnd);
                break;
            }
            if (W.event != SDL_WINDOWEVENT_MINIMIZED && W.event != SDL_WINDOWEVENT_RESTORED) break;
            TInputRecord r = InputRecord(TInputKind::StateChanged, Wnd);
            r.State = W.event == SDL_WINDOWEVENT_MINIMIZED ? SIZE_MINIMIZED : SIZE_RESTORED;
            Deliver(r);
            break;
        }
        default: break;
        }
    }

    // Without X (SDL's offscreen driver): what we asked for coming back is no
    // news; only the desktop's own moves and sizes go to the core.
    void SetBoundsWithoutX(TNative& N, const TRect& Bounds) {
        int x, y, w, h;
        SDL_GetWindowPosition(N.Sdl, &x, &y);
        SDL_GetWindowSize(N.Sdl, &w, &h);
        const TRect was = plat::Bounds(x, y, w, h);
        N.Requested.push_back(Bounds);
        while (N.Requested.size() > 32)
            N.Requested.pop_front();
        if (was == Bounds) return;
        if (was.Left != Bounds.Left || was.Top != Bounds.Top) SDL_SetWindowPosition(N.Sdl, Bounds.Left, Bounds.Top);
        if (was.Width() != Bounds.Width() || was.Height() != Bounds.Height())
            SDL_SetWindowSize(N.Sdl, std::max(1, Bounds.Width()), std::max(1, Bounds.Height()));
    }

    // Full screen is the window manager's where it offers it for the window.
    bool DesktopDecidesFullScreen(HWND Wnd, const TNative& N) {
        return !N.Popup && FTracker && N.XWindow && FTracker->DesktopDecidesFullScreen(Wnd);
    }

    x11::TX11Wm FWm;
    x11::TX11FrameSync FFrames;
    uint64_t FFellBack = 0; // maps whose picture went again by timer
    // Where the server has our windows and what the window manager made of them (on X).
    std::unique_ptr<x11::TX11Server> FServer;
    std::unique_ptr<x11::TX11WindowTracker> FTracker;
    std::map<HWND, TNative> FWindows;
    std::map<uint32_t, HWND> FById;
    std::map<SDL_SystemCursor, SDL_Cursor*> FCursors;
    SDL_Window* FProbe = nullptr;
    Display* FDisplay = nullptr;
    bool FVideoStarted = false;
    bool FPerPixelAlpha = false;
    bool FDetectCompositor = true;
    bool FTextInputOn = false;
    std::unique_ptr<TX11Presenter> FPresenter; // made at the first present on X
};

} // namespace

std::unique_ptr<TWindowBackend> CreateSDLBackend(std::string& Error, const TSDLBackendOptions& Options) {
    auto backend = std::make_unique<TSDLBackend>();
    if (!backend->Start(Error, Options)) return nullptr;
    return backend;
}

} // namespace plat
