// The projection frames of four face sets at once in AVX2 registers: ComputeProjectionTransformation
// written again lane-wise, every branch of it a mask. The plane's axes (with its degenerate case),
// the three projection attempts (the parallel test, the projected tip, a zero U) and the inverse of
// the frame matrix (with its singular case) are computed for all four lanes, in the operation order
// of the math layer, each double operation rounding on its own; the masks then pick what the scalar
// builder's branches pick, so the frames are its bits. Private to the library.
#pragma once

#include <cmath>

#include "XelRmaMeshLoops.h"
#include "XelRmaVertexMappingAvx2.h"

#if XELRMA_HAS_AVX2_LOOP
#define XELRMA_HAS_AVX2_FRAMES 1
#include <immintrin.h>
#else
#define XELRMA_HAS_AVX2_FRAMES 0
#endif

#if XELRMA_HAS_AVX2_FRAMES
namespace xelrma_mesh
{
namespace avx2
{
#define XELRMA_AVX2_FRAMES __attribute__((target("avx2")))

struct Lanes3
{
  __m256d x, y, z;
};

XELRMA_AVX2_FRAMES inline Lanes3 Broadcast(const double* v)
{
  return Lanes3{_mm256_set1_pd(v[0]), _mm256_set1_pd(v[1]), _mm256_set1_pd(v[2])};
}

// (a.x*b.x + a.y*b.y) + a.z*b.z, as the math layer's dot product.
XELRMA_AVX2_FRAMES inline __m256d Dot(const Lanes3& a, const Lanes3& b)
{
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a.x, b.x), _mm256_mul_pd(a.y, b.y)), _mm256_mul_pd(a.z, b.z));
}

XELRMA_AVX2_FRAMES inline Lanes3 Cross(const Lanes3& a, const Lanes3& b)
{
  return Lanes3{_mm256_sub_pd(_mm256_mul_pd(a.y, b.z), _mm256_mul_pd(a.z, b.y)),
                _mm256_sub_pd(_mm256_mul_pd(a.z, b.x), _mm256_mul_pd(a.x, b.z)),
                _mm256_sub_pd(_mm256_mul_pd(a.x, b.y), _mm256_mul_pd(a.y, b.x))};
}

XELRMA_AVX2_FRAMES inline Lanes3 Blend(const Lanes3& whenFalse, const Lanes3& whenTrue, __m256d mask)
{
  return Lanes3{_mm256_blendv_pd(whenFalse.x, whenTrue.x, mask), _mm256_blendv_pd(whenFalse.y, whenTrue.y, mask),
                _mm256_blendv_pd(whenFalse.z, whenTrue.z, mask)};
}

XELRMA_AVX2_FRAMES inline Lanes3 Divided(const Lanes3& v, __m256d d)
{
  return Lanes3{_mm256_div_pd(v.x, d), _mm256_div_pd(v.y, d), _mm256_div_pd(v.z, d)};
}

// Exactly zero in every component (a NaN component is not zero).
XELRMA_AVX2_FRAMES inline __m256d IsZero(const Lanes3& v)
{
  const __m256d zero = _mm256_setzero_pd();
  return _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(v.x, zero, _CMP_EQ_OQ), _mm256_cmp_pd(v.y, zero, _CMP_EQ_OQ)),
                       _mm256_cmp_pd(v.z, zero, _CMP_EQ_OQ));
}

// p*q - r*s, a minor of the cofactor inverse.
XELRMA_AVX2_FRAMES inline __m256d Minor(__m256d p, __m256d q, __m256d r, __m256d s)
{
  return _mm256_sub_pd(_mm256_mul_pd(p, q), _mm256_mul_pd(r, s));
}

XELRMA_AVX2_FRAMES inline __m256d Magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// v - (+0) per component, as the builder subtracts the plane's origin.
XELRMA_AVX2_FRAMES inline Lanes3 FromOrigin(const Lanes3& v)
{
  const __m256d zero = _mm256_setzero_pd();
  return Lanes3{_mm256_sub_pd(v.x, zero), _mm256_sub_pd(v.y, zero), _mm256_sub_pd(v.z, zero)};
}

