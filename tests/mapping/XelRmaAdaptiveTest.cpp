// The adaptive sector tables: the two builders and their agreement with the projection frame of
// each sector's centre direction, the operator's upkeep of its own table inside SetAdaptiveCoeff,
// SetType and SetMatrix, and the adaptive type's sector lookup with its fall-backs.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "XelMathConstants.h"
#include "XelMathPoint.h"
#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A placement that is neither symmetric nor orthogonal, so that the frames it orients differ from
// those of the identity in every sector.
XelMathTransformation Placement()
{
  return XelMathTransformation(XelMath3x3Matrix(0.0, -2.0, 0.5, 1.5, 0.25, 0.0, 0.0, 0.75, 3.0),
                               XelMathVector(1.0, -2.0, 3.0));
}

XelMathTransformation OtherPlacement()
{
  return XelMathTransformation(XelMath3x3Matrix(1.0, 0.5, 0.0, 0.0, 1.0, -0.25, 0.5, 0.0, 2.0),
                               XelMathVector(-4.0, 0.0, 0.5));
}

// The linear part of the operator's mapping transformation: the matrix its frames are built with.
XelMath3x3Matrix LinearPart(const XelRmaMappingOperator& op)
{
  XelMath3x3Matrix linear;
  op.GetMatrix().GetMatrix(linear);
  return linear;
}

// The centre direction of sector (i, j) for coefficient E.
XelMathVector SectorDirection(int coefficient, int i, int j)
{
  const double sigma = XelPI / coefficient;
  XelMathVector direction;
  direction.SetSphericalCoord(1.0, (i * sigma + sigma / 2) - XelPI, (j * sigma + sigma / 2) - XelPIBY2);
  return direction;
}

XelMathTransformation FrameOf(const XelMathVector& direction, const XelMath3x3Matrix& orientation)
{
  XelMathTransformation frame;
  ComputeProjectionTransformation(direction, orientation, frame);
  return frame;
}

::testing::AssertionResult SameTransformation(const XelMathTransformation& actual,
                                              const XelMathTransformation& expected)
{
  double a[12], e[12];
  actual.GetCoef(a, 12);
  expected.GetCoef(e, 12);
  for (int c = 0; c < 12; ++c)
    if (!SameDouble(a[c], e[c]))
      return ::testing::AssertionFailure() << "coefficient " << c << ": " << SameDouble(a[c], e[c]).message();
  return ::testing::AssertionSuccess();
}

// One normal of direction (azimuth, elevation), as the float triple a caller passes.
std::vector<float> NormalTowards(double azimuth, double elevation)
{
  XelMathVector d;
  d.SetSphericalCoord(1.0, azimuth, elevation);
  return {static_cast<float>(d.GetX()), static_cast<float>(d.GetY()), static_cast<float>(d.GetZ())};
}

// Vertices spread enough that any two different frames map them to different coordinates.
const std::vector<float> kVertices = {0.3f, -1.7f, 2.9f, 1.25f, 0.5f, -0.75f, -2.0f, 0.125f, 1.0f};

// The placement parameters the tests give their operators, so that the type-5 outputs also go
// through a non-trivial rotation, scale, translation and mirror.
struct Placing
{
  float size = 2.0f;
  float rotation = 0.3f;
  float scaleS = 1.0f;
  float scaleT = 0.5f;
  float translationS = 0.25f;
  float translationT = 0.0f;
  bool flipT = true;
};

void Configure(XelRmaMappingOperator& op, const Placing& p)
{
  op.SetSize(p.size);
  op.SetRotation(p.rotation);
  op.SetScaleS(p.scaleS);
  op.SetScaleT(p.scaleT);
  op.SetTranslationS(p.translationS);
  op.SetTranslationT(p.translationT);
  op.SetFlipT(p.flipT ? 1 : 0);
}

// What the type-5 rule gives kVertices through `frame`: each vertex scaled by the size factor about
// the origin, put through the frame, its first two coordinates rounded to float and placed.
std::vector<float> ExpectedThrough(const XelMathTransformation& frame, const Placing& p)
{
  const float k = p.size == 0.0f ? 1.0f : static_cast<float>(1.0 / double(p.size));
  const XelMathTransformation scaling(XelMathPoint(0.0, 0.0, 0.0), double(k));
  std::vector<float> out(kVertices.size());
  for (size_t v = 0; v < kVertices.size(); v += 3)
  {
    const XelMathPoint q = frame * (scaling * XelMathPoint(kVertices[v], kVertices[v + 1], kVertices[v + 2]));
    DocumentedPlacement(static_cast<float>(q.GetX()), static_cast<float>(q.GetY()), false, p.flipT, p.rotation,
                        p.scaleS, p.scaleT, p.translationS, p.translationT, &out[v]);
  }
  return out;
}

