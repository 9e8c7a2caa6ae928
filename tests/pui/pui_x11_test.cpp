// PUI forms, the message box, popup menus, the edit, the combo box and the
// time picker on the SDL back end under a real X server.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/combobox.h"
#include "ui/pui/edit.h"
#include "ui/pui/hint.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/popupmenu.h"
#include "ui/pui/resource.h"
#include "ui/pui/wndctrls.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

// Runs PUI windows against a live X display, with real pointer and key events sent through XTest,
// and checks what the server and the window layer then show. Events, mapping and closing happen at
// their own pace, so a step waits with WaitFor for a state before the next one relies on it. A
// form must be visible and have its SDL window before its controls' screen positions are used for
// input. Screenshots are taken when an environment variable names a file, and no check rests on
// them.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

// Adds the theme to the X11 host. FOwner owns the loaded store, so resetting it removes the theme.
class PuiX11 : public test_support::TVclX11Fixture {
protected:
    void SetUp() override {
        test_support::TVclX11Fixture::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it is
        // tested here before the theme is loaded. TearDown still runs in that case and copes with
        // an empty FOwner.
        if (IsSkipped() || HasFatalFailure()) return;
        FOwner = std::make_unique<TComponent>(nullptr);
        UiLoadThemeFolder(FOwner.get(), PALLO_THEME_DIR);
    }
    void TearDown() override {
        TUiHint::CancelHint();
        // The theme goes after the hint is cancelled and before the base closes down the host.
        FOwner.reset();
        test_support::TVclX11Fixture::TearDown();
    }
    std::unique_ptr<TComponent> FOwner;
};

TEST_F(PuiX11, TitledFormWithAMessageBoxOverIt) {
    TUiPtr<TUiForm> form(TUiControl::Create<TUiForm>());
    form->SetBound(0, 0, 560, 360);
    form->CaptionCtrl()->SetCaption("Pallo Video Converter");
    auto* convert = form->NewChild<TUiButton>();
    convert->SetCaption("Convert");
    convert->SetAutoSize(false);
    convert->SetBound(40, 80, 120, 34);
    ASSERT_TRUE(form->CreateWnd(nullptr, poScreenCenter));
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->GetWnd()) && SdlOf(form->GetWnd()); }));
    EXPECT_EQ(GetWindowText(form->GetWnd()), "Pallo Video Converter"); // the native title too

    TUiPtr<TUiMsgBox> box(TUiControl::Create<TUiMsgBox>());
    TRect formRect, boxRect;
    bool above = false;
    int step = 0;
    // While the box is modal: look, then press OK for real.
    UINT_PTR timer = SetTimer(nullptr, 0, 100, [&](HWND, UINT, UINT_PTR, DWORD) {
        HWND b = box->GetWnd();
        // Ticks before the box is on screen are not counted, so step measures time since it became
        // visible.
        if (!b || !IsWindowVisible(b) || !SdlOf(b)) return;
        // The fourth counted tick comes about 300 ms after the first, time for the box to be
        // placed. Measuring and the screenshot are done here and the click in the next tick, while
        // the box is still open.
        if (++step == 4) {
            GetWindowRect(form->GetWnd(), formRect);
            GetWindowRect(b, boxRect);
            auto order = TopLevelWindows();
            // The list starts with the topmost window, so the box must be first.
            above = !order.empty() && order.front() == b;
            if (const char* shot = std::getenv("PALLO_PUI_SHOT"))
                std::system(("import -window root '" + std::string(shot) + "'").c_str());
        } else if (step == 5) {
            TUiControl* ok = box->Bottom()->Childs().back(); // laid from the right: the last is the leftmost, OK
            const TPoint p = ok->ClientToScreen({ok->Width() / 2, ok->Height() / 2});
            Click(p.X, p.Y);
        }
    });
    const int r = box->MsgDlg("The file could not be opened. Check that it exists and try again.", mtWarning,
                              {mbOK, mbCancel}, mbOK, form->GetWnd());
    // The callback holds references to locals of this test, so the timer is stopped before they
    // go.
    KillTimer(nullptr, timer);
    EXPECT_EQ(r, mrOk);
    EXPECT_TRUE(above) << "the message box is not above its form";
    // Centred over the form.
    EXPECT_NEAR((boxRect.Left + boxRect.Right) / 2, (formRect.Left + formRect.Right) / 2, 2);
    EXPECT_NEAR((boxRect.Top + boxRect.Bottom) / 2, (formRect.Top + formRect.Bottom) / 2, 2);
    // The box object outlives its dialog; the window is merely hidden.
    EXPECT_FALSE(IsWindowVisible(box->GetWnd()));
}

