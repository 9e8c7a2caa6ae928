/*
 * Scales sizes by a DPI factor that is held at 1 or above. InitFormDpiFactor returns the first
 * factor, which the caller keeps and passes to ChangeFormDpiFactor when the DPI changes; both also
 * pass the factor to the shared SVG resources.
 */
#include "ui/KivUI/form_dpi.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/svg_res.h"

namespace kiv {

namespace {

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

} // namespace

int DpiScaleValue(int Value, double Factor) {
    return Rnd(Value * Factor);
}

int DpiScaleFontValue(int Value, int FormPpi, double Factor) {
    // A size of 12 on a 144 DPI form with factor 1 gives 12 / 1.5 = 8.
    return Rnd(Value / (FormPpi / 96.0 / Factor));
}

plat::TRect DpiScaleRect(const plat::TRect& Value, double Factor) {
    if (Factor == 1.0) return Value;
    const int l = Rnd(Value.Left * Factor), t = Rnd(Value.Top * Factor);
    // Scales the width and height, not the right and bottom edges, so rectangles of equal size
    // stay equal wherever they lie.
    return {l, t, l + Rnd(Value.Width() * Factor), t + Rnd(Value.Height() * Factor)};
}

double InitFormDpiFactor(plat::TFont& CaptionFont, int FontPpi) {
    double f = 1.0;
    if (plat::Screen)
        if (plat::TMonitor* m = plat::Screen->PrimaryMonitor()) f = m->PixelsPerInch() / 96.0;
    if (f < 1.0) f = 1.0;
    const double fontF = FontPpi / 96.0;
    if (fontF > 1 && f > 1) CaptionFont.SetSize(Rnd(CaptionFont.Size() * fontF));
    KivSvgRes().SetDfactor(f);
    return f;
}

bool ChangeFormDpiFactor(int NewDpi, double& Factor, plat::TFont& CaptionFont) {
    double f = NewDpi / 96.0;
    if (f < 1.0) f = 1.0;
    if (f == Factor) return false;
    KivSvgRes().SetDfactor(f);
    // Needs the old factor, so Factor is updated afterwards: size 10 going from 1.0 to 1.5 becomes
    // 15.
    CaptionFont.SetSize(Rnd(CaptionFont.Size() * f / Factor));
    Factor = f;
    return true;
}

} // namespace kiv
