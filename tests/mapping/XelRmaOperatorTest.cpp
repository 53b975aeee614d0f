// The operator's state: defaults, the setters' change tests and notifications, the held offsets,
// sine and cosine, the mapping transformation, and copy, assignment and table ownership.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "XelMathConstants.h"
#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A transformation that is not its own inverse: a rotation about z, a scale and a translation.
XelMathTransformation Placement()
{
  return XelMathTransformation(XelMath3x3Matrix(0, -2, 0, 2, 0, 0, 0, 0, 4), XelMathVector(1, -2, 3));
}

void ExpectSameTransformation(const XelMathTransformation& actual, const XelMathTransformation& expected)
{
  double a[12], e[12];
  actual.GetCoef(a, 12);
  expected.GetCoef(e, 12);
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(SameDouble(a[i], e[i])) << "coefficient " << i;
}

// Maps a vertex array whose average normal (0.3, 0.4, ~0.87) lies off the centre of its sector, so
// that type 5 through a sector table and type 4 (its fall-back) give different coordinates.
std::vector<float> MapTilted(const XelRmaMappingOperator& op)
{
  const std::vector<float> vertices = {1.0f, 2.0f, 3.0f, -0.5f, 0.25f, 4.0f};
  const std::vector<float> normals = {0.3f, 0.4f, 0.8660254f};
  std::vector<float> out(6);
  op.ComputeTextureCoordinates(vertices.data(), 2, normals.data(), 1, nullptr, 0, out.data());
  return out;
}

std::vector<float> MapTiltedAs(XelMappingType type, int coefficient)
{
  CountingOperator op(type);
  op.SetAdaptiveCoeff(coefficient);
  return MapTilted(op);
}

void ExpectSameOutputs(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_TRUE(SameFloat(actual[i], expected[i])) << what << ", float " << i;
}
}  // namespace

TEST(OperatorState, DefaultsAfterConstruction)
{
  CountingOperator op;
  EXPECT_EQ(op.GetType(), CubicMapping);
  EXPECT_EQ(op.GetFlipS(), 0);
  EXPECT_EQ(op.GetFlipT(), 0);
  EXPECT_TRUE(SameFloat(op.GetScaleS(), 1.0f));
  EXPECT_TRUE(SameFloat(op.GetScaleT(), 1.0f));
  EXPECT_TRUE(SameFloat(op.GetTranslationS(), 0.0f));
  EXPECT_TRUE(SameFloat(op.GetTranslationT(), 0.0f));
  EXPECT_TRUE(SameFloat(op.GetRotation(), 0.0f));
  EXPECT_TRUE(SameFloat(op.GetSize(), 1.0f));
  EXPECT_EQ(op.GetAdaptiveCoeff(), 0);
  EXPECT_EQ(op.GetUseNormal(), 0);
  ExpectSameTransformation(op.GetMatrix(), XelMathTransformation());
  EXPECT_EQ(op.notifications, 0);

  const HeldPlacement held = ReadHeldPlacement(op);
  EXPECT_TRUE(SameFloat(held.offsetS, -0.5f));
  EXPECT_TRUE(SameFloat(held.offsetT, -0.5f));
  EXPECT_TRUE(SameFloat(held.sinRotation, 0.0f));
  EXPECT_TRUE(SameFloat(held.cosRotation, 1.0f));

  // No table: type 5 maps exactly as type 4.
  ExpectSameOutputs(MapTiltedAs(AdaptiveMapping, 0), MapTiltedAs(NormalProjectionMapping, 0), "new operator");
  EXPECT_EQ(CountingOperator(PlanarMapping).GetType(), PlanarMapping);
}

