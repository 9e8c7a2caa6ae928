#!/usr/bin/env bash
# Installs what is missing, builds and runs every test; non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
cd build
# Tests that need an X server start an Xvfb of their own (tests/support/with_xvfb.sh), so all run in parallel.
ctest --output-on-failure --parallel "$(nproc)"
