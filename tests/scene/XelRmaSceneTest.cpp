// The scene library: what each writer writes is what the import reads back, the import ends on
// hostile files within its limits and leaves no process behind, and staged outputs appear all at
// once or not at all.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "XelRmaBits.h"
#include "XelRmaGltf.h"
#include "XelRmaScene.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaSceneMapping.h"
#include "XelRmaTestSupport.h"

namespace
{
namespace fs = std::filesystem;
using xelrma::Scene;
using xelrma::SceneError;
using xelrma_test::SameFloat;

class SceneFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    _Folder = fs::temp_directory_path() / ("xelrma-scene-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_Folder);
    fs::create_directories(_Folder);
  }
  void TearDown() override { fs::remove_all(_Folder); }
  std::string Path(const std::string& name) const { return (_Folder / name).string(); }
  std::vector<std::string> Names() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(_Folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static Scene Read(const std::string& path)
  {
    xelrma::SceneImportLimits limits;
    limits.timeoutSeconds = 60.0;
    return xelrma::ImportScene(path, limits);
  }

  Scene Write(const Scene& scene, const std::string& name, xelrma::SceneExportReport* report = nullptr)
  {
    xelrma::StagedFiles files;
    const auto written = xelrma::ExportScene(scene, Path(name), xelrma::SceneFormatFor(name), 0, files);
    files.Commit();
    if (report != nullptr)
      *report = written;
    return Read(Path(name));
  }

  fs::path _Folder;
};

// The processes whose parent is this one.
std::vector<int> Children()
{
  std::vector<int> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr)
  {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
      continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid())
      children.push_back(std::atoi(entry->d_name));
  }
  if (proc != nullptr)
    ::closedir(proc);
  return children;
}

// While it lives, the import child loops for ever instead of reading (the import's fault hook).
struct HangingImporter
{
  HangingImporter() { ::setenv("XELMAP_TEST_IMPORT_FAULT", "hang", 1); }
  ~HangingImporter() { ::unsetenv("XELMAP_TEST_IMPORT_FAULT"); }
};

::testing::AssertionResult SameFloats(const std::vector<float>& actual, const std::vector<float>& expected)
{
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.size() << " values, expected " << expected.size();
  for (std::size_t k = 0; k < actual.size(); ++k)
    if (!SameFloat(actual[k], expected[k]))
      return ::testing::AssertionFailure() << "value " << k << ": " << SameFloat(actual[k], expected[k]).message();
  return ::testing::AssertionSuccess();
}

// A position placed by a world matrix in double. The fixture's matrices hold quarter turns, scales
// of powers of two and short translations, so every correct placement gives these very floats.
std::array<float, 3> Placed(const std::array<double, 16>& m, const float* p)
{
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r)
    out[r] = static_cast<float>(m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
  return out;
}

// Every (node, mesh) placement of a scene, in node order: the order the one-mesh writers follow.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Instances(const Scene& scene)
{
  std::vector<std::pair<std::uint32_t, std::uint32_t>> instances;
  for (std::uint32_t n = 0; n < scene.nodes.size(); ++n)
    for (const std::uint32_t m : scene.nodes[n].meshes)
      instances.emplace_back(n, m);
  return instances;
}

TEST_F(SceneFiles, TheFixtureHoldsWhatTheTestsNeed)
{
  const Scene scene = Read(XELRMA_FIXTURE_SCENE);
  ASSERT_EQ(scene.meshes.size(), 3u);
  EXPECT_EQ(Instances(scene).size(), 4u);  // one mesh placed twice
  EXPECT_EQ(scene.textures.size(), 1u);
  for (const auto& mesh : scene.meshes)
  {
    EXPECT_EQ(mesh.uvChannels.size(), 2u);
    EXPECT_EQ(mesh.colorSets.size(), 1u);
    EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
  }
}

// Given the picture reader as its decoder, the import decodes the materials' textures in its own
// process: the fixture's textured material has its embedded 8 x 8 checker as its base colour, the
// other none.
TEST_F(SceneFiles, TheBaseColorImageIsTheMaterialsTextureDecoded)
{
  xelrma::SceneImportLimits limits;
  limits.timeoutSeconds = 60.0;
  limits.decodeImage = xelrma::DecodeSceneImage;
  const Scene scene = xelrma::ImportScene(XELRMA_FIXTURE_SCENE, limits);
  int textured = 0;
  for (std::uint32_t m = 0; m < scene.materials.size(); ++m)
  {
    const xelrma::SceneImage* image = xelrma::BaseColorImage(scene, m);
    if (xelrma::MaterialName(scene.materials[m]) != "textured")
    {
      EXPECT_EQ(image, nullptr) << m;
      continue;
    }
    ++textured;
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 8u);
    ASSERT_EQ(image->height, 8u);
    // The script's pixels: (200, 40, 40) where x + y is even, white elsewhere.
    for (std::size_t k = 0; k < 64; ++k)
    {
      const bool white = (k % 8 + k / 8) % 2 == 1;
      const unsigned char expected[3] = {static_cast<unsigned char>(white ? 255 : 200),
                                         static_cast<unsigned char>(white ? 255 : 40),
                                         static_cast<unsigned char>(white ? 255 : 40)};
      EXPECT_EQ(std::memcmp(&image->rgb[3 * k], expected, 3), 0) << k;
    }
  }
  EXPECT_EQ(textured, 1);
  // Without a decoder, nothing is decoded.
  EXPECT_EQ(xelrma::BaseColorImage(Read(XELRMA_FIXTURE_SCENE), 0), nullptr);
}

