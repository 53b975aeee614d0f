// The mesh path: every triangle and every index run is a face set, projected along the normalized
// sum of its own normals and placed without the mirror step. Index entries are float positions
// (3 * the vertex number), shared by the vertex, normal and output arrays.
//
// The operator's mesh form computes once what every set shares (the placement, the size scaling,
// the orientation's inverse and the builder's lines), builds the frames of a block of sets ahead
// (eight at a time in AVX-512 registers or four in AVX2 registers where the processor has them),
// then maps the block's entries set by set. The per-set function below, which rebuilds all of it
// for every set, is the reference that the differential test holds the batched path to.

#include <algorithm>
#include <cstdint>
#include <new>

#include "XelMathPoint.h"
#include "XelRmaLoopChoice.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMeshFramesAvx2.h"
#include "XelRmaMeshFramesAvx512.h"
#include "XelRmaMeshLoops.h"
#include "XelRmaOperatorAccess.h"
#include "XelRmaProjection.h"
#include "XelRmaTexturePlacement.h"
#include "XelRmaVertexMappingAvx512.h"
#include "XelTolerance.h"

void XelRmaMappingOperator::ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals,
                                                      int nbNormals, const int* triangleIndices, int nbTriangles,
                                                      const int* firstRunIndices, int nbFirstRuns,
                                                      const int* firstRunLengths, const int* secondRunIndices,
                                                      int nbSecondRuns, const int* secondRunLengths, const float* uvs,
                                                      int nbUVs, float* textureCoords, const XelBaseUnknown*) const
{
  // Virtual dispatch on purpose: a subclass that overrides the 15-parameter form receives these calls.
  this->ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals, triangleIndices, nbTriangles,
                                  firstRunIndices, nbFirstRuns, firstRunLengths, secondRunIndices, nbSecondRuns,
                                  secondRunLengths, uvs, nbUVs, textureCoords);
}

void XelRmaMappingOperator::ComputeTextureCoordinates(const float* vertices, int, const float* normals, int nbNormals,
                                                      const int* triangleIndices, int nbTriangles,
                                                      const int* firstRunIndices, int nbFirstRuns,
                                                      const int* firstRunLengths, const int* secondRunIndices,
                                                      int nbSecondRuns, const int* secondRunLengths, const float*, int,
                                                      float* textureCoords) const
{
  const xelrma::detail::mesh::SetLists lists{firstRunIndices, nbFirstRuns,      firstRunLengths, triangleIndices,
                                             nbTriangles,     secondRunIndices, nbSecondRuns,    secondRunLengths};
  const xelrma::detail::mesh::MeshCallArrays arrays{vertices, normals, nbNormals, textureCoords, true};
  xelrma::detail::mesh::MapMeshCall(XelRmaOperatorAccess::MeshJobOf(*this), arrays, lists,
                                    xelrma::detail::mesh::FastestMeshLoops());
}

void XelRmaMappingOperator::ComputeTextureCoordinatesOfASet(const float* vertices, int, const float* normals,
                                                            int nbNormals, const int* setIndices, int nbSetIndices,
                                                            float* textureCoords) const
{
  if (nbSetIndices <= 0)
    return;  // an empty set has no normal and names no vertex

  // The set normal: the sum of the normals at the set's entries (normal 0 once per entry when there
  // is one normal for all), normalized.
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (int k = 0; k < nbSetIndices; ++k)
  {
    const float* n = nbNormals <= 1 ? normals : normals + setIndices[k];
    sx += n[0];
    sy += n[1];
    sz += n[2];
  }
  XelMathVector setNormal(sx, sy, sz);
  setNormal.Normalize();

  const XelMathTransformation frame = ProjectionFrameAlong(setNormal, _MappingTransfo);
  const XelMathTransformation scaling = ProjectionScaling(ProjectionSizeFactor(_Size));
  const XelRmaTexturePlacement placement = TexturePlacement();

  for (int k = 0; k < nbSetIndices; ++k)
  {
    const int entry = setIndices[k];
    const float* v = vertices + entry;
    const XelMathPoint planar = frame * (scaling * XelMathPoint(v[0], v[1], v[2]));
    // Without the mirror step: the flips are not part of the mesh path's placement.
    placement.Place(static_cast<float>(planar.GetX()), static_cast<float>(planar.GetY()), textureCoords + entry);
  }
}

