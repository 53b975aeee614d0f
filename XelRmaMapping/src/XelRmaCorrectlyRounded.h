// The mapping library's short names for the math layer's correctly rounded arctangent, sine and
// cosine (XelMathCorrectlyRounded.h, where the rounding and its proof live), so that the vertex
// rules, the vector loops and the table builders read as formulas. Private to the library.
#pragma once

#include "XelMathCorrectlyRounded.h"

namespace xelrma::detail::rounding
{
// The correctly rounded double of atan2(y, x), sin(x) and cos(x).
inline double Arctangent(double y, double x) { return XelArctangent2(y, x); }
inline double Sine(double x) { return XelSine(x); }
inline double Cosine(double x) { return XelCosine(x); }

// float(the correctly rounded double of atan2(y, x)), decided from the C library's value when it can.
inline float ArctangentToFloat(double y, double x) { return XelArctangent2ToFloat(y, x); }

// The C library's atan2(y, x) with an interval that holds the correctly rounded double.
using LibraryArctangent = XelArctangentInterval;
inline LibraryArctangent LibraryArctangentOf(double y, double x) { return XelLibraryArctangent2(y, x); }
}  // namespace xelrma::detail::rounding