bool SameOutputs(const std::vector<float>& a, const std::vector<float>& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameFloat(a[i], b[i]))
      return false;
  return true;
}

::testing::AssertionResult SameOutputsAs(const std::vector<float>& actual, const std::vector<float>& expected)
{
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
  for (size_t i = 0; i < actual.size(); ++i)
    if (!SameFloat(actual[i], expected[i]))
      return ::testing::AssertionFailure() << "float " << i << ": " << SameFloat(actual[i], expected[i]).message();
  return ::testing::AssertionSuccess();
}

std::vector<float> MapWith(const XelRmaMappingOperator& op, const std::vector<float>& normals, int nbNormals)
{
  std::vector<float> out(kVertices.size(), kNaN);
  op.ComputeTextureCoordinates(kVertices.data(), static_cast<int>(kVertices.size() / 3), normals.data(), nbNormals,
                               nullptr, 0, out.data());
  return out;
}

// The outputs of every entry of the table that coefficient E and `orientation` give.
std::vector<std::vector<float>> OutputsOfEveryEntry(int coefficient, const XelMath3x3Matrix& orientation,
                                                    const Placing& p)
{
  std::vector<std::vector<float>> outputs;
  for (int i = 0; i < 2 * coefficient; ++i)
    for (int j = 0; j < coefficient; ++j)
      outputs.push_back(ExpectedThrough(FrameOf(SectorDirection(coefficient, i, j), orientation), p));
  return outputs;
}

// The same operator settings under type 4: the frame of the exact average normal.
std::vector<float> MapAsTypeFour(const XelRmaMappingOperator& op, const std::vector<float>& normals, int nbNormals)
{
  CountingOperator typeFour(NormalProjectionMapping);
  static_cast<XelRmaMappingOperator&>(typeFour) = op;
  typeFour.SetType(NormalProjectionMapping);
  return MapWith(typeFour, normals, nbNormals);
}

// A normal off every sector centre for E = 2 and 3, and its sector's frame differs from its own.
const std::vector<float> kTiltedNormal = {0.3f, 0.4f, 0.8660254f};

// Records what the operator maps at each of its notifications, to show that the table is complete
// when the notification goes out.
class ProbingOperator : public XelRmaMappingOperator
{
public:
  explicit ProbingOperator(XelMappingType type) : XelRmaMappingOperator(type) {}
  ~ProbingOperator() override = default;

  std::vector<std::vector<float>> seen;

protected:
  void SendMaterialNotification(XelMaterialNotificationType) override
  {
    seen.push_back(MapWith(*this, kTiltedNormal, 1));
  }
};
}  // namespace

TEST(AdaptiveTable, EntriesAreTheFramesOfTheSectorCentres)
{
  CountingOperator placed;
  placed.SetMatrix(Placement());
  const XelMath3x3Matrix orientation = LinearPart(placed);
  // The fixture must orient the frames: otherwise an operator that ignored its matrix would pass.
  ASSERT_FALSE(SameTransformation(FrameOf(SectorDirection(2, 1, 0), orientation),
                                  FrameOf(SectorDirection(2, 1, 0), XelMath3x3Matrix())));

  for (int coefficient : {1, 2, 3, 4})
  {
    SCOPED_TRACE("E = " + std::to_string(coefficient));
    XelMathTransformation* table = nullptr;
    double* coefficients = nullptr;
    ComputeAdaptiveTransformations(coefficient, orientation, table);
    ComputeAdaptiveTransformations(coefficient, orientation, coefficients);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(coefficients, nullptr);
    for (int i = 0; i < 2 * coefficient; ++i)
      for (int j = 0; j < coefficient; ++j)
      {
        const int k = i * coefficient + j;
        const XelMathTransformation expected = FrameOf(SectorDirection(coefficient, i, j), orientation);
        EXPECT_TRUE(SameTransformation(table[k], expected)) << "entry " << k;
        double c[12];
        expected.GetCoef(c, 12);
        for (int n = 0; n < 12; ++n)
          EXPECT_TRUE(SameDouble(coefficients[12 * k + n], c[n])) << "entry " << k << ", coefficient " << n;
        // The frames are pure rotations of the axes: no translation.
        for (int n = 9; n < 12; ++n)
          EXPECT_EQ(Bits(coefficients[12 * k + n]), 0u) << "entry " << k << ", translation " << n;
      }
    delete[] table;
    delete[] coefficients;
  }
}

