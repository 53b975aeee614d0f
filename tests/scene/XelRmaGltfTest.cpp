// The glTF reader and writer: every way a file stores triangles reads as the same surface; mapped
// and written back, a file keeps everything outside the mapped attributes, every other attribute
// of each vertex bit for bit, every placement's world-space triangles, and holds the library's
// coordinates; compressed data decodes to what was compressed; files the reader cannot decode are
// refused by reason. With XELRMA_GLTF_FIXTURES set (the glTF lane's fixtures, made by the npm glTF
// optimiser), the same checks run over those files and the outputs are left for the validator.

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <meshoptimizer.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "XelRmaGltf.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaSceneMapping.h"
#include "XelRmaTangents.h"
#include "XelRmaTestSupport.h"

namespace
{
namespace fs = std::filesystem;
using Json = xelrma::GltfJson;
using xelrma::Scene;
using xelrma::SceneError;
using xelrma::SceneMesh;

// ---- a small glTF file made in memory ----------------------------------------------------------

class Fixture
{
public:
  Fixture() { doc = {{"asset", {{"version", "2.0"}}}, {"buffers", Json::array({Json::object()})}}; }

  template <typename T>
  std::size_t View(const std::vector<T>& values, std::size_t stride = 0)
  {
    bin.resize((bin.size() + 3) & ~std::size_t(3), 0);
    Json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", values.size() * sizeof(T)}};
    if (stride != 0)
      view["byteStride"] = stride;
    const auto* p = reinterpret_cast<const unsigned char*>(values.data());
    bin.insert(bin.end(), p, p + values.size() * sizeof(T));
    doc["bufferViews"].push_back(view);
    return doc["bufferViews"].size() - 1;
  }
  std::size_t Accessor(std::size_t view, int componentType, std::size_t count, const char* type,
                       bool normalized = false, std::size_t offset = 0)
  {
    Json a = {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
    if (offset != 0)
      a["byteOffset"] = offset;
    if (normalized)
      a["normalized"] = true;
    doc["accessors"].push_back(a);
    return doc["accessors"].size() - 1;
  }
  template <typename T>
  std::size_t Data(const std::vector<T>& values, int componentType, const char* type, bool normalized = false)
  {
    const int components = std::string(type) == "SCALAR" ? 1 : type[3] - '0';
    return Accessor(View(values), componentType, values.size() / components, type, normalized);
  }
  // POSITION with the bounds glTF asks for.
  std::size_t Positions(const std::vector<float>& p)
  {
    const std::size_t a = Data(p, 5126, "VEC3");
    Json min = Json::array(), max = Json::array();
    for (int c = 0; c < 3; ++c)
    {
      float lo = INFINITY, hi = -INFINITY;
      for (std::size_t v = c; v < p.size(); v += 3)
        lo = std::min(lo, p[v]), hi = std::max(hi, p[v]);
      min.push_back(lo), max.push_back(hi);
    }
    doc["accessors"][a]["min"] = min, doc["accessors"][a]["max"] = max;
    return a;
  }
  // One mesh of one primitive placed by one root node.
  void Mesh(const Json& primitive, const Json& node = Json::object())
  {
    doc["meshes"].push_back({{"name", "part"}, {"primitives", Json::array({primitive})}});
    Json n = node;
    n["mesh"] = doc["meshes"].size() - 1;
    doc["nodes"].push_back(n);
    doc["scenes"] = Json::array({{{"nodes", Json::array()}}});
    for (std::size_t k = 0; k < doc["nodes"].size(); ++k)
      doc["scenes"][0]["nodes"].push_back(k);
    doc["scene"] = 0;
  }
  void Write(const std::string& path) const
  {
    Json out = doc;
    out["buffers"][0]["byteLength"] = bin.size();
    std::string json = out.dump();
    json.resize((json.size() + 3) & ~std::size_t(3), ' ');
    std::vector<unsigned char> data = bin;
    data.resize((data.size() + 3) & ~std::size_t(3), 0);
    std::ofstream file(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    file.write("glTF", 4);
    u32(2);
    u32(static_cast<std::uint32_t>(28 + json.size() + data.size()));
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0x4e4f534a);
    file << json;
    u32(static_cast<std::uint32_t>(data.size()));
    u32(0x004e4942);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // As a .gltf with its buffer in `binName` beside it.
  void WriteText(const std::string& path, const std::string& binName) const
  {
    Json out = doc;
    out["buffers"][0]["byteLength"] = bin.size();
    out["buffers"][0]["uri"] = binName;
    std::ofstream(path) << out.dump();
    std::ofstream data(fs::path(path).parent_path() / binName, std::ios::binary);
    data.write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
  }

  Json doc;
  std::vector<unsigned char> bin;
};

// A bent strip of quads: n + 1 columns by 2 rows of vertices around a quarter of a cylinder, so
// that the cubic type puts its triangles on two sides and splits the vertices between them.
struct Strip
{
  std::vector<float> positions, normals, uv;
  std::vector<std::uint16_t> indices;
  std::size_t VertexCount() const { return positions.size() / 3; }
};

// Two rows of n + 1 vertices around the z axis, over `span` radians from the x axis.
Strip MakeStrip(int n, double span = 1.5707963267948966)
{
  Strip s;
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k <= n; ++k)
    {
      const double a = span * k / n;
      s.positions.insert(s.positions.end(),
                         {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), static_cast<float>(row)});
      s.normals.insert(s.normals.end(), {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f});
      s.uv.insert(s.uv.end(), {static_cast<float>(k) / static_cast<float>(n), static_cast<float>(row)});
    }
  for (int k = 0; k < n; ++k)
  {
    const auto a = static_cast<std::uint16_t>(k), b = static_cast<std::uint16_t>(k + 1),
               c = static_cast<std::uint16_t>(k + n + 1), d = static_cast<std::uint16_t>(k + n + 2);
    s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
  }
  return s;
}

// ---- what a scene draws -----------------------------------------------------------------------

// Each placement's triangles in world space, corner by corner, as floats of the double placement.
using Drawn = std::vector<float>;

std::vector<std::pair<Drawn, std::pair<std::uint32_t, std::uint32_t>>> Placements(const Scene& scene)
{
  std::vector<std::pair<Drawn, std::pair<std::uint32_t, std::uint32_t>>> out;
  const auto world = scene.WorldMatrices();
  for (std::uint32_t n = 0; n < scene.nodes.size(); ++n)
    for (const std::uint32_t m : scene.nodes[n].meshes)
    {
      const SceneMesh& mesh = scene.meshes[m];
      const auto& w = world[n];
      Drawn drawn;
      for (const std::uint32_t v : mesh.triangles)
      {
        const float* p = &mesh.positions[3 * v];
        for (int r = 0; r < 3; ++r)
          drawn.push_back(
            static_cast<float>(w[4 * r] * p[0] + w[4 * r + 1] * p[1] + w[4 * r + 2] * p[2] + w[4 * r + 3]));
      }
      out.push_back({drawn, {n, m}});
    }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](float x, float y) { return std::memcmp(&x, &y, 4) < 0; });
  });
  return out;
}

