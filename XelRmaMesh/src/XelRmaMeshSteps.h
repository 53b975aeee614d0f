// The steps of MapMeshes, shared by the files that make it up: the preparation of a mesh
// (XelRmaMeshPreparation.cpp), the operator's passes over the vertices, corners and slots
// (XelRmaMeshCorners.cpp), the seam fix (XelRmaMeshSeams.cpp), the fit (XelRmaMeshFit.cpp) and the
// mapper's caches (XelRmaMeshCaches.cpp). Private to the mesh library.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "XelMath3x3Matrix.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMesh.h"
#include "XelRmaMeshMemo.h"

class XelRmaPreparedCall;

namespace xelrma::meshmap
{
inline constexpr std::uint32_t kNone = 0xffffffffu;
// Triangles mapped per operator call on the corner path: small enough to keep the corner arrays
// in the cache, large enough that the call's overhead does not count.
inline constexpr std::size_t kCornerChunk = 1u << 15;

// Holds an operator for one call of MapMeshes; operators are released, not deleted.
struct OperatorHolder
{
  XelRmaMappingOperator* mapping = new XelRmaMappingOperator();
  OperatorHolder() = default;
  OperatorHolder(const OperatorHolder&) = delete;
  OperatorHolder& operator=(const OperatorHolder&) = delete;
  ~OperatorHolder() { mapping->Release(); }
};

inline std::string Count(std::size_t n) { return std::to_string(n); }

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
  // The side chosen per triangle on the sides-face path, when the call knows them already (the
  // speckle join): set for one call, else null.
  const unsigned char* faceSides = nullptr;
  // With them, per prepared vertex a bit per side of its valid triangles.
  const unsigned char* vertexSides = nullptr;
  // Local face normal per triangle, the normals that flat writes; found once a flat path needs them.
  std::vector<float> writtenFaceNormals;
  const std::uint32_t* triangles = nullptr;
  std::size_t cornerCount = 0;
  // Per prepared vertex, 1 for a pole of the call's wrap (a vertex on the gizmo's axis, see
  // FindPoles); null when the call has no pole rule or the mesh no pole. Set for one call.
  const unsigned char* poles = nullptr;

  std::size_t VertexCount() const { return used.size(); }
  const float* WrittenNormals() const { return smoothNormals.empty() ? input->normals : smoothNormals.data(); }
};

// How a mesh goes through the operator.
enum class MappingPath
{
  Vertex,      // one call over the prepared vertices
  FaceSides,   // every corner with its triangle's face normal, vertices split where they disagree
  PerFace,     // every triangle a face set of the mesh path
  Flat,        // every corner its own vertex, with its triangle's face normal
  PerFaceFlat  // both: each face set projected along its face normal, every corner its own vertex
};

inline bool IsPerFace(MappingPath path) { return path == MappingPath::PerFace || path == MappingPath::PerFaceFlat; }
inline bool IsFlat(MappingPath path) { return path == MappingPath::Flat || path == MappingPath::PerFaceFlat; }

// The path the settings take.
MappingPath PathOf(const MeshMapSettings& settings);

// One mesh's result before the local normals are filled in, with what the seam fix needs.
struct Pass
{
  MappedMesh mesh;
  std::vector<std::uint32_t> prepared;  // output vertex -> prepared vertex
  std::size_t split = 0;
  std::size_t seamCopies = 0;
  std::size_t poleCopies = 0;
};

inline std::uint32_t Bits(float value)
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

// One chunk of triangles on the corner path: their corners gathered and mapped.
struct CornerChunk
{
  std::size_t first = 0, count = 0;  // triangles
  std::vector<float> positions, normals, uvs, st;
  std::vector<int> entries;
};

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

// What the side slots and the seam fix are found for, beside the mesh: the type, the gizmo
// placement (12 doubles, compared as bits) and the preparation of the mesh (its generation). The
// texture placement plays no part in either.
struct GizmoKey
{
  int type = -1;
  std::uint64_t placement[12] = {};
  unsigned generation = 0;
  int islands = 0;  // the smallest island the side choice keeps (min-island), 0 for none