// glTF and GLB hold the whole scene: the same meshes, nodes, materials and texture, every array
// equal bit for bit but the UV channels, which glTF stores as 1 - t (within 2^-24 after twice).
TEST_F(SceneFiles, GltfAndGlbKeepTheWholeScene)
{
  const Scene in = Read(XELRMA_FIXTURE_SCENE);
  for (const char* name : {"out.glb", "out.gltf"})
  {
    SCOPED_TRACE(name);
    xelrma::SceneExportReport report;
    const Scene out = Write(in, name, &report);
    EXPECT_TRUE(report.warnings.empty());
    ASSERT_EQ(out.meshes.size(), in.meshes.size());
    ASSERT_EQ(out.nodes.size(), in.nodes.size());
    ASSERT_EQ(out.materials.size(), in.materials.size());
    ASSERT_EQ(out.textures.size(), in.textures.size());
    EXPECT_EQ(out.textures[0].data, in.textures[0].data);
    std::uint64_t vertices = 0;
    for (std::size_t m = 0; m < in.meshes.size(); ++m)
    {
      const auto &a = out.meshes[m], &b = in.meshes[m];
      vertices += b.VertexCount();
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(xelrma::MaterialName(out.materials[a.material]), xelrma::MaterialName(in.materials[b.material]));
      EXPECT_TRUE(SameFloats(a.positions, b.positions));
      EXPECT_TRUE(SameFloats(a.normals, b.normals));
      ASSERT_EQ(a.colorSets.size(), b.colorSets.size());
      EXPECT_TRUE(SameFloats(a.colorSets[0], b.colorSets[0]));
      EXPECT_EQ(a.triangles, b.triangles);
      ASSERT_EQ(a.uvChannels.size(), b.uvChannels.size());
      for (std::size_t k = 0; k < a.uvChannels.size(); ++k)
        for (std::size_t v = 0; v < a.uvChannels[k].size(); ++v)
          EXPECT_NEAR(a.uvChannels[k][v], b.uvChannels[k][v], std::ldexp(1.0, -24))
            << "channel " << k << " value " << v;
    }
    EXPECT_EQ(report.vertices, vertices);
    for (std::size_t n = 0; n < in.nodes.size(); ++n)
    {
      EXPECT_EQ(out.nodes[n].name, in.nodes[n].name);
      EXPECT_EQ(out.nodes[n].meshes, in.nodes[n].meshes);
      EXPECT_EQ(out.nodes[n].children, in.nodes[n].children);
      for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(SameFloat(out.nodes[n].transform[k], in.nodes[n].transform[k])) << "node " << n << " entry " << k;
    }
  }
}

// Vertices a little apart in their normals and coordinates stay apart: the glTF writer merges
// nothing (Assimp's exporter would join vertices equal within its tolerance).
TEST_F(SceneFiles, GltfWritesEveryVertexEvenNearlyEqualOnes)
{
  Scene in;
  xelrma::SceneMesh mesh;
  mesh.name = "near";
  const float tiny = 1e-6f;
  mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, tiny, 0, 1, 0, tiny, 1, 0, 0, 1};
  mesh.uvChannels = {{0, 0, 1, 0, 0, 1, 0, tiny, 1, 0, 0, 1}};
  mesh.triangles = {0, 1, 2, 3, 4, 5};
  in.meshes.push_back(mesh);
  in.nodes.emplace_back();
  in.nodes[0].meshes = {0};
  in.materials.emplace_back();
  for (const char* name : {"near.glb", "near.gltf"})
  {
    SCOPED_TRACE(name);
    xelrma::SceneExportReport report;
    const Scene out = Write(in, name, &report);
    EXPECT_EQ(report.vertices, 6u);
    ASSERT_EQ(out.meshes.size(), 1u);
    EXPECT_EQ(out.meshes[0].VertexCount(), 6u);
    EXPECT_TRUE(SameFloats(out.meshes[0].normals, mesh.normals));
    EXPECT_EQ(out.meshes[0].triangles, mesh.triangles);
  }
}

std::string TextureOf(const xelrma::SceneMaterial& material)
{
  for (const auto& p : material.properties)
    if (p.key == "$tex.file" && p.semantic == 1 && p.data.size() > 5)
      return std::string(p.data.data() + 4, p.data.size() - 5);
  return "";
}

