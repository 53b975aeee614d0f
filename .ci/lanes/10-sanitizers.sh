#!/usr/bin/env bash
# The test suite again under AddressSanitizer and UndefinedBehaviorSanitizer (the asan configuration).
source "$(dirname "$0")/../lane.sh"

lane_packages build test tool
lane_configure asan
cmake --build "$build" -j "$(nproc)"
# Tables too large to allocate must come back as null, not abort the process.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
