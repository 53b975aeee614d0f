// The library's compiled loops against its plain ones, bit for bit: every vector vertex loop this
// machine runs against the plain vertex loop, and the batched mesh path (frames built one by one,
// four and eight at a time) against the per-set reference (and, on x86, the AVX-512 loops' source
// compiled on portable intrinsics, so that they are checked where the processor lacks AVX-512), on
// thousands of random jobs, operators and meshes, their parameters and inputs drawn with a large
// share of special values (signed zeros, infinities, NaN, subnormals, huge values, powers of two,
// float midpoints). The loops run through the library's own entry points (XelRmaLoopChoice.h), not
// copies compiled into this test. Any difference in any output float (NaN equal to NaN, +0 told
// from -0) fails.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "XelRmaCorrectlyRounded.h"
#include "XelRmaLoopChoice.h"
#include "XelRmaNormalSum.h"
#include "XelRmaPreparedCall.h"
#if XELRMA_TEST_AVX512_EMULATION
#include "XelRmaAvx512Emulation.h"
#endif
#include "XelRmaTestSupport.h"
#include "XelRmaVertexMappingAvx2.h"
#include "XelRmaVertexMappingAvx512.h"
#include "XelRmaVertexRules.h"

namespace
{
using xelrma::detail::VertexLoop;
using xelrma::detail::vertex::VertexArrays;
using xelrma::detail::vertex::VertexJob;
using xelrma_test::SameDouble;
using xelrma_test::SameFloat;

// Floats that sit on the edges of the formulas: zeros, infinities, NaN, the subnormal range, the
// overflow range, powers of two (exact reciprocals), +-1 (the shortcuts), and values whose sums
// land on float midpoints (1 + 2^-24, 2^-24, 3 * 2^-25).
const float specialFloats[] = {0.0f,
                               -0.0f,
                               INFINITY,
                               -INFINITY,
                               NAN,
                               -NAN,
                               1.0f,
                               -1.0f,
                               0.5f,
                               2.0f,
                               -4.0f,
                               0x1p-130f,
                               -0x1p-149f,
                               0x1.8p-148f,
                               FLT_MIN,
                               -FLT_MIN,
                               0x1.fffffcp-127f,
                               FLT_MAX,
                               -FLT_MAX,
                               0x1p100f,
                               1e30f,
                               -3e-39f,
                               0x1.000002p0f,
                               0x1p-24f,
                               -0x1p-24f,
                               0x1.8p-24f,
                               0x1.8p-25f,
                               16777218.0f,
                               65535.0f,
                               0.1f,
                               -0.75f};

// A vector vertex loop to compare with the plain one: the library's own, through its test entry
// point, or the emulated copy of its AVX-512 loop.
struct VectorLoop
{
  std::string name;
  std::function<void(const VertexJob&, const VertexArrays&)> map;
};

void MapWith(VertexLoop loop, const VertexJob& job, const VertexArrays& arrays)
{
  ASSERT_TRUE(xelrma::detail::MapVerticesWith(loop, job, arrays));
}

// The vector loops that this machine runs: the library's AVX2 and AVX-512 loops where the
// processor has them, and the emulated AVX-512 copy everywhere on x86.
std::vector<VectorLoop> VectorLoops()
{
  std::vector<VectorLoop> loops;
  const auto library = [&loops](VertexLoop loop, const char* name) {
    if (xelrma::detail::LoopRunsHere(loop))
      loops.push_back({name, [loop](const VertexJob& job, const VertexArrays& arrays) { MapWith(loop, job, arrays); }});
  };
  library(VertexLoop::Avx2, "avx2");
  library(VertexLoop::Avx512, "avx512");
#if XELRMA_TEST_AVX512_EMULATION
  loops.push_back({"emulated avx512", xelrma_test::MapVerticesEmulatedAvx512});
#endif
  return loops;
}

class Draw
{
public:
  explicit Draw(unsigned seed) : _Rng(seed) {}

  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_Rng); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(_Rng) < p; }
  float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(_Rng); }

  // A signed zero one time in ten (the sign of a zero survives some paths and not others), another
  // special value one time in four, else a float of random sign, exponent and mantissa.
  float Float()
  {
    if (Chance(0.1))
      return Chance(0.5) ? 0.0f : -0.0f;
    if (Chance(0.25))
      return specialFloats[Int(0, static_cast<int>(sizeof specialFloats / sizeof specialFloats[0]) - 1)];
    const float mantissa = std::uniform_real_distribution<float>(1.0f, 2.0f)(_Rng);
    const float value = std::ldexp(mantissa, Int(-30, 30));
    return Chance(0.5) ? -value : value;
  }

  // Mostly ordinary values of moderate size, sometimes special ones.
  float Ordinary()
  {
    if (Chance(0.1))
      return Float();
    return std::uniform_real_distribution<float>(-100.0f, 100.0f)(_Rng);
  }

  double Coefficient()
  {
    switch (Int(0, 5))
    {
    case 0:
      return double(Float());
    case 1:
    case 2:
      return Chance(0.5) ? 0.0 : -0.0;
    case 3:
      return Chance(0.5) ? 1.0 : -1.0;
    default:
      return std::uniform_real_distribution<double>(-3.0, 3.0)(_Rng);
    }
  }

  XelMath3x3Matrix Matrix()
  {
    XelMath3x3Matrix m;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        m.SetCoef(r, c, Coefficient());
    return m;
  }

  XelMathTransformation Transformation()
  {
    return XelMathTransformation(Matrix(), XelMathVector(Coefficient(), Coefficient(), Coefficient()));
  }

  std::vector<float> Floats(size_t count, bool ordinary)
  {
    std::vector<float> v(count);
    for (float& f : v)
      f = ordinary ? Ordinary() : Float();
    return v;
  }

private:
  std::mt19937 _Rng;
};

// The placement constants: as an operator holds them (from a rotation and translations), or any
// floats at all, divisors of every kind included.
XelRmaTexturePlacement RandomPlacement(Draw& draw)
{
  XelRmaTexturePlacement p{};
  p.flipS = draw.Chance(0.5) ? 1 : 0;
  p.flipT = draw.Chance(0.5) ? 1 : 0;
  switch (draw.Int(0, 3))
  {
  case 0:  // the default rotation
    p.cosRotation = 1.0f;
    p.sinRotation = 0.0f;
    break;
  case 1:  // a rotation an operator could hold
  {
    const float r = draw.Float();
    p.cosRotation = static_cast<float>(std::cos(double(r)));
    p.sinRotation = static_cast<float>(std::sin(double(r)));
    break;
  }
  case 2:  // the float rotation's other cases: cos = -1, sin = -0
    p.cosRotation = draw.Chance(0.5) ? -1.0f : 1.0f;
    p.sinRotation = draw.Chance(0.5) ? -0.0f : 0.0f;
    break;
  default:
    p.cosRotation = draw.Float();
    p.sinRotation = draw.Float();
    break;
  }
  const auto divisor = [&draw]() {
    switch (draw.Int(0, 3))
    {
    case 0:
      return 1.0f;
    case 1:
      return draw.Chance(0.5) ? -1.0f : std::ldexp(1.0f, draw.Int(-149, 127));
    default:
      return draw.Float();
    }
  };
  p.divisorS = divisor();
  p.divisorT = divisor();
  const auto offset = [&draw]() {
    switch (draw.Int(0, 4))
    {
    case 0:
      return -0.5f;  // translation 0
    case 1:
      return draw.Chance(0.5) ? 0.0f : -0.0f;  // keeps the sign of a zero
    default:
      return draw.Float();
    }
  };
  p.offsetS = offset();
  p.offsetT = offset();
  return p;
}

// The inputs of one call.
struct Call
{
  std::vector<float> vertices, normals, uvs;
  int nbVertices = 0, nbNormals = 0;

  VertexArrays Arrays(float* out) const
  {
    return VertexArrays{vertices.data(), nbVertices, normals.data(), nbNormals, uvs.data(), out};
  }
};

Call RandomCall(Draw& draw)
{
  Call call;
  call.nbVertices = draw.Chance(0.1) ? draw.Int(60, 130) : draw.Int(0, 13);
  const bool ordinary = draw.Chance(0.5);
  call.vertices = draw.Floats(3 * static_cast<size_t>(call.nbVertices), ordinary);
  call.nbNormals = draw.Chance(0.3) ? 1 : call.nbVertices;
  call.normals = draw.Floats(3 * static_cast<size_t>(std::max(1, call.nbNormals)), ordinary);
  call.uvs = draw.Floats(2 * static_cast<size_t>(call.nbVertices), ordinary);
  return call;
}

