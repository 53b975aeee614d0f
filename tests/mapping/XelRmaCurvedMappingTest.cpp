// The spherical, cylindrical, open cylindrical and cubic rules: raw pairs at every rounding point,
// the axis, seam, cap and face cases, and each type end to end through the full placement.
#include <cmath>
#include <limits>

#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

float F(double value) { return static_cast<float>(value); }
// Products of a float angle (rounded first) and a float radius, rounded again.
float Arc(double angle, float radius) { return F(double(F(angle)) * double(radius)); }

// The raw pair of one vertex: translations of 0.5 make the offsets 0, so with the other defaults
// the output is the raw pair. SetMatrix(identity) stores the translation -(I * 0) = -0, so a -0 in
// the vertex survives into the mapped point (a +0 translation would turn it into +0).
std::vector<float> RawPair(XelMappingType type, float x, float y, float z, const float* normal,
                           bool identityByDefault = false)
{
  CountingOperator op(type);
  if (!identityByDefault)
    op.SetMatrix(XelMathTransformation());
  op.SetTranslationS(0.5f);
  op.SetTranslationT(0.5f);
  const float vertex[3] = {x, y, z};
  std::vector<float> out(3, kNaN);
  op.ComputeTextureCoordinates(vertex, 1, normal, 1, nullptr, 0, out.data());
  return out;
}

// Bit for bit, except that a zero is compared by value: the placement's subtraction of a zero
// offset is free to change the sign of a zero pair.
::testing::AssertionResult SamePair(const std::vector<float>& out, float s, float t)
{
  const auto same = [](float a, float b) { return b == 0.0f ? a == 0.0f : bool(SameFloat(a, b)); };
  if (same(out[0], s) && same(out[1], t) && Bits(out[2]) == 0u)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << out[0] << ", " << out[1] << ", " << out[2] << "), expected (" << s
                                       << ", " << t << ", 0)";
}

struct RawCase
{
  const char* what;
  XelMappingType type;
  float x, y, z;
  float normal[3];
  float s, t;
};

void CheckRawCases(const RawCase* cases, size_t count)
{
  for (size_t i = 0; i < count; ++i)
  {
    const RawCase& c = cases[i];
    EXPECT_TRUE(SamePair(RawPair(c.type, c.x, c.y, c.z, c.normal), c.s, c.t)) << c.what;
  }
}
}  // namespace

TEST(Spherical, RawPairs)
{
  const float q = F(1.5 * 1.5 + (-2.25) * (-2.25));
  const float radius = F(std::sqrt(double(F(0.75 * 0.75 + double(q)))));
  const RawCase cases[] = {
    {"(3, 4, 0): R = 5, the angle rounded before the product",
     SphericalMapping,
     3,
     4,
     0,
     {},
     Arc(std::atan2(4.0, 3.0), 5.0f),
     0},
    {"below the origin on the axis", SphericalMapping, 0, 0, -2, {}, 0, Arc(std::atan2(-2.0, 0.0), 2.0f)},
    {"on the seam with y = +0", SphericalMapping, -1, 0.0f, 0, {}, F(std::acos(-1.0)), 0},
    {"on the seam with y = -0 (and z = -0, so that the row sum keeps it)",
     SphericalMapping,
     -1,
     -0.0f,
     -0.0f,
     {},
     -F(std::acos(-1.0)),
     0},
    {"on the axis with x = -0: s = 0, not atan2(+0, -0) = pi",
     SphericalMapping,
     -0.0f,
     0.0f,
     5,
     {},
     0,
     Arc(std::atan2(5.0, 0.0), 5.0f)},
    {"the origin", SphericalMapping, 0, 0, 0, {}, 0, 0},
    {"q rounds to 0 but the point is off the axis",
     SphericalMapping,
     0,
     1e-30f,
     2,
     {},
     Arc(std::atan2(double(1e-30f), 0.0), 2.0f),
     Arc(std::atan2(2.0, 0.0), 2.0f)},
    {"a general point: q, R, rho and both angles each rounded",
     SphericalMapping,
     1.5f,
     -2.25f,
     0.75f,
     {},
     Arc(std::atan2(-2.25, 1.5), radius),
     Arc(std::atan2(0.75, double(F(std::sqrt(double(q))))), radius)},
  };
  CheckRawCases(cases, std::size(cases));

  // A -0 in the vertex alone is lost when the stored translation is +0 (the default transformation):
  // the seam then follows +0.
  const std::vector<float> lost = RawPair(SphericalMapping, -1, -0.0f, -0.0f, nullptr, true);
  EXPECT_TRUE(SamePair(lost, F(std::acos(-1.0)), 0));
}

