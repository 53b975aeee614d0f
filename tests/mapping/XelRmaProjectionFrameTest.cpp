// Projection frames along a direction and the normal-projection type: the three attempts, the
// orientation by the mapping transformation, the size factor and the degenerate directions.
#include <cmath>

#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
// Within a few units in the last place of a unit-sized quantity: the line-plane intersection and
// the normalization round on their own.
constexpr double kFewUlps = 4e-16;

struct Frame
{
  XelMathVector u, v;
  XelMath3x3Matrix linear;  // what the frame's transformation holds: the inverse of (U, V, N)
};

Frame FrameOf(const XelMathVector& n, const XelMath3x3Matrix& m = XelMath3x3Matrix())
{
  XelMathTransformation t;
  ComputeProjectionTransformation(n, m, t);
  Frame frame;
  t.GetMatrix(frame.linear);
  XelMath3x3Matrix axes;
  EXPECT_EQ(frame.linear.Inverse(axes), 1);
  axes.GetFirstColumn(frame.u);
  axes.GetSecondColumn(frame.v);
  return frame;
}

void ExpectNear(const XelMathVector& actual, double x, double y, double z, const char* what)
{
  EXPECT_NEAR(actual.GetX(), x, kFewUlps) << what;
  EXPECT_NEAR(actual.GetY(), y, kFewUlps) << what;
  EXPECT_NEAR(actual.GetZ(), z, kFewUlps) << what;
}

void ExpectIdentity(const XelMath3x3Matrix& m, const char* what)
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_TRUE(SameDouble(m.GetCoef(r, c), r == c ? 1.0 : 0.0)) << what << ", coefficient " << r << c;
}

std::vector<float> MapAlong(CountingOperator& op, const std::vector<float>& vertices, float nx, float ny, float nz)
{
  return op.Map(vertices, Repeated(nx, ny, nz, static_cast<int>(vertices.size() / 3)));
}
}  // namespace

TEST(ProjectionFrame, AttemptsInOrder)
{
  const double r = 1.0 / std::sqrt(2.0);
  struct Case
  {
    const char* what;
    XelMathVector n;
    XelMath3x3Matrix m;
    double u[3], v[3];
  } cases[] = {
    {"+z: the first attempt", XelMathVector(0, 0, 1), XelMath3x3Matrix(), {1, 0, 0}, {0, 1, 0}},
    {"-z: V mirrored", XelMathVector(0, 0, -1), XelMath3x3Matrix(), {1, 0, 0}, {0, -1, 0}},
    {"+x: the first line is parallel, the second attempt meets",
     XelMathVector(1, 0, 0),
     XelMath3x3Matrix(),
     {0, 1, 0},
     {0, 0, 1}},
    {"+y: the first line lies in the plane, the second is parallel, the third meets",
     XelMathVector(0, 1, 0),
     XelMath3x3Matrix(),
     {0, 0, 1},
     {1, 0, 0}},
    {"tilted", XelMathVector(0.6, 0, 0.8), XelMath3x3Matrix(), {0.8, 0, -0.6}, {0, 1, 0}},
    // The inverse of M has the columns (1, 0, 1), (0, 1, 0), (0, 1, 1): the first column is
    // projected along the third, not perpendicularly.
    {"sheared orientation",
     XelMathVector(0, 0, 1),
     XelMath3x3Matrix(1, 0, 0, 1, 1, -1, -1, 0, 1),
     {r, -r, 0},
     {r, r, 0}},
    {"half-scaled orientation: the same frame",
     XelMathVector(0, 0, 1),
     XelMath3x3Matrix(0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5),
     {1, 0, 0},
     {0, 1, 0}},
    {"non-unit direction: V takes its length", XelMathVector(0, 0, 2), XelMath3x3Matrix(), {1, 0, 0}, {0, 2, 0}},
  };
  for (const Case& c : cases)
  {
    const Frame frame = FrameOf(c.n, c.m);
    ExpectNear(frame.u, c.u[0], c.u[1], c.u[2], c.what);
    ExpectNear(frame.v, c.v[0], c.v[1], c.v[2], c.what);
  }

  // Exactly the identity for +z and the identity orientation.
  ExpectIdentity(FrameOf(XelMathVector(0, 0, 1)).linear, "+z");
}

TEST(ProjectionFrame, MapsPointsToTheirFrameCoordinates)
{
  XelMathTransformation alongX;
  ComputeProjectionTransformation(XelMathVector(1, 0, 0), XelMath3x3Matrix(), alongX);
  const XelMathPoint p = alongX * XelMathPoint(4, 5, 6);
  EXPECT_NEAR(p.GetX(), 5, 8 * kFewUlps);
  EXPECT_NEAR(p.GetY(), 6, 8 * kFewUlps);
  EXPECT_NEAR(p.GetZ(), 4, 8 * kFewUlps);

  // A non-unit direction divides the coordinates along V and N by its length.
  XelMathTransformation doubled;
  ComputeProjectionTransformation(XelMathVector(0, 0, 2), XelMath3x3Matrix(), doubled);
  const XelMathPoint q = doubled * XelMathPoint(1, 1, 1);
  EXPECT_TRUE(SameDouble(q.GetX(), 1.0));
  EXPECT_TRUE(SameDouble(q.GetY(), 0.5));
  EXPECT_TRUE(SameDouble(q.GetZ(), 0.5));
}