TEST(OperatorSetters, ChangeTestsAndOneNotificationPerChange)
{
  using Setter = std::function<void(CountingOperator&)>;
  struct Case
  {
    const char* what;
    Setter set;
    int notifications;  // sent by the call on a default operator
  } cases[] = {
    {"type, same", [](CountingOperator& o) { o.SetType(CubicMapping); }, 0},
    {"type, new", [](CountingOperator& o) { o.SetType(SphericalMapping); }, 1},
    {"type, out of range", [](CountingOperator& o) { o.SetType(static_cast<XelMappingType>(1000)); }, 1},
    {"matrix, identity again", [](CountingOperator& o) { o.SetMatrix(XelMathTransformation()); }, 1},
    {"flip S, same", [](CountingOperator& o) { o.SetFlipS(0); }, 0},
    {"flip S, new", [](CountingOperator& o) { o.SetFlipS(1); }, 1},
    {"flip T, new", [](CountingOperator& o) { o.SetFlipT(7); }, 1},
    {"scale S, same", [](CountingOperator& o) { o.SetScaleS(1.0f); }, 0},
    {"scale S, zero refused", [](CountingOperator& o) { o.SetScaleS(0.0f); }, 0},
    {"scale S, minus zero refused", [](CountingOperator& o) { o.SetScaleS(-0.0f); }, 0},
    {"scale S, NaN accepted", [](CountingOperator& o) { o.SetScaleS(kNaN); }, 1},
    {"scale T, zero refused", [](CountingOperator& o) { o.SetScaleT(0.0f); }, 0},
    {"scale T, new", [](CountingOperator& o) { o.SetScaleT(-2.0f); }, 1},
    {"size, zero accepted", [](CountingOperator& o) { o.SetSize(0.0f); }, 1},
    {"size, same", [](CountingOperator& o) { o.SetSize(1.0f); }, 0},
    {"translation S, minus zero equals zero", [](CountingOperator& o) { o.SetTranslationS(-0.0f); }, 0},
    {"translation T, new", [](CountingOperator& o) { o.SetTranslationT(3.0f); }, 1},
    {"rotation, minus zero equals zero", [](CountingOperator& o) { o.SetRotation(-0.0f); }, 0},
    {"rotation, new", [](CountingOperator& o) { o.SetRotation(1.0f); }, 1},
    {"coefficient, same", [](CountingOperator& o) { o.SetAdaptiveCoeff(0); }, 0},
    {"coefficient, new", [](CountingOperator& o) { o.SetAdaptiveCoeff(2); }, 1},
    {"use normal, same", [](CountingOperator& o) { o.SetUseNormal(0); }, 0},
    {"use normal, new", [](CountingOperator& o) { o.SetUseNormal(1); }, 1},
  };
  for (const Case& c : cases)
  {
    CountingOperator op;
    c.set(op);
    EXPECT_EQ(op.notifications, c.notifications) << c.what;
    if (c.notifications)
    {
      EXPECT_EQ(op.lastNotification, XelMaterialChanged) << c.what;
    }
    // The same call again is no change, except for the setters without a change test (the matrix)
    // and those whose value never equals itself (NaN).
    const int before = op.notifications;
    c.set(op);
    const bool alwaysNotifies = std::string(c.what).find("matrix") == 0 ||
                                std::string(c.what).find("NaN") != std::string::npos;
    EXPECT_EQ(op.notifications - before, alwaysNotifies ? 1 : 0) << c.what << ", repeated";
  }
}

TEST(OperatorSetters, StoreWhatTheyAreGiven)
{
  CountingOperator op;
  op.SetType(static_cast<XelMappingType>(-3));
  EXPECT_EQ(static_cast<int>(op.GetType()), -3);
  op.SetFlipS(1);
  op.SetFlipS(2);  // flags compare as bytes: 2 is a change
  EXPECT_EQ(op.GetFlipS(), 2);
  EXPECT_EQ(op.notifications, 3);
  op.SetScaleS(0.0f);
  EXPECT_TRUE(SameFloat(op.GetScaleS(), 1.0f));
  op.SetSize(0.0f);
  EXPECT_TRUE(SameFloat(op.GetSize(), 0.0f));
  op.SetSize(kNaN);
  EXPECT_TRUE(std::isnan(op.GetSize()));
  op.SetAdaptiveCoeff(-3);
  EXPECT_EQ(op.GetAdaptiveCoeff(), -3);
}

TEST(OperatorSetters, TranslationsHoldTheirOffsets)
{
  struct Case
  {
    float translation, offset;
  } cases[] = {
    {0.75f, 0.25f},
    {-1.0f, -1.5f},
    // The subtraction is done in double and rounded once: 1e-9 - 0.5 rounds to -0.5 as a float.
    {1e-9f, static_cast<float>(double(1e-9f) - 0.5)},
    {16777216.0f, 16777216.0f},  // 2^24 - 0.5 rounds back to 2^24
  };
  for (const Case& c : cases)
  {
    CountingOperator op;
    op.SetTranslationS(c.translation);
    op.SetTranslationT(c.translation);
    EXPECT_TRUE(SameFloat(op.GetTranslationS(), c.translation));
    const HeldPlacement held = ReadHeldPlacement(op);
    EXPECT_TRUE(SameFloat(held.offsetS, c.offset)) << c.translation;
    EXPECT_TRUE(SameFloat(held.offsetT, c.offset)) << c.translation;
  }
}

