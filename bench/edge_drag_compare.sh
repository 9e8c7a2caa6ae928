#!/usr/bin/env bash
# The program's main window and a GTK 3 window of the same size, each given
# the same edge drags by edge_drag_bench, in turn, in one desktop: run it as
#   PALLO_X11_SELECTION_WAIT=build/tests/x11_selection_wait PALLO_XVFB_SCREEN=2560x1600x24 \
#     tests/support/with_xvfb.sh --desktop=mutter bench/edge_drag_compare.sh [DPI] [BLOCKS] [ROUNDS] [STEP_MS]
# DPI 192 is 200 %. PALLO_PROGRAM names another build of the program to measure.
set -euo pipefail
dpi=${1:-192} blocks=${2:-3} rounds=${3:-12} step=${4:-30}
build=$(cd "$(dirname "${BASH_SOURCE[0]}")/../build" && pwd)
program=${PALLO_PROGRAM:-$build/app/pallo}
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
for block in $(seq "$blocks"); do
    rm -rf "${home:?}"/*
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache "$program" >/dev/null 2>&1 &
    pid=$!
    w=$(window_named '^Pallo Video Converter$')
    read -r width height < <(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
    sleep 3 # its rows and thumbnails settle
    echo "== block $block: the program, ${width}x$height"
    "$build/bench/edge_drag_bench" "$w" --rounds "$rounds" --step-ms "$step"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    GDK_SCALE=$((dpi / 96)) "$build/bench/gtk_resize_peer" 310 198 $((width * 96 / dpi)) $((height * 96 / dpi)) \
        >"$home/gtk" &
    gtk=$!
    w=$(window_named '^GTK peer$')
    sleep 1
    echo "== block $block: GTK 3, $(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')"
    "$build/bench/edge_drag_bench" "$w" --rounds "$rounds" --step-ms "$step"
    kill "$gtk"
    wait "$gtk" 2>/dev/null || true
done
