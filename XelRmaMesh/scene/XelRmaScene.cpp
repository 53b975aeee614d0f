// The scene's derived facts: world matrices and material names.

#include "XelRmaScene.h"

#include <algorithm>
#include <cstring>

namespace xelrma
{
// Works out facts that follow from a loaded scene, without changing it: node placement, vertex
// arrays rebuilt for a split, and the strings held in material properties. Splits go through a
// source list that maps output vertices to input vertices, applied alike to the float arrays and
// the raw streams. Material lookups decode a property's bytes first, then normalise texture paths,
// so that references compare equal to the names the decoded images carry. Source numbers and child
// indices are used unchecked, so callers must keep them in range.
std::vector<std::array<double, 16>> Scene::WorldMatrices() const
{
  // Starts as all zeros, and a node that no parent lists stays that way.
  std::vector<std::array<double, 16>> world(nodes.size());
  if (nodes.empty())
    return world;
  for (int k = 0; k < 16; ++k)
    world[0][k] = nodes[0].transform[k];
  // Parents come before their children (the import numbers the nodes in depth-first order), so
  // one pass in index order sees every parent's world matrix before its children.
  for (std::size_t parent = 0; parent < nodes.size(); ++parent)
    for (const std::uint32_t child : nodes[parent].children)
    {
      const std::array<double, 16>& p = world[parent];
      const float* m = nodes[child].transform;
      std::array<double, 16>& out = world[child];
      // Parent times child, as vectors are columns: under an unrotated parent at x = 10, a child
      // at x = 2 gets out[3] = 1 * 2 + 10 * 1 = 12.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          out[4 * r + c] = ((p[4 * r] * m[c] + p[4 * r + 1] * m[4 + c]) + p[4 * r + 2] * m[8 + c]) +
                           p[4 * r + 3] * m[12 + c];
    }
  return world;
}

namespace
{
// Assimp stores a string as a 32-bit length, the characters and a terminating zero; "" when the
// property's bytes are too few for it.
std::string StringOf(const SceneMaterialProperty& property)
{
  // Four length bytes plus the terminator make five, which also keeps the subtraction below from
  // wrapping.
  if (property.data.size() < 5)
    return "";
  std::uint32_t length = 0;
  std::memcpy(&length, property.data.data(), 4);
  // A stored length beyond the bytes present yields "": 9 bytes hold at most 4 characters.
  return length <= property.data.size() - 5 ? std::string(property.data.data() + 4, length) : "";
}
}  // namespace

std::vector<SceneVertexStream> FollowStreams(const SceneMesh& mesh, const std::vector<std::uint32_t>& source)
{
  std::vector<SceneVertexStream> out(mesh.streams.size());
  for (std::size_t k = 0; k < mesh.streams.size(); ++k)
  {
    const SceneVertexStream& in = mesh.streams[k];
    out[k].name = in.name;
    out[k].stride = in.stride;
    out[k].bytes.resize(source.size() * in.stride);
    // Source numbers may repeat: {0, 1, 1} writes vertex 1 twice.
    for (std::size_t v = 0; v < source.size(); ++v)
      std::memcpy(&out[k].bytes[v * in.stride], &in.bytes[static_cast<std::size_t>(source[v]) * in.stride], in.stride);
  }
  return out;
}

SceneMesh FollowVertices(const SceneMesh& mesh, const std::vector<std::uint32_t>& source)
{
  const auto gather = [&](const std::vector<float>& values, std::size_t components) {
    std::vector<float> out;
    // An absent attribute stays empty instead of becoming zeros.
    if (values.empty())
      return out;
    out.resize(source.size() * components);
    for (std::size_t v = 0; v < source.size(); ++v)
      std::memcpy(&out[components * v], &values[components * static_cast<std::size_t>(source[v])],
                  components * sizeof(float));
    return out;
  };
  SceneMesh out;
  out.name = mesh.name;
  out.material = mesh.material;
  out.positions = gather(mesh.positions, 3);
  out.normals = gather(mesh.normals, 3);
  for (const auto& channel : mesh.uvChannels)
    out.uvChannels.push_back(gather(channel, 2));
  for (const auto& set : mesh.colorSets)
    out.colorSets.push_back(gather(set, 4));
  out.streams = FollowStreams(mesh, source);
  out.origin = mesh.origin;
  out.changed = mesh.changed;
  return out;
}

std::string MaterialName(const SceneMaterial& material)
{
  for (const SceneMaterialProperty& property : material.properties)
    if (property.key == "?mat.name" && !StringOf(property).empty())
      return StringOf(property);
  return "";
}

std::string TextureFilePath(std::string reference)
{
  std::replace(reference.begin(), reference.end(), '\\', '/');
  // Runs after the slash replacement, so ".\.\wood.jpg" ends as "wood.jpg"; a bare "./" is kept.
  while (reference.size() > 2 && reference[0] == '.' && reference[1] == '/')
    reference.erase(0, 2);
  return reference;
}

std::string TextureReference(const SceneMaterialProperty& property)
{
  return property.key == "$tex.file" ? TextureFilePath(StringOf(property)) : "";
}

// A reference without a decoded image does not end the search, so the diffuse map can still match.
// The result points into scene.images and lasts only while that vector is unchanged.
const SceneImage* BaseColorImage(const Scene& scene, std::uint32_t material)
{
  if (material >= scene.materials.size())
    return nullptr;
  // Assimp's texture types: the base colour (12), then the diffuse map (1).
  for (const std::uint32_t type : {12u, 1u})
    for (const SceneMaterialProperty& p : scene.materials[material].properties)
      if (p.semantic == type && p.index == 0 && !TextureReference(p).empty())
        for (const SceneImage& image : scene.images)
          if (image.reference == TextureReference(p))
            return &image;
  return nullptr;
}
}  // namespace xelrma
