// The sides-face path maps each vertex once per side its corners select; the reference maps every
// corner on its own. The two must give the same bytes: on a junction where two sides give a vertex
// equal bits (and zeros of both signs that must stay apart), degenerate triangles choosing by the
// vertex normals, zero normals, shared vertices, several meshes, a world matrix, with and without
// the fit and the seam fix. A MeshMapper that keeps its preparation across changing settings gives
// what a fresh MapMeshes gives each time.

#include <cstring>
#include <functional>

#include "XelRmaMeshReference.h"
#include "XelRmaMeshSteps.h"
#include "XelRmaMeshTestSupport.h"

using namespace xelrma;
using namespace xelrma_test;

namespace
{
// Faces on the +x, -y and +z cube sides meet at V = (0.5, 0.5, 0.25) and B = (0.5, 0.5, 0.7), where
// the +x pair (y, z) and the -y pair (x, z) are the same bits, so that one output vertex serves
// both; the +x and -x faces at the origin give (0, z) and (-0, z), which must stay apart. Two
// degenerate triangles (one collinear, one with a repeated vertex) choose by their vertices'
// normals, V's agreeing with its -y face, the origin's being zero. A far triangle centres the box
// on the origin, so that the fit keeps the equalities; vertex 12 is used by no triangle.
MeshArrays Junction()
{
  MeshArrays mesh;
  mesh.positions = {0.5f,  0.5f,  0.25f, 0.5f, 0.9f, 0.25f, 0.5f, 0.5f,  0.7f, 0.9f, 0.5f, 0.25f,  // V A B D
                    0.5f,  0.1f,  0.25f, 0.5f, 0.7f, 0.25f,                                        // F G
                    0.0f,  0.0f,  0.0f,  0.0f, 0.4f, 0.0f,  0.0f, 0.0f,  0.4f,                     // O H I
                    -2.0f, -2.0f, -2.0f, 2.0f, 2.0f, 2.0f,  2.0f, -2.0f, 0.0f,                     // J K L
                    9.0f,  9.0f,  9.0f};                                                           // unused
  mesh.normals = {0.6f, -0.8f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f,  0.0f, 0.6f, 0.8f, 0.0f,
                  0.0f, 1.0f,  0.8f, 0.0f, 0.6f, 0.0f, 0.0f, 0.0f, 0.0f,  1.0f, 0.0f, 0.0f, 0.0f,
                  1.0f, -1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
    mesh.uvs.insert(mesh.uvs.end(), {0.125f * float(v), 1.0f - 0.0625f * float(v)});
  mesh.triangles = {0, 1,  2,   // +x
                    0, 3,  2,   // -y
                    0, 4,  3,   // +z
                    0, 1,  5,   // collinear: by the vertex normals
                    6, 7,  8,   // +x at the origin
                    6, 8,  7,   // -x at the origin
                    6, 6,  7,   // a repeated vertex: by the vertex normals
                    9, 10, 11,  // the far triangle
                    2, 3,  1};  // +x by a tie of x and y
  return mesh;
}

void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k)
    ASSERT_EQ(Bits(a[k]), Bits(b[k])) << what << " " << k;
}

void ExpectSameResult(const MeshMapResult& a, const MeshMapResult& b)
{
  ASSERT_EQ(a.meshes.size(), b.meshes.size());
  for (std::size_t m = 0; m < a.meshes.size(); ++m)
  {
    SCOPED_TRACE("mesh " + std::to_string(m));
    EXPECT_EQ(a.meshes[m].sourceVertex, b.meshes[m].sourceVertex);
    EXPECT_EQ(a.meshes[m].triangles, b.meshes[m].triangles);
    ExpectSameBits(a.meshes[m].textureCoords, b.meshes[m].textureCoords, "(s, t)");
    ExpectSameBits(a.meshes[m].normals, b.meshes[m].normals, "normal");
  }
  EXPECT_EQ(a.parameters.Describe(), b.parameters.Describe());
  EXPECT_EQ(a.verticesAddedBySplit, b.verticesAddedBySplit);
  EXPECT_EQ(a.verticesAddedBySeamFix, b.verticesAddedBySeamFix);
  EXPECT_EQ(Bits(a.sMin), Bits(b.sMin));
  EXPECT_EQ(Bits(a.tMax), Bits(b.tMax));
}