std::string Describe(const VertexJob& job, const Call& call, int i)
{
  const auto text = [](float f) { return ::testing::PrintToString(f); };
  std::string d = "type " + std::to_string(job.type) + ", vertex " + std::to_string(i) + " of " +
                  std::to_string(call.nbVertices) + ", placement flips " + std::to_string(job.placement.flipS) + "/" +
                  std::to_string(job.placement.flipT) + " cos " + text(job.placement.cosRotation) + " sin " +
                  text(job.placement.sinRotation) + " divisors " + text(job.placement.divisorS) + "/" +
                  text(job.placement.divisorT) + " offsets " + text(job.placement.offsetS) + "/" +
                  text(job.placement.offsetT);
  if (3 * i + 2 < static_cast<int>(call.vertices.size()))
    d += ", vertex (" + text(call.vertices[3 * i]) + ", " + text(call.vertices[3 * i + 1]) + ", " +
         text(call.vertices[3 * i + 2]) + ")";
  return d;
}

// Every triple of `actual` equals that of `expected`; the first difference is reported.
::testing::AssertionResult SameOutput(const std::vector<float>& actual, const std::vector<float>& expected,
                                      const VertexJob& job, const Call& call)
{
  for (size_t k = 0; k < expected.size(); ++k)
  {
    const ::testing::AssertionResult same = SameFloat(actual[k], expected[k]);
    if (!same)
      return ::testing::AssertionFailure()
             << same.message() << " at component " << k % 3 << " of " << Describe(job, call, static_cast<int>(k / 3));
  }
  return ::testing::AssertionSuccess();
}

// `loop` maps the call as the plain loop does, every triple written (its output starts as -7).
::testing::AssertionResult LoopGivesThePlainBits(const VectorLoop& loop, const VertexJob& job, const Call& call)
{
  std::vector<float> plain(3 * static_cast<size_t>(call.nbVertices)), vector(plain.size(), -7.0f);
  MapWith(VertexLoop::Plain, job, call.Arrays(plain.data()));
  loop.map(job, call.Arrays(vector.data()));
  return SameOutput(vector, plain, job, call);
}

VertexJob RandomJob(Draw& draw)
{
  static const XelMappingType types[] = {PlanarMapping,       SphericalMapping,        CylindricalMapping,
                                         CubicMapping,        NormalProjectionMapping, AdaptiveMapping,
                                         SignedPlanarMapping, ExplicitUVMapping,       OpenCylindricalMapping};
  VertexJob job{types[draw.Int(0, 8)], RandomPlacement(draw), draw.Transformation(),
                XelMath3x3Matrix(),    draw.Chance(0.5),      draw.Chance(0.5),
                draw.Chance(0.8),      draw.Transformation(), XelMathTransformation()};
  job.mappingMatrix = job.mappingTransfo.Linear();
  // The projections' scaling: by a size factor about the origin (its translation is NaN for an
  // infinite or NaN factor), or any transformation.
  const float factor = draw.Chance(0.5) ? 1.0f : draw.Float();
  job.scaling = draw.Chance(0.7) ? XelMathTransformation(XelMathPoint(0.0, 0.0, 0.0), double(factor))
                                 : draw.Transformation();
  return job;
}

TEST(VertexLoops, VectorLoopGivesThePlainLoopsBits)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop: the library runs the plain loop only";
  for (const VectorLoop& loop : VectorLoops())
  {
    Draw draw(20261222u);
    for (int trial = 0; trial < 6000; ++trial)
    {
      const Call call = RandomCall(draw);
      const VertexJob job = RandomJob(draw);
      std::vector<float> plain(3 * static_cast<size_t>(call.nbVertices), 7.0f);
      std::vector<float> vector(plain.size(), -7.0f);
      MapWith(VertexLoop::Plain, job, call.Arrays(plain.data()));
      loop.map(job, call.Arrays(vector.data()));
      ASSERT_TRUE(SameOutput(vector, plain, job, call)) << loop.name << ", trial " << trial;
      // In place on the vertices: every block is read before it is written, so the bits are the
      // same as into an array of its own.
      Call inPlace = call;
      loop.map(job, inPlace.Arrays(inPlace.vertices.data()));
      ASSERT_TRUE(SameOutput(inPlace.vertices, plain, job, call)) << loop.name << " in place, trial " << trial;
    }
  }
}

// The raw pairs where a wrong shortcut of the placement shows: a rotated value of -0 with t of
// either sign, infinite t (0 * t is NaN), sums that land on a float midpoint (ties to even), results
// in the subnormal and overflow ranges.
const float kShortcutPairs[][2] = {
  {-0.0f, 0.0f},
  {-0.0f, -0.0f},
  {0.0f, -0.0f},
  {1.0f, INFINITY},
  {-2.0f, -INFINITY},
  {NAN, 1.0f},
  {1.0f, 0x1p-24f},
  {0x1.000002p0f, -0x1p-24f},
  {0x1p-149f, -0.0f},
  {0x1.fffffep127f, 1.0f},
  {-FLT_MAX, -FLT_MAX},
  {0x1.8p-25f, 0x1p-24f},
  {16777216.0f, 0.5f},
  {16777218.0f, 1.5f},
  {0x1p-126f, 0x1.8p-148f},
  {3.0f, -3.0f},
};

// The job of `type` with `placement` and the gizmo `transformation` (its matrix left to the caller;
// the explicit-UV type's raw pairs are the UV pairs, straight into the placement).
VertexJob JobOf(XelMappingType type, const XelRmaTexturePlacement& placement,
                const XelMathTransformation& transformation = XelMathTransformation())
{
  return VertexJob{type,  placement, transformation,          XelMath3x3Matrix(),     false,
                   false, true,      XelMathTransformation(), XelMathTransformation()};
}

// Calls visit(placement) for every rotation, every divisor of s with each of t (the two scale steps
// chosen apart), every offset of s (t's the opposite) and the four flips, until a fatal failure.
template <std::size_t R, std::size_t D, std::size_t O, typename Visit>
void ForEachPlacement(const float (&rotations)[R][2], const float (&divisors)[D], const float (&offsets)[O],
                      const Visit& visit)
{
  for (const auto& rotation : rotations)
    for (const float divisorS : divisors)
      for (const float divisorT : divisors)
        for (const float offset : offsets)
          for (int flips = 0; flips < 4 && !::testing::Test::HasFatalFailure(); ++flips)
            visit(XelRmaTexturePlacement{static_cast<unsigned char>(flips & 1), static_cast<unsigned char>(flips >> 1),
                                         rotation[0], rotation[1], divisorS, divisorT, offset, -offset});
}

// The placement shortcuts on the inputs where a wrong shortcut shows: a rotated value of -0 with t
// of either sign, infinite t (0 * t is NaN), sums that land on a float midpoint (ties to even),
// results in the subnormal and overflow ranges, divisors that are powers of two down to 2^-149.
TEST(VertexLoops, PlacementShortcutsKeepEveryRounding)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop";
  const auto& pairs = kShortcutPairs;
  const float divisors[] = {1.0f, -1.0f, 2.0f, 0.5f, 0x1p-149f, 0x1p127f, 0.75f, 3.0f, INFINITY, NAN, 0.0f, -0.0f};
  const float offsets[] = {-0.5f, 0.0f, -0.0f, 0x1p-24f, -0x1p-25f, FLT_MAX, 0x1p-149f, INFINITY};
  const float rotations[][2] = {{1.0f, 0.0f}, {1.0f, -0.0f}, {-1.0f, 0.0f}, {-1.0f, -0.0f}, {0.8f, 0.6f}};
  // Explicit UV pairs carry the raw pairs straight into the placement.
  Call call;
  call.nbVertices = static_cast<int>(sizeof pairs / sizeof pairs[0]);
  call.nbNormals = 1;
  call.normals = std::vector<float>{0.0f, 0.0f, 1.0f};
  call.vertices.assign(3 * static_cast<size_t>(call.nbVertices), 0.0f);
  for (const auto& pair : pairs)
    call.uvs.insert(call.uvs.end(), {pair[0], pair[1]});
  for (const VectorLoop& loop : VectorLoops())
    ForEachPlacement(rotations, divisors, offsets, [&](const XelRmaTexturePlacement& placement) {
      const VertexJob job = JobOf(ExplicitUVMapping, placement);
      ASSERT_TRUE(LoopGivesThePlainBits(loop, job, call)) << loop.name;
    });
}

