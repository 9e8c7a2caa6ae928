// PUI forms and the message box on the SDL back end under a real X server.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/rtl/classes.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/hint.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/resource.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

class PuiX11 : public test_support::TVclX11Fixture {
protected:
    void SetUp() override {
        test_support::TVclX11Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        FOwner = std::make_unique<TComponent>(nullptr);
        UiLoadThemeFolder(FOwner.get(), PALLO_THEME_DIR);
    }
    void TearDown() override {
        TUiHint::CancelHint();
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
        if (!b || !IsWindowVisible(b) || !SdlOf(b)) return;
        if (++step == 4) {
            GetWindowRect(form->GetWnd(), formRect);
            GetWindowRect(b, boxRect);
            auto order = TopLevelWindows();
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
    KillTimer(nullptr, timer);
    EXPECT_EQ(r, mrOk);
    EXPECT_TRUE(above) << "the message box is not above its form";
    // Centred over the form.
    EXPECT_NEAR((boxRect.Left + boxRect.Right) / 2, (formRect.Left + formRect.Right) / 2, 2);
    EXPECT_NEAR((boxRect.Top + boxRect.Bottom) / 2, (formRect.Top + formRect.Bottom) / 2, 2);
    EXPECT_FALSE(IsWindowVisible(box->GetWnd()));
}

} // namespace
