// The SDL back end on a real X server with no window manager (Xvfb): what
// windows show, keyboard focus and popups, typing through the keyboard
// layout and through SDL's text input, the clipboard, drops and a caption
// drag tracked by the layer; stand-in window managers that never grant a
// maximise or never take the pointer for a move. Input comes from XTEST.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/vcl/placement.h"
#include "platform/window/backend.h"
#include "platform/window/nonclient.h"
#include "platform/window/x11_frame_sync.h"
#include "tests/app/app_test_env.h"
#include "tests/platform/window/framed_window.h"
#include "tests/platform/window/window_sdl_fixture.h"

// Last: X's macros share names with the layer's and the test framework's.
#include "tests/support/x11_click.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_peer_window.h"
#include "tests/support/x11_wm_stand_in.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#undef None
#undef FocusIn
#undef FocusOut
#undef Expose

namespace {

using namespace plat;

class WindowX11 : public window_sdl_test::TSDLWindowFixture {
protected:
    // A window at (100, 100), 300 x 200, shown, whose top 30 pixels are its caption.
    HWND ShowCaptionedWindow(DWORD Style = WS_POPUP | WS_THICKFRAME) {
        HWND form = MakeWindow(plat::Bounds(100, 100, 300, 200), Style);
        PushWindowProc(form, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
            if (M == WM_NCHITTEST) {
                TRect r;
                GetWindowRect(W, r);
                TPoint p = PointFromLParam(Q);
                if (r.Contains(p.X, p.Y) && p.Y - r.Top < 30) return HTCAPTION;
            }
            return Next(M, P, Q);
        });
        ShowWindow(form, SW_SHOW);
        return form;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        FDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(FDisplay, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(FDisplay, &event, &error, &major, &minor));
        StartLayer("x11");
        Clicker = std::make_unique<test_support::TX11Clicker>(FDisplay);
        // The pointer starts out of the way.
        Pointer(5, 5);
    }
    void TearDown() override {
        // A test that stopped with the button down leaves it to no other.
        if (FDisplay) Button(false);
        if (Clicker) Clicker->Report();
        Clicker.reset();
        TSDLWindowFixture::TearDown();
        if (FDisplay) XCloseDisplay(FDisplay);
    }

    // A 200 x 150 window at 100, 100 whose picture the server has read, and
    // another client, Holder, that holds the server from then on (closing it
    // lets go; null when the picture never showed).
    HWND ShownWithTheServerHeld(Display*& Holder) {
        Holder = nullptr;
        HWND wnd = ShownPicture(plat::Bounds(100, 100, 200, 150), 0xFF102030, WS_POPUP);
        if (!WaitFor([&] { return ScreenPixel(200, 170) == 0x102030; })) return wnd;
        ProcessMessages(); // the server's word that it read the picture
        Holder = XOpenDisplay(nullptr);
        if (Holder) {
            XGrabServer(Holder);
            XSync(Holder, False);
        }
        return wnd;
    }

    HWND ShownPicture(TRect Bounds, uint32_t Color, DWORD Style, DWORD ExStyle = 0, HWND Owner = nullptr,
                      int Cmd = SW_SHOW) {
        HWND wnd = MakeWindow(Bounds, Style, ExStyle, Owner);
        ShowWindow(wnd, Cmd);
        ProcessMessages();
        TBitmap32 picture;
        picture.SetSize(Bounds.Width(), Bounds.Height());
        std::fill(picture.Bits(), picture.Bits() + Bounds.Width() * Bounds.Height(), Color);
        EXPECT_TRUE(Present(wnd, picture, {}, 255, {Bounds.Left, Bounds.Top}, {Bounds.Width(), Bounds.Height()}));
        return wnd;
    }

    uint32_t ScreenPixel(int X, int Y) {
        XImage* image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), X, Y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFF;
        uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    ::Window XFocus() {
        ::Window focus;
        int revert;
        XGetInputFocus(FDisplay, &focus, &revert);
        return focus;
    }

    void Pointer(int X, int Y) {
        XTestFakeMotionEvent(FDisplay, -1, X, Y, CurrentTime);
        XFlush(FDisplay);
    }
    void Button(bool Down) {
        XTestFakeButtonEvent(FDisplay, 1, Down, CurrentTime);
        XFlush(FDisplay);
    }
    void Key(KeySym Sym, bool Shift = false) {
        KeyCode shift = XKeysymToKeycode(FDisplay, XK_Shift_L);
        KeyCode code = XKeysymToKeycode(FDisplay, Sym);
        if (Shift) XTestFakeKeyEvent(FDisplay, shift, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
        if (Shift) XTestFakeKeyEvent(FDisplay, shift, False, CurrentTime);
        XFlush(FDisplay);
    }

    // An owner form with the X keyboard focus and the layer's activation.
    HWND FocusedOwner() {
        HWND owner = ShownPicture(plat::Bounds(50, 50, 300, 200), 0xFF2040C0, WS_OVERLAPPEDWINDOW);
        SetForegroundWindow(owner);
        EXPECT_TRUE(WaitFor([&] { return XFocus() == X11WindowOf(owner) && GetFocus() == owner; }))
            << std::hex << XFocus() << " owner " << X11WindowOf(owner) << " focus " << GetFocus() << " " << owner
            << Tree();
        return owner;
    }

    // The window's place as the X server has it.
    TRect ServerRect(HWND Wnd) {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, X11WindowOf(Wnd));
        return plat::Bounds(r.X, r.Y, r.Width, r.Height);
    }
    TRect LayerRect(HWND Wnd) {
        TRect r;
        GetWindowRect(Wnd, r);
        return r;
    }
    static std::string Text(const TRect& R) {
        return std::to_string(R.Left) + "," + std::to_string(R.Top) + " " + std::to_string(R.Width()) + "x" +
               std::to_string(R.Height());
    }
    // A borderless, sizeable window with a picture, as the program's forms are.
    HWND ShownForm(TRect Bounds) {
        return ShownPicture(Bounds, 0xFF2040C0, WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
    }
    // One click at a point of the window where the X server has it, once the
    // click can reach it; true once it arrived there.
    bool ClickReaches(HWND Wnd, TPoint Client) {
        const size_t before = Of(Wnd, WM_LBUTTONDOWN).size();
        const bool clicked = Clicker->ClickWhenReady(
            Wnd,
            [&](TPoint& At) {
                const TRect r = ServerRect(Wnd);
                At = {r.Left + Client.X, r.Top + Client.Y};
                return Clicker->NotReady(Wnd, At);
            },
            Waiter());
        return clicked && WaitFor(
                              [&] {
                                  const auto downs = Of(Wnd, WM_LBUTTONDOWN);
                                  return downs.size() > before && downs.back().lParam == MAKELPARAM(Client.X, Client.Y);
                              },
                              10000);
    }
    // Three clicks on Wnd and what became of each, told by the clicker: one
    // that reaches the window, one whose press another client holds in a
    // pointer grab (as a window manager does), one the layer drops.
    void ExpectEachClickToldApart(HWND Wnd) {
        using test_support::TClickFate;
        TPoint at;
        const auto click = [&] {
            EXPECT_TRUE(WaitFor(
                [&] {
                    const TRect r = ServerRect(Wnd);
                    at = {r.Left + r.Width() / 2, r.Top + r.Height() / 2};
                    return Clicker->NotReady(Wnd, at).empty();
                },
                10000))
                << Clicker->NotReady(Wnd, at);
            Clicker->Click(Wnd, at);
            TClickFate fate = TClickFate::Pending;
            EXPECT_TRUE(WaitFor([&] { return (fate = Clicker->Fate()) != TClickFate::Pending; }, 10000));
            return fate;
        };
        EXPECT_EQ(click(), TClickFate::Arrived);
        {
            pallo_test::TDesktopDisplay grabber;
            ASSERT_EQ(XGrabPointer(grabber.D, DefaultRootWindow(grabber.D), False, ButtonPressMask | ButtonReleaseMask,
                                   GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
                      GrabSuccess);
            XSync(grabber.D, False);
            EXPECT_EQ(click(), TClickFate::TakenByWindowManager);
        }
        DropNextPressForTests();
        EXPECT_EQ(click(), TClickFate::LostByProgram);
        EXPECT_EQ(click(), TClickFate::Arrived);
    }
    // The clicker's wait: the loop runs until the condition holds or the time is out.
    test_support::TX11Clicker::TWait Waiter() {
        return [this](const std::function<bool()>& Until, int Ms) { return WaitFor(Until, Ms); };
    }

    std::unique_ptr<test_support::TX11Clicker> Clicker;

    std::string Tree() {
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(FDisplay, DefaultRootWindow(FDisplay), &root, &parent, &children, &n);
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            XFetchName(FDisplay, children[i], &name);
            XWindowAttributes a;
            XGetWindowAttributes(FDisplay, children[i], &a);
            char buf[200];
            snprintf(buf, sizeof buf, " [%lx %s %d,%d %dx%d map%d]", children[i], name ? name : "-", a.x, a.y, a.width,
                     a.height, a.map_state);
            out += buf;
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return out;
    }
    Display* FDisplay = nullptr;
};

TEST_F(WindowX11, AClickIsToldArrivedTakenOrLost) {
    ExpectEachClickToldApart(ShownPicture(plat::Bounds(100, 100, 200, 100), 0xFF2040C0, WS_POPUP));
}

TEST_F(WindowX11, ManagedPopupAndLayeredWindowsPresent) {
    EXPECT_FALSE(PerPixelAlpha()); // no compositing manager on Xvfb
    HWND managed = ShownPicture(plat::Bounds(50, 50, 300, 200), 0xFF2040C0, WS_OVERLAPPEDWINDOW);
    HWND popup = ShownPicture(plat::Bounds(120, 120, 150, 80), 0xFFC03020, WS_POPUP,
                              WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, managed, SW_SHOWNA);
    HWND layered = ShownPicture(plat::Bounds(400, 60, 120, 120), 0x8000FF00, WS_POPUP, WS_EX_LAYERED);
    ASSERT_TRUE(IsPopupWindow(popup));
    // Half-transparent green over clBtnFace: 0xF0 * 127 / 255 and 0xFF * 128 / 255 + that.
    EXPECT_TRUE(WaitFor([&] {
        return ScreenPixel(60, 60) == 0x2040C0 && ScreenPixel(130, 130) == 0xC03020 && ScreenPixel(410, 70) == 0x78F878;
    })) << std::hex
        << ScreenPixel(60, 60) << " " << ScreenPixel(130, 130) << " " << ScreenPixel(410, 70);
    (void)layered;
    if (const char* shot = std::getenv("PALLO_SCREENSHOT")) {
        std::string command = std::string("import -window root '") + shot + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

// A present hands its picture to the server and returns: while another
// client holds the server, presents neither wait nor pile up requests; they
// leave their pictures for the frame in flight, and the last one shows once
// the server serves the program again.
TEST_F(WindowX11, PresentsNeverWaitForTheServer) {
    Display* holder = nullptr;
    HWND wnd = ShownWithTheServerHeld(holder);
    ASSERT_NE(holder, nullptr);
    // Should a present wait after all, the server is let go and the test fails instead of hanging.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false, rescued = false;
    std::thread watchdog([&] {
        std::unique_lock hold(lock);
        if (done.wait_for(hold, std::chrono::seconds(20), [&] { return finished; })) return;
        rescued = true;
        XUngrabServer(holder);
        XFlush(holder);
    });
    const TPresentCounts before = WindowBackend()->PresentCounts();
    TBitmap32 picture;
    picture.SetSize(200, 150);
    for (uint32_t i = 1; i <= 40; ++i) {
        std::fill(picture.Bits(), picture.Bits() + 200 * 150, 0xFF000000u | (i * 0x030201u));
        // Every other one only a part, as a control repainting.
        const std::vector<TRect> dirty =
            i % 2 ? std::vector<TRect>{} : std::vector<TRect>{plat::Bounds(10, 10, 40, 30)};
        EXPECT_TRUE(Present(wnd, picture, dirty, 255, {100, 100}, {200, 150}));
    }
    const TPresentCounts during = WindowBackend()->PresentCounts();
    {
        std::lock_guard hold(lock);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    EXPECT_FALSE(rescued) << "a present waited for the server";
    if (!rescued) XUngrabServer(holder);
    XCloseDisplay(holder);
    // At most one frame went out; the others waited for it in the window's picture.
    EXPECT_LE(during.Sent - before.Sent, 1u);
    EXPECT_GE(during.Waited - before.Waited, 39u);
    // The last whole picture, and the part of the one after it.
    EXPECT_TRUE(WaitFor([&] { return ScreenPixel(200, 170) == 0x754E27 && ScreenPixel(120, 120) == 0x785028; }))
        << std::hex << ScreenPixel(200, 170) << " " << ScreenPixel(120, 120);
    EXPECT_EQ(WindowBackend()->PresentCounts().Sent - during.Sent, 1u) << "what waited goes out as one frame";
}

// A window that grows, shrinks and grows again keeps its picture where both
// sizes cover it and takes only the parts presented anew: the server shows,
// pixel for pixel, every picture the window presented, at each size (it
// forgets a resized window's pixels, and the window sends them again).
TEST_F(WindowX11, AResizedWindowShowsWhatItPresentedAtEverySize) {
    HWND wnd = ShownPicture(plat::Bounds(40, 40, 150, 100), 0xFF000000, WS_POPUP);
    std::vector<uint32_t> shown(150 * 100, 0xFF000000u);
    int width = 150, height = 100;
    const TSize sizes[] = {{155, 100}, {160, 104}, {230, 180}, {97, 180}, {98, 61}, {301, 203}, {40, 30}, {303, 205}};
    uint32_t step = 0;
    for (const TSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cx) + " x " + std::to_string(size.cy));
        ++step;
        SetWindowPos(wnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        TBitmap32 picture;
        picture.SetSize(size.cx, size.cy);
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x)
                picture.Bits()[y * size.cx + x] =
                    0xFF000000u | ((x * 0x0701u + y * 0x0D0300u + step * 0x3A5Bu) & 0xFFFFFFu);
        // Only what the window uncovered and one small part, as a control repainting.
        std::vector<TRect> dirty{plat::Bounds(size.cx / 3, size.cy / 3, 9, 7)};
        if (size.cx > width) dirty.push_back({width, 0, size.cx, size.cy});
        if (size.cy > height) dirty.push_back({0, height, size.cx, size.cy});
        std::vector<uint32_t> expected(size_t(size.cx) * size.cy);
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x) {
                bool fresh = false;
                for (const TRect& d : dirty)
                    fresh = fresh || d.Contains(x, y);
                expected[size_t(y) * size.cx + x] =
                    fresh ? picture.Bits()[y * size.cx + x] : shown[size_t(y) * width + x];
            }
        EXPECT_TRUE(Present(wnd, picture, dirty, 255, {40, 40}, {size.cx, size.cy}));
        shown = std::move(expected);
        width = size.cx;
        height = size.cy;
        size_t wrong = 0;
        const auto showsAll = [&] {
            XImage* image = XGetImage(FDisplay, X11WindowOf(wnd), 0, 0, width, height, AllPlanes, ZPixmap);
            if (!image) return false;
            wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    wrong += (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu) !=
                             (shown[size_t(y) * width + x] & 0xFFFFFFu);
            XDestroyImage(image);
            return wrong == 0;
        };
        EXPECT_TRUE(WaitFor(showsAll)) << wrong << " pixels differ";
        // The server may have kept what both sizes cover: uncovered, the window sends its whole picture.
        ::Window cover = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 30, 30, 330, 230, 0, 0,
                                             WhitePixel(FDisplay, DefaultScreen(FDisplay)));
        XSetWindowAttributes unmanaged;
        unmanaged.override_redirect = True;
        XChangeWindowAttributes(FDisplay, cover, CWOverrideRedirect, &unmanaged);
        XMapRaised(FDisplay, cover);
        XSync(FDisplay, False);
        XDestroyWindow(FDisplay, cover);
        XSync(FDisplay, False);
        EXPECT_TRUE(WaitFor(showsAll)) << wrong << " pixels differ once exposed";
    }
}

TEST_F(WindowX11, ShownPopupTakesNoKeyboardFocus) {
    HWND owner = FocusedOwner();
    HWND popup =
        ShownPicture(plat::Bounds(120, 120, 150, 80), 0xFFC03020, WS_POPUP, WS_EX_NOACTIVATE, owner, SW_SHOWNA);
    // The pointer over the popup does not move the keys there either.
    Pointer(150, 150);
    Key(XK_a);
    EXPECT_TRUE(WaitFor([&] { return !Of(owner, WM_KEYUP).empty(); }));
    EXPECT_EQ(XFocus(), X11WindowOf(owner));
    ASSERT_EQ(Of(owner, WM_KEYDOWN).size(), 1u);
    EXPECT_EQ(Of(owner, WM_KEYDOWN)[0].wParam, WPARAM('A'));
    EXPECT_TRUE(Of(popup, WM_KEYDOWN).empty());
    EXPECT_EQ(Chars(owner), u"a");
}

TEST_F(WindowX11, TypingMakesCharactersWithAndWithoutTextInput) {
    HWND owner = FocusedOwner();
    // Text input off: the characters come from the keyboard layout.
    Key(XK_a);
    Key(XK_b, true);
    Key(XK_1);
    Key(XK_BackSpace);
    // Ctrl with a letter makes its control character, as edits' shortcuts expect.
    KeyCode ctrl = XKeysymToKeycode(FDisplay, XK_Control_L);
    XTestFakeKeyEvent(FDisplay, ctrl, True, CurrentTime);
    Key(XK_z);
    XTestFakeKeyEvent(FDisplay, ctrl, False, CurrentTime);
    XFlush(FDisplay);
    EXPECT_TRUE(WaitFor([&] { return Chars(owner).size() >= 5; }));
    EXPECT_EQ(Chars(owner), u"aB1\b\x1A");
    // Keys come first, their characters after them.
    ASSERT_GE(Log.size(), 2u);
    auto firstKey = std::find_if(Log.begin(), Log.end(), [&](auto& M) { return M.Msg == WM_KEYDOWN; });
    auto firstChar = std::find_if(Log.begin(), Log.end(), [&](auto& M) { return M.Msg == WM_CHAR; });
    EXPECT_LT(firstKey - Log.begin(), firstChar - Log.begin());

    // Text input on: SDL's text input (the input method's path), once each.
    RequestTextInput(owner, true, plat::Bounds(10, 20, 2, 16));
    ProcessMessages();
    EXPECT_TRUE(SDL_IsTextInputActive());
    Key(XK_x);
    Key(XK_y, true);
    EXPECT_TRUE(WaitFor([&] { return Chars(owner).size() >= 7; }));
    ProcessMessages();
    EXPECT_EQ(Chars(owner), u"aB1\b\x1AxY");

    RequestTextInput(owner, false);
    ProcessMessages();
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(WindowX11, NonAsciiClipboardTextRoundTrips) {
    HWND owner = FocusedOwner();
    (void)owner;
    const std::string text = "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    ASSERT_TRUE(SetClipboardText(text));
    EXPECT_TRUE(ClipboardHasText());
    EXPECT_EQ(GetClipboardText(), text);
}

TEST_F(WindowX11, DropCarriesThePointerPositionWhenItArrives) {
    HWND target = ShownPicture(plat::Bounds(100, 100, 300, 200), 0xFF808080, WS_POPUP, WS_EX_ACCEPTFILES);
    ProcessMessages();
    // As during a drag: the source holds the pointer, SDL sees no motion.
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    Pointer(250, 180);
    XSync(FDisplay, False);
    uint32_t id = IdOf(target);
    SDL_Event begin{};
    begin.type = SDL_DROPBEGIN;
    begin.drop.windowID = id;
    Push(begin);
    for (const char* file : {"/tmp/a b.mkv", "/tmp/c.mp4"}) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.windowID = id;
        e.drop.file = SDL_strdup(file);
        Push(e);
    }
    SDL_Event text{};
    text.type = SDL_DROPTEXT;
    text.drop.windowID = id;
    text.drop.file = SDL_strdup("not a file");
    Push(text);
    SDL_Event done{};
    done.type = SDL_DROPCOMPLETE;
    done.drop.windowID = id;
    Push(done);
    std::vector<std::string> files;
    TPoint at;
    PushWindowProc(target, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_DROPFILES) {
            auto drop = reinterpret_cast<HDROP>(P);
            for (UINT i = 0; i < DragQueryFileCount(drop); ++i)
                files.push_back(DragQueryFile(drop, i));
            DragQueryPoint(drop, at);
        }
        return Next(M, P, Q);
    });
    EXPECT_TRUE(WaitFor([&] { return !files.empty(); }));
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    EXPECT_EQ(files, (std::vector<std::string>{"/tmp/a b.mkv", "/tmp/c.mp4"}));
    EXPECT_EQ(at, (TPoint{150, 80}));
    EXPECT_EQ(Of(target, WM_DROPFILES).size(), 1u);
}

