// The vertex-array pipeline: per call, the type is dispatched once and everything that is the same
// for every vertex (placement constants, projection frame, size factor, sector) is computed once;
// then the vertex loop runs the type's rule (XelRmaVertexRules.h) for every vertex and finishes each
// raw (s, t) pair with the texture placement. A vectorized loop takes the call when the processor
// and the type have one: the AVX-512 loop (XelRmaVertexMappingAvx512.h) where the processor has
// AVX-512, else the AVX2 loop (XelRmaVertexMappingAvx2.h); the plain loop takes every other call,
// and all calls when the library is built with XELRMA_NO_SIMD.

#include <algorithm>
#include <cmath>

#include "XelMathPoint.h"
#include "XelRmaLoopChoice.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaNormalSum.h"
#include "XelRmaOperatorAccess.h"
#include "XelRmaProjection.h"
#include "XelRmaTexturePlacement.h"
#include "XelRmaVertexLoops.h"
#include "XelRmaVertexMappingAvx2.h"
#include "XelRmaVertexMappingAvx512.h"
#include "XelRmaVertexRules.h"

namespace
{
// The normalized sum of the normals of the call's vertices (normal 0 alone when there is one
// normal for all), the sum run on `tasks` when given; the zero vector when there are no vertices or
// the normals cancel.
XelMathVector AverageNormal(const float* normals, int nbVertices, int nbNormals, const XelRmaTaskRunner* tasks)
{
  double sums[3] = {0.0, 0.0, 0.0};
  if (nbVertices > 0 && nbNormals <= 1)
  {
    sums[0] = normals[0];
    sums[1] = normals[1];
    sums[2] = normals[2];
  }
  else if (nbVertices > 0 && tasks)
    xelrma::detail::sum::SumTriplesOnTasks(normals, nbVertices, *tasks, sums);
  else if (nbVertices > 0)
    xelrma::detail::sum::SumTriples(normals, nbVertices, sums);
  XelMathVector average(sums[0], sums[1], sums[2]);
  average.Normalize();
  return average;
}
}  // namespace

xelrma::detail::vertex::VertexJob XelRmaOperatorAccess::VertexJobOf(const XelRmaMappingOperator& op,
                                                                    const float* normals, int nbVertices, int nbNormals,
                                                                    int nbUVs, const XelRmaTaskRunner* tasks)
{
  xelrma::detail::vertex::VertexJob job{op._Type,
                                        op.TexturePlacement(),
                                        op._MappingTransfo,
                                        op._MappingMatrix,
                                        op._UseNormal != 0,
                                        false,
                                        false,
                                        XelMathTransformation(),
                                        XelMathTransformation(),
                                        false};
  switch (op._Type)
  {
  case NormalProjectionMapping:
  case AdaptiveMapping:
  {
    // One frame for the whole call: that of the average normal (type 4), or of the sector the
    // average normal lies in (type 5, when a table is in use and the normal has a direction).
    const XelMathVector average = AverageNormal(normals, nbVertices, nbNormals, tasks);
    const long long entry = (op._Type == AdaptiveMapping && op._AdaptiveTransfos && op._AdaptiveCoeff != 0)
                              ? AdaptiveSectorEntry(average, op._AdaptiveCoeff)
                              : -1;
    job.frame = entry >= 0 ? op._AdaptiveTransfos[entry] : ProjectionFrameAlong(average, op._MappingTransfo);
    job.scaling = ProjectionScaling(ProjectionSizeFactor(op._Size));
    break;
  }
  case SignedPlanarMapping:
    // Mirrored as a whole when the first normal points below the xy plane (or is NaN).
    job.mirrored = !(normals[2] >= 0.0f);
    break;
  case ExplicitUVMapping:
    job.uvsMatch = nbUVs == nbVertices;
    break;
  default:
    break;
  }
  return job;
}

