// The three pickers on the SDL back end under a real X server: xdotool clicks
// open each drop-down as a window of its own below its picker while the form
// keeps the keyboard (an arrow key still steps the value), a click on a row
// changes the value and closes the list, and "More Color" runs the GTK colour
// dialog, which Escape closes with nothing changed. Screenshots of the open
// font list and of the board land beside the test binary.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/dialogs.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/sdl_parent.h"
#include "platform/graphics/image_file.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/color_picker.h"
#include "ui/KivUI/font_picker.h"
#include "ui/KivUI/font_size_picker.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"
#include "tests/support/x11_desktop.h"
#include <X11/Xutil.h>

namespace {

using namespace plat;
using namespace kiv;

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

// The GTK dialogs, counted.
class TCountingDialogs : public TGtkDesktopDialogs {
public:
    TCountingDialogs() { SetDesktopDialogs(this); }
    ~TCountingDialogs() override { SetDesktopDialogs(nullptr); }
    TDialogResult ChooseColor(const TDesktopParent& Parent, TColor Initial, TColor& Result) override {
        ++Runs;
        Last = TGtkDesktopDialogs::ChooseColor(Parent, Initial, Result);
        return Last;
    }
    int Runs = 0;
    TDialogResult Last = TDialogResult::Ok;
};

class KivPickerX11 : public test_support::TVclX11Fixture {
protected:
    void SetUp() override {
        TVclX11Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        UseSDLWindowsAsDesktopParents();
    }
    // A click through xdotool at a screen point, then the loop runs until Done.
    bool XdoClick(TPoint P, const std::function<bool()>& Done) {
        const bool spawned = SpawnDetached(
            {"xdotool", "mousemove", std::to_string(P.X), std::to_string(P.Y), "sleep", "0.1", "click", "1"});
        return spawned && WaitFor(Done, 5000);
    }
    TPoint FaceMid(TKivPickerBase* P) { return P->ClientToScreen({P->Width() / 3, P->Height() / 2}); }
    TPoint RowMid(TKivPickerBase* P, int Index) {
        const TRect r = P->Items(Index)->ItemRect;
        TPoint p{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
        ClientToScreen(P->DropForm()->Handle(), p);
        return p;
    }
    bool DropShown(TKivPickerBase* P) {
        return P->FormShowing() && IsWindowVisible(P->DropForm()->Handle()) && SdlOf(P->DropForm()->Handle());
    }
    // The drop-down's visible part starts at the picker's left edge and
    // touches its bottom edge.
    void ExpectBelow(TKivPickerBase* P) {
        TRect r;
        GetWindowRect(P->DropForm()->Handle(), r);
        const TRect s = P->ShadowMargins();
        const TPoint bottomLeft = P->ClientToScreen({0, P->Height()});
        EXPECT_EQ(r.Left + s.Left, bottomLeft.X);
        EXPECT_EQ(r.Top + s.Top, bottomLeft.Y);
        EXPECT_NE(P->DropForm()->Handle(), Form->Handle());
    }
    bool FormHasTheKeys() {
        const HWND f = GetFocus();
        return GetActiveWindow() == Form->Handle() &&
               (f == Form->Handle() || GetMessageWindowHost(f) == Form->Handle());
    }

    TForm* Form = nullptr;
};

TEST_F(KivPickerX11, ThreePickersOpenBelowKeepTheKeysAndPick) {
    Form = new TForm(Application);
    Form->SetBorderStyle(bsNone);
    Form->SetBoundsRect({100, 100, 620, 420});
    Form->SetColor(0xF0F0F0);
    auto* size = new TKivFontSizeCombobox(Form);
    size->SetBoundsRect({20, 20, 100, 45});
    size->SetParent(Form);
    size->SetFontName("DejaVu Sans");
    auto* font = new TKivFontComboBox(Form);
    font->SetBoundsRect({120, 20, 300, 45});
    font->SetParent(Form);
    font->SetFontName("DejaVu Sans");
    auto* color = new TKivColorComboBox(Form);
    color->SetBoundsRect({320, 20, 480, 45});
    color->SetParent(Form);
    Form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(Form->Handle()) && SdlOf(Form->Handle()); }));
    Form->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetActiveWindow() == Form->Handle(); }));
    EXPECT_EQ(color->ColorNames().size(), 50u);
    const std::string dir = PALLO_KIV_SHEET_DIR;

    // Font size: open, a key steps the value with the list open, a row picks.
    ASSERT_TRUE(XdoClick(FaceMid(size), [&] { return DropShown(size); }));
    ExpectBelow(size);
    EXPECT_TRUE(size->Focused());
    EXPECT_TRUE(FormHasTheKeys());
    TypeKey(XK_Down);
    EXPECT_TRUE(WaitFor([&] { return size->Text() == "9"; }));
    EXPECT_TRUE(size->FormShowing());
    ASSERT_TRUE(XdoClick(RowMid(size, 4), [&] { return !size->FormShowing(); }));
    EXPECT_EQ(size->Text(), "12");

    // Font: the list, a screenshot, a row.
    ASSERT_TRUE(XdoClick(FaceMid(font), [&] { return DropShown(font); }));
    ExpectBelow(font);
    EXPECT_TRUE(FormHasTheKeys());
    WaitFor([] { return false; }, 300);
    SaveScreen(dir + "/picker_x11_font_list.png");
    const std::string before = font->FontName();
    TypeKey(XK_Up);
    EXPECT_TRUE(WaitFor([&] { return font->FontName() != before; }));
    const std::string pick = font->FontItem(0)->FontName;
    ASSERT_TRUE(XdoClick(RowMid(font, 0), [&] { return !font->FormShowing(); }));
    EXPECT_EQ(font->FontName(), pick);

    // Colour: the board, a screenshot, "More Color" and Escape.
    TCountingDialogs dialogs;
    ASSERT_TRUE(XdoClick(FaceMid(color), [&] { return DropShown(color); }));
    ExpectBelow(color);
    EXPECT_TRUE(FormHasTheKeys());
    WaitFor([] { return false; }, 300);
    SaveScreen(dir + "/picker_x11_board.png");
    TypeKey(XK_Right);
    EXPECT_TRUE(WaitFor([&] { return color->SelColor() == clMaroon; }));
    ASSERT_TRUE(SpawnDetached({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Color$", "windowfocus",
                               "--sync", "%1", "sleep", "0.5", "key", "Escape"}));
    TRect more = color->MoreBtnRect();
    TPoint m{(more.Left + more.Right) / 2, (more.Top + more.Bottom) / 2};
    ClientToScreen(color->DropForm()->Handle(), m);
    // The dialog runs inside the release's handler, so this wait sees it only once closed.
    ASSERT_TRUE(SpawnDetached(
        {"xdotool", "mousemove", std::to_string(m.X), std::to_string(m.Y), "sleep", "0.1", "click", "1"}));
    EXPECT_TRUE(WaitFor([&] { return dialogs.Runs == 1; }, 30000));
    EXPECT_FALSE(color->FormShowing());
    EXPECT_EQ(dialogs.Last, TDialogResult::Cancelled);
    EXPECT_EQ(color->SelColor(), clMaroon);
    EXPECT_EQ(color->AutoColor(), clBlack);
}

