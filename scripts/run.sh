#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it; any arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd build
exec ./strevane "$@"
