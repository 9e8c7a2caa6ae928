// The DD form decorator on the SDL back end under a real X server: a form
// built like the feedback dialog shows, moves by its caption and closes by
// its close button.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/controls.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/dd_form_render.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/utils.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"
#include "tests/support/x11_desktop.h"
#include <X11/Xutil.h>

namespace {

using namespace plat;

class TMarkControl : public kiv::TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        ++Paints;
        kiv::FillFrameRectAlpha(*Dst, R, clRed, true, A, 1.0);
    }
    int Paints = 0;
};

class KivDDFormX11 : public test_support::TVclX11Fixture {
protected:
    // The application's main form at (50, 50), 640 x 420, with a dock site
    // at (300, 50)-(620, 400) of it, shown; null when it never showed.
    kiv::TKivPanel* ShowMainWithDockSite() {
        auto* main = new TForm(Application);
        Application->SetMainForm(main);
        main->SetBoundsRect({50, 50, 50 + 640, 50 + 420});
        auto* mainDD = new kiv::TKivDDForm(main);
        mainDD->SetCaption("Main");
        auto* site = new kiv::TKivPanel(main);
        site->SetBoundsRect({300, 50, 620, 400});
        site->SetCaption("Dock site");
        site->SetDockSite(true);
        site->SetParent(main);
        mainDD->Loaded();
        main->Show();
        const bool shown = WaitFor([&] { return IsWindowVisible(main->Handle()) && SdlOf(main->Handle()); }, 10000);
        return shown && WaitPlaced(main->Handle(), plat::Bounds(50, 50, 640, 420)) ? site : nullptr;
    }
    // The server's place of Wnd.
    TRect Server(HWND Wnd) const {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, X11WindowOf(Wnd));
        return plat::Bounds(r.X, r.Y, r.Width, r.Height);
    }
    // Until the server and the layer have Wnd where it was put: KWin maps a
    // window at the screen's corner and moves it a turn later.
    bool WaitPlaced(HWND Wnd, const TRect& Asked) {
        TRect layer;
        return WaitFor([&] { return GetWindowRect(Wnd, layer) && layer == Asked && Server(Wnd) == Asked; }, 10000);
    }
    void Shot(const char* Env) {
        if (const char* shot = std::getenv(Env)) {
            WaitFor([] { return false; }, 200);
            std::system(("import -window root '" + std::string(shot) + "'").c_str());
        }
    }
};

TEST_F(KivDDFormX11, FeedbackLikeFormShowsMovesAndCloses) {
    auto* form = new TForm(Application);
    form->SetBoundsRect({100, 60, 100 + 359, 60 + 530});
    auto* dd = new kiv::TKivDDForm(form);
    dd->ShadowSet().SetShadowWidth(8);
    dd->ShadowSet().SetColor(clSilver);
    dd->SetSizeable(false);
    dd->SetFormBtns({kiv::WbiClose, kiv::WbiMinimize});
    dd->CaptionSet().Font().SetName("Tahoma");
    dd->CaptionSet().Font().SetHeight(-11);
    dd->CaptionSet().Font().SetColor(clCaptionText);
    auto* frame = new kiv::TKivDDClientFrame(form);
    frame->SetBoundsRect({8, 38, 8 + 343, 38 + 484});
    frame->SetColor(0x00F4F4F4);
    frame->SetParent(form);
    dd->SetWorkFrame(frame);
    auto* mark = new TMarkControl(form);
    mark->SetBoundsRect({20, 20, 140, 80});
    mark->SetParent(frame);
    dd->SetCaption("Feedback");
    dd->Loaded();
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));
    WaitFor([] { return false; }, 300);

    // Without per-pixel alpha there is no shadow band: the picture starts at the window's edge.
    EXPECT_EQ(dd->Shadow(), (TRect{0, 0, 0, 0}));
    const TRect fr = frame->BoundsRect();
    EXPECT_EQ(fr.Top, 32);
    EXPECT_EQ(ScreenColor(100 + 2, 60 + 2), clWhite) << "caption band";
    EXPECT_EQ(ScreenColor(100 + fr.Left + 200, 60 + fr.Top + 200), 0x00F4F4F4) << "client frame";
    EXPECT_EQ(ScreenColor(100 + fr.Left + 50, 60 + fr.Top + 40), clRed) << "Kiv child";
    Shot("PALLO_KIV_DDFORM_SHOT");

    // Drag by the caption: the whole gesture is queued first, since the
    // layer's move loop serves it without returning to the test.
    XTestFakeMotionEvent(FDisplay, -1, 100 + 150, 60 + 15, CurrentTime);
    XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
    for (int i = 1; i <= 6; ++i)
        XTestFakeMotionEvent(FDisplay, -1, 100 + 150 + i * 10, 60 + 15 + i * 5, 20);
    XTestFakeButtonEvent(FDisplay, 1, False, 20);
    XFlush(FDisplay);
    EXPECT_TRUE(WaitFor([&] {
        TRect r;
        return GetWindowRect(form->Handle(), r) && r.Left > 130 && r.Top > 75;
    })) << "the caption drag did not move the window";
    TRect r;
    GetWindowRect(form->Handle(), r);

    // Close by the close button.
    kiv::TKivCaptionBtn* close = dd->CaptionBtn(kiv::WbiClose);
    ASSERT_NE(close, nullptr);
    Click(r.Left + close->Left() + close->Width() / 2, r.Top + close->Top() + close->Height() / 2);
    EXPECT_TRUE(WaitFor([&] { return !form->Visible(); })) << "the close button did not close the form";
}