void XelRmaMappingOperator::ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals,
                                                      int nbNormals, const float* uvs, int nbUVs,
                                                      float* textureCoords) const
{
  if (nbVertices <= 0)
    return;
  const xelrma::detail::vertex::VertexJob job = XelRmaOperatorAccess::VertexJobOf(*this, normals, nbVertices, nbNormals,
                                                                                  nbUVs);
  const xelrma::detail::vertex::VertexArrays arrays{vertices, nbVertices, normals, nbNormals, uvs, textureCoords};
  xelrma::detail::vertex::MapVertexRange(job, arrays, xelrma::detail::vertex::VectorLoopFits(job, arrays));
}

namespace
{
#if !defined(XELRMA_NO_SIMD)
constexpr bool simdBuild = true;
#else
constexpr bool simdBuild = false;
#endif

// Whether this build and this processor run the loop.
bool Runs(xelrma::detail::VertexLoop loop)
{
  switch (loop)
  {
  case xelrma::detail::VertexLoop::Plain:
    return true;
  case xelrma::detail::VertexLoop::Avx2:
    return simdBuild && XELRMA_HAS_AVX2_LOOP && xelrma::detail::vertex::ProcessorHasAvx2();
  case xelrma::detail::VertexLoop::Avx512:
    return simdBuild && XELRMA_HAS_AVX512_LOOP && xelrma::detail::vertex::ProcessorHasAvx512();
  }
  return false;
}

// The widest loop this build and this processor run.
xelrma::detail::VertexLoop FastestLoop()
{
  static const xelrma::detail::VertexLoop fastest = [] {
    if (Runs(xelrma::detail::VertexLoop::Avx512))
      return xelrma::detail::VertexLoop::Avx512;
    return Runs(xelrma::detail::VertexLoop::Avx2) ? xelrma::detail::VertexLoop::Avx2
                                                  : xelrma::detail::VertexLoop::Plain;
  }();
  return fastest;
}

// Maps `range` with `loop`, which Runs.
void MapWith(xelrma::detail::VertexLoop loop, const xelrma::detail::vertex::VertexJob& job,
             const xelrma::detail::vertex::VertexArrays& range)
{
  switch (loop)
  {
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  case xelrma::detail::VertexLoop::Avx2:
    xelrma::detail::vertex::avx2::MapVertices(job, range);
    return;
#endif
#if XELRMA_HAS_AVX512_LOOP && !defined(XELRMA_NO_SIMD)
  case xelrma::detail::VertexLoop::Avx512:
    xelrma::detail::vertex::avx512::MapVertices(job, range);
    return;
#endif
  default:
    xelrma::detail::vertex::MapVerticesPlain(job, range);
  }
}

// Places whole blocks of `count` raw triples with `loop`, which Runs; returns the first pair left
// for the plain placement (all of them for the plain loop).
int PlaceWith(xelrma::detail::VertexLoop loop, const xelrma::detail::vertex::VertexJob& job, const float* raw,
              int count, float* out)
{
  switch (loop)
  {
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  case xelrma::detail::VertexLoop::Avx2:
    return xelrma::detail::vertex::avx2::PlaceTriples(job, raw, count, out);
#endif
#if XELRMA_HAS_AVX512_LOOP && !defined(XELRMA_NO_SIMD)
  case xelrma::detail::VertexLoop::Avx512:
    return xelrma::detail::vertex::avx512::PlaceTriples(job, raw, count, out);
#endif
  default:
    (void)job, (void)raw, (void)count, (void)out;  // read by the vector loops alone
    return 0;
  }
}

// The sides of whole blocks of `count` normals with `loop`, which Runs; returns the first normal
// left for the plain rule (all of them for the plain loop).
int SidesWith(xelrma::detail::VertexLoop loop, const xelrma::detail::vertex::VertexJob& job, const float* normals,
              int count, unsigned char* sides)
{
  switch (loop)
  {
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  case xelrma::detail::VertexLoop::Avx2:
    return xelrma::detail::vertex::avx2::SidesOfNormals(job, normals, count, sides);
#endif
#if XELRMA_HAS_AVX512_LOOP && !defined(XELRMA_NO_SIMD)
  case xelrma::detail::VertexLoop::Avx512:
    return xelrma::detail::vertex::avx512::SidesOfNormals(job, normals, count, sides);
#endif
  default:
    (void)job, (void)normals, (void)count, (void)sides;  // read by the vector loops alone
    return 0;
  }
}

// The plain sides of normals first to count - 1.
void SidesPlain(const xelrma::detail::vertex::VertexJob& job, const float* normals, int first, int count,
                unsigned char* sides)
{
  using xelrma::detail::vertex::MappedNormal;
  switch (job.type)
  {
  case CubicMapping:
    for (int i = first; i < count; ++i)
      sides[i] = xelrma::detail::vertex::CubicSide(
        MappedNormal(job.mappingMatrix, normals + 3 * static_cast<long long>(i)));
    return;
  case CylindricalMapping:
    for (int i = first; i < count; ++i)
      sides[i] = xelrma::detail::vertex::CylindricalSide(
        MappedNormal(job.mappingMatrix, normals + 3 * static_cast<long long>(i)));
    return;
  default:
    if (count > first)
      std::fill(sides + first, sides + count, static_cast<unsigned char>(0));
    return;
  }
}

// The plain placement of raw triples first to count - 1.
void PlacePlain(const XelRmaTexturePlacement& placement, const float* raw, int first, int count, float* out)
{
  for (long long k = 3LL * first; k < 3LL * count; k += 3)
    placement.PlaceMirrored(raw[k], raw[k + 1], out + k);
}
}  // namespace

