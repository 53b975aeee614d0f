// The arctangent of the vector loops: float(atan2(y, x)) for four lanes of doubles, the same float
// as the C library's atan2 rounded to float, with a double approximation and a test of whether its
// rounding can be trusted. Private to the library; included by the vector loops only, on x86
// compilers that offer AVX2 through target attributes.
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

// float(atan2(y, x)) for four lanes of doubles: the correctly rounded float, as
// xelrma_rounding::ArctangentToFloat gives it.
//
// The approximation. With m = min(|x|, |y|), M = max(|x|, |y|) and z = m / M in (0, 1], c = k/16
// the multiple of 1/16 nearest to z (k from 0 to 16) and u = (z - c) / (1 + z*c):
//   atan(z) = atan(c) + atan(u),  |u| <= |z - c| <= 1/32,
//   atan(u) = u + u*w*(-1/3 + w/5 - w^2/7 + w^3/9) + R,  w = u*u,  |R| <= |u|^11 / 11 < 2^-53.4 |u|,
// the polynomial evaluated by Estrin's scheme, (-1/3 + w/5) + w^2 * (-1/7 + w/9), so that its
// dependent chain is three products and two sums long instead of the eight steps of Horner's rule.
// atan(c) comes from a table of correctly rounded values; the octant is restored with pi/2 - r
// (|y| > |x|), pi - r (x < 0) and the sign of y.
//
// Its error, for finite non-zero x and y whose ratio m / M is a normal double (always so for float
// inputs), with e = 2^-53 the unit roundoff and every operation rounding once:
// - z' = z(1 + d), |d| <= e, and atan(z') = atan(z)(1 + d'), |d'| <= e, since z / ((1 + z^2) atan z)
//   <= 1;
// - c is exact (16 z' is exact, rounded to an integer), and so is z' - c: for k = 0 it is z', for
//   k >= 1 Sterbenz's lemma applies (c/2 <= z' <= 2c since |z' - c| <= 1/32 <= c/2);
// - z'*c, 1 + z'*c and the quotient round once each: u' = u(1 + t), |t| <= 3.01e;
// - the polynomial's correction u*w*P(w) is below |u|/3000, so the few roundings inside it and
//   those of w weigh less than 0.01e of |u|, as does R; the sum u + correction rounds once: the
//   computed atan(u) is atan(u)(1 + s), |s| <= 4.05e (atan(u) >= u(1 - 1/3072) for |u| <= 1/32);
// - atan(c) + atan(u): the table entry is within e/2 of atan(c); when k = 0 the first term is 0,
//   and when k >= 1, atan(c) <= 2 atan(z') (z' >= c/2, atan is concave) and |atan(u)| <= 1/32 <=
//   1.01 atan(z') (z' >= 1/32): the sum's error is at most (1 + 4.1) e atan(z') before its own
//   rounding, 6.1e relative after it, 7.1e with z's;
// - pi/2 - r with r <= pi/4 lies in [pi/4, pi/2]: r's error, pi/2's rounding (e/2 of pi/2, e of the
//   result) and the subtraction's give at most 7.1e + e + e = 9.1e; pi - r with r <= pi/2 lies in
//   [pi/2, pi]: at most 9.1e + e + e = 11.1e. The sign is exact.
// So the result lies within 11.1e < 2^-49.5 (relative) of atan2(y, x). The vector loop's float is
// the float of this result when every value within 2^-36 (relative) of it rounds to the same
// float: the true value lies in that band, so its correctly rounded double does too, and rounding
// is monotonic. A lane whose band straddles a float midpoint (about one in two thousand), or whose
// x or y is zero, infinite or NaN, takes xelrma_rounding::ArctangentToFloat instead.
struct ArctangentTable
{
  double atanOfSixteenths[17];  // atan(k/16), k = 0 to 16, correctly rounded
  ArctangentTable()
  {
    for (int k = 0; k <= 16; ++k)
      atanOfSixteenths[k] = xelrma_rounding::Arctangent(static_cast<double>(k), 16.0);
  }
};

