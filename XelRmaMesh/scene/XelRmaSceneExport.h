// Writing a scene: the formats whose round trip through the import is proven, each written by a
// writer that holds what it claims.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "XelRmaScene.h"
#include "XelRmaStagedFiles.h"

namespace xelrma
{
enum class SceneFormat
{
  Obj,   // text; meshes as objects placed in world space, one UV channel, colours as "v x y z r g b"
  Ply,   // binary little-endian; one mesh in world space, one UV channel, one colour set
  Gltf,  // glTF 2.0 text with a .bin buffer and the images beside it; the whole scene
  Glb    // glTF 2.0 binary; the whole scene
};

// Reads a texture file the scene's materials name (`reference`, relative to Scene::sourceFolder),
// only when the import found it readable (among Scene::sourceFiles) and it still leads there: Read;
// Missing when there is no such file or it cannot be read; Refused for a file the import refused
// (and named in its warnings).
enum class TextureFile
{
  Read,
  Missing,
  Refused
};
TextureFile ReadTextureFile(const Scene& scene, const std::string& reference, std::vector<unsigned char>& bytes);

// The format the extension of `path` selects (case-insensitive): .obj, .ply, .gltf or .glb.
// Throws SceneError (Usage, `path`) for any other extension or none, naming the formats that work.
SceneFormat SceneFormatFor(const std::string& path);

// "OBJ (.obj), PLY (.ply), glTF (.gltf), GLB (.glb)": for help texts and messages.
std::string SceneFormatList();

// The files a writer of `format` names after `path`: the file itself, an OBJ's .mtl, a glTF's .bin
// (texture files beside them come on top, named by the materials).
std::vector<std::string> SceneOutputFiles(const std::string& path, SceneFormat format);

// Refuses, before any work, outputs that would replace a file the input was read from: `outputs`
// (SceneOutputFiles of a scene, or a single picture) of which one has a RealEntryPath among
// `readFiles` (real paths, as Scene::sourceFiles holds). Throws SceneError (Usage, outputs[0])
// naming the file it would replace. `outputs` is not empty.
void CheckOutputSparesInputs(const std::vector<std::string>& readFiles, const std::vector<std::string>& outputs);

// Which mapped glTF primitives get tangents (TANGENT) computed for the coordinates their
// tangent-space textures read (the normal map, else a clear coat's normal map, else an anisotropy
// texture; without any, the written channel), where those coordinates are new:
// - Auto: those that had tangents, and those whose material needs tangents without having a normal
//   map from which viewers compute them (a clear coat's normal map or an anisotropy texture alone);
// - On: every one with normals;
// - Off: none; tangents that no longer fit the new coordinates are removed (a warning says so).
// Tangents that still fit (their channel unchanged) are kept as they are in every mode.
enum class GltfTangents
{
  Auto,
  On,
  Off
};

// "auto", "on", "off"; null for a value outside the enumeration.
const char* GltfTangentsName(GltfTangents tangents);
// The value of that name; false, `tangents` unchanged, for any other text.
bool GltfTangentsFromName(const char* name, GltfTangents& tangents);

// How the glTF writer treats what the new coordinates make stale.
struct GltfWriteOptions
{
  // A texture transform on a texture reading the written channel: kept (a warning names the
  // materials) or removed.
  bool keepTextureTransforms = true;
  GltfTangents tangents = GltfTangents::Auto;
};

// What a writer wrote and what it could not keep.
struct SceneExportReport
{
  std::uint64_t vertices = 0;  // vertices in the file (every mesh instance counted where placed)
  std::uint64_t triangles = 0;
  std::vector<std::string> warnings;  // one line per thing the format could not hold
};

// Writes `scene` to `path` in `format`, every file (the mesh, an OBJ's .mtl and texture files, a
// glTF's .bin) through `files`, so that nothing appears under its name before files.Commit().
// `uvChannel` is the channel that formats of one channel write (OBJ, PLY); a mesh without it writes
// (0, 0) there, said in a warning. PLY and OBJ are streamed: no copy of the scene is made, and
// `progress` (when not empty) hears the fraction written now and then, one call at a time, on
// whichever of the writing threads writes (the calling thread among them); glTF and GLB report 1
// at the end only, on the calling thread. glTF and GLB are written by the library's own writer (XelRmaGltf.h): from the
// document a glTF input was read from, or as a plain document of the model, after `gltf` (texture
// transforms on the written channel, tangents).
// No file the scene was read from (Scene::sourceFiles) is replaced: CheckOutputSparesInputs first,
// and every staged file after it (StagedFiles::Protect).
// Throws SceneError (File, `path`) when a file cannot be written or the scene has nothing to write,
// (Usage, `path`) when it would replace a file the scene was read from.
SceneExportReport ExportScene(const Scene& scene, const std::string& path, SceneFormat format, std::uint32_t uvChannel,
                              StagedFiles& files, const std::function<void(double)>& progress = {},
                              const GltfWriteOptions& gltf = {});
}  // namespace xelrma
