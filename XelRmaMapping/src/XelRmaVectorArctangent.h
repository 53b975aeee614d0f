// The arctangent of the vector loops: float(atan2(y, x)) for four lanes of floats, the same float
// as the scalar rules give (the correctly rounded atan2, rounded to float), from a double
// approximation and a test of whether its rounding can be trusted. Private to the library;
// included by the vector loops only, on x86 compilers that offer AVX2 through target attributes.
#pragma once

#include <cmath>

#include "XelRmaCorrectlyRounded.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XELRMA_HAS_AVX2_ARCTANGENT 1
#include <immintrin.h>
#else
#define XELRMA_HAS_AVX2_ARCTANGENT 0
#endif

#if XELRMA_HAS_AVX2_ARCTANGENT
namespace xelrma_vertex
{
namespace avx2
{
#define XELRMA_AVX2_ARCTANGENT __attribute__((target("avx2")))

// float(atan2(double(y), double(x))) for four lanes of floats: the correctly rounded float, as
// xelrma_rounding::ArctangentToFloat gives it.
//
// The approximation. With m = min(|x|, |y|), M = max(|x|, |y|) and z = m / M in (0, 1], c = k/16
// a multiple of 1/16 next to z (k from 0 to 16) and u = (z - c) / (1 + z*c) = (m - c*M) / (M + c*m):
//   atan(z) = atan(c) + atan(u),
//   atan(u) = u + u*w*(-1/3 + w/5 - w^2/7 + w^3/9) + R,  w = u*u,  |R| <= |u|^11 / 11,
// the polynomial evaluated by Estrin's scheme, (-1/3 + w/5) + w^2 * (-1/7 + w/9), so that its
// dependent chain is three products and two sums long instead of the eight steps of Horner's rule.
// k is 16 z_f rounded to the nearest integer, z_f = m / M divided in float: it only chooses the
// point of the table, so the short float division serves, and u is one double division of exact
// terms. atan(c) comes from a table of correctly rounded values; the octant is restored with
// pi/2 - r (|y| > |x|), pi - r (x < 0) and the sign of y.
//
// Its error, for finite non-zero float x and y, with e = 2^-53 the unit roundoff of double and
// every operation rounding once:
// - z_f = z(1 + d), |d| <= 2^-24 (or |z_f - z| <= 2^-150 where z_f is subnormal, and then k = 0).
//   k >= 1 needs 16 z_f > 1/2, and k = 1 then z_f >= 1/32 + 2^-28 (the next float): z > 1/32 = c/2.
//   For k >= 2, z >= (k - 1/2)/16 (1 - 2^-24) >= k/32 = c/2; and z <= (k + 1/2)/16 (1 + 2^-24) <= 2c.
//   So |z - c| <= 1/32 + 2^-24, |u| <= |z - c|, and c/2 <= z <= 2c whenever k >= 1.
// - c*M and c*m are exact (a float times k/16, k < 32: at most 29 significant bits), and so is
//   m - c*M: for k = 0 it is m, for k >= 1 Sterbenz's lemma applies (c*M/2 <= m <= 2*c*M). The sum
//   M + c*m and the quotient round once each: u' = u(1 + t), |t| <= 2.01e.
// - the polynomial's correction u*w*P(w) is below |u|/3000, so the roundings inside it and those of
//   w weigh less than 0.02e of |u|; the series' remainder R is at most |u|^10/11 <= 0.73e of |u|;
//   the sum u + correction rounds once: the computed atan(u) is atan(u)(1 + s), |s| <= 3.77e
//   (atan(u) >= u(1 - 1/3000) for |u| <= 1/32 + 2^-24);
// - atan(c) + atan(u): the table entry is within e/2 of atan(c); when k = 0 the first term is 0,
//   and when k >= 1, atan(c) <= 2 atan(z) (z >= c/2, atan is concave) and |atan(u)| <= |u| <=
//   1/32 + 2^-24 <= 1.001 atan(z) (z > 1/32): the sum's error is at most (1 + 3.78) e atan(z) before
//   its own rounding, 5.78e relative after it;
// - pi/2 - r with r <= pi/4 lies in [pi/4, pi/2]: r's error, pi/2's rounding (e/2 of pi/2, e of the
//   result) and the subtraction's give at most 5.78e + e + e = 7.78e; pi - r with r <= pi/2 lies in
//   [pi/2, pi]: at most 7.78e + e + e = 9.78e. The sign is exact.
// So the result a lies within 9.78e of atan2(y, x) (relative), fewer than 10 units in the last place
// of a. The rounding to float keeps 24 of a's 53 bits; its midpoints are where the 29 dropped bits
// read 2^28. When those bits lie more than 2^12 units from 2^28 (and a is a normal float, at least
// 2^-125), every value within 10 units of a rounds to the same float: the true value is one of them,
// so is its correctly rounded double, and rounding is monotonic; the float of a is then the correctly
// rounded float. A lane nearer a midpoint (about one in eight thousand; the bound leaves a margin of
// 400 times), with a tiny result, or whose x or y is zero, infinite or NaN, takes
// xelrma_rounding::ArctangentToFloat instead.
struct ArctangentTable
{
  double atanOfSixteenths[17];  // atan(k/16), k = 0 to 16, correctly rounded
  ArctangentTable()
  {
    for (int k = 0; k <= 16; ++k)
      atanOfSixteenths[k] = xelrma_rounding::Arctangent(static_cast<double>(k), 16.0);
  }
};

// A mask of four float lanes as a mask of four double lanes.
XELRMA_AVX2_ARCTANGENT inline __m256d WideMask(__m128 mask)
{
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(mask)));
}

