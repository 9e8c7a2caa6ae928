// The news window: one news page in the desktop's web view, modal and
// transient for the main window. Links that open a new window go to the
// user's browser (web addresses only).
#pragma once

#include <string>

#include "platform/graphics/color.h"
#include "platform/window/window.h"

namespace app {

class Tfrmupdate {
public:
    // The size the window has when the news item names none.
    static constexpr int kDesignWidth = 490;
    static constexpr int kDesignHeight = 242;

    // False when no web view could be made (no display, no WebKit). MsgID is
    // not used by the window; the caption colour has no place in a window the
    // desktop frames.
    static bool ShowNewsletter(const std::string& Title, const std::string& NewsURL, int MsgID, int FormWidth,
                               int FormHeight, plat::TColor CaptionColor, plat::HWND AOwner = nullptr);
};

} // namespace app