xelrma::detail::mesh::MeshJob XelRmaOperatorAccess::MeshJobOf(const XelRmaMappingOperator& mapping)
{
  return xelrma::detail::mesh::MeshJobOf(mapping.TexturePlacement(), mapping._MappingTransfo, mapping._Size);
}

namespace xelrma::detail::mesh
{
MeshJob MeshJobOf(const XelRmaTexturePlacement& placement, const XelMathTransformation& mappingTransfo, float size)
{
  MeshJob job{placement, mappingTransfo, ProjectionScaling(ProjectionSizeFactor(size)), {}, {}, {}, {}, 0.0};
  // The per-call part of ComputeProjectionTransformation: the orientation's inverse (the identity
  // when it is singular) and, for attempt a, the line through column a's tip along column a + 2.
  XelMath3x3Matrix inverse;
  mappingTransfo.Linear().Inverse(inverse);
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    const int along = (attempt + 2) % 3;
    for (int c = 0; c < 3; ++c)
    {
      job.through[attempt][c] = 0.0 + inverse.GetCoef(c, attempt);  // the origin plus the column
      job.along[attempt][c] = inverse.GetCoef(c, along);
      job.toPlane[attempt][c] = 0.0 - job.through[attempt][c];
    }
    job.alongNorm[attempt] = XelMathVector(job.along[attempt][0], job.along[attempt][1], job.along[attempt][2]).Norm();
  }
  job.tolerance = XelGetDefaultTolerance().GetDefaultValue();
  return job;
}

namespace
{
// Calls visit(entries, count) for each of the call's three index arrays with the number of its
// entries that the sets read: the runs' positive lengths summed (a run of no entries reads
// nothing), three per triangle. Each array is read from its start, with no gaps, in mapping order.
template <typename Visit>
void ForEachEntryArray(const SetLists& lists, Visit visit)
{
  const auto runs = [&](const int* indices, int nbRuns, const int* lengths) {
    long long total = 0;
    for (int run = 0; run < nbRuns; ++run)
      total += lengths[run] > 0 ? lengths[run] : 0;
    visit(indices, total);
  };
  runs(lists.firstRunIndices, lists.nbFirstRuns, lists.firstRunLengths);
  visit(lists.triangleIndices, lists.nbTriangles > 0 ? 3LL * lists.nbTriangles : 0LL);
  runs(lists.secondRunIndices, lists.nbSecondRuns, lists.secondRunLengths);
}

// The largest of `start` and `count` entries: a plain maximum per entry, which the compiler
// vectorizes (`m` is a local, which no entry can alias).
__attribute__((always_inline)) inline int LargestOf(const int* entries, long long count, int start)
{
  int m = start;
  for (long long k = 0; k < count; ++k)
    m = std::max(m, entries[k]);
  return m;
}

#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
// The same loop compiled for AVX2, which has a maximum of integer lanes (the baseline instruction
// set has none, and its vectorized loop took 0.9 cycles per entry against 0.15 here, Zen 5).
__attribute__((target("avx2"))) int LargestOfAvx2(const int* entries, long long count, int start)
{
  return LargestOf(entries, count, start);
}
#endif

// The largest entry of the call, -1 when it has none. It runs before every mesh call.
long long LargestEntry(const SetLists& lists)
{
  int largest = -1;
  ForEachEntryArray(lists, [&largest](const int* entries, long long count) {
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
    if (xelrma::detail::vertex::ProcessorHasAvx2())
    {
      largest = LargestOfAvx2(entries, count, largest);
      return;
    }
#endif
    largest = LargestOf(entries, count, largest);
  });
  return largest;
}
}  // namespace

