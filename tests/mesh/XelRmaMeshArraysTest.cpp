// The shared array operations: polygon fans, smooth and face normals, the exact weld, the distortion measure.

#include <cfloat>
#include <random>

#include "XelRmaFaceNormalLanes.h"
#include "XelRmaMeshSteps.h"
#include "XelRmaMeshTestSupport.h"

using namespace xelrma;
using xelrma_test::SameFloat;

TEST(FanTriangulate, SplitsPolygonsAndNamesTheirSource)
{
  // A quad, a segment (no triangle), a pentagon.
  const std::vector<std::uint32_t> offsets = {0, 4, 6, 11};
  const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<std::uint32_t> source;
  EXPECT_EQ(FanTriangulate(offsets, indices, "p", &source),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 6, 7, 8, 6, 8, 9, 6, 9, 10}));
  EXPECT_EQ(source, (std::vector<std::uint32_t>{0, 0, 2, 2, 2}));
}

// Offsets that do not fit the corners are refused before any corner is read.
TEST(FanTriangulate, RefusesOffsetsThatDoNotFit)
{
  const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const struct
  {
    const char* what;
    std::vector<std::uint32_t> offsets;
    const char* message;
  } rows[] = {
    {"the last offset short of the corners", {0, 4, 10}, "end at the 11 polygon corners"},
    {"a first offset other than 0", {1, 4, 11}, "start at 0"},
    {"no offset at all", {}, "start at 0"},
    {"offsets that decrease", {0, 6, 4, 11}, "decrease at polygon 1"},
    // The fan of polygon 0 would read corners far past the array before the decrease is seen.
    {"a middle offset past the corners", {0, 100000000, 11}, "polygon 0 ends at corner 100000000, beyond the 11"},
    {"a middle offset one past the corners", {0, 12, 12, 11}, "polygon 0 ends at corner 12"},
  };
  for (const auto& row : rows)
  {
    try
    {
      FanTriangulate(row.offsets, indices, "p");
      ADD_FAILURE() << row.what << ": no error";
    }
    catch (const MeshInputError& error)
    {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << row.what << ": " << error.what();
      EXPECT_EQ(error.Mesh(), "p") << row.what;
    }
  }
}

// Each triangle weighs by its area: a vertex shared by a large triangle facing +z and a small one
// facing +x leans towards +z in proportion.
TEST(ComputeSmoothNormals, WeighsTrianglesByArea)
{
  const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, -1, 0};
  const std::vector<std::uint32_t> triangles = {0, 1, 2, 0, 3, 4};
  const std::vector<float> normals = ComputeSmoothNormals(positions.data(), 5, triangles.data(), 2);
  // Vertex 0: (0, 0, 4) + (1, 0, 0) -> (1, 0, 4) / sqrt(17).
  EXPECT_TRUE(SameFloat(normals[0], static_cast<float>(1.0 / std::sqrt(17.0))));
  EXPECT_TRUE(SameFloat(normals[1], 0.0f));
  EXPECT_TRUE(SameFloat(normals[2], static_cast<float>(4.0 / std::sqrt(17.0))));
  EXPECT_EQ((std::vector<float>(normals.begin() + 3, normals.begin() + 6)), (std::vector<float>{0, 0, 1}));
  // A degenerate triangle adds nothing; a vertex in no triangle gets the zero vector.
  const std::vector<std::uint32_t> flat = {0, 1, 1};
  EXPECT_EQ(ComputeSmoothNormals(positions.data(), 5, flat.data(), 1), std::vector<float>(15, 0.0f));
}

