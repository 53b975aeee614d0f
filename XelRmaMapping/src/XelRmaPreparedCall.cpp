// Prepared calls: the per-call values of a vertex-array or mesh call computed once, then ranges of
// the call mapped through the same loops as the single call.

#include "XelRmaPreparedCall.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "XelMathConstants.h"
#include "XelRmaMeshLoops.h"
#include "XelRmaOperatorAccess.h"
#include "XelRmaVertexLoops.h"
#include "XelRmaVertexMappingAvx2.h"

namespace
{
// 0 <= first, 0 <= count, first + count <= total; and the whole call when it cannot be split.
void CheckRange(long long first, long long count, long long total, bool splittable)
{
  // Testing first > total before the subtraction keeps total - first at 0 or more, and comparing
  // count with that remainder avoids first + count, which could overflow. With total 10, the range
  // of 3 from 8 fails because 3 > 2, while the empty range at 10 passes.
  if (first < 0 || count < 0 || first > total || count > total - first)
  {
    // snprintf, not std::to_string: the library exports no instantiation of the standard library's.
    char message[160];
    std::snprintf(message, sizeof message,
                  "XelRmaPreparedCall: the range of %lld elements from %lld lies outside the call's %lld", count, first,
                  total);
    throw std::out_of_range(message);
  }
  // An empty range of a non-empty call is refused here too: first 0 and count 0 do not equal the
  // total. The callers run this check before their own return for count 0, so that case throws
  // instead of doing nothing.
  if (!splittable && !(first == 0 && count == total))
    throw std::logic_error("XelRmaPreparedCall: the output overlaps an input, so the call maps only whole "
                           "(Splittable() is false)");
}

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether [p, p + bytes) and [q, q + otherBytes) share a byte.
bool Overlap(const void* p, std::uintptr_t bytes, const void* q, std::uintptr_t otherBytes)
{
  // The ranges are half-open, so arrays that only touch do not overlap: 12 bytes at 100 and an
  // array at 112 fail the second test, as 112 < 112 is false. An empty range overlaps nothing,
  // whatever its pointer.
  return bytes > 0 && otherBytes > 0 && Address(p) < Address(q) + otherBytes && Address(q) < Address(p) + bytes;
}
}  // namespace

// ---- vertex arrays ----------------------------------------------------------------------------

struct XelRmaPreparedCall::State
{
  int count = 0;
  xelrma::detail::vertex::VertexJob job;
  xelrma::detail::vertex::VertexArrays arrays;
  // Stays true for a call of no vertices, whose only range is empty.
  bool splittable = true;
  // Decided once from the whole call's arrays and passed with every range, so that a range does
  // not choose its loop by its own bounds.
  bool vector = false;
};

XelRmaTaskRunner::~XelRmaTaskRunner() = default;

XelRmaPreparedCall::XelRmaPreparedCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices,
                                       const float* normals, int nbNormals, const float* uvs, int nbUVs,
                                       float* textureCoords)
  : XelRmaPreparedCall(mapping, vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords, nullptr)
{}

XelRmaPreparedCall::XelRmaPreparedCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices,
                                       const float* normals, int nbNormals, const float* uvs, int nbUVs,
                                       float* textureCoords, const XelRmaTaskRunner& tasks)
  : XelRmaPreparedCall(mapping, vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords, &tasks)
{}

// Both public constructors end here; a null `tasks` means that the per-call values are computed
// without a task runner.
XelRmaPreparedCall::XelRmaPreparedCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices,
                                       const float* normals, int nbNormals, const float* uvs, int nbUVs,
                                       float* textureCoords, const XelRmaTaskRunner* tasks)
{
  // Built in a local and moved into _State as the last step, so an exception on the way frees it.
  // It keeps the caller's arrays by address: they have to stay in place until the last Map.
  auto state = std::make_unique<State>();
  state->arrays = xelrma::detail::vertex::VertexArrays{vertices,     std::max(0, nbVertices), normals, nbNormals, uvs,
                                                       textureCoords};
  // The clamped count: a negative nbVertices becomes 0 and takes the branch of the empty call
  // below.
  state->count = state->arrays.nbVertices;
  if (state->count > 0)
  {
    // The job comes first because both tests below depend on it as well as on the arrays.
    state->job = XelRmaOperatorAccess::VertexJobOf(mapping, normals, nbVertices, nbNormals, nbUVs, tasks);
    state->splittable = xelrma::detail::vertex::InputsApartFromOutput(state->job, state->arrays);
    state->vector = xelrma::detail::vertex::VectorLoopFits(state->job, state->arrays);
  }
  else
  {
    // A call of no vertices still answers Sides: the per-call values with one stand-in normal (read
    // by the signed planar type only).
    const float standIn[3] = {0.0f, 0.0f, 1.0f};
    state->job = XelRmaOperatorAccess::VertexJobOf(mapping, standIn, 0, 1, 0);
  }
  _State = std::move(state);
}