  GizmoKey() = default;
  GizmoKey(int mappingType, const double* gizmo, unsigned preparation, int minIsland = 0)
    : type(mappingType), generation(preparation), islands(minIsland)
  {
    std::memcpy(placement, gizmo, sizeof placement);
  }
  bool operator==(const GizmoKey& other) const
  {
    return type == other.type && generation == other.generation && islands == other.islands &&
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
  std::vector<std::uint32_t> cornerSlot;   // per corner
  std::vector<std::uint32_t> slotVertex;   // per slot: its prepared vertex
  std::vector<std::uint32_t> firstSlot;    // per prepared vertex and one past the last: its first slot
  std::vector<std::uint32_t> firstCorner;  // per slot: the first corner that selected it
  std::vector<float> positions, normals;   // 3 per slot: the world position, the normal it is mapped with
  // The last numbering (NumberCorners): per slot its output vertex, the triangles in output
  // vertices, per output vertex its prepared vertex.
  bool numbered = false;
  std::vector<std::uint32_t> output, triangles, prepared;
  std::size_t Count() const { return slotVertex.size(); }
};

// The least and greatest of each of the first C floats of the elements at `data` (`count` of them,
// `stride` floats apart) that keep(element) keeps, into low[c] and high[c], and how many it kept:
// what a sweep in element order with std::min and std::max finds, which of equal values keeps the
// first (so that -0 and +0 stay apart). Kept values are finite. Four sweeps run side by side over
// interleaved elements, with no branch per element; where an extreme comes out zero, the elements
// are read again for the sign of the first kept zero, which is the sweep's (before it no kept
// value is below, or above, zero). Nothing kept leaves +inf and -inf.
template <int C, typename Keep>
inline std::size_t SweepExtremes(const float* data, std::size_t count, std::size_t stride, const Keep& keep, float* low,
                                 float* high)
{
  constexpr int kSweeps = 4;
  float lo[kSweeps][C], hi[kSweeps][C];
  std::size_t kept[kSweeps] = {};
  for (int j = 0; j < kSweeps; ++j)
    for (int c = 0; c < C; ++c)
      lo[j][c] = INFINITY, hi[j][c] = -INFINITY;
  const auto take = [&](int j, const float* e) {
    const bool ok = keep(e);
    kept[j] += ok ? 1 : 0;
    for (int c = 0; c < C; ++c)
    {
      const float below = ok ? e[c] : INFINITY, above = ok ? e[c] : -INFINITY;
      lo[j][c] = below < lo[j][c] ? below : lo[j][c];
      hi[j][c] = hi[j][c] < above ? above : hi[j][c];
    }
  };
  std::size_t i = 0;
  for (; i + kSweeps <= count; i += kSweeps)
    for (int j = 0; j < kSweeps; ++j)
      take(j, data + (i + j) * stride);
  for (; i < count; ++i)
    take(0, data + i * stride);
  std::size_t total = 0;
  for (int j = 0; j < kSweeps; ++j)
    total += kept[j];
  for (int c = 0; c < C; ++c)
  {
    low[c] = lo[0][c], high[c] = hi[0][c];
    for (int j = 1; j < kSweeps; ++j)
      low[c] = std::min(low[c], lo[j][c]), high[c] = std::max(high[c], hi[j][c]);
    if (low[c] == 0.0f || high[c] == 0.0f)
      for (std::size_t k = 0; k < count; ++k)
      {
        const float* e = data + k * stride;
        if (e[c] == 0.0f && keep(e))
        {
          low[c] = low[c] == 0.0f ? e[c] : low[c];
          high[c] = high[c] == 0.0f ? e[c] : high[c];
          break;
        }
      }
  }
  return total;
}

// The (s, t) range that the fit measures: finite pairs other than the use-normal marker.
struct Range
{
  double sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  const float* marker = nullptr;  // the operator's marker pair, when planar marks vertices
  bool Empty() const { return !(sMin <= sMax); }
  bool Measures(float s, float t) const
  {
    return std::isfinite(s) && std::isfinite(t) &&
           !(marker != nullptr && Bits(s) == Bits(marker[0]) && Bits(t) == Bits(marker[1]));
  }
  void Add(float s, float t)
  {
    if (!Measures(s, t))
      return;
    sMin = std::min(sMin, double(s));
    sMax = std::max(sMax, double(s));
    tMin = std::min(tMin, double(t));
    tMax = std::max(tMax, double(t));
  }
  // Add for `count` pairs `stride` floats apart, in order.
  void AddAll(const float* st, std::size_t count, std::size_t stride)
  {
    float low[2], high[2];
    if (SweepExtremes<2>(
          st, count, stride, [this](const float* e) { return Measures(e[0], e[1]); }, low, high) == 0)
      return;
    sMin = std::min(sMin, double(low[0]));
    sMax = std::max(sMax, double(high[0]));
    tMin = std::min(tMin, double(low[1]));
    tMax = std::max(tMax, double(high[1]));
  }
};

// What a seam fix is found for: the gizmo, the path, and the triangles and vertices it was given.
struct SeamFixKey
{
  GizmoKey gizmo;
  MappingPath path = MappingPath::Vertex;
  std::vector<std::uint32_t> triangles, prepared;
};

// The same, as a pass holds it now (compared without copying the pass's arrays).
struct SeamFixProbe
{
  const GizmoKey& gizmo;
  MappingPath path;
  const std::vector<std::uint32_t>& triangles;
  const std::vector<std::uint32_t>& prepared;
};

inline bool operator==(const SeamFixKey& key, const SeamFixProbe& probe)
{
  return key.gizmo == probe.gizmo && key.path == probe.path && key.triangles == probe.triangles &&
         key.prepared == probe.prepared;
}
inline bool operator==(const SeamFixKey& a, const SeamFixKey& b)
{
  return a == SeamFixProbe{b.gizmo, b.path, b.triangles, b.prepared};
}

// The seam fix's outcome for one mesh: which corners took copies across the wrap depends on the
// positions, the normals and the gizmo, not on the texture placement. A mapper keeps it, and on a
// change of the texture alone only moves the copies' pairs again.
struct SeamFix
{
  // Triangles, output vertex -> prepared vertex, and output vertex -> where its pair comes from
  // (below the count of the vertices the fix was given a vertex as it was, else copy k - that
  // count).
  std::vector<std::uint32_t> triangles, prepared, from;
  std::vector<std::uint32_t> copiedFrom;
  std::vector<float> copyRadius;
  std::size_t copies = 0;
};
using SeamMemo = Memo<SeamFixKey, SeamFix>;
using SlotMemo = Memo<GizmoKey, SideSlots>;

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
  // The last run of a call whose caches are forgotten after it (MapMeshes): it takes the kept
  // numbering and raw pairs into its result instead of copying them.
  bool last = false;
  // Whether the caches are dropped after the call (MapMeshes on meshes too large to keep them for
  // the next): each run frees what no later run reads once it has used it.
  bool release = false;
  int islands = 0;  // the min-island the face normals were joined with (sides face), 0 for none
};