// The first two rows of the frames of a block of sets (the third, along the set normal, plays no
// part in (s, t)), four sets to a group: rows[group][c][lane] is coefficient c (row by row) of set
// 4 * group + lane. The frames' translations are zero.
struct FrameRows
{
  alignas(32) double rows[kBlockSets / 4][6][4];
};

// The frame builder's state for a group of four sets: the set normals n, the plane normal to n,
// the attempts at U, and the length that the next step divides by.
struct FrameLanes
{
  Lanes3 n;
  Lanes3 e1, e2;           // the plane's axes, zero when n's length is not a positive finite number
  __m256d usable;          // n's length is a positive finite number
  __m256d degenerate;      // e1 is zero: the plane meets no line
  __m256d alignmentBound;  // tolerance * |n|
  Lanes3 u, v;
  __m256d settled;  // lanes whose U an attempt has given
  // Between the steps: the vector to be normalized next, its length (|n| after the plane's first
  // step), the unit normal, the lanes that an attempt's line meets and the line parameter of the
  // intersection.
  Lanes3 pending, unit;
  __m256d length, met, w;
};

// The steps of the builder, each on one group. Every step holds at most one square root or one
// set of divisions by the same divisor, so that the groups of a block can run a step side by side
// (see BuildFrames). The operations are those of the math layer in its order.

// The set normal's length, before its normalization (XelMathVector::Normalize: divided by its norm
// unless that norm is exactly 0; a NaN norm divides).
XELRMA_AVX2_FRAMES inline void SumLength(const Lanes3& sum, FrameLanes& f)
{
  f.pending = sum;
  f.length = _mm256_sqrt_pd(Dot(sum, sum));
}

XELRMA_AVX2_FRAMES inline Lanes3 PendingNormalized(const FrameLanes& f)
{
  return Blend(f.pending, Divided(f.pending, f.length), _mm256_cmp_pd(f.length, _mm256_setzero_pd(), _CMP_NEQ_UQ));
}

// The plane through the origin normal to n: its axes E1 = normalize(unit x a), a the coordinate
// axis least aligned with the unit normal (x before y before z on ties), and E2 = unit x E1.
// First the set normal and its length.
XELRMA_AVX2_FRAMES inline void PlaneNormal(const MeshJob& job, FrameLanes& f)
{
  f.n = PendingNormalized(f);
  const __m256d length = _mm256_sqrt_pd(Dot(f.n, f.n));
  f.usable = _mm256_and_pd(_mm256_cmp_pd(length, _mm256_setzero_pd(), _CMP_GT_OQ),
                           _mm256_cmp_pd(length, _mm256_set1_pd(INFINITY), _CMP_LT_OQ));
  f.alignmentBound = _mm256_mul_pd(_mm256_set1_pd(job.tolerance), length);
  f.length = length;
}

// Then the unit normal.
XELRMA_AVX2_FRAMES inline void PlaneUnit(FrameLanes& f) { f.unit = Divided(f.n, f.length); }

