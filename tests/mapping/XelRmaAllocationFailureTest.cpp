// Sector tables that cannot be allocated: a coefficient whose table is too large for the allocator,
// counts that overflow, and copies and assignments whose copy of the table fails. In every case the
// operator is left without a table (and says so by rebuilding on the next upkeep), the setter
// still notifies, and type 5 maps exactly as type 4.
//
// This program replaces the global nothrow array new, through which the tables are allocated, with
// a pass-through to the allocator's own that a test can arm: while armed it records every request,
// and refuses those from a given size up. The pass-through finds the allocator's function with
// dlsym(RTLD_NEXT), so it forwards to the C++ runtime in a plain build and to the sanitizer's
// allocator in a sanitizer build.
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "XelRmaTestSupport.h"

namespace
{
struct AllocationWatch
{
  static constexpr int kKept = 8;
  std::atomic<bool> armed{false};
  std::size_t refuseFrom = SIZE_MAX;  // requests of at least this many bytes get null
  int requests = 0;
  std::size_t sizes[kKept] = {};
  bool failed[kKept] = {};
};

AllocationWatch& Watch()
{
  static AllocationWatch watch;
  return watch;
}

using NothrowArrayNew = void* (*)(std::size_t, const std::nothrow_t&) noexcept;

NothrowArrayNew AllocatorsNothrowArrayNew()
{
  static const NothrowArrayNew next = reinterpret_cast<NothrowArrayNew>(dlsym(RTLD_NEXT, "_ZnamRKSt9nothrow_t"));
  return next;
}

void* ForwardNothrowArrayNew(std::size_t size) noexcept
{
  if (const NothrowArrayNew next = AllocatorsNothrowArrayNew())
    return next(size, std::nothrow);
  try
  {
    return ::operator new[](size);
  }
  catch (...)
  {
    return nullptr;
  }
}
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  AllocationWatch& watch = Watch();
  if (!watch.armed.load(std::memory_order_relaxed))
    return ForwardNothrowArrayNew(size);
  void* memory = size >= watch.refuseFrom ? nullptr : ForwardNothrowArrayNew(size);
  if (watch.requests < AllocationWatch::kKept)
  {
    watch.sizes[watch.requests] = size;
    watch.failed[watch.requests] = memory == nullptr;
  }
  ++watch.requests;
  return memory;
}

using namespace xelrma_test;

namespace
{
constexpr std::size_t kEntryBytes = sizeof(XelMathTransformation);
constexpr std::size_t kNever = SIZE_MAX;

// The bytes of a table of 2*E*E entries.
std::size_t TableBytes(long long coefficient)
{
  return static_cast<std::size_t>(2 * coefficient * coefficient) * kEntryBytes;
}

// Records (and, from `refuseFrom` bytes up, refuses) the nothrow array allocations made while it
// lives. Single-threaded use only.
class WatchedAllocations
{
public:
  explicit WatchedAllocations(std::size_t refuseFrom)
  {
    AllocationWatch& watch = Watch();
    watch.refuseFrom = refuseFrom;
    watch.requests = 0;
    watch.armed.store(true);
  }
  ~WatchedAllocations() { Watch().armed.store(false); }
  WatchedAllocations(const WatchedAllocations&) = delete;
  WatchedAllocations& operator=(const WatchedAllocations&) = delete;

  int Requests() const { return Watch().requests; }
  std::size_t Size(int i) const { return Watch().sizes[i]; }
  bool Failed(int i) const { return Watch().failed[i]; }