TEST(ProjectionFrame, KeepsTheTranslationAndFallsBackToIdentity)
{
  XelMathTransformation t(XelMath3x3Matrix(9, 9, 9, 9, 9, 9, 9, 9, 8), XelMathVector(1, 2, 3));
  ComputeProjectionTransformation(XelMathVector(0, 0, 1), XelMath3x3Matrix(), t);
  XelMathVector translation;
  t.GetVector(translation);
  EXPECT_EQ(translation.GetX(), 1);
  EXPECT_EQ(translation.GetY(), 2);
  EXPECT_EQ(translation.GetZ(), 3);

  // A zero direction has no plane: every attempt fails, F = (U, V, N) is singular, and the linear
  // part is set to the identity.
  XelMathTransformation degenerate(XelMath3x3Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2), XelMathVector());
  ComputeProjectionTransformation(XelMathVector(0, 0, 0), XelMath3x3Matrix(), degenerate);
  XelMath3x3Matrix linear;
  degenerate.GetMatrix(linear);
  ExpectIdentity(linear, "zero direction");
}

TEST(NormalProjection, SizeAndOrientationCases)
{
  const std::vector<float> vertex = {0.25f, -1.0f, 7.0f};
  struct Case
  {
    const char* what;
    float size;
    float nz;
    float s, t;
  } cases[] = {
    {"along +z, the defaults", 1.0f, 1.0f, 0.75f, -0.5f},  {"size 2 halves the vertex", 2.0f, 1.0f, 0.625f, 0.0f},
    {"size 0 counts as 1", 0.0f, 1.0f, 0.75f, -0.5f},      {"size -1 mirrors", -1.0f, 1.0f, 0.25f, 1.5f},
    {"along -z, t is mirrored", 1.0f, -1.0f, 0.75f, 1.5f},
  };
  for (const Case& c : cases)
  {
    CountingOperator op(NormalProjectionMapping);
    op.SetSize(c.size);
    EXPECT_TRUE(SameTriple(MapAlong(op, vertex, 0, 0, c.nz).data(), c.s, c.t)) << c.what;
  }

  CountingOperator tilted(NormalProjectionMapping);
  EXPECT_TRUE(SameTriple(MapAlong(tilted, {1, 2, 3}, 0.6f, 0.0f, 0.8f).data(), -0.5f, 2.5f));
}

TEST(NormalProjection, OnlyTheLinearOrientationOfThePlacementCounts)
{
  const std::vector<float> vertices = {1, 2, 3, -0.5f, 0.25f, 4, 10, -3, 0.125f};
  const std::vector<float> normals = {0.2f, 0.3f, 0.9f, 0.1f, 0.4f, 0.8f, 0.3f, 0.2f, 0.95f};
  CountingOperator reference(NormalProjectionMapping);
  const std::vector<float> expected = reference.Map(vertices, normals);

  // A pure translation, a uniform scale, normal use: none changes the frame.
  CountingOperator translated(NormalProjectionMapping);
  translated.SetMatrix(XelMathTransformation(XelMath3x3Matrix(), XelMathVector(5, -6, 7)));
  CountingOperator scaled(NormalProjectionMapping);
  scaled.SetMatrix(XelMathTransformation(XelMath3x3Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2), XelMathVector()));
  CountingOperator withNormals(NormalProjectionMapping);
  withNormals.SetUseNormal(1);
  for (const CountingOperator* op : {&translated, &scaled, &withNormals})
  {
    const std::vector<float> out = op->Map(vertices, normals);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_TRUE(SameFloat(out[i], expected[i])) << "float " << i;
  }

  // A rotation of the placement about the normal turns the texture with it.
  CountingOperator turned(NormalProjectionMapping);
  turned.SetMatrix(XelMathTransformation(XelMath3x3Matrix(0, -1, 0, 1, 0, 0, 0, 0, 1), XelMathVector()));
  const std::vector<float> out = MapAlong(turned, {0.25f, -1.0f, 7.0f}, 0, 0, 1);
  EXPECT_TRUE(SameTriple(out.data(), -0.5f, 0.25f));
}

TEST(NormalProjection, AverageNormalOfTheCall)
{
  const std::vector<float> vertices = {0.25f, -1.0f, 7.0f, 1.0f, 2.0f, 3.0f};
  // One normal for all: normal 0 normalized, whatever its length.
  CountingOperator op(NormalProjectionMapping);
  const std::vector<float> one = op.Map(vertices, {0, 0, 5}, 1);
  EXPECT_TRUE(SameTriple(&one[0], 0.75f, -0.5f));
  EXPECT_TRUE(SameTriple(&one[3], 1.5f, 2.5f));

  // Normals that cancel: the zero average normal gives the identity frame, a planar projection of
  // the size-scaled vertex.
  op.SetSize(2.0f);
  const std::vector<float> cancelled = op.Map(vertices, {0, 0, 1, 0, 0, -1}, 2);
  EXPECT_TRUE(SameTriple(&cancelled[0], 0.625f, 0.0f));
  EXPECT_TRUE(SameTriple(&cancelled[3], 1.0f, 1.5f));

  // The average is over every vertex's normal: (1, 0, 0) and (0, 0, 1) average to a tilted frame
  // different from either.
  CountingOperator mixed(NormalProjectionMapping);
  const std::vector<float> averaged = mixed.Map(vertices, {1, 0, 0, 0, 0, 1}, 2);
  const std::vector<float> alongX = MapAlong(mixed, vertices, 1, 0, 0);
  EXPECT_NE(Bits(averaged[0]), Bits(alongX[0]));
}
