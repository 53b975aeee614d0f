// The vectorized vertex loop: the rules of every mapping type and the texture placement, four
// vertices at a time in AVX2 registers. The same formulas as the plain loop of
// XelRmaVertexRules.h, written again with vector operations in the same order: every double sum and
// product is a separate, correctly rounded operation (there is no fused multiply-add in the AVX2
// instruction set these functions are compiled for), every rounding to float is a conversion at the
// point where the plain rule rounds, and every float test is a quiet comparison that answers NaN as
// the plain rule's test does, so the bits are those of the plain loop for every input, NaN,
// infinities, signed zeros and subnormals included. Private to the library.
#pragma once

#include <cmath>
#include <cstdint>

#include "XelRmaCorrectlyRounded.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaVertexRules.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define XELRMA_HAS_AVX2_LOOP 1
#include <immintrin.h>

#include "XelRmaVectorArctangent.h"
#else
#define XELRMA_HAS_AVX2_LOOP 0
#endif

namespace xelrma_vertex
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
#define XELRMA_AVX2 __attribute__((target("avx2")))
// The rule of a block, inlined into the loop over blocks so that the blocks of one iteration
// interleave (left to itself the compiler calls a large rule once per block).
#define XELRMA_AVX2_BLOCK __attribute__((target("avx2"), always_inline))

// Four vertices' x, y and z from twelve interleaved floats.
struct Float4x3
{
  __m128 x, y, z;
};

XELRMA_AVX2 inline Float4x3 LoadTriples(const float* p)
{
  const __m128 a = _mm_loadu_ps(p);                                 // x0 y0 z0 x1
  const __m128 b = _mm_loadu_ps(p + 4);                             // y1 z1 x2 y2
  const __m128 c = _mm_loadu_ps(p + 8);                             // z2 x3 y3 z3
  const __m128 xy = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
  const __m128 yz = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
  return Float4x3{_mm_shuffle_ps(a, xy, _MM_SHUFFLE(2, 0, 3, 0)), _mm_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0)),
                  _mm_shuffle_ps(yz, c, _MM_SHUFFLE(3, 0, 3, 1))};
}

// Stores (s, t, +0) for four vertices as twelve interleaved floats.
XELRMA_AVX2 inline void StoreTriples(float* p, __m128 s, __m128 t)
{
  const __m128 zero = _mm_setzero_ps();
  const __m128 st01 = _mm_unpacklo_ps(s, t);                                                           // s0 t0 s1 t1
  const __m128 st23 = _mm_unpackhi_ps(s, t);                                                           // s2 t2 s3 t3
  _mm_storeu_ps(p, _mm_blend_ps(_mm_shuffle_ps(st01, st01, _MM_SHUFFLE(2, 2, 1, 0)), zero, 0x4));      // s0 t0 0 s1
  _mm_storeu_ps(p + 4, _mm_blend_ps(_mm_shuffle_ps(st01, st23, _MM_SHUFFLE(1, 0, 3, 3)), zero, 0x2));  // t1 0 s2 t2
  _mm_storeu_ps(p + 8, _mm_blend_ps(_mm_shuffle_ps(st23, st23, _MM_SHUFFLE(0, 3, 2, 0)), zero, 0x9));  // 0 s3 t3 0
}

XELRMA_AVX2 inline __m128 Negated(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
XELRMA_AVX2 inline __m128 Magnitude(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
XELRMA_AVX2 inline __m128 NegatedWhere(__m128 v, __m128 mask)
{
  return _mm_xor_ps(v, _mm_and_ps(mask, _mm_set1_ps(-0.0f)));
}
// Lanes of `whenTrue` where mask is set, of `whenFalse` elsewhere.
XELRMA_AVX2 inline __m128 Select(__m128 mask, __m128 whenTrue, __m128 whenFalse)
{
  return _mm_blendv_ps(whenFalse, whenTrue, mask);
}

// One row of a matrix product: (r0*x + r1*y) + r2*z in double, the order of the math layer's product.
struct Row
{
  __m256d r0, r1, r2;
};

XELRMA_AVX2 inline __m256d RowTimes(const Row& row, __m256d x, __m256d y, __m256d z)
{
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(row.r0, x), _mm256_mul_pd(row.r1, y)), _mm256_mul_pd(row.r2, z));
}