TEST_F(WindowX11, CaptionDragMovesAWindowWithNoWindowManager) {
    HWND form = ShowCaptionedWindow();
    ProcessMessages();
    Pointer(200, 110);
    ASSERT_TRUE(WaitFor([&] { return !Of(form, WM_NCMOUSEMOVE).empty(); }));
    Button(true);
    for (int step = 1; step <= 10; ++step)
        Pointer(200 + 10 * step, 110 + 8 * step);
    Button(false);
    EXPECT_TRUE(WaitFor([&] { return !Of(form, WM_EXITSIZEMOVE).empty(); }));
    TRect r;
    GetWindowRect(form, r);
    EXPECT_EQ(r, plat::Bounds(200, 180, 300, 200));
    // The X window went along.
    EXPECT_TRUE(WaitFor([&] {
        ::Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(FDisplay, X11WindowOf(form), DefaultRootWindow(FDisplay), 0, 0, &x, &y, &child);
        return x == 200 && y == 180;
    }));
    EXPECT_FALSE(InMoveSizeLoop());
}

TEST_F(WindowX11, EveryPointerMoveInsideAWindowArrives) {
    HWND form = MakeWindow(plat::Bounds(100, 100, 300, 200), WS_POPUP);
    ShowWindow(form, SW_SHOW);
    ProcessMessages();
    Pointer(150, 150);
    ASSERT_TRUE(WaitFor([&] { return !Of(form, WM_MOUSEMOVE).empty(); }));
    for (int step = 1; step <= 5; ++step) {
        Pointer(150 + 10 * step, 150);
        const LPARAM at = MAKELPARAM(50 + 10 * step, 50);
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& m : Of(form, WM_MOUSEMOVE))
                if (m.lParam == at) return true;
            return false;
        })) << "move "
            << step;
    }
}

TEST_F(WindowX11, TheScreenIsOneMonitorWithOneDpiFromXft) {
    auto monitors = EnumDisplayMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    TMonitorInfo info;
    ASSERT_TRUE(GetMonitorInfo(monitors[0], info));
    int screen = DefaultScreen(FDisplay);
    EXPECT_EQ(info.Bounds, plat::Bounds(0, 0, DisplayWidth(FDisplay, screen), DisplayHeight(FDisplay, screen)));
    EXPECT_TRUE(info.Primary);
    EXPECT_EQ(info.Dpi, 96); // no Xft.dpi: 96, whatever the screen's size in millimetres says

    // The desktop's Xft.dpi holds for every monitor.
    DoneWindowLayer();
    const char resources[] = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    ::Window root = DefaultRootWindow(FDisplay);
    XChangeProperty(FDisplay, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), sizeof resources - 1);
    XSync(FDisplay, False);
    StartLayer("x11");
    XDeleteProperty(FDisplay, root, XA_RESOURCE_MANAGER);
    XSync(FDisplay, False);
    EXPECT_EQ(GetDpiForMonitor(MonitorFromPoint({10, 10})), 144);
    HWND wnd = MakeWindow(plat::Bounds(10, 10, 100, 100));
    EXPECT_EQ(GetDpiForWindow(wnd), 144);
}

