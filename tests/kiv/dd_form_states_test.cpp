// The DD form decorator's states, docking, shake and animated show and hide
// on the headless window layer (manual clocks, recorded presents, monitors of
// our choosing).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/graphics/color.h"
#include "tests/kiv/mark_control.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/frame_control.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/utils.h"

using namespace kiv;
using namespace test_support;
using namespace plat;

namespace {

// The red mark, counting its presses.
class TMark : public kiv_test::TMark {
public:
    using kiv_test::TMark::TMark;
    // Counts first and then passes the press on, so the mark still behaves as its base class does.
    void MouseDown(TMouseButton B, TShiftState S, int X, int Y) override {
        ++Presses;
        kiv_test::TMark::MouseDown(B, S, X, Y);
    }
    int Presses = 0;
};

// Sets up one monitor, a compositor and hand-driven clocks, so each test decides when an animation
// moves on and reads the outcome from the windows and the recorded presents.
class DDFormStates : public TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        // The animations take their time from the fixture's own clock, so the pointer has to be
        // withdrawn before the fixture goes.
        SetKivUIClock(&Clock);
        Backend().SetPerPixelAlpha(true);
        TMonitorInfo m;
        m.Bounds = {0, 0, 1920, 1080};
        // The work area ends 40 pixels above the monitor's bottom, which lets the tests tell
        // maximised, ending at 1040, from full screen, ending at 1080.
        m.WorkArea = {0, 0, 1920, 1040};
        m.Primary = true;
        m.Name = "one";
        Backend().SetMonitors({m});
    }
    void TearDown() override {
        // Animations are ended while their clock is still installed. Only then is the clock taken
        // away, as it is a member of this fixture and dies with it.
        KivAnimateFinalize();
        SetKivUIClock(nullptr);
        AnimateAppClosing = false;
        TVclFixture::TearDown();
    }
    // A 400 x 300 form at (100, 100) with a decorator of shadow 10, loaded.
    TKivDDForm* Make(TForm*& F, TRect Bounds = {100, 100, 500, 400}) {
        // The form owns the decorator, so deleting the form is enough. The shadow is set before
        // Loaded is called by hand, and its width of 10 is the margin in most of the rectangles
        // expected below.
        F = MakeForm(Bounds);
        auto* dd = new TKivDDForm(F);
        dd->ShadowSet().SetShadowWidth(10);
        dd->Loaded();
        return dd;
    }
    // Moves both clocks on in steps.
    void Run(int Ms, int Step = 20) {
        // The layer's clock and the animation clock are separate and must move together, with a
        // turn of the message loop after each step so that due work runs. A time that is no
        // multiple of the step is rounded up.
        for (int t = 0; t < Ms; t += Step) {
            Backend().AdvanceClock(Step);
            // A failed ASSERT here leaves only this helper; the calling test goes on.
            ASSERT_TRUE(Clock.Advance(Step));
            Turn();
        }
    }
    // Asks the window layer, not the form, so a test can tell whether the real window and the
    // form's own bounds agree.
    TRect WindowRect(TForm* F) {
        TRect r;
        GetWindowRect(F->Handle(), r);
        return r;
    }
    // Drags the form's caption by (DX, DY) through the layer's move loop.
    void Drag(int DX, int DY) {
        // The hook is installed before the press because the move loop takes its input from it.
        // Four moves go a quarter of the way each, for a DX of 370 to 92, 185, 277 and 370, and
        // the fifth call releases the button at the end.
        const TRect r = WindowRect(Form);
        // Measured from the point 3 pixels on, not from the press, so those 3 pixels do not count
        // and the window moves by exactly (DX, DY).
        const TPoint from{r.Left + 203, r.Top + 20}; // where the move loop begins
        int step = 0;
        Backend().SetIdleHook([&] {
            if (step > 4) return false;
            ++step;
            TInputRecord in = InputRecord(step <= 4 ? TInputKind::MouseMove : TInputKind::MouseUp, Form->Handle());
            in.Pos = {from.X + DX * std::min(step, 4) / 4, from.Y + DY * std::min(step, 4) / 4};
            Backend().Inject(in);
            return true;
        });
        MouseDown(Form->Handle(), {200, 20});
        MouseMove(Form->Handle(), {203, 20});
        // The hook refers to locals of this method, so it must be gone before they are.
        Backend().SetIdleHook(nullptr);
        Turn();
    }
    // What the desktop's window manager did, as the back end reports it.
    void Report(TInputKind Kind, int State, TRect Placed) {
        // Injects the report as input and turns the loop, so the form has reacted when this
        // returns. Asking for a state and getting it are thus two separate steps in a test.
        TInputRecord r = InputRecord(Kind, Form->Handle());
        r.State = State;
        r.Bounds = Placed;
        Backend().Inject(r);
        Turn();
    }
    TKivUIManualClock Clock;
    TForm* Form = nullptr;
};