// The value of a show's main animation after ASteps steps of AStepMs, its
// time counted as the animation counts it (seconds in single precision).
int ValueAfter(const kiv::TKivShowHideAnim& A, int ASteps, double AStepMs) {
    float t = 0;
    for (int i = 0; i < ASteps; ++i)
        t += static_cast<float>(AStepMs / 1000.0);
    const double p =
        kiv::EaseNormalizedTime(std::min(t, A.Duration), 0, 1, A.Duration, A.Interpolation, A.AnimationType);
    return static_cast<int>(plat::Round(
        kiv::LerpSingle(static_cast<float>(A.StartValue), static_cast<float>(A.StopValue), static_cast<float>(p))));
}

// The animation's time is the test's own (a manual clock), so every frame is
// known whatever the machine's load, and each is judged by where the real
// window is when the server has it.
TEST_F(KivDDFormX11, SliderAndZoomShowsMoveTheRealWindowAndEndAtItsBounds) {
    // The clock changes only while no animation worker runs.
    ASSERT_TRUE(WaitFor([] { return kiv::KivAnimateThreadCount() == 0; }, 10000));
    kiv::TKivUIManualClock clock;
    kiv::SetKivUIClock(&clock);
    struct TClockBack {
        kiv::TKivUIManualClock& Clock;
        ~TClockBack() {
            Clock.Settle();
            kiv::SetKivUIClock(nullptr);
        }
    } back{clock};
    const TRect bounds{200, 150, 200 + 300, 150 + 200};
    constexpr int kShowMs = 700, kStepMs = 70;
    for (kiv::TKivFormShowStyle style : {kiv::FfsSliderBottom, kiv::FfsZoomInOut}) {
        SCOPED_TRACE(style == kiv::FfsSliderBottom ? "slider" : "zoom");
        auto* form = new TForm(Application);
        form->SetBoundsRect(bounds);
        auto* dd = new kiv::TKivDDForm(form);
        dd->SetCaption(style == kiv::FfsSliderBottom ? "Slider" : "Zoom");
        dd->SetShowStyle(style);
        dd->SetShowTime(kShowMs);
        auto* mark = new TMarkControl(form);
        mark->SetBoundsRect({40, 60, 260, 160});
        mark->SetParent(form);
        dd->Loaded();
        form->Show();
        ASSERT_TRUE(dd->Animating());
        const HWND wnd = form->Handle();
        auto server = [&] {
            const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, X11WindowOf(wnd));
            return plat::Bounds(r.X, r.Y, r.Width, r.Height);
        };
        const kiv::TKivShowHidePlan plan =
            kiv::KivShowHidePlan(style, true, bounds.Width(), bounds.Height(), kShowMs / 1000.0f);
        TBitmap32 picture(bounds.Width(), bounds.Height()), cache;
        picture.Clear(0xFF000000);
        std::vector<TRect> frames;
        for (int step = 1; dd->Animating(); ++step) {
            ASSERT_LE(step, kShowMs / kStepMs + 1) << "the show outlasted its time";
            ASSERT_TRUE(clock.Advance(kStepMs));
            if (!dd->Animating()) break;
            // Where this frame puts the window (the slider's place, the
            // zoom's enlarged picture where something composites).
            kiv::TKivShowHideInput in;
            in.FormBmp = &picture;
            in.V = ValueAfter(plan.Main, step, kStepMs);
            in.Bounds = bounds;
            const kiv::TKivShowHideFrame f = kiv::KivRenderShowHide(style, in, cache);
            const TRect wanted = plat::Bounds(f.Position.X, f.Position.Y, f.Size.cx, f.Size.cy);
            if (style == kiv::FfsSliderBottom || PerPixelAlpha()) {
                EXPECT_TRUE(WaitFor([&] { return server() == wanted; }, 10000))
                    << "frame " << step << ": " << server().Left << "," << server().Top << " " << server().Width()
                    << "x" << server().Height() << " for " << wanted.Left << "," << wanted.Top << " " << wanted.Width()
                    << "x" << wanted.Height();
            }
            frames.push_back(server());
            if (step == 3) {
                const char* env =
                    style == kiv::FfsSliderBottom ? "PALLO_KIV_DDFORM_SLIDER_SHOT" : "PALLO_KIV_DDFORM_ZOOM_SHOT";
                if (const char* file = std::getenv(env))
                    std::system(("import -window root '" + std::string(file) + "'").c_str());
            }
        }
        ASSERT_FALSE(frames.empty());
        if (style == kiv::FfsSliderBottom) {
            // Up from below its place, a step each frame until it is there.
            EXPECT_GT(frames.front().Top, bounds.Top + 30) << "the slider never started below its place";
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].Left, bounds.Left) << "frame " << i + 1;
                if (i > 0) {
                    EXPECT_TRUE(frames[i].Top < frames[i - 1].Top || frames[i].Top == bounds.Top)
                        << "frame " << i + 1 << " at " << frames[i].Top << " after " << frames[i - 1].Top;
                }
            }
        } else if (PerPixelAlpha()) {
            // The picture grows within a window the size of the enlarged
            // cache around the form's bounds.
            for (const TRect& r : frames)
                EXPECT_EQ(r, plat::Bounds(170, 130, 360, 240)) << "the zoom did not use the enlarged cache";
        } else {
            // Nothing composites: the window takes only what the picture
            // covers, around the form's centre within the enlarged cache,
            // starting smaller than the form.
            const TPoint centre{bounds.Left + bounds.Width() / 2, bounds.Top + bounds.Height() / 2};
            for (const TRect& r : frames) {
                EXPECT_LE(r.Width(), 360);
                EXPECT_LE(r.Height(), 240);
                EXPECT_NEAR(r.Left + r.Width() / 2, centre.X, 1);
                EXPECT_NEAR(r.Top + r.Height() / 2, centre.Y, 1);
            }
            EXPECT_LT(frames.front().Width(), bounds.Width()) << "the zoom did not start small";
        }
        // Its own bounds come back at the end.
        EXPECT_TRUE(WaitFor([&] { return server() == bounds; }, 10000));
        EXPECT_EQ(form->BoundsRect(), bounds);
        delete form;
    }
}

