/*
 * Shows one tooltip at a time, with the window, message observer and timer held in file-wide
 * variables. ShowHint cancels the previous tooltip before setting up all three; the timer, certain
 * messages or the installed hook then lead to CancelHint, which takes them down together.
 */
#include "ui/pui/hint.h"

#include <algorithm>
#include <atomic>

#include "platform/window/window.h"
#include "ui/pui/base.h"
#include "ui/pui/resource.h"

namespace pui {

using namespace plat;

namespace {

std::atomic<THintWindow*> g_Window{nullptr};
int g_Observer = 0;
UINT_PTR g_Timer = 0;

bool CancelsHint(UINT Msg) {
    // Plain mouse moves in the client area are left out, so the tooltip survives them; buttons,
    // wheel and non-client moves end it.
    return (Msg >= WM_KEYFIRST && Msg <= WM_KEYLAST) || Msg == CM_ACTIVATE || Msg == CM_DEACTIVATE ||
           Msg == CM_BASE + 0x16 /* CM_APPKEYDOWN */ || Msg == CM_BASE + 0x17 /* CM_APPSYSCOMMAND */ ||
           Msg == WM_COMMAND || (Msg > WM_MOUSEMOVE && Msg <= WM_MOUSELAST) || Msg == WM_NCMOUSEMOVE;
}

} // namespace

void TUiHint::Install() {
    UiSetHintHook(TUiHintHook{[](TUiControl* C, const std::string& Hint) {
                                  TUiRoot* root = C ? C->Root() : nullptr;
                                  ShowHint(Hint, root ? root->Dfactor() : 1.0);
                              },
                              [] { CancelHint(); }});
}

THintWindow* TUiHint::Current() {
    return g_Window.load();
}

unsigned TUiHint::ShowDelayFor(const std::string& hint) {
    // A second covers a button's name (up to ShortText characters); past
    // that, a slow reader's pace, up to a minute.
    constexpr unsigned Base = 1000, ShortText = 15, PerChar = 70, AtMost = 60000;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes.
    const auto chars = static_cast<size_t>(
        std::count_if(hint.begin(), hint.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
    if (chars <= ShortText) return Base;
    // 25 characters give 1000 + 10 * 70 = 1700 ms; the cap takes effect from 858 characters.
    return static_cast<unsigned>(std::min<size_t>(AtMost, Base + (chars - ShortText) * PerChar));
}

void TUiHint::ShowHint(const std::string& hint, double Scale) {
    TUiHintInfo info{hint, {}, ShowDelayFor(hint)};
    TPoint at;
    GetCursorPos(at);
    ShowHint(at, &info, Scale);
}

void TUiHint::ShowHint(TPoint Pt, const TUiHintInfo* info, double Scale) {
    if (!info || !WindowLayerRunning()) return;
    // The previous tooltip goes first: cancelling takes the message hook with it.
    CancelHint();
    if (!g_Observer)
        g_Observer = AddMessageObserver([](TMsg& M) {
            if (CancelsHint(M.message)) CancelHint();
        });
    Pt.Y += 15;
    auto* hw = new THintWindow(nullptr);
    if (TUiResources* store = UiDefaultResources()) hw->SetFont(store->DefaultFont());
    // Font and scale are set before CalcHintRect measures the text.
    hw->SetScale(Scale);
    const int maxWidth = Screen ? Screen->Width() : GetSystemMetrics(SM_CXSCREEN);
    const TRect r = hw->CalcHintRect(maxWidth, info->HintStr).Offset(Pt.X, Pt.Y);
    hw->ActivateHint(r, info->HintStr);
    // CancelHint has normally left this null; a window stored since then is removed here.
    if (THintWindow* old = g_Window.exchange(hw)) {
        old->Hide();
        delete old;
    }
    if (g_Timer) KillTimer(nullptr, g_Timer);
    // A timer without a window gets its id from SetTimer, so it must be kept for KillTimer.
    // CancelHint kills it, which makes it fire once.
    g_Timer = SetTimer(nullptr, 0, info->ShowDelay, [](HWND, UINT, UINT_PTR, DWORD) { CancelHint(); });
}

void TUiHint::CancelHint() {
    // Taking the pointer out first makes a nested call return early, so the window is deleted
    // once.
    THintWindow* hw = g_Window.exchange(nullptr);
    if (!hw) return;
    hw->Hide();
    delete hw;
    if (g_Observer) RemoveMessageObserver(g_Observer);
    g_Observer = 0;
    if (g_Timer) KillTimer(nullptr, g_Timer);
    g_Timer = 0;
}

} // namespace pui
