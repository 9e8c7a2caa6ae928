/*
 * Drives forms and their child controls with simulated key, mouse and wheel input and checks which
 * control receives what, and in which order. A test builds a small tree of controls, shows the
 * form, sends the input and compares the outcome with literal values. Outcomes come from two
 * places: logs and counters filled by event handlers, and the fixture's message record, read
 * through Only and CountOf. Watch has to be called on a control before the action under test, and
 * Turn runs the queued work before results are read. Handlers capture test locals by reference, so
 * they are valid only within their own test.
 */
#include <gtest/gtest.h>

#include "tests/platform/vcl/vcl_fixture.h"

using namespace plat;
using test_support::TTestButton;
using test_support::TTestEdit;
using test_support::TTestPanel;

namespace {

class VclInput : public test_support::TVclFixture {};

} // namespace

// The tree holds three usable stops (b, a, c) and three edits that must be passed over for
// different reasons: one hidden, one disabled, one with its tab stop turned off.
TEST_F(VclInput, TabAndShiftTabFollowTabOrderSkippingWhatCannotFocus) {
    TForm* form = MakeForm({100, 100, 400, 300});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 200});
    auto* a = Make<TTestEdit>(panel, {0, 0, 50, 20});
    auto* b = Make<TTestEdit>(panel, {0, 30, 50, 50});
    auto* hidden = Make<TTestEdit>(panel, {0, 60, 50, 80});
    auto* disabled = Make<TTestEdit>(form, {210, 0, 260, 20});
    auto* noStop = Make<TTestEdit>(form, {210, 30, 260, 50});
    auto* c = Make<TTestEdit>(form, {210, 60, 260, 80});
    hidden->Hide();
    disabled->SetEnabled(false);
    noStop->SetTabStop(false);
    b->SetTabOrder(0); // b before a inside the panel
    form->Show();
    Turn();
    // The first tab stop takes the focus when the form shows.
    EXPECT_EQ(form->ActiveControl(), b);
    EXPECT_EQ(GetFocus(), b->Handle());
    std::vector<TWinControl*> forward;
    // Three stops and four presses, so the walk also has to wrap: from b it goes to a, out of the
    // panel to c, back into the panel at b, then to a again.
    for (int i = 0; i < 4; ++i) {
        Key(VK_TAB);
        forward.push_back(form->FocusedControl());
    }
    EXPECT_EQ(forward, (std::vector<TWinControl*>{a, c, b, a}));
    // Starting from a, the backward walk gives b and then wraps to c, the last stop on the form.
    KeyDown(VK_SHIFT);
    Key(VK_TAB, kModShift);
    EXPECT_EQ(form->FocusedControl(), b);
    Key(VK_TAB, kModShift);
    EXPECT_EQ(form->FocusedControl(), c);
    KeyUp(VK_SHIFT);
    EXPECT_TRUE(c->Focused());
    delete form;
}

TEST_F(VclInput, FocusMessagesComeInTheVclOrderAndReturnOnReactivation) {
    TForm* form = MakeForm({100, 100, 400, 300});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 200});
    auto* a = Make<TTestEdit>(panel, {0, 0, 50, 20});
    auto* b = Make<TTestEdit>(form, {210, 0, 260, 20});
    std::vector<std::string> events;
    a->OnEnter = [&](TObject*) { events.push_back("enter a"); };
    a->OnExit = [&](TObject*) { events.push_back("exit a"); };
    panel->OnExit = [&](TObject*) { events.push_back("exit panel"); };
    b->OnEnter = [&](TObject*) { events.push_back("enter b"); };
    form->Show();
    Turn();
    a->SetFocus();
    // Recording starts only once a has the focus, so the messages that put it there stay out of
    // the expected list.
    Watch(a);
    Watch(panel);
    Watch(b);
    // Drops the entries logged while the form was shown and a was focused.
    events.clear();
    b->SetFocus();
    // Both window focus messages come before the first CM_EXIT. The exits then run outwards from a
    // to the panel, which is left too because b lies outside it, and b is entered last.
    EXPECT_EQ(Only({WM_KILLFOCUS, WM_SETFOCUS, CM_EXIT, CM_ENTER}),
              (std::vector<std::pair<TControl*, UINT>>{
                  {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}, {a, CM_EXIT}, {panel, CM_EXIT}, {b, CM_ENTER}}));
    EXPECT_EQ(events, (std::vector<std::string>{"exit a", "exit panel", "enter b"}));

    // Another form takes the activation; coming back gives b the keys again, with no new enter.
    TForm* other = ShowForm({600, 100, 700, 200});
    EXPECT_EQ(GetActiveWindow(), other->Handle());
    // Clears the record so that the counts below cover only the return to the first form.
    Messages.clear();
    form->SetFocus();
    Turn();
    EXPECT_EQ(GetFocus(), b->Handle());
    EXPECT_EQ(CountOf(b, WM_SETFOCUS), 1);
    EXPECT_EQ(CountOf(b, CM_ENTER), 0);
    delete other;
    delete form;
}

