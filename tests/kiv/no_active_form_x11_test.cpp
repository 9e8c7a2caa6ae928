// The Kiv drop-down on the SDL back end under a real X server: typed keys
// stay with the owner form, and a press on the owner (posted as the form
// decorator posts it) closes the drop-down.
#include <cstdlib>
#include <string>

#include "platform/vcl/controls.h"
#include "ui/KivUI/no_active_form.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

using namespace plat;

class TKeyEdit : public TCustomControl {
public:
    explicit TKeyEdit(TComponent* AOwner) : TCustomControl(AOwner) { SetTabStop(true); }
    std::u16string Typed;
};

using KivDropDownX11 = test_support::TVclX11Fixture;

TEST_F(KivDropDownX11, TakesNoKeysAndClosesWhenTheOwnerIsPressed) {
    auto* owner = new TForm(Application);
    owner->SetBorderStyle(bsNone);
    owner->SetBoundsRect({100, 100, 420, 340});
    auto* edit = new TKeyEdit(owner);
    edit->SetBoundsRect({10, 10, 150, 40});
    edit->SetParent(owner);
    edit->OnKeyPress = [edit](TObject*, char16_t& Key) { edit->Typed += Key; };
    owner->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(owner->Handle()) && SdlOf(owner->Handle()); }));
    owner->SetFocus();
    edit->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == edit->Handle(); }));

    auto* drop = new kiv::TKivNoActiveForm(owner);
    drop->SetBoundsRect({110, 150, 300, 300});
    // Stands in for the form decorator: a press on the owner closes the drop-down.
    owner->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) {
        PostMessage(drop->Handle(), kiv::WM_KIV_CLOSE_PRESS);
    };
    drop->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(drop->Handle()) && SdlOf(drop->Handle()); }));
    Click(110 + 50, 150 + 50); // on the drop-down itself
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(drop->Visible());

    TypeKey(XK_k);
    EXPECT_TRUE(WaitFor([&] { return edit->Typed == u"k"; })) << "the key did not reach the owner's edit";
    EXPECT_EQ(GetFocus(), edit->Handle());
    EXPECT_EQ(GetActiveWindow(), owner->Handle());

    Click(100 + 300, 100 + 200); // the owner, beside the drop-down
    EXPECT_TRUE(WaitFor([&] { return !drop->Visible() && !IsWindowVisible(drop->Handle()); }));
}

} // namespace
