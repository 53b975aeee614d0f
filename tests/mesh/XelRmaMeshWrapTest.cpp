// Whole tiles round the wrap of the spherical and cylindrical types: s as the longitude (the
// positions projected about the gizmo) or as an arc length, a count of tiles per turn, and the
// default fit filling the texture, one turn across s and the height across t.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "XelRmaMesh.h"
#include "XelRmaMeshTestSupport.h"
#include "XelRmaSettingsTable.h"

using namespace xelrma;
using namespace xelrma_test;

namespace
{
// A surface of revolution about z centred on the origin: rings of `slices` vertices at the given
// (radius, height), none on the wrap itself (longitudes at half steps), a ring of radius 0 being
// one vertex (a pole); quads between rings, fans at the poles.
MeshArrays Revolution(const std::vector<std::pair<double, double>>& rings, int slices)
{
  MeshArrays mesh;
  const double pi = std::acos(-1.0);
  std::vector<std::uint32_t> first;
  for (const auto& [radius, height] : rings)
  {
    first.push_back(static_cast<std::uint32_t>(mesh.VertexCount()));
    const int count = radius == 0.0 ? 1 : slices;
    for (int i = 0; i < count; ++i)
    {
      const double u = 2.0 * pi * (i + 0.5) / slices - pi;
      mesh.positions.insert(mesh.positions.end(),
                            {static_cast<float>(radius * std::cos(u)), static_cast<float>(radius * std::sin(u)),
                             static_cast<float>(height)});
    }
  }
  const auto at = [&](std::size_t ring, int i) {
    return rings[ring].first == 0.0 ? first[ring] : first[ring] + static_cast<std::uint32_t>(i % slices);
  };
  for (std::size_t r = 0; r + 1 < rings.size(); ++r)
    for (int i = 0; i < slices; ++i)
    {
      const std::uint32_t a = at(r, i), b = at(r, i + 1), c = at(r + 1, i + 1), d = at(r + 1, i);
      if (a != b)
        mesh.triangles.insert(mesh.triangles.end(), {a, b, c});
      if (c != d)
        mesh.triangles.insert(mesh.triangles.end(), {a, c, d});
    }
  return mesh;
}

MeshArrays Pipe(double radius, double height, int slices = 32)
{
  return Revolution({{radius, -height / 2}, {radius, -height / 6}, {radius, height / 6}, {radius, height / 2}}, slices);
}

MeshArrays Sphere(double radius, int slices = 32, int stacks = 16)
{
  const double pi = std::acos(-1.0);
  std::vector<std::pair<double, double>> rings;
  for (int j = 0; j <= stacks; ++j)
  {
    const double v = pi * j / stacks - pi / 2;
    rings.push_back({j == 0 || j == stacks ? 0.0 : radius * std::cos(v), radius * std::sin(v)});
  }
  return Revolution(rings, slices);
}

// The jumps of s between the copies of one source vertex (the seam fix's copies across the wrap),
// each with the radius that multiplies the longitude in the operator's s: the vertex's distance
// from the origin (sphere) or from the z axis (the surfaces are centred on the origin).
struct Jump
{
  double ds;
  double radius;
};

std::vector<Jump> WrapJumps(const MeshArrays& mesh, const MappedMesh& out, bool sphere)
{
  std::map<std::uint32_t, std::vector<float>> copies;
  for (std::size_t k = 0; k < out.VertexCount(); ++k)
    copies[out.sourceVertex[k]].push_back(out.textureCoords[2 * k]);
  std::vector<Jump> jumps;
  for (const auto& [source, s] : copies)
    for (std::size_t a = 0; a < s.size() && !(mesh.positions[3 * source] == 0 && mesh.positions[3 * source + 1] == 0);
         ++a)  // a pole's copies take their triangles' s, not a turn apart
      for (std::size_t b = a + 1; b < s.size(); ++b)
      {
        const float* p = &mesh.positions[3 * std::size_t(source)];
        jumps.push_back({std::fabs(double(s[b]) - double(s[a])),
                         sphere ? std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2])
                                : std::hypot(double(p[0]), double(p[1]))});
      }
  return jumps;
}
}  // namespace