// The drawn triangles as a set: each rotated to start at its least corner, then sorted. Codecs
// that reorder triangles and rotate their corners (keeping the winding) draw the same set.
std::vector<std::array<std::uint32_t, 9>> TriangleSet(const Drawn& drawn)
{
  std::vector<std::array<std::uint32_t, 9>> out;
  for (std::size_t t = 0; t + 9 <= drawn.size(); t += 9)
  {
    std::array<std::uint32_t, 9> bits;
    std::memcpy(bits.data(), &drawn[t], 36);
    std::array<std::uint32_t, 9> best = bits;
    for (int r = 1; r < 3; ++r)
    {
      std::array<std::uint32_t, 9> turned;
      for (int k = 0; k < 9; ++k)
        turned[k] = bits[(k + 3 * r) % 9];
      best = std::min(best, turned);
    }
    out.push_back(best);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const xelrma::SceneVertexStream* Stream(const SceneMesh& mesh, const std::string& name)
{
  for (const auto& s : mesh.streams)
    if (s.name == name)
      return &s;
  return nullptr;
}

// The checks every mapped file must pass, against the scene as read (`in`), as mapped (`mapped`,
// the channel `channel` holding the library's coordinates) and as read back from the output
// (`out`): the same drawn triangles in world space; each corner's vertex holding its source
// vertex's bytes in every stream but the replaced channel and the tangents; the tangents the
// library's for the mapped mesh's corners and the new channel where `newTangents` (every one that
// was there still there), else the source's; the new channel the library's coordinates, stored as
// glTF's 1 - t; the document outside the meshes' data the same.
void ExpectKept(const Scene& in, const Scene& mapped, const Scene& out, std::uint32_t channel, bool newTangents)
{
  const auto a = Placements(in), b = Placements(mapped), c = Placements(out);
  ASSERT_EQ(a.size(), c.size());
  ASSERT_EQ(b.size(), c.size());
  const std::string replaced = "TEXCOORD_" + std::to_string(channel);
  for (std::size_t k = 0; k < a.size(); ++k)
  {
    SCOPED_TRACE("placement " + std::to_string(k));
    ASSERT_TRUE(a[k].first == c[k].first) << "the drawn triangles differ";
    const SceneMesh& source = in.meshes[a[k].second.second];
    const SceneMesh& result = mapped.meshes[b[k].second.second];
    const SceneMesh& back = out.meshes[c[k].second.second];
    ASSERT_EQ(source.triangles.size(), back.triangles.size());
    for (const auto& stream : source.streams)
    {
      const bool texcoordDelta = stream.name.find("/" + replaced) != std::string::npos;
      if (stream.name == replaced || texcoordDelta)
      {
        if (texcoordDelta)
        {
          EXPECT_EQ(Stream(back, stream.name), nullptr) << stream.name << " is still there";
        }
        continue;
      }
      const auto* written = Stream(back, stream.name);
      if (newTangents && stream.name == "TANGENT")
      {
        EXPECT_NE(written, nullptr) << "the tangents were lost";
        continue;
      }
      if (newTangents && stream.name.find("/TANGENT") != std::string::npos)
        continue;  // deltas of the old tangents, which the new ones replace
      ASSERT_NE(written, nullptr) << stream.name << " was lost";
      ASSERT_EQ(written->stride, stream.stride) << stream.name;
      for (std::size_t corner = 0; corner < source.triangles.size(); ++corner)
        ASSERT_EQ(std::memcmp(&written->bytes[back.triangles[corner] * stream.stride],
                              &stream.bytes[source.triangles[corner] * stream.stride], stream.stride),
                  0)
          << stream.name << " of corner " << corner;
    }
    // The normals are the library's (its own copies of the file's, or those it computed).
    for (std::size_t corner = 0; corner < back.triangles.size() && !result.normals.empty(); ++corner)
      ASSERT_EQ(
        std::memcmp(&back.normals[3 * back.triangles[corner]], &result.normals[3 * result.triangles[corner]], 12), 0)
        << "the normal of corner " << corner;
    // New tangents: the library's for each corner of the mapped mesh, bit for bit.
    const auto* tangents = Stream(back, "TANGENT");
    if (newTangents && tangents != nullptr)
    {
      ASSERT_EQ(tangents->stride, 16u);
      const std::vector<float> expected = xelrma::ComputeCornerTangents(result.positions.data(), result.normals.data(),
                                                                        result.uvChannels[channel].data(),
                                                                        result.VertexCount(), result.triangles.data(),
                                                                        result.TriangleCount());
      for (std::size_t corner = 0; corner < back.triangles.size(); ++corner)
        ASSERT_EQ(std::memcmp(&tangents->bytes[16 * back.triangles[corner]], &expected[4 * corner], 16), 0)
          << "the tangent of corner " << corner;
    }
    const auto* st = Stream(back, replaced);
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(st->stride, 8u);
    for (std::size_t corner = 0; corner < back.triangles.size(); ++corner)
    {
      float file[2];
      std::memcpy(file, &st->bytes[8 * back.triangles[corner]], 8);
      const float* expected = &result.uvChannels[channel][2 * result.triangles[corner]];
      ASSERT_TRUE(xelrma_test::SameFloat(file[0], expected[0])) << "corner " << corner;
      ASSERT_TRUE(xelrma_test::SameFloat(file[1], 1.0f - expected[1])) << "corner " << corner;
    }
  }
  // The document: everything but the meshes' data as it was; the nodes but the meshes they name.
  const Json& x = in.gltf->document;
  const Json& y = out.gltf->document;
  for (auto it = x.begin(); it != x.end(); ++it)
  {
    const std::string& key = it.key();
    if (key == "accessors" || key == "bufferViews" || key == "buffers" || key == "meshes" || key == "images" ||
        key == "nodes" || key == "extensionsUsed" || key == "extensionsRequired")
      continue;
    EXPECT_EQ(y.value(key, Json()), it.value()) << key;
  }
  for (std::size_t k = 0; k < x.value("nodes", Json::array()).size(); ++k)
  {
    Json p = x["nodes"][k], q = y["nodes"][k];
    p.erase("mesh"), q.erase("mesh");
    // An instanced node in world space: its instances became children appended to its own.
    if (p.value("extensions", Json::object()).contains("EXT_mesh_gpu_instancing") &&
        !q.value("extensions", Json::object()).contains("EXT_mesh_gpu_instancing"))
    {
      p["extensions"].erase("EXT_mesh_gpu_instancing");
      if (p["extensions"].empty())
        p.erase("extensions");
      const std::size_t own = p.value("children", Json::array()).size();
      Json children = q["children"];
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(own), children.end());
      q["children"] = children;
      if (own == 0)
        q.erase("children");
    }
    EXPECT_EQ(p, q) << "node " << k;
  }
  for (std::size_t k = 0; k < x.value("meshes", Json::array()).size(); ++k)
  {
    Json p = x["meshes"][k], q = y["meshes"][k];
    for (Json* mesh : {&p, &q})
      for (Json& prim : (*mesh)["primitives"])
        prim.erase("attributes"), prim.erase("indices"), prim.erase("targets"), prim.erase("mode"),
          prim.erase("extensions");
    EXPECT_EQ(p, q) << "mesh " << k;
  }
  // Accessors the skins, animations and instancing read keep their number and bytes.
  const auto bytesOf = [](const Scene& scene, std::size_t index) {
    const Json& a = scene.gltf->document["accessors"][index];
    if (!a.contains("bufferView"))
      return std::vector<unsigned char>();
    const auto& view = scene.gltf->views[a["bufferView"].get<std::size_t>()];
    const std::size_t offset = a.value("byteOffset", std::size_t(0));
    return std::vector<unsigned char>(view.begin() + static_cast<std::ptrdiff_t>(offset), view.end());
  };
  std::vector<std::size_t> kept;
  for (const Json& skin : x.value("skins", Json::array()))
    if (skin.contains("inverseBindMatrices"))
      kept.push_back(skin["inverseBindMatrices"].get<std::size_t>());
  for (const Json& animation : x.value("animations", Json::array()))
    for (const Json& sampler : animation["samplers"])
      kept.push_back(sampler["input"].get<std::size_t>()), kept.push_back(sampler["output"].get<std::size_t>());
  for (const std::size_t index : kept)
  {
    Json p = x["accessors"][index], q = y["accessors"][index];
    for (Json* a : {&p, &q})
      a->erase("bufferView"), a->erase("byteOffset");
    EXPECT_EQ(p, q) << "accessor " << index;
    const auto bx = bytesOf(in, index), by = bytesOf(out, index);
    EXPECT_TRUE(
      std::equal(by.begin(), by.begin() + static_cast<std::ptrdiff_t>(std::min(bx.size(), by.size())), bx.begin()))
      << "accessor " << index;
  }
}

class Gltf : public ::testing::Test
{
protected:
  void SetUp() override
  {
    _Folder = fs::temp_directory_path() / ("xelrma-gltf-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_Folder);
    fs::create_directories(_Folder);
  }
  void TearDown() override { fs::remove_all(_Folder); }
  std::string Path(const std::string& name) const { return (_Folder / name).string(); }

  static Scene Import(const std::string& path)
  {
    xelrma::SceneImportLimits limits;
    limits.timeoutSeconds = 60.0;
    return xelrma::ImportScene(path, limits);
  }
  // Maps `in` (cubic, each triangle's side from its face), writes it to `name` and reads it back.
  Scene MapWriteRead(const Scene& in, Scene& mapped, const std::string& name, std::uint32_t channel = 0,
                     bool local = false, xelrma::SceneExportReport* report = nullptr,
                     const xelrma::GltfWriteOptions& gltf = {})
  {
    mapped = in;
    xelrma::MeshMapSettings settings;
    xelrma::SceneMapOptions options;
    options.uvChannel = channel;
    options.localSpace = local;
    xelrma::MapScene(mapped, settings, options);
    xelrma::StagedFiles files;
    const auto written = xelrma::ExportScene(mapped, name, xelrma::SceneFormatFor(name), channel, files, {}, gltf);
    files.Commit();
    if (report != nullptr)
      *report = written;
    return Import(name);
  }
  static bool Says(const xelrma::SceneExportReport& report, const std::string& text)
  {
    for (const std::string& line : report.warnings)
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }

  fs::path _Folder;
};

// ---- reading ---------------------------------------------------------------------------------

// One surface, stored every way glTF stores triangles: each reads as the same world-space
// triangles (strips and fans in their drawing order), through the import's child process.
TEST_F(Gltf, EveryStorageReadsAsTheSameTriangles)
{
  const Strip s = MakeStrip(4);
  const std::size_t n = s.VertexCount();
  // The reference: indexed floats, uint16 indices.
  std::vector<std::uint32_t> list(s.indices.begin(), s.indices.end());
  std::vector<float> unrolled;
  for (const std::uint32_t v : list)
    unrolled.insert(unrolled.end(), &s.positions[3 * v], &s.positions[3 * v + 3]);
  // The same quads as a strip: 0, n/2+..., alternating rows.
  const int columns = static_cast<int>(n / 2);
  std::vector<std::uint8_t> strip;
  for (int k = 0; k < columns; ++k)
    strip.push_back(static_cast<std::uint8_t>(k + columns)), strip.push_back(static_cast<std::uint8_t>(k));
  struct Case
  {
    const char* name;
    std::function<void(Fixture&)> make;
    std::size_t triangles;
  };
  const std::vector<Case> cases = {
    {"uint16 indices",
     [&](Fixture& f) {
       f.Mesh(
         {{"attributes", {{"POSITION", f.Positions(s.positions)}}}, {"indices", f.Data(s.indices, 5123, "SCALAR")}});
     },
     list.size() / 3},
    {"uint32 indices",
     [&](Fixture& f) {
       f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}}}, {"indices", f.Data(list, 5125, "SCALAR")}});
     },
     list.size() / 3},
    {"no indices",
     [&](Fixture& f) {
       f.Mesh({{"attributes", {{"POSITION", f.Positions(unrolled)}}}});
     },
     list.size() / 3},
    {"interleaved with a stride",
     [&](Fixture& f) {
       std::vector<float> both;
       for (std::size_t v = 0; v < n; ++v)
         both.insert(both.end(), {s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2], s.normals[3 * v],
                                  s.normals[3 * v + 1], s.normals[3 * v + 2]});
       const std::size_t bounds = f.Positions(s.positions);
       const std::size_t view = f.View(both, 24);
       const std::size_t p = f.Accessor(view, 5126, n, "VEC3");
       f.doc["accessors"][p]["min"] = f.doc["accessors"][bounds]["min"];
       f.doc["accessors"][p]["max"] = f.doc["accessors"][bounds]["max"];
       f.Mesh({{"attributes", {{"POSITION", p}, {"NORMAL", f.Accessor(view, 5126, n, "VEC3", false, 12)}}},
               {"indices", f.Data(s.indices, 5123, "SCALAR")}});
     },
     list.size() / 3},
    {"quantized, normalized int16 under a scaling node",
     [&](Fixture& f) {
       std::vector<std::int16_t> q;
       for (const float x : s.positions)
         q.push_back(static_cast<std::int16_t>(std::lround(x * 16384.0f)));  // every value a multiple of 2^-14
       f.doc["extensionsUsed"] = Json::array({"KHR_mesh_quantization"});
       f.doc["extensionsRequired"] = Json::array({"KHR_mesh_quantization"});
       const std::size_t p = f.Data(q, 5122, "VEC3", true);
       f.Mesh({{"attributes", {{"POSITION", p}}}, {"indices", f.Data(s.indices, 5123, "SCALAR")}},
              {{"scale", {32767.0 / 16384.0, 32767.0 / 16384.0, 32767.0 / 16384.0}}});
     },
     list.size() / 3},
    {"sparse positions over zeros",
     [&](Fixture& f) {
       std::vector<std::uint16_t> which;
       for (std::size_t v = 0; v < n; ++v)
         which.push_back(static_cast<std::uint16_t>(v));
       f.doc["accessors"].push_back({{"componentType", 5126},
                                     {"count", n},
                                     {"type", "VEC3"},
                                     {"sparse",
                                      {{"count", n},
                                       {"indices", {{"bufferView", f.View(which)}, {"componentType", 5123}}},
                                       {"values", {{"bufferView", f.View(s.positions)}}}}}});
       f.Mesh({{"attributes", {{"POSITION", f.doc["accessors"].size() - 1}}},
               {"indices", f.Data(s.indices, 5123, "SCALAR")}});
     },
     list.size() / 3},
    {"triangle strip of uint8 indices",
     [&](Fixture& f) {
       f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}}},
               {"indices", f.Data(strip, 5121, "SCALAR")},
               {"mode", 5}});
     },
     strip.size() - 2},
  };
  Scene reference;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.make(f);
    f.Write(Path("case.glb"));
    const Scene scene = Import(Path("case.glb"));
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.meshes[0].TriangleCount(), c.triangles);
    if (reference.meshes.empty())
      reference = scene;
    const auto a = Placements(reference), b = Placements(scene);
    if (std::string(c.name).find("quantized") != std::string::npos)
    {
      // Dequantized and scaled back: within the rounding of the two steps.
      ASSERT_EQ(a[0].first.size(), b[0].first.size());
      for (std::size_t k = 0; k < a[0].first.size(); ++k)
        ASSERT_NEAR(a[0].first[k], b[0].first[k], 1.0 / 16384) << "value " << k;
    }
    else if (std::string(c.name).find("strip") == std::string::npos)
      EXPECT_TRUE(a[0].first == b[0].first);
    else
    {
      // The strip draws the same quads, each triangle in the winding its place in the strip gives.
      const SceneMesh& mesh = scene.meshes[0];
      for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
      {
        const std::uint32_t* tri = &mesh.triangles[3 * t];
        const std::uint32_t expected[3] = {strip[t], strip[t + 1 + t % 2], strip[t + 2 - t % 2]};
        EXPECT_TRUE(std::equal(tri, tri + 3, expected)) << "triangle " << t;
      }
    }
  }
}

