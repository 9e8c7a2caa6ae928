#!/usr/bin/env bash
# Installs what is missing, builds and runs every test; non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
cd build
# Tests that need a real X server share one Xvfb; the rest run headless.
ctest --output-on-failure --parallel "$(nproc)" --label-exclude x11
if ctest --show-only=json-v1 --label-regex x11 | grep -q '"name"'; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --label-regex x11
fi
