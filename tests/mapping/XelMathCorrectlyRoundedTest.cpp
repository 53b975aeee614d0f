// The math layer's arctangent, sine and cosine: the correctly rounded double of the true value
// whatever the C library gives, and its float where the C library's value cannot decide the
// rounding. The expected values were computed with 400-bit arithmetic.
#include <cmath>

#include "XelMathCorrectlyRounded.h"
#include "XelRmaTestSupport.h"

using xelrma_test::SameDouble;
using xelrma_test::SameFloat;

namespace
{
enum Function
{
  Arctangent2,
  Sine,
  Cosine
};
}  // namespace

// Each row through both forms: the plain one and the checked one, which must give the same value
// and report it proven.
TEST(MathCorrectlyRounded, DoublesAreTheTrueValueRounded)
{
  if (!XelHasCorrectlyRoundedFunctions())
    GTEST_SKIP() << "no 128-bit evaluation on this platform";
  struct Case
  {
    const char* what;
    Function function;
    double y, x;  // y only for the arctangent
    double expected;
  };
  // The first three are values that Debian 12's C library rounds the other way.
  const Case cases[] = {
    {"cos next to -pi/2 (an azimuth of the E = 13 table): 0.56 ulp from what the C library gives", Cosine, 0,
     -0x1.921fb54442d19p+0, -0x1.72cece675d1fdp-53},
    {"atan2 in the second quadrant", Arctangent2, 0x1.9adfcep-105, -0x1.19d9fp-107, 0x1.bd9a84ce78c9ap+0},
    {"atan2 of a small angle", Arctangent2, 0x1.6f507ap-4, 0x1.f6d05ap-1, 0x1.74fd9620d4d41p-4},
    {"sin of a huge argument, reduced exactly", Sine, 0, 0x1p1000, -0x1.460b8ae1c886ep-3},
    {"sin keeps -0", Sine, 0, -0.0, -0.0},
    {"cos(0) is exactly 1", Cosine, 0, 0.0, 1.0},
    {"atan2(+0, -1) is pi", Arctangent2, 0.0, -1.0, 0x1.921fb54442d18p+1},
    {"atan2(-0, -1) is -pi", Arctangent2, -0.0, -1.0, -0x1.921fb54442d18p+1},
    {"atan2(inf, inf) is pi/4", Arctangent2, INFINITY, INFINITY, 0x1.921fb54442d18p-1},
    {"sin of infinity is NaN", Sine, 0, INFINITY, NAN},
  };
  for (const Case& c : cases)
  {
    double checked = 0.0;
    bool proven = false;
    double plain = 0.0;
    switch (c.function)
    {
    case Arctangent2:
      plain = XelArctangent2(c.y, c.x);
      proven = XelArctangent2Checked(c.y, c.x, checked);
      break;
    case Sine:
      plain = XelSine(c.x);
      proven = XelSineChecked(c.x, checked);
      break;
    case Cosine:
      plain = XelCosine(c.x);
      proven = XelCosineChecked(c.x, checked);
      break;
    }
    EXPECT_TRUE(SameDouble(plain, c.expected)) << c.what;
    EXPECT_TRUE(SameDouble(checked, c.expected)) << c.what << ": the checked form";
    EXPECT_TRUE(proven) << c.what << ": not reported proven";
  }
}

TEST(MathCorrectlyRounded, FloatArctangentNearAFloatMidpoint)
{
  struct Case
  {
    const char* what;
    double y, x;
    float expected;
    bool libraryDecides;  // the C library's interval rounds to one float
  };
  const Case cases[] = {
    // True values 0x1.40773f0000139p+1 and so on: a few double ulps from the midpoint of two floats.
    {"just above a midpoint, second quadrant", 0x1.034eb8p+2, -0x1.5dc4ep+2, 0x1.40774p+1f, false},
    {"just above a midpoint, near pi/2", 0x1.7cdebp+0, -0x1.00e7cp-2, 0x1.bce416p+0f, false},
    {"just above a midpoint, a tiny angle", 0x1.aaa044p+96, 0x1.ddb3a2p+116, 0x1.c941d8p-21f, false},
    {"just below a midpoint, fourth quadrant", -0x1.765ec4p+2, 0x1.8fe6ap+0, -0x1.4f5178p+0f, false},
    {"pi rounded to float on the seam", 0.0, -1.0, 0x1.921fb6p+1f, true},
    {"-pi for y = -0", -0.0, -1.0, -0x1.921fb6p+1f, true},
    {"atan2(-0, +0) keeps -0", -0.0, 0.0, -0.0f, true},
    {"NaN stays NaN", NAN, 1.0, NAN, true},
  };
  for (const Case& c : cases)
  {
    const XelArctangentInterval library = XelLibraryArctangent2(c.y, c.x);
    EXPECT_EQ(static_cast<float>(library.low) == static_cast<float>(library.high) || std::isnan(library.value),
              c.libraryDecides)
      << c.what << ": not the path the row means to take";
    EXPECT_TRUE(SameFloat(XelArctangent2ToFloat(c.y, c.x), c.expected)) << c.what;
  }
}