// Files the reader cannot decode are refused before any work, one line naming the reason.
TEST_F(Gltf, FilesItCannotDecodeAreRefusedByReason)
{
  const Strip s = MakeStrip(2);
  const auto base = [&]() {
    Fixture f;
    f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}}}, {"indices", f.Data(s.indices, 5123, "SCALAR")}});
    return f;
  };
  struct Case
  {
    const char* name;
    std::function<void(Fixture&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
    {"unknown required extension",
     [](Fixture& f) {
       f.doc["extensionsUsed"] = Json::array({"EXT_made_up_geometry"});
       f.doc["extensionsRequired"] = Json::array({"EXT_made_up_geometry"});
     },
     "requires the extension EXT_made_up_geometry"},
    {"nested too deep",
     [](Fixture& f) {
       Json deep = Json::array();
       for (int k = 0; k < 100; ++k)
         deep = Json::array({deep});
       f.doc["extras"] = deep;
     },
     "nested deeper than 64"},
    {"index beyond the vertices", [](Fixture& f) { f.bin[f.bin.size() - 2] = 200; }, "names vertex 200"},
    {"accessor beyond its view", [](Fixture& f) { f.doc["accessors"][0]["count"] = 1000; }, "runs past the end"},
    {"version 1", [](Fixture& f) { f.doc["asset"]["version"] = "1.0"; }, "not glTF 2.0"},
    {"an image that is no object", [](Fixture& f) { f.doc["images"] = Json::array({1}); },
     "images[0] is not an object"},
    {"meshopt stream of a later version",
     [&](Fixture& f) {
       std::vector<unsigned char> encoded(meshopt_encodeVertexBufferBound(s.VertexCount(), 12));
       encoded.resize(
         meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), s.positions.data(), s.VertexCount(), 12));
       encoded[0] = 0xa1;  // the header of a version 1 stream
       const std::size_t compressed = f.View(encoded);
       Json& view = f.doc["bufferViews"][f.doc["accessors"][0]["bufferView"].get<std::size_t>()];
       view["extensions"]["KHR_meshopt_compression"] = {{"buffer", 0},
                                                        {"byteOffset", f.doc["bufferViews"][compressed]["byteOffset"]},
                                                        {"byteLength", encoded.size()},
                                                        {"byteStride", 12},
                                                        {"count", s.VertexCount()},
                                                        {"mode", "ATTRIBUTES"}};
       f.doc["extensionsUsed"] = Json::array({"KHR_meshopt_compression"});
     },
     "stream version 1"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Fixture f = base();
    c.spoil(f);
    f.Write(Path("bad.glb"));
    try
    {
      Import(Path("bad.glb"));
      ADD_FAILURE() << "read";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(e.Subject(), Path("bad.glb"));
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

// Meshopt- and Draco-compressed primitives decode to what was compressed, and are written plain
// with the extension no longer declared.
TEST_F(Gltf, CompressedDataDecodesToWhatWasCompressed)
{
  const Strip s = MakeStrip(6);
  const std::size_t n = s.VertexCount();
  Fixture plain;
  plain.Mesh(
    {{"attributes", {{"POSITION", plain.Positions(s.positions)}, {"NORMAL", plain.Data(s.normals, 5126, "VEC3")}}},
     {"indices", plain.Data(s.indices, 5123, "SCALAR")}});
  plain.Write(Path("plain.glb"));
  const Scene reference = Import(Path("plain.glb"));

  // meshopt: the vertex and index views compressed, their plain bytes in a fallback buffer with no data.
  Fixture m;
  m.doc["buffers"].push_back(
    {{"byteLength", 4096}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
  m.doc["extensionsUsed"] = Json::array({"EXT_meshopt_compression"});
  m.doc["extensionsRequired"] = Json::array({"EXT_meshopt_compression"});
  const auto compressed = [&](const std::vector<unsigned char>& encoded, std::size_t stride, std::size_t count,
                              const char* mode) {
    const std::size_t view = m.View(encoded);
    Json fallback = {{"buffer", 1}, {"byteLength", stride * count}, {"byteStride", stride}};
    if (std::string(mode) != "ATTRIBUTES")
      fallback.erase("byteStride");
    fallback["extensions"]["EXT_meshopt_compression"] = {{"buffer", 0},
                                                         {"byteOffset", m.doc["bufferViews"][view]["byteOffset"]},
                                                         {"byteLength", encoded.size()},
                                                         {"byteStride", stride},
                                                         {"count", count},
                                                         {"mode", mode}};
    m.doc["bufferViews"].push_back(fallback);
    return m.doc["bufferViews"].size() - 1;
  };
  std::vector<unsigned char> vertices(meshopt_encodeVertexBufferBound(n, 12));
  vertices.resize(meshopt_encodeVertexBuffer(vertices.data(), vertices.size(), s.positions.data(), n, 12));
  std::vector<unsigned char> normals(meshopt_encodeVertexBufferBound(n, 12));
  normals.resize(meshopt_encodeVertexBuffer(normals.data(), normals.size(), s.normals.data(), n, 12));
  std::vector<std::uint32_t> wide(s.indices.begin(), s.indices.end());
  std::vector<unsigned char> indices(meshopt_encodeIndexBufferBound(wide.size(), n));
  indices.resize(meshopt_encodeIndexBuffer(indices.data(), indices.size(), wide.data(), wide.size()));
  const std::size_t pv = compressed(vertices, 12, n, "ATTRIBUTES");
  const std::size_t position = m.Accessor(pv, 5126, n, "VEC3");
  m.doc["accessors"][position]["min"] = plain.doc["accessors"][0]["min"];
  m.doc["accessors"][position]["max"] = plain.doc["accessors"][0]["max"];
  m.Mesh({{"attributes",
           {{"POSITION", position}, {"NORMAL", m.Accessor(compressed(normals, 12, n, "ATTRIBUTES"), 5126, n, "VEC3")}}},
          {"indices", m.Accessor(compressed(indices, 4, wide.size(), "TRIANGLES"), 5125, wide.size(), "SCALAR")}});
  m.Write(Path("meshopt.glb"));

  // Draco: the same triangles as a Draco mesh.
  draco::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(s.indices.size() / 3));
  const int pa = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
  for (std::size_t t = 0; t < s.indices.size() / 3; ++t)
  {
    const float* c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = &s.positions[3 * s.indices[3 * t + k]];
    builder.SetAttributeValuesForFace(pa, draco::FaceIndex(static_cast<std::uint32_t>(t)), c[0], c[1], c[2]);
  }
  std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
  draco::Encoder encoder;
  encoder.SetSpeedOptions(10, 10);
  draco::EncoderBuffer buffer;
  ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
  Fixture d;
  d.doc["extensionsUsed"] = Json::array({"KHR_draco_mesh_compression"});
  d.doc["extensionsRequired"] = Json::array({"KHR_draco_mesh_compression"});
  const std::size_t dv = d.View(std::vector<char>(buffer.data(), buffer.data() + buffer.size()));
  d.doc["accessors"].push_back({{"componentType", 5126},
                                {"count", mesh->num_points()},
                                {"type", "VEC3"},
                                {"min", plain.doc["accessors"][0]["min"]},
                                {"max", plain.doc["accessors"][0]["max"]}});
  d.doc["accessors"].push_back({{"componentType", 5125}, {"count", s.indices.size()}, {"type", "SCALAR"}});
  d.Mesh({{"attributes", {{"POSITION", 0}}},
          {"indices", 1},
          {"extensions",
           {{"KHR_draco_mesh_compression",
             {{"bufferView", dv}, {"attributes", {{"POSITION", mesh->attribute(pa)->unique_id()}}}}}}}});
  d.Write(Path("draco.glb"));

  for (const char* name : {"meshopt.glb", "draco.glb"})
  {
    SCOPED_TRACE(name);
    const Scene scene = Import(Path(name));
    // The codecs renumber vertices and turn triangles: the drawn set is what must agree.
    EXPECT_TRUE(TriangleSet(Placements(scene)[0].first) == TriangleSet(Placements(reference)[0].first));
    Scene mapped;
    const Scene back = MapWriteRead(scene, mapped, Path(std::string("out-") + name));
    ExpectKept(scene, mapped, back, 0, false);
    const Json& doc = back.gltf->document;
    EXPECT_FALSE(doc.contains("extensionsUsed")) << doc["extensionsUsed"];
    EXPECT_FALSE(doc.contains("extensionsRequired"));
    for (const Json& view : doc["bufferViews"])
      EXPECT_FALSE(view.contains("extensions"));
    EXPECT_EQ(doc["buffers"].size(), 1u);
  }
}

// ---- writing ---------------------------------------------------------------------------------

// A skinned, morphing primitive with colours, a second channel, joints, weights and tangents:
// mapped into channel 0 (which its normal texture reads) it keeps every other attribute and every
// morph delta of each source vertex, gets the library's tangents for the new coordinates, loses
// its channel-0 and tangent deltas with a warning each, and the document around it stays as it
// was; with --tangents off the tangents are removed, said once.
TEST_F(Gltf, MappedPrimitivesKeepEverythingElse)
{
  const Strip s = MakeStrip(5);
  const std::size_t n = s.VertexCount();
  Fixture f;
  std::vector<std::uint8_t> colors, joints;
  std::vector<std::uint16_t> weights;
  std::vector<float> tangents, second, delta, texDelta, tangentDelta;
  for (std::size_t v = 0; v < n; ++v)
  {
    colors.insert(colors.end(), {static_cast<std::uint8_t>(v * 7), 128, static_cast<std::uint8_t>(255 - v), 255});
    joints.insert(joints.end(), {0, 1, 0, 0});
    const auto w = static_cast<std::uint16_t>(65535 * v / n);
    weights.insert(weights.end(), {w, static_cast<std::uint16_t>(65535 - w), 0, 0});
    tangents.insert(tangents.end(), {0.0f, 0.0f, 1.0f, v % 2 ? 1.0f : -1.0f});
    second.insert(second.end(), {0.25f * static_cast<float>(v), -0.0f});
    delta.insert(delta.end(), {0.0f, 0.5f, static_cast<float>(v) / 8.0f});
    texDelta.insert(texDelta.end(), {0.125f, 0.0f});
    tangentDelta.insert(tangentDelta.end(), {0.0f, 0.5f, 0.0f});
  }
  const std::size_t position = f.Positions(s.positions);
  std::vector<float> inverse = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0,  1,
                                1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
  std::vector<float> times = {0.0f, 1.0f}, turns = {0, 0, 0, 1, 0, 0.70710677f, 0, 0.70710677f};
  const std::size_t ibm = f.Data(inverse, 5126, "MAT4");
  const std::size_t input = f.Data(times, 5126, "SCALAR");
  f.doc["accessors"][input]["min"] = Json::array({0.0}), f.doc["accessors"][input]["max"] = Json::array({1.0});
  const std::size_t output = f.Data(turns, 5126, "VEC4");
  Json prim = {{"attributes",
                {{"POSITION", position},
                 {"NORMAL", f.Data(s.normals, 5126, "VEC3")},
                 {"TANGENT", f.Data(tangents, 5126, "VEC4")},
                 {"TEXCOORD_0", f.Data(s.uv, 5126, "VEC2")},
                 {"TEXCOORD_1", f.Data(second, 5126, "VEC2")},
                 {"COLOR_0", f.Data(colors, 5121, "VEC4", true)},
                 {"JOINTS_0", f.Data(joints, 5121, "VEC4")},
                 {"WEIGHTS_0", f.Data(weights, 5123, "VEC4", true)}}},
               {"indices", f.Data(s.indices, 5123, "SCALAR")},
               {"material", 0},
               {"targets", Json::array({{{"POSITION", f.Positions(delta)},
                                         {"TEXCOORD_0", f.Data(texDelta, 5126, "VEC2")},
                                         {"TANGENT", f.Data(tangentDelta, 5126, "VEC3")}}})},
               {"extras", {{"kept", true}}}};
  Json baseColor = {{"index", 0}};
  baseColor["extensions"]["KHR_texture_transform"]["scale"] = Json::array({2.0, 2.0});
  Json material = {{"name", "skin"}, {"normalTexture", {{"index", 0}}}};
  material["pbrMetallicRoughness"]["baseColorTexture"] = baseColor;
  f.doc["materials"] = Json::array({material});
  f.doc["textures"] = {{{"source", 0}, {"sampler", 0}}};
  f.doc["samplers"] = {{{"magFilter", 9729}, {"wrapS", 33648}}};
  f.doc["images"] = {
    {{"uri", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
             "pLvAAAAAElFTkSuQmCC"}}};
  f.doc["extensionsUsed"] = Json::array({"KHR_texture_transform", "KHR_lights_punctual"});
  f.doc["extensions"] = {{"KHR_lights_punctual", {{"lights", {{{"type", "point"}, {"name", "lamp"}}}}}}};
  f.doc["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.1}}}}};
  f.doc["meshes"].push_back(
    {{"name", "skinned"}, {"primitives", Json::array({prim})}, {"weights", Json::array({0.5})}});
  f.doc["nodes"] = {{{"name", "body"}, {"mesh", 0}, {"skin", 0}, {"translation", {5.0, 0.0, 0.0}}},
                    {{"name", "root joint"}, {"children", Json::array({2})}, {"extras", {{"id", 7}}}},
                    {{"name", "tip joint"}, {"translation", {0.0, 0.0, 1.0}}},
                    {{"name", "eye"}, {"camera", 0}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}}};
  f.doc["skins"] = {{{"joints", {1, 2}}, {"inverseBindMatrices", ibm}}};
  Json animation = {{"name", "bend"}};
  animation["samplers"] = Json::array({Json{{"input", input}, {"output", output}}});
  animation["channels"] = Json::array({Json{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}}});
  f.doc["animations"] = Json::array({animation});
  f.doc["scenes"] = {{{"nodes", {0, 1, 3}}, {"name", "the scene"}}};
  f.doc["scene"] = 0;
  f.doc["extras"] = {{"author", "test"}};
  f.Write(Path("skinned.glb"));

  const Scene in = Import(Path("skinned.glb"));
  Scene mapped;
  xelrma::SceneExportReport report;
  const Scene out = MapWriteRead(in, mapped, Path("out.glb"), 0, false, &report);
  ExpectKept(in, mapped, out, 0, true);
  // The skinned mesh is drawn in its bind pose: the node's translation plays no part.
  EXPECT_TRUE(Placements(in)[0].first == Placements(out)[0].first);
  EXPECT_NE(Stream(out.meshes[0], "TANGENT"), nullptr);
  EXPECT_NE(Stream(out.meshes[0], "targets/0/POSITION"), nullptr);
  EXPECT_EQ(Stream(out.meshes[0], "targets/0/TANGENT"), nullptr);
  EXPECT_TRUE(Says(report, "lost their TANGENT deltas"));
  EXPECT_FALSE(Says(report, "tangents no longer fit"));
  EXPECT_TRUE(Says(report, "lost their TEXCOORD_0 deltas"));
  EXPECT_TRUE(Says(report, "bind pose"));
  EXPECT_TRUE(Says(report, "texture transforms kept") && Says(report, "'skin'"));
  EXPECT_FALSE(Says(report, "no material"));
  // The image is embedded; the old accessors stay numbered, holding nothing.
  const Json& doc = out.gltf->document;
  EXPECT_TRUE(doc["images"][0].contains("bufferView"));
  EXPECT_FALSE(doc["accessors"][position].contains("bufferView"));
  EXPECT_EQ(doc["extensionsUsed"], Json::array({"KHR_texture_transform", "KHR_lights_punctual"}));

  // The transform removed where asked, and no longer declared.
  xelrma::StagedFiles dropped;
  xelrma::GltfWriteOptions drop;
  drop.keepTextureTransforms = false;
  drop.tangents = xelrma::GltfTangents::Off;
  report = xelrma::ExportScene(mapped, Path("out3.glb"), xelrma::SceneFormat::Glb, 0, dropped, {}, drop);
  dropped.Commit();
  const Scene out3 = Import(Path("out3.glb"));
  const Json doc3 = out3.gltf->document;
  EXPECT_TRUE(Says(report, "texture transforms removed"));
  EXPECT_TRUE(Says(report, "1 primitives' tangents no longer fit"));
  EXPECT_EQ(Stream(out3.meshes[0], "TANGENT"), nullptr);
  EXPECT_EQ(Stream(out3.meshes[0], "targets/0/TANGENT"), nullptr);
  EXPECT_FALSE(doc3["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"].contains("extensions"));
  EXPECT_EQ(doc3["extensionsUsed"], Json::array({"KHR_lights_punctual"}));

  // Into a new channel 2: tangents and deltas stay, the channel-0 deltas too; the transform dropped
  // where asked.
  mapped = in;
  xelrma::SceneMapOptions options;
  options.uvChannel = 2;
  xelrma::MapScene(mapped, xelrma::MeshMapSettings(), options);
  xelrma::StagedFiles files;
  report = xelrma::ExportScene(mapped, Path("out2.gltf"), xelrma::SceneFormat::Gltf, 2, files, {}, drop);
  files.Commit();
  const Scene out2 = Import(Path("out2.gltf"));
  ExpectKept(in, mapped, out2, 2, false);
  EXPECT_NE(Stream(out2.meshes[0], "TANGENT"), nullptr);
  EXPECT_NE(Stream(out2.meshes[0], "targets/0/TANGENT"), nullptr);
  EXPECT_NE(Stream(out2.meshes[0], "targets/0/TEXCOORD_0"), nullptr);
  EXPECT_TRUE(Says(report, "no material of the mapped meshes reads TEXCOORD_2"));
  EXPECT_TRUE(fs::exists(Path("out2.bin")));
}

// Tangents after the mode, per material: auto computes them where the primitive had them or its
// material needs them without a normal map (a clear coat's alone), on wherever there are normals,
// off removes those that no longer fit (said once, and once for the clear coat left without);
// tangents of coordinates the mapping left alone (a normal map on the second channel) stay in every
// mode. New ones are the library's for each corner, the vertices split where the texture turns over
// (a half cylinder mapped from its side), every other attribute following the split.
TEST_F(Gltf, TangentsFollowTheMode)
{
  const Strip s = MakeStrip(8, 3.141592653589793);
  const std::size_t n = s.VertexCount();
  Fixture f;
  std::vector<float> tangents, second;
  std::vector<std::uint8_t> colors;
  for (std::size_t v = 0; v < n; ++v)
  {
    tangents.insert(tangents.end(), {0.0f, 0.0f, 1.0f, 1.0f});
    second.insert(second.end(), {0.5f * static_cast<float>(v), 0.25f});
    colors.insert(colors.end(), {static_cast<std::uint8_t>(9 * v), 7, 200, 255});
  }
  const std::size_t position = f.Positions(s.positions), normal = f.Data(s.normals, 5126, "VEC3");
  const std::size_t uv = f.Data(s.uv, 5126, "VEC2"), indices = f.Data(s.indices, 5123, "SCALAR");
  const std::size_t tangent = f.Data(tangents, 5126, "VEC4"), uv1 = f.Data(second, 5126, "VEC2");
  const std::size_t color = f.Data(colors, 5121, "VEC4", true);
  Json coat = {{"name", "coat"}};
  coat["extensions"]["KHR_materials_clearcoat"] = {{"clearcoatFactor", 1.0},
                                                   {"clearcoatNormalTexture", {{"index", 0}}}};
  f.doc["materials"] = {{{"name", "bumps"}, {"normalTexture", {{"index", 0}}}},
                        coat,
                        {{"name", "second"}, {"normalTexture", {{"index", 0}, {"texCoord", 1}}}}};
  f.doc["extensionsUsed"] = Json::array({"KHR_materials_clearcoat"});
  f.doc["textures"] = {{{"source", 0}}};
  f.doc["images"] = {
    {{"uri", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
             "pLvAAAAAElFTkSuQmCC"}}};
  // Bumps with tangents, bumps, the clear coat, no material with tangents, the second channel's bumps.
  const struct
  {
    int material;
    bool tangents;
  } meshes[] = {{0, true}, {0, false}, {1, false}, {-1, true}, {2, true}};
  for (const auto& m : meshes)
  {
    Json prim = {{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}, {"COLOR_0", color}}},
                 {"indices", indices}};
    if (m.material >= 0)
      prim["material"] = m.material;
    if (m.tangents)
      prim["attributes"]["TANGENT"] = tangent;
    if (m.material == 2)
      prim["attributes"]["TEXCOORD_1"] = uv1;
    f.Mesh(prim);
  }
  f.Write(Path("tangents.glb"));
  const Scene in = Import(Path("tangents.glb"));
  Scene mapped = in;
  xelrma::MeshMapSettings settings;
  settings.type = PlanarMapping;
  settings.axis = xelrma::GizmoAxis::X;
  xelrma::MapScene(mapped, settings, xelrma::SceneMapOptions());

  // Per mesh: n new tangents, k the file's kept, - none.
  const struct
  {
    xelrma::GltfTangents mode;
    const char* expected;
    std::vector<std::string> warnings;
  } rows[] = {
    {xelrma::GltfTangents::Auto, "n-nnk", {}},
    {xelrma::GltfTangents::On, "nnnnk", {}},
    {xelrma::GltfTangents::Off, "----k", {"2 primitives' tangents no longer fit", "1 primitives' materials need"}},
  };
  for (const auto& row : rows)
  {
    const std::string name = std::string("out-") + xelrma::GltfTangentsName(row.mode) + ".glb";
    SCOPED_TRACE(name);
    xelrma::GltfWriteOptions options;
    options.tangents = row.mode;
    xelrma::StagedFiles files;
    const xelrma::SceneExportReport report = xelrma::ExportScene(mapped, Path(name), xelrma::SceneFormat::Glb, 0, files,
                                                                 {}, options);
    files.Commit();
    EXPECT_EQ(Says(report, "no longer fit"), !row.warnings.empty());
    for (const std::string& line : row.warnings)
      EXPECT_TRUE(Says(report, line)) << line;
    const Scene out = Import(Path(name));
    ASSERT_EQ(out.meshes.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k)
    {
      SCOPED_TRACE("mesh " + std::to_string(k));
      const SceneMesh &source = in.meshes[k], &result = mapped.meshes[k], &back = out.meshes[k];
      ASSERT_EQ(back.triangles.size(), source.triangles.size());
      const auto* written = Stream(back, "TANGENT");
      const auto* colorsBack = Stream(back, "COLOR_0");
      ASSERT_NE(colorsBack, nullptr);
      for (std::size_t corner = 0; corner < source.triangles.size(); ++corner)
        ASSERT_EQ(std::memcmp(&colorsBack->bytes[4 * back.triangles[corner]],
                              &Stream(source, "COLOR_0")->bytes[4 * source.triangles[corner]], 4),
                  0)
          << "the colour of corner " << corner;
      const char expect = row.expected[k];
      if (expect == '-')
      {
        EXPECT_EQ(written, nullptr);
        EXPECT_EQ(back.VertexCount(), result.VertexCount());
        continue;
      }
      ASSERT_NE(written, nullptr);
      ASSERT_EQ(written->stride, 16u);
      if (expect == 'k')
      {
        for (std::size_t corner = 0; corner < source.triangles.size(); ++corner)
          ASSERT_EQ(std::memcmp(&written->bytes[16 * back.triangles[corner]],
                                &Stream(source, "TANGENT")->bytes[16 * source.triangles[corner]], 16),
                    0)
            << "the tangent of corner " << corner;
        continue;
      }
      const std::vector<float> corners = xelrma::ComputeCornerTangents(result.positions.data(), result.normals.data(),
                                                                       result.uvChannels[0].data(),
                                                                       result.VertexCount(), result.triangles.data(),
                                                                       result.TriangleCount());
      std::set<float> signs;
      for (std::size_t corner = 0; corner < source.triangles.size(); ++corner)
      {
        ASSERT_EQ(std::memcmp(&written->bytes[16 * back.triangles[corner]], &corners[4 * corner], 16), 0)
          << "the tangent of corner " << corner;
        signs.insert(corners[4 * corner + 3]);
      }
      // The texture turns over at the crest: its vertices split, one copy per handedness.
      EXPECT_EQ(signs.size(), 2u);
      EXPECT_GT(back.VertexCount(), result.VertexCount());
    }
  }
}