TEST_F(KivDDFormX11, DockedFormPaintsInsideItsDockSite) {
    kiv::TKivPanel* site = ShowMainWithDockSite();
    ASSERT_NE(site, nullptr) << "the main form never showed";

    auto* form = new TForm(Application);
    form->SetBoundsRect({120, 500, 120 + 300, 500 + 200});
    auto* dd = new kiv::TKivDDForm(form);
    dd->SetCaption("Docked");
    dd->SetCanDock(true);
    auto* mark = new TMarkControl(form);
    mark->SetBoundsRect({20, 60, 120, 120});
    mark->SetParent(form);
    dd->Loaded();
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()); }));
    ASSERT_TRUE(dd->DockForm(site));
    // The site's picture, in the main window: the docked caption band at its
    // top, the docked form's red control inside (a compositing window manager
    // shows it a few frames later).
    const auto band = [&] { return ScreenColor(50 + 300 + 150, 50 + 50 + 5); };
    const auto control = [&] { return ScreenColor(50 + 300 + 50, 50 + 50 + 90); };
    const bool shown = WaitFor([&] { return band() == clWhite && control() == clRed; }, 10000);
    EXPECT_TRUE(shown) << "docked caption band " << band() << ", docked control " << control()
                       << "; the control painted " << mark->Paints << " times, " << WindowBackend()->PresentCounts().Sent
                       << " frames went to the server";
    if (!shown) SaveScreen("x11_dd_form_dock_unseen_" + pallo_test::DesktopName() + ".png");
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    Shot("PALLO_KIV_DDFORM_DOCK_SHOT");
    dd->UnDockForm({0, 0, 0, 0});
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()); }));
}

