// The transfer effect on the manual animation clock and the headless window
// layer: every Advance is one frame of the normal worker.
#include "ui/KivUI/transfer_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/KivUI/bmp32_effect.h"

namespace {

using namespace kiv;
using plat::TBitmap32;
using plat::TColor32;
using plat::TRect;

constexpr TColor32 OldColor = 0xFFFF0000;
constexpr TColor32 NewColor = 0xFF0000FF;
constexpr TColor32 ScreenColor = 0xFFFFFFFF;

class TTestDecorator : public TKivFormComponent {
public:
    explicit TTestDecorator(plat::TComponent* AOwner) : TKivFormComponent(AOwner) { SetIsDirectUI(true); }
    void AskFormUpdateRect(TRect ARect) override { Asked.push_back(ARect); }
    std::vector<TRect> Asked;
};

class TransferEffect : public test_support::TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        SetKivUIClock(&Clock);
        // Twice the area's size: the run scales them down.
        OldBmp.SetSize(80, 60);
        OldBmp.Clear(OldColor);
        NewBmp.SetSize(80, 60);
        NewBmp.Clear(NewColor);
        Screen.SetSize(200, 150);
        Screen.Clear(ScreenColor);
    }
    void TearDown() override {
        KivAnimateFinalize();
        SetKivUIClock(nullptr);
        AnimateAppClosing = false;
        TVclFixture::TearDown();
    }
    void Step(int Times = 1) {
        for (int i = 0; i < Times; ++i)
            ASSERT_TRUE(Clock.Advance(250));
    }

    // An effect of Duration ms on a direct-UI decorator whose repaint draws
    // the frame into Screen; the events go to Events.
    std::unique_ptr<TKivTransferEffect> MakeDirect(TKivEffect Style, int Duration = 1000) {
        auto e = std::make_unique<TKivTransferEffect>(nullptr);
        e->SetStyle(Style);
        e->SetDuration(Duration);
        TKivTransferEffect* p = e.get();
        e->OnNeedPaint = [this, p](plat::TObject*) {
            p->DoDirectPaint(&Screen, {}, 255);
            Events.push_back("paint " + std::to_string(p->Progress()));
        };
        e->OnProgress = [this](plat::TObject*) { Events.push_back("progress"); };
        e->OnEnd = [this](plat::TObject*) { Events.push_back("end"); };
        return e;
    }
    // Pixels of Screen inside Area equal to C, and pixels outside it changed.
    int CountIn(const TRect& Area, TColor32 C) const {
        int n = 0;
        for (int y = Area.Top; y < Area.Bottom; ++y)
            for (int x = Area.Left; x < Area.Right; ++x)
                n += Screen.Pixel(x, y) == C;
        return n;
    }
    int ChangedOutside(const TRect& Area) const {
        int n = 0;
        for (int y = 0; y < Screen.Height(); ++y)
            for (int x = 0; x < Screen.Width(); ++x)
                n += !Area.Contains(x, y) && Screen.Pixel(x, y) != ScreenColor;
        return n;
    }
    int Count(const std::string& Event) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), Event));
    }

    TKivUIManualClock Clock;
    TBitmap32 OldBmp, NewBmp, Screen;
    TTestDecorator Decorator{nullptr};
    std::vector<std::string> Events;
};

const TRect Area{50, 40, 90, 70};

TEST_F(TransferEffect, DefaultsAsCreated) {
    TKivTransferEffect e(nullptr);
    EXPECT_EQ(e.Duration(), 300);
    EXPECT_EQ(e.Style(), FfeFade);
    EXPECT_EQ(e.Step(), 4);
    EXPECT_EQ(e.AniType(), FAniIn);
    EXPECT_FALSE(e.Busy());
    EXPECT_TRUE(e.DstRect().IsEmpty());
    EXPECT_EQ(e.Display()->CombineMode(), plat::cmMerge);
    EXPECT_EQ(e.Display()->DrawMode(), plat::dmBlend);
}

