// Corner tangents from texture coordinates and the split of vertices by tangent.

#include <cmath>

#include "XelRmaMeshTestSupport.h"
#include "XelRmaTangents.h"

using namespace xelrma;

namespace
{
struct Mesh
{
  std::vector<float> positions, normals, uvs;
  std::vector<std::uint32_t> triangles;
  std::size_t VertexCount() const { return positions.size() / 3; }
  std::size_t TriangleCount() const { return triangles.size() / 3; }
  std::vector<float> Tangents() const
  {
    return ComputeCornerTangents(positions.data(), normals.data(), uvs.data(), VertexCount(), triangles.data(),
                                 TriangleCount());
  }
};

// Two triangles making the unit square in z = 0, facing +z, with (s, t) = (x, y) unless the
// row says otherwise.
Mesh Square(std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1})
{
  Mesh mesh;
  mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  mesh.uvs = std::move(uvs);
  mesh.triangles = {0, 1, 2, 0, 2, 3};
  return mesh;
}

void ExpectTangent(const std::vector<float>& tangents, std::size_t corner, std::vector<float> expected)
{
  const std::vector<float> got(tangents.begin() + 4 * corner, tangents.begin() + 4 * corner + 4);
  EXPECT_EQ(got, expected) << "corner " << corner;
}

double Length3(const float* v) { return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]); }
}  // namespace

// The tangent follows growing s; w says where growing t lies: +1 on the plain square, -1 where
// the texture is mirrored in s (growing s then runs along -x, and t still along +y), and a
// quarter-turned texture turns the tangent with it.
TEST(ComputeCornerTangents, FollowsGrowingSWithItsHandedness)
{
  struct Row
  {
    const char* what;
    std::vector<float> uvs;
    std::vector<float> tangent;
  } rows[] = {
    {"plain", {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 1}},
    {"mirrored in s", {1, 0, 0, 0, 0, 1, 1, 1}, {-1, 0, 0, -1}},
    {"mirrored in t", {0, 1, 1, 1, 1, 0, 0, 0}, {1, 0, 0, -1}},
    {"turned a quarter: s along y", {0, 0, 0, -1, 1, -1, 1, 0}, {0, 1, 0, 1}},
    {"scaled and moved", {5, 7, 5.5f, 7, 5.5f, 9, 5, 9}, {1, 0, 0, 1}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::vector<float> tangents = Square(row.uvs).Tangents();
    for (std::size_t c = 0; c < 6; ++c)
      ExpectTangent(tangents, c, row.tangent);
  }
}

// A texture mirrored across the middle of a strip (s runs 0 -> 1 -> 0): the vertices on the
// mirror line belong to two groups of opposite handedness, so each gets two tangents and the split
// copies exactly those vertices, after the input's own numbering.
TEST(SplitVerticesByTangent, CopiesTheVerticesOnAMirrorLine)
{
  Mesh mesh;
  mesh.positions = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
  mesh.normals.assign(18, 0.0f);
  for (int v = 0; v < 6; ++v)
    mesh.normals[3 * v + 2] = 1.0f;
  mesh.uvs = {0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1};
  // Vertices 1 and 4 sit on the mirror line with equal (s, t) on both sides: one vertex each.
  mesh.triangles = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
  const std::vector<float> corners = mesh.Tangents();
  ExpectTangent(corners, 0, {1, 0, 0, 1});
  ExpectTangent(corners, 1, {1, 0, 0, 1});
  ExpectTangent(corners, 6, {-1, 0, 0, -1});
  ExpectTangent(corners, 7, {-1, 0, 0, -1});

  const TangentVertices split = SplitVerticesByTangent(mesh.normals.data(), mesh.VertexCount(), mesh.triangles.data(),
                                                       4, corners);
  EXPECT_EQ(split.source, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 1, 4}));
  EXPECT_EQ(split.triangles, (std::vector<std::uint32_t>{0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7}));
  EXPECT_EQ((std::vector<float>(split.tangents.begin() + 4 * 6, split.tangents.end())),
            (std::vector<float>{-1, 0, 0, -1, -1, 0, 0, -1}));

  // Without a mirror nothing is copied and the numbering stays.
  const Mesh square = Square();
  const TangentVertices plain = SplitVerticesByTangent(square.normals.data(), 4, square.triangles.data(), 2,
                                                       square.Tangents());
  EXPECT_EQ(plain.source, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(plain.triangles, square.triangles);
}

