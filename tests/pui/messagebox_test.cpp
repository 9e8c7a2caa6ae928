// The message box on the headless window layer, driven by injected clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/image_file.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/messagebox.h"

namespace {

// Runs message boxes through their own modal loop. MsgDlg blocks until the box is answered, so an
// idle hook set on the headless backend acts from inside the loop: it injects clicks or keys, or
// reads the box's state and pixels. Run wraps this for clicks, taking one scripted step per idle
// call, while the key and focus tests set their own hook. What a test needs from the open box is
// mostly stored in locals within a step and checked once MsgDlg has returned.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

class PuiMsgBox : public pui_test::TPuiWindowFixture {
protected:
    void SetUp() override {
        pui_test::TPuiWindowFixture::SetUp();
        Box.reset(TUiControl::Create<TUiMsgBox>());
    }
    void TearDown() override {
        // Released in the reverse order of SetUp, so the box never outlives the fixture state it
        // was created under.
        Box.reset();
        pui_test::TPuiWindowFixture::TearDown();
    }

    // Searches the button strip by the caption shown, skipping children that are not buttons. It
    // gives null when none matches, which Run takes as the end of the script.
    TUiButton* ButtonOf(const std::string& Caption) {
        for (TUiControl* c : Box->Bottom()->Childs())
            if (auto* b = dynamic_cast<TUiButton*>(c); b && b->Caption() == Caption) return b;
        return nullptr;
    }
    // Sorts by left edge, so the result is the order seen on screen, whatever order the children
    // were added in. The cast is unchecked: each child of the strip must be a TUiButton.
    std::vector<std::string> Captions() {
        std::vector<std::pair<int, std::string>> at;
        for (TUiControl* c : Box->Bottom()->Childs())
            at.emplace_back(c->Left(), static_cast<TUiButton*>(c)->Caption());
        std::sort(at.begin(), at.end());
        std::vector<std::string> out;
        for (auto& [x, s] : at)
            out.push_back(s);
        return out;
    }
    void ClickAt(TUiControl* C) {
        // The centre is worked out before any input goes in, and C is not touched again, so the
        // click may change or close the box.
        const TPoint p = C->ClientToScreen({C->Width() / 2, C->Height() / 2});
        // The move comes first, so the pointer is already over the control when the press arrives.
        for (auto kind : {TInputKind::MouseMove, TInputKind::MouseDown, TInputKind::MouseUp}) {
            TInputRecord r = InputRecord(kind, Box->GetWnd());
            r.Pos = p;
            Backend().Inject(r);
        }
    }
    // Runs MsgDlg; each time the modal loop idles the next step runs (it
    // returns the control to click, or null to stop acting).
    int Run(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
            std::vector<std::function<TUiControl*()>> Steps) {
        size_t next = 0;
        Backend().SetIdleHook([&, Steps] {
            if (next >= Steps.size()) return false;
            // The index moves on before the step runs, so no step is run twice. A click that
            // leaves the box open leads to the next step on a later idle call.
            TUiControl* c = Steps[next++]();
            if (c) ClickAt(c);
            return c != nullptr;
        });
        return Box->MsgDlg(Text, Type, Buttons, mbOK);
    }

