#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it on the bundled sample project
# (a spiral drain field). Arguments replace the sample: scripts/run.sh -file my.field
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd build
if [ $# -eq 0 ]; then
    set -- -file samples/drain.field
fi
exec ./strevane "$@"
