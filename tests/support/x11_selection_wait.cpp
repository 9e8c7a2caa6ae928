// Waits until each selection named on the command line has an owner on
// $DISPLAY (the desktop's managers have started): exit 0, or 1 after ten seconds.
#include <cstdio>

#include "tests/support/x11_desktop.h"

int main(int argc, char** argv) {
    pallo_test::TDesktopDisplay d;
    if (!d.D) {
        std::fprintf(stderr, "x11_selection_wait: no display\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (!pallo_test::WaitSelectionOwner(d.D, argv[i], [](::Window W) { return W != 0; })) {
            std::fprintf(stderr, "x11_selection_wait: nobody took %s\n", argv[i]);
            return 1;
        }
    return 0;
}
