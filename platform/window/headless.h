// The headless back end: no screen; it records what the core asks for
// (windows, presents, cursors, text input, clipboard) and lets a test set the
// monitors, per-pixel alpha and a manual clock, and inject input through the
// core's own translation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/window/backend.h"
#include "platform/window/place_answers.h"

namespace plat {

class THeadlessBackend : public TWindowBackend {
public:
    struct TNative {
        bool Exists = false;
        bool Visible = false;
        bool Popup = false;
        bool TopMost = false;
        int State = SIZE_RESTORED;
        TRect Bounds;
        std::string Title;
        HCURSOR Cursor = 0;
        TNativeWindowInfo Info;
        bool Captured = false;
        TPlaceAnswers Answers;
    };
    struct TPresentRecord {
        HWND Window = nullptr;
        TPoint Position;
        TSize Size;
        uint8_t ConstantAlpha = 255;
        std::vector<TRect> Dirty; // as passed (empty: all)
    };

    THeadlessBackend();
    ~THeadlessBackend() override;

    // --- test controls
    // The manual clock: only AdvanceClock moves it (starts at 1000000).
    void AdvanceClock(uint64_t Ms) { FNow += Ms; }
    void SetClock(uint64_t Ms) { FNow = Ms; }
    // Called when a loop would wait; return true after making something
    // happen (inject input, advance the clock), false to let it wait.
    void SetIdleHook(std::function<bool()> Hook) { FIdleHook = std::move(Hook); }
    // Without a hook (or when it returns false) a loop that waits this long
    // in real time with nothing arriving ends its RunUntil with false.
    void SetIdleLimitMs(int Ms) { FIdleLimitMs = Ms; }
    void SetMonitors(std::vector<TMonitorInfo> Monitors) { FMonitors = std::move(Monitors); }
    void SetPerPixelAlpha(bool Value) { FPerPixelAlpha = Value; }
    // While set, presents fail as a refused layered update does (nothing is recorded).
    void SetPresentsFail(bool Value) { FPresentsFail = Value; }
    // Input as the server takes it: its left button is down or up at once,
    // before the layer translates the record in its next turn; a pointer
    // move carries the button as the server has it.
    void Inject(TInputRecord Record);
    // Moves the desktop's keyboard focus (null: to another application),
    // delivering the focus records the core settles per turn.
    void SetNativeFocus(HWND Wnd);
    HWND NativeFocus() const { return FFocused; }
    // The states a window manager carries out itself (SIZE_MAXIMIZED,
    // SIZE_MINIMIZED): the layer asks for them and waits for StateChanged
    // records, which the test injects as the desktop's answer. None by
    // default: the layer places the windows itself, as on a bare X server.
    void SetDesktopStates(std::vector<int> States) { FDesktopStates = std::move(States); }
    void SetDesktopFullScreen(bool Offered) { FDesktopFullScreen = Offered; }
    // A window manager that places the windows it manages (all but popups):
    // each move or size asked of such a window is a request it answers
    // (AnswerPlace), and the layer hears of a place only from its answers,
    // once none is owed. Off by default (a bare X server's places are the
    // layer's at once).
    void SetDesktopPlaces(bool Decides) { FDesktopPlaces = Decides; }
    // The window manager's answer to a request (or a move of its own when
    // nothing is owed): the window is at Placed. TwiceTold: as a real and a
    // synthetic configure event, as some window managers answer.
    void AnswerPlace(HWND Wnd, const TRect& Placed, bool TwiceTold = false);
    // A window manager that moves and sizes windows itself
    // (_NET_WM_MOVERESIZE): a move or size the layer starts is a request,
    // asked only while the server's button is down; the test moves the
    // window with AnswerPlace. Off by default (the layer tracks them).
    void SetDesktopMoves(bool Offered) { FDesktopMoves = Offered; }
    // The window manager has the window at Placed and has said nothing of it
    // yet (its configure events still on their way): NativeBounds tells it.
    void PlaceUntold(HWND Wnd, const TRect& Placed) { FWindows[Wnd].Bounds = Placed; }
    // The server's left button, as Inject left it (a test may say otherwise).
    void SetServerButton(bool Down) { FServerButton = Down; }