// Then the axis a least aligned with it and unit x a, with its length.
XELRMA_AVX2_FRAMES inline void PlaneAxisCross(FrameLanes& f)
{
  const __m256d one = _mm256_set1_pd(1.0);
  const Lanes3 unit = f.unit;
  const __m256d ax = Magnitude(unit.x), ay = Magnitude(unit.y), az = Magnitude(unit.z);
  const __m256d pickX = _mm256_and_pd(_mm256_cmp_pd(ax, ay, _CMP_LE_OQ), _mm256_cmp_pd(ax, az, _CMP_LE_OQ));
  const __m256d pickY = _mm256_andnot_pd(pickX, _mm256_cmp_pd(ay, az, _CMP_LE_OQ));
  const __m256d pickZ = _mm256_andnot_pd(_mm256_or_pd(pickX, pickY), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
  const Lanes3 axis{_mm256_and_pd(pickX, one), _mm256_and_pd(pickY, one), _mm256_and_pd(pickZ, one)};
  f.pending = Cross(unit, axis);
  f.length = _mm256_sqrt_pd(Dot(f.pending, f.pending));
}

// Then the axes, zero when n's length is not a positive finite number.
XELRMA_AVX2_FRAMES inline void PlaneAxes(FrameLanes& f)
{
  const __m256d zero = _mm256_setzero_pd();
  const Lanes3 planeU = PendingNormalized(f);
  const Lanes3 planeV = Cross(f.unit, planeU);
  const Lanes3 zeros{zero, zero, zero};
  f.e1 = Blend(zeros, planeU, f.usable);
  f.e2 = Blend(zeros, planeV, f.usable);
  f.degenerate = IsZero(f.e1);
  f.u = f.v = zeros;
  f.settled = zero;
}

// Attempt `attempt` of the three: the first whose line meets the plane and whose U is not zero
// wins, and the last gives U and V to the lanes that none settled. Settled lanes keep their U, V.
// First whether the line meets the plane, and the line parameter w of the intersection.
XELRMA_AVX2_FRAMES inline void AttemptMeets(const MeshJob& job, int attempt, FrameLanes& f)
{
  const Lanes3& n = f.n;
  const Lanes3 along = Broadcast(job.along[attempt]);
  const __m256d alignment = Dot(n, along);
  // Meets the plane: not degenerate, and |n . d| > tolerance * |n| * |d| (false for NaN).
  f.met = _mm256_andnot_pd(
    f.degenerate, _mm256_cmp_pd(Magnitude(alignment),
                                _mm256_mul_pd(f.alignmentBound, _mm256_set1_pd(job.alongNorm[attempt])), _CMP_GT_OQ));
  f.w = _mm256_div_pd(Dot(n, Broadcast(job.toPlane[attempt])), alignment);
}

// Then the hit point, the projected tip and its length.
XELRMA_AVX2_FRAMES inline void AttemptTip(const MeshJob& job, int attempt, FrameLanes& f)
{
  const __m256d zero = _mm256_setzero_pd();
  const __m256d w = f.w;
  const Lanes3 through = Broadcast(job.through[attempt]), along = Broadcast(job.along[attempt]);
  const Lanes3 hit{_mm256_add_pd(through.x, _mm256_mul_pd(w, along.x)),
                   _mm256_add_pd(through.y, _mm256_mul_pd(w, along.y)),
                   _mm256_add_pd(through.z, _mm256_mul_pd(w, along.z))};
  const Lanes3 fromOrigin = FromOrigin(hit);
  // No intersection: the plane parameters are 0.
  const __m256d pu = _mm256_and_pd(f.met, Dot(fromOrigin, f.e1)), pv = _mm256_and_pd(f.met, Dot(fromOrigin, f.e2));
  const Lanes3 tip{_mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(pu, f.e1.x)), _mm256_mul_pd(pv, f.e2.x)),
                   _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(pu, f.e1.y)), _mm256_mul_pd(pv, f.e2.y)),
                   _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(pu, f.e1.z)), _mm256_mul_pd(pv, f.e2.z))};
  f.pending = FromOrigin(tip);
  f.length = _mm256_sqrt_pd(Dot(f.pending, f.pending));
}

// Then U, V and the lanes that this attempt settles.
XELRMA_AVX2_FRAMES inline void AttemptSettle(int attempt, FrameLanes& f)
{
  const Lanes3 attemptU = PendingNormalized(f);
  const Lanes3 attemptV = Cross(f.n, attemptU);
  const __m256d take = attempt == 2 ? _mm256_xor_pd(f.settled, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))
                                    : _mm256_andnot_pd(f.settled, _mm256_andnot_pd(IsZero(attemptU), f.met));
  f.u = Blend(f.u, attemptU, take);
  f.v = Blend(f.v, attemptV, take);
  f.settled = _mm256_or_pd(f.settled, take);
}

