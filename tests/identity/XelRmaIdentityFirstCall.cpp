// Whichever identity operation comes first registers the meta class, and only once: the registry
// counts the requests for the class's name.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "XelRmaMappingOperator.h"

namespace
{
// Takes the first identity call from the environment, checks that it raises the request count for
// the class name from 0 to 1, then repeats all the calls and expects the count to stay at 1. Since
// the count must start at 0, each choice of first call needs a fresh process.
class Operator : public XelRmaMappingOperator
{
public:
  ~Operator() override = default;
};
}  // namespace

TEST(Identity, RegisteredOnceWhateverComesFirst)
{
  const char* first = std::getenv("XELRMA_FIRST_IDENTITY_CALL");
  ASSERT_NE(first, nullptr) << "set XELRMA_FIRST_IDENTITY_CALL";
  const Operator op;
  // Every entry returns a pointer, so one non-null check fits them all; IsAKindOf yields null for
  // false.
  const std::map<std::string, std::function<const void*()>> calls = {
    {"MetaObject", [] { return static_cast<const void*>(XelRmaMappingOperator::MetaObject()); }},
    {"GetMetaObject", [&] { return static_cast<const void*>(op.GetMetaObject()); }},
    {"ClassName", [] { return static_cast<const void*>(XelRmaMappingOperator::ClassName()); }},
    {"IsA", [&] { return static_cast<const void*>(op.IsA()); }},
    {"IsAKindOf", [&] { return op.IsAKindOf("XelMappingOperator") ? static_cast<const void*>(&op) : nullptr; }},
    {"ClassId", [] { return static_cast<const void*>(&XelRmaMappingOperator::ClassId()); }},
  };
  ASSERT_EQ(calls.count(first), 1u) << first;
  // Constructing op and building the table must not have requested the class already.
  EXPECT_EQ(XelMetaClassRequestCount("XelRmaMappingOperator"), 0);
  EXPECT_NE(calls.at(first)(), nullptr);
  EXPECT_EQ(XelMetaClassRequestCount("XelRmaMappingOperator"), 1);
  // Round one also reaches the five calls not chosen as first.
  for (int round = 0; round < 3; ++round)
    for (const auto& call : calls)
      EXPECT_NE(call.second(), nullptr) << call.first;
  EXPECT_EQ(XelMetaClassRequestCount("XelRmaMappingOperator"), 1);
  EXPECT_STREQ(XelRmaMappingOperator::ClassName(), "XelRmaMappingOperator");
}
