#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# Usage: bash scripts/run-tests.sh [build directory, default build-tests]
# Its folder is not run-main.sh's Release tree (build/): the two never reconfigure each other.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-tests}"
source scripts/build-folder.sh
check_build_folder run-tests "$build" RelWithDebInfo

bash scripts/install-deps.sh all
# The default configuration of CMakePresets.json, in the folder given.
cmake --preset default -B "$build"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
