// MapMeshes: world space, normals, the operator call by vertex, by corner or by face, the seam fix,
// the fit and the compaction, in this order.

#include "XelRmaMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "XelMathConstants.h"
#include "XelRmaFanOut.h"
#include "XelRmaLongitudeSeam.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMeshReference.h"
#include "XelRmaPreparedCall.h"
#include "XelRmaWorldPlacement.h"

namespace xelrma
{
namespace
{
constexpr std::uint32_t kNone = 0xffffffffu;
// Triangles mapped per operator call on the corner path: small enough to keep the corner arrays
// in the cache, large enough that the call's overhead does not count.
constexpr std::size_t kCornerChunk = 1u << 15;

// Holds an operator for one call of MapMeshes; operators are released, not deleted.
struct OperatorHolder
{
  XelRmaMappingOperator* mapping = new XelRmaMappingOperator();
  OperatorHolder() = default;
  OperatorHolder(const OperatorHolder&) = delete;
  OperatorHolder& operator=(const OperatorHolder&) = delete;
  ~OperatorHolder() { mapping->Release(); }
};

std::string Count(std::size_t n) { return std::to_string(n); }

// One input mesh made ready for the operator: the vertices its triangles use, in input order, in
// world space, with the normals it is mapped with and the normals it will be written with.
struct PreparedMesh
{
  const MeshInput* input = nullptr;
  std::vector<std::uint32_t> used;  // prepared vertex -> input vertex
  // World positions and normals of the prepared vertices; the pointers point at the input itself
  // when every vertex is used and the world matrix is the identity.
  std::vector<float> worldPositionStore, worldNormalStore;
  const float* worldPositions = nullptr;
  const float* worldNormals = nullptr;
  const float* uvs = nullptr;  // 2 per prepared vertex, or null
  std::vector<float> uvStore;
  // Local normals per input vertex when computed here; empty when the input's own are written.
  std::vector<float> smoothNormals;
  // The triangles in prepared vertex numbers: the input's own array when every vertex is used.
  std::vector<std::uint32_t> triangleStore;
  // World face normal per triangle and whether it is not degenerate (corner and flat paths).
  std::vector<float> faceNormals;
  std::vector<unsigned char> faceValid;
  // Local face normal per triangle, the normals that flat writes; found once a flat path needs them.
  std::vector<float> writtenFaceNormals;
  const std::uint32_t* triangles = nullptr;
  std::size_t cornerCount = 0;

  std::size_t VertexCount() const { return used.size(); }
  const float* WrittenNormals() const { return smoothNormals.empty() ? input->normals : smoothNormals.data(); }
};

void CheckFinite(const MeshInput& mesh, const float* data, int components, const std::vector<std::uint32_t>& used,
                 const char* what)
{
  for (std::uint32_t v : used)
    for (int c = 0; c < components; ++c)
      if (!std::isfinite(data[std::size_t(components) * v + c]))
        throw MeshInputError(mesh.name, std::string(what) + " of vertex " + Count(v) + " is not finite");
}

PreparedMesh Prepare(const MeshInput& mesh, const MeshMapSettings& settings)
{
  PreparedMesh p;
  p.input = &mesh;
  if (mesh.vertexCount > kMaxMeshVertices)
    throw MeshInputError(mesh.name, Count(mesh.vertexCount) + " vertices are more than the " + Count(kMaxMeshVertices) +
                                      " a mesh may have");
  if (settings.flat && mesh.triangleCount > kMaxMeshVertices / 3)
    throw MeshInputError(mesh.name, Count(mesh.triangleCount) +
                                      " triangles are too many to give each its own three "
                                      "vertices (at most " +
                                      Count(kMaxMeshVertices / 3) + ")");
  if (mesh.triangleCount > 0 && mesh.triangles == nullptr)
    throw MeshInputError(mesh.name, "no triangle array for " + Count(mesh.triangleCount) + " triangles");
  if (mesh.vertexCount > 0 && mesh.positions == nullptr)
    throw MeshInputError(mesh.name, "no position array for " + Count(mesh.vertexCount) + " vertices");
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(mesh.world[i]))
      throw MeshInputError(mesh.name, "the world matrix is not finite");
  if (!(mesh.world[12] == 0 && mesh.world[13] == 0 && mesh.world[14] == 0 && mesh.world[15] == 1))
    throw MeshInputError(mesh.name, "the world matrix is not affine (its last row must be 0 0 0 1)");

  // The vertices the triangles use; the others are left out of the mapping and of the result.
  std::vector<std::uint32_t> slot(mesh.vertexCount, kNone);
  const std::size_t corners = 3 * mesh.triangleCount;
  p.cornerCount = corners;
  std::size_t usedCount = 0;
  for (std::size_t k = 0; k < corners; ++k)
  {
    const std::uint32_t v = mesh.triangles[k];
    if (v >= mesh.vertexCount)
      throw MeshInputError(mesh.name, "vertex " + Count(k % 3) + " of triangle " + Count(k / 3) + " is " + Count(v) +
                                        ", beyond its " + Count(mesh.vertexCount) + " vertices");
    if (slot[v] == kNone)
      slot[v] = static_cast<std::uint32_t>(usedCount++);
  }
  // Prepared vertices keep the input order.
  p.used.reserve(usedCount);
  for (std::size_t v = 0, next = 0; v < mesh.vertexCount; ++v)
    if (slot[v] != kNone)
    {
      slot[v] = static_cast<std::uint32_t>(next++);
      p.used.push_back(static_cast<std::uint32_t>(v));
    }
  const bool allUsed = usedCount == mesh.vertexCount;
  if (allUsed)
    p.triangles = mesh.triangles;
  else
  {
    p.triangleStore.resize(corners);
    for (std::size_t k = 0; k < corners; ++k)
      p.triangleStore[k] = slot[mesh.triangles[k]];
    p.triangles = p.triangleStore.data();
  }

  CheckFinite(mesh, mesh.positions, 3, p.used, "the position");
  if (mesh.normals != nullptr && !settings.smoothNormals)
    CheckFinite(mesh, mesh.normals, 3, p.used, "the normal");
  const bool readsUVs = !settings.perFace && ReadsUVs(settings.type) && mesh.uvs != nullptr;
  if (readsUVs)
    CheckFinite(mesh, mesh.uvs, 2, p.used, "the UV pair");

  // Normals: the input's own unless there are none or smooth ones are asked for.
  const float* localNormals = mesh.normals;
  if (mesh.normals == nullptr || settings.smoothNormals)
  {
    p.smoothNormals = ComputeSmoothNormals(mesh.positions, mesh.vertexCount, mesh.triangles, mesh.triangleCount);
    localNormals = p.smoothNormals.data();
  }

  const WorldPlacement place(mesh.world);
  if (place.Identity() && allUsed)
  {
    p.worldPositions = mesh.positions;
    p.worldNormals = localNormals;
    p.uvs = readsUVs ? mesh.uvs : nullptr;
    return p;
  }

