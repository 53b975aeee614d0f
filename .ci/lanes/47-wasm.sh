#!/usr/bin/env bash
# The golden digests in WebAssembly (the wasm configuration: Debian's emscripten, static
# libraries, only the clients without native dependencies, the previewer's module) in build-wasm,
# the golden program run by Node. Another C library (musl, where long double is binary128) and
# another code generator must give the committed digests. The browser lane reuses build-wasm.
source "$(dirname "$0")/../lane.sh"

lane_packages build wasm
# Debian's emscripten runs its JavaScript tools with the modules of /usr/share/nodejs; Node 20's own
# fetch would load the .wasm from a file path and fail (see the wasm configuration).
export NODE_PATH=/usr/share/nodejs
lane_configure wasm
cmake --build "$build" -j "$(nproc)"
bash tests/golden/compare-digests.sh tests/golden/digests.txt \
  node --no-experimental-fetch "$build/tests/golden/xelrma_golden.js"
