#!/usr/bin/env bash
# Runs a command under an X server of its own: each x11 test gets a fresh Xvfb, so they run in parallel.
# Xvfb picks a free display itself and writes its number to a descriptor (no race between parallel starts).
# With --desktop a window manager (openbox) and then a compositing manager (xcompmgr) run on it first; the
# command starts once both own their selections (WM_S0, _NET_WM_CM_S0) and finds the compositor's pid in
# PALLO_TEST_COMPOSITOR_PID. With --desktop=mutter GNOME's window manager, which is its own compositing
# manager, runs instead (on a private D-Bus; Xvfb then offers GLX); no compositor pid is given. The command
# finds the desktop's name in PALLO_TEST_DESKTOP. The selection waiter is PALLO_X11_SELECTION_WAIT (the
# build's x11_selection_wait).
# PALLO_XVFB_SCREEN sets the screen (default 1280x1024x24), e.g. 2560x1600x24 for a high-DPI desktop.
set -euo pipefail
desktop=
case "${1:-}" in
--desktop | --desktop=openbox) desktop=openbox ;;
--desktop=mutter) desktop=mutter ;;
--desktop=*)
    echo "Unknown desktop ${1#--desktop=}" >&2
    exit 2
    ;;
esac
[ -z "$desktop" ] || shift
extensions=()
[ "$desktop" != mutter ] || extensions=(+extension GLX)
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 "${PALLO_XVFB_SCREEN:-1280x1024x24}" "${extensions[@]}" -nolisten tcp -noreset \
    >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
read -r -t 30 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
if [ -n "$desktop" ]; then
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    waiter=${PALLO_X11_SELECTION_WAIT:-$here/../../build/tests/x11_selection_wait}
    [ -x "$waiter" ] || { echo "No selection waiter at $waiter" >&2; exit 1; }
    export PALLO_TEST_DESKTOP=$desktop
    # The managers end with the server (and mutter's private bus with mutter).
    if [ "$desktop" = mutter ]; then
        dbus-run-session -- mutter --x11 --replace </dev/null >/dev/null 2>&1 &
        "$waiter" WM_S0 _NET_WM_CM_S0 || { echo "mutter did not start" >&2; exit 1; }
    else
        openbox >/dev/null 2>&1 &
        "$waiter" WM_S0 || { echo "openbox did not start" >&2; exit 1; }
        xcompmgr >/dev/null 2>&1 &
        export PALLO_TEST_COMPOSITOR_PID=$!
        "$waiter" _NET_WM_CM_S0 || { echo "xcompmgr did not start" >&2; exit 1; }
    fi
fi
"$@"
