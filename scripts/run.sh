#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it on the bundled sample project
# (a spiral drain field). Arguments replace the sample: scripts/run.sh -file my.field
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Only the program: the tests and benchmarks build with scripts/test.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target strevane --parallel "$(nproc)"
cd build
if [ $# -eq 0 ]; then
    set -- -file samples/drain.field
fi
exec ./strevane "$@"