    // --- what was recorded
    const TNative* Native(HWND Wnd) const;
    // Every map and unmap of a window, in order, with how many presents were
    // recorded before it (what the window showed as it was mapped).
    struct TShowRecord {
        HWND Window = nullptr;
        bool Show = false;
        size_t PresentsBefore = 0;
    };
    const std::vector<TShowRecord>& Shows() const { return FShows; }
    const std::vector<TPresentRecord>& Presents() const { return FPresents; }
    std::vector<TPresentRecord> PresentsOf(HWND Wnd) const;
    void ClearPresents() { FPresents.clear(); }
    // A copy of the last picture presented to the window (null: none yet).
    const TBitmap32* LastPicture(HWND Wnd) const;
    const std::vector<TTextInputState>& TextInputRequests() const { return FTextInput; }
    const std::vector<std::pair<HWND, HCURSOR>>& CursorChanges() const { return FCursors; }
    std::vector<HWND> ActivationRequests() const { return FActivations; }
    // Every SetNativeState, SetNativeBounds and SetNativeFullScreen, in order.
    const std::vector<std::pair<HWND, int>>& StateRequests() const { return FStateRequests; }
    const std::vector<std::pair<HWND, TRect>>& BoundsRequests() const { return FBoundsRequests; }
    const std::vector<std::pair<HWND, bool>>& FullScreenRequests() const { return FFullScreenRequests; }
    // Every move or size asked of the window manager (the hit code and the
    // press it starts from), and every one called off.
    struct TMoveSizeRequest {
        HWND Window = nullptr;
        LRESULT Hit = 0;
        TPoint From;
        TPoint MinSize;
    };
    const std::vector<TMoveSizeRequest>& MoveSizeRequests() const { return FMoveSizeRequests; }
    // Every smallest size told to the desktop, in order.
    const std::vector<std::pair<HWND, TPoint>>& MinSizes() const { return FMinSizes; }
    const std::vector<HWND>& MoveSizeCancels() const { return FMoveSizeCancels; }
    std::string& Clipboard() { return FClipboard; }

    // --- TWindowBackend
    uint64_t Now() override { return FNow; }
    bool RealTimeClock() const override { return false; }
    bool Idle() override { return FIdleHook ? FIdleHook() : false; }
    int IdleLimitMs() const override { return FIdleLimitMs; }
    void CreateNative(HWND Wnd, const TNativeWindowInfo& Info) override;
    void DestroyNative(HWND Wnd) override;
    void ShowNative(HWND Wnd, bool Show, bool Activate) override;
    void SetNativeBounds(HWND Wnd, const TRect& Bounds) override;
    void SetNativeTitle(HWND Wnd, const std::string& Title) override;
    void SetNativeStyle(HWND Wnd, const TNativeWindowInfo& Info) override;
    void SetNativeState(HWND Wnd, int State) override;
    bool DesktopDecidesState(HWND Wnd, int State) override;
    bool SetNativeFullScreen(HWND Wnd, bool On) override;
    void ActivateNative(HWND Wnd) override;
    void SetNativeCapture(HWND Wnd, bool On) override;
    bool NativeMoveSize(HWND Wnd) override;
    void SetNativeMinSize(HWND Wnd, TPoint MinSize) override { FMinSizes.push_back({Wnd, MinSize}); }
    TNativeMoveSize BeginNativeMoveSize(HWND Wnd, LRESULT Hit, TPoint Screen, TPoint MinSize) override;
    void CancelNativeMoveSize(HWND Wnd) override { FMoveSizeCancels.push_back(Wnd); }
    bool LeftButtonDown() override { return FServerButton; }
    bool NativeBounds(HWND Wnd, TRect& Out) override;
    bool Present(HWND Wnd, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty, uint8_t ConstantAlpha,
                 TPoint Position, TSize Size) override;
    bool PerPixelAlpha() const override { return FPerPixelAlpha; }
    void SetNativeCursor(HWND Wnd, HCURSOR Cursor) override;
    void SetTextInput(const TTextInputState& State) override { FTextInput.push_back(State); }
    bool HasClipboardText() override { return !FClipboard.empty(); }
    std::string ClipboardText() override { return FClipboard; }
    bool SetClipboardText(const std::string& Text) override {
        FClipboard = Text;
        return true;
    }
    std::vector<TMonitorInfo> Monitors() override { return FMonitors; }

private:
    uint64_t FNow = 1000000;
    std::function<bool()> FIdleHook;
    int FIdleLimitMs = 2000;
    bool FPerPixelAlpha = false;
    bool FPresentsFail = false;
    std::vector<TMonitorInfo> FMonitors;
    std::map<HWND, TNative> FWindows;
    std::map<HWND, std::unique_ptr<TBitmap32>> FPictures;
    std::vector<TPresentRecord> FPresents;
    std::vector<TShowRecord> FShows;
    std::vector<TTextInputState> FTextInput;
    std::vector<std::pair<HWND, HCURSOR>> FCursors;
    std::vector<HWND> FActivations;
    std::vector<int> FDesktopStates;
    bool FDesktopFullScreen = false;
    bool FDesktopPlaces = false;
    bool FDesktopMoves = false;
    bool FServerButton = false;
    std::vector<std::pair<HWND, TPoint>> FMinSizes;
    std::vector<TMoveSizeRequest> FMoveSizeRequests;
    std::vector<HWND> FMoveSizeCancels;
    unsigned long FRequests = 0; // the connection's request numbers
    std::vector<std::pair<HWND, int>> FStateRequests;
    std::vector<std::pair<HWND, TRect>> FBoundsRequests;
    std::vector<std::pair<HWND, bool>> FFullScreenRequests;
    std::string FClipboard;
    HWND FFocused = nullptr;
};

} // namespace plat