    TUiPtr<TUiMsgBox> Box;
};

// Themed as the application does it; the picture is taken while the box is up.
TEST_F(PuiMsgBox, TheWholeBoxIsPaintedAndHasAnEdge) {
    Box->Background()->SetResindex("dialogbackground");
    Box->Bottom()->Background()->SetResindex("dialogBottom");
    TBitmap32 pic;
    Run("Saved.", mtInformation, {mbOK}, {[&]() -> TUiControl* {
            if (const TBitmap32* p = Backend().LastPicture(Box->GetWnd())) pic.Assign(*p);
            return ButtonOf("OK");
        }});
    // Without a picture the loops below would visit no pixels, and the count of bare ones would
    // pass at 0.
    ASSERT_FALSE(pic.Empty());
    SavePngToFile(pic, "pui_msgbox_picture.png");
    // Counts pixels whose top byte, the alpha, is not 255, that is, places the painting left
    // see-through.
    int bare = 0;
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x)
            if ((pic.Pixel(x, y) >> 24) != 255) ++bare;
    EXPECT_EQ(bare, 0);
    // The button strip carries its own ground beside the buttons.
    const TBitmap32& buf = Box->WindowCanvas()->Buffer();
    // Samples a point 10 pixels in from the left and 10 up from the bottom, each bitmap measured
    // by its own height, so the window's picture must agree with its canvas there.
    EXPECT_EQ(pic.Pixel(10, pic.Height() - 10), buf.Pixel(10, buf.Height() - 10));
    EXPECT_EQ(pic.Pixel(10, pic.Height() - 10), 0xFFF8F9FBu);
    // Drawn without a shadow, the box has a one-pixel edge all round.
    const TColor32 edge = Color32(clWindowFrame);
    const int w = pic.Width(), h = pic.Height();
    // The middle of each side and two opposite corners, so an edge missing on one side is caught.
    for (const TPoint p : {TPoint{w / 2, 0}, TPoint{0, h / 2}, TPoint{w - 1, h / 2}, TPoint{w / 2, h - 1},
                           TPoint{0, h - 1}, TPoint{w - 1, 0}})
        EXPECT_EQ(pic.Pixel(p.X, p.Y), edge) << p.X << "," << p.Y;
    // One pixel further in the colour must differ, or a thicker frame or a box filled with the
    // edge colour would pass too.
    EXPECT_NE(pic.Pixel(1, h / 2), edge);
}

