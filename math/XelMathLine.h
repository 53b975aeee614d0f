// A straight line of 3D space: a point on it and the direction along which it runs.
#pragma once

#include "XelMathExport.h"
#include "XelMathPoint.h"
#include "XelMathVector.h"

class XELMATH_API XelMathLine
{
public:
  // The line through `origin` along `direction` (a zero direction makes a line that meets nothing).
  XelMathLine(const XelMathPoint& origin, const XelMathVector& direction) : _Origin(origin), _Direction(direction) {}

  const XelMathPoint& GetOrigin() const { return _Origin; }
  const XelMathVector& GetDirection() const { return _Direction; }

  // The point origin + w * direction.
  XelMathPoint EvalPoint(double w) const
  {
    return XelMathPoint(_Origin.GetX() + w * _Direction.GetX(), _Origin.GetY() + w * _Direction.GetY(),
                        _Origin.GetZ() + w * _Direction.GetZ());
  }

private:
  XelMathPoint _Origin;
  XelMathVector _Direction;
};