MeshMapSettings With(XelMappingType type, std::optional<FitMode> fit,
                     const std::function<void(MeshMapSettings&)>& more = {})
{
  MeshMapSettings settings;
  settings.type = type;
  settings.fit = fit;
  if (more)
    more(settings);
  return settings;
}
}  // namespace

TEST(SideSlots, EqualTheCornerByCornerReference)
{
  const MeshArrays junction = Junction();
  MeshArrays smooth = junction;
  smooth.normals.clear();  // computed: the origin's and the unused vertex's are zero
  const MeshArrays torus = WeldedTorus(24, 12);
  const MeshArrays sphere = UVSphere(16, 8);
  MeshInput placed = junction.View("placed");
  const double world[16] = {0, -2, 0, 1, 1.5, 0, 0, -0.5, 0, 0, 3, 0.25, 0, 0, 0, 1};  // turned, scaled, moved
  std::memcpy(placed.world, world, sizeof world);

  struct Row
  {
    const char* what;
    std::vector<MeshInput> meshes;
    MeshMapSettings settings;
  } rows[] = {
    {"junction, cubic, fit off", {junction.View("j")}, With(CubicMapping, FitMode::Off)},
    {"junction, cubic, fit off, the raw pairs (zeros keep their signs)",
     {junction.View("j")},
     With(CubicMapping, FitMode::Off, [](MeshMapSettings& s) { s.translateS = s.translateT = 0.5; })},
    {"junction, cubic, fit aspect", {junction.View("j")}, With(CubicMapping, FitMode::Aspect)},
    {"junction, cubic, fit stretch, texture turned, flipped and moved",
     {junction.View("j")},
     With(CubicMapping, FitMode::Stretch,
          [](MeshMapSettings& s) { s.rotationDegrees = 30, s.flipS = true, s.scaleS = 2, s.translateT = 0.25; })},
    {"junction, cylindrical, fit off", {junction.View("j")}, With(CylindricalMapping, FitMode::Off)},
    {"junction with smooth normals, cubic", {smooth.View("s")}, With(CubicMapping, std::nullopt)},
    {"junction under a world matrix, cubic", {placed}, With(CubicMapping, std::nullopt)},
    {"junction under a world matrix, cylindrical, fit off", {placed}, With(CylindricalMapping, FitMode::Off)},
    {"torus, cubic, gizmo turned, axis y",
     {torus.View("t")},
     With(CubicMapping, std::nullopt,
          [](MeshMapSettings& s) {
            s.rotateGizmoDegrees[0] = 20, s.rotateGizmoDegrees[2] = 35, s.axis = GizmoAxis::Y;
          })},
    {"torus and junction together, cubic", {torus.View("t"), junction.View("j")}, With(CubicMapping, std::nullopt)},
    {"sphere, cylindrical with the seam fix", {sphere.View("u")}, With(CylindricalMapping, std::nullopt)},
    {"sphere, cylindrical with the seam fix, fit off, turned",
     {sphere.View("u")},
     With(CylindricalMapping, FitMode::Off, [](MeshMapSettings& s) { s.rotationDegrees = -40; })},
    {"sphere, cylindrical without the seam fix",
     {sphere.View("u")},
     With(CylindricalMapping, FitMode::Stretch, [](MeshMapSettings& s) { s.fixSeams = false; })},
    {"torus, cylindrical with the seam fix, threads",
     {torus.View("t")},
     With(CylindricalMapping, std::nullopt, [](MeshMapSettings& s) { s.threads = 3; })},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const MeshMapResult bySlots = MapMeshes(row.meshes, row.settings);
    const MeshMapResult byCorners = MapMeshesCornerByCorner(row.meshes, row.settings);
    ExpectSameResult(bySlots, byCorners);
  }
}

