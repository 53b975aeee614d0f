#!/usr/bin/env bash
# Builds the xelrma module for the Python that Blender runs, puts it and the XelRma Mapping add-on
# into the user's Blender script folder (addons/ and addons/modules/, both on Blender's module path)
# and enables the add-on in the user's preferences.
# Usage: bash scripts/install-blender-addon.sh [build directory, default build-blender]
# BLENDER (default: blender on PATH) names the program; BLENDER_USER_SCRIPTS, as for Blender itself,
# moves the user's script folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-blender}"
blender="${BLENDER:-blender}"
# What the build needs (compiler, pybind11, NumPy, the tool's libraries), and Blender itself unless
# another one is named.
parts=(build python tool)
[ -n "${BLENDER:-}" ] || parts+=(blender)
bash scripts/install-deps.sh "${parts[@]}"
command -v "$blender" > /dev/null || { echo "install-blender-addon: no Blender found (apt-get install blender)" >&2; exit 1; }

query() {  # runs a Python expression in Blender and prints its value
  "$blender" -b --factory-startup --python-expr "import sys; print('@@', $1, '@@'); sys.stdout.flush()" 2>/dev/null \
    | sed -n 's/^@@ \(.*\) @@$/\1/p'
}
python="$(query "'%s/bin/python%d.%d' % (sys.base_prefix, *sys.version_info[:2])")"
scripts="$(query "__import__('bpy').utils.user_resource('SCRIPTS')")"
[ -x "$python" ] && [ -n "$scripts" ] || { echo "install-blender-addon: cannot ask Blender for its Python ($python) and script folder ($scripts)" >&2; exit 1; }
echo "-- Blender's Python: $python; the user's script folder: $scripts"

mkdir -p "$build"
modules="$scripts/addons/modules"
# The package with the project's shared libraries inside it, found through the extension's $ORIGIN
# run path: nothing of the project lands outside the user's script folder.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXELRMA_BUILD_TESTS=OFF -DXELRMA_BUILD_PYTHON=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DPython3_EXECUTABLE="$python" \
      -DXELRMA_PYTHON_INSTALL_DIR="$modules" -DXELRMA_PYTHON_BUNDLE_LIBRARIES=ON > "$build/configure.log" \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)"
[ -n "$(ls "$build"/python/xelrma/_xelrma*.so 2> /dev/null)" ] \
  || { echo "install-blender-addon: the xelrma module was not built (see $build/configure.log)" >&2; exit 1; }
rm -rf "$modules/xelrma"
mkdir -p "$modules"
cmake --install "$build" --component python > /dev/null

rm -rf "$scripts/addons/xelrma_mapping"
cp -r blender/xelrma_mapping "$scripts/addons/xelrma_mapping"
find "$scripts/addons/xelrma_mapping" -name __pycache__ -prune -exec rm -rf {} +

"$blender" -b --python-expr "
import addon_utils, bpy, sys
module = addon_utils.enable('xelrma_mapping', default_set=True, persistent=True, handle_error=None)
if module is None:
    sys.exit('install-blender-addon: Blender could not enable the add-on')
import xelrma
bpy.ops.wm.save_userpref()
print('-- enabled', module.__name__, 'over', xelrma.__file__)
" 2>&1 | grep -E '^-- |install-blender-addon|Error' || true
"$blender" -b --python-exit-code 1 --python-expr "
import addon_utils, sys
sys.exit(0 if addon_utils.check('xelrma_mapping')[1] else 'install-blender-addon: the add-on is not enabled in the saved preferences')
" > /dev/null
echo "-- XelRma Mapping is installed in $scripts/addons and enabled"
