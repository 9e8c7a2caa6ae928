// The program on a high-DPI desktop (a 2560 x 1600 screen whose Xft.dpi says
// 150 % or 200 %): where the X server puts its windows and how large they are.
// The main window starts wholly on the screen, the text dialog and the
// feedback form are laid out at the desktop's scale, and a box naming a
// 4,000-byte path keeps on the screen with its button; screenshots of each
// land beside the test binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/input_text.h"
#include "app/services/feedback_frm.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/color_picker.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/label.h"
#include "ui/KivUI/std_form.h"
#include "ui/pui/hint.h"
#include "ui/pui/messagebox.h"

// Last: they bring X's macros, which share names with the libraries'.
#include "tests/support/app_driver.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef None

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using test_support::TX11Screen;

const char* kTitle = "Pallo Video Converter";

plat::TRect ScreenRect(Display* D) {
    const int s = DefaultScreen(D);
    return plat::Bounds(0, 0, DisplayWidth(D, s), DisplayHeight(D, s));
}

plat::TRect RectOf(const XRectangle& R) {
    return plat::Bounds(R.x, R.y, R.width, R.height);
}

bool Inside(const plat::TRect& R, const plat::TRect& Area) {
    return !R.IsEmpty() && plat::IntersectRect(R, Area) == R;
}

// ---------------------------------------------------------------------------
// The built program at 200 %

class AppScaleProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        ASSERT_NE(Screen.Dpy(), nullptr);
    }
    void TearDown() override {
        if (Screen.Dpy()) pallo_test::SetXftDpi(Screen.Dpy(), 0);
    }
    // Polls the screen until (X, Y) is no longer the bare root's black: the
    // program paints there. Nothing outside the program tells when it has.
    bool WaitPainted(int X, int Y) {
        for (int i = 0; i < 200; ++i) {
            if (Screen.PixelAt(X, Y) != 0) return true;
            usleep(50000);
        }
        return false;
    }

    TX11Screen Screen;
};

