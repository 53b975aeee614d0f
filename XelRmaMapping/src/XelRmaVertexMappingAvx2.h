// The vectorized vertex loop in AVX2 registers: four vertices at a time, their floats in __m128 and
// their doubles in __m256d. The operations of that width, on which the width-generic loop of
// XelRmaVectorVertexLoop.h and the arctangent of XelRmaVectorArctangent.h are compiled (there is no
// fused multiply-add in the AVX2 instruction set these functions are compiled for), and which calls
// the loop may take. Private to the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "XelRmaCorrectlyRounded.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaVectorPlacementSteps.h"
#include "XelRmaVertexRules.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XELRMA_HAS_AVX2_LOOP 1
#include <immintrin.h>
#else
#define XELRMA_HAS_AVX2_LOOP 0
#endif

namespace xelrma::detail::vertex
{
// Whether the vectorized loop covers a job's type: every type of the library (planar with or
// without normals, explicit UV with or without matching pairs), not a type outside 0 to 8.
inline bool HasVectorizedLoop(const VertexJob& job)
{
  switch (job.type)
  {
  case PlanarMapping:
  case SphericalMapping:
  case CylindricalMapping:
  case CubicMapping:
  case NormalProjectionMapping:
  case AdaptiveMapping:
  case SignedPlanarMapping:
  case ExplicitUVMapping:
  case OpenCylindricalMapping:
    return true;
  default:
    return false;
  }
}

// Whether the vectorized loop reads each input element before writing the output element that may
// share its memory, as the plain loop does. The plain loop reads vertex i (and normal i, UV pair i)
// then writes triple i; the vectorized loop reads a block of vertices, then writes their triples,
// and it reads a shared normal once per call. They agree when the output either lies apart from an input
// or is the very same array with the same stride (mapping vertices or normals in place); any other
// overlap makes an input depend on earlier outputs, and only the plain loop gives those bits.
inline bool InputsApartFromOutput(const VertexJob& job, const VertexArrays& a)
{
  const auto address = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t outBegin = address(a.textureCoords);
  const std::uintptr_t outEnd = outBegin + 3 * sizeof(float) * static_cast<std::uintptr_t>(a.nbVertices);
  const auto apart = [&](const float* p, std::uintptr_t bytes) {
    return address(p) + bytes <= outBegin || outEnd <= address(p);
  };
  const std::uintptr_t arrayBytes = outEnd - outBegin;
  if (!(a.vertices == a.textureCoords || apart(a.vertices, arrayBytes)))
    return false;
  if (xelrma::ReadsVertexNormals(job.type, job.useNormal))
  {
    if (a.nbNormals >= 2 ? !(a.normals == a.textureCoords || apart(a.normals, arrayBytes))
                         : !apart(a.normals, 3 * sizeof(float)))
      return false;
  }
  if (job.type == ExplicitUVMapping && job.uvsMatch &&
      !apart(a.uvs, 2 * sizeof(float) * static_cast<std::uintptr_t>(a.nbVertices)))
    return false;
  return true;
}

#if XELRMA_HAS_AVX2_LOOP

namespace avx2
{
#define XELRMA_LANES __attribute__((target("avx2")))
// The rule of a block, inlined into the loop over blocks so that the blocks of one iteration
// interleave (left to itself the compiler calls a large rule once per block).
#define XELRMA_LANES_BLOCK __attribute__((target("avx2"), always_inline))

constexpr int kLanes = 4;
constexpr int kAllLanes = 0xF;
using Floats = __m128;
using Doubles = __m256d;
using Int64s = __m256i;
// A lane mask of floats: all ones or all zeros in each float lane.
using Mask = __m128;
// A lane mask of doubles, as the double comparisons give it.
using DoubleMask = __m256d;

// Four vertices' x, y and z.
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

// Four vertices' x, y and z from twelve interleaved floats.
XELRMA_LANES inline FloatTriple LoadTriples(const float* p)
{
  const __m128 a = _mm_loadu_ps(p);                                 // x0 y0 z0 x1
  const __m128 b = _mm_loadu_ps(p + 4);                             // y1 z1 x2 y2
  const __m128 c = _mm_loadu_ps(p + 8);                             // z2 x3 y3 z3
  const __m128 xy = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
  const __m128 yz = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
  return FloatTriple{_mm_shuffle_ps(a, xy, _MM_SHUFFLE(2, 0, 3, 0)), _mm_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0)),
                     _mm_shuffle_ps(yz, c, _MM_SHUFFLE(3, 0, 3, 1))};
}

