// MapMeshes: side choice, fit, world space, seams, pass-through and compaction.

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "XelRmaMeshTestSupport.h"

using namespace xelrma;
using namespace xelrma_test;

namespace
{
// The smallest and largest (s, t) area over 3D area of the triangles.
std::pair<double, double> AreaRatioBounds(const MeshArrays& mesh, const MappedMesh& out)
{
  std::vector<float> positions(3 * out.VertexCount());
  for (std::size_t k = 0; k < out.VertexCount(); ++k)
    for (int c = 0; c < 3; ++c)
      positions[3 * k + c] = mesh.positions[3 * std::size_t(out.sourceVertex[k]) + c];
  const auto distortion = ComputeDistortion(positions.data(), out.textureCoords.data(), out.triangles.data(),
                                            out.TriangleCount());
  double low = INFINITY, high = 0.0;
  for (const TriangleDistortion& d : distortion)
    if (!std::isnan(d.areaRatio))
      low = std::min(low, d.areaRatio), high = std::max(high, d.areaRatio);
  return {low, high};
}

}  // namespace

// On a smooth mesh each corner would pick its cube side from its own normal, so triangles whose
// corners disagree smear across two sides. With one side per face, every triangle is a planar
// projection onto one side, whose area ratio is the dominant normal component: 1/sqrt(3) to 1.
TEST(SideChoice, FaceKeepsCubicAreaRatiosWithinOneSide)
{
  const MeshArrays welded = WeldedTorus(64, 32);
  ASSERT_EQ(welded.TriangleCount(), 4096u);
  for (const MeshArrays& mesh : {welded, MakeSampleTorus()})
  {
    MeshMapSettings settings;  // cubic, sides face, fitted
    const auto face = AreaRatioBounds(mesh, MapOne(mesh, settings).meshes[0]);
    EXPECT_GE(face.first, face.second / std::sqrt(3.0));
    settings.sides = SideChoice::Vertex;
    const auto vertex = AreaRatioBounds(mesh, MapOne(mesh, settings).meshes[0]);
    EXPECT_LT(vertex.first, vertex.second / std::sqrt(3.0)) << "the per-vertex rule should smear some triangles";
  }
}

// Each triangle's corners are the operator's result for the corner positions mapped with the
// triangle's face normal, the written normals are the input's own bit for bit, and only the
// vertices where triangles disagree are split.
TEST(SideChoice, OneSidePerTriangleWithTheInputNormalsKept)
{
  const MeshArrays mesh = WeldedTorus(24, 12);
  for (XelMappingType type : {CubicMapping, CylindricalMapping})
  {
    MeshMapSettings settings;
    settings.type = type;
    settings.fixSeams = false;
    const MeshMapResult result = MapOne(mesh, settings);
    const MappedMesh& out = result.meshes[0];
    for (std::size_t k = 0; k < out.VertexCount(); ++k)
      for (int c = 0; c < 3; ++c)
        ASSERT_TRUE(SameFloat(out.normals[3 * k + c], mesh.normals[3 * std::size_t(out.sourceVertex[k]) + c]));
    std::vector<float> corners, faceNormals;
    for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
    {
      float normal[3];
      const float* p[3];
      for (int c = 0; c < 3; ++c)
        p[c] = &mesh.positions[3 * std::size_t(mesh.triangles[3 * t + c])];
      ASSERT_TRUE(FaceNormal(p[0], p[1], p[2], normal));
      for (int c = 0; c < 3; ++c)
      {
        corners.insert(corners.end(), p[c], p[c] + 3);
        faceNormals.insert(faceNormals.end(), normal, normal + 3);
      }
    }
    const std::vector<float> expected = OperatorResult(result.parameters.Describe(), corners, faceNormals);
    for (std::size_t k = 0; k < out.triangles.size(); ++k)
    {
      ASSERT_TRUE(SameFloat(out.textureCoords[2 * out.triangles[k]], expected[3 * k])) << "corner " << k;
      ASSERT_TRUE(SameFloat(out.textureCoords[2 * out.triangles[k] + 1], expected[3 * k + 1])) << "corner " << k;
    }
    // Splits happen, and no two output vertices of one source share a pair.
    EXPECT_GT(result.verticesAddedBySplit, 0u);
    EXPECT_EQ(out.VertexCount(), mesh.VertexCount() + result.verticesAddedBySplit);
    for (std::size_t a = 0; a < out.VertexCount(); ++a)
      for (std::size_t b = a + 1; b < out.VertexCount(); ++b)
        if (out.sourceVertex[a] == out.sourceVertex[b])
        {
          ASSERT_FALSE(Bits(out.textureCoords[2 * a]) == Bits(out.textureCoords[2 * b]) &&
                       Bits(out.textureCoords[2 * a + 1]) == Bits(out.textureCoords[2 * b + 1]));
        }
  }
}

