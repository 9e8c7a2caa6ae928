// The Kiv control bases, frame forms, child painters and virtual scroll bars
// on the headless VCL host, with a test decorator holding a form bitmap.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/color.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/KivUI/frames.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/utils.h"

using namespace kiv;
using namespace test_support;
using plat::TColor;
using plat::TColor32;

namespace {

// Converts a TColor to the 32-bit form that Pixel() returns, so expected and painted colours can
// be compared directly.
TColor32 Opaque(TColor C) {
    return plat::Color32(C);
}

// A decorator that owns one form bitmap and records what controls ask of it.
class TTestDecorator : public TKivFormComponent {
public:
    // The form goes to the base class and is also kept here, because GetParentForm() has to hand
    // it back to the controls.
    explicit TTestDecorator(plat::TForm* Form) : TKivFormComponent(Form), FForm(Form) {}
    TBitmap32 FormBmp;
    TRect Work{0, 0, 0, 0};
    // Answers GetIsLock(); while it is true a repaint request that reaches the decorator is
    // dropped.
    bool Locked = false;
    // Holds the hook names in call order, so a test can compare the whole sequence and not just
    // the number of calls.
    std::vector<std::string> Calls;
    std::vector<TControl*> MouseDowns;

    TBitmap32* GetBuffer() override { return &FormBmp; }
    TRect GetWorkRect() override { return Work; }
    bool GetIsLock() override { return Locked; }
    TForm* GetParentForm() override { return FForm; }
    void CtrlMouseDown(TControl* C) override { MouseDowns.push_back(C); }
    void UpdateTopLayer(TControl*, bool IsTop) override { Calls.push_back(IsTop ? "top" : "untop"); }
    void InitFrame(TForm*) override { Calls.push_back("InitFrame"); }
    void SetFrameControlDpi(TForm*) override { Calls.push_back("SetFrameControlDpi"); }
    void DoBeforeCtrlSnapShot(TControl*, TBitmap32*) override { Calls.push_back("before"); }
    void DoAfterCtrlSnapShot(TControl*, TBitmap32*) override { Calls.push_back("after"); }
    // Opens the inherited FSizeable to the tests, which use it to turn the form's sizing band on
    // and off.
    void SetSizeableTo(bool V) { FSizeable = V; }

private:
    TForm* FForm;
};

// A windowed test control: DrawControlRect paints a mark colour (clNone: nothing).
class TMarkCtrl : public TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    // With clNone the draw is counted but paints nothing, so the colour given by SetColor() stays
    // visible. A different mark therefore shows whether DrawControlRect() ran or just the
    // background was painted.
    TColor Mark = plat::clNone;
    bool Throw = false;
    int Draws = 0;
    TRect LastRect;
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        // Counted and recorded before the throw, so a draw that fails still shows up in Draws and
        // LastRect.
        ++Draws;
        LastRect = R;
        if (Throw) throw std::runtime_error("draw");
        if (Mark != plat::clNone) FillFrameRectAlpha(*Dst, R, Mark, true, A, 1.0);
    }
    using TKivUIParentControl::MouseDown;
};

class TMarkGraphic : public TKivUIGraphicControl {
public:
    using TKivUIGraphicControl::TKivUIGraphicControl;
    TColor Mark = plat::clNone;
    bool Throw = false;
    int Draws = 0;
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        // Counts before it may throw, as in the windowed control, so both kinds can go through the
        // same template checks.
        ++Draws;
        if (Throw) throw std::runtime_error("draw");
        if (Mark != plat::clNone) FillFrameRectAlpha(*Dst, R, Mark, true, A, 1.0);
    }
};

class TMockPopup : public TKivPopupComponent {
public:
    using TKivPopupComponent::TKivPopupComponent;
    std::vector<TPoint> Shown;
    // Borrowed from the test and may stay null. Sharing one list with the mouse-up handlers puts
    // popups and events into a single sequence.
    std::vector<std::string>* Order = nullptr;
    void Popup(int X, int Y, bool) override {
        Shown.push_back({X, Y});
        if (Order) Order->push_back("popup");
    }
};

// Gives each test a grey form and, on request, a decorator. DD stays null until Decorate() runs,
// so tests without it exercise the undecorated paths.
class KivControlBases : public TVclFixture {
protected:
    plat::TForm* Form = nullptr;
    TTestDecorator* DD = nullptr;

    void SetUp() override {
        TVclFixture::SetUp();
        Form = ShowForm({100, 100, 500, 400});
        Form->SetColor(plat::clGray);
    }
    // The bitmap has the form's size and the work rectangle starts at 0,0, so a point on the form
    // and the same point in FormBmp have equal coordinates. The background expectations below
    // depend on that.
    TTestDecorator* Decorate(TColor Ground) {
        DD = new TTestDecorator(Form);
        DD->FormBmp.SetSize(Form->Width(), Form->Height());
        DD->FormBmp.Clear(Opaque(Ground));
        DD->Work = TRect{0, 0, Form->Width(), Form->Height()};
        return DD;
    }
    // The form is the owner whatever the parent is. Bounds are relative to Parent, and they are
    // set before the control is attached to it.
    template <class T> T* Kiv(plat::TWinControl* Parent, const TRect& Bounds) {
        T* c = new T(Form);
        c->SetBoundsRect(Bounds);
        c->SetParent(Parent);
        return c;
    }
    static TColor32 Px(const TBitmap32& B, int X, int Y) { return B.Pixel(X, Y); }
};

// ---- direct drawing ----