TEST_F(AppScaleProcess, MainWindowStartsWhollyOnTheScreenAt200Percent) {
    const plat::TRect screen = ScreenRect(Screen.Dpy());
    ASSERT_EQ(screen, plat::Bounds(0, 0, 2560, 1600)) << "PALLO_XVFB_SCREEN=2560x1600x24 is the test's screen";
    pallo_test::SetXftDpi(Screen.Dpy(), 192);
    test_support::TAppProcess app(PALLO_PROGRAM, test_support::TestFolder("app_scale").string() + "/main");
    app.Start();
    ASSERT_TRUE(app.WaitReady());
    const auto windows = Screen.WindowsNamed(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    const plat::TRect r = RectOf(windows[0]);
    // 970 x 600 at 96 dpi, twice that and its one-unit top edge here.
    EXPECT_EQ(r.Width(), 1940);
    EXPECT_EQ(r.Height(), 1202);
    EXPECT_TRUE(Inside(r, screen)) << r.Left << "," << r.Top << " " << r.Width() << "x" << r.Height();
    // Its smallest size, told before the map (a tiling window manager
    // places it then), in the device pixels of its scale.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(Screen.Dpy(), Screen.WindowNamed(kTitle), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 1940);
    EXPECT_EQ(hints.min_height, 1200);
    // Centred on the screen (no window manager: the work area is the screen).
    EXPECT_NEAR(r.Left + r.Width() / 2, screen.Width() / 2, 2);
    EXPECT_NEAR(r.Top + r.Height() / 2, screen.Height() / 2, 2);
    // Its caption buttons and its bottom bar are painted on the screen.
    EXPECT_TRUE(WaitPainted(r.Right - 10, r.Top + 10));
    EXPECT_TRUE(WaitPainted(r.Right - 10, r.Bottom - 10));
    Screen.Shot(std::string(PALLO_SHOT_DIR) + "/scale_main_200.png");
    app.Signal(SIGTERM);
    EXPECT_EQ(app.WaitExit(), 0);
}

// ---------------------------------------------------------------------------
// The application in-process at the desktop's scale

template <int Dpi> class AppScaled : public test_support::TAppDriver {
protected:
    void SetUp() override {
        // Published before the window layer connects, as a desktop's session does.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        ASSERT_NE(FDesktop.Dpy(), nullptr);
        pallo_test::SetXftDpi(FDesktop.Dpy(), Dpi);
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_scale").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
    }
    void TearDown() override {
        TAppDriver::TearDown();
        if (FDesktop.Dpy()) pallo_test::SetXftDpi(FDesktop.Dpy(), 0);
    }
    void ShotNow(const std::string& AName) {
        XSync(FDisplay, False);
        plat::ProcessMessages();
        TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName + ".png");
    }
    // The X server's rectangle of the viewable top-level window named AName.
    bool XRectOf(const std::string& AName, plat::TRect& R) {
        const auto found = TX11Screen().WindowsNamed(AName);
        if (found.size() != 1) return false;
        R = RectOf(found[0]);
        return true;
    }

    // The feedback form as the program shows it, at the desktop's Factor:
    // wholly on the screen, its questions and buttons whole and uncut, and
    // Submit painted in its colour on the screen.
    void ExpectFeedbackFormWhole(double Factor, const std::string& AShot) {
        auto* fb = new app::TFrmFeedback(Form, std::string(PALLO_APP_DIR) + "data/feedback.kkn");
        fb->pname = kTitle;
        fb->FormShow();
        fb->SetCaption("Pallo feedback"); // not the main window's title
        ASSERT_DOUBLE_EQ(fb->kvdfrm1->Dfactor(), Factor);
        fb->Show();
        plat::TRect r;
        ASSERT_TRUE(WaitFor([&] { return XRectOf("Pallo feedback", r) && r.Width() > 1; }, 10000));
        EXPECT_EQ(fb->ClientWidth(), kiv::DpiScaleValue(359, Factor));
        EXPECT_EQ(fb->ClientHeight(), kiv::DpiScaleValue(530, Factor));
        EXPECT_EQ(r.Width(), fb->Width());
        EXPECT_EQ(r.Height(), fb->Height());
        EXPECT_TRUE(Inside(r, ScreenRect(FDisplay)));
        auto onScreen = [](plat::TControl* C) {
            const plat::TPoint tl = C->ClientToScreen({0, 0});
            return plat::Bounds(tl.X, tl.Y, C->Width(), C->Height());
        };
        const plat::TRect work = onScreen(fb->ddcf1);
        EXPECT_TRUE(Inside(work, r));
        for (plat::TControl* c : std::initializer_list<plat::TControl*>{
                 fb->lblfeedback, fb->lblemail, fb->lblgood, fb->lblbad, fb->lblwant, fb->btncancel, fb->btnsubmit}) {
            EXPECT_TRUE(Inside(onScreen(c), work)) << c->Name();
            const plat::TSize text = kiv::KivTextExtent(c->Font(), c->Caption());
            EXPECT_LE(text.cx, c->Width()) << c->Name() << ": \"" << c->Caption() << "\" is cut";
            EXPECT_LE(text.cy, c->Height()) << c->Name();
        }
        // Submit's face, beside its caption, on the screen.
        const plat::TRect submit = onScreen(fb->btnsubmit);
        const int x = submit.Left + submit.Width() / 10, y = submit.Top + submit.Height() / 2;
        EXPECT_TRUE(WaitFor([&] { return TX11Screen().PixelAt(x, y) == 0x2270CF; }, 10000))
            << std::hex << TX11Screen().PixelAt(x, y);
        // Text in each field, whole: its ink reaches the last letter's end and
        // the descenders' depth on the screen.
        const std::pair<kiv::TKivEdit*, const char*> typed[] = {{fb->edtemail, "user@example.com"},
                                                                {fb->edt1, "Batch jobs, quick"},
                                                                {fb->edt2, "Nothing, really: pgqy"},
                                                                {fb->edt3, "Subtitles by drag"}};
        for (const auto& [edit, text] : typed) {
            edit->SetText(text);
            ExpectTextWhole(edit, text);
        }
        ShotNow(AShot);
        fb->Hide();
    }

    // The edit's text on the screen whole: ink (dark on the white field) in
    // the last tenth of the text's width, and in the lowest quarter of its
    // height, where a clip of the unscaled size would have left none.
    void ExpectTextWhole(kiv::TKivEdit* AEdit, const std::string& AText) {
        const plat::TSize ext = kiv::KivTextExtent(AEdit->Font(), AText);
        ASSERT_LE(ext.cx, AEdit->Width()) << AText << " does not fit its field";
        const auto inkIn = [](const plat::TRect& R) {
            TX11Screen screen;
            for (int y = R.Top; y < R.Bottom; ++y)
                for (int x = R.Left; x < R.Right; ++x) {
                    const uint32_t p = screen.PixelAt(x, y);
                    if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x80) return true;
                }
            return false;
        };
        plat::TRect tail, low;
        const bool seen = WaitFor(
            [&] {
                plat::ProcessMessages();
                const plat::TRect c = AEdit->ContentRect();
                if (c.Height() <= 0) return false;
                const plat::TPoint tl = AEdit->ClientToScreen({c.Left, c.Top});
                tail = plat::Bounds(tl.X + ext.cx * 9 / 10, tl.Y, ext.cx / 10 + 1, ext.cy);
                low = plat::Bounds(tl.X, tl.Y + ext.cy * 3 / 4, ext.cx, ext.cy - ext.cy * 3 / 4);
                return inkIn(tail) && inkIn(low);
            },
            10000);
        EXPECT_TRUE(seen) << "\"" << AText << "\" is cut: ink at its end " << inkIn(tail) << ", in its lowest quarter "
                          << inkIn(low);
    }

    std::string Dir;

