// The vectorized vertex loop in AVX-512 registers: eight vertices at a time, their floats in __m256
// and their doubles in __m512d, lane masks in __mmask8. The operations of that width, on which the
// width-generic loop of XelRmaVectorVertexLoop.h and the arctangent of XelRmaVectorArctangent.h
// are compiled: each is one IEEE operation per lane (sum, difference, product, quotient, square
// root, conversion rounding to nearest), a quiet comparison, or a pure move of bits (blends,
// masks, permutes, integer operations); no fused multiply-add and no approximation instruction.
// They need AVX512F and AVX512VL (the masked forms of the 256-bit float operations). Private to
// the library.
//
// XELRMA_AVX512_PORTABLE compiles the same source without the instruction set: the includer then
// provides the intrinsics and types beforehand (the test suite takes a portable implementation of
// them, so that this loop is checked on processors that lack AVX-512), and the functions carry no
// target attribute.
#pragma once

#include <cmath>
#include <cstdint>

#include "XelRmaCorrectlyRounded.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaVectorPlacementSteps.h"
#include "XelRmaVertexRules.h"

#if defined(XELRMA_AVX512_PORTABLE)
#define XELRMA_HAS_AVX512_LOOP 1
#elif (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XELRMA_HAS_AVX512_LOOP 1
#include <immintrin.h>
#else
#define XELRMA_HAS_AVX512_LOOP 0
#endif

namespace xelrma::detail::vertex
{
#if XELRMA_HAS_AVX512_LOOP

// GCC 12 reads the undefined upper lanes of its own AVX-512 conversions and casts as uninitialized
// values once they are inlined; those lanes are never used.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#if defined(XELRMA_AVX512_PORTABLE)
// A namespace of its own, so that this copy never meets the native one of the same names.
#define XELRMA_AVX512_NAMESPACE avx512_portable
#else
#define XELRMA_AVX512_NAMESPACE avx512
#endif

namespace XELRMA_AVX512_NAMESPACE
{
#if defined(XELRMA_AVX512_PORTABLE)
#define XELRMA_LANES
#define XELRMA_LANES_BLOCK __attribute__((always_inline))
#else
#define XELRMA_LANES __attribute__((target("avx512f,avx512vl")))
// The rule of a block, inlined into the loop over blocks so that the blocks of one iteration
// interleave.
#define XELRMA_LANES_BLOCK __attribute__((target("avx512f,avx512vl"), always_inline))
#endif

constexpr int kLanes = 8;
constexpr int kAllLanes = 0xFF;
using Floats = __m256;
using Doubles = __m512d;
using Int64s = __m512i;
// A lane mask, of float and of double lanes alike: bit k for lane k.
using Mask = __mmask8;

// Eight vertices' x, y and z.
struct FloatTriple
{
  Floats x, y, z;
};

// The same, widened to double.
struct DoubleTriple
{
  Doubles x, y, z;
};

// ---- memory ---------------------------------------------------------------------------------

// Eight vertices' x, y and z from 24 interleaved floats: floats 0 to 15 in one register, 16 to 23
// in another, and a two-register permute per component (indices 16 and up name the second one).
XELRMA_LANES inline FloatTriple LoadTriples(const float* p)
{
  const __m512 low = _mm512_loadu_ps(p);
  const __m512 high = _mm512_castps256_ps512(_mm256_loadu_ps(p + 16));
  const __m512i xs = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 21, 18, 15, 12, 9, 6, 3, 0);
  const __m512i ys = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 22, 19, 16, 13, 10, 7, 4, 1);
  const __m512i zs = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 23, 20, 17, 14, 11, 8, 5, 2);
  return FloatTriple{_mm512_castps512_ps256(_mm512_permutex2var_ps(low, xs, high)),
                     _mm512_castps512_ps256(_mm512_permutex2var_ps(low, ys, high)),
                     _mm512_castps512_ps256(_mm512_permutex2var_ps(low, zs, high))};
}

// The same, widened to double.
XELRMA_LANES inline DoubleTriple LoadWidenedTriples(const float* p)
{
  const FloatTriple v = LoadTriples(p);
  return DoubleTriple{_mm512_cvtps_pd(v.x), _mm512_cvtps_pd(v.y), _mm512_cvtps_pd(v.z)};
}

