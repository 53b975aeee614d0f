#!/usr/bin/env bash
# The Python package as a user installs it: pip builds it with CMake into a fresh virtual
# environment (Debian's interpreter, NumPy from the system site packages, offline), then the
# Python tests run against the installed package, from outside the source tree's python folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"
bash scripts/install-deps.sh build tool python

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/v"
echo "-- pip install --no-build-isolation ."
"$work/v/bin/pip" install --no-build-isolation --no-index -q "$repo"

# The documented vertex, from a folder where only the installed package can be found.
cd "$work"
got="$("$work/v/bin/python" -c "import xelrma; print(xelrma.map([[0.25, -1, 7]], type='planar'))")"
[ "$got" = "[[ 0.75 -0.5   0.  ]]" ] || { echo "45-python-package: map printed '$got'" >&2; exit 1; }
"$work/v/bin/python" - "$work/v" <<'PY'
import os, sys
import xelrma
# The package and the libraries it loaded come from the environment, not from the build tree.
root = os.path.realpath(sys.argv[1])
assert os.path.realpath(xelrma.__file__).startswith(root + os.sep), xelrma.__file__
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libXelRma" in line or "_xelrma" in line}
assert loaded and all(os.path.realpath(path).startswith(root + os.sep) for path in loaded), loaded
PY

# The tests compare with the library's reference results and with the tool, from the CI build of
# the test command when it is there, else from a build of their own.
cd "$repo"
build=build-ci
if [ ! -f "$build/python/xelrma_reference.bin" ]; then
  build=build-python-package
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXELRMA_BUILD_TESTS=ON -DXELRMA_BUILD_BENCHMARKS=OFF \
    -DXELRMA_BUILD_FUZZERS=OFF -DXELRMA_BUILD_EXAMPLES=OFF > /dev/null
  cmake --build "$build" -j "$(nproc)" --target xelrma_python_reference > /dev/null
  # (The target list is read whole: grep -q closing the pipe early would fail the build step.)
  targets="$(cmake --build "$build" --target help)"
  if grep -qx '\.\.\. xelmap' <<<"$targets"; then
    cmake --build "$build" -j "$(nproc)" --target xelmap > /dev/null
  fi
fi
export XELRMA_REFERENCE="$repo/$build/python/xelrma_reference.bin"
xelmap="$(find "$repo/$build/tools" -name xelmap -type f -perm -u+x 2>/dev/null | head -n 1)"
[ -n "$xelmap" ] && export XELRMA_XELMAP="$xelmap"
echo "-- the Python tests against the installed package"
cd python/tests
XELRMA_EXPECT_PREFIX="$work/v" PYTHONDONTWRITEBYTECODE=1 "$work/v/bin/python" -m pytest -q -p no:cacheprovider .
