// The mesh path's loops: the face sets of one call in the order the call maps them, their frames
// built in blocks, and the per-vertex loop over the sets' entries. Shared by the operator's mesh
// form and the prepared mesh call. Private to the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>

#include "XelMathTransformation.h"
#include "XelRmaTexturePlacement.h"

namespace xelrma::detail::mesh
{
// The face-set lists of one mesh call, in mapping order: the first run list's runs, the
// triangles, then the second run list's runs. A count of 0 or less is a list of no sets.
struct SetLists
{
  const int* firstRunIndices;
  int nbFirstRuns;
  const int* firstRunLengths;
  const int* triangleIndices;
  int nbTriangles;
  const int* secondRunIndices;
  int nbSecondRuns;
  const int* secondRunLengths;
};

// One face set: its index entries, and the number (in mapping order over the whole call) of its
// first entry, which names the set's writes in a last-writer table.
struct FaceSet
{
  const int* indices;
  int length;  // 0 or less: a set of no entries
  long long firstEntry;
};

// The arrays of one call of the mesh path, which the face sets' entries index (float positions,
// 3 * the vertex number).
struct MeshCallArrays
{
  const float* vertices;
  const float* normals;
  int nbNormals;  // 2 or more: a normal per entry; else normal 0 serves every entry
  float* textureCoords;
  // Whether the output may share memory with the vertices: an entry then reads what an earlier one
  // wrote, and the entries are mapped one at a time in order.
  bool outputMayOverlapVertices;
  // The call's largest entry, when known (-1: not known): the vertex array, and the normal array
  // when there is a normal per entry, then hold the floats up to largestEntry + 2, which lets the
  // vector loops read a vertex's three floats with one wider load wherever the fourth float read
  // is still the array's.
  long long largestEntry = -1;
};

// Everything that is the same for every face set of a call, computed once. The frame of a set is
// that of ComputeProjectionTransformation along the set's normal, oriented by mappingTransfo's
// linear part; the fields after `scaling` are that builder's per-call values, for the vector
// frame builder.
struct MeshJob
{
  XelRmaTexturePlacement placement;
  XelMathTransformation mappingTransfo;
  XelMathTransformation scaling;  // by the size factor about the origin
  // For attempt a (0 to 2) of the builder: the line through point through[a] along along[a] (the
  // columns a and a + 2 of the orientation's inverse), |along[a]|, and origin - through[a].
  double through[3][3];
  double along[3][3];
  double alongNorm[3];
  double toPlane[3][3];
  double tolerance;
};

// The per-call values of a mesh call under these parameters.
MeshJob MeshJobOf(const XelRmaTexturePlacement& placement, const XelMathTransformation& mappingTransfo, float size);

// For each output float (or, when every index entry is a multiple of 3, each output triple), the
// number of the last entry of the call that writes it: a set mapped out of order writes only what
// it writes last, so the output ends as the call in order leaves it.
struct LastWriters
{
  std::unique_ptr<long long[]> entries;  // null when the call has no entries
  int stride = 1;                        // 3: one slot per triple, entry / 3; 1: one slot per float
};

// What one pass over a call's index entries tells: the largest entry, how many entries there are
// and whether all of them are multiples of 3. No entries: largest -1.
struct EntryScan
{
  long long largest = -1;
  long long count = 0;
  bool triples = true;
};
EntryScan ScanEntries(const SetLists& lists);

// Builds `writers` for the call; false (writers left empty) when it cannot be allocated.
bool BuildLastWriters(const SetLists& lists, const EntryScan& scan, LastWriters& writers);

// Calls visit(set) for every face set of the lists in mapping order.
template <typename Visit>
void ForEachFaceSet(const SetLists& lists, Visit visit)
{
  long long entry = 0;
  const auto runs = [&](const int* indices, int nbRuns, const int* lengths) {
    long long start = 0;
    for (int run = 0; run < nbRuns; ++run)
    {
      visit(FaceSet{indices + start, lengths[run], entry});
      if (lengths[run] > 0)
      {
        start += lengths[run];
        entry += lengths[run];
      }
    }
  };
  runs(lists.firstRunIndices, lists.nbFirstRuns, lists.firstRunLengths);
  for (int triangle = 0; triangle < lists.nbTriangles; ++triangle)
  {
    visit(FaceSet{lists.triangleIndices + 3 * static_cast<long long>(triangle), 3, entry});
    entry += 3;
  }
  runs(lists.secondRunIndices, lists.nbSecondRuns, lists.secondRunLengths);
}

// The largest number of sets mapped as one block.
constexpr int kBlockSets = 64;

// The sums of the normals at the entries of each set of a block, one array per component, read in
// lanes of four or eight sets by the vector frame builders.
struct NormalSums
{
  alignas(64) double x[kBlockSets];
  alignas(64) double y[kBlockSets];
  alignas(64) double z[kBlockSets];
};

// The first two rows of the frames of a block of sets (the third, along the set normal, plays no
// part in (s, t)): rows[c][j] is coefficient c (row by row) of set j. The frames' translations
// are zero.
struct FrameRows
{
  alignas(64) double rows[6][kBlockSets];
};

// A vector frame builder: the frames of `count` sets (1 to kBlockSets) of a block from their
// normal sums, each the frame ComputeProjectionTransformation gives the normalized sum under the
// job's orientation (the same bits), into `frames`. It may overwrite the sums past `count` up to
// the next multiple of its lane count.
using VectorFrameBuilder = void (*)(const MeshJob& job, NormalSums& sums, int count, FrameRows& frames);

// A vector mapper of a block whose sets all have `corners` entries (3 or 4, see EqualSetCorners),
// a set in each lane: their normal sums, their frames by `frames`, their corners; with `writers`,
// only the output floats whose last writer an entry is.
using EqualSetsMapper = void (*)(const MeshJob& job, const MeshCallArrays& arrays, const FaceSet* sets, int count,
                                 int corners, VectorFrameBuilder frames, const LastWriters* writers);

// The vector loops of the batched path: the frame builder of every block, and the mapper of the
// blocks of triangles only or of quads only (other blocks map four entries of a set at a time in
// AVX2 registers).
struct VectorMeshLoops
{
  VectorFrameBuilder frames;
  EqualSetsMapper equalSets;
};

// The vector loops compiled in that this processor runs (null where it cannot): four sets to an
// AVX2 register, and eight to an AVX-512 one.
const VectorMeshLoops* Avx2MeshLoops();
const VectorMeshLoops* Avx512MeshLoops();

// The fastest of them that runs here, or null: the frames are then built one at a time.
const VectorMeshLoops* FastestMeshLoops();

// Writes the floats of `triple` at textureCoords + entry whose last writer is entry number `self`.
inline void StoreLastWritten(const float (&triple)[3], float* textureCoords, int entry, long long self,
                             const LastWriters& writers)
{
  float* const out = textureCoords + entry;
  if (writers.stride == 3)
  {
    if (writers.entries[entry / 3] == self)
      for (int c = 0; c < 3; ++c)
        out[c] = triple[c];
  }
  else
    for (int c = 0; c < 3; ++c)
      if (writers.entries[static_cast<long long>(entry) + c] == self)
        out[c] = triple[c];
}

// Whether `scaling` is k times the identity about the origin with k finite: every coefficient off
// the diagonal and every translation component a zero. For a vertex of finite coordinates each
// term 0 * coordinate of its scaled point is then a zero, and ((k*x + 0*y) + 0*z) + 0 is k*x
// but for the sign of a zero result. That sign changes nothing downstream: the frame's rows sum
// their three products and add + 0, and a zero term's sign never decides such a sum (a nonzero
// term decides it, and a sum of zeros plus + 0 is +0), while an infinite or NaN coefficient times
// either zero is the same NaN.
inline bool IsFiniteUniformScaling(const XelMathTransformation& scaling, double& k)
{
  const XelMath3x3Matrix& m = scaling.Linear();
  k = m.GetCoef(0, 0);
  if (!std::isfinite(k) || m.GetCoef(1, 1) != k || m.GetCoef(2, 2) != k)
    return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != c && m.GetCoef(r, c) != 0.0)
        return false;
  const XelMathVector& t = scaling.Translation();
  return t.GetX() == 0.0 && t.GetY() == 0.0 && t.GetZ() == 0.0;
}