template <class C> void CheckDirectDrawing(C* Ctrl) {
    // Expects a control of 40 by 30, visible in the first two calls: 41 wide and then 31 tall are
    // each one pixel too large, and either one alone is enough to refuse the draw.
    Ctrl->SetColor(plat::clRed);
    Ctrl->Mark = plat::clNone;
    TBitmap32 dst(100, 100);
    dst.Clear(0);
    // Wider or taller than the control: nothing at all.
    Ctrl->DrawDirectControl(&dst, TRect{0, 0, 41, 20}, dst.BoundsRect());
    Ctrl->DrawDirectControl(&dst, TRect{0, 0, 20, 31}, dst.BoundsRect());
    EXPECT_EQ(Ctrl->Draws, 0);
    EXPECT_EQ(dst.Pixel(5, 5), 0u);
    // Smaller: painted there.
    Ctrl->DrawDirectControl(&dst, TRect{10, 10, 30, 20}, dst.BoundsRect());
    // A target of 20 by 10 fits into 40 by 30, so the draw goes ahead. Mark is clNone, so the red
    // comes from the control's own colour, and x = 35 lies right of the target's edge at 30.
    EXPECT_EQ(Ctrl->Draws, 1);
    EXPECT_EQ(dst.Pixel(15, 15), Opaque(plat::clRed));
    EXPECT_EQ(dst.Pixel(35, 15), 0u);
    // An empty intersection with the destination's clip: nothing, clip kept.
    dst.SetClipRect({50, 50, 60, 60});
    Ctrl->DrawDirectControl(&dst, TRect{0, 0, 40, 30}, TRect{0, 0, 40, 30});
    EXPECT_EQ(Ctrl->Draws, 1);
    EXPECT_EQ(dst.ClipRect(), (TRect{50, 50, 60, 60}));
    // The clip comes back when the descendant's drawing throws.
    Ctrl->Throw = true;
    // The target is exactly 40 by 30, so it passes the size check, and it overlaps the clip
    // 50..60, so the draw gets as far as the descendant and its exception.
    EXPECT_THROW(Ctrl->DrawDirectControl(&dst, TRect{45, 45, 85, 75}, TRect{0, 0, 100, 100}), std::runtime_error);
    EXPECT_EQ(dst.ClipRect(), (TRect{50, 50, 60, 60}));
    // The bitmap's clip is restored, but the control keeps the clip rectangle it was last given,
    // even though that draw failed.
    EXPECT_EQ(Ctrl->CurClip(), (TRect{0, 0, 100, 100}));
    Ctrl->Throw = false;
}

TEST_F(KivControlBases, DirectDrawingBoundsClipAndThrow) {
    auto* w = Kiv<TMarkCtrl>(Form, {0, 0, 40, 30});
    CheckDirectDrawing(w);
    auto* g = Kiv<TMarkGraphic>(Form, {0, 0, 40, 30});
    CheckDirectDrawing(g);
}

TEST_F(KivControlBases, RoundValueAndRectsScaleWithTheDecoratorsFactor) {
    Decorate(plat::clBlack);
    auto* w = Kiv<TMarkCtrl>(Form, {0, 0, 40, 30});
    auto* g = Kiv<TMarkGraphic>(Form, {0, 0, 40, 30});
    w->SetDDForm(DD);
    g->SetDDForm(DD);
    w->SetRoundValue(3);
    g->SetRoundValue(3);
    struct Row {
        double f;
        int round;
        TRect in, out;
    };
    // Products are rounded with ties going to the even number: 3 * 1.5 = 4.5 gives 4 and 3 * 2.5 =
    // 7.5 gives 8. A factor below 1 shrinks rectangles but not the round value: at 0.8 the edges 3
    // and 8 become 2 and 6, while the round value stays 3 instead of falling to 2.
    for (const Row& r : {Row{1.5, 4, {0, 0, 1, 1}, {0, 0, 2, 2}}, Row{2.5, 8, {1, 1, 4, 4}, {2, 2, 10, 10}},
                         Row{1.25, 4, {1, 1, 4, 4}, {1, 1, 5, 5}}, Row{1.0, 3, {1, 1, 4, 4}, {1, 1, 4, 4}},
                         Row{0.8, 3, {3, 3, 8, 8}, {2, 2, 6, 6}}}) {
        DD->SetDfactor(r.f);
        EXPECT_EQ(w->GetRoundValue(), r.round) << r.f;
        EXPECT_EQ(g->GetRoundValue(), r.round) << r.f;
        EXPECT_EQ(w->GetRectByDPI(r.in), r.out) << r.f;
        EXPECT_EQ(g->GetRectByDPI(r.in), r.out) << r.f;
    }
    // A rounded control leaves its corner pixel and fills its middle.
    DD->SetDfactor(1.5);
    // The round value 3 counts as 4 at factor 1.5, which is enough to leave pixel 0,0 outside the
    // filled shape.
    w->SetColor(plat::clRed);
    TBitmap32 dst(40, 30);
    dst.Clear(0);
    w->DrawDirectControl(&dst, dst.BoundsRect(), dst.BoundsRect());
    EXPECT_EQ(dst.Pixel(0, 0), 0u);
    EXPECT_EQ(dst.Pixel(20, 15), Opaque(plat::clRed));
}

// ---- repaint routing ----

TEST_F(KivControlBases, RepaintGoesToOnNeedPaintElseTheDecoratorElseNowhere) {
    auto* w = Kiv<TMarkCtrl>(Form, {0, 0, 40, 30});
    auto* g = Kiv<TMarkGraphic>(Form, {50, 0, 90, 30});
    Turn();
    int wNeed = 0, gNeed = 0;
    // Nowhere: no event, no decorator.
    w->UpdateControlCanvas();
    EXPECT_FALSE(w->ForcePaint());
    w->OnNeedPaint = [&](TObject*) { ++wNeed; };
    g->OnNeedPaint = [&](TObject*) { ++gNeed; };
    // A changed property asks for a repaint at once, within the setter, so the counters can be
    // read without a Turn().
    w->SetAlpha(200);
    g->SetAlpha(200);
    EXPECT_EQ(wNeed, 1);
    EXPECT_EQ(gNeed, 1);
    // Locked or hidden: dropped.
    w->BeginUpdate();
    g->BeginUpdate();
    w->SetTransparent(true);
    g->SetTransparent(true);
    EXPECT_EQ(wNeed, 1);
    EXPECT_EQ(gNeed, 1);
    // Closing the lock asks once for what was held back: the transparency change inside it left
    // the count at 1, and it is 2 now.
    w->EndUpdate();
    g->EndUpdate();
    EXPECT_EQ(wNeed, 2);
    EXPECT_EQ(gNeed, 2);
    // An unmatched EndUpdate stays at 0 and asks once.
    w->EndUpdate();
    g->EndUpdate();
    EXPECT_FALSE(w->Locked());
    EXPECT_FALSE(g->Locked());
    EXPECT_EQ(wNeed, 3);
    EXPECT_EQ(gNeed, 3);
    // Hiding the windowed control raises no request of its own, and a hidden control drops the
    // explicit one as well, so the count stays at 3.
    w->Hide();
    w->UpdateControlCanvas();
    EXPECT_EQ(wNeed, 3);
    // With a decorator and no event the windowed control forces its next paint.
    w->Show();
    // The event has to be cleared first, since it takes precedence and the decorator path would
    // otherwise not be reached.
    w->OnNeedPaint = nullptr;
    Decorate(plat::clBlack);
    w->SetDDForm(DD);
    Turn();
    // A lock on the decorator has the same effect as one on the control: the request is lost and
    // is not made up for when the lock ends.
    DD->Locked = true;
    w->UpdateControlCanvas();
    EXPECT_FALSE(w->ForcePaint());
    DD->Locked = false;
    w->UpdateControlCanvas();
    EXPECT_TRUE(w->ForcePaint());
    // The forced flag serves one paint; once the pending paint has run it is false again.
    Turn();
    EXPECT_FALSE(w->ForcePaint());
}

