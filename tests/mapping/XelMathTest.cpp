// The math layer's edge semantics: zero vectors, singular inverses, parallel and in-plane lines,
// spherical coordinates at the origin, and the evaluation orders that fix the last bit.
#include <cmath>

#include "XelMath3x3Matrix.h"
#include "XelMathConstants.h"
#include "XelMathLine.h"
#include "XelMathPlane.h"
#include "XelMathTransformation.h"
#include "XelRmaTestSupport.h"
#include "XelTolerance.h"

using xelrma_test::SameDouble;

namespace
{
void ExpectMatrix(const XelMath3x3Matrix& m, const double (&expected)[9])
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_TRUE(SameDouble(m.GetCoef(r, c), expected[3 * r + c])) << "coefficient " << r << c;
}
}  // namespace

TEST(MathVector, NormalizeKeepsZeroAndScalesOthers)
{
  XelMathVector zero;
  zero.Normalize();
  EXPECT_TRUE(SameDouble(zero.GetX(), 0.0));
  EXPECT_TRUE(SameDouble(zero.GetY(), 0.0));
  EXPECT_TRUE(SameDouble(zero.GetZ(), 0.0));

  XelMathVector v(0.0, 3.0, -4.0);
  v.Normalize();
  EXPECT_TRUE(SameDouble(v.GetY(), 3.0 / 5.0));
  EXPECT_TRUE(SameDouble(v.GetZ(), -4.0 / 5.0));

  XelMathVector nan(std::nan(""), 0.0, 0.0);
  nan.Normalize();
  EXPECT_TRUE(std::isnan(nan.GetX()) && std::isnan(nan.GetY()));
}

TEST(MathVector, SphericalCoordinatesFollowTheirFormulas)
{
  XelMathVector zero;
  double r = 1, a = 1, e = 1;
  zero.GetSphericalCoord(r, a, e);
  EXPECT_TRUE(SameDouble(r, 0.0));
  EXPECT_TRUE(SameDouble(a, 0.0));
  EXPECT_TRUE(SameDouble(e, 0.0));

  // Written as sqrt((x*x + y*y) + z*z) and atan2(z, sqrt(x*x + y*y)), not hypot.
  const double x = 0.1, y = 0.7, z = -0.3;
  XelMathVector(x, y, z).GetSphericalCoord(r, a, e);
  EXPECT_TRUE(SameDouble(r, std::sqrt((x * x + y * y) + z * z)));
  EXPECT_TRUE(SameDouble(a, std::atan2(y, x)));
  EXPECT_TRUE(SameDouble(e, std::atan2(z, std::sqrt(x * x + y * y))));

  XelMathVector back;
  back.SetSphericalCoord(2.0, 0.25, -0.5);
  EXPECT_TRUE(SameDouble(back.GetX(), 2.0 * std::cos(-0.5) * std::cos(0.25)));
  EXPECT_TRUE(SameDouble(back.GetY(), 2.0 * std::cos(-0.5) * std::sin(0.25)));
  EXPECT_TRUE(SameDouble(back.GetZ(), 2.0 * std::sin(-0.5)));
}