// With the fit, s is the longitude and one turn holds the chosen count of tiles, the same at
// every radius: the copies across the wrap differ by exactly that count, within float rounding, on
// pipes and spheres small and large and on a cone (whose rings' radii all differ).
TEST(Wrap, WholeTilesAtEveryRadius)
{
  const double tolerance = std::ldexp(1.0, -19);
  struct Row
  {
    const char* what;
    MeshArrays mesh;
    XelMappingType type;
    const char* tiles;
    int expected;
  } rows[] = {
    {"pipe r 0.1", Pipe(0.1, 2), OpenCylindricalMapping, "auto", 1},
    {"pipe r 3", Pipe(3, 2), OpenCylindricalMapping, "auto", 1},
    {"pipe r 250, 3 tiles", Pipe(250, 40), OpenCylindricalMapping, "3", 3},
    {"cone", Revolution({{0.1, 0}, {0.7, 1}, {1.3, 2}, {2.5, 4}}, 24), OpenCylindricalMapping, "auto", 1},
    {"cone, 5 tiles", Revolution({{0.1, 0}, {0.7, 1}, {1.3, 2}, {2.5, 4}}, 24), OpenCylindricalMapping, "5", 5},
    {"sphere r 0.01", Sphere(0.01), SphericalMapping, "auto", 1},
    {"sphere r 1", Sphere(1), SphericalMapping, "auto", 1},
    {"sphere r 40, 2 tiles", Sphere(40), SphericalMapping, "2", 2},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    MeshMapSettings settings;
    settings.type = row.type;
    ApplyMeshSetting(settings, "wrap-tiles", row.tiles);
    EXPECT_EQ(settings.EffectiveWrapS(), WrapS::Angle);
    const MeshMapResult result = MapOne(row.mesh, settings);
    EXPECT_EQ(result.parameters.wrapS, WrapS::Angle);
    const std::vector<Jump> jumps = WrapJumps(row.mesh, result.meshes[0], row.type == SphericalMapping);
    ASSERT_FALSE(jumps.empty());
    for (const Jump& jump : jumps)
      EXPECT_NEAR(jump.ds, row.expected, tolerance * row.expected) << "at radius " << jump.radius;
    // One turn spans [0, N] from the jump (the first vertices half a step past it, the seam's
    // copies half a step short of N); the default fit stretches t.
    EXPECT_GE(result.sMin, 0.0f);
    EXPECT_LT(result.sMin, row.expected / 32.0f);
    EXPECT_NEAR(result.sMax - result.sMin, row.expected, row.expected * tolerance);
    EXPECT_NEAR(result.tMin, 0.0, tolerance);
    EXPECT_NEAR(result.tMax, 1.0, tolerance);

    // The operator's own s, an arc length, is whole only on the widest ring.
    settings.wrapS = WrapS::Arc;
    const MeshMapResult arc = MapOne(row.mesh, settings);
    double widest = 0;
    for (const Jump& jump : WrapJumps(row.mesh, arc.meshes[0], row.type == SphericalMapping))
      widest = std::max(widest, jump.radius);
    for (const Jump& jump : WrapJumps(row.mesh, arc.meshes[0], row.type == SphericalMapping))
      if (jump.radius > widest * (1 - 1e-6))  // the widest ring, up to the rounding of its positions
        EXPECT_NEAR(jump.ds, row.expected, tolerance * row.expected);
      else
        EXPECT_GT(std::fabs(jump.ds - row.expected), 0.01);
  }
}

// Without the fit nothing is scaled unless a count is asked for: the raw arc length, as before;
// with a count, one turn of the widest ring holds it (arc), or one turn (angle).
TEST(Wrap, CountsWithTheFitOff)
{
  const MeshArrays pipe = Pipe(0.1, 2);
  const double pi = std::acos(-1.0);
  MeshMapSettings settings;
  settings.type = OpenCylindricalMapping;
  settings.fit = FitMode::Off;
  EXPECT_EQ(settings.EffectiveWrapS(), WrapS::Arc);
  EXPECT_EQ(settings.EffectiveWrapTiles(), 0);
  const MeshMapResult raw = MapOne(pipe, settings);
  EXPECT_EQ(raw.parameters.scaleS, 1.0f);
  for (const Jump& jump : WrapJumps(pipe, raw.meshes[0], false))  // the seam a tiling texture shows
    EXPECT_NEAR(jump.ds, 2 * pi * 0.1, 1e-5);
  settings.wrapTiles.word = "", settings.wrapTiles.count = 4;
  for (WrapS wrap : {WrapS::Arc, WrapS::Angle})
  {
    settings.wrapS = wrap;
    const MeshMapResult tiled = MapOne(pipe, settings);
    for (const Jump& jump : WrapJumps(pipe, tiled.meshes[0], false))
      EXPECT_NEAR(jump.ds, 4, 4 * std::ldexp(1.0, -19));
  }
}

