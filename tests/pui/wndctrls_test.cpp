// Hosted VCL-host controls in a PUI tree (bounds, visibility, forwarded
// mouse) and the PUI-drawn time picker (fields, stepping, typing, limits and
// change notices).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/pui_test_root.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/wndctrls.h"

namespace {

// Drives controls through a 400 by 200 test root: each test places a child, sends input in root
// coordinates or calls the control directly, then reads back rectangles, recorded messages or the
// picker's value. A recording control stands in for the hosted window, so forwarding can be judged
// from what reached it. The picker tests build on the same fixture and count OnChange calls beside
// the time, which tells a real change from a step that had no effect. The constant's initializer
// pins the fonts during static initialization, ahead of the tests.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;
using pui::test::TUiTestRoot;

// A hosted control that records the messages reaching it.
class TRecorder : public TWinControl {
public:
    TRecorder() : TWinControl(nullptr) {}
    std::vector<TMessage> Got;
    void WndProc(TMessage& M) override {
        // Stored before the base handler runs, because M is passed by reference and handling may
        // alter it.
        Got.push_back(M);
        TWinControl::WndProc(M);
    }
};

class TRecordingHost : public TUiWinCtrol {
public:
    // The cast holds because GetWndCtrlClass below creates a TRecorder.
    TRecorder* Recorder() const { return static_cast<TRecorder*>(FWndCtrl.get()); }

protected:
    std::unique_ptr<TWinControl> GetWndCtrlClass() override { return std::make_unique<TRecorder>(); }
};

class PuiWndCtrls : public pui_test::TPuiWindowFixture {
protected:
    void SetUp() override {
        pui_test::TPuiWindowFixture::SetUp();
        Root = TUiTestRoot::Make(400, 200, 1.0f, Store);
    }
    // Reverse order of SetUp: the tree goes while the base fixture is still up.
    void TearDown() override {
        Root.reset();
        pui_test::TPuiWindowFixture::TearDown();
    }
    // Time of day in seconds, without the date. TDateTime is a fraction of a day, so 12:34:56 may
    // come out a hair under 45296; rounding keeps truncation from losing a second.
    static int Secs(TDateTime T) { return static_cast<int>(std::lround((T - std::floor(T)) * 86400.0)); }

    TUiPtr<TUiTestRoot> Root;
};

TEST_F(PuiWndCtrls, HostRectIsTheControlLessItsMargins) {
    auto* host = Root->NewChild<TRecordingHost>();
    host->SetBound(10, 20, 100, 24);
    const TRect r = host->HostRect();
    // One pixel in on each side: the control spans 10..110 by 20..44, so the host gets 11..109 by
    // 21..43.
    EXPECT_EQ(r, (TRect{11, 21, 109, 43}));
    EXPECT_EQ(host->WndCtrl()->BoundsRect(), r);
    EXPECT_EQ(r.Width(), 98);
    EXPECT_EQ(r.Height(), 22);
}

TEST_F(PuiWndCtrls, HiddenContainerKeepsTheHostedControlHidden) {
    auto* panel = Root->NewChild<TUiPanel>();
    panel->SetBound(0, 0, 200, 100);
    panel->SetVisible(false);
    auto* host = panel->NewChild<TRecordingHost>();
    host->SetBound(5, 5, 100, 24);
    // Called by hand so that the host looks at its container's visibility again; its own flag is
    // never changed here.
    host->ParentChanged();
    EXPECT_FALSE(host->WndCtrl()->Visible());
    panel->SetBound(0, 0, 220, 100); // laid out again while hidden
    host->ParentChanged();
    EXPECT_FALSE(host->WndCtrl()->Visible());
    panel->SetVisible(true);
    host->ParentChanged();
    EXPECT_TRUE(host->WndCtrl()->Visible());
}

TEST_F(PuiWndCtrls, MouseReachesThePuiControlAndThenTheHostedOne) {
    auto* host = Root->NewChild<TRecordingHost>();
    host->SetBound(10, 10, 100, 24);
    int moves = 0;
    host->OnMouseMove = [&](TObject*, TShiftState, int, int) { ++moves; };
    Root->MoveTo(30, 20);
    EXPECT_EQ(host->MouseStatus(), usOver);
    EXPECT_EQ(moves, 1);
    ASSERT_FALSE(host->Recorder()->Got.empty());
    // Refers into Got, so it is read before the click below appends messages and may move the
    // vector's storage.
    const TMessage& m = host->Recorder()->Got.back();
    EXPECT_EQ(m.Msg, WM_MOUSEMOVE);
    // The hosted control starts at (11, 11), margin included, so root point (30, 20) becomes (19,
    // 9).
    EXPECT_EQ(LOWORD(m.LParam), 19); // client pixels of the hosted control
    EXPECT_EQ(HIWORD(m.LParam), 9);
    Root->Click(30, 20);
    bool down = false, up = false;
    for (const TMessage& g : host->Recorder()->Got) {
        down = down || g.Msg == WM_LBUTTONDOWN;
        up = up || g.Msg == WM_LBUTTONUP;
    }
    EXPECT_TRUE(down && up);
    host->FDC = 77;
    EXPECT_EQ(host->WndCtrl()->Perform(WM_UI_GETDC), 77);
}

class PuiTimePicker : public PuiWndCtrls {
protected:
    void SetUp() override {
        PuiWndCtrls::SetUp();
        Picker = Root->NewChild<TUiDateTimePicker>();
        Picker->SetBound(10, 10, 120, 24);
        Picker->Picker().SetDateTime(EncodeDate(2026, 1, 2) + EncodeTime(12, 34, 56, 0));
        Picker->Picker().OnChange = [this](TObject*) { ++Changes; };
    }
    // Hides the base's static Secs, hence the qualified call.
    int Secs() const { return PuiWndCtrls::Secs(Picker->Picker().DateTime()); }
    // Index counts the separators too: in 12:34:56 the hours are 0, the minutes 2 and the seconds
    // 4. FieldRect is relative to the picker, so its left edge, 10, is added; y 20 lies inside its
    // 10..34.
    void ClickField(int Index) {
        const TRect f = Picker->FieldRect(Index);
        Root->Click(10 + (f.Left + f.Right) / 2, 20);
    }