// Stores (s, t, +0) for eight vertices as 24 interleaved floats: s and t side by side in one
// register (s in floats 0 to 7, t in 8 to 15), permuted twice with the third floats zeroed.
XELRMA_LANES inline void StoreTriples(float* p, __m256 s, __m256 t)
{
  const __m512 st = _mm512_castpd_ps(
    _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(s)), _mm256_castps_pd(t), 1));
  // s0 t0 0 s1 t1 0 s2 t2 0 s3 t3 0 s4 t4 0 s5
  const __m512i first = _mm512_set_epi32(5, 0, 12, 4, 0, 11, 3, 0, 10, 2, 0, 9, 1, 0, 8, 0);
  // t5 0 s6 t6 0 s7 t7 0
  const __m512i second = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 7, 0, 14, 6, 0, 13);
  _mm512_storeu_ps(p, _mm512_maskz_permutexvar_ps(0xB6DB, first, st));
  _mm256_storeu_ps(p + 16, _mm512_castps512_ps256(_mm512_maskz_permutexvar_ps(0x006D, second, st)));
}

// Eight (u, v) pairs from sixteen interleaved floats.
XELRMA_LANES inline void LoadPairs(const float* p, __m256& s, __m256& t)
{
  const __m512 uv = _mm512_loadu_ps(p);
  s = _mm512_castps512_ps256(
    _mm512_permutexvar_ps(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 14, 12, 10, 8, 6, 4, 2, 0), uv));
  t = _mm512_castps512_ps256(
    _mm512_permutexvar_ps(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 15, 13, 11, 9, 7, 5, 3, 1), uv));
}

XELRMA_LANES inline void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
XELRMA_LANES inline __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
// The same for double lanes, at an address aligned to their size.
XELRMA_LANES inline void Store(double* p, __m512d v) { _mm512_store_pd(p, v); }
XELRMA_LANES inline __m512d LoadDoubles(const double* p) { return _mm512_load_pd(p); }

// ---- float lanes ----------------------------------------------------------------------------

