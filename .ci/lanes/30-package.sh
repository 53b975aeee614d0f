#!/usr/bin/env bash
# Packaging: installs the build into a temporary prefix, checks what landed there, and builds and
# runs an outside consumer three ways: find_package on the installed tree, add_subdirectory of the
# source tree, and pkg-config.
source "$(dirname "$0")/../lane.sh"
repo="$PWD"

# Installs build-ci, the test command's build in the default configuration (everything built
# already when the lane follows it). The libraries, the tool and the Python module must all land.
lane_packages build test tool python
build=build-ci
lane_reuses "$build" default all
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
for file in "$libdir/libXelRmaMapping.so.1" "$libdir/libXelMath.so.1" "$libdir/libXelHost.so.1" \
            "$libdir/libXelRmaMapping.so" include/XelRmaMapping/XelRmaMappingOperator.h \
            include/XelRmaMapping/XelMathTransformation.h include/XelRmaMapping/XelMappingOperator.h \
            "$libdir/cmake/XelRmaMapping/XelRmaMappingConfig.cmake" "$libdir/pkgconfig/XelRmaMapping.pc"; do
  [ -e "$prefix/$file" ] || { echo "30-package: $file was not installed" >&2; exit 1; }
done
for private in XelRmaProjection.h XelRmaTexturePlacement.h; do
  [ ! -e "$prefix/include/XelRmaMapping/$private" ] || { echo "30-package: private header $private installed" >&2; exit 1; }
done
# Only the public API leaves the shipped libraries: the entry points that the differential test
# reaches through the object files (and their internal types) stay hidden.
shipped=0
while IFS= read -r library; do
  shipped=$((shipped + 1))
  if nm -D --defined-only "$library" | c++filt | grep -E 'xelrma_internal|xelrma::detail' >&2; then
    echo "30-package: $library exports the internal symbols above" >&2
    exit 1
  fi
done < <(find "$prefix" -name '*.so*' -type f)
[ "$shipped" -ge 3 ] || { echo "30-package: only $shipped shared libraries installed" >&2; exit 1; }
echo "-- $shipped shipped shared libraries export no internal symbol"
soname="$(objdump -p "$prefix/$libdir/libXelRmaMapping.so" | sed -n 's/^ *SONAME *//p')"
[ "$soname" = "libXelRmaMapping.so.1" ] || { echo "30-package: SONAME is '$soname'" >&2; exit 1; }

echo "-- the installed xelmap"
[ -x "$prefix/bin/xelmap" ] || lane_fail "xelmap was not installed (were its libraries missing when $build was configured?)"
"$prefix/bin/xelmap" -o "$work/sample.ply" --preview "$work/sample.png" --preview-size 64x32
[ -s "$work/sample.ply" ] && [ -s "$work/sample.png" ] || lane_fail "the installed xelmap wrote no mesh or no preview"

echo "-- the installed Python module"
pydir="$(sed -n 's/^XELRMA_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")"
[ -n "$pydir" ] && [ -d "$prefix/$pydir/xelrma" ] || lane_fail "the xelrma package was not installed (into '$pydir')"
got="$(PYTHONPATH="$prefix/$pydir" /usr/bin/python3 -c "import xelrma; print(xelrma.map([[0.25, -1, 7]], type='planar'))")"
[ "$got" = "[[ 0.75 -0.5   0.  ]]" ] || lane_fail "the installed module's map printed '$got'"

echo "-- consumer through find_package"
cmake -S .ci/consumer -B "$work/installed" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/installed" -j "$(nproc)" > /dev/null
"$work/installed/xelrma_consumer"

echo "-- consumer through add_subdirectory"
cmake -S .ci/consumer -B "$work/subdir" -DXELRMA_SOURCE_DIR="$repo" > /dev/null
cmake --build "$work/subdir" -j "$(nproc)" --target xelrma_consumer > /dev/null
"$work/subdir/xelrma_consumer"

echo "-- consumer through pkg-config"
flags="$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs XelRmaMapping)"
# shellcheck disable=SC2086
g++ -std=c++17 .ci/consumer/consumer.cpp $flags -Wl,-rpath,"$prefix/$libdir" -o "$work/pkgconfig-consumer"
"$work/pkgconfig-consumer"