namespace
{
// `mesh` with each coordinate scaled by 1 + noise * u, u in [-1, 1) from a fixed sequence: the side
// boundaries of a smooth surface break into small islands.
MeshArrays Roughened(MeshArrays mesh, double noise)
{
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (float& x : mesh.positions)
  {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    x = static_cast<float>(x * (1 + noise * (double(state >> 11) / double(1ull << 53) * 2 - 1)));
  }
  mesh.normals.clear();
  return mesh;
}

// `mesh` with edges of more than two triangles and degenerate triangles among the islands: every
// 7th triangle repeated, every 11th repeated turned over, a triangle with a repeated vertex after
// every 13th; then the whole order reversed.
MeshArrays Tangled(const MeshArrays& mesh)
{
  MeshArrays out = mesh;
  out.triangles.clear();
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    const std::uint32_t* c = &mesh.triangles[3 * t];
    out.triangles.insert(out.triangles.end(), {c[0], c[1], c[2]});
    if (t % 7 == 0)
      out.triangles.insert(out.triangles.end(), {c[0], c[1], c[2]});
    if (t % 11 == 0)
      out.triangles.insert(out.triangles.end(), {c[0], c[2], c[1]});
    if (t % 13 == 0)
      out.triangles.insert(out.triangles.end(), {c[0], c[0], c[1]});
  }
  std::vector<std::uint32_t> reversed;
  for (std::size_t t = out.TriangleCount(); t-- > 0;)
    reversed.insert(reversed.end(), &out.triangles[3 * t], &out.triangles[3 * t] + 3);
  out.triangles = reversed;
  return out;
}
}  // namespace

// Whether a normal nearly faces two sides, found without the divisions where it is clear, against
// the count of its side gaps within the band: random normals, and normals a few float steps either
// side of the band's edge (for the cube the two largest components, for the cylinder the axial
// one against the larger radial one), through the identity, a turned and scaled frame and a
// skewed one; zero, infinite and NaN normals.
TEST(SideSlots, NearTwoSidesIsTheGapsRule)
{
  const auto byGaps = [](const XelMath3x3Matrix& m, const float* n, int count) {
    int within = 0;
    for (double gap : meshmap::SideGaps(m, n, count))
      within += gap <= meshmap::kIslandBand ? 1 : 0;
    return within >= 2;
  };
  XelMath3x3Matrix identity, turned, skewed;
  const double c = std::cos(0.7), s = std::sin(0.7);
  const double turnedRows[3][3] = {{2.5 * c, -2.5 * s, 0}, {2.5 * s, 2.5 * c, 0}, {0, 0, 2.5}};
  const double skewedRows[3][3] = {{1, 0.3, -0.2}, {0.1, 0.9, 0.4}, {-0.25, 0.05, 1.2}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      turned.SetCoef(r, k, turnedRows[r][k]), skewed.SetCoef(r, k, skewedRows[r][k]);
  std::vector<float> normals = {0, 0, 0, INFINITY, 0, 0, NAN, 1, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1};
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 11) / double(1ull << 53) * 2 - 1;
  };
  for (int k = 0; k < 20000; ++k)
    normals.insert(normals.end(), {float(next()), float(next()), float(next())});
  // On the edge: first - second = 0.1 of the length, for first = x and second = y (the cube's two
  // largest) or z (the cylinder's axial against the radial x), then a few float steps either way.
  for (int k = 0; k < 400; ++k)
  {
    const double y = 0.3 + 0.4 * std::fabs(next()), z = 0.2 * next();
    double x = y + 0.1;
    for (int i = 0; i < 60; ++i)
      x = y + 0.1 * std::sqrt(x * x + y * y + z * z);
    for (int step = -3; step <= 3; ++step)
    {
      float f = static_cast<float>(x);
      for (int i = 0; i < std::abs(step); ++i)
        f = std::nextafter(f, step > 0 ? 2.0f : 0.0f);
      normals.insert(normals.end(), {f, float(y), float(z)});
      normals.insert(normals.end(), {f, float(z), float(y)});
      normals.insert(normals.end(), {-f, float(z), -float(y)});
    }
  }
  for (const XelMath3x3Matrix* m : {&identity, &turned, &skewed})
    for (int count : {7, 3})
      for (std::size_t k = 0; k < normals.size(); k += 3)
        ASSERT_EQ(meshmap::NearTwoSides(*m, &normals[k], count), byGaps(*m, &normals[k], count))
          << count << " sides, normal " << k / 3;
}