// What the float steps give the double ones, for four lanes: min(|x|, |y|), max(|x|, |y|), 16 z_f
// rounded, and the octant's masks.
struct ArctangentLanes
{
  __m128 smaller, larger, sixteenths;
  __m128 swapped;    // |y| > |x|
  __m128 negativeX;  // x < 0
  __m128 y;
};

// The float steps for four lanes.
XELRMA_AVX2_ARCTANGENT inline ArctangentLanes ArctangentFloatSteps(__m128 y, __m128 x)
{
  const __m128 floatSign = _mm_set1_ps(-0.0f);
  const __m128 ax = _mm_andnot_ps(floatSign, x), ay = _mm_andnot_ps(floatSign, y);
  const __m128 smaller = _mm_min_ps(ax, ay), larger = _mm_max_ps(ax, ay);
  // 16 z_f rounded to the nearest integer (ties to even): exact, and so is c = k/16.
  const __m128 sixteenths = _mm_round_ps(_mm_mul_ps(_mm_div_ps(smaller, larger), _mm_set1_ps(16.0f)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return ArctangentLanes{
    smaller, larger, sixteenths, _mm_cmp_ps(ay, ax, _CMP_GT_OQ), _mm_cmp_ps(x, _mm_setzero_ps(), _CMP_LT_OQ), y};
}

// The double steps of the approximation described above, for finite, non-zero float x and y.
XELRMA_AVX2_ARCTANGENT inline __m256d ArctangentDoubleSteps(const ArctangentLanes& f)
{
  static const ArctangentTable table;
  const __m256d c = _mm256_mul_pd(_mm256_cvtps_pd(f.sixteenths), _mm256_set1_pd(0.0625));
  // The table index, kept within the table for the lanes that fall back (NaN converts to the most
  // negative int).
  const __m128i k = _mm_min_epi32(_mm_max_epi32(_mm_cvtps_epi32(f.sixteenths), _mm_setzero_si128()),
                                  _mm_set1_epi32(16));
  const __m256d atanC = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table.atanOfSixteenths, k,
                                                 _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
  const __m256d m = _mm256_cvtps_pd(f.smaller), bigM = _mm256_cvtps_pd(f.larger);
  const __m256d u = _mm256_div_pd(_mm256_sub_pd(m, _mm256_mul_pd(c, bigM)), _mm256_add_pd(bigM, _mm256_mul_pd(c, m)));
  const __m256d w = _mm256_mul_pd(u, u);
  const __m256d w2 = _mm256_mul_pd(w, w);
  const __m256d low = _mm256_add_pd(_mm256_set1_pd(-1.0 / 3.0), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 5.0)));
  const __m256d high = _mm256_add_pd(_mm256_set1_pd(-1.0 / 7.0), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 9.0)));
  const __m256d series = _mm256_add_pd(low, _mm256_mul_pd(w2, high));
  const __m256d atanU = _mm256_add_pd(u, _mm256_mul_pd(_mm256_mul_pd(u, w), series));
  const __m256d atanZ = _mm256_add_pd(atanC, atanU);
  const __m256d halfPi = _mm256_set1_pd(1.5707963267948966), pi = _mm256_set1_pd(3.141592653589793);
  const __m256d firstQuadrant = _mm256_blendv_pd(atanZ, _mm256_sub_pd(halfPi, atanZ), WideMask(f.swapped));
  const __m256d upperHalf = _mm256_blendv_pd(firstQuadrant, _mm256_sub_pd(pi, firstQuadrant), WideMask(f.negativeX));
  // y's sign bit, sign-extended into the double lane's.
  return _mm256_xor_pd(upperHalf, _mm256_and_pd(WideMask(f.y), _mm256_set1_pd(-0.0)));
}

