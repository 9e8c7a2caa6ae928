// Waits until each selection named on the command line has an owner on
// $DISPLAY (the desktop's managers have started): exit 0; 1 when the
// manager's process (--pid=N) ended first, or after a minute.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/x11_desktop.h"

int main(int argc, char** argv) {
    // Readable once the process has ended (-1 without pidfd_open: then only the minute counts).
    int process = -1, first = 1;
    if (argc > 1 && std::strncmp(argv[1], "--pid=", 6) == 0) {
        const long pid = std::strtol(argv[1] + 6, nullptr, 10);
        if (pid > 0) process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        first = 2;
    }
    pallo_test::TDesktopDisplay d;
    if (!d.D) {
        std::fprintf(stderr, "x11_selection_wait: no display\n");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(pallo_test::kManagerWaitMs);
    bool ended = false;
    const auto gone = [&] {
        pollfd p{process, POLLIN, 0};
        return ended = process >= 0 && poll(&p, 1, 0) == 1;
    };
    for (int i = first; i < argc; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!pallo_test::WaitSelectionOwner(
                d.D, argv[i], [](::Window W) { return W != 0; }, std::max<int>(0, static_cast<int>(left.count())), gone,
                process)) {
            std::fprintf(stderr, "x11_selection_wait: nobody took %s (%s)\n", argv[i],
                         ended ? "its manager ended" : "in a minute");
            return 1;
        }
    }
    return 0;
}
