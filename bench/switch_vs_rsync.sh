#!/usr/bin/env bash
# Switching a drive to a version that differs in 10% of its files, against
# `rsync -a --delete` from a prepared copy of the same target state.
#
# Generates a tree of FILES files (default 10,000) of 1 KiB to 1 MiB,
# log-uniformly spread (about 1.5 GB in all), records it as version 1,
# rewrites 10% of the files and records version 2. Then, RUNS times each:
#   - switch_version from version 2 to version 1 (timed), then back to 2;
#   - rsync -a --delete from a copy of version 1 into a copy of version 2
#     (timed), then the copy is reset to version 2.
# Prints the median of each and their ratio. Both run with warm caches.
#
# Usage: bench/switch_vs_rsync.sh [WORK_FOLDER]   (default build/bench-versions)
# Needs build/bramblebox-invoke (tools/build.sh). The work folder is deleted
# at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$here/build/bench-versions}
files=${FILES:-10000}
runs=${RUNS:-3}
invoke="$here/build/bramblebox-invoke"

[ -x "$invoke" ] || { echo "build/bramblebox-invoke is missing; run tools/build.sh" >&2; exit 1; }
if ! command -v rsync >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends rsync
fi

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
drive="$work/drive"
target_copy="$work/target-copy"
other_copy="$work/other-copy"
rsync_dest="$work/rsync-dest"

echo "generating $files files under $drive"
python3 - "$drive" "$files" <<'PY'
import math, os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(1)
total = 0
for i in range(count):
    folder = os.path.join(root, "d%02d" % (i % 40), "s%02d" % ((i // 40) % 25))
    os.makedirs(folder, exist_ok=True)
    size = int(math.exp(random.uniform(math.log(1024), math.log(1024 * 1024))))
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
    total += size
print("%.2f GB in files" % (total / 1e9))
PY

call() { "$invoke" "$1" "$2" >/dev/null; }
args() { printf '{"path":"%s","author":"bench"%s}' "$drive" "$1"; }

call create_new_version "$(args '')"
rsync -a --exclude=.bramblebox "$drive/" "$target_copy/"

echo "rewriting 10% of the files"
python3 - "$drive" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(2)
paths = sorted(os.path.join(d, n) for d, _, names in os.walk(root) if ".bramblebox" not in d for n in names)
for path in random.sample(paths, len(paths) // 10):
    size = os.path.getsize(path)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
PY
call create_new_version "$(args '')"
rsync -a --exclude=.bramblebox "$drive/" "$other_copy/"

seconds() { python3 -c 'import time; print(time.monotonic())'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

switch_times=()
rsync_times=()
for ((run = 1; run <= runs; run++)); do
  start=$(seconds)
  call switch_version "$(args ',"version":"1"')"
  end=$(seconds)
  switch_times+=("$(python3 -c "print($end - $start)")")
  call switch_version "$(args ',"version":"2"')"

  rm -rf "$rsync_dest"
  rsync -a "$other_copy/" "$rsync_dest/"
  start=$(seconds)
  rsync -a --delete "$target_copy/" "$rsync_dest/"
  end=$(seconds)
  rsync_times+=("$(python3 -c "print($end - $start)")")
done

# Check that the switch really produced the target state.
call switch_version "$(args ',"version":"1"')"
if ! diff -r --exclude=.bramblebox "$target_copy" "$drive" >/dev/null; then
  echo "the switched folder differs from version 1" >&2
  exit 1
fi

switch_median=$(printf '%s\n' "${switch_times[@]}" | median)
rsync_median=$(printf '%s\n' "${rsync_times[@]}" | median)
echo "switch_version runs (s): ${switch_times[*]}"
echo "rsync -a --delete runs (s): ${rsync_times[*]}"
python3 -c "print('switch_version median %.3f s, rsync median %.3f s, ratio %.2fx' % ($switch_median, $rsync_median, $switch_median / $rsync_median))"
