// MapMeshes' first step: a mesh checked, its used vertices found, taken to world space, given
// normals; the path the settings take; the face normals the corner paths map with.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "XelRmaFanOut.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMeshSteps.h"
#include "XelRmaWorldPlacement.h"

namespace xelrma::meshmap
{
namespace
{
// Throws for the first used vertex (in vertex order) with a component that is not finite.
void CheckFinite(const MeshInput& mesh, const float* data, int components, const std::vector<std::uint32_t>& used,
                 MeshArray array, const char* what)
{
  // Every vertex used: the array is checked whole, block by block, and searched vertex by vertex
  // only when a block holds a value that is not finite.
  if (used.size() == mesh.vertexCount)
  {
    // The scan stops at the first block with a bad value, and the loop below then finds the vertex
    // to name. Blocks need not line up with vertices, as a yes or no is enough here: 5000 vertices
    // of 3 components are 15000 floats, scanned as three blocks of 4096 and a last one of 2712.
    constexpr std::size_t kBlock = 4096;
    const std::size_t floats = std::size_t(components) * used.size();
    bool finite = true;
    for (std::size_t first = 0; finite && first < floats; first += kBlock)
      finite = !AnyNotFinite(data + first, std::min(kBlock, floats - first));
    if (finite)
      return;
  }
  // With some vertices unused, the whole-array scan is skipped: a NaN in a vertex that no triangle
  // uses must not refuse the mesh.
  for (std::uint32_t v : used)
    for (int c = 0; c < components; ++c)
      if (!std::isfinite(data[std::size_t(components) * v + c]))
        throw MeshInputError(mesh.name, array, std::string(what) + " of vertex " + Count(v) + " is not finite");
}

}  // namespace

// The checks run before the reads that depend on them. The result keeps pointers to the input and
// to its own stores, so the input mesh and its arrays must outlive it, and a copy made member by
// member would still point into the first one's stores.
PreparedMesh Prepare(const MeshInput& mesh, const MeshMapSettings& settings)
{
  PreparedMesh p;
  p.input = &mesh;
  if (mesh.vertexCount > kMaxMeshVertices)
    throw MeshInputError(mesh.name, MeshArray::Positions,
                         Count(mesh.vertexCount) + " vertices are more than the " + Count(kMaxMeshVertices) +
                           " a mesh may have");
  // The limit is divided by 3 rather than the count multiplied, so a huge count cannot overflow
  // and slip through.
  if (settings.flat && mesh.triangleCount > kMaxMeshVertices / 3)
    throw MeshInputError(mesh.name, MeshArray::Triangles,
                         Count(mesh.triangleCount) +
                           " triangles are too many to give each its own three "
                           "vertices (at most " +
                           Count(kMaxMeshVertices / 3) + ")");
  // A null array is accepted when its count is 0, so an empty mesh passes these two tests.
  if (mesh.triangleCount > 0 && mesh.triangles == nullptr)
    throw MeshInputError(mesh.name, MeshArray::Triangles,
                         "no triangle array for " + Count(mesh.triangleCount) + " triangles");
  if (mesh.vertexCount > 0 && mesh.positions == nullptr)
    throw MeshInputError(mesh.name, MeshArray::Positions,
                         "no position array for " + Count(mesh.vertexCount) + " vertices");
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(mesh.world[i]))
      throw MeshInputError(mesh.name, MeshArray::World, "the world matrix is not finite");
  // The matrix is stored by rows, so its translation sits at 3, 7 and 11.
  if (!(mesh.world[12] == 0 && mesh.world[13] == 0 && mesh.world[14] == 0 && mesh.world[15] == 1))
    throw MeshInputError(mesh.name, MeshArray::World, "the world matrix is not affine (its last row must be 0 0 0 1)");

