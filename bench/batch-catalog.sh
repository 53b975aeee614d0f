#!/usr/bin/env bash
# The batch benchmark: a generated catalog (bench/make-catalog.py: a few hundred meshes of 10^4 to
# 10^5 vertices and the hostile fixtures) mapped by a shell loop of single xelmap runs, by one
# xelmap batch at --jobs J (J = min(cores, 8)), and by xelrma.batch.map_files on a Dask LocalCluster
# of J worker processes; then Debian's assimp-testmodels, reported apart. Prints files per second
# and the target (batch >= 0.7 x J x the loop's rate). Not a test: figures go to bench/README.md.
# Usage: bench/batch-catalog.sh [BUILD-FOLDER] [COUNT]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
count="${2:-240}"
xelmap="$build/tools/xelmap/xelmap"
[ -x "$xelmap" ] || { echo "batch-catalog.sh: no $xelmap (build the default configuration first)" >&2; exit 1; }
cores="$(nproc)"
jobs=$(( cores < 8 ? cores : 8 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$repo/bench/make-catalog.py" catalog "$count"
files="$(find catalog -type f | wc -l)"
echo "catalog: $files files, $(du -sh catalog | cut -f1); $cores cores, jobs $jobs; load $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
rate() { /usr/bin/python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / (float(sys.argv[3]) - float(sys.argv[2]))))" "$@"; }

start="$(now)"
find catalog -type f | sort | while read -r f; do
  out="loop/${f#catalog/}"; mkdir -p "$(dirname "$out")"
  "$xelmap" "$f" -o "$out.glb" >/dev/null 2>&1 || true
done
loop="$(rate "$files" "$start" "$(now)")"
echo "shell loop:          $loop files/s"

start="$(now)"
"$xelmap" catalog --out-dir batch --format glb --jobs "$jobs" --quiet --report batch.json 2>/dev/null || true
batch="$(rate "$files" "$start" "$(now)")"
echo "xelmap --jobs $jobs:      $batch files/s (target $(/usr/bin/python3 -c "print('%.1f' % (0.7 * $jobs * $loop))"))"

start="$(now)"
alone="$(PYTHONPATH="$build/python" /usr/bin/python3 "$repo/bench/batch-dask.py" "$jobs" catalog dask format=glb 2>/dev/null)"
dask="$(rate "$files" "$start" "$(now)")"
echo "Dask $jobs workers:      $alone files/s mapping alone, $dask files/s with the cluster's start"
cmp <(cd batch && find . -type f -exec sha256sum {} + | sort) <(cd dask && find . -type f -exec sha256sum {} + | sort) \
  && echo "the Dask outputs equal the batch's byte for byte"

if [ -d /usr/share/assimp/models ]; then
  start="$(now)"
  "$xelmap" /usr/share/assimp/models --out-dir testmodels --type auto --jobs "$jobs" --quiet --report testmodels.json \
    2>/dev/null || true
  end="$(now)"
  /usr/bin/python3 - testmodels.json "$start" "$end" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
t = report["totals"]
slow = sorted(report["files"], key=lambda e: -e["milliseconds"])[:3]
print("assimp-testmodels: %d model files, %d mapped, %d failed, %d refused in %.1f s; slowest: %s"
      % (t["files"], t["mapped"], t["failed"], t["refused"], float(sys.argv[3]) - float(sys.argv[2]),
         ", ".join("%s %.1f s" % (e["relative"], e["milliseconds"] / 1000) for e in slow)))
PY
fi
