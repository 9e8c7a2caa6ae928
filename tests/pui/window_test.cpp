// PUI windows and forms on the headless window layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/graphics/image_file.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/form.h"
#include "ui/pui/window.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

// Restores the process-wide default after a test changed it.
struct TDefaultLayered {
    explicit TDefaultLayered(bool Value) : FOld(DefaultLayeard) { DefaultLayeard = Value; }
    ~TDefaultLayered() { DefaultLayeard = FOld; }
    bool FOld;
};

class PuiWindow : public pui_test::TPuiWindowFixture {
protected:
    template <class T = TUiWindow> TUiPtr<T> Make(int L, int T_, int W, int H, bool Layered = false) {
        TDefaultLayered d(Layered);
        TUiPtr<T> w(TUiControl::Create<T>());
        w->SetBound(L, T_, W, H);
        return w;
    }
    static LPARAM ScreenPoint(int X, int Y) { return MAKELPARAM(X, Y); }
    LRESULT HitAt(HWND Wnd, int X, int Y) { return SendMessage(Wnd, WM_NCHITTEST, 0, ScreenPoint(X, Y)); }
};

TEST_F(PuiWindow, DefaultsFollowDefaultLayeard) {
    auto plain = Make(0, 0, 800, 600, false);
    TUiPtr<TUiWindow> fresh(TUiControl::Create<TUiWindow>());
    EXPECT_EQ(fresh->Width(), 800);
    EXPECT_EQ(fresh->Height(), 600);
    EXPECT_TRUE(fresh->Sizeable());
    EXPECT_FALSE(fresh->TopMost());
    EXPECT_FALSE(plain->Layeard());
    EXPECT_EQ(plain->ShadowWidth(), 1);
    EXPECT_EQ(plain->ShadowColor(), clWindowFrame);
    EXPECT_EQ(plain->Resource(), Store);

    Backend().SetPerPixelAlpha(true);
    auto layered = Make(0, 0, 800, 600, true);
    EXPECT_TRUE(layered->Layeard());
    EXPECT_EQ(layered->ShadowWidth(), 4);
    EXPECT_EQ(layered->ShadowColor(), TColor(0x808080));
    // Without per-pixel alpha the shadow is not drawn at all.
    Backend().SetPerPixelAlpha(false);
    EXPECT_EQ(layered->ShadowWidth(), 0);
    EXPECT_EQ(layered->GetOuterWidth(), 800);
}

TEST_F(PuiWindow, OuterSizeContentOffsetAndScreenPoints) {
    SetMonitor(144);
    Backend().SetPerPixelAlpha(true);
    auto layered = Make(300, 200, 100, 100, true);
    ASSERT_TRUE(layered->CreateWnd(nullptr, poDesigned));
    EXPECT_FLOAT_EQ(layered->Dfactor(), 1.5f);
    EXPECT_EQ(layered->GetOuterWidth(), 162);
    EXPECT_EQ(layered->GetClientRect().Left, 6);
    EXPECT_EQ(layered->GetClientRect().Top, 6);
    EXPECT_EQ(layered->WindowCanvas()->Width(), 162);
    // The content stays where it was put: the window starts a shadow further out.
    TRect wr;
    GetWindowRect(layered->GetWnd(), wr);
    EXPECT_EQ(wr, (TRect{294, 194, 456, 356}));
    EXPECT_EQ(layered->Left(), 300);
    EXPECT_EQ(layered->Top(), 200);
    EXPECT_EQ(layered->ScreenToClient({303, 200}).X, 2);

    SetMonitor(96);
    auto plain = Make(100, 100, 200, 100, false);
    ASSERT_TRUE(plain->CreateWnd(nullptr, poDesigned));
    EXPECT_EQ(plain->GetOuterHeight(), 101);
    GetWindowRect(plain->GetWnd(), wr);
    EXPECT_EQ(wr, (TRect{100, 99, 300, 200}));
    TRect client;
    plat::GetClientRect(plain->GetWnd(), client);
    EXPECT_EQ(client.Height(), 100); // the top strip is non-client
    EXPECT_EQ(plain->Height(), 100);
    EXPECT_EQ(plain->Top(), 100);
    // Moving through the PUI geometry keeps the same relation.
    plain->SetTop(300);
    GetWindowRect(plain->GetWnd(), wr);
    EXPECT_EQ(wr.Top, 299);
    EXPECT_EQ(plain->Top(), 300);
    plain->SetWidth(250);
    EXPECT_EQ(plain->Width(), 250);
}

