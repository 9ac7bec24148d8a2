#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: once in a normal build and once
# with AddressSanitizer and UndefinedBehaviorSanitizer. GPU tests run headless on Mesa's
# software rasteriser; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export SDL_VIDEODRIVER=offscreen
export LIBGL_ALWAYS_SOFTWARE=1
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTREVANE_WERROR=$werror
ctest --test-dir build --output-on-failure --parallel "$jobs"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSTREVANE_SANITIZE=ON \
    -DSTREVANE_BENCH=OFF -DSTREVANE_WERROR=$werror
# CPU tests run with leak checking. The GL driver is unloaded before the leak check runs at
# exit, so what it keeps cannot be told from ours by module; GPU tests run with address and
# undefined-behaviour checks but without the leak check.
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" -LE gpu
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure --parallel "$jobs" -L gpu
