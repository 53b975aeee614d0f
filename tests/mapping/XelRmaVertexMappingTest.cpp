// The vertex-array pipeline: the texture placement, the planar, signed planar and explicit-UV
// rules, normals shared by all vertices, and the vertices that no rule gives a pair.
#include <cmath>
#include <limits>

#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::vector<float> kVertex = {0.25f, -1.0f, 7.0f};
}  // namespace

TEST(Placement, PlanarExamples)
{
  struct Case
  {
    const char* what;
    void (*configure)(CountingOperator&);
    float s, t;
  } cases[] = {
    {"defaults add 0.5", [](CountingOperator&) {}, 0.75f, -0.5f},
    {"flip S", [](CountingOperator& o) { o.SetFlipS(1); }, 0.25f, -0.5f},
    {"flip T", [](CountingOperator& o) { o.SetFlipT(1); }, 0.75f, 1.5f},
    {"scale S divides s", [](CountingOperator& o) { o.SetScaleS(2.0f); }, 0.625f, -0.5f},
    {"scale T divides t", [](CountingOperator& o) { o.SetScaleT(-4.0f); }, 0.75f, 0.75f},
    {"translations shift",
     [](CountingOperator& o) {
       o.SetTranslationS(0.75f);
       o.SetTranslationT(-1.0f);
     },
     0.0f, 0.5f},
    {"NaN scale propagates", [](CountingOperator& o) { o.SetScaleS(kNaN); }, kNaN, -0.5f},
  };
  for (const Case& c : cases)
  {
    CountingOperator op(PlanarMapping);
    c.configure(op);
    EXPECT_TRUE(SameTriple(op.Map(kVertex).data(), c.s, c.t)) << c.what;
  }
}

TEST(Placement, RotationUsesTheHeldFloatSineAndCosine)
{
  // A raw pair (1, 0) becomes (cos, sin) before scale and offset; with offsets of 0 it is the output.
  // The quarter turn rounded to float is 0x1.921fb6p+0, a little past pi/2: its cosine rounds to
  // -0x1.777a5cp-25 and its sine to 1.
  CountingOperator op(PlanarMapping);
  op.SetRotation(0x1.921fb6p+0f);
  op.SetTranslationS(0.5f);
  op.SetTranslationT(0.5f);
  EXPECT_TRUE(SameTriple(op.Map({1.0f, 0.0f, 0.0f}).data(), -0x1.777a5cp-25f, 1.0f));

  // Everything together on (0.25, -1): flipped to (-0.25, -1); sin 0.3f = 0x1.2e9cdap-2 and
  // cos 0.3f = 0x1.e921dep-1 in float; rotated to (0x1.d05f58p-5, -0x1.077abcp+0); divided by 1.5
  // and -0.25, less the offsets 1.5 and -0.625, each rounded once.
  CountingOperator all(PlanarMapping);
  all.SetFlipS(1);
  all.SetRotation(0.3f);
  all.SetScaleS(1.5f);
  all.SetScaleT(-0.25f);
  all.SetTranslationS(2.0f);
  all.SetTranslationT(-0.125f);
  EXPECT_TRUE(SameTriple(all.Map(kVertex).data(), -0x1.765358p+0f, 0x1.2f7abcp+2f));
}

TEST(Planar, UseNormalPushesVerticesFacingPlusZAway)
{
  struct Case
  {
    float mz;
    bool pushed;
  } cases[] = {{0.01f, true}, {0.0f, false}, {-0.0f, false}, {-1.0f, false}, {kNaN, false}};
  for (const Case& c : cases)
  {
    CountingOperator op(PlanarMapping);
    op.SetUseNormal(1);
    const std::vector<float> out = op.Map(kVertex, {0.0f, 0.0f, c.mz});
    if (c.pushed)
      EXPECT_TRUE(SameTriple(out.data(), 65535.5f, 65535.5f)) << c.mz;
    else
      EXPECT_TRUE(SameTriple(out.data(), 0.75f, -0.5f)) << c.mz;
  }

  // The test is on the mapped normal: under a placement turned upside down, +z faces away.
  CountingOperator flipped(PlanarMapping);
  flipped.SetUseNormal(1);
  flipped.SetMatrix(XelMathTransformation(XelMath3x3Matrix(1, 0, 0, 0, -1, 0, 0, 0, -1), XelMathVector()));
  EXPECT_TRUE(SameTriple(flipped.Map(kVertex, {0.0f, 0.0f, 1.0f}).data(), 0.75f, 1.5f));
  EXPECT_TRUE(SameTriple(flipped.Map(kVertex, {0.0f, 0.0f, -1.0f}).data(), 65535.5f, 65535.5f));

  // Without normal use the normals are not read at all (none are passed).
  CountingOperator plain(PlanarMapping);
  EXPECT_TRUE(SameTriple(plain.Map(kVertex).data(), 0.75f, -0.5f));
}

