// The VCL host on the SDL back end under a real X server (each test binary
// labelled x11 runs under an Xvfb of its own), with XTEST clicks and keys.
#pragma once

#include <cstdlib>

#include "platform/vcl/forms.h"
#include "tests/platform/window/window_sdl_fixture.h"

// Last: X's macros share names with the layer's and the test framework's.
#include <X11/Xlib.h>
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
    void TypeKey(KeySym Sym) {
        KeyCode code = XKeysymToKeycode(FDisplay, Sym);
        XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
        XFlush(FDisplay);
    }

    Display* FDisplay = nullptr;
};

} // namespace test_support
