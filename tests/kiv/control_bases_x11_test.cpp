// Kiv controls in window mode on the SDL back end under a real X server: a
// transparent control over a host panel, a scroll parent with its bar, and
// a control that repaints on hover, all on a form without a decorator.
#include <cstdlib>
#include <string>

#include "platform/vcl/controls.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/utils.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"
#include <X11/Xutil.h>

namespace {

using namespace plat;

class THostPanel : public TCustomControl {
public:
    explicit THostPanel(TComponent* AOwner) : TCustomControl(AOwner) {}

protected:
    void Paint() override {
        Canvas().Brush().Color = Color();
        Canvas().FillRect(ClientRect());
    }
};

// Draws a square mark in its middle: green while hovered, else red.
class TMarkControl : public kiv::TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        TRect mark{R.Left + R.Width() / 4, R.Top + R.Height() / 4, R.Right - R.Width() / 4, R.Bottom - R.Height() / 4};
        kiv::FillFrameRectAlpha(*Dst, mark, IsMouseOver() ? clLime : clRed, true, A, 1.0);
    }
};

class KivControlsX11 : public test_support::TVclX11Fixture {
protected:
};

TEST_F(KivControlsX11, WindowModeControlsPaintAndRepaintOnHover) {
    auto* form = new TForm(Application);
    form->SetBorderStyle(bsNone);
    form->SetBoundsRect({100, 100, 500, 340});
    form->SetColor(0x00F0F0F0);
    auto* panel = new THostPanel(form);
    panel->SetBoundsRect({20, 20, 200, 140});
    panel->SetColor(clNavy);
    panel->SetParent(form);
    // Transparent: the panel shows around the mark.
    auto* glass = new TMarkControl(form);
    glass->SetBoundsRect({20, 20, 120, 100});
    glass->SetTransparent(true);
    glass->SetParent(panel);
    glass->OnNeedPaint = [glass](TObject*) { glass->Invalidate(); };
    auto* scroller = new kiv::TKivUIScrollParentControl(form);
    scroller->SetBoundsRect({220, 20, 380, 200});
    scroller->SetColor(clWhite);
    scroller->SetParent(form);
    scroller->OnNeedPaint = [scroller](TObject*) { scroller->Invalidate(); };
    kiv::TKivVirtualScroll* bar = scroller->VertScrollBar();
    bar->SetMax(1000);
    bar->SetWidth(14);
    bar->SetColor(0x00E8E8E8);
    scroller->UpdateScrollBars();
    bar->SetPosition(300);
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));
    WaitFor([] { return false; }, 300);

    const int gx = 100 + 20 + 20, gy = 100 + 20 + 20; // glass's top-left on screen
    EXPECT_EQ(ScreenColor(gx + 5, gy + 5), clNavy) << "the transparent control hides the panel";
    EXPECT_EQ(ScreenColor(gx + 50, gy + 40), clRed);
    EXPECT_EQ(ScreenColor(100 + 300, 100 + 100), clWhite);
    // The bar's slider sits in its track at the right edge of the scroller.
    const int sliderX = 100 + 380 - 1 - 7;
    const int sliderTop = 100 + 20 + bar->SliderRect().Top;
    EXPECT_NE(ScreenColor(sliderX, sliderTop + 5), clWhite);
    EXPECT_NE(ScreenColor(sliderX, sliderTop + 5), 0x00E8E8E8);
    EXPECT_EQ(ScreenColor(sliderX, sliderTop - 3), 0x00E8E8E8); // the track above it

    // Each hover enters the window from outside: a pointer jumping into a
    // window brings an enter event, which the layer turns into a move.
    MoveTo(gx + 50, gy + 40);
    EXPECT_TRUE(WaitFor([&] { return ScreenColor(gx + 50, gy + 40) == clLime; })) << "no repaint on hover";
    EXPECT_EQ(ScreenColor(gx + 5, gy + 5), clNavy);
    if (const char* shot = std::getenv("PALLO_KIV_SHOT")) {
        WaitFor([] { return false; }, 200);
        std::system(("import -window root '" + std::string(shot) + "'").c_str());
    }
    MoveTo(10, 10);
    EXPECT_TRUE(WaitFor([&] { return ScreenColor(gx + 50, gy + 40) == clRed; })) << "no repaint on leave";
    // The slider lights up under the pointer.
    MoveTo(sliderX, sliderTop + 5);
    EXPECT_TRUE(WaitFor([&] { return ScreenColor(sliderX, sliderTop + 5) == 0x00F0CAA6; })) << "slider hover";
    EXPECT_NE(ScreenColor(sliderX, sliderTop - 3), 0x00F0CAA6);
    if (const char* shot = std::getenv("PALLO_KIV_SHOT2")) {
        WaitFor([] { return false; }, 200);
        std::system(("import -window root '" + std::string(shot) + "'").c_str());
    }
}

} // namespace