TEST(AdaptiveTable, OperatorMapsEachSectorThroughItsEntry)
{
  // For every sector, a normal inside the cell that the lookup gives it: the centre for even E; for
  // odd E, where a cell runs from one centre elevation to the next, a quarter step above the centre.
  const Placing placing;
  for (int coefficient : {1, 2, 3, 4})
  {
    CountingOperator op(AdaptiveMapping);
    Configure(op, placing);
    op.SetMatrix(Placement());
    op.SetAdaptiveCoeff(coefficient);
    XelMathTransformation* table = nullptr;
    ComputeAdaptiveTransformations(coefficient, LinearPart(op), table);
    ASSERT_NE(table, nullptr);
    const double sigma = XelPI / coefficient;
    const double lift = coefficient % 2 ? sigma / 4 : 0.0;
    for (int i = 0; i < 2 * coefficient; ++i)
      for (int j = 0; j < coefficient; ++j)
      {
        const std::vector<float> normal = NormalTowards((i * sigma + sigma / 2) - XelPI,
                                                        (j * sigma + sigma / 2) - XelPIBY2 + lift);
        EXPECT_TRUE(SameOutputsAs(MapWith(op, normal, 1), ExpectedThrough(table[i * coefficient + j], placing)))
          << "E = " << coefficient << ", sector (" << i << ", " << j << ")";
      }
    delete[] table;
  }
}

TEST(AdaptiveLookup, SelectsTheListedEntries)
{
  const double pi = XelPI, halfPi = XelPIBY2;
  struct Case
  {
    const char* what;
    int coefficient;
    double azimuth, elevation;
    int entry;
  } cases[] = {
    {"E 1: azimuth -pi, the first longitude", 1, -pi, 0.0, 0},
    {"E 1: just below azimuth 0", 1, -0.001, 0.3, 0},
    {"E 1: azimuth 0 starts the second longitude", 1, 0.0, 0.0, 1},
    {"E 1: azimuth pi, i = 2 brought down to 1", 1, pi, 0.0, 1},
    {"E 1: one latitude covers the north", 1, 2.0, 1.4, 1},
    {"E 1: and the south", 1, -2.0, -1.4, 0},
    {"E 2: (0.1, -0.1) is sector (2, 0)", 2, 0.1, -0.1, 4},
    {"E 2: (-0.1, 0.1) is sector (1, 1)", 2, -0.1, 0.1, 3},
    {"E 2: (pi, pi/2), both indices brought down", 2, pi, halfPi, 7},
    {"E 2: (-pi, -pi/2), the first entry", 2, -pi, -halfPi, 0},
    {"E 3: (0.1, -0.1) truncates to latitude 0, not the 1 of a real half", 3, 0.1, -0.1, 9},
    {"E 3: elevation 0 is latitude 1", 3, 0.1, 0.0, 10},
    {"E 3: the south pole, a sum of -0.5 truncated to 0", 3, 0.1, -halfPi, 9},
    {"E 3: the north pole is latitude 2", 3, 0.1, halfPi, 11},
    {"E 3: just below the top centre elevation takes the sector below", 3, 0.1, pi / 3 - 0.01, 10},
    {"E 3: just above it takes the top sector", 3, 0.1, pi / 3 + 0.01, 11},
    {"E 4: (-2.5, 0.5) is sector (0, 2)", 4, -2.5, 0.5, 2},
    // Equal x and y: the azimuth is pi/4 rounded, exactly one sector width, and a boundary; the
    // C library's value cannot tell the side, the correctly rounded one puts it in longitude 5.
    {"E 4: azimuth pi/4 on the boundary starts longitude 5", 4, pi / 4, 0.0, 22},
  };
  const Placing placing;
  for (const Case& c : cases)
  {
    CountingOperator op(AdaptiveMapping);
    Configure(op, placing);
    op.SetMatrix(Placement());
    op.SetAdaptiveCoeff(c.coefficient);
    const std::vector<float> out = MapWith(op, NormalTowards(c.azimuth, c.elevation), 1);
    // Exactly one entry of the table maps the fixture as the operator did, and it is the listed one.
    const std::vector<std::vector<float>> entries = OutputsOfEveryEntry(c.coefficient, LinearPart(op), placing);
    EXPECT_TRUE(SameOutputsAs(out, entries[c.entry])) << c.what;
    for (size_t k = 0; k < entries.size(); ++k)
    {
      if (static_cast<int>(k) != c.entry)
      {
        EXPECT_FALSE(SameOutputs(out, entries[k])) << c.what << ": also matches entry " << k;
      }
    }
  }
}