// G = F^-1 with F = (U, V, n) as columns, by cofactors over the determinant as the math layer
// inverts; a zero determinant leaves the identity. Its first two rows into `rows`.
XELRMA_AVX2_FRAMES inline void InverseRows(const FrameLanes& f, double (*rows)[4])
{
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d a00 = f.u.x, a01 = f.v.x, a02 = f.n.x, a10 = f.u.y, a11 = f.v.y, a12 = f.n.y, a20 = f.u.z, a21 = f.v.z,
                a22 = f.n.z;
  const __m256d det = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(a00, Minor(a11, a22, a12, a21)),
                                                  _mm256_mul_pd(a01, Minor(a10, a22, a12, a20))),
                                    _mm256_mul_pd(a02, Minor(a10, a21, a11, a20)));
  const __m256d invertible = _mm256_cmp_pd(det, zero, _CMP_NEQ_UQ);
  const __m256d g[6] = {_mm256_div_pd(Minor(a11, a22, a12, a21), det), _mm256_div_pd(Minor(a02, a21, a01, a22), det),
                        _mm256_div_pd(Minor(a01, a12, a02, a11), det), _mm256_div_pd(Minor(a12, a20, a10, a22), det),
                        _mm256_div_pd(Minor(a00, a22, a02, a20), det), _mm256_div_pd(Minor(a02, a10, a00, a12), det)};
  for (int c = 0; c < 6; ++c)
    _mm256_store_pd(rows[c], _mm256_blendv_pd(c % 4 == 0 ? one : zero, g[c], invertible));
}

