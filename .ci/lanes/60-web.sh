#!/usr/bin/env bash
# The previewer page as a person uses it: the site built by scripts/run-web.sh (the WebAssembly
# module in build-wasm, which the WebAssembly lane has configured already when it ran), opened in
# Debian's headless Chromium through puppeteer-core, and its results compared bit for bit with the
# native libraries (a small reference program over the same settings text) and with xelmap.
source "$(dirname "$0")/../lane.sh"
repo="$PWD"

# Reuses build-wasm (the wasm configuration, built by the WebAssembly lane; scripts/run-web.sh
# configures it the same way and builds the module when the lane runs on its own) and xelmap from
# build-ci (the test command's build in the default configuration).
lane_packages build test tool wasm web
lane_reuses build-ci default xelmap
export XELRMA_XELMAP="$repo/build-ci/tools/xelmap/xelmap"
lane_requires "$XELRMA_XELMAP" "xelmap"
bash scripts/run-web.sh --build-only

# The native side: the reference program from a native build of the libraries (as a parent project
# pulls them in: a project of its own, web/tests/native).
native=build-web-native
cmake -S web/tests/native -B "$native" -DCMAKE_BUILD_TYPE=Release -DXELRMA_WARNINGS_AS_ERRORS=ON > /dev/null
cmake --build "$native" -j "$(nproc)" --target xelrma_web_reference > /dev/null
export XELRMA_REFERENCE="$repo/$native/xelrma_web_reference"
export XELRMA_SITE="$repo/web/dist"
cd web
node --test tests/serve-tests.mjs tests/page-tests.mjs
