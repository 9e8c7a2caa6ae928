// Tooltips of PUI controls. PUI controls are not VCL controls, so the VCL's
// hint machinery never sees them: a control entering calls TUiHint::ShowHint,
// leaving calls CancelHint. At most one tooltip exists; it hides by itself
// after its delay (longer for a longer text), on any key or button message
// of the UI thread, or when the next one replaces it.
#pragma once

#include <string>

#include "platform/graphics/geometry.h"
#include "platform/vcl/forms.h"

namespace pui {

struct TUiHintInfo {
    std::string HintStr;     // the text shown
    std::string Description; // not shown
    unsigned ShowDelay = 0;  // milliseconds the tooltip stays
};
using PUiHintInfo = TUiHintInfo*;

class TUiHint {
public:
    TUiHint() = delete;
    // At the mouse, for ShowDelayFor(hint); Scale: the DPI factor of the
    // control's window, which the tooltip takes.
    static void ShowHint(const std::string& hint, double Scale = 1.0);
    static void ShowHint(plat::TPoint Pt, const TUiHintInfo* info, double Scale = 1.0);
    static void CancelHint();
    // How long a tooltip of this text stays: a second for a few words, and
    // the time to read it for a longer text (a whole error reason).
    static unsigned ShowDelayFor(const std::string& hint);
    // The tooltip showing now, if any.
    static plat::THintWindow* Current();
    // Makes the tree's hint hook show and cancel through this class.
    static void Install();
};

} // namespace pui