// The sides that the cubic and cylindrical types choose by the normal (XelRmaPreparedCall::Sides)
// on every vector loop: the plain rule's sides, for normals with NaN or infinite components, signed
// zeros, and ties between two or three magnitudes (the earlier face wins), under random mapping
// matrices and ones that keep the ties exact; the other types' zeros.
TEST(VertexLoops, SidesOfNormalsGiveThePlainSides)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop";
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, NAN, INFINITY, -INFINITY, 0x1p-149f};
  const int kinds = sizeof special / sizeof special[0];
  Draw draw(20270102u);
  std::vector<float> normals;
  for (int a = 0; a < kinds; ++a)
    for (int b = 0; b < kinds; ++b)
      for (int c = 0; c < kinds; ++c)
        normals.insert(normals.end(), {special[a], special[b], special[c]});
  for (int k = 0; k < 3 * 500; ++k)
    normals.push_back(draw.Float());
  const int count = static_cast<int>(normals.size() / 3) - 1;  // a rest after the whole blocks
  const XelMappingType types[] = {CubicMapping, CylindricalMapping, PlanarMapping};
  const VertexLoop loops[] = {VertexLoop::Avx2, VertexLoop::Avx512};
  for (int trial = 0; trial < 40; ++trial)
    for (XelMappingType type : types)
    {
      VertexJob job = JobOf(type, XelRmaTexturePlacement{0, 0, 1.0f, 0.0f, 1.0f, 1.0f, -0.5f, -0.5f},
                            trial < 2 ? XelMathTransformation() : draw.Transformation());
      job.mappingMatrix = job.mappingTransfo.Linear();
      if (trial == 1)  // a turn by a quarter about z, then a mirror: the magnitudes' ties stay exact
        job.mappingMatrix = XelMath3x3Matrix(0, -1, 0, 1, 0, 0, 0, 0, -1);
      std::vector<unsigned char> plain(count + 1, 99);
      ASSERT_TRUE(xelrma::detail::SidesOfNormalsWith(VertexLoop::Plain, job, normals.data(), count, plain.data()));
      ASSERT_EQ(plain[count], 99);
      for (VertexLoop loop : loops)
      {
        std::vector<unsigned char> sides(count + 1, 77);
        if (!xelrma::detail::SidesOfNormalsWith(loop, job, normals.data(), count, sides.data()))
          continue;
        ASSERT_EQ(sides[count], 77) << "written past the count";
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(sides[i], plain[i]) << "loop " << int(loop) << ", type " << int(type) << ", trial " << trial
                                        << ", normal " << i;
      }
    }
}

// The prepared call's placement of kept raw pairs (XelRmaPreparedCall::Place) on every vector
// loop: the plain placement's bits for the pairs and placements where a wrong shortcut shows, in
// calls with whole blocks and a rest, into an array of their own and in place, and in a call of
// several chunks. The raw triples' third floats are not read.
TEST(VertexLoops, PlacedRawTriplesGiveThePlainBits)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop";
  // The shortcut pairs and the use-normal marker.
  std::vector<std::array<float, 2>> pairs;
  for (const auto& pair : kShortcutPairs)
    pairs.push_back({pair[0], pair[1]});
  pairs.push_back({kXelRmaUseNormalMarker, kXelRmaUseNormalMarker});
  const auto rawOf = [&](int count) {
    std::vector<float> raw;
    for (int k = 0; k < count; ++k)
      raw.insert(raw.end(), {pairs[k % pairs.size()][0], pairs[k % pairs.size()][1], float(k)});
    return raw;
  };
  const float divisors[] = {1.0f, -1.0f, 2.0f, 0.5f, 0x1p-149f, 0x1p127f, 0.75f, 3.0f, INFINITY, NAN, 0.0f};
  const float offsets[] = {-0.5f, 0.0f, -0.0f, 0x1p-24f, FLT_MAX, INFINITY};
  const float rotations[][2] = {{1.0f, 0.0f}, {1.0f, -0.0f}, {-1.0f, 0.0f}, {0.8f, 0.6f}};
  const VertexLoop loops[] = {VertexLoop::Avx2, VertexLoop::Avx512};
  const auto check = [&](const XelRmaTexturePlacement& placement, int count) {
    const VertexJob job = JobOf(ExplicitUVMapping, placement);
    const std::vector<float> raw = rawOf(count);
    std::vector<float> plain(raw.size(), 7.0f);
    if (!xelrma::detail::PlaceRawTriplesWith(VertexLoop::Plain, job, raw.data(), count, plain.data()))
      return ::testing::AssertionFailure() << "the plain loop does not run";
    for (VertexLoop loop : loops)
    {
      std::vector<float> apart(raw.size(), -7.0f), inPlace = raw;
      if (!xelrma::detail::PlaceRawTriplesWith(loop, job, raw.data(), count, apart.data()))
        continue;
      xelrma::detail::PlaceRawTriplesWith(loop, job, inPlace.data(), count, inPlace.data());
      for (std::size_t k = 0; k < raw.size(); ++k)
        if (!SameFloat(apart[k], plain[k]) || !SameFloat(inPlace[k], plain[k]))
          return ::testing::AssertionFailure() << "loop " << int(loop) << ", float " << k << " of " << count;
    }
    return ::testing::AssertionSuccess();
  };
  ForEachPlacement(rotations, divisors, offsets,
                   [&](const XelRmaTexturePlacement& placement) { ASSERT_TRUE(check(placement, 3 * 16 + 5)); });
  // Several chunks of 256, with the default placement (placed in the pairs' pass) and another.
  ASSERT_TRUE(check({0, 0, 1.0f, 0.0f, 1.0f, 1.0f, -0.5f, -0.5f}, 3 * 256 + 11));
  ASSERT_TRUE(check({1, 0, 0.8f, 0.6f, 3.0f, 0.75f, 0.25f, -1.0f}, 3 * 256 + 11));
}

// Calls of several chunks (the vector loops map 256 vertices at a time, the curved types in passes
// over a buffer of the chunk), the last one partial or whole, for every type with the default
// placement and with another one, into an array of their own and in place on the vertices.
TEST(VertexLoops, CallsOfSeveralChunksGiveThePlainLoopsBits)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop";
  const XelRmaTexturePlacement placements[] = {{0, 0, 1.0f, 0.0f, 1.0f, 1.0f, -0.5f, 0.25f},
                                               {1, 0, 0.8f, 0.6f, 2.0f, 0.75f, 0.25f, -1.0f}};
  Draw draw(256u);
  for (const VectorLoop& loop : VectorLoops())
    for (const int count : {255, 256, 257, 512, 777})
      for (int type = PlanarMapping; type <= OpenCylindricalMapping; ++type)
        for (const XelRmaTexturePlacement& placement : placements)
        {
          Call call;
          call.nbVertices = count;
          call.vertices = draw.Floats(3 * static_cast<size_t>(count), true);
          call.nbNormals = count;
          call.normals = draw.Floats(3 * static_cast<size_t>(count), true);
          call.uvs = draw.Floats(2 * static_cast<size_t>(count), true);
          VertexJob job = RandomJob(draw);
          job.type = static_cast<XelMappingType>(type);
          job.placement = placement;
          ASSERT_TRUE(LoopGivesThePlainBits(loop, job, call)) << loop.name << ", " << count << " vertices";
          std::vector<float> plain(3 * static_cast<size_t>(count));
          MapWith(VertexLoop::Plain, job, call.Arrays(plain.data()));
          loop.map(job, call.Arrays(call.vertices.data()));
          ASSERT_TRUE(SameOutput(call.vertices, plain, job, call)) << loop.name << " in place, " << count;
        }
}

// The sides the normal-reading types choose, on every normal whose components are drawn from
// signed zeros, equal and unequal magnitudes of either sign, the largest float and NaN: every tie
// between two or three components, every zero, every sign, no face at all. The mapping is the
// identity, so the loops compare exactly these normals.
TEST(VertexLoops, NormalTiesChooseThePlainLoopsSides)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop";
  const float components[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, -3.0f, FLT_MAX, -FLT_MAX, NAN};
  Call call;
  for (const float x : components)
    for (const float y : components)
      for (const float z : components)
      {
        const float k = static_cast<float>(call.nbVertices++);
        call.normals.insert(call.normals.end(), {x, y, z});
        call.vertices.insert(call.vertices.end(), {0.5f * k - 100.0f, 7.0f - 0.25f * k, 0.125f * k - 3.0f});
      }
  call.nbNormals = call.nbVertices;
  call.uvs.assign(2 * static_cast<size_t>(call.nbVertices), 0.0f);
  const XelRmaTexturePlacement placements[] = {{0, 0, 1.0f, 0.0f, 1.0f, 1.0f, -0.5f, -0.5f},
                                               {1, 0, 0.8f, 0.6f, 2.0f, 0.75f, 0.25f, -1.0f}};
  for (const VectorLoop& loop : VectorLoops())
    for (const XelMappingType type : {CubicMapping, CylindricalMapping, PlanarMapping})
      for (const XelRmaTexturePlacement& placement : placements)
      {
        const VertexJob job{type,  placement, XelMathTransformation(), XelMath3x3Matrix(),     true,
                            false, false,     XelMathTransformation(), XelMathTransformation()};
        ASSERT_TRUE(LoopGivesThePlainBits(loop, job, call)) << loop.name;
      }
}