// The double approximation of atan2(y, x) described above, for finite, non-zero float x and y.
XELRMA_AVX2_ARCTANGENT inline __m256d ApproximateArctangent(__m128 y, __m128 x)
{
  return ArctangentDoubleSteps(ArctangentFloatSteps(y, x));
}

// The lanes the approximation cannot settle, by the correctly rounded scalar arctangent; out of the
// way of the loops that inline ArctangentToFloat.
__attribute__((noinline, cold)) inline void SettleArctangents(const float* ys, const float* xs, int settledLanes,
                                                              float* result)
{
  for (int lane = 0; lane < 4; ++lane)
    if (!(settledLanes & (1 << lane)))
      result[lane] = xelrma_rounding::ArctangentToFloat(double(ys[lane]), double(xs[lane]));
}

// The lanes whose x and y are finite and non-zero (|v| < inf and |v| > 0 are both false for NaN).
XELRMA_AVX2_ARCTANGENT inline int OrdinaryLanes(__m128 y, __m128 x)
{
  const __m128 floatSign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps(), infinity = _mm_set1_ps(INFINITY);
  const __m128 ax = _mm_andnot_ps(floatSign, x), ay = _mm_andnot_ps(floatSign, y);
  return _mm_movemask_ps(
    _mm_and_ps(_mm_and_ps(_mm_cmp_ps(ax, infinity, _CMP_LT_OQ), _mm_cmp_ps(ay, infinity, _CMP_LT_OQ)),
               _mm_and_ps(_mm_cmp_ps(ax, zero, _CMP_GT_OQ), _mm_cmp_ps(ay, zero, _CMP_GT_OQ))));
}

// The lanes whose approximation rounds to the correctly rounded float: a normal float, and the 29
// bits the rounding drops, shifted by 2^28 + 2^12 modulo 2^29, above 2^13, i.e. more than 2^12
// from the midpoint 2^28.
XELRMA_AVX2_ARCTANGENT inline int ClearOfMidpoints(__m256d angle)
{
  const __m256i dropped = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(angle),
                                                            _mm256_set1_epi64x((1 << 28) + (1 << 12))),
                                           _mm256_set1_epi64x((1 << 29) - 1));
  return _mm256_movemask_pd(
    _mm256_and_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(dropped, _mm256_set1_epi64x(1 << 13))),
                  _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), angle), _mm256_set1_pd(0x1p-125), _CMP_GE_OQ)));
}

XELRMA_AVX2_ARCTANGENT inline __m128 Settled(__m128 y, __m128 x, __m128 rounded, int settledLanes)
{
  alignas(16) float ys[4], xs[4], result[4];
  _mm_store_ps(ys, y);
  _mm_store_ps(xs, x);
  _mm_store_ps(result, rounded);
  SettleArctangents(ys, xs, settledLanes, result);
  return _mm_load_ps(result);
}

XELRMA_AVX2_ARCTANGENT inline __m128 ArctangentToFloat(__m128 y, __m128 x)
{
  const __m256d angle = ApproximateArctangent(y, x);
  const __m128 rounded = _mm256_cvtpd_ps(angle);
  const int settledLanes = ClearOfMidpoints(angle) & OrdinaryLanes(y, x);
  if (__builtin_expect(settledLanes == 0xF, 1))
    return rounded;
  return Settled(y, x, rounded, settledLanes);
}

#undef XELRMA_AVX2_ARCTANGENT
}  // namespace avx2
}  // namespace xelrma_vertex
#endif