// RandR 1.5 splits one X screen into monitors (a laptop's panel beside an
// external screen), where SDL 2.26 sees one display: the layer has each
// monitor, and a window centred by the placement rule lies wholly on the
// pointer's.
TEST_F(WindowX11, MonitorsAreRandRsOnOneScreen) {
    const int screen = DefaultScreen(FDisplay);
    const int width = DisplayWidth(FDisplay, screen), height = DisplayHeight(FDisplay, screen);
    const TRect halves[] = {plat::Bounds(0, 0, width / 2, height), plat::Bounds(width / 2, 0, width / 2, height)};
    const char* names[] = {"PALLO-LEFT", "PALLO-RIGHT"};
    // The left one takes the screen's output over, as the output's own monitor goes.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(FDisplay, DefaultRootWindow(FDisplay));
    ASSERT_TRUE(resources && resources->noutput > 0);
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo* m = XRRAllocateMonitor(FDisplay, i == 0 ? 1 : 0);
        if (i == 0) m->outputs[0] = output;
        m->name = XInternAtom(FDisplay, names[i], False);
        m->primary = i == 0;
        m->x = halves[i].Left;
        m->width = halves[i].Width();
        m->height = height;
        m->mwidth = m->width / 4;
        m->mheight = height / 4;
        XRRSetMonitor(FDisplay, DefaultRootWindow(FDisplay), m);
        XRRFreeMonitors(m);
    }
    XSync(FDisplay, False);
    const bool two = WaitFor([] { return EnumDisplayMonitors().size() == 2; }, 10000);
    for (const char* name : names)
        XRRDeleteMonitor(FDisplay, DefaultRootWindow(FDisplay), XInternAtom(FDisplay, name, False));
    ASSERT_TRUE(two) << EnumDisplayMonitors().size() << " monitors";
    for (int i = 0; i < 2; ++i) {
        TMonitorInfo info;
        ASSERT_TRUE(GetMonitorInfo(EnumDisplayMonitors()[i], info));
        EXPECT_EQ(info.Bounds, halves[i]);
        EXPECT_EQ(info.WorkArea, halves[i]); // no window manager sets a work area
        EXPECT_EQ(info.Name, names[i]);
        EXPECT_EQ(info.Primary, i == 0);
    }
    for (const TRect& half : halves) {
        Pointer(half.Left + half.Width() - 10, half.Top + 10);
        ASSERT_TRUE(WaitFor([&] {
            TPoint p;
            return GetCursorPos(p) && half.Contains(p.X, p.Y);
        }));
        const TRect designed = plat::Bounds(0, 0, half.Width() * 3 / 4, half.Height() / 2);
        const std::optional<TPoint> at = PlaceWindow(nullptr, poScreenCenter, nullptr, FixedPixels(designed));
        ASSERT_TRUE(at);
        const TRect placed = plat::Bounds(at->X, at->Y, designed.Width(), designed.Height());
        EXPECT_EQ(IntersectRect(placed, half), placed) << Text(placed) << " is not wholly on " << Text(half);
    }
}

// No window manager: the layer maximises over the work area itself, and a
// minimise nobody carries out leaves the window working.
TEST_F(WindowX11, WithNoWindowManagerTheLayerMaximisesAndAMinimiseChangesNothing) {
    HWND form = ShownForm(plat::Bounds(100, 100, 300, 200));
    ProcessMessages();
    SendMessage(form, WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(form));
    const int screen = DefaultScreen(FDisplay);
    const TRect all = plat::Bounds(0, 0, DisplayWidth(FDisplay, screen), DisplayHeight(FDisplay, screen));
    EXPECT_EQ(LayerRect(form), all);
    EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == all; })) << Text(ServerRect(form));
    SendMessage(form, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(IsZoomed(form));
    EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == plat::Bounds(100, 100, 300, 200); }))
        << Text(ServerRect(form));

    SendMessage(form, WM_SYSCOMMAND, SC_MINIMIZE);
    // Asked of a desktop that is not there: a click after it still lands.
    EXPECT_TRUE(ClickReaches(form, {40, 30}));
    EXPECT_FALSE(IsIconic(form));
    EXPECT_EQ(LayerRect(form), ServerRect(form));

    // Nobody to ask for full screen either: the layer places the window, and back.
    ASSERT_TRUE(ShowFullScreen(form, true, all));
    EXPECT_TRUE(IsFullScreen(form));
    EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == all && LayerRect(form) == all; })) << Text(ServerRect(form));
    ASSERT_TRUE(ShowFullScreen(form, false, {}));
    EXPECT_FALSE(IsFullScreen(form));
    EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == plat::Bounds(100, 100, 300, 200); }))
        << Text(ServerRect(form));
}

// A window manager that frames a window (weston's XWayland one does so
// without telling SDL where the frame went): the window's place is where the
// X server has it, and clicks land there.
TEST_F(WindowX11, AWindowPutInAFrameHasItsPlaceFromTheServer) {
    HWND form = ShownForm(plat::Bounds(100, 100, 300, 200));
    ProcessMessages();
    const ::Window frame = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 400, 300, 364, 264, 0, 0, 0);
    XMapWindow(FDisplay, frame);
    XReparentWindow(FDisplay, X11WindowOf(form), frame, 32, 32);
    XSync(FDisplay, False);
    const TRect framed = plat::Bounds(432, 332, 300, 200);
    ASSERT_EQ(ServerRect(form), framed);
    EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == framed; })) << Text(LayerRect(form));
    EXPECT_TRUE(ClickReaches(form, {40, 30}));
    // The frame moved later, as a window manager places its frame after the
    // map: the window itself hears nothing, and the layer follows all the same.
    XMoveWindow(FDisplay, frame, 420, 310);
    XSync(FDisplay, False);
    const TRect moved = plat::Bounds(452, 342, 300, 200);
    ASSERT_EQ(ServerRect(form), moved);
    EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == moved; })) << Text(LayerRect(form));
    EXPECT_TRUE(ClickReaches(form, {40, 30}));
    // The layer's own move goes where it asks, measured by the server again.
    MoveWindow(form, 500, 400, 300, 200);
    EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
    // Given back to the root, as a window manager that ends does.
    XReparentWindow(FDisplay, X11WindowOf(form), DefaultRootWindow(FDisplay), 500, 400);
    XDestroyWindow(FDisplay, frame);
    XSync(FDisplay, False);
    EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }));
}

// Stand-in window managers (tests/support/x11_wm_stand_in.h) for what the
// desktops of the tests do not show on demand.
class WindowX11StandIn : public WindowX11 {
protected:
    static constexpr uint32_t kBlue = 0xFF2040C0, kGreen = 0xFF20C040, kHover = 0xFFC0C020;
    // A sizeable form of one colour whose client press repaints it green.
    HWND FormForTheWindowManager(TRect Bounds) {
        // What the window manager set up is in the layer's connection by now: read it.
        XSync(FDisplay, False);
        ProcessMessages();
        HWND form = MakeWindow(Bounds, WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
        PushWindowProc(form, [this](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
            if (M == WM_LBUTTONDOWN) Paint(W, kGreen);
            if (M == WM_SIZE) Paint(W, Painted);
            return Next(M, P, Q);
        });
        return form;
    }
    // The layer follows the window manager: the maximised state is its.
    void ExpectTheWindowManagersStates(HWND Form) {
        EXPECT_TRUE(WindowBackend()->DesktopDecidesState(Form, SIZE_MAXIMIZED));
    }
    void Paint(HWND W, uint32_t Color) {
        Painted = Color;
        TRect r;
        GetWindowRect(W, r);
        TBitmap32 picture;
        picture.SetSize(r.Width(), r.Height());
        std::fill(picture.Bits(), picture.Bits() + r.Width() * r.Height(), Color);
        Present(W, picture, {}, 255, {r.Left, r.Top}, {r.Width(), r.Height()});
    }
    bool ScreenShows(HWND W, uint32_t Color) {
        const TRect r = ServerRect(W);
        return ScreenPixel(r.Left + r.Width() / 2, r.Top + r.Height() / 2) == (Color & 0xFFFFFF);
    }
    void CaptureLayerLog() {
        SetWindowLayerLog([this](const std::string& Line) { LayerLog.push_back(Line); });
    }
    void TearDown() override {
        SetWindowLayerLog(nullptr);
        WindowX11::TearDown();
    }
    bool Logged(const std::string& Part) const {
        return std::any_of(LayerLog.begin(), LayerLog.end(),
                           [&](const std::string& L) { return L.find(Part) != std::string::npos; });
    }

    uint32_t Painted = kBlue;
    std::vector<std::string> LayerLog;
};

// A window manager that lists _NET_WM_FRAME_DRAWN and never sends it (a
// compositor that stumbles on a window, or stopped drawing): the window shows
// its picture, and a click changes it. Waiting for the answer without end
// held every frame after the first for good. The debug log says, once for
// the map, that frames wait for the answer and that this one never came.
TEST_F(WindowX11StandIn, AWindowManagerThatNeverSaysItDrewAFrameFreezesNoWindow) {
    app_test::ScopedEnv env;
    env.Set("PALLO_DEBUG", "1");
    CaptureLayerLog();
    test_support::TX11WmStandIn wm(
        {{"_NET_WM_FRAME_DRAWN", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}});
    ASSERT_TRUE(wm.Running());
    HWND form = FormForTheWindowManager(plat::Bounds(200, 150, 300, 200));
    ShowWindow(form, SW_SHOW);
    ExpectTheWindowManagersStates(form);
    Paint(form, kBlue);
    EXPECT_TRUE(WaitFor([&] { return ScreenShows(form, kBlue); })) << "the window draws";
    ASSERT_TRUE(ClickReaches(form, {150, 100}));
    EXPECT_TRUE(WaitFor([&] { return ScreenShows(form, kGreen); })) << "the click's picture shows";
    EXPECT_GE(WindowBackend()->PresentCounts().Unanswered, 1u);
    EXPECT_EQ(WindowBackend()->PresentCounts().MapsSeen, 0u) << "a frame given up on is not a frame seen";
    EXPECT_TRUE(Logged("_NET_WM_FRAME_DRAWN): a frame waits for that"));
    EXPECT_TRUE(Logged("in no " + std::to_string(x11::TX11FrameSync::kDrawnWaitMs) + " ms"));
}

// Without a compositor the screen over a window is what the X server has
// drawn there: a window painted only once its program heard of the map showed
// what lay below it until then. The window manager maps it with the server
// grabbed and reads the screen before it lets go, so nothing the program sends
// after the map counts: the frame and the client are there, at the first map
// and at a map after a hide. A tiling window manager sizes a window to its
// tile before it maps it: the part the picture does not reach yet shows the
// colour of the picture's corner until the program paints at the new size,
// never the picture again (the server tiles a background smaller than its
// window).
TEST_F(WindowX11StandIn, AWindowShowsItsPaintedPictureTheMomentItIsMapped) {
    constexpr uint32_t kFrame = 0xFF445566, kClient = 0xFF20C040;
    constexpr int kStrip = 20;
    for (const int grows : {0, 120}) {
        SCOPED_TRACE(grows ? "sized to a tile before its map" : "mapped at its size");
        test_support::TX11WmStandIn::TOptions options;
        options.LooksAtEachMap = true;
        options.GrowsAtMap = grows;
        test_support::TX11WmStandIn wm(options);
        ASSERT_TRUE(wm.Running());
        XSync(FDisplay, False);
        ProcessMessages();
        HWND form = MakeWindow(plat::Bounds(200, 150, 300, 200), WS_POPUP | WS_THICKFRAME);
        window_test::PaintFrameAndClient(form, kStrip, kFrame, kClient);
        for (int map = 1; map <= (grows ? 1 : 2); ++map) {
            SCOPED_TRACE("map " + std::to_string(map));
            ShowWindow(form, SW_SHOW);
            ASSERT_TRUE(WaitFor([&] { return wm.Maps() >= map; }));
            const auto pictures = wm.MapPictures();
            ASSERT_EQ(pictures.size(), size_t(map));
            const auto& seen = pictures.back();
            EXPECT_EQ(seen.W, X11WindowOf(form));
            ASSERT_EQ(seen.Width, 300 + grows);
            ASSERT_EQ(seen.Height, 200 + grows);
            size_t wrong = 0;
            for (int y = 0; y < seen.Height; ++y)
                for (int x = 0; x < seen.Width; ++x)
                    wrong += seen.Pixels[size_t(y) * seen.Width + x] !=
                             ((x < 300 && y < kStrip ? kFrame : kClient) & 0xFFFFFFu);
            EXPECT_EQ(wrong, 0u) << "pixels neither the window's own picture nor its corner's colour at its map";
            // It goes on showing it, then at its new size: the map's Expose
            // took its picture away as the background.
            EXPECT_TRUE(WaitFor([&] {
                const TRect r = ServerRect(form);
                return ScreenShows(form, kClient) && LayerRect(form) == r &&
                       ScreenPixel(r.Right - 20, r.Top + 5) == (kFrame & 0xFFFFFFu);
            }));
            ShowWindow(form, SW_HIDE);
            ProcessMessages();
        }
        DestroyWindow(form);
    }
}

// A window manager that maximises a window as it maps it (mutter, with a
// window nearly as large as the work area), under a pointer that was there
// before, and that answers every frame but the one it got as it maximised
// the window (mutter's XWayland windows): the pointer's place reaches the
// window without a move and its hover shows, and one click reaches the
// control under it and shows. Waiting for that answer without end held the
// hover's picture, and every picture after it, until something else made
// the window manager draw.
TEST_F(WindowX11StandIn, TheFirstClickAfterAMapTheWindowManagerMaximisedReachesItsControl) {
    test_support::TX11WmStandIn wm(
        {{"_NET_WM_FRAME_DRAWN", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
         true,
         true});
    ASSERT_TRUE(wm.Running());
    const int screen = DefaultScreen(FDisplay);
    const TRect all = plat::Bounds(0, 0, DisplayWidth(FDisplay, screen), DisplayHeight(FDisplay, screen));
    // Where the maximised window has a control at its top right, above the window as it was asked for.
    const TPoint control{all.Right - 230, 12};
    HWND form = FormForTheWindowManager(plat::Bounds(300, 200, 600, 400));
    PushWindowProc(form, [this, control](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_MOUSEMOVE && Q == MAKELPARAM(control.X, control.Y) && Painted == kBlue) Paint(W, kHover);
        return Next(M, P, Q);
    });
    Pointer(control.X, control.Y);
    XSync(FDisplay, False);
    ShowWindow(form, SW_SHOW);
    ExpectTheWindowManagersStates(form);
    Paint(form, kBlue);
    EXPECT_TRUE(WaitFor([&] { return IsZoomed(form) && LayerRect(form) == all; }, 10000)) << Text(LayerRect(form));
    EXPECT_TRUE(WaitFor([&] { return ScreenShows(form, kHover); }, 10000))
        << "the hover shows without a move: " << Of(form, WM_MOUSEMOVE).size() << " moves";
    EXPECT_TRUE(ClickReaches(form, control));
    EXPECT_TRUE(WaitFor([&] { return ScreenShows(form, kGreen); }));
    EXPECT_TRUE(WaitFor([] { return WindowBackend()->PresentCounts().Drawn >= 1; }))
        << "the window manager answers the frames after";
}

// A display of the test's own, so that it can die without taking the
// others' with it: Xvfb picks a free number and writes it to a pipe.
pid_t StartPrivateXvfb(std::string& ADisplay) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    for (;;) {
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return -1;
    ADisplay = ":" + number;
    return pid;
}

// Runs in the death test's child: a shown window, then its display killed.
void ServeUntilTheDisplayDies() {
    std::string display;
    const pid_t server = StartPrivateXvfb(display);
    if (server < 0) {
        std::fprintf(stderr, "no Xvfb of its own\n");
        return;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    std::string error;
    auto backend = CreateSDLBackend(error);
    if (!backend) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    InitWindowLayer(std::move(backend));
    TCreateParams params;
    params.Bounds = plat::Bounds(10, 10, 100, 80);
    params.Style = WS_POPUP;
    HWND wnd = CreateWindowEx(params);
    ShowWindow(wnd, SW_SHOW);
    ProcessMessages();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        ShowWindow(wnd, IsWindowVisible(wnd) ? SW_HIDE : SW_SHOW);
        ProcessMessages();
    }
}

// A window manager that keeps _NET_WM_STATE but grants no maximised state,
// whether it lists the maximised states or, as i3 does, none of them: the
// maximise is asked of it and nothing comes of it, so the window is not
// maximised (its place, its state, its caption drag are a restored window's).
// The stand-in moves no window: the layer tracks the drag itself.
struct TStandInCase {
    const char* Name;
    std::vector<std::string> Supported;
};
class WindowStandInWm : public WindowX11, public ::testing::WithParamInterface<TStandInCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        if (pallo_test::DesktopRunning()) GTEST_SKIP() << "a window manager runs already";
        // Before the layer starts, which reads what it offers.
        FWm = std::make_unique<pallo_test::TStandInWindowManager>(GetParam().Supported);
        ASSERT_TRUE(FWm->Runs());
        WindowX11::SetUp();
    }
    void TearDown() override {
        WindowX11::TearDown();
        FWm.reset();
    }
    std::unique_ptr<pallo_test::TStandInWindowManager> FWm;
};

