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

  // The transformation of 12 doubles in row-major order, each row's translation last: the linear
  // part from rows[0..2], rows[4..6], rows[8..10], the translation from rows[3], rows[7], rows[11]
  // (the first three rows of a row-major 4x4 matrix acting on column vectors).
  // - `rows` holds at least 12 doubles; they are copied as they are (no check of finiteness).
  static XelMathTransformation FromRows(const double* rows);
  // Writes this transformation into 12 doubles in the layout FromRows reads: FromRows(r).ToRows(o)
  // gives o the bits of r.
  void ToRows(double* rows) const;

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

// outer o inner, the transformation that applies `inner` first: (A, a) o (B, b) = (A B, A b + a),
// each coefficient of A B summed in index order, ((a_r0 b_0c + a_r1 b_1c) + a_r2 b_2c), and A b as
// the matrix-vector product gives it. No degenerate case: singular parts compose as they are.
XELMATH_API XelMathTransformation XelCompose(const XelMathTransformation& outer, const XelMathTransformation& inner);
