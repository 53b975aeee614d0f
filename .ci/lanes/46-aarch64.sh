#!/usr/bin/env bash
# The golden digests on aarch64 (the aarch64 configuration): the library and the golden program
# built with Debian's cross compiler and run under qemu-user. Another processor and another build
# of the C library (where long double is binary128) must give the committed digests. The
# GoogleTest suite stays native.
source "$(dirname "$0")/../lane.sh"

lane_packages build aarch64
lane_configure aarch64
cmake --build "$build" -j "$(nproc)" --target xelrma_golden
bash tests/golden/compare-digests.sh tests/golden/digests.txt \
  qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/tests/golden/xelrma_golden"