XELRMA_AVX2 inline Row RowOf(const XelMath3x3Matrix& m, int r)
{
  return Row{_mm256_set1_pd(m.GetCoef(r, 0)), _mm256_set1_pd(m.GetCoef(r, 1)), _mm256_set1_pd(m.GetCoef(r, 2))};
}

// The mapping transformation, broadcast: a row of the linear part and a translation per component.
struct Affine
{
  Row rows[3];
  __m256d t[3];
};

XELRMA_AVX2 inline Affine AffineOf(const XelMathTransformation& m)
{
  const XelMathVector& t = m.Translation();
  return Affine{{RowOf(m.Linear(), 0), RowOf(m.Linear(), 1), RowOf(m.Linear(), 2)},
                {_mm256_set1_pd(t.GetX()), _mm256_set1_pd(t.GetY()), _mm256_set1_pd(t.GetZ())}};
}

// Component `c` of the mapped point of four vertices, rounded to float: ((a*x + b*y) + c*z) + t.
XELRMA_AVX2 inline __m128 MappedComponent(const Affine& m, int c, __m256d x, __m256d y, __m256d z)
{
  return _mm256_cvtpd_ps(_mm256_add_pd(RowTimes(m.rows[c], x, y, z), m.t[c]));
}

// Whether x / d is x * (1 / d) for every double x, bit for bit: when 1 / d is exact, the quotient
// and the product are the same real number, and both operations round that number the same way
// (overflow and underflow included). That holds for d = +-2^k, +-0 (1 / d = +-inf), +-inf
// (1 / d = +-0) and NaN (NaN either way).
inline bool ReciprocalIsExact(float divisor)
{
  if (!std::isfinite(divisor) || divisor == 0.0f)
    return true;
  int exponent = 0;
  return std::fabs(std::frexp(double(divisor), &exponent)) == 0.5;
}

// Whether the rotation can run in float: with cos = +-1 and sin = +-0, cos*s is +-s and sin*t is +-0
// (or NaN), so their difference is a float already (+-s, a signed zero or NaN) that float
// arithmetic gives exactly as double arithmetic does, and its rounding to float changes nothing.
inline bool RotationIsExactInFloat(const XelRmaTexturePlacement& p)
{
  return std::fabs(p.cosRotation) == 1.0f && p.sinRotation == 0.0f;
}

// How the second step, float(double(rotated) / double(divisor) - double(offset)), is computed.
// - In float, when the divisor is +-1: the quotient is +-rotated exactly, and what is left is one
//   subtraction of two floats. Computed in double (53 bits, at least 2*24 + 2) and rounded to float,
//   a sum, difference, product or quotient of two floats is the correctly rounded float result
//   (double rounding is innocuous at that precision), which is what the float subtraction gives.
// - In double with a multiplication by the reciprocal, when ReciprocalIsExact.
// - In double with the division otherwise.
enum class ScaleStep
{
  FloatUnit,
  DoubleReciprocal,
  DoubleDivision
};

inline ScaleStep ScaleStepOf(float divisor)
{
  if (std::fabs(divisor) == 1.0f)
    return ScaleStep::FloatUnit;
  return ReciprocalIsExact(divisor) ? ScaleStep::DoubleReciprocal : ScaleStep::DoubleDivision;
}

// The texture placement of XelRmaTexturePlacement::PlaceMirrored, four pairs at a time. Besides
// the float steps above, it leaves out only operations that are the identity on every float:
// negating by a +0 sign mask (no flip), multiplying by +1 (a cosine of 1 in the float rotation, a
// divisor of 1 in the float scale step). Adding a zero or multiplying by 0 is never left out:
// x + 0 is +0 for x = -0, and 0 * t is NaN for an infinite t.
struct Placement
{
  bool flipS, flipT;
  bool floatRotation;  // RotationIsExactInFloat
  bool unitCosine;     // cos = +1: cos * s is s
  ScaleStep stepS, stepT;
  bool unitDivisorS, unitDivisorT;  // divisor = +1: rotated * divisor is rotated
  __m128 cosRotationF, sinRotationF, divisorSF, divisorTF, offsetSF, offsetTF;
  __m256d cosRotation, sinRotation, divisorS, divisorT, offsetS, offsetT;  // divisor: 1 / divisor to multiply
};

