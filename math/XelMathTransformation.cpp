/*
 * Builds scalings about a centre, inverts affine maps and exports their twelve coefficients,
 * working on one linear part and one translation.
 */
#include "XelMathTransformation.h"

// The translation keeps the centre fixed: ratio 3 about x = 2 gives 2 - 6 = -4, and 3 * 2 - 4 = 2.
XelMathTransformation::XelMathTransformation(const XelMathPoint& centre, double ratio)
  : _Linear(ratio, 0.0, 0.0, 0.0, ratio, 0.0, 0.0, 0.0, ratio),
    _Translation(centre.GetX() - ratio * centre.GetX(), centre.GetY() - ratio * centre.GetY(),
                 centre.GetZ() - ratio * centre.GetZ())
{}

unsigned char XelMathTransformation::Inverse(XelMathTransformation& inverse) const
{
  XelMath3x3Matrix linearInverse;
  if (!_Linear.Inverse(linearInverse))
    return 0;  // singular linear part: the output is left as it was
  // Computed before the output is written, so `inverse` may be this very object.
  const XelMathVector moved = linearInverse * _Translation;
  inverse._Linear = linearInverse;
  inverse._Translation = XelMathVector(-moved.GetX(), -moved.GetY(), -moved.GetZ());
  return 1;
}

void XelMathTransformation::GetCoef(double* coefficients, long count) const
{
  const double all[12] = {_Linear.GetCoef(0, 0), _Linear.GetCoef(0, 1), _Linear.GetCoef(0, 2), _Linear.GetCoef(1, 0),
                          _Linear.GetCoef(1, 1), _Linear.GetCoef(1, 2), _Linear.GetCoef(2, 0), _Linear.GetCoef(2, 1),
                          _Linear.GetCoef(2, 2), _Translation.GetX(),   _Translation.GetY(),   _Translation.GetZ()};
  for (long i = 0; i < count && i < 12; ++i)
    coefficients[i] = all[i];
}