private:
    TX11Screen FDesktop;
};

using AppAt150 = AppScaled<144>;
using AppAt200 = AppScaled<192>;

// The text dialog at 150 %: its client area and controls 1.5 times their
// 96-dpi size under a caption of the same scale, wholly on the screen.
TEST_F(AppAt150, InputTextDialogIsLaidOutAtTheDesktopsScale) {
    app::TFrmInputText* f = app::InputTextForm();
    ASSERT_DOUBLE_EQ(f->dfrm1->Dfactor(), 1.5);
    f->cbb1->SetSelColor(plat::clWindowText);
    f->Show();
    plat::TRect r;
    ASSERT_TRUE(WaitFor([&] { return XRectOf(f->Caption(), r) && r.Width() > 1; }, 10000));
    EXPECT_EQ(f->ClientWidth(), 622);
    EXPECT_EQ(f->ClientHeight(), 358);
    EXPECT_EQ(r.Width(), f->Width());
    EXPECT_EQ(r.Height(), f->Height());
    EXPECT_GT(r.Height(), 358 + 40) << "the caption is scaled too";
    EXPECT_TRUE(Inside(r, ScreenRect(FDisplay)));
    EXPECT_EQ(f->edittitle->BoundsRect(), plat::Bounds(24, 56, 578, 38));
    EXPECT_EQ(f->btncancel->BoundsRect(), plat::Bounds(452, 16, 150, 38));
    EXPECT_EQ(f->cbb1->SelColorText(), "Window Text");
    // Painted once its white body shows at the centre.
    EXPECT_TRUE(WaitFor(
        [&] { return TX11Screen().PixelAt(r.Left + r.Width() / 2, r.Top + r.Height() / 2) == 0xFFFFFF; }, 10000));
    f->edittitle->SetText("A watermark, typed: jpgqy");
    ExpectTextWhole(f->edittitle, f->edittitle->Text());
    ShotNow("scale_input_text_150");
    f->Hide();
}