TEST_P(WindowStandInWm, AMaximiseTheWindowManagerNeverGrantsLeavesTheWindowRestored) {
    HWND form = ShowCaptionedWindow(WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
    ASSERT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000));
    const TRect home = ServerRect(form);
    // As the caption's maximise button asks.
    PostMessage(form, WM_SYSCOMMAND, SC_MAXIMIZE);
    ASSERT_TRUE(WaitFor([&] { return Of(form, WM_SYSCOMMAND).size() == 1; }, 10000));
    ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FDisplay));
    ProcessMessages();
    EXPECT_FALSE(IsZoomed(form));
    EXPECT_EQ(ServerRect(form), home) << Text(ServerRect(form));
    EXPECT_EQ(LayerRect(form), home) << Text(LayerRect(form));
    EXPECT_FALSE(pallo_test::HasNetWmState(FDisplay, X11WindowOf(form), "_NET_WM_STATE_MAXIMIZED_VERT"));
    for (const auto& size : Of(form, WM_SIZE))
        EXPECT_NE(size.wParam, SIZE_MAXIMIZED);
    // A restored window's caption drag moves it.
    Pointer(home.Left + 100, home.Top + 10);
    ASSERT_TRUE(WaitFor([&] { return !Of(form, WM_NCMOUSEMOVE).empty(); }, 10000));
    Button(true);
    for (int step = 1; step <= 10; ++step)
        Pointer(home.Left + 100 + 10 * step, home.Top + 10 + 8 * step);
    Button(false);
    EXPECT_TRUE(WaitFor([&] { return !Of(form, WM_EXITSIZEMOVE).empty(); }, 10000));
    EXPECT_EQ(LayerRect(form), home.Offset(100, 80)) << Text(LayerRect(form));
    EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == home.Offset(100, 80); }, 10000)) << Text(ServerRect(form));
}

INSTANTIATE_TEST_SUITE_P(
    Never, WindowStandInWm,
    ::testing::Values(TStandInCase{"ListsTheMaximisedStates",
                                   {"_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                    "_NET_WM_STATE_FULLSCREEN", "_NET_ACTIVE_WINDOW"}},
                      TStandInCase{"ListsNoneOfThemAsI3",
                                   {"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN",
                                    "_NET_WM_STATE_FOCUSED", "_NET_ACTIVE_WINDOW"}}),
    [](const ::testing::TestParamInfo<TStandInCase>& Info) { return std::string(Info.param.Name); });

// A window manager that offers moves (_NET_WM_MOVERESIZE) but never takes
// the pointer, as one that reads the request after the button came up: the
// release then comes to us, and the move asked is called off
// (_NET_WM_MOVERESIZE_CANCEL), or the window manager would go on waiting for
// a release. Its messages are read on the root by a connection of the test's.
class WindowStandInMoves : public WindowX11 {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        if (pallo_test::DesktopRunning()) GTEST_SKIP() << "a window manager runs already";
        FWm = std::make_unique<pallo_test::TStandInWindowManager>(
            std::vector<std::string>{"_NET_WM_MOVERESIZE", "_NET_WM_STATE", "_NET_ACTIVE_WINDOW"});
        ASSERT_TRUE(FWm->Runs());
        XSelectInput(FListener.D, DefaultRootWindow(FListener.D), SubstructureNotifyMask);
        XSync(FListener.D, False);
        WindowX11::SetUp();
    }
    void TearDown() override {
        WindowX11::TearDown();
        FWm.reset();
    }
    // The directions of the _NET_WM_MOVERESIZE requests sent for W so far.
    const std::vector<long>& MoveResizeAsked(::Window W) {
        const Atom type = XInternAtom(FListener.D, "_NET_WM_MOVERESIZE", False);
        while (XPending(FListener.D)) {
            XEvent e;
            XNextEvent(FListener.D, &e);
            if (e.type == ClientMessage && e.xclient.message_type == type && e.xclient.window == W)
                FAsked.push_back(e.xclient.data.l[2]);
        }
        return FAsked;
    }
    std::unique_ptr<pallo_test::TStandInWindowManager> FWm;
    pallo_test::TDesktopDisplay FListener;
    std::vector<long> FAsked;
};

// A release that comes to the program after the window manager was asked to
// move the window: the window manager never took the pointer, the move is
// called off, and the window goes where the drag ended all the same.
TEST_F(WindowStandInMoves, AReleaseThatComesAfterTheMoveWasAskedCallsItOff) {
    HWND form = ShowCaptionedWindow();
    ASSERT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000));
    const TRect home = ServerRect(form);
    const ::Window x = X11WindowOf(form);
    // Where the layer last had the pointer (seen before the held press takes the move).
    TPoint seen;
    const int observer = AddMessageObserver([&](TMsg& M) {
        if (M.message == WM_MOUSEMOVE || M.message == WM_NCMOUSEMOVE) seen = M.pt;
    });
    Pointer(home.Left + 100, home.Top + 10);
    ASSERT_TRUE(WaitFor([&] { return !Of(form, WM_NCMOUSEMOVE).empty(); }, 10000));
    Button(true);
    ASSERT_TRUE(WaitFor([&] { return !Of(form, WM_NCLBUTTONDOWN).empty(); }, 10000));
    // Within the drag rectangle nothing is asked.
    Pointer(home.Left + 103, home.Top + 12);
    ASSERT_TRUE(WaitFor([&] { return seen == TPoint{home.Left + 103, home.Top + 12}; }, 10000));
    EXPECT_TRUE(MoveResizeAsked(x).empty());
    Pointer(home.Left + 110, home.Top + 18);
    ASSERT_TRUE(WaitFor([&] { return !MoveResizeAsked(x).empty(); }, 10000));
    EXPECT_EQ(MoveResizeAsked(x), std::vector<long>{8}); // a move, by the caption
    Button(false);
    EXPECT_TRUE(WaitFor([&] { return MoveResizeAsked(x).size() == 2; }, 10000));
    EXPECT_EQ(MoveResizeAsked(x), (std::vector<long>{8, 11})); // and called off
    EXPECT_TRUE(WaitFor([&] { return !Of(form, WM_EXITSIZEMOVE).empty(); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == home.Offset(10, 8); }, 10000)) << Text(ServerRect(form));
    EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
    RemoveMessageObserver(observer);
}

// Xlib ends the program when its display goes away; the exit must not then
// wait on the dead connection in the window layer's clean-up.
TEST(WindowX11DisplayLost, TheProgramExits) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ServeUntilTheDisplayDies(), ::testing::ExitedWithCode(1), "");
}

// Under a window manager (openbox) and a compositing manager (xcompmgr):
// `with_xvfb.sh --desktop`, the ctest test platform_window_x11_tests.desktop.
class WindowDesktop : public WindowX11 {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
        WindowX11::SetUp();
    }

    // Whether the window manager stacks Upper over Lower.
    bool StackedOver(HWND Upper, HWND Lower) {
        return pallo_test::StackedAbove(FDisplay, X11WindowOf(Upper), X11WindowOf(Lower));
    }
    void Click(int X, int Y) {
        Pointer(X, Y);
        Button(true);
        Button(false);
    }
    // One click at X, Y on Wnd once it can reach it, then waits for Done
    // (TX11Clicker::ClickWhenReady: made again once when the window manager
    // took its press, failing when lost).
    bool ClickOnce(HWND Wnd, int X, int Y, const std::function<bool()>& Done) {
        return Clicker->ClickWhenReady(
                   Wnd,
                   [&](TPoint& At) {
                       At = {X, Y};
                       return Clicker->NotReady(Wnd, At);
                   },
                   Waiter()) &&
               WaitFor(Done, 10000);
    }
    bool HasState(HWND Wnd, const char* Name) { return pallo_test::HasNetWmState(FDisplay, X11WindowOf(Wnd), Name); }
    long WmState(HWND Wnd) { return pallo_test::WmState(FDisplay, X11WindowOf(Wnd)); }
    TRect Screen() {
        const int screen = DefaultScreen(FDisplay);
        return plat::Bounds(0, 0, DisplayWidth(FDisplay, screen), DisplayHeight(FDisplay, screen));
    }
    // Whether a click on the caption of Wnd can reach it, the layer's place
    // the server's: Home, where the server has it, and Caption, the point.
    bool CaptionReady(HWND Wnd, TRect& Home, TPoint& Caption) {
        Home = ServerRect(Wnd);
        Caption = {Home.Left + 100, Home.Top + 10};
        return Clicker->NotReady(Wnd, Caption).empty() && LayerRect(Wnd) == Home;
    }
    // One press on the caption of Wnd, made again once when the window
    // manager took it, then pointer moves until the window manager's move
    // follows them; the button stays down. The move is asked once the pointer
    // leaves the press's drag rectangle, and the window manager takes the
    // pointer after that (KWin's own placement may have moved it before).
    bool DragCaptionByTheWindowManager(HWND Wnd) {
        TPoint caption;
        if (!WaitFor(
                [&] {
                    const TRect r = ServerRect(Wnd);
                    caption = {r.Left + 100, r.Top + 10};
                    return Clicker->NotReady(Wnd, caption).empty();
                },
                10000)) {
            ADD_FAILURE() << Clicker->NotReady(Wnd, caption);
            return false;
        }
        Pointer(caption.X, caption.Y);
        if (!WaitFor([&] { return !Of(Wnd, WM_NCMOUSEMOVE).empty(); }, 10000)) return false;
        test_support::TX11Clicker::TNext next = test_support::TX11Clicker::TNext::Again;
        for (bool again = false; next == test_support::TX11Clicker::TNext::Again; again = true) {
            if (again) Clicker->Release();
            if (!WaitFor([&] { return Clicker->NotReady(Wnd, caption).empty(); }, 10000)) {
                ADD_FAILURE() << Clicker->NotReady(Wnd, caption);
                return false;
            }
            Clicker->Press(Wnd, caption, again);
            if (!WaitFor([&] { return (next = Clicker->Next()) != test_support::TX11Clicker::TNext::Wait; }, 60000))
                return false;
        }
        if (next != test_support::TX11Clicker::TNext::Done) return false;
        const size_t placed = Of(Wnd, WM_MOVE).size();
        bool moved = false;
        for (int step = 1; step <= 40 && !moved; ++step) {
            Pointer(caption.X + 5 * step, caption.Y + 4 * step);
            moved = WaitFor([&] { return Of(Wnd, WM_MOVE).size() > placed; }, 250);
        }
        EXPECT_TRUE(moved);
        EXPECT_EQ(Of(Wnd, WM_ENTERSIZEMOVE).size(), 1u);
        EXPECT_TRUE(Of(Wnd, WM_EXITSIZEMOVE).empty());
        return moved;
    }
    static bool Near(const TRect& A, const TRect& B) {
        return std::abs(A.Left - B.Left) <= 2 && std::abs(A.Top - B.Top) <= 2 && std::abs(A.Width() - B.Width()) <= 2 &&
               std::abs(A.Height() - B.Height()) <= 2;
    }
};

