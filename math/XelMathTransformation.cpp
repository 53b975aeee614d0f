/*
 * Builds, inverts, composes and flattens affine maps, leaving determinants and cofactors to the
 * 3x3 matrix. Inversion and composition finish their arithmetic in locals before storing a result,
 * so an output may be one of the inputs. Coefficients leave in two different layouts, and only the
 * row layout can be read back here.
 */
#include "XelMathTransformation.h"

// The translation keeps the centre fixed, up to rounding: ratio 2 about (1, 0, 0) gives
// translation (-1, 0, 0), so x = 1 stays 1 and x = 3 becomes 5.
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
  // Solving q = A*p + t for p gives A^-1*q - A^-1*t. This product must precede the writes below,
  // since `inverse` may be this object.
  const XelMathVector moved = linearInverse * _Translation;
  inverse._Linear = linearInverse;
  inverse._Translation = XelMathVector(-moved.GetX(), -moved.GetY(), -moved.GetZ());
  return 1;
}

void XelMathTransformation::GetCoef(double* coefficients, long count) const
{
  // The translation comes last here, at 9 to 11, whereas ToRows puts it at 3, 7 and 11.
  const double all[12] = {_Linear.GetCoef(0, 0), _Linear.GetCoef(0, 1), _Linear.GetCoef(0, 2), _Linear.GetCoef(1, 0),
                          _Linear.GetCoef(1, 1), _Linear.GetCoef(1, 2), _Linear.GetCoef(2, 0), _Linear.GetCoef(2, 1),
                          _Linear.GetCoef(2, 2), _Translation.GetX(),   _Translation.GetY(),   _Translation.GetZ()};
  for (long i = 0; i < count && i < 12; ++i)
    coefficients[i] = all[i];
}

XelMathTransformation XelMathTransformation::FromRows(const double* m)
{
  return XelMathTransformation(XelMath3x3Matrix(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]),
                               XelMathVector(m[3], m[7], m[11]));
}

void XelMathTransformation::ToRows(double* m) const
{
  // The stride of 4 leaves the last slot of each row free for the translation.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[4 * r + c] = _Linear.GetCoef(r, c);
  m[3] = _Translation.GetX();
  m[7] = _Translation.GetY();
  m[11] = _Translation.GetZ();
}

XelMathTransformation XelCompose(const XelMathTransformation& outer, const XelMathTransformation& inner)
{
  const XelMath3x3Matrix& a = outer.Linear();
  const XelMath3x3Matrix& b = inner.Linear();
  XelMath3x3Matrix product;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      product.SetCoef(r, c,
                      (a.GetCoef(r, 0) * b.GetCoef(0, c) + a.GetCoef(r, 1) * b.GetCoef(1, c)) +
                        a.GetCoef(r, 2) * b.GetCoef(2, c));
  // The inner translation passes through the outer linear part: doubling after a shift of 1 shifts
  // by 2.
  const XelMathVector moved = a * inner.Translation();
  const XelMathVector& t = outer.Translation();
  return XelMathTransformation(product, XelMathVector(moved.GetX() + t.GetX(), moved.GetY() + t.GetY(),
                                                      moved.GetZ() + t.GetZ()));
}