XELRMA_LANES inline __m256 FloatsOf(float v) { return _mm256_set1_ps(v); }
XELRMA_LANES inline __m256 ZeroFloats() { return _mm256_setzero_ps(); }
XELRMA_LANES inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
XELRMA_LANES inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
XELRMA_LANES inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
XELRMA_LANES inline __m256 Div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
XELRMA_LANES inline __m256 Sqrt(__m256 v) { return _mm256_sqrt_ps(v); }
// a < b ? a : b and a > b ? a : b: b where either is NaN.
XELRMA_LANES inline __m256 Min(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
XELRMA_LANES inline __m256 Max(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
// The nearest integer, ties to even.
XELRMA_LANES inline __m256 RoundedToInteger(__m256 v)
{
  return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
XELRMA_LANES inline __m256 Negated(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
XELRMA_LANES inline __m256 Magnitude(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

// ---- lane masks -----------------------------------------------------------------------------

// The quiet comparisons: false for NaN, except NotGreater (true for NaN).
XELRMA_LANES inline __mmask8 Greater(__m256 a, __m256 b) { return _mm256_cmp_ps_mask(a, b, _CMP_GT_OQ); }
XELRMA_LANES inline __mmask8 GreaterEqual(__m256 a, __m256 b) { return _mm256_cmp_ps_mask(a, b, _CMP_GE_OQ); }
XELRMA_LANES inline __mmask8 Less(__m256 a, __m256 b) { return _mm256_cmp_ps_mask(a, b, _CMP_LT_OQ); }
XELRMA_LANES inline __mmask8 LessEqual(__m256 a, __m256 b) { return _mm256_cmp_ps_mask(a, b, _CMP_LE_OQ); }
XELRMA_LANES inline __mmask8 NotGreater(__m256 a, __m256 b) { return _mm256_cmp_ps_mask(a, b, _CMP_NGT_UQ); }
XELRMA_LANES inline __mmask8 And(__mmask8 a, __mmask8 b) { return static_cast<__mmask8>(a & b); }
XELRMA_LANES inline __mmask8 Or(__mmask8 a, __mmask8 b) { return static_cast<__mmask8>(a | b); }
XELRMA_LANES inline __mmask8 MaskOf(bool set) { return set ? __mmask8(kAllLanes) : __mmask8(0); }
XELRMA_LANES inline int LaneBits(__mmask8 mask) { return mask; }
XELRMA_LANES inline bool AllLanes(__mmask8 mask) { return mask == kAllLanes; }
// Lanes of `whenTrue` where mask is set, of `whenFalse` elsewhere.
XELRMA_LANES inline __m256 Select(__mmask8 mask, __m256 whenTrue, __m256 whenFalse)
{
  return _mm256_mask_blend_ps(mask, whenFalse, whenTrue);
}
// v where mask is set, +0 elsewhere.
XELRMA_LANES inline __m256 KeptWhere(__mmask8 mask, __m256 v) { return _mm256_maskz_mov_ps(mask, v); }
XELRMA_LANES inline __m256 NegatedWhere(__m256 v, __mmask8 mask) { return _mm256_mask_blend_ps(mask, v, Negated(v)); }

// ---- double lanes ---------------------------------------------------------------------------

XELRMA_LANES inline __m512d DoublesOf(double v) { return _mm512_set1_pd(v); }
XELRMA_LANES inline __m512d Add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
XELRMA_LANES inline __m512d Sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
XELRMA_LANES inline __m512d Mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
XELRMA_LANES inline __m512d Div(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }
XELRMA_LANES inline __m512d Magnitude(__m512d v)
{
  return _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_set1_epi64(INT64_MIN), _mm512_castpd_si512(v)));
}
XELRMA_LANES inline __m512d Widened(__m256 v) { return _mm512_cvtps_pd(v); }
// Rounded to the nearest float, ties to even.
XELRMA_LANES inline __m256 RoundedToFloat(__m512d v) { return _mm512_cvtpd_ps(v); }
XELRMA_LANES inline __mmask8 GreaterEqual(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
XELRMA_LANES inline __m512d Select(__mmask8 mask, __m512d whenTrue, __m512d whenFalse)
{
  return _mm512_mask_blend_pd(mask, whenFalse, whenTrue);
}
// v with its sign flipped where the float lane of `sign` has its sign bit set.
XELRMA_LANES inline __m512d WithSignOf(__m512d v, __m256 sign)
{
  const __m512i bits = _mm512_castpd_si512(v);
  const __mmask8 negative = static_cast<__mmask8>(_mm256_movemask_ps(sign));
  return _mm512_castsi512_pd(_mm512_mask_xor_epi64(bits, negative, bits, _mm512_set1_epi64(INT64_MIN)));
}
// table[k] for the lanes of k, whole numbers from 0 to 16, from a table of 17 doubles: entries 0 to
// 15 by one two-register permute, entry 16 by a masked move. The permute reads the low four bits of
// each index; k + 2^52 (exact) holds k in the low bits of its significand.
XELRMA_LANES inline __m512d TableAt(const double* table, __m512d k)
{
  const __m512i index = _mm512_castpd_si512(_mm512_add_pd(k, _mm512_set1_pd(0x1p52)));
  const __m512d firstSixteen = _mm512_permutex2var_pd(_mm512_loadu_pd(table), index, _mm512_loadu_pd(table + 8));
  return _mm512_mask_mov_pd(firstSixteen, _mm512_cmp_pd_mask(k, _mm512_set1_pd(16.0), _CMP_EQ_OQ),
                            _mm512_set1_pd(table[16]));
}

// ---- the bits of double lanes ---------------------------------------------------------------

XELRMA_LANES inline __m512i BitsOf(__m512d v) { return _mm512_castpd_si512(v); }
XELRMA_LANES inline __m512i Int64sOf(long long v) { return _mm512_set1_epi64(v); }
XELRMA_LANES inline __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
XELRMA_LANES inline __m512i And(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
XELRMA_LANES inline __mmask8 Greater(__m512i a, __m512i b) { return _mm512_cmpgt_epi64_mask(a, b); }

#include "XelRmaVectorArctangent.h"
#include "XelRmaVectorVertexLoop.h"

#undef XELRMA_LANES_BLOCK
#undef XELRMA_LANES
}  // namespace XELRMA_AVX512_NAMESPACE
#undef XELRMA_AVX512_NAMESPACE

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

#if XELRMA_HAS_AVX512_LOOP && !defined(XELRMA_AVX512_PORTABLE)
// Whether this processor runs the AVX-512 loop (AVX512F and AVX512VL, with the operating system
// saving the registers), asked once.
inline bool ProcessorHasAvx512()
{
  static const bool supported = [] {
    __builtin_cpu_init();  // also when asked from a static initializer that runs before the runtime's
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  }();
  return supported;
}
#elif !defined(XELRMA_AVX512_PORTABLE)
inline bool ProcessorHasAvx512() { return false; }
#endif
}  // namespace xelrma::detail::vertex
