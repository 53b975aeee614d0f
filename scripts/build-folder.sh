#!/usr/bin/env bash
# Sourced by the scripts that configure a build folder: refuses a folder that CMake already
# configured with another build type, so that one command never rebuilds another's tree with its
# own settings.
# Usage: check_build_folder SCRIPT FOLDER BUILD_TYPE
check_build_folder() {
  local cached
  cached="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$2/CMakeCache.txt" 2> /dev/null || true)"
  if [ -n "$cached" ] && [ "$cached" != "$3" ]; then
    echo "$1: $2 holds a $cached build; this script builds $3: name another folder as its argument" >&2
    exit 2
  fi
}
