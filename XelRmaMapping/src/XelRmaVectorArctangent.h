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

// float(atan2(y, x)) for four lanes of doubles, the same float as the C library's atan2 rounded.
//
// The arctangent is computed here in double: with z = min(|x|, |y|) / max(|x|, |y|) in (0, 1] and c
// the nearest multiple of 1/8, atan(z) = atan(c) + atan(u) with u = (z - c) / (1 + z*c), |u| <= 1/16,
// and atan(u) = u - u^3/3 + ... + u^13/13 (the next term is below 10^-18 of u); atan(c) comes from
// the C library, and the octant is restored with pi/2 - r, pi - r and the sign of y. Each step
// rounds once, so the result lies within about 10 double ulps (2^-49 relative) of the true value,
// as does the C library's. Rounding to float gives the C library's float whenever every value within
// 2^-36 (relative) of this result rounds to the same float, a band thousands of times wider than both
// errors together: a lane whose band straddles a float midpoint (about one in two thousand), or
// whose x or y is zero, infinite or NaN, calls the C library's atan2 instead.
struct ArctangentTable
{
  double atanOfEighths[9];  // atan(k/8), k = 0 to 8
  ArctangentTable()
  {
    for (int k = 0; k <= 8; ++k)
      atanOfEighths[k] = std::atan(k / 8.0);
  }
};

// The double approximation of atan2(y, x) described above, for finite, non-zero x and y.
XELRMA_AVX2_ARCTANGENT inline __m256d ApproximateArctangent(__m256d y, __m256d x)
{
  static const ArctangentTable table;
  const __m256d signMask = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
  const __m256d ax = _mm256_andnot_pd(signMask, x), ay = _mm256_andnot_pd(signMask, y);
  const __m256d swapped = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
  const __m256d z = _mm256_div_pd(_mm256_min_pd(ax, ay), _mm256_max_pd(ax, ay));
  // k = nearest integer to 8z, kept within the table for the lanes that fall back (NaN converts to
  // the most negative int).
  const __m128i k = _mm_min_epi32(_mm_max_epi32(_mm256_cvtpd_epi32(_mm256_mul_pd(z, _mm256_set1_pd(8.0))),
                                                _mm_setzero_si128()), _mm_set1_epi32(8));
  const __m256d c = _mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(0.125));
  const __m256d u =
    _mm256_div_pd(_mm256_sub_pd(z, c), _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, c)));
  const __m256d w = _mm256_mul_pd(u, u);
  // (atan(u) - u) / u^3 = -1/3 + w/5 - w^2/7 + ... + w^5/13, by Horner's rule from the last term.
  static const double coefficients[] = {-1.0 / 11.0, 1.0 / 9.0, -1.0 / 7.0, 1.0 / 5.0, -1.0 / 3.0};
  __m256d series = _mm256_set1_pd(1.0 / 13.0);
  for (const double coefficient : coefficients)
    series = _mm256_add_pd(_mm256_mul_pd(series, w), _mm256_set1_pd(coefficient));
  const __m256d atanU = _mm256_add_pd(u, _mm256_mul_pd(u, _mm256_mul_pd(w, series)));
  const __m256d atanZ = _mm256_add_pd(_mm256_mask_i32gather_pd(zero, table.atanOfEighths, k, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8), atanU);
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
