// A libFuzzer target for the mesh core's MapMeshes: arbitrary settings (every type, raw types too,
// per-face, flat, both side choices, seams on and off, every fit and axis, flips, rotations,
// scales) over one to three meshes of arbitrary vertices, triangles (vertex numbers in and out of
// range), normals, UV pairs and world matrices, with NaN, infinities, huge and tiny values among
// them. Every array is allocated at exactly its size, so that a read or write one element too far
// is a sanitizer report.
//
// MapMeshes may refuse the input with MeshSettingsError or MeshInputError; when it returns, the
// harness checks what must hold for any input:
// - one MappedMesh per input, with as many triangles, in the same order;
// - every triangle names existing output vertices, every output vertex is used, and each corner's
//   output vertex copies the input vertex that corner names (so the index map stays in the input);
// - every array has its length, every coordinate is finite, and the range the result reports is
//   that of its coordinates.
// Any other exception, or a broken check, aborts, which libFuzzer reports as a crash.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"

namespace
{
[[noreturn]] void Broken(const char* what, long long where)
{
  std::fprintf(stderr, "xelrma mesh fuzz: invariant broken: %s (at %lld)\n", what, where);
  std::abort();
}

void Check(bool holds, const char* what, long long where = -1)
{
  if (!holds)
    Broken(what, where);
}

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

OwnedMesh ReadMesh(Reader& in)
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

void CheckResult(const std::vector<xelrma::MeshInput>& inputs, const xelrma::MeshMapResult& result)
{
  Check(result.meshes.size() == inputs.size(), "one result per mesh");
  float sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  bool any = false;
  for (std::size_t m = 0; m < inputs.size(); ++m)
  {
    const xelrma::MeshInput& in = inputs[m];
    const xelrma::MappedMesh& out = result.meshes[m];
    const std::size_t count = out.sourceVertex.size();
    Check(out.triangles.size() == 3 * in.triangleCount, "triangle count kept", long(m));
    Check(out.textureCoords.size() == 2 * count, "two coordinates per vertex", long(m));
    Check(out.normals.size() == 3 * count, "three normal components per vertex", long(m));
    Check(count <= xelrma::kMaxMeshVertices, "vertex limit", long(m));
    std::vector<bool> used(count, false);
    for (std::size_t k = 0; k < out.triangles.size(); ++k)
    {
      const std::uint32_t v = out.triangles[k];
      Check(v < count, "corner names an existing vertex", long(k));
      used[v] = true;
      Check(out.sourceVertex[v] == in.triangles[k], "corner copies the vertex its input corner names", long(k));
    }
    for (std::size_t v = 0; v < count; ++v)
    {
      Check(used[v], "no unused vertex", long(v));
      Check(out.sourceVertex[v] < in.vertexCount, "index map within the input", long(v));
      const float s = out.textureCoords[2 * v], t = out.textureCoords[2 * v + 1];
      Check(std::isfinite(s) && std::isfinite(t), "finite coordinates", long(v));
      any = true;
      sMin = std::fmin(sMin, s), sMax = std::fmax(sMax, s), tMin = std::fmin(tMin, t), tMax = std::fmax(tMax, t);
    }
  }
  if (any)
    Check(result.sMin == sMin && result.sMax == sMax && result.tMin == tMin && result.tMax == tMax,
          "reported range is the coordinates' range");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Reader in(data, size);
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

  const std::uint32_t meshCount = 1 + in.Below(3);
  std::vector<OwnedMesh> meshes;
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

  try
  {
    const xelrma::MeshMapResult result = xelrma::MapMeshes(inputs, settings);
    CheckResult(inputs, result);
  }
  catch (const xelrma::MeshSettingsError&)
  {}
  catch (const xelrma::MeshInputError&)
  {}
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "xelrma mesh fuzz: unexpected exception: %s\n", error.what());
    std::abort();
  }
  return 0;
}