  // The vertices the triangles use; the others are left out of the mapping and of the result.
  // Prepared vertices keep the input order: a mark per used vertex, then their numbers.
  const std::size_t corners = 3 * mesh.triangleCount;
  p.cornerCount = corners;
  std::vector<unsigned char> marks(mesh.vertexCount, 0);
  unsigned char* const mark = marks.data();
  const std::uint32_t* const corner = mesh.triangles;
  for (std::size_t k = 0; k < corners; ++k)
  {
    const std::uint32_t v = corner[k];
    // This test must come before the write to the marks, which have one byte per input vertex. The
    // corner's number gives the place to report: k = 7 is vertex 1 of triangle 2.
    if (v >= mesh.vertexCount)
      throw MeshInputError(mesh.name, MeshArray::Triangles,
                           "vertex " + Count(k % 3) + " of triangle " + Count(k / 3) + " is " + Count(v) +
                             ", beyond its " + Count(mesh.vertexCount) + " vertices");
    mark[v] = 1;
  }
  std::size_t usedCount = 0;
  // Marks are 0 or 1, so their sum is the count of used vertices however many triangles share one.
  for (std::size_t v = 0; v < mesh.vertexCount; ++v)
    usedCount += mark[v];
  const bool allUsed = usedCount == mesh.vertexCount;
  p.used.resize(usedCount);
  std::uint32_t* const used = p.used.data();
  // Prepared and input numbers are the same here, so the input's triangle array serves as it is,
  // without a copy.
  if (allUsed)
  {
    for (std::size_t v = 0; v < usedCount; ++v)
      used[v] = static_cast<std::uint32_t>(v);
    p.triangles = mesh.triangles;
  }
  else
  {
    // With 5 vertices and one triangle 0 2 4, used becomes 0 2 4, slot[2] is 1, slot[4] is 2, and
    // the triangle is renumbered to 0 1 2. The slots of unused vertices stay 0 and are not read,
    // since the corners name marked vertices alone.
    std::vector<std::uint32_t> slot(mesh.vertexCount);  // input vertex -> prepared vertex, where used
    for (std::size_t v = 0, next = 0; v < mesh.vertexCount; ++v)
      if (mark[v] != 0)
      {
        slot[v] = static_cast<std::uint32_t>(next);
        used[next++] = static_cast<std::uint32_t>(v);
      }
    p.triangleStore.resize(corners);
    for (std::size_t k = 0; k < corners; ++k)
      p.triangleStore[k] = slot[corner[k]];
    p.triangles = p.triangleStore.data();
  }

  CheckFinite(mesh, mesh.positions, 3, p.used, MeshArray::Positions, "the position");
  // An array that the mapping will not read is not checked, so bad values in ignored normals or
  // UVs do not refuse the mesh.
  if (mesh.normals != nullptr && !settings.smoothNormals)
    CheckFinite(mesh, mesh.normals, 3, p.used, MeshArray::Normals, "the normal");
  const bool readsUVs = !settings.perFace && ReadsUVs(settings.type) && mesh.uvs != nullptr;
  if (readsUVs)
    CheckFinite(mesh, mesh.uvs, 2, p.used, MeshArray::UVs, "the UV pair");

  // Normals: the input's own unless there are none or smooth ones are asked for.
  const float* localNormals = mesh.normals;
  if (mesh.normals == nullptr || settings.smoothNormals)
  {
    // Computed over the input's numbering, so that these normals are indexed like mesh.normals and
    // both can be read through p.used below.
    p.smoothNormals = ComputeSmoothNormals(mesh.positions, mesh.vertexCount, mesh.triangles, mesh.triangleCount);
    localNormals = p.smoothNormals.data();
  }

  const WorldPlacement place(mesh.world);
  // Both conditions are needed: without a world change the values can be shared, and with every
  // vertex used prepared vertex k is input vertex k.
  if (place.Identity() && allUsed)
  {
    p.worldPositions = mesh.positions;
    p.worldNormals = localNormals;
    p.uvs = readsUVs ? mesh.uvs : nullptr;
    return p;
  }

