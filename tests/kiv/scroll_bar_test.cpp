// The skinless scroll bar on the headless VCL host: geometry, the range
// writes, keys, wheel, the drag and the repeat on the manual timer clock.
#include "ui/KivUI/scroll_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"
#include "platform/window/window.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/KivUI/color_manager.h"

using namespace kiv;
using namespace test_support;

namespace {

// Calls a scroll bar's input handlers directly and checks the position, rectangles and scroll
// events that result. The derived bar makes those handlers callable from the tests. The fixture
// puts one bar, 15 by 200, on a form, records its scroll events and gives the repeat timer a clock
// that the test advances by hand. Rectangles are read in host coordinates after a draw, while
// mouse coordinates are the bar's own, so mouse y 0 is host y 10. Repeat tests must take the
// worker's sleeps in order from number 1.
class TTestBar : public TKivScrollBar {
public:
    using TKivScrollBar::KeyDown;
    using TKivScrollBar::MouseDown;
    using TKivScrollBar::MouseMove;
    using TKivScrollBar::MouseUp;
    using TKivScrollBar::TKivScrollBar;
};

class KivScrollBar : public TVclFixture {
protected:
    plat::TForm* Form = nullptr;
    TTestBar* Bar = nullptr;
    TBitmap32 Host{200, 300};
    // Positions reported by OnScroll, in order. SetPosition reports here too, so tests clear the
    // list before the step they measure.
    std::vector<int> Scrolls;
    // Null until a timer asks the factory for its waiter; another request would replace it.
    std::shared_ptr<TManualTimerWaiter> Clock;

