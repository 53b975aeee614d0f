// The projection frames of eight face sets at once in AVX-512 registers: the frame builder of
// XelRmaVectorMeshFrames.h with its doubles in __m512d and its lane masks in __mmask8. Each
// operation is one IEEE operation per lane (sum, difference, product, quotient, square root), a
// quiet comparison into a mask, or a move of bits (masked blends and moves, the sign bit cleared);
// no fused multiply-add and no approximation instruction. They need AVX512F only. On a divider
// that takes as long for eight lanes as for four, the block's 19 divisions and 4 square roots per
// set cost half the time of the four-lane builder. Private to the library.
//
// XELRMA_AVX512_PORTABLE compiles the same source without the instruction set, as the AVX-512
// vertex loop does (XelRmaVertexMappingAvx512.h): the includer provides the intrinsics and types
// beforehand, and the functions carry no target attribute.
#pragma once

#include <cmath>
#include <cstdint>

#include "XelRmaMeshLoops.h"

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

namespace xelrma_mesh
{
#if defined(XELRMA_AVX512_PORTABLE)
// A namespace of its own, so that this copy never meets the native one of the same names.
#define XELRMA_AVX512_FRAMES_NAMESPACE avx512_frames_portable
#define XELRMA_FRAME_LANES
#else
#define XELRMA_AVX512_FRAMES_NAMESPACE avx512_frames
#define XELRMA_FRAME_LANES __attribute__((target("avx512f")))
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

#undef XELRMA_FRAME_LANES
#undef XELRMA_AVX512_FRAMES_NAMESPACE
}  // namespace xelrma_mesh

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