EntryScan ScanEntries(const SetLists& lists)
{
  EntryScan scan;
  scan.largest = LargestEntry(lists);
  ForEachEntryArray(lists, [&scan](const int* entries, long long count) {
    for (long long k = 0; k < count; ++k)
      scan.triples = scan.triples && entries[k] % 3 == 0;
    scan.count += count;
  });
  return scan;
}

bool BuildLastWriters(const SetLists& lists, const EntryScan& scan, LastWriters& writers)
{
  writers.entries.reset();
  writers.stride = scan.triples ? 3 : 1;
  if (scan.largest < 0)
    return true;
  const long long slots = scan.triples ? scan.largest / 3 + 1 : scan.largest + 3;
  long long* const table = new (std::nothrow) long long[static_cast<std::size_t>(slots)];
  if (!table)
    return false;
  writers.entries.reset(table);
  ForEachFaceSet(lists, [table, &writers](const FaceSet& set) {
    for (int k = 0; k < set.length; ++k)
    {
      const long long entry = set.indices[k];
      if (writers.stride == 3)
        table[entry / 3] = set.firstEntry + k;
      else
        for (int c = 0; c < 3; ++c)
          table[entry + c] = set.firstEntry + k;
    }
  });
  return true;
}

// The vector loops need AVX2 (the blocks of other sets map their entries in AVX2 registers), and
// the eight-lane ones AVX-512 as well.
const VectorMeshLoops* Avx2MeshLoops()
{
#if XELRMA_HAS_AVX2_FRAMES && !defined(XELRMA_NO_SIMD)
  static const VectorMeshLoops loops{&avx2_frames::BuildFrames, &avx2::MapEqualSets};
  return xelrma::detail::vertex::ProcessorHasAvx2() ? &loops : nullptr;
#else
  return nullptr;
#endif
}

const VectorMeshLoops* Avx512MeshLoops()
{
#if XELRMA_HAS_AVX2_FRAMES && XELRMA_HAS_AVX512_FRAMES && !defined(XELRMA_NO_SIMD)
  static const VectorMeshLoops loops{&avx512_frames::BuildFrames, &avx512::MapEqualSets};
  return xelrma::detail::vertex::ProcessorHasAvx2() && xelrma::detail::vertex::ProcessorHasAvx512() ? &loops : nullptr;
#else
  return nullptr;
#endif
}

const VectorMeshLoops* FastestMeshLoops()
{
  static const VectorMeshLoops* const fastest = Avx512MeshLoops() ? Avx512MeshLoops() : Avx2MeshLoops();
  return fastest;
}

void MapFaceSets(const MeshJob& job, const MeshCallArrays& a, const FaceSet* sets, int count,
                 const VectorMeshLoops* loops, const LastWriters* writers)
{
#if XELRMA_HAS_AVX2_FRAMES && !defined(XELRMA_NO_SIMD)
  // Several entries at a time read their vertices before any of them writes: only when no write
  // can land on a vertex that a later entry reads. Otherwise the one-by-one path below maps the
  // block. A block of triangles only or of quads only (the common meshes) runs with a set in each
  // lane.
  const bool vectors = loops && !a.outputMayOverlapVertices;
  const int corners = vectors ? EqualSetCorners(sets, count) : 0;
  if (corners != 0)
  {
    loops->equalSets(job, a, sets, count, corners, loops->frames, writers);
    return;
  }
#endif

  // The sums of the normals at each set's entries (normal 0 once per entry when there is one for
  // all); their normalized directions give the frames.
  NormalSums sums;
  for (int j = 0; j < count; ++j)
  {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int k = 0; k < sets[j].length; ++k)
    {
      const float* n = a.nbNormals <= 1 ? a.normals : a.normals + sets[j].indices[k];
      sx += n[0];
      sy += n[1];
      sz += n[2];
    }
    sums.x[j] = sx;
    sums.y[j] = sy;
    sums.z[j] = sz;
  }

