// How the vector loops place a pair, decided once per call from the placement constants: which
// steps of XelRmaTexturePlacement::PlaceMirrored can run in float and which divisions can be
// products, without changing a bit. Shared by the loops of every lane width. Private to the library.
#pragma once

#include <cmath>

#include "XelRmaTexturePlacement.h"

namespace xelrma::detail::vertex
{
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
}  // namespace xelrma::detail::vertex