TEST_F(PuiX11, PopupMenuWithAnOpenSubmenuClosesOnAClickedLeaf) {
    TUiPtr<TUiForm> form(TUiControl::Create<TUiForm>());
    form->SetBound(40, 40, 560, 360);
    form->CaptionCtrl()->SetCaption("Pallo Video Converter");
    ASSERT_TRUE(form->CreateWnd(nullptr, poDesigned));
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->GetWnd()) && SdlOf(form->GetWnd()); }));

    TUiPtr<TUiPopupMenu> menu(TUiControl::Create<TUiPopupMenu>());
    menu->AddItem()->SetCaption("Add files...");
    menu->AddItem()->SetCaption("Remove");
    menu->AddLine();
    TUiSubMenu* sub = menu->AddSubmenu();
    sub->SetCaption("Convert to");
    for (const char* c : {"MP4 video", "MKV video", "MP3 audio"})
        sub->AddItem()->SetCaption(c);
    TUiMenuItem* checked = menu->AddItem();
    checked->SetCaption("Open the folder when done");
    checked->SetAutoCheck(true);
    checked->SetChecked(true);
    std::vector<TUiControl*> chosen;
    menu->OnMenuSelected = [&](TObject* Sender) { chosen.push_back(static_cast<TUiControl*>(Sender)); };

    menu->Popup(200, 150, form->GetWnd());
    // The handle is kept because PopWnd gives null once the menu has closed, and the old handle is
    // tested at the end.
    HWND top = menu->PopWnd()->GetWnd();
    ASSERT_TRUE(WaitFor([&] { return top && IsWindowVisible(top) && SdlOf(top); }));
    // A real pointer over the submenu's entry opens it.
    const TPoint at = sub->ClientToScreen({sub->Width() / 2, sub->Height() / 2});
    // Screen -1 means the screen the pointer is on. The event waits in Xlib's buffer until the
    // flush sends it.
    XTestFakeMotionEvent(FDisplay, -1, at.X, at.Y, CurrentTime);
    XFlush(FDisplay);
    ASSERT_TRUE(WaitFor([&] {
        HWND w = sub->PopWnd()->GetWnd();
        return w && IsWindowVisible(w) && SdlOf(w);
    }));
    HWND subWnd = sub->PopWnd()->GetWnd();
    EXPECT_EQ(GetOwner(subWnd), top);
    EXPECT_EQ(GetFocus(), form->GetWnd()); // keys stay with the form
    // Let both windows reach the screen, then look.
    WaitFor([] { return false; }, 300);
    if (const char* shot = std::getenv("PALLO_PUI_MENU_SHOT"))
        std::system(("import -window root '" + std::string(shot) + "'").c_str());

    // Index 2 is "MP3 audio", the last of the three entries added above.
    TUiControl* leaf = sub->Getitem(2);
    const TPoint p = leaf->ClientToScreen({leaf->Width() / 2, leaf->Height() / 2});
    XTestFakeMotionEvent(FDisplay, -1, p.X, p.Y, CurrentTime);
    XFlush(FDisplay);
    // The pointer rests on the entry for a moment before the press, so the move is handled first,
    // as with a hand on the mouse.
    WaitFor([] { return false; }, 100);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return !menu->PopWnd()->GetWnd() && !sub->PopWnd()->GetWnd(); }));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(subWnd));
    WaitFor([] { return false; }, 100); // nothing more arrives
    // Exactly one report, although the click went through a submenu; a second would have come in
    // during the pause.
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], leaf);
    EXPECT_TRUE(IsWindowVisible(form->GetWnd()));
}

