// The shared array operations: polygon fans, smooth normals, the exact weld, the distortion measure.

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
