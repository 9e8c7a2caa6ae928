// A plain Xlib window as the simplest peer of the program's edge-resize
// measures (bench/edge_drag_compare.sh): the tests' control window
// (tests/support/x11_peer_window.h), undecorated as the program's and the GTK
// peer's windows are. It prints its X window id once it is mapped, and runs
// until it is ended.
// Usage: xlib_resize_peer X Y WIDTH HEIGHT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/x11_peer_window.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: xlib_resize_peer X Y WIDTH HEIGHT\n");
        return 2;
    }
    pallo_test::TPeerWindow peer(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), true);
    if (!peer.Window) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(peer.Window));
    std::fflush(stdout);
    for (;;)
        pause();
}