TEST(AdaptiveType, WithoutATableMapsAsTypeFour)
{
  // A new operator has coefficient 0: SetType(AdaptiveMapping) builds nothing, and type 5 maps as
  // type 4 along the exact average normal, with the size and the placement.
  CountingOperator op;
  Configure(op, Placing());
  op.SetMatrix(Placement());
  const int before = op.notifications;
  op.SetType(AdaptiveMapping);
  EXPECT_EQ(op.notifications - before, 1);
  const std::vector<float> normals = {0.3f, 0.4f, 0.8660254f, -0.2f, 0.1f, 0.9f, 0.0f, 0.6f, 0.8f};
  const std::vector<float> typeFour = MapAsTypeFour(op, normals, 3);
  EXPECT_TRUE(SameOutputsAs(MapWith(op, normals, 3), typeFour));
  // Type 4 itself, to show that the comparison has something to compare: the exact frame.
  XelMathVector average(double(0.3f) + double(-0.2f) + double(0.0f), double(0.4f) + double(0.1f) + double(0.6f),
                        double(0.8660254f) + double(0.9f) + double(0.8f));
  average.Normalize();
  EXPECT_TRUE(SameOutputsAs(typeFour, ExpectedThrough(FrameOf(average, LinearPart(op)), Placing())));
}

TEST(AdaptiveType, CoefficientZeroLeavesTheTableIdleAndANewOneIsBuiltLater)
{
  const Placing placing;
  CountingOperator op(AdaptiveMapping);
  Configure(op, placing);
  op.SetMatrix(Placement());
  op.SetAdaptiveCoeff(2);
  const XelMath3x3Matrix first = LinearPart(op);
  // The tilted normal lies in sector (2, 1), entry 5.
  const std::vector<float> throughTable = ExpectedThrough(FrameOf(SectorDirection(2, 2, 1), first), placing);
  EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1), throughTable));
  ASSERT_FALSE(SameOutputs(throughTable, MapAsTypeFour(op, kTiltedNormal, 1)));

  // 0: the table stays in memory, unused.
  op.SetAdaptiveCoeff(0);
  EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1), MapAsTypeFour(op, kTiltedNormal, 1)));
  // A new matrix under type 5 with coefficient 0 rebuilds nothing: still type 4, with the new matrix.
  op.SetMatrix(OtherPlacement());
  EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1), MapAsTypeFour(op, kTiltedNormal, 1)));

  // 2 again builds a new table, oriented by the current matrix, not the idle one's.
  op.SetAdaptiveCoeff(2);
  const std::vector<float> rebuilt = ExpectedThrough(FrameOf(SectorDirection(2, 2, 1), LinearPart(op)), placing);
  ASSERT_FALSE(SameOutputs(rebuilt, throughTable));
  EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1), rebuilt));
}

