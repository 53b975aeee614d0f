// glTF 2.0 in and out without loss: the reader turns a .gltf or .glb file into the scene model and
// keeps its document beside it; the writer starts from that document and changes only what the
// mapping changed (the mapped primitives' attributes and indices), or makes a plain document from
// the scene model for scenes read from other formats.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "XelRmaScene.h"
#include "XelRmaSceneExport.h"
#include "XelRmaStagedFiles.h"

namespace xelrma
{
using GltfJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a document may have; deeper ones are refused.
constexpr int kGltfMaxDepth = 64;

// Reads the companion file `uri` (already percent-decoded, relative to the input) into `bytes`;
// on failure returns false with the reason in `why`.
using GltfReadFile = std::function<bool(const std::string& uri, std::vector<unsigned char>& bytes, std::string& why)>;

// Where a node of the scene model came from: the glTF node it stands for and which placement of
// it (kSelf for the node itself, an instance number of its GPU instancing, kBindPose for the
// node placing a skinned mesh in its bind pose). `node` is -1 for the model's root.
struct GltfNodeOrigin
{
  static constexpr std::int64_t kSelf = -1;
  static constexpr std::int64_t kBindPose = -2;
  std::int64_t node = -1;
  std::int64_t instance = kSelf;
};

// What the writer needs of the file beyond the scene model. Scene mesh k (k below
// primitives.size()) is the mesh the reader made of primitives[k]; SceneMesh::origin names it for
// meshes added since (copies per placement).
struct GltfSource
{
  GltfJson document;
  std::vector<std::vector<unsigned char>> views;   // every buffer view's bytes, decompressed
  std::vector<std::vector<unsigned char>> images;  // the bytes of images stored by uri, else empty
  std::vector<GltfNodeOrigin> nodes;               // one per node of the scene model
  struct Primitive
  {
    std::uint32_t mesh = 0;
    std::uint32_t primitive = 0;
  };
  std::vector<Primitive> primitives;
  std::vector<std::string> warnings;  // the reader's lines (normals repaired, primitives not mapped)
  bool fromOtherFormat = false;       // made from a scene model rather than read
};

// The normals of `mesh` with those of zero length or not finite (which point nowhere) replaced by
// its computed smooth normals, (0, 0, 1) where that is zero too (a vertex of no triangle with
// area); empty when every normal is sound. The mesh's normals must be empty or 3 per vertex.
std::vector<float> RepairedNormals(const SceneMesh& mesh);

// Whether `path` names a glTF file by its extension (.gltf or .glb, any case).
bool IsGltfPath(const std::string& path);

// The companion reader that reads `uri` relative to the folder of `inputPath`.
GltfReadFile GltfFilesBeside(const std::string& inputPath);

// Reads the glTF 2.0 file `path` (.gltf with external or data-URI buffers and images, or .glb):
// every primitive of triangles, strips or fans becomes a triangle mesh of the model with its
// positions, normals, texture coordinates and colours decoded to float and every attribute and
// morph target kept as stored in its streams; quantized, meshopt- and Draco-compressed and sparse
// data decoded; the default scene's node tree with GPU instances and skinned meshes' bind-pose
// placements as nodes. Zero-length or non-finite normals are replaced by computed smooth ones.
// Throws SceneError (File, `path`) with one line for a file that is not glTF 2.0, malformed, nested
// deeper than kGltfMaxDepth, requires an extension this reader cannot decode (named), names data
// it does not hold, or has non-finite positions or texture coordinates.
Scene ReadGltf(const std::string& path, const GltfReadFile& readFile);

// The scene sent through a byte stream and read back, all of it (the model and its GltfSource):
// the import's child process reads the file, the tool's process receives it. `receive` returns
// false for a stream cut short or sizes beyond the limits.
void SendGltfScene(const Scene& scene, const std::function<void(const void*, std::size_t)>& write);
bool ReceiveGltfScene(const std::function<bool(void*, std::size_t)>& read, Scene& scene);

// Writes `scene` as glTF 2.0 (`binary`: one .glb; otherwise the .gltf, a .bin and the images
// beside it), staged through `files`. A scene read from glTF is written from its document with the
// changed meshes' primitives rewritten (channel `uvChannel` holding the new coordinates, tangents
// after `options.tangents`, their vertices split where corners' tangents differ); any other scene
// as a plain document of its model. Throws SceneError (File, `path`).
SceneExportReport WriteGltf(const Scene& scene, const std::string& path, bool binary, std::uint32_t uvChannel,
                            const GltfWriteOptions& options, StagedFiles& files);

// The lines saying what of a glTF source a format other than glTF does not keep (animations,
// skins, cameras, ...); empty for scenes of other formats.
std::vector<std::string> GltfPartsNotKept(const Scene& scene);

// The MIME type of a picture glTF carries ("image/png", "image/jpeg") from its first bytes; "" for
// any other.
std::string GltfPictureType(const std::vector<unsigned char>& bytes);

// Decodes a picture file's bytes (PNG, JPEG, TGA or BMP, by the project's picture reader,
// DecodeImage) into RGB, as SceneImportLimits::decodeImage wants it: run in the import's child, so
// that no picture decoder reads a model's bytes in the caller's process. False with a one-line `why`
// for bytes that are no such picture, or whose header claims more than `maxPixels` texels (refused
// before the texels are allocated).
bool DecodeSceneImage(const unsigned char* data, std::size_t size, std::uint64_t maxPixels, SceneImage& image,
                      std::string& why);
}  // namespace xelrma