XELRMA_AVX2 inline Placement PlacementOf(const XelRmaTexturePlacement& p)
{
  const ScaleStep stepS = ScaleStepOf(p.divisorS), stepT = ScaleStepOf(p.divisorT);
  const auto wideDivisor = [](ScaleStep step, float divisor) {
    return step == ScaleStep::DoubleDivision ? double(divisor) : 1.0 / double(divisor);
  };
  return Placement{p.flipS != 0,
                   p.flipT != 0,
                   RotationIsExactInFloat(p),
                   p.cosRotation == 1.0f,
                   stepS,
                   stepT,
                   p.divisorS == 1.0f,
                   p.divisorT == 1.0f,
                   _mm_set1_ps(p.cosRotation),
                   _mm_set1_ps(p.sinRotation),
                   _mm_set1_ps(p.divisorS),
                   _mm_set1_ps(p.divisorT),
                   _mm_set1_ps(p.offsetS),
                   _mm_set1_ps(p.offsetT),
                   _mm256_set1_pd(p.cosRotation),
                   _mm256_set1_pd(p.sinRotation),
                   _mm256_set1_pd(wideDivisor(stepS, p.divisorS)),
                   _mm256_set1_pd(wideDivisor(stepT, p.divisorT)),
                   _mm256_set1_pd(p.offsetS),
                   _mm256_set1_pd(p.offsetT)};
}

// rotated / divisor - offset, rounded to float once (see ScaleStep).
XELRMA_AVX2 inline __m128 ScaledAndOffset(__m128 rotated, ScaleStep step, bool unitDivisor, __m128 divisorF,
                                          __m128 offsetF, __m256d divisor, __m256d offset)
{
  if (step == ScaleStep::FloatUnit)  // rotated * +-1 is rotated / +-1
    return _mm_sub_ps(unitDivisor ? rotated : _mm_mul_ps(rotated, divisorF), offsetF);
  const __m256d wide = _mm256_cvtps_pd(rotated);
  const __m256d scaled = step == ScaleStep::DoubleReciprocal ? _mm256_mul_pd(wide, divisor)
                                                             : _mm256_div_pd(wide, divisor);
  return _mm256_cvtpd_ps(_mm256_sub_pd(scaled, offset));
}

// The placement an operator starts with, the usual one: no flips, cos = +1 (sin +-0), divisors +1.
inline bool IsUnitPlacement(const Placement& p)
{
  return !p.flipS && !p.flipT && p.floatRotation && p.unitCosine && p.stepS == ScaleStep::FloatUnit && p.unitDivisorS &&
         p.stepT == ScaleStep::FloatUnit && p.unitDivisorT;
}

// `Unit`: the loop for IsUnitPlacement, compiled without the tests of the general one. The placed
// pairs of four raw pairs, as XelRmaTexturePlacement::PlaceMirrored gives them.
template <bool Unit>
XELRMA_AVX2 inline void Placed(const Placement& p, __m128 s, __m128 t, __m128& placedS, __m128& placedT)
{
  if (Unit)
  {
    const __m128 rotatedS = _mm_sub_ps(s, _mm_mul_ps(p.sinRotationF, t));
    const __m128 rotatedT = _mm_add_ps(_mm_mul_ps(p.sinRotationF, s), t);
    placedS = _mm_sub_ps(rotatedS, p.offsetSF);
    placedT = _mm_sub_ps(rotatedT, p.offsetTF);
    return;
  }
  if (p.flipS)
    s = Negated(s);
  if (p.flipT)
    t = Negated(t);
  __m128 rotatedS, rotatedT;
  if (p.floatRotation)
  {
    const __m128 cosS = p.unitCosine ? s : _mm_mul_ps(p.cosRotationF, s);
    const __m128 cosT = p.unitCosine ? t : _mm_mul_ps(p.cosRotationF, t);
    rotatedS = _mm_sub_ps(cosS, _mm_mul_ps(p.sinRotationF, t));
    rotatedT = _mm_add_ps(_mm_mul_ps(p.sinRotationF, s), cosT);
  }
  else
  {
    const __m256d ds = _mm256_cvtps_pd(s), dt = _mm256_cvtps_pd(t);
    rotatedS = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(p.cosRotation, ds), _mm256_mul_pd(p.sinRotation, dt)));
    rotatedT = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(p.sinRotation, ds), _mm256_mul_pd(p.cosRotation, dt)));
  }
  placedS = ScaledAndOffset(rotatedS, p.stepS, p.unitDivisorS, p.divisorSF, p.offsetSF, p.divisorS, p.offsetS);
  placedT = ScaledAndOffset(rotatedT, p.stepT, p.unitDivisorT, p.divisorTF, p.offsetTF, p.divisorT, p.offsetT);
}

