#!/usr/bin/env bash
# The test suite against the library built with XELRMA_NO_SIMD (the nosimd configuration): every
# call runs the plain scalar vertex loop, which must pass the same tests as the vectorized one and
# give the same golden digests.
source "$(dirname "$0")/../lane.sh"

lane_packages build test
lane_configure nosimd
cmake --build "$build" -j "$(nproc)"

# The option must leave no vector loop in the library: no instruction touches a 256-bit register.
# (grep reads all of its input: with pipefail, grep -q would stop early and fail objdump.)
library="$(find "$build/XelRmaMapping" -name 'libXelRmaMapping.so*' -type f | head -n 1)"
[ -n "$library" ] || lane_fail "$build holds no libXelRmaMapping.so to check for vector code"
if objdump -d "$library" | grep '%ymm' >/dev/null; then
  lane_fail "$library still holds AVX code"
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