TEST(Planar, PointsGoThroughTheMappingTransformation)
{
  // The placement is a translation by (1, 2, 3) and a scale by 2: the vertex is mapped back by its
  // inverse, (P - (1, 2, 3)) / 2.
  CountingOperator op(PlanarMapping);
  op.SetMatrix(XelMathTransformation(XelMath3x3Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2), XelMathVector(1, 2, 3)));
  EXPECT_TRUE(SameTriple(op.Map({5.0f, 0.0f, 3.0f}).data(), 2.5f, -0.5f));
}

TEST(SignedPlanar, MirrorsWhenTheFirstNormalPointsDown)
{
  struct Case
  {
    const char* what;
    float firstNormalZ;
    bool mirrored;
  } cases[] = {
    {"up", 1.0f, false},   {"zero", 0.0f, false}, {"minus zero", -0.0f, false},
    {"down", -0.5f, true}, {"NaN", kNaN, true},
  };
  // Two vertices; only normal 0 is read, whatever the count of normals says.
  const std::vector<float> vertices = {0.25f, -1.0f, 7.0f, 2.0f, 3.0f, -1.0f};
  for (const Case& c : cases)
  {
    CountingOperator op(SignedPlanarMapping);
    op.SetMatrix(XelMathTransformation(XelMath3x3Matrix(), XelMathVector(1, 0, 0)));  // maps x to x - 1
    const std::vector<float> out = op.Map(vertices, {0.0f, 0.0f, c.firstNormalZ, 0.0f, 0.0f, 1.0f}, 2);
    if (c.mirrored)
    {
      EXPECT_TRUE(SameTriple(&out[0], 1.25f, 1.5f)) << c.what;
      EXPECT_TRUE(SameTriple(&out[3], -0.5f, -2.5f)) << c.what;
    }
    else
    {
      EXPECT_TRUE(SameTriple(&out[0], -0.25f, -0.5f)) << c.what;
      EXPECT_TRUE(SameTriple(&out[3], 1.5f, 3.5f)) << c.what;
    }
  }
}

TEST(ExplicitUV, UsesThePairsOnlyWhenTheCountsMatch)
{
  const std::vector<float> vertices = {9, 9, 9, 8, 8, 8};
  const std::vector<float> uvs = {0.25f, 0.5f, -1.0f, 2.0f, 7.0f, 7.0f};
  CountingOperator op(ExplicitUVMapping);
  const std::vector<float> matched = op.Map(vertices, {}, 0, uvs, 2);
  EXPECT_TRUE(SameTriple(&matched[0], 0.75f, 1.0f));
  EXPECT_TRUE(SameTriple(&matched[3], -0.5f, 2.5f));

  for (int nbUVs : {3, 1, 0, -2})
  {
    const std::vector<float> out = op.Map(vertices, {}, 0, uvs, nbUVs);
    EXPECT_TRUE(SameTriple(&out[0], 0.5f, 0.5f)) << nbUVs;
    EXPECT_TRUE(SameTriple(&out[3], 0.5f, 0.5f)) << nbUVs;
  }
}