// Joins the speckles of the side choice per face (cubic, cylindrical): an island (triangles that
// picked the same side, joined by shared edges) of fewer than `minIsland` triangles, every one of
// whose face normals lies near a side boundary (its two largest components in the gizmo's frame,
// `toGizmo` the linear part of the mapping, within kIslandBand of each other), takes the side of
// the neighbouring island with which it shares the longest boundary (world edge lengths; ties to
// the lower side number), among the islands that keep theirs; passes until nothing changes. The
// result depends on the triangles as a set, not on their order. Writes into `faceNormals` the
// prepared face normals with each moved triangle's replaced by one of its new side (a side's pair
// depends on the side alone, so any of them gives the same bits); returns whether any moved.
// Writes into `faceSides` the side of every triangle after the join (of a degenerate one, the side of
// its face normal) and into `vertexSides` per vertex a bit per side of its valid triangles; the
// sides are chosen on `threads` threads; `faceNormals` is left empty when nothing moved, the sides
// when minIsland is 1 or less. `buffers` are its working arrays, kept by the caller across calls.
inline constexpr double kIslandBand = 0.1;
struct SpeckleBuffers
{
  std::vector<unsigned char> near;
  std::vector<std::uint32_t> island, stamp, seen, wanted, donor, root, members, reached, seeds, head, next;
};
bool JoinSpeckles(const XelRmaPreparedCall& sides, const XelMath3x3Matrix& toGizmo, const PreparedMesh& p,
                  int minIsland, std::size_t threads, SpeckleBuffers& buffers, std::vector<unsigned char>& faceSides,
                  std::vector<unsigned char>& vertexSides, std::vector<float>& faceNormals);
