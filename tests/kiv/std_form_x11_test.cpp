// The standard form decorator on the SDL back end under a real X server:
// the caption strip, title and buttons on the screen, xdotool drags that
// move the window by its caption and size it by its right edge within its
// limits, a caption button's hint, the close button, the snapshot, and a
// docked form's caption strip in its site.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/color.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/std_form.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"
#include <X11/Xutil.h>

namespace {

using namespace plat;

// TColor keeps red in the low byte, so this value is red 0x40, green 0x70, blue 0xC0.
constexpr TColor kCaption = 0x00C07040; // a blue caption strip
constexpr TColor kClient = 0x0040C0F0;  // an amber client

// The helpers read the X server's root window and the window's own rectangle, so the tests judge
// what is really on the screen, not what the form believes about itself.
class KivStdFormX11 : public test_support::TVclX11Fixture {
protected:
    // Pixels of a screen rectangle that are not the caption's colour (text, glyphs).
    int Drawn(const TRect& R) {
        // The grab is from the root window, so R is in screen coordinates and anything lying over
        // the form is counted too. R has to lie within the screen, or X refuses the request.
        XImage* image =
            XGetImage(FDisplay, DefaultRootWindow(FDisplay), R.Left, R.Top, R.Width(), R.Height(), AllPlanes, ZPixmap);
        // A failed grab counts as nothing drawn, which makes the callers' greater-than checks fail
        // instead of passing by accident.
        if (!image) return 0;
        int n = 0;
        for (int y = 0; y < R.Height(); ++y)
            for (int x = 0; x < R.Width(); ++x) {
                // The match is exact, so the blended edge pixels of smoothed text count as drawn
                // as well.
                if (ColorOfPixel(XGetPixel(image, x, y)) != kCaption) ++n;
            }
        XDestroyImage(image);
        return n;
    }
    // The calling thread is blocked until xdotool exits, so a whole drag has been sent before the
    // test goes on. The callers therefore poll with WaitFor for its effect.
    static bool Xdo(const std::string& Args) { return std::system(("xdotool " + Args).c_str()) == 0; }
    // The condition never holds, so WaitFor runs for its full time; this gives painting a chance
    // to finish where there is no single state to wait for.
    void Settle(int Ms = 200) {
        WaitFor([] { return false; }, Ms);
    }
    // Takes a picture only when the variable names an output path. The command's result is
    // ignored, so a machine without the import tool still runs the test.
    void Shot(const char* Env) {
        if (const char* shot = std::getenv(Env))
            std::system(("import -window root '" + std::string(shot) + "'").c_str());
    }
    TRect WindowRect(TForm* F) {
        TRect r;
        GetWindowRect(F->Handle(), r);
        return r;
    }
};

// The steps build on one another: the drag fixes the position that the sizing starts from, the
// sizing moves the close button, and the final click uses the pointer as the hover left it.
TEST_F(KivStdFormX11, DecoratedFormShowsMovesSizesHintsAndCloses) {
    auto cm = std::make_unique<kiv::TKivColorManager>(nullptr);
    cm->Caption()->SetNormal(kCaption);
    cm->Caption()->SetActive(kCaption);
    cm->Form()->SetMain(kClient);
    auto hm = std::make_unique<kiv::TKivCaptionHintManager>(nullptr);
    hm->FormBtnHintSet().SetClose("Close");
    auto* form = new TForm(Application);
    form->SetBoundsRect({100, 80, 100 + 420, 80 + 260});
    auto* dd = new kiv::TKivStdForm(form);
    dd->SetColorManaer(cm.get());
    dd->SetCaptionHintManagerLink(hm.get());
    dd->SetCaption("Standard form");
    dd->CaptionSet().Font().SetName("DejaVu Sans");
    dd->CaptionSet().Font().SetSize(10);
    // The form starts 420 wide, so the limits leave it 100 pixels to grow before MaxWidth stops
    // it.
    dd->FixSize().MinWidth = 300;
    dd->FixSize().MaxWidth = 520;
    // No form file is streamed here, so Loaded is called by hand, after the properties are set and
    // before the form is shown.
    dd->Loaded();
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));
    Settle(300);

    // No window-manager frame: the window starts with our caption strip.
    TRect r = WindowRect(form);
    // The asked height was 260, but the window is 372 - 80 = 292 high: the decorator adds its 32
    // pixel caption strip and leaves the width at 420.
    EXPECT_EQ(r, (TRect{100, 80, 520, 372}));
    EXPECT_TRUE(SDL_GetWindowFlags(SdlOf(form->Handle())) & SDL_WINDOW_BORDERLESS);
    EXPECT_EQ(ScreenColor(r.Left + 200, r.Top + 16), kCaption) << "caption strip";
    EXPECT_EQ(ScreenColor(r.Left + 200, r.Top + 150), kClient) << "client";
    // The decorator gives its rectangles relative to the window, so they are shifted by the
    // window's corner before the screen is read.
    const TRect title = dd->TitleRect().Offset(r.Left, r.Top);
    EXPECT_GT(Drawn(title), 10) << "title text";
    const TRect close = dd->Btn(5)->BtnRect().Offset(r.Left, r.Top);
    EXPECT_GT(Drawn(close), 5) << "close glyph";
    const TRect min = dd->Btn(2)->BtnRect().Offset(r.Left, r.Top);
    EXPECT_GT(Drawn(min), 3) << "minimise glyph";
    Shot("PALLO_KIV_STDFORM_SHOT");

    // Drag by the caption.
    ASSERT_TRUE(Xdo("mousemove 300 96 mousedown 1 mousemove 320 106 mousemove 360 126 mouseup 1"));
    // The button goes down at (300, 96), 16 pixels below the window's top and so in the strip, and
    // comes up at (360, 126). That is 60 right and 30 down, taking the corner from (100, 80) to
    // (160, 110).
    EXPECT_TRUE(WaitFor([&] {
        TRect w = WindowRect(form);
        return w.Left == 160 && w.Top == 110;
    })) << "the caption drag did not move the window";
    r = WindowRect(form);
    // The form's stored bounds must have followed the move, not just the X window.
    EXPECT_EQ(form->BoundsRect(), r);

    // Size by the right edge: the width stops at MaxWidth.
    ASSERT_TRUE(Xdo("mousemove " + std::to_string(r.Right - 2) + " " + std::to_string(r.Top + 150) +
                    " mousedown 1 mousemove " + std::to_string(r.Right + 60) + " " + std::to_string(r.Top + 150) +
                    " mousemove " + std::to_string(r.Right + 300) + " " + std::to_string(r.Top + 150) + " mouseup 1"));
    // The right edge is at 580 and the pointer ends 300 pixels beyond it, which would make the
    // form about 720 wide without the limit.
    EXPECT_TRUE(WaitFor([&] { return WindowRect(form).Width() == 520; })) << WindowRect(form).Width();
    r = WindowRect(form);
    // Only the right edge may move; a clamp that shifted the left edge would show here.
    EXPECT_EQ(r.Left, 160);
    Settle(200);
    // The right edge is now 160 + 520 = 680, so this column is 580, the first one past the old
    // width. It has the client colour only if the new area was painted.
    EXPECT_EQ(ScreenColor(r.Right - 100, r.Top + 150), kClient) << "the client follows the new size";

    // Hover the close button: its hint shows half a second later.
    const TRect closeNow = dd->Btn(5)->BtnRect().Offset(r.Left, r.Top);
    // The pointer is first taken outside the window, so that the next move is a fresh entry into
    // the button.
    ASSERT_TRUE(Xdo("mousemove 5 5"));
    Settle(100);
    ASSERT_TRUE(Xdo("mousemove " + std::to_string(closeNow.Left + 20) + " " + std::to_string(closeNow.Top + 15)));
    ASSERT_TRUE(WaitFor([&] { return dd->HintWnd() && IsWindowVisible(dd->HintWnd()->Handle()); }, 2000))
        << "no caption hint";
    EXPECT_EQ(dd->HintWnd()->HintText(), "Close");
    Settle(200);
    Shot("PALLO_KIV_STDFORM_HINT_SHOT");

    // The close button closes it.
    ASSERT_TRUE(Xdo("click 1"));
    // The click carries no position: the pointer still rests on the close button from the hover.
    EXPECT_TRUE(WaitFor([&] { return !form->Visible(); })) << "the close button did not close the form";
}