TEST_F(PuiMsgBox, YesNoCancelInOrderAndNoReturnsSeven) {
    int width = 0;
    std::vector<std::string> order;
    const int r = Run("Save the changes?", mtConfirmation, {mbYes, mbNo, mbCancel}, {[&]() -> TUiControl* {
                          width = Box->Width();
                          order = Captions();
                          return ButtonOf("No");
                      }});
    EXPECT_EQ(r, mrNo);
    EXPECT_EQ(width, 354);
    EXPECT_EQ(order, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    EXPECT_EQ(Box->CaptionCtrl()->Caption(), "Confirm");
    EXPECT_TRUE(Box->Icon()->HasLogo(mtConfirmation));
    // The last button ends 6 pixels short of the box's right side, at 348 for the width of 354.
    EXPECT_EQ(ButtonOf("Cancel")->Right(), Box->Width() - 6);
    EXPECT_EQ(ButtonOf("Yes")->Width(), 98);
}

// Keys answer a box: Enter its default button (the focused one), Escape its
// cancel one, Tab and Shift+Tab move the focus along the buttons, wrapping.
TEST_F(PuiMsgBox, KeysAnswerTheBox) {
    // NoFocus is not a key: it clears the box's focused control between key presses.
    enum TKey { Enter, Escape, Tab, ShiftTab, NoFocus };
    struct TCase {
        const char* Name;
        TMsgDlgButtons Buttons;
        std::vector<TKey> Keys;
        int Want;
    };
    // Focus starts on Yes in the Yes/No cases, so Tab, Tab, Enter goes Yes, No, Yes and gives
    // mrYes. After NoFocus the first Tab only lands on the default, so two Tabs end on No.
    const TCase cases[] = {
        {"Yes/No: Escape says No", {mbYes, mbNo}, {Escape}, mrNo},
        {"Yes/No: Enter says Yes", {mbYes, mbNo}, {Enter}, mrYes},
        {"Yes/No: Tab, Enter says No", {mbYes, mbNo}, {Tab, Enter}, mrNo},
        {"Yes/No: Tab twice comes round to Yes", {mbYes, mbNo}, {Tab, Tab, Enter}, mrYes},
        {"Yes/No: Shift+Tab goes back round to No", {mbYes, mbNo}, {ShiftTab, Enter}, mrNo},
        {"Yes/No/Cancel: Escape cancels", {mbYes, mbNo, mbCancel}, {Escape}, mrCancel},
        {"OK: Enter", {mbOK}, {Enter}, mrOk},
        {"OK: Escape", {mbOK}, {Escape}, mrOk},
        {"OK and Help: Enter takes OK", {mbOK, mbHelp}, {Enter}, mrOk},
        {"Abort/Retry/Ignore: Enter retries", {mbAbort, mbRetry, mbIgnore}, {Enter}, mrRetry},
        {"Abort/Retry/Ignore: Escape closes as the title's close", {mbAbort, mbRetry, mbIgnore}, {Escape}, mrCancel},
        // As when the window lost the keyboard and its tree the focused button.
        {"no button focused: Enter takes the default", {mbYes, mbNo}, {Tab, NoFocus, Enter}, mrYes},
        {"no button focused: Tab goes to the default", {mbYes, mbNo}, {NoFocus, Tab, Tab, Enter}, mrNo},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new box for each case, so focus moved by the keys of one case cannot carry into the
        // next.
        Box.reset(TUiControl::Create<TUiMsgBox>());
        size_t next = 0;
        const auto key = [this](UINT Vk, uint32_t Mods) {
            for (auto kind : {TInputKind::KeyDown, TInputKind::KeyUp}) {
                TInputRecord r = InputRecord(kind, Box->GetWnd());
                r.VirtualKey = Vk;
                r.Modifiers = Mods;
                Backend().Inject(r);
            }
        };
        Backend().SetIdleHook([&] {
            if (next >= c.Keys.size()) return false;
            const HWND wnd = Box->GetWnd();
            switch (c.Keys[next++]) {
            case Enter: key(VK_RETURN, 0); break;
            case Escape: key(VK_ESCAPE, 0); break;
            case Tab: key(VK_TAB, 0); break;
            // Shift goes down before Tab and up after it, as on a keyboard. The Tab records carry
            // the modifier as well, and the release of Shift carries none, since it is no longer
            // held.
            case ShiftTab: {
                TInputRecord shift = InputRecord(TInputKind::KeyDown, wnd);
                shift.VirtualKey = VK_SHIFT;
                shift.Modifiers = kModShift;
                Backend().Inject(shift);
                key(VK_TAB, kModShift);
                shift.Kind = TInputKind::KeyUp;
                shift.Modifiers = 0;
                Backend().Inject(shift);
                break;
            }
            case NoFocus: Box->SetFocus(nullptr); break;
            }
            // One key per idle call, so the modal loop can handle it before the next one is sent.
            return true;
        });
        // The last argument stays mbOK even for sets without an OK button; Enter is then expected
        // to give Yes or Retry.
        EXPECT_EQ(Box->MsgDlg("Delete this item?", mtConfirmation, c.Buttons, mbOK), c.Want);
        // The hook refers to locals of this pass of the loop, so it is removed before they go.
        Backend().SetIdleHook(nullptr);
    }
}

// The focused button shows it: Tab moves the focus look from Yes to No.
TEST_F(PuiMsgBox, TheFocusedButtonShowsIt) {
    // The button's pixels in the box's last picture.
    using TPixels = std::vector<TColor32>;
    const auto shot = [&](TUiButton* B) {
        TPixels part;
        const TBitmap32* pic = Backend().LastPicture(Box->GetWnd());
        if (!pic) return part;
        // ClientToScreen gives screen points, but the picture starts at the window's corner, so
        // the window's position is taken off: with the window at (100, 50), screen point (110, 60)
        // is picture pixel (10, 10).
        const TPoint tl = B->ClientToScreen({0, 0}), br = B->ClientToScreen({B->Width(), B->Height()});
        TRect wr;
        GetWindowRect(Box->GetWnd(), wr);
        for (int y = tl.Y; y < br.Y; ++y)
            for (int x = tl.X; x < br.X; ++x)
                part.push_back(pic->Pixel(x - wr.Left, y - wr.Top));
        return part;
    };
    TPixels yesFocused, noPlain, yesPlain, noFocused;
    bool focusMoved = false;
    int step = 0;
    Backend().SetIdleHook([&] {
        // The pictures before and after Tab need separate idle calls, because the box is repainted
        // only once the hook has returned to the loop.
        switch (step++) {
        case 0:
            yesFocused = shot(ButtonOf("Yes"));
            noPlain = shot(ButtonOf("No"));
            for (auto kind : {TInputKind::KeyDown, TInputKind::KeyUp}) {
                TInputRecord r = InputRecord(kind, Box->GetWnd());
                r.VirtualKey = VK_TAB;
                Backend().Inject(r);
            }
            return true;
        case 1:
            focusMoved = Box->FocusedCtrl() == ButtonOf("No");
            yesPlain = shot(ButtonOf("Yes"));
            noFocused = shot(ButtonOf("No"));
            // Ends the modal loop directly, with no further input; the result itself is not
            // checked here.
            Box->Form()->SetModalResult(mrNo);
            return true;
        default: return false;
        }
    });
    Box->MsgDlg("Delete this item?", mtConfirmation, {mbYes, mbNo}, mbOK);
    Backend().SetIdleHook(nullptr);
    EXPECT_TRUE(focusMoved);
    // Sizes are settled first, since vectors of different lengths would count as unequal and pass
    // the look checks without comparing a pixel.
    ASSERT_FALSE(yesFocused.empty());
    ASSERT_EQ(yesFocused.size(), yesPlain.size());
    ASSERT_EQ(noFocused.size(), noPlain.size());
    EXPECT_NE(yesFocused, yesPlain) << "Yes looks the same focused and not";
    EXPECT_NE(noFocused, noPlain) << "No looks the same focused and not";
}

TEST_F(PuiMsgBox, OneButtonKeepsTheWidthAndHelpKeepsItOpen) {
    int width = 0;
    bool openAfterHelp = false;
    const int r = Run("Done.", mtInformation, {mbOK, mbHelp},
                      {[&]() -> TUiControl* {
                           width = Box->Width();
                           return ButtonOf("Help");
                       },
                       [&]() -> TUiControl* {
                           // Runs only if the loop is still going after Help was clicked; had Help
                           // closed the box, the flag would stay false.
                           openAfterHelp = Box->Visible() && Box->Form()->Modal();
                           return ButtonOf("OK");
                       }});
    EXPECT_EQ(r, mrOk);
    EXPECT_EQ(width, 300);
    EXPECT_TRUE(openAfterHelp);
}

TEST_F(PuiMsgBox, TitleCloseReturnsCancel) {
    const int r =
        Run("Closing", mtWarning, {mbYes, mbNo}, {[&]() -> TUiControl* { return Box->CaptionCtrl()->BtnClose(); }});
    // The set has no Cancel button, yet the title's close gives mrCancel and not the result of No.
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(Box->CaptionCtrl()->Caption(), "Warning");
    EXPECT_FALSE(Box->CaptionCtrl()->BtnMax()->Visible());
    EXPECT_FALSE(Box->CaptionCtrl()->BtnMin()->Visible());
}

TEST_F(PuiMsgBox, CustomTypeHasNoIconAndNoTitle) {
    Run("Plain", mtCustom, {mbOK}, {[&]() -> TUiControl* { return ButtonOf("OK"); }});
    EXPECT_EQ(Box->CaptionCtrl()->Caption(), "");
    EXPECT_FALSE(Box->Icon()->HasLogo(mtCustom));
    EXPECT_EQ(Box->Icon()->DlgType, mtCustom);
}

TEST_F(PuiMsgBox, ReplacedCaptionShowsNextTime) {
    const std::string old = MsgDlgButtonCaptions[mbOK];
    // The box already exists from SetUp, so finding "Fine" shows that captions are read when
    // MsgDlg is called. The table is shared by all boxes, so the old text is put back before the
    // check.
    MsgDlgButtonCaptions[mbOK] = "Fine";
    TUiControl* found = nullptr;
    Run("Again", mtInformation, {mbOK}, {[&]() -> TUiControl* { return found = ButtonOf("Fine"); }});
    MsgDlgButtonCaptions[mbOK] = old;
    EXPECT_NE(found, nullptr);
}

TEST_F(PuiMsgBox, LongTextGrowsTheBox) {
    const std::string text(40, 'x');
    std::string long_text;
    for (int i = 0; i < 30; ++i)
        long_text += "many words in one long message ";
    int shortW = 0, shortH = 0, longW = 0, longH = 0;
    Run(text, mtInformation, {mbOK}, {[&]() -> TUiControl* {
            shortW = Box->Width();
            shortH = Box->Height();
            return ButtonOf("OK");
        }});
    // A new box, so the long text is not measured in one already sized for the short text.
    Box.reset(TUiControl::Create<TUiMsgBox>());
    Run(long_text, mtInformation, {mbOK}, {[&]() -> TUiControl* {
            longW = Box->Width();
            longH = Box->Height();
            return ButtonOf("OK");
        }});
    EXPECT_EQ(shortW, 300);
    EXPECT_EQ(shortH, 180);
    EXPECT_GT(longW, 300);
    EXPECT_GT(longH, 180);
    // The block is wider than high, near the golden ratio.
    EXPECT_GT(Box->Message()->Width(), Box->Message()->Height());
}

// A message naming a 4,000-byte path, or a text too long for any screen,
// wraps inside a box that lies wholly on its monitor with its button on it.
TEST_F(PuiMsgBox, LongPathsAndTextsStayOnTheScreen) {
    // Each pass adds 100 bytes, so 40 passes make 4,000 and the file name brings it to 4,009.
    // There is no space to wrap at.
    std::string path;
    while (path.size() < 4000)
        path += "/" + std::string(99, 'p');
    path += "/clip.mp4";
    std::string huge;
    for (int i = 0; i < 3000; ++i)
        huge += "every word of a message that no screen can hold ";
    const struct {
        const char* Name;
        int Dpi, ScreenW, ScreenH;
        std::string Text;
    } cases[] = {
        {"path at 100 %", 96, 1280, 1024, "Failed to load file: " + path},
        {"path at 200 %", 192, 2560, 1600, "Failed to load file: " + path},
        {"path at 150 %", 144, 1280, 1024, "Failed to load file: " + path},
        {"text taller than the screen", 96, 1280, 1024, huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set before the box is created, so the box is built for this case's scale and screen
        // size.
        SetMonitor(c.Dpi, c.ScreenW, c.ScreenH);
        Box.reset(TUiControl::Create<TUiMsgBox>());
        // The work area is the screen less 40 pixels at the bottom, the same at each scale: 1024
        // high leaves 984.
        const TRect wa{0, 0, c.ScreenW, c.ScreenH - 40};
        TRect box, ok;
        Run(c.Text, mtError, {mbOK}, {[&]() -> TUiControl* {
                GetWindowRect(Box->GetWnd(), box);
                TUiButton* b = ButtonOf("OK");
                const TPoint tl = b->ClientToScreen({0, 0}), br = b->ClientToScreen({b->Width(), b->Height()});
                ok = {tl.X, tl.Y, br.X, br.Y};
                if (c.Dpi == 96 && c.Text != huge)
                    if (const TBitmap32* pic = Backend().LastPicture(Box->GetWnd()))
                        SavePngToFile(*pic, "long_path_box.png");
                return b;
            }});
        // The intersection equals the box only when the box lies wholly inside the work area. A
        // box reaching down to 1000 would be cut to 984 and differ.
        EXPECT_EQ(IntersectRect(box, wa), box)
            << box.Left << "," << box.Top << " " << box.Width() << "x" << box.Height();
        // Checked apart from the box, as a box held to the screen could still have its button
        // pushed out of sight by the text.
        EXPECT_EQ(IntersectRect(ok, wa), ok);
        // The text fills the width it was given rather than a sliver of it.
        EXPECT_GT(box.Width(), c.ScreenW / 3);
    }
}

} // namespace
