// A plane of 3D space: a point on it and its normal, with a (u, v) parametrization.
#pragma once

#include "XelMathExport.h"
#include "XelMathLine.h"
#include "XelMathPoint.h"
#include "XelMathVector.h"

class XELMATH_API XelMathPlane
{
public:
  // The plane through `origin` normal to `normal`. Its parameters (u, v) run along two unit axes
  // E1, E2 of the plane that form a right-handed frame with the unit normal:
  // E1 = normalize(n x a), a being the coordinate axis along which the unit normal n has its
  // smallest magnitude (x before y before z on ties), and E2 = n x E1. For the normal (0, 0, 1)
  // that gives E1 = (0, 1, 0) and E2 = (-1, 0, 0). A zero (or NaN) normal makes a degenerate
  // plane: both axes are zero, and it meets no line.
  XelMathPlane(const XelMathPoint& origin, const XelMathVector& normal);

  // Where `line` pierces the plane. Returns non-zero when it does, with w the line parameter of the
  // point (origin + w * direction) and (u, v) its plane parameters. A line counts as parallel, and
  // does not meet the plane, when |n . d| <= tolerance * |n| * |d| for its direction d: a line that
  // lies in the plane does not meet it either, nor does a line of zero direction. A degenerate plane
  // meets no line. When there is no intersection, returns 0 and sets w = u = v = 0.
  int Intersect(const XelMathLine& line, double& w, double& u, double& v, double tolerance) const;

  // The point origin + u * E1 + v * E2; EvalPoint(0, 0) is the plane's own point.
  XelMathPoint EvalPoint(double u, double v) const;
  void EvalPoint(double u, double v, XelMathPoint& point) const { point = EvalPoint(u, v); }

  const XelMathPoint& GetOrigin() const { return _Origin; }
  const XelMathVector& GetNormal() const { return _Normal; }

private:
  XelMathPoint _Origin;
  XelMathVector _Normal;
  XelMathVector _AxisU;
  XelMathVector _AxisV;
};