TEST_F(WindowDesktop, OwnedWindowIsATransientDialogThatStaysAboveItsOwner) {
    HWND owner = ShownPicture(plat::Bounds(50, 50, 500, 400), 0xFF2040C0, WS_OVERLAPPEDWINDOW);
    SetForegroundWindow(owner);
    HWND box = ShownPicture(plat::Bounds(150, 150, 200, 100), 0xFFC03020, WS_POPUP | WS_CAPTION, 0, owner);
    ASSERT_TRUE(WaitFor([&] { return StackedOver(box, owner); }, 10000));
    ::Window parent = 0;
    EXPECT_TRUE(XGetTransientForHint(FDisplay, X11WindowOf(box), &parent));
    EXPECT_EQ(parent, X11WindowOf(owner));
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(FDisplay, X11WindowOf(box), XInternAtom(FDisplay, "_NET_WM_WINDOW_TYPE", False), 0, 8,
                                 False, XA_ATOM, &type, &format, &count, &after, &data),
              Success);
    ASSERT_TRUE(data && count >= 1);
    EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], XInternAtom(FDisplay, "_NET_WM_WINDOW_TYPE_DIALOG", False));
    XFree(data);
    // A click on the owner raises it, and its owned window with it.
    EXPECT_TRUE(ClickOnce(owner, 400, 380, [&] { return !Of(owner, WM_LBUTTONDOWN).empty(); }));
    XSync(FDisplay, False);
    EXPECT_TRUE(WaitFor([&] { return StackedOver(box, owner); }, 10000));
}

TEST_F(WindowDesktop, AClickIsToldArrivedTakenOrLost) {
    ExpectEachClickToldApart(ShownForm(plat::Bounds(150, 120, 300, 200)));
}

// Boxes over their owner, two in a row at one place, as a program asks its
// user twice: each is where the X server has it for the layer too, and one
// click on it arrives. KWin maps such a box in a frame it places only
// afterwards, so the first place read is the screen's corner.
TEST_F(WindowDesktop, OwnedBoxesShownInARowTakeTheirClicksWhereTheyAre) {
    HWND owner = ShownPicture(plat::Bounds(150, 100, 600, 450), 0xFF2040C0, WS_POPUP | WS_THICKFRAME);
    SetForegroundWindow(owner);
    for (int round = 0; round < 10; ++round) {
        HWND last = nullptr;
        for (int box = 0; box < 2; ++box) {
            SCOPED_TRACE("round " + std::to_string(round) + ", box " + std::to_string(box));
            // The box answered goes, its owner is active again, and the next box comes.
            if (last) {
                ShowWindow(last, SW_HIDE);
                SetForegroundWindow(owner);
            }
            HWND wnd = ShownPicture(plat::Bounds(300, 230, 300, 180), 0xFFC03020, WS_POPUP | WS_THICKFRAME, 0, owner);
            if (last) DestroyWindow(last);
            EXPECT_TRUE(ClickReaches(wnd, {150, 150}));
            last = wnd;
        }
        ShowWindow(last, SW_HIDE);
        DestroyWindow(last);
    }
}

TEST_F(WindowDesktop, PressOnTheDisabledOwnerActivatesTheModalWindow) {
    HWND owner = ShownPicture(plat::Bounds(50, 50, 500, 400), 0xFF2040C0, WS_OVERLAPPEDWINDOW);
    SetForegroundWindow(owner);
    HWND modal = ShownPicture(plat::Bounds(150, 150, 200, 100), 0xFFC03020, WS_POPUP | WS_CAPTION, 0, owner);
    bool clicked = false, again = false;
    size_t flashes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const UINT_PTR ticker = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {});
    bool done = false;
    RunModal(modal, [&] {
        if (std::chrono::steady_clock::now() >= until) return true;
        if (!clicked) {
            // Once the modal window has the keys and the owner is the window at the point.
            if (XFocus() != X11WindowOf(modal) || !StackedOver(modal, owner) ||
                pallo_test::DeepestWindowAt(FDisplay, 400, 380) != X11WindowOf(owner))
                return false;
            clicked = true;
            flashes = Of(modal, WM_NCACTIVATE).size();
            if (again)
                Clicker->Repeat(owner, {400, 380});
            else
                Clicker->Click(owner, {400, 380});
            // The window manager focuses what was clicked; the press then hands it on.
            return false;
        }
        // The press on the disabled owner reaches the layer as the modal window's flash.
        switch (Clicker->Next([&] { return Of(modal, WM_NCACTIVATE).size() > flashes; })) {
        case test_support::TX11Clicker::TNext::Again: clicked = false, again = true; return false;
        case test_support::TX11Clicker::TNext::Failed: return true;
        default: break;
        }
        return done = Of(modal, WM_NCACTIVATE).size() >= flashes + 2 && XFocus() == X11WindowOf(modal) &&
                      StackedOver(modal, owner) && Of(owner, WM_LBUTTONDOWN).empty();
    });
    KillTimer(nullptr, ticker);
    EXPECT_TRUE(done);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(GetActiveWindow(), modal);
}

TEST_F(WindowDesktop, LayeredWindowPresentedBeforeItsFirstShowShowsUnderACompositor) {
    ASSERT_TRUE(PerPixelAlpha());
    HWND layered = MakeWindow(plat::Bounds(300, 200, 160, 120), WS_POPUP, WS_EX_LAYERED);
    TBitmap32 picture;
    picture.SetSize(160, 120);
    std::fill(picture.Bits(), picture.Bits() + 160 * 120, 0xFF2040C0u);
    ASSERT_TRUE(Present(layered, picture, {}, 255, {300, 200}, {160, 120}));
    const TPresentCounts before = WindowBackend()->PresentCounts();
    ShowWindow(layered, SW_SHOWNA);
    // Where the server has it: a window manager may place it elsewhere.
    TRect at;
    const bool shown = WaitFor(
        [&] {
            at = ServerRect(layered);
            return ScreenPixel(at.Left + 80, at.Top + 60) == 0x2040C0 &&
                   ScreenPixel(at.Left + 5, at.Top + 5) == 0x2040C0;
        },
        10000);
    EXPECT_TRUE(shown) << std::hex << ScreenPixel(at.Left + 80, at.Top + 60) << std::dec << " at " << Text(at)
                       << " after " << WindowBackend()->PresentCounts().Sent - before.Sent << " frames sent";
    if (!shown) std::system(("import -window root 'x11_layered_unseen_" + pallo_test::DesktopName() + ".png'").c_str());
}

TEST_F(WindowDesktop, CompositorStoppingAndStartingIsFollowedAndToldToTheWindows) {
    if (!pallo_test::CompositorOfItsOwn()) GTEST_SKIP() << "the window manager composites itself";
    ASSERT_TRUE(PerPixelAlpha());
    HWND wnd = ShownPicture(plat::Bounds(50, 50, 200, 100), 0xFF2040C0, WS_POPUP);
    ASSERT_TRUE(pallo_test::StopCompositor());
    EXPECT_TRUE(WaitFor([&] { return !PerPixelAlpha() && Of(wnd, WM_DWMCOMPOSITIONCHANGED).size() == 1; }, 10000));
    ASSERT_TRUE(pallo_test::StartCompositor());
    EXPECT_TRUE(WaitFor([&] { return PerPixelAlpha() && Of(wnd, WM_DWMCOMPOSITIONCHANGED).size() == 2; }, 10000));
}

TEST_F(WindowDesktop, WindowManagersMoveEndsWhenTheButtonComesUp) {
    HWND form = ShowCaptionedWindow();
    ProcessMessages();
    ASSERT_TRUE(DragCaptionByTheWindowManager(form));
    // The button is down for the program all the move long: a move read
    // meanwhile is a drag's, not a hover's that ends it.
    EXPECT_TRUE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
    Button(false);
    EXPECT_TRUE(WaitFor([&] { return !Of(form, WM_EXITSIZEMOVE).empty(); }, 10000));
    EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
}

// A click made right after the window manager's move, before the program has
// handled anything since the move ended (a busy program, or the move's watch
// not looking yet), is the window's, press and release: as a tap, and as a
// press held until the program has it. The window manager had the move's
// release; the click waits only for it to have handled it.
TEST_F(WindowDesktop, AClickRightAfterTheWindowManagersMoveLands) {
    using test_support::TX11Clicker;
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick click" : "press, released once the program has it");
        HWND form = ShowCaptionedWindow();
        ProcessMessages();
        ASSERT_TRUE(DragCaptionByTheWindowManager(form));
        Button(false);
        ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FDisplay));
        // Where the server has the window now: the program has not heard yet.
        const TRect r = ServerRect(form);
        const TPoint inside{r.Left + 150, r.Top + 120};
        ASSERT_EQ(pallo_test::DeepestWindowAt(FDisplay, inside.X, inside.Y), X11WindowOf(form));
        const size_t ups = Of(form, WM_LBUTTONUP).size();
        TX11Clicker::TNext next = TX11Clicker::TNext::Again;
        for (bool again = false; next == TX11Clicker::TNext::Again; again = true) {
            if (again) {
                // The window manager took the press: made again once it can reach the window.
                if (!quick) Clicker->Release();
                ASSERT_TRUE(WaitFor([&] { return Clicker->NotReady(form, inside).empty(); }, 10000))
                    << Clicker->NotReady(form, inside);
            }
            if (quick && again)
                Clicker->Repeat(form, inside);
            else if (quick)
                Clicker->QuickClick(form, inside);
            else
                Clicker->Press(form, inside, again);
            next = TX11Clicker::TNext::Wait;
            ASSERT_TRUE(WaitFor([&] { return (next = Clicker->Next()) != TX11Clicker::TNext::Wait; }, 60000));
        }
        ASSERT_EQ(next, TX11Clicker::TNext::Done);
        if (!quick) Clicker->Release();
        EXPECT_TRUE(WaitFor([&] { return Of(form, WM_LBUTTONUP).size() > ups; }, 10000))
            << "the click's release never reached the window";
        EXPECT_TRUE(WaitFor([&] { return Of(form, WM_EXITSIZEMOVE).size() == 1; }, 10000));
        EXPECT_TRUE(WaitFor([&] { return !(GetAsyncKeyState(VK_LBUTTON) & 0x8000); }, 10000));
        EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000))
            << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
        DestroyWindow(form);
        ProcessMessages();
    }
}

