#!/usr/bin/env bash
# Speed and memory of snapshots on generated trees, warm cache:
#   - check_create_new_version on an unchanged drive against a parallel sha1sum
#     of the same files (target: at most 0.4x its time);
#   - the first create_new_version (empty archive, contents made durable)
#     against `borg create` into an unencrypted repository (target: at most 0.7x);
#   - peak memory of create_new_version: at most 64 MiB on the 1.5 GB tree and
#     at most 256 MiB on a folder holding two files of 3 GiB.
# Trees: 10,000 files of 1 KiB to 1 MiB (log-uniform sizes, about 1.5 GB) and
# 100,000 files of 1 to 3 KiB. Needs about 16 GB free disk below DATA.
#
#   bench/snapshot.sh [DATA]     DATA defaults to ./bench-data; removed at the end
#                                unless KEEP_DATA=1
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
data=$(realpath -m "${1:-$here/bench-data}")
invoke="$here/build/bramblebox-invoke"
runs=${RUNS:-3}

[ -x "$invoke" ] || { echo "build first: tools/build.sh" >&2; exit 2; }
need=()
command -v borg >/dev/null || need+=(borgbackup)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$data"
df -h "$data"
cleanup() { [ "${KEEP_DATA:-0}" = 1 ] || rm -rf "$data"; }
trap cleanup EXIT

generate() {  # generate DIR KIND
  [ -f "$1/.done" ] && return
  rm -rf "$1"
  python3 - "$1" "$2" <<'PY'
import math, os, random, sys
root, kind = sys.argv[1], sys.argv[2]
rnd = random.Random(1)
os.makedirs(root)
if kind == "big":
    count, folders = 10_000, 100
    size = lambda: int(math.exp(rnd.uniform(math.log(1024), math.log(1 << 20))))
elif kind == "small":
    count, folders = 100_000, 1000
    size = lambda: rnd.randint(1024, 3072)
else:
    count, folders = 2, 1
    size = lambda: 3 << 30
per = count // folders
for f in range(folders):
    d = os.path.join(root, "d%04d" % f)
    os.makedirs(d)
    for i in range(per):
        with open(os.path.join(d, "f%05d" % i), "wb") as out:
            left = size()
            while left:
                n = min(left, 1 << 24)
                out.write(os.urandom(n))
                left -= n
PY
  touch "$1/.done"
}

# Median wall time in seconds of running "$@" $runs times; when PREP is set,
# the command it names runs untimed before each run.
median() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    [ -z "${PREP:-}" ] || $PREP
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# Peak resident memory in MiB of running "$@" once.
peak_mib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { printf "%.1f", $6 / 1024 }'
}

args() { printf '{"path":"%s","author":"bench"}' "$1"; }
sha1_all() { (cd "$1" && find . -path ./.bramblebox -prune -o -type f ! -name .done -print0 |
  xargs -0 -P"$(nproc)" -n 100 sha1sum >/dev/null); }
# Before each first create: no meta folder, no dirty data of earlier runs.
no_drive() { rm -rf "$tree/.bramblebox" "$data/borg"; sync; }
no_repository() {
  rm -rf "$tree/.bramblebox" "$data/borg"
  borg init -e none "$data/borg" >/dev/null 2>&1
  sync
}

report() {  # report NAME OURS THEIRS TARGET
  printf '%-44s %8.3f s  vs %8.3f s  = %.2fx (target <= %s)\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { print a / b }')" "$4"
}

for kind in big small; do
  tree="$data/$kind"
  generate "$tree" "$kind"
  echo "== tree $kind: $(find "$tree" -path "$tree/.bramblebox" -prune -o -type f ! -name .done -print | wc -l) files, $(du -sh --exclude=.bramblebox "$tree" | cut -f1)"
  sha1_all "$tree"  # warm the cache
  "$invoke" create_new_version "$(args "$tree")" >/dev/null
  ours=$(median "$invoke" check_create_new_version "{\"path\":\"$tree\"}")
  theirs=$(median sha1_all "$tree")
  report "check_create_new_version unchanged ($kind)" "$ours" "$theirs" 0.4
  ours=$(PREP=no_drive median "$invoke" create_new_version "$(args "$tree")")
  theirs=$(PREP=no_repository median borg create "$data/borg::a" "$tree")
  report "first create_new_version ($kind)" "$ours" "$theirs" 0.7
  rm -rf "$tree/.bramblebox" "$data/borg"
  echo "peak memory, first create_new_version ($kind): $(peak_mib "$invoke" create_new_version "$(args "$tree")") MiB"
  echo "peak memory, check_create_new_version ($kind): $(peak_mib "$invoke" check_create_new_version "{\"path\":\"$tree\"}") MiB"
  [ "${KEEP_DATA:-0}" = 1 ] || rm -rf "$tree"
done

tree="$data/huge"
generate "$tree" huge
echo "== tree huge: two files of 3 GiB"
rm -rf "$tree/.bramblebox"
echo "peak memory, first create_new_version (huge): $(peak_mib "$invoke" create_new_version "$(args "$tree")") MiB (target <= 256)"
echo "peak memory, check_create_new_version (huge): $(peak_mib "$invoke" check_create_new_version "{\"path\":\"$tree\"}") MiB (target <= 256)"
