// The owner-drawn edit on the SDL back end under a real X server, typed into
// with xdotool: characters from the keyboard layout, Backspace, the number
// filter and a click at a measured x.
#include <cstdlib>
#include <string>

#include "ui/KivUI/custom_edit.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

using namespace plat;
using kiv::TKivCustomEdit;

class KivEditX11 : public test_support::TVclX11Fixture {
protected:
    static bool Xdo(const std::string& Args) { return std::system(("xdotool " + Args).c_str()) == 0; }
    TPoint ScreenOf(TKivCustomEdit* E, int X) {
        TPoint p{E->Left() + X, E->Top() + E->Height() / 2};
        ClientToScreen(Form->Handle(), p);
        return p;
    }
    TForm* Form = nullptr;
};

TEST_F(KivEditX11, TypingBackspaceNumbersAndAClick) {
    Form = new TForm(Application);
    Form->SetBorderStyle(bsNone);
    Form->SetBoundsRect({100, 100, 400, 220});
    auto make = [&](int Top) {
        auto* e = new TKivCustomEdit(Form);
        e->SetBounds(10, Top, 250, 25);
        e->SetParent(Form);
        return e;
    };
    TKivCustomEdit* first = make(10);
    make(45); // a second plain edit between them
    TKivCustomEdit* number = make(80);
    number->SetOnlyNumber(true);
    Form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(Form->Handle()) && SdlOf(Form->Handle()); }));
    Form->SetFocus();
    TPoint p = ScreenOf(first, 20);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return first->Focused(); }));
    WaitFor([] { return false; }, 200);

    ASSERT_TRUE(Xdo("type --delay 30 'hello world'"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == "hello world"; })) << first->Text();
    ASSERT_TRUE(Xdo("key --delay 30 BackSpace BackSpace"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == "hello wor"; })) << first->Text();
    EXPECT_EQ(first->SelStart(), 9);

    p = ScreenOf(number, 20);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return number->Focused(); }));
    ASSERT_TRUE(Xdo("type --delay 30 '12.5x-'"));
    ASSERT_TRUE(WaitFor([&] { return number->Text() == "12.5-"; })) << number->Text();

    // A click on the right half of the third unit of the first edit.
    const int x = first->ContentRect().Left + first->WidthOf(0, 2) + first->UnitWidths()[2] * 3 / 4;
    p = ScreenOf(first, x);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return first->Focused() && first->SelStart() == 3; })) << first->SelStart();
    if (const char* shot = std::getenv("PALLO_EDIT_SHOT"))
        std::system((std::string("import -window root ") + shot).c_str());
}

} // namespace