// The frames of `count` sets (1 to kBlockSets) from their normal sums, each the frame
// ComputeProjectionTransformation gives the normalized sum under the job's orientation: their
// first two rows into `frames`. A last group of fewer than four sets fills its idle lanes with its
// first set's sum.
//
// Each step runs over every group of the block before the next step starts. Written group by
// group, the builder is one dependent chain of square roots and divisions some 130 cycles long per
// group, and the instructions of one group fill the processor's scheduler before the next group's
// can start: the chains ran one after another. A step holds one long operation per group, and its
// groups are independent, so they run side by side and the divider sets the pace. A later attempt
// runs for the groups that still have an unsettled lane (a settled lane keeps its U and V
// whatever an attempt computes).
XELRMA_AVX2_FRAMES inline void BuildFrames(const MeshJob& job, NormalSums& sums, int count, FrameRows& frames)
{
  const int groups = (count + 3) / 4;
  for (int j = count; j < 4 * groups; ++j)
  {
    const int first = j & ~3;
    sums.x[j] = sums.x[first];
    sums.y[j] = sums.y[first];
    sums.z[j] = sums.z[first];
  }
  FrameLanes f[kBlockSets / 4];
  for (int g = 0; g < groups; ++g)
    SumLength(Lanes3{_mm256_load_pd(sums.x + 4 * g), _mm256_load_pd(sums.y + 4 * g), _mm256_load_pd(sums.z + 4 * g)},
              f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneNormal(job, f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneUnit(f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneAxisCross(f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneAxes(f[g]);
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    int unsettled = 0;  // a bit per group
    for (int g = 0; g < groups; ++g)
      if (_mm256_movemask_pd(f[g].settled) != 0xF)
      {
        unsettled |= 1 << g;
        AttemptMeets(job, attempt, f[g]);
      }
    for (int g = 0; g < groups; ++g)
      if (unsettled & (1 << g))
        AttemptTip(job, attempt, f[g]);
    for (int g = 0; g < groups; ++g)
      if (unsettled & (1 << g))
        AttemptSettle(attempt, f[g]);
  }
  for (int g = 0; g < groups; ++g)
    InverseRows(f[g], frames.rows[g]);
}

// The job's texture placement without the mirror step, which the mesh path does not take.
XELRMA_AVX2_FRAMES inline xelrma_vertex::avx2::Placement UnmirroredPlacement(const MeshJob& job)
{
  XelRmaTexturePlacement unmirrored = job.placement;
  unmirrored.flipS = 0;
  unmirrored.flipT = 0;
  return xelrma_vertex::avx2::PlacementOf(unmirrored);
}

// Up to four entries of one set, placed: the lanes' entries and their (s, t) pairs.
struct PlacedEntries
{
  int lanes;
  int entries[4];
  alignas(16) float s[4];
  alignas(16) float t[4];
};

template <bool Unit>
XELRMA_AVX2_FRAMES inline void PlaceEntries(const MeshJob& job, const xelrma_vertex::avx2::Placement& placement,
                                            const xelrma_vertex::avx2::Affine& scaling, const MeshArrays& a,
                                            const FaceSet& set, int k, const double (&g)[6][4], int lane,
                                            PlacedEntries& placed)
{
  using namespace xelrma_vertex::avx2;
  (void)job;
  const Row rowS{_mm256_set1_pd(g[0][lane]), _mm256_set1_pd(g[1][lane]), _mm256_set1_pd(g[2][lane])};
  const Row rowT{_mm256_set1_pd(g[3][lane]), _mm256_set1_pd(g[4][lane]), _mm256_set1_pd(g[5][lane])};
  const __m256d shift = _mm256_setzero_pd();  // the frames' translation: + 0 turns -0 into +0
  placed.lanes = set.length - k < 4 ? set.length - k : 4;
  for (int l = 0; l < 4; ++l)
    placed.entries[l] = set.indices[k + (l < placed.lanes ? l : 0)];
  const float *v0 = a.vertices + placed.entries[0], *v1 = a.vertices + placed.entries[1],
              *v2 = a.vertices + placed.entries[2], *v3 = a.vertices + placed.entries[3];
  const __m256d x = _mm256_cvtps_pd(_mm_set_ps(v3[0], v2[0], v1[0], v0[0]));
  const __m256d y = _mm256_cvtps_pd(_mm_set_ps(v3[1], v2[1], v1[1], v0[1]));
  const __m256d z = _mm256_cvtps_pd(_mm_set_ps(v3[2], v2[2], v1[2], v0[2]));
  const __m256d sx = _mm256_add_pd(RowTimes(scaling.rows[0], x, y, z), scaling.t[0]);
  const __m256d sy = _mm256_add_pd(RowTimes(scaling.rows[1], x, y, z), scaling.t[1]);
  const __m256d sz = _mm256_add_pd(RowTimes(scaling.rows[2], x, y, z), scaling.t[2]);
  const __m128 s = _mm256_cvtpd_ps(_mm256_add_pd(RowTimes(rowS, sx, sy, sz), shift));
  const __m128 t = _mm256_cvtpd_ps(_mm256_add_pd(RowTimes(rowT, sx, sy, sz), shift));
  __m128 placedS, placedT;
  Placed<Unit>(placement, s, t, placedS, placedT);
  _mm_store_ps(placed.s, placedS);
  _mm_store_ps(placed.t, placedT);
}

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

// Stores placed entries in lane order: an entry named twice keeps the later lane's result; with
// `writers`, only the floats whose last writer the entry is (the set's first entry being
// `firstEntry`, the lanes' entries starting at k).
inline void StoreEntries(const PlacedEntries& placed, float* textureCoords, const LastWriters* writers,
                         long long firstEntry, int k)
{
  for (int lane = 0; lane < placed.lanes; ++lane)
  {
    const float triple[3] = {placed.s[lane], placed.t[lane], 0.0f};
    if (writers)
    {
      StoreLastWritten(triple, textureCoords, placed.entries[lane], firstEntry + k + lane, *writers);
      continue;
    }
    float* const out = textureCoords + placed.entries[lane];
    out[0] = triple[0];
    out[1] = triple[1];
    out[2] = triple[2];
  }
}

// The entries of `count` sets, set by set, four entries of a set at a time: the size scaling and
// the set's frame in double lanes, the rounding to float, and the texture placement without the
// mirror step (the vertex loop's placement, the same bits as XelRmaTexturePlacement::Place). Two
// sets of at most four entries (triangles, quads) are computed side by side before either is
// stored, which gives the processor two independent chains; the stores keep the sets' order.
template <bool Unit>
XELRMA_AVX2_FRAMES inline void MapEntries(const MeshJob& job, const xelrma_vertex::avx2::Placement& placement,
                                          const MeshArrays& a, const FaceSet* sets, int count, const FrameRows& frames,
                                          const LastWriters* writers)
{
  const xelrma_vertex::avx2::Affine scaling = xelrma_vertex::avx2::AffineOf(job.scaling);
  int j = 0;
  for (; j + 1 < count && sets[j].length <= 4 && sets[j + 1].length <= 4; j += 2)
  {
    PlacedEntries first, second;
    PlaceEntries<Unit>(job, placement, scaling, a, sets[j], 0, frames.rows[j / 4], j % 4, first);
    PlaceEntries<Unit>(job, placement, scaling, a, sets[j + 1], 0, frames.rows[(j + 1) / 4], (j + 1) % 4, second);
    StoreEntries(first, a.textureCoords, writers, sets[j].firstEntry, 0);
    StoreEntries(second, a.textureCoords, writers, sets[j + 1].firstEntry, 0);
  }
  for (; j < count; ++j)
    for (int k = 0; k < sets[j].length; k += 4)
    {
      PlacedEntries placed;
      PlaceEntries<Unit>(job, placement, scaling, a, sets[j], k, frames.rows[j / 4], j % 4, placed);
      StoreEntries(placed, a.textureCoords, writers, sets[j].firstEntry, k);
    }
}

XELRMA_AVX2_FRAMES inline void MapEntries(const MeshJob& job, const MeshArrays& a, const FaceSet* sets, int count,
                                          const FrameRows& frames, const LastWriters* writers)
{
  const xelrma_vertex::avx2::Placement placement = UnmirroredPlacement(job);
  if (xelrma_vertex::avx2::IsUnitPlacement(placement))
    MapEntries<true>(job, placement, a, sets, count, frames, writers);
  else
    MapEntries<false>(job, placement, a, sets, count, frames, writers);
}

// ---- blocks of triangles or quads ----------------------------------------------------------
// A block whose sets all have `Corners` entries (3: triangles, 4: quads) runs with the sets in the
// lanes: lane l of group g is set 4g + l, so the frames' rows are already laid out lane by lane,
// and corner k of four sets is one vector. A last group of fewer sets repeats its first set in the
// idle lanes, which are computed and never stored.

// The entries of a block's sets in their lanes: entries[g][k][l] is corner k of set 4g + l (idle
// lanes repeat their group's first set), and whether every entry lies below the call's largest
// one, which lets every vertex and normal be read with a 16-byte load (see LoadTriples).
template <int Corners>
struct BlockEntries
{
  alignas(16) int entries[kBlockSets / 4][Corners][4];
  bool belowLargest;
};

template <int Corners>
inline void GatherEntries(const MeshArrays& a, const FaceSet* sets, int count, BlockEntries<Corners>& block)
{
  int top = 0;
  for (int g = 0; 4 * g < count; ++g)
    for (int l = 0; l < 4; ++l)
    {
      const FaceSet& set = sets[4 * g + (4 * g + l < count ? l : 0)];
      for (int k = 0; k < Corners; ++k)
      {
        const int entry = set.indices[k];
        block.entries[g][k][l] = entry;
        top = entry > top ? entry : top;
      }
    }
  block.belowLargest = top < a.largestEntry;
}

// The three floats at base + entry for four entries, as x, y and z lanes. Each triple is read with
// one 16-byte load when `wide` says that its fourth float still lies in the array, else with three
// loads, so that nothing past the array is read. The floats are moved as bits, NaN payloads and
// signs untouched.
XELRMA_AVX2_FRAMES inline void LoadTriples(const float* base, const int (&entries)[4], bool wide, __m128& x, __m128& y,
                                           __m128& z)
{
  __m128 t[4];
  for (int l = 0; l < 4; ++l)
  {
    const float* const p = base + entries[l];
    t[l] = wide ? _mm_loadu_ps(p) : _mm_setr_ps(p[0], p[1], p[2], 0.0f);
  }
  const __m128 ab01 = _mm_unpacklo_ps(t[0], t[1]), cd01 = _mm_unpacklo_ps(t[2], t[3]);  // a0 b0 a1 b1, c0 d0 c1 d1
  const __m128 ab23 = _mm_unpackhi_ps(t[0], t[1]), cd23 = _mm_unpackhi_ps(t[2], t[3]);  // a2 b2 a3 b3, c2 d2 c3 d3
  x = _mm_movelh_ps(ab01, cd01);
  y = _mm_movehl_ps(cd01, ab01);
  z = _mm_movelh_ps(ab23, cd23);
}

// The normal sums of the block's sets: ((0 + n0) + n1) + ... per component, in double, as the
// sets' sums are taken (normal 0 at every entry when there is one normal for all).
template <int Corners>
XELRMA_AVX2_FRAMES inline void CornerSums(const MeshArrays& a, const BlockEntries<Corners>& block, int count,
                                          NormalSums& sums)
{
  const bool shared = a.nbNormals <= 1;
  const int none[4] = {0, 0, 0, 0};  // normal 0 for every lane
  for (int g = 0; 4 * g < count; ++g)
  {
    __m256d sx = _mm256_setzero_pd(), sy = _mm256_setzero_pd(), sz = _mm256_setzero_pd();
    for (int k = 0; k < Corners; ++k)
    {
      __m128 x, y, z;
      LoadTriples(a.normals, shared ? none : block.entries[g][k], !shared && block.belowLargest, x, y, z);
      sx = _mm256_add_pd(sx, _mm256_cvtps_pd(x));
      sy = _mm256_add_pd(sy, _mm256_cvtps_pd(y));
      sz = _mm256_add_pd(sz, _mm256_cvtps_pd(z));
    }
    _mm256_store_pd(sums.x + 4 * g, sx);
    _mm256_store_pd(sums.y + 4 * g, sy);
    _mm256_store_pd(sums.z + 4 * g, sz);
  }
}

// The (s, t, 0) triples of the set in lane `lane` of group g, corner by corner: its (s, t) pairs
// are in pairs[corner][lane / 2], as the low or the high half.
template <int Corners>
XELRMA_AVX2_FRAMES inline void StoreSet(const __m128 (&pairs)[Corners][2], const int (&entries)[Corners][4], int lane,
                                        float* textureCoords)
{
  for (int k = 0; k < Corners; ++k)
  {
    float* const out = textureCoords + entries[k][lane];
    if (lane & 1)
      _mm_storeh_pi(reinterpret_cast<__m64*>(out), pairs[k][lane >> 1]);
    else
      _mm_storel_pi(reinterpret_cast<__m64*>(out), pairs[k][lane >> 1]);
    out[2] = 0.0f;
  }
}

// The block's corners: per group, corner k of its four sets through the size scaling and the
// lanes' frames in double, rounded to float and placed, as PlaceEntries computes one set's
// entries; then the stores in the sets' order, set by set and corner by corner, so an
// entry named twice keeps its later result. Every corner of the group is read before any is
// stored: the caller maps this way only an output apart from the vertices.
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

template <bool Unit, int Corners>
XELRMA_AVX2_FRAMES inline void MapCorners(const MeshJob& job, const xelrma_vertex::avx2::Placement& placement,
                                          const MeshArrays& a, const FaceSet* sets, int count,
                                          const BlockEntries<Corners>& block, const FrameRows& frames,
                                          const LastWriters* writers)
{
  using namespace xelrma_vertex::avx2;
  const Affine scaling = AffineOf(job.scaling);
  double factor = 1.0;
  const bool uniform = IsFiniteUniformScaling(job.scaling, factor);
  const __m256d k = _mm256_set1_pd(factor);
  const __m256d shift = _mm256_setzero_pd();  // the frames' translation: + 0 turns -0 into +0
  for (int g = 0; 4 * g < count; ++g)
  {
    const int used = count - 4 * g < 4 ? count - 4 * g : 4;
    const int(&entries)[Corners][4] = block.entries[g];
    const double(*rows)[4] = frames.rows[g];
    const Row rowS{_mm256_load_pd(rows[0]), _mm256_load_pd(rows[1]), _mm256_load_pd(rows[2])};
    const Row rowT{_mm256_load_pd(rows[3]), _mm256_load_pd(rows[4]), _mm256_load_pd(rows[5])};
    __m128 fx[Corners], fy[Corners], fz[Corners];
    __m128 nonFinite = _mm_setzero_ps();  // NaN in the lanes with an infinite or NaN coordinate
    for (int k = 0; k < Corners; ++k)
    {
      LoadTriples(a.vertices, entries[k], block.belowLargest, fx[k], fy[k], fz[k]);
      nonFinite = _mm_add_ps(nonFinite, _mm_add_ps(_mm_add_ps(_mm_sub_ps(fx[k], fx[k]), _mm_sub_ps(fy[k], fy[k])),
                                                   _mm_sub_ps(fz[k], fz[k])));
    }
    const bool shortScaling = uniform && _mm_movemask_ps(_mm_cmpunord_ps(nonFinite, nonFinite)) == 0;
    __m128 pairs[Corners][2];  // per corner: (s, t) of lanes 0 and 1, then of lanes 2 and 3
    for (int c = 0; c < Corners; ++c)
    {
      const __m256d x = _mm256_cvtps_pd(fx[c]), y = _mm256_cvtps_pd(fy[c]), z = _mm256_cvtps_pd(fz[c]);
      __m256d sx, sy, sz;
      if (shortScaling)
      {
        sx = _mm256_mul_pd(k, x);
        sy = _mm256_mul_pd(k, y);
        sz = _mm256_mul_pd(k, z);
      }
      else
      {
        sx = _mm256_add_pd(RowTimes(scaling.rows[0], x, y, z), scaling.t[0]);
        sy = _mm256_add_pd(RowTimes(scaling.rows[1], x, y, z), scaling.t[1]);
        sz = _mm256_add_pd(RowTimes(scaling.rows[2], x, y, z), scaling.t[2]);
      }
      const __m128 s = _mm256_cvtpd_ps(_mm256_add_pd(RowTimes(rowS, sx, sy, sz), shift));
      const __m128 t = _mm256_cvtpd_ps(_mm256_add_pd(RowTimes(rowT, sx, sy, sz), shift));
      __m128 placedS, placedT;
      Placed<Unit>(placement, s, t, placedS, placedT);
      pairs[c][0] = _mm_unpacklo_ps(placedS, placedT);
      pairs[c][1] = _mm_unpackhi_ps(placedS, placedT);
    }
    if (writers)
    {
      for (int l = 0; l < used; ++l)
        for (int k = 0; k < Corners; ++k)
        {
          alignas(16) float st[4];
          _mm_store_ps(st, pairs[k][l >> 1]);
          const float triple[3] = {st[2 * (l & 1)], st[2 * (l & 1) + 1], 0.0f};
          StoreLastWritten(triple, a.textureCoords, entries[k][l], sets[4 * g + l].firstEntry + k, *writers);
        }
      continue;
    }
    // Each lane's call written out, so that the lane is a constant and its pair a single store.
    StoreSet<Corners>(pairs, entries, 0, a.textureCoords);
    if (used > 1)
      StoreSet<Corners>(pairs, entries, 1, a.textureCoords);
    if (used > 2)
      StoreSet<Corners>(pairs, entries, 2, a.textureCoords);
    if (used > 3)
      StoreSet<Corners>(pairs, entries, 3, a.textureCoords);
  }
}

// A block of sets of `Corners` entries: their normal sums, their frames, their corners.
template <bool Unit, int Corners>
XELRMA_AVX2_FRAMES inline void MapEqualSets(const MeshJob& job, const xelrma_vertex::avx2::Placement& placement,
                                            const MeshArrays& a, const FaceSet* sets, int count,
                                            const LastWriters* writers)
{
  BlockEntries<Corners> block;
  GatherEntries(a, sets, count, block);
  NormalSums sums;
  CornerSums(a, block, count, sums);
  FrameRows frames;
  BuildFrames(job, sums, count, frames);
  MapCorners<Unit, Corners>(job, placement, a, sets, count, block, frames, writers);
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

// A block whose sets all have `corners` entries, 3 or 4.
XELRMA_AVX2_FRAMES inline void MapEqualSets(const MeshJob& job, const MeshArrays& a, const FaceSet* sets, int count,
                                            int corners, const LastWriters* writers)
{
  const xelrma_vertex::avx2::Placement placement = UnmirroredPlacement(job);
  const bool unit = xelrma_vertex::avx2::IsUnitPlacement(placement);
  if (corners == 3)
  {
    if (unit)
      MapEqualSets<true, 3>(job, placement, a, sets, count, writers);
    else
      MapEqualSets<false, 3>(job, placement, a, sets, count, writers);
  }
  else if (unit)
    MapEqualSets<true, 4>(job, placement, a, sets, count, writers);
  else
    MapEqualSets<false, 4>(job, placement, a, sets, count, writers);
}

#undef XELRMA_AVX2_FRAMES
}  // namespace avx2
}  // namespace xelrma_mesh
#endif
