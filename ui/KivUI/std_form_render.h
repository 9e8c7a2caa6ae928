// Internal to the standard form decorator's show and hide animations; the
// frames themselves come from the decorators' shared renderers
// (dd_form_render.h).
#pragma once

#include "ui/KivUI/animate.h"
#include "ui/KivUI/core.h"

namespace kiv {

// Posted to the form when a hide ends while the main form closes: the
// animation engine then delivers no end of its own.
constexpr plat::UINT WM_KIV_STDFORM_HIDE_END = plat::WM_APP + 0x3F41;

// The main tween, which also tells when its run has reached its end.
class TStdFormAnimation : public TKivUIIntegerAnimation {
public:
    bool AtEnd() const { return FTime >= Duration(); }
};

} // namespace kiv