  if (place.Singular())
    throw MeshInputError(mesh.name, "the world matrix is singular (a node scaled by 0)");
  p.worldPositionStore.resize(3 * usedCount);
  p.worldNormalStore.resize(3 * usedCount);
  for (std::size_t k = 0; k < usedCount; ++k)
  {
    float* outPosition = &p.worldPositionStore[3 * k];
    place.Position(mesh.positions + 3 * std::size_t(p.used[k]), outPosition);
    if (!(std::isfinite(outPosition[0]) && std::isfinite(outPosition[1]) && std::isfinite(outPosition[2])))
      throw MeshInputError(mesh.name,
                           "the world position of vertex " + Count(p.used[k]) + " is beyond the float range");
    place.Normal(localNormals + 3 * std::size_t(p.used[k]), &p.worldNormalStore[3 * k]);
  }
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

// How a mesh goes through the operator.
enum class MappingPath
{
  Vertex,      // one call over the prepared vertices
  FaceSides,   // every corner with its triangle's face normal, vertices split where they disagree
  PerFace,     // every triangle a face set of the mesh path
  Flat,        // every corner its own vertex, with its triangle's face normal
  PerFaceFlat  // both: each face set projected along its face normal, every corner its own vertex
};

bool IsPerFace(MappingPath path) { return path == MappingPath::PerFace || path == MappingPath::PerFaceFlat; }
bool IsFlat(MappingPath path) { return path == MappingPath::Flat || path == MappingPath::PerFaceFlat; }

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

// One mesh's result before the local normals are filled in, with what the seam fix needs.
struct Pass
{
  MappedMesh mesh;
  std::vector<std::uint32_t> prepared;  // output vertex -> prepared vertex
  std::size_t split = 0;
  std::size_t seamCopies = 0;
};

std::uint32_t Bits(float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Gives output vertices to mapped corners: one vertex per prepared vertex and distinct (s, t)
// pair, numbered in order of first use. The output vertices of one prepared vertex form a chain
// (its first, then each next one), which a corner walks comparing bits: a vertex has few copies.
// The arrays are sized at the start for `most` output vertices (one per corner added at most), so
// that adding a corner neither allocates nor fails, and Finish trims them: the corner loops then
// call nothing that can throw, which in WebAssembly spares every call its unwinding trampoline.
class CornerMerger
{
public:
  CornerMerger(std::size_t preparedVertices, std::size_t most, Pass& pass)
    : _First(preparedVertices, kNone), _Next(most), _Pass(pass)
  {
    _Pass.prepared.resize(most);
    _Pass.mesh.textureCoords.resize(2 * most);
  }
  std::uint32_t Add(std::uint32_t vertex, float s, float t) noexcept
  {
    const float* const placed = _Pass.mesh.textureCoords.data();
    std::uint32_t last = kNone;
    for (std::uint32_t o = _First[vertex]; o != kNone; last = o, o = _Next[o])
      if (Bits(placed[2 * std::size_t(o)]) == Bits(s) && Bits(placed[2 * std::size_t(o) + 1]) == Bits(t))
        return o;
    const std::uint32_t created = NewVertex(vertex, s, t);
    (last == kNone ? _First[vertex] : _Next[last]) = created;
    return created;
  }
  std::uint32_t NewVertex(std::uint32_t vertex, float s, float t) noexcept
  {
    const std::size_t created = _Made++;
    _Pass.prepared[created] = vertex;
    _Pass.mesh.textureCoords[2 * created] = s;
    _Pass.mesh.textureCoords[2 * created + 1] = t;
    _Next[created] = kNone;
    return static_cast<std::uint32_t>(created);
  }
  // Trims the arrays to the vertices made; throws when they are more than a mesh may have (mesh
  // `name`).
  void Finish(const std::string& name)
  {
    if (_Made > kMaxMeshVertices)
      throw MeshInputError(name, "splitting the vertices gives more than " + Count(kMaxMeshVertices));
    _Pass.prepared.resize(_Made);
    _Pass.mesh.textureCoords.resize(2 * _Made);
  }

private:
  std::vector<std::uint32_t> _First;  // per prepared vertex: its first output vertex
  std::vector<std::uint32_t> _Next;   // per output vertex: the next of the same prepared vertex
  Pass& _Pass;
  std::size_t _Made = 0;
};

void ComputeFaceNormals(PreparedMesh& p)
{
  const std::size_t triangles = p.cornerCount / 3;
  p.faceNormals.resize(3 * triangles);
  p.faceValid.resize(triangles);
  for (std::size_t t = 0; t < triangles; ++t)
  {
    const std::uint32_t* c = &p.triangles[3 * t];
    p.faceValid[t] = FaceNormal(p.worldPositions + 3 * std::size_t(c[0]), p.worldPositions + 3 * std::size_t(c[1]),
                                p.worldPositions + 3 * std::size_t(c[2]), &p.faceNormals[3 * t]);
  }
}

void ComputeWrittenFaceNormals(PreparedMesh& p)
{
  const MeshInput& mesh = *p.input;
  p.writtenFaceNormals.resize(3 * mesh.triangleCount);
  for (std::size_t t = 0; t < mesh.triangleCount; ++t)
  {
    const std::uint32_t* c = mesh.triangles + 3 * t;
    FaceNormal(mesh.positions + 3 * std::size_t(c[0]), mesh.positions + 3 * std::size_t(c[1]),
               mesh.positions + 3 * std::size_t(c[2]), &p.writtenFaceNormals[3 * t]);
  }
}

// Renumbers the output vertices that the triangles use, in their order, and drops the others (a
// vertex whose every triangle took its copy across the seam).
void DropUnusedVertices(Pass& pass, std::vector<std::uint32_t>* origin = nullptr)
{
  const std::size_t count = pass.prepared.size();
  std::vector<std::uint32_t> renumber(count, kNone);
  for (std::uint32_t v : pass.mesh.triangles)
    renumber[v] = 0;
  std::size_t next = 0;
  for (std::size_t v = 0; v < count; ++v)
    if (renumber[v] != kNone)
    {
      renumber[v] = static_cast<std::uint32_t>(next);
      pass.prepared[next] = pass.prepared[v];
      pass.mesh.textureCoords[2 * next] = pass.mesh.textureCoords[2 * v];
      pass.mesh.textureCoords[2 * next + 1] = pass.mesh.textureCoords[2 * v + 1];
      if (origin != nullptr)
        (*origin)[next] = (*origin)[v];
      ++next;
    }
  if (origin != nullptr)
    origin->resize(next);
  pass.prepared.resize(next);
  pass.mesh.textureCoords.resize(2 * next);
  for (std::uint32_t& v : pass.mesh.triangles)
    v = renumber[v];
}

// One chunk of triangles on the corner path: their corners gathered and mapped.
struct CornerChunk
{
  std::size_t first = 0, count = 0;  // triangles
  std::vector<float> positions, normals, uvs, st;
  std::vector<int> entries;
};

// The normal corner `v` of triangle `t` is mapped with.
const float* CornerNormal(const PreparedMesh& p, MappingPath path, std::size_t t, std::uint32_t v)
{
  // A degenerate triangle has no side of its own: its corners choose by their own normals.
  return path == MappingPath::PerFace || (path == MappingPath::FaceSides && !p.faceValid[t])
           ? p.worldNormals + 3 * std::size_t(v)
           : &p.faceNormals[3 * t];
}

// The fitted run differs from the measuring run only in the texture scales and translations, and
// those act in the placement, the last step of the operator's call: the measuring run keeps the raw
// pairs of its rule (XelRmaPreparedCall::MapRaw), and both runs place them with their own
// placement (XelRmaPreparedCall::Place), which gives the operator's bits. The per-face paths' mesh
// form places within the call, so there the fitted run maps again.
//
// On the sides-face path the kept pairs are one per slot, and the fitted run places them and
// numbers the vertices from the placed pairs. The corner-by-corner reference, without seam fix,
// instead merges the corners on their raw pairs while measuring, so that the fitted run places one
// pair per raw vertex: corners with the same raw pair get the same placed pair, and two raw
// vertices of one source vertex whose placed pairs round alike are merged again in raw vertex
// order, which is the order of their first corners.
struct RawResults
{
  std::vector<float> st;  // the rule's raw pairs, 3 floats per element as MapRaw writes them
  // Merged on the raw pairs (sides face): raw vertex -> prepared vertex, 3 floats per raw vertex,
  // the triangles in raw vertex numbers.
  bool merged = false;
  std::vector<std::uint32_t> prepared, triangles;
};

// The vertex-array call of `mapping` over the arrays: its raw pairs (`raw`) or its results into
// textureCoords, ranges on ThreadsForCall(threads, count) threads as MapVertexArray maps them.
void MapCall(const XelRmaMappingOperator& mapping, const float* vertices, std::size_t count, const float* normals,
             const float* uvs, float* textureCoords, std::size_t threads, bool raw)
{
  if (!raw)
  {
    const int n = static_cast<int>(count);
    MapVertexArray(mapping, vertices, n, normals, n, uvs, uvs != nullptr ? n : 0, textureCoords,
                   static_cast<int>(threads));
    return;
  }
  const int n = static_cast<int>(count);
  const XelRmaPreparedCall call(mapping, vertices, n, normals, n, uvs, uvs != nullptr ? n : 0, textureCoords);
  const std::size_t wanted = static_cast<std::size_t>(ThreadsForCall(static_cast<int>(threads), count));
  if (!call.Splittable() || wanted <= 1 || n <= 0)
  {
    call.MapRaw(0, call.Count());
    return;
  }
  const int chunk = static_cast<int>((count + wanted - 1) / wanted);
  FanOut((count + std::size_t(chunk) - 1) / std::size_t(chunk), wanted, [&call, chunk, n](std::size_t k) {
    const int first = static_cast<int>(k) * chunk;
    call.MapRaw(first, std::min(chunk, n - first));
  });
}

// Places `count` pairs (3 floats each) in place, in calls of at most an int's worth.
void PlaceInPlace(const XelRmaPreparedCall& placing, float* st, std::size_t count)
{
  constexpr std::size_t kMost = std::size_t(1) << 28;
  for (std::size_t first = 0; first < count; first += kMost)
    placing.Place(st + 3 * first, static_cast<int>(std::min(kMost, count - first)), st + 3 * first);
}

// Gathers the corners of `b`'s triangles with the normal each is mapped with, and maps them (their
// raw pairs when `raw`).
void MapCorners(const XelRmaMappingOperator& mapping, const PreparedMesh& p, MappingPath path, bool raw, CornerChunk& b)
{
  const std::size_t corners = 3 * b.count;
  b.positions.resize(3 * corners);
  b.normals.resize(3 * corners);
  b.st.resize(3 * corners);  // the operator writes every triple
  if (p.uvs != nullptr)
    b.uvs.resize(2 * corners);
  for (std::size_t k = 0; k < corners; ++k)
  {
    const std::size_t t = b.first + k / 3;
    const std::uint32_t v = p.triangles[3 * b.first + k];
    std::memcpy(&b.positions[3 * k], p.worldPositions + 3 * std::size_t(v), 3 * sizeof(float));
    std::memcpy(&b.normals[3 * k], CornerNormal(p, path, t, v), 3 * sizeof(float));
    if (p.uvs != nullptr)
      std::memcpy(&b.uvs[2 * k], p.uvs + 2 * std::size_t(v), 2 * sizeof(float));
  }
  const int n = static_cast<int>(corners);
  if (IsPerFace(path))
  {
    b.entries.resize(corners);
    for (std::size_t k = 0; k < corners; ++k)
      b.entries[k] = static_cast<int>(3 * k);
    mapping.ComputeTextureCoordinates(b.positions.data(), n, b.normals.data(), n, b.entries.data(),
                                      static_cast<int>(b.count), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                      b.st.data());
  }
  else if (raw)
    XelRmaPreparedCall(mapping, b.positions.data(), n, b.normals.data(), n, p.uvs != nullptr ? b.uvs.data() : nullptr,
                       p.uvs != nullptr ? n : 0, b.st.data())
      .MapRaw(0, n);
  else
    mapping.ComputeTextureCoordinates(b.positions.data(), n, b.normals.data(), n,
                                      p.uvs != nullptr ? b.uvs.data() : nullptr, p.uvs != nullptr ? n : 0, b.st.data());
}

// What the side slots and the seam fix are found for, beside the mesh: the type, the gizmo
// placement (12 doubles, compared as bits) and the preparation of the mesh (its generation). The
// texture placement plays no part in either.
struct GizmoKey
{
  int type = -1;
  std::uint64_t placement[12] = {};
  unsigned generation = 0;

  GizmoKey() = default;
  GizmoKey(int mappingType, const double* gizmo, unsigned preparation) : type(mappingType), generation(preparation)
  {
    std::memcpy(placement, gizmo, sizeof placement);
  }
  bool operator==(const GizmoKey& other) const
  {
    return type == other.type && generation == other.generation &&
           std::memcmp(placement, other.placement, sizeof placement) == 0;
  }
};

// The sides-face path by slots. Under the cubic and cylindrical types a corner's pair depends only
// on its vertex's position and on the side its normal selects (XelRmaPreparedCall::Sides), so each
// vertex is mapped once per side its corners select, not once per corner: one slot per (vertex,
// side), mapped with the normal of the first corner that selected it. A vertex's slots are
// consecutive, in side order, so a corner finds its slot from the vertex's first slot and the count
// of the vertex's sides below its own. The sides depend on the gizmo alone, not on the texture
// placement: the fit's measuring run and the fitted run share them.
struct SideSlots
{
  bool ready = false;
  GizmoKey key;                           // what they were built for
  std::vector<std::uint32_t> cornerSlot;  // per corner
  std::vector<std::uint32_t> slotVertex;  // per slot: its prepared vertex
  std::vector<std::uint32_t> firstSlot;   // per prepared vertex and one past the last: its first slot
  std::vector<float> positions, normals;  // 3 per slot: the world position, the normal it is mapped with
  // The last numbering (NumberCorners): per slot its output vertex, the triangles in output
  // vertices, per output vertex its prepared vertex.
  bool numbered = false;
  std::vector<std::uint32_t> output, triangles, prepared;
  std::size_t Count() const { return slotVertex.size(); }
};

// The number of bits set in each byte.
struct BitCounts
{
  unsigned char of[256];
  constexpr BitCounts() : of()
  {
    for (int mask = 1; mask < 256; ++mask)
      of[mask] = static_cast<unsigned char>(of[mask >> 1] + (mask & 1));
  }
};
constexpr BitCounts kBitCounts;

// The sides of `count` normals, in calls of at most an int's worth.
void SidesOf(const XelRmaPreparedCall& call, const float* normals, std::size_t count, unsigned char* sides)
{
  constexpr std::size_t kMost = std::size_t(1) << 30;
  for (std::size_t first = 0; first < count; first += kMost)
    call.Sides(normals + 3 * first, static_cast<int>(std::min(kMost, count - first)), sides + first);
}

void BuildSlots(const XelRmaMappingOperator& mapping, const PreparedMesh& p, SideSlots& slots)
{
  static_assert(XelRmaPreparedCall::kMaxSides <= 8, "a vertex's sides are the bits of one byte");
  const std::size_t triangles = p.cornerCount / 3, vertices = p.VertexCount();
  const XelRmaPreparedCall call(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  std::vector<unsigned char> faceSide(triangles), vertexSide;
  SidesOf(call, p.faceNormals.data(), triangles, faceSide.data());
  if (std::find(p.faceValid.begin(), p.faceValid.end(), 0) != p.faceValid.end())
  {
    // Degenerate triangles' corners choose by their vertices' own normals.
    vertexSide.resize(vertices);
    SidesOf(call, p.worldNormals, vertices, vertexSide.data());
  }
  std::vector<unsigned char> used(vertices, 0);  // per vertex: a bit per side its corners select
  slots.cornerSlot.resize(p.cornerCount);
  for (std::size_t t = 0; t < triangles; ++t)
    for (std::size_t k = 3 * t; k < 3 * t + 3; ++k)
    {
      const std::uint32_t v = p.triangles[k];
      const unsigned side = p.faceValid[t] ? faceSide[t] : vertexSide[v];
      slots.cornerSlot[k] = side;
      used[v] = static_cast<unsigned char>(used[v] | 1u << side);
    }
  slots.firstSlot.resize(vertices + 1);
  std::size_t count = 0;
  for (std::size_t v = 0; v < vertices; ++v)
  {
    slots.firstSlot[v] = static_cast<std::uint32_t>(count);
    count += kBitCounts.of[used[v]];
  }
  slots.firstSlot[vertices] = static_cast<std::uint32_t>(count);
  slots.slotVertex.assign(count, kNone);
  slots.positions.resize(3 * count);
  slots.normals.resize(3 * count);
  for (std::size_t k = 0; k < p.cornerCount; ++k)
  {
    const std::uint32_t v = p.triangles[k];
    const unsigned side = slots.cornerSlot[k];
    const std::uint32_t slot = slots.firstSlot[v] + kBitCounts.of[used[v] & ((1u << side) - 1)];
    slots.cornerSlot[k] = slot;
    if (slots.slotVertex[slot] != kNone)
      continue;
    slots.slotVertex[slot] = v;
    std::memcpy(&slots.positions[3 * std::size_t(slot)], p.worldPositions + 3 * std::size_t(v), 3 * sizeof(float));
    std::memcpy(&slots.normals[3 * std::size_t(slot)], CornerNormal(p, MappingPath::FaceSides, k / 3, v),
                3 * sizeof(float));
  }
  slots.numbered = false;
  slots.ready = true;
}

// Maps every slot (its raw pair when `raw`) into st (3 floats per slot).
void MapSlots(const XelRmaMappingOperator& mapping, const SideSlots& slots, std::size_t threads, bool raw, float* st)
{
  const std::size_t count = slots.Count();
  constexpr std::size_t kMost = std::size_t(1) << 28;
  for (std::size_t first = 0; first < count; first += kMost)
    MapCall(mapping, &slots.positions[3 * first], std::min(kMost, count - first), &slots.normals[3 * first], nullptr,
            st + 3 * first, threads, raw);
}

// Numbers the output vertices from the slots' pairs (3 floats per slot), corner by corner in
// triangle order: a corner takes its slot's vertex when the slot has one, else an earlier vertex of
// its prepared vertex with the same (s, t) bits (two sides may agree), else a new vertex.
//
// The numbering depends on the pairs only through which slots of a vertex agree: when they agree
// as they did in the last numbering (on a change of the texture alone they nearly always do), the
// triangles and the output vertices are those of the last numbering, and only the pairs are new.
void NumberCorners(const PreparedMesh& p, SideSlots& slots, const std::vector<float>& st, Pass& pass)
{
  const std::size_t count = slots.Count();
  const float* const pair = st.data();
  const auto same = [pair](std::uint32_t a, std::uint32_t b) {
    return Bits(pair[3 * std::size_t(a)]) == Bits(pair[3 * std::size_t(b)]) &&
           Bits(pair[3 * std::size_t(a) + 1]) == Bits(pair[3 * std::size_t(b) + 1]);
  };
  bool agreeAsBefore = slots.numbered;
  for (std::size_t v = 0; agreeAsBefore && v < p.VertexCount(); ++v)
    for (std::uint32_t b = slots.firstSlot[v] + 1; agreeAsBefore && b < slots.firstSlot[v + 1]; ++b)
      for (std::uint32_t a = slots.firstSlot[v]; agreeAsBefore && a < b; ++a)
        agreeAsBefore = same(a, b) == (slots.output[a] == slots.output[b]);
  if (!agreeAsBefore)
  {
    slots.numbered = false;
    slots.output.assign(count, kNone);
    slots.triangles.resize(p.cornerCount);
    slots.prepared.resize(count);  // at most one output vertex per slot
    std::uint32_t* const output = slots.output.data();
    std::size_t made = 0;
    for (std::size_t k = 0; k < p.cornerCount; ++k)
    {
      const std::uint32_t slot = slots.cornerSlot[k];
      std::uint32_t vertex = output[slot];
      if (vertex == kNone)
      {
        const std::uint32_t v = slots.slotVertex[slot];
        for (std::uint32_t other = slots.firstSlot[v]; other < slots.firstSlot[v + 1]; ++other)
          if (output[other] != kNone && same(other, slot))
          {
            vertex = output[other];
            break;
          }
        if (vertex == kNone)
        {
          if (made >= kMaxMeshVertices)
            throw MeshInputError(p.input->name, "splitting the vertices gives more than " + Count(kMaxMeshVertices));
          vertex = static_cast<std::uint32_t>(made++);
          slots.prepared[vertex] = v;
        }
        output[slot] = vertex;
      }
      slots.triangles[k] = vertex;
    }
    slots.prepared.resize(made);
    slots.numbered = true;
  }
  pass.prepared = slots.prepared;
  pass.mesh.triangles = slots.triangles;
  pass.mesh.textureCoords.resize(2 * slots.prepared.size());
  float* const placed = pass.mesh.textureCoords.data();
  for (std::size_t slot = 0; slot < count; ++slot)
  {
    const std::size_t vertex = slots.output[slot];
    placed[2 * vertex] = pair[3 * slot];
    placed[2 * vertex + 1] = pair[3 * slot + 1];
  }
  pass.split = pass.prepared.size() - p.VertexCount();
}

// The triple the configured operator writes for a vertex it marks (planar use-normal): the
// placement of the raw marker pair.
void PlacedMarker(const XelRmaMappingOperator& mapping, float* triple)
{
  const float raw[3] = {kXelRmaUseNormalMarker, kXelRmaUseNormalMarker, 0.0f};
  XelRmaPreparedCall(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr).Place(raw, 1, triple);
}

// The (s, t) range that the fit measures: finite pairs other than the use-normal marker.
struct Range
{
  double sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  const float* marker = nullptr;  // the operator's marker pair, when planar marks vertices
  bool Empty() const { return !(sMin <= sMax); }
  void Add(float s, float t)
  {
    if (!std::isfinite(s) || !std::isfinite(t))
      return;
    if (marker != nullptr && Bits(s) == Bits(marker[0]) && Bits(t) == Bits(marker[1]))
      return;
    sMin = std::min(sMin, double(s));
    sMax = std::max(sMax, double(s));
    tMin = std::min(tMin, double(t));
    tMax = std::max(tMax, double(t));
  }
};

// The seam fix's outcome for one mesh: which corners took copies across the wrap depends on the
// positions, the normals and the gizmo, not on the texture placement. A mapper keeps it, with the
// vertices and triangles it was found on, and on a change of the texture alone only moves the
// copies' pairs again.
struct SeamCache
{
  bool valid = false;
  GizmoKey key;
  MappingPath path = MappingPath::Vertex;
  std::vector<std::uint32_t> beforeTriangles, beforePrepared;  // what the fix was given
  // The result: triangles, output vertex -> prepared vertex, and output vertex -> where its pair
  // comes from (below beforePrepared.size() a vertex as it was, else copy k - that size).
  std::vector<std::uint32_t> triangles, prepared, from;
  std::vector<std::uint32_t> copiedFrom;
  std::vector<float> copyRadius;
  std::size_t copies = 0;
};

// A mesh's seam cache and what its fix is now found for.
struct SeamKey
{
  GizmoKey key;
  SeamCache* cache;
};

// What a run does with the rule's raw pairs: maps through the operator alone; maps the raw pairs,
// keeps them and places them (the fit's measuring run, when the fitted run will place them); or
// places the kept ones (the fitted run).
enum class RawPairs
{
  Map,
  Keep,
  Place
};

// One run of the operator over the meshes.
struct Run
{
  const MeshMapParameters* parameters;
  MappingPath path;
  bool fixSeams;
  std::size_t threads;
  RawPairs pairs;
  Range* range;  // the fit's measuring run: the range its pairs widen; no mesh is kept. Else null.
};

// Maps one mesh in `run` with the configured operator, whose placement `placing` holds. A measuring
// run only widens its range: where no seam copy can widen it, the corners' values are measured as
// they come and no mesh is built. `raw` is the mesh's entry of the raw pairs the run keeps or
// places. With `slots` (the sides-face path), the slots are mapped instead of the corners. With
// `seamKey`, the seam fix is kept in and taken from its cache.
Pass MapOne(const XelRmaMappingOperator& mapping, const XelRmaPreparedCall& placing, const PreparedMesh& p,
            const Run& run, RawResults* raw, SideSlots* slots, const SeamKey* seamKey)
{
  const MappingPath path = run.path;
  const std::size_t threads = run.threads;
  Range* const measure = run.range;
  RawResults* const keep = run.pairs == RawPairs::Keep ? raw : nullptr;
  const RawResults* const kept = run.pairs == RawPairs::Place ? raw : nullptr;
  Pass pass;
  const std::size_t vertexCount = p.VertexCount();
  const std::size_t triangleCount = p.cornerCount / 3;
  const int type = mapping.GetType();
  const bool seamFix = run.fixSeams && !IsPerFace(path) && HasLongitudeSeam(type);
  Range* const direct = seamFix ? nullptr : measure;
  // The pairs of `count` elements: the kept raw pairs placed, or the rule's raw pairs kept and
  // placed, or the operator's results.
  const auto mapOrPlace = [&](std::size_t count, const auto& mapWith, std::vector<float>& st) {
    if (kept != nullptr)
      st = kept->st;
    else
    {
      st.resize(3 * count);
      mapWith(keep != nullptr, st.data());
      if (keep != nullptr)
        keep->st = st;
    }
    if (kept != nullptr || keep != nullptr)
      PlaceInPlace(placing, st.data(), count);
  };
  if (path == MappingPath::Vertex)
  {
    std::vector<float> st;
    mapOrPlace(
      vertexCount,
      [&](bool raw, float* out) {
        MapCall(mapping, p.worldPositions, vertexCount, p.worldNormals, p.uvs, out, threads, raw);
      },
      st);
    if (direct != nullptr)
    {
      for (std::size_t v = 0; v < vertexCount; ++v)
        direct->Add(st[3 * v], st[3 * v + 1]);
      return pass;
    }
    pass.mesh.textureCoords.resize(2 * vertexCount);
    pass.prepared.resize(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v)
    {
      pass.mesh.textureCoords[2 * v] = st[3 * v];
      pass.mesh.textureCoords[2 * v + 1] = st[3 * v + 1];
      pass.prepared[v] = static_cast<std::uint32_t>(v);
    }
    pass.mesh.triangles.assign(p.triangles, p.triangles + p.cornerCount);
  }
  else if (slots != nullptr)
  {
    std::vector<float> st;
    mapOrPlace(
      slots->Count(), [&](bool raw, float* out) { MapSlots(mapping, *slots, threads, raw, out); }, st);
    if (direct != nullptr)
    {
      for (std::size_t k = 0; k + 2 < st.size(); k += 3)
        direct->Add(st[k], st[k + 1]);
      return pass;
    }
    NumberCorners(p, *slots, st, pass);
  }
  else if (kept != nullptr && kept->merged)
  {
    // One placed pair per raw vertex, then the raw vertices merged again where they round alike.
    const std::size_t count = kept->prepared.size();
    std::vector<float> st = kept->st;
    PlaceInPlace(placing, st.data(), count);
    CornerMerger merger(vertexCount, count, pass);
    std::vector<std::uint32_t> merged(count);
    for (std::size_t r = 0; r < count; ++r)
      merged[r] = merger.Add(kept->prepared[r], st[3 * r], st[3 * r + 1]);
    merger.Finish(p.input->name);
    pass.mesh.triangles.resize(kept->triangles.size());
    for (std::size_t k = 0; k < kept->triangles.size(); ++k)
      pass.mesh.triangles[k] = merged[kept->triangles[k]];
    pass.split = pass.prepared.size() - vertexCount;
  }
  else
  {
    // Measuring on the sides-face path without seam fix: merge on the raw pairs for the fitted run.
    const bool mergeRaw = keep != nullptr && direct != nullptr && path == MappingPath::FaceSides;
    const bool merging = direct == nullptr || mergeRaw;
    CornerMerger merger(vertexCount, merging ? 3 * triangleCount : 0, pass);
    pass.mesh.triangles.resize(merging ? 3 * triangleCount : 0);
    if (keep != nullptr && !mergeRaw)
      keep->st.resize(9 * triangleCount);
    // The types that read the call's normals as a whole take all corners in one call; the others
    // go in chunks, several at once on as many threads, merged in triangle order afterwards.
    const bool wholeCall = ReadsCallNormals(type) && !IsPerFace(path);
    const std::size_t chunk = wholeCall ? std::max<std::size_t>(triangleCount, 1) : kCornerChunk;
    const std::size_t chunks = (triangleCount + chunk - 1) / chunk;
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, chunks));
    std::vector<CornerChunk> buffers(workers);
    for (std::size_t group = 0; group < triangleCount; group += chunk * workers)
    {
      const std::size_t inGroup = std::min(workers, (triangleCount - group + chunk - 1) / chunk);
      FanOut(inGroup, workers, [&](std::size_t w) {
        CornerChunk& b = buffers[w];
        b.first = group + w * chunk;
        b.count = std::min(chunk, triangleCount - b.first);
        const std::size_t corners = 3 * b.count;
        if (kept != nullptr)
          b.st.assign(kept->st.begin() + 9 * b.first, kept->st.begin() + 9 * (b.first + b.count));
        else
          MapCorners(mapping, p, path, keep != nullptr, b);
        if (keep != nullptr && !mergeRaw)
          std::copy(b.st.begin(), b.st.begin() + 3 * corners, keep->st.begin() + 9 * b.first);
        if ((kept != nullptr || keep != nullptr) && !mergeRaw)
          placing.Place(b.st.data(), static_cast<int>(corners), b.st.data());
      });
      for (std::size_t w = 0; w < workers && group + w * chunk < triangleCount; ++w)
      {
        CornerChunk& b = buffers[w];
        const std::size_t corners = 3 * b.count;
        const std::uint32_t* const vertices = p.triangles + 3 * b.first;
        std::uint32_t* const numbered = pass.mesh.triangles.data() + 3 * b.first;
        if (mergeRaw)
        {
          // Merged on the raw pairs, then placed for the range.
          for (std::size_t k = 0; k < corners; ++k)
            numbered[k] = merger.Add(vertices[k], b.st[3 * k], b.st[3 * k + 1]);
          placing.Place(b.st.data(), static_cast<int>(corners), b.st.data());
        }
        if (direct != nullptr)
        {
          for (std::size_t k = 0; k < corners; ++k)
            direct->Add(b.st[3 * k], b.st[3 * k + 1]);
          continue;
        }
        if (IsFlat(path))
          for (std::size_t k = 0; k < corners; ++k)
            numbered[k] = merger.NewVertex(vertices[k], b.st[3 * k], b.st[3 * k + 1]);
        else
          for (std::size_t k = 0; k < corners; ++k)
            numbered[k] = merger.Add(vertices[k], b.st[3 * k], b.st[3 * k + 1]);
      }
    }
    merger.Finish(p.input->name);
    if (mergeRaw)
    {
      keep->merged = true;
      keep->prepared = std::move(pass.prepared);
      keep->triangles = std::move(pass.mesh.triangles);
      const std::vector<float>& pairs = pass.mesh.textureCoords;
      keep->st.resize(3 * keep->prepared.size());
      for (std::size_t r = 0; r < keep->prepared.size(); ++r)
      {
        keep->st[3 * r] = pairs[2 * r];
        keep->st[3 * r + 1] = pairs[2 * r + 1];
        keep->st[3 * r + 2] = 0.0f;
      }
      return Pass();
    }
    if (direct != nullptr)
      return pass;
    pass.split = pass.prepared.size() - vertexCount;
  }

  SeamCache* const seams = seamFix && seamKey != nullptr ? seamKey->cache : nullptr;
  if (seams != nullptr && seams->valid && seams->key == seamKey->key && seams->path == path &&
      seams->beforeTriangles == pass.mesh.triangles && seams->beforePrepared == pass.prepared)
  {
    const std::vector<float> before = std::move(pass.mesh.textureCoords);
    const std::size_t kept = seams->beforePrepared.size();
    pass.mesh.textureCoords.resize(2 * seams->from.size());
    float* const out = pass.mesh.textureCoords.data();
    for (std::size_t k = 0; k < seams->from.size(); ++k)
    {
      const std::size_t from = seams->from[k];
      if (from < kept)
        out[2 * k] = before[2 * from], out[2 * k + 1] = before[2 * from + 1];
      else
        placing.TurnPairs(&before[2 * std::size_t(seams->copiedFrom[from - kept])], &seams->copyRadius[from - kept], 1,
                          out + 2 * k);
    }
    pass.mesh.triangles = seams->triangles;
    pass.prepared = seams->prepared;
    pass.seamCopies = seams->copies;
  }
  else if (seamFix)
  {
    if (seams != nullptr)
    {
      seams->valid = false;
      seams->beforeTriangles = pass.mesh.triangles;
      seams->beforePrepared = pass.prepared;
      seams->copyRadius.clear();
    }
    const bool byFace = path != MappingPath::Vertex;
    SeamMesh seam;
    std::vector<std::uint32_t> copiedFrom;
    seam.position = [&](std::uint32_t v) { return p.worldPositions + 3 * std::size_t(pass.prepared[v]); };
    seam.mappingNormal = [&](std::size_t t, int c) -> const float* {
      if (byFace && (path == MappingPath::Flat || p.faceValid[t]))
        return &p.faceNormals[3 * t];
      return p.worldNormals + 3 * std::size_t(p.triangles[3 * t + c]);
    };
    seam.triangles = &pass.mesh.triangles;
    seam.textureCoords = &pass.mesh.textureCoords;
    seam.copiedFrom = &copiedFrom;
    seam.copyRadius = seams != nullptr ? &seams->copyRadius : nullptr;
    pass.seamCopies = FixLongitudeSeam(mapping, seam);
    if (pass.prepared.size() + copiedFrom.size() > kMaxMeshVertices)
      throw MeshInputError(p.input->name, "the seam's copies give more than " + Count(kMaxMeshVertices) + " vertices");
    std::vector<std::uint32_t> origin;
    if (seams != nullptr)
    {
      origin.resize(pass.prepared.size() + copiedFrom.size());
      for (std::size_t k = 0; k < origin.size(); ++k)
        origin[k] = static_cast<std::uint32_t>(k);
    }
    for (std::uint32_t v : copiedFrom)
      pass.prepared.push_back(pass.prepared[v]);
    if (pass.seamCopies > 0)
      DropUnusedVertices(pass, seams != nullptr ? &origin : nullptr);
    if (seams != nullptr)
    {
      seams->key = seamKey->key;
      seams->path = path;
      seams->triangles = pass.mesh.triangles;
      seams->prepared = pass.prepared;
      seams->from = std::move(origin);
      seams->copiedFrom = std::move(copiedFrom);
      seams->copies = pass.seamCopies;
      seams->valid = true;
    }
  }
  if (measure != nullptr)
    for (std::size_t k = 0; k + 1 < pass.mesh.textureCoords.size(); k += 2)
      measure->Add(pass.mesh.textureCoords[k], pass.mesh.textureCoords[k + 1]);
  return pass;
}

// Maps every mesh in `run`; a measuring run only adds their pairs to its range. `raw` holds the raw
// pairs, one entry per mesh, that the run keeps or places. With `slots` (one per mesh) the
// sides-face path maps slots, built on first use; with `seamCaches` (one per mesh) the seam fixes
// are kept across calls. `generations` counts each mesh's preparations, so that neither is taken
// from an earlier preparation.
std::vector<Pass> MapAll(const Run& run, const std::vector<const PreparedMesh*>& prepared, OperatorHolder& holder,
                         const std::vector<unsigned>& generations, std::vector<SideSlots>* slots,
                         std::vector<SeamCache>* seamCaches, std::vector<RawResults>* raw)
{
  run.parameters->Configure(*holder.mapping);
  const XelRmaPreparedCall placing(*holder.mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  std::vector<Pass> passes;
  passes.reserve(prepared.size());
  for (std::size_t m = 0; m < prepared.size(); ++m)
  {
    const PreparedMesh& p = *prepared[m];
    const GizmoKey key(int(run.parameters->type), run.parameters->placement, generations[m]);
    SideSlots* meshSlots = nullptr;
    if (slots != nullptr && run.path == MappingPath::FaceSides)
    {
      SideSlots& own = (*slots)[m];
      if (!(own.ready && own.key == key))
      {
        own.ready = false;
        BuildSlots(*holder.mapping, p, own);
        own.key = key;
      }
      meshSlots = &own;
    }
    const SeamKey seamKey{key, seamCaches != nullptr ? &(*seamCaches)[m] : nullptr};
    passes.push_back(MapOne(*holder.mapping, placing, p, run, run.pairs != RawPairs::Map ? &(*raw)[m] : nullptr,
                            meshSlots, seamCaches != nullptr ? &seamKey : nullptr));
    if (run.range != nullptr)
      passes.back() = Pass();  // the range is all that is kept
  }
  return passes;
}
}  // namespace

bool MeshMapResult::IsMarker(const float* st) const
{
  return marksVertices && Bits(st[0]) == Bits(marker[0]) && Bits(st[1]) == Bits(marker[1]);
}

std::array<double, 3> GizmoAxisUp(GizmoAxis axis)
{
  XelMathVector up;
  GizmoAxisTurn(axis).GetThirdColumn(up);
  return {up.GetX(), up.GetY(), up.GetZ()};
}

XelMathTransformation MeshMapParameters::Placement() const { return XelMathTransformation::FromRows(placement); }

void MeshMapParameters::Configure(XelRmaMappingOperator& mapping) const
{
  // The type first and the coefficient last: the sector table is built for the placement's frame.
  mapping.SetType(type);
  mapping.SetMatrix(Placement());
  mapping.SetFlipS(flipS ? 1 : 0);
  mapping.SetFlipT(flipT ? 1 : 0);
  mapping.SetScaleS(scaleS);
  mapping.SetScaleT(scaleT);
  mapping.SetTranslationS(translationS);
  mapping.SetTranslationT(translationT);
  mapping.SetRotation(rotation);
  mapping.SetSize(size);
  mapping.SetAdaptiveCoeff(adaptiveCoeff);
  mapping.SetUseNormal(useNormal ? 1 : 0);
}

std::string MeshMapParameters::Describe() const
{
  const auto f = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return std::string(text);
  };
  std::string line = std::string(perFace ? "per-face" : "type ") +
                     (perFace ? ""
                              : (MappingTypeName(type) != nullptr ? MappingTypeName(type) : std::to_string(int(type))));
  line += "; placement";
  for (double value : placement)
  {
    char text[40];
    std::snprintf(text, sizeof text, " %.17g", value);
    line += text;
  }
  line += "; flip-s " + std::to_string(int(flipS)) + "; flip-t " + std::to_string(int(flipT));
  line += "; scale-s " + f(scaleS) + "; scale-t " + f(scaleT);
  line += "; translation-s " + f(translationS) + "; translation-t " + f(translationT);
  line += "; rotation " + f(rotation) + " rad; size " + f(size);
  line += "; adaptive-coeff " + std::to_string(adaptiveCoeff) + "; use-normal " + std::to_string(int(useNormal));
  return line;
}

// What a MeshMapper keeps across calls: per mesh its preparation for the settings that shape it
// (smooth normals or not, UVs read or not), with the face normals once a path needs them, and the
// slot buffers.
struct MeshMapper::State
{
  struct Cached
  {
    bool valid = false;
    bool smoothNormals = false, readsUVs = false;
    bool faceNormals = false, writtenFaceNormals = false;
    unsigned generation = 0;  // counts the preparations
    PreparedMesh prepared;
    // The box of the world positions, once a fit needs it.
    bool boxKnown = false;
    double low[3], high[3];
    void KnowBox()
    {
      for (int c = 0; c < 3; ++c)
        low[c] = INFINITY, high[c] = -INFINITY;
      for (std::size_t v = 0; v < prepared.VertexCount(); ++v)
        for (int c = 0; c < 3; ++c)
        {
          low[c] = std::min(low[c], double(prepared.worldPositions[3 * v + c]));
          high[c] = std::max(high[c], double(prepared.worldPositions[3 * v + c]));
        }
      boxKnown = true;
    }
  };
  std::vector<MeshInput> meshes;
  std::vector<Cached> cache;
  std::vector<SideSlots> slots;
  std::vector<SeamCache> seams;
  bool bySlots = true;
  std::size_t calls = 0;  // the calls of Map so far
  // The parameters of the last call's measuring run, whether it ran or not.
  struct LastMeasuring
  {
    bool valid = false;
    MeshMapParameters parameters;
    MappingPath path = MappingPath::Vertex;
    std::vector<unsigned> generations;
  } lastMeasuring;
  // The fit's last measuring run: what it was run with, the range it found and the operator's
  // results it kept.
  struct Measured
  {
    bool valid = false;
    MeshMapParameters measuring;
    MappingPath path = MappingPath::Vertex;
    bool fixSeams = false, keptRaw = false;
    std::vector<unsigned> generations;
    double range[4] = {};
    std::vector<RawResults> raw;
  } measured;
};

namespace
{
template <typename T>
bool SameBitsOf(const T& a, const T& b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether two sets of operator parameters are the same, bit for bit.
bool SameParameters(const MeshMapParameters& a, const MeshMapParameters& b)
{
  return a.type == b.type && SameBitsOf(a.placement, b.placement) && a.flipS == b.flipS && a.flipT == b.flipT &&
         SameBitsOf(a.scaleS, b.scaleS) && SameBitsOf(a.scaleT, b.scaleT) &&
         SameBitsOf(a.translationS, b.translationS) && SameBitsOf(a.translationT, b.translationT) &&
         SameBitsOf(a.rotation, b.rotation) && SameBitsOf(a.size, b.size) && a.adaptiveCoeff == b.adaptiveCoeff &&
         a.useNormal == b.useNormal && a.perFace == b.perFace;
}

// The mesh prepared for `settings`: the kept preparation when it was made for the same shaping
// settings, else a new one. Only the flat path's limit depends on more than that.
const PreparedMesh& PreparedFor(MeshMapper::State& state, std::size_t m, const MeshMapSettings& settings)
{
  const MeshInput& mesh = state.meshes[m];
  MeshMapper::State::Cached& c = state.cache[m];
  const bool readsUVs = !settings.perFace && ReadsUVs(settings.type) && mesh.uvs != nullptr;
  if (!(c.valid && c.smoothNormals == settings.smoothNormals && c.readsUVs == readsUVs))
  {
    c.valid = false;
    c.prepared = Prepare(mesh, settings);
    c.smoothNormals = settings.smoothNormals;
    c.readsUVs = readsUVs;
    c.faceNormals = c.writtenFaceNormals = false;
    c.boxKnown = false;
    ++c.generation;
    c.valid = true;
  }
  else if (settings.flat && mesh.triangleCount > kMaxMeshVertices / 3)
    Prepare(mesh, settings);  // throws the flat path's message
  const MappingPath path = PathOf(settings);
  if (!c.faceNormals && (path == MappingPath::FaceSides || IsFlat(path)))
  {
    ComputeFaceNormals(c.prepared);
    c.faceNormals = true;
  }
  if (!c.writtenFaceNormals && IsFlat(path))
  {
    ComputeWrittenFaceNormals(c.prepared);
    c.writtenFaceNormals = true;
  }
  return c.prepared;
}
}  // namespace

MeshMapper::MeshMapper(std::vector<MeshInput> meshes) : _State(std::make_unique<State>())
{
  _State->meshes = std::move(meshes);
  _State->cache.resize(_State->meshes.size());
  _State->slots.resize(_State->meshes.size());
  _State->seams.resize(_State->meshes.size());
}
MeshMapper::~MeshMapper() = default;
MeshMapper::MeshMapper(MeshMapper&&) noexcept = default;
MeshMapper& MeshMapper::operator=(MeshMapper&&) noexcept = default;

MeshMapResult MapMeshes(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings)
{
  return MeshMapper(meshes).Map(settings);
}

MeshMapResult MapMeshesCornerByCorner(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings)
{
  MeshMapper mapper(meshes);
  mapper._State->bySlots = false;
  return mapper.Map(settings);
}

MeshMapResult MeshMapper::Map(const MeshMapSettings& settings)
{
  settings.Validate();
  State& state = *_State;
  const std::vector<MeshInput>& meshes = state.meshes;
  struct CallCounter
  {
    std::size_t& calls;
    ~CallCounter() { ++calls; }
  } counter{state.calls};
  std::vector<const PreparedMesh*> preparedMeshes;
  preparedMeshes.reserve(meshes.size());
  for (std::size_t m = 0; m < meshes.size(); ++m)
    preparedMeshes.push_back(&PreparedFor(state, m, settings));
  std::vector<SideSlots>* const slots = state.bySlots ? &state.slots : nullptr;
  std::vector<SeamCache>* const seamCaches = state.bySlots ? &state.seams : nullptr;
  std::vector<unsigned> generations(meshes.size());
  for (std::size_t m = 0; m < meshes.size(); ++m)
    generations[m] = state.cache[m].generation;

  const FitMode fit = settings.EffectiveFit();
  const MappingPath path = PathOf(settings);
  const bool fixSeams = settings.EffectiveFixSeams();
  // 0 asks for one thread per core on calls large enough to gain from them; the chunks of corners
  // (or the ranges of the vertex call) are what the threads share.
  std::size_t elements = 0;
  for (const MeshInput& mesh : meshes)
    elements += PathOf(settings) == MappingPath::Vertex ? mesh.vertexCount : 3 * mesh.triangleCount;
  const std::size_t threads = static_cast<std::size_t>(ThreadsForCall(settings.threads, elements));
  const bool readsUVs = !settings.perFace && ReadsUVs(settings.type);

  // The gizmo: the user's placement, turned to the axis, centred on the box when fitting.
  XelMathTransformation placement = settings.GizmoPlacement();
  const XelMath3x3Matrix turn = GizmoAxisTurn(settings.axis);
  if (fit != FitMode::Off)
  {
    // Mesh by mesh, the first of equal extremes kept, as over all vertices in one sweep.
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t m = 0; m < meshes.size(); ++m)
    {
      MeshMapper::State::Cached& c = state.cache[m];
      if (!c.boxKnown)
        c.KnowBox();
      for (int axis = 0; axis < 3; ++axis)
      {
        low[axis] = std::min(low[axis], c.low[axis]);
        high[axis] = std::max(high[axis], c.high[axis]);
      }
    }
    XelMathVector centre;
    if (low[0] <= high[0])  // nothing mapped: nothing to centre on
      centre = XelMathVector(low[0] / 2 + high[0] / 2, low[1] / 2 + high[1] / 2, low[2] / 2 + high[2] / 2);
    placement = XelCompose(XelMathTransformation(turn, centre), placement);
  }
  else if (settings.axis != GizmoAxis::Z)
    placement = XelCompose(XelMathTransformation(turn, XelMathVector()), placement);

