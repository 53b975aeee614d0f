// Prepared calls: ranges mapped in random order on several threads give the single call's bits for
// every type and for the mesh form (shared vertices included); calls whose output overlaps an input
// refuse to split and map whole with the single call's bits; a prepared call keeps its own copies
// of the operator's values; bad ranges throw.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "XelRmaPreparedCall.h"
#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Cuts [0, total) into ranges of random lengths (empty ones included), shuffles them, and maps
// them from `threads` threads that take the next range as they come free.
template <typename Prepared, typename Count>
void MapInRandomRanges(const Prepared& call, Count total, unsigned seed, int threads = 4)
{
  std::mt19937 rng(seed);
  std::vector<std::pair<Count, Count>> ranges;
  for (Count first = 0; first < total;)
  {
    const Count length = std::min<Count>(total - first, std::uniform_int_distribution<int>(0, 97)(rng));
    ranges.emplace_back(first, length);
    first += length;
  }
  std::shuffle(ranges.begin(), ranges.end(), rng);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t k = next++; k < ranges.size(); k = next++)
        call.Map(ranges[k].first, ranges[k].second);
    });
  for (std::thread& thread : pool)
    thread.join();
}

// A few thousand vertices on a lumpy sphere with per-vertex normals (every cube face and both
// cylinder parts), UV pairs, and the origin and axis points where the curved rules special-case.
struct Scene
{
  static constexpr int kVertices = 3001;
  std::vector<float> vertices, normals, uvs;
  Scene()
  {
    for (int i = 0; i < kVertices; ++i)
    {
      const double a = 0.731 * i, b = 0.173 * i - 1.5;
      const double r = i % 97 == 0 ? 0.0 : 2.0 + 0.3 * std::sin(5.0 * a);
      vertices.insert(vertices.end(),
                      {static_cast<float>(r * std::cos(a) * std::cos(b)),
                       static_cast<float>(r * std::sin(a) * std::cos(b)), static_cast<float>(r * std::sin(b) - 0.25)});
      normals.insert(normals.end(), {static_cast<float>(std::cos(a) * std::cos(b)),
                                     static_cast<float>(std::sin(a) * std::cos(b)), static_cast<float>(std::sin(b))});
      uvs.insert(uvs.end(), {static_cast<float>(i) / kVertices, static_cast<float>(i % 13) / 13.0f});
    }
  }
};

const Scene& TheScene()
{
  static const Scene scene;
  return scene;
}

struct TypeCase
{
  const char* what;
  int type;
  int coefficient;
  unsigned char useNormal;
  int nbNormals;  // 1: one normal for all
};

const TypeCase kTypes[] = {
  {"planar", PlanarMapping, 0, 0, Scene::kVertices},
  {"planar, normals consulted", PlanarMapping, 0, 1, Scene::kVertices},
  {"spherical", SphericalMapping, 0, 0, Scene::kVertices},
  {"cylindrical", CylindricalMapping, 0, 0, Scene::kVertices},
  {"cylindrical, one normal", CylindricalMapping, 0, 0, 1},
  {"cubic", CubicMapping, 0, 0, Scene::kVertices},
  {"normal projection", NormalProjectionMapping, 0, 0, Scene::kVertices},
  {"adaptive through a table", AdaptiveMapping, 6, 0, Scene::kVertices},
  {"signed planar", SignedPlanarMapping, 0, 0, Scene::kVertices},
  {"explicit UVs", ExplicitUVMapping, 0, 0, Scene::kVertices},
  {"open cylindrical", OpenCylindricalMapping, 0, 0, Scene::kVertices},
  {"a type outside 0 to 8", 12, 0, 0, Scene::kVertices},
};

void Configure(CountingOperator& op, const TypeCase& row)
{
  op.SetMatrix(
    XelMathTransformation(XelMath3x3Matrix(0.8, -0.6, 0, 0.6, 0.8, 0, 0.1, 0, 1.5), XelMathVector(0.5, 0, -1)));
  op.SetAdaptiveCoeff(row.coefficient);
  op.SetUseNormal(row.useNormal);
  op.SetRotation(0.3f);
  op.SetScaleS(0.75f);
  op.SetTranslationT(0.125f);
  op.SetFlipS(1);
  op.SetSize(1.5f);
}
}  // namespace