namespace xelrma::detail::vertex
{
bool VectorLoopRuns() { return FastestLoop() != xelrma::detail::VertexLoop::Plain; }

const char* RunningLoopName()
{
  switch (FastestLoop())
  {
  case xelrma::detail::VertexLoop::Avx512:
    return "avx512";
  case xelrma::detail::VertexLoop::Avx2:
    return "avx2";
  default:
    return "plain";
  }
}

bool VectorLoopFits(const VertexJob& job, const VertexArrays& whole)
{
  return VectorLoopRuns() && HasVectorizedLoop(job) && InputsApartFromOutput(job, whole);
}

VertexArrays RangeOf(const VertexArrays& whole, int first, int count)
{
  const long long at = first;
  return VertexArrays{whole.vertices + 3 * at,
                      count,
                      whole.nbNormals >= 2 && whole.normals ? whole.normals + 3 * at : whole.normals,
                      whole.nbNormals,
                      whole.uvs ? whole.uvs + 2 * at : whole.uvs,
                      whole.textureCoords + 3 * at};
}

void MapVertexRange(const VertexJob& job, const VertexArrays& range, bool vector)
{
  MapWith(vector ? FastestLoop() : xelrma::detail::VertexLoop::Plain, job, range);
}

void SidesOfNormals(const VertexJob& job, const float* normals, int count, unsigned char* sides)
{
  if (count <= 0)
    return;
  SidesPlain(job, normals, SidesWith(FastestLoop(), job, normals, count, sides), count, sides);
}

void PlaceRawTriples(const VertexJob& job, const float* raw, int count, float* out)
{
  if (count <= 0)
    return;
  PlacePlain(job.placement, raw, PlaceWith(FastestLoop(), job, raw, count, out), count, out);
}
}  // namespace xelrma::detail::vertex

namespace xelrma::detail
{
bool LoopRunsHere(VertexLoop loop) { return Runs(loop); }

bool SidesOfNormalsWith(VertexLoop loop, const xelrma::detail::vertex::VertexJob& job, const float* normals, int count,
                        unsigned char* sides)
{
  if (!LoopRunsHere(loop))
    return false;
  if (count > 0)
    SidesPlain(job, normals, SidesWith(loop, job, normals, count, sides), count, sides);
  return true;
}

bool PlaceRawTriplesWith(VertexLoop loop, const xelrma::detail::vertex::VertexJob& job, const float* raw, int count,
                         float* out)
{
  if (!LoopRunsHere(loop))
    return false;
  if (count > 0)
    PlacePlain(job.placement, raw, PlaceWith(loop, job, raw, count, out), count, out);
  return true;
}

bool MapVerticesWith(VertexLoop loop, const xelrma::detail::vertex::VertexJob& job,
                     const xelrma::detail::vertex::VertexArrays& arrays)
{
  if (!LoopRunsHere(loop))
    return false;
  MapWith(loop, job, arrays);
  return true;
}
}  // namespace xelrma::detail