// The fitted run with wrap-s angle is the operator's, called with the printed parameters on the
// projected positions (WrapPositions), bit for bit; and the projection puts every point on the unit
// sphere or cylinder of the gizmo (here moved, turned and scaled).
TEST(Wrap, ReproducesOnTheProjectedPositions)
{
  MeshArrays sphere = Sphere(2.5, 20, 10);
  for (std::size_t v = 0; v < sphere.VertexCount(); ++v)
    sphere.positions[3 * v] = sphere.positions[3 * v] * 1.5f + 4.0f;
  for (XelMappingType type : {SphericalMapping, OpenCylindricalMapping})
  {
    SCOPED_TRACE(MappingTypeName(type));
    MeshMapSettings settings;
    settings.type = type;
    settings.fixSeams = false;  // the seam's copies are the operator's values moved by a turn
    settings.rotateGizmoDegrees[0] = 20;
    settings.gizmoScale = 0.5;
    const MeshMapResult result = MapOne(sphere, settings);
    const MappedMesh& out = result.meshes[0];
    std::vector<float> positions, normals;
    for (std::uint32_t v : out.sourceVertex)
    {
      positions.insert(positions.end(), &sphere.positions[3 * v], &sphere.positions[3 * v] + 3);
      normals.insert(normals.end(), {0, 0, 1});
    }
    WrapPositions(result.parameters, positions.data(), positions.size() / 3, positions.data());
    XelMathTransformation inverse;
    ASSERT_TRUE(result.parameters.Placement().Inverse(inverse));
    for (std::size_t k = 0; k < positions.size() / 3; ++k)
    {
      const XelMathPoint g = inverse * XelMathPoint(positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]);
      const double r = type == SphericalMapping
                         ? std::sqrt(g.GetX() * g.GetX() + g.GetY() * g.GetY() + g.GetZ() * g.GetZ())
                         : std::hypot(g.GetX(), g.GetY());
      ASSERT_NEAR(r, 1.0, 1e-5) << "vertex " << k;
    }
    const std::vector<float> expected = OperatorResult(result.parameters.Describe(), positions, normals);
    for (std::size_t k = 0; k < out.VertexCount(); ++k)
    {
      ASSERT_TRUE(SameFloat(out.textureCoords[2 * k], expected[3 * k])) << "vertex " << k;
      ASSERT_TRUE(SameFloat(out.textureCoords[2 * k + 1], expected[3 * k + 1])) << "vertex " << k;
    }
    EXPECT_NE(result.parameters.Describe().find("positions on the unit"), std::string::npos);
  }
}