// Runs the same show with and without per-pixel alpha. With it the alpha may only rise, up to the
// form's 200; without it the frames are presented at 255, whatever alpha the form has.
TEST_F(DDFormStates, FadeShowRunsTheConstantAlphaAndEndsOnTheFullPicture) {
    for (bool perPixel : {true, false}) {
        Backend().SetPerPixelAlpha(perPixel);
        TKivDDForm* dd = Make(Form);
        dd->SetShowStyle(FfsFade);
        dd->SetAlpha(200);
        // Drops what was presented earlier, so that the list holds this show alone.
        Backend().ClearPresents();
        Form->Show();
        Turn();
        // Nothing before the animation's first frame.
        for (auto& p : Backend().PresentsOf(Form->Handle()))
            EXPECT_LE(p.ConstantAlpha, perPixel ? 10 : 255) << p.Position.X << "," << p.Position.Y << " " << p.Size.cx;
        // Longer than the default run of 200 ms, so the last present is the finished form.
        Run(260);
        auto presents = Backend().PresentsOf(Form->Handle());
        ASSERT_GE(presents.size(), 5u);
        // Starts below the lowest possible alpha, so a first frame at 0 passes the check for a
        // rise.
        int last = -1;
        for (auto& p : presents) {
            if (perPixel) {
                EXPECT_GE(p.ConstantAlpha, last);
                last = p.ConstantAlpha;
            } else {
                EXPECT_EQ(p.ConstantAlpha, 255); // fades run opaque without a compositor
            }
            EXPECT_EQ(p.Position, (TPoint{100, 100}));
        }
        if (perPixel) {
            EXPECT_EQ(presents.back().ConstantAlpha, 200);
        }
        EXPECT_FALSE(dd->Animating());
        // Later repaints present again.
        Backend().ClearPresents();
        // The end of an animation has to hand presenting back to the normal repaint; otherwise the
        // form would stay frozen on its last frame.
        dd->RePaintForm();
        EXPECT_FALSE(Backend().PresentsOf(Form->Handle()).empty());
        // Frees the decorator as well, so the second round begins with a new form and nothing left
        // of the first show.
        delete Form;
    }
}

TEST_F(DDFormStates, ZoomInOutFramesLieInTheEnlargedCacheAndTheBoundsReturn) {
    TKivDDForm* dd = Make(Form);
    dd->SetShowStyle(FfsZoomInOut);
    Form->Show();
    Turn();
    Run(100);
    auto presents = Backend().PresentsOf(Form->Handle());
    ASSERT_FALSE(presents.empty());
    // 1.2 times 400 x 300 is 480 x 360, and half the surplus, 40 and 30, is taken from the corner:
    // (60, 70). The size stays the same while the picture grows within it.
    EXPECT_EQ(presents.back().Size, (TSize{480, 360}));
    EXPECT_EQ(presents.back().Position, (TPoint{60, 70}));
    Run(200);
    // Checked at the layer and at the form, since the enlarged frame must not remain in either as
    // the form's bounds.
    EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
    EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 400}));
    EXPECT_EQ(Backend().PresentsOf(Form->Handle()).back().Size, (TSize{400, 300}));
}

// Without a compositor nothing shows through, so a zoom's frames take only
// what the picture covers: its transparent margin would show as a box.
TEST_F(DDFormStates, WithoutACompositorZoomFramesTakeOnlyWhatThePictureCovers) {
    Backend().SetPerPixelAlpha(false);
    TKivDDForm* dd = Make(Form);
    dd->SetShowStyle(FfsZoomInOut);
    Backend().ClearPresents();
    Form->Show();
    Turn();
    // Early in the run, so that the picture is still well short of the 480 pixel cache and a frame
    // cut to it can be told from a whole one.
    Run(40);
    auto presents = Backend().PresentsOf(Form->Handle());
    ASSERT_FALSE(presents.empty());
    const auto& p = presents.back();
    EXPECT_LT(p.Size.cx, 480);
    // The form's centre is ((100 + 500) / 2, (100 + 400) / 2) = (300, 250). One pixel of play
    // allows for odd sizes.
    EXPECT_NEAR(p.Position.X + p.Size.cx / 2.0, 300, 1.0); // still centred on the form
    EXPECT_NEAR(p.Position.Y + p.Size.cy / 2.0, 250, 1.0);
    const TBitmap32* picture = Backend().LastPicture(Form->Handle());
    ASSERT_NE(picture, nullptr);
    // An ASSERT, because the scans below go by the picture's width and stand for the presented
    // frame only if the two sizes agree.
    ASSERT_EQ(picture->Width(), p.Size.cx);
    auto rowCovered = [&](int Y) {
        for (int x = 0; x < picture->Width(); ++x)
            if (picture->Pixel(x, Y) >> 24) return true;
        return false;
    };
    auto columnCovered = [&](int X) {
        for (int y = 0; y < picture->Height(); ++y)
            if (picture->Pixel(X, y) >> 24) return true;
        return false;
    };
    // Each of the four outer lines has a pixel that is not clear, so the cut is tight on all sides
    // and no margin is left.
    EXPECT_TRUE(rowCovered(0) && rowCovered(picture->Height() - 1));
    EXPECT_TRUE(columnCovered(0) && columnCovered(picture->Width() - 1));
    Run(300);
    EXPECT_EQ(Backend().PresentsOf(Form->Handle()).back().Size, (TSize{400, 300}));
    EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
}

