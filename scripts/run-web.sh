#!/usr/bin/env bash
# Builds the previewer page and serves it on 127.0.0.1: installs what is missing (Debian's
# emscripten, cmake and a C++ compiler; node and npm when there is no Node on PATH; the page's npm
# packages from web/package-lock.json), builds the WebAssembly module (build-wasm), bundles the
# site (web/dist), then serves it on a free port and prints the URL. Ctrl-C stops the server.
# Usage: bash scripts/run-web.sh [--build-only] [--port N]
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

build_only=0
port=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-only) build_only=1 ;;
    --port)
      port="${2-}"
      [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -le 65535 ] ||
        { echo "run-web: --port needs a number from 0 to 65535, not '$port'" >&2; exit 2; }
      shift ;;
    *) echo "run-web: unknown argument '$1' (use --build-only, --port N)" >&2; exit 2 ;;
  esac
  shift
done

# Packages by the command they bring: only what is missing is installed, and Node's own packages
# only when no node or npm is on PATH (a Node from elsewhere, with its npm, is used as it is).
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v emcc >/dev/null || need+=(emscripten)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "run-web: missing: ${need[*]}, and no sudo to install it with: as root, run 'apt-get install ${need[*]}', then this again" >&2
      exit 1
    }
    sudo="sudo"
  fi
  echo "run-web: installing ${need[*]}"
  $sudo apt-get update -qq
  # (Through env: sudo would drop the variable.)
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Debian's emscripten runs its JavaScript tools with the modules of /usr/share/nodejs (acorn).
export NODE_PATH=/usr/share/nodejs
build="${XELRMA_WASM_BUILD:-build-wasm}"
echo "run-web: building the WebAssembly module in $build"
# The wasm configuration of CMakePresets.json, as the CI's WebAssembly lane builds it; it names
# Debian's toolchain file, and another emscripten's own takes its place.
toolchain=()
[ -f /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake ] ||
  toolchain=("-DCMAKE_TOOLCHAIN_FILE=$(dirname "$(readlink -f "$(command -v emcc)")")/cmake/Modules/Platform/Emscripten.cmake")
mkdir -p "$build"
cmake --preset wasm -B "$build" "${toolchain[@]}" > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
cmake --build "$build" -j "$(nproc)" --target xelrma_web > /dev/null

cd "$repo/web"
# npm ci when the installed packages are missing or older than the lock file.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "run-web: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi
node tools/build.mjs --wasm-dir "$repo/$build/web" --out "$repo/web/dist"
[ "$build_only" -eq 1 ] && exit 0
exec node tools/serve.mjs "$repo/web/dist" --port "$port"
