// The VCL host on the SDL back end under a real X server (each test binary
// labelled x11 runs under an Xvfb of its own), with XTEST clicks and keys.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/image_file.h"
#include "platform/vcl/forms.h"
#include "tests/platform/window/window_sdl_fixture.h"

// Last: X's macros share names with the layer's and the test framework's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None

namespace test_support {

class TVclX11Fixture : public window_sdl_test::TSDLWindowFixture {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        FDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(FDisplay, nullptr);
        StartLayer("x11");
        plat::InitVcl();
    }
    void TearDown() override {
        if (FDisplay) {
            plat::DoneVcl();
            TSDLWindowFixture::TearDown();
            XCloseDisplay(FDisplay);
        }
    }
    // A left click at a screen point.
    void Click(int X, int Y) {
        XTestFakeMotionEvent(FDisplay, -1, X, Y, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        XFlush(FDisplay);
    }
    void MoveTo(int X, int Y) {
        XTestFakeMotionEvent(FDisplay, -1, X, Y, CurrentTime);
        XFlush(FDisplay);
    }
    void MoveTo(plat::TPoint P) { MoveTo(P.X, P.Y); }
    void TypeKey(KeySym Sym) {
        KeyCode code = XKeysymToKeycode(FDisplay, Sym);
        XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
        XFlush(FDisplay);
    }
    // An X pixel of the root window as a VCL colour.
    static plat::TColor ColorOfPixel(unsigned long Pixel) {
        const uint32_t p = static_cast<uint32_t>(Pixel) & 0xFFFFFF;
        return static_cast<plat::TColor>(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
    }
    // The screen's colour at a point (clNone when it can't be read).
    plat::TColor ScreenColor(int X, int Y) {
        XImage* image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), X, Y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return plat::clNone;
        const plat::TColor c = ColorOfPixel(XGetPixel(image, 0, 0));
        XDestroyImage(image);
        return c;
    }
    // The whole screen to a PNG file (to look at what a test drew).
    void SaveScreen(const std::string& File) {
        ::Window root = DefaultRootWindow(FDisplay);
        XWindowAttributes a;
        XGetWindowAttributes(FDisplay, root, &a);
        XImage* img = XGetImage(FDisplay, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return;
        plat::TBitmap32 shot(a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                shot.Pixel(x, y) = 0xFF000000u | (static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu);
        XDestroyImage(img);
        plat::SavePngToFile(shot, File);
    }

    Display* FDisplay = nullptr;
};

} // namespace test_support