// Sparse morph deltas follow the split and stay sparse; an extension the writer does not know
// keeps every byte (its objects may name any accessor), said once; a .gltf's companions are the
// files the scene was read from.
TEST_F(Gltf, SparseDeltasAndUnknownExtensions)
{
  const Strip s = MakeStrip(4);
  Fixture f;
  std::vector<std::uint16_t> which = {1, 7};
  std::vector<float> deltas = {0.0f, 0.25f, 0.0f, 0.5f, 0.0f, -0.0f};
  Json sparse = {{"componentType", 5126},
                 {"count", s.VertexCount()},
                 {"type", "VEC3"},
                 {"min", {0.0, 0.0, 0.0}},
                 {"max", {0.5, 0.25, 0.0}}};
  sparse["sparse"] = {{"count", 2},
                      {"indices", {{"bufferView", f.View(which)}, {"componentType", 5123}}},
                      {"values", {{"bufferView", f.View(deltas)}}}};
  f.doc["accessors"].push_back(sparse);
  const std::size_t target = f.doc["accessors"].size() - 1;
  f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}}},
          {"indices", f.Data(s.indices, 5123, "SCALAR")},
          {"targets", Json::array({Json{{"POSITION", target}}})}},
         {{"extensions", {{"EXT_somebody_elses", {{"accessor", 1}}}}}});
  f.doc["extensionsUsed"] = Json::array({"EXT_somebody_elses"});
  f.Write(Path("sparse.glb"));
  const Scene in = Import(Path("sparse.glb"));
  Scene mapped;
  xelrma::SceneExportReport report;
  const Scene out = MapWriteRead(in, mapped, Path("out.gltf"), 0, false, &report);
  ExpectKept(in, mapped, out, 0, false);
  const Json& doc = out.gltf->document;
  const Json& written = doc["accessors"][doc["meshes"][0]["primitives"][0]["targets"][0]["POSITION"].get<std::size_t>()];
  EXPECT_FALSE(written.contains("bufferView"));
  ASSERT_TRUE(written.contains("sparse"));
  EXPECT_GE(written["sparse"]["count"].get<int>(), 2);  // a split vertex copies its delta
  EXPECT_TRUE(Says(report, "extensions this writer does not know"));
  EXPECT_TRUE(doc["accessors"][1].contains("bufferView"));  // the node's extension may read it
  EXPECT_EQ(doc["extensionsUsed"], Json::array({"EXT_somebody_elses"}));
  ASSERT_EQ(out.sourceFiles.size(), 2u);
  EXPECT_EQ(out.sourceFiles[0], fs::canonical(Path("out.gltf")).string());
  EXPECT_EQ(out.sourceFiles[1], fs::canonical(Path("out.bin")).string());
}