TEST(NoPair, EveryVertexGetsThePlacementOfZero)
{
  // With flips and zero offsets, a pair carried from vertex to vertex would flip the signs of its
  // zeros at every vertex; each vertex starting from (0, 0) gives all of them the same output. The
  // flipped pair (-0, -0) rotates to (-0 - (0 * -0), 0 * -0 + -0) = (+0, -0).
  for (int type : {-3, 9, 1000, static_cast<int>(ExplicitUVMapping)})
  {
    CountingOperator op(static_cast<XelMappingType>(type));
    op.SetFlipS(1);
    op.SetFlipT(1);
    op.SetTranslationS(0.5f);
    op.SetTranslationT(0.5f);
    const std::vector<float> out = op.Map({1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 1}, 1, {1, 1}, 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(SameTriple(&out[3 * i], 0.0f, -0.0f)) << "type " << type << ", vertex " << i;

    CountingOperator shifted(static_cast<XelMappingType>(type));
    shifted.SetTranslationS(0.25f);
    shifted.SetTranslationT(-1.0f);
    const std::vector<float> offsets = shifted.Map({1, 2, 3, 4, 5, 6}, {0, 0, 1}, 1, {1, 1}, 1);
    EXPECT_TRUE(SameTriple(&offsets[0], 0.25f, 1.5f)) << "type " << type;
    EXPECT_TRUE(SameTriple(&offsets[3], 0.25f, 1.5f)) << "type " << type;
  }
}

TEST(NoPair, CubicNaNNormalDoesNotInheritThePreviousVertex)
{
  CountingOperator op(CubicMapping);
  op.SetFlipS(1);
  const std::vector<float> out = op.Map({3, 4, 7, 3, 4, 7, 3, 4, 7}, {1, 0, 0, kNaN, 0, 0, 0, 0, 1});
  EXPECT_TRUE(SameTriple(&out[0], -3.5f, 7.5f));  // X face: (y, z), flipped
  EXPECT_TRUE(SameTriple(&out[3], 0.5f, 0.5f));   // no face: the placement of (0, 0)
  EXPECT_TRUE(SameTriple(&out[6], -2.5f, 4.5f));  // Z face: (x, y), flipped
}

TEST(VertexArrays, CountsOfZeroOrLessWriteNothing)
{
  CountingOperator op(PlanarMapping);
  for (int count : {0, -1})
  {
    float out[3] = {7, 7, 7};
    op.ComputeTextureCoordinates(kVertex.data(), count, nullptr, 0, nullptr, 0, out);
    EXPECT_TRUE(out[0] == 7 && out[1] == 7 && out[2] == 7) << count;
  }
}

TEST(VertexArrays, OneNormalServesEveryVertex)
{
  // nbNormals of 1 or less: normal 0 for every vertex; only that normal is passed.
  const std::vector<float> vertices = {3, 4, 7, -1, 2, 5};
  for (int nbNormals : {1, 0, -3})
  {
    CountingOperator cubic(CubicMapping);
    const std::vector<float> out = cubic.Map(vertices, {0.0f, -1.0f, 0.0f}, nbNormals);
    EXPECT_TRUE(SameTriple(&out[0], 3.5f, 7.5f)) << nbNormals;  // Y face, my < 0: (x, z)
    EXPECT_TRUE(SameTriple(&out[3], -0.5f, 5.5f)) << nbNormals;

    CountingOperator cylinder(CylindricalMapping);
    const std::vector<float> capped = cylinder.Map(vertices, {0.0f, 0.0f, -2.0f}, nbNormals);
    EXPECT_TRUE(SameTriple(&capped[0], -2.5f, 4.5f)) << nbNormals;  // cap, mz < 0: (-x, y)
    EXPECT_TRUE(SameTriple(&capped[3], 1.5f, 2.5f)) << nbNormals;
  }
}

TEST(VertexArrays, ThirdComponentIsAlwaysPlusZero)
{
  const std::vector<float> vertices = {-0.0f, -0.0f, -0.0f, kNaN, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                                       -2.0f, 3.0f};
  const std::vector<float> normals = {-0.0f, 0.0f, -1.0f, kNaN, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const std::vector<float> uvs = {1, 2, 3, 4, 5, 6};
  for (int type = -1; type <= 9; ++type)
  {
    CountingOperator op(static_cast<XelMappingType>(type));
    op.SetFlipS(1);
    op.SetFlipT(1);
    op.SetRotation(2.0f);
    op.SetUseNormal(1);
    op.SetAdaptiveCoeff(3);
    const std::vector<float> out = op.Map(vertices, normals, 3, uvs, 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Bits(out[3 * i + 2]), 0u) << "type " << type << ", vertex " << i;
  }
}
