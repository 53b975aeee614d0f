#!/usr/bin/env bash
# Regenerates docs/types/<type>.png: one preview of the built-in sample torus per mapping type (and
# one of the per-face path), 320 x 160, the textured mesh on the left and its (s, t) layout on the
# right. Builds xelmap first if needed.
# Usage: bash docs/make-type-previews.sh [build directory, default build-tool]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-tool}"

bash scripts/install-deps.sh build tool
if [ ! -x "$build/tools/xelmap/xelmap" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXELRMA_BUILD_TESTS=OFF > /dev/null
fi
cmake --build "$build" -j "$(nproc)" --target xelmap > /dev/null
xelmap="$build/tools/xelmap/xelmap"

mkdir -p docs/types
# name: options. Scales of 2 show about a dozen checker squares across the torus; the UV pairs
# run from 0 to 1 around the ring and the tube, hence their smaller scales.
previews=(
  "planar:--type planar"
  "spherical:--type spherical"
  "cylindrical:--type cylindrical"
  "cubic:--type cubic"
  "normal:--type normal"
  "adaptive:--type adaptive --adaptive-coeff 4"
  "signed-planar:--type signed-planar"
  "uv:--type uv --scale-s 0.125 --scale-t 0.25"
  "open-cylindrical:--type open-cylindrical"
  "per-face:--per-face"
)
for entry in "${previews[@]}"; do
  name="${entry%%:*}"
  options="${entry#*:}"
  scales="--scale-s 2 --scale-t 2"
  [ "$name" = uv ] && scales=""
  # shellcheck disable=SC2086
  "$xelmap" $options $scales --preview "docs/types/$name.png" --preview-size 320x160 > /dev/null
  echo "docs/types/$name.png  ($options)"
done
