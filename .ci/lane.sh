# Sourced by every lane of .ci/lanes (see .ci/README.md): moves to the repository's top folder,
# turns on bash's strict mode, and gives the words with which a lane declares what it needs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
lane="$(basename "$0" .sh)"

# lane_fail MESSAGE...: the lane's one message on standard error, and a failed lane.
lane_fail() {
  echo "$lane: $*" >&2
  exit 1
}

# lane_packages PART...: the Debian packages of those parts of scripts/install-deps.sh (build,
# test, tool, python, fuzz, format, aarch64, wasm, web, blender...), installed when missing.
lane_packages() {
  bash scripts/install-deps.sh "$@"
}

# lane_configure PRESET: configures the lane's own build folder with one of the configurations
# of CMakePresets.json (build-PRESET) and sets `build` to it.
lane_configure() {
  build="build-$1"
  mkdir -p "$build"
  cmake --preset "$1" -B "$build" > "$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; lane_fail "cannot configure $build"; }
}

# lane_reuses FOLDER PRESET TARGET...: the lane reads TARGETs of a build folder that the test
# command or an earlier lane made with PRESET. Run on its own, the lane configures the folder with
# that same configuration; either way the targets are brought up to date (nothing to do when the
# earlier lane built them), and a target the folder cannot build fails the lane.
lane_reuses() {
  local folder="$1" preset="$2" made
  shift 2
  if [ ! -f "$folder/CMakeCache.txt" ]; then
    echo "$lane: $folder is not there (the lane runs on its own): configuring it with the $preset configuration"
    mkdir -p "$folder"
    cmake --preset "$preset" -B "$folder" > "$folder/configure.log" 2>&1 ||
      { cat "$folder/configure.log" >&2; lane_fail "cannot configure $folder"; }
  else
    made="$(sed -n 's/^XELRMA_CONFIGURATION:STRING=//p' "$folder/CMakeCache.txt")"
    [ "$made" = "$preset" ] ||
      lane_fail "$folder was configured as '${made:-no named configuration}', not with the $preset configuration"
    # Configured again (a few seconds), so that folders and sources added since are built too.
    cmake -S . -B "$folder" > "$folder/configure.log" 2>&1 ||
      { cat "$folder/configure.log" >&2; lane_fail "cannot configure $folder"; }
  fi
  cmake --build "$folder" -j "$(nproc)" --target "$@" > "$folder/lane-build.log" 2>&1 ||
    { tail -n 60 "$folder/lane-build.log" >&2; lane_fail "cannot build $* in $folder"; }
}

# lane_requires PATH WHAT: fails the lane, naming WHAT, when PATH is not there: a check never
# passes because its input is missing.
lane_requires() {
  [ -e "$1" ] || lane_fail "$2 is missing ($1)"
}
