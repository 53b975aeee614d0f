// A 3x3 matrix of doubles acting on column vectors: the linear part of an affine map.
#pragma once

#include "XelMathExport.h"
#include "XelMathVector.h"

class XELMATH_API XelMath3x3Matrix
{
public:
  // The identity.
  XelMath3x3Matrix() = default;
  // The matrix whose columns are first, second and third, in this order.
  XelMath3x3Matrix(const XelMathVector& first, const XelMathVector& second, const XelMathVector& third);
  // The nine coefficients row by row: a00 a01 a02, a10 a11 a12, a20 a21 a22.
  XelMath3x3Matrix(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
                   double a22);

  // Coefficient of row `row` and column `column`, both 0 to 2.
  double GetCoef(int row, int column) const { return _A[row][column]; }
  void SetCoef(int row, int column, double value) { _A[row][column] = value; }

  void GetFirstColumn(XelMathVector& column) const { column.SetCoord(_A[0][0], _A[1][0], _A[2][0]); }
  void GetSecondColumn(XelMathVector& column) const { column.SetCoord(_A[0][1], _A[1][1], _A[2][1]); }
  void GetThirdColumn(XelMathVector& column) const { column.SetCoord(_A[0][2], _A[1][2], _A[2][2]); }

  // The determinant, expanded along the first row.
  double Determinant() const;

  // Writes the inverse (cofactors divided by the determinant) into `inverse` and returns 1.
  // A determinant of exactly 0 (of either sign): returns 0 and leaves `inverse` unchanged.
  // A NaN determinant is not 0, so it propagates: the result is written, full of NaN, and 1 returned.
  unsigned char Inverse(XelMath3x3Matrix& inverse) const;

private:
  double _A[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
};

// The product of a matrix and a column vector, each row summed in order: (a00*x + a01*y) + a02*z.
inline XelMathVector operator*(const XelMath3x3Matrix& m, const XelMathVector& v)
{
  const double x = v.GetX(), y = v.GetY(), z = v.GetZ();
  return XelMathVector((m.GetCoef(0, 0) * x + m.GetCoef(0, 1) * y) + m.GetCoef(0, 2) * z,
                       (m.GetCoef(1, 0) * x + m.GetCoef(1, 1) * y) + m.GetCoef(1, 2) * z,
                       (m.GetCoef(2, 0) * x + m.GetCoef(2, 1) * y) + m.GetCoef(2, 2) * z);
}