// Under a window manager and a compositor (`with_xvfb.sh --desktop`: the
// ctest test kiv_dd_form_x11_tests.desktop); skipped on a bare server.
class KivDDFormDesktop : public KivDDFormX11 {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
        KivDDFormX11::SetUp();
    }
    // A form built like the feedback dialog at 100, 60 (359 x 530, shadow 8).
    kiv::TKivDDForm* FeedbackLike(bool Sizeable = false) {
        Form = new TForm(Application);
        Form->SetBoundsRect({100, 60, 100 + 359, 60 + 530});
        auto* dd = new kiv::TKivDDForm(Form);
        dd->ShadowSet().SetShadowWidth(8);
        dd->ShadowSet().SetColor(clSilver);
        dd->SetSizeable(Sizeable);
        dd->SetFormBtns({kiv::WbiClose, kiv::WbiMinimize});
        Frame = new kiv::TKivDDClientFrame(Form);
        Frame->SetBoundsRect({8, 38, 8 + 343, 38 + 484});
        Frame->SetColor(0x00F4F4F4);
        Frame->SetParent(Form);
        dd->SetWorkFrame(Frame);
        Mark = new TMarkControl(Form);
        Mark->SetBoundsRect({20, 20, 140, 80});
        Mark->SetParent(Frame);
        dd->SetCaption("Feedback");
        dd->Loaded();
        return dd;
    }
    TPoint OnScreen(TControl* C, int X, int Y) { return C->ClientToScreen({X, Y}); }
    TForm* Form = nullptr;
    kiv::TKivDDClientFrame* Frame = nullptr;
    TMarkControl* Mark = nullptr;
};

TEST_F(KivDDFormDesktop, FeedbackLikeFormShowsWholeOnItsFirstShow) {
    ASSERT_TRUE(PerPixelAlpha());
    kiv::TKivDDForm* dd = FeedbackLike();
    Form->Show();
    ASSERT_EQ(dd->Shadow().Left, 8);
    // The form's own pixels inside its rectangle: caption band, client frame, child.
    const TPoint caption{100 + 8 + 4, 60 + 8 + 4};
    const TPoint client = OnScreen(Frame, 200, 300), child = OnScreen(Mark, 50, 30);
    EXPECT_TRUE(WaitFor(
        [&] {
            return ScreenColor(caption.X, caption.Y) == clWhite && ScreenColor(client.X, client.Y) == 0x00F4F4F4 &&
                   ScreenColor(child.X, child.Y) == clRed;
        },
        10000))
        << std::hex << ScreenColor(caption.X, caption.Y) << " " << ScreenColor(client.X, client.Y) << " "
        << ScreenColor(child.X, child.Y);
    Shot("PALLO_KIV_DDFORM_DESKTOP_SHOT");
}

TEST_F(KivDDFormDesktop, StoppingTheCompositorLeavesNoBlackShadowBand) {
    if (!pallo_test::CompositorOfItsOwn()) GTEST_SKIP() << "the window manager composites itself";
    ASSERT_TRUE(PerPixelAlpha());
    kiv::TKivDDForm* dd = FeedbackLike();
    Form->Show();
    const TPoint client = OnScreen(Frame, 200, 300);
    ASSERT_TRUE(WaitFor([&] { return ScreenColor(client.X, client.Y) == 0x00F4F4F4; }, 10000));
    ASSERT_TRUE(pallo_test::StopCompositor());
    // The window's edge, where the shadow was: the caption band and the frame's side now.
    EXPECT_TRUE(WaitFor(
        [&] {
            return !PerPixelAlpha() && dd->Shadow().Left == 0 && ScreenColor(100 + 3, 60 + 3) == clWhite &&
                   ScreenColor(100 + 3, 60 + 300) != clBlack && ScreenColor(100 + 359 - 3, 60 + 300) != clBlack;
        },
        10000))
        << std::hex << ScreenColor(100 + 3, 60 + 3) << " " << ScreenColor(100 + 3, 60 + 300);
    Shot("PALLO_KIV_DDFORM_NO_COMPOSITOR_SHOT");
    EXPECT_EQ(ScreenColor(100 + 359 / 2, 60 + 530 - 3), ScreenColor(100 + 359 / 2, 60 + 530 - 12)) << "bottom band";
}