TEST_F(KivStdFormX11, SnapshotOfAPlainClientGivesItsColour) {
    auto* form = new TForm(Application);
    form->SetBoundsRect({200, 150, 200 + 300, 150 + 200});
    auto* dd = new kiv::TKivStdForm(form);
    // There is no colour manager in this test, so the client colour comes from the event alone.
    dd->OnFormGetColor = [](TObject*, TColor& C) { C = kClient; };
    dd->Loaded();
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));
    Settle(300);
    TBitmap32 shot;
    dd->GetFormSnapShot(&shot);
    ASSERT_EQ(shot.Width(), form->Width());
    ASSERT_EQ(shot.Height(), form->Height());
    // The snapshot includes the caption strip: 32 skips it, and 100 more lands well inside the
    // client.
    const TColor32 c = shot.Pixel(150, 32 + 100);
    // Color32 turns the TColor byte order into that of the bitmap; the mask leaves alpha out of
    // the comparison.
    EXPECT_EQ(c & 0xFFFFFF, Color32(kClient) & 0xFFFFFF);
}

TEST_F(KivStdFormX11, DockedFormShowsItsCaptionStripInTheSiteAndADoubleClickThereUndocks) {
    auto* main = new TForm(Application);
    main->SetBoundsRect({40, 40, 40 + 640, 40 + 420});
    Application->SetMainForm(main);
    auto* site = new kiv::TKivPanel(main);
    site->SetBoundsRect({20, 20, 20 + 320, 20 + 260});
    site->SetDockSite(true);
    site->SetParent(main);
    main->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(main->Handle()) && SdlOf(main->Handle()); }));

    auto cm = std::make_unique<kiv::TKivColorManager>(nullptr);
    cm->Caption()->SetNormal(kCaption);
    cm->Caption()->SetActive(kCaption);
    cm->Form()->SetMain(kClient);
    auto* form = new TForm(Application);
    form->SetBoundsRect({400, 300, 400 + 300, 300 + 200});
    auto* dd = new kiv::TKivStdForm(form);
    dd->SetColorManaer(cm.get());
    dd->SetCanDock(true);
    dd->Loaded();
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(form->Handle()) && SdlOf(form->Handle()); }));

    // Kept from before docking, because undocking has to bring back exactly these bounds.
    const TRect floating = form->BoundsRect();
    ASSERT_TRUE(dd->DockForm(site));
    const int top = form->DockFrameTop();
    ASSERT_GT(top, 0);
    // The panel is 320 wide, so x = 160 is its middle, away from the buttons at the strip's end.
    // One point lies 3 pixels into the strip, the other 40 pixels below it.
    const TPoint strip = site->ClientToScreen({160, 3});
    const TPoint client = site->ClientToScreen({160, top + 40});
    EXPECT_TRUE(WaitFor(
        [&] { return ScreenColor(strip.X, strip.Y) == kCaption && ScreenColor(client.X, client.Y) == kClient; }));
    Shot("PALLO_SHOT_STD_DOCKED");

    const TPoint at = site->ClientToScreen({160, top / 2});
    // Two clicks at the same point, with no wait between them, make the double click.
    Click(at.X, at.Y);
    Click(at.X, at.Y);
    EXPECT_TRUE(WaitFor([&] { return !form->HostDockSite() && IsWindowVisible(form->Handle()); }));
    EXPECT_EQ(site->DockState(), kiv::FdkNone);
    EXPECT_EQ(form->BoundsRect(), floating);
}

} // namespace