// Quick clicks on the caption (press and release reach the server before the
// program reads the press, as a tap makes them) move nothing: the window
// manager is never asked for a move that would wait for a release already
// gone, so the window stays where it is when the pointer moves on and the
// next click reaches it, the first time. Two of them in one flush (a double
// tap, which no load can part) are a double click, which maximises and
// restores.
TEST_F(WindowDesktop, QuickClicksOnTheCaptionMoveNothing) {
    HWND form = ShowCaptionedWindow(WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX);
    TRect home;
    TPoint caption;
    const auto ready = [&] { return CaptionReady(form, home, caption); };
    ASSERT_TRUE(WaitFor(ready, 10000)) << Clicker->NotReady(form, caption);
    // One quick click on the caption (Presses 2: a double tap), made again
    // once when the window manager took it.
    const auto quickClick = [&](int Presses = 1) {
        const size_t before = Of(form, WM_NCLBUTTONDOWN).size() + Of(form, WM_NCLBUTTONDBLCLK).size();
        for (bool again = false;; again = true) {
            if (again)
                Clicker->Repeat(form, caption);
            else
                Clicker->QuickClick(form, caption, Presses);
            test_support::TX11Clicker::TNext next = test_support::TX11Clicker::TNext::Wait;
            if (!WaitFor([&] { return (next = Clicker->Next()) != test_support::TX11Clicker::TNext::Wait; }, 60000))
                return false;
            if (next == test_support::TX11Clicker::TNext::Again) {
                if (!WaitFor(ready, 10000)) return false;
                continue;
            }
            return next == test_support::TX11Clicker::TNext::Done &&
                   WaitFor(
                       [&] {
                           return Of(form, WM_NCLBUTTONDOWN).size() + Of(form, WM_NCLBUTTONDBLCLK).size() >=
                                      before + static_cast<size_t>(Presses) &&
                                  !(GetKeyState(VK_LBUTTON) & 0x8000) && !InMoveSizeLoop() && GetCapture() == nullptr;
                       },
                       10000);
        }
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(quickClick());
        // The pointer moves on with no button down, and the window manager has handled it.
        Pointer(caption.X + 120, caption.Y + 110);
        ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FDisplay));
        EXPECT_EQ(ServerRect(form), home) << Text(ServerRect(form)) << " against " << Text(home);
        EXPECT_TRUE(Of(form, WM_ENTERSIZEMOVE).empty());
        // The next click reaches the window the first time.
        const TPoint inside{home.Left + 150, home.Top + 120};
        ASSERT_TRUE(WaitFor([&] { return Clicker->NotReady(form, inside).empty(); }, 10000))
            << Clicker->NotReady(form, inside);
        const size_t downs = Of(form, WM_LBUTTONDOWN).size();
        Clicker->QuickClick(form, inside);
        test_support::TClickFate fate = test_support::TClickFate::Pending;
        EXPECT_TRUE(WaitFor([&] { return (fate = Clicker->Fate()) != test_support::TClickFate::Pending; }, 60000));
        EXPECT_EQ(fate, test_support::TClickFate::Arrived) << "the click after the caption's was not the window's";
        EXPECT_TRUE(WaitFor([&] { return Of(form, WM_LBUTTONDOWN).size() > downs; }, 10000));
        Pointer(caption.X, caption.Y);
    }
    // A double tap maximises, and another restores (the client click before
    // breaks any double click with the caption's). The window manager tells
    // the maximised state before the window has its place (openbox: the old
    // place, or the new size at the old place, for a moment): the next tap
    // waits for the work area's, or it would go where the caption was and
    // reach the client area.
    const TRect normal = home;
    TMonitorInfo monitor;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(form), monitor));
    ASSERT_TRUE(WaitFor(ready, 10000)) << Clicker->NotReady(form, caption);
    ASSERT_TRUE(quickClick(2));
    ASSERT_TRUE(WaitFor(
        [&] { return IsZoomed(form) && ServerRect(form) == monitor.WorkArea && LayerRect(form) == monitor.WorkArea; },
        10000))
        << Text(LayerRect(form)) << " and " << Text(ServerRect(form)) << " against " << Text(monitor.WorkArea);
    EXPECT_EQ(Of(form, WM_NCLBUTTONDBLCLK).size(), 1u);
    ASSERT_TRUE(WaitFor(ready, 10000)) << Clicker->NotReady(form, caption);
    ASSERT_TRUE(quickClick(2));
    EXPECT_TRUE(WaitFor(
        [&] { return !IsZoomed(form) && Near(ServerRect(form), normal) && LayerRect(form) == ServerRect(form); },
        10000))
        << Text(LayerRect(form)) << " and " << Text(ServerRect(form)) << " against " << Text(normal);
    EXPECT_EQ(Of(form, WM_NCLBUTTONDBLCLK).size(), 2u);
}

// Quick drags of the caption (press, one move of 10 pixels and release reach
// the server before the program reads the press, as a quick flick makes
// them) move the window by the drag, as the layer's own move does: the
// window manager is not asked for a move whose release has gone, the layer
// follows the drag itself. The next click reaches the window, press and
// release.
TEST_F(WindowDesktop, QuickDragsOfTheCaptionMoveTheWindowByTheDrag) {
    using test_support::TX11Clicker;
    HWND form = ShowCaptionedWindow();
    TRect home;
    TPoint caption;
    const auto ready = [&] { return CaptionReady(form, home, caption); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(WaitFor(ready, 10000)) << Clicker->NotReady(form, caption);
        const TRect from = home;
        for (bool again = false;; again = true) {
            if (again)
                Clicker->Repeat(form, caption);
            else
                Clicker->QuickDrag(form, caption, {caption.X + 10, caption.Y});
            TX11Clicker::TNext next = TX11Clicker::TNext::Wait;
            ASSERT_TRUE(WaitFor([&] { return (next = Clicker->Next()) != TX11Clicker::TNext::Wait; }, 60000));
            if (next != TX11Clicker::TNext::Again) {
                ASSERT_EQ(next, TX11Clicker::TNext::Done);
                break;
            }
            ASSERT_TRUE(WaitFor(ready, 10000)) << Clicker->NotReady(form, caption);
            ASSERT_EQ(home, from) << "a press the window manager took moved the window";
        }
        const TRect moved = from.Offset(10, 0);
        EXPECT_TRUE(WaitFor([&] { return ServerRect(form) == moved && LayerRect(form) == moved; }, 10000))
            << Text(LayerRect(form)) << " and " << Text(ServerRect(form)) << " against " << Text(moved);
        EXPECT_TRUE(
            WaitFor([&] { return !(GetKeyState(VK_LBUTTON) & 0x8000) && !InMoveSizeLoop() && GetCapture() == nullptr; },
                    10000));
        EXPECT_EQ(Of(form, WM_ENTERSIZEMOVE).size(), Of(form, WM_EXITSIZEMOVE).size());
        // The next click reaches the window the first time, press and release.
        const TPoint inside{moved.Left + 150, moved.Top + 120};
        ASSERT_TRUE(WaitFor([&] { return Clicker->NotReady(form, inside).empty(); }, 10000))
            << Clicker->NotReady(form, inside);
        const size_t downs = Of(form, WM_LBUTTONDOWN).size(), ups = Of(form, WM_LBUTTONUP).size();
        Clicker->QuickClick(form, inside);
        test_support::TClickFate fate = test_support::TClickFate::Pending;
        EXPECT_TRUE(WaitFor([&] { return (fate = Clicker->Fate()) != test_support::TClickFate::Pending; }, 60000));
        EXPECT_EQ(fate, test_support::TClickFate::Arrived) << "the click after the drag was not the window's";
        EXPECT_TRUE(WaitFor(
            [&] { return Of(form, WM_LBUTTONDOWN).size() > downs && Of(form, WM_LBUTTONUP).size() > ups; }, 10000));
    }
}