TEST(PreparedCall, RangesOnThreadsGiveTheSingleCallsBits)
{
  const Scene& scene = TheScene();
  for (const TypeCase& row : kTypes)
  {
    SCOPED_TRACE(row.what);
    CountingOperator op(static_cast<XelMappingType>(row.type));
    Configure(op, row);
    std::vector<float> single(scene.vertices.size(), std::nanf(""));
    op.ComputeTextureCoordinates(scene.vertices.data(), Scene::kVertices, scene.normals.data(), row.nbNormals,
                                 scene.uvs.data(), Scene::kVertices, single.data());
    std::vector<float> ranged(single.size(), std::nanf(""));
    const XelRmaPreparedCall call(op, scene.vertices.data(), Scene::kVertices, scene.normals.data(), row.nbNormals,
                                  scene.uvs.data(), Scene::kVertices, ranged.data());
    ASSERT_TRUE(call.Splittable());
    ASSERT_EQ(call.Count(), Scene::kVertices);
    MapInRandomRanges(call, call.Count(), 17u + static_cast<unsigned>(row.type));
    EXPECT_TRUE(SameBits(ranged, single));
  }
}

// The normal-projection and adaptive types sum the call's normals on the host's tasks when given a
// task runner: the call gives the single call's bits. 70 000 vertices (more than two chunks of
// the sum) with normals whose sums wander about zero and grow, on tasks taken by three threads in
// reverse order.
TEST(PreparedCall, NormalSumOnTasksGivesTheSingleCallsBits)
{
  class ReversedTasks : public XelRmaTaskRunner
  {
  public:
    void Run(int count, void (*task)(void*, int), void* context) const override
    {
      std::vector<std::thread> pool;
      for (int t = 0; t < 3; ++t)
        pool.emplace_back([=] {
          for (int i = count - 1 - t; i >= 0; i -= 3)
            task(context, i);
        });
      for (std::thread& thread : pool)
        thread.join();
    }
  };
  const int n = 70000;
  std::mt19937 rng(4u);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> vertices(3 * n), normals(3 * n);
  for (int i = 0; i < n; ++i)
  {
    vertices[3 * i] = uniform(rng), vertices[3 * i + 1] = uniform(rng), vertices[3 * i + 2] = uniform(rng);
    normals[3 * i] = uniform(rng), normals[3 * i + 1] = 0.25f + uniform(rng), normals[3 * i + 2] = 1e-9f * uniform(rng);
  }
  for (const TypeCase& row : kTypes)
  {
    if (row.type != NormalProjectionMapping && row.type != AdaptiveMapping)
      continue;
    SCOPED_TRACE(row.what);
    CountingOperator op(static_cast<XelMappingType>(row.type));
    Configure(op, row);
    std::vector<float> single(vertices.size(), std::nanf("")), tasked(vertices.size(), std::nanf(""));
    op.ComputeTextureCoordinates(vertices.data(), n, normals.data(), n, nullptr, 0, single.data());
    const XelRmaPreparedCall call(op, vertices.data(), n, normals.data(), n, nullptr, 0, tasked.data(),
                                  ReversedTasks());
    MapInRandomRanges(call, call.Count(), 5u);
    EXPECT_TRUE(SameBits(tasked, single));
  }
}

