// A whole scene as the mapping tool reads and writes it: meshes with every per-vertex attribute,
// the node tree with its transformations, materials as property lists and embedded textures.
// Plain arrays, so that the mesh library maps its meshes through views without copies.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace xelrma
{
// The most vertices (and triangles) one mesh may have: the operator's mesh path names a vertex by
// the int position 3 * its number, and unwelding makes three vertices per triangle.
constexpr std::uint64_t kSceneMaxVertices = 0x7fffffffull / 3;

// The number of a mesh or node that came from no part of a file.
constexpr std::uint32_t kNoOrigin = 0xffffffffu;

// Per-vertex data kept as the file stored it (a glTF primitive's attributes and its morph targets'
// deltas), so that a writer can put it back bit for bit: `stride` bytes per vertex in `bytes`.
struct SceneVertexStream
{
  std::string name;
  std::uint32_t stride = 0;
  std::vector<unsigned char> bytes;
};

// One triangle mesh. Every attribute array holds one entry per vertex or is empty.
struct SceneMesh
{
  std::string name;
  std::uint32_t material = 0;                  // index into Scene::materials
  std::vector<float> positions;                // x, y, z per vertex, in the mesh's own space
  std::vector<float> normals;                  // x, y, z per vertex, or empty
  std::vector<std::vector<float>> uvChannels;  // u, v per vertex, one array per channel
  std::vector<std::vector<float>> colorSets;   // r, g, b, a per vertex, one array per set
  std::vector<std::uint32_t> triangles;        // 3 vertex numbers each
  std::vector<SceneVertexStream> streams;      // the file's own per-vertex data, or none
  std::uint32_t origin = kNoOrigin;            // the reader's number of the part it came from
  bool changed = false;                        // the arrays differ from what was read

  std::size_t VertexCount() const { return positions.size() / 3; }
  std::size_t TriangleCount() const { return triangles.size() / 3; }
};

// One node of the tree: its transformation relative to its parent and the meshes it places.
struct SceneNode
{
  std::string name;
  // Row-major 4 x 4, acting on column vectors (x' = m[0] x + m[1] y + m[2] z + m[3]).
  float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<std::uint32_t> meshes;    // indices into Scene::meshes
  std::vector<std::uint32_t> children;  // indices into Scene::nodes
};

// One material property, kept as the importer's typed bytes so that every key survives unchanged.
struct SceneMaterialProperty
{
  std::string key;
  std::uint32_t semantic = 0;  // the texture type for texture keys, else 0
  std::uint32_t index = 0;     // the texture's number within its type
  std::uint32_t type = 0;      // float, double, string, integer or raw bytes
  std::vector<char> data;
};

struct SceneMaterial
{
  std::vector<SceneMaterialProperty> properties;
};

// A texture stored in the scene file itself. Materials name it "*N" (N its index).
struct SceneTexture
{
  std::string fileName;             // the name it had, possibly empty
  std::string formatHint;           // "png", "jpg", ... for compressed data
  std::uint32_t width = 0;          // compressed: the byte count; otherwise the texel width
  std::uint32_t height = 0;         // 0 for compressed data, else the texel height
  std::vector<unsigned char> data;  // the compressed file, or b, g, r, a per texel
};

// A texture of the scene decoded to RGB, for a preview or a conversion: decoded in the import's
// child (SceneImportLimits::decodeImage), never in the caller's process.
struct SceneImage
{
  std::string reference;           // as TextureReference gives it: "*N" (embedded texture N) or a file
  std::uint32_t width = 0;         // texels
  std::uint32_t height = 0;        // texels
  std::vector<unsigned char> rgb;  // r, g, b per texel, rows from the top
};

// The most texels a decoded texture may have: a picture that claims more is refused before its
// texels are allocated (64 Mpx, 192 MB of RGB).
constexpr std::uint64_t kSceneImageMaxPixels = 8192ull * 8192ull;

// What the glTF reader keeps of a file beyond the scene model: its document, its data and where
// each mesh and node of the model came from (XelRmaGltf.h).
struct GltfSource;

struct Scene
{
  std::vector<SceneMesh> meshes;
  std::vector<SceneNode> nodes;  // node 0 is the root
  std::vector<SceneMaterial> materials;
  std::vector<SceneTexture> textures;
  // Parts of the file this model does not hold (points and lines, animations, bones, cameras,
  // lights), named for one warning line; empty when nothing was left out.
  std::vector<std::string> notKept;
  // The folder of the file the scene was read from, where materials' relative texture paths
  // start; empty for a scene made in memory.
  std::string sourceFolder;
  std::vector<std::string> sourceFiles;  // real paths of every file read: the input and its companions
  // The glTF document the scene was read from, for the writer to start from; null for other formats.
  std::shared_ptr<const GltfSource> gltf;
  // One line per companion file the import did not read (outside the input's folder, through a
  // link that leaves it, not a regular file), naming it; empty when every one was read.
  std::vector<std::string> importWarnings;
  // The diffuse and base-colour textures the materials name, decoded, when the import was given a
  // decoder; in order of first use, each once.
  std::vector<SceneImage> images;

  // The world matrix of every node: the product of the transformations from the root down, in
  // double, row-major like SceneNode::transform. Needs a tree (every node but the root the child of
  // exactly one node of a smaller index), which the import checks.
  std::vector<std::array<double, 16>> WorldMatrices() const;
};

// A failure with the thing it concerns (a file, an option): `File` for input that cannot be read
// or output that cannot be written, `Usage` for settings that make no sense.
class SceneError : public std::runtime_error
{
public:
  enum Kind
  {
    File,
    Usage
  };
  SceneError(Kind kind, std::string subject, const std::string& message)
    : std::runtime_error(message), _Kind(kind), _Subject(std::move(subject))
  {}
  Kind GetKind() const { return _Kind; }
  const std::string& Subject() const { return _Subject; }

private:
  Kind _Kind;
  std::string _Subject;
};

// The streams of `mesh` for the vertices of a split: output vertex k copies input vertex
// source[k]. Each source number must be below the mesh's vertex count.
std::vector<SceneVertexStream> FollowStreams(const SceneMesh& mesh, const std::vector<std::uint32_t>& source);

// The mesh of a split without its triangles (the split's own come with it): output vertex k copies
// input vertex source[k] in every per-vertex array (positions, normals, UV channels, colour sets,
// streams); the name, material, origin and changed mark as they were. Each source number must be
// below the mesh's vertex count; every array of the mesh must hold one entry per vertex or none.
SceneMesh FollowVertices(const SceneMesh& mesh, const std::vector<std::uint32_t>& source);

// The name a material property of key "?mat.name" holds, or "" when it has none.
std::string MaterialName(const SceneMaterial& material);

// The file a texture property names: the string of a property of key "$tex.file" ("*N" for
// embedded texture N, else a path relative to the scene's folder), its backslashes as slashes and
// without leading "./" (tools on Windows write ".\wood.jpg" for the file wood.jpg beside the model);
// "" for any other property or one whose bytes hold no string.
std::string TextureReference(const SceneMaterialProperty& property);

// A texture reference as a path: backslashes as slashes, without leading "./" (the rule of
// TextureReference, for a reference read elsewhere); "" stays "".
std::string TextureFilePath(std::string reference);

// The decoded texture of material `material`'s base colour in `scene.images`: glTF's base colour,
// else the diffuse map (an OBJ's map_Kd). Null when the material names none, or the import
// decoded none (no decoder given, a file refused or missing, a picture it could not decode).
const SceneImage* BaseColorImage(const Scene& scene, std::uint32_t material);
}  // namespace xelrma
