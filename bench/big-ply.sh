#!/usr/bin/env bash
# The big-file benchmark of xelmap: a generated binary PLY of a 2000 x 2000 grid (four million
# vertices with normals, about eight million triangles) mapped with the defaults (cubic, one side
# per face, fitted) to PLY, GLB and OBJ. Prints, per output, the best wall time of the runs, the
# largest resident size of any of the tool's processes (GNU time's %M, which covers an import
# child that xelmap waits for) and the fewest minor page faults, then checks the summary of the last
# run; last, the floor of the I/O: dd reading the input and writing the PLY output synced.
# Usage: bash bench/big-ply.sh [build directory, default build] [runs, default 3] [grid side, default 2000]
# XELMAP_ARGS, if set, is split on blanks and added to xelmap's arguments (e.g. "--min-island 0").
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
side="${3:-2000}"
read -r -a extra <<< "${XELMAP_ARGS:-}"
xelmap="$build/tools/xelmap/xelmap"
[ -x "$xelmap" ] || { echo "big-ply: $xelmap is not built (cmake --build $build --target xelmap)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "big-ply: needs GNU time (apt-get install time)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 bench/make-big-ply.py "$work/big.ply" "$side"
vertices=$((side * side))
echo "input: $vertices vertices${extra[*]:+, xelmap ${extra[*]}}, $(du -m "$work/big.ply" | cut -f1) MB binary PLY; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %10s %12s %14s %s\n' output "wall (s)" "peak (MB)" "minor faults" "written"
for format in ply glb obj; do
  best="" peak=0 faults=""
  for _ in $(seq "$runs"); do
    rm -f "$work"/out.*
    /usr/bin/time -f '%e %M %R' -o "$work/time" "$xelmap" "$work/big.ply" -o "$work/out.$format" "${extra[@]}" > "$work/summary"
    read -r wall kilobytes minor < "$work/time"
    if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
    [ "$kilobytes" -gt "$peak" ] && peak=$kilobytes
    if [ -z "$faults" ] || [ "$minor" -lt "$faults" ]; then faults=$minor; fi
  done
  # A broken run must not look fast: the summary counts what was written.
  grep -q "big.ply: $vertices vertices" "$work/summary" || { echo "big-ply: unexpected summary:" >&2; cat "$work/summary" >&2; exit 1; }
  grep -q "s in \[0, 1\]" "$work/summary" || { echo "big-ply: the fit did not give s in [0, 1]:" >&2; cat "$work/summary" >&2; exit 1; }
  printf '%-6s %10s %12d %14s %s MB\n' "$format" "$best" $((peak / 1024)) "$faults" "$(du -cm "$work"/out.* | tail -1 | cut -f1)"
  [ "$format" = ply ] && cp "$work/out.ply" "$work/kept.ply"
done
# The floor: the input read and the PLY output written and synced, each by dd, the best of the runs.
floor=""
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  dd if="$work/big.ply" of=/dev/null bs=1M status=none
  dd if="$work/kept.ply" of="$work/copy.ply" bs=1M conv=fsync status=none
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  if [ -z "$floor" ] || awk "BEGIN { exit !($seconds < $floor) }"; then floor=$seconds; fi
  rm -f "$work/copy.ply"
done
echo "dd floor (input read + PLY output written with conv=fsync): $floor s"