// The rule and the placement apart: MapRaw's pairs (ranges on threads), placed by Place, give the
// single call's bits for every type under every kind of placement — the default one (which the
// vector loops place in the rule's pass), one that keeps the sign of a zero only through the
// rotation by 0, and flips with a rotation and scales. The uv type's raw pairs are its UV pairs,
// and the marker pair placed is what planar use-normal writes for a vertex facing +z.
TEST(PreparedCall, RawPairsPlacedGiveTheSingleCallsBits)
{
  const Scene& scene = TheScene();
  const struct
  {
    const char* what;
    void (*place)(CountingOperator&);
  } placements[] = {
    {"the default placement", [](CountingOperator&) {}},
    {"translations 0.5, rotation 0", [](CountingOperator& op) { op.SetTranslationS(0.5f), op.SetTranslationT(0.5f); }},
    {"flips, rotation, scales, translations",
     [](CountingOperator& op) {
       op.SetFlipS(1), op.SetFlipT(1), op.SetRotation(-2.0f), op.SetScaleS(3.0f), op.SetScaleT(0.0f);
       op.SetTranslationS(-0.25f);
     }},
  };
  for (const TypeCase& row : kTypes)
    for (const auto& placement : placements)
    {
      SCOPED_TRACE(std::string(row.what) + ", " + placement.what);
      CountingOperator op(static_cast<XelMappingType>(row.type));
      Configure(op, row);
      op.SetFlipS(0), op.SetRotation(0.0f), op.SetScaleS(1.0f), op.SetTranslationT(0.0f);
      placement.place(op);
      std::vector<float> single(scene.vertices.size(), std::nanf(""));
      op.ComputeTextureCoordinates(scene.vertices.data(), Scene::kVertices, scene.normals.data(), row.nbNormals,
                                   scene.uvs.data(), Scene::kVertices, single.data());
      std::vector<float> raw(single.size(), std::nanf(""));
      const XelRmaPreparedCall call(op, scene.vertices.data(), Scene::kVertices, scene.normals.data(), row.nbNormals,
                                    scene.uvs.data(), Scene::kVertices, raw.data());
      std::mt19937 rng(3u + static_cast<unsigned>(row.type));
      for (int first = 0; first < Scene::kVertices;)
      {
        const int count = std::min(Scene::kVertices - first, std::uniform_int_distribution<int>(0, 300)(rng));
        call.MapRaw(first, count);
        first += count;
      }
      for (int v = 0; row.type == ExplicitUVMapping && v < Scene::kVertices; ++v)
      {
        ASSERT_TRUE(SameFloat(raw[3 * v], scene.uvs[2 * v]) && SameFloat(raw[3 * v + 1], scene.uvs[2 * v + 1])) << v;
      }
      std::vector<float> placed(raw.size(), std::nanf(""));
      call.Place(raw.data(), Scene::kVertices, placed.data());
      EXPECT_TRUE(SameBits(placed, single));
      call.Place(raw.data(), Scene::kVertices, raw.data());  // in place
      EXPECT_TRUE(SameBits(raw, single));
      if (row.type == PlanarMapping && row.useNormal)
      {
        const float marker[3] = {kXelRmaUseNormalMarker, kXelRmaUseNormalMarker, 0.0f};
        float written[3];
        call.Place(marker, 1, written);
        int marked = 0;
        for (int v = 0; v < Scene::kVertices; ++v)
          marked += std::memcmp(&single[3 * v], written, sizeof written) == 0;
        EXPECT_GT(marked, Scene::kVertices / 10);
      }
    }
}

