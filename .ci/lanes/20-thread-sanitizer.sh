#!/usr/bin/env bash
# The test suite again under ThreadSanitizer (the tsan configuration): the concurrency tests
# compute on one operator from several threads and race threads to the first class-identity call;
# every other test shows that the single-threaded paths raise no report either.
source "$(dirname "$0")/../lane.sh"

lane_packages build test tool
lane_configure tsan
cmake --build "$build" -j "$(nproc)"
# Tables too large to allocate must come back as null, not abort the process.
export TSAN_OPTIONS=allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
