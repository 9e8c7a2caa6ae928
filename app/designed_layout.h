// A form built in code at 96 dpi and laid out again at its monitor's factor:
// its client area and every control under a parent, bounds and font, grow
// with the factor from what was designed, so rounding never accumulates.
#pragma once

#include <vector>

#include "platform/vcl/forms.h"

namespace app {

class TDesignedLayout {
public:
    // Takes AForm's client size and every control under AParent, as they are now, as the design.
    void Remember(plat::TForm* AForm, plat::TWinControl* AParent);
    // Lays the design out at AFactor; false when it is laid out so already.
    bool ScaleTo(double AFactor);
    double Factor() const { return FFactor; }

private:
    struct TDesigned {
        plat::TControl* Control;
        plat::TRect Bounds;
        int FontHeight;
    };
    void RememberControls(plat::TWinControl* AParent);

    plat::TForm* FForm = nullptr;
    int FClientWidth = 0;
    int FClientHeight = 0;
    std::vector<TDesigned> FDesigned;
    double FFactor = 1.0;
};

} // namespace app
