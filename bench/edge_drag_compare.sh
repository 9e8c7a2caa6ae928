#!/usr/bin/env bash
# The program's main window, a GTK 3 window and a plain Xlib window of the same size, each given the same
# edge drags by edge_drag_bench (right, bottom and corner, fast and slow, outward and back) with the screen
# sampled after each release, in turn, in blocks, in one desktop, with the window manager's CPU time for each
# window's drags (its cost of compositing them): run it as
#   PALLO_X11_SELECTION_WAIT=build/tests/x11_selection_wait PALLO_XVFB_SCREEN=2560x1600x24 \
#     tests/support/with_xvfb.sh --desktop=mutter bench/edge_drag_compare.sh [DPI] [BLOCKS] [ROUNDS] [SPEEDS]
# DPI 192 is 200 %; SPEEDS the ms between the 8 steps of a drag, e.g. 30,120. PALLO_PROGRAM names another
# build of the program to measure; EDGE_DRAG_ARGS adds to the bench's arguments (--trace, --edges right).
set -euo pipefail
dpi=${1:-192} blocks=${2:-3} rounds=${3:-1} speeds=${4:-30,120}
build=$(cd "$(dirname "${BASH_SOURCE[0]}")/../build" && pwd)
program=${PALLO_PROGRAM:-$build/app/pallo}
args=(--rounds "$rounds" --edges right,bottom,corner --speeds "$speeds" --picture ${EDGE_DRAG_ARGS:-})
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# Waits for a window named $1 and prints its id.
window_named() {
    local i w
    for i in $(seq 100); do
        w=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$w" ] && echo "$w" && return 0
        sleep 0.2
    done
    return 1
}
size_of() {
    xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}'
}
# The window manager of this display (a process of that name with this DISPLAY), for its CPU time.
manager=
for p in $(pgrep -x "${PALLO_TEST_DESKTOP:-mutter}" || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && manager=$p
done
cpu_of() {
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
# Runs the bench on window $2 of process $3, named $1 in the output, then ends the process.
measure() {
    echo "== block $block: $1, $(size_of "$2" | tr ' ' x)"
    local before
    [ -z "$manager" ] || before=$(cpu_of "$manager")
    "$build/bench/edge_drag_bench" "$2" "${args[@]}"
    [ -z "$manager" ] ||
        echo "the window manager's CPU time meanwhile: $((($(cpu_of "$manager") - before) * 1000 / $(getconf CLK_TCK))) ms"
    kill "$3"
    wait "$3" 2>/dev/null || true
}
for block in $(seq "$blocks"); do
    rm -rf "${home:?}"/*
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache "$program" >/dev/null 2>&1 &
    pid=$!
    w=$(window_named '^Pallo Video Converter$')
    read -r width height < <(size_of "$w")
    sleep 3 # its rows and thumbnails settle
    measure "the program" "$w" "$pid"
    # GTK 3 scales by whole factors: at 150 % it draws at 1, its window as many pixels as the program's.
    scale=$((dpi >= 192 ? dpi / 96 : 1))
    NO_AT_BRIDGE=1 GDK_SCALE=$scale "$build/bench/gtk_resize_peer" 310 198 $((width / scale)) $((height / scale)) \
        >"$home/gtk" &
    pid=$!
    w=$(window_named '^GTK peer$')
    sleep 1
    measure "GTK 3" "$w" "$pid"
    "$build/bench/xlib_resize_peer" 310 198 "$width" "$height" >"$home/xlib" &
    pid=$!
    for i in $(seq 100); do
        read -r w <"$home/xlib" && [ -n "$w" ] && break
        sleep 0.1
    done
    sleep 1
    measure "Xlib" "$w" "$pid"
done