#if XELRMA_HAS_AVX2_FRAMES && !defined(XELRMA_NO_SIMD)
  if (vectors)
  {
    FrameRows frames;
    loops->frames(job, sums, count, frames);
    avx2::MapEntries(job, a, sets, count, frames, writers);
    return;
  }
#else
  (void)loops;  // only the one-by-one builder is compiled in
#endif
  XelMathTransformation frames[kBlockSets];
  for (int j = 0; j < count; ++j)
  {
    XelMathVector setNormal(sums.x[j], sums.y[j], sums.z[j]);
    setNormal.Normalize();
    frames[j] = ProjectionFrameAlong(setNormal, job.mappingTransfo);
  }

  for (int j = 0; j < count; ++j)
    for (int k = 0; k < sets[j].length; ++k)
    {
      const int entry = sets[j].indices[k];
      const float* v = a.vertices + entry;
      const XelMathPoint planar = frames[j] * (job.scaling * XelMathPoint(v[0], v[1], v[2]));
      float* const out = a.textureCoords + entry;
      if (!writers)
      {
        // Without the mirror step: the flips are not part of the mesh path's placement.
        job.placement.Place(static_cast<float>(planar.GetX()), static_cast<float>(planar.GetY()), out);
        continue;
      }
      float triple[3];
      job.placement.Place(static_cast<float>(planar.GetX()), static_cast<float>(planar.GetY()), triple);
      const long long self = sets[j].firstEntry + k;
      if (writers->stride == 3)
      {
        if (writers->entries[entry / 3] == self)
          std::copy(triple, triple + 3, out);
      }
      else
        for (int c = 0; c < 3; ++c)
          if (writers->entries[entry + c] == self)
            out[c] = triple[c];
    }
}

bool OutputOverlapsVertices(const MeshCallArrays& a, long long largest)
{
  if (largest < 0)
    return false;
  const auto address = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t bytes = sizeof(float) * static_cast<std::uintptr_t>(largest + 3);
  return address(a.textureCoords) < address(a.vertices) + bytes &&
         address(a.vertices) < address(a.textureCoords) + bytes;
}

bool OutputOverlapsNormals(const MeshCallArrays& a, long long largest)
{
  if (largest < 0)
    return false;
  const auto address = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t outBegin = address(a.textureCoords);
  const std::uintptr_t outEnd = outBegin + sizeof(float) * static_cast<std::uintptr_t>(largest + 3);
  const std::uintptr_t normalsBegin = address(a.normals);
  const std::uintptr_t normalsEnd = normalsBegin +
                                    sizeof(float) * static_cast<std::uintptr_t>(a.nbNormals <= 1 ? 3 : largest + 3);
  return outBegin < normalsEnd && normalsBegin < outEnd;
}

void MapMeshCall(const MeshJob& job, const MeshCallArrays& arrays, const SetLists& lists, const VectorMeshLoops* loops)
{
  // Frames built ahead read the normals before the block writes: when the output may overlap
  // them, each set's frame is built right before its entries are mapped, as the sets come.
  const long long largest = LargestEntry(lists);
  const int block = OutputOverlapsNormals(arrays, largest) ? 1 : kBlockSets;
  MeshCallArrays checked = arrays;
  checked.outputMayOverlapVertices = OutputOverlapsVertices(arrays, largest);
  checked.largestEntry = largest;
  FaceSet pending[kBlockSets];
  int count = 0;
  ForEachFaceSet(lists, [&](const FaceSet& set) {
    if (set.length <= 0)
      return;  // an empty set has no normal and names no vertex
    pending[count++] = set;
    if (count == block)
    {
      MapFaceSets(job, checked, pending, count, loops, nullptr);
      count = 0;
    }
  });
  if (count > 0)
    MapFaceSets(job, checked, pending, count, loops, nullptr);
}
}  // namespace xelrma::detail::mesh