// The destructor and the moves are defined here, where State is a complete type, which deleting it
// requires. A moved-from call holds no State, so it can only be destroyed or assigned to: even
// Count() would dereference null.
XelRmaPreparedCall::~XelRmaPreparedCall() = default;
XelRmaPreparedCall::XelRmaPreparedCall(XelRmaPreparedCall&&) noexcept = default;
XelRmaPreparedCall& XelRmaPreparedCall::operator=(XelRmaPreparedCall&&) noexcept = default;

int XelRmaPreparedCall::Count() const { return _State->count; }
bool XelRmaPreparedCall::Splittable() const { return _State->splittable; }

void XelRmaPreparedCall::Map(int first, int count) const
{
  const State& s = *_State;
  CheckRange(first, count, s.count, s.splittable);
  if (count == 0)
    return;
  // RangeOf narrows the call's arrays to the range, while the job stays that of the whole call.
  // Values taken from all the normals are thus the same for every range.
  xelrma::detail::vertex::MapVertexRange(s.job, xelrma::detail::vertex::RangeOf(s.arrays, first, count), s.vector);
}

void XelRmaPreparedCall::Map() const { Map(0, _State->count); }

void XelRmaPreparedCall::MapRaw(int first, int count) const
{
  const State& s = *_State;
  CheckRange(first, count, s.count, s.splittable);
  if (count == 0)
    return;
  // The flag is set on a copy: the State is shared by all calls on this object, and a Map running
  // on another thread must not see it change. Place turns such raw triples into texture
  // coordinates with the same job.
  xelrma::detail::vertex::VertexJob raw = s.job;
  raw.raw = true;
  xelrma::detail::vertex::MapVertexRange(raw, xelrma::detail::vertex::RangeOf(s.arrays, first, count), s.vector);
}

void XelRmaPreparedCall::LongitudeSides(const float* vertices, int count, unsigned char* sides) const
{
  const State& s = *_State;
  // The counter is a long long so that 3 * k cannot overflow an int, which it would from k =
  // 715827883.
  for (long long k = 0; k < count; ++k)
  {
    const xelrma::detail::vertex::Float3 p = xelrma::detail::vertex::MappedPoint(s.job.mappingTransfo,
                                                                                 vertices + 3 * k);
    // A point on the axis has no longitude, so it belongs to neither side and gets 0.
    if (!xelrma::detail::vertex::OffAxis(p.x, p.y))
    {
      sides[k] = 0;
      continue;
    }
    // At y = 0 with x < 0 the longitude is at its jump between +pi and -pi, and the sign of the
    // zero picks the side, as in atan2. So (-1, +0) gives 1, (-1, -0) gives 2, and (1, 0) gives 0,
    // being away from the jump. The two conditions exclude each other, so the result is never 3.
    const bool above = p.y > 0.0f || (p.y == 0.0f && !std::signbit(p.y) && p.x < 0.0f);
    const bool below = p.y < 0.0f || (p.y == 0.0f && std::signbit(p.y) && p.x < 0.0f);
    sides[k] = static_cast<unsigned char>((above ? 1 : 0) | (below ? 2 : 0));
  }
}