// The window manager maximises, restores and makes full screen; the layer
// asks and follows, and its place is the server's all along.
TEST_F(WindowDesktop, MaximiseRestoreAndFullScreenAreTheWindowManagers) {
    HWND form = ShownForm(plat::Bounds(150, 120, 300, 200));
    ASSERT_TRUE(WaitFor([&] { return WmState(form) == NormalState && LayerRect(form) == ServerRect(form); }, 10000));
    const TRect before = ServerRect(form);

    SendMessage(form, WM_SYSCOMMAND, SC_MAXIMIZE);
    ASSERT_TRUE(WaitFor(
        [&] {
            return IsZoomed(form) && ServerRect(form).Width() > 300 && LayerRect(form) == ServerRect(form) &&
                   HasState(form, "_NET_WM_STATE_MAXIMIZED_VERT") && HasState(form, "_NET_WM_STATE_MAXIMIZED_HORZ");
        },
        10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
    EXPECT_FALSE(HasState(form, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(Of(form, WM_SIZE).back().wParam, SIZE_MAXIMIZED);

    SendMessage(form, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_TRUE(WaitFor([&] { return !IsZoomed(form) && Near(ServerRect(form), before); }, 10000))
        << Text(ServerRect(form)) << " against " << Text(before);
    EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000));
    EXPECT_FALSE(HasState(form, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_TRUE(ClickReaches(form, {40, 30}));

    ASSERT_TRUE(ShowFullScreen(form, true, {}));
    EXPECT_TRUE(WaitFor(
        [&] {
            return IsFullScreen(form) && HasState(form, "_NET_WM_STATE_FULLSCREEN") && ServerRect(form) == Screen() &&
                   LayerRect(form) == Screen();
        },
        10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
    ASSERT_TRUE(ShowFullScreen(form, false, {}));
    EXPECT_TRUE(WaitFor(
        [&] {
            return !IsFullScreen(form) && !HasState(form, "_NET_WM_STATE_FULLSCREEN") &&
                   Near(ServerRect(form), before) && LayerRect(form) == ServerRect(form);
        },
        10000))
        << Text(ServerRect(form)) << " against " << Text(before);
}

// A window manager keeps a window from going off the screen: asked there,
// alone, then back in the same turn, then after a move to where the window
// manager had put it, the window is where the window manager settled, for the
// layer too, and a click in its client area is a client click.
TEST_F(WindowDesktop, AMoveTheWindowManagerClampsSettlesWhereItPutTheWindow) {
    HWND form = ShownForm(plat::Bounds(150, 120, 300, 200));
    ASSERT_TRUE(WaitFor([&] { return WmState(form) == NormalState && LayerRect(form) == ServerRect(form); }, 10000));
    ASSERT_TRUE(pallo_test::WindowManagerRoundTrip(FDisplay));
    const TRect home = LayerRect(form), off = plat::Bounds(200, -3000, 300, 200);
    // Asks for the moves in one turn; once the window manager has answered
    // them all, the layer must have its place.
    auto settle = [&](std::vector<TRect> Moves) {
        for (const TRect& m : Moves)
            MoveWindow(form, m.Left, m.Top, m.Width(), m.Height());
        EXPECT_TRUE(pallo_test::WindowManagerRoundTrip(FDisplay));
        EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000))
            << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
        const TRect at = ServerRect(form);
        EXPECT_GT(at.Bottom, 5) << "the window manager left it off the screen: " << Text(at);
        EXPECT_TRUE(ClickReaches(form, {40, std::max(30, 5 - at.Top)}));
        EXPECT_TRUE(Of(form, WM_NCLBUTTONDOWN).empty());
        return at;
    };
    const TRect clamped = settle({off});
    EXPECT_NE(clamped, off);
    EXPECT_EQ(settle({off, home}), home);
    EXPECT_EQ(settle({home, clamped, off}), clamped);
}

// The window manager makes a window full screen and takes it back on its own
// (asked by another program, or its own keys): the layer follows both, its
// place the server's.
TEST_F(WindowDesktop, FullScreenInAndOutByTheWindowManagerIsFollowed) {
    HWND form = ShownForm(plat::Bounds(150, 120, 300, 200));
    ASSERT_TRUE(WaitFor([&] { return WmState(form) == NormalState && LayerRect(form) == ServerRect(form); }, 10000));
    const TRect before = ServerRect(form);
    pallo_test::AskNetWmState(FDisplay, X11WindowOf(form), true, "_NET_WM_STATE_FULLSCREEN");
    EXPECT_TRUE(WaitFor(
        [&] { return IsFullScreen(form) && ServerRect(form) == Screen() && LayerRect(form) == Screen(); }, 10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
    EXPECT_EQ(Of(form, WM_SIZE).back().lParam, MAKELPARAM(Screen().Width(), Screen().Height()));
    pallo_test::AskNetWmState(FDisplay, X11WindowOf(form), false, "_NET_WM_STATE_FULLSCREEN");
    EXPECT_TRUE(WaitFor(
        [&] { return !IsFullScreen(form) && Near(ServerRect(form), before) && LayerRect(form) == ServerRect(form); },
        10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
    EXPECT_TRUE(ClickReaches(form, {40, 30}));
}

// A window manager restores a window to the size it was first mapped at: a
// window shown maximised first comes back to its own size.
TEST_F(WindowDesktop, AWindowShownMaximisedFirstRestoresToItsOwnSize) {
    HWND form =
        MakeWindow(plat::Bounds(150, 120, 300, 200), WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
    ShowWindow(form, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(WaitFor(
        [&] { return IsZoomed(form) && ServerRect(form).Width() > 300 && LayerRect(form) == ServerRect(form); }, 10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
    SendMessage(form, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_TRUE(WaitFor(
        [&] {
            const TRect at = ServerRect(form);
            return !IsZoomed(form) && at.Width() == 300 && at.Height() == 200 && LayerRect(form) == at;
        },
        10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
}

// The desktop iconifies a window asked to minimise, and a task bar brings it
// back: the layer follows both, the screen shows the window's picture again,
// a new picture shows, and a click reaches the window. The window is on the
// screen before it is minimised: standalone mutter's own effects leave any
// window minimised within the quarter second of its map effect faded for good
// (the effect stops where it was and nothing gives the window its opacity back).
TEST_F(WindowDesktop, MinimisedOnceTheDesktopIconifiesAndWorkingWhenItBringsItBack) {
    HWND form = ShownForm(plat::Bounds(150, 120, 300, 200));
    const ::Window x = X11WindowOf(form);
    ASSERT_TRUE(
        WaitFor([&] { return WmState(form) == NormalState && pallo_test::ScreenShowsWindow(FDisplay, x); }, 10000));
    SendMessage(form, WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_FALSE(IsIconic(form)); // asked, not done
    ASSERT_TRUE(WaitFor([&] { return IsIconic(form) && WmState(form) == IconicState; }, 10000));
    EXPECT_EQ(Of(form, WM_SIZE).back().wParam, SIZE_MINIMIZED);

    pallo_test::ActivateFromTaskBar(FDisplay, x);
    ASSERT_TRUE(WaitFor([&] { return !IsIconic(form) && WmState(form) == NormalState; }, 10000));
    EXPECT_EQ(Of(form, WM_SIZE).back().wParam, SIZE_RESTORED);
    const bool shown = WaitFor([&] { return pallo_test::ScreenShowsWindow(FDisplay, x); }, 10000);
    EXPECT_TRUE(shown) << "the window shows again";
    if (!shown)
        std::system(("import -window root 'x11_restored_unseen_" + pallo_test::DesktopName() + ".png'").c_str());
    const TRect at = ServerRect(form);
    TBitmap32 picture;
    picture.SetSize(at.Width(), at.Height());
    std::fill(picture.Bits(), picture.Bits() + at.Width() * at.Height(), 0xFFC03020);
    EXPECT_TRUE(Present(form, picture, {}, 255, {at.Left, at.Top}, {at.Width(), at.Height()}));
    EXPECT_TRUE(
        WaitFor([&] { return ScreenPixel(at.Left + at.Width() / 2, at.Top + at.Height() / 2) == 0xC03020; }, 10000))
        << "a new picture shows: " << std::hex << ScreenPixel(at.Left + at.Width() / 2, at.Top + at.Height() / 2);
    EXPECT_TRUE(ClickReaches(form, {40, 30}));
}

// Another client iconifies a window while a press in it holds the capture,
// the button comes up while the window is unmapped, and a pager brings it
// back (_NET_ACTIVE_WINDOW, source 2) under the pointer that rests there:
// the window no longer captures, and one click on another window, then one
// on the window itself, lands where it is made.
TEST_F(WindowDesktop, AWindowIconifiedUnderAPressTakesNoClickOfOthersWhenBack) {
    HWND form = ShownForm(plat::Bounds(150, 120, 300, 200));
    HWND other = ShownForm(plat::Bounds(500, 120, 200, 200));
    const ::Window x = X11WindowOf(form);
    // A press in it captures the pointer, as a control that follows its drag does.
    PushWindowProc(form, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_LBUTTONDOWN) SetCapture(W);
        if (M == WM_LBUTTONUP && GetCapture() == W) ReleaseCapture();
        return Next(M, P, Q);
    });
    SetForegroundWindow(form);
    // On the screen first: mutter's map effect leaves a window minimised within it faded.
    ASSERT_TRUE(WaitFor(
        [&] {
            return WmState(form) == NormalState && WmState(other) == NormalState && XFocus() == x &&
                   pallo_test::ScreenShowsWindow(FDisplay, x);
        },
        10000));
    TPoint rest;
    ASSERT_TRUE(WaitFor(
        [&] {
            const TRect r = ServerRect(form);
            rest = {r.Left + 100, r.Top + 100};
            return Clicker->NotReady(form, rest).empty();
        },
        10000))
        << Clicker->NotReady(form, rest);
    Pointer(rest.X, rest.Y);
    Button(true);
    ASSERT_TRUE(WaitFor([&] { return GetCapture() == form; }, 10000));

    XIconifyWindow(FDisplay, x, DefaultScreen(FDisplay));
    XFlush(FDisplay);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(form) && WmState(form) == IconicState; }, 10000));
    Button(false);
    EXPECT_EQ(GetCapture(), nullptr);

    pallo_test::ActivateFromTaskBar(FDisplay, x);
    ASSERT_TRUE(WaitFor([&] { return !IsIconic(form) && WmState(form) == NormalState; }, 10000));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return pallo_test::ScreenShowsWindow(FDisplay, x); }, 10000));
    EXPECT_TRUE(ClickReaches(other, {60, 80}));
    EXPECT_TRUE(ClickReaches(form, {40, 50}));
}

} // namespace

namespace {

// On a desktop at 150 %, as desktops publish their scale (Xft.dpi), which
// the layer reads as it starts.
class WindowDesktopAtScale : public WindowDesktop {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
        pallo_test::TDesktopDisplay d;
        const char resources[] = "Xft.dpi:\t144\n";
        XChangeProperty(d.D, DefaultRootWindow(d.D), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources), sizeof resources - 1);
        XSync(d.D, False);
        WindowDesktop::SetUp();
    }
    void TearDown() override {
        WindowDesktop::TearDown();
        pallo_test::TDesktopDisplay d;
        if (d.D) XDeleteProperty(d.D, DefaultRootWindow(d.D), XA_RESOURCE_MANAGER);
    }
    // A click on the peer below the form, and once the window manager has
    // handled it (the focus went there), one back on the form.
    bool AwayToThePeerAndBack(HWND Form, const pallo_test::TPeerWindow& Peer) {
        Pointer(300, 700);
        Button(true);
        Button(false);
        const bool away = WaitFor(
            [&] { return pallo_test::FocusWithin(FDisplay, Peer.Window) || GetForegroundWindow() != Form; }, 10000);
        EXPECT_TRUE(away) << "the click on the peer never took the focus from the form";
        return away && ClickReaches(Form, {100, 150});
    }
    // A sizeable borderless form, as the program's are: a caption of 45
    // pixels, a right edge of 6 that sizes it, and a picture at each size it gets.
    HWND SizeableForm(TRect Bounds) {
        HWND form = MakeWindow(Bounds, WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
        PushWindowProc(form, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
            if (M == WM_NCHITTEST) {
                TRect r;
                GetWindowRect(W, r);
                const TPoint p = PointFromLParam(Q);
                if (r.Contains(p.X, p.Y) && p.X >= r.Right - 6) return HTRIGHT;
                if (r.Contains(p.X, p.Y) && p.Y - r.Top < 45) return HTCAPTION;
            }
            const LRESULT result = Next(M, P, Q);
            if (M == WM_SIZE) {
                TRect r;
                GetWindowRect(W, r);
                TBitmap32 picture;
                picture.SetSize(r.Width(), r.Height());
                std::fill(picture.Bits(), picture.Bits() + size_t(r.Width()) * r.Height(), 0xFF2040C0u);
                Present(W, picture, {}, 255, {r.Left, r.Top}, {r.Width(), r.Height()});
            }
            return result;
        });
        ShowWindow(form, SW_SHOW);
        TBitmap32 picture;
        picture.SetSize(Bounds.Width(), Bounds.Height());
        std::fill(picture.Bits(), picture.Bits() + size_t(Bounds.Width()) * Bounds.Height(), 0xFF2040C0u);
        EXPECT_TRUE(Present(form, picture, {}, 255, {Bounds.Left, Bounds.Top}, {Bounds.Width(), Bounds.Height()}));
        return form;
    }
    // The loop serves the program for Ms while the pointer rests (the user's pace).
    void Serve(int Ms) {
        WaitFor([] { return false; }, Ms);
    }
    // A press 2 pixels inside the right edge at At's height, By pixels
    // outward in 8 steps 30 ms apart, the release: the width the window has
    // once the window manager handled it all (EndsAt, where it is not the
    // pointer's), and the sizes on the way.
    struct TDrag {
        int Before = 0, After = 0;
        std::vector<pallo_test::TSizeLog::TSize> Sizes;
        pallo_test::TSizeLog::TClock::time_point Pressed;
    };
    TDrag DragRightEdge(::Window X, pallo_test::TSizeLog& Log, const std::function<bool(TPoint)>& Press, int By = 40,
                        std::optional<int> EndsAt = {}, const std::function<void()>& AtRelease = {}) {
        TDrag d;
        // Where the window manager placed it: a window just shown sits in a
        // new frame at the screen's corner until then.
        if (!WaitFor([&] { return pallo_test::Placed(FDisplay, X); }, 10000) ||
            !pallo_test::WindowManagerRoundTrip(FDisplay))
            return d;
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, X);
        d.Before = r.Width;
        const TPoint at{r.X + r.Width - 3, r.Y + r.Height / 2};
        Pointer(at.X, at.Y);
        Serve(50);
        if (!Press(at)) return d;
        d.Pressed = pallo_test::TSizeLog::TClock::now();
        for (int step = 1; step <= 8; ++step) {
            Pointer(at.X + By * step / 8, at.Y);
            Serve(30);
        }
        if (AtRelease) AtRelease();
        Button(false);
        pallo_test::WindowManagerRoundTrip(FDisplay);
        const int ends = EndsAt.value_or(d.Before + By);
        WaitFor([&] { return pallo_test::ServerRect(FDisplay, X).Width == ends; }, 2000);
        d.After = pallo_test::ServerRect(FDisplay, X).Width;
        d.Sizes = Log.Since(d.Pressed);
        return d;
    }
    // A press that reaches the form, once it is ready for one.
    std::function<bool(TPoint)> PressOn(HWND Form) {
        return [this, Form](TPoint At) {
            test_support::TX11Clicker::TNext next = test_support::TX11Clicker::TNext::Again;
            for (bool again = false; next == test_support::TX11Clicker::TNext::Again; again = true) {
                if (again) Clicker->Release();
                if (!WaitFor([&] { return Clicker->NotReady(Form, At).empty() && LayerRect(Form) == ServerRect(Form); },
                             10000))
                    return false;
                Clicker->Press(Form, At, again);
                if (!WaitFor([&] { return (next = Clicker->Next()) != test_support::TX11Clicker::TNext::Wait; }, 60000))
                    return false;
            }
            return next == test_support::TX11Clicker::TNext::Done;
        };
    }
    static std::string Timing(const TDrag& D) {
        if (D.Sizes.empty()) return "no size";
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        std::string out = "first size " +
                          std::to_string(duration_cast<milliseconds>(D.Sizes.front().At - D.Pressed).count()) +
                          " ms after the press";
        if (D.Sizes.size() > 1)
            out += ", then every " +
                   std::to_string(duration_cast<milliseconds>(D.Sizes.back().At - D.Sizes.front().At).count() /
                                  static_cast<long>(D.Sizes.size() - 1)) +
                   " ms";
        return out + " (" + std::to_string(D.Sizes.size()) + " sizes)";
    }
};

// Edge drags by the window manager end under the pointer, each of them, after
// a resize, a switch to another window and back: a press 2 pixels inside the
// right edge and 40 pixels outward in steps grows the window by 40 in every
// round in which a plain Xlib window beside it, dragged the same way right
// after, grows by 40 (all 5 on an idle desktop; a loaded one may cut drags
// short for both, and a round counts only where the plain window landed).
TEST_F(WindowDesktopAtScale, EveryEdgeDragResizesAndEndsUnderThePointer) {
    ASSERT_EQ(GetDpiForMonitor(MonitorFromPoint({10, 10})), 144);
    HWND form = SizeableForm(plat::Bounds(150, 120, 450, 300));
    pallo_test::TPeerWindow peer(150, 560, 450, 300);
    pallo_test::TSizeLog ours(X11WindowOf(form)), theirs(peer.Window);
    ASSERT_TRUE(WaitFor([&] { return pallo_test::WmState(FDisplay, peer.Window) == NormalState; }, 10000));
    const std::string desktop = pallo_test::DesktopName();
    int ourHits = 0, peerHits = 0, counted = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The program's form: its press reaches it, then the window manager sizes it.
        const TDrag mine = DragRightEdge(X11WindowOf(form), ours, PressOn(form));
        EXPECT_TRUE(
            WaitFor([&] { return Of(form, WM_EXITSIZEMOVE).size() == Of(form, WM_ENTERSIZEMOVE).size(); }, 10000));
        EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000))
            << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
        // The peer, the same way.
        const TDrag control = DragRightEdge(peer.Window, theirs, [&](TPoint) {
            Button(true);
            return true;
        });
        ourHits += mine.After == mine.Before + 40;
        peerHits += control.After == control.Before + 40;
        if (control.After == control.Before + 40) {
            ++counted;
            EXPECT_EQ(mine.After, mine.Before + 40) << "the plain window's drag landed, the program's did not";
        }
        std::printf("%s round %d: ours %d -> %d, %s; the peer's %d -> %d, %s\n", desktop.c_str(), round, mine.Before,
                    mine.After, Timing(mine).c_str(), control.Before, control.After, Timing(control).c_str());
        if (mine.After != mine.Before + 40 || round == 4)
            std::system(
                ("import -window root 'x11_edge_resize_" + desktop + "_" + std::to_string(round) + ".png'").c_str());
        ASSERT_TRUE(AwayToThePeerAndBack(form, peer));
    }
    std::printf("%s: ours %d of 5, the peer's %d of 5\n", desktop.c_str(), ourHits, peerHits);
    // A GTK 3 window's figures beside them, where the run names the peer program (bench/gtk_resize_peer).
    if (const char* gtk = std::getenv("PALLO_GTK_PEER"); gtk && *gtk) {
        FILE* out = popen((std::string(gtk) + " 150 120").c_str(), "r");
        unsigned long x = 0;
        long pid = 0;
        if (out && std::fscanf(out, "%lu %ld", &x, &pid) == 2) {
            pallo_test::TSizeLog log(x);
            WaitFor([&] { return pallo_test::WmState(FDisplay, x) == NormalState; }, 10000);
            for (int round = 0; round < 5; ++round) {
                Serve(300);
                const TDrag drag = DragRightEdge(x, log, [&](TPoint) {
                    Button(true);
                    return true;
                });
                std::printf("%s GTK 3 round %d: %d -> %d, %s\n", desktop.c_str(), round, drag.Before, drag.After,
                            Timing(drag).c_str());
            }
            kill(static_cast<pid_t>(pid), SIGTERM);
        }
        if (out) pclose(out);
    }
    // A desktop that cut every drag short for the plain window too says nothing of the program.
    if (counted == 0) GTEST_SKIP() << "the desktop landed none of the plain window's drags";
}

// What waits for the frame in flight goes once: a whole picture of the old
// size that waited (a window manager's request answered by the last picture
// again) under the strip and the client of the new size's paint goes out as
// the new size's whole picture, not as the three parts, the old whole twice
// over.
TEST_F(WindowX11, PartsThatWaitGoAsOneWithNoPixelTwice) {
    Display* holder = nullptr;
    HWND wnd = ShownWithTheServerHeld(holder);
    ASSERT_NE(holder, nullptr);
    TBitmap32 picture;
    picture.SetSize(200, 150);
    std::fill(picture.Bits(), picture.Bits() + 200 * 150, 0xFF203040u);
    EXPECT_TRUE(Present(wnd, picture, {}, 255, {100, 100}, {200, 150})); // in flight
    EXPECT_TRUE(Present(wnd, picture, {}, 255, {100, 100}, {200, 150})); // waits, whole
    const TPresentCounts before = WindowBackend()->PresentCounts();
    picture.SetSize(210, 150);
    std::fill(picture.Bits(), picture.Bits() + 210 * 150, 0xFF304050u);
    // Straight to the back end: the layer would size the window first, which waits for the server.
    EXPECT_TRUE(WindowBackend()->Present(wnd, picture, {plat::Bounds(0, 0, 210, 2), plat::Bounds(0, 2, 210, 148)}, 255,
                                         {100, 100}, {210, 150}));
    XUngrabServer(holder);
    XCloseDisplay(holder);
    EXPECT_TRUE(WaitFor([&] { return WindowBackend()->PresentCounts().Sent > before.Sent; }));
    const TPresentCounts after = WindowBackend()->PresentCounts();
    EXPECT_EQ(after.Sent - before.Sent, 1u);
    EXPECT_EQ(after.Pixels - before.Pixels, 210u * 150u);
}

// A compositor that knows a window opaque draws nothing below it and copies
// its pixels instead of blending them: the window's _NET_WM_OPAQUE_REGION
// holds the window's size while every pixel of its picture is opaque, and
// goes with a picture that is not, or a size whose new part is not painted
// yet (a window whose pixels are blended over a colour of their own is
// opaque whatever its picture).
TEST_F(WindowDesktop, TheCompositorIsToldWhileAWindowsPictureIsOpaque) {
    HWND form = ShownPicture(plat::Bounds(60, 60, 300, 200), 0xFF2040C0, WS_POPUP);
    const ::Window x = X11WindowOf(form);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(FDisplay, x, &a));
    const bool perPixel = a.depth == 32;
    const Atom atom = XInternAtom(FDisplay, "_NET_WM_OPAQUE_REGION", False);
    const auto region = [&] {
        std::vector<long> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(FDisplay, x, atom, 0, 64, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
            XFree(data);
        }
        return out;
    };
    const auto show = [&](int Width, uint32_t Colour, std::vector<TRect> Dirty) {
        TBitmap32 picture;
        picture.SetSize(Width, 200);
        std::fill(picture.Bits(), picture.Bits() + size_t(Width) * 200, Colour);
        EXPECT_TRUE(Present(form, picture, Dirty, 255, {60, 60}, {Width, 200}));
        ProcessMessages();
    };
    const std::vector<long> whole{0, 0, 300, 200}, none;
    EXPECT_TRUE(WaitFor([&] { return region() == whole; }, 5000));
    show(300, 0x802040C0, {});
    EXPECT_TRUE(WaitFor([&] { return region() == (perPixel ? none : whole); }, 5000));
    // Opaque again part by part: told once the last translucent part is painted over.
    show(300, 0xFF2040C0, {plat::Bounds(0, 0, 300, 120)});
    show(300, 0xFF2040C0, {plat::Bounds(0, 120, 300, 80)});
    EXPECT_TRUE(WaitFor([&] { return region() == whole; }, 5000));
    // Wider: the new strip is clear until it is painted.
    SetWindowPos(form, nullptr, 60, 60, 340, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    show(340, 0xFF2040C0, {plat::Bounds(0, 0, 300, 200)});
    if (perPixel) {
        EXPECT_TRUE(WaitFor([&] { return region() == none; }, 5000));
    }
    show(340, 0xFF2040C0, {plat::Bounds(300, 0, 40, 200)});
    EXPECT_TRUE(WaitFor([&] { return region() == std::vector<long>{0, 0, 340, 200}; }, 5000));
}

// What the screen showed of a window after the release of an edge drag, as
// sampled along a row through it: until when it showed something else than
// the window whole at its new size (the last such sample: a sampler starved
// by a loaded machine may see the right picture late, never early), whether
// it stayed right from then on, and how many samples meanwhile showed no
// window or another size.
struct TShown {
    long WrongUntilMs = 0;
    bool Settled = false;
    int Missing = 0, OtherSize = 0, Samples = 0;
};
TShown ShownAfter(const std::vector<pallo_test::TScreenRowWatch::TSample>& Samples,
                  pallo_test::TScreenRowWatch::TClock::time_point Released, int Extent) {
    TShown out;
    size_t right = Samples.size();
    for (size_t i = Samples.size(); i-- > 0 && Samples[i].Extent == Extent;)
        right = i;
    // Right a good while before the sampling ended.
    out.Settled = right + 10 < Samples.size();
    for (size_t i = 0; i < Samples.size(); ++i) {
        if (Samples[i].At < Released) continue;
        ++out.Samples;
        if (i >= right) continue;
        if (Samples[i].Extent == 0)
            ++out.Missing;
        else
            ++out.OtherSize;
        out.WrongUntilMs = std::chrono::duration_cast<std::chrono::milliseconds>(Samples[i].At - Released).count();
    }
    return out;
}

std::string Told(const TShown& S) {
    return (S.Settled ? "whole at its size from " + std::to_string(S.WrongUntilMs) + " ms on"
                      : std::string("never settled")) +
           ", " + std::to_string(S.Missing) + " samples without it and " + std::to_string(S.OtherSize) +
           " at another size of " + std::to_string(S.Samples);
}

// After an edge drag's release the screen shows the window, at its new size,
// as soon as it shows a plain Xlib window beside it dragged the same way: it
// is never missing from the screen meanwhile, and it is whole at its new
// size within the time the plain window took, in every round in which the
// plain window got there (a loaded desktop may be slow for both).
TEST_F(WindowDesktopAtScale, AfterAnEdgeDragTheScreenShowsTheWindowAtItsNewSizeAsSoonAsAPlainOne) {
    HWND form = SizeableForm(plat::Bounds(150, 120, 450, 300));
    pallo_test::TPeerWindow peer(150, 560, 450, 300);
    pallo_test::TSizeLog ours(X11WindowOf(form)), theirs(peer.Window);
    ASSERT_TRUE(WaitFor([&] { return pallo_test::WmState(FDisplay, peer.Window) == NormalState; }, 10000));
    const std::string desktop = pallo_test::DesktopName();
    // Samples from the release on, along a row through the middle of the window.
    const auto watched = [&](::Window X, pallo_test::TSizeLog& Log, unsigned long Colour, int By,
                             const std::function<bool(TPoint)>& Press) {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, X);
        const int inset = 4, width = r.Width + By;
        std::unique_ptr<pallo_test::TScreenRowWatch> watch;
        pallo_test::TScreenRowWatch::TClock::time_point released;
        const TDrag drag = DragRightEdge(X, Log, Press, By, {}, [&] {
            watch = std::make_unique<pallo_test::TScreenRowWatch>(r.X + inset, r.X + std::max(r.Width, width) + 20,
                                                                  r.Y + r.Height / 2, Colour);
            released = pallo_test::TScreenRowWatch::TClock::now();
        });
        // The sampling goes on a while after the server has the size.
        Serve(600);
        watch->Stop();
        std::pair<TDrag, TShown> out{drag, ShownAfter(watch->Samples(), released, drag.After - inset)};
        return out;
    };
    int rounds = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int by = round % 2 ? -40 : 40;
        const auto [mine, mineShown] = watched(X11WindowOf(form), ours, 0x2040C0, by, PressOn(form));
        EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000));
        const auto [control, controlShown] = watched(peer.Window, theirs, 0x30A050, by, [&](TPoint) {
            Button(true);
            return true;
        });
        std::printf("%s round %d (%+d): ours %d -> %d, %s; the peer's %d -> %d, %s\n", desktop.c_str(), round, by,
                    mine.Before, mine.After, Told(mineShown).c_str(), control.Before, control.After,
                    Told(controlShown).c_str());
        EXPECT_EQ(mineShown.Missing, 0) << "the window was missing from the screen after the release";
        // A round counts where the control landed and settled.
        if (control.After == control.Before + by && controlShown.Settled) {
            ++rounds;
            EXPECT_EQ(mine.After, mine.Before + by);
            EXPECT_TRUE(mineShown.Settled) << "the screen never settled on the window at its new size";
            // Beside the control's time, what a loaded machine's scheduling
            // adds to a turn of the program's loop: well below the quarter
            // second and more that an answer of the old size cost.
            EXPECT_LE(mineShown.WrongUntilMs, controlShown.WrongUntilMs + 100);
        }
        ASSERT_TRUE(AwayToThePeerAndBack(form, peer));
    }
    std::printf("%s: %d rounds of 6 counted\n", desktop.c_str(), rounds);
    if (rounds == 0) GTEST_SKIP() << "the desktop landed none of the plain window's drags";
}

// The window manager keeps a form at its smallest size: an edge dragged
// inward past it stops there, and the form has the size the server has.
TEST_F(WindowDesktopAtScale, AnEdgeDragInwardStopsAtTheFormsSmallestSize) {
    HWND form = SizeableForm(plat::Bounds(150, 120, 450, 300));
    PushWindowProc(form, [](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        const LRESULT result = Next(M, P, Q);
        if (M == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(Q)->ptMinTrackSize = {420, 200};
        return result;
    });
    pallo_test::TSizeLog log(X11WindowOf(form));
    const TDrag drag = DragRightEdge(X11WindowOf(form), log, PressOn(form), -80, 420);
    EXPECT_EQ(drag.Before, 450);
    EXPECT_EQ(drag.After, 420) << "the window manager took it below its smallest size";
    EXPECT_TRUE(WaitFor([&] { return LayerRect(form) == ServerRect(form); }, 10000))
        << Text(LayerRect(form)) << " against " << Text(ServerRect(form));
}

} // namespace