// What the wrap settings resolve to, and where they play no part.
TEST(Wrap, DefaultsAndWarnings)
{
  MeshMapSettings settings;
  settings.type = SphericalMapping;
  EXPECT_EQ(settings.EffectiveFit(), FitMode::Stretch);
  EXPECT_EQ(settings.EffectiveWrapS(), WrapS::Angle);
  EXPECT_EQ(settings.EffectiveWrapTiles(), 1);
  settings.type = CylindricalMapping;  // the caps keep model units
  settings.wrapS = WrapS::Angle;
  EXPECT_EQ(settings.EffectiveWrapS(), WrapS::Arc);
  ASSERT_EQ(settings.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(ToolLine(settings.IneffectiveSettings()[0]),
            "--wrap-s plays no part with the cylindrical type: its planar caps keep s an arc length, which the side "
            "must meet at the rim");
  settings.type = CubicMapping;
  EXPECT_EQ(settings.EffectiveFit(), FitMode::Aspect);
  settings.wrapTiles.word = "off";
  const std::vector<IneffectiveSetting> cubic = settings.IneffectiveSettings();
  ASSERT_EQ(cubic.size(), 2u);
  EXPECT_EQ(cubic[0].setting, "wrap-s");
  EXPECT_EQ(cubic[1].setting, "wrap-tiles");
  EXPECT_EQ(cubic[1].cause, "type");
  settings = MeshMapSettings();
  settings.type = OpenCylindricalMapping;
  settings.rotationDegrees = 30;
  ApplyMeshSetting(settings, "wrap-tiles", "2");
  EXPECT_EQ(settings.EffectiveWrapTiles(), 0);
  ASSERT_EQ(settings.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(settings.IneffectiveSettings()[0].cause, "rotation");
  settings.perFace = true;
  EXPECT_EQ(settings.IneffectiveSettings()[0].cause, "per-face");

  // Bad counts name the setting.
  for (const char* text : {"0", "4097", "-1", "many", "1.5"})
  {
    SCOPED_TRACE(text);
    MeshMapSettings s;
    try
    {
      ApplyMeshSetting(s, "wrap-tiles", text);
      FAIL() << "accepted";
    }
    catch (const MeshSettingsError& error)
    {
      EXPECT_EQ(error.Setting(), "wrap-tiles");
    }
  }
  MeshMapSettings s;
  s.wrapTiles.word = "", s.wrapTiles.count = 0;
  EXPECT_THROW(s.Validate(), MeshSettingsError);
}

// The poles of a UV sphere (one vertex each, a hair off the axis on the wrap's side, as a world
// matrix leaves them): each pole triangle's corner takes the mean s of the triangle's other corners,
// so no pole triangle spans more in s than twice the ring edge it stands on; and the stray s of the
// poles no longer widens the fit's range, which the rings fill.
TEST(Wrap, PoleTrianglesFollowTheirRing)
{
  MeshArrays sphere = Sphere(1.5, 32, 16);
  const std::size_t last = sphere.VertexCount() - 1;
  for (std::size_t pole : {std::size_t(0), last})
    sphere.positions[3 * pole] = -1e-7f;  // longitude pi: s at the end of the turn
  for (const char* tiles : {"auto", "off"})
    for (XelMappingType type : {SphericalMapping, OpenCylindricalMapping})
    {
      SCOPED_TRACE(std::string(tiles) + " " + MappingTypeName(type));
      MeshMapSettings settings;
      settings.type = type;
      ApplyMeshSetting(settings, "wrap-tiles", tiles);
      const MeshMapResult result = MapOne(sphere, settings);
      const MappedMesh& out = result.meshes[0];
      EXPECT_EQ(result.verticesAddedAtPoles, 2u * 32);  // the 64 pole corners replace the 2 poles
      std::size_t poleTriangles = 0;
      float ringLow = INFINITY, ringHigh = -INFINITY;
      for (std::size_t t = 0; t < out.TriangleCount(); ++t)
      {
        const std::uint32_t* c = &out.triangles[3 * t];
        float low = INFINITY, high = -INFINITY, ring = 0;
        bool pole = false;
        for (int k = 0; k < 3; ++k)
        {
          const float s = out.textureCoords[2 * std::size_t(c[k])];
          low = std::min(low, s), high = std::max(high, s);
          const std::uint32_t source = out.sourceVertex[c[k]];
          if (source == 0 || source == last)
            pole = true;
          else
            ringLow = std::min(ringLow, s), ringHigh = std::max(ringHigh, s);
        }
        if (!pole)
          continue;
        ++poleTriangles;
        for (int k = 0; k < 3; ++k)
          for (int o = 0; o < 3; ++o)
            if (out.sourceVertex[c[k]] != 0 && out.sourceVertex[c[k]] != last && out.sourceVertex[c[o]] != 0 &&
                out.sourceVertex[c[o]] != last)
              ring = std::max(ring, std::fabs(out.textureCoords[2 * std::size_t(c[k])] -
                                              out.textureCoords[2 * std::size_t(c[o])]));
        EXPECT_GT(ring, 0.0f);
        EXPECT_LE(high - low, 2 * ring) << "triangle " << t;
      }
      EXPECT_EQ(poleTriangles, 64u);
      EXPECT_GE(result.sMin, ringLow);  // the poles' s lie within the rings' range
      EXPECT_LE(result.sMax, ringHigh);
      if (std::string(tiles) == "off")
      {
        EXPECT_NEAR(result.sMin, 0.0f, 1e-6f);
        EXPECT_NEAR(result.sMax, 1.0f, 1e-6f);
      }
    }
}

namespace
{
// An axis-aligned box [0, w] x [0, d] x [0, h], 12 triangles, no normals.
MeshArrays Box(float w, float d, float h)
{
  MeshArrays box;
  for (int k = 0; k < 8; ++k)
    box.positions.insert(box.positions.end(), {k & 1 ? w : 0.0f, k & 2 ? d : 0.0f, k & 4 ? h : 0.0f});
  box.triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                   2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return box;
}
}  // namespace

// A real-world tile: one repeat per L along the surface. On a box mapped planar the s span is the
// extent over L, starting at 0 (the fit only moves the texture); the same model in centimetres with
// the unit said gives the same coordinates; round a pipe the turn holds the whole number of tiles
// nearest to its circumference over L.
TEST(Tile, RepeatsPerLengthInEveryUnit)
{
  const MeshArrays metres = Box(2.0f, 1.0f, 0.75f);
  MeshMapSettings settings;
  settings.type = PlanarMapping;
  ApplyMeshSetting(settings, "tile-size", "0.5m");
  const MeshMapResult m = MapOne(metres, settings);
  EXPECT_NEAR(m.sMin, 0.0f, 1e-6f);
  EXPECT_NEAR(m.sMax, 2.0f / 0.5f, 1e-5f);
  EXPECT_NEAR(m.tMax - m.tMin, 1.0f / 0.5f, 1e-5f);
  EXPECT_DOUBLE_EQ(settings.TileMetres(), 0.5);

  MeshArrays centimetres = metres;
  for (float& c : centimetres.positions)
    c *= 100.0f;
  settings.unit = "cm";
  const MeshMapResult cm = MapOne(centimetres, settings);
  ASSERT_EQ(cm.meshes[0].textureCoords.size(), m.meshes[0].textureCoords.size());
  for (std::size_t k = 0; k < cm.meshes[0].textureCoords.size(); ++k)
    EXPECT_NEAR(cm.meshes[0].textureCoords[k], m.meshes[0].textureCoords[k], 2e-6f) << k;
  // Without a unit the tile is in the model's own: 50 (cm) is the same half metre.
  ApplyMeshSetting(settings, "tile-size", "50");
  const MeshMapResult own = MapOne(centimetres, settings);
  EXPECT_EQ(own.meshes[0].textureCoords, cm.meshes[0].textureCoords);
  // A file that states its unit wins over --unit.
  settings.fileMetresPerUnit = 0.01;
  settings.unit = "ft";
  ApplyMeshSetting(settings, "tile-size", "0.5m");
  EXPECT_EQ(MapOne(centimetres, settings).meshes[0].textureCoords, cm.meshes[0].textureCoords);

  // A pipe of radius 0.1: circumference 0.628 over a 0.25 m tile is 2.51 -> 3 whole tiles round
  // (arc, the default with a tile size), and t in tiles of 0.25 along the height of 2.
  const MeshArrays pipe = Pipe(0.1, 2);
  MeshMapSettings round;
  round.type = OpenCylindricalMapping;
  ApplyMeshSetting(round, "tile-size", "0.25");
  EXPECT_EQ(round.EffectiveWrapS(), WrapS::Arc);
  EXPECT_EQ(round.EffectiveWrapTiles(), -1);
  const MeshMapResult tiled = MapOne(pipe, round);
  for (const Jump& jump : WrapJumps(pipe, tiled.meshes[0], false))
    EXPECT_NEAR(jump.ds, 3.0, 3 * std::ldexp(1.0, -19));
  EXPECT_NEAR(tiled.tMax - tiled.tMin, 2.0 / 0.25, 1e-5);
  // Angle too: the same tiles round, and a sphere's t in tiles along its meridian.
  round.wrapS = WrapS::Angle;
  for (const Jump& jump : WrapJumps(pipe, MapOne(pipe, round).meshes[0], false))
    EXPECT_NEAR(jump.ds, 3.0, 3 * std::ldexp(1.0, -19));
  const MeshArrays sphere = Sphere(1.0);
  round.type = SphericalMapping;
  const MeshMapResult globe = MapOne(sphere, round);
  EXPECT_NEAR(globe.tMax - globe.tMin, std::acos(-1.0) / 0.25, 1e-4);  // pole to pole, pi long
  for (const Jump& jump : WrapJumps(sphere, globe.meshes[0], true))
    EXPECT_NEAR(jump.ds, 25.0, 25 * std::ldexp(1.0, -19));  // 2 pi / 0.25 = 25.1

  // What plays no part: --size beside a tile size, --unit without one, a tile size for the uv type.
  MeshMapSettings notes;
  notes.type = NormalProjectionMapping;
  notes.size = 3;
  ApplyMeshSetting(notes, "tile-size", "1m");
  ASSERT_EQ(notes.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(ToolLine(notes.IneffectiveSettings()[0]),
            "--size plays no part with --tile-size: the tile size sets the texture's scale");
  notes = MeshMapSettings();
  notes.unit = "mm";
  ASSERT_EQ(notes.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(notes.IneffectiveSettings()[0].setting, "unit");
  notes.unit = "m";
  notes.type = ExplicitUVMapping;
  ApplyMeshSetting(notes, "tile-size", "1m");
  ASSERT_EQ(notes.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(notes.IneffectiveSettings()[0].setting, "tile-size");
  // Refused: a negative size, an unknown unit.
  EXPECT_THROW(ApplyMeshSetting(notes, "tile-size", "-1m"), MeshSettingsError);
  EXPECT_THROW(ApplyMeshSetting(notes, "tile-size", "2yd"), MeshSettingsError);
  EXPECT_THROW(ApplyMeshSetting(notes, "unit", "yd"), MeshSettingsError);
}

// A 2:1 texture keeps square texels: t's scale is s's times 1/2, with the aspect fit (the larger
// side spanning [0, 1]), with a tile size (a repeat of 1 m in s, 0.5 m in t) and round the wrap
// (one turn in s, t at half the width's scale); stretch fills and takes none.
TEST(Tile, TextureAspectKeepsTexelsSquare)
{
  const MeshArrays box = Box(2.0f, 1.0f, 0.75f);
  MeshMapSettings settings;
  settings.type = PlanarMapping;
  ApplyMeshSetting(settings, "texture-aspect", "2:1");
  const MeshMapResult fitted = MapOne(box, settings);
  // s spans 2 units, t 1: with a 2:1 texture both fill [0, 1].
  EXPECT_NEAR(fitted.sMax, 1.0f, 1e-6f);
  EXPECT_NEAR(fitted.tMax, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(fitted.parameters.scaleT, fitted.parameters.scaleS / 2);
  ApplyMeshSetting(settings, "tile-size", "1m");
  const MeshMapResult tiled = MapOne(box, settings);
  EXPECT_NEAR(tiled.sMax - tiled.sMin, 2.0f, 1e-6f);
  EXPECT_NEAR(tiled.tMax - tiled.tMin, 2.0f, 1e-6f);  // 1 m of t in 0.5 m tiles
  settings.tileSize = Length();
  settings.fit = FitMode::Off;
  EXPECT_FLOAT_EQ(MapOne(box, settings).parameters.scaleT, 0.5f);
  settings.fit = FitMode::Stretch;
  ASSERT_EQ(settings.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(settings.IneffectiveSettings()[0].setting, "texture-aspect");

  MeshMapSettings round;
  round.type = OpenCylindricalMapping;
  round.fit = FitMode::Aspect;
  ApplyMeshSetting(round, "texture-aspect", "2:1");
  const MeshMapResult pipe = MapOne(Pipe(1.0, 2.0), round);
  EXPECT_NEAR(pipe.sMax - pipe.sMin, 1.0f, 1e-5f);
  EXPECT_NEAR(pipe.tMax - pipe.tMin, 2.0 / std::acos(-1.0), 1e-5);  // height 2 over half a turn's 2 pi
  for (const char* bad : {"0:1", "2:-1", "2", "wide"})
    EXPECT_THROW(ApplyMeshSetting(round, "texture-aspect", bad), MeshSettingsError) << bad;
}

namespace
{
// The islands of a result: its triangles joined where they share an edge of output vertices (the
// vertices are split where the side changes, so two sides never share a whole edge).
std::size_t Islands(const MappedMesh& out)
{
  const std::size_t n = out.TriangleCount();
  std::vector<std::uint32_t> parent(n);
  for (std::uint32_t t = 0; t < n; ++t)
    parent[t] = t;
  const auto root = [&](std::uint32_t t) {
    while (parent[t] != t)
      t = parent[t] = parent[parent[t]];
    return t;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edges;
  for (std::uint32_t t = 0; t < n; ++t)
    for (int k = 0; k < 3; ++k)
    {
      const std::uint32_t a = out.triangles[3 * t + k], b = out.triangles[3 * t + (k + 1) % 3];
      const auto [at, made] = edges.insert({{std::min(a, b), std::max(a, b)}, t});
      if (!made)
      {
        const std::uint32_t x = root(at->second), y = root(t);
        parent[std::max(x, y)] = std::min(x, y);
      }
    }
  std::size_t islands = 0;
  for (std::uint32_t t = 0; t < n; ++t)
    islands += root(t) == t ? 1 : 0;
  return islands;
}

// A 64 x 32 UV sphere whose radius has relative noise of `noise` (a fixed sequence), not on the
// gizmo's axes: turned a little so that no side boundary falls on a ring.
MeshArrays NoisySphere(double noise)
{
  MeshArrays sphere = Sphere(1.0, 64, 32);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t v = 0; v < sphere.VertexCount(); ++v)
  {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double u = double(state >> 11) / double(1ull << 53) * 2 - 1;
    for (int c = 0; c < 3; ++c)
      sphere.positions[3 * v + c] = static_cast<float>(sphere.positions[3 * v + c] * (1 + noise * u));
  }
  return sphere;
}
}  // namespace

// No speckles: cubic with one side per face on a UV sphere with 0.2 % radius noise gives many
// islands of a few triangles with every island kept (20 here), at most 12 by default; a clean cube (whose
// two-triangle faces face their sides squarely) is unchanged; the result is the same bits on 1 and
// 7 threads and for the triangles given in another order.
TEST(Islands, SpecklesJoinTheirNeighbours)
{
  const MeshArrays noisy = NoisySphere(0.002);
  MeshMapSettings settings;  // cubic, sides face, min-island 16
  settings.rotateGizmoDegrees[0] = 7, settings.rotateGizmoDegrees[1] = 11;
  const MeshMapResult joined = MapOne(noisy, settings);
  EXPECT_LE(Islands(joined.meshes[0]), 12u);
  MeshMapSettings kept = settings;
  kept.minIsland = 0;
  const std::size_t speckled = Islands(MapOne(noisy, kept).meshes[0]);
  EXPECT_GT(speckled, 12u);  // the speckles the default joins

  for (int threads : {1, 7})
  {
    settings.threads = threads;
    const MeshMapResult again = MapOne(noisy, settings);
    EXPECT_EQ(again.meshes[0].textureCoords, joined.meshes[0].textureCoords);
    EXPECT_EQ(again.meshes[0].triangles, joined.meshes[0].triangles);
  }
  // The triangles reversed: each keeps its (s, t) corner for corner.
  MeshArrays reversed = noisy;
  const std::size_t n = noisy.TriangleCount();
  for (std::size_t t = 0; t < n; ++t)
    std::copy_n(&noisy.triangles[3 * (n - 1 - t)], 3, &reversed.triangles[3 * t]);
  const MeshMapResult back = MapOne(reversed, settings);
  for (std::size_t t = 0; t < n; ++t)
    for (int c = 0; c < 3; ++c)
    {
      const std::uint32_t a = joined.meshes[0].triangles[3 * t + c], b = back.meshes[0].triangles[3 * (n - 1 - t) + c];
      ASSERT_EQ(joined.meshes[0].textureCoords[2 * a], back.meshes[0].textureCoords[2 * b]) << t;
      ASSERT_EQ(joined.meshes[0].textureCoords[2 * a + 1], back.meshes[0].textureCoords[2 * b + 1]) << t;
    }

  const MeshArrays cube = Box(1.0f, 1.0f, 1.0f);
  MeshMapSettings plain;
  MeshMapSettings none = plain;
  none.minIsland = 0;
  EXPECT_EQ(MapOne(cube, plain).meshes[0].textureCoords, MapOne(cube, none).meshes[0].textureCoords);
  EXPECT_EQ(Islands(MapOne(cube, plain).meshes[0]), 6u);

  // Where it plays no part.
  MeshMapSettings notes;
  notes.minIsland = 4;
  notes.sides = SideChoice::Vertex;
  ASSERT_EQ(notes.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(notes.IneffectiveSettings()[0].setting, "min-island");
  EXPECT_THROW(ApplyMeshSetting(notes, "min-island", "-1"), MeshSettingsError);
}
