// The circle constants of the math layer, in double precision, and the conversions between
// degrees and radians.
#pragma once

// The double nearest to pi.
inline constexpr double XelPI = 3.14159265358979323846;
// The double nearest to pi / 2 (exactly half of XelPI).
inline constexpr double XelPIBY2 = 1.57079632679489661923;
// The double nearest to 2 * pi (exactly twice XelPI).
inline constexpr double XelTWOPI = 6.28318530717958647692;

// An angle in degrees as radians: degrees * (pi / 180), the quotient rounded first, then the product.
// Infinite or NaN degrees give infinite or NaN radians.
inline constexpr double XelRadians(double degrees) { return degrees * (XelPI / 180.0); }

// An angle in radians as degrees: radians * (180 / pi), the quotient rounded first, then the product.
// Infinite or NaN radians give infinite or NaN degrees.
inline constexpr double XelDegrees(double radians) { return radians * (180.0 / XelPI); }