// The speckle join grows islands from the side boundaries; the reference labels every island of the
// mesh edge by edge in every pass. Rough spheres and tori, cubic and cylindrical, with tangled edges,
// over min-islands from 2 to 200 (several passes, specks between two islands of one side, specks
// that find no side they may take): the same bytes, and the join moves triangles in every row.
TEST(SideSlots, SpecklesJoinAsTheEdgeByEdgeRule)
{
  const MeshArrays sphere = Roughened(UVSphere(64, 32), 0.004);
  const MeshArrays rougher = Roughened(UVSphere(48, 24), 0.03);
  const MeshArrays torus = Roughened(WeldedTorus(96, 48), 0.01);
  const MeshArrays tangled = Tangled(sphere);
  const MeshArrays roughest = Roughened(UVSphere(48, 24), 0.08);  // specks that move in a second pass
  const auto turned = [](XelMappingType type, int minIsland, int threads = 1) {
    return With(type, std::nullopt, [=](MeshMapSettings& s) {
      s.rotateGizmoDegrees[0] = 7, s.rotateGizmoDegrees[1] = 11, s.minIsland = minIsland, s.threads = threads;
    });
  };
  const struct Row
  {
    const char* what;
    const MeshArrays& mesh;
    MeshMapSettings settings;
  } rows[] = {
    {"sphere, cubic, min-island 16", sphere, turned(CubicMapping, 16)},
    {"sphere, cubic, min-island 2", sphere, turned(CubicMapping, 2)},
    {"sphere, cubic, min-island 200", sphere, turned(CubicMapping, 200)},
    {"rougher sphere, cubic, min-island 16, threads", rougher, turned(CubicMapping, 16, 3)},
    {"rougher sphere, cubic, min-island 5", rougher, turned(CubicMapping, 5)},
    {"rougher sphere, cylindrical, min-island 16", rougher, turned(CylindricalMapping, 16)},
    {"torus, cubic, min-island 16", torus, turned(CubicMapping, 16)},
    {"torus, cylindrical, min-island 40", torus, turned(CylindricalMapping, 40)},
    {"tangled sphere, cubic, min-island 16", tangled, turned(CubicMapping, 16)},
    {"tangled sphere, cubic, min-island 3", tangled, turned(CubicMapping, 3)},
    {"roughest sphere, cubic, min-island 16", roughest, turned(CubicMapping, 16)},
    {"roughest sphere, cubic, min-island 100", roughest, turned(CubicMapping, 100)},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::vector<MeshInput> input{row.mesh.View("m")};
    const MeshMapResult joined = MapMeshes(input, row.settings);
    ExpectSameResult(joined, MapMeshesCornerByCorner(input, row.settings));
    MeshMapSettings kept = row.settings;
    kept.minIsland = 0;
    EXPECT_NE(joined.meshes[0].textureCoords, MapMeshes(input, kept).meshes[0].textureCoords);
  }
}