// The fit: aspect puts the longer side on [0, 1] and keeps the ratio, stretch fills both sides,
// off leaves the raw placement; every fitted run equals the operator called with the parameters
// it prints, read back from the text.
TEST(Fit, SpansTheUnitSquareAndEqualsThePrintedParameters)
{
  const float tolerance = std::ldexp(1.0f, -22);
  MeshArrays mesh = UVSphere(24, 12);
  for (std::size_t v = 0; v < mesh.VertexCount(); ++v)  // an ellipsoid, so that aspect and stretch differ
    mesh.positions[3 * v] *= 1.5f;
  struct Row
  {
    const char* what;
    XelMappingType type;
    FitMode fit;
    double rotationDegrees;
    bool flipS;
  } rows[] = {
    {"planar, aspect", PlanarMapping, FitMode::Aspect, 0, false},
    {"planar, stretch, turned and mirrored", PlanarMapping, FitMode::Stretch, 30, true},
    {"spherical, aspect", SphericalMapping, FitMode::Aspect, 0, false},
    {"spherical, stretch", SphericalMapping, FitMode::Stretch, 0, false},
    {"open cylindrical, aspect, quarter turn", OpenCylindricalMapping, FitMode::Aspect, 90, false},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings;
    settings.type = row.type;
    settings.fit = row.fit;
    settings.rotationDegrees = row.rotationDegrees;
    settings.flipS = row.flipS;
    settings.fixSeams = false;        // the seam's copies are not the operator's own results
    settings.translate[0] = 0.25;     // the gizmo's own options act in the fitted frame
    settings.wrapTiles.word = "off";  // s fitted to its measured range, as t
    const MeshMapResult result = MapOne(mesh, settings);
    const MappedMesh& out = result.meshes[0];
    EXPECT_NEAR(result.sMin, 0.0f, tolerance);
    EXPECT_NEAR(result.tMin, 0.0f, tolerance);
    const float longer = std::max(result.sMax, result.tMax);
    EXPECT_NEAR(longer, 1.0f, tolerance);
    if (row.fit == FitMode::Stretch)
      EXPECT_NEAR(std::min(result.sMax, result.tMax), 1.0f, tolerance);
    else
      EXPECT_LT(std::min(result.sMax, result.tMax), 1.0f - 0.01f);

    std::vector<float> positions, normals;
    for (std::uint32_t v : out.sourceVertex)
    {
      positions.insert(positions.end(), &mesh.positions[3 * v], &mesh.positions[3 * v] + 3);
      normals.insert(normals.end(), &out.normals[0], &out.normals[0] + 3);  // not read by these types
    }
    // The positions the operator was handed: projected about the gizmo with wrap-s angle.
    WrapPositions(result.parameters, positions.data(), positions.size() / 3, positions.data());
    const std::vector<float> expected = OperatorResult(result.parameters.Describe(), positions, normals);
    for (std::size_t k = 0; k < out.VertexCount(); ++k)
    {
      ASSERT_TRUE(SameFloat(out.textureCoords[2 * k], expected[3 * k])) << "vertex " << k;
      ASSERT_TRUE(SameFloat(out.textureCoords[2 * k + 1], expected[3 * k + 1])) << "vertex " << k;
    }
  }
}

// The user's texture options act on the fitted texture: scale 2 halves the range, the translation
// then moves it; off passes every value to the operator as given.
TEST(Fit, UserTextureOptionsActOnTheFittedResult)
{
  const MeshArrays mesh = UVSphere(16, 8);
  MeshMapSettings settings;
  settings.type = PlanarMapping;
  settings.scaleS = 2.0;
  settings.scaleT = 2.0;
  settings.translateS = -0.25;
  const MeshMapResult scaled = MapOne(mesh, settings);
  const float tolerance = std::ldexp(1.0f, -21);
  EXPECT_NEAR(scaled.sMin, 0.25f, tolerance);
  EXPECT_NEAR(std::max(scaled.sMax - scaled.sMin, scaled.tMax - scaled.tMin), 0.5f, tolerance);

  settings.fit = FitMode::Off;
  const MeshMapResult raw = MapOne(mesh, settings);
  EXPECT_EQ(raw.parameters.scaleS, 2.0f);
  EXPECT_EQ(raw.parameters.translationS, -0.25f);
  for (int k = 0; k < 12; ++k)  // no centring: the identity placement
    EXPECT_EQ(raw.parameters.placement[k], (k == 0 || k == 5 || k == 10) ? 1.0 : 0.0);
}

