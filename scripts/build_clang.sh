#!/usr/bin/env bash
# Compiles every target with clang into ./build-clang, so that code GCC accepts and clang rejects is found at once
# (scripts/fuzz.sh builds with clang too). Only compiling counts here: no optimisation and no debug info keep it
# cheap, and its tests are not run (scripts/test.sh runs them in ./build).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS=-O0 -g0" "-DCMAKE_CXX_FLAGS=-O0 -g0" >/dev/null
cmake --build build-clang --parallel "$(nproc)"