namespace xelrma::detail
{
namespace
{
// The vector loops of a batched loop; null for the one-by-one builder.
const xelrma::detail::mesh::VectorMeshLoops* LoopsOf(MeshLoop loop)
{
  switch (loop)
  {
  case MeshLoop::BatchedAvx2:
    return xelrma::detail::mesh::Avx2MeshLoops();
  case MeshLoop::BatchedAvx512:
    return xelrma::detail::mesh::Avx512MeshLoops();
  default:
    return nullptr;
  }
}
}  // namespace

bool LoopRunsHere(MeshLoop loop)
{
  return loop == MeshLoop::PerSet || loop == MeshLoop::Batched || LoopsOf(loop) != nullptr;
}

bool MapMeshWith(MeshLoop loop, const XelRmaMappingOperator& mapping, const float* vertices, const float* normals,
                 int nbNormals, const int* triangleIndices, int nbTriangles, const int* firstRunIndices,
                 int nbFirstRuns, const int* firstRunLengths, const int* secondRunIndices, int nbSecondRuns,
                 const int* secondRunLengths, float* textureCoords)
{
  if (!LoopRunsHere(loop))
    return false;
  const xelrma::detail::mesh::SetLists lists{firstRunIndices, nbFirstRuns,      firstRunLengths, triangleIndices,
                                             nbTriangles,     secondRunIndices, nbSecondRuns,    secondRunLengths};
  if (loop == MeshLoop::PerSet)
  {
    xelrma::detail::mesh::ForEachFaceSet(lists, [&](const xelrma::detail::mesh::FaceSet& set) {
      XelRmaOperatorAccess::MapOneFaceSet(mapping, vertices, normals, nbNormals, set.indices, set.length,
                                          textureCoords);
    });
    return true;
  }
  xelrma::detail::mesh::MapMeshCall(
    XelRmaOperatorAccess::MeshJobOf(mapping),
    xelrma::detail::mesh::MeshCallArrays{vertices, normals, nbNormals, textureCoords, true}, lists, LoopsOf(loop));
  return true;
}

bool MapMeshWithLoops(const xelrma::detail::mesh::VectorMeshLoops& loops, const XelRmaMappingOperator& mapping,
                      const float* vertices, const float* normals, int nbNormals, const int* triangleIndices,
                      int nbTriangles, const int* firstRunIndices, int nbFirstRuns, const int* firstRunLengths,
                      const int* secondRunIndices, int nbSecondRuns, const int* secondRunLengths, float* textureCoords)
{
  if (!LoopRunsHere(MeshLoop::BatchedAvx2))
    return false;  // the blocks of other sets map their entries in AVX2 registers
  const xelrma::detail::mesh::SetLists lists{firstRunIndices, nbFirstRuns,      firstRunLengths, triangleIndices,
                                             nbTriangles,     secondRunIndices, nbSecondRuns,    secondRunLengths};
  xelrma::detail::mesh::MapMeshCall(
    XelRmaOperatorAccess::MeshJobOf(mapping),
    xelrma::detail::mesh::MeshCallArrays{vertices, normals, nbNormals, textureCoords, true}, lists, &loops);
  return true;
}
}  // namespace xelrma::detail

void XelRmaOperatorAccess::MapOneFaceSet(const XelRmaMappingOperator& mapping, const float* vertices,
                                         const float* normals, int nbNormals, const int* setIndices, int nbSetIndices,
                                         float* textureCoords)
{
  mapping.ComputeTextureCoordinatesOfASet(vertices, 0, normals, nbNormals, setIndices, nbSetIndices, textureCoords);
}