// A .gltf written beside its input leaves the input's picture as it is and names it: no output may
// replace a file the input was read from, and the picture's bytes are the same.
TEST_F(Gltf, AGltfBesideItsInputSharesItsPictures)
{
  const Strip s = MakeStrip(2);
  Fixture f;
  f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}, {"TEXCOORD_0", f.Data(s.uv, 5126, "VEC2")}}},
          {"indices", f.Data(s.indices, 5123, "SCALAR")},
          {"material", 0}});
  f.doc["materials"] = Json::array({Json{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
  f.doc["textures"] = Json::array({Json{{"source", 0}}});
  f.doc["images"] = Json::array({Json{{"uri", "tex.png"}}});
  const std::string png = "\x89PNG\r\n\x1a\n made-up picture bytes";
  std::ofstream(Path("tex.png"), std::ios::binary) << png;
  f.WriteText(Path("in.gltf"), "in.bin");
  const auto before = fs::last_write_time(Path("tex.png"));
  const Scene in = Import(Path("in.gltf"));
  EXPECT_EQ(in.sourceFiles.size(), 3u);  // the document, its buffer, its picture
  Scene mapped;
  const Scene out = MapWriteRead(in, mapped, Path("out.gltf"));
  EXPECT_EQ(out.gltf->document["images"][0]["uri"], "tex.png");
  EXPECT_EQ(fs::last_write_time(Path("tex.png")), before);
  std::ifstream kept(Path("tex.png"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), png);
  // Into a GLB the picture is embedded.
  const Scene glb = MapWriteRead(in, mapped, Path("out.glb"));
  ASSERT_EQ(glb.textures.size(), 1u);
  EXPECT_EQ(std::string(glb.textures[0].data.begin(), glb.textures[0].data.end()), png);
}

// A GLB made from another format carries a TGA texture as PNG, from the texels the import's child
// decoded; without a decoder the texture is left out, said once: a GLB holds no picture viewers
// cannot show.
TEST_F(Gltf, PicturesGltfCannotCarryBecomePng)
{
  // A 2 x 1 uncompressed true-colour TGA (b, g, r texels, bottom row first).
  const unsigned char tga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 10, 20, 30, 40, 50, 60};
  std::ofstream(Path("tex.tga"), std::ios::binary).write(reinterpret_cast<const char*>(tga), sizeof tga);
  std::ofstream(Path("tri.mtl")) << "newmtl skin\nmap_Kd tex.tga\n";
  std::ofstream(Path("tri.obj")) << "mtllib tri.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                    "usemtl skin\nf 1/1 2/2 3/3\n";
  xelrma::SceneImportLimits limits;
  limits.decodeImage = xelrma::DecodeSceneImage;
  const Scene in = xelrma::ImportScene(Path("tri.obj"), limits);
  ASSERT_EQ(in.images.size(), 1u);
  Scene mapped;
  const Scene out = MapWriteRead(in, mapped, Path("out.glb"));
  const Json& doc = out.gltf->document;
  ASSERT_EQ(doc["images"].size(), 1u);
  EXPECT_EQ(doc["images"][0]["mimeType"], "image/png");
  std::size_t textured = 0;
  for (const Json& material : doc["materials"])
    textured += material["pbrMetallicRoughness"].contains("baseColorTexture") ? 1 : 0;
  EXPECT_EQ(textured, 1u);
  ASSERT_EQ(out.textures.size(), 1u);
  xelrma::SceneImage back;
  std::string why;
  const auto& png = out.textures[0].data;
  ASSERT_TRUE(xelrma::DecodeSceneImage(png.data(), png.size(), 16, back, why)) << why;
  EXPECT_EQ(back.rgb, (std::vector<unsigned char>{30, 20, 10, 60, 50, 40}));

  xelrma::SceneExportReport report;
  const Scene plain = MapWriteRead(Import(Path("tri.obj")), mapped, Path("plain.glb"), 0, false, &report);
  EXPECT_FALSE(plain.gltf->document.contains("images"));
  EXPECT_TRUE(Says(report, "no pictures this writer decodes"));
}

// Past 65 535 vertices the indices widen to 32 bits; zero-length normals are replaced, once said.
TEST_F(Gltf, IndicesWidenAndBadNormalsAreReplaced)
{
  // A quarter cylinder of 32 766 columns: 65 534 vertices, which the side split takes past 65 535.
  const Strip s = MakeStrip(32766);
  std::vector<float> normals = s.normals;
  std::fill(normals.begin(), normals.begin() + 6, 0.0f);
  Fixture f;
  f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}, {"NORMAL", f.Data(normals, 5126, "VEC3")}}},
          {"indices", f.Data(s.indices, 5123, "SCALAR")}});
  f.Write(Path("big.glb"));
  const Scene in = Import(Path("big.glb"));
  Scene mapped;
  xelrma::SceneExportReport report;
  const Scene out = MapWriteRead(in, mapped, Path("out.glb"), 0, false, &report);
  ASSERT_GT(mapped.meshes[0].VertexCount(), 65535u);
  const Json& doc = out.gltf->document;
  EXPECT_EQ(doc["accessors"][doc["meshes"][0]["primitives"][0]["indices"].get<std::size_t>()]["componentType"], 5125);
  EXPECT_TRUE(Says(report, "normals of zero length"));
  for (std::size_t v = 0; v < out.meshes[0].VertexCount(); ++v)
  {
    const float* normal = &out.meshes[0].normals[3 * v];
    ASSERT_NEAR(std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]), 1.0, 1e-6);
  }
}

