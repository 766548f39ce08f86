#!/usr/bin/env bash
# Configures and builds the program, the tests and the benchmarks into build/.
# Extra arguments go to the CMake configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$here/build/.node-path" ] && export PATH="$(cat "$here/build/.node-path"):$PATH"
cmake -S "$here" -B "$here/build" -G Ninja "$@" >/dev/null
cmake --build "$here/build"
