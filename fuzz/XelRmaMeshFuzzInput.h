// The input of the mesh library's fuzz targets: a byte reader that turns into a fixed generator
// once the bytes run out, meshes of arbitrary vertices, triangles (vertex numbers in and out of
// range), normals, UV pairs and world matrices, and settings of every kind. Every array is
// allocated at exactly its size, so that a read or write one element too far is a sanitizer report.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"

namespace xelrma_fuzz
{
// Reads the input bytes; once they run out, a fixed generator takes over so that short inputs
// still give full meshes.
class Reader
{
public:
  Reader(const std::uint8_t* data, std::size_t size) : _Data(data), _Size(size) {}
  std::uint8_t Byte()
  {
    if (_At < _Size)
      return _Data[_At++];
    _State = _State * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(_State >> 16);
  }
  std::uint32_t Below(std::uint32_t bound) { return bound == 0 ? 0 : Byte() % bound; }
  // A float: mostly small lattice values (so that vertices coincide and triangles share sides),
  // and, when `wild`, sometimes a special value or four raw bytes.
  float Float(bool wild = true)
  {
    static const float special[] = {0.0f,   -0.0f,   1.0f,     -1.0f,    0.5f,      1e-30f, -1e-30f, 1e30f,
                                    -1e30f, 3.4e38f, -3.4e38f, INFINITY, -INFINITY, NAN,    1e-45f,  65535.0f};
    const std::uint8_t kind = Byte();
    if (kind < 200 || !wild)
      return static_cast<float>(static_cast<int>(Byte() % 9) - 4) * 0.5f;
    if (kind < 240)
      return special[Byte() % (sizeof special / sizeof special[0])];
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
      bits = bits << 8 | Byte();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

private:
  const std::uint8_t* _Data;
  std::size_t _Size;
  std::size_t _At = 0;
  std::uint32_t _State = 0x2545f491u;
};

struct OwnedMesh
{
  std::vector<float> positions, normals, uvs;
  std::vector<std::uint32_t> triangles;
  bool hasNormals = false, hasUVs = false;
  double world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

inline OwnedMesh ReadMesh(Reader& in)
{
  OwnedMesh mesh;
  const std::uint32_t vertices = in.Below(40);
  const std::uint32_t triangles = in.Below(48);
  const std::uint8_t flags = in.Byte();
  mesh.hasNormals = flags & 1;
  mesh.hasUVs = flags & 2;
  // Most meshes are tame, so that the mapping runs; some carry special values or bad indices.
  const bool wild = (flags & 0x1c) == 0x1c, badIndices = (flags & 0xe0) == 0xe0;
  mesh.positions.resize(3 * std::size_t(vertices));
  for (float& value : mesh.positions)
    value = in.Float(wild);
  if (mesh.hasNormals)
  {
    mesh.normals.resize(3 * std::size_t(vertices));
    for (float& value : mesh.normals)
      value = in.Float(wild);
  }
  if (mesh.hasUVs)
  {
    mesh.uvs.resize(2 * std::size_t(vertices));
    for (float& value : mesh.uvs)
      value = in.Float(wild);
  }
  mesh.triangles.resize(3 * std::size_t(triangles));
  for (std::uint32_t& v : mesh.triangles)
  {
    const std::uint8_t kind = in.Byte();
    // Now and then a vertex number beyond the vertices, at the edge or far out.
    v = kind < 250 || !badIndices ? in.Below(vertices) : (kind < 253 ? vertices : 0xffffffffu - in.Below(3));
  }
  const std::uint8_t world = in.Byte();
  if (world >= 160)
  {
    // A world matrix: a turn about z by a quarter, a scale, a translation, or raw values.
    const double scale = world < 200 ? 2.0 : (world < 220 ? -0.5 : 1e-20);
    mesh.world[0] = 0, mesh.world[1] = -scale, mesh.world[4] = scale, mesh.world[5] = 0, mesh.world[10] = scale;
    mesh.world[3] = in.Float(), mesh.world[7] = in.Float(), mesh.world[11] = in.Float();
    if (world >= 240)
      for (int i = 0; i < 16; ++i)
        if (in.Byte() < 64)
          mesh.world[i] = in.Float();
  }
  return mesh;
}

// The settings, from the next bytes: type (raw ones too), modes, fit and axis, flips, angles,
// scales near 0 and beyond the float range, translations, size, use-normal and coefficient.
inline xelrma::MeshMapSettings ReadSettings(Reader& in)
{
  xelrma::MeshMapSettings settings;
  const std::uint8_t type = in.Byte();
  settings.type = static_cast<XelMappingType>(type % 11 - 1);  // -1 to 9
  settings.allowRawType = type >= 200;
  const std::uint8_t modes = in.Byte();
  settings.perFace = (modes & 7) == 1;
  settings.flat = (modes & 7) == 2;
  if (modes & 8)
    settings.sides = (modes & 16) ? xelrma::SideChoice::Vertex : xelrma::SideChoice::Face;
  if (modes & 32)
    settings.fixSeams = (modes & 64) != 0;
  settings.smoothNormals = (modes & 128) != 0;
  const std::uint8_t fit = in.Byte();
  if (fit % 4 != 3)
    settings.fit = static_cast<xelrma::FitMode>(fit % 4);
  settings.axis = static_cast<xelrma::GizmoAxis>((fit >> 2) % 6);
  settings.flipS = (fit & 0x40) != 0;
  settings.flipT = (fit & 0x80) != 0;
  const std::uint8_t placement = in.Byte();
  static const double angles[] = {0, 30, 90, -45, 180, 1e-300, 720.5, 1e300};
  settings.rotationDegrees = angles[placement % 8];
  settings.rotateGizmoDegrees[placement / 8 % 3] = angles[placement / 24 % 8];
  static const double scales[] = {1, 2, -0.5, 1e-30, 1e30, 1e-50, 0};
  settings.scaleS = scales[in.Below(7)];
  settings.scaleT = scales[in.Below(7)];
  settings.gizmoScale = scales[in.Below(7)];
  settings.translateS = in.Float();
  settings.translate[in.Below(3)] = in.Float();
  settings.size = in.Float();
  settings.useNormal = (in.Byte() & 1) != 0;
  settings.adaptiveCoeff = static_cast<int>(in.Below(12)) - 1;

  return settings;
}

// One to three meshes from the next bytes, owned by `meshes`, as the views MapMeshes takes.
inline std::vector<xelrma::MeshInput> ReadMeshes(Reader& in, std::vector<OwnedMesh>& meshes)
{
  const std::uint32_t meshCount = 1 + in.Below(3);
  meshes.reserve(meshCount);
  for (std::uint32_t m = 0; m < meshCount; ++m)
    meshes.push_back(ReadMesh(in));
  std::vector<xelrma::MeshInput> inputs;
  for (std::uint32_t m = 0; m < meshCount; ++m)
  {
    const OwnedMesh& mesh = meshes[m];
    xelrma::MeshInput input;
    input.name = "mesh " + std::to_string(m);
    input.positions = mesh.positions.data();
    input.vertexCount = mesh.positions.size() / 3;
    input.normals = mesh.hasNormals ? mesh.normals.data() : nullptr;
    input.uvs = mesh.hasUVs ? mesh.uvs.data() : nullptr;
    input.triangles = mesh.triangles.data();
    input.triangleCount = mesh.triangles.size() / 3;
    std::memcpy(input.world, mesh.world, sizeof input.world);
    inputs.push_back(input);
  }

  return inputs;
}
}  // namespace xelrma_fuzz