// The junction's vertices V and B take one output vertex for their +x and -y faces; the origin, H
// and I take two for +x and -x, which differ if only in the sign of a zero; V's corner on the
// collinear triangle joins its -y face's vertex.
TEST(SideSlots, MergeOnlyEqualBits)
{
  const MeshArrays junction = Junction();
  // Translations of 0.5 leave the raw pairs as they are, the signs of zeros included.
  const MeshMapResult result = MapMeshes({junction.View("j")}, With(CubicMapping, FitMode::Off, [](MeshMapSettings& s) {
                                           s.translateS = s.translateT = 0.5;
                                         }));
  const MappedMesh& out = result.meshes[0];
  std::vector<int> copies(junction.VertexCount(), 0);
  for (std::uint32_t v : out.sourceVertex)
    ++copies[v];
  // V: +x/-y, +z; A: +x, +z (its normal, on the collinear triangle); B: +x/-y; D: -y, +z, +x (the
  // last triangle, whose x and y components tie); F: +z; G: +x (its normal); O: +x, -x (its zero
  // normal agreeing); H: +x, -x, +y (its normal); I: +x, -x; J, K, L: -z; the unused vertex none.
  const std::vector<int> expected = {2, 2, 1, 3, 1, 1, 2, 3, 2, 1, 1, 1, 0};
  EXPECT_EQ(copies, expected);
  EXPECT_EQ(out.triangles[0 * 3], out.triangles[1 * 3]) << "V's +x and -y corners";
  EXPECT_EQ(out.triangles[3 * 3], out.triangles[1 * 3]) << "V's corner on the collinear triangle";
  EXPECT_NE(out.triangles[4 * 3], out.triangles[5 * 3]) << "the origin's +0 and -0";
}

// One mapper, a run of changing settings: every result equals a fresh MapMeshes. The changes
// cross what the mapper keeps: the texture scales and translations alone (the sides and the fit's
// measure kept, and the vertices too unless the slots that agree change), the gizmo, the type, the
// flip and the turn (both again), smooth normals and the uv channel (the preparation again), flat
// and per face (the face normals), texture changes with the fit off (the run kept once the texture
// alone changes twice in a row), a refused setting in between.
TEST(MeshMapper, EqualsAFreshMapMeshesAcrossChanges)
{
  const MeshArrays junction = Junction();
  const MeshArrays torus = WeldedTorus(24, 12);
  const std::vector<MeshInput> meshes = {junction.View("j"), torus.View("t")};
  MeshMapper mapper(meshes);
  const std::vector<std::function<void(MeshMapSettings&)>> steps = {
    [](MeshMapSettings&) {},
    [](MeshMapSettings& s) { s.scaleS = 2; },
    [](MeshMapSettings& s) { s.rotateGizmoDegrees[2] = 30; },
    [](MeshMapSettings& s) { s.type = CylindricalMapping; },
    [](MeshMapSettings& s) { s.translateT = 0.25; },
    [](MeshMapSettings& s) { s.flipS = true; },
    [](MeshMapSettings& s) { s.type = SphericalMapping; },
    [](MeshMapSettings& s) { s.scaleT = 3; },
    [](MeshMapSettings& s) { s.rotationDegrees = 15; },
    [](MeshMapSettings& s) { s.type = CylindricalMapping, s.smoothNormals = true; },
    [](MeshMapSettings& s) { s.smoothNormals = false; },
    [](MeshMapSettings& s) { s.type = ExplicitUVMapping; },
    [](MeshMapSettings& s) { s.type = SphericalMapping, s.flat = true; },
    [](MeshMapSettings& s) { s.flat = false, s.perFace = true; },
    [](MeshMapSettings& s) { s.scaleS = 1.5; },                         // per face: the measure kept
    [](MeshMapSettings& s) { s.flat = true, s.smoothNormals = true; },  // prepared again, written flat
    [](MeshMapSettings& s) { s.flat = false, s.smoothNormals = false; },
    [](MeshMapSettings& s) { s.perFace = false, s.type = CubicMapping, s.fit = FitMode::Off; },
    [](MeshMapSettings& s) { s.translateS = s.translateT = 0.5; },  // the origin's +0 and -0 apart
    [](MeshMapSettings& s) { s.translateS = s.translateT = 0; },    // and together again
    [](MeshMapSettings& s) { s.scaleS = 3; },                       // fit off: the raw run kept
    [](MeshMapSettings& s) { s.type = SphericalMapping; },
    [](MeshMapSettings& s) { s.scaleT = 2; },
    [](MeshMapSettings& s) { s.translateS = 0.25; },  // the seam's copies moved by the new turn
    [](MeshMapSettings& s) { s.rotationDegrees = 20; },
    [](MeshMapSettings& s) { s.perFace = true; },
    [](MeshMapSettings& s) { s.scaleS = 0.75; },
    [](MeshMapSettings& s) { s.scaleT = 1.25, s.perFace = false, s.rotationDegrees = 15; },
    [](MeshMapSettings& s) { s.fit = std::nullopt, s.scaleS = 0.5; },
    // Round the wrap: projected positions kept while the gizmo stays, made again when it moves.
    [](MeshMapSettings& s) { s.type = OpenCylindricalMapping, s.rotationDegrees = 0; },
    [](MeshMapSettings& s) { s.translate[0] = 0.3; },
    [](MeshMapSettings& s) { s.scaleS = 2; },
    [](MeshMapSettings& s) { s.type = SphericalMapping; },
    [](MeshMapSettings& s) { s.wrapS = WrapS::Arc; },
    [](MeshMapSettings& s) { s.wrapTiles.word = "", s.wrapTiles.count = 3; },
    [](MeshMapSettings& s) { s.tileSize.value = 0.5, s.tileSize.unit = LengthUnit::Metre; },
    [](MeshMapSettings& s) { s.wrapS = WrapS::Angle, s.textureAspect.word = "", s.textureAspect.width = 2; },
    [](MeshMapSettings& s) { s.tileSize = Length(), s.wrapTiles.word = "auto"; },
  };
  MeshMapSettings settings;
  for (std::size_t k = 0; k < steps.size(); ++k)
  {
    SCOPED_TRACE("step " + std::to_string(k));
    steps[k](settings);
    ExpectSameResult(mapper.Map(settings), MapMeshes(meshes, settings));
  }
  MeshMapSettings refused = settings;
  refused.adaptiveCoeff = -1;
  EXPECT_THROW(mapper.Map(refused), MeshSettingsError);
  ExpectSameResult(mapper.Map(settings), MapMeshes(meshes, settings));
}

