#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for a bounded time in all
# (first argument, seconds; default 60), failing on any crash.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-60}
cmake -S "$here" -B "$here/build/fuzz" -G Ninja -DBRAMBLEBOX_FUZZ=ON -DBRAMBLEBOX_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build/fuzz"
shopt -s nullglob
targets=("$here"/build/fuzz/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
each=$(( total / ${#targets[@]} ))
[ "$each" -ge 5 ] || each=5
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$here/build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="$here/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $name for ${each}s"
  "$t" -max_total_time="$each" -print_final_stats=0 -artifact_prefix="$here/build/fuzz/$name-" "$corpus" 2>&1 | tail -n 3
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || { echo "$name failed (exit $status)"; exit 1; }
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
