#include "XelMathPlane.h"

#include <cmath>

namespace
{
// The coordinate axis along which `n` has its smallest magnitude, x before y before z on ties.
XelMathVector LeastAlignedAxis(const XelMathVector& n)
{
  const double ax = std::fabs(n.GetX()), ay = std::fabs(n.GetY()), az = std::fabs(n.GetZ());
  if (ax <= ay && ax <= az)
    return XelMathVector(1.0, 0.0, 0.0);
  if (ay <= az)
    return XelMathVector(0.0, 1.0, 0.0);
  return XelMathVector(0.0, 0.0, 1.0);
}
}  // namespace

XelMathPlane::XelMathPlane(const XelMathPoint& origin, const XelMathVector& normal) : _Origin(origin), _Normal(normal)
{
  const double length = normal.Norm();
  if (!(length > 0.0) || !std::isfinite(length))
    return;  // no usable normal: the axes stay zero and the plane meets no line
  XelMathVector unit = normal;
  unit.Normalize();
  _AxisU = Cross(unit, LeastAlignedAxis(unit));
  _AxisU.Normalize();
  _AxisV = Cross(unit, _AxisU);
}

int XelMathPlane::Intersect(const XelMathLine& line, double& w, double& u, double& v, double tolerance) const
{
  w = u = v = 0.0;
  const XelMathVector& d = line.GetDirection();
  const double alignment = Dot(_Normal, d);
  const bool degenerate = _AxisU.GetX() == 0.0 && _AxisU.GetY() == 0.0 && _AxisU.GetZ() == 0.0;
  // Parallel (or lying in the plane, or of zero or NaN direction): no single point to report.
  if (degenerate || !(std::fabs(alignment) > tolerance * _Normal.Norm() * d.Norm()))
    return 0;

  const XelMathPoint& p = line.GetOrigin();
  const XelMathVector toPlane(_Origin.GetX() - p.GetX(), _Origin.GetY() - p.GetY(), _Origin.GetZ() - p.GetZ());
  w = Dot(_Normal, toPlane) / alignment;
  const XelMathPoint hit = line.EvalPoint(w);
  const XelMathVector fromOrigin(hit.GetX() - _Origin.GetX(), hit.GetY() - _Origin.GetY(), hit.GetZ() - _Origin.GetZ());
  u = Dot(fromOrigin, _AxisU);
  v = Dot(fromOrigin, _AxisV);
  return 1;
}

XelMathPoint XelMathPlane::EvalPoint(double u, double v) const
{
  return XelMathPoint((_Origin.GetX() + u * _AxisU.GetX()) + v * _AxisV.GetX(),
                      (_Origin.GetY() + u * _AxisU.GetY()) + v * _AxisV.GetY(),
                      (_Origin.GetZ() + u * _AxisU.GetZ()) + v * _AxisV.GetZ());
}
