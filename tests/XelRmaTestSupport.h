// Checkers shared by the tests: bit-exact float comparison, an operator that counts its
// notifications, and a few builders.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "XelRmaMappingOperator.h"

namespace xelrma_test
{
inline std::uint32_t Bits(float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline std::uint64_t Bits(double value)
{
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Equal bit for bit, except that any NaN equals any NaN: tells +0 from -0.
inline ::testing::AssertionResult SameFloat(float actual, float expected)
{
  if ((std::isnan(actual) && std::isnan(expected)) || Bits(actual) == Bits(expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(actual) << " (0x" << std::hex
                                       << Bits(actual) << "), expected " << ::testing::PrintToString(expected)
                                       << " (0x" << Bits(expected) << ")";
}

inline ::testing::AssertionResult SameDouble(double actual, double expected)
{
  if ((std::isnan(actual) && std::isnan(expected)) || Bits(actual) == Bits(expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(actual) << ", expected "
                                       << ::testing::PrintToString(expected);
}

// The triple at `out` equals (s, t, +0) bit for bit.
inline ::testing::AssertionResult SameTriple(const float* out, float s, float t)
{
  if (!SameFloat(out[0], s) || !SameFloat(out[1], t) || Bits(out[2]) != 0u)
    return ::testing::AssertionFailure() << "got (" << out[0] << ", " << out[1] << ", " << out[2] << "), expected ("
                                         << s << ", " << t << ", +0)";
  return ::testing::AssertionSuccess();
}

// An operator whose notifications are counted. Its destructor is public so that tests can hold it
// by value or in a unique_ptr.
class CountingOperator : public XelRmaMappingOperator
{
public:
  explicit CountingOperator(XelMappingType type = CubicMapping) : XelRmaMappingOperator(type) {}
  CountingOperator(const CountingOperator& source) : XelRmaMappingOperator(source) {}
  CountingOperator& operator=(const CountingOperator& source)
  {
    XelRmaMappingOperator::operator=(source);
    return *this;
  }
  ~CountingOperator() override = default;

  int notifications = 0;
  int lastNotification = 0;

  // Convenience: the vertex-array path into a fresh vector (3 floats per vertex, NaN-filled first).
  std::vector<float> Map(const std::vector<float>& vertices, const std::vector<float>& normals = {},
                         int nbNormals = -1, const std::vector<float>& uvs = {}, int nbUVs = 0) const
  {
    const int count = static_cast<int>(vertices.size() / 3);
    std::vector<float> out(vertices.size(), std::nanf(""));
    ComputeTextureCoordinates(vertices.data(), count, normals.empty() ? nullptr : normals.data(),
                              nbNormals < 0 ? static_cast<int>(normals.size() / 3) : nbNormals,
                              uvs.empty() ? nullptr : uvs.data(), nbUVs, out.data());
    return out;
  }

protected:
  void SendMaterialNotification(XelMaterialNotificationType type) override
  {
    ++notifications;
    lastNotification = static_cast<int>(type);
  }
};

// `count` copies of one normal.
inline std::vector<float> Repeated(float x, float y, float z, int count)
{
  std::vector<float> v;
  for (int i = 0; i < count; ++i)
    v.insert(v.end(), {x, y, z});
  return v;
}
}  // namespace xelrma_test
