// An affine transformation p -> A*p + t of 3D space: a 3x3 linear part A and a translation t.
#pragma once

#include "XelMath3x3Matrix.h"
#include "XelMathExport.h"
#include "XelMathPoint.h"
#include "XelMathVector.h"

class XELMATH_API XelMathTransformation
{
public:
  // The identity: linear part the identity matrix, translation zero.
  XelMathTransformation() = default;
  XelMathTransformation(const XelMath3x3Matrix& linear, const XelMathVector& translation)
    : _Linear(linear), _Translation(translation)
  {}
  // The scaling by `ratio` about `centre`: linear part ratio * identity, translation
  // centre - ratio * centre (zero for the origin).
  XelMathTransformation(const XelMathPoint& centre, double ratio);

  void GetMatrix(XelMath3x3Matrix& linear) const { linear = _Linear; }
  void SetMatrix(const XelMath3x3Matrix& linear) { _Linear = linear; }
  void GetVector(XelMathVector& translation) const { translation = _Translation; }
  void SetVector(const XelMathVector& translation) { _Translation = translation; }

  // Writes the inverse (linear part A^-1, translation -(A^-1 * t)) into `inverse` and returns 1.
  // A linear part whose determinant is exactly 0: returns 0 and leaves `inverse` unchanged.
  unsigned char Inverse(XelMathTransformation& inverse) const;

  // Fills min(count, 12) doubles of `coefficients`: the nine coefficients of the linear part row
  // by row, then the three of the translation. A count of 0 or less writes nothing.
  void GetCoef(double* coefficients, long count) const;

  const XelMath3x3Matrix& Linear() const { return _Linear; }
  const XelMathVector& Translation() const { return _Translation; }

private:
  XelMath3x3Matrix _Linear;
  XelMathVector _Translation;
};

// Applies the linear part, then adds the translation: ((a00*x + a01*y) + a02*z) + t0, and so on.
inline XelMathPoint operator*(const XelMathTransformation& transformation, const XelMathPoint& p)
{
  const XelMathVector linear = transformation.Linear() * XelMathVector(p.GetX(), p.GetY(), p.GetZ());
  const XelMathVector& t = transformation.Translation();
  return XelMathPoint(linear.GetX() + t.GetX(), linear.GetY() + t.GetY(), linear.GetZ() + t.GetZ());
}