TEST_F(KivControlBases, HiddenGraphicControlTellsItsOwnerOnce) {
    auto* g = Kiv<TMarkGraphic>(Form, {0, 0, 40, 30});
    auto* quiet = Kiv<TMarkGraphic>(Form, {50, 0, 90, 30});
    int need = 0;
    g->OnNeedPaint = [&](TObject*) { ++need; };
    // Unlike the windowed control, a graphic one reports its own hiding. It has no window, so
    // whoever paints the surface must redraw the place it leaves.
    g->Hide();
    EXPECT_EQ(need, 1);
    quiet->Hide(); // nothing to tell, nothing happens
    g->Show();
    EXPECT_EQ(need, 2);
}

// ---- mouse ----

TEST_F(KivControlBases, PressBeyondTheClipGoesToTheScrollParent) {
    auto* sp = Kiv<TKivUIScrollParentControl>(Form, {10, 10, 210, 110});
    sp->SetTabStop(true);
    std::vector<TPoint> parentDowns;
    sp->OnMouseDown = [&](TObject*, plat::TMouseButton, plat::TShiftState, int X, int Y) {
        parentDowns.push_back({X, Y});
    };
    auto* child = Kiv<TMarkCtrl>(sp, {20, 30, 120, 80});
    child->SetTabStop(true);
    auto* g = Kiv<TMarkGraphic>(sp, {130, 30, 180, 80});
    Turn();
    // The clips are smaller than the controls, which are 100 by 50 and 50 by 50. Both presses
    // below fall inside the bounds but outside the clip, as on a part that is scrolled out of
    // view.
    child->SetCurClip({0, 0, 50, 20});
    g->SetCurClip({0, 0, 10, 10});
    child->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({60, 5}));
    g->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 15}));
    ASSERT_EQ(parentDowns.size(), 2u);
    // The point is moved into the parent's coordinates by the control's position: 20 + 60 = 80 and
    // 30 + 5 = 35. For the graphic control it is 130 + 5 = 135 and 30 + 15 = 45.
    EXPECT_EQ(parentDowns[0], (TPoint{80, 35}));
    EXPECT_EQ(parentDowns[1], (TPoint{135, 45}));
    // A press that is passed on must leave no trace in the control: no pressed state and no focus.
    EXPECT_FALSE(child->IsMouseDown());
    EXPECT_FALSE(child->Focused());
    EXPECT_FALSE(g->IsMouseDown());
    // Inside the clip the control takes the press and the focus.
    int ctrlDowns = 0;
    child->OnCtrlMouseDown = [&](TObject*) { ++ctrlDowns; };
    child->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({10, 10}));
    EXPECT_TRUE(child->IsMouseDown());
    EXPECT_TRUE(child->Focused());
    EXPECT_EQ(ctrlDowns, 1);
}