TEST(OperatorSetters, RotationHoldsFloatSineAndCosine)
{
  const float quarterTurn = static_cast<float>(XelPIBY2);
  CountingOperator op;
  op.SetRotation(quarterTurn);
  const HeldPlacement held = ReadHeldPlacement(op);
  EXPECT_TRUE(SameFloat(held.sinRotation, 1.0f));
  // The float nearest pi/2 lies just above it: its cosine is a tiny negative number, not 0.
  EXPECT_TRUE(SameFloat(held.cosRotation, static_cast<float>(std::cos(double(quarterTurn)))));
  EXPECT_LT(held.cosRotation, -4.3e-8f);
  EXPECT_GT(held.cosRotation, -4.5e-8f);
}

TEST(OperatorSetters, SetMatrixStoresTheInverse)
{
  CountingOperator op;
  op.SetMatrix(Placement());
  XelMathTransformation expected;
  ASSERT_EQ(Placement().Inverse(expected), 1);
  ExpectSameTransformation(op.GetMatrix(), expected);
  EXPECT_EQ(op.notifications, 1);

  // A singular placement keeps the previous transformation, and still notifies.
  op.SetMatrix(XelMathTransformation(XelMath3x3Matrix(1, 0, 0, 0, 0, 0, 0, 0, 1), XelMathVector(5, 5, 5)));
  ExpectSameTransformation(op.GetMatrix(), expected);
  EXPECT_EQ(op.notifications, 2);

  // Points and normals go through the stored transformation: the planar type maps P to inverse(M)*P,
  // and the cubic type chooses its face from the normal under inverse(M)'s linear part.
  const XelMathPoint mapped = expected * XelMathPoint(3, 5, 8);
  op.SetType(PlanarMapping);
  op.SetTranslationS(0.5f);
  op.SetTranslationT(0.5f);
  const std::vector<float> out = op.Map({3.0f, 5.0f, 8.0f});
  EXPECT_TRUE(SameTriple(out.data(), static_cast<float>(mapped.GetX()), static_cast<float>(mapped.GetY())));
}

TEST(OperatorCopy, ReadsThroughTheSourcesVirtualGetters)
{
  // A subclass whose getters answer other values than it stores decides what its copies receive,
  // except for the size and the adaptive coefficient, which are copied as stored.
  struct Overriding : CountingOperator
  {
    XelMappingType GetType() const override { return PlanarMapping; }
    unsigned char GetFlipT() const override { return 1; }
    float GetScaleS() const override { return 4.0f; }
    float GetTranslationS() const override { return 0.75f; }
    float GetRotation() const override { return 1.0f; }
    float GetSize() const override { return 9.0f; }
    int GetAdaptiveCoeff() override { return 9; }
    unsigned char GetUseNormal() const override { return 1; }
    XelMathTransformation GetMatrix() const override { return Placement(); }
  };
  Overriding source;
  source.SetSize(2.0f);
  const CountingOperator copy(source);

  EXPECT_EQ(copy.GetType(), PlanarMapping);
  EXPECT_EQ(copy.GetFlipT(), 1);
  EXPECT_TRUE(SameFloat(copy.GetScaleS(), 4.0f));
  EXPECT_TRUE(SameFloat(copy.GetTranslationS(), 0.75f));
  EXPECT_TRUE(SameFloat(copy.GetRotation(), 1.0f));
  EXPECT_TRUE(SameFloat(copy.GetSize(), 2.0f));
  EXPECT_EQ(const_cast<CountingOperator&>(copy).GetAdaptiveCoeff(), 0);
  EXPECT_EQ(copy.GetUseNormal(), 1);
  ExpectSameTransformation(copy.GetMatrix(), Placement());
  EXPECT_EQ(copy.notifications, 0);

  // The held values follow from what the getters gave, not from the source's held values.
  const HeldPlacement held = ReadHeldPlacement(copy);
  EXPECT_TRUE(SameFloat(held.offsetS, 0.25f));
  EXPECT_TRUE(SameFloat(held.sinRotation, static_cast<float>(std::sin(1.0))));
  EXPECT_TRUE(SameFloat(held.cosRotation, static_cast<float>(std::cos(1.0))));
}

