#!/usr/bin/env bash
# Compares opening and writing a large drive index with Python's json module:
#   get_drive through build/bramblebox-invoke  vs  python3 json.load of the same file
#   save_index (build/bench_index, BM_SaveIndex) vs  python3 json.dump(..., indent=2)
# on an index of 1,000 versions of 1,000 files each (about 79 MB).
# Run ./tools/build.sh first. Prints the median times and the ratios.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
invoke="$here/build/bramblebox-invoke"
bench="$here/build/bench_index"
[ -x "$invoke" ] && [ -x "$bench" ] || { echo "build first: ./tools/build.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/site/.bramblebox/archive"

python3 - "$work/site/.bramblebox/index.json" <<'PY'
import hashlib, json, sys
versions = {}
for v in range(1, 1001):
    files = {}
    for f in range(1000):
        path = "src/dir-%d/file-%d.txt" % (f // 50, f)
        files[path] = hashlib.sha1(("%d:%d" % (f, v if f % 10 == 0 else 0)).encode()).hexdigest()
    files = dict(sorted(files.items()))
    digest = hashlib.sha1(json.dumps(files, separators=(",", ":")).encode()).hexdigest()
    versions[str(v)] = {"id": str(v), "files": files, "hash": digest, "keep": False, "label": None,
                        "author": "bench-host", "timestamp": "2026-12-15T08:00:00.123+00:00", "read_keys": []}
index = {"id": "0" * 40, "name": "site", "description": "", "keys": [], "current": "1000",
         "versions": dict(sorted(versions.items())), "warnings": [], "keep_hours": 24}
with open(sys.argv[1], "w") as out:
    json.dump(index, out, indent=2)
PY

python3 - "$invoke" "$bench" "$work" "$runs" <<'PY'
import json, os, statistics, subprocess, sys, time
invoke, bench, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
index_path = os.path.join(work, "site/.bramblebox/index.json")
print("index.json: %.1f MB" % (os.path.getsize(index_path) / 1e6))

def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

ours, theirs = [], []
load = ["python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", index_path]
get = [invoke, "get_drive", json.dumps({"path": os.path.join(work, "site")})]
for _ in range(runs):  # interleaved, so both see the same machine load
    ours.append(wall(get))
    theirs.append(wall(load))
a, b = statistics.median(ours), statistics.median(theirs)
print("get_drive via bramblebox-invoke: %.3f s   python json.load: %.3f s   ratio %.1fx" % (a, b, b / a))

dump = ("import json,sys,time\n"
        "d = json.load(open(sys.argv[1]))\n"
        "t = time.perf_counter()\n"
        "with open(sys.argv[2], 'w') as out: json.dump(d, out, indent=2)\n"
        "print(time.perf_counter() - t)\n")
saves, dumps = [], []
for _ in range(runs):
    out = subprocess.run([bench, "--benchmark_filter=BM_SaveIndex$", "--benchmark_format=json",
                          "--benchmark_min_time=0.01"], check=True, capture_output=True, text=True).stdout
    result = next(r for r in json.loads(out)["benchmarks"] if r["name"] == "BM_SaveIndex")
    saves.append(result["real_time"] / 1000.0)  # reported in milliseconds
    dumps.append(float(subprocess.run(["python3", "-c", dump, index_path, os.path.join(work, "dump.json")],
                                      check=True, capture_output=True, text=True).stdout))
a, b = statistics.median(saves), statistics.median(dumps)
print("save_index: %.3f s   python json.dump(indent=2): %.3f s   ratio %.1fx" % (a, b, b / a))
PY
