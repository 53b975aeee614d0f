#!/usr/bin/env bash
# The previewer page as a person uses it: the site built by scripts/run-web.sh (the WebAssembly
# module in build-wasm, which the WebAssembly lane has configured already when it ran), opened in
# Debian's headless Chromium through puppeteer-core, and its results compared bit for bit with the
# native libraries (a small reference program over the same settings text) and with xelmap.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"

bash scripts/install-deps.sh build tool web
bash scripts/run-web.sh --build-only

# The native side: the reference program from a native build of the libraries, and xelmap from the
# test command's build when it is there (else built here too).
native=build-web-native
cmake -S web/tests/native -B "$native" -DCMAKE_BUILD_TYPE=Release -DXELRMA_WARNINGS_AS_ERRORS=ON \
  -DXELRMA_BUILD_TOOLS=ON > /dev/null
cmake --build "$native" -j "$(nproc)" --target xelrma_web_reference > /dev/null
if [ -x build-ci/tools/xelmap/xelmap ]; then
  export XELRMA_XELMAP="$repo/build-ci/tools/xelmap/xelmap"
else
  # (The target list is read whole: grep -q closing the pipe early would fail the build step.)
  targets="$(cmake --build "$native" --target help)"
  if grep -qx '\.\.\. xelmap' <<<"$targets"; then
    cmake --build "$native" -j "$(nproc)" --target xelmap > /dev/null
    export XELRMA_XELMAP="$repo/$native/xelrma/tools/xelmap/xelmap"
  fi
fi
export XELRMA_REFERENCE="$repo/$native/xelrma_web_reference"
export XELRMA_SITE="$repo/web/dist"
cd web
node --test tests/serve-tests.mjs tests/page-tests.mjs
