#!/usr/bin/env bash
# Regenerates docs/types/<type>.png: one preview of the built-in sample torus per mapping type (and
# one of the per-face path), 320 x 160, the textured mesh on the left and its (s, t) layout on the
# right; and docs/images/engine.png, the engine of Debian's assimp-testmodels mapped cubic, when
# that package is installed. Builds xelmap first if needed.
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

mkdir -p docs/types docs/images
# name: options. The stretching fit scales every result to the [0, 1] square on both sides: eight
# checker squares across and up.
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
  # shellcheck disable=SC2086
  "$xelmap" $options --fit stretch --preview "docs/types/$name.png" --preview-size 320x160 > /dev/null
  echo "docs/types/$name.png  ($options)"
done

engine=/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb
if [ -f "$engine" ]; then
  "$xelmap" "$engine" --type cubic --preview docs/images/engine.png --preview-size 800x400 > /dev/null 2>&1
  echo "docs/images/engine.png  ($engine --type cubic)"
fi
