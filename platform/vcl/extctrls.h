// TTimer: a thread timer of the window layer serviced by the UI loop.
#pragma once

#include "platform/rtl/classes.h"
#include "platform/window/window.h"

namespace plat {

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner = nullptr);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    UINT Interval() const { return FInterval; }
    void SetInterval(UINT Value);
    // Runs while Enabled, Interval is not 0 and OnTimer is set.
    void SetOnTimer(TNotifyEvent Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }

protected:
    void Loaded() override;

private:
    void UpdateTimer();

    bool FEnabled = true;
    UINT FInterval = 1000;
    TNotifyEvent FOnTimer;
    UINT_PTR FId = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace plat