// --axis y on a y-up model: a ground quad in the xz plane projects to a square under the planar
// type, where the default z axis sees it edge-on (a zero t extent keeps scale 1 and starts at 0).
TEST(Fit, AxisYProjectsAYUpGroundPlane)
{
  MeshArrays quad;
  quad.positions = {-3, 1, -3, 3, 1, -3, 3, 1, 3, -3, 1, 3};
  quad.triangles = {0, 2, 1, 0, 3, 2};
  MeshMapSettings settings;
  settings.type = PlanarMapping;
  settings.fit = FitMode::Stretch;
  const MeshMapResult edgeOn = MapOne(quad, settings);
  EXPECT_EQ(edgeOn.tMin, 0.0f);
  EXPECT_EQ(edgeOn.tMax, 0.0f);
  settings.axis = GizmoAxis::Y;
  const MeshMapResult top = MapOne(quad, settings);
  EXPECT_EQ(top.sMin, 0.0f);
  EXPECT_EQ(top.tMin, 0.0f);
  EXPECT_EQ(top.sMax, 1.0f);
  EXPECT_EQ(top.tMax, 1.0f);
  // Seen from +y, x stays s and t runs along -z.
  const MappedMesh& out = top.meshes[0];
  for (std::size_t k = 0; k < out.VertexCount(); ++k)
  {
    const float* p = &quad.positions[3 * out.sourceVertex[k]];
    EXPECT_EQ(out.textureCoords[2 * k], p[0] > 0 ? 1.0f : 0.0f);
    EXPECT_EQ(out.textureCoords[2 * k + 1], p[2] < 0 ? 1.0f : 0.0f);
  }
}

// A mesh under a world matrix maps as its transformed positions and normals would, bit for bit,
// while its written normals stay local.
TEST(WorldSpace, MatchesTheTransformedMesh)
{
  const MeshArrays local = WeldedTorus(16, 8);
  // A quarter turn about z, twice as large, moved: exact in float for these positions.
  const double world[16] = {0, -2, 0, 3, 2, 0, 0, -1.5, 0, 0, 2, 0.25, 0, 0, 0, 1};
  MeshArrays moved = local;
  for (std::size_t v = 0; v < local.VertexCount(); ++v)
  {
    const float* p = &local.positions[3 * v];
    const float* n = &local.normals[3 * v];
    moved.positions[3 * v] = static_cast<float>(-2.0 * p[1] + 3.0);
    moved.positions[3 * v + 1] = static_cast<float>(2.0 * p[0] - 1.5);
    moved.positions[3 * v + 2] = static_cast<float>(2.0 * p[2] + 0.25);
    moved.normals[3 * v] = -n[1];
    moved.normals[3 * v + 1] = n[0];
    moved.normals[3 * v + 2] = n[2];
  }
  for (XelMappingType type : {CubicMapping, SphericalMapping, CylindricalMapping, PlanarMapping})
  {
    MeshMapSettings settings;
    settings.type = type;
    MeshInput placed = local.View("placed");
    std::copy(world, world + 16, placed.world);
    const MeshMapResult a = MapMeshes({placed}, settings);
    const MeshMapResult b = MapOne(moved, settings);
    ExpectWellFormed(a.meshes[0], placed);
    ASSERT_EQ(a.meshes[0].textureCoords.size(), b.meshes[0].textureCoords.size());
    for (std::size_t k = 0; k < a.meshes[0].textureCoords.size(); ++k)
      ASSERT_TRUE(SameFloat(a.meshes[0].textureCoords[k], b.meshes[0].textureCoords[k]))
        << MappingTypeName(type) << " " << k;
    EXPECT_EQ(a.meshes[0].sourceVertex, b.meshes[0].sourceVertex);
    for (std::size_t k = 0; k < a.meshes[0].VertexCount(); ++k)
      ASSERT_TRUE(SameFloat(a.meshes[0].normals[3 * k], local.normals[3 * a.meshes[0].sourceVertex[k]]));
  }
}

// After the seam fix no triangle spans more than half the texture in s; without it some span the
// whole. A vertex whose every triangle took its copy is dropped.
TEST(Seams, NoTriangleSpansTheWrap)
{
  const MeshArrays sphere = UVSphere(24, 12);
  const MeshArrays torus = MakeSampleTorus();
  struct Row
  {
    const char* what;
    const MeshArrays* mesh;
    XelMappingType type;
  } rows[] = {{"sphere, spherical", &sphere, SphericalMapping},
              {"torus, open cylindrical", &torus, OpenCylindricalMapping},
              {"torus, cylindrical side by face", &torus, CylindricalMapping}};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    for (bool fix : {true, false})
    {
      MeshMapSettings settings;
      settings.type = row.type;
      settings.fixSeams = fix;
      const MeshMapResult result = MapOne(*row.mesh, settings);
      const MappedMesh& out = result.meshes[0];
      const double half = 0.5 * (double(result.sMax) - result.sMin);
      std::size_t wide = 0;
      for (std::size_t t = 0; t < out.TriangleCount(); ++t)
      {
        float low = INFINITY, high = -INFINITY;
        for (int c = 0; c < 3; ++c)
        {
          low = std::min(low, out.textureCoords[2 * out.triangles[3 * t + c]]);
          high = std::max(high, out.textureCoords[2 * out.triangles[3 * t + c]]);
        }
        wide += double(high) - low > half;
      }
      if (fix)
      {
        EXPECT_EQ(wide, 0u);
        EXPECT_GT(result.verticesAddedBySeamFix, 0u);
      }
      else
        EXPECT_GT(wide, 0u);
    }
  }
}