    void SetUp() override {
        TVclFixture::SetUp();
        // Empties the queue of earlier work, so a later CheckSynchronize result speaks for this
        // test's ticks.
        while (plat::CheckSynchronize(0)) {
        }
        // Must be in place before the bar starts a timer, or that timer would not get the manual
        // clock.
        TKivTimer::SetWaiterFactory([this] {
            Clock = std::make_shared<TManualTimerWaiter>();
            return Clock;
        });
        Form = ShowForm({100, 100, 300, 400});
        Bar = new TTestBar(Form);
        Bar->SetBoundsRect({20, 10, 35, 210});
        Bar->SetParent(Form);
        Bar->OnScroll = [this](TObject*, int& Pos) { Scrolls.push_back(Pos); };
    }
    void TearDown() override {
        // The factory captures this fixture, so it is removed before the fixture goes away.
        TKivTimer::SetWaiterFactory(nullptr);
        TVclFixture::TearDown();
    }
    void Draw() { Bar->DirectDrawCanvas(&Host); }
    // Ends the worker's sleep number N (from 1) and runs the tick it queues as tick number T.
    uint32_t TickAfter(size_t N, size_t T) {
        // The worker runs on its own thread, so each step waits for it: first for the sleep to
        // begin, then for the tick to be queued. Synchronizing earlier could find an empty queue.
        const uint32_t ms = Clock->AwaitSleep(N);
        Clock->Advance(ms);
        Clock->AwaitTickQueued(T);
        EXPECT_TRUE(plat::CheckSynchronize(0));
        return ms;
    }
    uint32_t SleepWithoutTick(size_t N) {
        const uint32_t ms = Clock->AwaitSleep(N);
        Clock->Advance(ms);
        // The start of the next sleep shows that the worker has passed this one; no tick is run
        // here.
        Clock->AwaitSleep(N + 1);
        return ms;
    }
};

TEST_F(KivScrollBar, DefaultBarDrawsOnlyTheSliderAtTheThumbFloor) {
    EXPECT_EQ(Bar->Kind(), skVer);
    EXPECT_EQ(Bar->Color(), plat::clNone);
    // Zero marks untouched pixels, so a zero read back from the track means nothing was drawn
    // there.
    Host.Clear(0);
    Draw();
    // Round(200 / 101) = 2 is raised to 17 * 3 / 2.
    EXPECT_EQ(Bar->SliderRect(), (TRect{20, 10, 35, 35}));
    EXPECT_EQ(Bar->BackRect(), (TRect{20, 10, 35, 210}));
    EXPECT_NE(Host.Pixel(27, 20), 0u);
    EXPECT_EQ(Host.Pixel(27, 100), 0u) << "Color clNone: no track";
    EXPECT_EQ(Bar->RBArea(), (TRect{20, 35, 35, 210}));
}

TEST_F(KivScrollBar, SliderEdgesOfTheRange) {
    struct Case {
        int Max, PageSize, Position;
        int Top, Bottom; // the slider's, in host coordinates
    } cases[] = {
        {9, 10, 0, 10, 10},                              // the page is the whole range: no slider, at the track's start
        {100, 0, 0, 10, 27},                             // PageSize 0: the thumb size itself
        {100, 0, 101, 193, 210},                         // Max + 1 stops at the track's end
        {100, 1, 100, 185, 210}, {100, 50, 25, 60, 159}, // 99 long; Round(101 * 25 / 51) = 50 down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Max * 1000 + c.PageSize);
        // These values limit one another, so the old page is cleared before Max changes and the
        // position is written last. Its limit is Max - PageSize + 1: 101 for a page of 0, but 51
        // for a page of 50.
        Bar->SetPageSize(0);
        Bar->SetMax(c.Max);
        Bar->SetPageSize(c.PageSize);
        Bar->SetPosition(c.Position);
        Draw();
        EXPECT_EQ(Bar->SliderRect().Top, c.Top);
        EXPECT_EQ(Bar->SliderRect().Bottom, c.Bottom);
    }
    // A slider of length 0 is never hit.
    Bar->SetMax(9);
    // The range 0..9 holds ten values, so this page fills it, and the pointer then goes to the
    // pixel where the empty slider sits.
    Bar->SetPageSize(10);
    Draw();
    Bar->MouseMove({}, 5, 0);
    EXPECT_FALSE(Bar->MouseOnSlider());
}

TEST_F(KivScrollBar, RangeWritesKeepThePositionInside) {
    int pageChanges = 0;
    Bar->OnPageMaxChange = [&](TObject*) { ++pageChanges; };
    Bar->SetPosition(80);
    EXPECT_EQ(Scrolls, (std::vector<int>{80}));
    // The last position is now 100 - 10 + 1 = 91, so 80 stays.
    Bar->SetPageSize(10);
    EXPECT_EQ(Bar->Position(), 80);
    Bar->SetMax(50); // Position -> 50, clamped to MaxPos 41
    EXPECT_EQ(Bar->Position(), 41);
    EXPECT_EQ(Scrolls.back(), 41);
    Scrolls.clear();
    Bar->SetPageSize(30); // moved without OnScroll
    // The limit fell to 50 - 30 + 1 = 21.
    EXPECT_EQ(Bar->Position(), 21);
    EXPECT_TRUE(Scrolls.empty());
    // PageSize and Max have been written three times by now, and two of those writes reported.
    EXPECT_EQ(pageChanges, 2);
    Bar->SetPageSize(-1);
    Bar->SetPageSize(500); // cut to the range
    // The range 0..50 holds 51 values; a page that large leaves 0 as the single position.
    EXPECT_EQ(Bar->PageSize(), 51);
    EXPECT_EQ(Bar->Position(), 0);
    Bar->SetMin(70); // above Max: becomes Max
    EXPECT_EQ(Bar->Min(), 50);
    // Min and Max are both 50, a range of one value, which cuts the page to 1 and forces the
    // position.
    EXPECT_EQ(Bar->PageSize(), 1);
    EXPECT_EQ(Bar->Position(), 50);
    EXPECT_TRUE(Bar->IsPositionMax());

    Bar->SetKind(skHor);
    EXPECT_EQ(Bar->Width(), 200);
    EXPECT_EQ(Bar->Height(), 15);
}

TEST_F(KivScrollBar, KeysAlwaysFireWheelOnlyOnAChange) {
    Bar->SetLargeChange(5);
    Bar->SetPageSize(10);
    // Arrows move by LargeChange, 5, and page keys by PageSize, 10. End stops at 100 - 10 + 1 =
    // 91, and the left arrow from 3 stops at 0 instead of -2.
    struct Case {
        plat::TKeyCode Key;
        int From, To;
    } keys[] = {
        {plat::VK_DOWN, 0, 5}, {plat::VK_RIGHT, 0, 5}, {plat::VK_UP, 0, 0},
        {plat::VK_LEFT, 3, 0}, {plat::VK_NEXT, 0, 10}, {plat::VK_PRIOR, 15, 5},
        {plat::VK_END, 0, 91}, {plat::VK_HOME, 50, 0}, {plat::VK_NEXT, 91, 91},
    };
    for (const Case& k : keys) {
        SCOPED_TRACE(k.Key);
        Bar->SetPosition(k.From);
        // Setting the start position can itself fire OnScroll, so the record is emptied before the
        // key.
        Scrolls.clear();
        plat::TKeyCode key = k.Key;
        Bar->KeyDown(key, {});
        EXPECT_EQ(Bar->Position(), k.To);
        ASSERT_FALSE(Scrolls.empty()) << "a key at the bound still fires";
        EXPECT_EQ(Scrolls.front(), k.To);
    }
    Scrolls.clear();
    plat::TKeyCode other = plat::VK_SPACE;
    Bar->KeyDown(other, {});
    EXPECT_TRUE(Scrolls.empty());

    // Wheel: up a notch moves back by SmallChange; at the bound nothing fires.
    Bar->SetPosition(0);
    Scrolls.clear();
    Bar->MouseWheel(120);
    EXPECT_TRUE(Scrolls.empty());
    Bar->MouseWheel(-120);
    EXPECT_EQ(Bar->Position(), 1);
    // One notch reports the same position twice, and the list pins that count.
    EXPECT_EQ(Scrolls, (std::vector<int>{1, 1}));
    Bar->SetSmallChange(0);
    Bar->MouseWheel(-120); // the raw delta
    // 1 + 120 = 121 is cut to the last position.
    EXPECT_EQ(Bar->Position(), 91);
}

TEST_F(KivScrollBar, OnlyTheLeftButtonPressesAndOnMouseDownNeverFires) {
    int downs = 0;
    Bar->OnMouseDown = [&](TObject*, plat::TMouseButton, plat::TShiftState, int, int) { ++downs; };
    Draw();
    Bar->MouseMove({}, 5, 100);
    // The slider ends at 25 in the bar's coordinates, so y 100 is on the track below it. The right
    // button neither moves the bar nor creates the repeat timer.
    Bar->MouseDown(plat::mbRight, {}, 5, 100);
    EXPECT_EQ(Bar->Position(), 0);
    EXPECT_EQ(Bar->RepeatTimer(), nullptr);
    Bar->MouseDown(plat::mbLeft, {}, 5, 100);
    EXPECT_EQ(Bar->Position(), 1) << "a page step at the press";
    EXPECT_EQ(downs, 0);
    Bar->MouseUp(plat::mbLeft, {}, 5, 100);
    // The release disables the timer but keeps the object; a catch coordinate of -1 means the
    // slider is not held.
    EXPECT_FALSE(Bar->RepeatTimer()->Enabled());
    EXPECT_EQ(Bar->SliderCatchCoord(), -1);
}

TEST_F(KivScrollBar, WantsArrowsAndForgetsHoverWhenThePointerLeaves) {
    // This answer keeps the arrow keys with the control; dialog navigation would otherwise use
    // them to move the focus.
    EXPECT_EQ(Bar->Perform(plat::WM_GETDLGCODE), plat::DLGC_WANTARROWS);
    Draw();
    Bar->MouseMove({}, 5, 5);
    EXPECT_TRUE(Bar->MouseOnSlider());
    Bar->Perform(plat::CM_MOUSELEAVE);
    EXPECT_FALSE(Bar->MouseOnSlider());
}

TEST_F(KivScrollBar, PressOnTheSlidersFirstPixelStillDrags) {
    Draw();
    Bar->MouseMove({}, 5, 0);
    Bar->MouseDown(plat::mbLeft, {}, 5, 0);
    EXPECT_TRUE(Bar->MouseDownSlider());
    // Offset 0 is a real catch, distinct from -1, so a check for a positive value would lose this
    // drag.
    EXPECT_EQ(Bar->SliderCatchCoord(), 0);
    Scrolls.clear();
    Bar->MouseMove(plat::TShiftState{plat::ssLeft}, 5, 50);
    // 100 steps over 175 free pixels: Round(50 * 100 / 175) = 29.
    EXPECT_EQ(Bar->Position(), 29);
    EXPECT_EQ(Scrolls, (std::vector<int>{29, 29}));
    // Dragged past the end: the last position.
    Bar->MouseMove(plat::TShiftState{plat::ssLeft}, 5, 400);
    EXPECT_EQ(Bar->Position(), 100);
    Bar->MouseUp(plat::mbLeft, {}, 5, 400);
    // The left button is still in the shift state here, so it is the release that ends the drag.
    Bar->MouseMove(plat::TShiftState{plat::ssLeft}, 5, 0);
    EXPECT_EQ(Bar->Position(), 100) << "no drag after the release";
}

TEST_F(KivScrollBar, HeldButtonStepsAtThePressAfterTwoDelaysThenAtTheRate) {
    EXPECT_EQ(TKivScrollBar::GetKeyboardRepeatDelay(), 400);
    EXPECT_EQ(TKivScrollBar::GetKeyboardRepeatRate(), 14);
    Bar->Setting()->SetShowButton(true);
    Bar->SetLargeChange(3);
    Draw();
    EXPECT_EQ(Bar->BtnRBRect(), (TRect{20, 195, 35, 210}));
    // Mouse y 197 is host y 207, inside the end button's 195..210.
    Bar->MouseMove({}, 5, 197);
    Bar->MouseDown(plat::mbLeft, {}, 5, 197);
    EXPECT_EQ(Bar->Position(), 3);
    // The first 400 ms sleep brings no tick and the second does. The position is thus 3 at the
    // press, 6 at 800 ms, 9 at 814 and 12 at 828.
    EXPECT_EQ(SleepWithoutTick(1), 400u);
    EXPECT_EQ(TickAfter(2, 1), 400u);
    EXPECT_EQ(Clock->Now(), 800u);
    EXPECT_EQ(Bar->Position(), 6);
    EXPECT_EQ(TickAfter(3, 2), 14u);
    EXPECT_EQ(TickAfter(4, 3), 14u);
    EXPECT_EQ(Bar->Position(), 12);
    EXPECT_EQ(Clock->Now(), 828u);
    Bar->MouseUp(plat::mbLeft, {}, 5, 197);
    // Checking the queue before the worker has parked could miss a tick still on its way.
    Clock->AwaitPark(1);
    EXPECT_FALSE(plat::CheckSynchronize(0));
    EXPECT_EQ(Bar->Position(), 12);
}

TEST_F(KivScrollBar, PagingStopsOnceTheSliderIsUnderThePointer) {
    // Round(200 * 10 / 101) = 20 is raised to the 25 pixel floor, which leaves 175 pixels for 91
    // steps.
    Bar->SetPageSize(10);
    // The host draws the bar again whenever it scrolls.
    Bar->OnScroll = [this](TObject*, int&) { Draw(); };
    Draw();
    Bar->MouseMove({}, 5, 100);
    Bar->MouseDown(plat::mbLeft, {}, 5, 100);
    EXPECT_EQ(Bar->Position(), 10);
    // Sleep numbers run one ahead of tick numbers because the first sleep has no tick. At position
    // 30 the slider covers [58, 83), still short of the pointer, so a third tick pages on to 40.
    SleepWithoutTick(1);
    TickAfter(2, 1);
    TickAfter(3, 2);
    TickAfter(4, 3);
    // Slider [Round(175 * 40 / 91) = 77, 102) now holds the pointer (100).
    EXPECT_EQ(Bar->Position(), 40);
    // The timer goes on ticking while the button is held; these ticks just no longer move the bar.
    TickAfter(5, 4);
    TickAfter(6, 5);
    EXPECT_EQ(Bar->Position(), 40);
    Bar->MouseUp(plat::mbLeft, {}, 5, 100);
}

// Leaves a picture of a few bars for a look by eye.
TEST_F(KivScrollBar, SheetOfBars) {
    Host.SetSize(200, 300);
    Host.Clear(plat::Color32(255, 255, 255));
    TKivColorManager cm;
    cm.Btn()->SetNormal(0xE0E0E0);
    cm.Btn()->SetDisable(0xC8C8C8);
    cm.Triangle()->SetNormal(0x404040);
    cm.Slider()->SetNormal(0xA0A0A0);
    cm.Slider()->SetDisable(0xD0D0D0);
    Bar->SetColor(0xF0F0F0);
    Bar->Setting()->SetShowButton(true);
    Bar->Setting()->SetShowCenter(true);
    Bar->SetPageSize(20);
    Bar->SetPosition(30);
    Draw();
    auto* h = new TTestBar(Form);
    h->SetParent(Form);
    // The kind is set before the bounds because changing it swaps width and height.
    h->SetKind(skHor);
    h->SetBoundsRect({50, 10, 190, 27});
    h->SetColor(0xF0F0F0);
    h->Setting()->SetShowButton(true);
    h->Setting()->SetSliderRound(4);
    // Only a page of 0 lets the position reach Max + 1 = 101.
    h->SetPageSize(0);
    h->SetPosition(101);
    h->DirectDrawCanvas(&Host);
    auto* d = new TTestBar(Form);
    d->SetBoundsRect({50, 40, 65, 290});
    d->SetParent(Form);
    d->Setting()->SetShowButton(true);
    d->Setting()->SetButtonjoin(true);
    d->SetEnabled(false);
    d->DirectDrawCanvas(&Host);
    EXPECT_EQ(h->SliderRect().Right, 190 - 17) << "Max + 1 ends at the track's end";
    plat::SavePngToFile(Host, std::string(PALLO_KIV_SHEET_DIR) + "/scroll_bar_sheet.png");
}

} // namespace
