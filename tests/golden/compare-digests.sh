#!/usr/bin/env bash
# Runs the golden program (the command after the first argument: the program, or an emulator and
# the program) and compares what it prints with the committed digests (the first argument).
#   bash tests/golden/compare-digests.sh tests/golden/digests.txt build/tests/golden/xelrma_golden
#   bash tests/golden/compare-digests.sh tests/golden/digests.txt qemu-aarch64 -L /usr/aarch64-linux-gnu <program>
# Exits 0 when every group matches; otherwise names each group that differs and exits 1.
set -euo pipefail
if [ "$#" -lt 2 ]; then
  echo "usage: $0 <digests.txt> <command> [arguments...]" >&2
  exit 2
fi
expected="$1"
shift
[ -r "$expected" ] || { echo "compare-digests: cannot read the digests file '$expected'" >&2; exit 2; }

actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
if ! "$@" > "$actual"; then
  echo "compare-digests: the golden program failed: $*" >&2
  exit 1
fi
if ! diff -u "$expected" "$actual" > /dev/null; then
  echo "compare-digests: digests differ from $expected (group, values, digest):" >&2
  diff "$expected" "$actual" | grep '^[<>]' >&2 || true
  echo "compare-digests: run the program with --cases on two builds to find the cases" >&2
  exit 1
fi
echo "compare-digests: all $(wc -l < "$expected") groups match $expected"