// Four vertices' x, y and z from twelve interleaved floats, widened to double: the floats converted
// as they lie, four at a time (a conversion that reads memory costs the processor half what one
// from a register does), then sorted into components by moves of whole doubles.
XELRMA_LANES inline DoubleTriple LoadWidenedTriples(const float* p)
{
  const __m256d v0 = _mm256_cvtps_pd(_mm_loadu_ps(p));      // x0 y0 z0 x1
  const __m256d v1 = _mm256_cvtps_pd(_mm_loadu_ps(p + 4));  // y1 z1 x2 y2
  const __m256d v2 = _mm256_cvtps_pd(_mm_loadu_ps(p + 8));  // z2 x3 y3 z3
  const __m256d a = _mm256_blend_pd(v0, v1, 0xC);           // x0 y0 x2 y2
  const __m256d b = _mm256_permute2f128_pd(v0, v2, 0x21);   // z0 x1 z2 x3
  const __m256d c = _mm256_blend_pd(v1, v2, 0xC);           // y1 z1 y3 z3
  return DoubleTriple{_mm256_shuffle_pd(a, b, 0xA), _mm256_shuffle_pd(a, c, 0x5), _mm256_shuffle_pd(b, c, 0xA)};
}

// Stores (s, t, +0) for four vertices as twelve interleaved floats.
XELRMA_LANES inline void StoreTriples(float* p, __m128 s, __m128 t)
{
  const __m128 zero = _mm_setzero_ps();
  const __m128 st01 = _mm_unpacklo_ps(s, t);                                                           // s0 t0 s1 t1
  const __m128 st23 = _mm_unpackhi_ps(s, t);                                                           // s2 t2 s3 t3
  _mm_storeu_ps(p, _mm_blend_ps(_mm_shuffle_ps(st01, st01, _MM_SHUFFLE(2, 2, 1, 0)), zero, 0x4));      // s0 t0 0 s1
  _mm_storeu_ps(p + 4, _mm_blend_ps(_mm_shuffle_ps(st01, st23, _MM_SHUFFLE(1, 0, 3, 3)), zero, 0x2));  // t1 0 s2 t2
  _mm_storeu_ps(p + 8, _mm_blend_ps(_mm_shuffle_ps(st23, st23, _MM_SHUFFLE(0, 3, 2, 0)), zero, 0x9));  // 0 s3 t3 0
}

