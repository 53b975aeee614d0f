#!/usr/bin/env bash
# The Python package as a user installs it: pip builds it with CMake into a fresh virtual
# environment (Debian's interpreter, NumPy from the system site packages, offline), then the
# Python tests run against the installed package, from outside the source tree's python folder.
source "$(dirname "$0")/../lane.sh"
repo="$PWD"
lane_packages build test tool python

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

# The tests compare with the library's reference results and with the tool, both from build-ci,
# the test command's build in the default configuration.
cd "$repo"
build=build-ci
lane_reuses "$build" default xelrma_python_reference xelmap
export XELRMA_REFERENCE="$repo/$build/python/xelrma_reference.bin"
export XELRMA_XELMAP="$repo/$build/tools/xelmap/xelmap"
lane_requires "$XELRMA_REFERENCE" "the library's reference results"
lane_requires "$XELRMA_XELMAP" "xelmap"
echo "-- the Python tests against the installed package"
cd python/tests
XELRMA_EXPECT_PREFIX="$work/v" PYTHONDONTWRITEBYTECODE=1 "$work/v/bin/python" -m pytest -q -p no:cacheprovider .
