// The mesh path's vector loops in AVX2 registers: the projection frames of four face sets at once
// (XelRmaVectorMeshFrames.h at four lanes), and the corners of a block of sets four at a time: the
// size scaling and the sets' frames in double lanes, the rounding to float, and the texture
// placement of the vertex loop. Private to the library.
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
namespace xelrma::detail::mesh
{
// The frame builder of XelRmaVectorMeshFrames.h at four sets to a register: doubles in __m256d,
// lane masks as the double comparisons give them (all ones or all zeros per lane).
namespace avx2_frames
{
#define XELRMA_FRAME_LANES __attribute__((target("avx2")))

constexpr int kLanes = 4;
using Doubles = __m256d;
using DoubleMask = __m256d;

XELRMA_FRAME_LANES inline __m256d DoublesOf(double v) { return _mm256_set1_pd(v); }
XELRMA_FRAME_LANES inline __m256d ZeroDoubles() { return _mm256_setzero_pd(); }
XELRMA_FRAME_LANES inline __m256d LoadDoubles(const double* p) { return _mm256_load_pd(p); }
XELRMA_FRAME_LANES inline void StoreDoubles(double* p, __m256d v) { _mm256_store_pd(p, v); }
XELRMA_FRAME_LANES inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
XELRMA_FRAME_LANES inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
XELRMA_FRAME_LANES inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
XELRMA_FRAME_LANES inline __m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
XELRMA_FRAME_LANES inline __m256d Sqrt(__m256d v) { return _mm256_sqrt_pd(v); }
XELRMA_FRAME_LANES inline __m256d Magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
// The quiet comparisons: false for NaN, except NotEqual (true for NaN).
XELRMA_FRAME_LANES inline __m256d Equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
XELRMA_FRAME_LANES inline __m256d NotEqual(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
XELRMA_FRAME_LANES inline __m256d Greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
XELRMA_FRAME_LANES inline __m256d Less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
XELRMA_FRAME_LANES inline __m256d LessEqual(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
XELRMA_FRAME_LANES inline __m256d And(__m256d a, __m256d b) { return _mm256_and_pd(a, b); }
XELRMA_FRAME_LANES inline __m256d Or(__m256d a, __m256d b) { return _mm256_or_pd(a, b); }
// (not a) and b.
XELRMA_FRAME_LANES inline __m256d AndNot(__m256d a, __m256d b) { return _mm256_andnot_pd(a, b); }
XELRMA_FRAME_LANES inline __m256d Not(__m256d a)
{
  return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
}
XELRMA_FRAME_LANES inline __m256d NoLanes() { return _mm256_setzero_pd(); }
XELRMA_FRAME_LANES inline bool AllLanes(__m256d mask) { return _mm256_movemask_pd(mask) == 0xF; }
// Lanes of `whenTrue` where mask is set, of `whenFalse` elsewhere.
XELRMA_FRAME_LANES inline __m256d Select(__m256d mask, __m256d whenTrue, __m256d whenFalse)
{
  return _mm256_blendv_pd(whenFalse, whenTrue, mask);
}
// v where mask is set, +0 elsewhere.
XELRMA_FRAME_LANES inline __m256d KeptWhere(__m256d mask, __m256d v) { return _mm256_and_pd(mask, v); }

#include "XelRmaVectorMeshFrames.h"

#undef XELRMA_FRAME_LANES
}  // namespace avx2_frames

namespace avx2
{
#define XELRMA_AVX2_FRAMES __attribute__((target("avx2")))

// The job's texture placement without the mirror step, which the mesh path does not take.
XELRMA_AVX2_FRAMES inline xelrma::detail::vertex::avx2::Placement UnmirroredPlacement(const MeshJob& job)
{
  XelRmaTexturePlacement unmirrored = job.placement;
  unmirrored.flipS = 0;
  unmirrored.flipT = 0;
  return xelrma::detail::vertex::avx2::PlacementOf(unmirrored);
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
XELRMA_AVX2_FRAMES inline void
PlaceEntries(const MeshJob& job, const xelrma::detail::vertex::avx2::Placement& placement,
             const xelrma::detail::vertex::avx2::Affine& scaling, const MeshCallArrays& a, const FaceSet& set, int k,
             const FrameRows& frames, int j, PlacedEntries& placed)
{
  using namespace xelrma::detail::vertex::avx2;
  (void)job;
  const Row rowS{_mm256_set1_pd(frames.rows[0][j]), _mm256_set1_pd(frames.rows[1][j]),
                 _mm256_set1_pd(frames.rows[2][j])};
  const Row rowT{_mm256_set1_pd(frames.rows[3][j]), _mm256_set1_pd(frames.rows[4][j]),
                 _mm256_set1_pd(frames.rows[5][j])};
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
XELRMA_AVX2_FRAMES inline void MapEntries(const MeshJob& job, const xelrma::detail::vertex::avx2::Placement& placement,
                                          const MeshCallArrays& a, const FaceSet* sets, int count,
                                          const FrameRows& frames, const LastWriters* writers)
{
  const xelrma::detail::vertex::avx2::Affine scaling = xelrma::detail::vertex::avx2::AffineOf(job.scaling);
  int j = 0;
  for (; j + 1 < count && sets[j].length <= 4 && sets[j + 1].length <= 4; j += 2)
  {
    PlacedEntries first, second;
    PlaceEntries<Unit>(job, placement, scaling, a, sets[j], 0, frames, j, first);
    PlaceEntries<Unit>(job, placement, scaling, a, sets[j + 1], 0, frames, j + 1, second);
    StoreEntries(first, a.textureCoords, writers, sets[j].firstEntry, 0);
    StoreEntries(second, a.textureCoords, writers, sets[j + 1].firstEntry, 0);
  }
  for (; j < count; ++j)
    for (int k = 0; k < sets[j].length; k += 4)
    {
      PlacedEntries placed;
      PlaceEntries<Unit>(job, placement, scaling, a, sets[j], k, frames, j, placed);
      StoreEntries(placed, a.textureCoords, writers, sets[j].firstEntry, k);
    }
}

XELRMA_AVX2_FRAMES inline void MapEntries(const MeshJob& job, const MeshCallArrays& a, const FaceSet* sets, int count,
                                          const FrameRows& frames, const LastWriters* writers)
{
  const xelrma::detail::vertex::avx2::Placement placement = UnmirroredPlacement(job);
  if (xelrma::detail::vertex::avx2::IsUnitPlacement(placement))
    MapEntries<true>(job, placement, a, sets, count, frames, writers);
  else
    MapEntries<false>(job, placement, a, sets, count, frames, writers);
}

// ---- blocks of triangles or quads ----------------------------------------------------------
// XelRmaVectorMeshCorners.h at four lanes: floats in __m128, doubles in __m256d, and the vertex
// loop's AVX2 operations.
using namespace xelrma::detail::vertex::avx2;
#define XELRMA_CORNER_LANES XELRMA_AVX2_FRAMES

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

// The entries of four consecutive triangles or quads as corner lanes, moved as bits (the 32-bit
// values read through float registers): the vertex loop's deinterleaving of twelve floats, or a
// four-by-four transpose of sixteen.
XELRMA_AVX2_FRAMES inline void EntriesAt(const float* p, __m128 (&corners)[3])
{
  const FloatTriple e = xelrma::detail::vertex::avx2::LoadTriples(p);
  corners[0] = e.x;
  corners[1] = e.y;
  corners[2] = e.z;
}

XELRMA_AVX2_FRAMES inline void EntriesAt(const float* p, __m128 (&corners)[4])
{
  const __m128 t0 = _mm_loadu_ps(p), t1 = _mm_loadu_ps(p + 4), t2 = _mm_loadu_ps(p + 8), t3 = _mm_loadu_ps(p + 12);
  const __m128 ab01 = _mm_unpacklo_ps(t0, t1), cd01 = _mm_unpacklo_ps(t2, t3);  // a0 b0 a1 b1, c0 d0 c1 d1
  const __m128 ab23 = _mm_unpackhi_ps(t0, t1), cd23 = _mm_unpackhi_ps(t2, t3);  // a2 b2 a3 b3, c2 d2 c3 d3
  corners[0] = _mm_movelh_ps(ab01, cd01);
  corners[1] = _mm_movehl_ps(cd01, ab01);
  corners[2] = _mm_movelh_ps(ab23, cd23);
  corners[3] = _mm_movehl_ps(cd23, ab23);
}

// The larger of the two lanes read as 32-bit integers, lane by lane.
XELRMA_AVX2_FRAMES inline __m128 LargestInts(__m128 a, __m128 b)
{
  return _mm_castsi128_ps(_mm_max_epi32(_mm_castps_si128(a), _mm_castps_si128(b)));
}

// Whether a lane is NaN.
XELRMA_AVX2_FRAMES inline bool AnyNaN(__m128 v) { return _mm_movemask_ps(_mm_cmpunord_ps(v, v)) != 0; }

XELRMA_AVX2_FRAMES inline __m256d LoadDoubles(const double* p) { return _mm256_load_pd(p); }
XELRMA_AVX2_FRAMES inline void StoreDoubles(double* p, __m256d v) { _mm256_store_pd(p, v); }

// The (s, t) pairs of four lanes: lanes 0 and 1 in halves[0], lanes 2 and 3 in halves[1].
struct CornerPairs
{
  __m128 halves[2];
};

XELRMA_AVX2_FRAMES inline CornerPairs PairsOf(__m128 s, __m128 t)
{
  return CornerPairs{{_mm_unpacklo_ps(s, t), _mm_unpackhi_ps(s, t)}};
}

#include "XelRmaVectorMeshCorners.h"

#undef XELRMA_CORNER_LANES
#undef XELRMA_AVX2_FRAMES
}  // namespace avx2
}  // namespace xelrma::detail::mesh
#endif
