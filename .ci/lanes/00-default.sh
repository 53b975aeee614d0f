#!/usr/bin/env bash
# The default configuration: the README's test command (scripts/run-tests.sh: everything built
# with warnings as errors, the whole test suite) into build-ci, which later lanes reuse; then what
# the default library's machine code must not hold: no fused multiply-add, so that its vector
# loops keep every product and sum rounding on its own.
source "$(dirname "$0")/../lane.sh"

bash scripts/run-tests.sh build-ci

library="$(find build-ci/XelRmaMapping -name 'libXelRmaMapping.so*' -type f | head -n 1)"
[ -n "$library" ] || lane_fail "build-ci holds no libXelRmaMapping.so to check for fused multiply-adds"
# (grep reads all of its input: with pipefail, grep -q would stop early and fail objdump.)
if objdump -d "$library" | grep -E 'vf(n)?m(add|sub)' >/dev/null; then
  lane_fail "$library holds fused multiply-adds"
fi
echo "$lane: $library holds no fused multiply-add"