TEST_F(PuiWindow, HitTestSizesOnlyNearEdgesOfSizeableWindows) {
    auto w = Make(100, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    HWND h = w->GetWnd();
    struct {
        int X, Y;
        LRESULT Hit;
    } cases[] = {
        {102, 150, HTLEFT},        {101, 101, HTTOPLEFT}, {298, 101, HTTOPRIGHT}, {101, 199, HTBOTTOMLEFT},
        {299, 199, HTBOTTOMRIGHT}, {200, 101, HTTOP},     {299, 150, HTRIGHT},    {200, 199, HTBOTTOM},
        {200, 150, HTCLIENT},      {103, 150, HTCLIENT},
    };
    for (auto& c : cases)
        EXPECT_EQ(HitAt(h, c.X, c.Y), c.Hit) << c.X << "," << c.Y;
    w->SetSizeable(false);
    EXPECT_EQ(HitAt(h, 102, 150), HTCLIENT);
    EXPECT_EQ(HitAt(h, 101, 101), HTCLIENT);
}

TEST_F(PuiWindow, ClickThatFreesItsWindowReturnsSafely) {
    auto owned = Make(100, 100, 200, 100);
    TUiWindow* w = owned.release();
    w->CreateWnd(nullptr, poDesigned);
    auto* b = w->NewChild<TUiButton>();
    b->SetAutoSize(false);
    b->SetBound(10, 10, 50, 30);
    b->OnClick = [w](TObject*) { w->Free(); };
    w->Show();
    Turn();
    HWND h = w->GetWnd();
    Click(h, {30, 25});
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(PuiWindow, SomeMessagesAreNotPassedOn) {
    auto w = Make(100, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    Watch(w->Host());
    HWND h = w->GetWnd();
    EXPECT_EQ(SendMessage(h, WM_ERASEBKGND, 0, 0), 0);
    int calls = 0;
    w->SynchronizeCall([&](void*) { ++calls; }, nullptr);
    Turn();
    EXPECT_EQ(calls, 1);
    SendMessage(h, 0x9433, 0, 0);
    SendMessage(h, 0xA000, 0, 0);
    SendMessage(h, WM_USER + 7, 0, 0);
    EXPECT_EQ(CountOf(w->Host(), WM_ERASEBKGND), 0);
    EXPECT_EQ(CountOf(w->Host(), WM_UI_SYNCCALL), 0);
    EXPECT_EQ(CountOf(w->Host(), 0x9433), 0);
    EXPECT_EQ(CountOf(w->Host(), 0xA000), 0);
    EXPECT_EQ(CountOf(w->Host(), WM_USER + 7), 1);
}

TEST_F(PuiWindow, MaximisedToTheWorkAreaPlusTheFrame) {
    SetMonitor(96);
    SetSystemMetric(SM_CXFRAME, 8);
    auto w = Make(100, 100, 400, 300);
    w->CreateWnd(nullptr, poDesigned);
    w->Show();
    Turn();
    HWND h = w->GetWnd();
    MINMAXINFO mm;
    mm.ptMaxSize = {1920, 1040};
    SendMessage(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    EXPECT_EQ(mm.ptMaxSize.X, 1936);
    EXPECT_EQ(mm.ptMaxSize.Y, 1056);
    EXPECT_EQ(mm.ptMaxPosition.X, -8);
    EXPECT_EQ(mm.ptMaxPosition.Y, -8);
    ShowWindow(h, SW_MAXIMIZE);
    TRect wr;
    GetWindowRect(h, wr);
    EXPECT_EQ(wr, (TRect{-8, -8, 1928, 1048}));
    // The frame lies outside the work area: the content covers it exactly.
    EXPECT_EQ(w->Left(), 0);
    EXPECT_EQ(w->Top(), 0);
    EXPECT_EQ(w->Width(), 1920);
    EXPECT_EQ(w->Height(), 1040);
    // A desktop that maximises to the work area itself: nothing is cut off.
    TInputRecord moved = InputRecord(TInputKind::Resized, h);
    moved.Bounds = {0, 0, 1920, 1040};
    Backend().Inject(moved);
    Turn();
    GetWindowRect(h, wr);
    ASSERT_EQ(wr, (TRect{0, 0, 1920, 1040}));
    EXPECT_EQ(w->Width(), 1920);
    EXPECT_EQ(w->Height(), 1040);

    ShowWindow(h, SW_RESTORE);
    EXPECT_EQ(w->Width(), 400);
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_EQ(w->Width(), 400); // WM_SIZE for minimising keeps the size
    EXPECT_EQ(w->Height(), 300);
}

TEST_F(PuiWindow, ShadowFadesOutwardAroundAClearCentre) {
    Backend().SetPerPixelAlpha(true);
    auto w = Make(100, 100, 100, 80, true);
    w->CreateWnd(nullptr, poDesigned);
    // The border as a resize leaves it, before the tree paints the centre.
    w->WindowCanvas()->Resized(w->GetOuterWidth(), w->GetOuterHeight());
    const TBitmap32& b = w->WindowCanvas()->Buffer();
    ASSERT_EQ(b.Width(), 108);
    auto alpha = [&](int X, int Y) { return AlphaComponent(b.Pixel(X, Y)); };
    EXPECT_LT(alpha(0, 44), alpha(2, 44));
    EXPECT_LT(alpha(2, 44), alpha(3, 44));
    EXPECT_LT(alpha(107, 44), alpha(105, 44));
    EXPECT_LT(alpha(54, 0), alpha(54, 3));
    EXPECT_LT(alpha(0, 0), alpha(3, 3));
    EXPECT_EQ(alpha(54, 44), 0);
    EXPECT_EQ(alpha(4, 44), 0);
    // The whole layered picture as a PNG for a person to look at, when asked for.
    if (const char* shot = std::getenv("PALLO_PUI_SHADOW_SHOT")) {
        w->Show();
        Turn();
        SavePngToFile(w->WindowCanvas()->Buffer(), shot);
    }

    Backend().SetPerPixelAlpha(false);
    auto flat = Make(100, 100, 100, 80, true);
    flat->CreateWnd(nullptr, poDesigned);
    EXPECT_EQ(flat->WindowCanvas()->Width(), 100);
    EXPECT_EQ(flat->GetClientRect().Left, 0);
}

TEST_F(PuiWindow, OneButtonRepaintPresentsOnlyItsRectangle) {
    Backend().SetPerPixelAlpha(true);
    auto w = Make(100, 100, 200, 100, true);
    w->CreateWnd(nullptr, poDesigned);
    auto* b = w->NewChild<TUiButton>();
    b->SetAutoSize(false);
    b->SetBound(10, 20, 30, 40);
    w->Show();
    Turn();
    Backend().ClearPresents();
    b->RePaint();
    auto presents = Backend().PresentsOf(w->GetWnd());
    ASSERT_EQ(presents.size(), 1u);
    ASSERT_EQ(presents[0].Dirty.size(), 1u);
    EXPECT_EQ(presents[0].Dirty[0], (TRect{14, 24, 44, 64}));

    // A refused update only writes the line.
    Backend().SetPresentsFail(true);
    testing::internal::CaptureStderr();
    b->RePaint();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "updatelayer wrong 14 24 30 40\r\n");
}

TEST_F(PuiWindow, OrdinaryWindowRepaintsThroughOnePaint) {
    auto w = Make(100, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    auto* b = w->NewChild<TUiButton>();
    b->SetAutoSize(false);
    b->SetBound(10, 20, 30, 40);
    w->Show();
    Turn();
    HWND h = w->GetWnd();
    Record(h);
    b->RePaint();
    TRect update;
    ASSERT_TRUE(GetUpdateRect(h, &update));
    EXPECT_EQ(update, (TRect{10, 20, 40, 60}));
    Turn();
    EXPECT_EQ(Count(h, WM_PAINT), 1);
    // The window's picture is the buffer: the frame background reached it.
    const TBitmap32* pic = Backend().LastPicture(h);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->Pixel(150, 80), w->WindowCanvas()->Buffer().Pixel(150, 79));
}

// A window sized by the desktop reaches the screen as one picture, its top
// strip and its content together and every pixel of it painted: a desktop
// that shows what comes first after a resize never shows a blank window.
TEST_F(PuiWindow, ASizedWindowIsPresentedAsOnePictureOfItsStripAndContent) {
    auto w = Make(100, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    w->Show();
    Turn();
    HWND h = w->GetWnd();
    for (const auto& [width, height] : {std::pair{240, 100}, {245, 130}, {180, 90}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Backend().ClearPresents();
        SetWindowPos(h, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Turn();
        const auto presents = Backend().PresentsOf(h);
        ASSERT_EQ(presents.size(), 1u);
        TRect client;
        GetClientRect(h, client);
        const int strip = height - client.Height();
        ASSERT_GT(strip, 0);
        EXPECT_EQ(presents[0].Dirty, (std::vector<TRect>{{0, 0, width, strip}, {0, strip, width, height}}));
        const TBitmap32* pic = Backend().LastPicture(h);
        ASSERT_NE(pic, nullptr);
        ASSERT_EQ(pic->Width(), width);
        EXPECT_EQ(std::count_if(pic->Bits(), pic->Bits() + width * height, [](TColor32 P) { return P >> 24 != 0xFF; }),
                  0);
    }
}

TEST_F(PuiWindow, SynchronizeCallRunsOnceOrIsFreedUnrun) {
    auto w = Make(100, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    std::atomic<int> runs{0};
    int param = 5;
    std::thread worker([&] { w->SynchronizeCall([&](void* p) { runs += *static_cast<int*>(p); }, &param); });
    worker.join();
    EXPECT_TRUE(RunUntil([&] { return runs.load() != 0; }));
    Turn();
    EXPECT_EQ(runs.load(), 5);

    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    w->SynchronizeCall([token, &runs](void*) { ++runs; }, nullptr);
    token.reset();
    EXPECT_FALSE(watch.expired()); // the message holds the closure
    w.reset();
    Turn();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runs.load(), 5);
}

TEST_F(PuiWindow, PlacedAtTheScreenCentre) {
    SetMonitor(96);
    auto w = Make(0, 0, 400, 300);
    w->CreateWnd(nullptr, poScreenCenter);
    EXPECT_EQ(w->Left(), 760);
    EXPECT_EQ(w->Top(), 370);
}

// Centred windows start wholly inside the work area of their monitor at every
// scale; one larger than the work area starts at its top-left corner.
TEST_F(PuiWindow, CentredWindowsStartInsideTheWorkArea) {
    struct TCase {
        const char* Name;
        int Dpi, ScreenW, ScreenH;
        int W, H;
        bool Layered;
        TRect Want; // the native window's rectangle
    } cases[] = {
        // The main window at 200 %: 1940 x 1202 centred in 2560 x 1560.
        {"fits at 200 %", 192, 2560, 1600, 970, 600, false, Bounds(310, 178, 1940, 1202)},
        {"fits at 150 %, layered", 144, 1920, 1080, 400, 300, true, Bounds(654, 289, 612, 462)},
        {"wider than the work area", 192, 1920, 1200, 970, 500, false, Bounds(0, 78, 1940, 1002)},
        {"larger both ways", 192, 1920, 1080, 970, 600, false, Bounds(0, 0, 1940, 1202)},
        {"larger, layered", 192, 1280, 1024, 970, 600, true, Bounds(0, 0, 1956, 1216)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetMonitor(c.Dpi, c.ScreenW, c.ScreenH);
        Backend().SetPerPixelAlpha(c.Layered);
        auto w = Make(0, 0, c.W, c.H, c.Layered);
        ASSERT_TRUE(w->CreateWnd(nullptr, poScreenCenter));
        TRect r;
        ASSERT_TRUE(GetWindowRect(w->GetWnd(), r));
        EXPECT_EQ(r, c.Want);
        // The content lies where the window's own geometry says.
        EXPECT_EQ(w->ClientToScreen({0, 0}),
                  (TPoint{r.Left + (c.Layered ? w->ShadowWidth() : 0), r.Top + w->ShadowWidth()}));
    }
    Backend().SetPerPixelAlpha(false);

    // A work area that does not start at the screen's corner (a panel on the
    // left and one on top): a too large window starts at its corner.
    Backend().SetMonitors({{{0, 0, 1920, 1080}, {64, 32, 1920, 1080}, 192, true, "panels"}});
    auto big = Make(0, 0, 970, 600);
    big->CreateWnd(nullptr, poScreenCenter);
    TRect r;
    GetWindowRect(big->GetWnd(), r);
    EXPECT_EQ((TPoint{r.Left, r.Top}), (TPoint{64, 32}));

    // Centred over an owner near the right edge of the second monitor, a
    // dialog keeps inside that monitor's work area.
    Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "left"},
                           {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 96, false, "right"}});
    auto owner = Make(3540, 100, 300, 200);
    owner->CreateWnd(nullptr, poDesigned);
    auto dialog = Make(0, 0, 600, 300);
    dialog->CreateWnd(owner->GetWnd(), poOwnerFormCenter);
    GetWindowRect(dialog->GetWnd(), r);
    EXPECT_EQ(r, Bounds(3240, 49, 600, 301));
}

TEST_F(PuiWindow, MonitorScaleAndWorkArea) {
    Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "left"},
                           {{1920, 0, 3840, 1080}, {1920, 30, 3840, 1080}, 144, false, "right"}});
    EXPECT_FLOAT_EQ(UiMonitorScale(nullptr), 1.0f);
    EXPECT_EQ(UiWorkAreaOfWindow(nullptr), (TRect{0, 0, 1920, 1040}));
    EXPECT_EQ(UiPointToWorkArea({50, 60}, nullptr), (TPoint{50, 60}));
    auto w = Make(2000, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    HWND h = w->GetWnd();
    EXPECT_FLOAT_EQ(UiMonitorScale(h), 1.5f);
    EXPECT_FLOAT_EQ(w->Dfactor(), 1.5f);
    EXPECT_EQ(UiWorkAreaOfWindow(h), (TRect{1920, 30, 3840, 1080}));
    EXPECT_EQ(UiPointToWorkArea({2000, 100}, h), (TPoint{80, 70}));
    // Moving to the 96-dpi monitor brings WM_DPICHANGED: the factor follows and the window resizes.
    w->SetLeft(300);
    EXPECT_FLOAT_EQ(w->Dfactor(), 1.0f);
    EXPECT_EQ(w->Width(), 200);
    TRect wr;
    GetWindowRect(h, wr);
    EXPECT_EQ(wr.Width(), 200);
}

TEST_F(PuiWindow, CursorKeysAndFocusReachTheTree) {
    auto w = Make(100, 100, 200, 100);
    w->CreateWnd(nullptr, poDesigned);
    auto* b = w->NewChild<TUiButton>();
    b->SetAutoSize(false);
    b->SetBound(10, 10, 50, 30);
    b->SetCursor(crHandPoint);
    Screen->SetCursors(crHandPoint, IDC_HAND);
    w->Show();
    Turn();
    HWND h = w->GetWnd();
    MouseMove(h, {20, 20});
    EXPECT_EQ(SendMessage(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    EXPECT_EQ(GetCursor(), IDC_HAND);

    TKeyCode got = 0;
    struct TKeyButton : TUiButton {
        TKeyCode* Got = nullptr;
        void KeyDown(TKeyCode& Key, uint16_t, TShiftState) override { *Got = Key; }
    };
    auto* k = w->NewChild<TKeyButton>();
    k->Got = &got;
    w->SetFocus(k);
    EXPECT_EQ(plat::GetFocus(), h);
    Key('A');
    EXPECT_EQ(got, 'A');
    // Losing the window's focus takes the tree's focused control away.
    SendMessage(h, WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(w->FocusedCtrl(), nullptr);
}

TEST_F(PuiWindow, MaskVeilsTheContent) {
    TUiPtr<TUiForm> f(TUiControl::Create<TUiForm>());
    f->SetBound(100, 100, 200, 100);
    f->CreateWnd(nullptr, poDesigned);
    f->Show();
    Turn();
    const TColor32 before = f->WindowCanvas()->Buffer().Pixel(100, 80);
    f->ShowMaskForm(clBlack, 128);
    const TColor32 after = f->WindowCanvas()->Buffer().Pixel(100, 80);
    EXPECT_LT(RedComponent(after), RedComponent(before));
    EXPECT_GT(RedComponent(after), 0);
}

// ---- forms ----------------------------------------------------------------------

class PuiForm : public PuiWindow {};

TEST_F(PuiForm, NewFormHasATitleBarAcrossTheTop) {
    TUiPtr<TUiForm> f(TUiControl::Create<TUiForm>());
    EXPECT_EQ(f->Width(), 800);
    EXPECT_EQ(f->Height(), 600);
    EXPECT_TRUE(f->Sizeable());
    TUiFormTitle* t = f->CaptionCtrl();
    EXPECT_EQ(t->Height(), 30);
    EXPECT_EQ(t->Top(), 0);
    EXPECT_EQ(t->Width(), 800);
    // Buttons stand right to left from the right edge.
    EXPECT_EQ(t->BtnClose()->Right(), 800);
    EXPECT_EQ(t->BtnMax()->Right(), t->BtnClose()->Left());
    EXPECT_EQ(t->BtnMin()->Right(), t->BtnMax()->Left());
}

TEST_F(PuiForm, HidingMaximiseMovesMinimiseAndDropsTheStyle) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    HWND h = f->GetWnd();
    EXPECT_TRUE(GetWindowLongPtr(h, GWL_STYLE) & WS_MAXIMIZEBOX);
    TUiFormTitle* t = f->CaptionCtrl();
    t->BtnMax()->SetVisible(false);
    EXPECT_EQ(t->BtnMin()->Right(), t->BtnClose()->Left());
    EXPECT_TRUE(GetWindowLongPtr(h, GWL_STYLE) & WS_MAXIMIZEBOX); // until the next hook
    f->UnhookWindow();
    f->HookWindow();
    EXPECT_FALSE(GetWindowLongPtr(h, GWL_STYLE) & WS_MAXIMIZEBOX);
}

TEST_F(PuiForm, TitleDragsButtonsClickEdgesSize) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    HWND h = f->GetWnd();
    TUiFormTitle* t = f->CaptionCtrl();
    f->CaptionCtrl()->SetCaption("Title");
    const TPoint close = f->ClientToScreen({t->BtnClose()->Left() + 5, 10});
    EXPECT_EQ(HitAt(h, 100 + 20, 110), HTCAPTION);  // the title text
    EXPECT_EQ(HitAt(h, 100 + 250, 115), HTCAPTION); // empty title bar
    EXPECT_EQ(HitAt(h, close.X, close.Y), HTCLIENT);
    EXPECT_EQ(HitAt(h, 101, 115), HTLEFT);
    EXPECT_EQ(HitAt(h, 499, 101), HTTOPRIGHT);
    EXPECT_EQ(HitAt(h, 300, 250), HTCLIENT);

    f->Show();
    Turn();
    TRect before;
    GetWindowRect(h, before);
    // Queued before the loop turns, as a real drag arrives.
    for (auto [kind, x, y] : {std::tuple{TInputKind::MouseMove, 350, 111},
                              {TInputKind::MouseDown, 350, 111},
                              {TInputKind::MouseMove, 365, 121},
                              {TInputKind::MouseMove, 380, 131},
                              {TInputKind::MouseUp, 380, 131}}) {
        TInputRecord r = InputRecord(kind, h);
        r.Pos = {x, y};
        Backend().Inject(r);
    }
    Turn();
    TRect after;
    GetWindowRect(h, after);
    EXPECT_EQ(after.Left - before.Left, 30);
    EXPECT_EQ(after.Top - before.Top, 20);
    EXPECT_EQ(f->Left(), 130);
    EXPECT_EQ(f->Top(), 120);
}

// What the desktop may do with a form's size. A fixed form has no sizing
// frame (the desktop gets hints of its one size) and keeps its one size
// whatever size it is given; a sizeable one tells its smallest size and is
// never laid out below it. A size off its layout, given all the same
// (another client's request where no window manager holds the hints, a
// tiling window manager's tile), keeps the layout whole and cut at the
// window's edge, and the window asks for its size back, once for that size.
TEST_F(PuiForm, TheDesktopSizesAFormOnlyWithinItsLayout) {
    SetMonitor(192);
    struct TCase {
        const char* Name;
        bool Sizeable;
        TSize Min;   // of its own (96-dpi units)
        TSize Given; // by the desktop (96-dpi units; the window is twice that and its strip)
        TSize Laid;  // the layout's size then
        bool AsksBack;
    };
    const TCase cases[] = {
        {"fixed, given less", false, {}, {300, 200}, {400, 300}, true},
        {"fixed, given more", false, {}, {500, 400}, {400, 300}, true},
        {"sizeable, given less than its smallest", true, {360, 240}, {300, 200}, {360, 240}, true},
        {"sizeable, given a narrower tile", true, {360, 240}, {300, 350}, {360, 350}, true},
        {"sizeable, given more", true, {360, 240}, {500, 400}, {500, 400}, false},
        {"sizeable without a smallest size of its own", true, {}, {200, 100}, {200, 100}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto f = Make<TUiForm>(100, 100, 400, 300);
        f->SetSizeable(c.Sizeable);
        f->SetMinSize(c.Min.cx, c.Min.cy);
        f->CreateWnd(nullptr, poDesigned);
        HWND h = f->GetWnd();
        EXPECT_EQ((GetWindowLongPtr(h, GWL_STYLE) & WS_THICKFRAME) != 0, c.Sizeable);
        MINMAXINFO mm{};
        SendMessage(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
        if (!c.Sizeable) {
            EXPECT_EQ(mm.ptMinTrackSize, (TPoint{800, 602}));
            EXPECT_EQ(mm.ptMaxTrackSize, (TPoint{800, 602}));
        } else if (c.Min.cx) {
            EXPECT_EQ(mm.ptMinTrackSize, (TPoint{2 * c.Min.cx, 2 * (c.Min.cy + 1)}));
        }
        f->Show();
        Turn();
        // Told to the desktop before the map: a sizeable window's smallest size only.
        std::vector<TPoint> told;
        for (const auto& [wnd, size] : Backend().MinSizes())
            if (wnd == h) told.push_back(size);
        if (!c.Sizeable)
            EXPECT_TRUE(told.empty());
        else if (c.Min.cx)
            EXPECT_EQ(told, (std::vector<TPoint>{{2 * c.Min.cx, 2 * (c.Min.cy + 1)}}));

        TRect start;
        GetWindowRect(h, start);
        const TPoint at{start.Left, start.Top};
        const size_t asked = Backend().BoundsRequests().size();
        TInputRecord given = InputRecord(TInputKind::Resized, h);
        given.Bounds = Bounds(at.X, at.Y, 2 * c.Given.cx, 2 * (c.Given.cy + 1));
        Backend().Inject(given);
        Turn();
        EXPECT_EQ(f->Width(), c.Laid.cx);
        EXPECT_EQ(f->Height(), c.Laid.cy);
        // The title bar's buttons stand at the layout's right edge.
        EXPECT_EQ(f->CaptionCtrl()->BtnClose()->Right(), c.Laid.cx);
        EXPECT_EQ(f->WindowCanvas()->Buffer().Width(), 2 * c.Laid.cx);
        TRect now;
        GetWindowRect(h, now);
        const TRect back = Bounds(at.X, at.Y, 2 * c.Laid.cx, 2 * (c.Laid.cy + 1));
        EXPECT_EQ(now, c.AsksBack ? back : given.Bounds);
        EXPECT_EQ(Backend().BoundsRequests().size(), asked + (c.AsksBack ? 1 : 0));
        if (!c.AsksBack) continue;
        EXPECT_EQ(Backend().BoundsRequests().back().second, back);
        // The same size again (a tiling window manager refusing): not asked twice.
        Backend().Inject(given);
        Turn();
        EXPECT_EQ(f->Width(), c.Laid.cx);
        EXPECT_EQ(Backend().BoundsRequests().size(), asked + 1);
    }
}

// A form given less than its smallest size draws its smallest layout cut at
// the window's edge: the window's picture is the left part of it, not a
// squeezed one.
TEST_F(PuiForm, ALayoutBelowItsSmallestSizeIsCutAtTheWindowsEdge) {
    SetMonitor(96);
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->SetMinSize(400, 300);
    f->CreateWnd(nullptr, poDesigned);
    f->Show();
    Turn();
    HWND h = f->GetWnd();
    // A tile of 250 x 200 that the window manager keeps: it answers the size
    // asked back with the tile again.
    Backend().SetDesktopPlaces(true);
    const TRect tile = Bounds(100, 99, 250, 201);
    Backend().AnswerPlace(h, tile);
    Turn();
    Backend().AnswerPlace(h, tile);
    Turn();
    TRect wr;
    GetWindowRect(h, wr);
    ASSERT_EQ(wr, tile);
    EXPECT_EQ(f->Width(), 400);
    EXPECT_EQ(f->Height(), 300);
    RedrawWindow(h, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
    Turn();
    const TBitmap32* pic = Backend().LastPicture(h);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->Width(), 250);
    ASSERT_EQ(pic->Height(), 201);
    // Below the one-pixel top strip, inside the edge the dialog frame draws.
    const TBitmap32& whole = f->WindowCanvas()->Buffer();
    int differ = 0;
    for (int y = 0; y + 1 < 200; ++y)
        for (int x = 1; x < 249; ++x)
            differ += pic->Pixel(x, y + 1) != whole.Pixel(x, y);
    EXPECT_EQ(differ, 0);
}

// The sizing border belongs to the window: the pointer moving onto it from
// a control, pressing and releasing there, neither hovers, presses nor
// clicks that control, so nothing is repainted before the drag.
TEST_F(PuiForm, APointerOnTheSizingBorderLeavesTheControlBelowAlone) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    HWND h = f->GetWnd();
    auto* b = f->NewChild<TUiButton>();
    b->SetAutoSize(false);
    b->SetBound(0, 40, 400, 260); // out to the right and bottom edges
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    f->Show();
    Turn();
    const auto inject = [&](TInputKind Kind, int X, int Y) {
        TInputRecord r = InputRecord(Kind, h);
        r.Pos = {X, Y};
        Backend().Inject(r);
        Turn();
    };
    inject(TInputKind::MouseMove, 300, 250);
    ASSERT_EQ(b->MouseStatus(), usOver);
    for (auto [x, y, hit] : {std::tuple{499, 250, HTRIGHT}, {300, 399, HTBOTTOM}, {499, 399, HTBOTTOMRIGHT}}) {
        SCOPED_TRACE(hit);
        ASSERT_EQ(HitAt(h, x, y), hit);
        Backend().ClearPresents();
        inject(TInputKind::MouseMove, x, y);
        inject(TInputKind::MouseDown, x, y);
        EXPECT_EQ(b->MouseStatus(), usOver);
        inject(TInputKind::MouseUp, x, y);
        for (const auto& p : Backend().PresentsOf(h))
            for (const TRect& r : p.Dirty)
                EXPECT_LT(r.Width() * r.Height(), 400 * 260 / 2) << r.Left << "," << r.Top << " " << r.Width() << "x"
                                                                    << r.Height();
    }
    EXPECT_EQ(clicks, 0);
    // Back in the client the control answers as before.
    inject(TInputKind::MouseMove, 300, 250);
    inject(TInputKind::MouseDown, 300, 250);
    EXPECT_EQ(b->MouseStatus(), usDown);
    inject(TInputKind::MouseUp, 300, 250);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PuiForm, AttachingTheHostAgainDoesNothing) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    TWinControl* host = f->Host();
    EXPECT_TRUE(f->AttacheForm(f->Form()));
    EXPECT_EQ(f->Host(), host);
    EXPECT_TRUE(f->Hooked());
}

// A VCL form that a PUI window takes over shows where the window placed it,
// in screen pixels: its own Position does not add the work area's origin
// again (a panel on top, a second monitor to the right).
TEST_F(PuiForm, AnAttachedFormShowsWhereTheWindowPlacedIt) {
    Backend().SetMonitors({{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 96, true, "left"},
                           {{1280, 0, 2560, 1024}, {1280, 32, 2560, 1024}, 96, false, "right"}});
    TInputRecord pointer = InputRecord(TInputKind::MouseMove, nullptr);
    pointer.Pos = {2000, 500};
    Backend().Inject(pointer);
    Turn();
    TForm* main = MakeForm({0, 0, 100, 100});
    auto f = Make<TUiForm>(0, 0, 400, 300);
    f->PlaceWindow(nullptr, poScreenCenter);
    main->HandleNeeded();
    ASSERT_TRUE(f->AttacheForm(main));
    const size_t before = Backend().BoundsRequests().size();
    f->Show();
    Turn();
    TRect r;
    ASSERT_TRUE(GetWindowRect(main->Handle(), r));
    EXPECT_EQ(r, Bounds(1720, 377, 400, 301));
    // Made there and never asked for anywhere else: a window manager may keep
    // any place asked for.
    EXPECT_EQ(Backend().Native(main->Handle())->Info.Bounds, r);
    const auto& asked = Backend().BoundsRequests();
    for (size_t i = before; i < asked.size(); ++i) {
        if (asked[i].first != main->Handle()) continue;
        EXPECT_EQ(asked[i].second, r) << "request " << i;
    }
}

TEST_F(PuiForm, AttachedFormKeepsItsLifeAndGetsItsProcedureBack) {
    TForm* main = MakeForm({50, 50, 450, 350});
    main->HandleNeeded();
    {
        auto f = Make<TUiForm>(50, 50, 400, 300);
        EXPECT_TRUE(f->AttacheForm(main));
        EXPECT_EQ(f->Host(), main);
        EXPECT_EQ(SendMessage(main->Handle(), WM_ERASEBKGND, 0, 0), 0);
    }
    ASSERT_TRUE(IsControlAlive(main));
    Watch(main);
    SendMessage(main->Handle(), WM_ERASEBKGND, 0, 0);
    EXPECT_EQ(CountOf(main, WM_ERASEBKGND), 1);
}

TEST_F(PuiForm, CloseButtonEndsShowModalWithCancel) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    bool clicked = false;
    Backend().SetIdleHook([&] {
        if (clicked) return false;
        clicked = true;
        TUiFormBtn* b = f->CaptionCtrl()->BtnClose();
        const TPoint p = f->ClientToScreen({b->Left() + b->Width() / 2, b->Top() + b->Height() / 2});
        for (auto kind : {TInputKind::MouseMove, TInputKind::MouseDown, TInputKind::MouseUp}) {
            TInputRecord r = InputRecord(kind, f->GetWnd());
            r.Pos = p;
            Backend().Inject(r);
        }
        return true;
    });
    EXPECT_EQ(f->ShowModal(), mrCancel);
    EXPECT_FALSE(f->Visible());
}

TEST_F(PuiForm, ShowModalWithoutAWindowMakesOne) {
    TUiPtr<TUiForm> f(TUiControl::Create<TUiForm>());
    Backend().SetIdleHook([&] {
        if (!f->GetWnd()) return false;
        PostMessage(f->GetWnd(), WM_CLOSE);
        return true;
    });
    EXPECT_EQ(f->ShowModal(), mrCancel);
}

TEST_F(PuiForm, ActivationFlipsTheTitleLook) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    f->Show();
    Turn();
    EXPECT_EQ(f->CaptionCtrl()->Status(), usOver);
    SendMessage(f->GetWnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(f->CaptionCtrl()->Status(), usNormal);
    f->CaptionCtrl()->SetCaption("Converter");
    EXPECT_EQ(GetWindowText(f->GetWnd()), "Converter");
    SetWindowText(f->GetWnd(), "Native title");
    EXPECT_EQ(f->CaptionCtrl()->Caption(), "Native title");
}

TEST_F(PuiForm, TitleButtonsMaximiseRestoreAndMinimise) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    f->Show();
    Turn();
    HWND h = f->GetWnd();
    TUiMaxRestoreBtn* max = f->CaptionCtrl()->BtnMax();
    max->SetHint("Maximise");
    max->SetrestorHint("Restore");
    auto clickOn = [&](TUiControl* c) {
        const TPoint p = c->ClientToScreen({c->Width() / 2, c->Height() / 2});
        for (auto kind : {TInputKind::MouseMove, TInputKind::MouseDown, TInputKind::MouseUp}) {
            TInputRecord r = InputRecord(kind, h);
            r.Pos = p;
            Backend().Inject(r);
        }
        Turn();
        Turn();
    };
    EXPECT_EQ(max->GetHint(), "Maximise");
    clickOn(max);
    ASSERT_TRUE(IsZoomed(h));
    EXPECT_EQ(max->GetHint(), "Restore");
    EXPECT_TRUE(max->RestoreDrawer()->Visible());
    EXPECT_FALSE(max->Background()->Visible());
    clickOn(max);
    EXPECT_FALSE(IsZoomed(h));
    EXPECT_FALSE(max->RestoreDrawer()->Visible());
    clickOn(f->CaptionCtrl()->BtnMin());
    EXPECT_TRUE(IsIconic(h));
}

TEST_F(PuiForm, RemoveAllFreesTheTitleButtonsSafely) {
    auto f = Make<TUiForm>(100, 100, 400, 300);
    f->CreateWnd(nullptr, poDesigned);
    f->NewChild<TUiPanel>();
    f->RemoveAll(true);
    ASSERT_EQ(f->Childs().size(), 1u);
    TUiFormTitle* t = f->CaptionCtrl();
    EXPECT_EQ(t->BtnClose(), nullptr);
    EXPECT_EQ(t->BtnMax(), nullptr);
    t->AlignChilds(0, 0);
    f->Show();
    Turn();
    EXPECT_EQ(HitAt(f->GetWnd(), 480, 110), HTCAPTION);
    f->UnhookWindow();
    EXPECT_TRUE(f->HookWindow());
    EXPECT_FALSE(GetWindowLongPtr(f->GetWnd(), GWL_STYLE) & WS_MAXIMIZEBOX);
}

} // namespace
