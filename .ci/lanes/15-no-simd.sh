#!/usr/bin/env bash
# The test suite against the library built with XELRMA_NO_SIMD: every call runs the plain scalar
# vertex loop, which must pass the same tests as the vectorized one and give the same golden digests.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-nosimd
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXELRMA_BUILD_TESTS=ON -DXELRMA_BUILD_GOLDEN=ON -DXELRMA_NO_SIMD=ON \
  -DXELRMA_WARNINGS_AS_ERRORS=ON -DXELRMA_BUILD_PYTHON=OFF -DXELRMA_BUILD_BENCHMARKS=OFF -DXELRMA_BUILD_FUZZERS=OFF \
  -DXELRMA_BUILD_TOOLS=OFF
cmake --build "$build" -j "$(nproc)"

# The option must leave no vector loop in the library: no instruction touches a 256-bit register.
# (grep reads all of its input: with pipefail, grep -q would stop early and fail objdump.)
library="$(find "$build/XelRmaMapping" -name 'libXelRmaMapping.so*' -type f | head -n 1)"
if objdump -d "$library" | grep '%ymm' >/dev/null; then
  echo "15-no-simd: $library still holds AVX code" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The default build's vector loops must keep every product and sum rounding on its own: no fused
# multiply-add may appear in the library (the CI's main build is build-ci, made before the lanes).
default_library=""
if [ -d build-ci/XelRmaMapping ]; then
  default_library="$(find build-ci/XelRmaMapping -name 'libXelRmaMapping.so*' -type f | head -n 1)"
fi
if [ -n "$default_library" ]; then
  if objdump -d "$default_library" | grep -E 'vf(n)?m(add|sub)' >/dev/null; then
    echo "15-no-simd: $default_library holds fused multiply-adds" >&2
    exit 1
  fi
else
  echo "15-no-simd: no build-ci library to check for fused multiply-adds (run through .ci/run)"
fi