// Where no direction can be found the corner still gets a unit tangent across its normal: no
// (s, t) area at all, a triangle with two equal positions (it takes its vertex's tangent from the
// other triangles), a vertex in no triangle, a zero normal.
TEST(ComputeCornerTangents, GivesAUnitTangentAcrossTheNormalWhereNoneIsFound)
{
  // All (s, t) equal: the axis the normal (0, 0, 1) leans on least is x.
  const std::vector<float> flat = Square({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}).Tangents();
  for (std::size_t c = 0; c < 6; ++c)
    ExpectTangent(flat, c, {1, 0, 0, 1});

  // A sliver with two equal positions added to the square; corners 6 and 8 name vertices 0 and 2
  // (corner 7 names vertex 4, a copy of vertex 2's position with other (s, t)).
  Mesh sliver = Square();
  sliver.positions.insert(sliver.positions.end(), {1, 1, 0});
  sliver.normals.insert(sliver.normals.end(), {0, 0, 1});
  sliver.uvs.insert(sliver.uvs.end(), {0.25f, 0.75f});
  sliver.triangles.insert(sliver.triangles.end(), {0, 4, 2});
  const std::vector<float> withSliver = sliver.Tangents();
  ExpectTangent(withSliver, 6, {1, 0, 0, 1});
  ExpectTangent(withSliver, 8, {1, 0, 0, 1});
  ExpectTangent(withSliver, 7, {1, 0, 0, 1});

  // A normal along x: the fallback leans on y; a zero normal gives x.
  Mesh side = Square({0, 0, 0, 0, 0, 0, 0, 0});
  side.normals = {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0};
  const std::vector<float> sideTangents = side.Tangents();
  ExpectTangent(sideTangents, 0, {0, 1, 0, 1});
  ExpectTangent(sideTangents, 5, {1, 0, 0, 1});

  // A vertex in no triangle.
  const std::vector<float> normals = {0, 1, 0};
  const TangentVertices lone = SplitVerticesByTangent(normals.data(), 1, nullptr, 0, {});
  EXPECT_EQ(lone.tangents, (std::vector<float>{1, 0, 0, 1}));
}

// On the sample torus (s the ring angle) every tangent is a unit vector across its normal, close
// to the ring direction (-sin, cos, 0); the (s, t) seam's duplicated vertices get the same tangent
// as their twins, so the split copies nothing.
TEST(ComputeCornerTangents, FollowsTheRingsOfTheTorus)
{
  const MeshArrays torus = MakeSampleTorus();
  const std::vector<float> tangents = ComputeCornerTangents(torus.positions.data(), torus.normals.data(),
                                                            torus.uvs.data(), torus.VertexCount(),
                                                            torus.triangles.data(), torus.TriangleCount());
  ASSERT_EQ(tangents.size(), 4 * torus.triangles.size());
  double worst = 0.0;
  for (std::size_t c = 0; c < torus.triangles.size(); ++c)
  {
    const float* t = &tangents[4 * c];
    const float* p = &torus.positions[3 * torus.triangles[c]];
    const float* n = &torus.normals[3 * torus.triangles[c]];
    EXPECT_NEAR(Length3(t), 1.0, 1e-6);
    EXPECT_NEAR(double(t[0]) * n[0] + double(t[1]) * n[1] + double(t[2]) * n[2], 0.0, 1e-6);
    const double ring = std::atan2(double(p[1]), double(p[0]));
    const double along = -std::sin(ring) * t[0] + std::cos(ring) * t[1];
    worst = std::max(worst, std::acos(std::min(1.0, along)));
    EXPECT_EQ(t[3], 1.0f);
  }
  // The faceted tube turns the faces' directions by up to a few hundredths of a radian.
  EXPECT_LT(worst, 0.05);
}