// The face normals on every lane width this processor runs give the bits of the formula written
// out here, triangle by triangle: (b - a) x (c - a) in double, divided by its length, rounded to
// float; zeros for a zero or non-finite length. The triangles mix scales from 2^-80 to 2^100, so
// that lengths underflow to zero and overflow to infinity, with degenerate, NaN and infinite ones,
// in a count that ends in a part block.
TEST(FaceNormals, EveryLaneWidthGivesTheFormulasBits)
{
  std::mt19937 random(20270102);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-80, 100);
  std::vector<float> positions;
  std::vector<std::uint32_t> triangles;
  const std::size_t count = 5000 + 37;
  for (std::size_t t = 0; t < count; ++t)
  {
    const float scale = std::ldexp(1.0f, exponent(random));
    const float offset = std::ldexp(unit(random), exponent(random));
    for (int v = 0; v < 3; ++v)
    {
      for (int c = 0; c < 3; ++c)
        positions.push_back(offset + scale * unit(random));
      triangles.push_back(static_cast<std::uint32_t>(3 * t + v));
    }
    float* const p = &positions[9 * t];
    switch (t % 23)
    {
    case 1:  // two equal corners
      std::copy(p, p + 3, p + 3);
      break;
    case 2:  // collinear
      for (int c = 0; c < 3; ++c)
        p[6 + c] = 2.0f * p[3 + c] - p[c];
      break;
    case 3:
      p[4] = std::nanf("");
      break;
    case 4:
      p[8] = INFINITY;
      break;
    case 5:  // corners that share an index
      triangles[3 * t + 2] = triangles[3 * t];
      break;
    case 6:  // the largest floats: the cross product overflows
      p[0] = -FLT_MAX, p[4] = FLT_MAX, p[8] = FLT_MAX;
      break;
    default:
      break;
    }
  }
  std::vector<float> expected(3 * count);
  std::vector<unsigned char> expectedValid(count);
  for (std::size_t t = 0; t < count; ++t)
  {
    const float* a = &positions[3 * std::size_t(triangles[3 * t])];
    const float* b = &positions[3 * std::size_t(triangles[3 * t + 1])];
    const float* c = &positions[3 * std::size_t(triangles[3 * t + 2])];
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
    expectedValid[t] = length > 0.0 && std::isfinite(length);
    for (int k = 0; k < 3; ++k)
      expected[3 * t + k] = expectedValid[t] ? static_cast<float>(n[k] / length) : 0.0f;
    float single[3];
    ASSERT_EQ(FaceNormal(a, b, c, single), bool(expectedValid[t])) << "triangle " << t;
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(SameFloat(single[k], expected[3 * t + k])) << "triangle " << t;
  }
  std::size_t valid = 0;
  for (unsigned char v : expectedValid)
    valid += v;
  EXPECT_GT(valid, count / 2);
  EXPECT_LT(valid, count);
  for (NormalLanes lanes : {NormalLanes::Plain, NormalLanes::Avx2, NormalLanes::Avx512})
  {
    if (!NormalLanesRunHere(lanes))
      continue;
    std::vector<float> normals(3 * count, 7.0f);
    std::vector<unsigned char> made(count, 7);
    FaceNormalsOnLanes(lanes, positions.data(), triangles.data(), count, normals.data(), made.data());
    for (std::size_t t = 0; t < count; ++t)
    {
      ASSERT_EQ(made[t], expectedValid[t]) << "lanes " << int(lanes) << ", triangle " << t;
      for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(SameFloat(normals[3 * t + k], expected[3 * t + k])) << "lanes " << int(lanes) << ", triangle " << t;
    }
  }
  // The public entry takes the widest; without the validity array it writes the normals alone.
  std::vector<float> normals(3 * count);
  FaceNormals(positions.data(), triangles.data(), count, normals.data(), nullptr);
  for (std::size_t k = 0; k < 3 * count; ++k)
    ASSERT_TRUE(SameFloat(normals[k], expected[k])) << "component " << k;
}

// The extremes' four side-by-side sweeps find what one sweep in order with std::min and std::max
// finds, bit for bit: on arrays of signed zeros in every order (the first zero's sign stays), with
// values a filter drops (NaN, infinities, the marker pair), counts that end in a part of the four,
// and nothing kept.
TEST(SweepExtremes, GiveTheSweepInOrdersBits)
{
  using xelrma::meshmap::SweepExtremes;
  std::mt19937 random(7u);
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0x1p-149f, -0x1p-149f, 2.5f, NAN, INFINITY, -INFINITY, 3.0f};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof values / sizeof values[0]) - 1);
  const float marker[2] = {3.0f, 3.0f};
  const auto keep = [&](const float* e) {
    return std::isfinite(e[0]) && std::isfinite(e[1]) && !(e[0] == marker[0] && e[1] == marker[1]);
  };
  for (int trial = 0; trial < 4000; ++trial)
  {
    const std::size_t count = std::size_t(trial % 23);
    const bool zerosOnly = trial % 3 == 0;
    std::vector<float> data;
    for (std::size_t k = 0; k < 3 * count; ++k)
      data.push_back(zerosOnly ? (random() % 2 ? 0.0f : -0.0f) : values[pick(random)]);
    float low[2], high[2];
    const std::size_t kept = SweepExtremes<2>(data.data(), count, 3, keep, low, high);
    float sweepLow[2] = {INFINITY, INFINITY}, sweepHigh[2] = {-INFINITY, -INFINITY};
    std::size_t sweepKept = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
      const float* e = &data[3 * k];
      if (!keep(e))
        continue;
      ++sweepKept;
      for (int c = 0; c < 2; ++c)
        sweepLow[c] = std::min(sweepLow[c], e[c]), sweepHigh[c] = std::max(sweepHigh[c], e[c]);
    }
    ASSERT_EQ(kept, sweepKept) << "trial " << trial;
    for (int c = 0; c < 2; ++c)
    {
      ASSERT_TRUE(SameFloat(low[c], sweepLow[c])) << "trial " << trial << ", component " << c;
      ASSERT_TRUE(SameFloat(high[c], sweepHigh[c])) << "trial " << trial << ", component " << c;
    }
  }
}

