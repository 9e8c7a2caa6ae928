// Caption-bar buttons that can carry a red dot while something unread waits
// (support answers, news). Any click takes the dot away, whatever the
// button's handler does.
#pragma once

#include "ui/pui/controls.h"

namespace pui {
class TUiCircleDrawer;
}

namespace app {

class TPalloTipButton : public pui::TUiButton {
public:
    bool ShowTip() const;
    void SetShowTip(bool Value);
    pui::TUiCircleDrawer* Tip() const { return FTip; }

    bool DoClick(int X, int Y) override;

protected:
    void DoCreate() override;

    pui::TUiCircleDrawer* FTip = nullptr; // owned by the content layer
};

class TSupportButton : public TPalloTipButton {
protected:
    void DoCreate() override;
};

class TNewsButton : public TPalloTipButton {
protected:
    void DoCreate() override;
};

} // namespace app