// A divisor whose reciprocal is not exact must divide: x * (1/d) is one double ulp away from x / d
// for about a third of all x, and an offset equal to the nearest float of the quotient moves that
// ulp up to where the final rounding to float sees it.
TEST(VertexLoops, InexactReciprocalsStayDivisions)
{
  if (VectorLoops().empty())
    GTEST_SKIP() << "this processor runs no vector loop";
  Draw draw(314u);
  for (int trial = 0; trial < 3000; ++trial)
    for (const VectorLoop& loop : VectorLoops())
    {
      const float x = draw.Uniform(1.0f, 2.0f), divisor = draw.Uniform(0.1f, 10.0f);
      const float quotient = static_cast<float>(double(x) / double(divisor));
      const XelRmaTexturePlacement placement{0, 0, 1.0f, 0.0f, divisor, divisor, quotient, quotient};
      const VertexJob job = JobOf(ExplicitUVMapping, placement);
      Call call;
      call.nbVertices = 8;  // a whole block at every width
      call.nbNormals = 1;
      call.normals = std::vector<float>{0.0f, 0.0f, 1.0f};
      call.vertices.assign(24, 0.0f);
      call.uvs.assign(16, x);
      ASSERT_TRUE(LoopGivesThePlainBits(loop, job, call)) << loop.name << ": x " << x << ", divisor " << divisor;
    }
}

// The vector arctangent of one width: `lanes` lanes through the approximation and through its
// float rounding.
struct VectorArctangent
{
  std::string name;
  int lanes;
  std::function<void(const float*, const float*, double*, float*)> run;
};

#if XELRMA_HAS_AVX2_LOOP
__attribute__((target("avx2"))) void Avx2Arctangent(const float* ys, const float* xs, double* approximations,
                                                    float* floats)
{
  const __m128 y = _mm_loadu_ps(ys), x = _mm_loadu_ps(xs);
  _mm256_storeu_pd(approximations, xelrma::detail::vertex::avx2::ApproximateArctangent(y, x));
  _mm_storeu_ps(floats, xelrma::detail::vertex::avx2::ArctangentToFloat(y, x));
}
#endif
#if XELRMA_HAS_AVX512_LOOP
__attribute__((target("avx512f,avx512vl"))) void Avx512Arctangent(const float* ys, const float* xs,
                                                                  double* approximations, float* floats)
{
  const __m256 y = _mm256_loadu_ps(ys), x = _mm256_loadu_ps(xs);
  _mm512_storeu_pd(approximations, xelrma::detail::vertex::avx512::ApproximateArctangent(y, x));
  _mm256_storeu_ps(floats, xelrma::detail::vertex::avx512::ArctangentToFloat(y, x));
}
#endif

// The vector arctangents this machine runs.
std::vector<VectorArctangent> VectorArctangents()
{
  std::vector<VectorArctangent> arctangents;
#if XELRMA_HAS_AVX2_LOOP
  if (xelrma::detail::LoopRunsHere(VertexLoop::Avx2))
    arctangents.push_back({"avx2", 4, Avx2Arctangent});
#endif
#if XELRMA_HAS_AVX512_LOOP
  if (xelrma::detail::LoopRunsHere(VertexLoop::Avx512))
    arctangents.push_back({"avx512", 8, Avx512Arctangent});
#endif
#if XELRMA_TEST_AVX512_EMULATION
  arctangents.push_back({"emulated avx512", 8, xelrma_test::EmulatedAvx512Arctangent});
#endif
  return arctangents;
}

// The vector arctangent of every width against the 128-bit reference: the double approximation
// within the error bound derived with it (9.78 units of 2^-53 of the true value, 12 allowed here),
// and the float exactly the correctly rounded one, on ratios from 2^-40 to 2^40, around the table's
// sixteenths (where 16z rounds one way or the other, halfway cases included), around the octant
// boundaries |y| = |x| and in every quadrant.
TEST(VertexLoops, ArctangentWithinItsBoundOfTheTrueValue)
{
  if (VectorArctangents().empty())
    GTEST_SKIP() << "this machine runs no vector arctangent";
  for (const VectorArctangent& arctangent : VectorArctangents())
  {
    Draw draw(2718u);
    double worst = 0.0;
    for (int trial = 0; trial < 50000; ++trial)
    {
      float ys[8], xs[8], floats[8];
      double approximations[8];
      for (int lane = 0; lane < arctangent.lanes; ++lane)
      {
        const float x = draw.Chance(0.5) ? draw.Uniform(-4.0f, 4.0f)
                                         : std::ldexp(draw.Uniform(-1.0f, 1.0f), draw.Int(-20, 20));
        float y = std::ldexp(draw.Uniform(-1.0f, 1.0f), draw.Int(-20, 20));
        if (draw.Chance(0.2))  // next to the octant boundary
          y = std::nextafter(x, draw.Chance(0.5) ? 0.0f : 8.0f) * (draw.Chance(0.5) ? -1.0f : 1.0f);
        else if (draw.Chance(0.3))  // a ratio next to a sixteenth or a thirty-second
          y = static_cast<float>(x * (draw.Int(0, 32) / 32.0) * (1.0 + draw.Uniform(-1e-6f, 1e-6f))) *
              (draw.Chance(0.5) ? -1.0f : 1.0f);
        else if (draw.Chance(0.1))  // a ratio of exactly an odd thirty-second: 16z halfway between integers
          y = x * static_cast<float>(2 * draw.Int(0, 15) + 1) / 32.0f;
        xs[lane] = x == 0.0f ? 1.0f : x;
        ys[lane] = y == 0.0f ? -1.0f : y;
      }
      arctangent.run(ys, xs, approximations, floats);
      for (int lane = 0; lane < arctangent.lanes; ++lane)
      {
        double reference = 0.0;
        if (!XelArctangent2Checked(ys[lane], xs[lane], reference))
          continue;  // no 128-bit evaluation in this build, or a value it cannot settle
        const double error = std::fabs(approximations[lane] - reference) / std::fabs(reference);
        worst = std::max(worst, error);
        ASSERT_LE(error, 12.0 * 0x1p-53) << arctangent.name << ": atan2(" << ys[lane] << ", " << xs[lane] << ")";
        ASSERT_TRUE(SameFloat(floats[lane], static_cast<float>(reference)))
          << arctangent.name << ": atan2(" << ys[lane] << ", " << xs[lane] << ")";
      }
    }
    RecordProperty("worst_relative_error_in_units_of_2^-53_" + arctangent.name, std::to_string(worst / 0x1p-53));
    // Zeros, infinities and NaN take the correctly rounded scalar arctangent, signs of zeros
    // included; results below the normal floats (a subnormal float, or zero) as well. Each special
    // pair sits in the last lane, beside ordinary ones.
    const float specials[][2] = {{0.0f, -1.0f},        {-0.0f, -1.0f},        {-0.0f, 0.0f},      {0.0f, -0.0f},
                                 {1.0f, 0.0f},         {INFINITY, -INFINITY}, {-INFINITY, 2.0f},  {3.0f, INFINITY},
                                 {NAN, 1.0f},          {1.0f, NAN},           {0x1p-149f, 3e38f}, {-0x1p-130f, 0x1p10f},
                                 {0x1p-100f, 0x1p27f}, {5.0f, -0.0f}};
    for (const auto& special : specials)
    {
      float ys[8] = {1.0f, 2.0f, -3.0f, 0.25f, -7.0f, 1e-3f, 5.0f, 6.0f},
            xs[8] = {1.0f, -1.0f, 0.5f, 4.0f, -2.0f, 3.0f, -1e3f, 1.0f};
      const int last = arctangent.lanes - 1;
      ys[last] = special[0];
      xs[last] = special[1];
      double approximations[8];
      float floats[8];
      arctangent.run(ys, xs, approximations, floats);
      ASSERT_TRUE(SameFloat(floats[last], xelrma::detail::rounding::ArctangentToFloat(special[0], special[1])))
        << arctangent.name << ": atan2(" << special[0] << ", " << special[1] << ")";
    }
  }
}

