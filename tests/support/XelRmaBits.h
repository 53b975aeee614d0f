// Bit-exact comparison of floats and doubles, shared by the tests, the fuzzer and the benchmarks:
// equal bit for bit, so +0 and -0 are told apart, except that any NaN equals any NaN (the sign and
// payload of a NaN are the hardware's business, not the formulas').
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace xelrma_bits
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

inline bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }
inline bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }
}  // namespace xelrma_bits
