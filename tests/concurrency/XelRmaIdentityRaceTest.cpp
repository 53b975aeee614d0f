// Threads racing to the first class-identity call of the process: whichever identity operation each
// thread calls first, all of them must end up with the one meta class registered under the class's
// name, and none may see a half-set pointer (ThreadSanitizer reports a plain pointer written by one
// thread and read by another).
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "XelMetaClass.h"
#include "XelRmaTestSupport.h"

namespace
{
constexpr const char* kName = "XelRmaMappingOperator";

struct Seen
{
  XelMetaClass* meta = nullptr;  // what MetaObject() gives after the first call
  const void* first = nullptr;   // what the thread's first identity call returned
  int kind = 0;                  // for IsAKindOf
};

TEST(IdentityRace, ThreadsRacingToTheFirstIdentityCallShareOneMetaClass)
{
  ASSERT_EQ(XelMetaClassRequestCount(kName), 0)
    << "the class was registered before the race began: this test must be the first identity call of its process";

  constexpr int kThreads = 12;
  xelrma_test::CountingOperator op(PlanarMapping);
  std::vector<Seen> seen(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0)
        std::this_thread::yield();
      Seen& mine = seen[t];
      // Every identity operation may be the first; each thread starts with one of them.
      switch (t % 6)
      {
      case 0:
        mine.first = XelRmaMappingOperator::MetaObject();
        break;
      case 1:
        mine.first = op.GetMetaObject();
        break;
      case 2:
        mine.first = XelRmaMappingOperator::ClassName();
        break;
      case 3:
        mine.first = op.IsA();
        break;
      case 4:
        mine.kind = op.IsAKindOf(kName);
        break;
      default:
        mine.first = &XelRmaMappingOperator::ClassId();
        break;
      }
      mine.meta = XelRmaMappingOperator::MetaObject();
    });
  for (std::thread& thread : threads)
    thread.join();

  XelMetaClass* const meta = XelRmaMappingOperator::MetaObject();
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(meta->IsA(), kName);
  EXPECT_EQ(meta->GetBaseMetaClass(), XelMappingOperator::MetaObject());
  for (int t = 0; t < kThreads; ++t)
  {
    SCOPED_TRACE(t);
    EXPECT_EQ(seen[t].meta, meta);
    switch (t % 6)
    {
    case 0:
    case 1:
      EXPECT_EQ(seen[t].first, meta);
      break;
    case 2:
    case 3:
      EXPECT_EQ(seen[t].first, static_cast<const void*>(meta->IsA()));
      break;
    case 4:
      EXPECT_NE(seen[t].kind, 0);
      break;
    default:
      EXPECT_EQ(seen[t].first, &meta->GetClassId());
      break;
    }
  }

  // Each racer registers at most once; once the pointer is set nobody asks the registry again.
  const long requests = XelMetaClassRequestCount(kName);
  EXPECT_GE(requests, 1);
  EXPECT_LE(requests, kThreads);
  EXPECT_NE(op.IsAKindOf("XelMappingOperator"), 0);
  EXPECT_EQ(op.IsAKindOf("XelMathVector"), 0);
  XelRmaMappingOperator::ClassName();
  EXPECT_EQ(XelMetaClassRequestCount(kName), requests);
}
}  // namespace
