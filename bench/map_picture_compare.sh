#!/usr/bin/env bash
# map_picture_bench under one desktop at one scale: run it as
#   PALLO_X11_SELECTION_WAIT=build/tests/x11_selection_wait PALLO_XVFB_SCREEN=2560x1600x24 \
#     tests/support/with_xvfb.sh [--desktop=...] bench/map_picture_compare.sh [DPI] [ROUNDS] [WM]
# DPI 192 is 200 %. WM openbox starts a bare openbox first (no compositor), for a run without --desktop.
# PALLO_PROGRAM names another build of the program to measure.
set -euo pipefail
dpi=${1:-192} rounds=${2:-5} wm=${3:-}
build=$(cd "$(dirname "${BASH_SOURCE[0]}")/../build" && pwd)
program=${PALLO_PROGRAM:-$build/app/pallo}
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
if [ "$wm" = openbox ]; then
    openbox </dev/null >/dev/null 2>&1 &
    trap 'kill $! 2>/dev/null || true' EXIT
    "${PALLO_X11_SELECTION_WAIT:-$build/tests/x11_selection_wait}" --pid=$! WM_S0
fi
"$build/bench/map_picture_bench" "$program" "$build/bench/gtk_resize_peer" "$dpi" "$rounds"
