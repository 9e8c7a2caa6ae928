/*
 * Plays the desktop and the display server for the window layer without a screen. What the layer
 * asks for goes into maps and request lists that a test reads, and what a test injects reaches the
 * layer as input records through DeliverInput. Destroying a window drops its state and last
 * picture, while the request lists keep their entries. Switches set by the test decide who carries
 * out places, states and full screen: the layer itself, or a desktop whose answers the test
 * supplies.
 */
#include "platform/window/headless.h"

#include <algorithm>

namespace plat {

THeadlessBackend::THeadlessBackend() {
    FMonitors.push_back({{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "headless"});
}

THeadlessBackend::~THeadlessBackend() = default;

const THeadlessBackend::TNative* THeadlessBackend::Native(HWND Wnd) const {
    auto it = FWindows.find(Wnd);
    return it == FWindows.end() ? nullptr : &it->second;
}

std::vector<THeadlessBackend::TPresentRecord> THeadlessBackend::PresentsOf(HWND Wnd) const {
    std::vector<TPresentRecord> out;
    for (auto& p : FPresents)
        if (p.Window == Wnd) out.push_back(p);
    return out;
}

// The pointer holds until DestroyNative. The next Present writes into the same bitmap, so a test
// that compares two pictures must copy the first.
const TBitmap32* THeadlessBackend::LastPicture(HWND Wnd) const {
    auto it = FPictures.find(Wnd);
    return it == FPictures.end() ? nullptr : it->second.get();
}

void THeadlessBackend::Inject(TInputRecord Record) {
    // The button changes before the record is delivered, so after an injected release
    // BeginNativeMoveSize answers ButtonUp even while the layer still works on the press.
    if (Record.Button == TMouseButton::Left && Record.Kind == TInputKind::MouseDown) FServerButton = true;
    if (Record.Button == TMouseButton::Left && Record.Kind == TInputKind::MouseUp) FServerButton = false;
    if (Record.Kind == TInputKind::MouseMove && FServerButton) Record.Modifiers |= kModLeftButton;
    DeliverInput(std::move(Record));
}

bool THeadlessBackend::NativeMoveSize(HWND Wnd) {
    auto it = FWindows.find(Wnd);
    return FDesktopMoves && it != FWindows.end() && !it->second.Popup;
}

TWindowBackend::TNativeMoveSize THeadlessBackend::BeginNativeMoveSize(HWND Wnd, LRESULT Hit, TPoint Screen,
                                                                      TPoint MinSize) {
    // Both early answers leave nothing in the request list. Popups and windows without an entry
    // are Tracked even when the desktop offers moves.
    if (!NativeMoveSize(Wnd)) return TNativeMoveSize::Tracked;
    if (!FServerButton) return TNativeMoveSize::ButtonUp;
    FMoveSizeRequests.push_back({Wnd, Hit, Screen, MinSize});
    return TNativeMoveSize::Started;
}

bool THeadlessBackend::NativeBounds(HWND Wnd, TRect& Out) {
    auto it = FWindows.find(Wnd);
    if (!FDesktopMoves || it == FWindows.end()) return false;
    Out = it->second.Bounds;
    return true;
}

void THeadlessBackend::SetNativeFocus(HWND Wnd) {
    // Focusing the same window again delivers nothing. On a change the old window's FocusOut goes
    // out before the new one's FocusIn.
    if (FFocused == Wnd) return;
    if (FFocused) DeliverInput(InputRecord(TInputKind::FocusOut, FFocused));
    FFocused = Wnd;
    if (Wnd) DeliverInput(InputRecord(TInputKind::FocusIn, Wnd));
}

void THeadlessBackend::CreateNative(HWND Wnd, const TNativeWindowInfo& Info) {
    TNative& n = FWindows[Wnd];
    n.Exists = true;
    n.Info = Info;
    n.Popup = Info.Popup;
    n.TopMost = Info.TopMost;
    n.Bounds = Info.Bounds;
    n.Title = Info.Title;
}

void THeadlessBackend::DestroyNative(HWND Wnd) {
    // The focus goes first, so that the layer hears a FocusOut and FFocused does not keep naming a
    // destroyed window.
    if (FFocused == Wnd) SetNativeFocus(nullptr);
    FWindows.erase(Wnd);
    FPictures.erase(Wnd);
}

void THeadlessBackend::ShowNative(HWND Wnd, bool Show, bool Activate) {
    // The count is taken before this show: 2 means two presents were on record by then.
    // ClearPresents starts it from 0 again.
    FShows.push_back({Wnd, Show, FPresents.size()});
    FWindows[Wnd].Visible = Show;
    if (!Show && FFocused == Wnd) SetNativeFocus(nullptr);
    if (Show && Activate && !FWindows[Wnd].Popup) ActivateNative(Wnd);
}

void THeadlessBackend::ActivateNative(HWND Wnd) {
    FActivations.push_back(Wnd);
    // The desktop gives the focus to what asks for it.
    SetNativeFocus(Wnd);
}

void THeadlessBackend::SetNativeBounds(HWND Wnd, const TRect& Bounds) {
    TNative& n = FWindows[Wnd];
    FBoundsRequests.emplace_back(Wnd, Bounds);
    if (FDesktopPlaces && !n.Popup) {
        // The request is only counted here; Bounds keeps the old place until AnswerPlace.
        n.Answers.Asked(++FRequests, 1, FNow);
        return;
    }
    n.Bounds = Bounds;
}

void THeadlessBackend::AnswerPlace(HWND Wnd, const TRect& Placed, bool TwiceTold) {
    TNative& n = FWindows[Wnd];
    n.Bounds = Placed;
    // The place is stored in any case, but the layer is told only when Answer returns true.
    if (TwiceTold && n.Answers.Answer(FRequests, Placed, false, FNow)) ReportPlace(Wnd, Placed);
    if (n.Answers.Answer(FRequests, Placed, true, FNow)) ReportPlace(Wnd, Placed);
}

void THeadlessBackend::SetNativeTitle(HWND Wnd, const std::string& Title) {
    FWindows[Wnd].Title = Title;
}

void THeadlessBackend::SetNativeStyle(HWND Wnd, const TNativeWindowInfo& Info) {
    TNative& n = FWindows[Wnd];
    n.Info = Info;
    n.TopMost = Info.TopMost;
}

void THeadlessBackend::SetNativeState(HWND Wnd, int State) {
    FWindows[Wnd].State = State;
    FStateRequests.emplace_back(Wnd, State);
}

bool THeadlessBackend::DesktopDecidesState(HWND, int State) {
    return std::find(FDesktopStates.begin(), FDesktopStates.end(), State) != FDesktopStates.end();
}

bool THeadlessBackend::SetNativeFullScreen(HWND Wnd, bool On) {
    if (!FDesktopFullScreen) return false;
    FFullScreenRequests.emplace_back(Wnd, On);
    return true;
}

void THeadlessBackend::SetNativeCapture(HWND Wnd, bool On) {
    FWindows[Wnd].Captured = On;
}

bool THeadlessBackend::Present(HWND Wnd, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty,
                               uint8_t ConstantAlpha, TPoint Position, TSize Size) {
    // A failed present leaves the records, the last picture and the bounds as they were.
    if (FPresentsFail) return false;
    FPresents.push_back({Wnd, Position, Size, ConstantAlpha, Dirty});
    auto& picture = FPictures[Wnd];
    if (!picture) picture = std::make_unique<TBitmap32>();
    picture->SetSize(Bitmap.Width(), Bitmap.Height());
    if (!Bitmap.Empty())
        std::copy(Bitmap.Bits(), Bitmap.Bits() + size_t(Bitmap.Width()) * Bitmap.Height(), picture->Bits());
    // A present also places the window, at once, even where SetNativeBounds would wait for an
    // answer.
    FWindows[Wnd].Bounds = Bounds(Position.X, Position.Y, Size.cx, Size.cy);
    return true;
}

void THeadlessBackend::SetNativeCursor(HWND Wnd, HCURSOR Cursor) {
    FWindows[Wnd].Cursor = Cursor;
    FCursors.emplace_back(Wnd, Cursor);
}

} // namespace plat
