/*
 * Runs a component's periodic event on a thread timer of the window layer. Each changed setting
 * ends in UpdateTimer, which kills the running timer and starts another only if all conditions
 * hold, so the period begins anew.
 */
#include "platform/vcl/extctrls.h"

namespace plat {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
    *FAlive = false;
    if (FId && WindowLayerRunning()) KillTimer(nullptr, FId);
}

void TTimer::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    UpdateTimer();
}

void TTimer::SetInterval(UINT Value) {
    if (FInterval == Value) return;
    FInterval = Value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TTimer::Loaded() {
    TComponent::Loaded();
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    if (FId && WindowLayerRunning()) KillTimer(nullptr, FId);
    FId = 0;
    if (!FEnabled || FInterval == 0 || !FOnTimer || ComponentState().Contains(csLoading) || !WindowLayerRunning())
        return;
    // The closure holds a weak reference, so a tick that comes after the destructor finds the flag
    // false or gone and returns before touching this.
    std::weak_ptr<bool> alive = FAlive;
    FId = SetTimer(nullptr, 0, FInterval, [this, alive](HWND, UINT, UINT_PTR, DWORD) {
        // A handler may free the timer; the copy keeps the closure alive meanwhile.
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        TNotifyEvent handler = FOnTimer;
        if (handler) handler(this);
    });
}

} // namespace plat
