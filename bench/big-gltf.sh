#!/usr/bin/env bash
# The glTF benchmark of xelmap: the big grid of bench/make-big-ply.py (four million vertices with
# normals) written by xelmap --fit off to a plain indexed float GLB, then that GLB mapped to GLB
# with the defaults, beside `gltf-transform copy` of the same file (the npm glTF optimiser of
# tests/gltf, which reads and writes it and maps nothing) in the same run. Prints, per command, the
# best wall time and the largest resident size (GNU time's %M; xelmap's covers its import child),
# and the ratios to the copy's.
# Usage: bash bench/big-gltf.sh [build directory, default build] [runs, default 3] [grid side, default 2000]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
side="${3:-2000}"
xelmap="$build/tools/xelmap/xelmap"
copy=tests/gltf/node_modules/.bin/gltf-transform
[ -x "$xelmap" ] || { echo "big-gltf: $xelmap is not built (cmake --build $build --target xelmap)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "big-gltf: needs GNU time (apt-get install time)" >&2; exit 1; }
[ -x "$copy" ] || { echo "big-gltf: needs the npm glTF optimiser (cd tests/gltf && npm ci)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 bench/make-big-ply.py "$work/big.ply" "$side"
"$xelmap" "$work/big.ply" --fit off -o "$work/big.glb" > /dev/null
rm "$work/big.ply"
vertices=$((side * side))
echo "input: $vertices vertices, $(du -m "$work/big.glb" | cut -f1) MB GLB; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %10s %12s\n' command "wall (s)" "peak (MB)"
measure() {
  local name="$1"
  shift
  best="" peak=0
  for _ in $(seq "$runs"); do
    rm -f "$work/out.glb"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/summary" 2>&1
    read -r wall kilobytes < "$work/time"
    if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
    [ "$kilobytes" -gt "$peak" ] && peak=$kilobytes
  done
  [ -s "$work/out.glb" ] || { echo "big-gltf: $name wrote nothing:" >&2; cat "$work/summary" >&2; exit 1; }
  printf '%-16s %10s %12d\n' "$name" "$best" $((peak / 1024))
}
measure "gltf-transform" "$copy" copy "$work/big.glb" "$work/out.glb"
copyWall=$best copyPeak=$peak
measure "xelmap" "$xelmap" "$work/big.glb" -o "$work/out.glb"
# A broken run must not look fast: the summary counts what was mapped.
grep -q "big.glb: $vertices vertices" "$work/summary" || { echo "big-gltf: unexpected summary:" >&2; cat "$work/summary" >&2; exit 1; }
awk "BEGIN { printf \"xelmap / copy: wall %.2fx (target 0.5x), peak %.2fx (target 0.8x)\\n\", $best / $copyWall, $peak / $copyPeak }"
