#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, then compiles every target with clang too; non-zero on any
# failure of either.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
# Tests that need an X server start an Xvfb of their own (tests/support/with_xvfb.sh), so all run in parallel.
tests=0
(cd build && ctest --output-on-failure --parallel "$(nproc)") || tests=$?
# After the tests, so that it never loads the machine under timing-sensitive tests, and also when they failed, so
# that one run reports both.
./scripts/build_clang.sh
exit "$tests"
