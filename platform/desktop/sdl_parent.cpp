#include "platform/desktop/sdl_parent.h"

#include "platform/desktop/desktop.h"
#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"

namespace plat {

void UseSDLWindowsAsDesktopParents() {
    SetNativeWindowIdProvider([](HWND Wnd) -> uint64_t {
        // A window not shown yet has no X11 window: its owners stand in.
        for (int depth = 0; Wnd && depth < 16; ++depth, Wnd = GetOwner(Wnd))
            if (unsigned long x11 = X11WindowOf(Wnd)) return x11;
        return 0;
    });
    SetUserTimeProvider([] {
        TWindowBackend* backend = WindowBackend();
        return backend ? backend->UserTime() : 0u;
    });
}

} // namespace plat
