#!/usr/bin/env bash
# Builds the library and its example, then maps a built-in set of vertices with every type.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

bash scripts/install-deps.sh build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXELRMA_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
"$build/examples/xelrma_example"
