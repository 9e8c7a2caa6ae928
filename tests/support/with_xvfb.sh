#!/usr/bin/env bash
# Runs a command under an X server of its own: each x11 test gets a fresh Xvfb, so they run in parallel.
# Xvfb picks a free display itself and writes its number to a descriptor (no race between parallel starts).
set -euo pipefail
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
read -r -t 30 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$display" "$@"