// The uv type passes its channel through unchanged by default; with a fit it fills [0, 1].
TEST(UVSource, PassesTheChannelThrough)
{
  MeshArrays mesh = MakeSampleTorus();
  for (float& uv : mesh.uvs)
    uv = uv * 3.0f - 0.75f;
  MeshMapSettings settings;
  settings.type = ExplicitUVMapping;
  const MeshMapResult result = MapOne(mesh, settings);
  const MappedMesh& out = result.meshes[0];
  for (std::size_t k = 0; k < out.VertexCount(); ++k)
  {
    ASSERT_TRUE(SameFloat(out.textureCoords[2 * k], mesh.uvs[2 * out.sourceVertex[k]]));
    ASSERT_TRUE(SameFloat(out.textureCoords[2 * k + 1], mesh.uvs[2 * out.sourceVertex[k] + 1]));
  }
  settings.fit = FitMode::Stretch;
  const MeshMapResult fitted = MapOne(mesh, settings);
  EXPECT_EQ(fitted.sMin, 0.0f);
  EXPECT_EQ(fitted.sMax, 1.0f);
}

// The fitted run places the measuring run's pairs again rather than mapping twice; zeros of both
// signs beside partners of both signs must still come out as the operator itself writes them, with
// the fitted offset 0 (the range starts at 0) and without (it starts below).
TEST(Fit, ZerosOfBothSignsEqualTheOperator)
{
  const float z = 0.0f;
  const std::vector<float> channel = {-z, -z, z, -z, -z, z, z, z, 0.5f, 1.0f, 1.0f, 0.25f, -z, 0.75f, 0.75f, -z};
  struct Row
  {
    const char* what;
    float shift;  // added to every pair but the zeros' partners
    FitMode fit;
  } rows[] = {
    {"range from 0, stretch", 0.0f, FitMode::Stretch},
    {"range from 0, aspect", 0.0f, FitMode::Aspect},
    {"range from -0.5, aspect", -0.5f, FitMode::Aspect},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshArrays mesh;
    for (std::size_t k = 0; k < channel.size() / 2; ++k)
    {
      mesh.positions.insert(mesh.positions.end(), {float(k), float(k % 3), float(k % 2)});
      mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, 1.0f});
      for (int c = 0; c < 2; ++c)
        mesh.uvs.push_back(channel[2 * k + c] == 0.0f || row.shift == 0.0f ? channel[2 * k + c]
                                                                           : channel[2 * k + c] + row.shift);
    }
    mesh.triangles = {0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 0};
    MeshMapSettings settings;
    settings.type = ExplicitUVMapping;
    settings.fit = row.fit;
    settings.flat = true;  // a corner path, where the fitted run re-places the measured pairs
    const MeshMapResult result = MapOne(mesh, settings);
    const MappedMesh& out = result.meshes[0];
    bool perFace = false;
    XelRmaMappingOperator* mapping = OperatorFromDescription(result.parameters.Describe(), perFace);
    const int n = static_cast<int>(mesh.VertexCount());
    std::vector<float> expected(3 * mesh.VertexCount());
    mapping->ComputeTextureCoordinates(mesh.positions.data(), n, mesh.normals.data(), n, mesh.uvs.data(), n,
                                       expected.data());
    mapping->Release();
    for (std::size_t k = 0; k < out.VertexCount(); ++k)
      for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(SameFloat(out.textureCoords[2 * k + c], expected[3 * out.sourceVertex[k] + c]))
          << "vertex " << k << " component " << c;
  }
}