template <bool Unit>
XELRMA_AVX2 inline void PlaceAndStore(const Placement& p, __m128 s, __m128 t, float* out)
{
  __m128 placedS, placedT;
  Placed<Unit>(p, s, t, placedS, placedT);
  StoreTriples(out, placedS, placedT);
}

template <bool Unit, typename BlockRule>
XELRMA_AVX2 inline int MapBlocksWith(const Placement& placement, const VertexArrays& a, BlockRule& pairOf)
{
  float* const out = a.textureCoords;
  const int n = a.nbVertices;
  int i = 0;
  for (; i + 16 <= n; i += 16)
  {
    __m128 s0, t0, s1, t1, s2, t2, s3, t3;
    pairOf(i, s0, t0);
    pairOf(i + 4, s1, t1);
    pairOf(i + 8, s2, t2);
    pairOf(i + 12, s3, t3);
    PlaceAndStore<Unit>(placement, s0, t0, out + 3 * static_cast<long long>(i));
    PlaceAndStore<Unit>(placement, s1, t1, out + 3 * static_cast<long long>(i + 4));
    PlaceAndStore<Unit>(placement, s2, t2, out + 3 * static_cast<long long>(i + 8));
    PlaceAndStore<Unit>(placement, s3, t3, out + 3 * static_cast<long long>(i + 12));
  }
  for (; i + 4 <= n; i += 4)
  {
    __m128 s, t;
    pairOf(i, s, t);
    PlaceAndStore<Unit>(placement, s, t, out + 3 * static_cast<long long>(i));
  }
  return i;
}

// Runs `pairOf(i, s, t)` for blocks of four vertices, two blocks per iteration, and places every
// block; returns the first vertex left for the plain loop.
template <typename BlockRule>
XELRMA_AVX2 inline int MapBlocks(const VertexJob& job, const VertexArrays& a, BlockRule pairOf)
{
  const Placement placement = PlacementOf(job.placement);
  return IsUnitPlacement(placement) ? MapBlocksWith<true>(placement, a, pairOf)
                                    : MapBlocksWith<false>(placement, a, pairOf);
}

// The mapped normals of the block at vertex i: four normals of their own, or the one mapped normal
// of the call (the same bits as mapping it for every vertex).
struct NormalSource
{
  bool perVertex;
  const float* normals;
  Row rows[3];
  Float3 shared;
};

XELRMA_AVX2 inline NormalSource NormalSourceOf(const VertexJob& job, const VertexArrays& a)
{
  NormalSource source{a.nbNormals >= 2,
                      a.normals,
                      {RowOf(job.mappingMatrix, 0), RowOf(job.mappingMatrix, 1), RowOf(job.mappingMatrix, 2)},
                      Float3{0.0f, 0.0f, 0.0f}};
  if (!source.perVertex)
    source.shared = MappedNormal(job.mappingMatrix, a.normals);
  return source;
}