// The form comes from 150 pixels below times the factor. After one step it must still be in the
// lower half of the way: between 175 and 250 at factor 1, between 250 and 400 at factor 2.
TEST_F(DDFormStates, SliderStartsBelowByTheScaledTravelAndEndsAtTheBounds) {
    for (double f : {1.0, 2.0}) {
        TKivDDForm* dd = Make(Form);
        dd->SetDfactor(f);
        dd->SetShowStyle(FfsSliderBottom);
        Backend().ClearPresents();
        Form->Show();
        Turn();
        Run(20);
        auto presents = Backend().PresentsOf(Form->Handle());
        ASSERT_FALSE(presents.empty());
        const int travel = static_cast<int>(150 * f);
        EXPECT_GT(presents.front().Position.Y, 100 + travel / 2) << f;
        EXPECT_LE(presents.front().Position.Y, 100 + travel) << f;
        Run(300);
        EXPECT_EQ(Backend().PresentsOf(Form->Handle()).back().Position, (TPoint{100, 100}));
        EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
        delete Form;
    }
}

TEST_F(DDFormStates, HideRunsOnceAndWithoutStyleHidesAtOnce) {
    TKivDDForm* dd = Make(Form);
    Form->Show();
    Turn();
    // No hide style is set yet, so the form is gone when the call returns, without a clock step.
    dd->HideForm();
    EXPECT_FALSE(Form->Visible());
    Form->Show();
    Turn();
    dd->SetHideStyle(FfsFade);
    dd->HideForm();
    EXPECT_TRUE(dd->Animating());
    EXPECT_TRUE(dd->Hiding());
    Run(100);
    dd->HideForm(); // a second request while the first runs: not a restart
    // Together 220 ms, past the 200 ms of one run. Had the second request started the fade anew,
    // it would last until 300 ms and the form would still be visible here.
    Run(120);
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(dd->Hiding());
    EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
}