  MeshMapParameters parameters;
  parameters.type = settings.type;
  placement.ToRows(parameters.placement);
  parameters.flipS = settings.flipS;
  parameters.flipT = settings.flipT;
  parameters.rotation = static_cast<float>(XelRadians(settings.rotationDegrees));
  parameters.size = static_cast<float>(settings.size);
  parameters.adaptiveCoeff = settings.adaptiveCoeff;
  parameters.useNormal = settings.useNormal;
  parameters.perFace = settings.perFace;
  // The uv type's placement adds 0.5 to the channel unless its translation takes it back.
  const double uvOffset = readsUVs ? 0.5 : 0.0;
  parameters.scaleS = static_cast<float>(settings.scaleS);
  parameters.scaleT = static_cast<float>(settings.scaleT);
  parameters.translationS = static_cast<float>(settings.translateS + uvOffset);
  parameters.translationT = static_cast<float>(settings.translateT + uvOffset);

  OperatorHolder holder;
  // Whether the fitted run places the measuring run's raw pairs (see RawResults): everywhere but on
  // the per-face paths, whose mesh form places within the call. Placing costs less than mapping
  // where the rule is costly (the corners, the arctangents); on the vertex path of the other types
  // the vector loops map about as fast as they would place, so only a mapper called again (which
  // then keeps the measuring run, and places alone on a change of the texture) keeps them there.
  //
  // With the fit off there is nothing to measure, but the same run serves a mapper whose texture
  // alone changes: once two calls in a row have had the same run's parameters (a texture being
  // tuned rather than a gizmo being dragged), it keeps the run's results and places them alone.
  // Measure: scales 1 and translations 0.5 make the operator write the flipped, turned raw pair
  // (its placement subtracts translation - 0.5 = 0), whose range the fit scales to.
  MeshMapParameters measuring = parameters;
  measuring.scaleS = measuring.scaleT = 1.0f;
  measuring.translationS = measuring.translationT = 0.5f;
  const bool tuning = state.lastMeasuring.valid && SameParameters(state.lastMeasuring.parameters, measuring) &&
                      state.lastMeasuring.path == path && state.lastMeasuring.generations == generations;
  state.lastMeasuring.valid = true;
  state.lastMeasuring.parameters = measuring;
  state.lastMeasuring.path = path;
  state.lastMeasuring.generations = generations;
  const bool costlyRule = path != MappingPath::Vertex || HasLongitudeSeam(settings.type) || state.calls > 0;
  const bool reuseMeasure = (fit != FitMode::Off || tuning) && !IsPerFace(path) && costlyRule;
  std::vector<RawResults>& raw = state.measured.raw;
  // Planar use-normal markers are no coordinates: the placed marker pair is left out of the measure.
  const bool marks = settings.useNormal && settings.type == PlanarMapping && !IsPerFace(path);
  float marker[3] = {0, 0, 0};
  Range range;
  if (fit != FitMode::Off || reuseMeasure)
  {
    if (marks)
    {
      range.marker = marker;
      measuring.Configure(*holder.mapping);
      PlacedMarker(*holder.mapping, marker);
    }
    // The measuring run depends on neither texture scale nor translation: a change of those alone
    // finds it done already.
    State::Measured& measured = state.measured;
    if (measured.valid && SameParameters(measured.measuring, measuring) && measured.path == path &&
        measured.fixSeams == fixSeams && measured.keptRaw == reuseMeasure && measured.generations == generations)
    {
      range.sMin = measured.range[0], range.sMax = measured.range[1];
      range.tMin = measured.range[2], range.tMax = measured.range[3];
    }
    else
    {
      measured.valid = false;
      measured.raw.clear();
      if (reuseMeasure)
        measured.raw.resize(preparedMeshes.size());
      const Run measuringRun{&measuring, path, fixSeams, threads, reuseMeasure ? RawPairs::Keep : RawPairs::Map,
                             &range};
      MapAll(measuringRun, preparedMeshes, holder, generations, slots, seamCaches, &measured.raw);
      measured.measuring = measuring;
      measured.path = path;
      measured.fixSeams = fixSeams;
      measured.keptRaw = reuseMeasure;
      measured.generations = generations;
      measured.range[0] = range.sMin, measured.range[1] = range.sMax;
      measured.range[2] = range.tMin, measured.range[3] = range.tMax;
      measured.valid = true;
    }
  }
  if (fit != FitMode::Off)
  {
    double extentS = range.Empty() ? 0.0 : range.sMax - range.sMin;
    double extentT = range.Empty() ? 0.0 : range.tMax - range.tMin;
    if (fit == FitMode::Aspect)
      extentS = extentT = std::max(extentS, extentT);
    // A side of zero extent keeps scale 1; the fitted scale then takes the user's on top.
    const double scaleS = (extentS > 0.0 ? extentS : 1.0) * double(parameters.scaleS);
    const double scaleT = (extentT > 0.0 ? extentT : 1.0) * double(parameters.scaleT);
    parameters.scaleS = static_cast<float>(scaleS);
    parameters.scaleT = static_cast<float>(scaleT);
    if (parameters.scaleS == 0.0f || !std::isfinite(parameters.scaleS) || parameters.scaleT == 0.0f ||
        !std::isfinite(parameters.scaleT))
      throw MeshSettingsError(parameters.scaleS == 0.0f || !std::isfinite(parameters.scaleS) ? "scale-s" : "scale-t",
                              "the fitted texture scale is beyond the float range (give a scale nearer 1)");
    // s_out = s' / scale - (translation - 0.5): the start of the range goes to 0, then the user's
    // translation moves the fitted texture.
    const double startS = range.Empty() ? 0.0 : range.sMin, startT = range.Empty() ? 0.0 : range.tMin;
    parameters.translationS = static_cast<float>((startS / double(parameters.scaleS) + settings.translateS) + 0.5);
    parameters.translationT = static_cast<float>((startT / double(parameters.scaleT) + settings.translateT) + 0.5);
  }

