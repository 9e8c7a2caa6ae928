// The Kiv display controls on a form of the SDL back end under a real X
// server: xdotool clicks toggle the check box, fire the button once and set
// the rater to the clicked star.
#include <cstdlib>
#include <string>

#include "platform/vcl/controls.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/check_box.h"
#include "ui/KivUI/label.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/rater.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

using namespace plat;

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

class KivDisplayX11 : public test_support::TVclX11Fixture {
protected:
    // Without a decorator a Kiv control repaints by invalidating itself.
    template <class T> T* Place(TWinControl* Parent, const TRect& Bounds) {
        T* c = new T(Parent);
        c->SetBoundsRect(Bounds);
        c->SetParent(Parent);
        c->OnNeedPaint = [c](TObject*) { c->Invalidate(); };
        return c;
    }
    // Moves there, lets the move arrive, then clicks: as a user's pointer does.
    // Each move enters the window from outside: the layer turns the enter
    // event of a pointer jumping into a window into a move.
    void XdoClick(int X, int Y) {
        ASSERT_EQ(std::system("xdotool mousemove 5 5"), 0);
        Settle(100);
        const std::string move = "xdotool mousemove " + std::to_string(X) + " " + std::to_string(Y);
        ASSERT_EQ(std::system(move.c_str()), 0);
        Settle(150);
        ASSERT_EQ(std::system("xdotool click 1"), 0);
    }
    void Settle(int Ms = 200) {
        WaitFor([] { return false; }, Ms);
    }
};

TEST_F(KivDisplayX11, ClicksReachTheControls) {
    auto* form = new TForm(Application);
    form->SetBorderStyle(bsNone);
    form->SetBoundsRect({100, 100, 460, 300});
    form->SetColor(clWhite);
    auto* panel = Place<kiv::TKivPanel>(form, {10, 10, 350, 190});
    panel->SetColor(0x00F4ECE4);
    auto* label = Place<kiv::TKivLabel>(panel, {10, 10, 300, 30});
    label->SetCaption("Rate this converter");
    label->Font().SetSize(12);
    label->FontChanged();
    auto* button = Place<kiv::TKivButton>(panel, {10, 50, 110, 78});
    button->SetCaption("Submit");
    button->SetColor(0x00E0E0E0);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    auto* check = Place<kiv::TKivCheckBox>(panel, {130, 54, 300, 74});
    check->SetCaption("Send anonymously");
    auto* rater = Place<kiv::TKivRater>(panel, {10, 100, 200, 130});
    rater->SetHalfStar(false);
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));
    Settle(300);

    const int ox = 100 + 10, oy = 100 + 10; // the panel's top-left on screen
    XdoClick(ox + 140, oy + 64);
    EXPECT_TRUE(WaitFor([&] { return check->Checked(); })) << "the check box did not toggle";
    XdoClick(ox + 60, oy + 64);
    EXPECT_TRUE(WaitFor([&] { return clicks == 1; }));
    // The fourth star: h = 30, gap (190 - 150) div 4 = 10.
    const kiv::TRect star = rater->StarRect(3);
    XdoClick(ox + 10 + (star.Left + star.Right) / 2, oy + 100 + 15);
    EXPECT_TRUE(WaitFor([&] { return rater->Rate() == kiv::FsrFour; })) << rater->Rate();
    Settle();
    EXPECT_EQ(clicks, 1);
    if (const char* shot = std::getenv("PALLO_KIV_SHOT")) {
        Settle();
        std::system(("import -window root '" + std::string(shot) + "'").c_str());
    }
}

} // namespace