TEST_F(PuiX11, FocusedEditWithASelectionAnOpenComboListAndATimePicker) {
    TUiPtr<TUiForm> form(TUiControl::Create<TUiForm>());
    form->SetBound(40, 40, 420, 300);
    form->CaptionCtrl()->SetCaption("Pallo Video Converter");
    auto* edit = form->NewChild<TUiEdit>();
    edit->SetBound(30, 60, 200, 25);
    auto* combo = form->NewChild<TUiComboBox>();
    combo->SetBound(30, 100, 200, 24);
    for (const char* c : {"MP4 video", "MKV video", "WebM video", "MP3 audio"})
        combo->AddItem(c, nullptr);
    // Starts on "MKV video", so that taking index 2 later is a real change.
    combo->SetItemindex(1);
    auto* picker = form->NewChild<TUiDateTimePicker>();
    picker->SetBound(250, 60, 120, 25);
    picker->Picker().SetTime(EncodeTime(1, 30, 0, 0));
    ASSERT_TRUE(form->CreateWnd(nullptr, poDesigned));
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->GetWnd()) && SdlOf(form->GetWnd()); }));
    WaitFor([] { return false; }, 200);

    // Real keys into a clicked edit, then Shift+Home from the end of the word.
    const TPoint e = edit->ClientToScreen({20, 12});
    Click(e.X, e.Y);
    ASSERT_TRUE(WaitFor([&] { return edit->Focused(); }));
    for (KeySym k : {XK_p, XK_a, XK_l, XK_l, XK_o})
        TypeKey(k);
    ASSERT_TRUE(WaitFor([&] { return edit->Text() == "pallo"; })) << edit->Text();
    // The caret stands at 5 after "pallo"; two steps left bring it to 3, and Shift+Home then
    // selects characters 0 to 3, "pal".
    TypeKey(XK_Left);
    TypeKey(XK_Left);
    const KeyCode shift = XKeysymToKeycode(FDisplay, XK_Shift_L);
    // Shift is pressed and released by separate events so that it is held down while TypeKey sends
    // Home. Without the release it would stay down on the server for the input that follows.
    XTestFakeKeyEvent(FDisplay, shift, True, CurrentTime);
    TypeKey(XK_Home);
    XTestFakeKeyEvent(FDisplay, shift, False, CurrentTime);
    XFlush(FDisplay);
    ASSERT_TRUE(WaitFor([&] { return edit->GetSelText() == u"pal"; }));

    // The picker's minutes step up by a real wheel-less click on the up button.
    const TRect up = picker->UpButtonRect();
    // Field 2 is the minutes, so one step up turns 01:30:00 into 01:31:00.
    picker->SelectField(2);
    const TPoint u = picker->ClientToScreen({(up.Left + up.Right) / 2, (up.Top + up.Bottom) / 2});
    Click(u.X, u.Y);
    // Time is a fraction of a day; times 86400 the failure text shows seconds, 5460 for the
    // expected 01:31.
    ASSERT_TRUE(WaitFor([&] { return picker->DisplayText() == u"01:31:00"; })) << picker->SelectedField() << " " << picker->Picker().Time() * 86400;
    edit->SetFocus(); // the edit shows its selection focused in the picture

    // The combo list opens by a real click on its button and keeps the form's focus.
    const TPoint b = combo->Btn()->ClientToScreen({10, 12});
    Click(b.X, b.Y);
    ASSERT_TRUE(WaitFor([&] {
        HWND l = combo->ListWnd()->GetWnd();
        return l && IsWindowVisible(l) && SdlOf(l);
    }));
    // The window layer's focus stays on the form's window, while the edit's own Focused state is
    // kept within the form. Opening the list must disturb neither.
    EXPECT_EQ(GetFocus(), form->GetWnd());
    EXPECT_TRUE(edit->Focused());
    WaitFor([] { return false; }, 300);
    if (const char* shot = std::getenv("PALLO_PUI_EDIT_SHOT"))
        std::system(("import -window root '" + std::string(shot) + "'").c_str());

    // A click on an item takes it and closes the list.
    TUiControl* item = combo->GetItem(2);
    const TPoint i = item->ClientToScreen({item->Width() / 2, item->Height() / 2});
    Click(i.X, i.Y);
    // DroppedDown turning false marks the end of the click's handling, so text and index are read
    // after it.
    ASSERT_TRUE(WaitFor([&] { return !combo->DroppedDown(); }));
    EXPECT_EQ(combo->Text(), "WebM video");
    EXPECT_EQ(combo->Itemindex(), 2);
}

} // namespace