void XelRmaPreparedCall::Longitudes(const float* vertices, int count, float* longitudes, float* radii) const
{
  const State& s = *_State;
  for (long long k = 0; k < count; ++k)
  {
    const xelrma::detail::vertex::Float3 p = xelrma::detail::vertex::MappedPoint(s.job.mappingTransfo,
                                                                                 vertices + 3 * k);
    if (!xelrma::detail::vertex::OffAxis(p.x, p.y))
    {
      // NaN marks a point without a longitude; callers have to test for it before comparing, since
      // every ordered comparison with it is false.
      longitudes[k] = std::nanf("");
      radii[k] = 0.0f;
      continue;
    }
    longitudes[k] = xelrma::detail::vertex::Longitude(p.x, p.y);
    // The sphere's radius takes z into account; for every other type the radius is the distance
    // from the axis, so z has no effect.
    radii[k] = s.job.type == SphericalMapping
                 ? xelrma::detail::vertex::SphereRadius(p.x, p.y, p.z)
                 : xelrma::detail::vertex::SquareRoot(xelrma::detail::vertex::SquaredAxisDistance(p.x, p.y));
  }
}

// Moves each pair by one full turn, an arc of 2 pi times its radius, flipped, rotated and divided
// as the placement says. With radius 1, no flip, cosine 1, sine 0 and divisorS 2, s grows by
// 3.14159 and t is unchanged.
void XelRmaPreparedCall::TurnPairs(const float* st, const float* radii, int count, float* out) const
{
  const XelRmaTexturePlacement& p = _State->job.placement;
  const double flip = p.flipS ? -1.0 : 1.0;
  for (long long k = 0; k < count; ++k)
  {
    const double turn = flip * (XelTWOPI * double(radii[k]));
    // The sum is formed in double and rounded to float once. Both results are computed before
    // either is stored, so `out` may be the same array as `st`.
    const float s = static_cast<float>(double(st[2 * k]) + double(p.cosRotation) * turn / double(p.divisorS));
    const float t = static_cast<float>(double(st[2 * k + 1]) + double(p.sinRotation) * turn / double(p.divisorT));
    out[2 * k] = s;
    out[2 * k + 1] = t;
  }
}

void XelRmaPreparedCall::Place(const float* raw, int count, float* textureCoords) const
{
  // Takes the triples as MapRaw leaves them, using the unmodified job, whose raw flag was only set
  // on MapRaw's copy.
  xelrma::detail::vertex::PlaceRawTriples(_State->job, raw, count, textureCoords);
}

static_assert(XelRmaPreparedCall::kMaxSides == xelrma::detail::vertex::kCubeSides &&
                int(xelrma::detail::vertex::kCylinderSides) <= int(xelrma::detail::vertex::kCubeSides),
              "kMaxSides is the most sides a type has");

int XelRmaPreparedCall::SideCount() const
{
  switch (_State->job.type)
  {
  case CubicMapping:
    return xelrma::detail::vertex::kCubeSides;
  case CylindricalMapping:
    return xelrma::detail::vertex::kCylinderSides;
  // Every other type counts as a single side.
  default:
    return 1;
  }
}

void XelRmaPreparedCall::Sides(const float* normals, int count, unsigned char* sides) const
{
  // Needs the job alone, which is why the constructor fills it even for a call of no vertices.
  xelrma::detail::vertex::SidesOfNormals(_State->job, normals, count, sides);
}

// ---- meshes -----------------------------------------------------------------------------------

struct XelRmaPreparedMeshCall::State
{
  xelrma::detail::mesh::MeshJob job;
  xelrma::detail::mesh::MeshCallArrays arrays;
  xelrma::detail::mesh::SetLists lists;
  const xelrma::detail::mesh::VectorMeshLoops* loops;
  // Clamped to 0 or more by the constructor, so their sum is the number of face sets, including
  // runs that hold no entries.
  long long firstSets = 0, triangles = 0, secondSets = 0;
  // For run r of each list: the offset of its entries in the list's index array, which is also
  // its first entry's number within the list.
  std::unique_ptr<long long[]> firstStarts, secondStarts;
  long long firstEntries = 0;  // the entries of the first list: the triangles' entries come after
  bool splittable = true;
  // Filled only when the call passes the overlap and size tests, and read only when Map takes part
  // of the call.
  xelrma::detail::mesh::LastWriters writers;

  long long Count() const { return firstSets + triangles + secondSets; }