  const Run fitted{&parameters, path, fixSeams, threads, reuseMeasure ? RawPairs::Place : RawPairs::Map, nullptr};
  std::vector<Pass> passes = MapAll(fitted, preparedMeshes, holder, generations, slots, seamCaches, &raw);
  MeshMapResult result;
  result.parameters = parameters;
  if (marks)
  {
    result.marksVertices = true;
    PlacedMarker(*holder.mapping, marker);
    result.marker[0] = marker[0], result.marker[1] = marker[1];
  }
  result.meshes.reserve(passes.size());
  bool anyVertex = false;
  float sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  for (std::size_t m = 0; m < passes.size(); ++m)
  {
    Pass& pass = passes[m];
    const PreparedMesh& p = *preparedMeshes[m];
    MappedMesh& out = pass.mesh;
    const std::size_t count = pass.prepared.size();
    std::size_t notFinite = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
      const float s = out.textureCoords[2 * k], t = out.textureCoords[2 * k + 1];
      if (!std::isfinite(s) || !std::isfinite(t))
      {
        ++notFinite;
        continue;
      }
      anyVertex = true;
      sMin = std::min(sMin, s), sMax = std::max(sMax, s), tMin = std::min(tMin, t), tMax = std::max(tMax, t);
    }
    // Coordinates beyond the float range (positions near it, scales near 0) are no texture
    // coordinates: say so rather than return them.
    if (notFinite > 0)
      throw MeshInputError(p.input->name, Count(notFinite) + " of " + Count(count) +
                                            " vertices got texture coordinates beyond the float range (positions "
                                            "too large for this mapping and placement)");
    out.sourceVertex.resize(count);
    for (std::size_t k = 0; k < count; ++k)
      out.sourceVertex[k] = p.used[pass.prepared[k]];
    // The written normals: local, the triangle's face normal with flat, else the vertex's own.
    out.normals.resize(3 * count);
    if (IsFlat(path))
    {
      for (std::size_t t = 0; t < p.cornerCount / 3; ++t)
        for (int corner = 0; corner < 3; ++corner)
          std::memcpy(&out.normals[3 * std::size_t(out.triangles[3 * t + corner])], &p.writtenFaceNormals[3 * t],
                      3 * sizeof(float));
    }
    else
    {
      const float* written = p.WrittenNormals();
      for (std::size_t k = 0; k < count; ++k)
        std::memcpy(&out.normals[3 * k], written + 3 * std::size_t(out.sourceVertex[k]), 3 * sizeof(float));
    }
    result.verticesAddedBySplit += pass.split;
    result.verticesAddedBySeamFix += pass.seamCopies;
    result.meshes.push_back(std::move(out));
  }
  if (anyVertex)
  {
    result.sMin = sMin, result.sMax = sMax, result.tMin = tMin, result.tMax = tMax;
  }
  return result;
}
}  // namespace xelrma