TEST_F(TransferEffect, DirectRunsStepFramesIntoTheDecoratorAndEndCleared) {
    struct Case {
        TKivEffect Style;
        std::vector<int> OldShare; // per frame at 25, 50, 75, 100: pixels of the area still old
    };
    const int all = Area.Width() * Area.Height();
    const Case cases[] = {
        {FfeNone, {all, all, all, all}}, // the old picture only, yet every event comes
        {FfePushLeft, {all * 3 / 4, all / 2, all / 4, 0}},
        {FfeFade, {0, 0, 0, 0}}, // mixed from the first frame, the new one at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Style);
        Screen.Clear(ScreenColor);
        Events.clear();
        auto e = MakeDirect(c.Style);
        std::vector<int> oldShare;
        e->OnCustomDraw = [&](plat::TObject*, TBitmap32* ShowPic, TBitmap32* Display) {
            // After the frame is composed: the scaled new picture and the frame.
            EXPECT_EQ(ShowPic->Width(), Area.Width());
            EXPECT_EQ(ShowPic->Pixel(3, 3), NewColor);
            EXPECT_EQ(Display, e->Display());
        };
        e->OnNeedPaint = [&, p = e.get()](plat::TObject*) {
            p->DoDirectPaint(&Screen, {}, 255);
            oldShare.push_back(CountIn(Area, OldColor));
            Events.push_back("paint " + std::to_string(p->Progress()));
        };
        e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
        EXPECT_TRUE(e->Busy());
        EXPECT_EQ(e->DDForm(), &Decorator);
        EXPECT_EQ(OldBmp.Resampler(), plat::rkLinear);
        Step(4);
        EXPECT_EQ(Events, (std::vector<std::string>{"paint 25", "progress", "paint 50", "progress", "paint 75",
                                                    "progress", "paint 100", "progress", "end"}));
        EXPECT_EQ(oldShare, c.OldShare);
        if (c.Style != FfeNone) {
            EXPECT_EQ(CountIn(Area, NewColor), all);
        }
        EXPECT_EQ(ChangedOutside(Area), 0);
        // Idle and cleared; the worker went with the run.
        EXPECT_FALSE(e->Busy());
        EXPECT_TRUE(e->DstRect().IsEmpty());
        EXPECT_TRUE(e->Display()->Empty());
        EXPECT_EQ(e->DDForm(), nullptr);
        EXPECT_EQ(e->NewBmp(), nullptr);
        EXPECT_EQ(e->OldBmp(), nullptr);
        EXPECT_EQ(KivAnimateThreadCount(), 0);
    }
}

TEST_F(TransferEffect, FramesDrawWithTheCallersAlphaAndIgnoreTheLastFrame) {
    auto e = MakeDirect(FfeNone);
    TBitmap32 translucent(40, 30);
    translucent.Clear(0x00000000); // an old picture with nothing in it
    e->SetStyle(FfeFade);
    std::vector<TColor32> frames;
    e->OnNeedPaint = [&, p = e.get()](plat::TObject*) { frames.push_back(p->Display()->Pixel(5, 5)); };
    e->ExecuteDirectUI(&Decorator, &NewBmp, &translucent, Area);
    Step(2);
    // Each frame starts from the old picture, not from the frame before: at
    // 50 the fade shows exactly what it shows over an empty picture.
    ASSERT_EQ(frames.size(), 2u);
    TBitmap32 reference(40, 30), image(40, 30);
    image.Clear(NewColor);
    image.SetDrawMode(plat::dmBlend);
    image.SetCombineMode(plat::cmMerge);
    KivEffectTable[FfeFade].Proc(reference, image, reference.BoundsRect(), 4, 50);
    EXPECT_EQ(frames[1], reference.Pixel(5, 5));
    // The caller's alpha reaches the target.
    Screen.Clear(0xFF000000);
    e->DoDirectPaint(&Screen, {}, 0);
    EXPECT_EQ(Screen.Pixel(Area.Left + 1, Area.Top + 1), 0xFF000000u);
    Step(2);
}

TEST_F(TransferEffect, DurationBelowOneMillisecondGivesOneFrameAtTheEnd) {
    auto e = MakeDirect(FfeFade, 0);
    e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
    EXPECT_EQ(Events, (std::vector<std::string>{"paint 100", "progress", "end"}));
    EXPECT_EQ(CountIn(Area, NewColor), Area.Width() * Area.Height());
    EXPECT_FALSE(e->Busy());
    EXPECT_TRUE(e->DstRect().IsEmpty());
    EXPECT_EQ(KivAnimateThreadCount(), 0);
    // The next run reads the duration again.
    Events.clear();
    e->SetDuration(500);
    e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
    Step(2);
    EXPECT_EQ(Events, (std::vector<std::string>{"paint 50", "progress", "paint 100", "progress", "end"}));
}

