// Computations side by side: several threads on one operator at once (vertex-array calls of every
// type, the adaptive type through its table, and mesh calls), threads each driving an operator of
// their own through setters and table rebuilds, and the free builders on many threads. Each
// thread's results must equal, bit for bit, what the same call gave on one thread beforehand; under
// ThreadSanitizer any shared state that a computation writes is reported as well.
//
// The race to the first class-identity call needs a process in which no identity call came first:
// it is a program of its own, in tests/concurrency/.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "XelMathConstants.h"
#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
constexpr int kThreads = 6;
constexpr int kRounds = 12;

// Starts `count` threads that each run body(thread index) once all of them exist, so that their
// work overlaps, and joins them.
void RunTogether(int count, const std::function<void(int)>& body)
{
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0)
        std::this_thread::yield();
      body(t);
    });
  for (std::thread& thread : threads)
    thread.join();
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A vertex array of a few hundred vertices around a sphere, with normals that vary per vertex (so
// that cubic and cylindrical vertices fall on different faces) and UV pairs.
struct Scene
{
  static constexpr int kVertices = 257;
  std::vector<float> vertices, normals, uvs;
  // Mesh: triangles over consecutive vertices, runs of several lengths, entries 3 * vertex.
  std::vector<int> triangles, firstRuns, firstLengths, secondRuns, secondLengths;

  Scene()
  {
    for (int i = 0; i < kVertices; ++i)
    {
      const double a = 0.37 * i, b = 0.11 * i - 1.3;
      const float x = static_cast<float>(std::cos(a) * std::cos(b)), y = static_cast<float>(std::sin(a) * std::cos(b)),
                  z = static_cast<float>(std::sin(b));
      vertices.insert(vertices.end(), {3.0f * x + 0.5f, 3.0f * y - 0.25f, 3.0f * z + 1.0f});
      normals.insert(normals.end(), {x, y, z});
      uvs.insert(uvs.end(), {static_cast<float>(i) / kVertices, 1.0f - static_cast<float>(i % 17) / 17.0f});
    }
    for (int i = 0; i + 2 < kVertices; i += 2)
      triangles.insert(triangles.end(), {3 * i, 3 * (i + 1), 3 * (i + 2)});
    for (int start = 0, length = 1; start + length <= kVertices; start += length, length = length % 7 + 1)
    {
      for (int k = 0; k < length; ++k)
        firstRuns.push_back(3 * (start + k));
      firstLengths.push_back(length);
      // The second list names the same vertices backwards, so that it overwrites the triangles.
      for (int k = length - 1; k >= 0; --k)
        secondRuns.push_back(3 * (kVertices - 1 - start - k));
      secondLengths.push_back(length);
    }
  }

  int NbTriangles() const { return static_cast<int>(triangles.size() / 3); }

  std::vector<float> MapVertices(const XelRmaMappingOperator& op) const
  {
    std::vector<float> out(vertices.size(), std::nanf(""));
    op.ComputeTextureCoordinates(vertices.data(), kVertices, normals.data(), kVertices, uvs.data(), kVertices,
                                 out.data());
    return out;
  }

  std::vector<float> MapMesh(const XelRmaMappingOperator& op) const
  {
    std::vector<float> out(vertices.size(), -1.0f);
    op.ComputeTextureCoordinates(vertices.data(), kVertices, normals.data(), kVertices, triangles.data(), NbTriangles(),
                                 firstRuns.data(), static_cast<int>(firstLengths.size()), firstLengths.data(),
                                 secondRuns.data(), static_cast<int>(secondLengths.size()), secondLengths.data(),
                                 nullptr, 0, out.data());
    return out;
  }
};

const Scene& TheScene()
{
  static const Scene scene;
  return scene;
}

struct SharedOperatorCase
{
  const char* what;
  XelMappingType type;
  int coefficient;
  unsigned char useNormal;
};

const SharedOperatorCase kSharedCases[] = {
  {"planar, normals consulted", PlanarMapping, 0, 1},
  {"spherical", SphericalMapping, 0, 0},
  {"cylindrical", CylindricalMapping, 0, 0},
  {"cubic", CubicMapping, 0, 0},
  {"normal projection", NormalProjectionMapping, 0, 0},
  {"adaptive through a table", AdaptiveMapping, 5, 0},
  {"adaptive without a table", AdaptiveMapping, 0, 0},
  {"signed planar", SignedPlanarMapping, 0, 0},
  {"explicit UVs", ExplicitUVMapping, 0, 0},
  {"open cylindrical", OpenCylindricalMapping, 0, 0},
  {"a type outside 0 to 8", static_cast<XelMappingType>(12), 0, 0},
};

TEST(Concurrency, ThreadsComputeOnOneOperatorAtOnce)
{
  const Scene& scene = TheScene();
  for (const SharedOperatorCase& row : kSharedCases)
  {
    SCOPED_TRACE(row.what);
    CountingOperator op(row.type);
    op.SetMatrix(
      XelMathTransformation(XelMath3x3Matrix(0.8, -0.6, 0, 0.6, 0.8, 0, 0, 0, 1.5), XelMathVector(0.5, 0, -1)));
    op.SetAdaptiveCoeff(row.coefficient);
    op.SetUseNormal(row.useNormal);
    op.SetRotation(0.3f);
    op.SetScaleS(2.0f);
    op.SetTranslationT(0.125f);
    op.SetSize(1.5f);
    const std::vector<float> vertexResult = scene.MapVertices(op);
    const std::vector<float> meshResult = scene.MapMesh(op);

    // Half the threads start with the vertex path, half with the mesh path, so both run at once.
    std::atomic<int> mismatches{0};
    RunTogether(kThreads, [&](int t) {
      for (int round = 0; round < kRounds; ++round)
      {
        const bool vertexFirst = (t + round) % 2 == 0;
        for (int pass = 0; pass < 2; ++pass)
        {
          if ((pass == 0) == vertexFirst)
            mismatches += SameBits(scene.MapVertices(op), vertexResult) ? 0 : 1;
          else
            mismatches += SameBits(scene.MapMesh(op), meshResult) ? 0 : 1;
        }
      }
    });
    EXPECT_EQ(mismatches.load(), 0);
  }
}

// The setter sequence of one thread: it ends in a state that depends on the thread's index, and
// rebuilds tables on the way (a new coefficient, SetMatrix under type 5).
void DriveOperator(CountingOperator& op, int t)
{
  op.SetType(AdaptiveMapping);
  op.SetAdaptiveCoeff(2 + t % 4);
  op.SetMatrix(XelMathTransformation(XelMath3x3Matrix(1, 0, 0, 0, std::cos(0.2 * t), -std::sin(0.2 * t), 0,
                                                      std::sin(0.2 * t), std::cos(0.2 * t)),
                                     XelMathVector(0.1 * t, 0, 0)));
  op.SetRotation(0.1f * static_cast<float>(t));
  op.SetFlipS(static_cast<unsigned char>(t % 2));
  op.SetSize(1.0f + static_cast<float>(t));
}

TEST(Concurrency, OperatorsOfTheirOwnOnEveryThread)
{
  // No operator is shared, but setters, table rebuilds, copies and computations of different
  // operators run at once: nothing of one may leak into another.
  const Scene& scene = TheScene();
  std::vector<std::vector<float>> vertexResults, meshResults, copyResults;
  std::vector<int> notifications;
  for (int t = 0; t < kThreads; ++t)
  {
    CountingOperator op(SphericalMapping);
    DriveOperator(op, t);
    notifications.push_back(op.notifications);
    vertexResults.push_back(scene.MapVertices(op));
    meshResults.push_back(scene.MapMesh(op));
    CountingOperator copy(op);
    copy.SetType(CubicMapping);
    copyResults.push_back(scene.MapVertices(copy));
  }

  std::atomic<int> mismatches{0};
  RunTogether(kThreads, [&](int t) {
    for (int round = 0; round < kRounds / 2; ++round)
    {
      CountingOperator op(SphericalMapping);
      DriveOperator(op, t);
      mismatches += SameBits(scene.MapVertices(op), vertexResults[t]) ? 0 : 1;
      mismatches += SameBits(scene.MapMesh(op), meshResults[t]) ? 0 : 1;
      CountingOperator copy(op);
      copy.SetType(CubicMapping);
      mismatches += SameBits(scene.MapVertices(copy), copyResults[t]) ? 0 : 1;
      CountingOperator assigned;
      assigned = op;
      mismatches += SameBits(scene.MapVertices(assigned), vertexResults[t]) ? 0 : 1;
      mismatches += op.notifications == notifications[t] ? 0 : 1;
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Concurrency, FreeBuildersOnManyThreads)
{
  const XelMath3x3Matrix orientation(0.8, -0.6, 0, 0.6, 0.8, 0, 0, 0, 1);
  constexpr int kCoefficient = 6;
  constexpr int kEntries = 2 * kCoefficient * kCoefficient;
  XelMathTransformation* reference = nullptr;
  ComputeAdaptiveTransformations(kCoefficient, orientation, reference);
  ASSERT_NE(reference, nullptr);
  std::vector<double> referenceCoefficients(12 * kEntries);
  for (int k = 0; k < kEntries; ++k)
    reference[k].GetCoef(&referenceCoefficients[12 * k], 12);

  std::atomic<int> mismatches{0};
  RunTogether(kThreads, [&](int t) {
    for (int round = 0; round < kRounds; ++round)
    {
      if ((t + round) % 2 == 0)
      {
        XelMathTransformation* table = nullptr;
        ComputeAdaptiveTransformations(kCoefficient, orientation, table);
        for (int k = 0; table && k < kEntries; ++k)
        {
          double entry[12];
          table[k].GetCoef(entry, 12);
          mismatches += std::memcmp(entry, &referenceCoefficients[12 * k], sizeof entry) == 0 ? 0 : 1;
        }
        mismatches += table ? 0 : 1;
        delete[] table;
      }
      else
      {
        double* coefficients = nullptr;
        ComputeAdaptiveTransformations(kCoefficient, orientation, coefficients);
        mismatches += coefficients && std::memcmp(coefficients, referenceCoefficients.data(),
                                                  referenceCoefficients.size() * sizeof(double)) == 0
                        ? 0
                        : 1;
        delete[] coefficients;
      }
      // One frame of the table, built again on its own.
      const int k = (t * 7 + round) % kEntries;
      const int i = k / kCoefficient, j = k % kCoefficient;
      const double sigma = XelPI / kCoefficient;
      XelMathVector direction;
      direction.SetSphericalCoord(1.0, (i * sigma + 0.5 * sigma) - XelPI, (j * sigma + 0.5 * sigma) - XelPIBY2);
      XelMathTransformation frame;
      ComputeProjectionTransformation(direction, orientation, frame);
      double entry[12];
      frame.GetCoef(entry, 12);
      mismatches += std::memcmp(entry, &referenceCoefficients[12 * k], sizeof entry) == 0 ? 0 : 1;
    }
  });
  delete[] reference;
  EXPECT_EQ(mismatches.load(), 0);
}
}  // namespace