// The same sides by the rule's own reading: every edge of the mesh sorted, every island labelled in
// every pass (the reference the mesh library's tests hold JoinSpeckles to).
// How far each side is from being a unit normal's choice (`n` seen through `toGizmo`): per side, the
// largest component less the side's own, over the length (0 for the side it picks, above the band
// for a side it could not be near); a side of no direction (the cube's "none"), and every side of
// a zero or non-finite normal, is infinitely far. `count` is the call's SideCount: 7 for the
// cube's faces +x, -x, +y, -y, +z, -z, none; 3 for the cylinder's caps +z, -z and its side.
std::array<double, 7> SideGaps(const XelMath3x3Matrix& toGizmo, const float* n, int count);
// Whether two of those gaps lie within kIslandBand (the normal nearly faces two sides): the same
// answer, found without the divisions where it is clear.
bool NearTwoSides(const XelMath3x3Matrix& toGizmo, const float* n, int count);
bool JoinSpecklesEdgeByEdge(const XelRmaPreparedCall& sides, const XelMath3x3Matrix& toGizmo, const PreparedMesh& p,
                            int minIsland, std::vector<float>& faceNormals);

// The mesh made ready for the operator (checks, used vertices, world space, normals); throws
// MeshInputError.
PreparedMesh Prepare(const MeshInput& mesh, const MeshMapSettings& settings);
// The world face normals of the triangles (and whether each is not degenerate), on `threads`
// threads, and the local ones that flat writes.
void ComputeFaceNormals(PreparedMesh& p, std::size_t threads);
void ComputeWrittenFaceNormals(PreparedMesh& p);

// Renumbers the output vertices that the triangles use, in their order, and drops the others (a
// vertex whose every triangle took its copy across the seam); `origin`, when given, is renumbered
// along.
void DropUnusedVertices(Pass& pass, std::vector<std::uint32_t>* origin = nullptr);

// The seam fix of one mesh's pass (see SeamFix); `memo`, when given, keeps it across calls.
void FixSeams(const XelRmaMappingOperator& mapping, const XelRmaPreparedCall& placing, const PreparedMesh& p,
              MappingPath path, const GizmoKey& gizmo, SeamMemo* memo, Pass& pass);

// Marks in `poles` (one per prepared vertex of `p`) the vertices within `tolerance` of the axis of
// the gizmo `placement` (its z axis in world space); returns how many. A singular axis marks none.
std::size_t FindPoles(const PreparedMesh& p, const XelMathTransformation& placement, double tolerance,
                      std::vector<unsigned char>& poles);

// The pole rule of one mesh's pass, after the seam fix: every corner of a pole vertex (p.poles) gets
// a vertex of its own whose s is the mean of its triangle's other corners' s (taken in the raw
// frame through `placing`'s placement, so that the pole's raw t stays), the pole's own vertices
// dropped when no triangle keeps them. A triangle whose corners are all poles keeps them as they
// are. Counts the copies in pass.poleCopies.
void FixPoles(const XelRmaPreparedCall& placing, const PreparedMesh& p, Pass& pass);

// Maps every mesh in `run`; a measuring run only adds their pairs to its range. `raw` holds the raw
// pairs, one entry per mesh, that the run keeps or places. With `slots` (one per mesh) the
// sides-face path maps slots, built on first use; with `seams` (one per mesh) the seam fixes are
// kept across calls. `generations` counts each mesh's preparations, so that neither is taken from
// an earlier preparation.
std::vector<Pass> MapAll(const Run& run, const std::vector<PreparedMesh*>& prepared, OperatorHolder& holder,
                         const std::vector<unsigned>& generations, std::vector<SlotMemo>* slots,
                         std::vector<SeamMemo>* seams, std::vector<RawResults>* raw);
}  // namespace xelrma::meshmap
