// The mesh path's vector loops in AVX-512 registers, eight face sets at once: the frame builder of
// XelRmaVectorMeshFrames.h with its doubles in __m512d and its lane masks in __mmask8, and the
// corners of XelRmaVectorMeshCorners.h on the AVX-512 vertex loop's operations (floats in __m256,
// doubles in __m512d). Each operation is one IEEE operation per lane (sum, difference, product,
// quotient, square root, conversion rounding to nearest), a quiet comparison, or a move of bits
// (masked blends and moves, the sign bit cleared, shuffles); no fused multiply-add and no
// approximation instruction. The frames need AVX512F, the corners AVX512F and AVX512VL. On a
// divider that takes as long for eight lanes as for four (Zen 5), the frames' 19 divisions and 4
// square roots per set cost half the time of the four-lane builder. Private to the library.
//
// XELRMA_AVX512_PORTABLE compiles the same source without the instruction set, as the AVX-512
// vertex loop does (XelRmaVertexMappingAvx512.h): the includer provides the intrinsics and types
// beforehand, and the functions carry no target attribute.
#pragma once

#include <cmath>
#include <cstdint>

#include "XelRmaMeshLoops.h"
#include "XelRmaVertexMappingAvx512.h"

#if defined(XELRMA_AVX512_PORTABLE)
#define XELRMA_HAS_AVX512_FRAMES 1
#elif (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XELRMA_HAS_AVX512_FRAMES 1
#include <immintrin.h>
#else
#define XELRMA_HAS_AVX512_FRAMES 0
#endif

#if XELRMA_HAS_AVX512_FRAMES

