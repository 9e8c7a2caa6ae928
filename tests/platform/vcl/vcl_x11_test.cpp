// The VCL host on the SDL back end under a real X server: a form opens as a
// window and a click made with XTEST reaches a control's OnClick.
#include <cstdlib>
#include <string>

#include "platform/vcl/controls.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

using namespace plat;

class TColourButton : public TGraphicControl {
public:
    explicit TColourButton(TComponent* AOwner) : TGraphicControl(AOwner) {}

protected:
    void Paint() override {
        Canvas().Brush().Color = Color();
        Canvas().FillRect(ClientRect());
    }
};

using VclX11 = test_support::TVclX11Fixture;

TEST_F(VclX11, AFormOpensAsAWindowAndAClickReachesItsButton) {
    auto* form = new TForm(Application);
    form->SetBorderStyle(bsNone);
    form->SetBoundsRect({100, 100, 420, 340});
    form->SetColor(0x00E0C0A0);
    auto* button = new TColourButton(form);
    button->SetBoundsRect({40, 40, 160, 80});
    button->SetColor(0x00306090);
    button->SetParent(form);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));
    // A screenshot for a person to look at, when asked for.
    if (const char* shot = std::getenv("PALLO_VCL_SHOT")) {
        WaitFor([] { return false; }, 300);
        std::system(("import -window root '" + std::string(shot) + "'").c_str());
    }

    Click(100 + 100, 100 + 60);
    EXPECT_TRUE(WaitFor([&] { return clicks == 1; })) << "the click did not reach the button";
    Click(100 + 10, 100 + 10); // the form's own surface: no click on the button
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(clicks, 1);
}

} // namespace
