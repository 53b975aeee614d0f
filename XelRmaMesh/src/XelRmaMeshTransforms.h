// Affine products of the mesh core: composing placements, and taking a mesh's positions and
// normals to world space.
#pragma once

#include "XelMathTransformation.h"

namespace xelrma
{
// outer o inner: (A, a) o (B, b) = (A B, A b + a), every sum in index order.
inline XelMathTransformation Compose(const XelMathTransformation& outer, const XelMathTransformation& inner)
{
  const XelMath3x3Matrix& a = outer.Linear();
  const XelMath3x3Matrix& b = inner.Linear();
  XelMath3x3Matrix product;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      product.SetCoef(r, c,
                      (a.GetCoef(r, 0) * b.GetCoef(0, c) + a.GetCoef(r, 1) * b.GetCoef(1, c)) +
                        a.GetCoef(r, 2) * b.GetCoef(2, c));
  const XelMathVector moved = a * inner.Translation();
  const XelMathVector& t = outer.Translation();
  return XelMathTransformation(product, XelMathVector(moved.GetX() + t.GetX(), moved.GetY() + t.GetY(),
                                                      moved.GetZ() + t.GetZ()));
}

// The transformation of 12 doubles row by row, the translation last in each row.
inline XelMathTransformation FromRows(const double* m)
{
  return XelMathTransformation(XelMath3x3Matrix(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]),
                               XelMathVector(m[3], m[7], m[11]));
}

// The 12 doubles of `transformation` row by row, the translation last in each row.
inline void ToRows(const XelMathTransformation& transformation, double* m)
{
  const XelMath3x3Matrix& a = transformation.Linear();
  const XelMathVector& t = transformation.Translation();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[4 * r + c] = a.GetCoef(r, c);
  m[3] = t.GetX();
  m[7] = t.GetY();
  m[11] = t.GetZ();
}
}  // namespace xelrma
