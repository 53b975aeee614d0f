#!/usr/bin/env bash
# The golden digests in WebAssembly: the whole project configured with Debian's emscripten
# (emcmake; static libraries, only the clients without native dependencies) in build-wasm, the
# golden program run by Node. Another C library (musl, where long double is binary128) and another
# code generator must give the committed digests. Later lanes (the browser build) reuse build-wasm.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-deps.sh wasm
# Debian's emscripten runs its JavaScript tools with the modules of /usr/share/nodejs. Node 20 has a
# fetch of its own, which the emscripten 3.1.6 runtime would then use to load the .wasm from a file
# path, and fail: --no-experimental-fetch keeps it on the file system.
export NODE_PATH=/usr/share/nodejs
build=build-wasm
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CROSSCOMPILING_EMULATOR=node;--no-experimental-fetch" \
  -DXELRMA_BUILD_GOLDEN=ON -DXELRMA_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$(nproc)"
bash tests/golden/compare-digests.sh tests/golden/digests.txt \
  node --no-experimental-fetch "$build/tests/golden/xelrma_golden.js"