// A fitted run equals, array for array, the run with the fit off and the printed parameters given
// as the settings: the fitted run re-places the measuring run's pairs, merged on their raw values,
// where the plain run maps and merges again. A large texture translation rounds the placed pairs
// coarsely, so that raw vertices of one source vertex come to share a placed pair and must merge.
TEST(Fit, EqualsTheUnfittedRunWithThePrintedParameters)
{
  const MeshArrays torus = WeldedTorus(24, 12);
  MeshArrays tilted = torus;  // no plane of symmetry along the axes: raw pairs of every sign
  for (std::size_t v = 0; v < tilted.VertexCount(); ++v)
  {
    float* q = &tilted.positions[3 * v];
    const float x = q[0], z = q[2];
    q[0] = 0.8f * x + 0.6f * z + 0.3f;
    q[2] = -0.6f * x + 0.8f * z;
  }
  // A waved sheet over [0, 8] x [0, 8] with its surface normals: its faces' frames give ranges
  // that start within a rounding of 0, so that the fitted translations round to 0.5 (an offset of
  // 0), beside the raw zeros of the corners at the origin.
  MeshArrays sheet;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
    {
      const double dx = std::cos(j / 7.0) * std::cos(i / 11.0) / 7.0,
                   dy = -std::sin(j / 7.0) * std::sin(i / 11.0) / 11.0;
      const double length = std::sqrt(dx * dx + dy * dy + 1.0);
      sheet.positions.insert(sheet.positions.end(),
                             {float(j), float(i), static_cast<float>(std::sin(j / 7.0) * std::cos(i / 11.0))});
      sheet.normals.insert(sheet.normals.end(), {static_cast<float>(-dx / length), static_cast<float>(-dy / length),
                                                 static_cast<float>(1.0 / length)});
    }
  for (std::uint32_t i = 0; i < 8; ++i)
    for (std::uint32_t j = 0; j < 8; ++j)
    {
      const std::uint32_t a = 9 * i + j;
      sheet.triangles.insert(sheet.triangles.end(), {a, a + 1, a + 10, a, a + 10, a + 9});
    }
  struct Row
  {
    const char* what;
    const MeshArrays* mesh;
    XelMappingType type;
    std::optional<SideChoice> sides;
    double translateS;
    double rotationDegrees;
    bool perFace = false, flat = false;
  } rows[] = {
    {"cubic, sides face", &torus, CubicMapping, std::nullopt, 0, 0},
    {"cubic, sides face, tilted, turned", &tilted, CubicMapping, std::nullopt, 0, 30},
    {"cubic, sides face, coarse placement", &torus, CubicMapping, std::nullopt, 1 << 23, 0},
    {"cylindrical, sides face, seams", &tilted, CylindricalMapping, std::nullopt, 0, 0},
    {"cubic, sides vertex", &tilted, CubicMapping, SideChoice::Vertex, 0, 0},
    {"spherical, seams", &torus, SphericalMapping, std::nullopt, 0, 0},
    {"spherical, seams, tilted, turned", &tilted, SphericalMapping, std::nullopt, 0, -50},
    {"open cylindrical, seams, tilted", &tilted, OpenCylindricalMapping, std::nullopt, 0, 0},
    {"planar, tilted, turned", &tilted, PlanarMapping, std::nullopt, 0, 90},
    {"per face, tilted, turned", &tilted, CubicMapping, std::nullopt, 0, 30, true},
    {"per face, a sheet from the origin", &sheet, CubicMapping, std::nullopt, 0, 0, true},
    {"per face, coarse placement", &torus, CubicMapping, std::nullopt, 1 << 23, 0, true},
    {"per face, flat, tilted", &tilted, CubicMapping, std::nullopt, 0, 0, true, true},
    {"flat, cubic, tilted, turned", &tilted, CubicMapping, std::nullopt, 0, -50, false, true},
    {"flat, spherical, seams, tilted", &tilted, SphericalMapping, std::nullopt, 0, 0, false, true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings;
    settings.type = row.type;
    settings.sides = row.sides;
    settings.translateS = settings.translateT = row.translateS;
    settings.rotationDegrees = row.rotationDegrees;
    settings.perFace = row.perFace;
    settings.flat = row.flat;
    const MeshMapResult fitted = MapOne(*row.mesh, settings);
    const MeshMapParameters& printed = fitted.parameters;
    MeshMapSettings plain = settings;
    plain.fit = FitMode::Off;
    plain.wrapS = printed.wrapS;  // the fitted run's positions: projected about the same gizmo
    std::copy(printed.placement, printed.placement + 12, plain.matrix);
    plain.scaleS = printed.scaleS, plain.scaleT = printed.scaleT;
    plain.translateS = printed.translationS, plain.translateT = printed.translationT;
    const MeshMapResult unfitted = MapOne(*row.mesh, plain);
    ASSERT_EQ(unfitted.parameters.Describe(), printed.Describe());
    const MappedMesh &a = fitted.meshes[0], &b = unfitted.meshes[0];
    EXPECT_EQ(fitted.verticesAddedBySplit, unfitted.verticesAddedBySplit);
    EXPECT_EQ(fitted.verticesAddedBySeamFix, unfitted.verticesAddedBySeamFix);
    ASSERT_EQ(a.triangles, b.triangles);
    ASSERT_EQ(a.sourceVertex, b.sourceVertex);
    ASSERT_EQ(a.textureCoords.size(), b.textureCoords.size());
    for (std::size_t k = 0; k < a.textureCoords.size(); ++k)
      ASSERT_TRUE(SameFloat(a.textureCoords[k], b.textureCoords[k])) << "component " << k;
  }
}

// Vertices no triangle uses are left out; the index map points into the input and carries any
// attribute (here the UV pair) to the output vertices.
TEST(Compaction, DropsUnusedVerticesAndMapsBack)
{
  MeshArrays mesh;
  mesh.positions = {9, 9, 9, 0, 0, 0, 1, 0, 0, 7, 7, 7, 0, 1, 0};
  mesh.uvs = {-1, -1, 0, 0, 1, 0, -1, -1, 0, 1};
  mesh.triangles = {1, 2, 4};
  MeshMapSettings settings;
  settings.type = ExplicitUVMapping;
  const MeshMapResult result = MapOne(mesh, settings);
  const MappedMesh& out = result.meshes[0];
  EXPECT_EQ(out.sourceVertex, (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(out.textureCoords, (std::vector<float>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(out.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));  // smooth normals, computed
}

// Per-face and flat give every triangle its own projection; flat writes the face normal, also
// with per-face, where each triangle is then projected along it.
TEST(Paths, PerFaceAndFlatMapEachTriangleOnItsOwn)
{
  const MeshArrays mesh = WeldedTorus(12, 6);
  MeshMapSettings settings;
  settings.perFace = true;
  const MeshMapResult perFace = MapOne(mesh, settings);
  EXPECT_GT(perFace.verticesAddedBySplit, 0u);
  EXPECT_LT(perFace.meshes[0].VertexCount(), 3 * mesh.TriangleCount());  // shared where the pairs agree
  for (bool withPerFace : {false, true})
  {
    SCOPED_TRACE(withPerFace ? "per-face and flat" : "flat");
    settings.perFace = withPerFace;
    settings.flat = true;
    settings.type = SphericalMapping;
    const MeshMapResult flat = MapOne(mesh, settings);
    const MappedMesh& out = flat.meshes[0];
    // Every corner its own vertex; a seam copy replaces the vertex it copies.
    EXPECT_EQ(out.VertexCount(), 3 * mesh.TriangleCount());
    for (std::size_t t = 0; t < out.TriangleCount(); ++t)
    {
      float normal[3];
      FaceNormal(&mesh.positions[3 * mesh.triangles[3 * t]], &mesh.positions[3 * mesh.triangles[3 * t + 1]],
                 &mesh.positions[3 * mesh.triangles[3 * t + 2]], normal);
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
          ASSERT_TRUE(SameFloat(out.normals[3 * out.triangles[3 * t + c] + i], normal[i]));
    }
    if (!withPerFace)
      continue;
    // Projected along its own face normal, every triangle keeps its shape.
    std::vector<float> positions;
    for (std::uint32_t v : out.sourceVertex)
      positions.insert(positions.end(), &mesh.positions[3 * v], &mesh.positions[3 * v] + 3);
    for (const TriangleDistortion& d :
         ComputeDistortion(positions.data(), out.textureCoords.data(), out.triangles.data(), out.TriangleCount()))
      ASSERT_NEAR(d.angleDistortion, 1.0, 1e-4);
  }
}

// Meshes that cannot be mapped name themselves and the problem.
TEST(MeshInput, RefusesBadMeshes)
{
  const float nan = std::nanf("");
  struct Row
  {
    const char* what;
    void (*spoil)(MeshArrays&, MeshInput&);
    XelMappingType type;
    const char* message;
  } rows[] = {
    {"index beyond the vertices", [](MeshArrays&, MeshInput& in) { const_cast<std::uint32_t*>(in.triangles)[4] = 99; },
     CubicMapping, "vertex 1 of triangle 1 is 99"},
    {"NaN position", [](MeshArrays& m, MeshInput&) { m.positions[7] = std::nanf(""); }, CubicMapping,
     "position of vertex 2 is not finite"},
    {"infinite normal", [](MeshArrays& m, MeshInput&) { m.normals[3] = INFINITY; }, CubicMapping,
     "normal of vertex 1 is not finite"},
    {"NaN UV for the uv type", [](MeshArrays& m, MeshInput&) { m.uvs[1] = std::nanf(""); }, ExplicitUVMapping,
     "UV pair of vertex 0 is not finite"},
    {"projective world", [](MeshArrays&, MeshInput& in) { in.world[14] = 1; }, CubicMapping, "not affine"},
    {"singular world", [](MeshArrays&, MeshInput& in) { in.world[0] = in.world[5] = 0; }, CubicMapping, "singular"},
    {"world beyond the float range", [](MeshArrays&, MeshInput& in) { in.world[0] = 1e300; }, CubicMapping,
     "beyond the float range"},
    {"no positions", [](MeshArrays&, MeshInput& in) { in.positions = nullptr; }, CubicMapping, "no position array"},
  };
  (void)nan;
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshArrays mesh = WeldedTorus(6, 4);
    mesh.uvs.assign(2 * mesh.VertexCount(), 0.5f);
    MeshInput input = mesh.View("wheel");
    std::vector<std::uint32_t> triangles = mesh.triangles;
    input.triangles = triangles.data();
    row.spoil(mesh, input);
    MeshMapSettings settings;
    settings.type = row.type;
    try
    {
      MapMeshes({input}, settings);
      ADD_FAILURE() << "accepted";
    }
    catch (const MeshInputError& error)
    {
      EXPECT_EQ(error.Mesh(), "wheel");
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind("mesh 'wheel': ", 0), 0u) << error.what();
    }
  }
}

// Planar use-normal markers (vertices facing the gizmo's z) are no coordinates: the fit spans the
// others over [0, 1] and leaves the markers far outside.
TEST(Fit, LeavesUseNormalMarkersOut)
{
  const MeshArrays mesh = UVSphere(24, 12);
  MeshMapSettings settings;
  settings.type = PlanarMapping;
  settings.useNormal = true;
  const MeshMapResult result = MapOne(mesh, settings);
  const MappedMesh& out = result.meshes[0];
  float sMin = INFINITY, sMax = -INFINITY;
  std::size_t markers = 0;
  for (std::size_t k = 0; k < out.VertexCount(); ++k)
    if (out.normals[3 * k + 2] > 0.0f)
    {
      ++markers;
      EXPECT_GT(out.textureCoords[2 * k], 1000.0f);
    }
    else
      sMin = std::min(sMin, out.textureCoords[2 * k]), sMax = std::max(sMax, out.textureCoords[2 * k]);
  EXPECT_GT(markers, 0u);
  EXPECT_NEAR(sMin, 0.0f, std::ldexp(1.0f, -22));
  EXPECT_NEAR(sMax, 1.0f, std::ldexp(1.0f, -22));
}

// Sets the fan-out's fault injection for the life of the object.
class InjectedFanOutFault
{
public:
  explicit InjectedFanOutFault(const char* fault) { setenv("XELRMA_TEST_FANOUT_FAULT", fault, 1); }
  ~InjectedFanOutFault() { unsetenv("XELRMA_TEST_FANOUT_FAULT"); }
  InjectedFanOutFault(const InjectedFanOutFault&) = delete;
  InjectedFanOutFault& operator=(const InjectedFanOutFault&) = delete;
};

// The mapping rows of the thread tests: every corner path, the vertex path's ranges, the fit.
struct ThreadRow
{
  const char* what;
  XelMappingType type;
  bool perFace, flat;
  SideChoice sides;
};
const ThreadRow kThreadRows[] = {{"cubic, sides face", CubicMapping, false, false, SideChoice::Face},
                                 {"cylindrical with seams", CylindricalMapping, false, false, SideChoice::Face},
                                 {"per face", PlanarMapping, true, false, SideChoice::Face},
                                 {"flat spherical", SphericalMapping, false, true, SideChoice::Face},
                                 {"cubic by vertex: ranges of the vertex call", CubicMapping, false, false,
                                  SideChoice::Vertex}};

MeshMapSettings ThreadSettings(const ThreadRow& row)
{
  MeshMapSettings settings;
  settings.type = row.type;
  settings.perFace = row.perFace;
  settings.flat = row.flat;
  settings.sides = row.sides;
  return settings;
}

void ExpectSameResult(const MeshMapResult& one, const MeshMapResult& other)
{
  EXPECT_EQ(one.meshes[0].sourceVertex, other.meshes[0].sourceVertex);
  EXPECT_EQ(one.meshes[0].triangles, other.meshes[0].triangles);
  ASSERT_EQ(one.meshes[0].textureCoords.size(), other.meshes[0].textureCoords.size());
  for (std::size_t k = 0; k < one.meshes[0].textureCoords.size(); ++k)
    ASSERT_EQ(Bits(one.meshes[0].textureCoords[k]), Bits(other.meshes[0].textureCoords[k])) << k;
  EXPECT_EQ(one.parameters.Describe(), other.parameters.Describe());
}

// Threads map chunks of corners (or ranges of the vertex call) side by side; the result is the one
// thread's, bit for bit, on every path and with the fit (a mesh of several chunks), and so it stays
// when helpers cannot be started: the threads that did start, down to the calling thread alone,
// share the chunks.
TEST(Threads, SameResultAsOneThread)
{
  const MeshArrays mesh = WeldedTorus(256, 160);  // 81920 triangles: three chunks; 40960 vertices
  for (const ThreadRow& row : kThreadRows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings = ThreadSettings(row);
    const MeshMapResult one = MapOne(mesh, settings);
    settings.threads = 3;
    ExpectSameResult(one, MapOne(mesh, settings));
    for (const char* fault : {"start=0", "start=1"})
    {
      SCOPED_TRACE(fault);
      const InjectedFanOutFault injected(fault);
      ExpectSameResult(one, MapOne(mesh, settings));
    }
  }
}

// Memory that runs out on a helper thread reaches the caller as std::bad_alloc (not
// std::terminate), and the mapper that threw maps as before once memory is back.
TEST(Threads, OutOfMemoryOnAHelperReachesTheCaller)
{
  const MeshArrays mesh = WeldedTorus(256, 160);
  for (const ThreadRow& row : kThreadRows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings = ThreadSettings(row);
    const MeshMapResult one = MapOne(mesh, settings);
    settings.threads = 3;
    MeshMapper mapper({mesh.View("torus")});
    {
      const InjectedFanOutFault injected("alloc");
      EXPECT_THROW(mapper.Map(settings), std::bad_alloc);
    }
    ExpectSameResult(one, mapper.Map(settings));
  }
}

// The fan-out's kept helpers serve one fan-out at a time: calls on several threads at once (the
// ones that find the helpers busy start their own) each give the one-thread bits, and so does a
// threaded call in a child forked after threaded calls, whose parent's helpers do not exist there.
TEST(Threads, KeptHelpersServeCallsAtOnceAndForkedChildren)
{
  const MeshArrays mesh = WeldedTorus(256, 160);
  MeshMapSettings settings = ThreadSettings(kThreadRows[2]);  // per face: every chunk a fan-out's
  const MeshMapResult one = MapOne(mesh, settings);
  settings.threads = 3;
  std::vector<MeshMapResult> results(4);
  std::vector<std::thread> callers;
  for (MeshMapResult& result : results)
    callers.emplace_back([&] { result = MapOne(mesh, settings); });
  for (std::thread& caller : callers)
    caller.join();
  for (const MeshMapResult& result : results)
    ExpectSameResult(one, result);

#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not run threads in the child of a threaded process";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    const MeshMapResult again = MapOne(mesh, settings);
    _exit(again.meshes[0].textureCoords == one.meshes[0].textureCoords ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A fresh call too large for its thread to keep the state frees each buffer once no later step
// reads it, and takes its numbering and kept pairs into the result; a mapper keeps them all. Both
// give the same bits, on one thread and on several (the split numbered corner by corner, or in
// passes), with the seam fix (which keeps the face normals) and without.
TEST(MapMeshes, ACallTooLargeToKeepGivesTheMappersBits)
{
  const MeshArrays mesh = WeldedTorus(600, 520);  // 624000 triangles: 2.18 million corners and vertices
  for (const ThreadRow& row : {kThreadRows[0], kThreadRows[1]})
    for (const int threads : {1, 4})
    {
      SCOPED_TRACE(std::string(row.what) + ", threads " + std::to_string(threads));
      MeshMapSettings settings = ThreadSettings(row);
      settings.threads = threads;
      const MeshMapResult fresh = MapOne(mesh, settings);
      MeshMapper mapper({mesh.View("fixture")});
      const MeshMapResult kept = mapper.Map(settings);
      ExpectSameResult(fresh, kept);
      EXPECT_EQ(fresh.meshes[0].normals, kept.meshes[0].normals);
      // The mapper kept its numbering: mapping again gives the same.
      ExpectSameResult(fresh, mapper.Map(settings));
    }
}

// The up of each model axis, as the preview and every front end point it: the world axis itself.
TEST(GizmoAxisUp, IsTheModelAxis)
{
  const struct
  {
    GizmoAxis axis;
    std::array<double, 3> up;
  } rows[] = {{GizmoAxis::X, {1, 0, 0}},     {GizmoAxis::Y, {0, 1, 0}},     {GizmoAxis::Z, {0, 0, 1}},
              {GizmoAxis::NegX, {-1, 0, 0}}, {GizmoAxis::NegY, {0, -1, 0}}, {GizmoAxis::NegZ, {0, 0, -1}}};
  for (const auto& row : rows)
    EXPECT_EQ(GizmoAxisUp(row.axis), row.up) << GizmoAxisName(row.axis);
}