// Texture files the materials name travel with the scene: embedded into a GLB, copied beside a
// glTF or an OBJ written to another folder.
TEST_F(SceneFiles, TextureFilesTravelWithTheScene)
{
  Scene in = Read(XELRMA_FIXTURE_SCENE);
  // The materials are edited in the model: written as a plain document of it, not from the file's.
  in.gltf = nullptr;
  fs::create_directories(Path("from"));
  fs::create_directories(Path("to"));
  const std::string png = "\x89PNG not decoded here, only carried";
  std::ofstream(Path("from/tex.png"), std::ios::binary) << png;
  in.sourceFolder = Path("from");
  in.sourceFiles = {fs::canonical(Path("from/tex.png")).string()};  // as the import records it
  std::size_t textured = in.materials.size();
  for (std::size_t k = 0; k < in.materials.size(); ++k)
    for (auto& p : in.materials[k].properties)
      if (p.key == "$tex.file")  // the diffuse and the base colour
      {
        const std::string name = "tex.png";
        std::vector<char> data(4 + name.size() + 1, '\0');
        const std::uint32_t length = static_cast<std::uint32_t>(name.size());
        std::memcpy(data.data(), &length, 4);
        std::memcpy(data.data() + 4, name.data(), name.size());
        p.data = data;
        textured = k;
      }
  ASSERT_LT(textured, in.materials.size());

  const Scene glb = Write(in, "to/out.glb");
  // The exporter writes the images the materials use: the fixture's own is no longer one of them.
  ASSERT_EQ(glb.textures.size(), 1u);
  EXPECT_EQ(std::string(glb.textures[0].data.begin(), glb.textures[0].data.end()), png);
  EXPECT_EQ(TextureOf(glb.materials[textured]), "*0");
  EXPECT_FALSE(fs::exists(Path("to/tex.png")));

  for (const char* name : {"to/out.gltf", "to/out.obj"})
  {
    SCOPED_TRACE(name);
    fs::remove(Path("to/tex.png"));
    Write(in, name);
    std::ifstream copied(Path("to/tex.png"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>()), png);
  }
}

// PLY holds one mesh: every placement joined in world space, with UV channel 0 and the colours,
// and one warning line that says what was joined and dropped.
TEST_F(SceneFiles, PlyJoinsEveryPlacementInWorldSpace)
{
  const Scene in = Read(XELRMA_FIXTURE_SCENE);
  xelrma::SceneExportReport report;
  const Scene out = Write(in, "out.ply", &report);
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("joined 4 mesh instances"), std::string::npos) << report.warnings[0];
  ASSERT_EQ(out.meshes.size(), 1u);
  const auto& joined = out.meshes[0];
  const auto world = in.WorldMatrices();
  std::size_t base = 0, triangle = 0;
  for (const auto& [node, m] : Instances(in))
  {
    const auto& mesh = in.meshes[m];
    for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
    {
      const auto p = Placed(world[node], &mesh.positions[3 * v]);
      for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(SameFloat(joined.positions[3 * (base + v) + c], p[c])) << "mesh " << m << " vertex " << v;
      for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(SameFloat(joined.uvChannels.at(0)[2 * (base + v) + c], mesh.uvChannels[0][2 * v + c]));
      for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(SameFloat(joined.colorSets.at(0)[4 * (base + v) + c], mesh.colorSets[0][4 * v + c]));
    }
    for (std::size_t k = 0; k < mesh.triangles.size(); ++k)
      EXPECT_EQ(joined.triangles[3 * triangle + k], base + mesh.triangles[k]);
    base += mesh.VertexCount();
    triangle += mesh.TriangleCount();
  }
  EXPECT_EQ(joined.VertexCount(), base);
  EXPECT_EQ(report.vertices, base);
  EXPECT_EQ(report.triangles, triangle);
}