XELRMA_AVX2 inline Float4x3 MappedNormals(const NormalSource& source, int i)
{
  if (!source.perVertex)
    return Float4x3{_mm_set1_ps(source.shared.x), _mm_set1_ps(source.shared.y), _mm_set1_ps(source.shared.z)};
  const Float4x3 n = LoadTriples(source.normals + 3 * static_cast<long long>(i));
  const __m256d x = _mm256_cvtps_pd(n.x), y = _mm256_cvtps_pd(n.y), z = _mm256_cvtps_pd(n.z);
  return Float4x3{_mm256_cvtpd_ps(RowTimes(source.rows[0], x, y, z)),
                  _mm256_cvtpd_ps(RowTimes(source.rows[1], x, y, z)),
                  _mm256_cvtpd_ps(RowTimes(source.rows[2], x, y, z))};
}

// ---- the curved rules -----------------------------------------------------------------------

XELRMA_AVX2 inline __m256d Widened(__m128 v) { return _mm256_cvtps_pd(v); }
XELRMA_AVX2 inline __m128 RoundedToFloat(__m256d v) { return _mm256_cvtpd_ps(v); }

// SquaredAxisDistance: float(x*x + y*y) in double.
XELRMA_AVX2 inline __m128 SquaredAxisDistances(__m256d x, __m256d y)
{
  return RoundedToFloat(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)));
}

// SquareRoot: float(sqrt(double(v))), which is the float square root: a square root rounded to
// double and then to float is the correctly rounded float one, since 53 >= 2*24 + 2 bits.
XELRMA_AVX2 inline __m128 SquareRoots(__m128 v) { return _mm_sqrt_ps(v); }

// Product: float(double(a) * double(b)), which is the float product: the double product of two
// floats is exact (48 bits, and within double's exponent range), so its rounding to float is the
// only one.
XELRMA_AVX2 inline __m128 Products(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }

// OffAxis: |x| > 0 or |y| > 0, false for NaN.
XELRMA_AVX2 inline __m128 OffAxisLanes(__m128 x, __m128 y)
{
  const __m128 zero = _mm_setzero_ps();
  return _mm_or_ps(_mm_cmp_ps(Magnitude(x), zero, _CMP_GT_OQ), _mm_cmp_ps(Magnitude(y), zero, _CMP_GT_OQ));
}

// SphericalPair for four points.
XELRMA_AVX2 inline void SphericalPairs(__m128 x, __m128 y, __m128 z, __m128& s, __m128& t)
{
  const __m256d dx = Widened(x), dy = Widened(y), dz = Widened(z);
  const __m128 q = SquaredAxisDistances(dx, dy);
  const __m256d dq = Widened(q);
  const __m128 radius = SquareRoots(RoundedToFloat(_mm256_add_pd(_mm256_mul_pd(dz, dz), dq)));
  const __m128 offAxis = OffAxisLanes(x, y), zero = _mm_setzero_ps();
  // Points on the axis get s = 0 (their longitude would follow the sign of a zero).
  s = _mm_and_ps(offAxis, Products(ArctangentToFloat(y, x), radius));
  // The origin gets t = 0: no direction at all.
  const __m128 hasDirection = _mm_or_ps(offAxis, _mm_cmp_ps(Magnitude(z), zero, _CMP_GT_OQ));
  const __m128 elevation = ArctangentToFloat(z, SquareRoots(q));
  t = _mm_and_ps(hasDirection, Products(elevation, radius));
}

// CylinderSidePair for four points.
XELRMA_AVX2 inline void CylinderSidePairs(__m128 x, __m128 y, __m128 z, __m128& s, __m128& t)
{
  const __m128 rho = SquareRoots(SquaredAxisDistances(Widened(x), Widened(y)));
  const __m128 theta = _mm_and_ps(OffAxisLanes(x, y), ArctangentToFloat(y, x));  // +0 on the axis
  s = Products(rho, theta);
  t = z;
}

