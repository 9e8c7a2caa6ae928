// The DD form decorator on the SDL back end under a real X server: a form
// built like the feedback dialog shows, moves by its caption and closes by
// its close button.
#include <cstdlib>
#include <string>

#include "platform/vcl/controls.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/utils.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"
#include <X11/Xutil.h>

namespace {

using namespace plat;

class TMarkControl : public kiv::TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        kiv::FillFrameRectAlpha(*Dst, R, clRed, true, A, 1.0);
    }
};

class KivDDFormX11 : public test_support::TVclX11Fixture {
protected:
    TColor ScreenColor(int X, int Y) {
        XImage* image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), X, Y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return clNone;
        uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return static_cast<TColor>(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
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
    EXPECT_EQ(dd->Shadow(), TRect(0, 0, 0, 0));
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

} // namespace