// A triangle soup of a cube (36 corners) welds to its 8 corners; with a per-face colour it keeps
// 24, one per face corner; +0 and -0 stay apart. The maps carry the attribute back.
TEST(WeldVertices, MergesExactlyEqualVertices)
{
  std::vector<float> positions, colours;
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (int f = 0; f < 6; ++f)
    for (int corner : {0, 1, 2, 0, 2, 3})
    {
      const int c = faces[f][corner];
      positions.insert(positions.end(), {float(c & 1), float((c >> 1) & 1), float((c >> 2) & 1)});
      colours.insert(colours.end(), {float(f), 0.5f});
    }
  const WeldResult plain = WeldVertices(positions.data(), 36);
  EXPECT_EQ(plain.VertexCount(), 8u);
  const WeldResult coloured = WeldVertices(positions.data(), 36, {{colours.data(), 2}});
  EXPECT_EQ(coloured.VertexCount(), 24u);
  for (std::size_t v = 0; v < 36; ++v)
  {
    const std::uint32_t first = coloured.representative[coloured.remap[v]];
    EXPECT_LE(first, v);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(positions[3 * first + c], positions[3 * v + c]);
    EXPECT_EQ(colours[2 * first], colours[2 * v]);
  }
  const std::vector<float> zeros = {0.0f, 0, 0, -0.0f, 0, 0, 0.0f, 0, 0};
  EXPECT_EQ(WeldVertices(zeros.data(), 3).remap, (std::vector<std::uint32_t>{0, 1, 0}));
  EXPECT_EQ(WeldVertices(nullptr, 0).VertexCount(), 0u);
}

TEST(ComputeDistortion, MeasuresAreaAndShear)
{
  // A right triangle of legs 1 and 2 in the xz plane, laid out with s doubled.
  const std::vector<float> positions = {0, 5, 0, 1, 5, 0, 0, 5, 2};
  const std::vector<std::uint32_t> triangle = {0, 1, 2};
  struct Row
  {
    const char* what;
    std::vector<float> st;
    double area, angle;
  } rows[] = {
    {"isometric", {0, 0, 1, 0, 0, 2}, 1.0, 1.0},
    {"s doubled", {0, 0, 2, 0, 0, 2}, 2.0, 2.0},
    {"mirrored and halved", {0, 0, -0.5f, 0, 0, 1}, 0.25, 1.0},
    {"collapsed", {0, 0, 1, 0, 2, 0}, 0.0, INFINITY},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const TriangleDistortion d = ComputeDistortion(positions.data(), row.st.data(), triangle.data(), 1)[0];
    EXPECT_DOUBLE_EQ(d.areaRatio, row.area);
    EXPECT_DOUBLE_EQ(d.angleDistortion, row.angle);
  }
  const std::vector<float> line = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  const std::vector<float> st = {0, 0, 1, 0, 0, 1};
  EXPECT_TRUE(std::isnan(ComputeDistortion(line.data(), st.data(), triangle.data(), 1)[0].areaRatio));
}