#if XELRMA_HAS_AVX2_LOOP || XELRMA_HAS_AVX512_LOOP
// The vector arctangent's table, written out in its header, holds the correctly rounded atan(k/16).
TEST(VertexLoops, ArctangentTableIsCorrectlyRounded)
{
  const double* tables[] = {
#if XELRMA_HAS_AVX2_LOOP
    xelrma::detail::vertex::avx2::kArctangentOfSixteenths,
#endif
#if XELRMA_HAS_AVX512_LOOP
    xelrma::detail::vertex::avx512::kArctangentOfSixteenths,
#endif
  };
  for (const double* table : tables)
    for (int k = 0; k <= 16; ++k)
      EXPECT_TRUE(SameDouble(table[k], xelrma::detail::rounding::Arctangent(k, 16.0))) << "atan(" << k << "/16)";
}
#endif

// The instruction set the library reports is that of the widest loop it runs here, which the
// operator and the prepared calls take; a build without vector loops reports "plain".
TEST(VertexLoops, InstructionSetNamesTheWidestLoopThatRuns)
{
  const std::string expected = xelrma::detail::LoopRunsHere(VertexLoop::Avx512) ? "avx512"
                               : xelrma::detail::LoopRunsHere(VertexLoop::Avx2) ? "avx2"
                                                                                : "plain";
  EXPECT_EQ(XelRmaInstructionSet(), expected);
}

#if XELRMA_TEST_AVX512_EMULATION
// The emulated copy is built on the portable intrinsics, not on the native instructions: run on a
// processor without AVX-512, a native copy would be the library's own loop, or no loop at all.
TEST(VertexLoops, Avx512CopyIsEmulated) { EXPECT_TRUE(xelrma_test::Avx512CopyIsEmulated()); }
#endif

// ---- through the operator -------------------------------------------------------------------

// The job the plain loop runs for an operator's call, built from what the operator reports: its
// getters, the held rotation and offsets as the setters compute them, and for the projections
// (without a sector table) the frame of the call's normalized normal sum under the mapping
// transformation's linear part and the scaling by the rounded inverse of the size.
VertexJob ReferenceJob(const XelRmaMappingOperator& op, const Call& call, int nbUVs)
{
  const XelRmaTexturePlacement placement{op.GetFlipS(),
                                         op.GetFlipT(),
                                         static_cast<float>(std::cos(double(op.GetRotation()))),
                                         static_cast<float>(std::sin(double(op.GetRotation()))),
                                         XelRmaTexturePlacement::Divisor(op.GetScaleS()),
                                         XelRmaTexturePlacement::Divisor(op.GetScaleT()),
                                         static_cast<float>(double(op.GetTranslationS()) - 0.5),
                                         static_cast<float>(double(op.GetTranslationT()) - 0.5)};
  const XelMathTransformation mapping = op.GetMatrix();
  VertexJob job{op.GetType(),
                placement,
                mapping,
                mapping.Linear(),
                op.GetUseNormal() != 0,
                op.GetType() == SignedPlanarMapping && !(call.normals[2] >= 0.0f),
                nbUVs == call.nbVertices,
                XelMathTransformation(),
                XelMathTransformation()};
  if (op.GetType() == NormalProjectionMapping || op.GetType() == AdaptiveMapping)
  {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int k = 0; k < (call.nbNormals <= 1 ? 1 : call.nbVertices); ++k)
    {
      sx += call.normals[3 * k];
      sy += call.normals[3 * k + 1];
      sz += call.normals[3 * k + 2];
    }
    XelMathVector sum(sx, sy, sz);
    sum.Normalize();
    ComputeProjectionTransformation(sum, mapping.Linear(), job.frame);
    const float size = op.GetSize();
    const float factor = size == 0.0f ? 1.0f : static_cast<float>(1.0 / double(size));
    job.scaling = XelMathTransformation(XelMathPoint(0.0, 0.0, 0.0), double(factor));
  }
  return job;
}

// Random operators set up through their public setters, every type (the adaptive one without a
// sector table, so that it projects like type 4) and types outside 0 to 8.
TEST(VertexLoops, OperatorGivesThePlainLoopsBits)
{
  static const int types[] = {0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 9, -1};
  Draw draw(7u);
  for (int trial = 0; trial < 4000; ++trial)
  {
    xelrma_test::CountingOperator op(static_cast<XelMappingType>(types[draw.Int(0, 14)]));
    if (draw.Chance(0.3))
      op.SetSize(draw.Float());
    if (draw.Chance(0.8))
      op.SetMatrix(draw.Transformation());
    op.SetFlipS(draw.Chance(0.5) ? static_cast<unsigned char>(draw.Int(1, 255)) : 0);
    op.SetFlipT(draw.Chance(0.5) ? 1 : 0);
    if (draw.Chance(0.5))
      op.SetScaleS(draw.Chance(0.5) ? std::ldexp(1.0f, draw.Int(-149, 127)) : draw.Float());
    if (draw.Chance(0.5))
      op.SetScaleT(draw.Float());
    if (draw.Chance(0.5))
      op.SetTranslationS(draw.Float());
    if (draw.Chance(0.5))
      op.SetTranslationT(draw.Float());
    if (draw.Chance(0.5))
      op.SetRotation(draw.Chance(0.3) ? draw.Float() : draw.Uniform(-7.0f, 7.0f));
    op.SetUseNormal(draw.Chance(0.5) ? 1 : 0);

    const Call call = RandomCall(draw);
    const int nbUVs = draw.Chance(0.8) ? call.nbVertices : call.nbVertices + 1;
    std::vector<float> library(3 * static_cast<size_t>(call.nbVertices), 7.0f);
    op.ComputeTextureCoordinates(call.vertices.data(), call.nbVertices, call.normals.data(), call.nbNormals,
                                 call.uvs.data(), nbUVs, library.data());
    const VertexJob job = ReferenceJob(op, call, nbUVs);
    std::vector<float> plain(library.size(), -7.0f);
    MapWith(VertexLoop::Plain, job, call.Arrays(plain.data()));
    ASSERT_TRUE(SameOutput(library, plain, job, call)) << "trial " << trial;
  }
}

// Output arrays that share memory with an input. Mapping in place (the output is the vertex or the
// normal array itself) gives the bits of mapping into a separate array; an output that overlaps an
// input at another position makes later inputs depend on earlier outputs, and the call must then
// give what the vertex-by-vertex loop gives on the same memory.
TEST(VertexLoops, SharedMemoryGivesThePlainLoopsBits)
{
  Draw draw(99u);
  for (int trial = 0; trial < 600; ++trial)
  {
    xelrma_test::CountingOperator op(draw.Chance(0.5) ? PlanarMapping : CubicMapping);
    op.SetMatrix(draw.Transformation());
    op.SetUseNormal(draw.Chance(0.5) ? 1 : 0);
    op.SetRotation(draw.Chance(0.5) ? 0.0f : 0.4f);
    const int n = draw.Int(1, 23);
    // One buffer: vertices at 0, normals after them; the output starts at a random float position.
    std::vector<float> initial = draw.Floats(9 * static_cast<size_t>(n) + 8, true);
    const int normalsAt = 3 * n;
    const bool perVertexNormals = draw.Chance(0.7);
    const int outAt = draw.Chance(0.3) ? 0 : (draw.Chance(0.5) ? normalsAt : draw.Int(0, 6 * n + 8));
    const int nbNormals = perVertexNormals ? n : 1;

    std::vector<float> expected = initial;
    {
      const Call shape{{}, {0.0f, 0.0f, 1.0f}, {}, n, nbNormals};  // planar and cubic read neither UVs nor a mirror
      const VertexJob job = ReferenceJob(op, shape, 0);
      const VertexArrays arrays{expected.data(), n,       expected.data() + normalsAt,
                                nbNormals,       nullptr, expected.data() + outAt};
      MapWith(VertexLoop::Plain, job, arrays);
    }
    std::vector<float> actual = initial;
    op.ComputeTextureCoordinates(actual.data(), n, actual.data() + normalsAt, nbNormals, nullptr, 0,
                                 actual.data() + outAt);
    for (size_t k = 0; k < expected.size(); ++k)
      ASSERT_TRUE(SameFloat(actual[k], expected[k]))
        << "trial " << trial << ": float " << k << " of the buffer, output at " << outAt << ", " << n << " vertices";
  }
}
}  // namespace

// ---- the mesh path ----------------------------------------------------------------------------

namespace
{
using xelrma::detail::MeshLoop;

// One mesh call on one buffer: the vertices at 0, the normals after them, then room for an output
// of its own; the output starts at `outAt`, which may also be the vertices (0), the normals, or a
// position overlapping either.
struct MeshCall
{
  int nbVertices = 0, nbNormals = 0, outAt = 0;
  std::vector<float> memory;
  std::vector<int> triangles, firstRuns, firstLengths, secondRuns, secondLengths;

