#!/usr/bin/env bash
# The library's corner tangents against an independent implementation of the same method
# (`gltf-transform tangents`, npm): tests/tangents/judge.mjs generates meshes, asks both, and fails
# on any corner of non-degenerate (s, t) area whose tangents differ by more than 1e-3 rad or in
# handedness, or on any corner without a unit tangent across its normal.
# Reuses build-ci (the test command's build in the default configuration) for its
# xelrma_tangent_dump; needs Node and npm.
source "$(dirname "$0")/../lane.sh"

lane_packages build test node
lane_reuses build-ci default xelrma_tangent_dump
dump=build-ci/tests/tangents/xelrma_tangent_dump
lane_requires "$dump" "the tangent dump program"
(cd tests/tangents && npm ci --no-audit --no-fund --loglevel=error)
node tests/tangents/judge.mjs "$dump"
