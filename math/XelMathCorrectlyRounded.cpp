// The 128-bit evaluation behind the correctly rounded arctangent, sine and cosine, and the test of
// whether its value rounds to the same double as the true value.

#include "XelMathCorrectlyRounded.h"

#include <cfloat>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define XELMATH_WIDE_QUADMATH 1
// libquadmath's binary128 functions: through <quadmath.h> where the compiler finds it (GCC), else
// declared here as it declares them (clang does not look in GCC's own include folder).
#if __has_include(<quadmath.h>)
#include <quadmath.h>
#else
extern "C" __float128 atan2q(__float128, __float128) noexcept;
extern "C" __float128 sinq(__float128) noexcept;
extern "C" __float128 cosq(__float128) noexcept;
#endif
#elif LDBL_MANT_DIG == 113
#define XELMATH_WIDE_LONG_DOUBLE 1
#endif

namespace
{
#if defined(XELMATH_WIDE_QUADMATH)
using Wide = __float128;
Wide WideArctangent(Wide y, Wide x) { return atan2q(y, x); }
Wide WideSine(Wide x) { return sinq(x); }
Wide WideCosine(Wide x) { return cosq(x); }
#elif defined(XELMATH_WIDE_LONG_DOUBLE)
using Wide = long double;
Wide WideArctangent(Wide y, Wide x) { return atan2l(y, x); }
Wide WideSine(Wide x) { return sinl(x); }
Wide WideCosine(Wide x) { return cosl(x); }
#endif

#if defined(XELMATH_WIDE_QUADMATH) || defined(XELMATH_WIDE_LONG_DOUBLE)
// The largest relative error taken for a binary128 function value: 2^-100.
Wide WideError() { return static_cast<Wide>(0x1p-100); }

// Rounds `wide` to the nearest double in `rounded`; true when every value within WideError() of
// `wide` rounds to that same double. NaN, infinite and zero values are exact: true.
bool RoundWide(Wide wide, double& rounded)
{
  rounded = static_cast<double>(wide);
  if (!std::isfinite(rounded) || rounded == 0.0)
    return true;
  // The rounding boundaries on either side of `rounded`, exact in binary128: the doubles have 53
  // bits, their sum 54, and halving it is exact.
  const Wide low = (static_cast<Wide>(rounded) + static_cast<Wide>(std::nextafter(rounded, -INFINITY))) / 2;
  const Wide high = (static_cast<Wide>(rounded) + static_cast<Wide>(std::nextafter(rounded, INFINITY))) / 2;
  const Wide bound = (wide < 0 ? -wide : wide) * WideError();
  return wide - low > bound && high - wide > bound;
}
#endif
}  // namespace

#if defined(XELMATH_WIDE_QUADMATH) || defined(XELMATH_WIDE_LONG_DOUBLE)
bool XelHasCorrectlyRoundedFunctions() { return true; }

bool XelArctangent2Checked(double y, double x, double& value)
{
  return RoundWide(WideArctangent(static_cast<Wide>(y), static_cast<Wide>(x)), value);
}
bool XelSineChecked(double x, double& value) { return RoundWide(WideSine(static_cast<Wide>(x)), value); }
bool XelCosineChecked(double x, double& value) { return RoundWide(WideCosine(static_cast<Wide>(x)), value); }

double XelArctangent2(double y, double x)
{
  return static_cast<double>(WideArctangent(static_cast<Wide>(y), static_cast<Wide>(x)));
}
double XelSine(double x) { return static_cast<double>(WideSine(static_cast<Wide>(x))); }
double XelCosine(double x) { return static_cast<double>(WideCosine(static_cast<Wide>(x))); }
#else
// No 128-bit type: the C library's values, unchecked.
bool XelHasCorrectlyRoundedFunctions() { return false; }

bool XelArctangent2Checked(double y, double x, double& value)
{
  value = std::atan2(y, x);
  return false;
}
bool XelSineChecked(double x, double& value)
{
  value = std::sin(x);
  return false;
}
bool XelCosineChecked(double x, double& value)
{
  value = std::cos(x);
  return false;
}

double XelArctangent2(double y, double x) { return std::atan2(y, x); }
double XelSine(double x) { return std::sin(x); }
double XelCosine(double x) { return std::cos(x); }
#endif
