#!/usr/bin/env bash
# The test suite and the golden digests built with clang instead of GCC: another compiler must
# give the same bits (its own inlining, its own vectorizer, its own floating-point contraction).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-deps.sh build test fuzz
build=build-clang
# The tool, the Python module and the benchmarks add build time and no rounding of their own.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DXELRMA_BUILD_TESTS=ON \
  -DXELRMA_BUILD_GOLDEN=ON -DXELRMA_WARNINGS_AS_ERRORS=ON -DXELRMA_BUILD_TOOLS=OFF -DXELRMA_BUILD_PYTHON=OFF \
  -DXELRMA_BUILD_BENCHMARKS=OFF -DXELRMA_BUILD_FUZZERS=OFF
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