// The sums of the x, y and z components of `count` (1 or more) triples, each component's sum in
// triple order, as three double sums would give them: one register holds the three running sums
// (its fourth lane sums the next triple's x and is dropped), so every triple costs one load, one
// conversion and one addition.
XELRMA_AVX2 inline void SumTriples(const float* triples, int count, double& sx, double& sy, double& sz)
{
  __m256d sums = _mm256_setzero_pd();
  const long long last = count - 1;
  for (long long k = 0; k < last; ++k)
    sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm_loadu_ps(triples + 3 * k)));
  // The last triple is loaded without the float after it, which may lie past the array.
  const __m128i firstThree = _mm_set_epi32(0, -1, -1, -1);
  sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm_maskload_ps(triples + 3 * last, firstThree)));
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, sums);
  sx = lanes[0];
  sy = lanes[1];
  sz = lanes[2];
}

// The vectorized loop for a job that HasVectorizedLoop covers: whole blocks of four here, the
// remaining vertices by the plain loop. Requires a processor with AVX2.
XELRMA_AVX2 inline void MapVertices(const VertexJob& job, const VertexArrays& a)
{
  const Affine m = AffineOf(job.mappingTransfo);
  const auto point = [&a](int i, __m256d& x, __m256d& y, __m256d& z) XELRMA_AVX2_BLOCK {
    const Float4x3 v = LoadTriples(a.vertices + 3 * static_cast<long long>(i));
    x = _mm256_cvtps_pd(v.x);
    y = _mm256_cvtps_pd(v.y);
    z = _mm256_cvtps_pd(v.z);
  };
  int rest = 0;
  switch (job.type)
  {
  case PlanarMapping:
    if (job.useNormal)
    {
      const NormalSource normals = NormalSourceOf(job, a);
      const __m128 outside = _mm_set1_ps(65535.0f);
      rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
        __m256d x, y, z;
        point(i, x, y, z);
        // Facing +z in mapping space: pushed far outside the texture.
        const __m128 facing = _mm_cmp_ps(MappedNormals(normals, i).z, _mm_setzero_ps(), _CMP_GT_OQ);
        s = Select(facing, outside, MappedComponent(m, 0, x, y, z));
        t = Select(facing, outside, MappedComponent(m, 1, x, y, z));
      });
    }
    else
      rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
        __m256d x, y, z;
        point(i, x, y, z);
        s = MappedComponent(m, 0, x, y, z);
        t = MappedComponent(m, 1, x, y, z);
      });
    break;

  case SphericalMapping:
    rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
      __m256d x, y, z;
      point(i, x, y, z);
      SphericalPairs(MappedComponent(m, 0, x, y, z), MappedComponent(m, 1, x, y, z), MappedComponent(m, 2, x, y, z), s,
                     t);
    });
    break;

  case OpenCylindricalMapping:
    rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
      __m256d x, y, z;
      point(i, x, y, z);
      CylinderSidePairs(MappedComponent(m, 0, x, y, z), MappedComponent(m, 1, x, y, z), MappedComponent(m, 2, x, y, z),
                        s, t);
    });
    break;

  case CylindricalMapping:
  {
    const NormalSource normals = NormalSourceOf(job, a);
    rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
      __m256d x, y, z;
      point(i, x, y, z);
      const __m128 px = MappedComponent(m, 0, x, y, z), py = MappedComponent(m, 1, x, y, z),
                   pz = MappedComponent(m, 2, x, y, z);
      const Float4x3 n = MappedNormals(normals, i);
      const __m128 az = Magnitude(n.z);
      // As CylindricalPair: a cap where the normal points mostly along z (ties included), else the
      // side (a NaN component fails the test).
      const __m128 cap = _mm_and_ps(_mm_cmp_ps(Magnitude(n.x), az, _CMP_LE_OQ),
                                    _mm_cmp_ps(Magnitude(n.y), az, _CMP_LE_OQ));
      const __m128 capS = NegatedWhere(px, _mm_cmp_ps(n.z, _mm_setzero_ps(), _CMP_NGT_UQ));  // n.z > 0 ? x : -x
      if (_mm_movemask_ps(cap) == 0xF)  // four caps: no side to compute
      {
        s = capS;
        t = py;
        return;
      }
      __m128 sideS, sideT;
      CylinderSidePairs(px, py, pz, sideS, sideT);
      s = Select(cap, capS, sideS);
      t = Select(cap, py, sideT);
    });
    break;
  }

  case CubicMapping:
  {
    const NormalSource normals = NormalSourceOf(job, a);
    rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
      __m256d x, y, z;
      point(i, x, y, z);
      const __m128 px = MappedComponent(m, 0, x, y, z), py = MappedComponent(m, 1, x, y, z),
                   pz = MappedComponent(m, 2, x, y, z);
      const Float4x3 n = MappedNormals(normals, i);
      const __m128 ax = Magnitude(n.x), ay = Magnitude(n.y), az = Magnitude(n.z), zero = _mm_setzero_ps();
      // The faces in the order of CubicPair, the earlier face winning: X, then Y, then Z, else none.
      const __m128 faceX = _mm_and_ps(_mm_cmp_ps(ay, ax, _CMP_LE_OQ), _mm_cmp_ps(az, ax, _CMP_LE_OQ));
      const __m128 faceY = _mm_and_ps(_mm_cmp_ps(ay, ax, _CMP_GE_OQ), _mm_cmp_ps(ay, az, _CMP_GE_OQ));
      const __m128 faceZ = _mm_and_ps(_mm_cmp_ps(ax, az, _CMP_LE_OQ), _mm_cmp_ps(ay, az, _CMP_LE_OQ));
      const __m128 xs = NegatedWhere(py, _mm_cmp_ps(n.x, zero, _CMP_NGT_UQ));  // n.x > 0 ? py : -py
      const __m128 ys = NegatedWhere(px, _mm_cmp_ps(n.y, zero, _CMP_GT_OQ));   // n.y > 0 ? -px : px
      const __m128 zs = NegatedWhere(px, _mm_cmp_ps(n.z, zero, _CMP_NGT_UQ));  // n.z > 0 ? px : -px
      s = Select(faceX, xs, Select(faceY, ys, Select(faceZ, zs, zero)));
      t = Select(faceX, pz, Select(faceY, pz, Select(faceZ, py, zero)));
    });
    break;
  }

  case NormalProjectionMapping:
  case AdaptiveMapping:
  {
    // The size scaling, kept in double, then the call's frame: one rounding, after the frame.
    const Affine scaling = AffineOf(job.scaling), frame = AffineOf(job.frame);
    rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
      __m256d x, y, z;
      point(i, x, y, z);
      const __m256d sx = _mm256_add_pd(RowTimes(scaling.rows[0], x, y, z), scaling.t[0]);
      const __m256d sy = _mm256_add_pd(RowTimes(scaling.rows[1], x, y, z), scaling.t[1]);
      const __m256d sz = _mm256_add_pd(RowTimes(scaling.rows[2], x, y, z), scaling.t[2]);
      s = MappedComponent(frame, 0, sx, sy, sz);
      t = MappedComponent(frame, 1, sx, sy, sz);
    });
    break;
  }

  case SignedPlanarMapping:
  {
    const __m128 mirror = job.mirrored ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps();
    rest = MapBlocks(job, a, [&](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
      __m256d x, y, z;
      point(i, x, y, z);
      s = NegatedWhere(MappedComponent(m, 0, x, y, z), mirror);
      t = NegatedWhere(MappedComponent(m, 1, x, y, z), mirror);
    });
    break;
  }

  case ExplicitUVMapping:
    if (job.uvsMatch)
      rest = MapBlocks(job, a, [&a](int i, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
        const float* uv = a.uvs + 2 * static_cast<long long>(i);
        const __m128 lo = _mm_loadu_ps(uv);      // u0 v0 u1 v1
        const __m128 hi = _mm_loadu_ps(uv + 4);  // u2 v2 u3 v3
        s = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        t = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      });
    else  // no pairs: every vertex places (0, 0)
      rest = MapBlocks(job, a, [](int, __m128& s, __m128& t) XELRMA_AVX2_BLOCK {
        s = _mm_setzero_ps();
        t = _mm_setzero_ps();
      });
    break;
  }
  MapVerticesPlain(job, a, rest);
}

#undef XELRMA_AVX2_BLOCK
#undef XELRMA_AVX2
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
}  // namespace xelrma_vertex