// Whether a block runs as MapEqualSets: all its sets have three entries, or all four.
inline int EqualSetCorners(const FaceSet* sets, int count)
{
  const int corners = count > 0 ? sets[0].length : 0;
  if (corners != 3 && corners != 4)
    return 0;
  for (int j = 1; j < count; ++j)
    if (sets[j].length != corners)
      return 0;
  return corners;
}

// Maps `count` (at most kBlockSets) sets in order: the frames of all of them first, then their
// entries set by set, so that an entry named by several sets ends with the last set's result.
// Building the frames ahead reads every set's normals before any of the block's writes: the
// caller passes blocks of one set when the output may overlap the normals. With `writers`, an
// entry writes only the output floats whose last writer it is.
void MapFaceSets(const MeshJob& job, const MeshCallArrays& arrays, const FaceSet* sets, int count,
                 const VectorMeshLoops* loops, const LastWriters* writers);

// The whole call in mapping order: blocks of kBlockSets sets, or of one set when the output
// overlaps the normals that the call reads.
void MapMeshCall(const MeshJob& job, const MeshCallArrays& arrays, const SetLists& lists, const VectorMeshLoops* loops);

// Whether the output floats that the entries up to `largest` address overlap the normals the call
// reads (the per-entry normals up to `largest`, or the one shared normal), or the vertices.
bool OutputOverlapsNormals(const MeshCallArrays& arrays, long long largest);
bool OutputOverlapsVertices(const MeshCallArrays& arrays, long long largest);
}  // namespace xelrma::detail::mesh
