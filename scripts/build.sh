#!/usr/bin/env bash
# Configures and builds into ./build (Release with debug info unless BUILD_TYPE says otherwise): every target, or
# only the targets named (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build build --parallel "$(nproc)" "${targets[@]}"