// OBJ holds objects in world space with one UV channel and the colours' red, green and blue. The
// import gives every face corner its own vertex, so the comparison goes corner by corner.
TEST_F(SceneFiles, ObjKeepsEveryCornerInWorldSpace)
{
  const Scene in = Read(XELRMA_FIXTURE_SCENE);
  const Scene out = Write(in, "out.obj");
  EXPECT_EQ(Names(), (std::vector<std::string>{"out-texture0.png", "out.mtl", "out.obj"}));
  const auto world = in.WorldMatrices();
  const auto instances = Instances(in);
  ASSERT_EQ(out.meshes.size(), instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i)
  {
    const auto& [node, m] = instances[i];
    const auto& mesh = in.meshes[m];
    const auto& read = out.meshes[i];
    ASSERT_EQ(read.TriangleCount(), mesh.TriangleCount());
    for (std::size_t k = 0; k < mesh.triangles.size(); ++k)
    {
      const std::uint32_t v = mesh.triangles[k], r = read.triangles[k];
      const auto p = Placed(world[node], &mesh.positions[3 * v]);
      for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(SameFloat(read.positions[3 * r + c], p[c])) << "instance " << i << " corner " << k;
      for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(SameFloat(read.uvChannels.at(0)[2 * r + c], mesh.uvChannels[0][2 * v + c]));
      for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(SameFloat(read.colorSets.at(0)[4 * r + c], mesh.colorSets[0][4 * v + c]));
    }
  }
  // The textured material names the texture file written beside the OBJ.
  std::ifstream mtl(Path("out.mtl"));
  const std::string text((std::istreambuf_iterator<char>(mtl)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("map_Kd out-texture0.png"), std::string::npos) << text;
}

// A binary little-endian PLY: `properties` float columns per vertex, then faces of `corners`
// int indices each.
std::string BinaryPly(const std::vector<std::string>& properties, const std::vector<float>& values,
                      const std::vector<std::vector<std::int32_t>>& faces, const char* indexName = "vertex_indices")
{
  std::string text = "ply\nformat binary_little_endian 1.0\ncomment test\nelement vertex " +
                     std::to_string(values.size() / properties.size()) + "\n";
  for (const std::string& name : properties)
    text += "property float " + name + "\n";
  text += "element face " + std::to_string(faces.size()) + "\nproperty list uchar int " + indexName + "\nend_header\n";
  text.append(reinterpret_cast<const char*>(values.data()), 4 * values.size());
  for (const auto& face : faces)
  {
    text.push_back(static_cast<char>(face.size()));
    text.append(reinterpret_cast<const char*>(face.data()), 4 * face.size());
  }
  return text;
}

::testing::AssertionResult SameScene(const Scene& a, const Scene& b)
{
  if (a.meshes.size() != b.meshes.size() || a.nodes.size() != b.nodes.size() ||
      a.materials.size() != b.materials.size() || a.textures.size() != b.textures.size() || a.notKept != b.notKept)
    return ::testing::AssertionFailure() << "the parts differ in number";
  for (std::size_t m = 0; m < a.meshes.size(); ++m)
  {
    const auto &x = a.meshes[m], &y = b.meshes[m];
    if (x.name != y.name || x.material != y.material || x.triangles != y.triangles)
      return ::testing::AssertionFailure() << "mesh " << m << " differs";
    for (const auto& [p, q] : {std::pair(&x.positions, &y.positions), std::pair(&x.normals, &y.normals)})
      if (!SameFloats(*p, *q))
        return ::testing::AssertionFailure() << "mesh " << m << ": " << SameFloats(*p, *q).message();
    if (x.uvChannels.size() != y.uvChannels.size() || x.colorSets.size() != y.colorSets.size())
      return ::testing::AssertionFailure() << "mesh " << m << " channels differ";
    for (std::size_t k = 0; k < x.uvChannels.size(); ++k)
      if (!SameFloats(x.uvChannels[k], y.uvChannels[k]))
        return ::testing::AssertionFailure() << "mesh " << m << " channel " << k;
    for (std::size_t k = 0; k < x.colorSets.size(); ++k)
      if (!SameFloats(x.colorSets[k], y.colorSets[k]))
        return ::testing::AssertionFailure() << "mesh " << m << " colours " << k;
  }
  for (std::size_t n = 0; n < a.nodes.size(); ++n)
    if (a.nodes[n].name != b.nodes[n].name || a.nodes[n].meshes != b.nodes[n].meshes ||
        a.nodes[n].children != b.nodes[n].children ||
        std::memcmp(a.nodes[n].transform, b.nodes[n].transform, sizeof a.nodes[n].transform) != 0)
      return ::testing::AssertionFailure() << "node " << n << " differs";
  for (std::size_t k = 0; k < a.materials.size(); ++k)
  {
    const auto &x = a.materials[k].properties, &y = b.materials[k].properties;
    if (x.size() != y.size())
      return ::testing::AssertionFailure()
             << "material " << k << " has " << x.size() << " properties, not " << y.size();
    for (std::size_t p = 0; p < x.size(); ++p)
      if (x[p].key != y[p].key || x[p].semantic != y[p].semantic || x[p].index != y[p].index ||
          x[p].type != y[p].type || x[p].data != y[p].data)
        return ::testing::AssertionFailure() << "material " << k << " property " << x[p].key << " differs";
  }
  return ::testing::AssertionSuccess();
}

// The direct reader of plain binary PLY files gives the very scene Assimp's reader gives, and
// leaves every other PLY to Assimp.
TEST_F(SceneFiles, PlainBinaryPlyReadsAsAssimpReadsIt)
{
  // The fixture through the PLY writer: positions, normals, s t and four float colours.
  {
    const Scene in = Read(XELRMA_FIXTURE_SCENE);
    xelrma::StagedFiles files;
    xelrma::ExportScene(in, Path("written.ply"), xelrma::SceneFormat::Ply, 0, files);
    files.Commit();
  }
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 1, -0.25f};
  const std::vector<float> coloured = {0, 0, 0, 0.25f, 0.5f, 0.75f, 1, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 1};
  std::ofstream(Path("bare.ply"), std::ios::binary) << BinaryPly({"x", "y", "z"}, quad, {{0, 1, 2}, {0, 2, 3}});
  std::ofstream(Path("uv.ply"), std::ios::binary)
    << BinaryPly({"u", "x", "v", "y", "z"}, {0.5f, 0, 1, 0, 0, 0.25f, 1, 0, 0, 0, 2, 0, 0.5f, 1, 0}, {{0, 1, 2}},
                 "vertex_index");
  std::ofstream(Path("rgb.ply"), std::ios::binary)
    << BinaryPly({"x", "y", "z", "red", "green", "blue"}, coloured, {{0, 1, 2}});
  // Declined by the direct reader, so both ways are Assimp's: a quad, a byte too many.
  std::ofstream(Path("quad.ply"), std::ios::binary) << BinaryPly({"x", "y", "z"}, quad, {{0, 1, 2, 3}});
  std::ofstream(Path("trailing.ply"), std::ios::binary) << BinaryPly({"x", "y", "z"}, quad, {{0, 1, 2}}) + "!";
  std::vector<std::string> files;
  for (const char* name : {"written.ply", "bare.ply", "uv.ply", "rgb.ply", "quad.ply", "trailing.ply"})
    files.push_back(Path(name));
  // The project's own PLY files: the previewer's fixture and the big-file benchmark's grid.
  files.push_back(XELRMA_WEB_FIXTURES "/blob.ply");
  files.push_back(XELRMA_GRID_PLY);
  for (const std::string& file : files)
  {
    SCOPED_TRACE(file);
    xelrma::SceneImportLimits limits;
    limits.assimpOnly = true;
    const Scene assimp = xelrma::ImportScene(file, limits);
    const Scene direct = Read(file);
    EXPECT_TRUE(SameScene(direct, assimp));
    EXPECT_FALSE(direct.meshes.at(0).positions.empty());
    EXPECT_EQ(direct.sourceFiles, assimp.sourceFiles);
    EXPECT_EQ(direct.sourceFolder, assimp.sourceFolder);
  }
}