  // Face set `index` in mapping order.
  xelrma::detail::mesh::FaceSet Set(long long index) const
  {
    // Expects 0 <= index < Count(). Each list's count is subtracted in turn: with first runs of 4
    // and 3 entries and 5 triangles, index 3 becomes triangle 1, whose indices start at 3 and
    // whose first entry is number 7 + 3 = 10 in the call.
    if (index < firstSets)
    {
      const long long start = firstStarts[index];
      return xelrma::detail::mesh::FaceSet{lists.firstRunIndices + start, lists.firstRunLengths[index], start};
    }
    index -= firstSets;
    if (index < triangles)
      return xelrma::detail::mesh::FaceSet{lists.triangleIndices + 3 * index, 3, firstEntries + 3 * index};
    index -= triangles;
    // `start` counts within the second list alone; the entry number adds what precedes it, 7 + 15
    // = 22 in the same example.
    const long long start = secondStarts[index];
    return xelrma::detail::mesh::FaceSet{lists.secondRunIndices + start, lists.secondRunLengths[index],
                                         firstEntries + 3 * triangles + start};
  }
};

namespace
{
// The offsets of the runs in their index array (a run of length 0 or less takes no entries), and
// their total.
long long RunStarts(const int* lengths, int nbRuns, std::unique_ptr<long long[]>& starts)
{
  long long start = 0;
  // The clamp keeps a negative run count from becoming a huge unsigned size; the loop below then
  // does not run and the total is 0.
  starts.reset(new long long[static_cast<std::size_t>(std::max(0, nbRuns))]);
  for (int run = 0; run < nbRuns; ++run)
  {
    // Stored before the length is added: lengths 4, 0, 3 give the starts 0, 4, 4 and the total 7.
    starts[static_cast<std::size_t>(run)] = start;
    if (lengths[run] > 0)
      start += lengths[run];
  }
  return start;
}
}  // namespace

// The vertex count is left unnamed because it is not used: the extent of the arrays comes from the
// largest entry found in the index lists.
XelRmaPreparedMeshCall::XelRmaPreparedMeshCall(const XelRmaMappingOperator& mapping, const float* vertices, int,
                                               const float* normals, int nbNormals, const int* triangleIndices,
                                               int nbTriangles, const int* firstRunIndices, int nbFirstRuns,
                                               const int* firstRunLengths, const int* secondRunIndices,
                                               int nbSecondRuns, const int* secondRunLengths, float* textureCoords)
{
  auto state = std::make_unique<State>();
  State& s = *state;
  s.job = XelRmaOperatorAccess::MeshJobOf(mapping);
  s.arrays = xelrma::detail::mesh::MeshCallArrays{vertices, normals, nbNormals, textureCoords, true};
  s.lists = xelrma::detail::mesh::SetLists{firstRunIndices, nbFirstRuns,      firstRunLengths, triangleIndices,
                                           nbTriangles,     secondRunIndices, nbSecondRuns,    secondRunLengths};
  s.loops = xelrma::detail::mesh::FastestMeshLoops();
  s.firstSets = std::max(0, nbFirstRuns);
  s.triangles = std::max(0, nbTriangles);
  s.secondSets = std::max(0, nbSecondRuns);
  s.firstEntries = RunStarts(firstRunLengths, nbFirstRuns, s.firstStarts);
  const long long secondEntries = RunStarts(secondRunLengths, nbSecondRuns, s.secondStarts);

  const xelrma::detail::mesh::EntryScan scan = xelrma::detail::mesh::ScanEntries(s.lists);
  // The arrays hold the floats up to the largest entry's: the loops may read a vertex with one wide load.
  s.arrays.largestEntry = scan.largest;
  // With no entry there is nothing to read or write: splittable keeps its default and the writers
  // stay unbuilt.
  if (scan.largest >= 0)
  {
    // Every array the sets read must lie apart from the output floats they write: a set mapped on
    // another thread, or out of order, would otherwise read what a later (or earlier) set wrote.
    const std::uintptr_t floats = sizeof(float) * static_cast<std::uintptr_t>(scan.largest + 3);
    // `floats` is a size in bytes. Entries are offsets in floats, so a largest entry of 9 means 12
    // floats, or 48 bytes. With at most one normal only 3 floats are read; otherwise the normals
    // reach as far as the vertices.
    const std::uintptr_t normalBytes = nbNormals <= 1 ? 3 * sizeof(float) : floats;
    const auto ints = [](long long count) { return sizeof(int) * static_cast<std::uintptr_t>(std::max(0LL, count)); };
    const bool apart = !Overlap(textureCoords, floats, vertices, floats) &&
                       !Overlap(textureCoords, floats, normals, normalBytes) &&
                       !Overlap(textureCoords, floats, triangleIndices, ints(3 * s.triangles)) &&
                       !Overlap(textureCoords, floats, firstRunIndices, ints(s.firstEntries)) &&
                       !Overlap(textureCoords, floats, firstRunLengths, ints(s.firstSets)) &&
                       !Overlap(textureCoords, floats, secondRunIndices, ints(secondEntries)) &&
                       !Overlap(textureCoords, floats, secondRunLengths, ints(s.secondSets));
    // A table much larger than the call's entries (entries spread over a large, mostly untouched
    // output) costs more than the threads win: such a call maps whole.
    const long long tableFloats = scan.largest + 3;
    // At most 24 floats per entry, plus 3: a single triangle (3 entries) passes up to 75 floats,
    // so up to a largest entry of 72.
    const bool compact = tableFloats <= 24 * scan.count + 3;
    // The short circuit builds the table only when both tests pass; when the build itself returns
    // false, the call maps only whole.
    s.splittable = apart && compact && xelrma::detail::mesh::BuildLastWriters(s.lists, scan, s.writers);
    // Also set when the arrays lie apart but the call was refused for its size or its table, which
    // is merely the cautious answer.
    s.arrays.outputMayOverlapVertices = !s.splittable;
  }
  _State = std::move(state);
}

