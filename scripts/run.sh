#!/usr/bin/env bash
# Installs what is missing, builds what the program runs (the program, its SVG renderer and its data, which the
# program's target depends on; not the tests or the benchmarks) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh pallo
exec build/app/pallo "$@"
