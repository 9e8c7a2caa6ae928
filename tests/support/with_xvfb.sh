#!/usr/bin/env bash
# Runs a command under an X server of its own: each x11 test gets a fresh Xvfb, so they run in parallel.
# Xvfb picks a free display itself and writes its number to a descriptor (no race between parallel starts).
# With --desktop a window manager (openbox) and then a compositing manager (xcompmgr) run on it first; the
# command starts once both own their selections (WM_S0, _NET_WM_CM_S0) and finds the compositor's pid in
# PALLO_TEST_COMPOSITOR_PID. With --desktop=mutter GNOME's window manager, with --desktop=kwin KDE's (X11),
# each its own compositing manager (OpenGL: Xvfb then offers GLX, Mesa draws), with --desktop=xfwm4 XFCE's (its
# own compositor too, on XRender), runs instead on a private D-Bus; no compositor pid is given. The command finds the desktop's name in PALLO_TEST_DESKTOP. The selection waiter
# is PALLO_X11_SELECTION_WAIT (the build's x11_selection_wait); it waits as long as the managers take to start
# (up to a minute on a loaded machine), and no longer than they run. The managers end before the server: each
# runs in a process group of its own, and the run waits until the group is empty (see end_group).
# PALLO_XVFB_SCREEN sets the screen (default 1280x1024x24), e.g. 2560x1600x24 for a high-DPI desktop.
set -euo pipefail
desktop=
case "${1:-}" in
--desktop | --desktop=openbox) desktop=openbox ;;
--desktop=mutter | --desktop=kwin | --desktop=xfwm4) desktop=${1#--desktop=} ;;
--desktop=*)
    echo "Unknown desktop ${1#--desktop=}" >&2
    exit 2
    ;;
esac
[ -z "$desktop" ] || shift
extensions=()
case "$desktop" in mutter | kwin) extensions=(+extension GLX) ;; esac
state=
groups=()
# Whether a process of the group lives (zombies the shell has not reaped do not count). From /proc: after the
# name in parentheses come the state, the parent and the group.
group_lives() {
    local stat line fields
    for stat in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        read -r -a fields <<<"${line##*) }"
        [ "${fields[2]}" != "$1" ] || [ "${fields[0]}" = Z ] || return 0
    done
    return 1
}
# Ends a manager's process group while the server still runs, and waits until the group is empty. KWin's
# crash handler starts a new KWin in the group a second after a crash: started after the server ended, it
# came up on the next test's server (Xvfb gives the lowest free display number again) and took over its
# window manager's and compositor's selections. Five seconds, then it is killed.
end_group() {
    local i
    for i in $(seq 50); do
        group_lives "$1" || return 0
        kill -TERM -- "-$1" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL -- "-$1" 2>/dev/null || true
}
# Starts a manager in a process group of its own (job control while it starts), in the run's session: a
# session of its own would be a scheduler group of its own too, and a loaded machine then gave KWin too little.
manager() {
    set -m
    "$@" </dev/null >/dev/null 2>&1 &
    set +m
    groups+=($!)
}
finish() {
    local g
    for g in "${groups[@]}"; do end_group "$g"; done
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    [ -z "$state" ] || rm -rf "$state"
}
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 "${PALLO_XVFB_SCREEN:-1280x1024x24}" "${extensions[@]}" -nolisten tcp -noreset \
    >/dev/null 2>&1 &
xvfb=$!
trap finish EXIT
read -r -t 30 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
if [ -n "$desktop" ]; then
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    waiter=${PALLO_X11_SELECTION_WAIT:-$here/../../build/tests/x11_selection_wait}
    [ -x "$waiter" ] || { echo "No selection waiter at $waiter" >&2; exit 1; }
    export PALLO_TEST_DESKTOP=$desktop
    # The private bus ends with its window manager.
    case "$desktop" in
    mutter)
        manager dbus-run-session -- mutter --x11 --replace
        "$waiter" --pid=$! WM_S0 _NET_WM_CM_S0 || { echo "mutter did not start" >&2; exit 1; }
        ;;
    kwin)
        # Its settings, caches and runtime files in a folder of the run's own, never the user's.
        state=$(mktemp -d)
        mkdir -m 700 "$state/run"
        manager env -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$state/config" XDG_CACHE_HOME="$state/cache" \
            XDG_DATA_HOME="$state/data" XDG_RUNTIME_DIR="$state/run" QT_QPA_PLATFORM=xcb \
            dbus-run-session -- kwin_x11 --replace
        "$waiter" --pid=$! WM_S0 _NET_WM_CM_S0 || { echo "kwin did not start" >&2; exit 1; }
        ;;
    xfwm4)
        # Its settings (xfconf, started on the private bus) in a folder of the run's own; no accessibility bus.
        state=$(mktemp -d)
        manager env XDG_CONFIG_HOME="$state/config" XDG_CACHE_HOME="$state/cache" XDG_DATA_HOME="$state/data" \
            NO_AT_BRIDGE=1 dbus-run-session -- xfwm4 --replace --compositor=on
        "$waiter" --pid=$! WM_S0 _NET_WM_CM_S0 || { echo "xfwm4 did not start" >&2; exit 1; }
        ;;
    *)
        manager openbox
        "$waiter" --pid=$! WM_S0 || { echo "openbox did not start" >&2; exit 1; }
        manager xcompmgr
        export PALLO_TEST_COMPOSITOR_PID=$!
        "$waiter" --pid=$! _NET_WM_CM_S0 || { echo "xcompmgr did not start" >&2; exit 1; }
        ;;
    esac
fi
"$@"
