#!/usr/bin/env bash
# Builds the tests under AddressSanitizer + UndefinedBehaviorSanitizer (clang,
# Debug) in a build folder of their own and runs them. Not part of CI (it takes
# long); run it before ending work on memory-heavy or parsing code.
# Arguments go to ctest (e.g. -R Preference).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${KORVANTA_SANITIZE_DIR:-build-sanitize}"
JOBS="${KORVANTA_JOBS:-$(nproc)}"
# clang 14 reports coroutine resume functions as wrongly typed under
# -fsanitize=function, which -fsanitize=undefined includes.
FLAGS="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANTA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++-14 -DKORVANTA_NO_UNDEFINED=OFF \
  -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(pwd)/../scripts/lsan.supp}"
ctest --output-on-failure -j "$JOBS" --timeout 1200 "$@"