// The double approximation of atan2(y, x) described above, for finite, non-zero x and y.
XELRMA_AVX2_ARCTANGENT inline __m256d ApproximateArctangent(__m256d y, __m256d x)
{
  static const ArctangentTable table;
  const __m256d signMask = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d ax = _mm256_andnot_pd(signMask, x), ay = _mm256_andnot_pd(signMask, y);
  const __m256d swapped = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
  const __m256d z = _mm256_div_pd(_mm256_min_pd(ax, ay), _mm256_max_pd(ax, ay));
  // 16z rounded to the nearest integer (ties to even), then c = k/16: both exact.
  const __m256d sixteenths = _mm256_round_pd(_mm256_mul_pd(z, _mm256_set1_pd(16.0)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d c = _mm256_mul_pd(sixteenths, _mm256_set1_pd(0.0625));
  // The table index, kept within the table for the lanes that fall back (NaN converts to the most
  // negative int).
  const __m128i k = _mm_min_epi32(_mm_max_epi32(_mm256_cvtpd_epi32(sixteenths), _mm_setzero_si128()), _mm_set1_epi32(16));
  const __m256d atanC =
    _mm256_mask_i32gather_pd(zero, table.atanOfSixteenths, k, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
  const __m256d u = _mm256_div_pd(_mm256_sub_pd(z, c), _mm256_add_pd(one, _mm256_mul_pd(z, c)));
  const __m256d w = _mm256_mul_pd(u, u);
  const __m256d w2 = _mm256_mul_pd(w, w);
  const __m256d low = _mm256_add_pd(_mm256_set1_pd(-1.0 / 3.0), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 5.0)));
  const __m256d high = _mm256_add_pd(_mm256_set1_pd(-1.0 / 7.0), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 9.0)));
  const __m256d series = _mm256_add_pd(low, _mm256_mul_pd(w2, high));
  const __m256d atanU = _mm256_add_pd(u, _mm256_mul_pd(_mm256_mul_pd(u, w), series));
  const __m256d atanZ = _mm256_add_pd(atanC, atanU);
  const __m256d halfPi = _mm256_set1_pd(1.5707963267948966), pi = _mm256_set1_pd(3.141592653589793);
  const __m256d firstQuadrant = _mm256_blendv_pd(atanZ, _mm256_sub_pd(halfPi, atanZ), swapped);
  const __m256d upperHalf =
    _mm256_blendv_pd(firstQuadrant, _mm256_sub_pd(pi, firstQuadrant), _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
  return _mm256_xor_pd(upperHalf, _mm256_and_pd(y, signMask));
}

XELRMA_AVX2_ARCTANGENT inline __m128 ArctangentToFloat(__m256d y, __m256d x)
{
  const __m256d angle = ApproximateArctangent(y, x);
  const __m256d signMask = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
  const __m256d ax = _mm256_andnot_pd(signMask, x), ay = _mm256_andnot_pd(signMask, y);
  const __m128 rounded = _mm256_cvtpd_ps(angle);
  const __m128 below = _mm256_cvtpd_ps(_mm256_mul_pd(angle, _mm256_set1_pd(1.0 - 0x1p-36)));
  const __m128 above = _mm256_cvtpd_ps(_mm256_mul_pd(angle, _mm256_set1_pd(1.0 + 0x1p-36)));
  // Finite, non-zero x and y: |v| < inf and |v| > 0 are both false for NaN.
  const __m256d infinity = _mm256_set1_pd(INFINITY);
  const __m256d ordinary = _mm256_and_pd(
    _mm256_and_pd(_mm256_cmp_pd(ax, infinity, _CMP_LT_OQ), _mm256_cmp_pd(ay, infinity, _CMP_LT_OQ)),
    _mm256_and_pd(_mm256_cmp_pd(ax, zero, _CMP_GT_OQ), _mm256_cmp_pd(ay, zero, _CMP_GT_OQ)));
  const int ordinaryLanes = _mm256_movemask_pd(ordinary);
  const int settledLanes = _mm_movemask_ps(_mm_cmp_ps(below, above, _CMP_EQ_OQ)) & ordinaryLanes;
  if (settledLanes == 0xF)
    return rounded;
  alignas(32) double ys[4], xs[4];
  alignas(16) float result[4];
  _mm256_store_pd(ys, y);
  _mm256_store_pd(xs, x);
  _mm_store_ps(result, rounded);
  for (int lane = 0; lane < 4; ++lane)
    if (!(settledLanes & (1 << lane)))
      result[lane] = xelrma_rounding::ArctangentToFloat(ys[lane], xs[lane]);
  return _mm_load_ps(result);
}

#undef XELRMA_AVX2_ARCTANGENT
}  // namespace avx2
}  // namespace xelrma_vertex
#endif
