#!/usr/bin/env bash
# The mapping operator's fuzz target, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer: first every committed input once (fuzz/corpus/: the seeds and the
# inputs of past findings, kept beside them as finding-*), then about a minute of fuzzing from them. Any finding fails the lane: a
# sanitizer report, a broken invariant of the harness, a leak, an allocation beyond the memory
# limit or an input that runs too long. The input that found it is kept under build-fuzz/artifacts/.
source "$(dirname "$0")/../lane.sh"
shopt -s nullglob

lane_packages build fuzz
lane_configure fuzz
cmake --build "$build" -j "$(nproc)" --target xelrma_fuzz_mapping xelrma_fuzz_mesh
fuzzer="$build/fuzz/xelrma_fuzz_mapping"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limits=(-max_len=4096 -timeout=30 -rss_limit_mb=2048)

inputs=(fuzz/corpus/*)
if [ ${#inputs[@]} -eq 0 ]; then
  echo "fuzz: no committed inputs in fuzz/corpus/ (run fuzz/make_seeds.py)" >&2
  exit 1
fi
echo "fuzz: replaying ${#inputs[@]} committed inputs"
"$fuzzer" "${limits[@]}" "${inputs[@]}"

# Fuzz into a scratch corpus; the committed seeds are read, never written. The progress lines go
# to a log, of which the lane shows the end.
work="$build/corpus"
artifacts="$build/artifacts"
log="$build/fuzz.log"
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"
if ! "$fuzzer" "${limits[@]}" -max_total_time="${XELRMA_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" fuzz/corpus > "$log" 2>&1; then
  tail -n 80 "$log" >&2
  echo "fuzz: finding, input kept in $artifacts:" >&2
  ls -l "$artifacts" >&2
  echo "fuzz: reproduce with $fuzzer <input>; once mended, add the input as fuzz/corpus/finding-<what>" >&2
  exit 1
fi
grep -E '^(#[0-9]+ +DONE|Done|stat::)' "$log" || tail -n 5 "$log"

# The mesh core's target: its seeds once, then half as long a run.
mesh_fuzzer="$build/fuzz/xelrma_fuzz_mesh"
mesh_inputs=(fuzz/corpus-mesh/*)
echo "fuzz: replaying ${#mesh_inputs[@]} committed mesh inputs"
"$mesh_fuzzer" "${limits[@]}" "${mesh_inputs[@]}"
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"
if ! "$mesh_fuzzer" "${limits[@]}" -max_total_time="$(( (${XELRMA_FUZZ_SECONDS:-60} + 1) / 2 ))" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" fuzz/corpus-mesh > "$log" 2>&1; then
  tail -n 80 "$log" >&2
  echo "fuzz: mesh finding, input kept in $artifacts:" >&2
  ls -l "$artifacts" >&2
  echo "fuzz: reproduce with $mesh_fuzzer <input>; once mended, add the input as fuzz/corpus-mesh/finding-<what>" >&2
  exit 1
fi
grep -E '^(#[0-9]+ +DONE|Done|stat::)' "$log" || tail -n 5 "$log"