TEST_F(TransferEffect, StopEndsOnceAndClears) {
    auto e = MakeDirect(FfePushLeft);
    e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
    Step();
    e->Stop();
    EXPECT_EQ(Count("end"), 1);
    EXPECT_FALSE(e->Busy());
    EXPECT_TRUE(e->DstRect().IsEmpty());
    EXPECT_TRUE(e->Display()->Empty());
    e->Stop(); // idle: nothing
    Step(3);
    EXPECT_EQ(Events, (std::vector<std::string>{"paint 25", "progress", "end"}));
}

TEST_F(TransferEffect, ClosingFlagWithholdsTheEnd) {
    for (bool stop : {false, true}) {
        Events.clear();
        auto e = MakeDirect(FfePushLeft);
        e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
        Step();
        EffectMainFormClosing = true;
        if (stop)
            e->Stop();
        else
            Step(3);
        EXPECT_EQ(Count("end"), 0) << stop;
        EXPECT_FALSE(e->Busy());
        EXPECT_EQ(e->DstRect(), Area) << "not cleared";
        AnimateAppClosing = false;
    }
}

TEST_F(TransferEffect, StyleChangeWhileBusyAsksForARepaintOfTheArea) {
    auto e = MakeDirect(FfeFade);
    e->SetStyle(FfePushLeft); // idle: nothing to repaint
    EXPECT_TRUE(Decorator.Asked.empty());
    e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
    e->SetStyle(FfeSlideTop);
    EXPECT_EQ(Decorator.Asked, (std::vector<TRect>{Area}));
    Step(4);
}

// Owners that go: no OnEnd into a dead object, the run leaves the worker.
TEST_F(TransferEffect, OwnersAndTargetsThatGo) {
    struct TOwner : plat::TComponent {
        TOwner() : TComponent(nullptr) {}
        std::vector<int> State{1, 2, 3}; // gone before the owned effect is freed
    };
    int ends = 0, paints = 0;
    auto arm = [&](TKivTransferEffect* e) {
        e->SetDuration(1000);
        e->OnNeedPaint = [&](plat::TObject*) { ++paints; };
        e->OnEnd = [&](plat::TObject*) { ++ends; };
    };

    // The owner goes mid-run.
    auto* owner = new TOwner;
    auto* e = new TKivTransferEffect(owner);
    arm(e);
    e->OnEnd = [&, owner](plat::TObject*) {
        ++ends;
        owner->State.push_back(4);
    };
    e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
    Step();
    delete owner;
    Step(3);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(KivAnimateThreadCount(), 0);

    // The effect itself is freed mid-run by a live owner: its end comes once.
    ends = paints = 0;
    TOwner keeper;
    e = new TKivTransferEffect(&keeper);
    arm(e);
    e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
    Step();
    delete e;
    EXPECT_EQ(ends, 1);
    Step(3);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(KivAnimateThreadCount(), 0);

    // The owner frees the effect in its OnEnd, and in its repaint.
    for (bool inEnd : {true, false}) {
        ends = paints = 0;
        e = new TKivTransferEffect(&keeper);
        arm(e);
        if (inEnd)
            e->OnEnd = [&, e](plat::TObject*) {
                ++ends;
                delete e;
            };
        else
            e->OnNeedPaint = [&, e](plat::TObject*) {
                ++paints;
                delete e;
            };
        e->ExecuteDirectUI(&Decorator, &NewBmp, &OldBmp, Area);
        Step(4);
        EXPECT_EQ(paints, inEnd ? 4 : 1);
        EXPECT_EQ(ends, 1) << inEnd; // freed mid-run from its own repaint: Destroy's end
        EXPECT_EQ(keeper.ComponentCount(), 0);
    }

    // The decorator goes mid-run: no more frames, the run still ends.
    ends = paints = 0;
    auto* decorator = new TTestDecorator(nullptr);
    e = new TKivTransferEffect(&keeper);
    arm(e);
    e->ExecuteDirectUI(decorator, &NewBmp, &OldBmp, Area);
    Step();
    delete decorator;
    EXPECT_EQ(e->DDForm(), nullptr);
    Step(3);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(ends, 1);
}

