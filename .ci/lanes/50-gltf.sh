#!/usr/bin/env bash
# glTF in and out with the Khronos validator and the npm glTF optimiser (tests/gltf/package.json,
# installed offline-capable from its lock): fixtures made by tests/gltf/make-fixtures.mjs (a
# skinned and animated mesh, morph targets, GPU instancing, a normal-mapped material with a texture
# transform, a strip, their quantized and meshopt copies) mapped by the scene tests, which check
# every attribute and the document, and by xelmap; the engine of Debian's assimp-testmodels and its
# quantized, meshopt, Draco and instanced copies, and the skin, morph, texture transform, camera and
# clear coat models, mapped by xelmap. Every output 0 errors under the validator and keeping every
# node, animation, skin, camera, morph target, texture transform and drawn triangle; a file
# requiring an unknown extension refused by name, nothing written; the tangents xelmap writes (the
# normal-mapped fixture and its copies, the clear coat's normal map, --tangents on) agreeing corner
# by corner with the optimiser's own.
# Reuses build-ci (default configuration) for xelmap and the scene tests. About 11 s beyond the
# build on this machine's cores, 21 s on two.
source "$(dirname "$0")/../lane.sh"
repo="$PWD"

lane_packages tool node
lane_reuses build-ci default xelmap xelrma_scene_tests
xelmap="$repo/build-ci/tools/xelmap/xelmap"
models=/usr/share/assimp/models/glTF2
lane_requires "$models/2CylinderEngine-glTF-Binary/2CylinderEngine.glb" "Debian's assimp-testmodels"

cd tests/gltf
npm ci --no-audit --no-fund --prefer-offline > /dev/null
work="$repo/build-gltf-work"
rm -rf "$work"
mkdir -p "$work/fixtures" "$work/models" "$work/out"
node make-fixtures.mjs "$work/fixtures"

# The scene tests over the fixtures: every check of a mapped file; their outputs to the validator.
XELRMA_GLTF_FIXTURES="$work/fixtures" "$repo/build-ci/tests/scene/xelrma_scene_tests" \
  --gtest_filter='Gltf.OptimiserFixturesKeepEverything' --gtest_brief=1
node check-outputs.mjs validate "$work"/fixtures/out/*.glb

# Refused by name before any work, nothing written.
if "$xelmap" "$work/fixtures/refused-unknown.glb" -o "$work/out/refused.glb" 2> "$work/refused.log"; then
  lane_fail "a file requiring an unknown extension was mapped"
fi
grep -q "EXT_made_up_geometry" "$work/refused.log" || { cat "$work/refused.log" >&2; lane_fail "the refusal does not name the extension"; }
[ ! -e "$work/out/refused.glb" ] || lane_fail "the refused file's output was written"

# xelmap over the fixtures and the models, each output checked against its input.
engine="$models/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"
for command in quantize meshopt draco instance; do
  npx --no-install gltf-transform "$command" "$engine" "$work/models/engine-$command.glb" > /dev/null
done
inputs=("$engine" "$work"/models/engine-*.glb "$models/simple_skin/simple_skin.gltf"
  "$models/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf"
  "$models/textureTransform/TextureTransformTest.gltf" "$models/cameras/Cameras.gltf"
  "$models/ClearCoat-glTF/ClearCoatTest.gltf")
for input in "$work"/fixtures/[a-z]*.glb "${inputs[@]}"; do
  name="$(basename "${input%.*}")"
  [ "$name" = refused-unknown ] && continue
  "$xelmap" "$input" -o "$work/out/$name.glb" > "$work/out/$name.log" 2>&1 ||
    { cat "$work/out/$name.log" >&2; lane_fail "xelmap failed on $input"; }
  node check-outputs.mjs kept "$input" "$work/out/$name.glb"
done
for input in "$work/models/engine-instance.glb" "$work/fixtures/instanced.glb"; do
  name="$(basename "${input%.*}")-local"
  "$xelmap" "$input" --space local -o "$work/out/$name.glb" > "$work/out/$name.log" 2>&1 ||
    { cat "$work/out/$name.log" >&2; lane_fail "xelmap --space local failed on $input"; }
  node check-outputs.mjs kept "$input" "$work/out/$name.glb" local
done

# Tangents for every mapped primitive with normals, on the skinned and the morphing fixtures; every
# written tangent against the optimiser's on the same triangles.
for name in skinned morph; do
  "$xelmap" "$work/fixtures/$name.glb" --tangents on -o "$work/out/$name-tangents.glb" > "$work/out/$name-tangents.log" 2>&1 ||
    { cat "$work/out/$name-tangents.log" >&2; lane_fail "xelmap --tangents on failed on $name.glb"; }
  node check-outputs.mjs kept "$work/fixtures/$name.glb" "$work/out/$name-tangents.glb"
done
node check-outputs.mjs tangents "$work"/out/textured*.glb "$work/out/ClearCoatTest.glb" "$work"/out/*-tangents.glb
