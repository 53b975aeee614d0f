// The circle constants of the math layer, in double precision.
#pragma once

// The double nearest to pi.
inline constexpr double XelPI = 3.14159265358979323846;
// The double nearest to pi / 2 (exactly half of XelPI).
inline constexpr double XelPIBY2 = 1.57079632679489661923;
