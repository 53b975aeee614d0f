#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that the named parts of the build need and that are
# missing. Parts: build, test, tool, bench, python, fuzz, and those of single CI lanes: format,
# aarch64, wasm, web, blender, node; all means build to fuzz. Runs apt-get only when something is
# missing, through sudo when not root.
set -euo pipefail

declare -A packages=(
  [build]="g++ cmake make pkg-config"
  [test]="googletest libgtest-dev libgmock-dev libsimde-dev locales"
  [tool]="libassimp-dev libcli11-dev libpng-dev assimp-testmodels time nlohmann-json3-dev libmeshoptimizer-dev libdraco-dev libstb-dev libtomlplusplus-dev libxxhash-dev"
  [bench]="libbenchmark-dev"
  [python]="pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-pip python3-setuptools python3-wheel python3-dask python3-distributed"
  [fuzz]="clang libclang-rt-14-dev"
  [format]="clang-format"
  [aarch64]="g++-aarch64-linux-gnu qemu-user"
  [wasm]="emscripten nodejs"
  [web]="chromium"
  [blender]="blender"
  [node]="nodejs npm"
)
# Parts that programs on PATH satisfy, whichever package brought them: a Node installed from
# elsewhere comes with its own npm, which Debian's npm package would conflict with.
declare -A commands=(
  [node]="node npm"
)
on_path() {  # whether every program named is on PATH
  local program
  for program in "$@"; do command -v "$program" >/dev/null || return 1; done
}

parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(build)
wanted=()
for part in "${parts[@]}"; do
  if [ "$part" = all ]; then
    for p in "${!packages[@]}"; do
      case "$p" in
        format | aarch64 | wasm | web | blender | node) ;;  # large or for one lane: only when named
        *) wanted+=(${packages[$p]}) ;;
      esac
    done
  elif [ -n "${commands[$part]+x}" ] && on_path ${commands[$part]}; then
    continue
  elif [ -n "${packages[$part]+x}" ]; then
    wanted+=(${packages[$part]})
  else
    echo "install-deps: unknown part '$part'" >&2
    exit 2
  fi
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
# sudo resets the environment: the frontend goes through env, or apt could stop to ask.
[ "$(id -u)" -ne 0 ] && sudo="sudo env DEBIAN_FRONTEND=noninteractive"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
