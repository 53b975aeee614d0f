// A direction or displacement in 3D space, in double precision.
#pragma once

#include <cmath>

#include "XelMathExport.h"

class XELMATH_API XelMathVector
{
public:
  // The zero vector.
  XelMathVector() = default;
  XelMathVector(double x, double y, double z) : _X(x), _Y(y), _Z(z) {}

  double GetX() const { return _X; }
  double GetY() const { return _Y; }
  double GetZ() const { return _Z; }
  void SetCoord(double x, double y, double z)
  {
    _X = x;
    _Y = y;
    _Z = z;
  }
  void GetCoord(double& x, double& y, double& z) const
  {
    x = _X;
    y = _Y;
    z = _Z;
  }

  // Euclidean length, sqrt((x*x + y*y) + z*z).
  double Norm() const { return std::sqrt((_X * _X + _Y * _Y) + _Z * _Z); }

  // Scales the vector in place to unit length, dividing each component by Norm().
  // A zero vector (length exactly 0) stays zero; a NaN or infinite length gives NaN components.
  void Normalize()
  {
    const double length = Norm();
    if (length == 0.0)
      return;  // no direction to keep: the zero vector is its own "normalized" form
    _X /= length;
    _Y /= length;
    _Z /= length;
  }

  // Spherical coordinates: r = sqrt((x*x + y*y) + z*z), azimuth = atan2(y, x) in [-pi, pi] measured
  // from +x towards +y, elevation = atan2(z, sqrt(x*x + y*y)) in [-pi/2, pi/2] measured from the
  // xy plane towards +z. Written out (not std::hypot) so that the last bit is that of these
  // expressions. The zero vector (+0 components) gives (0, 0, 0); atan2 keeps its signed-zero
  // conventions, so (-0, +0, 0) has azimuth +pi. NaN components give NaN angles. The angles are the
  // C library's atan2, whose last bit may differ between C libraries.
  void GetSphericalCoord(double& radius, double& azimuth, double& elevation) const
  {
    const double planar = std::sqrt(_X * _X + _Y * _Y);
    radius = std::sqrt((_X * _X + _Y * _Y) + _Z * _Z);
    azimuth = std::atan2(_Y, _X);
    elevation = std::atan2(_Z, planar);
  }

  // The inverse of GetSphericalCoord: (r*cos(e)*cos(a), r*cos(e)*sin(a), r*sin(e)), with the C
  // library's cos and sin.
  void SetSphericalCoord(double radius, double azimuth, double elevation)
  {
    const double horizontal = radius * std::cos(elevation);
    _X = horizontal * std::cos(azimuth);
    _Y = horizontal * std::sin(azimuth);
    _Z = radius * std::sin(elevation);
  }

private:
  double _X = 0.0;
  double _Y = 0.0;
  double _Z = 0.0;
};

// The cross product a x b: (ay*bz - az*by, az*bx - ax*bz, ax*by - ay*bx), each product rounded on
// its own. Parallel or zero vectors give a zero vector (with signed zeros as the products give).
inline XelMathVector Cross(const XelMathVector& a, const XelMathVector& b)
{
  return XelMathVector(a.GetY() * b.GetZ() - a.GetZ() * b.GetY(), a.GetZ() * b.GetX() - a.GetX() * b.GetZ(),
                       a.GetX() * b.GetY() - a.GetY() * b.GetX());
}

// The dot product, summed in this order: (ax*bx + ay*by) + az*bz. A NaN component gives NaN.
inline double Dot(const XelMathVector& a, const XelMathVector& b)
{
  return (a.GetX() * b.GetX() + a.GetY() * b.GetY()) + a.GetZ() * b.GetZ();
}