// The fade and the run have different lengths here: the picture is clear from the first frame, but
// OnClose waits for the run's end, so code that depends on the close must not expect it sooner.
TEST_F(DDFormStates, ClosingWithTheZoomVanishesAtOnceAndClosesAtTheEnd) {
    TKivDDForm* dd = Make(Form);
    int closes = 0;
    Form->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    Form->Show();
    Turn();
    Backend().ClearPresents();
    dd->CloseForm(FfsZoom);
    EXPECT_EQ(dd->HideStyle(), FfsZoom);
    Run(100);
    auto presents = Backend().PresentsOf(Form->Handle());
    ASSERT_FALSE(presents.empty());
    // Its fade lasts T - 0.2 s: at the default 200 ms it is over before the first frame.
    for (auto& p : presents)
        EXPECT_EQ(p.ConstantAlpha, 0);
    EXPECT_EQ(closes, 0);
    // Brings the total to 240 ms, beyond the run of 200 ms, and the close has come exactly once.
    Run(140);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(DDFormStates, MaximiseCoversTheWorkAreaWithTheShadowOffIt) {
    TKivDDForm* dd = Make(Form);
    Form->Show();
    Turn();
    dd->MaxRestoreClick();
    EXPECT_EQ(dd->FormState(), kfsMaximized);
    // The work area of 1920 x 1040 grown by the shadow's 10 on each side, so the visible form
    // fills it and the shadow falls outside. The picture is 1920 + 20 = 1940 wide.
    EXPECT_EQ(WindowRect(Form), (TRect{-10, -10, 1930, 1050}));
    EXPECT_EQ(dd->FormBmp()->Width(), 1940);
    ASSERT_NE(dd->CaptionBtn(WbiMaximize), nullptr);
    EXPECT_EQ(dd->CaptionBtn(WbiMaximize)->Hint(), "Restore");
    dd->MaxRestoreClick();
    EXPECT_EQ(dd->FormState(), kfsNormal);
    EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
    EXPECT_EQ(dd->CaptionBtn(WbiMaximize)->Hint(), "Max");

    // A handled ready event cancels.
    dd->OnKivFormReadyMax = [](TObject*, bool& H) { H = true; };
    dd->MaxRestoreClick();
    EXPECT_EQ(dd->FormState(), kfsNormal);
    EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
}

// The same scaled minimum is rounded in two ways, down for the layer's track size and to the
// nearest for the form's constraints, so the two differ by one pixel here.
TEST_F(DDFormStates, MinimumTrackSizeTruncatesAndConstraintsRound) {
    TKivDDForm* dd = Make(Form);
    TKivSizeFixer fix;
    fix.MinWidth = 301; // 451.5: Trunc 451, Round 452
    dd->SetFixSize(fix);
    // 144 dpi is 1.5 times 96 and is passed in both halves of the parameter, one for each axis.
    SendMessage(Form->Handle(), WM_DPICHANGED, (144 << 16) | 144, 0); // applies the scaled constraints
    MINMAXINFO mm;
    SendMessage(Form->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    EXPECT_EQ(mm.ptMinTrackSize.X, 451);
    EXPECT_EQ(Form->Constraints().MinWidth(), 452);
    // The shadow scales as well, 10 x 1.5 = 15, so the maximised window begins at -15 and measures
    // 1920 + 30 by 1040 + 30.
    EXPECT_EQ(mm.ptMaxPosition, (TPoint{-15, -15}));
    EXPECT_EQ(mm.ptMaxSize, (TPoint{1950, 1070}));
}

TEST_F(DDFormStates, SecondaryFormsMinimiseClosesIt) {
    TForm* main = MakeForm({0, 0, 100, 100});
    // The behaviour depends on another form being the application's main form, so that has to be
    // set before the click.
    Application->SetMainForm(main);
    TKivDDForm* dd = Make(Form);
    Form->Show();
    Turn();
    dd->MinimizeClick();
    Turn();
    EXPECT_FALSE(Form->Visible());
    // The window is hidden, not iconic: a secondary form is closed instead of being left
    // minimised.
    EXPECT_FALSE(IsIconic(Form->Handle()));
}

TEST_F(DDFormStates, FullScreenOnAndOffRestoresTheBounds) {
    TKivDDForm* dd = Make(Form);
    Form->Show();
    Turn();
    dd->SetFullScreen(true);
    // The whole monitor, down to 1080 and not only to the work area's 1040, plus 10 for the shadow
    // on each side.
    EXPECT_EQ(WindowRect(Form), (TRect{-10, -10, 1930, 1090}));
    // The point is 2 pixels inside the shadow, where a normal form is sized by its corner. In full
    // screen it must be plain client area, so the form cannot be resized.
    EXPECT_EQ(dd->GetHitTest({12, 12}), HTCLIENT);
    dd->SetFullScreen(false);
    EXPECT_EQ(WindowRect(Form), (TRect{100, 100, 500, 400}));
    EXPECT_EQ(dd->GetHitTest({12, 12}), HTTOPLEFT);
}

// Full screen covers the monitor the window is on, with the shadow off it.
TEST_F(DDFormStates, FullScreenCoversTheWindowsOwnMonitor) {
    TMonitorInfo second;
    second.Bounds = {1920, 0, 3200, 1024};
    second.WorkArea = second.Bounds;
    second.Name = "two";
    TMonitorInfo first;
    // Reads back the monitor from SetUp, because SetMonitors takes the complete list and the first
    // one is to stay.
    GetMonitorInfo(EnumDisplayMonitors()[0], first);
    Backend().SetMonitors({first, second});
    TKivDDForm* dd = Make(Form, {2100, 100, 2500, 400});
    Form->Show();
    Turn();
    dd->SetFullScreen(true);
    // The second monitor's 1920 to 3200 and 0 to 1024, again with 10 for the shadow on each side.
    EXPECT_EQ(WindowRect(Form), (TRect{1910, -10, 3210, 1034}));
    dd->SetFullScreen(false);
    EXPECT_EQ(WindowRect(Form), (TRect{2100, 100, 2500, 400}));
}

// Minimised is the layer's state, which follows the desktop's reports: the
// focus may come to a window the desktop still has iconic, which is no
// coming back; the form comes back once, when the desktop restores it.
TEST_F(DDFormStates, MinimisedIsTheLayersAndTheFormComesBackOnce) {
    // Makes minimising the desktop's job: a click only asks, and the state changes when a report
    // comes in.
    Backend().SetDesktopStates({SIZE_MINIMIZED});
    TKivDDForm* dd = Make(Form);
    // A form that is not the main form would be closed by the minimise click.
    Application->SetMainForm(Form);
    int backs = 0;
    dd->OnKivFormMintoNormal = [&](TObject*) { ++backs; };
    Form->Show();
    Turn();
    const HWND wnd = Form->Handle();
    dd->MinimizeClick();
    Turn();
    EXPECT_FALSE(dd->Minimized()) << "asked only";
    Report(TInputKind::StateChanged, SIZE_MINIMIZED, {});
    ASSERT_TRUE(IsIconic(wnd));
    EXPECT_TRUE(dd->Minimized());
    // Focus alone must neither clear the minimised state nor fire the event; only the restore
    // report below does both.
    SendMessage(wnd, WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(dd->Minimized());
    EXPECT_EQ(backs, 0);
    Report(TInputKind::StateChanged, SIZE_RESTORED, {100, 100, 500, 400});
    EXPECT_FALSE(dd->Minimized());
    EXPECT_EQ(backs, 1);
    // The form is back already, so another focus must not announce it a second time.
    SendMessage(wnd, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(backs, 1);
}

// A window manager that offers full screen is asked and places the window:
// the form sets no bounds of its own either way, has no shadow while the
// monitor is all it has, and follows the window manager out of full screen
// whether the form asked for it or the window manager left on its own.
TEST_F(DDFormStates, FullScreenIsTheWindowManagersWhereItOffersIt) {
    Backend().SetDesktopFullScreen(true);
    // The first round leaves through the form's own request, the second by a bare report. Both
    // have to end in the same state, with shadow, hit test and frame style as before.
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "left as asked" : "left by the window manager");
        TKivDDForm* dd = Make(Form);
        Form->Show();
        Turn();
        const HWND wnd = Form->Handle();
        const TRect before = WindowRect(Form);
        Backend().ClearPresents();
        dd->SetFullScreen(true);
        EXPECT_EQ(Backend().FullScreenRequests().back(), std::make_pair(wnd, true));
        // The request has been recorded, but the flag and the window are untouched until the
        // report arrives.
        EXPECT_FALSE(dd->FullScreen()); // until the window manager has done it
        EXPECT_EQ(WindowRect(Form), before);
        Report(TInputKind::FullScreenChanged, 1, {0, 0, 1920, 1080});
        EXPECT_TRUE(dd->FullScreen());
        EXPECT_EQ(WindowRect(Form), (TRect{0, 0, 1920, 1080}));
        EXPECT_EQ(dd->Shadow(), (TRect{0, 0, 0, 0}));
        EXPECT_EQ(dd->GetHitTest({12, 12}), HTCLIENT);
        // The sizing frame goes along with the shadow, and its return is checked after leaving.
        EXPECT_FALSE(GetWindowLongPtr(wnd, GWL_STYLE) & WS_THICKFRAME);
        EXPECT_EQ(Backend().LastPicture(wnd)->Width(), 1920) << "not painted at its full-screen size";

        if (asked) {
            dd->SetFullScreen(false);
            EXPECT_EQ(Backend().FullScreenRequests().back(), std::make_pair(wnd, false));
            // Leaving is asked for just like entering, so the form still counts as full screen
            // until the report.
            EXPECT_TRUE(dd->FullScreen());
        }
        Report(TInputKind::FullScreenChanged, 0, before);
        EXPECT_FALSE(dd->FullScreen());
        EXPECT_EQ(WindowRect(Form), before);
        EXPECT_EQ(dd->Shadow().Left, 10);
        EXPECT_EQ(dd->GetHitTest({12, 12}), HTTOPLEFT);
        EXPECT_TRUE(GetWindowLongPtr(wnd, GWL_STYLE) & WS_THICKFRAME);
        // Looked at before the drag below, which does move the window; up to this point no bounds
        // request may name this form.
        for (const auto& [w, r] : Backend().BoundsRequests())
            EXPECT_NE(w, wnd) << "the form placed itself";
        // Its own again: the caption moves it.
        Drag(30, 30);
        EXPECT_EQ(WindowRect(Form), before.Offset(30, 30));
        // Hidden, not deleted, so this window still exists and the next round's form has a
        // different handle.
        Form->Hide();
    }
}

// A window manager that does not maximise the window (or not yet) leaves the
// form as it was: normal, drawn so, sized by its edges and moved by its
// caption. The maximised look and its event come with the window manager's
// answer.
TEST_F(DDFormStates, ARefusedMaximiseLeavesTheFormNormalAndMovable) {
    // The desktop takes over maximising here, so the click and its effect can be tested apart.
    Backend().SetDesktopStates({SIZE_MAXIMIZED});
    TKivDDForm* dd = Make(Form);
    int maxes = 0;
    dd->OnKivFormMax = [&](TObject*) { ++maxes; };
    Form->Show();
    Turn();
    const HWND wnd = Form->Handle();
    dd->MaxRestoreClick();
    Turn();
    EXPECT_EQ(Backend().StateRequests().back(), std::make_pair(wnd, static_cast<int>(SIZE_MAXIMIZED)));
    EXPECT_EQ(dd->FormState(), kfsNormal);
    EXPECT_EQ(dd->CaptionBtn(WbiMaximize)->Hint(), "Max");
    EXPECT_EQ(maxes, 0);
    // The message carries screen coordinates: (112, 250) is 2 pixels inside the 10 pixel shadow at
    // half the height, the left sizing edge.
    EXPECT_EQ(SendMessage(wnd, WM_NCHITTEST, 0, MAKELPARAM(100 + 12, 100 + 150)), HTLEFT);
    Drag(30, 30);
    // The drag succeeds only if the form has not taken itself for maximised after merely asking.
    EXPECT_EQ(WindowRect(Form), (TRect{130, 130, 530, 430}));

    // The window manager maximises it after all.
    Report(TInputKind::StateChanged, SIZE_MAXIMIZED, {-10, -10, 1930, 1050});
    EXPECT_EQ(dd->FormState(), kfsMaximized);
    EXPECT_EQ(dd->CaptionBtn(WbiMaximize)->Hint(), "Restore");
    EXPECT_EQ(maxes, 1);
    EXPECT_EQ(dd->FormBmp()->Width(), 1940);
    // A maximised form refuses to be moved by its caption. A state set too early would therefore
    // have blocked the drag above.
    EXPECT_FALSE(dd->StartMove(200, 20));
    // The restore is asked likewise, and the window manager's answer counts.
    dd->MaxRestoreClick();
    EXPECT_EQ(Backend().StateRequests().back(), std::make_pair(wnd, static_cast<int>(SIZE_RESTORED)));
    // Asked to restore but not yet answered, the form still counts as maximised.
    EXPECT_EQ(dd->FormState(), kfsMaximized);
    Report(TInputKind::StateChanged, SIZE_RESTORED, {130, 130, 530, 430});
    EXPECT_EQ(dd->FormState(), kfsNormal);
    EXPECT_EQ(dd->CaptionBtn(WbiMaximize)->Hint(), "Max");
}

// ShowModal does not return until the modal result is set, so the whole scenario runs inside the
// idle hook, and the positions it collects are judged afterwards.
TEST_F(DDFormStates, ShakeGoesTwoPixelsLeftAndBackOnce) {
    TForm* owner = MakeForm({0, 0, 300, 300});
    owner->Show();
    Turn();
    TKivDDForm* dd = Make(Form);
    std::vector<int> lefts;
    bool started = false;
    Backend().SetIdleHook([&] {
        if (!started) {
            // Set before anything else, because the turns below may call the hook again and the
            // scenario must run only once.
            started = true;
            // A press on the disabled owner: the layer flashes the modal form.
            MouseDown(owner->Handle(), {10, 10});
            MouseUp(owner->Handle(), {10, 10});
            Turn();
            EXPECT_TRUE(dd->Flashing());
            MouseDown(owner->Handle(), {10, 10}); // a second click while it shakes
            MouseUp(owner->Handle(), {10, 10});
            Turn();
            for (int i = 0; i < 12; ++i) {
                // Twelve steps of 10 ms on the animation clock alone; the left edge is noted after
                // each, once the loop has turned.
                Clock.Advance(10);
                Turn();
                lefts.push_back(Form->Left());
            }
            // Ends ShowModal; without it the test would not get past that call.
            Form->SetModalResult(mrOk);
        }
        return true;
    });
    Form->ShowModal();
    Backend().SetIdleHook(nullptr);
    // Stops here if the hook collected nothing, as the next lines read elements of the list.
    ASSERT_FALSE(lefts.empty());
    // Two pixels left of the form's 100 is the farthest it may go, and it has to end on 100 again
    // in spite of the second click.
    EXPECT_EQ(*std::min_element(lefts.begin(), lefts.end()), 98);
    EXPECT_EQ(lefts.back(), 100);
    EXPECT_FALSE(dd->Flashing());
}

// A main window with a dock site and a floating form beside it. The site covers (400, 100) to
// (800, 500), the form starts at (50, 50), and its red mark tells whether the form's picture and
// mouse input arrive where they should.
class DDFormDocking : public DDFormStates {
protected:
    void SetUp() override {
        DDFormStates::SetUp();
        Main = MakeForm({0, 0, 800, 600});
        Application->SetMainForm(Main);
        MainDD = new TKivDDForm(Main);
        // Without shadow and caption, and with the main form at (0, 0), coordinates in the main
        // window, on the screen and in its picture are the same.
        MainDD->ShadowSet().SetVisible(false);
        MainDD->CaptionSet().SetVisible(false);
        Site = new TKivPanel(Main);
        Site->SetBoundsRect({400, 100, 800, 500});
        Site->SetDockSite(true);
        Site->SetParent(Main);
        MainDD->Loaded();
        Main->Show();
        Turn();
        Dock = Make(Form, {50, 50, 450, 350});
        Dock->SetCanDock(true);
        Mark = new TMark(Form);
        Mark->SetBoundsRect({100, 100, 160, 140});
        Mark->SetParent(Form);
        Dock->UpdateFrameControls();
        Form->Show();
        Turn();
    }
    TForm* Main = nullptr;
    TKivDDForm* MainDD = nullptr;
    TKivPanel* Site = nullptr;
    TKivDDForm* Dock = nullptr;
    TMark* Mark = nullptr;
};

TEST_F(DDFormDocking, DragOverASiteDocksAndADoubleClickUndocks) {
    int starts = 0;
    Dock->OnStartDock = [&](TObject*) { ++starts; };
    Backend().ClearPresents();
    // The pointer goes from (253, 70) to (623, 170), which is inside the site, and the release
    // there docks the form. The window itself gets to (420, 150).
    Drag(370, 100);
    EXPECT_EQ(starts, 1);
    bool half = false;
    for (auto& p : Backend().PresentsOf(Form->Handle()))
        half = half || p.ConstantAlpha == 128;
    EXPECT_TRUE(half) << "the dragged window was not half transparent";
    ASSERT_TRUE(Dock->Docked());
    // The link is checked from both ends, since form and site each keep their part of it.
    EXPECT_EQ(Dock->DockCtrl(), Site);
    EXPECT_EQ(Site->DockState(), FdkDocked);
    EXPECT_FALSE(IsWindowVisible(Form->Handle()));
    EXPECT_EQ(Dock->Shadow(), (TRect{0, 0, 0, 0}));
    // Docked, only the close button is left.
    ASSERT_NE(Dock->CaptionBtn(WbiMinimize), nullptr);
    EXPECT_FALSE(Dock->CaptionBtn(WbiMinimize)->Visible());
    EXPECT_TRUE(Dock->CaptionBtn(WbiClose)->Visible());
    // The site shows the docked form's picture; its controls take the mouse.
    EXPECT_EQ(MainDD->FormBmp()->Pixel(400 + 110, 100 + 110), Color32(clRed));
    // The click goes to the main window, as the form's own window is hidden, and has to be passed
    // on to the control inside it.
    Click(Main->Handle(), {400 + 110, 100 + 110});
    EXPECT_EQ(Mark->Presses, 1);
    // A double click on the docked caption undocks to the old bounds.
    Click(Main->Handle(), {400 + 200, 100 + 10});
    Click(Main->Handle(), {400 + 200, 100 + 10});
    EXPECT_FALSE(Dock->Docked());
    EXPECT_EQ(Site->DockState(), FdkNone);
    EXPECT_TRUE(IsWindowVisible(Form->Handle()));
    // The bounds at the drop, not those before the drag: 50 + 370 = 420 and 50 + 100 = 150, with
    // the size of 400 x 300 kept.
    EXPECT_EQ(WindowRect(Form), (TRect{420, 150, 820, 450}));
    EXPECT_TRUE(Dock->CaptionBtn(WbiMinimize)->Visible());
}

TEST_F(DDFormDocking, ReleasedElsewhereItFloatsOpaque) {
    // The pointer ends at (283, 100), left of the site's edge at 400, so the release docks nothing
    // and the alpha used while dragging has to be undone.
    Drag(30, 30);
    EXPECT_FALSE(Dock->Docked());
    EXPECT_EQ(Site->DockState(), FdkNone);
    EXPECT_EQ(Dock->DockAlpha(), 255);
    EXPECT_EQ(Backend().PresentsOf(Form->Handle()).back().ConstantAlpha, 255);
    EXPECT_EQ(WindowRect(Form), (TRect{80, 80, 480, 380}));
}

// A form with one hidden frame and a red mark in it. The frame lies at (50, 50) and the mark 10
// further in, so the form's pixel (65, 65) shows whether the frame has been painted.
class DDFormFrames : public DDFormStates {
protected:
    void SetUp() override {
        DDFormStates::SetUp();
        DD = Make(Form);
        DD->CaptionSet().SetVisible(false);
        Frame = new TKivUIFrameControl(DD);
        Frame->SetBoundsRect({50, 50, 250, 200});
        Frame->SetParent(Form);
        // Hidden before the first show, so that no effect or painting of the frame happens until a
        // test asks for it.
        Frame->SetVisible(false);
        Mark = new TMark(Frame);
        Mark->SetBoundsRect({10, 10, 50, 40});
        Mark->SetParent(Frame);
        DD->UpdateFrameControls();
        Form->Show();
        Turn();
    }
    // Shows the frame with an effect and repaints, which starts it.
    void ShowWith(TKivEffect E) {
        // The two calls belong together: after the first the effect is only pending, and Busy is
        // checked after both.
        Frame->ShowByEffect(E, nullptr);
        DD->RePaintForm();
    }
    TKivDDForm* DD = nullptr;
    TKivUIFrameControl* Frame = nullptr;
    TMark* Mark = nullptr;
};

TEST_F(DDFormFrames, WithoutEffectTheFramePaintsNormally) {
    Frame->SetVisible(true);
    DD->RePaintForm();
    EXPECT_FALSE(Frame->Busy());
    EXPECT_EQ(DD->FormBmp()->Pixel(65, 65), Color32(clRed));
}

TEST_F(DDFormFrames, AnEffectPlaysOnceThroughTheDecorator) {
    ShowWith(FfeFade);
    ASSERT_TRUE(Frame->Busy());
    EXPECT_EQ(Frame->EffectRect(), (TRect{50, 50, 250, 200}));
    Backend().ClearPresents();
    // Twelve steps of 50 ms, past the effect's 500 ms.
    Run(600, 50);
    EXPECT_FALSE(Frame->Busy());
    EXPECT_EQ(Frame->Effect(), FfeNone);
    bool framePresented = false;
    // While the effect plays, only the frame's own rectangle should be sent to the screen, so a
    // present with exactly that one dirty rectangle is looked for.
    for (auto& p : Backend().PresentsOf(Form->Handle()))
        framePresented = framePresented || (p.Dirty.size() == 1 && p.Dirty[0] == TRect{50, 50, 250, 200});
    EXPECT_TRUE(framePresented);
    EXPECT_EQ(DD->FormBmp()->Pixel(65, 65), Color32(clRed));
    // A later repaint plays nothing.
    DD->RePaintForm();
    // The effect was reset to FfeNone when it ended, which is why repainting does not start it
    // over.
    EXPECT_FALSE(Frame->Busy());
}

TEST_F(DDFormFrames, CloseOrHideDuringAnEffectStopsItAndLeavesTheFrameHidden) {
    ShowWith(FfeFade);
    ASSERT_TRUE(Frame->Busy());
    Run(100, 50);
    Frame->CloseFrame();
    EXPECT_FALSE(Frame->Busy());
    EXPECT_FALSE(Frame->Visible());
    // Goes on past the time the effect would have ended, to show that no late step brings the
    // closed frame back.
    Run(600, 50);
    EXPECT_FALSE(Frame->Visible());

    ShowWith(FfeFade);
    ASSERT_TRUE(Frame->Busy());
    Frame->Hide();
    EXPECT_FALSE(Frame->Busy());
}

// The duration is handed to the effect component when that is set up, at the first effect. Setting
// the frame's duration to 100 afterwards leaves the component at 500.
TEST_F(DDFormFrames, ALaterDurationDoesNotReachTheEffectComponent) {
    ShowWith(FfeFade);
    ASSERT_NE(Frame->Effecter(), nullptr);
    EXPECT_EQ(Frame->Effecter()->Duration(), 500);
    // Lets the first effect finish, so that the second one is a fresh start and not a running one.
    Run(700, 50);
    Frame->Hide();
    Frame->SetDuration(100);
    ShowWith(FfeFade);
    EXPECT_EQ(Frame->Effecter()->Duration(), 500);
}

// Two animations in order: the form's fade comes first and the frame's effect starts only when it
// is over, though the frame is visible with its effect set from the beginning.
TEST_F(DDFormStates, ChildEffectsWaitForTheAnimatedFirstShow) {
    TKivDDForm* dd = Make(Form);
    dd->SetShowStyle(FfsFade);
    dd->CaptionSet().SetVisible(false);
    auto* frame = new TKivUIFrameControl(dd);
    frame->SetBoundsRect({50, 50, 250, 200});
    frame->SetParent(Form);
    frame->SetVisible(true);
    frame->SetEffect(FfeFade);
    dd->UpdateFrameControls();
    Form->Show();
    Turn();
    EXPECT_TRUE(dd->Animating());
    EXPECT_FALSE(frame->Busy()); // not before the form is fully shown
    // Past the form's 200 ms but short of the effect's 500 ms, so the form is done and the frame
    // still busy.
    Run(240);
    EXPECT_FALSE(dd->Animating());
    EXPECT_TRUE(frame->Busy());
    // A hide stops it.
    dd->SetHideStyle(FfsFade);
    dd->HideForm();
    EXPECT_FALSE(frame->Busy());
    // Lets the hide run out before the fixture is taken down.
    Run(240);
}

TEST_F(DDFormDocking, AClosedDockedFormLeavesItsSiteAndFloatsWhenShownAgain) {
    // Docked by a call and not by a drag, the form never moved, so these are the bounds it must
    // have when it floats again.
    const TRect before = WindowRect(Form);
    ASSERT_TRUE(Dock->DockForm(Site));
    EXPECT_EQ(Site->DockClientCount(), 1);
    Dock->CloseForm();
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(Dock->Docked());
    EXPECT_EQ(Site->DockState(), FdkNone);
    // The site has to drop the form from its list as well; a closed form left there would still be
    // counted as a client.
    EXPECT_EQ(Site->DockClientCount(), 0);
    Form->Show();
    Turn();
    EXPECT_TRUE(IsWindowVisible(Form->Handle()));
    EXPECT_EQ(WindowRect(Form), before);
    EXPECT_TRUE(Dock->CaptionBtn(WbiMinimize)->Visible());
}

TEST_F(DDFormDocking, ACancelledDockLeavesEverythingAsItWas) {
    // The handler is asked before anything is changed, so its refusal leaves no link on either
    // side and the form's window stays visible.
    Dock->OnDockForm = [](TObject*, TWinControl*, bool& DoDock) { DoDock = false; };
    EXPECT_FALSE(Dock->DockForm(Site));
    EXPECT_FALSE(Dock->Docked());
    EXPECT_EQ(Dock->DockCtrl(), nullptr);
    EXPECT_EQ(Site->DockState(), FdkNone);
    EXPECT_TRUE(IsWindowVisible(Form->Handle()));
}

TEST_F(DDFormDocking, ADockedFormFollowsItsSitesSize) {
    ASSERT_TRUE(Dock->DockForm(Site));
    EXPECT_EQ(Dock->FormBmp()->Width(), 400);
    // The site grows from 400 to 500 wide and moves left to 300. Form, picture and the mark's
    // place in the main picture must all follow.
    Site->SetBounds(300, 100, 500, 400);
    Site->UpdateControlCanvas();
    EXPECT_EQ(Form->Width(), 500);
    EXPECT_EQ(Dock->FormBmp()->Width(), 500);
    EXPECT_EQ(MainDD->FormBmp()->Pixel(300 + 110, 100 + 110), Color32(clRed));
}

// The site may go first, so the form has to give up its pointer to it and get its floating state
// back, buttons included.
TEST_F(DDFormDocking, ASiteFreedUnderADockedFormLeavesItFloating) {
    ASSERT_TRUE(Dock->DockForm(Site));
    delete Site;
    // The fixture's pointer would otherwise still refer to the freed panel.
    Site = nullptr;
    Turn();
    EXPECT_FALSE(Dock->Docked());
    EXPECT_EQ(Dock->DockCtrl(), nullptr);
    EXPECT_TRUE(Dock->FormBtns().Contains(WbiMinimize));
    // Repaints after the site is gone: a reference to it kept anywhere in the paint path would be
    // used here.
    Dock->RePaintForm();
}

} // namespace
