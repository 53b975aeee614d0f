// xelmap on whole scenes: the fixture scene written back with every part kept, the mapped channel
// equal to the operator called with the parameters the tool prints, the fit, one side per face,
// the summary against the file, refused formats, hostile input and options that play no part.

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "XelMapToolSupport.h"
#include "XelRmaImageRead.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"
#include "XelRmaPng.h"
#include "XelRmaPreview.h"
#include "XelRmaScene.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaTestSupport.h"

namespace
{
namespace fs = std::filesystem;
using xelrma::Scene;
using xelrma_test::RunResult;
using xelrma_test::SameFloat;
using xelrma_test::XelMapTool;

const double kGltfT = std::ldexp(1.0, -24);  // glTF stores 1 - t: twice rounded, within 2^-24
const double kFit = std::ldexp(1.0, -22);

Scene Read(const std::string& path)
{
  xelrma::SceneImportLimits limits;
  limits.timeoutSeconds = 60.0;
  return xelrma::ImportScene(path, limits);
}

// The parameters --verbose prints ("xelmap: parameters: type planar; placement ...; scale-s ..."),
// set on an operator.
struct PrintedParameters
{
  XelMappingType type = CubicMapping;
  double placement[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float scaleS = 1, scaleT = 1, translationS = 0, translationT = 0, rotation = 0, size = 1;
  int flipS = 0, flipT = 0, adaptiveCoeff = 0, useNormal = 0;
  bool projected = false;  // "positions on the unit sphere (cylinder) about the placement": wrap-s angle

  void Configure(XelRmaMappingOperator& m) const
  {
    const double* p = placement;
    m.SetMatrix(XelMathTransformation(XelMath3x3Matrix(p[0], p[1], p[2], p[4], p[5], p[6], p[8], p[9], p[10]),
                                      XelMathVector(p[3], p[7], p[11])));
    m.SetFlipS(flipS), m.SetFlipT(flipT), m.SetScaleS(scaleS), m.SetScaleT(scaleT);
    m.SetTranslationS(translationS), m.SetTranslationT(translationT), m.SetRotation(rotation), m.SetSize(size);
    m.SetAdaptiveCoeff(adaptiveCoeff), m.SetUseNormal(useNormal);
  }
};

PrintedParameters ParseParameters(const std::string& out)
{
  PrintedParameters p;
  const std::string marker = "xelmap: parameters: ";
  const std::size_t at = out.find(marker);
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos)
    return p;
  std::istringstream line(out.substr(at + marker.size(), out.find('\n', at) - at - marker.size()));
  std::string part;
  while (std::getline(line, part, ';'))
  {
    std::istringstream words(part);
    std::string key;
    words >> key;
    const auto number = [&]() {
      std::string word;
      words >> word;
      return std::strtod(word.c_str(), nullptr);
    };
    if (key == "type")
    {
      std::string name;
      words >> name;
      EXPECT_TRUE(xelrma::MappingTypeFromName(name.c_str(), p.type)) << name;
    }
    else if (key == "placement")
      for (double& value : p.placement)
        value = number();
    else if (key == "scale-s")
      p.scaleS = static_cast<float>(number());
    else if (key == "scale-t")
      p.scaleT = static_cast<float>(number());
    else if (key == "translate-s")
      p.translationS = static_cast<float>(number());
    else if (key == "translate-t")
      p.translationT = static_cast<float>(number());
    else if (key == "rotation")
      p.rotation = static_cast<float>(number());
    else if (key == "size")
      p.size = static_cast<float>(number());
    else if (key == "flip-s")
      p.flipS = static_cast<int>(number());
    else if (key == "flip-t")
      p.flipT = static_cast<int>(number());
    else if (key == "adaptive-coeff")
      p.adaptiveCoeff = static_cast<int>(number());
    else if (key == "use-normal")
      p.useNormal = static_cast<int>(number());
    else if (key == "positions")
      p.projected = true;
  }
  return p;
}

// The world matrix of every node, in double; the fixture's matrices are exact quarter turns, powers
// of two and short translations, so every correct product gives the same positions.
std::vector<std::array<double, 16>> World(const Scene& scene) { return scene.WorldMatrices(); }

std::array<float, 3> Placed(const std::array<double, 16>& m, const float* p)
{
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r)
    out[r] = static_cast<float>(m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
  return out;
}

// What the operator with `parameters` gives for the world-space positions (no normals read).
std::vector<float> OperatorOn(const PrintedParameters& parameters, std::vector<float> positions)
{
  if (parameters.projected)
  {
    // The operator was handed the positions projected about the placement.
    xelrma::MeshMapParameters wrap;
    wrap.type = parameters.type;
    std::copy(parameters.placement, parameters.placement + 12, wrap.placement);
    wrap.wrapS = xelrma::WrapS::Angle;
    xelrma::WrapPositions(wrap, positions.data(), positions.size() / 3, positions.data());
  }
  xelrma_test::CountingOperator mapping(parameters.type);
  parameters.Configure(mapping);
  const int n = static_cast<int>(positions.size() / 3);
  std::vector<float> normals(positions.size(), 0.0f), out(positions.size(), std::nanf(""));
  for (int v = 0; v < n; ++v)
    normals[3 * v + 2] = 1.0f;
  mapping.ComputeTextureCoordinates(positions.data(), n, normals.data(), n, nullptr, 0, out.data());
  return out;
}

struct Summary
{
  unsigned long long vertices = 0, triangles = 0;
  double s0 = 0, s1 = 0, t0 = 0, t1 = 0;
};

Summary ParseSummary(const std::string& out)
{
  Summary summary;
  const std::size_t at = out.find(" vertices, ");
  EXPECT_NE(at, std::string::npos) << out;
  const std::size_t start = out.rfind(' ', at - 1) + 1;
  EXPECT_EQ(std::sscanf(out.c_str() + start, "%llu vertices, %llu triangles", &summary.vertices, &summary.triangles), 2)
    << out;
  const std::size_t range = out.find("s in [");
  EXPECT_NE(range, std::string::npos) << out;
  EXPECT_EQ(std::sscanf(out.c_str() + range, "s in [%lf, %lf], t in [%lf, %lf]", &summary.s0, &summary.s1, &summary.t0,
                        &summary.t1),
            4)
    << out;
  return summary;
}

void Range(const std::vector<float>& st, double& s0, double& s1, double& t0, double& t1)
{
  s0 = t0 = INFINITY, s1 = t1 = -INFINITY;
  for (std::size_t v = 0; 2 * v < st.size(); ++v)
  {
    s0 = std::min<double>(s0, st[2 * v]), s1 = std::max<double>(s1, st[2 * v]);
    t0 = std::min<double>(t0, st[2 * v + 1]), t1 = std::max<double>(t1, st[2 * v + 1]);
  }
}

// A vertex of `source` with the position, normal and colour of vertex v of `mesh`, bit for bit,
// and the same second UV channel within glTF's rounding; -1 when there is none.
long MatchingVertex(const xelrma::SceneMesh& source, const xelrma::SceneMesh& mesh, std::size_t v)
{
  for (std::size_t k = 0; k < source.VertexCount(); ++k)
  {
    bool same = std::memcmp(&source.positions[3 * k], &mesh.positions[3 * v], 12) == 0 &&
                std::memcmp(&source.normals[3 * k], &mesh.normals[3 * v], 12) == 0 &&
                std::memcmp(&source.colorSets[0][4 * k], &mesh.colorSets[0][4 * v], 16) == 0;
    for (int c = 0; c < 2 && same; ++c)
      same = std::fabs(source.uvChannels[1][2 * k + c] - mesh.uvChannels[1][2 * v + c]) <= kGltfT;
    if (same)
      return static_cast<long>(k);
  }
  return -1;
}

const xelrma::SceneMesh& ByName(const Scene& scene, const std::string& name)
{
  for (const auto& mesh : scene.meshes)
    if (mesh.name == name)
      return mesh;
  ADD_FAILURE() << "no mesh " << name;
  return scene.meshes[0];
}

// The fixture scene through xelmap to GLB: every node, material and texture kept, the mesh placed
// twice copied once, every vertex's normal, colour and second channel one of its source's, and the
// mapped channel the operator's result for the world-space positions with the printed parameters,
// spanning [0, 1] on its longer side.
TEST_F(XelMapTool, TheFixtureSceneKeepsEveryPartAndMapsInWorldSpace)
{
  const Scene in = Read(XELRMA_FIXTURE_SCENE);
  const RunResult run = Run({XELRMA_FIXTURE_SCENE, "-o", "out.glb", "--type", "planar", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("1 copies added"), std::string::npos) << run.err;
  const PrintedParameters parameters = ParseParameters(run.out);
  const Scene out = Read(Path("out.glb"));
  EXPECT_EQ(out.nodes.size(), in.nodes.size());
  EXPECT_EQ(out.materials.size(), in.materials.size());
  ASSERT_EQ(out.textures.size(), in.textures.size());
  EXPECT_EQ(out.textures[0].data, in.textures[0].data);
  EXPECT_EQ(out.meshes.size(), in.meshes.size() + 1);

  const auto world = World(out);
  double s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
  for (std::size_t n = 0; n < out.nodes.size(); ++n)
    for (const std::uint32_t m : out.nodes[n].meshes)
    {
      const auto& mesh = out.meshes[m];
      SCOPED_TRACE(mesh.name + " under node " + out.nodes[n].name);
      const auto& source = ByName(in, mesh.name);
      ASSERT_EQ(mesh.uvChannels.size(), 2u);
      std::vector<float> placed;
      for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
      {
        EXPECT_GE(MatchingVertex(source, mesh, v), 0) << "vertex " << v << " comes from no input vertex";
        const auto p = Placed(world[n], &mesh.positions[3 * v]);
        placed.insert(placed.end(), p.begin(), p.end());
      }
      const std::vector<float> expected = OperatorOn(parameters, placed);
      for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
        for (int c = 0; c < 2; ++c)
          EXPECT_NEAR(mesh.uvChannels[0][2 * v + c], expected[3 * v + c], kGltfT) << "vertex " << v;
      double a, b, c, d;
      Range(mesh.uvChannels[0], a, b, c, d);
      s0 = std::min(s0, a), s1 = std::max(s1, b), t0 = std::min(t0, c), t1 = std::max(t1, d);
    }
  EXPECT_NEAR(s0, 0.0, kFit + kGltfT);
  EXPECT_NEAR(t0, 0.0, kFit + kGltfT);
  EXPECT_NEAR(std::max(s1 - s0, t1 - t0), 1.0, kFit + 2 * kGltfT);
}

// PLY holds the mapped channel exactly: every joined vertex's (s, t) equals, bit for bit, the
// operator's with the printed parameters on its world position, for the fit modes and an axis.
TEST_F(XelMapTool, FittedCoordinatesEqualTheOperatorWithThePrintedParameters)
{
  const struct
  {
    std::vector<std::string> args;
    bool stretch;
  } rows[] = {
    {{"--type", "planar"}, false},                                    // the default fit keeps the aspect
    {{"--type", "planar", "--fit", "stretch", "--axis", "y"}, true},  // both sides span [0, 1]
    {{"--type", "spherical", "--no-fix-seams", "--fit", "stretch", "--axis", "-x"}, true},
    {{"--type", "planar", "--fit", "aspect", "--scale-s", "2", "--translate-t", "0.25", "--rotate-gizmo", "0", "0",
      "30"},
     false},
  };
  for (const auto& row : rows)
  {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {XELRMA_FIXTURE_SCENE, "-o", "out.ply", "--verbose"});
    SCOPED_TRACE(args[5] + " " + (args.size() > 7 ? args[7] + " " + args[8] : ""));
    const RunResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const PrintedParameters parameters = ParseParameters(run.out);
    const Scene out = Read(Path("out.ply"));
    ASSERT_EQ(out.meshes.size(), 1u);
    const auto& mesh = out.meshes[0];
    const std::vector<float> expected = OperatorOn(parameters, mesh.positions);
    for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
      for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(SameFloat(mesh.uvChannels[0][2 * v + c], expected[3 * v + c])) << "vertex " << v;
    if (args.size() > 9)
      continue;  // the user's scale and translation move the fitted texture
    double s0, s1, t0, t1;
    Range(mesh.uvChannels[0], s0, s1, t0, t1);
    EXPECT_NEAR(s0, 0.0, kFit);
    EXPECT_NEAR(t0, 0.0, kFit);
    if (row.stretch)
    {
      EXPECT_NEAR(s1, 1.0, kFit);
      EXPECT_NEAR(t1, 1.0, kFit);
    }
    else
      EXPECT_NEAR(std::max(s1, t1), 1.0, kFit);
  }
}

TEST_F(XelMapTool, MeshLeavesTheOtherMeshesAsTheyWere)
{
  const Scene in = Read(XELRMA_FIXTURE_SCENE);
  const RunResult run = Run({XELRMA_FIXTURE_SCENE, "-o", "out.glb", "--mesh", "box", "--uv-channel", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Scene out = Read(Path("out.glb"));
  ASSERT_EQ(out.meshes.size(), in.meshes.size());
  for (std::size_t m = 0; m < in.meshes.size(); ++m)
  {
    const auto &a = out.meshes[m], &b = in.meshes[m];
    SCOPED_TRACE(b.name);
    ASSERT_EQ(a.name, b.name);
    ASSERT_EQ(a.uvChannels.size(), 2u);
    // Channel 0 is untouched everywhere; channel 1 of the box holds the new coordinates.
    for (std::size_t k = 0; k < b.uvChannels[0].size() && b.name != "box"; ++k)
      EXPECT_NEAR(a.uvChannels[0][k], b.uvChannels[0][k], kGltfT);
    if (b.name == "box")
    {
      EXPECT_FALSE(a.uvChannels[1] == b.uvChannels[1]);
      continue;
    }
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.colorSets, b.colorSets);
    EXPECT_EQ(a.triangles, b.triangles);
    for (std::size_t k = 0; k < b.uvChannels[1].size(); ++k)
      EXPECT_NEAR(a.uvChannels[1][k], b.uvChannels[1][k], kGltfT);
  }
}

// The cube side that a normal selects, as the cubic type tests it: 0 x, 1 y, 2 z.
int CubeSide(const float* n)
{
  const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  if (ay <= ax && az <= ax)
    return 0;
  return ay >= az ? 1 : 2;
}

// A box whose corner normals lean towards different axes, so that corners of one face pick
// different cube sides by their own normals.
std::string LeaningBoxObj()
{
  std::ostringstream out;
  for (int k = 0; k < 8; ++k)
  {
    const float x = (k & 1) ? 1.0f : -1.0f, y = (k & 2) ? 1.0f : -1.0f, z = (k & 4) ? 1.0f : -1.0f;
    out << "v " << 0.5f * x << ' ' << 0.75f * y << ' ' << 0.625f * z << '\n';
    float lean[3] = {0.5f, 0.5f, 0.5f};
    lean[k % 3] = 1.0f;
    out << "vn " << x * lean[0] << ' ' << y * lean[1] << ' ' << z * lean[2] << '\n';
  }
  const int faces[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  for (int t = 0; t < 12; ++t)
    out << "f " << faces[3 * t] + 1 << "//" << faces[3 * t] + 1 << ' ' << faces[3 * t + 1] + 1 << "//"
        << faces[3 * t + 1] + 1 << ' ' << faces[3 * t + 2] + 1 << "//" << faces[3 * t + 2] + 1 << '\n';
  return out.str();
}

// One side per face, by default for cubic: every corner maps as the operator does with the face's
// normal, and the written normals are the file's own, bit for bit.
TEST_F(XelMapTool, FaceSidesMapEachTriangleOnOneSideAndKeepTheNormals)
{
  Write("box.obj", LeaningBoxObj());
  const Scene in = Read(Path("box.obj"));
  const RunResult run = Run({"box.obj", "-o", "out.ply", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  const PrintedParameters parameters = ParseParameters(run.out);
  const Scene out = Read(Path("out.ply"));
  ASSERT_EQ(out.meshes.size(), 1u);
  const auto& mesh = out.meshes[0];
  xelrma_test::CountingOperator mapping(CubicMapping);
  parameters.Configure(mapping);
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    const float* a = &mesh.positions[3 * mesh.triangles[3 * t]];
    const float* b = &mesh.positions[3 * mesh.triangles[3 * t + 1]];
    const float* c = &mesh.positions[3 * mesh.triangles[3 * t + 2]];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int k = 0; k < 3; ++k)
    {
      const std::uint32_t v = mesh.triangles[3 * t + k];
      float st[3];
      mapping.ComputeTextureCoordinates(&mesh.positions[3 * v], 1, face, 1, nullptr, 0, st);
      EXPECT_TRUE(SameFloat(mesh.uvChannels[0][2 * v], st[0])) << "triangle " << t << " corner " << k;
      EXPECT_TRUE(SameFloat(mesh.uvChannels[0][2 * v + 1], st[1])) << "triangle " << t << " corner " << k;
      // The input's normal at this position (the box's corners are eight distinct points).
      bool found = false;
      for (std::size_t w = 0; w < in.meshes[0].VertexCount(); ++w)
        if (std::memcmp(&in.meshes[0].positions[3 * w], &mesh.positions[3 * v], 12) == 0)
        {
          found = true;
          EXPECT_EQ(std::memcmp(&in.meshes[0].normals[3 * w], &mesh.normals[3 * v], 12), 0) << "vertex " << v;
        }
      EXPECT_TRUE(found);
    }
  }
  // The file's leaning normals would have split faces between sides: the rule made a difference.
  bool split = false;
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
    for (int k = 1; k < 3; ++k)
      split = split || CubeSide(&mesh.normals[3 * mesh.triangles[3 * t + k]]) !=
                         CubeSide(&mesh.normals[3 * mesh.triangles[3 * t]]);
  EXPECT_TRUE(split);
}

// On the smooth sample the default cubic mapping stretches no triangle: each one's (s, t) area over
// its 3D area is at least 1/sqrt(3) of the largest such ratio; the per-vertex rule smears some.
TEST_F(XelMapTool, CubicOnTheSmoothSampleStretchesNoTriangle)
{
  for (const char* sides : {"face", "vertex"})
  {
    SCOPED_TRACE(sides);
    ASSERT_EQ(Run({"-o", "sample.ply", "--sides", sides}).status, 0);
    const Scene out = Read(Path("sample.ply"));
    const auto& mesh = out.meshes[0];
    std::vector<double> ratios;
    for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
    {
      const std::uint32_t* c = &mesh.triangles[3 * t];
      const float* p[3] = {&mesh.positions[3 * c[0]], &mesh.positions[3 * c[1]], &mesh.positions[3 * c[2]]};
      const float* q[3] = {&mesh.uvChannels[0][2 * c[0]], &mesh.uvChannels[0][2 * c[1]], &mesh.uvChannels[0][2 * c[2]]};
      double e1[3], e2[3];
      for (int i = 0; i < 3; ++i)
        e1[i] = double(p[1][i]) - p[0][i], e2[i] = double(p[2][i]) - p[0][i];
      const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
      const double area3 = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
      const double area2 = std::fabs((double(q[1][0]) - q[0][0]) * (double(q[2][1]) - q[0][1]) -
                                     (double(q[1][1]) - q[0][1]) * (double(q[2][0]) - q[0][0]));
      ratios.push_back(area2 / area3);
    }
    const double largest = *std::max_element(ratios.begin(), ratios.end());
    const auto stretched = std::count_if(ratios.begin(), ratios.end(),
                                         [&](double r) { return r < largest / std::sqrt(3.0); });
    if (std::string(sides) == "face")
      EXPECT_EQ(stretched, 0);
    else
      EXPECT_GT(stretched, 0);
  }
}

// The summary line counts what the file holds and gives the range the file's channel has.
TEST_F(XelMapTool, TheSummaryEqualsWhatEachFormatWrote)
{
  for (const char* name : {"out.glb", "out.gltf", "out.ply", "out.obj"})
  {
    SCOPED_TRACE(name);
    // --verbose prints the range with 9 digits.
    const RunResult run = Run({XELRMA_FIXTURE_SCENE, "-o", name, "--type", "spherical", "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Summary summary = ParseSummary(run.out);
    const Scene out = Read(Path(name));
    unsigned long long vertices = 0, triangles = 0;
    double s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
    for (const auto& mesh : out.meshes)
    {
      vertices += mesh.VertexCount(), triangles += mesh.TriangleCount();
      double a, b, c, d;
      Range(mesh.uvChannels.at(0), a, b, c, d);
      s0 = std::min(s0, a), s1 = std::max(s1, b), t0 = std::min(t0, c), t1 = std::max(t1, d);
    }
    if (std::string(name) == "out.obj")
    {
      // The OBJ reader gives every corner its own vertex: count the file's own vertex lines.
      std::ifstream obj(Path(name));
      std::string line;
      vertices = 0;
      while (std::getline(obj, line))
        vertices += line.rfind("v ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(summary.vertices, vertices);
    EXPECT_EQ(summary.triangles, triangles);
    const double slack = 1e-8 + kGltfT;  // the summary prints 9 digits
    EXPECT_NEAR(summary.s0, s0, slack);
    EXPECT_NEAR(summary.s1, s1, slack);
    EXPECT_NEAR(summary.t0, t0, slack);
    EXPECT_NEAR(summary.t1, t1, slack);
  }
}

// Formats whose round trip is not proven are refused before the input is read (it is missing
// here), with one line naming the formats that work.
// Tools on Windows write a material's texture path with backslashes (".\\wood.jpg"): the files
// travel beside every output all the same, and the outputs name them with slashes.
TEST_F(XelMapTool, BackslashTexturePathsTravelWithTheScene)
{
  for (const char* folder : {"in/maps", "out/maps"})
    fs::create_directories(Path(folder));
  Write("in/tri.obj", "mtllib tri.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m\nf 1/1 2/2 3/3\n");
  Write("in/tri.mtl", "newmtl m\nKd 1 0 0\nmap_Kd .\\wood.png\nmap_Ks maps\\shine.png\n");
  // Two pictures of one colour each, real PNG files: the glTF writer checks what it carries.
  const auto png = [](unsigned char red) {
    const std::vector<unsigned char> bytes = xelrma::EncodePng(
      xelrma::Image{2, 2, std::vector<unsigned char>{red, 10, 20, red, 10, 20, red, 10, 20, red, 10, 20}});
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string wood = png(200), shine = png(90);
  Write("in/wood.png", wood);
  Write("in/maps/shine.png", shine);
  const auto slurp = [&](const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // {the output, the file that names the textures, the names it gives, the files beside it, the
  // pictures it holds}; glTF carries the base colour alone (the OBJ's map_Kd), not map_Ks.
  struct Row
  {
    const char* output;
    const char* naming;
    std::vector<std::string> references;
    std::vector<std::pair<std::string, std::string>> beside;
    std::vector<std::string> held;
  };
  const Row rows[] = {
    {"out/tri.obj",
     "out/tri.mtl",
     {"map_Kd wood.png", "map_Ks maps/shine.png"},
     {{"out/wood.png", wood}, {"out/maps/shine.png", shine}},
     {}},
    {"out/tri.gltf", "out/tri.gltf", {"\"wood.png\""}, {{"out/wood.png", wood}}, {}},
    {"out/tri.glb", "out/tri.glb", {}, {}, {wood}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.output);
    fs::remove(Path("out/wood.png"));
    fs::remove(Path("out/maps/shine.png"));
    const RunResult run = Run({"in/tri.obj", "-o", row.output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("texture"), std::string::npos) << run.err;
    const std::string naming = slurp(row.naming);
    for (const std::string& reference : row.references)
      EXPECT_NE(naming.find(reference), std::string::npos) << naming;
    for (const auto& [file, bytes] : row.beside)
      EXPECT_EQ(slurp(file), bytes) << file;
    for (const std::string& bytes : row.held)
      EXPECT_NE(naming.find(bytes), std::string::npos);
  }
}

TEST_F(XelMapTool, OtherOutputFormatsAreRefusedBeforeAnyWork)
{
  for (const char* name :
       {"out.fbx", "out.3mf", "out.stp", "out.stl", "out.3ds", "out.pbrt", "out.assxml", "out.dae", "out.x", "out"})
  {
    SCOPED_TRACE(name);
    const RunResult run = Run({"missing.ply", "-o", name});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(std::string("xelmap: ") + name + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("OBJ (.obj), PLY (.ply), glTF (.gltf), GLB (.glb)"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(Files().empty());
  }
}

// The processes whose command line names `text`.
int ProcessesNaming(const std::string& text)
{
  int count = 0;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr)
  {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    // Read with plain calls: a process that ends between the open and the read fails the read
    // (ESRCH), which counts as a process that no longer names anything.
    const int file = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY);
    if (file < 0)
      continue;
    std::string line;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(file, buffer, sizeof buffer)) > 0)
      line.append(buffer, static_cast<std::size_t>(got));
    ::close(file);
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  if (proc != nullptr)
    ::closedir(proc);
  return count;
}

// An importer that loops for ever (the import's fault hook stands in for one): the run ends at the
// import timeout with one line, nothing is written and no import process is left.
TEST_F(XelMapTool, AHostilePlyEndsAtTheImportTimeoutWithoutOrphan)
{
  const std::string hostile = Path("hostile-header.ply");
  fs::copy_file(XELRMA_FIXTURE_SCENE, hostile);
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = Run({hostile, "-o", "out.glb", "--preview", "p.png", "--import-timeout", "1"},
                            {"XELMAP_TEST_IMPORT_FAULT=hang"});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("hostile-header.ply: the import did not end within 1 s"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"hostile-header.ply"}));
  EXPECT_EQ(ProcessesNaming(hostile), 0);
}

// Killing the tool ends its import child too.
TEST_F(XelMapTool, TheImportChildDiesWithTheTool)
{
  const std::string hostile = Path("killed-header.ply");
  fs::copy_file(XELRMA_FIXTURE_SCENE, hostile);
  const pid_t tool = ::fork();
  if (tool == 0)
  {
    ::setenv("XELMAP_TEST_IMPORT_FAULT", "hang", 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1), ::dup2(null, 2);
    ::execl(XELMAP_EXECUTABLE, XELMAP_EXECUTABLE, hostile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Both the tool and its import child are running.
  for (int k = 0; k < 500 && ProcessesNaming(hostile) < 2; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ProcessesNaming(hostile), 2);
  ::kill(tool, SIGKILL);
  ::waitpid(tool, nullptr, 0);
  for (int k = 0; k < 500 && ProcessesNaming(hostile) > 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ProcessesNaming(hostile), 0);
}

// An option that plays no part in the chosen mode warns in one line; the run goes on.
TEST_F(XelMapTool, OptionsThatPlayNoPartWarnAndTheRunGoesOn)
{
  const struct
  {
    std::vector<std::string> args;
    const char* option;  // the option the warning names
  } rows[] = {
    {{"--per-face", "--flip-s"}, "--flip-s"},
    {{"--size", "2"}, "--size"},  // cubic divides nothing by the size
    {{"--preview", "p.png", "--texture", "t.png", "--pattern", "uv-grid"}, "--pattern"},
    {{"--pattern", "uv-grid"}, "--pattern"},                // no preview to show it
    {{"-o", "out.obj", "--tangents", "on"}, "--tangents"},  // no glTF written
  };
  const std::vector<unsigned char> png = xelrma::EncodePng(xelrma::Image{4, 4, std::vector<unsigned char>(48, 200)});
  Write("t.png", std::string(png.begin(), png.end()));
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.option);
    const RunResult run = Run(row.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(std::string("xelmap: warning: ") + row.option), std::string::npos) << run.err;
  }
}
}  // namespace

namespace
{
// Debian's Assimp test models, where the package assimp-testmodels is installed.
const char* const kEngine = "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";

// The engine of 29 meshes under 82 nodes, some meshes placed by up to 20 nodes: every node and
// material comes back, each further placement of a mesh as a copy of its own; no triangle is
// stretched beyond the cube's 1/sqrt(3); the preview shows the whole engine, nothing cropped.
TEST_F(XelMapTool, TheEngineKeepsItsNodesAndMaterialsAndNoTriangleIsSmeared)
{
  if (!fs::exists(kEngine))
    GTEST_SKIP() << "assimp-testmodels is not installed";
  const Scene in = Read(kEngine);
  const RunResult run = Run({kEngine, "-o", "engine.glb", "--type", "cubic", "--preview", "engine.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Scene out = Read(Path("engine.glb"));
  EXPECT_EQ(out.nodes.size(), in.nodes.size());
  EXPECT_EQ(out.materials.size(), in.materials.size());
  std::size_t placements = 0;
  for (const auto& node : in.nodes)
    placements += node.meshes.size();
  EXPECT_EQ(out.meshes.size(), placements);  // one mesh per placement
  EXPECT_NE(run.err.find(std::to_string(placements - in.meshes.size()) + " copies added"), std::string::npos)
    << run.err;

  // Per measurable triangle, its (s, t) area over its 3D area.
  const auto measure = [&](const Scene& out) {
    const auto world = out.WorldMatrices();
    std::vector<double> ratios;
    for (std::size_t n = 0; n < out.nodes.size(); ++n)
      for (const std::uint32_t m : out.nodes[n].meshes)
      {
        const auto& mesh = out.meshes[m];
        for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
        {
          double p[3][3], q[3][2];
          for (int c = 0; c < 3; ++c)
          {
            const std::uint32_t v = mesh.triangles[3 * t + c];
            const auto placed = Placed(world[n], &mesh.positions[3 * v]);
            for (int i = 0; i < 3; ++i)
              p[c][i] = placed[i];
            q[c][0] = mesh.uvChannels[0][2 * v], q[c][1] = mesh.uvChannels[0][2 * v + 1];
          }
          const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
          const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
          const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                   e1[0] * e2[1] - e1[1] * e2[0]};
          const double area3 = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
          const double area2 = std::fabs((q[1][0] - q[0][0]) * (q[2][1] - q[0][1]) -
                                         (q[1][1] - q[0][1]) * (q[2][0] - q[0][0]));
          // Left out: slivers too thin for float positions to give their normal, and triangles so
          // small in (s, t) that glTF's rounding of 1 - t (2^-24) moves their area by over 0.1 %.
          const double longest = std::max({std::hypot(e1[0], e1[1], e1[2]), std::hypot(e2[0], e2[1], e2[2])});
          const double shortest = std::min({std::hypot(q[1][0] - q[0][0], q[1][1] - q[0][1]),
                                            std::hypot(q[2][0] - q[0][0], q[2][1] - q[0][1]),
                                            std::hypot(q[2][0] - q[1][0], q[2][1] - q[1][1])});
          if (area3 > 1e-4 * longest * longest && shortest > std::ldexp(1.0, -12))
            ratios.push_back(area2 / area3);
        }
      }
    return ratios;
  };
  // With every island kept each triangle lies on the side it faces most (1/sqrt(3) at least); by
  // default (min-island 16) a speck near a side boundary may take its neighbour's side, one within
  // the band of its largest normal component, which moves well under 1 % of the engine's triangles.
  const RunResult strict = Run({kEngine, "-o", "strict.glb", "--type", "cubic", "--min-island", "0"});
  ASSERT_EQ(strict.status, 0) << strict.err;
  for (const bool joined : {false, true})
  {
    SCOPED_TRACE(joined ? "min-island 16" : "min-island 0");
    const std::vector<double> ratios = measure(joined ? out : Read(Path("strict.glb")));
    EXPECT_GT(ratios.size(), 100000u);  // most of the 121496 triangles are large enough to measure
    const double largest = *std::max_element(ratios.begin(), ratios.end());
    const auto smeared = std::count_if(ratios.begin(), ratios.end(),
                                       [&](double r) { return r < 0.999 * largest / std::sqrt(3.0); });
    if (joined)
    {
      EXPECT_LT(smeared, static_cast<long>(ratios.size() / 100));
      EXPECT_GE(*std::min_element(ratios.begin(), ratios.end()), 0.999 * largest * (1 / std::sqrt(3.0) - 0.1));
    }
    else
      EXPECT_EQ(smeared, 0) << "of " << ratios.size() << " triangles; the least ratio is "
                            << *std::min_element(ratios.begin(), ratios.end()) / largest << " of the largest";
  }

  // Nothing cropped: the rows and columns along the scene panel's border are all background.
  const xelrma::Image picture = xelrma::ReadImageFile(Path("engine.png"));
  const int panel = picture.width / 2;
  int drawn = 0, border = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < panel; ++x)
    {
      const bool background = std::memcmp(picture.At(x, y), xelrma::kPreviewSceneBackground, 3) == 0;
      drawn += background ? 0 : 1;
      if (x == 0 || y == 0 || x == panel - 1 || y == picture.height - 1)
        border += background ? 0 : 1;
    }
  EXPECT_GT(drawn, panel * picture.height / 10);
  EXPECT_EQ(border, 0);
}
}  // namespace

namespace
{
int SeamPixels(const xelrma::Image& picture, int x0, int x1)
{
  int count = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = x0; x < x1; ++x)
    {
      const unsigned char* p = picture.At(x, y);
      count += p[0] > 180 && p[1] < 110 && p[2] > 90 && p[0] > p[2] ? 1 : 0;
    }
  return count;
}

// The seams (edges whose two triangles give different (s, t)) stand out in both halves of the
// preview: the cubic sample has them where the side changes; planar coordinates of the sample
// have none (its duplicated UV-seam vertices get the same planar pair).
TEST_F(XelMapTool, ThePreviewDrawsTheSeamsInTheirColour)
{
  for (const char* type : {"cubic", "planar"})
  {
    SCOPED_TRACE(type);
    ASSERT_EQ(Run({"--type", type, "--preview", "p.png"}).status, 0);
    const xelrma::Image picture = xelrma::ReadImageFile(Path("p.png"));
    const int scene = SeamPixels(picture, 0, picture.width / 2);
    const int plane = SeamPixels(picture, picture.width / 2, picture.width);
    if (std::string(type) == "cubic")
    {
      EXPECT_GT(scene, 100);
      EXPECT_GT(plane, 100);
    }
    else
      EXPECT_EQ(scene + plane, 0);
  }
}
}  // namespace

namespace
{
// Under a node turned by 30 degrees (no exact float result), the positions that PLY writes in world
// space are the ones that were mapped: the written (s, t) is the operator's for them, bit for bit.
TEST_F(XelMapTool, WorldPositionsWrittenAreTheMappedOnes)
{
  Scene scene;
  xelrma::SceneMesh mesh;
  mesh.name = "turned";
  mesh.positions = {0.1f, 0.2f, 0.3f, 1.7f, -0.4f, 0.9f, 0.3f, 1.1f, -0.6f, -0.8f, 0.5f, 0.25f};
  mesh.normals = {0, 0, 1, 0, 0.6f, 0.8f, 0.8f, 0, 0.6f, 0, 0, 1};
  mesh.triangles = {0, 1, 2, 0, 2, 3};
  scene.meshes.push_back(mesh);
  scene.nodes.resize(2);
  scene.nodes[0].children = {1};
  const float c = static_cast<float>(std::cos(0.5235987755982988)),
              s = static_cast<float>(std::sin(0.5235987755982988));
  const float turn[16] = {c, -s, 0, 0.3f, s, c, 0, -1.7f, 0, 0, 1.5f, 0.1f, 0, 0, 0, 1};
  std::copy(turn, turn + 16, scene.nodes[1].transform);
  scene.nodes[1].meshes = {0};
  scene.materials.emplace_back();
  {
    xelrma::StagedFiles files;
    xelrma::ExportScene(scene, Path("turned.glb"), xelrma::SceneFormat::Glb, 0, files);
    files.Commit();
  }
  for (const char* type : {"planar", "spherical"})
  {
    SCOPED_TRACE(type);
    const RunResult run = Run({"turned.glb", "-o", "out.ply", "--type", type, "--verbose", "--no-fix-seams"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Scene out = Read(Path("out.ply"));
    const std::vector<float> expected = OperatorOn(ParseParameters(run.out), out.meshes.at(0).positions);
    for (std::size_t v = 0; v < out.meshes[0].VertexCount(); ++v)
      for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(SameFloat(out.meshes[0].uvChannels.at(0)[2 * v + k], expected[3 * v + k])) << "vertex " << v;
  }
}
}  // namespace

namespace
{
// A binary PLY of a grid of side x side vertices with normals, big enough for the progress line.
void WriteGridPly(const std::string& path, int side)
{
  std::ofstream out(path, std::ios::binary);
  const long long vertices = 1ll * side * side, faces = 2ll * (side - 1) * (side - 1);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << vertices
      << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
         "property float nz\nelement face "
      << faces << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<float> row(6 * static_cast<std::size_t>(side));
  for (int i = 0; i < side; ++i)
  {
    for (int j = 0; j < side; ++j)
    {
      float* v = &row[6 * static_cast<std::size_t>(j)];
      v[0] = static_cast<float>(j), v[1] = static_cast<float>(i), v[2] = static_cast<float>((i * j) % 7) * 0.125f;
      v[3] = 0.0f, v[4] = 0.0f, v[5] = 1.0f;
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(4 * row.size()));
  }
  std::vector<char> records;
  for (int i = 0; i + 1 < side; ++i)
  {
    records.clear();
    for (int j = 0; j + 1 < side; ++j)
    {
      const std::int32_t a = i * side + j;
      const std::int32_t corners[2][3] = {{a, a + 1, a + side + 1}, {a, a + side + 1, a + side}};
      for (const auto& face : corners)
      {
        records.push_back(3);
        records.insert(records.end(), reinterpret_cast<const char*>(face), reinterpret_cast<const char*>(face) + 12);
      }
    }
    out.write(records.data(), static_cast<std::streamsize>(records.size()));
  }
}

// On a terminal and a big file, the progress line shows reading, mapping and writing, each number
// only growing, and a finished phase stays on the line at 100 %.
TEST_F(XelMapTool, TheProgressLineNeverGoesBack)
{
  WriteGridPly(Path("grid.ply"), 1300);  // 1.69 million vertices, about 40 MB
  const std::string output = Path("grid-out.ply");
  int terminal = -1;
  const pid_t tool = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(tool, 0);
  if (tool == 0)
  {
    const std::string input = Path("grid.ply");
    ::execl(XELMAP_EXECUTABLE, XELMAP_EXECUTABLE, input.c_str(), "-o", output.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  char block[4096];
  for (;;)
  {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0)
      break;
    const ssize_t n = ::read(terminal, block, sizeof block);
    if (n <= 0)
      break;  // the tool ended (EIO on the terminal)
    seen.append(block, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(tool, &status, 0);
  ::close(terminal);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;

  std::vector<std::array<int, 3>> shown;  // reading, mapping, writing; -1 before a phase appears
  std::istringstream lines(seen);
  std::string line;
  while (std::getline(lines, line, '\r'))
  {
    const std::size_t at = line.find("xelmap: reading ");
    if (at == std::string::npos)
      continue;
    std::array<int, 3> percent{-1, -1, -1};
    const char* names[] = {"reading ", "mapping ", "writing "};
    for (int k = 0; k < 3; ++k)
    {
      const std::size_t p = line.find(names[k], at);
      if (p != std::string::npos)
        percent[k] = std::atoi(line.c_str() + p + 8);
    }
    shown.push_back(percent);
  }
  ASSERT_GT(shown.size(), 3u) << seen;
  for (std::size_t k = 0; k < shown.size(); ++k)
    for (int phase = 0; phase < 3; ++phase)
    {
      if (k > 0)
      {
        EXPECT_GE(shown[k][phase], shown[k - 1][phase]) << "phase " << phase << " went back on line " << k;
      }
      if (phase < 2 && shown[k][phase + 1] >= 0)
      {
        EXPECT_EQ(shown[k][phase], 100) << "a finished phase shows less than 100 % on line " << k;
      }
    }
  EXPECT_GE(shown.back()[2], 99) << "the writing never reached its end";
}
}  // namespace

// --threads splits the vertex call into ranges of one prepared call, and the corner paths into
// chunks merged in triangle order: any count writes the same bytes as one thread. The grid is large
// enough (90 000 vertices, 178 802 triangles) for several ranges and chunks.
TEST_F(XelMapTool, ThreadsWriteTheBytesOfOneThread)
{
  const int n = 300;
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n * n) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
                    "property float nz\nelement face " +
                    std::to_string(2 * (n - 1) * (n - 1)) + "\nproperty list uchar int vertex_indices\nend_header\n";
  const auto put = [&ply](const void* bytes, std::size_t count) { ply.append(static_cast<const char*>(bytes), count); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
    {
      // A waved sheet, so that the cube sides and the longitudes vary over it.
      const float x = static_cast<float>(j - n / 2) / 30.0f, y = static_cast<float>(i - n / 2) / 30.0f;
      const float z = std::sin(x) * std::cos(y);
      const float dx = std::cos(x) * std::cos(y), dy = -std::sin(x) * std::sin(y);
      const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
      const float v[6] = {x, y, z, -dx / length, -dy / length, 1.0f / length};
      put(v, sizeof v);
    }
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j)
    {
      const unsigned char three = 3;
      const int a = i * n + j, b = a + 1, c = a + n, d = c + 1;
      const int first[3] = {a, b, d}, second[3] = {a, d, c};
      put(&three, 1), put(first, sizeof first), put(&three, 1), put(second, sizeof second);
    }
  Write("grid.ply", ply);

  const auto slurp = [this](const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // {type and mode, what path it takes}
  const std::vector<std::vector<std::string>> modes = {
    {"--type", "cubic"},                              // one side per face: the corner path
    {"--type", "spherical"},                          // the vertex call, then the seam fix
    {"--type", "planar", "--per-face"},               // the mesh path, one face set per triangle
    {"--type", "adaptive", "--adaptive-coeff", "8"},  // the call's average normal, summed once
  };
  for (const auto& mode : modes)
  {
    SCOPED_TRACE(mode[1] + (mode.size() > 2 ? " " + mode[2] : ""));
    std::vector<std::string> one = {"grid.ply", "-o", "one.ply", "--threads", "1"}, many = one;
    many[2] = "many.ply", many[4] = "7";
    one.insert(one.end(), mode.begin(), mode.end());
    many.insert(many.end(), mode.begin(), mode.end());
    const RunResult a = Run(one), b = Run(many);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string expected = slurp("one.ply");
    ASSERT_GT(expected.size(), 1000000u);
    EXPECT_TRUE(slurp("many.ply") == expected);
  }
}

namespace
{
// A COLLADA document of one triangle strip standing along the file's z, z-up: the import turns it
// y-up (and bakes its unit), so that what stood along z stands along y.
std::string ZUpCollada()
{
  return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries>
    <geometry id="wall" name="wall"><mesh>
      <source id="p"><float_array id="pa" count="18">0 0 0 1 0 0 1 0 3 0 0 3 0.5 0.2 1.5 0.2 0.1 2</float_array>
        <technique_common><accessor source="#pa" count="6" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
      <triangles count="4"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 0 2 3 0 4 1 3 5 2</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n" name="n">
    <instance_geometry url="#wall"/></node></visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
}
}  // namespace

// --axis auto (the default) follows the file's up axis: y for glTF and for a z-up COLLADA file
// (which the import turns y-up), y for OBJ, z for PLY; the summary says which it took and why, and
// the coordinates are those of naming that axis.
TEST_F(XelMapTool, TheAutoAxisIsTheFilesUp)
{
  Write("wall.dae", ZUpCollada());
  {
    // A y-up glTF of the same wall, stood along y.
    xelrma::Scene scene;
    xelrma::SceneMesh mesh;
    mesh.name = "wall";
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 3, 0, 0, 3, 0, 0.5f, 1.5f, -0.2f, 0.2f, 2, -0.1f};
    mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 4, 1, 3, 5, 2};
    scene.meshes.push_back(mesh);
    scene.nodes.resize(1);
    scene.nodes[0].meshes = {0};
    scene.materials.emplace_back();
    xelrma::StagedFiles files;
    xelrma::ExportScene(scene, Path("wall.glb"), xelrma::SceneFormat::Glb, 0, files);
    xelrma::ExportScene(scene, Path("wall.obj"), xelrma::SceneFormat::Obj, 0, files);
    xelrma::ExportScene(scene, Path("wall.ply"), xelrma::SceneFormat::Ply, 0, files);
    files.Commit();
  }
  const struct
  {
    const char* input;
    const char* axis;
    const char* reason;
  } rows[] = {
    {"wall.glb", "y", "glTF is y-up"},
    {"wall.dae", "y", "COLLADA, turned y-up on import"},
    {"wall.obj", "y", "OBJ exporters write y-up"},
    {"wall.ply", "z", "PLY and STL are taken as z-up"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.input);
    const RunResult automatic = Run({row.input, "-o", "auto.ply", "--type", "cylindrical", "--verbose"});
    ASSERT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_NE(automatic.out.find(std::string("; axis ") + row.axis + " (auto: " + row.reason + ")"), std::string::npos)
      << automatic.out;
    const RunResult named = Run(
      {row.input, "-o", "named.ply", "--type", "cylindrical", "--verbose", "--axis", row.axis});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(ParseParameters(automatic.out).placement[5], ParseParameters(named.out).placement[5]);
    const Scene a = Read(Path("auto.ply")), b = Read(Path("named.ply"));
    ASSERT_EQ(a.meshes.size(), 1u);
    EXPECT_EQ(a.meshes[0].uvChannels, b.meshes[0].uvChannels);
    EXPECT_EQ(named.out.find("(auto:"), std::string::npos);  // a named axis is not explained
  }
  // The COLLADA wall stands along y once imported: the cylinder's axis runs along it, so t (the
  // height) spans its 3 units before the fit and s goes round it.
  const RunResult wall = Run(
    {"wall.dae", "-o", "wall-out.ply", "--type", "cylindrical", "--fit", "off", "--no-fix-seams"});
  ASSERT_EQ(wall.status, 0) << wall.err;
  const Scene out = Read(Path("wall-out.ply"));
  double s0, s1, t0, t1;
  Range(out.meshes.at(0).uvChannels.at(0), s0, s1, t0, t1);
  EXPECT_NEAR(t1 - t0, 3.0, 1e-6);
}

// A real-world tile in the file's unit: an OBJ in centimetres with --unit cm, the same model in
// metres, and a COLLADA file in centimetres (whose <unit> the import bakes) give the same
// coordinates for --tile-size 25cm; the summary gives the repeats and pixels per metre and says
// when the unit was assumed.
TEST_F(XelMapTool, TheTileSizeIsMeasuredInTheFilesUnit)
{
  const auto obj = [](float scale) {
    std::string text;
    const float corners[8][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0},
                                 {0, 0, 1}, {2, 0, 1}, {0, 1, 1}, {2, 1, 1}};
    char line[96];
    for (const auto& c : corners)
    {
      std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", c[0] * scale, c[1] * scale, c[2] * scale);
      text += line;
    }
    return text + "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 "
                  "6\nf 4 8 6\n";
  };
  Write("box-m.obj", obj(1));
  Write("box-cm.obj", obj(100));
  std::string collada = ZUpCollada();
  collada.replace(collada.find("meter=\"1\""), 9, "meter=\"0.01\"");
  const std::size_t at = collada.find("0 0 0 1 0 0 1 0 3");
  collada.replace(at, std::string("0 0 0 1 0 0 1 0 3 0 0 3 0.5 0.2 1.5 0.2 0.1 2").size(),
                  "0 0 0 100 0 0 100 0 300 0 0 300 50 20 150 20 10 200");
  Write("wall-cm.dae", collada);
  Write("wall-m.dae", ZUpCollada());

  const auto coordinates = [&](std::vector<std::string> args, std::string* summary = nullptr) {
    args.insert(args.end(), {"-o", "out.ply", "--type", "planar", "--axis", "z", "--tile-size", "25cm"});
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (summary != nullptr)
      *summary = run.out + run.err;
    return Read(Path("out.ply")).meshes.at(0).uvChannels.at(0);
  };
  std::string metres, centimetres;
  const std::vector<float> m = coordinates({"box-m.obj", "--texture-size", "512"}, &metres);
  const std::vector<float> cm = coordinates({"box-cm.obj", "--unit", "cm"}, &centimetres);
  ASSERT_EQ(m.size(), cm.size());
  for (std::size_t k = 0; k < m.size(); ++k)
    EXPECT_NEAR(m[k], cm[k], 4e-6f) << k;
  double s0, s1, t0, t1;
  Range(m, s0, s1, t0, t1);
  EXPECT_NEAR(s1 - s0, 2 / 0.25, 1e-5);  // the box's 2 m along s in 25 cm tiles
  EXPECT_NE(metres.find(
              "tile 0.25 m: 4 repeats per metre, 2048 px per metre (the file states no unit: metres assumed)"),
            std::string::npos)
    << metres;
  EXPECT_NE(centimetres.find("(the file states no unit: --unit cm)"), std::string::npos) << centimetres;

  std::string collada100;
  const std::vector<float> wallM = coordinates({"wall-m.dae"});
  const std::vector<float> wallCm = coordinates({"wall-cm.dae", "--unit", "ft"}, &collada100);
  ASSERT_EQ(wallM.size(), wallCm.size());
  for (std::size_t k = 0; k < wallM.size(); ++k)
    EXPECT_NEAR(wallM[k], wallCm[k], 4e-6f) << k;
  EXPECT_EQ(collada100.find("assumed"), std::string::npos) << collada100;
  EXPECT_NE(collada100.find("--unit plays no part with --tile-size: the file states its own unit"), std::string::npos)
    << collada100;
}

// --texture-aspect auto takes the --texture image's width to height: a 2:1 picture maps as 2:1 does,
// with or without a preview; without a texture it is 1:1.
TEST_F(XelMapTool, TheAutoTextureAspectIsTheTexturesOwn)
{
  xelrma::Image wide;
  wide.width = 64, wide.height = 32;
  wide.rgb.assign(3 * 64 * 32, 200);
  {
    const std::vector<unsigned char> bytes = xelrma::EncodePng(wide);
    Write("wide.png", std::string(bytes.begin(), bytes.end()));
  }
  const auto coordinates = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", "out.ply", "--type", "planar"});
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return Read(Path("out.ply")).meshes.at(0).uvChannels.at(0);
  };
  const std::vector<float> named = coordinates({"--texture-aspect", "2:1"});
  EXPECT_EQ(coordinates({"--texture", "wide.png"}), named);
  EXPECT_EQ(coordinates({"--texture", "wide.png", "--preview", "p.png"}), named);
  EXPECT_NE(coordinates({}), named);
  EXPECT_EQ(coordinates({}), coordinates({"--texture-aspect", "1:1"}));
}

// Without --texture, auto takes the width to height of the image the preview would show: the base
// colour of the first mapped mesh's material, decoded whether or not a preview is drawn. A mesh
// without one maps as 1:1, with a warning when auto was asked for.
TEST_F(XelMapTool, TheAutoTextureAspectIsTheMaterialsImage)
{
  xelrma::Image wide;
  wide.width = 64, wide.height = 32;
  wide.rgb.assign(3 * 64 * 32, 200);
  {
    const std::vector<unsigned char> bytes = xelrma::EncodePng(wide);
    Write("wide.png", std::string(bytes.begin(), bytes.end()));
  }
  // A 3 x 1 quad across the gizmo's xy plane, off centre.
  const std::string obj = "v 0.5 0.25 0\nv 3.5 0.25 0\nv 3.5 1.25 0\nv 0.5 1.25 0\nf 1 2 3\nf 1 3 4\n";
  Write("textured.obj", "mtllib textured.mtl\nusemtl m\n" + obj);
  Write("textured.mtl", "newmtl m\nKd 1 1 1\nmap_Kd wide.png\n");
  Write("plain.obj", obj);
  const auto coordinates = [&](std::vector<std::string> args, std::string* err = nullptr) {
    args.insert(args.end(), {"-o", "out.ply", "--type", "planar", "--axis", "z"});
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (err != nullptr)
      *err = run.err;
    return Read(Path("out.ply")).meshes.at(0).uvChannels.at(0);
  };
  const std::vector<float> named = coordinates({"textured.obj", "--texture-aspect", "2:1"});
  EXPECT_NE(named, coordinates({"textured.obj", "--texture-aspect", "1:1"}));
  EXPECT_EQ(coordinates({"textured.obj"}), named);
  EXPECT_EQ(coordinates({"textured.obj", "--texture-aspect", "auto", "--preview", "p.png"}), named);
  std::string err;
  EXPECT_EQ(coordinates({"plain.obj", "--texture-aspect", "auto"}, &err),
            coordinates({"plain.obj", "--texture-aspect", "1:1"}));
  EXPECT_NE(err.find("--texture-aspect auto: mesh '"), std::string::npos) << err;
  EXPECT_NE(err.find("has no base-colour image"), std::string::npos) << err;
}