TEST_F(VclInput, KeysReachTheFocusedControlAfterCnKeyDownAndKeyPreview) {
    TForm* form = MakeForm({100, 100, 400, 300});
    auto* a = Make<TTestEdit>(form, {0, 0, 50, 20});
    std::vector<std::string> log;
    form->SetKeyPreview(true);
    form->OnKeyDown = [&](TObject*, TKeyCode& Key, TShiftState) {
        log.push_back("form " + std::to_string(Key));
        // Key is a reference, so zeroing it here stops the key before the edit's own handler: Q
        // (81) leaves a form entry and no "a 81".
        if (Key == 'Q') Key = 0; // the form eats Q
    };
    a->OnKeyDown = [&](TObject*, TKeyCode& Key, TShiftState) { log.push_back("a " + std::to_string(Key)); };
    a->OnKeyPress = [&](TObject*, char16_t& Ch) { log.push_back(std::string("press ") + static_cast<char>(Ch)); };
    // The control consumes F2 at CN_KEYDOWN: no WM_KEYDOWN follows.
    auto old = a->WindowProc;
    // The previous procedure is captured by value and called for all other messages; without that
    // call the edit would lose its normal handling.
    a->WindowProc = [&, old](TMessage& M) {
        if (M.Msg == CN_KEYDOWN && M.WParam == VK_F2) {
            log.push_back("cn F2");
            M.Result = 1;
            return;
        }
        old(M);
    };
    form->Show();
    Turn();
    ASSERT_TRUE(a->Focused());
    Key('W');
    Type("w");
    Key('Q');
    Key(VK_F2);
    // F2 leaves no "form" entry, which shows that CN_KEYDOWN is offered to the control before the
    // form's key preview.
    EXPECT_EQ(log, (std::vector<std::string>{"form 87", "a 87", "press w", "form 81", "cn F2"}));
    delete form;
}

TEST_F(VclInput, SetFocusOnHiddenOrDisabledControlRaises) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* a = Make<TTestEdit>(form, {0, 0, 50, 20});
    auto* panel = Make<TTestPanel>(form, {0, 30, 100, 100});
    auto* inner = Make<TTestEdit>(panel, {0, 0, 50, 20});
    a->Hide();
    // Only the panel is disabled; inner keeps its own enabled state and must be refused because of
    // its parent.
    panel->SetEnabled(false);
    for (TWinControl* c : {static_cast<TWinControl*>(a), static_cast<TWinControl*>(inner)}) {
        try {
            c->SetFocus();
            ADD_FAILURE() << "no error";
        } catch (const EInvalidOperation& e) {
            EXPECT_STREQ(e.what(), "Cannot focus a disabled or invisible window");
        }
    }
    delete form;
}

TEST_F(VclInput, CaptureKeepsMovesOutsideWithNegativeCoordinates) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* button = Make<TTestButton>(form, {50, 50, 100, 80});
    std::vector<TPoint> moves;
    int clicks = 0;
    button->OnMouseMove = [&](TObject*, TShiftState, int X, int Y) { moves.push_back({X, Y}); };
    button->OnClick = [&](TObject*) { ++clicks; };
    HWND wnd = form->Handle();
    MouseDown(wnd, {60, 60});
    EXPECT_EQ(GetCaptureControl(), button);
    MouseMove(wnd, {10, 5});      // outside the button, inside the form
    MouseMove(wnd, {-20, -30});   // outside the window
    MouseUp(wnd, {-20, -30});     // released outside: no click
    // Coordinates are relative to the button's corner at 50,50: 10,5 becomes -40,-45 and -20,-30
    // becomes -70,-80.
    EXPECT_EQ(moves, (std::vector<TPoint>{{-40, -45}, {-70, -80}}));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(GetCaptureControl(), nullptr);
    // A full click after the outside release shows that the ended capture does not block later
    // clicks.
    Click(wnd, {60, 60});
    EXPECT_EQ(clicks, 1);
    delete form;
}

