#!/usr/bin/env bash
# The test suite again under ThreadSanitizer: the concurrency tests compute on one operator from
# several threads and race threads to the first class-identity call; every other test shows that
# the single-threaded paths raise no report either.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-tsan
# The Python module is loaded by an interpreter that the sanitizer runtime does not start with, and
# benchmarks measure nothing under it: both stay out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXELRMA_BUILD_TESTS=ON -DXELRMA_SANITIZE=thread \
  -DXELRMA_WARNINGS_AS_ERRORS=ON -DXELRMA_BUILD_PYTHON=OFF -DXELRMA_BUILD_BENCHMARKS=OFF -DXELRMA_BUILD_FUZZERS=OFF
cmake --build "$build" -j "$(nproc)"
# Tables too large to allocate must come back as null, not abort the process.
export TSAN_OPTIONS=allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