  if (place.Singular())
    throw MeshInputError(mesh.name, MeshArray::World, "the world matrix is singular (a node scaled by 0)");
  p.worldPositionStore.resize(3 * usedCount);
  p.worldNormalStore.resize(3 * usedCount);
  for (std::size_t k = 0; k < usedCount; ++k)
  {
    float* outPosition = &p.worldPositionStore[3 * k];
    place.Position(mesh.positions + 3 * std::size_t(p.used[k]), outPosition);
    // Finite inputs can still overflow: a coordinate of 1e38 scaled by 10 passes the largest
    // float, about 3.4e38. The message gives the input's vertex number, not the prepared one.
    if (!(std::isfinite(outPosition[0]) && std::isfinite(outPosition[1]) && std::isfinite(outPosition[2])))
      throw MeshInputError(mesh.name, MeshArray::World,
                           "the world position of vertex " + Count(p.used[k]) + " is beyond the float range");
    place.Normal(localNormals + 3 * std::size_t(p.used[k]), &p.worldNormalStore[3 * k]);
  }
  // Taken once the stores have their final size, since a later resize could move the buffers.
  p.worldPositions = p.worldPositionStore.data();
  p.worldNormals = p.worldNormalStore.data();
  if (readsUVs)
  {
    p.uvStore.resize(2 * usedCount);
    for (std::size_t k = 0; k < usedCount; ++k)
    {
      p.uvStore[2 * k] = mesh.uvs[2 * std::size_t(p.used[k])];
      p.uvStore[2 * k + 1] = mesh.uvs[2 * std::size_t(p.used[k]) + 1];
    }
    p.uvs = p.uvStore.data();
  }
  return p;
}

// The order of the tests is the precedence: per-face mapping wins over flat, and flat over the
// choice of sides, which then plays no part.
MappingPath PathOf(const MeshMapSettings& settings)
{
  if (settings.perFace)
    return settings.flat ? MappingPath::PerFaceFlat : MappingPath::PerFace;
  if (settings.flat)
    return MappingPath::Flat;
  if (ChoosesSideByNormal(settings.type) && settings.EffectiveSides() == SideChoice::Face)
    return MappingPath::FaceSides;
  return MappingPath::Vertex;
}

// Needs the world positions and triangles that Prepare set. Both arrays get their full size before
// the fan-out, so the chunks write to separate ranges and no buffer moves under them.
void ComputeFaceNormals(PreparedMesh& p, std::size_t threads)
{
  const std::size_t triangles = p.cornerCount / 3;
  p.faceNormals.resize(3 * triangles);
  p.faceValid.resize(triangles);
  constexpr std::size_t kChunk = std::size_t(1) << 15;
  // The chunk count is rounded up: 70000 triangles make two chunks of 32768 and one of 4464. No
  // triangles make no chunks, so the empty arrays are not indexed.
  FanOut((triangles + kChunk - 1) / kChunk, threads, [&](std::size_t chunk) {
    const std::size_t end = std::min(triangles, (chunk + 1) * kChunk);
    const std::size_t first = chunk * kChunk;
    FaceNormals(p.worldPositions, p.triangles + 3 * first, end - first, &p.faceNormals[3 * first], &p.faceValid[first]);
  });
}

// Works on the input's own positions, before the world matrix, unlike ComputeFaceNormals.
// Triangles keep their order in Prepare, so triangle t is the same one in both results. No
// validity flags are asked for.
void ComputeWrittenFaceNormals(PreparedMesh& p)
{
  const MeshInput& mesh = *p.input;
  p.writtenFaceNormals.resize(3 * mesh.triangleCount);
  FaceNormals(mesh.positions, mesh.triangles, mesh.triangleCount, p.writtenFaceNormals.data(), nullptr);
}

}  // namespace xelrma::meshmap
