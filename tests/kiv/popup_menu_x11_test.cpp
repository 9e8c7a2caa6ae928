// The popup menu on the SDL back end under a real X server: three levels
// opened near the screen's right edge by moving the pointer, the submenus
// turning left, and a click on a leaf running it and closing every window.
// With PALLO_MENU_SHOT set, the screen with the three levels open is saved
// there as a PNG.
#include <cstdlib>
#include <string>

#include "platform/graphics/image_file.h"
#include "ui/KivUI/popup_menu.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"
#include "tests/support/x11_desktop.h"
#include <X11/Xutil.h>

namespace {

using namespace plat;
using kiv::TKivMenuItem;
using kiv::TKivPopupMenu;

class KivPopupMenuX11 : public test_support::TVclX11Fixture {
protected:
    TPoint ScreenMid(HWND Wnd, const TKivMenuItem* I) {
        TRect r = I->ItemRect();
        TPoint p{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
        ClientToScreen(Wnd, p);
        return p;
    }
};

TEST_F(KivPopupMenuX11, ThreeLevelsNearTheRightEdgeAndALeafClick) {
    auto* owner = new TForm(Application);
    owner->SetBorderStyle(bsNone);
    owner->SetBoundsRect({700, 100, 1260, 500});
    owner->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(owner->Handle()) && SdlOf(owner->Handle()); }));
    // As a user would: once the screen shows the owner where the layer has it
    // (KWin places a window a little after its map; the owner moving then
    // closes its menus).
    ASSERT_TRUE(WaitFor(
        [&] {
            TRect r;
            GetWindowRect(owner->Handle(), r);
            const pallo_test::TServerRect s = pallo_test::ServerRect(FDisplay, X11WindowOf(owner->Handle()));
            return r == Bounds(s.X, s.Y, s.Width, s.Height) && r == TRect{700, 100, 1260, 500} &&
                   pallo_test::ScreenShowsWindow(FDisplay, X11WindowOf(owner->Handle()));
        },
        10000));
    owner->SetFocus();
    // A menu is opened from the window that has the keys: KWin hands them
    // over a while after the map, and that deactivation of a menu shown
    // before would close it.
    ASSERT_TRUE(WaitFor([&] {
        return GetForegroundWindow() == owner->Handle() &&
               pallo_test::FocusWithin(FDisplay, X11WindowOf(owner->Handle()));
    }));

    auto* menu = new TKivPopupMenu(owner);
    menu->BarSetting().SetShowBar(true);
    menu->BarSetting().SetColor(0xF0D0B0);
    TKivMenuItem* file = menu->AddItem();
    file->SetCaption("File");
    TKivMenuItem* recent = file->AddItem();
    recent->SetCaption("Recent");
    TKivMenuItem* leaf = recent->AddItem();
    leaf->SetCaption("clip.mkv");
    recent->AddItem()->SetCaption("movie.mp4");
    TKivMenuItem* save = file->AddItem();
    save->SetCaption("Save");
    save->SetShortCut(scCtrl | 'S');
    menu->AddItem()->SetCaption("-");
    TKivMenuItem* check = menu->AddItem();
    check->SetCaption("Keep ratio");
    check->SetChecked(true);
    menu->AddItem()->SetCaption("A rather long caption that does not fit in the menu");
    int clicks = 0;
    leaf->OnClick = [&](TObject*) { ++clicks; };

    menu->Popup(1200, 200, false);
    HWND l0 = menu->MenuHandle();
    ASSERT_TRUE(WaitFor([&] { return l0 && IsWindowVisible(l0) && SdlOf(l0); }));
    WaitFor([] { return false; }, 300);
    if (const char* shot = std::getenv("PALLO_MENU_SHOT")) SaveScreen((std::string(shot) + ".first.png").c_str());
    MoveTo(ScreenMid(l0, file));
    ASSERT_TRUE(WaitFor([&] { return menu->Level(1).Form != nullptr; }))
        << (IsWindowVisible(l0) ? "the menu is open" : "the menu closed") << ", over "
        << (menu->ItemMouseOver() ? menu->ItemMouseOver()->Caption() : std::string("nothing"));
    HWND l1 = menu->Level(1).Form->Handle();
    TRect r0, r1;
    GetWindowRect(l0, r0);
    GetWindowRect(l1, r1);
    EXPECT_EQ(r1.Right, r0.Left) << "the second level opens to the left";
    ASSERT_TRUE(WaitFor([&] { return SdlOf(l1) != nullptr; }));
    MoveTo(ScreenMid(l1, recent));
    ASSERT_TRUE(WaitFor([&] { return menu->Level(2).Form != nullptr; }));
    HWND l2 = menu->Level(2).Form->Handle();
    ASSERT_TRUE(WaitFor([&] { return SdlOf(l2) != nullptr; }));
    MoveTo(ScreenMid(l2, leaf));
    ASSERT_TRUE(WaitFor([&] { return menu->ItemMouseOver() == leaf; }));
    WaitFor([] { return false; }, 300);
    if (const char* shot = std::getenv("PALLO_MENU_SHOT")) SaveScreen(shot);

    TPoint p = ScreenMid(l2, leaf);
    Click(p.X, p.Y);
    EXPECT_TRUE(WaitFor([&] { return clicks == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !menu->MenuShowing() && !IsWindow(l0) && !IsWindow(l1) && !IsWindow(l2); }));
    EXPECT_EQ(GetActiveWindow(), owner->Handle());
    delete menu;
}

// Under a window manager and a compositor (`with_xvfb.sh --desktop`).
TEST_F(KivPopupMenuX11, FirstLevelShowsWholeOnItsFirstShowOnADesktop) {
    if (!pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
    auto* owner = new TForm(Application);
    owner->SetBorderStyle(bsNone);
    owner->SetColor(clLime);
    owner->SetBoundsRect({100, 100, 700, 600});
    owner->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(owner->Handle()) && SdlOf(owner->Handle()); }));
    ASSERT_TRUE(WaitFor([&] { return ScreenColor(150, 150) == clLime; }, 10000));
    owner->SetFocus();
    auto* menu = new TKivPopupMenu(owner);
    for (const char* caption : {"Open", "Save", "Close"})
        menu->AddItem()->SetCaption(caption);
    menu->Popup(200, 200, false);
    HWND l0 = menu->MenuHandle();
    ASSERT_TRUE(WaitFor([&] { return l0 && IsWindowVisible(l0) && SdlOf(l0); }));
    TRect r;
    GetWindowRect(l0, r);
    EXPECT_TRUE(WaitFor(
        [&] { return pallo_test::ShowsItsOwnPicture(FDisplay, r.Left + 10, r.Top + 10, r.Right - 10, r.Bottom - 10, 0x00FF00); },
        10000));
    if (const char* shot = std::getenv("PALLO_MENU_DESKTOP_SHOT")) SaveScreen(shot);
    menu->CloseMenu(true);
}

} // namespace