// A mesh that cannot be mapped throws from every call, as MapMeshes does.
TEST(MeshMapper, RefusesBadMeshesOnEveryCall)
{
  MeshArrays broken = Junction();
  broken.positions[4] = std::nanf("");
  MeshMapper mapper({broken.View("broken")});
  for (int call = 0; call < 2; ++call)
    EXPECT_THROW(
      {
        try
        {
          mapper.Map(MeshMapSettings());
        }
        catch (const MeshInputError& error)
        {
          EXPECT_STREQ(error.what(), "mesh 'broken': the position of vertex 1 is not finite");
          throw;
        }
      },
      MeshInputError);
}

// The seam fix looks at a triangle only when its corners' mapped points lie on both sides of the
// xz plane; a point on the negative x axis itself (y = +0) has the longitude +pi. A triangle from
// there to points just below the axis crosses the wrap, and its two lower corners get copies.
TEST(Seams, CornersOnTheWrapItselfAreFixed)
{
  MeshArrays mesh;
  mesh.positions = {-1.0f, 0.0f, 0.0f, -1.0f, -0.1f, 0.0f, -1.0f, -0.1f, 0.5f};
  mesh.triangles = {0, 1, 2};
  const MeshMapResult result = MapMeshes({mesh.View("wrap")},
                                         With(SphericalMapping, FitMode::Off,
                                              [](MeshMapSettings& s) { s.translateS = s.translateT = 0.5; }));
  EXPECT_EQ(result.verticesAddedBySeamFix, 2u);
  const MappedMesh& out = result.meshes[0];
  for (int c = 1; c < 3; ++c)
    EXPECT_LT(std::fabs(out.textureCoords[2 * out.triangles[c]] - out.textureCoords[2 * out.triangles[0]]), 1.0f);
}
