#!/usr/bin/env bash
# The test suite and the golden digests built with clang instead of GCC (the clang configuration):
# another compiler must give the same bits (its own inlining, its own vectorizer, its own
# floating-point contraction). The tool adds build time and no rounding of its own: it stays out.
source "$(dirname "$0")/../lane.sh"

lane_packages build test fuzz
lane_configure clang
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
