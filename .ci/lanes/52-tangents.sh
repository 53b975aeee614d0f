#!/usr/bin/env bash
# The library's corner tangents against an independent implementation of the same method
# (`gltf-transform tangents`, npm): tests/tangents/judge.mjs generates meshes, asks both, and fails
# on any corner of non-degenerate (s, t) area whose tangents differ by more than 1e-3 rad or in
# handedness, or on any corner without a unit tangent across its normal.
# Needs: the test command's build (build-ci, for its xelrma_tangent_dump), Node and npm.
set -euo pipefail
cd "$(dirname "$0")/../.."

dump=build-ci/tests/tangents/xelrma_tangent_dump
if [ ! -x "$dump" ]; then
  echo "52-tangents: $dump is missing: run the test command (scripts/run-tests.sh build-ci) first" >&2
  exit 1
fi
need=()
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo env DEBIAN_FRONTEND=noninteractive"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
(cd tests/tangents && npm ci --no-audit --no-fund --loglevel=error)
node tests/tangents/judge.mjs "$dump"
