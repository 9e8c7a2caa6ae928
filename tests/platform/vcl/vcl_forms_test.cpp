/*
 * Drives forms, controls, hints, docking and the application loop on a headless window layer. The
 * tests inject input with the fixture's helpers, let queued work run with Turn and move a manual
 * clock with Advance, then look at logged messages, window state and the pictures presented.
 * ShowModal and Run return only when their loop ends, so tests of those put the user's part in an
 * idle hook or a posted message beforehand. Hooks and handlers capture locals by reference, so
 * they must not run once the test has returned.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/vcl/clipbrd.h"
#include "platform/vcl/extctrls.h"
#include "tests/platform/vcl/vcl_fixture.h"

using namespace plat;
using test_support::TTestButton;
using test_support::TTestEdit;
using test_support::TTestPanel;

namespace {

class VclForms : public test_support::TVclFixture {};

} // namespace

TEST_F(VclForms, ControlMessagesOnlyOnRealChange) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 200});
    auto* button = Make<TTestButton>(panel, {10, 10, 60, 40});
    Watch(button);
    struct TCase {
        const char* Name;
        UINT Msg;
        std::function<void()> Change;
    };
    TFont bold = button->Font();
    bold.SetStyle({fsBold});
    const TCase cases[] = {
        {"visible", CM_VISIBLECHANGED, [&] { button->SetVisible(false); }},
        {"enabled", CM_ENABLEDCHANGED, [&] { button->SetEnabled(false); }},
        {"color", CM_COLORCHANGED, [&] { button->SetColor(clRed); }},
        {"font", CM_FONTCHANGED, [&] { button->SetFont(bold); }},
        {"text", CM_TEXTCHANGED, [&] { button->SetText("Go"); }},
        {"cursor", CM_CURSORCHANGED, [&] { button->SetCursor(crHandPoint); }},
    };
    // The changes add up: the button is hidden from the first case on, so the later messages must
    // come for a control that is not visible too.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        // The first call differs from the button's state and sends the message, the second must
        // stay silent, which makes 1 in all.
        c.Change();
        c.Change(); // the same value again
        EXPECT_EQ(CountOf(button, c.Msg), 1);
    }
    // Showing changes reach windowed controls, once per change.
    auto* edit = Make<TTestEdit>(panel, {0, 50, 50, 70});
    Watch(edit);
    Messages.clear();
    panel->Hide();
    panel->Hide();
    panel->Show();
    // One for the first Hide and one for Show; the second Hide changes nothing.
    EXPECT_EQ(CountOf(edit, CM_SHOWINGCHANGED), 2);
    // Make gives each control its parent as owner, so the controls go with the form.
    delete form;
}

TEST_F(VclForms, ParentFontAndColorSpreadDownTheTree) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 200});
    auto* button = Make<TTestButton>(panel, {10, 10, 60, 40});
    auto* own = Make<TTestButton>(panel, {70, 10, 120, 40});
    TFont big = own->Font();
    big.SetSize(20);
    own->SetFont(big); // no longer follows its parent
    Watch(panel);
    Watch(button);
    Watch(own);
    // Taken as a copy, changed and set back, so only the name differs from the form's earlier
    // font.
    TFont f = form->Font();
    f.SetName("DejaVu Serif");
    form->SetFont(f);
    EXPECT_EQ(panel->Font().Name(), "DejaVu Serif");
    EXPECT_EQ(button->Font().Name(), "DejaVu Serif");
    EXPECT_NE(own->Font().Name(), "DejaVu Serif");
    // The change travels down level by level: the panel is told that its parent's font changed,
    // takes it over, and the button then follows the panel. The control with a font of its own
    // gets no font change at all.
    EXPECT_EQ(CountOf(panel, CM_PARENTFONTCHANGED), 1);
    EXPECT_EQ(CountOf(button, CM_FONTCHANGED), 1);
    EXPECT_EQ(CountOf(own, CM_FONTCHANGED), 0);
    // Ties the button to the panel's colour before the log is cleared, so the one message counted
    // below comes from the panel's change.
    button->SetParentColor(true);
    Messages.clear();
    panel->SetColor(clYellow);
    EXPECT_EQ(button->Color(), clYellow);
    EXPECT_EQ(CountOf(button, CM_COLORCHANGED), 1);
    EXPECT_FALSE(button->ParentFont() && own->ParentFont());
    delete form;
}

TEST_F(VclForms, ModalResultFromAClickAndCloseRules) {
    TForm* main = ShowForm({0, 0, 400, 300});
    Application->SetMainForm(main);
    int mainDowns = 0;
    main->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++mainDowns; };
    TForm* dialog = MakeForm({500, 100, 700, 300});
    auto* ok = Make<TTestButton>(dialog, {10, 10, 60, 40});
    ok->OnClick = [&](TObject*) { dialog->SetModalResult(mrOk); };
    // OnCloseQuery refuses the first click and allows the second, so it must be asked exactly
    // twice.
    bool allow = false;
    int queries = 0;
    dialog->OnCloseQuery = [&](TObject*, bool& Can) {
        ++queries;
        Can = allow;
    };
    int step = 0;
    // The loop inside ShowModal calls this hook when it is idle. Each call plays one step and
    // returns true; false says the script is over.
    Backend().SetIdleHook([&] {
        HWND d = dialog->Handle();
        switch (step++) {
        case 0: // the main form is disabled: a press there changes nothing
            EXPECT_FALSE(IsWindowEnabled(main->Handle()));
            MouseDown(main->Handle(), {10, 10});
            MouseUp(main->Handle(), {10, 10});
            return true;
        // The press goes to the dialog's window, since a graphic control has none of its own; (20,
        // 20) lies in the button at 10..60 by 10..40.
        case 1: Click(d, {20, 20}); return true; // refused by OnCloseQuery
        case 2:
            // The refused close left the dialog open and its modal loop running, so a second click
            // can still end it.
            EXPECT_TRUE(dialog->Visible());
            allow = true;
            Click(d, {20, 20});
            return true;
        default: return false;
        }
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(mainDowns, 0);
    EXPECT_FALSE(dialog->Visible());
    // Leaving the modal loop must enable the main form again, or it would take no more input.
    EXPECT_TRUE(IsWindowEnabled(main->Handle()));

    // The title bar's close while modal answers mrCancel.
    step = 0;
    // The same dialog is shown a second time. The variable allow is still true from the first
    // round, so this close is not refused.
    Backend().SetIdleHook([&] {
        if (step++ > 0) return false;
        Backend().Inject(InputRecord(TInputKind::CloseRequest, dialog->Handle()));
        return true;
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_TRUE(IsWindow(dialog->Handle())); // hidden, not destroyed
    // The hook refers to step and dialog by reference and must be gone before either is.
    Backend().SetIdleHook(nullptr);
    delete dialog;
    delete main;
}

TEST_F(VclForms, ModalInsideModal) {
    TForm* outer = MakeForm({0, 0, 300, 200});
    TForm* inner = MakeForm({400, 0, 600, 200});
    auto* open = Make<TTestButton>(outer, {0, 0, 50, 50});
    int innerResult = -1;
    // The handler runs a second modal loop inside the first: it stays on the stack until the inner
    // form closes, and only then sets the outer form's result.
    open->OnClick = [&](TObject*) {
        innerResult = inner->ShowModal();
        outer->SetModalResult(mrYes);
    };
    int step = 0;
    Backend().SetIdleHook([&] {
        switch (step++) {
        case 0: Click(outer->Handle(), {10, 10}); return true;
        // Reached from the inner loop while the click of step 0 is still being handled. The outer
        // form, itself modal, is now disabled by the inner one.
        case 1:
            EXPECT_FALSE(IsWindowEnabled(outer->Handle()));
            inner->SetModalResult(mrNo);
            return true;
        default: return false;
        }
    });
    EXPECT_EQ(outer->ShowModal(), mrYes);
    // The starting value -1 would remain if the inner ShowModal had not returned before the outer
    // one ended.
    EXPECT_EQ(innerResult, mrNo);
    Backend().SetIdleHook(nullptr);
    delete inner;
    delete outer;
}

TEST_F(VclForms, CloseActionsAndReleaseInOwnHandler) {
    TForm* main = ShowForm({0, 0, 400, 300});
    Application->SetMainForm(main);
    TForm* form = ShowForm({500, 0, 700, 200});
    auto* button = Make<TTestButton>(form, {0, 0, 50, 50});
    // With caFree a close destroys the form instead of hiding it.
    form->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
    bool destroyed = false;
    form->OnDestroy = [&](TObject*) { destroyed = true; };
    // The button belongs to the form being closed and its handler is still on the stack, so the
    // form must outlive the call to Close. By the time Click returns it is gone.
    button->OnClick = [&](TObject*) {
        form->Close();
        EXPECT_FALSE(destroyed); // still there while its handler runs
    };
    Click(form->Handle(), {10, 10});
    EXPECT_TRUE(destroyed);
    // Only the main form is left, so the freed form has also been taken out of Screen's list.
    EXPECT_EQ(Screen->FormCount(), 1);
    // Closing the main form ends the application.
    main->Close();
    EXPECT_TRUE(Application->Terminated());
    // Close ended the application but left the form object alive, so it is deleted by hand.
    delete main;
}

TEST_F(VclForms, TimerRunsOnTheManualClock) {
    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetInterval(100);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    // One short of the interval gives no tick, and the next unit completes it. The later full
    // interval shows that the timer repeats.
    Advance(99);
    EXPECT_EQ(ticks, 0);
    Advance(1);
    EXPECT_EQ(ticks, 1);
    Advance(100);
    EXPECT_EQ(ticks, 2);
    timer.SetEnabled(false);
    Advance(500);
    EXPECT_EQ(ticks, 2);
    timer.SetEnabled(true);
    // An interval of 0 stops the ticks even while the timer is enabled.
    timer.SetInterval(0);
    Advance(500);
    EXPECT_EQ(ticks, 2);
}

TEST_F(VclForms, HintShowsAfterPauseAndHidesAfterTimeoutLeaveOrPress) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* button = Make<TTestButton>(form, {10, 10, 60, 40});
    // A control without a hint: moving to (120, 20) lands on it, which takes the pointer off the
    // button.
    auto* plain = Make<TTestButton>(form, {100, 10, 150, 40});
    button->SetHint("Start the job|Long text");
    button->SetShowHint(true);
    THintInfo seen;
    int shows = 0;
    auto old = button->WindowProc;
    // Counts the questions and copies the hint data, because the checks read it after the message
    // is over. The previous procedure still gets the message, so the usual handling goes on.
    button->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CM_HINTSHOW) {
            ++shows;
            seen = *reinterpret_cast<THintInfo*>(M.LParam);
        }
        old(M);
    };
    HWND wnd = form->Handle();
    auto hintVisible = [] { return Application->HintWindow()->Visible(); };
    MouseMove(wnd, {20, 20});
    // The pause is 500: nothing has been asked at 499, and one more brings the hint.
    Advance(499);
    EXPECT_EQ(shows, 0);
    Advance(1);
    ASSERT_EQ(shows, 1);
    EXPECT_TRUE(hintVisible());
    // Only the part of the hint before the bar is shown.
    EXPECT_EQ(seen.HintStr, "Start the job");
    EXPECT_EQ(seen.HintControl, button);
    // In the button's own coordinates: (20, 20) on the form less the button's corner at (10, 10).
    EXPECT_EQ(seen.CursorPos, (TPoint{10, 10}));
    EXPECT_EQ(Application->HintWindow()->Caption(), "Start the job");
    EXPECT_EQ(Application->HintWindow()->Color(), clInfoBk);
    EXPECT_TRUE(IsPopupWindow(Application->HintWindow()->Handle()));
    EXPECT_EQ(GetActiveWindow(), wnd); // never activated
    // The hint goes by itself within 2500, without any input.
    Advance(2500);
    EXPECT_FALSE(hintVisible());
    Advance(5000); // stays away while the pointer stays
    EXPECT_EQ(shows, 1);

    // Leave, press and key each cancel a shown hint.
    const std::vector<std::function<void()>> cancels = {
        [&] {
            MouseMove(wnd, {120, 20});
        },
        [&] {
            MouseDown(wnd, {20, 20});
            MouseUp(wnd, {20, 20});
        },
        [&] { Key('A'); },
    };
    for (size_t i = 0; i < cancels.size(); ++i) {
        SCOPED_TRACE(i);
        // Going to the other control and back makes this a new entry. Without it the hint would
        // stay away, as it does above while the pointer rests on the button.
        MouseMove(wnd, {120, 20});
        MouseMove(wnd, {25, 25});
        Advance(500);
        ASSERT_TRUE(hintVisible());
        cancels[i]();
        EXPECT_FALSE(hintVisible());
    }
    // A handler that answers non-zero keeps the hint hidden.
    button->WindowProc = [old](TMessage& M) {
        if (M.Msg == CM_HINTSHOW) {
            // Returning here keeps the previous procedure from seeing the question.
            M.Result = 1;
            return;
        }
        old(M);
    };
    MouseMove(wnd, {120, 20});
    MouseMove(wnd, {25, 25});
    // Longer than the pause of 500, so the hint had its chance to show and was held back by the
    // answer.
    Advance(600);
    EXPECT_FALSE(hintVisible());
    (void)plain;
    delete form;
}

// On a 150 % monitor the hint window's text and margins are 1.5 times their
// 96-dpi size, unless the control says its own scale (a Kiv control: its
// decorator's factor); back at 100 % it is as it was.
TEST_F(VclForms, HintWindowTakesTheScaleOfItsControl) {
    // Replaces the monitor list with one screen of fixed size, so the DPI is the only thing that
    // varies between the calls.
    const auto monitor = [&](int Dpi) { Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, Dpi, true, "one"}}); };
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* button = Make<TTestButton>(form, {10, 10, 60, 40});
    button->SetHint("Start the job");
    button->SetShowHint(true);
    double said = 0;
    auto old = button->WindowProc;
    button->WindowProc = [&, old](TMessage& M) {
        // With said at 0 the scale is left as it came and the monitor decides; a positive value
        // takes its place.
        if (M.Msg == CM_HINTSHOW && said > 0) reinterpret_cast<THintInfo*>(M.LParam)->HintScale = said;
        old(M);
    };
    // Sets the monitor first, then leaves the button and comes back so that the pause starts anew,
    // and returns the rectangle of the hint shown at that scale.
    const auto shown = [&](int Dpi, double Said) {
        monitor(Dpi);
        said = Said;
        MouseMove(form->Handle(), {120, 20});
        MouseMove(form->Handle(), {20, 20});
        Advance(500);
        EXPECT_TRUE(Application->HintWindow()->Visible());
        return Application->HintWindow()->BoundsRect();
    };
    const int font = Application->HintWindow()->Font().Height();
    const TRect at100 = shown(96, 0);
    EXPECT_EQ(Application->HintWindow()->Font().Height(), font);
    const TRect at150 = shown(144, 0);
    // 144 / 96 = 1.5, rounded to a whole font height.
    EXPECT_EQ(Application->HintWindow()->Font().Height(), static_cast<int>(std::lround(font * 1.5)));
    // Text does not grow by exactly the same factor as its font, so the box is compared within a
    // few pixels.
    EXPECT_NEAR(at150.Height(), at100.Height() * 1.5, 2);
    EXPECT_NEAR(at150.Width(), at100.Width() * 1.5, 4);
    // A scale of 2.0 named by the control on a 96-dpi monitor gives the same height as a monitor
    // of 192 dpi, as 192 / 96 = 2.
    EXPECT_EQ(shown(96, 2.0).Height(), shown(192, 0).Height());
    // The rectangle must be exactly the first one again. If each hint scaled the font left by the
    // one before, the size would drift.
    EXPECT_EQ(shown(96, 0), at100);
    delete form;
}

TEST_F(VclForms, HintWindowSizesByTextAndStaysInTheWorkArea) {
    THintWindow* hint = Application->HintWindow();
    // The first argument limits the width: at 400 the long text gets a wider box than the short
    // one, at 60 it has to wrap.
    TRect shortRect = hint->CalcHintRect(400, "Short");
    TRect longRect = hint->CalcHintRect(400, "A much longer hint text that is wider");
    TRect wrapped = hint->CalcHintRect(60, "A much longer hint text that is wider");
    EXPECT_GT(longRect.Width(), shortRect.Width());
    // The box may pass the limit of 60 by up to 6.
    EXPECT_LE(wrapped.Width(), 66);
    EXPECT_GT(wrapped.Height(), longRect.Height());
    // Asks for a place far to the lower right. ActivateHint has to move the window so that its
    // right and bottom edges stay within the work area.
    hint->ActivateHint(longRect.Offset(1900, 1030), "A much longer hint text that is wider");
    Turn();
    TRect wa = Screen->WorkAreaRect();
    EXPECT_LE(hint->Left() + hint->Width(), wa.Right);
    EXPECT_LE(hint->Top() + hint->Height(), wa.Bottom);
    // Stops the test here if nothing was presented, since the next check reads through this
    // pointer.
    ASSERT_NE(Backend().LastPicture(hint->Handle()), nullptr);
    // The inside is clInfoBk.
    EXPECT_EQ(Backend().LastPicture(hint->Handle())->Pixel(hint->Width() - 2, hint->Height() - 2), Color32(clInfoBk));
}

TEST_F(VclForms, InvalidatingOneControlPresentsOnlyItsRectangle) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 200});
    auto* button = Make<TTestButton>(panel, {10, 20, 60, 40});
    button->SetColor(clRed);
    panel->SetColor(clBlue);
    // Lets the paints caused by making and colouring the controls finish. Only then are the
    // records cleared, so that the single present counted below belongs to the Invalidate.
    Turn();
    Backend().ClearPresents();
    int panelPaints = panel->Paints;
    button->Invalidate();
    Turn();
    auto presents = Backend().PresentsOf(form->Handle());
    ASSERT_EQ(presents.size(), 1u);
    // The panel sits at the form's corner, so the button's bounds in the panel are also its place
    // in the window.
    EXPECT_EQ(presents[0].Dirty, (std::vector<TRect>{{10, 20, 60, 40}}));
    // The same area seen from the button: 60 - 10 = 50 wide and 40 - 20 = 20 high.
    EXPECT_EQ(button->LastUpdate, (TRect{0, 0, 50, 20}));
    // The parent paints under it first (clipped to the same rectangle).
    EXPECT_EQ(panel->Paints, panelPaints + 1);
    const TBitmap32* picture = Backend().LastPicture(form->Handle());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Pixel(30, 30), Color32(clRed));
    // This point lies outside the repainted rectangle and is still blue: the kept picture covers
    // the whole window, not just the last dirty part.
    EXPECT_EQ(picture->Pixel(100, 100), Color32(clBlue));
    // PaintTo puts the same picture anywhere.
    TBitmap32 copy(300, 300);
    TCanvas canvas(copy);
    panel->PaintTo(canvas, 50, 50);
    // (80, 80) is the offset of 50 plus (30, 30), a point in the button, while (10, 10) lies
    // before the offset and stays untouched.
    EXPECT_EQ(copy.Pixel(80, 80), Color32(clRed));
    EXPECT_EQ(copy.Pixel(150, 150), Color32(clBlue));
    EXPECT_EQ(copy.Pixel(10, 10), 0u);
    delete form;
}

TEST_F(VclForms, DockedFormIsPaintedInItsSiteAndGetsItsInput) {
    TForm* host = ShowForm({100, 100, 500, 400});
    auto* site = Make<TTestPanel>(host, {50, 50, 250, 200});
    TForm* docked = ShowForm({600, 100, 800, 300});
    docked->SetColor(clGreen);
    auto* button = Make<TTestButton>(docked, {10, 10, 60, 40});
    button->SetColor(clRed);
    int clicks = 0;
    TPoint at;
    button->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int X, int Y) { at = {X, Y}; };
    button->OnClick = [&](TObject*) { ++clicks; };
    docked->ManualDock(site);
    Turn();
    EXPECT_FALSE(IsWindowVisible(docked->Handle()));
    // Docking gives up the form's own 200 x 200 and fills the site, which is 250 - 50 = 200 by 200
    // - 50 = 150.
    EXPECT_EQ(docked->BoundsRect(), (TRect{0, 0, 200, 150}));
    // The docked form's window is hidden, yet its controls count as showing because they are drawn
    // through the host.
    EXPECT_TRUE(button->Showing());
    const TBitmap32* picture = Backend().LastPicture(host->Handle());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Pixel(50 + 30, 50 + 20), Color32(clRed));
    EXPECT_EQ(picture->Pixel(50 + 100, 50 + 100), Color32(clGreen));
    // Input arrives at the host's window and is carried down through the site and the docked form.
    // From (15, 12) in that form, the button's corner at (10, 10) is taken off, which gives (5,
    // 2).
    Click(host->Handle(), {50 + 15, 50 + 12});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(at, (TPoint{5, 2}));
    // A decorator may supply the picture instead.
    docked->OnDockPaint = [](TCanvas& Canvas, int, int) {
        Canvas.Brush().Color = clYellow;
        Canvas.FillRect(Canvas.ClipRect());
        // True means the picture has been supplied, so the form's own painting is skipped: the
        // spot where the red button was turns yellow too.
        return true;
    };
    site->Invalidate();
    Turn();
    EXPECT_EQ(Backend().LastPicture(host->Handle())->Pixel(50 + 30, 50 + 20), Color32(clYellow));
    // Undocked, the window shows again at the rectangle.
    docked->Dock(nullptr, {700, 500, 900, 650});
    Turn();
    EXPECT_TRUE(IsWindowVisible(docked->Handle()));
    TRect wr;
    GetWindowRect(docked->Handle(), wr);
    // The window comes back on screen at the rectangle given to Dock, not at the one it had before
    // docking.
    EXPECT_EQ(wr, (TRect{700, 500, 900, 650}));
    delete docked;
    delete host;
}

TEST_F(VclForms, ApplicationActivationIsPostedToItsHandle) {
    int activates = 0, deactivates = 0;
    Application->OnActivate = [&](TObject*) { ++activates; };
    Application->OnDeactivate = [&](TObject*) { ++deactivates; };
    std::vector<UINT> seen;
    // Keeps only messages addressed to the application's own handle, which shows where the
    // activation is delivered.
    int id = AddMessageObserver([&](TMsg& M) {
        if (M.hwnd == Application->Handle()) seen.push_back(M.message);
    });
    TForm* form = ShowForm({100, 100, 400, 300});
    EXPECT_TRUE(Application->Active());
    // With the focus in none of the program's windows the application counts as inactive.
    Backend().SetNativeFocus(nullptr);
    Turn();
    EXPECT_FALSE(Application->Active());
    EXPECT_EQ(activates, 1);
    EXPECT_EQ(deactivates, 1);
    // One message for each change and in this order: the activation comes from showing the form,
    // the deactivation from losing the focus.
    EXPECT_EQ(seen, (std::vector<UINT>{CM_ACTIVATE, CM_DEACTIVATE}));
    RemoveMessageObserver(id);
    // No form is active while the application is not; giving the window its focus back restores
    // it.
    EXPECT_EQ(Screen->ActiveForm(), nullptr);
    Backend().SetNativeFocus(form->Handle());
    Turn();
    EXPECT_EQ(Screen->ActiveForm(), form);
    delete form;
}

TEST_F(VclForms, ScreenMonitorsClipboardAndPlacement) {
    // Two monitors side by side with different DPI. The work area of the second starts 24 below
    // its top, so a mix-up with the full bounds or with the first monitor would show.
    Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "one"},
                           {{1920, 0, 3200, 1024}, {1920, 24, 3200, 1024}, 120, false, "two"}});
    ASSERT_EQ(Screen->MonitorCount(), 2);
    EXPECT_EQ(Screen->MonitorFromPoint({2000, 500})->WorkareaRect(), (TRect{1920, 24, 3200, 1024}));
    // The rectangle has 120 columns on the first monitor (1800 to 1920) and 180 on the second
    // (1920 to 2100), so the larger share decides.
    EXPECT_EQ(Screen->MonitorFromRect({1800, 0, 2100, 100})->MonitorNum(), 1);
    EXPECT_EQ(Screen->PixelsPerInch(), 96);
    // With mdNull a point outside both monitors finds none; no nearest one is given.
    EXPECT_EQ(Screen->MonitorFromPoint({-5000, 0}, mdNull), nullptr);
    Clipboard()->SetAsText("copied");
    EXPECT_TRUE(Clipboard()->HasFormat(CF_TEXT));
    EXPECT_EQ(Clipboard()->AsText(), "copied");
    // Centred on the work area of the monitor under the pointer.
    TForm* form = MakeForm({0, 0, 400, 200});
    form->SetPosition(poScreenCenter);
    form->Show();
    Turn();
    TPoint pointer;
    GetCursorPos(pointer);
    // Looked up from the pointer's real position, so the check does not depend on which monitor it
    // is on.
    TRect wa = Screen->MonitorFromPoint(pointer)->WorkareaRect();
    EXPECT_EQ(form->Left(), wa.Left + (wa.Width() - 400) / 2);
    EXPECT_EQ(form->Top(), wa.Top + (wa.Height() - 200) / 2);
    // Caption reaches the window's title.
    form->SetCaption("Converter");
    EXPECT_EQ(GetWindowText(form->Handle()), "Converter");
    delete form;
}

// Centred forms start wholly inside the work area of the monitor they land
// on; one larger than the work area starts at its top-left corner.
TEST_F(VclForms, CentredFormsStartInsideTheWorkArea) {
    Backend().SetMonitors({{{0, 0, 1280, 1024}, {0, 24, 1280, 1024}, 96, true, "one"},
                           {{1280, 0, 2560, 1024}, {1280, 0, 2560, 1000}, 96, false, "two"}});
    // Bounds takes a width and a height, whereas a braced rectangle takes the right and bottom
    // edges.
    TForm* big = MakeForm(Bounds(0, 0, 1500, 1100));
    big->SetPosition(poScreenCenter);
    big->Show();
    Turn();
    // Plain centring would start at (1280 - 1500) / 2 = -110 and 24 + (1000 - 1100) / 2 = -26.
    // Both are moved to the work area's corner, and the size is kept.
    EXPECT_EQ(big->BoundsRect(), Bounds(0, 24, 1500, 1100));
    TForm* fits = MakeForm({0, 0, 400, 200});
    fits->SetPosition(poScreenCenter);
    fits->Show();
    Turn();
    // (1280 - 400) / 2 = 440 across and 24 + (1000 - 200) / 2 = 424 down.
    EXPECT_EQ(fits->BoundsRect(), Bounds(440, 424, 400, 200));

    // Over an owner at the far right of the second monitor.
    TForm* owner = MakeForm(Bounds(2360, 800, 200, 100));
    owner->Show();
    Turn();
    auto* dialog = new TForm(owner);
    dialog->SetBorderStyle(bsNone);
    dialog->SetBoundsRect({0, 0, 600, 400});
    dialog->SetPosition(poOwnerFormCenter);
    dialog->Show();
    Turn();
    // The owner's centre is (2460, 850), which would put the dialog at (2160, 650). Its right edge
    // would be 2760 and its bottom 1050, so it is moved back to 2560 - 600 = 1960 and 1000 - 400 =
    // 600.
    EXPECT_EQ(dialog->BoundsRect(), Bounds(1960, 600, 600, 400));
    // Must go before the form that owns it, which would otherwise free it first.
    delete dialog;
    delete owner;
    delete fits;
    delete big;
}

TEST_F(VclForms, CanvasDrawsThroughOriginAndClip) {
    TBitmap32 target(40, 40);
    TCanvas canvas(target);
    // The device context shifts drawing by (10, 10) and limits it to 10..30. Both are given in the
    // target's coordinates, while the canvas calls below use coordinates that start at the origin.
    TDeviceContext dc{nullptr, &target, {10, 10}, {10, 10, 30, 30}};
    canvas.SetHandle(&dc);
    canvas.Brush().Color = clRed;
    canvas.FillRect({-100, -100, 100, 100}); // limited to the clip
    EXPECT_EQ(target.Pixel(10, 10), Color32(clRed));
    EXPECT_EQ(target.Pixel(29, 29), Color32(clRed));
    EXPECT_EQ(target.Pixel(30, 30), 0u);
    EXPECT_EQ(target.Pixel(9, 9), 0u);
    // The clip as the canvas sees it: 10..30 less the origin of 10.
    EXPECT_EQ(canvas.ClipRect(), (TRect{0, 0, 20, 20}));
    canvas.Pen().Color = clBlue;
    canvas.MoveTo(0, 5);
    canvas.LineTo(20, 5);
    // Target (15, 15) is canvas (5, 5), a point on the line at y 5.
    EXPECT_EQ(target.Pixel(15, 15), Color32(clBlue));
    TBitmap32 small(2, 2);
    small.Clear(Color32(clLime));
    canvas.StretchDraw({0, 0, 4, 4}, small);
    // The 2 x 2 bitmap stretched to 4 x 4 covers target 10 to 14, so this is the last pixel it
    // fills.
    EXPECT_EQ(target.Pixel(13, 13), Color32(clLime));
    TBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetSize(1, 1);
    rgb.ScanLine(0)[0] = 0xFF; // blue in BGR order
    canvas.Draw(10, 10, rgb);
    // Canvas (10, 10) is target (20, 20). Pure blue here shows that the row's bytes are read in
    // BGR order.
    EXPECT_EQ(target.Pixel(20, 20), Color32(0, 0, 255));
    canvas.Brush().Color = clWhite;
    canvas.Font().SetColor(clBlack);
    canvas.TextOut(0, 0, "Wg");
    EXPECT_GT(canvas.TextWidth("WWW"), canvas.TextWidth("W"));
}

TEST_F(VclForms, FrameFormInsideAnotherFormHasNoWindow) {
    TForm* host = ShowForm({100, 100, 500, 400});
    TForm* frame = ShowForm({600, 100, 800, 300}); // had a window of its own
    HWND old = frame->Handle();
    auto* button = Make<TTestButton>(frame, {5, 5, 50, 30});
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    // Turns a top-level form into part of another one. Its own window is destroyed and a
    // message-only one takes its place, so a handle kept from before is no longer valid.
    frame->SetParent(host);
    frame->SetBounds(100, 50, 200, 100);
    frame->Show();
    Turn();
    EXPECT_FALSE(IsWindow(old));
    EXPECT_TRUE(IsMessageOnlyWindow(frame->Handle()));
    EXPECT_EQ(GetParentForm(button), host);
    // With false the search stops at the nearest form, here the frame; by default it goes on to
    // the outermost one.
    EXPECT_EQ(GetParentForm(button, false), frame);
    // (110, 60) less the frame's corner at (100, 50) is (10, 10), inside the button at 5..50 by
    // 5..30.
    Click(host->Handle(), {110, 60});
    EXPECT_EQ(clicks, 1);
    delete host;
}

TEST_F(VclForms, AlphaBlendPresentsWithItsAlphaAndOwnerPresentedFormsGetNoPaint) {
    TForm* form = MakeForm({100, 100, 300, 200});
    form->SetAlphaBlend(true);
    form->SetAlphaBlendValue(128);
    form->Show();
    Turn();
    auto presents = Backend().PresentsOf(form->Handle());
    ASSERT_FALSE(presents.empty());
    EXPECT_EQ(presents.back().ConstantAlpha, 128);
    // The size is that of the whole form: 300 - 100 by 200 - 100.
    EXPECT_EQ(presents.back().Size, (TSize{200, 100}));

    TForm* layered = MakeForm({400, 100, 600, 200});
    // From here on the pictures come from the form's owner, so neither a show nor an Invalidate
    // may paint or present it.
    layered->SetOwnerPresents(true);
    int paints = 0;
    layered->OnPaint = [&](TObject*) { ++paints; };
    layered->Show();
    layered->Invalidate();
    Turn();
    EXPECT_EQ(paints, 0);
    EXPECT_TRUE(Backend().PresentsOf(layered->Handle()).empty());
    // Its owner may also give it an opacity: a control's repaint still
    // leaves the presenting to the owner.
    layered->SetAlphaBlend(true);
    layered->SetAlphaBlendValue(128);
    auto* button = Make<TTestButton>(layered, {10, 10, 50, 30});
    button->Invalidate();
    Turn();
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(button->Paints, 0);
    EXPECT_TRUE(Backend().PresentsOf(layered->Handle()).empty());
    delete layered;
    delete form;
}

TEST_F(VclForms, DockSiteForwardsWheelAndKeysToTheDockedForm) {
    TForm* host = ShowForm({100, 100, 500, 400});
    // The site has to be a control that can take the focus, because the key part of this test
    // gives it the focus.
    auto* site = Make<TTestEdit>(host, {50, 50, 250, 200});
    TForm* docked = MakeForm({0, 0, 100, 100});
    auto* edit = Make<TTestEdit>(docked, {10, 10, 60, 40});
    int wheel = 0;
    std::vector<TKeyCode> keys;
    edit->OnMouseWheel = [&](TObject*, TShiftState, int D, TPoint, bool& H) {
        wheel += D;
        // Marks the wheel message as handled.
        H = true;
    };
    edit->OnKeyDown = [&](TObject*, TKeyCode& K, TShiftState) { keys.push_back(K); };
    docked->Show();
    docked->ManualDock(site);
    Turn();
    // A screen point: the host at 100, the site at 50 within it and 20 into the docked form, which
    // lies in the edit at 10..60 by 10..40. One notch is WHEEL_DELTA.
    Wheel({100 + 50 + 20, 100 + 50 + 20}, 1);
    EXPECT_EQ(wheel, WHEEL_DELTA);
    // The site holds the keys: they go on to the docked form's control.
    site->SetFocus();
    // Names the edit as the control within the docked form that keys go to. The site itself keeps
    // the window focus.
    docked->SetActiveControl(edit);
    docked->SetFocusedControl(edit);
    Key('K');
    // Focusing the docked control itself works through the site's window.
    edit->SetFocus();
    EXPECT_EQ(GetMessageWindowHost(edit->Handle()), host->Handle());
    Key('L');
    // Each key arrives exactly once, whether the site or the docked control was focused.
    EXPECT_EQ(keys, (std::vector<TKeyCode>{'K', 'L'}));
    delete docked;
    delete host;
}

TEST_F(VclForms, RunShowsTheMainFormUntilTerminate) {
    TForm* main = Application->CreateForm<TForm>();
    // The first form made by CreateForm becomes the main form without a call to SetMainForm.
    EXPECT_EQ(Application->MainForm(), main);
    main->SetBorderStyle(bsSingle);
    // Posted and not closed directly, so the request is handled by the loop that Run is about to
    // enter.
    main->OnShow = [&](TObject*) { PostMessage(main->Handle(), WM_CLOSE); };
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    // The end of Run leaves the main form's window on screen.
    EXPECT_TRUE(IsWindowVisible(main->Handle()));
    // WS_CAPTION is made of two style bits, so the masked value is compared with the whole
    // constant; a test for non-zero would pass with only one of them set.
    EXPECT_EQ(GetWindowLongPtr(main->Handle(), GWL_STYLE) & WS_CAPTION, static_cast<intptr_t>(WS_CAPTION));
}

// A termination signal ends the loops at once, a modal one too, without
// asking the forms: the main form's close questions are for the user.
TEST_F(VclForms, TheDesktopsQuitEndsTheLoopsWithoutCloseQuestions) {
    TForm* main = Application->CreateForm<TForm>();
    TForm* dialog = MakeForm({500, 100, 700, 300});
    int queries = 0, closes = 0;
    // Refuses any close, so a quit that asked the form first would not get through.
    main->OnCloseQuery = [&](TObject*, bool& Can) {
        ++queries;
        Can = false;
    };
    main->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    int modalResult = -1;
    // Posts a message so that the modal loop starts from within Run's loop, after this handler has
    // returned. That gives two nested loops for the quit to end.
    main->OnShow = [&](TObject*) {
        PostMessage(main->Handle(), WM_USER);
        Backend().SetIdleHook([&] {
            // Waits until the dialog is up, so that the quit arrives while the modal loop is
            // running.
            if (!dialog->Visible()) return false;
            Backend().Inject(InputRecord(TInputKind::Quit));
            // Clearing the hook destroys this closure: nothing of it is used after.
            Backend().SetIdleHook(nullptr);
            return true;
        });
    };
    PushWindowProc(main->Handle(), [&](HWND, UINT M, WPARAM W, LPARAM L, const TWndProcNext& Next) {
        // ShowModal returns here once the quit has been injected, and the result replaces the
        // starting -1.
        if (M == WM_USER) modalResult = dialog->ShowModal();
        return Next(M, W, L);
    });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_NE(modalResult, -1); // the modal loop ended
    EXPECT_FALSE(dialog->Visible());
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(closes, 0);
    delete dialog;
}

TEST_F(VclForms, ScreenCursorOverridesControlCursors) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* button = Make<TTestButton>(form, {10, 10, 60, 40});
    button->SetCursor(crHandPoint);
    MouseMove(form->Handle(), {20, 20});
    EXPECT_EQ(GetCursor(), IDC_HAND);
    MouseMove(form->Handle(), {200, 100});
    EXPECT_EQ(GetCursor(), IDC_ARROW);
    // Takes effect at once, without a pointer move, and also wins over the button's hand cursor
    // while it is set.
    Screen->SetCursor(crHourGlass);
    EXPECT_EQ(GetCursor(), IDC_WAIT);
    MouseMove(form->Handle(), {20, 20});
    EXPECT_EQ(GetCursor(), IDC_WAIT);
    Screen->SetCursor(crDefault);
    // Dropping the override brings back the cursor of the control under the pointer, again without
    // a move.
    EXPECT_EQ(GetCursor(), IDC_HAND);
    // In screen coordinates: the form's corner at (100, 100) plus (20, 20).
    EXPECT_EQ(Mouse->CursorPos(), (TPoint{120, 120}));
    delete form;
}

// A form's constraints are made at 96 dpi and follow its window's DPI, as the
// smallest size the desktop keeps: told before the window is mapped (a
// tiling window manager places it then) and as a size by the window manager
// begins, in the device pixels of the window's scale.
TEST_F(VclForms, TheSmallestSizeToldToTheDesktopFollowsTheWindowsScale) {
    struct TCase {
        int Dpi;
        TPoint Smallest;
    };
    // The constraints of 970 x 600 times Dpi / 96: 1.5 gives 1455 x 900 and 2 gives 1940 x 1200.
    const TCase cases[] = {{96, {970, 600}}, {144, {1455, 900}}, {192, {1940, 1200}}};
    // Leaves moving and sizing to the desktop, so an edge drag ends up as a recorded request.
    Backend().SetDesktopMoves(true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Dpi);
        Backend().SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2120}, c.Dpi, true, "one"}});
        auto* form = new TForm(Application);
        form->SetBorderStyle(bsNone);
        form->Constraints().SetMinWidth(970);
        form->Constraints().SetMinHeight(600);
        // The form starts 40 larger than its smallest size each way, so its bounds do not run into
        // the limit from the start.
        const TRect bounds = Bounds(100, 100, c.Smallest.X + 40, c.Smallest.Y + 40);
        form->SetBoundsRect(bounds);
        // Asking for the handle makes the window before it is shown, so the style and the hit test
        // below are in place when the desktop is told the size.
        HWND wnd = form->Handle();
        SetWindowLongPtr(wnd, GWL_STYLE, GetWindowLongPtr(wnd, GWL_STYLE) | WS_THICKFRAME);
        // Answers that the last 6 pixels on the right are the sizing edge, as a borderless form
        // offers none itself. The drag below starts 2 from that edge.
        PushWindowProc(wnd, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
            if (M != WM_NCHITTEST) return Next(M, P, Q);
            TRect r;
            GetWindowRect(W, r);
            return PointFromLParam(Q).X >= r.Right - 6 ? HTRIGHT : HTCLIENT;
        });
        // The backend's records are compared by how much they grow, since entries from earlier
        // rounds may still be in them.
        const size_t told = Backend().MinSizes().size();
        form->Show();
        Turn();
        EXPECT_EQ(form->Constraints().MinWidth(), c.Smallest.X);
        EXPECT_EQ(form->Constraints().MinHeight(), c.Smallest.Y);
        // Showing the form tells the desktop once, already in scaled pixels.
        ASSERT_EQ(Backend().MinSizes().size(), told + 1);
        EXPECT_EQ(Backend().MinSizes().back().first, wnd);
        EXPECT_EQ(Backend().MinSizes().back().second, c.Smallest);
        // An edge drag inward: the window manager sizes it, down to the smallest size.
        const TPoint edge{bounds.Right - 2, bounds.Top + 200};
        const size_t asked = Backend().MoveSizeRequests().size();
        MouseDown(wnd, {edge.X - bounds.Left, edge.Y - bounds.Top});
        // The drag of 60 inward would go 20 below the smallest size, which is why the request has
        // to carry that limit along.
        MouseMove(wnd, {edge.X - bounds.Left - 60, edge.Y - bounds.Top}, kModLeftButton);
        Turn();
        ASSERT_EQ(Backend().MoveSizeRequests().size(), asked + 1);
        EXPECT_EQ(Backend().MoveSizeRequests().back().Hit, HTRIGHT);
        EXPECT_EQ(Backend().MoveSizeRequests().back().MinSize, c.Smallest);
        MouseUp(wnd, {edge.X - bounds.Left - 60, edge.Y - bounds.Top});
        Turn();
        // Each round makes a new form, so its constraints start again from 96 dpi and are not
        // scaled twice.
        delete form;
    }
}
