#!/usr/bin/env bash
# The golden digests on aarch64: the library and the golden program built with Debian's cross
# compiler and run under qemu-user. Another processor and another build of the C library (where
# long double is binary128) must give the committed digests. The GoogleTest suite stays native.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-deps.sh build aarch64
build=build-aarch64
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
  -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;/usr/aarch64-linux-gnu" \
  -DXELRMA_BUILD_GOLDEN=ON -DXELRMA_BUILD_TESTS=OFF -DXELRMA_BUILD_TOOLS=OFF -DXELRMA_BUILD_PYTHON=OFF \
  -DXELRMA_BUILD_BENCHMARKS=OFF -DXELRMA_BUILD_EXAMPLES=OFF -DXELRMA_BUILD_FUZZERS=OFF -DXELRMA_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$(nproc)" --target xelrma_golden
bash tests/golden/compare-digests.sh tests/golden/digests.txt \
  qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/tests/golden/xelrma_golden"