// Full screen is the window manager's where it offers it: the window covers
// the screen, and comes back where it was, whether the form leaves full
// screen or the window manager does on its own.
TEST_F(KivDDFormDesktop, FullScreenCoversTheScreenAndComesBackWhereItWas) {
    // Sizeable: a window manager gives a window of one size no full screen.
    kiv::TKivDDForm* dd = FeedbackLike(true);
    const TRect asked = Form->BoundsRect();
    Form->Show();
    const HWND wnd = Form->Handle();
    auto server = [&] { return Server(wnd); };
    auto layer = [&] {
        TRect r;
        GetWindowRect(wnd, r);
        return r;
    };
    auto text = [](const TRect& R) {
        return std::to_string(R.Left) + "," + std::to_string(R.Top) + " " + std::to_string(R.Width()) + "x" +
               std::to_string(R.Height());
    };
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(wnd); }, 10000));
    ASSERT_TRUE(WaitPlaced(wnd, asked)) << "server " << text(server()) << ", layer " << text(layer());
    const TRect before = server(), shadow = dd->Shadow();
    const int screen = DefaultScreen(FDisplay);
    const TRect all = plat::Bounds(0, 0, DisplayWidth(FDisplay, screen), DisplayHeight(FDisplay, screen));
    for (const bool byForm : {true, false}) {
        SCOPED_TRACE(byForm ? "left by the form" : "left by the window manager");
        dd->SetFullScreen(true);
        EXPECT_TRUE(WaitFor([&] { return dd->FullScreen() && server() == all && layer() == all; }, 10000));
        EXPECT_EQ(dd->Shadow(), (TRect{0, 0, 0, 0}));
        if (byForm) Shot("PALLO_KIV_DDFORM_FULLSCREEN_SHOT");
        if (byForm)
            dd->SetFullScreen(false);
        else
            pallo_test::AskNetWmState(FDisplay, X11WindowOf(wnd), false, "_NET_WM_STATE_FULLSCREEN");
        EXPECT_TRUE(WaitFor(
            [&] {
                const TRect now = server();
                return !dd->FullScreen() && std::abs(now.Left - before.Left) <= 2 &&
                       std::abs(now.Top - before.Top) <= 2 && now.Width() == before.Width() &&
                       now.Height() == before.Height() && layer() == now;
            },
            10000))
            << "server " << text(server()) << ", layer " << text(layer()) << ", before " << text(before)
            << (dd->FullScreen() ? ", the form still full screen" : "");
        EXPECT_EQ(dd->Shadow(), shadow) << text(dd->Shadow()) << " against " << text(shadow);
        if (!byForm) Shot("PALLO_KIV_DDFORM_FULLSCREEN_LEFT_SHOT");
    }
}

TEST_F(KivDDFormDesktop, FormReleasedOverADockSiteDocksAtOnce) {
    kiv::TKivPanel* site = ShowMainWithDockSite();
    ASSERT_NE(site, nullptr) << "the main form never showed";

    auto* form = new TForm(Application);
    form->SetBoundsRect({120, 560, 120 + 300, 560 + 200});
    auto* dd = new kiv::TKivDDForm(form);
    dd->SetCaption("Docked");
    dd->SetCanDock(true);
    dd->Loaded();
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()); }, 10000));
    ASSERT_TRUE(WaitPlaced(form->Handle(), plat::Bounds(120, 560, 300, 200)));
    bool moving = false;
    PushWindowProc(form->Handle(), [&](HWND, UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) {
        if (Msg == WM_ENTERSIZEMOVE) moving = true;
        return Next(Msg, W, L);
    });
    // Drag by the caption until the form covers the site, then let go and keep still.
    const TRect start = form->BoundsRect();
    const int s = dd->Shadow().Top;
    TPoint at{start.Left + 100, start.Top + s + 12};
    MoveTo(at);
    WaitFor([] { return false; }, 100);
    XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
    XFlush(FDisplay);
    // A step inside the caption past the drag threshold starts the move.
    MoveTo(at.X + 6, at.Y + 4);
    ASSERT_TRUE(WaitFor([&] { return moving; }, 10000));
    at = {at.X + 6, at.Y + 4};
    const TPoint siteAt = site->ClientToScreen({0, 0});
    const TPoint to{siteAt.X + 100, siteAt.Y + 20};
    for (int i = 1; i <= 20; ++i) {
        MoveTo(at.X + (to.X - at.X) * i / 20, at.Y + (to.Y - at.Y) * i / 20);
        WaitFor([] { return false; }, 30);
    }
    EXPECT_TRUE(WaitFor([&] { return site->DockState() == kiv::FdkDockIng; }, 10000)) << "never over the site: the form at " << Server(form->Handle()).Left << "," << Server(form->Handle()).Top
        << " (layer " << form->BoundsRect().Left << "," << form->BoundsRect().Top << "), the site at " << siteAt.X << ","
        << siteAt.Y << " " << site->Width() << "x" << site->Height() << ", alpha " << form->AlphaBlend();
    XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
    XFlush(FDisplay);
    EXPECT_TRUE(WaitFor([&] { return dd->Docked(); }, 5000)) << "not docked after the release";
    Shot("PALLO_KIV_DDFORM_DESKTOP_DOCK_SHOT");
}

} // namespace