// GCC 12 reads the undefined lanes of its own AVX-512 intrinsics' pass-through operands as
// uninitialized values once they are inlined; the masks those intrinsics use keep every lane.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace xelrma::detail::mesh
{
#if defined(XELRMA_AVX512_PORTABLE)
// A namespace of its own, so that this copy never meets the native one of the same names.
#define XELRMA_AVX512_FRAMES_NAMESPACE avx512_frames_portable
#define XELRMA_AVX512_MESH_NAMESPACE avx512_portable
#define XELRMA_AVX512_VERTEX_NAMESPACE xelrma::detail::vertex::avx512_portable
#define XELRMA_FRAME_LANES
#define XELRMA_CORNER_LANES
#else
#define XELRMA_AVX512_FRAMES_NAMESPACE avx512_frames
#define XELRMA_AVX512_MESH_NAMESPACE avx512
#define XELRMA_AVX512_VERTEX_NAMESPACE xelrma::detail::vertex::avx512
#define XELRMA_FRAME_LANES __attribute__((target("avx512f")))
#define XELRMA_CORNER_LANES __attribute__((target("avx512f,avx512vl")))
#endif

namespace XELRMA_AVX512_FRAMES_NAMESPACE
{
constexpr int kLanes = 8;
using Doubles = __m512d;
// Bit k for lane k.
using DoubleMask = __mmask8;

XELRMA_FRAME_LANES inline __m512d DoublesOf(double v) { return _mm512_set1_pd(v); }
XELRMA_FRAME_LANES inline __m512d ZeroDoubles() { return _mm512_setzero_pd(); }
XELRMA_FRAME_LANES inline __m512d LoadDoubles(const double* p) { return _mm512_load_pd(p); }
XELRMA_FRAME_LANES inline void StoreDoubles(double* p, __m512d v) { _mm512_store_pd(p, v); }
XELRMA_FRAME_LANES inline __m512d Add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
XELRMA_FRAME_LANES inline __m512d Sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
XELRMA_FRAME_LANES inline __m512d Mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
XELRMA_FRAME_LANES inline __m512d Div(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }
XELRMA_FRAME_LANES inline __m512d Sqrt(__m512d v) { return _mm512_sqrt_pd(v); }
// The sign bit cleared by an integer operation (the double form needs AVX512DQ).
XELRMA_FRAME_LANES inline __m512d Magnitude(__m512d v)
{
  return _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_set1_epi64(INT64_MIN), _mm512_castpd_si512(v)));
}
// The quiet comparisons: false for NaN, except NotEqual (true for NaN).
XELRMA_FRAME_LANES inline __mmask8 Equal(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
XELRMA_FRAME_LANES inline __mmask8 NotEqual(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
XELRMA_FRAME_LANES inline __mmask8 Greater(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
XELRMA_FRAME_LANES inline __mmask8 Less(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
XELRMA_FRAME_LANES inline __mmask8 LessEqual(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
XELRMA_FRAME_LANES inline __mmask8 And(__mmask8 a, __mmask8 b) { return static_cast<__mmask8>(a & b); }
XELRMA_FRAME_LANES inline __mmask8 Or(__mmask8 a, __mmask8 b) { return static_cast<__mmask8>(a | b); }
// (not a) and b.
XELRMA_FRAME_LANES inline __mmask8 AndNot(__mmask8 a, __mmask8 b) { return static_cast<__mmask8>(~a & b); }
XELRMA_FRAME_LANES inline __mmask8 Not(__mmask8 a) { return static_cast<__mmask8>(~a); }
XELRMA_FRAME_LANES inline __mmask8 NoLanes() { return 0; }
XELRMA_FRAME_LANES inline bool AllLanes(__mmask8 mask) { return mask == 0xFF; }
// Lanes of `whenTrue` where mask is set, of `whenFalse` elsewhere.
XELRMA_FRAME_LANES inline __m512d Select(__mmask8 mask, __m512d whenTrue, __m512d whenFalse)
{
  return _mm512_mask_blend_pd(mask, whenFalse, whenTrue);
}
// v where mask is set, +0 elsewhere.
XELRMA_FRAME_LANES inline __m512d KeptWhere(__mmask8 mask, __m512d v) { return _mm512_maskz_mov_pd(mask, v); }

#include "XelRmaVectorMeshFrames.h"
}  // namespace XELRMA_AVX512_FRAMES_NAMESPACE

namespace XELRMA_AVX512_MESH_NAMESPACE
{
using namespace XELRMA_AVX512_VERTEX_NAMESPACE;

// The three floats at base + entry for eight entries, as x, y and z lanes: entries l and l + 4 in
// the two halves of one register, then the four-lane transpose in each half. Each triple is read
// with one 16-byte load when `wide` says that its fourth float still lies in the array, else with
// three loads, so that nothing past the array is read. The floats are moved as bits, NaN payloads
// and signs untouched.
XELRMA_CORNER_LANES inline void LoadTriples(const float* base, const int (&entries)[8], bool wide, __m256& x, __m256& y,
                                            __m256& z)
{
  __m256 t[4];
  for (int l = 0; l < 4; ++l)
  {
    const float *const p = base + entries[l], *const q = base + entries[l + 4];
    const __m128 low = wide ? _mm_loadu_ps(p) : _mm_setr_ps(p[0], p[1], p[2], 0.0f);
    const __m128 high = wide ? _mm_loadu_ps(q) : _mm_setr_ps(q[0], q[1], q[2], 0.0f);
    t[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
  }
  const __m256 ab01 = _mm256_unpacklo_ps(t[0], t[1]),
               cd01 = _mm256_unpacklo_ps(t[2], t[3]);  // a0 b0 a1 b1, c0 d0 c1 d1
  const __m256 ab23 = _mm256_unpackhi_ps(t[0], t[1]),
               cd23 = _mm256_unpackhi_ps(t[2], t[3]);  // a2 b2 a3 b3, c2 d2 c3 d3
  x = _mm256_shuffle_ps(ab01, cd01, _MM_SHUFFLE(1, 0, 1, 0));
  y = _mm256_shuffle_ps(ab01, cd01, _MM_SHUFFLE(3, 2, 3, 2));
  z = _mm256_shuffle_ps(ab23, cd23, _MM_SHUFFLE(1, 0, 1, 0));
}

// The entries of eight consecutive triangles or quads as corner lanes, moved as bits (the 32-bit
// values read through float registers): the vertex loop's deinterleaving of 24 floats, or sets l
// and l + 4 in the two halves of one register and a four-by-four transpose in each half.
XELRMA_CORNER_LANES inline void EntriesAt(const float* p, __m256 (&corners)[3])
{
  const FloatTriple e = XELRMA_AVX512_VERTEX_NAMESPACE::LoadTriples(p);
  corners[0] = e.x;
  corners[1] = e.y;
  corners[2] = e.z;
}

XELRMA_CORNER_LANES inline void EntriesAt(const float* p, __m256 (&corners)[4])
{
  __m256 t[4];
  for (int l = 0; l < 4; ++l)
    t[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4 * l)), _mm_loadu_ps(p + 4 * (l + 4)), 1);
  const __m256 ab01 = _mm256_unpacklo_ps(t[0], t[1]), cd01 = _mm256_unpacklo_ps(t[2], t[3]);
  const __m256 ab23 = _mm256_unpackhi_ps(t[0], t[1]), cd23 = _mm256_unpackhi_ps(t[2], t[3]);
  corners[0] = _mm256_shuffle_ps(ab01, cd01, _MM_SHUFFLE(1, 0, 1, 0));
  corners[1] = _mm256_shuffle_ps(ab01, cd01, _MM_SHUFFLE(3, 2, 3, 2));
  corners[2] = _mm256_shuffle_ps(ab23, cd23, _MM_SHUFFLE(1, 0, 1, 0));
  corners[3] = _mm256_shuffle_ps(ab23, cd23, _MM_SHUFFLE(3, 2, 3, 2));
}

// The larger of the two lanes read as 32-bit integers, lane by lane.
XELRMA_CORNER_LANES inline __m256 LargestInts(__m256 a, __m256 b)
{
  return _mm256_castsi256_ps(_mm256_max_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)));
}

// Whether a lane is NaN.
XELRMA_CORNER_LANES inline bool AnyNaN(__m256 v) { return _mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)) != 0; }

XELRMA_CORNER_LANES inline __m512d LoadDoubles(const double* p) { return _mm512_load_pd(p); }
XELRMA_CORNER_LANES inline void StoreDoubles(double* p, __m512d v) { _mm512_store_pd(p, v); }

// The (s, t) pairs of eight lanes, two lanes to a half: lanes 2i and 2i + 1 in halves[i].
struct CornerPairs
{
  __m128 halves[4];
};

XELRMA_CORNER_LANES inline CornerPairs PairsOf(__m256 s, __m256 t)
{
  const __m256 low = _mm256_unpacklo_ps(s, t);   // s0 t0 s1 t1, s4 t4 s5 t5
  const __m256 high = _mm256_unpackhi_ps(s, t);  // s2 t2 s3 t3, s6 t6 s7 t7
  return CornerPairs{{_mm256_castps256_ps128(low), _mm256_castps256_ps128(high), _mm256_extractf128_ps(low, 1),
                      _mm256_extractf128_ps(high, 1)}};
}

#include "XelRmaVectorMeshCorners.h"
}  // namespace XELRMA_AVX512_MESH_NAMESPACE

#undef XELRMA_CORNER_LANES
#undef XELRMA_FRAME_LANES
#undef XELRMA_AVX512_VERTEX_NAMESPACE
#undef XELRMA_AVX512_MESH_NAMESPACE
#undef XELRMA_AVX512_FRAMES_NAMESPACE
}  // namespace xelrma::detail::mesh

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