// A GPU-instanced mesh: in world space each instance becomes a node and mesh of its own (the
// extension gone, said once), in local space the mesh is mapped once and the instancing stays;
// either way every instance draws where it drew.
TEST_F(Gltf, InstancesKeepTheirPlacements)
{
  const Strip s = MakeStrip(3);
  Fixture f;
  std::vector<float> offsets = {0, 0, 0, 3, 0, 0, 0, 4, 0};
  f.doc["extensionsUsed"] = Json::array({"EXT_mesh_gpu_instancing"});
  f.Mesh({{"attributes", {{"POSITION", f.Positions(s.positions)}}}, {"indices", f.Data(s.indices, 5123, "SCALAR")}},
         {{"name", "row"},
          {"extensions",
           {{"EXT_mesh_gpu_instancing", {{"attributes", {{"TRANSLATION", f.Data(offsets, 5126, "VEC3")}}}}}}}});
  f.Write(Path("instanced.glb"));
  const Scene in = Import(Path("instanced.glb"));
  ASSERT_EQ(Placements(in).size(), 3u);
  Scene mapped;
  xelrma::SceneExportReport report;
  const Scene world = MapWriteRead(in, mapped, Path("world.glb"), 0, false, &report);
  EXPECT_TRUE(Says(report, "GPU-instanced nodes became one node and mesh per instance"));
  const auto a = Placements(in), b = Placements(world);
  ASSERT_EQ(b.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_TRUE(a[k].first == b[k].first) << "instance " << k;
  EXPECT_FALSE(world.gltf->document.contains("extensionsUsed"));
  EXPECT_EQ(world.gltf->document["meshes"].size(), 3u);

  const Scene local = MapWriteRead(in, mapped, Path("local.glb"), 0, true, &report);
  EXPECT_EQ(local.gltf->document["extensionsUsed"], Json::array({"EXT_mesh_gpu_instancing"}));
  EXPECT_EQ(local.gltf->document["meshes"].size(), 1u);
  const auto c = Placements(local);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_TRUE(a[k].first == c[k].first) << "instance " << k;
}

// The lane's fixtures (made by tests/gltf/make-fixtures.mjs with the npm glTF optimiser): each
// mapped in world space (the instanced one in local space too) and written beside them for the
// validator; every check of a mapped file holds.
TEST_F(Gltf, OptimiserFixturesKeepEverything)
{
  const char* folder = std::getenv("XELRMA_GLTF_FIXTURES");
  if (folder == nullptr)
    GTEST_SKIP() << "XELRMA_GLTF_FIXTURES is not set (the glTF lane sets it)";
  fs::create_directories(fs::path(folder) / "out");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder))
  {
    if (entry.path().extension() != ".glb" && entry.path().extension() != ".gltf")
      continue;
    if (entry.path().stem().string().rfind("refused", 0) == 0)
      continue;
    for (const bool local : {false, true})
    {
      const std::string name = entry.path().stem().string() + (local ? "-local" : "-world") + ".glb";
      SCOPED_TRACE(name);
      const Scene in = Import(entry.path().string());
      Scene mapped;
      const Scene out = MapWriteRead(in, mapped, (fs::path(folder) / "out" / name).string(), 0, local);
      if (local)
      {
        // Each mesh mapped once: the document keeps its nodes and instancing as they were.
        EXPECT_EQ(out.gltf->document["nodes"], in.gltf->document["nodes"]);
        EXPECT_TRUE(Placements(in).size() == Placements(out).size());
      }
      else
        ExpectKept(in, mapped, out, 0, true);
      ++files;
    }
  }
  EXPECT_GT(files, 0u);
}
}  // namespace