TEST_F(KivControlBases, LeftPressTellsTheDecoratorElseTheEvent) {
    auto* w = Kiv<TMarkCtrl>(Form, {0, 0, 40, 30});
    auto* g = Kiv<TMarkGraphic>(Form, {50, 0, 90, 30});
    Turn();
    std::vector<TObject*> events;
    w->OnCtrlMouseDown = [&](TObject* S) { events.push_back(S); };
    g->OnCtrlMouseDown = [&](TObject* S) { events.push_back(S); };
    w->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    g->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    EXPECT_EQ(events, (std::vector<TObject*>{w, g}));
    EXPECT_TRUE(g->IsMouseDown());
    g->Perform(plat::WM_LBUTTONUP, 0, plat::PointToLParam({5, 5}));
    EXPECT_FALSE(g->IsMouseDown());
    Decorate(plat::clBlack);
    w->SetDDForm(DD);
    g->SetDDForm(DD);
    w->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    g->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    // The handlers are still assigned, but with a decorator set they are bypassed, so the count of
    // events stays at 2.
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(DD->MouseDowns, (std::vector<TControl*>{w, g}));
    // A right press tells nobody.
    w->Perform(plat::WM_RBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    EXPECT_EQ(DD->MouseDowns.size(), 2u);
}

TEST_F(KivControlBases, RightReleaseOpensThePopupAtTheScreenPoint) {
    auto* w = Kiv<TMarkCtrl>(Form, {10, 20, 60, 60});
    auto* g = Kiv<TMarkGraphic>(Form, {100, 20, 160, 60});
    auto* bare = Kiv<TMarkGraphic>(Form, {200, 20, 260, 60});
    Turn();
    std::vector<std::string> order;
    auto* popup = new TMockPopup(Form);
    popup->Order = &order;
    w->SetPopupMenu(popup);
    g->SetPopupMenu(popup);
    g->OnMouseUp = [&](TObject*, plat::TMouseButton, plat::TShiftState, int, int) { order.push_back("up"); };
    w->OnMouseUp = [&](TObject*, plat::TMouseButton, plat::TShiftState, int, int) { order.push_back("wup"); };
    w->Perform(plat::WM_RBUTTONUP, 0, plat::PointToLParam({3, 4}));
    g->Perform(plat::WM_RBUTTONUP, 0, plat::PointToLParam({5, 6}));
    // A control without a popup ignores the release, which is why two entries are expected from
    // three releases.
    bare->Perform(plat::WM_RBUTTONUP, 0, plat::PointToLParam({5, 6}));
    TPoint origin = Form->ClientOrigin();
    ASSERT_EQ(popup->Shown.size(), 2u);
    // Screen point = client origin + control position + mouse point: 10 + 3 = 13 and 20 + 4 = 24,
    // then 100 + 5 = 105 and 20 + 6 = 26.
    EXPECT_EQ(popup->Shown[0], (TPoint{origin.X + 13, origin.Y + 24}));
    EXPECT_EQ(popup->Shown[1], (TPoint{origin.X + 105, origin.Y + 26}));
    // The shared popup names the control that opened it last, so it must be set again at every
    // opening.
    EXPECT_EQ(popup->PopupComponent(), g);
    // The windowed base pops before its inherited handling, the graphic one after.
    EXPECT_EQ(order, (std::vector<std::string>{"popup", "wup", "up", "popup"}));
    // Destroying the popup has to clear the link in both controls, or they would keep a dangling
    // pointer to it.
    delete popup;
    EXPECT_EQ(w->PopupMenu(), nullptr);
    EXPECT_EQ(g->PopupMenu(), nullptr);
}

// A Kiv hint that records the texts it was asked to show.
class TRecordingHint : public TKivHintComponent {
public:
    using TKivHintComponent::TKivHintComponent;
    std::vector<std::string> Shown;
    void ShowHint(TControl*, const std::string& HintStr, TPoint) override { Shown.push_back(HintStr); }
};

TEST_F(KivControlBases, KivHintTakesTheHintShowAndLinksGoWithTheirTargets) {
    auto* w = Kiv<TMarkCtrl>(Form, {10, 20, 60, 60});
    auto* g = Kiv<TMarkGraphic>(Form, {100, 20, 160, 60});
    auto* hint = new TRecordingHint(Form);
    auto* dd = new TTestDecorator(Form);
    w->SetKivHint(hint);
    g->SetKivHint(hint);
    w->SetDDForm(dd);
    g->SetDDForm(dd);
    plat::THintInfo info;
    info.HintStr = "tip";
    // The message carries the address of info, so info must stay alive during Perform(); fields
    // the control writes can be read back afterwards.
    const auto lp = reinterpret_cast<plat::LPARAM>(&info);
    // A result of 1 tells the host that the hint is dealt with, so it does not open its own hint
    // window as well.
    EXPECT_EQ(w->Perform(plat::CM_HINTSHOW, 0, lp), 1);
    EXPECT_EQ(g->Perform(plat::CM_HINTSHOW, 0, lp), 1);
    hint->SetActive(false);
    // The host's hint window shows it then, at the decorator's factor.
    dd->SetDfactor(1.5);
    for (plat::TControl* c : std::initializer_list<plat::TControl*>{w, g}) {
        // Set back before each control, so the second one cannot pass on the scale that the first
        // one wrote.
        info.HintScale = 1.0;
        EXPECT_EQ(c->Perform(plat::CM_HINTSHOW, 0, lp), 0);
        EXPECT_DOUBLE_EQ(info.HintScale, 1.5);
    }
    // Still two texts: the inactive hint was not asked to show anything in the loop.
    EXPECT_EQ(hint->Shown, (std::vector<std::string>{"tip", "tip"}));
    delete hint;
    delete dd;
    EXPECT_EQ(w->KivHint(), nullptr);
    EXPECT_EQ(g->KivHint(), nullptr);
    EXPECT_EQ(w->DDForm(), nullptr);
    EXPECT_EQ(g->DDForm(), nullptr);
}

TEST_F(KivControlBases, InsideADropDownTheFocusEventDecides) {
    auto* drop = new TKivNoActiveForm(Form);
    drop->SetBoundsRect({150, 150, 350, 300});
    drop->Show();
    Turn();
    auto* w = new TMarkCtrl(drop);
    // The control covers the drop-down's corner, so the press at 5,5 lies well inside it and focus
    // is the one thing left to decide.
    w->SetBoundsRect({0, 0, 50, 30});
    w->SetParent(drop);
    w->SetTabStop(true);
    Decorate(plat::clBlack);
    w->SetDDForm(DD);
    Turn();
    w->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    EXPECT_TRUE(w->IsMouseDown());
    EXPECT_TRUE(DD->MouseDowns.empty()); // refused: no focus, no decorator call
    EXPECT_FALSE(w->Focused());
    // Without a handler the focus is refused inside a drop-down. The handler answers through Can,
    // and the same press then reaches the decorator.
    w->OnCanSetFocus = [](TObject*, bool& Can) { Can = true; };
    w->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    EXPECT_EQ(DD->MouseDowns.size(), 1u);
    // A graphic control in a drop-down never tells the decorator.
    auto* g = new TMarkGraphic(drop);
    g->SetBoundsRect({60, 0, 100, 30});
    g->SetParent(drop);
    g->SetDDForm(DD);
    g->Perform(plat::WM_LBUTTONDOWN, 0, plat::PointToLParam({5, 5}));
    EXPECT_EQ(DD->MouseDowns.size(), 1u);
}

TEST_F(KivControlBases, SizingBandIsTransparentToTheHostHitTest) {
    Decorate(plat::clBlack);
    DD->SetSizeableTo(true);
    auto* w = Kiv<TMarkCtrl>(Form, {0, 100, 150, Form->ClientHeight()});
    w->SetDDForm(DD);
    auto* inner = Kiv<TMarkCtrl>(Form, {200, 100, 300, 200});
    inner->SetDDForm(DD);
    Turn();
    TPoint o = Form->ClientOrigin();
    const int bottom = Form->ClientHeight();
    struct Row {
        int x, y;
        TControl* hit;
    };
    // The band covers the first five pixels from the form's edge: x = 4 still belongs to the form,
    // x = 5 to the control. It follows the form's edges and not the control's, so x = 148 near the
    // right side of w and x = 202 near the left side of inner hit the controls.
    for (const Row& r : {Row{2, 150, Form}, Row{4, 150, Form}, Row{5, 150, w}, Row{60, bottom - 3, Form},
                         Row{60, bottom - 6, w}, Row{148, 150, w}, Row{202, 150, inner}}) {
        EXPECT_EQ(plat::FindDragTarget({o.X + r.x, o.Y + r.y}), r.hit) << r.x << "," << r.y;
    }
    // Not sizeable, or direct-UI: the band is the control's.
    DD->SetSizeableTo(false);
    EXPECT_EQ(plat::FindDragTarget({o.X + 2, o.Y + 150}), w);
}

TEST_F(KivControlBases, TransparentFramesPassTheMouseButTheirChildrenTakeIt) {
    auto* dd = Kiv<TKivDDFrame>(Form, {10, 10, 210, 210});
    auto* c = Kiv<TMarkCtrl>(dd, {50, 50, 100, 100});
    Turn();
    TPoint o = Form->ClientOrigin();
    // Point 20,20 lies on the frame's bare area and falls through to the form. The child starts at
    // 10 + 50 = 60, so 70,70 lies inside it.
    EXPECT_EQ(plat::FindDragTarget({o.X + 20, o.Y + 20}), Form);
    EXPECT_EQ(plat::FindDragTarget({o.X + 70, o.Y + 70}), c);
}

TEST_F(KivControlBases, KeyDownsAreOfferedToTheDecoratorFirst) {
    class TShortCuts : public TTestDecorator {
    public:
        using TTestDecorator::TTestDecorator;
        std::vector<plat::WPARAM> Offered;
        // Returning true takes the key, and the control's OnKeyDown then does not see it; with
        // false the key goes on as usual. Both keys are offered, but just 'A' reaches the handler.
        bool DoWithShortCut(TMessage& M) override {
            Offered.push_back(M.WParam);
            return M.WParam == 'S';
        }
    };
    auto* dd = new TShortCuts(Form);
    auto* w = Kiv<TMarkCtrl>(Form, {0, 0, 40, 30});
    w->SetDDForm(dd);
    std::vector<plat::TKeyCode> keys;
    w->OnKeyDown = [&](TObject*, plat::TKeyCode& Key, plat::TShiftState) { keys.push_back(Key); };
    w->RouteKey(plat::WM_KEYDOWN, 'S', 0);
    w->RouteKey(plat::WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(dd->Offered, (std::vector<plat::WPARAM>{'S', 'A'}));
    EXPECT_EQ(keys, (std::vector<plat::TKeyCode>{'A'}));
}

// ---- back pictures ----

class KivBackPictures : public KivControlBases {};

TEST_F(KivBackPictures, UpdateBackFromParentTakesTheRightSource) {
    Decorate(plat::clBlue);
    // Form with decorator: the decorator's bitmap at the control's bounds.
    DD->FormBmp.FillRectS({20, 20, 30, 30}, Opaque(plat::clLime));
    auto* onForm = Kiv<TMarkCtrl>(Form, {20, 20, 60, 60});
    onForm->SetDDForm(DD);
    onForm->SetTransparent(true);
    onForm->Buffer()->SetSize(40, 40);
    onForm->UpdateBackFromParent();
    // Buffer point 5,5 is form point 25,25, inside the lime patch; 15,15 is form point 35,35,
    // outside it and therefore blue.
    EXPECT_EQ(Px(*onForm->Buffer(), 5, 5), Opaque(plat::clLime));
    EXPECT_EQ(Px(*onForm->Buffer(), 15, 15), Opaque(plat::clBlue));

    // A foreign parent: the host paints it.
    auto* panel = Make<TTestPanel>(Form, {100, 0, 200, 100});
    panel->SetColor(plat::clNavy);
    auto* onPanel = Kiv<TMarkCtrl>(panel, {10, 10, 40, 40});
    onPanel->Buffer()->SetSize(30, 30);
    onPanel->UpdateBackFromParent();
    EXPECT_EQ(Px(*onPanel->Buffer(), 5, 5), Opaque(plat::clNavy));

    // A Kiv parent not covered: its background is rendered (colour only).
    auto* kp = Kiv<TMarkCtrl>(Form, {200, 100, 300, 200});
    // Two different colours tell the paths apart: yellow means the parent's background alone was
    // rendered, fuchsia that its DrawControlRect() ran.
    kp->SetColor(plat::clYellow);
    kp->Mark = plat::clFuchsia;
    auto* child = Kiv<TMarkCtrl>(kp, {10, 10, 40, 40});
    child->Buffer()->SetSize(30, 30);
    child->UpdateBackFromParent();
    EXPECT_EQ(Px(*child->Buffer(), 5, 5), Opaque(plat::clYellow));
    EXPECT_EQ(kp->Draws, 0);

    // Covered by its children: the parent is drawn whole first.
    kp->Buffer()->Delete();
    auto* cover = Kiv<TMarkCtrl>(kp, {0, 0, 100, 100});
    cover->Hide();
    // Client alignment makes the cover fill the parent, which switches the child's background to
    // the whole drawing: Draws goes from 0 to 1 and the pixel from yellow to fuchsia.
    cover->SetAlign(plat::alClient);
    cover->Show();
    child->UpdateBackFromParent();
    EXPECT_EQ(Px(*child->Buffer(), 5, 5), Opaque(plat::clFuchsia));
    EXPECT_EQ(kp->Draws, 1);
}

TEST_F(KivBackPictures, FrameParentGivesItsBufferOrTheDecoratorsWhenUnbuilt) {
    Decorate(plat::clBlue);
    auto* frame = new TKivUIBaseFrameControl(DD);
    frame->SetBoundsRect({50, 40, 250, 240});
    frame->SetParent(Form);
    frame->SetTransparent(false);
    frame->SetColor(plat::clRed);
    frame->Show();
    // The decorator first sets the frame up and then scales its controls, and the order is part of
    // the expectation.
    EXPECT_EQ(DD->Calls, (std::vector<std::string>{"InitFrame", "SetFrameControlDpi"}));
    DD->FormBmp.FillRectS({60, 50, 70, 60}, Opaque(plat::clLime)); // under the graphic control's work rect
    auto* g = Kiv<TMarkGraphic>(frame, {10, 10, 50, 50});
    // SetDDForm() was never called on this control; it got the decorator through its frame parent.
    EXPECT_EQ(g->DDForm(), DD);
    g->SetTransparent(true);
    // The frame's position is added to the control's bounds: 50 + 10 = 60, 40 + 10 = 50, 50 + 50 =
    // 100 and 40 + 50 = 90.
    EXPECT_EQ(g->GetWorkRect(), (TRect{60, 50, 100, 90}));
    // The graphic control takes the frame's current buffer, unbuilt here.
    g->Perform(plat::WM_PAINT, 0, 0); // no DC: nothing painted
    TBitmap32 surface(300, 300);
    plat::TCanvas canvas(surface);
    Form->PaintTo(canvas, 0, 0);
    EXPECT_EQ(Px(*g->Buffer(), 5, 5), Opaque(plat::clRed)); // the paint built the frame's buffer first
    // With the frame's buffer gone, the graphic control falls back to the decorator's bitmap. Its
    // point 5,5 is form point 65,55, inside the lime patch.
    frame->Buffer()->Delete();
    g->PaintTo(canvas, 0, 0);
    EXPECT_EQ(Px(*g->Buffer(), 5, 5), Opaque(plat::clLime));
    // A windowed control rebuilds the frame's buffer.
    auto* w = Kiv<TMarkCtrl>(frame, {100, 100, 150, 150});
    w->SetTransparent(true);
    w->Buffer()->SetSize(50, 50);
    // The decorator's bitmap is blue under this control, at form point 155,145, so red can come
    // just from a rebuilt frame buffer.
    frame->Buffer()->Delete();
    w->UpdateBackFromParent();
    EXPECT_EQ(Px(*w->Buffer(), 5, 5), Opaque(plat::clRed));
}

TEST_F(KivBackPictures, ContentSnapshotAlphaAndSkippedEffectChildren) {
    auto* host = Kiv<TMarkCtrl>(Form, {0, 0, 200, 100});
    // A host without colour leaves bare places transparent, so the alpha of a pixel shows what was
    // painted there.
    host->SetColor(plat::clNone);
    auto* a = Kiv<TMarkCtrl>(host, {0, 0, 50, 50});
    a->SetColor(plat::clNone);
    a->Mark = plat::clRed;
    a->SetAlpha(128);
    auto* fx = Kiv<TMarkCtrl>(host, {100, 0, 150, 50});
    fx->SetColor(plat::clLime);
    auto* fxChild = Kiv<TMarkGraphic>(fx, {0, 0, 20, 20});
    fxChild->SetColor(plat::clBlue);
    // A control with an effect is left out of the snapshot together with its child, although both
    // have a colour of their own.
    fx->SetEffect(FfePushLeft);
    Turn();
    host->GetContentBmp();
    // The reference is used again after the second GetContentBmp() call, so the test relies on the
    // content bitmap being the same object, refilled in place.
    TBitmap32& c = *host->BmpContent();
    EXPECT_EQ(c.Pixel(10, 10) >> 24, 128u); // Kiv only: the alpha stays
    EXPECT_EQ(c.Pixel(105, 5), 0u);         // the effect child and its child are absent
    EXPECT_EQ(c.Pixel(160, 60), 0u);
    EXPECT_EQ(a->VirtualDraw(), false); // forced only while drawing
    // One host control makes the whole snapshot opaque.
    auto* foreign = Make<TTestButton>(host, {160, 60, 190, 90});
    foreign->SetColor(plat::clYellow);
    host->GetContentBmp();
    EXPECT_EQ(c.Pixel(10, 10) >> 24, 255u);
    EXPECT_EQ(c.Pixel(170, 70), Opaque(plat::clYellow));
    // Even the place of the skipped effect control is opaque now: alpha is set for the whole
    // bitmap and not just where the button was drawn.
    EXPECT_EQ(c.Pixel(105, 5) >> 24, 255u);
}

TEST_F(KivBackPictures, PaintKivChildrenPaintsForeignWindowsThroughTheHooks) {
    Decorate(plat::clBlack);
    auto* host = Kiv<TMarkCtrl>(Form, {0, 0, 200, 100});
    auto* panel = Make<TTestPanel>(host, {10, 10, 60, 60});
    panel->SetColor(plat::clTeal);
    auto* inPanel = Kiv<TMarkGraphic>(panel, {5, 5, 15, 15});
    inPanel->SetColor(plat::clRed);
    TBitmap32 bmp(300, 200);
    bmp.Clear(0);
    PaintKivChildren(DD, host, &bmp, TRect{20, 30, 220, 130});
    // The host is drawn at 20,30 and the panel sits at 10,10 in it, so bitmap point 50,60 is panel
    // point 20,20, beyond the graphic control. The next point is panel point 7,7, inside its 5..15
    // square.
    EXPECT_EQ(bmp.Pixel(20 + 30, 30 + 30), Opaque(plat::clTeal));
    EXPECT_EQ(bmp.Pixel(20 + 10 + 7, 30 + 10 + 7), Opaque(plat::clRed));
    // One pair for the panel; the Kiv control inside it brings no pair of its own.
    EXPECT_EQ(DD->Calls, (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(control_detail::ForeignPainted());
}

TEST_F(KivBackPictures, ChildrenOfAContainerCutByItsParentStayInPlace) {
    struct Row {
        int dx, dy;
    };
    // Negative offsets push the container past the host's left or top edge. Its child must keep
    // its distance from the container's real corner, not from the visible remainder: for -20,-25
    // it starts at 20 - 20 + 30 = 30 and 30 - 25 + 30 = 35.
    for (const Row& r : {Row{10, 10}, Row{-20, 0}, Row{0, -20}, Row{-20, -25}}) {
        auto* host = Kiv<TMarkCtrl>(Form, {0, 0, 200, 100});
        host->SetColor(plat::clNone);
        auto* box = Kiv<TMarkCtrl>(host, {r.dx, r.dy, r.dx + 60, r.dy + 60});
        box->SetColor(plat::clNone);
        auto* inBox = Kiv<TMarkGraphic>(box, {30, 30, 40, 40});
        inBox->SetColor(plat::clRed);
        TBitmap32 bmp(300, 200);
        bmp.Clear(0);
        PaintKivChildren(nullptr, host, &bmp, TRect{20, 30, 220, 130});
        const int x = 20 + r.dx + 30, y = 30 + r.dy + 30;
        EXPECT_EQ(bmp.Pixel(x + 5, y + 5), Opaque(plat::clRed)) << r.dx << "," << r.dy;
        EXPECT_EQ(bmp.Pixel(x - 1, y - 1), 0u) << r.dx << "," << r.dy;
        EXPECT_EQ(bmp.Pixel(x + 10, y + 10), 0u) << r.dx << "," << r.dy;
        // Removes this row's host, so hosts do not pile up on the form from row to row.
        delete host;
    }
}

// ---- frames ----

TEST_F(KivControlBases, ShowByEffectAndFrameWorkRects) {
    Decorate(plat::clBlack);
    auto* frame = new TKivUIBaseFrameControl(DD);
    frame->SetBoundsRect({10, 20, 110, 120});
    frame->SetParent(Form);
    frame->Show();
    frame->ShowByEffect(FfeFade, nullptr);
    EXPECT_EQ(frame->Effect(), FfeNone); // already visible: nothing
    frame->Hide();
    TBitmap32 prv(60, 40);
    // The frame takes the size of the picture passed in, 60 by 40 in place of 100 by 100. Without
    // an effect the picture is not kept, so BmpPrv() is null afterwards.
    frame->ShowByEffect(FfeNone, &prv);
    EXPECT_TRUE(frame->Visible());
    EXPECT_EQ(frame->Width(), 60);
    EXPECT_EQ(frame->Height(), 40);
    EXPECT_EQ(frame->BmpPrv(), nullptr);

    // Work rectangles: a frame on the form, inside a Kiv parent, inside a DD
    // frame, and a control inside an embedded frame inside a Kiv parent.
    auto* kp = Kiv<TMarkCtrl>(Form, {30, 40, 230, 240});
    auto* f2 = new TKivUIBaseFrameControl(DD);
    f2->SetBoundsRect({5, 6, 55, 56});
    f2->SetParent(kp);
    auto* ddf = Kiv<TKivDDFrame>(Form, {100, 120, 300, 320});
    auto* f3 = new TKivUIBaseFrameControl(DD);
    f3->SetBoundsRect({7, 8, 17, 18});
    f3->SetParent(ddf);
    auto* inner = Kiv<TMarkGraphic>(f2, {1, 2, 11, 12});
    auto* onDD = Kiv<TMarkCtrl>(ddf, {3, 4, 13, 14});
    struct Row {
        TRect got, want;
    };
    // Positions add up along the parents. The first frame is 60 by 40 since ShowByEffect(), so it
    // ends at 70,60; f2 starts at 30 + 5 = 35 and 40 + 6 = 46, and inner at 35 + 1 = 36 and 46 + 2
    // = 48.
    for (const Row& r : {Row{frame->GetWorkRect(), {10, 20, 70, 60}}, Row{f2->GetWorkRect(), {35, 46, 85, 96}},
                         Row{f3->GetWorkRect(), {107, 128, 117, 138}}, Row{inner->GetWorkRect(), {36, 48, 46, 58}},
                         Row{onDD->GetWorkRect(), {103, 124, 113, 134}}, Row{kp->GetWorkRect(), {30, 40, 230, 240}}})
        EXPECT_EQ(r.got, r.want);
    EXPECT_EQ(f2->GetDrawRect(), (TRect{5, 6, 55, 56}).Offset(kp->CurRect().Left, kp->CurRect().Top));
}

// ---- scroll bars ----

class KivScroll : public KivControlBases {
protected:
    TKivUIScrollParentControl* SP = nullptr;
    // Obtained from SP, which also keeps its own bar in step with its scroll offsets; the tests
    // just borrow the pointer.
    TKivVirtualScroll* Bar = nullptr;
    void SetUp() override {
        KivControlBases::SetUp();
        SP = Kiv<TKivUIScrollParentControl>(Form, {0, 0, 200, 100});
        Bar = SP->VertScrollBar();
    }
};

TEST_F(KivScroll, RangeTable) {
    TKivVirtualScroll& b = *Bar;
    b.SetPageSize(10);
    // The range 0..100 is counted with both ends, 101 positions, and the page takes 10 of them:
    // 101 - 10 = 91.
    EXPECT_EQ(b.GetMaxPos(), 91);
    b.GotoLast();
    EXPECT_EQ(b.Position(), 91);
    EXPECT_TRUE(b.GetPosLast());
    b.SetPosition(0);
    b.KeyDown(plat::VK_END);
    EXPECT_EQ(b.Position(), 91);
    b.KeyDown(plat::VK_HOME);
    EXPECT_EQ(b.Position(), 0);
    b.SetPageSize(-5); // ignored
    EXPECT_EQ(b.PageSize(), 10);
    b.SetPageSize(500); // cut to the range
    EXPECT_EQ(b.PageSize(), 101);
    b.SetPageSize(0);
    b.SetPosition(50);
    b.KeyDown(plat::VK_PRIOR); // page 0: LargeChange
    EXPECT_EQ(b.Position(), 40);
    b.KeyDown(plat::VK_DOWN); // arrows step by LargeChange too
    EXPECT_EQ(b.Position(), 50);
    // The owner follows the position as negative offsets.
    EXPECT_EQ(SP->ScrollY(), -50);
    // With page 0 the highest position is 20 - 0 + 1 = 21, so 50 is cut to 21. The owner's offset
    // stays at -50 and no longer matches the bar.
    b.SetMax(20); // lowers the position without telling the owner
    EXPECT_EQ(b.Position(), 21);
    EXPECT_EQ(SP->ScrollY(), -50);
    b.SetMin(30); // above Max: Min becomes Max
    EXPECT_EQ(b.Min(), 20);
}

TEST_F(KivScroll, SliderGeometryAndRoundTrip) {
    TKivVirtualScroll& b = *Bar;
    b.SetVisible(true);
    b.SetHeight(200);
    b.SetPageSize(10);
    b.Layout();
    // The proportional length is 19.8, rounded to 20, so the smallest length of 25 wins.
    EXPECT_EQ(b.SliderRect().Height(), 25); // max(Round(200*10/101), 17*3 div 2)
    // A short track hides the slider.
    b.SetHeight(25);
    b.Layout();
    EXPECT_TRUE(b.SliderRect().IsEmpty());
    b.SetHeight(200);
    for (int pos : {0, 13, 45, 91}) {
        b.SetPosition(pos);
        b.Layout();
        const int top = b.SliderRect().Top;
        // The slider has 200 - 25 = 175 pixels of travel for 91 steps, nearly two pixels a step,
        // so rounding to pixels and back loses nothing. Position 13 gives top 25, and 91 * 25 /
        // 175 is 13 again.
        EXPECT_EQ(b.PosFromCoord(top, 0, 200, 25), pos) << pos;
    }
}

TEST_F(KivScroll, DragGrabbedAtTheSlidersFirstPixelMoves) {
    TKivVirtualScroll& b = *Bar;
    b.SetVisible(true);
    b.SetHeight(200);
    b.SetPageSize(10);
    b.Layout();
    const int top = b.SliderRect().Top;
    ASSERT_EQ(top, 0);
    b.MouseMove({}, 5, top);
    EXPECT_TRUE(b.MouseDown(plat::mbLeft, 5, top));
    // 0 is a valid grab offset and -1 means no drag. Code that tests for a drag must not treat 0
    // as "not caught".
    EXPECT_EQ(b.SliderCatchCoord(), 0);
    b.MouseMove({plat::ssLeft}, 5, top + 100);
    EXPECT_EQ(b.Position(), 52); // Round(91 * 100 / 175)
    b.MouseUp(plat::mbLeft, 5, top + 100);
    EXPECT_EQ(b.SliderCatchCoord(), -1);
    b.MouseMove({plat::ssLeft}, 5, 0);
    EXPECT_EQ(b.Position(), 52); // released: no drag
}

TEST_F(KivScroll, AutoRepeatStepsAtOnceThenAfterTheDelayThenAtTheRate) {
    TKivVirtualScroll& b = *Bar;
    // The buttons must be on before Layout(), since the test takes the place to press from
    // BtnRBRect().
    b.Setting()->SetShowButton(true);
    b.SetVisible(true);
    b.SetHeight(200);
    b.SetPageSize(10);
    // One position per step turns the position into a count of the repeats.
    b.SetLargeChange(1);
    b.Layout();
    const TRect rb = b.BtnRBRect();
    b.MouseMove({}, rb.Left + 2, rb.Top + 2);
    b.MouseDown(plat::mbLeft, rb.Left + 2, rb.Top + 2);
    EXPECT_EQ(b.Position(), 1);
    // The press steps at once, the first repeat follows after 400 ms and further ones 14 ms apart:
    // the position is 1 at 399 ms, 2 at 400, 3 at 414 and 4 at 428.
    Advance(399);
    EXPECT_EQ(b.Position(), 1);
    Advance(1);
    EXPECT_EQ(b.Position(), 2);
    Advance(13);
    EXPECT_EQ(b.Position(), 2);
    Advance(1);
    EXPECT_EQ(b.Position(), 3);
    Advance(14);
    EXPECT_EQ(b.Position(), 4);
    b.MouseUp(plat::mbLeft, rb.Left + 2, rb.Top + 2);
    // Long enough for seven more repeats, so an unchanged position shows that the release stopped
    // them.
    Advance(100);
    EXPECT_EQ(b.Position(), 4);
}

TEST_F(KivScroll, WheelKeysAndRouting) {
    TKivVirtualScroll& b = *Bar;
    b.SetMax(1000);
    b.SetPageSize(10);
    b.SetPosition(500);
    b.SetLargeChange(0);
    // With LargeChange 0 the wheel delta itself is the step, 500 - 120 = 380. With LargeChange 10
    // one notch moves by 10, and a positive delta lowers the position.
    b.MouseWheel(120);
    EXPECT_EQ(b.Position(), 380);
    b.SetLargeChange(10);
    b.MouseWheel(-120);
    EXPECT_EQ(b.Position(), 390);
    // Through the owner: the visible bar takes the wheel.
    SP->UpdateScrollBars();
    ASSERT_TRUE(b.Visible());
    // The delta travels in the high word of WParam, and the result 1 reports the wheel as handled.
    EXPECT_EQ(SP->Perform(plat::CM_MOUSEWHEEL, plat::MAKEWPARAM(0, 120), 0), 1);
    EXPECT_EQ(b.Position(), 380);
    // Keys reach the visible vertical bar through the owner.
    SP->Perform(plat::WM_KEYDOWN, plat::VK_NEXT, 0);
    EXPECT_EQ(b.Position(), 380 + b.PageSize());
    EXPECT_FALSE(SP->HorzScrollBar()->Visible());
    // No colour manager: the border colour is 0, so a 1-px border band.
    EXPECT_EQ(b.Left(), 200 - 10 - 1);
    EXPECT_EQ(b.Height(), 98);
}

TEST_F(KivScroll, AutoHideDrawsNothingUnhoveredAndColoursDrawWhenHovered) {
    TKivVirtualScroll& b = *Bar;
    b.SetMax(1000);
    SP->UpdateScrollBars();
    SP->SetColor(plat::clNone);
    b.SetColor(plat::clRed);
    b.SetAutoHide(true);
    // With auto-hide on, hovering changes the picture, so the owner reports that it wants mouse
    // moves.
    EXPECT_TRUE(SP->MouseMoveChange());
    TBitmap32 dst(200, 100);
    dst.Clear(0);
    // The owner has no colour, so a pixel inside the bar's area stays 0 unless the bar itself
    // draws.
    SP->DrawControlRect(&dst, dst.BoundsRect(), 255);
    EXPECT_EQ(dst.Pixel(195, 95), 0u);
    SP->SetIsMouseOver(true);
    SP->DrawControlRect(&dst, dst.BoundsRect(), 255);
    EXPECT_EQ(dst.Pixel(195, 95), Opaque(plat::clRed)); // the track
}

TEST_F(KivScroll, ChildrenAreClippedAtTheVisibleBars) {
    SP->VertScrollBar()->SetMax(1000);
    SP->UpdateScrollBars();
    // The bar takes its width of 10 from the right side. Padding then comes off on top of that:
    // left 4 and bottom 2 give 4,0,190,98.
    EXPECT_EQ(SP->GetNcClip(), (TRect{0, 0, 190, 100}));
    SP->Padding().SetAll(4, 0, 0, 2);
    EXPECT_EQ(SP->GetNcClip(), (TRect{4, 0, 190, 98}));
    SP->Padding().SetAll(0, 0, 0, 0);
    auto* child = Kiv<TMarkGraphic>(SP, {0, 0, 200, 100});
    child->SetColor(plat::clRed);
    TBitmap32 bmp(300, 200);
    bmp.Clear(0);
    PaintKivChildren(nullptr, SP, &bmp, TRect{10, 20, 210, 120});
    EXPECT_EQ(bmp.Pixel(10 + 100, 20 + 50), Opaque(plat::clRed));
    EXPECT_EQ(bmp.Pixel(10 + 195, 20 + 50), 0u);
    // The clip is kept in the bitmap's coordinates: the owner's 190 is shifted by 10 to 200, and
    // 100 by 20 to 120. The child's own right edge would have been 210.
    EXPECT_EQ(child->CurClip(), (TRect{10, 20, 200, 120}));
}

TEST_F(KivScroll, SkinnedFrameChoice) {
    struct Row {
        int states;
        bool enabled, down, over;
        int frame, track;
    };
    // Disabled outranks pressed, and pressed outranks hovered. Disabled has a frame of its own
    // when there are four states and falls back to 0 with two; pressed takes frame 2 if it exists,
    // otherwise the last one. The track differs: a disabled bar takes track frame 1 with two
    // states but 0 with four.
    for (const Row& r : {Row{4, false, true, true, 3, 0}, Row{2, false, false, false, 0, 1},
                         Row{3, true, true, true, 2, 0}, Row{2, true, true, true, 1, 0}, Row{1, true, true, true, 0, 0},
                         Row{4, true, false, true, 1, 0}, Row{4, true, false, false, 0, 0}}) {
        EXPECT_EQ(TKivVirtualScroll::PartFrame(r.states, r.enabled, r.down, r.over), r.frame) << r.states;
        EXPECT_EQ(TKivVirtualScroll::TrackFrame(r.states, r.enabled), r.track) << r.states;
    }
}

TEST_F(KivScroll, RollParentClipIsAbstract) {
    TKivUIRollParentControl roll(Form);
    // The base class can be created, and the missing override shows up as an exception when the
    // method is called. Null arguments are enough, because the call throws instead of drawing.
    EXPECT_THROW(roll.GetRollCurClip(nullptr), EAbstractError);
    TMarkCtrl c(Form);
    EXPECT_THROW(c.DrawEffectDirectControl(nullptr, {}, {}, 255), EAbstractError);
}

} // namespace