// Four (u, v) pairs from eight interleaved floats.
XELRMA_LANES inline void LoadPairs(const float* p, __m128& s, __m128& t)
{
  const __m128 lo = _mm_loadu_ps(p);      // u0 v0 u1 v1
  const __m128 hi = _mm_loadu_ps(p + 4);  // u2 v2 u3 v3
  s = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  t = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

XELRMA_LANES inline void Store(float* p, __m128 v) { _mm_store_ps(p, v); }
XELRMA_LANES inline __m128 Load(const float* p) { return _mm_load_ps(p); }
// The same for double lanes, at an address aligned to their size.
XELRMA_LANES inline void Store(double* p, __m256d v) { _mm256_store_pd(p, v); }
XELRMA_LANES inline __m256d LoadDoubles(const double* p) { return _mm256_load_pd(p); }

// ---- float lanes ----------------------------------------------------------------------------

XELRMA_LANES inline __m128 FloatsOf(float v) { return _mm_set1_ps(v); }
XELRMA_LANES inline __m128 ZeroFloats() { return _mm_setzero_ps(); }
XELRMA_LANES inline __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
XELRMA_LANES inline __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
XELRMA_LANES inline __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
XELRMA_LANES inline __m128 Div(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
XELRMA_LANES inline __m128 Sqrt(__m128 v) { return _mm_sqrt_ps(v); }
// a < b ? a : b and a > b ? a : b: b where either is NaN.
XELRMA_LANES inline __m128 Min(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
XELRMA_LANES inline __m128 Max(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
// The nearest integer, ties to even.
XELRMA_LANES inline __m128 RoundedToInteger(__m128 v)
{
  return _mm_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
XELRMA_LANES inline __m128 Negated(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
XELRMA_LANES inline __m128 Magnitude(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// ---- masks of float lanes -------------------------------------------------------------------

// The quiet comparisons: false for NaN, except NotGreater (true for NaN).
XELRMA_LANES inline __m128 Greater(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_GT_OQ); }
XELRMA_LANES inline __m128 GreaterEqual(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_GE_OQ); }
XELRMA_LANES inline __m128 Less(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_LT_OQ); }
XELRMA_LANES inline __m128 LessEqual(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_LE_OQ); }
XELRMA_LANES inline __m128 NotGreater(__m128 a, __m128 b) { return _mm_cmp_ps(a, b, _CMP_NGT_UQ); }
XELRMA_LANES inline __m128 And(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
XELRMA_LANES inline __m128 Or(__m128 a, __m128 b) { return _mm_or_ps(a, b); }
XELRMA_LANES inline __m128 MaskOf(bool set) { return set ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps(); }
XELRMA_LANES inline int LaneBits(__m128 mask) { return _mm_movemask_ps(mask); }
XELRMA_LANES inline bool AllLanes(__m128 mask) { return _mm_movemask_ps(mask) == kAllLanes; }
// Lanes of `whenTrue` where mask is set, of `whenFalse` elsewhere.
XELRMA_LANES inline __m128 Select(__m128 mask, __m128 whenTrue, __m128 whenFalse)
{
  return _mm_blendv_ps(whenFalse, whenTrue, mask);
}
// v where mask is set, +0 elsewhere.
XELRMA_LANES inline __m128 KeptWhere(__m128 mask, __m128 v) { return _mm_and_ps(mask, v); }
XELRMA_LANES inline __m128 NegatedWhere(__m128 v, __m128 mask)
{
  return _mm_xor_ps(v, _mm_and_ps(mask, _mm_set1_ps(-0.0f)));
}

// ---- double lanes ---------------------------------------------------------------------------

XELRMA_LANES inline __m256d DoublesOf(double v) { return _mm256_set1_pd(v); }
XELRMA_LANES inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
XELRMA_LANES inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
XELRMA_LANES inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
XELRMA_LANES inline __m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
XELRMA_LANES inline __m256d Magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
XELRMA_LANES inline __m256d Widened(__m128 v) { return _mm256_cvtps_pd(v); }
// Rounded to the nearest float, ties to even.
XELRMA_LANES inline __m128 RoundedToFloat(__m256d v) { return _mm256_cvtpd_ps(v); }
XELRMA_LANES inline __m256d GreaterEqual(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
XELRMA_LANES inline int LaneBits(__m256d mask) { return _mm256_movemask_pd(mask); }

// A mask of four float lanes as a mask of four double lanes (each 32-bit lane sign-extended).
XELRMA_LANES inline __m256d WideMask(__m128 mask)
{
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(mask)));
}
XELRMA_LANES inline __m256d Select(__m128 mask, __m256d whenTrue, __m256d whenFalse)
{
  return _mm256_blendv_pd(whenFalse, whenTrue, WideMask(mask));
}
// v with its sign flipped where the float lane of `sign` has its sign bit set.
XELRMA_LANES inline __m256d WithSignOf(__m256d v, __m128 sign)
{
  return _mm256_xor_pd(v, _mm256_and_pd(WideMask(sign), _mm256_set1_pd(-0.0)));
}
// table[k] for the lanes of k, whole numbers from 0 to the table's last index. (At four lanes a
// gather measured faster than permutes of four groups of four entries and three blends.)
XELRMA_LANES inline __m256d TableAt(const double* table, __m256d k)
{
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, _mm256_cvtpd_epi32(k),
                                  _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// ---- the bits of double lanes ---------------------------------------------------------------

XELRMA_LANES inline __m256i BitsOf(__m256d v) { return _mm256_castpd_si256(v); }
XELRMA_LANES inline __m256i Int64sOf(long long v) { return _mm256_set1_epi64x(v); }
XELRMA_LANES inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
XELRMA_LANES inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
XELRMA_LANES inline __m256d Greater(__m256i a, __m256i b) { return _mm256_castsi256_pd(_mm256_cmpgt_epi64(a, b)); }

#include "XelRmaVectorArctangent.h"
#include "XelRmaVectorVertexLoop.h"

// One triple widened to double in lanes 0 to 2; lane 3 holds the float after it, or 0 when `last`
// (the triple is then loaded without it).
XELRMA_LANES inline __m256d LoadWidenedTriple(const float* triple, bool last)
{
  if (__builtin_expect(last, 0))
    return _mm256_cvtps_pd(_mm_maskload_ps(triple, _mm_set_epi32(0, -1, -1, -1)));
  return _mm256_cvtps_pd(_mm_loadu_ps(triple));
}

// The sums of the x, y and z components of `count` (1 or more) triples, each component's sum in
// triple order, as three double sums would give them, from the starts in `sums` (lanes 0 to 2; lane
// 3 is not used): one register holds the three running sums (its fourth lane sums the next triple's
// x and is dropped), so every triple costs one load, one conversion and one addition. `endsArray`:
// the last triple is the array's last, loaded without the float after it, which may lie past the
// array.
XELRMA_LANES inline __m256d SumTriplesFrom(const float* triples, long long count, bool endsArray, __m256d sums)
{
  const long long last = count - 1;
  for (long long k = 0; k < last; ++k)
    sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm_loadu_ps(triples + 3 * k)));
  return _mm256_add_pd(sums, LoadWidenedTriple(triples + 3 * last, endsArray));
}

// The chunk kernels of the sum on tasks (XelRmaNormalSum.h), lanes 0 to 2 for x, y and z.
//
// From the starts in sums[0] to sums[2], which take the sums: the serial sum's own steps.
XELRMA_LANES inline void SumChunkFrom(const float* triples, long long count, bool endsArray, double sums[3])
{
  alignas(32) double lanes[4] = {sums[0], sums[1], sums[2], 0.0};
  _mm256_store_pd(lanes, SumTriplesFrom(triples, count, endsArray, _mm256_load_pd(lanes)));
  sums[0] = lanes[0];
  sums[1] = lanes[1];
  sums[2] = lanes[2];
}

// From 0: the trajectory's end, its smallest and largest value (0 included), and the smallest
// magnitude of a non-zero component (+inf where there is none).
XELRMA_LANES inline void SumChunkFromZero(const float* triples, long long count, bool endsArray, double end[4],
                                          double low[4], double high[4], double smallest[4])
{
  const __m256d zero = _mm256_setzero_pd();
  const __m128i magnitudeBits = _mm_set1_epi32(0x7FFFFFFF), one = _mm_set1_epi32(1);
  __m256d sums = zero, lows = zero, highs = zero;
  // The smallest magnitude as the float's bits less one, compared unsigned: a zero (of either sign)
  // becomes the largest value, 2^32 - 1, and drops out of the minimum.
  __m128i smallestBits = _mm_set1_epi32(-1);
  const long long last = count - 1;
  for (long long k = 0; k <= last; ++k)
  {
    const float* triple = triples + 3 * k;
    const __m128 f = __builtin_expect(endsArray && k == last, 0) ? _mm_maskload_ps(triple, _mm_set_epi32(0, -1, -1, -1))
                                                                 : _mm_loadu_ps(triple);
    sums = _mm256_add_pd(sums, _mm256_cvtps_pd(f));
    lows = _mm256_min_pd(lows, sums);
    highs = _mm256_max_pd(highs, sums);
    smallestBits = _mm_min_epu32(smallestBits, _mm_sub_epi32(_mm_and_si128(_mm_castps_si128(f), magnitudeBits), one));
  }
  _mm256_storeu_pd(end, sums);
  _mm256_storeu_pd(low, lows);
  _mm256_storeu_pd(high, highs);
  alignas(16) std::uint32_t bits[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(bits), smallestBits);
  for (int c = 0; c < 4; ++c)
  {
    const std::uint32_t magnitude = bits[c] + 1;  // 0 where every component was a zero
    float value;
    std::memcpy(&value, &magnitude, sizeof value);
    smallest[c] = magnitude == 0 ? INFINITY : static_cast<double>(value);
  }
}

// Two chunks of `count` triples each at once (`second`'s last triple the array's last when
// `endsArray`): the same as SumChunkFromZero for each, their chains interleaved.
XELRMA_LANES inline void SumTwoChunksFromZero(const float* first, const float* second, long long count, bool endsArray,
                                              double* results[2][4])
{
  const __m256d zero = _mm256_setzero_pd();
  const __m128i magnitudeBits = _mm_set1_epi32(0x7FFFFFFF), one = _mm_set1_epi32(1);
  __m256d sums0 = zero, lows0 = zero, highs0 = zero, sums1 = zero, lows1 = zero, highs1 = zero;
  __m128i smallestBits0 = _mm_set1_epi32(-1), smallestBits1 = smallestBits0;
  const long long last = count - 1;
  for (long long k = 0; k <= last; ++k)
  {
    const __m128 f0 = _mm_loadu_ps(first + 3 * k);
    const __m128 f1 = __builtin_expect(endsArray && k == last, 0)
                        ? _mm_maskload_ps(second + 3 * k, _mm_set_epi32(0, -1, -1, -1))
                        : _mm_loadu_ps(second + 3 * k);
    sums0 = _mm256_add_pd(sums0, _mm256_cvtps_pd(f0));
    sums1 = _mm256_add_pd(sums1, _mm256_cvtps_pd(f1));
    lows0 = _mm256_min_pd(lows0, sums0);
    highs0 = _mm256_max_pd(highs0, sums0);
    lows1 = _mm256_min_pd(lows1, sums1);
    highs1 = _mm256_max_pd(highs1, sums1);
    smallestBits0 = _mm_min_epu32(smallestBits0,
                                  _mm_sub_epi32(_mm_and_si128(_mm_castps_si128(f0), magnitudeBits), one));
    smallestBits1 = _mm_min_epu32(smallestBits1,
                                  _mm_sub_epi32(_mm_and_si128(_mm_castps_si128(f1), magnitudeBits), one));
  }
  const __m256d sums[2] = {sums0, sums1}, lows[2] = {lows0, lows1}, highs[2] = {highs0, highs1};
  const __m128i smallestBits[2] = {smallestBits0, smallestBits1};
  for (int c = 0; c < 2; ++c)
  {
    _mm256_storeu_pd(results[c][0], sums[c]);
    _mm256_storeu_pd(results[c][1], lows[c]);
    _mm256_storeu_pd(results[c][2], highs[c]);
    alignas(16) std::uint32_t bits[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bits), smallestBits[c]);
    for (int lane = 0; lane < 4; ++lane)
    {
      const std::uint32_t magnitude = bits[lane] + 1;
      float value;
      std::memcpy(&value, &magnitude, sizeof value);
      results[c][3][lane] = magnitude == 0 ? INFINITY : static_cast<double>(value);
    }
  }
}

// From 0, the terms below `small` in magnitude left out (added as +0): the trajectory's end, its
// smallest and largest value (0 included), the smallest magnitude of a term kept that is not 0
// (+inf where there is none); where a non-zero term was left out, the smallest magnitude of
// `estimate` plus the trajectory (+inf for none), and the largest such term (0 for none).
XELRMA_LANES inline void SumChunkLeavingOut(const float* triples, long long count, bool endsArray, double small,
                                            const double estimate[4], double end[4], double low[4], double high[4],
                                            double smallest[4], double nearestLeft[4], double largestLeft[4])
{
  const __m256d zero = _mm256_setzero_pd(), infinity = _mm256_set1_pd(INFINITY), sign = _mm256_set1_pd(-0.0);
  const __m256d limit = _mm256_set1_pd(small), estimates = _mm256_loadu_pd(estimate);
  __m256d sums = zero, lows = zero, highs = zero, smallests = infinity, nearestsLeft = infinity, largestsLeft = zero;
  for (long long k = 0; k < count; ++k)
  {
    const __m256d a = LoadWidenedTriple(triples + 3 * k, endsArray && k == count - 1);
    const __m256d magnitude = _mm256_andnot_pd(sign, a);
    const __m256d left = _mm256_cmp_pd(magnitude, limit, _CMP_LT_OQ);
    const __m256d nonZero = _mm256_cmp_pd(magnitude, zero, _CMP_NEQ_OQ);
    const __m256d leftOut = _mm256_and_pd(left, nonZero);
    // The running sum where a term is left out: the same before and after it.
    const __m256d reached = _mm256_andnot_pd(sign, _mm256_add_pd(estimates, sums));
    nearestsLeft = _mm256_min_pd(nearestsLeft, _mm256_blendv_pd(infinity, reached, leftOut));
    largestsLeft = _mm256_max_pd(largestsLeft, _mm256_and_pd(leftOut, magnitude));
    sums = _mm256_add_pd(sums, _mm256_andnot_pd(left, a));
    lows = _mm256_min_pd(lows, sums);
    highs = _mm256_max_pd(highs, sums);
    smallests = _mm256_min_pd(smallests, _mm256_blendv_pd(infinity, magnitude, _mm256_andnot_pd(left, nonZero)));
  }
  _mm256_storeu_pd(end, sums);
  _mm256_storeu_pd(low, lows);
  _mm256_storeu_pd(high, highs);
  _mm256_storeu_pd(smallest, smallests);
  _mm256_storeu_pd(nearestLeft, nearestsLeft);
  _mm256_storeu_pd(largestLeft, largestsLeft);
}

// From the stand-in starts start0 and start1: each trajectory's end, and its smallest and largest
// rounded value (the start left out; +inf and -inf for none).
XELRMA_LANES inline void SumChunkFromTwoStarts(const float* triples, long long count, bool endsArray,
                                               const double start0[4], const double start1[4], double end0[4],
                                               double end1[4], double low0[4], double high0[4], double low1[4],
                                               double high1[4])
{
  __m256d sums0 = _mm256_loadu_pd(start0), sums1 = _mm256_loadu_pd(start1);
  __m256d lows0 = _mm256_set1_pd(INFINITY), highs0 = _mm256_set1_pd(-INFINITY), lows1 = lows0, highs1 = highs0;
  for (long long k = 0; k < count; ++k)
  {
    const __m256d a = LoadWidenedTriple(triples + 3 * k, endsArray && k == count - 1);
    sums0 = _mm256_add_pd(sums0, a);
    sums1 = _mm256_add_pd(sums1, a);
    lows0 = _mm256_min_pd(lows0, sums0);
    highs0 = _mm256_max_pd(highs0, sums0);
    lows1 = _mm256_min_pd(lows1, sums1);
    highs1 = _mm256_max_pd(highs1, sums1);
  }
  _mm256_storeu_pd(end0, sums0);
  _mm256_storeu_pd(end1, sums1);
  _mm256_storeu_pd(low0, lows0);
  _mm256_storeu_pd(high0, highs0);
  _mm256_storeu_pd(low1, lows1);
  _mm256_storeu_pd(high1, highs1);
}

#undef XELRMA_LANES_BLOCK
#undef XELRMA_LANES
}  // namespace avx2

// Whether this processor runs AVX2, asked once.
inline bool ProcessorHasAvx2()
{
  static const bool supported = [] {
    __builtin_cpu_init();  // also when asked from a static initializer that runs before the runtime's
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}

#else

inline bool ProcessorHasAvx2() { return false; }

#endif
}  // namespace xelrma::detail::vertex
