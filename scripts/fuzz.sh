#!/usr/bin/env bash
# Builds one libFuzzer target of tests/fuzz/ with clang and runs it: scripts/fuzz.sh <target> [seconds]
# New inputs go to build-fuzz/corpus/<target>/; a crashing input is written to build-fuzz/artifacts/ and belongs,
# once fixed, in tests/fuzz/corpus/<target>/ so that every build replays it. Extra libFuzzer flags: FUZZ_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh <target> [seconds]}"
seconds="${2:-60}"
./scripts/setup.sh fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPALLO_FUZZ=ON >/dev/null
# The target alone: scripts/build_clang.sh (run by scripts/test.sh) keeps every target compiling with clang.
cmake --build build-fuzz --parallel "$(nproc)" --target "${target}_fuzz"
work="build-fuzz/corpus/$target"
mkdir -p "$work" build-fuzz/artifacts
# Media libraries leak inside codecs on purpose (static tables); leaks are not findings here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
# A target's own flags (tests/fuzz/<target>.flags), e.g. a larger -max_len for answers of a few hundred KB.
target_flags="$(cat "tests/fuzz/$target.flags" 2>/dev/null || true)"
# shellcheck disable=SC2086
exec "build-fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -artifact_prefix=build-fuzz/artifacts/ $target_flags ${FUZZ_FLAGS:-} "$work" "tests/fuzz/corpus/$target"
