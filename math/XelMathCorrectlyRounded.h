// The arctangent, sine and cosine whose results are the same bits whatever the C library: the
// correctly rounded double of the true value, and its float where a formula stores a float. No
// standard asks two C libraries to round these functions alike, so the math layer takes from the C
// library only what it can check, and evaluates in 128-bit precision where it cannot.
//
// The double functions evaluate in binary128 (libquadmath on x86-64; the C library's long double
// functions where long double is binary128: aarch64, WebAssembly) and round once to double, with a
// check that the true value rounds to the same double: the 128-bit value is taken to lie within
// 2^-100 (relative) of the true value, a few thousand of its 113-bit last places, and no double
// rounding boundary (a midpoint between two doubles) may lie within that bound. The values of these
// functions at non-zero arguments are transcendental, never a midpoint themselves, so the check
// fails only when the 128-bit value lies closer to a boundary than the bound, a chance of about
// 2^-47 per value. The float arctangent decides from the C library's value when it can (nearly
// always) and evaluates in 128-bit precision otherwise; it stays inline, for per-vertex loops.
//
// A build with no 128-bit type (XelHasCorrectlyRoundedFunctions() false) gives the C library's
// values, and every check reports false.
#pragma once

#include <cmath>

#include "XelMathExport.h"

// Whether this build evaluates in 128-bit precision, and so rounds correctly.
XELMATH_API bool XelHasCorrectlyRoundedFunctions();

// The correctly rounded double of atan2(y, x), sin(x) and cos(x) in `value`. Returns true when that
// rounding is proven; false when the 128-bit value lies too close to a double rounding boundary
// (`value` is then that value rounded) or when the build has no 128-bit evaluation (`value` is then
// the C library's). NaN arguments give NaN; zero, infinite and NaN results count as proven. The
// quadrant and signed-zero conventions are those of atan2: atan2(+-0, -1) is +-pi, atan2(-0, +0)
// is -0; sin(+-inf) and cos(+-inf) are NaN.
XELMATH_API bool XelArctangent2Checked(double y, double x, double& value);
XELMATH_API bool XelSineChecked(double x, double& value);
XELMATH_API bool XelCosineChecked(double x, double& value);

// The correctly rounded double of atan2(y, x), sin(x) and cos(x) (but for the chance above, where
// it is the 128-bit value rounded): the values of the checked forms, without the cost of the check.
XELMATH_API double XelArctangent2(double y, double x);
XELMATH_API double XelSine(double x);
XELMATH_API double XelCosine(double x);

// sin(x) and cos(x) as floats: the correctly rounded double, rounded to float (as the operator
// holds the sine and cosine of its rotation).
inline float XelSineToFloat(double x) { return static_cast<float>(XelSine(x)); }
inline float XelCosineToFloat(double x) { return static_cast<float>(XelCosine(x)); }

// The C library's atan2(y, x) and an interval [low, high] around it that holds the correctly
// rounded double: the C library's result is taken to lie within 2^-46 (relative, over a hundred
// units in the last place) of the true value, and the interval is four times as wide. For NaN,
// zero and the exact results of zero and infinite arguments the interval is the value itself or
// as narrow as the value's own bits allow.
struct XelArctangentInterval
{
  double value, low, high;
};

inline XelArctangentInterval XelLibraryArctangent2(double y, double x)
{
  const double value = std::atan2(y, x);
  const double margin = std::fabs(value) * 0x1p-44;
  return XelArctangentInterval{value, value - margin, value + margin};
}

// float(the correctly rounded double of atan2(y, x)). Rounding is monotonic: when both ends of the
// C library's interval round to the same float, so does every double between them, the correctly
// rounded one included. Otherwise (about one call in 2^19, the true value lying near the midpoint
// of two floats) the 128-bit evaluation decides. NaN arguments give NaN.
inline float XelArctangent2ToFloat(double y, double x)
{
  const XelArctangentInterval library = XelLibraryArctangent2(y, x);
  if (static_cast<float>(library.low) == static_cast<float>(library.high) || std::isnan(library.value))
    return static_cast<float>(library.value);
  return static_cast<float>(XelArctangent2(y, x));
}