TEST(OperatorCopy, CopyAndAssignmentComputeWhatTheSourceComputes)
{
  CountingOperator source(CylindricalMapping);
  source.SetMatrix(Placement());
  source.SetFlipS(1);
  source.SetScaleT(3.0f);
  source.SetTranslationT(-0.25f);
  source.SetRotation(0.5f);
  source.SetSize(4.0f);
  const std::vector<float> vertices = {1, 2, 3, -4, 5, 0.5f, 0.1f, -0.2f, 9};
  const std::vector<float> normals = {0, 0, 1, 1, 0.5f, 0, 0.2f, 0.3f, -1};

  const CountingOperator copy(source);
  CountingOperator assigned(SphericalMapping);
  assigned = source;
  for (int type = PlanarMapping; type <= OpenCylindricalMapping; ++type)
  {
    CountingOperator a(copy), b;
    b = assigned;
    source.SetType(static_cast<XelMappingType>(type));
    a.SetType(static_cast<XelMappingType>(type));
    b.SetType(static_cast<XelMappingType>(type));
    ExpectSameOutputs(a.Map(vertices, normals), source.Map(vertices, normals), "copy");
    ExpectSameOutputs(b.Map(vertices, normals), source.Map(vertices, normals), "assignment");
  }
  EXPECT_EQ(assigned.notifications, 0);
}

TEST(OperatorCopy, CopiesAndAssignmentsOwnSeparateTables)
{
  const std::vector<float> withTable = MapTiltedAs(AdaptiveMapping, 2);
  const std::vector<float> asTypeFour = MapTiltedAs(NormalProjectionMapping, 0);
  ASSERT_NE(Bits(withTable[0]), Bits(asTypeFour[0])) << "the fixture must tell a table from its fall-back";

  auto* source = new CountingOperator(AdaptiveMapping);
  source->SetAdaptiveCoeff(2);
  auto* copy = new CountingOperator(*source);
  CountingOperator assigned(AdaptiveMapping);
  assigned = *source;
  // A rebuild in the source, then its destruction, leave the others' tables intact (and the
  // sanitizer build catches any shared array).
  source->SetAdaptiveCoeff(3);
  delete source;
  ExpectSameOutputs(MapTilted(*copy), withTable, "copy after the source is gone");
  ExpectSameOutputs(MapTilted(assigned), withTable, "assigned after the source is gone");

  // Assigning an operator without a table frees the target's: type 5 then maps as type 4.
  CountingOperator tableless(AdaptiveMapping);
  *copy = tableless;
  ExpectSameOutputs(MapTilted(*copy), asTypeFour, "after assigning a tableless operator");
  delete copy;

  // Self-assignment changes nothing, the table included.
  CountingOperator& alias = assigned;
  assigned = alias;
  ExpectSameOutputs(MapTilted(assigned), withTable, "after self-assignment");
}

TEST(OperatorCopy, IdleTableIsCopiedAsNoEntries)
{
  // A table left by a coefficient set back to 0 stays in memory, unused; its copy has no entries,
  // and both map type 5 as type 4.
  CountingOperator source(AdaptiveMapping);
  source.SetAdaptiveCoeff(2);
  source.SetAdaptiveCoeff(0);
  const CountingOperator copy(source);
  CountingOperator assigned;
  assigned = source;
  const std::vector<float> asTypeFour = MapTiltedAs(NormalProjectionMapping, 0);
  ExpectSameOutputs(MapTilted(source), asTypeFour, "idle source");
  ExpectSameOutputs(MapTilted(copy), asTypeFour, "copy of an idle table");
  ExpectSameOutputs(MapTilted(assigned), asTypeFour, "assigned from an idle table");
}

TEST(OperatorLifecycle, ReferenceCountingAndNotificationCallbacks)
{
  auto* op = new XelRmaMappingOperator(PlanarMapping);
  EXPECT_EQ(op->AddRef(), 2u);
  EXPECT_EQ(op->Release(), 1u);

  // A host observes changes through a callback on the operator, without subclassing it.
  int calls = 0;
  int lastType = 0;
  struct Observed
  {
    int* calls;
    int* lastType;
  } observed{&calls, &lastType};
  op->AddCallback(
    XelEventSubscriber::MaterialChangedEvent,
    [](XelEventSubscriber*, const char*, void* client, void* data) {
      auto* o = static_cast<Observed*>(client);
      ++*o->calls;
      *o->lastType = *static_cast<XelMaterialNotificationType*>(data);
    },
    &observed, nullptr);
  op->SetScaleS(2.0f);
  op->SetScaleS(2.0f);
  op->SetMatrix(XelMathTransformation());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lastType, XelMaterialChanged);

  // A copy is a new object: count 1, no callbacks of its source.
  auto* copy = new XelRmaMappingOperator(*op);
  EXPECT_EQ(copy->GetRefCount(), 1u);
  copy->SetScaleS(5.0f);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(copy->Release(), 0u);
  EXPECT_EQ(op->Release(), 0u);
}