  int NormalsAt() const { return 3 * nbVertices; }

  bool Map(MeshLoop loop, const XelRmaMappingOperator& op, std::vector<float>& buffer) const
  {
    return xelrma::detail::MapMeshWith(loop, op, buffer.data(), buffer.data() + NormalsAt(), nbNormals,
                                       triangles.data(), static_cast<int>(triangles.size() / 3), firstRuns.data(),
                                       static_cast<int>(firstLengths.size()), firstLengths.data(), secondRuns.data(),
                                       static_cast<int>(secondLengths.size()), secondLengths.data(),
                                       buffer.data() + outAt);
  }

  // The batched path with `loops`, vector loops of this test binary.
  bool Map(const xelrma::detail::mesh::VectorMeshLoops& loops, const XelRmaMappingOperator& op,
           std::vector<float>& buffer) const
  {
    return xelrma::detail::MapMeshWithLoops(loops, op, buffer.data(), buffer.data() + NormalsAt(), nbNormals,
                                            triangles.data(), static_cast<int>(triangles.size() / 3), firstRuns.data(),
                                            static_cast<int>(firstLengths.size()), firstLengths.data(),
                                            secondRuns.data(), static_cast<int>(secondLengths.size()),
                                            secondLengths.data(), buffer.data() + outAt);
  }
};

// Random meshes: vertices shared by many sets, entries that are multiples of 3 or (sometimes) any
// float position, runs of odd lengths and of none, one normal for all or one per vertex, and
// outputs apart, in place on the vertices or the normals, or overlapping them elsewhere.
MeshCall RandomMeshCall(Draw& draw)
{
  MeshCall call;
  call.nbVertices = draw.Int(1, 40);
  const int n = call.nbVertices;
  const bool ordinary = draw.Chance(0.6);
  call.memory = draw.Floats(9 * static_cast<size_t>(n) + 8, ordinary);
  call.nbNormals = draw.Chance(0.25) ? draw.Int(0, 1) : n;
  const bool anyPosition = draw.Chance(0.2);
  const auto entry = [&]() { return anyPosition ? draw.Int(0, 3 * n - 3) : 3 * draw.Int(0, n - 1); };
  for (int k = 3 * draw.Int(0, 30); k > 0; --k)
    call.triangles.push_back(entry());
  const auto runs = [&](std::vector<int>& indices, std::vector<int>& lengths) {
    for (int run = draw.Int(0, 6); run > 0; --run)
    {
      lengths.push_back(draw.Chance(0.15) ? 0 : draw.Int(1, 9));
      for (int k = 0; k < lengths.back(); ++k)
        indices.push_back(entry());
    }
    indices.push_back(0);  // never read: keeps data() valid for an empty list
  };
  runs(call.firstRuns, call.firstLengths);
  runs(call.secondRuns, call.secondLengths);
  call.triangles.push_back(0);
  switch (draw.Int(0, 9))
  {
  case 0:
  case 1:
    call.outAt = 0;  // in place on the vertices
    break;
  case 2:
    call.outAt = call.NormalsAt();  // in place on the normals
    break;
  case 3:
    call.outAt = draw.Int(1, 6 * n);  // overlapping elsewhere
    break;
  default:
    call.outAt = 6 * n;  // apart
    break;
  }
  return call;
}

// The batched loops this machine runs (and, on x86 with AVX2, the batched path with the emulated
// AVX-512 loops) against the per-set reference on `call`: every float of the buffer (inputs
// and output) the same.
void ExpectBatchedGivesPerSetBits(const MeshCall& call, const XelRmaMappingOperator& op, const std::string& label)
{
  std::vector<float> expected = call.memory;
  ASSERT_TRUE(call.Map(MeshLoop::PerSet, op, expected));
  const auto expectSame = [&](const std::vector<float>& actual, const std::string& loop) {
    for (size_t k = 0; k < expected.size(); ++k)
      ASSERT_TRUE(SameFloat(actual[k], expected[k]))
        << label << ", loop " << loop << ": float " << k << " of the buffer, output at " << call.outAt << ", "
        << call.nbVertices << " vertices, " << call.triangles.size() / 3 << " triangles";
  };
  for (const MeshLoop loop : {MeshLoop::Batched, MeshLoop::BatchedAvx2, MeshLoop::BatchedAvx512})
  {
    if (!xelrma::detail::LoopRunsHere(loop))
      continue;
    std::vector<float> actual = call.memory;
    ASSERT_TRUE(call.Map(loop, op, actual));
    expectSame(actual, std::to_string(static_cast<int>(loop)));
  }
#if XELRMA_TEST_AVX512_EMULATION
  std::vector<float> emulated = call.memory;
  if (call.Map(xelrma_test::EmulatedAvx512MeshLoops(), op, emulated))
    expectSame(emulated, "emulated avx512");
#endif
}

// An operator of random parameters, singular and special orientations included.
void RandomizeMeshOperator(Draw& draw, XelRmaMappingOperator& op)
{
  if (draw.Chance(0.85))
    op.SetMatrix(draw.Transformation());
  if (draw.Chance(0.4))
    op.SetSize(draw.Chance(0.5) ? draw.Uniform(0.1f, 10.0f) : draw.Float());
  if (draw.Chance(0.5))
    op.SetRotation(draw.Chance(0.3) ? draw.Float() : draw.Uniform(-7.0f, 7.0f));
  if (draw.Chance(0.4))
    op.SetScaleS(draw.Float());
  if (draw.Chance(0.4))
    op.SetTranslationT(draw.Float());
}
}  // namespace

// The batched mesh path (frames one by one, and four or eight at a time in AVX2 or AVX-512
// registers where the processor has them) and the operator's own mesh form against the per-set
// reference.
TEST(MeshLoops, BatchedPathGivesThePerSetBits)
{
  Draw draw(1717u);
  for (int trial = 0; trial < 3000; ++trial)
  {
    xelrma_test::CountingOperator op(PlanarMapping);
    RandomizeMeshOperator(draw, op);
    const MeshCall call = RandomMeshCall(draw);
    ExpectBatchedGivesPerSetBits(call, op, "trial " + std::to_string(trial));
    if (HasFatalFailure())
      return;
    std::vector<float> expected = call.memory;
    ASSERT_TRUE(call.Map(MeshLoop::PerSet, op, expected));
    std::vector<float> operatorCall = call.memory;
    op.ComputeTextureCoordinates(operatorCall.data(), call.nbVertices, operatorCall.data() + call.NormalsAt(),
                                 call.nbNormals, call.triangles.data(), static_cast<int>(call.triangles.size() / 3),
                                 call.firstRuns.data(), static_cast<int>(call.firstLengths.size()),
                                 call.firstLengths.data(), call.secondRuns.data(),
                                 static_cast<int>(call.secondLengths.size()), call.secondLengths.data(), nullptr, 0,
                                 operatorCall.data() + call.outAt);
    for (size_t k = 0; k < expected.size(); ++k)
      ASSERT_TRUE(SameFloat(operatorCall[k], expected[k])) << "trial " << trial << ": float " << k;
  }
}

