#!/usr/bin/env bash
# The fuzz targets, built with clang under AddressSanitizer and UndefinedBehaviorSanitizer: the
# mapping operator's, the mesh core's MapMeshes, the mesh library's other array entry points and
# the direct PLY reader. For each, first every committed input once (its corpus folder: the seeds
# and the inputs of past findings, kept beside them as finding-*), then its share of a minute and a
# half of fuzzing from them. Any finding fails the lane: a sanitizer report, a broken invariant of
# the harness, a leak, an allocation beyond the memory limit or an input that runs too long. The
# input that found it is kept under build-fuzz/artifacts/.
source "$(dirname "$0")/../lane.sh"
shopt -s nullglob

lane_packages build tool fuzz
lane_configure fuzz
cmake --build "$build" -j "$(nproc)" --target xelrma_fuzz_mapping xelrma_fuzz_mesh xelrma_fuzz_mesh_arrays xelrma_fuzz_ply

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limits=(-max_len=4096 -timeout=30 -rss_limit_mb=2048)
work="$build/corpus"
artifacts="$build/artifacts"
log="$build/fuzz.log"

# fuzz TARGET CORPUS SECONDS: the target's committed inputs once (the seeds and the inputs of past
# findings), then SECONDS of fuzzing from them into a scratch corpus; the committed seeds are read,
# never written. The progress lines go to a log, of which the lane shows the end.
fuzz() {
  local fuzzer="$build/fuzz/$1" corpus="$2" seconds="$3"
  lane_requires "$fuzzer" "the fuzz target $1"
  local inputs=("$corpus"/*)
  [ ${#inputs[@]} -gt 0 ] || lane_fail "no committed inputs in $corpus/ (run its fuzz/make_*seeds.py)"
  echo "fuzz: $1: replaying ${#inputs[@]} committed inputs, then fuzzing for $seconds s"
  "$fuzzer" "${limits[@]}" "${inputs[@]}" > "$log" 2>&1 || { tail -n 80 "$log" >&2; lane_fail "$1 fails on a committed input"; }
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  if ! "$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$corpus" > "$log" 2>&1; then
    tail -n 80 "$log" >&2
    echo "fuzz: $1: finding, input kept in $artifacts:" >&2
    ls -l "$artifacts" >&2
    lane_fail "reproduce with $fuzzer <input>; once mended, add the input as $corpus/finding-<what>"
  fi
  grep -E '^(#[0-9]+ +DONE|Done|stat::)' "$log" || tail -n 5 "$log"
}

# The whole fuzzing time (XELRMA_FUZZ_SECONDS, 90 by default) shared out: the operator's target
# the most, then the mesh core's, its other array entry points and the PLY reader.
total="${XELRMA_FUZZ_SECONDS:-90}"
fuzz xelrma_fuzz_mapping fuzz/corpus "$(( total * 4 / 9 ))"
fuzz xelrma_fuzz_mesh fuzz/corpus-mesh "$(( total * 2 / 9 ))"
fuzz xelrma_fuzz_mesh_arrays fuzz/corpus-mesh-arrays "$(( total * 3 / 18 ))"
fuzz xelrma_fuzz_ply fuzz/corpus-ply "$(( total * 3 / 18 ))"
