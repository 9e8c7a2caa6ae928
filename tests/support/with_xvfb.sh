#!/usr/bin/env bash
# Runs a command under an X server of its own: each x11 test gets a fresh Xvfb, so they run in parallel.
# Xvfb picks a free display itself and writes its number to a descriptor (no race between parallel starts).
# With --desktop a window manager (openbox) and then a compositing manager (xcompmgr) run on it first; the
# command starts once both own their selections (WM_S0, _NET_WM_CM_S0) and finds the compositor's pid in
# PALLO_TEST_COMPOSITOR_PID. The selection waiter is PALLO_X11_SELECTION_WAIT (the build's x11_selection_wait).
# PALLO_XVFB_SCREEN sets the screen (default 1280x1024x24), e.g. 2560x1600x24 for a high-DPI desktop.
set -euo pipefail
desktop=0
if [ "${1:-}" = "--desktop" ]; then
    desktop=1
    shift
fi
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 "${PALLO_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
read -r -t 30 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
if [ "$desktop" = 1 ]; then
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    waiter=${PALLO_X11_SELECTION_WAIT:-$here/../../build/tests/x11_selection_wait}
    [ -x "$waiter" ] || { echo "No selection waiter at $waiter" >&2; exit 1; }
    # The managers end with the server.
    openbox >/dev/null 2>&1 &
    "$waiter" WM_S0 || { echo "openbox did not start" >&2; exit 1; }
    xcompmgr >/dev/null 2>&1 &
    export PALLO_TEST_COMPOSITOR_PID=$!
    "$waiter" _NET_WM_CM_S0 || { echo "xcompmgr did not start" >&2; exit 1; }
fi
"$@"