// The plain binary PLY files are read in the calling process: an import child that would loop for
// ever (the fault hook) plays no part, and none is started. Every other file still goes to the child.
TEST_F(SceneFiles, PlainBinaryPlyIsReadWithoutTheImportChild)
{
  const HangingImporter hang;
  xelrma::SceneImportLimits limits;
  limits.timeoutSeconds = 1.0;
  std::vector<double> heard;
  limits.progress = [&](double fraction) { heard.push_back(fraction); };
  const Scene grid = xelrma::ImportScene(XELRMA_GRID_PLY, limits);
  EXPECT_EQ(grid.meshes.at(0).VertexCount(), 24u * 24u);
  EXPECT_EQ(grid.meshes.at(0).TriangleCount(), 2u * 23u * 23u);
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_EQ(heard.back(), 1.0);
  EXPECT_TRUE(Children().empty());
  limits.progress = nullptr;
  std::ofstream(Path("quad.ply"), std::ios::binary)
    << BinaryPly({"x", "y", "z"}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}});
  EXPECT_THROW(xelrma::ImportScene(Path("quad.ply"), limits), SceneError);  // Assimp's: the child hangs
}

// What the direct reader refuses, it refuses in the words the import has always used.
TEST_F(SceneFiles, PlainBinaryPlyRefusalsNameTheProblem)
{
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<float> withNaN = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  withNaN[10] = std::nanf("");  // the normal of vertex 1
  std::vector<float> withInfinity = triangle;
  withInfinity[8] = INFINITY;  // the position of vertex 2, after the NaN normal of vertex 1 below
  const struct
  {
    const char* name;
    std::string bytes;
    std::string message;
  } rows[] = {
    {"outside.ply", BinaryPly({"x", "y", "z"}, triangle, {{0, 1, 2}, {0, 1, 7}}),
     "a face of mesh 0 names vertex 7 of 3"},
    {"outside-and-nan.ply", BinaryPly({"x", "y", "z", "nx", "ny", "nz"}, withNaN, {{0, 9, 2}}),
     "a face of mesh 0 names vertex 9 of 3"},
    {"nan-normal.ply", BinaryPly({"x", "y", "z", "nx", "ny", "nz"}, withNaN, {{0, 1, 2}}),
     "vertex 1 of mesh 0 has a normal that is not finite"},
    {"infinite-position.ply", BinaryPly({"x", "y", "z"}, withInfinity, {{0, 1, 2}}),
     "vertex 2 of mesh 0 has a position that is not finite"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::ofstream(Path(row.name), std::ios::binary) << row.bytes;
    try
    {
      Read(Path(row.name));
      ADD_FAILURE() << "read";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(e.GetKind(), SceneError::File);
      EXPECT_EQ(e.Subject(), Path(row.name));
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

// A file of many runs of records (read on several threads): every number lands where the file
// puts it, progress is heard as from one thread, and of several faults the first in file order is
// named, corners before numbers, whichever run finds it first.
TEST_F(SceneFiles, PlainBinaryPlyOfManyRunsReadsInFileOrder)
{
  const std::size_t n = 300000;  // with as many faces: several runs on any number of threads
  std::vector<float> values(6 * n);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = float(k % 1009) * 0.25f - float(k % 7);
  std::vector<std::vector<std::int32_t>> faces(n);
  for (std::size_t t = 0; t < n; ++t)
    faces[t] = {std::int32_t(t), std::int32_t((t * 7 + 1) % n), std::int32_t((t * 13 + 2) % n)};
  const std::vector<std::string> columns = {"x", "y", "z", "nx", "ny", "nz"};
  std::ofstream(Path("many.ply"), std::ios::binary) << BinaryPly(columns, values, faces);
  // Progress is told on the calling thread only, never going back, ending at the whole file.
  xelrma::SceneImportLimits limits;
  std::vector<double> heard;
  bool elsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  limits.progress = [&](double fraction) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    heard.push_back(fraction);
  };
  const Scene read = xelrma::ImportScene(Path("many.ply"), limits);
  EXPECT_FALSE(elsewhere);
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_EQ(heard.back(), 1.0);
  const xelrma::SceneMesh& mesh = read.meshes.at(0);
  ASSERT_EQ(mesh.VertexCount(), n);
  ASSERT_EQ(mesh.TriangleCount(), n);
  for (std::size_t v = 0; v < n; ++v)
    for (int k = 0; k < 3; ++k)
    {
      ASSERT_EQ(xelrma_bits::Bits(mesh.positions[3 * v + k]), xelrma_bits::Bits(values[6 * v + k])) << v;
      ASSERT_EQ(xelrma_bits::Bits(mesh.normals[3 * v + k]), xelrma_bits::Bits(values[6 * v + 3 + k])) << v;
      ASSERT_EQ(mesh.triangles[3 * v + k], std::uint32_t(faces[v][k])) << v;
    }

  const struct
  {
    const char* name;
    std::function<void(std::vector<float>&, std::vector<std::vector<std::int32_t>>&)> spoil;
    std::string message;
  } rows[] = {
    {"two-nans.ply", [&](auto& v, auto&) { v[6 * (n - 10) + 4] = std::nanf(""), v[6 * 20 + 1] = INFINITY; },
     "vertex 20 of mesh 0 has a position that is not finite"},
    {"two-corners.ply", [&](auto&, auto& f) { f[n - 5][1] = std::int32_t(n + 3), f[30][2] = std::int32_t(n); },
     "a face of mesh 0 names vertex " + std::to_string(n) + " of " + std::to_string(n)},
    {"nan-before-corner.ply", [&](auto& v, auto& f) { v[2] = std::nanf(""), f[n - 1][0] = -1; },
     "a face of mesh 0 names vertex 4294967295 of " + std::to_string(n)},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::vector<float> spoiled = values;
    std::vector<std::vector<std::int32_t>> spoiledFaces = faces;
    row.spoil(spoiled, spoiledFaces);
    std::ofstream(Path(row.name), std::ios::binary) << BinaryPly(columns, spoiled, spoiledFaces);
    try
    {
      Read(Path(row.name));
      ADD_FAILURE() << "read";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

// PLY and OBJ are written in runs formatted on threads and written in order: a mesh of many runs
// gives, byte for byte, the records and lines written one by one.
TEST_F(SceneFiles, WritersGiveTheRecordsInOrder)
{
  Scene scene;
  xelrma::SceneMesh mesh;
  const std::size_t side = 300;  // 90000 vertices: several runs of each part
  for (std::size_t i = 0; i < side; ++i)
    for (std::size_t j = 0; j < side; ++j)
    {
      const float x = float(j) / 7.0f, y = float(i) / 3.0f, z = float(i * j % 11) * 0.125f;
      mesh.positions.insert(mesh.positions.end(), {x, y, z});
      mesh.normals.insert(mesh.normals.end(), {0.0f, -0.6f, 0.8f});
      mesh.uvChannels.resize(1);
      mesh.uvChannels[0].insert(mesh.uvChannels[0].end(), {float(j) / float(side), float(i) / 9.0f});
    }
  for (std::uint32_t i = 0; i + 1 < side; ++i)
    for (std::uint32_t j = 0; j + 1 < side; ++j)
    {
      const std::uint32_t a = i * std::uint32_t(side) + j;
      mesh.triangles.insert(mesh.triangles.end(), {a, a + 1, a + std::uint32_t(side)});
    }
  scene.meshes.push_back(mesh);
  scene.nodes.emplace_back();
  scene.nodes[0].name = "grid";
  scene.nodes[0].meshes = {0};
  scene.materials.emplace_back();
  const std::size_t n = mesh.VertexCount();

  std::string ply;
  for (std::size_t v = 0; v < n; ++v)
  {
    const float record[8] = {mesh.positions[3 * v],     mesh.positions[3 * v + 1],    mesh.positions[3 * v + 2],
                             mesh.normals[3 * v],       mesh.normals[3 * v + 1],      mesh.normals[3 * v + 2],
                             mesh.uvChannels[0][2 * v], mesh.uvChannels[0][2 * v + 1]};
    ply.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    ply.push_back(3);
    ply.append(reinterpret_cast<const char*>(&mesh.triangles[3 * t]), 12);
  }
  const auto number = [](auto value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  };
  std::string obj = "# written by xelmap\nmtllib grid.mtl\n\no grid\n";
  for (const auto& [prefix, values, width] :
       {std::tuple("v", &mesh.positions, 3), std::tuple("vt", &mesh.uvChannels[0], 2),
        std::tuple("vn", &mesh.normals, 3)})
    for (std::size_t v = 0; v < n; ++v)
    {
      obj += prefix;
      for (int k = 0; k < width; ++k)
        obj += " " + number((*values)[std::size_t(width) * v + std::size_t(k)]);
      obj += "\n";
    }
  obj += "usemtl material0\n";
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    obj += "f";
    for (int k = 0; k < 3; ++k)
    {
      const std::string i = number(std::uint64_t(mesh.triangles[3 * t + std::size_t(k)]) + 1);
      obj += " " + i + "/" + i + "/" + i;
    }
    obj += "\n";
  }

  const auto written = [&](const std::string& name) {
    xelrma::StagedFiles files;
    xelrma::ExportScene(scene, Path(name), xelrma::SceneFormatFor(name), 0, files);
    files.Commit();
    // The blocks the writer reserved ahead of its writes are given back: the file holds about its
    // size on the disk, not the reservation's tens of megabytes.
    struct stat info;
    EXPECT_EQ(::stat(Path(name).c_str(), &info), 0);
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, static_cast<std::uint64_t>(info.st_size) + (1u << 20))
      << name;
    std::ifstream file(Path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const std::string writtenPly = written("grid.ply");
  const std::size_t body = writtenPly.find("end_header\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(writtenPly.substr(body + 11) == ply) << "the PLY body differs";
  EXPECT_TRUE(written("grid.obj") == obj) << "the OBJ text differs";
}

TEST(SceneFormat, AcceptsTheFormatsItReadsBackAndRefusesEveryOther)
{
  const std::pair<const char*, xelrma::SceneFormat> accepted[] = {{"a.obj", xelrma::SceneFormat::Obj},
                                                                  {"dir.x/a.PLY", xelrma::SceneFormat::Ply},
                                                                  {"a.gltf", xelrma::SceneFormat::Gltf},
                                                                  {"a.GLB", xelrma::SceneFormat::Glb}};
  for (const auto& [name, format] : accepted)
    EXPECT_EQ(xelrma::SceneFormatFor(name), format) << name;
  for (const char* name :
       {"a.fbx", "a.3mf", "a.stp", "a.stl", "a.3ds", "a.pbrt", "a.assxml", "a.dae", "a", "dir.obj/a", "a."})
  {
    try
    {
      xelrma::SceneFormatFor(name);
      ADD_FAILURE() << name << " accepted";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(e.GetKind(), SceneError::Usage);
      EXPECT_NE(std::string(e.what()).find(xelrma::SceneFormatList()), std::string::npos) << e.what();
    }
  }
}

// Plain binary PLY files that lie about their size end in one error, whichever reader takes them.
TEST_F(SceneFiles, PlainBinaryPlyThatLiesEndsInAnError)
{
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::string whole = BinaryPly({"x", "y", "z"}, triangle, {{0, 1, 2}});
  std::string huge = whole;
  huge.replace(huge.find("element vertex 3"), 16, "element vertex 1099511627776");
  const std::pair<const char*, std::string> cases[] = {
    {"short.ply", whole.substr(0, whole.size() - 5)},                    // the last face ends early
    {"huge.ply", huge},                                                  // 2^40 vertices announced
    {"outside.ply", BinaryPly({"x", "y", "z"}, triangle, {{0, 1, 7}})},  // a corner past the vertices
  };
  for (const auto& [name, bytes] : cases)
  {
    SCOPED_TRACE(name);
    std::ofstream(Path(name), std::ios::binary) << bytes;
    EXPECT_THROW(Read(Path(name)), SceneError);
  }
  EXPECT_TRUE(Children().empty());
}

// An importer that loops for ever (the fault hook's stand-in): the import ends at the limit with
// one message, and the child that looped is gone.
TEST(SceneImport, AnImportPastItsTimeEndsAndLeavesNoProcess)
{
  const HangingImporter hang;
  xelrma::SceneImportLimits limits;
  limits.timeoutSeconds = 1.0;
  const auto start = std::chrono::steady_clock::now();
  try
  {
    xelrma::ImportScene(XELRMA_FIXTURE_SCENE, limits);
    FAIL() << "the import succeeded";
  }
  catch (const SceneError& e)
  {
    EXPECT_EQ(e.GetKind(), SceneError::File);
    EXPECT_NE(std::string(e.what()).find("did not end within 1 s"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_TRUE(Children().empty());
}

// The child's resident size is watched: a child that never ends is stopped at the memory limit
// long before its time limit.
TEST(SceneImport, AnImportPastItsMemoryEndsAndLeavesNoProcess)
{
  const HangingImporter hang;
  xelrma::SceneImportLimits limits;
  limits.timeoutSeconds = 60.0;
  limits.memoryBytes = 1;  // any process holds more than one byte
  const auto start = std::chrono::steady_clock::now();
  try
  {
    xelrma::ImportScene(XELRMA_FIXTURE_SCENE, limits);
    FAIL() << "the import succeeded";
  }
  catch (const SceneError& e)
  {
    EXPECT_NE(std::string(e.what()).find("grew beyond 0 MB"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_TRUE(Children().empty());
}

TEST_F(SceneFiles, BadFilesEndInOneMessage)
{
  fs::create_directories(Path("folder.ply"));
  std::ofstream(Path("text.ply")) << "this is not a mesh\n";
  std::ofstream(Path("nan.ply")) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                    "end_header\n0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n";
  const std::pair<const char*, const char*> cases[] = {
    {"missing.ply", "cannot open"},       // no such file
    {"folder.ply", "it is a directory"},  // a folder of a mesh's name
    {"text.ply", ""},                     // Assimp's own message
    {"nan.ply", "not finite"},            // a coordinate that is no number
  };
  for (const auto& [name, expected] : cases)
  {
    try
    {
      Read(Path(name));
      ADD_FAILURE() << name << " was read";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(e.Subject(), Path(name));
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(Children().empty());
}

// STL repeats each facet's normal at its corners: the import keeps no normals (whatever the case of
// the extension), so that the weld joins the corners by position alone, and the mapping computes
// smooth normals; a file of another format keeps the normals it stores.
TEST_F(SceneFiles, StlIsWeldedByPositionForSmoothNormals)
{
  // An octahedron: 8 facets, 24 corners on 6 points, no two facets with one normal.
  const int points[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::string stl = "solid octahedron\n", obj;
  for (const auto& p : points)
    obj += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  for (int f = 0; f < 8; ++f)
  {
    const int x = f & 1 ? 1 : 0, y = f & 2 ? 3 : 2, z = f & 4 ? 5 : 4;
    const bool flip = ((f ^ (f >> 1) ^ (f >> 2)) & 1) != 0;  // an odd number of negative axes
    const int corners[3] = {x, flip ? z : y, flip ? y : z};
    stl += "facet normal " + std::string(f & 1 ? "-" : "") + "0.57735 " + (f & 2 ? "-" : "") + "0.57735 " +
           (f & 4 ? "-" : "") + "0.57735\nouter loop\n";
    obj += "vn " + std::string(f & 1 ? "-" : "") + "0.57735 " + (f & 2 ? "-" : "") + "0.57735 " + (f & 4 ? "-" : "") +
           "0.57735\nf";
    for (const int c : corners)
    {
      stl += "vertex " + std::to_string(points[c][0]) + " " + std::to_string(points[c][1]) + " " +
             std::to_string(points[c][2]) + "\n";
      obj += " " + std::to_string(c + 1) + "//" + std::to_string(f + 1);
    }
    stl += "endloop\nendfacet\n";
    obj += "\n";
  }
  stl += "endsolid octahedron\n";
  std::ofstream(Path("octahedron.stl")) << stl;
  std::ofstream(Path("upper.STL")) << stl;
  std::ofstream(Path("octahedron.obj")) << obj;
  for (const char* name : {"octahedron.stl", "upper.STL"})
  {
    Scene scene = Read(Path(name));
    ASSERT_EQ(scene.meshes.size(), 1u) << name;
    EXPECT_EQ(scene.meshes[0].VertexCount(), 24u) << name;
    EXPECT_TRUE(scene.meshes[0].normals.empty()) << name;
    EXPECT_EQ(xelrma::WeldUnsharedMeshes(scene), 1u) << name;
    EXPECT_EQ(scene.meshes[0].VertexCount(), 6u) << name;
  }
  // The OBJ reader gives the corners apart too, each with its facet's normal, which it keeps.
  Scene scene = Read(Path("octahedron.obj"));
  ASSERT_EQ(scene.meshes.size(), 1u);
  EXPECT_EQ(scene.meshes[0].normals.size(), 3 * scene.meshes[0].VertexCount());
  xelrma::WeldUnsharedMeshes(scene);
  EXPECT_EQ(scene.meshes[0].VertexCount(), 24u);
}

// Nothing appears under a target's name before the commit; a discard leaves nothing at all.
TEST_F(SceneFiles, StagedFilesAppearTogetherOrNotAtAll)
{
  const Scene in = Read(XELRMA_FIXTURE_SCENE);
  {
    xelrma::StagedFiles files;
    xelrma::ExportScene(in, Path("a.obj"), xelrma::SceneFormat::Obj, 0, files);
    EXPECT_EQ(files.Files().size(), 3u);  // the OBJ, its .mtl and the texture
    for (const auto& name : Names())
      EXPECT_EQ(name[0], '.') << name << " appeared before the commit";
  }
  EXPECT_TRUE(Names().empty());  // the destructor discarded them
  xelrma::StagedFiles files;
  xelrma::ExportScene(in, Path("a.gltf"), xelrma::SceneFormat::Gltf, 0, files);
  files.Commit();
  // The image the GLB chunk held is written beside the .gltf.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.bin", "a.gltf", "a_image0.png"}));
}

TEST_F(SceneFiles, OutputsInMissingFoldersAreRefusedBeforeAnyWork)
{
  std::ofstream(Path("file")) << "a file, not a folder\n";
  for (const std::string& path : {Path("missing/a.glb"), Path(""), Path("file/a.glb")})
    EXPECT_THROW(xelrma::CheckWritable(path), SceneError) << path;
  EXPECT_NO_THROW(xelrma::CheckWritable(Path("a.glb")));
}
}  // namespace