XelRmaPreparedMeshCall::~XelRmaPreparedMeshCall() = default;
XelRmaPreparedMeshCall::XelRmaPreparedMeshCall(XelRmaPreparedMeshCall&&) noexcept = default;
XelRmaPreparedMeshCall& XelRmaPreparedMeshCall::operator=(XelRmaPreparedMeshCall&&) noexcept = default;

long long XelRmaPreparedMeshCall::Count() const { return _State->Count(); }
bool XelRmaPreparedMeshCall::Splittable() const { return _State->splittable; }

void XelRmaPreparedMeshCall::Map(long long first, long long count) const
{
  const State& s = *_State;
  CheckRange(first, count, s.Count(), s.splittable);
  if (count == 0)
    return;
  if (first == 0 && count == s.Count())
  {
    // The whole call in order: the single call's own pass, no last-writer tests needed.
    xelrma::detail::mesh::MapMeshCall(s.job, s.arrays, s.lists, s.loops);
    return;
  }
  // Sets are gathered in a fixed block on the stack, so mapping a range allocates nothing here and
  // threads share no buffer.
  xelrma::detail::mesh::FaceSet block[xelrma::detail::mesh::kBlockSets];
  int pending = 0;
  for (long long index = first; index < first + count; ++index)
  {
    const xelrma::detail::mesh::FaceSet set = s.Set(index);
    if (set.length <= 0)
      continue;  // no normal, no vertex
    block[pending++] = set;
    if (pending == xelrma::detail::mesh::kBlockSets)
    {
      // The writers let a set tell whether a later one in mapping order also writes a vertex, so
      // the result does not depend on which range runs first.
      xelrma::detail::mesh::MapFaceSets(s.job, s.arrays, block, pending, s.loops, &s.writers);
      pending = 0;
    }
  }
  // The last block is usually partly filled and has to be mapped here, or its sets would be lost.
  if (pending > 0)
    xelrma::detail::mesh::MapFaceSets(s.job, s.arrays, block, pending, s.loops, &s.writers);
}

void XelRmaPreparedMeshCall::Map() const { Map(0, Count()); }

// Reports the choice of the vertex loops; the mesh calls take theirs from FastestMeshLoops.
const char* XelRmaInstructionSet() { return xelrma::detail::vertex::RunningLoopName(); }
