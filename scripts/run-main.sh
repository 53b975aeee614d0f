#!/usr/bin/env bash
# Builds the library and the xelmap tool, then maps the built-in sample torus and writes the mesh
# with its texture coordinates and a preview picture under out/.
# Usage: bash scripts/run-main.sh [build directory, default build, a Release tree of its own]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
source scripts/build-folder.sh
check_build_folder run-main "$build" Release

bash scripts/install-deps.sh build tool python
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXELRMA_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target xelmap xelrma_python
mkdir -p out
"$build/tools/xelmap/xelmap" --type cubic -o out/sample.obj --preview out/preview.png
echo
echo "The sample mesh with its texture coordinates: $PWD/out/sample.obj (materials in out/sample.mtl)"
echo "Its preview picture (textured mesh, left; triangles in (s, t) space, right): $PWD/out/preview.png"
echo "Try another type: $build/tools/xelmap/xelmap --type spherical --preview out/spherical.png (see docs/xelmap.md)"
if [ -d "$build/python" ]; then
  echo "From Python: PYTHONPATH=$build/python /usr/bin/python3 -c \"import xelrma; print(xelrma.map([[0.25, -1, 7]], type='planar'))\""
fi
