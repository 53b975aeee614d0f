#!/usr/bin/env bash
# The test suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-asan
# The Python module cannot load an instrumented library into an uninstrumented interpreter, and
# benchmarks measure nothing useful under a sanitizer: both are left out of this build.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DXELRMA_BUILD_TESTS=ON -DXELRMA_SANITIZE=address,undefined \
  -DXELRMA_WARNINGS_AS_ERRORS=ON -DXELRMA_BUILD_PYTHON=OFF -DXELRMA_BUILD_BENCHMARKS=OFF -DXELRMA_BUILD_FUZZERS=OFF
cmake --build "$build" -j "$(nproc)"
# Tables too large to allocate must come back as null, not abort the process.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
