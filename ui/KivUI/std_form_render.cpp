/*
 * Works out where, how large and how opaque one animation frame is presented, without touching the
 * picture itself.
 */
#include "ui/KivUI/std_form_render.h"

#include "platform/rtl/sysutils.h"

namespace kiv {

namespace {

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

} // namespace

bool RenderStdFormFrame(TKivFormShowStyle Style, const TStdFormFrameIn& In, TBitmap32&, TStdFormFrameOut& Out) {
    if (!In.Picture || In.Picture->Empty()) return false;
    Out.Picture = In.Picture;
    Out.Position = {In.Bounds.Left, In.Bounds.Top};
    Out.Size = {In.Picture->Width(), In.Picture->Height()};
    Out.Alpha = In.AlphaPercent >= 0 ? static_cast<uint8_t>(Rnd(In.AlphaPercent * In.AlphaBlendValue / 100.0))
                                     : In.AlphaBlendValue;
    // A fade replaces the alpha computed above: tween value 50 with opacity 200 gives 100,
    // whatever AlphaPercent holds.
    if (Style == FfsFade) Out.Alpha = static_cast<uint8_t>(Rnd(In.Value * In.AlphaBlendValue / 100.0));
    return true;
}

} // namespace kiv