// The longitude seam's geometry as the rules compute it: off the z axis, the raw s of the
// cylinder's side and of the sphere is the longitude times the radius, bit for bit; the cheap side
// bits hold the longitude's sign; a point on the axis has no longitude. A turned pair moves by the
// full turn through the flip, the rotation and the scale.
TEST(PreparedCall, LongitudesAreTheRulesOwn)
{
  const Scene& scene = TheScene();
  for (int type : {SphericalMapping, OpenCylindricalMapping})
  {
    SCOPED_TRACE(type);
    CountingOperator op(static_cast<XelMappingType>(type));
    // No translation: the scene's points at (0, 0, -0.25) stay on the z axis.
    op.SetMatrix(XelMathTransformation(XelMath3x3Matrix(0.8, -0.6, 0, 0.6, 0.8, 0, 0.1, 0, 1.5), XelMathVector()));
    std::vector<float> raw(scene.vertices.size());
    const XelRmaPreparedCall call(op, scene.vertices.data(), Scene::kVertices, nullptr, 0, nullptr, 0, raw.data());
    call.MapRaw(0, call.Count());
    std::vector<float> longitudes(Scene::kVertices), radii(Scene::kVertices);
    std::vector<unsigned char> sides(Scene::kVertices);
    call.Longitudes(scene.vertices.data(), Scene::kVertices, longitudes.data(), radii.data());
    call.LongitudeSides(scene.vertices.data(), Scene::kVertices, sides.data());
    int onAxis = 0;
    for (int v = 0; v < Scene::kVertices; ++v)
    {
      if (std::isnan(longitudes[v]))
      {
        ++onAxis;
        EXPECT_TRUE(SameFloat(radii[v], 0.0f) && sides[v] == 0 && SameFloat(raw[3 * v], 0.0f)) << v;
        continue;
      }
      const float s = static_cast<float>(double(longitudes[v]) * double(radii[v]));
      EXPECT_TRUE(SameFloat(raw[3 * v], s)) << v;
      EXPECT_TRUE(!(longitudes[v] > 0.0f) || (sides[v] & 1)) << v;
      EXPECT_TRUE(!(longitudes[v] < 0.0f) || (sides[v] & 2)) << v;
    }
    EXPECT_GT(onAxis, 0) << "the scene has points on the axis";
  }
  // One turn at radius 0.5, flipped, under a quarter turn and scale 2 along t.
  CountingOperator op(SphericalMapping);
  op.SetFlipS(1);
  op.SetRotation(static_cast<float>(std::acos(-1.0) / 2));
  op.SetScaleT(2.0f);
  const XelRmaPreparedCall call(op, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  const float st[2] = {0.25f, 0.75f}, radius = 0.5f;
  float turned[2];
  call.TurnPairs(st, &radius, 1, turned);
  EXPECT_NEAR(turned[0], 0.25, 1e-6);
  EXPECT_NEAR(turned[1], 0.75 - std::acos(-1.0) / 2, 1e-6);
}

// In place on the vertices (or per-vertex normals) still splits; an output that overlaps an input
// elsewhere does not, maps only whole, and then gives what the single call gives on that memory.
TEST(PreparedCall, OverlappingOutputMapsWhole)
{
  const Scene& scene = TheScene();
  const int n = 500;
  struct Layout
  {
    const char* what;
    int outAt;  // in a buffer of vertices at 0 and normals at 3n
    bool splittable;
  };
  const Layout layouts[] = {{"in place on the vertices", 0, true},
                            {"in place on the normals", 3 * n, true},
                            {"one vertex past the vertices", 3, false},
                            {"across the end of the normals", 6 * n - 5, false}};
  for (const Layout& layout : layouts)
  {
    for (const int type : {static_cast<int>(CubicMapping), static_cast<int>(SphericalMapping)})
    {
      SCOPED_TRACE(layout.what);
      CountingOperator op(static_cast<XelMappingType>(type));
      op.SetRotation(0.5f);
      std::vector<float> initial(9 * n + 8, 0.0f);
      std::copy(scene.vertices.begin(), scene.vertices.begin() + 3 * n, initial.begin());
      std::copy(scene.normals.begin(), scene.normals.begin() + 3 * n, initial.begin() + 3 * n);
      std::vector<float> single = initial, prepared = initial;
      op.ComputeTextureCoordinates(single.data(), n, single.data() + 3 * n, n, nullptr, 0,
                                   single.data() + layout.outAt);
      const XelRmaPreparedCall call(op, prepared.data(), n, prepared.data() + 3 * n, n, nullptr, 0,
                                    prepared.data() + layout.outAt);
      // Spherical reads no normals: only the vertex overlap counts for it.
      const bool expected = layout.splittable || (type == SphericalMapping && layout.outAt > 3 * n - 3);
      ASSERT_EQ(call.Splittable(), expected);
      if (call.Splittable())
        MapInRandomRanges(call, n, 5u, 3);
      else
      {
        EXPECT_THROW(call.Map(0, n / 2), std::logic_error);
        call.Map();
      }
      EXPECT_TRUE(SameBits(prepared, single));
    }
  }
}

// The prepared call holds copies: a setter that rebuilds the sector table, and releasing the
// operator, change nothing in it.
TEST(PreparedCall, KeepsItsOwnCopyOfTheParameters)
{
  const Scene& scene = TheScene();
  auto op = std::make_unique<CountingOperator>(AdaptiveMapping);
  op->SetAdaptiveCoeff(4);
  op->SetRotation(1.0f);
  std::vector<float> single(scene.vertices.size()), prepared(scene.vertices.size());
  op->ComputeTextureCoordinates(scene.vertices.data(), Scene::kVertices, scene.normals.data(), Scene::kVertices,
                                nullptr, 0, single.data());
  const XelRmaPreparedCall call(*op, scene.vertices.data(), Scene::kVertices, scene.normals.data(), Scene::kVertices,
                                nullptr, 0, prepared.data());
  op->SetAdaptiveCoeff(9);
  op->SetRotation(-2.0f);
  op.reset();
  call.Map();
  EXPECT_TRUE(SameBits(prepared, single));
}

TEST(PreparedCall, RefusesRangesOutsideTheCall)
{
  const Scene& scene = TheScene();
  CountingOperator op(PlanarMapping);
  std::vector<float> out(scene.vertices.size());
  const XelRmaPreparedCall call(op, scene.vertices.data(), 10, nullptr, 0, nullptr, 0, out.data());
  const int ranges[][2] = {{-1, 2}, {0, -1}, {5, 6}, {11, 0}, {2147483647, 1}};
  for (const auto& range : ranges)
    EXPECT_THROW(call.Map(range[0], range[1]), std::out_of_range) << range[0] << ", " << range[1];
  EXPECT_NO_THROW(call.Map(10, 0));
  const XelRmaPreparedCall empty(op, scene.vertices.data(), -3, nullptr, 0, nullptr, 0, out.data());
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_NO_THROW(empty.Map());
}

// ---- meshes -----------------------------------------------------------------------------------

namespace
{
// Triangles and runs over a shared vertex pool, many sets naming each vertex, entries 3 * vertex
// (or, with `anyPosition`, any float position, so that sets overlap on single floats).
struct MeshScene
{
  int nbVertices = 0;
  std::vector<int> triangles, firstRuns, firstLengths, secondRuns, secondLengths;

  MeshScene(int vertices, int nbTriangles, bool anyPosition, unsigned seed) : nbVertices(vertices)
  {
    std::mt19937 rng(seed);
    const auto entry = [&]() {
      return anyPosition ? std::uniform_int_distribution<int>(0, 3 * vertices - 3)(rng)
                         : 3 * std::uniform_int_distribution<int>(0, vertices - 1)(rng);
    };
    for (int k = 0; k < 3 * nbTriangles; ++k)
      triangles.push_back(entry());
    for (auto* list : {&firstRuns, &secondRuns})
    {
      auto& lengths = list == &firstRuns ? firstLengths : secondLengths;
      for (int run = 0; run < nbTriangles / 3; ++run)
      {
        lengths.push_back(std::uniform_int_distribution<int>(0, 7)(rng));
        for (int k = 0; k < lengths.back(); ++k)
          list->push_back(entry());
      }
      list->push_back(0);
    }
    triangles.push_back(0);
  }

  int NbTriangles() const { return static_cast<int>(triangles.size() / 3); }
};
}  // namespace

TEST(PreparedMeshCall, RangesOnThreadsGiveTheSingleCallsBits)
{
  const Scene& scene = TheScene();
  for (const bool anyPosition : {false, true})
    for (const int nbNormals : {Scene::kVertices, 1})
    {
      SCOPED_TRACE(anyPosition ? "entries at any float position" : "entries 3 * vertex");
      const MeshScene mesh(Scene::kVertices / 3, 1500, anyPosition, 99u);
      CountingOperator op(PlanarMapping);
      op.SetMatrix(
        XelMathTransformation(XelMath3x3Matrix(0.8, -0.6, 0, 0.6, 0.8, 0, 0.1, 0, 1.5), XelMathVector(0.5, 0, -1)));
      op.SetRotation(0.3f);
      op.SetSize(2.5f);
      std::vector<float> single(scene.vertices.size(), -1.0f), ranged(single);
      op.ComputeTextureCoordinates(scene.vertices.data(), mesh.nbVertices, scene.normals.data(), nbNormals,
                                   mesh.triangles.data(), mesh.NbTriangles(), mesh.firstRuns.data(),
                                   static_cast<int>(mesh.firstLengths.size()), mesh.firstLengths.data(),
                                   mesh.secondRuns.data(), static_cast<int>(mesh.secondLengths.size()),
                                   mesh.secondLengths.data(), nullptr, 0, single.data());
      const XelRmaPreparedMeshCall call(op, scene.vertices.data(), mesh.nbVertices, scene.normals.data(), nbNormals,
                                        mesh.triangles.data(), mesh.NbTriangles(), mesh.firstRuns.data(),
                                        static_cast<int>(mesh.firstLengths.size()), mesh.firstLengths.data(),
                                        mesh.secondRuns.data(), static_cast<int>(mesh.secondLengths.size()),
                                        mesh.secondLengths.data(), ranged.data());
      ASSERT_TRUE(call.Splittable());
      ASSERT_EQ(call.Count(),
                static_cast<long long>(mesh.firstLengths.size() + mesh.NbTriangles() + mesh.secondLengths.size()));
      MapInRandomRanges(call, call.Count(), 3u);
      EXPECT_TRUE(SameBits(ranged, single));
    }
}

// Mapping in place on the vertices: a later set reads what an earlier one wrote, so the call does
// not split and maps whole with the single call's bits.
TEST(PreparedMeshCall, InPlaceMapsWhole)
{
  const Scene& scene = TheScene();
  const MeshScene mesh(200, 300, false, 7u);
  CountingOperator op(PlanarMapping);
  op.SetRotation(0.7f);
  std::vector<float> single(scene.vertices.begin(), scene.vertices.begin() + 600), prepared(single);
  op.ComputeTextureCoordinates(single.data(), 200, scene.normals.data(), 200, mesh.triangles.data(), mesh.NbTriangles(),
                               mesh.firstRuns.data(), static_cast<int>(mesh.firstLengths.size()),
                               mesh.firstLengths.data(), mesh.secondRuns.data(),
                               static_cast<int>(mesh.secondLengths.size()), mesh.secondLengths.data(), nullptr, 0,
                               single.data());
  const XelRmaPreparedMeshCall call(op, prepared.data(), 200, scene.normals.data(), 200, mesh.triangles.data(),
                                    mesh.NbTriangles(), mesh.firstRuns.data(),
                                    static_cast<int>(mesh.firstLengths.size()), mesh.firstLengths.data(),
                                    mesh.secondRuns.data(), static_cast<int>(mesh.secondLengths.size()),
                                    mesh.secondLengths.data(), prepared.data());
  ASSERT_FALSE(call.Splittable());
  EXPECT_THROW(call.Map(1, 5), std::logic_error);
  EXPECT_THROW(call.Map(0, call.Count() + 1), std::out_of_range);
  call.Map();
  EXPECT_TRUE(SameBits(prepared, single));
}

// The side a normal selects: under the cubic and cylindrical types two normals give the same
// (s, t) to every point exactly when they select the same side, so a mesh may map a vertex once per
// side. The normals include the ties between axes, zeros of both signs, infinities and NaN; the
// points avoid the planes where two sides would agree by accident. A call of no vertices answers
// the same, and the other types have one side.
TEST(PreparedCall, SidesTellWhichNormalsGiveTheSamePairs)
{
  const float inf = INFINITY, nan = std::nanf("");
  std::vector<float> normals = {1,   0, 0,  -1, 0,    0,   0,   1,  0,  0,    -1,  0, 0, 0, 1,
                                0,   0, -1,  // the axes
                                1,   1, 0,  1,  1,    1,   0,   -1, -1, -0.f, 0,   0, 0, 0, -0.f,
                                0,   0, 0,                                                         // ties, zeros
                                inf, 1, 0,  1,  -inf, inf, nan, 0,  1,  0,    nan, 0, 0, 0, nan};  // beyond
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 60; ++i)
    normals.push_back(unit(rng));
  const int nbNormals = static_cast<int>(normals.size() / 3);
  std::vector<float> points;
  for (int i = 0; i < 24; ++i)
    points.insert(points.end(), {0.3f + 0.11f * i, -0.7f + 0.07f * i, 0.2f - 0.13f * i});
  const int nbPoints = static_cast<int>(points.size() / 3);

  struct Row
  {
    const char* what;
    int type;
    int sides;
  } rows[] = {{"cubic", CubicMapping, 7},
              {"cylindrical", CylindricalMapping, 3},
              {"planar", PlanarMapping, 1},
              {"spherical", SphericalMapping, 1},
              {"normal projection", NormalProjectionMapping, 1}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    CountingOperator op(static_cast<XelMappingType>(row.type));
    op.SetMatrix(
      XelMathTransformation(XelMath3x3Matrix(0.8, -0.6, 0, 0.6, 0.8, 0, 0.1, 0, 1.5), XelMathVector(0.5, 0, -1)));
    op.SetRotation(0.3f);
    op.SetFlipS(1);
    std::vector<float> st(points.size());
    const XelRmaPreparedCall call(op, points.data(), nbPoints, normals.data(), 1, nullptr, 0, st.data());
    const XelRmaPreparedCall empty(op, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(call.SideCount(), row.sides);
    ASSERT_EQ(empty.SideCount(), row.sides);
    std::vector<unsigned char> sides(nbNormals, 99), alone(nbNormals, 99);
    call.Sides(normals.data(), nbNormals, sides.data());
    empty.Sides(normals.data(), nbNormals, alone.data());
    EXPECT_EQ(sides, alone);
    std::vector<int> seen(row.sides, 0);
    for (unsigned char side : sides)
    {
      ASSERT_LT(side, row.sides);
      seen[side] = 1;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), row.sides) << "every side is selected by some normal";
    if (row.sides == 1)
      continue;
    // Every point mapped with each normal in turn.
    std::vector<std::vector<float>> pairs(nbNormals, std::vector<float>(points.size()));
    for (int n = 0; n < nbNormals; ++n)
      op.ComputeTextureCoordinates(points.data(), nbPoints, &normals[3 * n], 1, nullptr, 0, pairs[n].data());
    for (int a = 0; a < nbNormals; ++a)
      for (int b = 0; b < a; ++b)
        EXPECT_EQ(sides[a] == sides[b], SameBits(pairs[a], pairs[b])) << "normals " << a << " and " << b;
  }
}