// Set normals on the edges of the frame builder, four sets to a block so that every lane meets
// them: zero and NaN normals, normals along and against each axis (the plane's least-aligned-axis
// ties), normals parallel to the orientation's columns (failed attempts), and orientations that
// are singular, mirrored or scaled.
TEST(MeshLoops, FrameEdgesGiveThePerSetBits)
{
  const float directions[][3] = {{0, 0, 0},           {0, 0, 1},
                                 {0, 0, -1},          {1, 0, 0},
                                 {0, -1, 0},          {1, 1, 1},
                                 {-1, 1, 0},          {1, 0, 1},
                                 {NAN, 0, 1},         {INFINITY, 0, 0},
                                 {0, 1, -0.0f},       {1e-30f, 0, 0},
                                 {3, 4, 0},           {0x1p-149f, 0x1p-149f, 0},
                                 {-0.0f, -0.0f, 1},   {2, 2, 1},
                                 {-2, 1, 2},          {0.3f, 0.7f, 0.7f},
                                 {0.7f, -0.3f, 0.7f}, {1, 1, 0.3f}};
  const XelMathTransformation orientations[] = {
    XelMathTransformation(),
    XelMathTransformation(XelMath3x3Matrix(0, 0, 1, 0, 1, 0, 1, 0, 0), XelMathVector(0, 0, 0)),
    XelMathTransformation(XelMath3x3Matrix(2, 0, 0, 0, -3, 0, 0, 0, 0.5), XelMathVector(1, 2, 3)),
    XelMathTransformation(XelMath3x3Matrix(1, 1, 0, 0, 1, 0, 0, 0, 1), XelMathVector(0, 0, 0)),
    XelMathTransformation(XelMath3x3Matrix(0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1), XelMathVector(0, 0, 0)),
    XelMathTransformation(XelMath3x3Matrix(0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6), XelMathVector(0, 0, 0)),
  };
  const int count = static_cast<int>(sizeof directions / sizeof directions[0]);
  MeshCall call;
  call.nbVertices = count;
  call.nbNormals = count;
  call.memory.assign(9 * static_cast<size_t>(count) + 8, 0.0f);
  for (int i = 0; i < count; ++i)
  {
    call.memory[3 * i] = 0.25f * i - 1.0f;
    call.memory[3 * i + 1] = 2.0f - 0.5f * i;
    call.memory[3 * i + 2] = 0.125f * i;
    std::copy(directions[i], directions[i] + 3, call.memory.begin() + call.NormalsAt() + 3 * i);
  }
  for (int i = 0; i < count; ++i)  // a one-vertex triangle per direction: its normal is that direction
    call.triangles.insert(call.triangles.end(), {3 * i, 3 * i, 3 * i});
  call.firstRuns = call.secondRuns = {0};
  call.outAt = 6 * count;
  for (const XelMathTransformation& orientation : orientations)
  {
    xelrma_test::CountingOperator op(PlanarMapping);
    op.SetMatrix(orientation);
    ExpectBatchedGivesPerSetBits(call, op, "orientation " + std::to_string(&orientation - orientations));
    if (HasFatalFailure())
      return;
  }
}

// Meshes of triangles only or of quads only (runs of four), over several blocks of sets: the path
// that maps a set in each lane. Few vertices for many sets, so that a vertex is named several
// times within a group of four and across groups (the last set's result must stand); set counts
// that leave a last group of one to three; entries at any float position; and outputs apart, in
// place on the normals (blocks of one set) or on the vertices.
TEST(MeshLoops, TriangleAndQuadBlocksGiveThePerSetBits)
{
  Draw draw(2929u);
  for (int trial = 0; trial < 400; ++trial)
  {
    xelrma_test::CountingOperator op(PlanarMapping);
    RandomizeMeshOperator(draw, op);
    MeshCall call;
    call.nbVertices = draw.Chance(0.3) ? draw.Int(1, 4) : draw.Int(5, 80);
    const int n = call.nbVertices;
    call.memory = draw.Floats(9 * static_cast<size_t>(n) + 8, draw.Chance(0.7));
    call.nbNormals = draw.Chance(0.2) ? draw.Int(0, 1) : n;
    const bool anyPosition = draw.Chance(0.2);
    const auto entry = [&]() { return anyPosition ? draw.Int(0, 3 * n - 3) : 3 * draw.Int(0, n - 1); };
    const int sets = draw.Int(1, 300);
    call.firstRuns = call.secondRuns = {0};
    if (draw.Chance(0.5))
      for (int k = 3 * sets; k > 0; --k)
        call.triangles.push_back(entry());
    else
    {
      // Quads in the first or the second run list; runs of no entries among them are skipped.
      std::vector<int>& runs = draw.Chance(0.5) ? call.firstRuns : call.secondRuns;
      std::vector<int>& lengths = &runs == &call.firstRuns ? call.firstLengths : call.secondLengths;
      runs.clear();
      for (int set = 0; set < sets; ++set)
      {
        if (draw.Chance(0.05))
          lengths.push_back(0);
        lengths.push_back(4);
        for (int k = 0; k < 4; ++k)
          runs.push_back(entry());
      }
      runs.push_back(0);
    }
    call.triangles.push_back(0);
    switch (draw.Int(0, 7))
    {
    case 0:
      call.outAt = call.NormalsAt();
      break;
    case 1:
      call.outAt = 0;
      break;
    default:
      call.outAt = 6 * n;
      break;
    }
    ExpectBatchedGivesPerSetBits(call, op, "trial " + std::to_string(trial));
    if (HasFatalFailure())
      return;
  }
}

namespace
{
// `count` floats that end where an unreadable page begins: reading one float past them faults.
class FloatsBeforeAGuardPage
{
public:
  explicit FloatsBeforeAGuardPage(size_t count)
  {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    _Pages = (count * sizeof(float) + page - 1) / page + 1;
    _Length = _Pages * page;
    void* memory = mmap(nullptr, _Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      return;
    _Memory = static_cast<char*>(memory);
    char* const guard = _Memory + _Length - page;
    if (mprotect(guard, page, PROT_NONE) != 0)
      return;
    _Floats = reinterpret_cast<float*>(guard) - count;
  }
  ~FloatsBeforeAGuardPage()
  {
    if (_Memory)
      munmap(_Memory, _Length);
  }
  FloatsBeforeAGuardPage(const FloatsBeforeAGuardPage&) = delete;
  FloatsBeforeAGuardPage& operator=(const FloatsBeforeAGuardPage&) = delete;

  float* Floats() const { return _Floats; }  // null when the pages could not be set up

private:
  char* _Memory = nullptr;
  size_t _Pages = 0, _Length = 0;
  float* _Floats = nullptr;
};
}  // namespace

// The vertices and the normals end right before an unreadable page, and the last vertex is named
// by triangles in every lane of a group of four and of eight, and in a last group of one: every
// batched loop (and the operator's own choice) reads a vertex's three floats and not one more (a
// wider load past the last vertex would fault). With a normal per vertex and with one normal for
// all, and with the last triple at a multiple of 3 or at any float position.
TEST(MeshLoops, ReadsNothingPastTheLastVertex)
{
  const int nbTriangles = 17;
  for (const bool sharedNormal : {false, true})
    for (const int lastEntry : {3 * 9, 3 * 9 + 1})
    {
      const int nbFloats = lastEntry + 3;
      FloatsBeforeAGuardPage vertexPages(static_cast<size_t>(nbFloats));
      FloatsBeforeAGuardPage normalPages(sharedNormal ? 3 : static_cast<size_t>(nbFloats));
      float* const vertices = vertexPages.Floats();
      float* const normals = normalPages.Floats();
      ASSERT_TRUE(vertices && normals) << "no guarded pages";
      for (int k = 0; k < nbFloats; ++k)
      {
        vertices[k] = 0.25f * k - 3.0f;
        if (!sharedNormal)
          normals[k] = k % 3 == 2 ? 1.0f : 0.125f * k;
      }
      if (sharedNormal)
        std::copy_n(std::begin({0.0f, 0.6f, 0.8f}), 3, normals);
      // The last vertex at corner t % 3 of triangle t.
      std::vector<int> triangles;
      for (int t = 0; t < nbTriangles; ++t)
        for (int corner = 0; corner < 3; ++corner)
          triangles.push_back(corner == t % 3 ? lastEntry : 3 * ((t + corner) % 9));
      xelrma_test::CountingOperator op(PlanarMapping);
      op.SetMatrix(XelMathTransformation(XelMath3x3Matrix(0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1), XelMathVector(1, 2, 3)));
      const int nbNormals = sharedNormal ? 1 : nbFloats / 3;
      const int none = 0;
      const auto mapWith = [&](MeshLoop loop, std::vector<float>& out) {
        return xelrma::detail::MapMeshWith(loop, op, vertices, normals, nbNormals, triangles.data(), nbTriangles, &none,
                                           0, &none, &none, 0, &none, out.data());
      };
      std::vector<float> expected(static_cast<size_t>(nbFloats), -1.0f);
      ASSERT_TRUE(mapWith(MeshLoop::PerSet, expected));
      std::vector<std::pair<std::string, std::vector<float>>> outputs;
      outputs.emplace_back("operator", std::vector<float>(expected.size(), -1.0f));
      op.ComputeTextureCoordinates(vertices, nbFloats / 3, normals, nbNormals, triangles.data(), nbTriangles, &none, 0,
                                   &none, &none, 0, &none, nullptr, 0, outputs.back().second.data());
      for (const MeshLoop loop : {MeshLoop::Batched, MeshLoop::BatchedAvx2, MeshLoop::BatchedAvx512})
      {
        std::vector<float> out(expected.size(), -1.0f);
        if (mapWith(loop, out))
          outputs.emplace_back("loop " + std::to_string(static_cast<int>(loop)), out);
      }
#if XELRMA_TEST_AVX512_EMULATION
      std::vector<float> emulated(expected.size(), -1.0f);
      if (xelrma::detail::MapMeshWithLoops(xelrma_test::EmulatedAvx512MeshLoops(), op, vertices, normals, nbNormals,
                                           triangles.data(), nbTriangles, &none, 0, &none, &none, 0, &none,
                                           emulated.data()))
        outputs.emplace_back("emulated avx512", emulated);
#endif
      for (const auto& output : outputs)
        for (size_t k = 0; k < expected.size(); ++k)
          ASSERT_TRUE(SameFloat(output.second[k], expected[k])) << output.first << ": float " << k;
    }
}

// ---- the sum of the normals on tasks ---------------------------------------------------------
// XelRmaNormalSum.h against the serial sum, bit for bit, on inputs made to break its rules: sums
// that cross binades, hover at zero, cancel exactly at chunk boundaries, hold subnormals, tiny terms
// beside large sums, infinities and NaN.

namespace
{
// Runs the tasks on `threads` threads, each taking every threads-th index, the last ones first: any
// order must give the same bits.
class ThreadTasks : public XelRmaTaskRunner
{
public:
  explicit ThreadTasks(int threads) : _Threads(threads) {}