// Hints at 150 % are drawn at 150 %: over the main window (a PUI tip) and
// over the text dialog's caption (the Kiv caption hint), each at least 1.5
// times the 16 pixels of a one-line 96-dpi tip, with text of that scale.
TEST_F(AppAt150, HintsAreDrawnAtTheDesktopsScale) {
    const auto point = [&](plat::TPoint P) {
        XTestFakeMotionEvent(FDisplay, -1, 5, 5, CurrentTime);
        XTestFakeMotionEvent(FDisplay, -1, P.X, P.Y, CurrentTime);
        XFlush(FDisplay);
    };
    const auto expectScaled = [&](plat::THintWindow* H, const char* AShot) {
        plat::TRect r;
        plat::GetWindowRect(H->Handle(), r);
        EXPECT_GE(r.Height(), 24) << AShot;
        EXPECT_LE(H->Font().Height(), -16) << AShot; // 11 pixels at 96 dpi
        EXPECT_DOUBLE_EQ(H->Scale(), 1.5) << AShot;
        EXPECT_TRUE(
            WaitFor([&] { return pallo_test::ScreenShowsWindow(FDisplay, plat::X11WindowOf(H->Handle())); }, 10000))
            << AShot;
        ShotNow(AShot);
    };
    point(Main()->BtnNews->ClientToScreen({Main()->BtnNews->Width() / 2, Main()->BtnNews->Height() / 2}));
    ASSERT_TRUE(WaitFor(
        [] { return pui::TUiHint::Current() && plat::IsWindowVisible(pui::TUiHint::Current()->Handle()); }, 10000))
        << "no tip over the news button";
    expectScaled(pui::TUiHint::Current(), "scale_hint_pui_150");

    app::TFrmInputText* f = app::InputTextForm();
    f->Show();
    plat::TRect r;
    ASSERT_TRUE(WaitFor([&] { return XRectOf(f->Caption(), r) && r.Width() > 1; }, 10000));
    // As its close button's hover shows it (the main form's caption hint
    // manager, which names the buttons, is not linked in this fixture).
    kiv::TKivStdForm* dd = f->dfrm1;
    const plat::TRect close = dd->Btn(dd->BtnCount() - 1)->BtnRect();
    dd->ActiveCaptionHint({close.Left + close.Width() / 2, close.Height()}, "Close");
    ASSERT_TRUE(WaitFor([&] { return dd->HintWnd() && plat::IsWindowVisible(dd->HintWnd()->Handle()); }, 10000))
        << "no caption hint";
    expectScaled(dd->HintWnd(), "scale_hint_kiv_150");
    f->Hide();
}

TEST_F(AppAt150, FeedbackFormIsLaidOutAtTheDesktopsScale) {
    ExpectFeedbackFormWhole(1.5, "scale_feedback_150");
}

TEST_F(AppAt200, FeedbackFormIsLaidOutAtTheDesktopsScale) {
    ExpectFeedbackFormWhole(2.0, "scale_feedback_200");
}

// A file whose path is 4,000 bytes long fails to load: the box naming it
// wraps the path, lies wholly on the screen, and its button takes a real click.
TEST_F(AppAt200, ABoxNamingALongPathKeepsOnTheScreen) {
    std::string folder = Dir + "media";
    while (folder.size() < 3900)
        folder += "/" + std::string(240, 'd');
    fs::create_directories(folder);
    const std::string file = folder + "/clip.mp4";
    std::ofstream(file) << "not a video";
    ASSERT_GE(file.size(), 3900u);

    plat::TRect box, ok;
    bool clicked = false;
    plat::HWND ticker =
        plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
    // The box is modal inside the loading window's loop: a timer acts there.
    plat::SetTimer(ticker, 1, 60, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
        if (clicked) return;
        pui::TUiMsgBox* shown = nullptr;
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount() && !shown; ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* b = dynamic_cast<pui::TUiMsgBox*>(host->Root); b && b->Form()->Modal() && b->GetVisible())
                    shown = b;
        if (!shown || !XRectOf(plat::GetWindowText(shown->GetWnd()), box) || box.Width() <= 1) return;
        pui::TUiButton* button = nullptr;
        for (pui::TUiControl* c : shown->Bottom()->Childs())
            button = dynamic_cast<pui::TUiButton*>(c);
        if (!button) return;
        const plat::TPoint tl = button->ClientToScreen({0, 0});
        const plat::TPoint br = button->ClientToScreen({button->Width(), button->Height()});
        ok = {tl.X, tl.Y, br.X, br.Y};
        ShotNow("scale_long_path_box_200");
        clicked = true;
        ClickOn(button);
    });
    DropOn(Main()->pages.at(app::WpVConvert), {file});
    const bool closed = WaitFor([&] { return clicked && plat::CurrentModalWindow() == nullptr; }, 30000);
    plat::KillTimer(ticker, 1);
    plat::DestroyWindow(ticker);
    ASSERT_TRUE(clicked) << "no box named the file";
    EXPECT_TRUE(closed) << "the box's button did not take the click";
    const plat::TRect screen = ScreenRect(FDisplay);
    EXPECT_TRUE(Inside(box, screen)) << box.Left << "," << box.Top << " " << box.Width() << "x" << box.Height();
    EXPECT_TRUE(Inside(ok, box));
    // The path wraps into a block rather than a line as wide as the path.
    EXPECT_GT(box.Height(), 400);
}

} // namespace