TEST(AdaptiveUpkeep, SettersUpdateTheTableBeforeTheirOneNotification)
{
  const Placing placing;
  const auto sectorFive = [&](const XelRmaMappingOperator& op) {
    return ExpectedThrough(FrameOf(SectorDirection(2, 2, 1), LinearPart(op)), placing);
  };

  // SetAdaptiveCoeff under type 5: the notification already sees the new table.
  {
    ProbingOperator op(AdaptiveMapping);
    Configure(op, placing);
    op.SetMatrix(Placement());
    op.seen.clear();
    op.SetAdaptiveCoeff(2);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_TRUE(SameOutputsAs(op.seen[0], sectorFive(op)));
    op.SetAdaptiveCoeff(2);  // the current value: nothing at all
    EXPECT_EQ(op.seen.size(), 1u);
  }

  // SetMatrix under type 5 rebuilds on every call, before notifying.
  {
    ProbingOperator op(AdaptiveMapping);
    Configure(op, placing);
    op.SetAdaptiveCoeff(2);
    op.seen.clear();
    op.SetMatrix(Placement());
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_TRUE(SameOutputsAs(op.seen[0], sectorFive(op)));
    op.SetMatrix(OtherPlacement());
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_TRUE(SameOutputsAs(op.seen[1], sectorFive(op)));
    op.SetMatrix(OtherPlacement());
    EXPECT_EQ(op.seen.size(), 3u);
  }

  // Under another type a coefficient still builds the table, SetMatrix leaves it alone, and
  // SetType(AdaptiveMapping) then finds a table and builds nothing: type 5 uses the frames of the
  // matrix that was current when the coefficient was set.
  {
    ProbingOperator op(NormalProjectionMapping);
    Configure(op, placing);
    op.SetMatrix(Placement());
    op.SetAdaptiveCoeff(2);
    const std::vector<float> builtUnderTypeFour = sectorFive(op);
    op.SetMatrix(OtherPlacement());
    ASSERT_FALSE(SameOutputs(builtUnderTypeFour, sectorFive(op)));
    op.seen.clear();
    op.SetType(AdaptiveMapping);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_TRUE(SameOutputsAs(op.seen[0], builtUnderTypeFour));
    op.SetType(AdaptiveMapping);  // the current type: nothing at all
    EXPECT_EQ(op.seen.size(), 1u);
  }
}

TEST(AdaptiveType, NegativeCoefficientUsesTheLastDefaultEntry)
{
  // E = -3: the upkeep builds 18 default entries, no sector is computed, and the lookup always ends
  // at i = 2E - 1, j = E - 1, entry 2*E*E - 1: the identity frame, whatever the normal and matrix.
  CountingOperator op(AdaptiveMapping);
  op.SetMatrix(Placement());
  op.SetAdaptiveCoeff(-3);
  const std::vector<float> vertex = {0.25f, -1.0f, 7.0f};
  struct Case
  {
    const char* what;
    std::vector<float> normal;
  } cases[] = {
    {"tilted", kTiltedNormal},           {"south pole", {0.0f, 0.0f, -1.0f}}, {"azimuth -pi", {-1.0f, -0.0f, 0.0f}},
    {"azimuth pi", {-1.0f, 0.0f, 0.0f}}, {"zero normal", {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases)
  {
    op.SetSize(1.0f);
    EXPECT_TRUE(SameTriple(op.Map(vertex, c.normal, 1).data(), 0.75f, -0.5f)) << c.what;
    op.SetSize(2.0f);
    EXPECT_TRUE(SameTriple(op.Map(vertex, c.normal, 1).data(), 0.625f, 0.0f)) << c.what << ", size 2";
  }

  // The builders given E = -3: 18 default transformations, and 216 doubles left unwritten.
  XelMathTransformation* table = nullptr;
  ComputeAdaptiveTransformations(-3, LinearPart(op), table);
  ASSERT_NE(table, nullptr);
  for (int k = 0; k < 18; ++k)
    EXPECT_TRUE(SameTransformation(table[k], XelMathTransformation())) << "entry " << k;
  delete[] table;
  double* coefficients = nullptr;
  ComputeAdaptiveTransformations(-3, LinearPart(op), coefficients);
  EXPECT_NE(coefficients, nullptr);
  delete[] coefficients;
}

TEST(AdaptiveTable, CoefficientZeroGivesAnArrayOfNoEntries)
{
  // As new T[0] gives: not null, and released like any other result.
  XelMathTransformation* table = nullptr;
  double* coefficients = nullptr;
  ComputeAdaptiveTransformations(0, XelMath3x3Matrix(), table);
  ComputeAdaptiveTransformations(0, XelMath3x3Matrix(), coefficients);
  EXPECT_NE(table, nullptr);
  EXPECT_NE(coefficients, nullptr);
  delete[] table;
  delete[] coefficients;
}

TEST(AdaptiveType, NormalsInOneSectorShareTheirFrame)
{
  // (0.3, 0.4, 0.87) and (0.5, 0.3, 0.81) both lie in sector (2, 1) of E = 2: equal vertices get equal
  // coordinates, although type 4 maps them differently; a normal of sector (3, 1) does not.
  CountingOperator op(AdaptiveMapping);
  Configure(op, Placing());
  op.SetMatrix(Placement());
  op.SetAdaptiveCoeff(2);
  const std::vector<float> other = {0.5f, 0.3f, 0.81f};
  const std::vector<float> first = MapWith(op, kTiltedNormal, 1);
  EXPECT_TRUE(SameOutputsAs(MapWith(op, other, 1), first));
  ASSERT_FALSE(SameOutputs(MapAsTypeFour(op, kTiltedNormal, 1), MapAsTypeFour(op, other, 1)));
  EXPECT_FALSE(SameOutputs(MapWith(op, {-0.3f, 0.4f, 0.8660254f}, 1), first));
}

TEST(AdaptiveType, NaNNormalFallsBackToTypeFour)
{
  // No sector can be chosen from a NaN angle: type 5 maps as type 4 (whose frame of a NaN direction
  // gives NaN coordinates), and reads no entry.
  const std::vector<float> normalsSets[] = {
    {kNaN, 0.0f, 1.0f},
    {0.0f, 0.0f, kNaN},
    {std::numeric_limits<float>::infinity(), 0.0f, 0.0f},  // normalizes to NaN
  };
  for (int coefficient : {1, 2, 3, -3})
    for (const std::vector<float>& normals : normalsSets)
    {
      CountingOperator op(AdaptiveMapping);
      op.SetMatrix(Placement());
      op.SetAdaptiveCoeff(coefficient);
      const std::vector<float> out = MapWith(op, normals, 1);
      EXPECT_TRUE(SameOutputsAs(out, MapAsTypeFour(op, normals, 1))) << "E = " << coefficient;
      EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1])) << "E = " << coefficient;
    }
}