  void Run(int count, void (*task)(void*, int), void* context) const override
  {
    std::vector<std::thread> workers;
    for (int t = 0; t < _Threads; ++t)
      workers.emplace_back([=] {
        for (int i = count - 1 - t; i >= 0; i -= _Threads)
          task(context, i);
      });
    for (std::thread& worker : workers)
      worker.join();
  }

private:
  int _Threads;
};

// The reference: each component summed in double, triple by triple, written out here.
void SerialSums(const std::vector<float>& triples, double sums[3])
{
  sums[0] = sums[1] = sums[2] = 0.0;
  for (std::size_t k = 0; k < triples.size(); ++k)
    sums[k % 3] += triples[k];
}

struct Case
{
  std::string name;
  std::vector<float> triples;
  double mostSummedAgain;  // the largest share of triples the serial pass may sum again
};

std::vector<Case> Cases()
{
  std::mt19937 rng(20270102u);
  const auto uniform = [&rng](float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng); };
  const auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
  constexpr int n = 300000;  // 19 chunks, the last partial
  std::vector<Case> cases;
  const auto add = [&cases](const char* name, double mostSummedAgain, auto component) {
    Case c{name, std::vector<float>(3 * static_cast<std::size_t>(n)), mostSummedAgain};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k)
        c.triples[3 * static_cast<std::size_t>(i) + k] = component(i, k);
    cases.push_back(std::move(c));
  };
  // Growing through many binades, of either sign, with rounding at every step.
  add("growing", 0.35, [&](int, int k) { return k == 1 ? -uniform(0.1f, 1.0f) : uniform(0.0f, 1.0f); });
  // A unit sphere's normals in a grid's order, as a mesh gives them: every sum hovers near zero.
  add("sphere", 0.25, [&](int i, int k) {
    const double theta = 3.141592653589793 * (i / 600 + 0.5) / 500.0, phi = 6.283185307179586 * (i % 600) / 600.0;
    const double v[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    return static_cast<float>(v[k]);
  });
  // Hovering at zero: random signs, with tiny terms beside sums of a few units.
  add("hovering", 1.0, [&](int, int) {
    const float a = chance(0.01) ? uniform(-1e-9f, 1e-9f) : uniform(-1.0f, 1.0f);
    return a;
  });
  // Exact cancellation: every value followed by its negation, so that sums return to 0 at chunk
  // boundaries (the chunks hold an even number of triples) and in between.
  std::vector<float> pending(3);
  add("cancelling", 0.25, [&](int i, int k) {
    if (i % 2 == 0)
      return pending[k] = uniform(-1.0f, 1.0f) * std::ldexp(1.0f, static_cast<int>(uniform(-30.0f, 30.0f)));
    return -pending[k];
  });
  // Subnormal floats, alone and beside ordinary ones.
  add("subnormals", 1.0, [&](int i, int k) {
    if (k == 0)
      return uniform(-1.0f, 1.0f) * 0x1p-130f;
    return i % 7 == 0 ? uniform(0.0f, 1.0f) * 0x1p-140f : uniform(0.0f, 1.0f);
  });
  // Tiny terms inside a large sum: no chunk is exact, each is inside one binade or crosses one.
  add("tiny beside large", 1.0,
      [&](int i, int) { return i == 0 ? 3e7f : (chance(0.5) ? 1e-7f : uniform(-2.0f, 2.0f)); });
  // Huge terms, sums near the float range and past it (inf - inf: NaN).
  add("huge", 1.0, [&](int i, int k) {
    if (k == 2 && i == 150000)
      return INFINITY;
    if (k == 2 && i == 200000)
      return -INFINITY;
    return uniform(-3e38f, 3e38f);
  });
  // One NaN, one infinity, in different chunks and components.
  add("nan and infinity", 1.0, [&](int i, int k) {
    if (k == 0 && i == 40000)
      return std::nanf("");
    if (k == 1 && i == 250000)
      return INFINITY;
    return uniform(-1.0f, 1.0f);
  });
  // Sums that reach powers of two exactly, at chunk boundaries and within chunks.
  add("powers of two", 0.25, [&](int, int k) { return k == 0 ? 0.5f : (k == 1 ? 0.25f : -0.125f); });
  // Just beyond the rules' reach, in one component each (a chunk that one component fails is
  // summed again whole): terms whose lowest bit lies one past what the chunk's sums can hold
  // (1 + 2^-30 + 2^-53 needs 54 bits); a start with a low bit that a large term pushes out (the
  // second chunk starts at 1 + 2^-23, then adds and takes 2^30); terms below 2^-40 that do not
  // vanish beside a sum of 1024 (whose doubles lie 2^-42 apart).
  const float beyond = 0x1p-30f * (1.0f + 0x1p-23f);
  add("one bit beyond", 1.0,
      [&](int i, int k) { return k != 0 ? 0.0f : (i % 3 == 0 ? 1.0f : (i % 3 == 1 ? beyond : -1.0f)); });
  add("low bit pushed out", 1.0, [&](int i, int k) {
    return k != 1 ? 0.0f : (i == 0 ? 1.0f + 0x1p-23f : (i < 16384 ? 0.0f : (i % 2 ? 0x1p30f : -0x1p30f)));
  });
  add("small terms that count", 1.0, [&](int i, int k) {
    return k != 2 ? 0.0f : (i == 0 ? 1024.0f : (i % 3 == 0 ? 1.5f * 0x1p-41f : (i % 3 == 1 ? 0.5f : -0.5f)));
  });
  // Zeros of both signs and nothing else, then signed zeros beside values.
  add("zeros", 0.25, [&](int i, int k) { return i < n / 2 ? ((i + k) % 2 ? -0.0f : 0.0f) : (k ? -0.0f : 1.0f); });
  return cases;
}
}  // namespace

TEST(NormalSum, ChunksOnTasksGiveTheSerialBits)
{
  for (const Case& c : Cases())
  {
    const long long count = static_cast<long long>(c.triples.size() / 3);
    double serial[3], library[3];
    SerialSums(c.triples, serial);
    xelrma::detail::sum::SumTriples(c.triples.data(), count, library);
    for (const int threads : {1, 3, 8})
    {
      double sums[3];
      const long long summedAgain = xelrma::detail::sum::SumTriplesOnTasks(c.triples.data(), count,
                                                                           ThreadTasks(threads), sums);
      for (int k = 0; k < 3; ++k)
      {
        ASSERT_TRUE(SameDouble(library[k], serial[k])) << c.name << ", component " << k;
        ASSERT_TRUE(SameDouble(sums[k], serial[k])) << c.name << ", component " << k << ", " << threads << " threads";
      }
      // The rules, not the serial pass, settle most chunks of ordinary inputs.
      EXPECT_LE(summedAgain, c.mostSummedAgain * static_cast<double>(count)) << c.name;
    }
  }
}

// Every length around the chunk size (16384 triples) and a few chunks more, the last triple read
// without the float after it (the array ends on a page that the test leaves unreadable).
TEST(NormalSum, LengthsAroundTheChunks)
{
  std::mt19937 rng(16384u);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const long long count : {1LL, 2LL, 16383LL, 16384LL, 16385LL, 32768LL, 49153LL})
  {
    std::vector<float> triples(3 * static_cast<std::size_t>(count));
    for (float& f : triples)
      f = uniform(rng);
    FloatsBeforeAGuardPage guarded(triples.size());
    ASSERT_NE(guarded.Floats(), nullptr);
    std::copy(triples.begin(), triples.end(), guarded.Floats());
    double serial[3], sums[3];
    SerialSums(triples, serial);
    xelrma::detail::sum::SumTriplesOnTasks(guarded.Floats(), count, ThreadTasks(4), sums);
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(SameDouble(sums[k], serial[k])) << count << " triples, component " << k;
  }
}
