// The arctangent, sine and cosine whose results are the same bits whatever the C library: the
// correctly rounded double of the true value (then rounded to float where a formula stores a
// float). No standard asks two C libraries to round these functions alike, so the library takes
// from the C library only what it can check, and falls back to a 128-bit evaluation elsewhere.
// Private to the library.
//
// A 128-bit value w of f(x) lies within kWideError (relative) of the true value: the binary128
// functions used here (libquadmath on x86-64, the C library's long double functions where long
// double is binary128: aarch64, WebAssembly) are accurate to a few units of their 113-bit last
// place, and kWideError allows 2^13 of them. When no double rounding boundary (a midpoint between
// two doubles) lies within that bound of w, the true value rounds to the same double as w: that
// double is the correctly rounded result. The values of these functions at non-zero arguments are
// transcendental, never a midpoint themselves, so the check fails only when w lies closer to a
// boundary than the bound, a chance of about 2^-47 per value.
#pragma once

#include <cfloat>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define XELRMA_WIDE_QUADMATH 1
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
#define XELRMA_WIDE_LONG_DOUBLE 1
#endif

namespace xelrma_rounding
{
#if defined(XELRMA_WIDE_QUADMATH)
using Wide = __float128;
inline Wide WideArctangent(Wide y, Wide x) { return atan2q(y, x); }
inline Wide WideSine(Wide x) { return sinq(x); }
inline Wide WideCosine(Wide x) { return cosq(x); }
#elif defined(XELRMA_WIDE_LONG_DOUBLE)
using Wide = long double;
inline Wide WideArctangent(Wide y, Wide x) { return atan2l(y, x); }
inline Wide WideSine(Wide x) { return sinl(x); }
inline Wide WideCosine(Wide x) { return cosl(x); }
#endif

#if defined(XELRMA_WIDE_QUADMATH) || defined(XELRMA_WIDE_LONG_DOUBLE)
// Whether this build has a 128-bit evaluation, and so correctly rounded results.
constexpr bool kCorrectlyRounded = true;

// The largest relative error taken for a binary128 function value: 2^-100.
inline Wide WideError() { return static_cast<Wide>(0x1p-100); }

// Rounds `wide` to the nearest double in `rounded`; true when every value within WideError() of
// `wide` rounds to that same double. NaN, infinite and zero values are exact: true.
inline bool RoundWide(Wide wide, double& rounded)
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

// The correctly rounded double of atan2(y, x), sin(x) and cos(x) in `value`, from the 128-bit
// evaluation; false when that could not be proven (see RoundWide), `value` then being the 128-bit
// value rounded.
inline bool ArctangentChecked(double y, double x, double& value)
{
  return RoundWide(WideArctangent(static_cast<Wide>(y), static_cast<Wide>(x)), value);
}
inline bool SineChecked(double x, double& value) { return RoundWide(WideSine(static_cast<Wide>(x)), value); }
inline bool CosineChecked(double x, double& value) { return RoundWide(WideCosine(static_cast<Wide>(x)), value); }
#else
// No 128-bit type: the C library's values, unchecked (every check reports false).
constexpr bool kCorrectlyRounded = false;
inline bool ArctangentChecked(double y, double x, double& value)
{
  value = std::atan2(y, x);
  return false;
}
inline bool SineChecked(double x, double& value)
{
  value = std::sin(x);
  return false;
}
inline bool CosineChecked(double x, double& value)
{
  value = std::cos(x);
  return false;
}
#endif

// The correctly rounded double of atan2(y, x), sin(x) and cos(x) (but for the chance above).
inline double Arctangent(double y, double x)
{
  double value = 0.0;
  ArctangentChecked(y, x, value);
  return value;
}
inline double Sine(double x)
{
  double value = 0.0;
  SineChecked(x, value);
  return value;
}
inline double Cosine(double x)
{
  double value = 0.0;
  CosineChecked(x, value);
  return value;
}

// The C library's atan2(y, x) and an interval [low, high] around it that holds the correctly
// rounded double: the C library's result is taken to lie within 2^-46 (relative, over a hundred
// units in the last place) of the true value, and the interval is four times as wide. For NaN,
// zero and the exact results of zero and infinite arguments the interval is the value itself or
// as narrow as the value's own bits allow.
struct LibraryArctangent
{
  double value, low, high;
};

inline LibraryArctangent LibraryArctangentOf(double y, double x)
{
  const double value = std::atan2(y, x);
  const double margin = std::fabs(value) * 0x1p-44;
  return LibraryArctangent{value, value - margin, value + margin};
}

// float(the correctly rounded double of atan2(y, x)). Rounding is monotonic: when both ends of the
// C library's interval round to the same float, so does every double between them, the correctly
// rounded one included. Otherwise (about one call in 2^19, the true value lying near the midpoint of
// two floats) the 128-bit evaluation decides.
inline float ArctangentToFloat(double y, double x)
{
  const LibraryArctangent library = LibraryArctangentOf(y, x);
  if (static_cast<float>(library.low) == static_cast<float>(library.high) || std::isnan(library.value))
    return static_cast<float>(library.value);
  return static_cast<float>(Arctangent(y, x));
}
}  // namespace xelrma_rounding
