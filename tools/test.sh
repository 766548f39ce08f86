#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ tests, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the page's tests,
# the end-to-end tests and a bounded fuzzing run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n=== %s ===\n' "$*"; }

step setup
"$here/tools/setup.sh"
[ -f "$here/build/.node-path" ] && export PATH="$(cat "$here/build/.node-path"):$PATH"

step build
"$here/tools/build.sh"

step "C++ tests"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

if [ -f "$here/web/package.json" ] && grep -q '"test"' "$here/web/package.json"; then
  step "page tests"
  (cd "$here/web" && npm test --silent && npm run check --silent)
fi

step "C++ tests under sanitizers"
cmake -S "$here" -B "$here/build/sanitize" -G Ninja -DBRAMBLEBOX_SANITIZE=ON -DBRAMBLEBOX_SHELL=OFF \
  -DBRAMBLEBOX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$here/build/sanitize"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build/sanitize" --output-on-failure -j "$jobs" -LE e2e

step fuzzing
"$here/tools/fuzz.sh" "${FUZZ_SECONDS:-60}"