    TUiDateTimePicker* Picker = nullptr;
    int Changes = 0;
};

TEST_F(PuiTimePicker, ShowsTheFormatAndNeverNotifiesForCode) {
    EXPECT_EQ(Picker->DisplayText(), u"12:34:56");
    Picker->Picker().SetTime(EncodeTime(7, 5, 0, 0));
    EXPECT_EQ(Picker->DisplayText(), u"07:05:00");
    // Quoted text is shown literally, and tt puts the hours on the 12-hour clock: 19:00 reads 7:0
    // PM.
    Picker->SetFormat("h:m 'at' tt");
    EXPECT_EQ(Picker->DisplayText(), u"7:5 at AM");
    Picker->Picker().SetTime(EncodeTime(19, 0, 0, 0));
    EXPECT_EQ(Picker->DisplayText(), u"7:0 at PM");
    EXPECT_EQ(Changes, 0);
}

TEST_F(PuiTimePicker, ClickAndArrowsSelectFieldsThatStepAndWrap) {
    ClickField(2); // the minutes
    EXPECT_EQ(Picker->SelectedField(), 2);
    EXPECT_TRUE(Picker->Focused());
    Root->Key(VK_UP);
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60 + 56);
    EXPECT_EQ(Changes, 1);
    Root->Key(VK_RIGHT);
    EXPECT_EQ(Picker->SelectedField(), 4);
    Root->Key(VK_RIGHT); // no field beyond the seconds
    EXPECT_EQ(Picker->SelectedField(), 4);
    for (int i = 0; i < 4; ++i)
        Root->Key(VK_UP); // 56 -> 0 without carrying into the minutes
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60);
    EXPECT_EQ(Changes, 5);
    Root->Key(VK_DOWN);
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60 + 59);
    // One wheel notch towards the user steps down like VK_DOWN.
    Root->Wheel(-120, 20, 20);
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60 + 58);
    // The step buttons.
    const TRect up = Picker->UpButtonRect();
    Root->Click(10 + (up.Left + up.Right) / 2, 10 + (up.Top + up.Bottom) / 2);
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60 + 59);
    const TRect down = Picker->DownButtonRect();
    Root->Click(10 + (down.Left + down.Right) / 2, 10 + (down.Top + down.Bottom) / 2);
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60 + 58);
    // Five so far, then one each for the down key, the wheel and the two buttons; moving between
    // fields adds none.
    EXPECT_EQ(Changes, 9);
    Root->Key(VK_LEFT);
    Root->Key(VK_LEFT);
    EXPECT_EQ(Picker->SelectedField(), 0);
    Root->Key(VK_DOWN);
    EXPECT_EQ(Secs() / 3600, 11);
    // The date part never changes.
    EXPECT_EQ(std::floor(Picker->Picker().DateTime()), EncodeDate(2026, 1, 2));
}

TEST_F(PuiTimePicker, DigitsTypeIntoTheSelectedField) {
    ClickField(2);
    Root->Char(u'4');
    EXPECT_EQ(Secs() / 60 % 60, 4);
    Root->Char(u'5');
    EXPECT_EQ(Secs() / 60 % 60, 45);
    // The field already holds two digits, so 7 starts a new entry.
    Root->Char(u'7');
    EXPECT_EQ(Secs() / 60 % 60, 7);
    Root->Char(u'9'); // 79 is no minute: a fresh 9
    EXPECT_EQ(Secs() / 60 % 60, 9);
    // Each digit notifies at once, without waiting for a second one.
    EXPECT_EQ(Changes, 4);
}

TEST_F(PuiTimePicker, ValueStaysWithinTheLimits) {
    const TDateTime day = EncodeDate(2026, 1, 2);
    // The limits carry date and time together, so they bound the whole value, not the minutes
    // field alone.
    Picker->Picker().MaxDate = day + EncodeTime(12, 36, 0, 0);
    Picker->Picker().MinDate = day + EncodeTime(12, 30, 0, 0);
    ClickField(2);
    Root->Key(VK_UP);
    EXPECT_EQ(Secs(), 12 * 3600 + 35 * 60 + 56);
    Root->Key(VK_UP);
    // The step would give 12:36:56, past the maximum, so the value lands on the limit and loses
    // its seconds. It still differs from 12:35:56, so it counts as a change.
    EXPECT_EQ(Secs(), 12 * 3600 + 36 * 60);
    EXPECT_EQ(Changes, 2);
    Root->Key(VK_UP); // clamped to where it already is: no change
    EXPECT_EQ(Changes, 2);
    Root->Key(VK_LEFT);
    Root->Key(VK_LEFT);
    Root->Key(VK_DOWN);
    // One hour down from 12:36:00 is 11:36:00, below the minimum, so the value is raised to
    // 12:30:00.
    EXPECT_EQ(Secs(), 12 * 3600 + 30 * 60);
}

} // namespace
