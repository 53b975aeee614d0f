// Checkers shared by the tests: bit-exact float comparison, an operator that counts its
// notifications, and a few builders.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "XelRmaBits.h"
#include "XelRmaMappingOperator.h"

namespace xelrma_test
{
using xelrma_bits::Bits;

// Equal bit for bit, except that any NaN equals any NaN: tells +0 from -0 (xelrma_bits::Same, with
// a message that shows the bits).
inline ::testing::AssertionResult SameFloat(float actual, float expected)
{
  if (xelrma_bits::Same(actual, expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(actual) << " (0x" << std::hex
                                       << Bits(actual) << "), expected " << ::testing::PrintToString(expected) << " (0x"
                                       << Bits(expected) << ")";
}

inline ::testing::AssertionResult SameDouble(double actual, double expected)
{
  if (xelrma_bits::Same(actual, expected))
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
  std::vector<float> Map(const std::vector<float>& vertices, const std::vector<float>& normals = {}, int nbNormals = -1,
                         const std::vector<float>& uvs = {}, int nbUVs = 0) const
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

namespace xelrma_test
{
// The values the operator holds for its placement, read back through its outputs: a copy made by
// assignment (which copies held values as stored) maps the origin under the planar type to
// (-offsetS, -offsetT); with translations of 0.5 (offsets 0) it maps (1, 0, 0) to (cos, sin).
struct HeldPlacement
{
  float offsetS, offsetT, sinRotation, cosRotation;
};

inline HeldPlacement ReadHeldPlacement(const XelRmaMappingOperator& op)
{
  CountingOperator probe;
  static_cast<XelRmaMappingOperator&>(probe) = op;
  probe.SetType(PlanarMapping);
  probe.SetMatrix(XelMathTransformation());
  probe.SetUseNormal(0);
  probe.SetFlipS(0);
  probe.SetFlipT(0);
  probe.SetScaleS(1.0f);
  probe.SetScaleT(1.0f);
  HeldPlacement held{};
  const std::vector<float> origin = probe.Map({0.0f, 0.0f, 0.0f});
  // Rotating (0, 0) gives +-0, and 0 - offset is exactly -offset.
  held.offsetS = -origin[0];
  held.offsetT = -origin[1];
  probe.SetTranslationS(0.5f);
  probe.SetTranslationT(0.5f);
  const std::vector<float> unit = probe.Map({1.0f, 0.0f, 0.0f});
  held.cosRotation = unit[0];
  held.sinRotation = unit[1];
  return held;
}

// The texture placement as documented, for end-to-end expectations: flips, then
// s' = cos*s - sin*t and t' = sin*s + cos*t rounded to float, then s'/dS - offsetS rounded once.
inline void DocumentedPlacement(float s, float t, bool flipS, bool flipT, float rotation, float scaleS, float scaleT,
                                float translationS, float translationT, float* out)
{
  if (flipS)
    s = -s;
  if (flipT)
    t = -t;
  const float sine = static_cast<float>(std::sin(double(rotation)));
  const float cosine = static_cast<float>(std::cos(double(rotation)));
  const float rs = static_cast<float>(double(cosine) * s - double(sine) * t);
  const float rt = static_cast<float>(double(sine) * s + double(cosine) * t);
  const float offsetS = static_cast<float>(double(translationS) - 0.5);
  const float offsetT = static_cast<float>(double(translationT) - 0.5);
  out[0] = static_cast<float>(double(rs) / double(scaleS == 0.0f ? 1.0f : scaleS) - double(offsetS));
  out[1] = static_cast<float>(double(rt) / double(scaleT == 0.0f ? 1.0f : scaleT) - double(offsetT));
  out[2] = 0.0f;
}
}  // namespace xelrma_test
