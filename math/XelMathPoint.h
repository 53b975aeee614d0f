// A position in 3D space, in double precision.
#pragma once

#include "XelMathExport.h"

// Holds three doubles that start at zero and are read or replaced together; SetCoord and GetCoord
// exchange them without any check, so NaN and infinities are kept as given.
class XELMATH_API XelMathPoint
{
public:
  // The origin.
  XelMathPoint() = default;
  XelMathPoint(double x, double y, double z) : _X(x), _Y(y), _Z(z) {}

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

private:
  double _X = 0.0;
  double _Y = 0.0;
  double _Z = 0.0;
};