TEST(AdaptiveType, UnallocatableTableLeavesTypeFour)
{
  // 1 << 20 asks for 2^41 transformations, which no allocator grants; INT_MAX and INT_MIN ask for
  // more bytes than can be addressed. The old table is released, the setter still notifies, and
  // type 5 maps as type 4 until a later upkeep succeeds.
  const Placing placing;
  for (int coefficient : {1 << 20, INT_MAX, INT_MIN})
  {
    SCOPED_TRACE("E = " + std::to_string(coefficient));
    CountingOperator op(AdaptiveMapping);
    Configure(op, placing);
    op.SetMatrix(Placement());
    op.SetAdaptiveCoeff(2);
    ASSERT_FALSE(SameOutputs(MapWith(op, kTiltedNormal, 1), MapAsTypeFour(op, kTiltedNormal, 1)));

    int before = op.notifications;
    op.SetAdaptiveCoeff(coefficient);
    EXPECT_EQ(op.notifications - before, 1);
    EXPECT_EQ(op.GetAdaptiveCoeff(), coefficient);
    EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1), MapAsTypeFour(op, kTiltedNormal, 1)));

    // SetType and SetMatrix try again, fail again, and notify.
    before = op.notifications;
    op.SetType(PlanarMapping);
    op.SetType(AdaptiveMapping);
    op.SetMatrix(OtherPlacement());
    EXPECT_EQ(op.notifications - before, 3);
    EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1), MapAsTypeFour(op, kTiltedNormal, 1)));

    op.SetAdaptiveCoeff(2);
    EXPECT_TRUE(SameOutputsAs(MapWith(op, kTiltedNormal, 1),
                              ExpectedThrough(FrameOf(SectorDirection(2, 2, 1), LinearPart(op)), placing)));
  }
}

TEST(AdaptiveLookup, ZeroNormalStaysInsideTheTable)
{
  // Normals that cancel leave a zero average normal. Its spherical coordinates are those of the
  // zero vector: (0, 0) for +0 components, sector (2, 1) of E = 2; a single normal (-0, +0, 0) has
  // azimuth +pi (atan2's sign of zero), brought down to the last longitude, sector (3, 1).
  const Placing placing;
  struct Case
  {
    const char* what;
    std::vector<float> normals;
    int nbNormals;
    int entry;
  } cases[] = {
    {"normals that cancel", {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f}, 3, 5},
    {"one normal (-0, +0, 0)", {-0.0f, 0.0f, 0.0f}, 1, 7},
  };
  for (const Case& c : cases)
  {
    CountingOperator op(AdaptiveMapping);
    Configure(op, placing);
    op.SetMatrix(Placement());
    op.SetAdaptiveCoeff(2);
    const std::vector<std::vector<float>> entries = OutputsOfEveryEntry(2, LinearPart(op), placing);
    EXPECT_TRUE(SameOutputsAs(MapWith(op, c.normals, c.nbNormals), entries[c.entry])) << c.what;
  }
}