// Under a window manager and a compositor (`with_xvfb.sh --desktop`).
TEST_F(KivPickerX11, DropDownShowsWholeOnItsFirstShowOnADesktop) {
    if (!pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
    Form = new TForm(Application);
    Form->SetBorderStyle(bsNone);
    Form->SetBoundsRect({100, 100, 620, 620});
    Form->SetColor(clLime);
    auto* size = new TKivFontSizeCombobox(Form);
    size->SetBoundsRect({20, 20, 100, 45});
    size->SetParent(Form);
    size->SetFontName("DejaVu Sans");
    Form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(Form->Handle()) && SdlOf(Form->Handle()); }));
    Form->SetFocus();
    ASSERT_TRUE(XdoClick(FaceMid(size), [&] { return DropShown(size); }));
    TRect r;
    GetWindowRect(size->DropForm()->Handle(), r);
    const TRect s = size->ShadowMargins();
    const TRect inside{r.Left + s.Left + 4, r.Top + s.Top + 4, r.Right - s.Right - 4, r.Bottom - s.Bottom - 4};
    // After the slide: the list stands still at its place.
    WaitFor([] { return false; }, 400);
    EXPECT_TRUE(WaitFor(
        [&] { return pallo_test::ShowsItsOwnPicture(FDisplay, inside.Left, inside.Top, inside.Right, inside.Bottom, 0x00FF00); },
        10000));
    SaveScreen(std::string(PALLO_KIV_SHEET_DIR) + "/picker_desktop_list.png");
}

} // namespace