TEST(Cylindrical, CapsSideAndTies)
{
  const float side = F(5.0 * double(F(std::atan2(4.0, 3.0))));
  const RawCase cases[] = {
    {"cap facing +z", CylindricalMapping, 3, 4, 7, {0, 0, 1}, 3, 4},
    {"cap facing -z", CylindricalMapping, 3, 4, 7, {0, 0, -1}, -3, 4},
    {"zero normal: a cap, mz = 0 takes -x", CylindricalMapping, 3, 4, 7, {0, 0, 0}, -3, 4},
    {"tie between x and z goes to the cap", CylindricalMapping, 3, 4, 7, {1, 0, 1}, 3, 4},
    {"just off the tie: the side", CylindricalMapping, 3, 4, 7, {1, 0, 0.99f}, side, 7},
    {"NaN component: the side", CylindricalMapping, 3, 4, 7, {kNaN, 0, 1}, side, 7},
    {"side on the axis", CylindricalMapping, 0, 0, 7, {1, 0, 0}, 0, 7},
    {"open cylinder: always the side", OpenCylindricalMapping, 3, 4, 7, {0, 0, 1}, side, 7},
    {"open cylinder on the axis", OpenCylindricalMapping, 0, 0, 7, {0, 0, 1}, 0, 7},
  };
  CheckRawCases(cases, std::size(cases));

  // The open cylinder reads no normal: none at all may be passed.
  EXPECT_TRUE(SamePair(RawPair(OpenCylindricalMapping, 3, 4, 7, nullptr), side, 7));
}

TEST(Cubic, FacesTiesAndZeros)
{
  const RawCase cases[] = {
    {"+x", CubicMapping, 3, 4, 7, {1, 0, 0}, 4, 7},
    {"-x", CubicMapping, 3, 4, 7, {-1, 0, 0}, -4, 7},
    {"+y", CubicMapping, 3, 4, 7, {0, 1, 0}, -3, 7},
    {"-y", CubicMapping, 3, 4, 7, {0, -1, 0}, 3, 7},
    {"+z", CubicMapping, 3, 4, 7, {0, 0, 1}, 3, 4},
    {"-z", CubicMapping, 3, 4, 7, {0, 0, -1}, -3, 4},
    {"tie x, y goes to X", CubicMapping, 3, 4, 7, {1, 1, 0}, 4, 7},
    {"tie x, z goes to X", CubicMapping, 3, 4, 7, {1, 0, 1}, 4, 7},
    {"tie x, y, z goes to X", CubicMapping, 3, 4, 7, {1, 1, 1}, 4, 7},
    {"tie y, z goes to Y", CubicMapping, 3, 4, 7, {0, 1, 1}, -3, 7},
    {"zero normal: X face with -y", CubicMapping, 3, 4, 7, {0, 0, 0}, -4, 7},
    {"-0 normal: X face with -y", CubicMapping, 3, 4, 7, {-0.0f, 0, 0}, -4, 7},
    {"dominant -y with a small x", CubicMapping, 3, 4, 7, {0.5f, -0.75f, 0.25f}, 3, 7},
  };
  CheckRawCases(cases, std::size(cases));
}

TEST(CurvedTypes, EndToEndThroughMatrixRotationScalesAndTranslations)
{
  // The placement M rotates by 90 degrees about z, scales by 2 and translates by (1, -2, 3); its
  // inverse is exact, so the mapped point of (3, 5, 8) is exactly (3.5, -1, 2.5) and the mapped
  // normal of (0.2, 1, 0.1) exactly (0.5, -0.1, 0.05) (halved floats).
  const XelMathTransformation placement(XelMath3x3Matrix(0, -2, 0, 2, 0, 0, 0, 0, 2), XelMathVector(1, -2, 3));
  const float normal[3] = {0.2f, 1.0f, 0.1f};
  const float mappedNormal[3] = {0.5f, -0.2f * 0.5f, 0.1f * 0.5f};
  for (XelMappingType type :
       {PlanarMapping, SphericalMapping, CylindricalMapping, CubicMapping, OpenCylindricalMapping})
  {
    CountingOperator op(type);
    op.SetMatrix(placement);
    op.SetFlipT(1);
    op.SetRotation(-0.7f);
    op.SetScaleS(0.5f);
    op.SetScaleT(3.0f);
    op.SetTranslationS(0.125f);
    op.SetTranslationT(-2.0f);
    const float vertex[3] = {3, 5, 8};
    float out[3];
    op.ComputeTextureCoordinates(vertex, 1, normal, 1, nullptr, 0, out);

    const std::vector<float> raw = RawPair(type, 3.5f, -1.0f, 2.5f, mappedNormal);
    float expected[3];
    DocumentedPlacement(raw[0], raw[1], false, true, -0.7f, 0.5f, 3.0f, 0.125f, -2.0f, expected);
    EXPECT_TRUE(SameTriple(out, expected[0], expected[1])) << "type " << type;
  }
}

TEST(CurvedTypes, EachVertexIsMappedOnItsOwn)
{
  // Mapping vertices together gives each the result it gets alone: nothing passes between them,
  // also around a vertex whose normal is NaN.
  const std::vector<float> vertices = {3, 4, 7, -1, -2, 0.5f, 0, 0, -3, 2, -5, 1};
  const std::vector<float> normals = {1, 0, 0.99f, kNaN, 0, 1, 0, 0, -1, 0.1f, 0.9f, 0.2f};
  for (XelMappingType type : {SphericalMapping, CylindricalMapping, CubicMapping, OpenCylindricalMapping})
  {
    CountingOperator op(type);
    op.SetFlipS(1);
    op.SetRotation(0.25f);
    const std::vector<float> together = op.Map(vertices, normals);
    for (int i = 0; i < 4; ++i)
    {
      const std::vector<float> alone = op.Map({vertices.begin() + 3 * i, vertices.begin() + 3 * i + 3},
                                              {normals.begin() + 3 * i, normals.begin() + 3 * i + 3});
      EXPECT_TRUE(SameTriple(&together[3 * i], alone[0], alone[1])) << "type " << type << ", vertex " << i;
    }
  }
}