// The windowed run draws into the host form's picture and presents only the
// effect's rectangle.
TEST_F(TransferEffect, WindowedRunPresentsOnlyItsRectangle) {
    plat::TForm* form = MakeForm({100, 100, 400, 300});
    form->SetColor(plat::clWhite);
    auto* outer = Make<test_support::TTestPanel>(form, {20, 30, 220, 180});
    outer->SetColor(plat::clGreen);
    auto* inner = Make<test_support::TTestPanel>(outer, {5, 5, 165, 105});
    inner->SetColor(plat::clBlue);
    form->Show();
    Turn();
    const plat::HWND host = form->Handle();
    // The owner hides its panel for the run: its place is invalid now, but
    // the run validates its own rectangle (the lower 90 rows of the panel).
    inner->Hide();
    Backend().ClearPresents();
    TKivTransferEffect e(nullptr);
    e.SetStyle(FfePushLeft);
    e.SetDuration(1000);
    int progress = 0, ends = 0;
    e.OnProgress = [&](plat::TObject*) { ++progress; };
    e.OnEnd = [&](plat::TObject*) { ++ends; };
    e.Execute(inner, &NewBmp, &OldBmp, {0, 10, 160, 100}, false);
    EXPECT_EQ(e.DstRect(), (TRect{5, 15, 165, 105})); // in the outer panel's client coordinates
    EXPECT_EQ(e.WindowHandle(), outer->Handle());
    const TRect inWindow{25, 45, 185, 135};
    TRect update;
    ASSERT_TRUE(plat::GetUpdateRect(host, &update));
    EXPECT_EQ(update, (TRect{25, 35, 185, 45})); // what is left of the hidden panel's place
    Turn();
    Backend().ClearPresents();

    Step(2);
    auto presents = Backend().PresentsOf(host);
    ASSERT_EQ(presents.size(), 2u);
    for (const auto& p : presents)
        EXPECT_EQ(p.Dirty, (std::vector<TRect>{inWindow}));
    EXPECT_EQ(progress, 2);
    const TBitmap32* shown = Backend().LastPicture(host);
    ASSERT_NE(shown, nullptr);
    // Push Left at 50: the new picture in the left half, the old in the right.
    EXPECT_EQ(shown->Pixel(inWindow.Left + 10, inWindow.Top + 10), NewColor);
    EXPECT_EQ(shown->Pixel(inWindow.Right - 10, inWindow.Top + 10), OldColor);
    EXPECT_EQ(shown->Pixel(inWindow.Left + 10, inWindow.Top - 1), plat::Color32(plat::clGreen));
    EXPECT_EQ(shown->Pixel(inWindow.Left - 1, inWindow.Top + 10), plat::Color32(plat::clGreen));

    // A style change asks the window for a repaint of the rectangle.
    e.SetStyle(FfeFade);
    ASSERT_TRUE(plat::GetUpdateRect(host, &update));
    EXPECT_EQ(update, inWindow);
    plat::ValidateRect(host, nullptr);

    // The control goes mid-run: no more frames, the run still ends.
    delete inner;
    EXPECT_EQ(e.Ctrl(), nullptr);
    Backend().ClearPresents();
    Step(2);
    EXPECT_TRUE(Backend().PresentsOf(host).empty());
    EXPECT_EQ(progress, 2);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(e.DstRect().IsEmpty());
}

TEST_F(TransferEffect, WindowedRunLeavesALayeredHostToItsOwner) {
    plat::TForm* form = MakeForm({100, 100, 300, 250});
    form->SetAlphaBlend(true);
    auto* panel = Make<test_support::TTestPanel>(form, {10, 10, 110, 80});
    form->Show();
    Turn();
    Backend().ClearPresents();
    TKivTransferEffect e(nullptr);
    e.SetDuration(500);
    int progress = 0;
    e.OnProgress = [&](plat::TObject*) { ++progress; };
    e.Execute(panel, &NewBmp, &OldBmp, panel->ClientRect(), false);
    Step(2);
    EXPECT_TRUE(Backend().PresentsOf(form->Handle()).empty());
    EXPECT_EQ(progress, 2);
}

TEST_F(TransferEffect, RunWithoutPicturesShowsNothingAndEnds) {
    auto e = MakeDirect(FfeFade, 500);
    e->ExecuteDirectUI(&Decorator, nullptr, nullptr, Area);
    Step(2);
    EXPECT_EQ(Events, (std::vector<std::string>{"paint 50", "progress", "paint 100", "progress", "end"}));
    EXPECT_EQ(ChangedOutside({}), 0);
    // An empty new picture over an old one: the old one only.
    TBitmap32 empty;
    Events.clear();
    e->ExecuteDirectUI(&Decorator, &empty, &OldBmp, Area);
    Step(2);
    EXPECT_EQ(CountIn(Area, OldColor), Area.Width() * Area.Height());
    EXPECT_EQ(Count("end"), 1);
}

} // namespace