// The weld applied to a mesh's arrays: an unindexed cube whose faces carry their own uv, welded to
// its 24 face corners; every array gathered from each vertex's first corner, the triangles renumbered.
TEST(WeldMeshArrays, GathersEveryArrayAndRenumbersTheTriangles)
{
  std::vector<float> positions, uvs, none;
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (int f = 0; f < 6; ++f)
    for (int corner : {0, 1, 2, 0, 2, 3})
    {
      const int c = faces[f][corner];
      positions.insert(positions.end(), {float(c & 1), float((c >> 1) & 1), float((c >> 2) & 1)});
      uvs.insert(uvs.end(), {float(f), float(corner)});
    }
  std::vector<std::uint32_t> triangles(36);
  for (std::uint32_t k = 0; k < 36; ++k)
    triangles[k] = k;
  const std::vector<float> unweldedPositions = positions, unweldedUVs = uvs;
  const std::vector<std::uint32_t> unindexed = triangles;

  // Refused by `accept`: nothing changes.
  WeldResult weld;
  EXPECT_FALSE(WeldMeshArrays(
    positions, {{&uvs, 2}, {&none, 3}}, triangles, [](const WeldResult&) { return false; }, &weld));
  EXPECT_EQ(weld.VertexCount(), 24u);
  EXPECT_EQ(positions, unweldedPositions);
  EXPECT_EQ(uvs, unweldedUVs);
  EXPECT_EQ(triangles, unindexed);

  ASSERT_TRUE(WeldMeshArrays(positions, {{&uvs, 2}, {&none, 3}}, triangles));
  ASSERT_EQ(positions.size(), 3u * 24);
  ASSERT_EQ(uvs.size(), 2u * 24);
  EXPECT_TRUE(none.empty()) << "an empty array takes no part";
  for (std::size_t k = 0; k < 36; ++k)
  {
    ASSERT_LT(triangles[k], 24u);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(positions[3 * triangles[k] + c], unweldedPositions[3 * k + c]) << k;
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(uvs[2 * triangles[k] + c], unweldedUVs[2 * k + c]) << k;
  }

  std::vector<float> twoFloats = {0.0f, 1.0f};
  std::vector<std::uint32_t> one = {0, 1, 2};
  std::vector<float> three = unweldedPositions;
  three.resize(9);
  EXPECT_THROW(WeldMeshArrays(three, {{&twoFloats, 2}}, one), MeshInputError);
}

// Shared edges by source vertex, and the seams among them under (s, t).
TEST(FindSharedEdges, PairsTheTrianglesOfAnEdgeByItsSourceVertices)
{
  // {what the row shows, triangles, source vertex per output vertex, shared edges, pairings}
  const struct
  {
    const char* what;
    std::vector<std::uint32_t> triangles, source;
    std::size_t shared;
    std::vector<std::uint32_t> split;
  } rows[] = {
    {"one triangle: borders only", {0, 1, 2}, {0, 1, 2}, 0, {}},
    {"a quad on the same output vertices: shared, not split", {0, 1, 2, 0, 2, 3}, {0, 1, 2, 3}, 1, {}},
    {"the second triangle on copies of 0 and 2", {0, 1, 2, 4, 5, 3}, {0, 1, 2, 3, 0, 2}, 1, {0, 2, 4, 5}},
    {"coincident copies of other source vertices: not shared", {0, 1, 2, 4, 5, 3}, {0, 1, 2, 3, 4, 5}, 0, {}},
    {"three triangles on one edge: each later one with the first, one after the other",
     {0, 1, 2, 3, 4, 5, 6, 7, 8},
     {0, 1, 2, 0, 1, 9, 1, 0, 8},
     1,
     {0, 1, 3, 4, 0, 1, 7, 6}},
    {"a triangle on two copies of one source vertex shares no edge, not even with itself",
     {0, 1, 2, 3, 2, 1},
     {0, 0, 2, 3},
     0,
     {}},
    {"no triangle", {}, {}, 0, {}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    const SharedEdges found = FindSharedEdges(row.triangles.data(), row.triangles.size() / 3, row.source.data());
    EXPECT_EQ(found.sharedEdges, row.shared);
    EXPECT_EQ(found.split, row.split);
  }

  // {what the row shows, (s, t) of the copies 4 and 5 of source vertices 0 and 2, seam}
  const std::vector<std::uint32_t> edge = {0, 2, 4, 5};
  const struct
  {
    const char* what;
    float st4[2], st5[2];
    bool seam;
  } pairs[] = {
    {"the same (s, t) at both ends", {0.0f, 0.25f}, {1.0f, 1.0f}, false},
    {"-0 and +0 are the same place", {-0.0f, 0.25f}, {1.0f, 1.0f}, false},
    {"one end moved in s", {1.0f, 0.25f}, {1.0f, 1.0f}, true},
    {"the other end moved in t", {0.0f, 0.25f}, {1.0f, 0.5f}, true},
    {"a NaN differs", {0.0f, 0.25f}, {1.0f, NAN}, true},
  };
  for (const auto& pair : pairs)
  {
    std::vector<float> st = {0.0f, 0.25f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::copy_n(pair.st4, 2, &st[8]);
    std::copy_n(pair.st5, 2, &st[10]);
    EXPECT_EQ(IsSeamEdge(edge.data(), st.data()), pair.seam) << pair.what;
  }
}