  // Exactly one request was made, of `bytes`, and it came back null.
  ::testing::AssertionResult OneFailedRequestOf(std::size_t bytes) const
  {
    if (Requests() != 1)
      return ::testing::AssertionFailure() << Requests() << " allocation requests, expected 1";
    if (Size(0) != bytes)
      return ::testing::AssertionFailure() << "a request of " << Size(0) << " bytes, expected " << bytes;
    if (!Failed(0))
      return ::testing::AssertionFailure() << "the request of " << bytes << " bytes succeeded";
    return ::testing::AssertionSuccess();
  }
};

// A placement that turns and scales the mapping space, so that type 4's fall-back frame depends on
// the operator's own mapping transformation.
XelMathTransformation Placement()
{
  return XelMathTransformation(XelMath3x3Matrix(0, -2, 0, 2, 0, 0, 0, 0, 2), XelMathVector(1, -2, 3));
}

void Configure(XelRmaMappingOperator& op)
{
  op.SetMatrix(Placement());
  op.SetSize(2.0f);
  op.SetRotation(0.5f);
  op.SetTranslationS(0.25f);
}

// Three vertices whose average normal (0.3, 0.4, ~0.87) is off the centre of its sector for the
// coefficients used here: through a sector table, type 5 maps them differently from type 4.
std::vector<float> MapTilted(const XelRmaMappingOperator& op)
{
  const std::vector<float> vertices = {1.0f, 2.0f, 3.0f, -0.5f, 0.25f, 4.0f, 7.0f, -3.0f, 0.5f};
  const std::vector<float> normals = {0.3f, 0.4f, 0.8660254f};
  std::vector<float> out(vertices.size(), std::nanf(""));
  op.ComputeTextureCoordinates(vertices.data(), 3, normals.data(), 1, nullptr, 0, out.data());
  return out;
}

::testing::AssertionResult SameOutputs(const std::vector<float>& actual, const std::vector<float>& expected)
{
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (!SameFloat(actual[i], expected[i]))
      return ::testing::AssertionFailure() << "float " << i << ": " << SameFloat(actual[i], expected[i]).message();
  return ::testing::AssertionSuccess();
}

// What type 4 gives under the same placement: the fall-back of type 5 without a table.
std::vector<float> TypeFourResult()
{
  CountingOperator reference(NormalProjectionMapping);
  Configure(reference);
  return MapTilted(reference);
}

// What type 5 gives through a table built for `coefficient` under the same placement.
std::vector<float> TypeFiveResult(int coefficient)
{
  CountingOperator reference(AdaptiveMapping);
  Configure(reference);
  reference.SetAdaptiveCoeff(coefficient);
  return MapTilted(reference);
}

// An operator of type 5 with a table for `coefficient`, all its allocations granted.
void BuildAdaptive(CountingOperator& op, int coefficient)
{
  op.SetType(AdaptiveMapping);
  Configure(op);
  op.SetAdaptiveCoeff(coefficient);
  ASSERT_FALSE(SameOutputs(MapTilted(op), TypeFourResult())) << "the inputs cannot tell type 5 from type 4";
}

// The operator has no table: type 5 maps as type 4, and the next upkeep (the type set to 5 again)
// asks for a table of its coefficient, of `retryBytes` (none when that size is not representable),
// refusing it when it is `refuseFrom` bytes or more. A granted table maps as a fresh one.
void ExpectNoTable(CountingOperator& op, std::size_t retryBytes, std::size_t refuseFrom)
{
  EXPECT_TRUE(SameOutputs(MapTilted(op), TypeFourResult())) << "type 5 without a table is not type 4";
  op.SetType(NormalProjectionMapping);
  {
    const WatchedAllocations watch(refuseFrom);
    op.SetType(AdaptiveMapping);
    if (retryBytes == 0)
      EXPECT_EQ(watch.Requests(), 0) << "an unrepresentable table was asked of the allocator";
    else
    {
      ASSERT_EQ(watch.Requests(), 1) << "the upkeep found a table: the failure did not leave it null";
      EXPECT_EQ(watch.Size(0), retryBytes);
    }
  }
  if (retryBytes != 0 && retryBytes < refuseFrom)
    EXPECT_TRUE(SameOutputs(MapTilted(op), TypeFiveResult(op.GetAdaptiveCoeff())))
      << "the rebuilt table maps differently from a fresh one";
  else
    EXPECT_TRUE(SameOutputs(MapTilted(op), TypeFourResult()));
}

constexpr std::size_t kHuge = std::size_t(1) << 30;  // refused: only the overflowing tables here are that large

struct FailedUpkeep
{
  const char* what;
  int tableBefore;           // coefficient of a table built beforehand (0: none)
  int coefficient;           // the coefficient after the failing call
  std::size_t refuseFrom;    // the watch refuses requests from this size up (kNever: the allocator decides)
  std::size_t requestBytes;  // the request the failing call makes (0: none, the size is not representable)
  void (*call)(CountingOperator&, int coefficient);
};

void SetCoefficient(CountingOperator& op, int coefficient) { op.SetAdaptiveCoeff(coefficient); }
void SetPlacementAgain(CountingOperator& op, int) { op.SetMatrix(Placement()); }

const FailedUpkeep kFailedUpkeeps[] = {
  // 2^41 entries, about 211 TB: more than any allocator gives; the real allocator refuses it.
  {"a table too large to allocate", 0, 1 << 20, kNever, TableBytes(1 << 20), SetCoefficient},
  // 2*E*E = 2^33 wraps to 0 in 32 bits: the request must be for the true size, not a wrapped one.
  {"a count that wraps 32 bits", 0, 65536, kHuge, TableBytes(65536), SetCoefficient},
  // A negative coefficient gives 2*E*E entries as well.
  {"a negative count that wraps 32 bits", 0, -46341, kHuge, TableBytes(46341), SetCoefficient},
  // 2*E*E*96 bytes exceed what a size can hold: no request at all.
  {"INT_MAX, a size beyond size_t", 0, INT_MAX, kHuge, 0, SetCoefficient},
  {"INT_MIN, a size beyond size_t", 0, INT_MIN, kHuge, 0, SetCoefficient},
  // A rebuild that fails releases the old table: the operator is left with none, not the old one.
  {"a new coefficient over a table", 2, 3, 0, TableBytes(3), SetCoefficient},
  {"SetMatrix under type 5 over a table", 2, 2, 0, TableBytes(2), SetPlacementAgain},
};

TEST(AllocationFailure, FailedUpkeepLeavesNoTableAndStillNotifies)
{
  for (const FailedUpkeep& row : kFailedUpkeeps)
  {
    SCOPED_TRACE(row.what);
    CountingOperator op(AdaptiveMapping);
    Configure(op);
    if (row.tableBefore != 0)
      BuildAdaptive(op, row.tableBefore);
    const int notified = op.notifications;
    {
      const WatchedAllocations watch(row.refuseFrom);
      row.call(op, row.coefficient);
      if (row.requestBytes == 0)
        EXPECT_EQ(watch.Requests(), 0) << "an unrepresentable table was asked of the allocator";
      else
        EXPECT_TRUE(watch.OneFailedRequestOf(row.requestBytes));
    }
    EXPECT_EQ(op.notifications - notified, 1);
    EXPECT_EQ(op.lastNotification, XelMaterialChanged);
    EXPECT_EQ(op.GetAdaptiveCoeff(), row.coefficient);
    ExpectNoTable(op, row.requestBytes, kHuge);
  }
}

TEST(AllocationFailure, SetTypeToAdaptiveWithoutTableRetriesAndNotifies)
{
  // A coefficient set under type 4 whose table was refused, then the type set to 5: the upkeep
  // runs again, fails again, and the setter still notifies.
  CountingOperator op(NormalProjectionMapping);
  Configure(op);
  {
    const WatchedAllocations watch(0);
    op.SetAdaptiveCoeff(2);
    ASSERT_TRUE(watch.OneFailedRequestOf(TableBytes(2)));
  }
  const int notified = op.notifications;
  {
    const WatchedAllocations watch(0);
    op.SetType(AdaptiveMapping);
    EXPECT_TRUE(watch.OneFailedRequestOf(TableBytes(2)));
  }
  EXPECT_EQ(op.notifications - notified, 1);
  ExpectNoTable(op, TableBytes(2), kHuge);
}

TEST(AllocationFailure, CopyWhoseTableCannotBeCopiedHasNone)
{
  CountingOperator source;
  BuildAdaptive(source, 2);
  const std::vector<float> sourceResult = MapTilted(source);

  std::unique_ptr<CountingOperator> copy;
  {
    const WatchedAllocations watch(0);
    copy = std::make_unique<CountingOperator>(source);
    EXPECT_TRUE(watch.OneFailedRequestOf(TableBytes(2)));
  }

  EXPECT_EQ(copy->notifications, 0) << "copy construction sends nothing";
  EXPECT_EQ(copy->GetAdaptiveCoeff(), 2);
  EXPECT_TRUE(SameOutputs(MapTilted(source), sourceResult)) << "the source lost its table";
  ExpectNoTable(*copy, TableBytes(2), kHuge);
  EXPECT_TRUE(SameOutputs(MapTilted(*copy), sourceResult));
}

TEST(AllocationFailure, AssignmentWhoseTableCannotBeCopiedFreesTheOldOne)
{
  // Over a target with its own table (which must be released, not kept or leaked) and over one
  // without.
  for (const int targetCoefficient : {3, 0})
  {
    SCOPED_TRACE(targetCoefficient);
    CountingOperator source;
    BuildAdaptive(source, 2);
    const std::vector<float> sourceResult = MapTilted(source);
    CountingOperator target(SphericalMapping);
    if (targetCoefficient != 0)
      BuildAdaptive(target, targetCoefficient);
    const int notified = target.notifications;
    {
      const WatchedAllocations watch(0);
      target = source;
      EXPECT_TRUE(watch.OneFailedRequestOf(TableBytes(2)));
    }
    EXPECT_EQ(target.notifications, notified) << "assignment sends nothing";
    EXPECT_EQ(target.GetType(), AdaptiveMapping);
    EXPECT_EQ(target.GetAdaptiveCoeff(), 2);
    EXPECT_TRUE(SameOutputs(MapTilted(source), sourceResult)) << "the source lost its table";
    ExpectNoTable(target, TableBytes(2), kHuge);
    EXPECT_TRUE(SameOutputs(MapTilted(target), sourceResult));
  }
}

TEST(AllocationFailure, CopyOfAnOperatorWithoutTableAsksForNone)
{
  CountingOperator source(AdaptiveMapping);
  Configure(source);
  {
    const WatchedAllocations watch(0);
    source.SetAdaptiveCoeff(2);
  }
  const WatchedAllocations watch(0);
  CountingOperator copy(source);
  CountingOperator target;
  target = source;
  EXPECT_EQ(watch.Requests(), 0);
  EXPECT_TRUE(SameOutputs(MapTilted(copy), TypeFourResult()));
  EXPECT_TRUE(SameOutputs(MapTilted(target), TypeFourResult()));
}

struct FailedBuild
{
  const char* what;
  int coefficient;
  std::size_t refuseFrom;
  std::size_t requestBytes;  // 0: no request, the size is not representable
};

const FailedBuild kFailedBuilds[] = {
  {"a table too large to allocate", 1 << 20, kNever, TableBytes(1 << 20)},
  {"a count that wraps 32 bits", 65536, kHuge, TableBytes(65536)},
  {"INT_MAX", INT_MAX, kHuge, 0},
  {"INT_MIN", INT_MIN, kHuge, 0},
  {"a small table the allocator refuses", 2, 0, TableBytes(2)},
  {"a negative coefficient the allocator refuses", -2, 0, TableBytes(2)},
};

TEST(AllocationFailure, BuildersGiveNullWhenTheTableCannotBeAllocated)
{
  // The doubles form holds 12 doubles, as many bytes as a transformation, per entry.
  static_assert(sizeof(XelMathTransformation) == 12 * sizeof(double), "the two forms need the same bytes");
  XelMathTransformation placeholder;
  double placeholderCoefficients[12];
  for (const FailedBuild& row : kFailedBuilds)
  {
    SCOPED_TRACE(row.what);
    XelMathTransformation* table = &placeholder;  // overwritten, not released
    double* coefficients = placeholderCoefficients;
    {
      const WatchedAllocations watch(row.refuseFrom);
      ComputeAdaptiveTransformations(row.coefficient, XelMath3x3Matrix(), table);
      ComputeAdaptiveTransformations(row.coefficient, XelMath3x3Matrix(), coefficients);
      if (row.requestBytes == 0)
        EXPECT_EQ(watch.Requests(), 0);
      else
      {
        ASSERT_EQ(watch.Requests(), 2);
        for (int i = 0; i < 2; ++i)
        {
          EXPECT_EQ(watch.Size(i), row.requestBytes) << "request " << i;
          EXPECT_TRUE(watch.Failed(i)) << "request " << i;
        }
      }
    }
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(coefficients, nullptr);
  }
}
}  // namespace