TEST_F(VclInput, EnterLeavePairsIncludingWindowLeaveAndTransparentPassThrough) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* below = Make<TTestButton>(form, {0, 0, 100, 100});
    auto* glass = Make<TTestButton>(form, {0, 0, 100, 100}); // above, transparent to hits
    auto* disabled = Make<TTestButton>(form, {150, 0, 200, 50});
    disabled->SetEnabled(false);
    auto old = glass->WindowProc;
    // HTTRANSPARENT makes the hit test go on to the sibling underneath, so below gets the input
    // although glass covers the same rectangle.
    glass->WindowProc = [old](TMessage& M) {
        if (M.Msg == WM_NCHITTEST) {
            M.Result = HTTRANSPARENT;
            return;
        }
        old(M);
    };
    int disabledClicks = 0, formDowns = 0, belowDowns = 0;
    disabled->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++disabledClicks; };
    form->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++formDowns; };
    below->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++belowDowns; };
    Watch(below);
    Watch(glass);
    Watch(form);
    HWND wnd = form->Handle();
    MouseMove(wnd, {10, 10});
    MouseMove(wnd, {20, 20}); // same control: nothing new
    MouseDown(wnd, {20, 20});
    MouseUp(wnd, {20, 20});
    MouseMove(wnd, {250, 150}); // the form itself
    MouseMove(wnd, {50, 50});
    TInputRecord leave = InputRecord(TInputKind::MouseLeave, wnd);
    Backend().Inject(leave);
    Turn();
    // Moving from 10,10 to 20,20 adds nothing. The trip to 250,150 and back gives the four middle
    // entries, and the injected window leave gives the last one, with no form entry after it.
    EXPECT_EQ(Only({CM_MOUSEENTER, CM_MOUSELEAVE}),
              (std::vector<std::pair<TControl*, UINT>>{{below, CM_MOUSEENTER},
                                                        {below, CM_MOUSELEAVE},
                                                        {form, CM_MOUSEENTER},
                                                        {form, CM_MOUSELEAVE},
                                                        {below, CM_MOUSEENTER},
                                                        {below, CM_MOUSELEAVE}}));
    EXPECT_EQ(CountOf(glass, WM_LBUTTONDOWN), 0);
    EXPECT_EQ(belowDowns, 1);
    // A press on a disabled control reaches neither it nor anything inside it.
    MouseDown(wnd, {160, 10});
    MouseUp(wnd, {160, 10});
    EXPECT_EQ(disabledClicks, 0);
    // The form gets the press at 160,10 instead. It is the form's only one, since the earlier
    // press at 20,20 went to below.
    EXPECT_EQ(formDowns, 1);
    delete form;
}

TEST_F(VclInput, DoubleClicksWheelAndContextMenuBubble) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 200});
    auto* button = Make<TTestButton>(panel, {10, 10, 60, 40});
    int dbl = 0, clicks = 0, panelWheel = 0;
    TPoint menuAt;
    button->OnDblClick = [&](TObject*) { ++dbl; };
    button->OnClick = [&](TObject*) { ++clicks; };
    panel->OnMouseWheel = [&](TObject*, TShiftState, int Delta, TPoint, bool& Handled) {
        panelWheel += Delta;
        Handled = true;
    };
    panel->OnContextPopup = [&](TObject*, TPoint At, bool& Handled) {
        menuAt = At;
        Handled = true;
    };
    HWND wnd = form->Handle();
    Click(wnd, {20, 20});
    Click(wnd, {20, 20});
    EXPECT_EQ(dbl, 1);
    // The second click of the pair counts as a double click and as an ordinary click.
    EXPECT_EQ(clicks, 2);
    Wheel({120, 120}, -2);
    // Two notches backwards at 120 units each add up to -240.
    EXPECT_EQ(panelWheel, -240);
    Click(wnd, {20, 30}, TMouseButton::Right);
    // The point lies on the button but arrives in the panel's coordinates. The panel sits at 0,0,
    // so the values are unchanged; relative to the button they would be 10,20.
    EXPECT_EQ(menuAt, (TPoint{20, 30}));
    delete form;
}

TEST_F(VclInput, PostToChildHandleReachesItsWindowProc) {
    TForm* form = ShowForm({100, 100, 400, 300});
    auto* edit = Make<TTestEdit>(form, {0, 0, 50, 20});
    Watch(edit);
    HWND h = edit->Handle();
    EXPECT_TRUE(IsMessageOnlyWindow(h));
    EXPECT_EQ(GetMessageWindowHost(h), form->Handle());
    EXPECT_EQ(FindControl(h), edit);
    PostMessage(h, WM_USER + 7, 1, 2);
    Turn();
    EXPECT_EQ(CountOf(edit, WM_USER + 7), 1);
    // Perform runs the layer's chain: a hook pushed on the handle sees it first.
    int hooked = 0;
    PushWindowProc(h, [&](HWND, UINT M, WPARAM W, LPARAM L, const TWndProcNext& Next) {
        if (M == CM_TEXTCHANGED) ++hooked;
        // Passing the message on keeps the control's own procedure in the chain, which is why
        // CM_TEXTCHANGED is still counted for the edit below.
        return Next(M, W, L);
    });
    edit->SetText("x");
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(CountOf(edit, CM_TEXTCHANGED), 1);
    // Re-parenting to another form gives a handle hosted there.
    TForm* other = ShowForm({500, 100, 700, 300});
    edit->SetParent(other);
    // The old handle dies with the move, so a stored handle must be read again from Handle() after
    // SetParent.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(GetMessageWindowHost(edit->Handle()), other->Handle());
    delete other;
    delete form;
}