TEST(MathMatrix, DefaultIsIdentityAndConstructorsPlaceCoefficients)
{
  ExpectMatrix(XelMath3x3Matrix(), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  ExpectMatrix(XelMath3x3Matrix(1, 2, 3, 4, 5, 6, 7, 8, 9), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const XelMath3x3Matrix byColumns(XelMathVector(1, 4, 7), XelMathVector(2, 5, 8), XelMathVector(3, 6, 9));
  ExpectMatrix(byColumns, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  XelMathVector column;
  byColumns.GetSecondColumn(column);
  EXPECT_EQ(column.GetX(), 2);
  EXPECT_EQ(column.GetY(), 5);
  EXPECT_EQ(column.GetZ(), 8);
}

TEST(MathMatrix, ProductSumsEachRowInOrder)
{
  // (a00*x + a01*y) + a02*z: with these values the other order would round differently.
  // 0.5 is lost against 1e16 when it is added first; summed last it would survive.
  const XelMath3x3Matrix m(0.5, 1e16, -1e16, 0, 1, 0, 0, 0, 1);
  const XelMathVector r = m * XelMathVector(1.0, 1.0, 1.0);
  EXPECT_TRUE(SameDouble(r.GetX(), 0.0));
}

TEST(MathMatrix, InverseOfSingularLeavesOutputUnchanged)
{
  XelMath3x3Matrix out(2, 0, 0, 0, 2, 0, 0, 0, 2);
  EXPECT_EQ(XelMath3x3Matrix(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse(out), 0);
  ExpectMatrix(out, {2, 0, 0, 0, 2, 0, 0, 0, 2});

  XelMath3x3Matrix inverse;
  EXPECT_EQ(XelMath3x3Matrix(0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5).Inverse(inverse), 1);
  ExpectMatrix(inverse, {2, 0, 0, 0, 2, 0, 0, 0, 2});

  // A NaN determinant is not 0: the NaN propagates into the output.
  XelMath3x3Matrix nanInverse;
  EXPECT_EQ(XelMath3x3Matrix(std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1).Inverse(nanInverse), 1);
  EXPECT_TRUE(std::isnan(nanInverse.GetCoef(0, 0)));
}

TEST(MathTransformation, ProductInverseScalingAndCoefficients)
{
  const XelMathTransformation t(XelMath3x3Matrix(0, -1, 0, 1, 0, 0, 0, 0, 2), XelMathVector(1, 2, 3));
  const XelMathPoint p = t * XelMathPoint(1, 1, 1);
  EXPECT_EQ(p.GetX(), 0.0);
  EXPECT_EQ(p.GetY(), 3.0);
  EXPECT_EQ(p.GetZ(), 5.0);

  XelMathTransformation inverse;
  ASSERT_EQ(t.Inverse(inverse), 1);
  const XelMathPoint back = inverse * p;
  EXPECT_EQ(back.GetX(), 1.0);
  EXPECT_EQ(back.GetY(), 1.0);
  EXPECT_EQ(back.GetZ(), 1.0);

  XelMathTransformation untouched(XelMath3x3Matrix(), XelMathVector(7, 8, 9));
  EXPECT_EQ(XelMathTransformation(XelMath3x3Matrix(1, 1, 1, 1, 1, 1, 1, 1, 1), XelMathVector()).Inverse(untouched), 0);
  XelMathVector kept;
  untouched.GetVector(kept);
  EXPECT_EQ(kept.GetX(), 7.0);

  // Scaling about the origin has a zero translation of positive sign, whatever the ratio's sign.
  double c[12];
  XelMathTransformation(XelMathPoint(), -3.0).GetCoef(c, 12);
  const double expected[12] = {-3, 0, 0, 0, -3, 0, 0, 0, -3, 0, 0, 0};
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(SameDouble(c[i], expected[i])) << "coefficient " << i;

  t.GetCoef(c, 12);
  const double rowByRow[12] = {0, -1, 0, 1, 0, 0, 0, 0, 2, 1, 2, 3};
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(SameDouble(c[i], rowByRow[i])) << "coefficient " << i;
}

TEST(MathPlane, IntersectionAndItsDegenerateCases)
{
  const double tolerance = XelGetDefaultTolerance().GetDefaultValue();
  EXPECT_GT(tolerance, 0.0);
  const XelMathPlane plane(XelMathPoint(0, 0, 0), XelMathVector(0, 0, 1));
  double w = 9, u = 9, v = 9;

  // A line through (1, 2, 5) along -z meets the plane at (1, 2, 0).
  ASSERT_NE(plane.Intersect(XelMathLine(XelMathPoint(1, 2, 5), XelMathVector(0, 0, -1)), w, u, v, tolerance), 0);
  EXPECT_EQ(w, 5.0);
  const XelMathPoint hit = plane.EvalPoint(u, v);
  EXPECT_EQ(hit.GetX(), 1.0);
  EXPECT_EQ(hit.GetY(), 2.0);
  EXPECT_EQ(hit.GetZ(), 0.0);

  struct Case
  {
    const char* what;
    XelMathPlane plane;
    XelMathLine line;
  } cases[] = {
    {"parallel line", plane, XelMathLine(XelMathPoint(0, 0, 1), XelMathVector(1, 0, 0))},
    {"line lying in the plane", plane, XelMathLine(XelMathPoint(1, 0, 0), XelMathVector(0, 1, 0))},
    {"nearly parallel, within the tolerance", plane, XelMathLine(XelMathPoint(0, 0, 1), XelMathVector(1, 0, 1e-12))},
    {"zero direction", plane, XelMathLine(XelMathPoint(0, 0, 1), XelMathVector(0, 0, 0))},
    {"plane of zero normal", XelMathPlane(XelMathPoint(), XelMathVector()),
     XelMathLine(XelMathPoint(0, 0, 1), XelMathVector(0, 0, 1))},
  };
  for (const Case& c : cases)
  {
    w = u = v = 9;
    EXPECT_EQ(c.plane.Intersect(c.line, w, u, v, tolerance), 0) << c.what;
    EXPECT_TRUE(w == 0.0 && u == 0.0 && v == 0.0) << c.what;
    XelMathPoint at(5, 5, 5);
    c.plane.EvalPoint(u, v, at);
    EXPECT_TRUE(at.GetX() == 0.0 && at.GetY() == 0.0 && at.GetZ() == 0.0) << c.what << ": not the plane's point";
  }
}

TEST(MathConstants, PiHalfPiAndTwoPi)
{
  EXPECT_TRUE(SameDouble(XelPI, std::acos(-1.0)));
  EXPECT_TRUE(SameDouble(XelPIBY2, XelPI / 2));
  EXPECT_TRUE(SameDouble(XelTWOPI, 2 * XelPI));
}

TEST(MathConstants, DegreeConversionsRoundTheQuotientFirst)
{
  struct Case
  {
    const char* what;
    double degrees, radians;
  };
  const Case cases[] = {
    {"a half turn is pi", 180.0, XelPI},
    {"a quarter turn is pi/2", 90.0, XelPIBY2},
    {"30 degrees: 30 * (pi/180), not pi/6", 30.0, 0.52359877559829882},
    {"-0 keeps its sign", -0.0, -0.0},
    {"infinity stays infinite", INFINITY, INFINITY},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(SameDouble(XelRadians(c.degrees), c.radians)) << c.what;
  // 1 * (180/pi) is the rounded quotient itself; a half turn comes back to 180 exactly.
  EXPECT_TRUE(SameDouble(XelDegrees(1.0), 57.295779513082323));
  EXPECT_TRUE(SameDouble(XelDegrees(XelPI), 180.0));
  EXPECT_TRUE(std::isnan(XelDegrees(NAN)));
}

TEST(MathVector, CrossAndDotInTheirWrittenOrder)
{
  const XelMathVector x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  const XelMathVector xy = Cross(x, y), yx = Cross(y, x);
  EXPECT_TRUE(SameDouble(xy.GetX(), 0.0) && SameDouble(xy.GetY(), 0.0) && SameDouble(xy.GetZ(), 1.0));
  EXPECT_TRUE(SameDouble(yx.GetZ(), -1.0));
  // Each component is one difference of two rounded products: 3 * (1/3) = 1 - 2^-54 rounds to 1,
  // less 1 - 2^-53 leaves 2^-53 (a fused multiply-subtract would keep 2^-54).
  const XelMathVector a(0, 3, 1 - 0x1p-53), b(0, 1, 1.0 / 3);
  EXPECT_TRUE(SameDouble(Cross(a, b).GetX(), 0x1p-53));
  EXPECT_TRUE(SameDouble(Dot(x, z), 0.0));
  // (x + y) first, then z: (1e16 + 1) rounds to 1e16, and adding -1e16 leaves 0, where z first
  // would leave 1.
  EXPECT_TRUE(SameDouble(Dot(XelMathVector(1, 1, 1), XelMathVector(1e16, 1, -1e16)), 0.0));
  EXPECT_TRUE(std::isnan(Dot(XelMathVector(NAN, 0, 0), x)));
}
