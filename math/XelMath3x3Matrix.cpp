#include "XelMath3x3Matrix.h"

XelMath3x3Matrix::XelMath3x3Matrix(const XelMathVector& first, const XelMathVector& second, const XelMathVector& third)
  : _A{{first.GetX(), second.GetX(), third.GetX()},
       {first.GetY(), second.GetY(), third.GetY()},
       {first.GetZ(), second.GetZ(), third.GetZ()}}
{}

XelMath3x3Matrix::XelMath3x3Matrix(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                                   double a21, double a22)
  : _A{{a00, a01, a02}, {a10, a11, a12}, {a20, a21, a22}}
{}

double XelMath3x3Matrix::Determinant() const
{
  return (_A[0][0] * (_A[1][1] * _A[2][2] - _A[1][2] * _A[2][1]) -
          _A[0][1] * (_A[1][0] * _A[2][2] - _A[1][2] * _A[2][0])) +
         _A[0][2] * (_A[1][0] * _A[2][1] - _A[1][1] * _A[2][0]);
}

unsigned char XelMath3x3Matrix::Inverse(XelMath3x3Matrix& inverse) const
{
  const double det = Determinant();
  if (det == 0.0)
    return 0;  // singular: there is no inverse to write, so the output keeps what it held

  // The inverse is the transposed matrix of cofactors divided by the determinant. Computed into a
  // local first, so that inverting a matrix into itself works.
  const double(&a)[3][3] = _A;
  XelMath3x3Matrix result;
  result._A[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  result._A[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  result._A[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  result._A[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  result._A[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  result._A[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  result._A[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  result._A[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  result._A[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  inverse = result;
  return 1;
}
