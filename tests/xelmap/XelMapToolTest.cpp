// xelmap end to end: each test writes its own small mesh files in a fresh folder, runs the tool as
// a user would, reads back what it wrote and compares it, bit for bit, with what the library
// computes for the same mesh and parameters.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "XelMapToolSupport.h"
#include "XelRmaImageRead.h"
#include "XelRmaPng.h"
#include "XelRmaTestPictures.h"
#include "XelRmaTestSupport.h"

namespace
{
namespace fs = std::filesystem;
using xelrma_test::CountingOperator;
using xelrma_test::RunResult;
using xelrma_test::SameFloat;
using xelrma_test::XelMapTool;

// The tests build small meshes in memory, save them as OBJ or PLY text, run the tool on them
// through the fixture, and parse the output back into a flat list of triangle corners. Expected
// coordinates come from the mapping operator itself: a table row pairs command-line options with a
// function that applies the same settings to a fresh operator, so the two halves of a row have to
// be changed together. Corner k of an output belongs to entry k of the mesh's triangle list, and
// the comparisons lean on that order. The later tests look at seams, other formats, previews and
// failing input.
const double kPi = std::acos(-1.0);

// The tool's conversion of degrees.
double Radians(double degrees) { return degrees * (kPi / 180.0); }

// ---- meshes the tests write ------------------------------------------------------------------

struct TestMesh
{
  std::vector<float> positions;  // 3 per vertex
  std::vector<float> normals;    // 3 per vertex
  std::vector<float> uvs;        // 2 per vertex
  std::vector<int> triangles;    // 3 per triangle

  int VertexCount() const { return static_cast<int>(positions.size() / 3); }
  int TriangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// Six vertices in a fan of four triangles, off every axis, with normals that differ in their dominant
// axis and sign. All values are short binary fractions: every reader parses them exactly and their
// sums are exact in any order. Each vertex first appears in the faces in vertex order.
TestMesh Patch()
{
  TestMesh m;
  m.positions = {0.5f,  0.25f, 1.5f,  1.75f,  -0.5f, 0.75f, 1.25f, 1.0f,   0.25f,
                 0.25f, 1.5f,  -0.5f, -0.75f, 0.5f,  0.5f,  0.75f, -1.25f, -1.0f};
  m.normals = {0.25f, 0.5f, 1.0f,  1.0f,  -0.25f, 0.5f,  0.5f,  0.75f, -0.25f,
               -0.5f, 1.0f, 0.25f, -1.0f, 0.25f,  -0.5f, 0.25f, -0.5f, -1.0f};
  m.uvs = {0.125f, 0.25f, 0.875f, 0.5f, 0.5f, 0.75f, 0.25f, 1.0f, 0.0f, 0.375f, 0.625f, 0.125f};
  m.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};
  return m;
}

// A box of 8 shared corners and 12 triangles whose corner normals point along the diagonals but lean
// towards a different axis at each corner, so that the corners of one face pick different cube sides.
TestMesh Box()
{
  // The uvs stay empty, so a box can be written only with withUVs false; the writers index uvs
  // without a check.
  TestMesh m;
  for (int k = 0; k < 8; ++k)
  {
    // The bits of k choose the signs: bit 0 is x, bit 1 is y and bit 2 is z. Corner 5, binary 101,
    // gets x = 1, y = -1, z = 1. The triangle list below depends on this numbering.
    const float x = (k & 1) ? 1.0f : -1.0f, y = (k & 2) ? 1.0f : -1.0f, z = (k & 4) ? 1.0f : -1.0f;
    m.positions.insert(m.positions.end(), {0.5f * x, 0.75f * y, 0.625f * z});
    float lean[3] = {0.5f, 0.5f, 0.5f};
    // The long component goes round the axes with k % 3. Corner 5 leans towards z and gets the
    // normal (0.5, -0.5, 1). Neighbouring corners of a face thus differ in their dominant axis,
    // which the flat test needs.
    lean[k % 3] = 1.0f;
    m.normals.insert(m.normals.end(), {x * lean[0], y * lean[1], z * lean[2]});
  }
  // Two triangles per side, counter-clockwise seen from outside.
  m.triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return m;
}

// Position, normal and texture coordinate of a vertex are written under one shared number. The
// stream prints six significant digits, which is exact for the short fractions of the fixtures;
// values that need more digits would no longer compare bit for bit.
std::string ObjText(const TestMesh& m, bool withNormals, bool withUVs)
{
  std::ostringstream out;
  for (int v = 0; v < m.VertexCount(); ++v)
    out << "v " << m.positions[3 * v] << ' ' << m.positions[3 * v + 1] << ' ' << m.positions[3 * v + 2] << '\n';
  if (withNormals)
    for (int v = 0; v < m.VertexCount(); ++v)
      out << "vn " << m.normals[3 * v] << ' ' << m.normals[3 * v + 1] << ' ' << m.normals[3 * v + 2] << '\n';
  if (withUVs)
    for (int v = 0; v < m.VertexCount(); ++v)
      out << "vt " << m.uvs[2 * v] << ' ' << m.uvs[2 * v + 1] << '\n';
  for (int t = 0; t < m.TriangleCount(); ++t)
  {
    out << 'f';
    for (int c = 0; c < 3; ++c)
    {
      // OBJ counts from 1 while the mesh counts from 0.
      const int v = m.triangles[3 * t + c] + 1;
      out << ' ' << v;
      // The slashes tell a reader which number is which: vertex 1 becomes "1/1/1" with both
      // channels, "1//1" with normals alone, "1/1" with UVs alone, and plain "1" with neither.
      if (withNormals || withUVs)
        out << '/' << (withUVs ? std::to_string(v) : "") << (withNormals ? "/" + std::to_string(v) : "");
    }
    out << '\n';
  }
  return out.str();
}

// The order of the property lines in the header fixes the order of the numbers on a vertex line,
// so the header and the loop over the vertices have to change together. Face indices count from 0
// here, unlike in the OBJ text.
std::string PlyText(const TestMesh& m, bool withNormals, bool withUVs)
{
  std::ostringstream out;
  out << "ply\nformat ascii 1.0\nelement vertex " << m.VertexCount()
      << "\nproperty float x\nproperty float y\nproperty float z\n";
  if (withNormals)
    out << "property float nx\nproperty float ny\nproperty float nz\n";
  if (withUVs)
    out << "property float s\nproperty float t\n";
  out << "element face " << m.TriangleCount() << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int v = 0; v < m.VertexCount(); ++v)
  {
    out << m.positions[3 * v] << ' ' << m.positions[3 * v + 1] << ' ' << m.positions[3 * v + 2];
    if (withNormals)
      out << ' ' << m.normals[3 * v] << ' ' << m.normals[3 * v + 1] << ' ' << m.normals[3 * v + 2];
    if (withUVs)
      out << ' ' << m.uvs[2 * v] << ' ' << m.uvs[2 * v + 1];
    out << '\n';
  }
  for (int t = 0; t < m.TriangleCount(); ++t)
    out << "3 " << m.triangles[3 * t] << ' ' << m.triangles[3 * t + 1] << ' ' << m.triangles[3 * t + 2] << '\n';
  return out.str();
}

// ---- what the tool wrote ---------------------------------------------------------------------

// One triangle corner of a written mesh.
struct Corner
{
  float p[3];
  float n[3];
  float st[2];
};

// The whole word has to be consumed: an empty word or trailing characters are reported as a
// failure. The check is not fatal, since the function returns a value and gtest's ASSERT macros
// need a void function; the caller goes on with what strtof gave.
float ParseFloat(const std::string& word)
{
  char* end = nullptr;
  const float value = std::strtof(word.c_str(), &end);
  EXPECT_TRUE(end != word.c_str() && *end == '\0') << "not a number: " << word;
  return value;
}

// The corners of every face of an OBJ file, three per triangle ("f v/vt/vn" faces).
std::vector<Corner> ReadObjCorners(const std::string& path)
{
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<float> v, vt, vn;
  std::vector<Corner> corners;
  std::string line;
  while (std::getline(in, line))
  {
    // Lines whose first word is not one of the four keys below, such as comments, material lines
    // or blank ones, fall through and are ignored.
    std::istringstream words(line);
    std::string key, a, b, c;
    words >> key;
    if (key == "v" || key == "vn")
    {
      words >> a >> b >> c;
      auto& target = key == "v" ? v : vn;
      target.insert(target.end(), {ParseFloat(a), ParseFloat(b), ParseFloat(c)});
    }
    else if (key == "vt")
    {
      words >> a >> b;
      // Only two numbers are taken; a third component on a vt line is ignored.
      vt.insert(vt.end(), {ParseFloat(a), ParseFloat(b)});
    }
    else if (key == "f")
    {
      std::string corner;
      int count = 0;
      while (words >> corner)
      {
        int iv = 0, it = 0, in = 0;
        // A corner without all three numbers fails here and leaves the unread indices at 0. The
        // lookups below then compute a negative offset, which at() turns into an exception instead
        // of a read outside the array. Vertex data must also come before the faces that use it.
        EXPECT_EQ(std::sscanf(corner.c_str(), "%d/%d/%d", &iv, &it, &in), 3) << "face corner " << corner;
        Corner k{};
        for (int i = 0; i < 3; ++i)
        {
          k.p[i] = v.at(3 * (iv - 1) + i);
          k.n[i] = vn.at(3 * (in - 1) + i);
        }
        k.st[0] = vt.at(2 * (it - 1));
        k.st[1] = vt.at(2 * (it - 1) + 1);
        corners.push_back(k);
        ++count;
      }
      // Callers find corner c of triangle t at 3 * t + c, so a single polygon of four corners
      // would shift the corners that follow it.
      EXPECT_EQ(count, 3) << "a face of " << count << " corners";
    }
  }
  return corners;
}

// The corners of a binary little-endian PLY file whose vertices hold float properties x y z nx ny
// nz s t (in any order) and whose faces are lists of uchar count and int indices.
std::vector<Corner> ReadPlyCorners(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::string line, element;
  std::vector<std::string> vertexProperties;
  long vertices = 0, faces = 0;
  bool binary = false;
  // getline also consumes the newline after end_header, which leaves the stream at the first byte
  // of the vertex data.
  while (std::getline(in, line) && line != "end_header")
  {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "format")
      binary = line.find("binary_little_endian") != std::string::npos;
    else if (key == "element")
    {
      long count = 0;
      words >> element >> count;
      (element == "vertex" ? vertices : faces) = count;
    }
    else if (key == "property" && element == "vertex")
    {
      std::string type, name;
      words >> type >> name;
      // The vertex block is read as one array of floats, so a property of another type would shift
      // the columns after it.
      EXPECT_EQ(type, "float") << name;
      vertexProperties.push_back(name);
    }
  }
  EXPECT_TRUE(binary) << "not a binary little-endian PLY";
  // A row is as long as the number of declared properties. Eight properties make 32 bytes per
  // vertex, and the bytes are taken as they are, which needs a little-endian host to match the
  // file.
  std::vector<float> values(vertices * vertexProperties.size());
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  const auto column = [&](const std::string& name) {
    for (std::size_t k = 0; k < vertexProperties.size(); ++k)
      if (vertexProperties[k] == name)
        return static_cast<int>(k);
    // A missing name is recorded as a failure and column 0 is used in its place, so that the
    // reader can carry on to its other checks.
    ADD_FAILURE() << "no vertex property " << name;
    return 0;
  };
  // Only x and nx are looked up. The loop below takes y, z and ny, nz from the two columns that
  // follow them, so the members of a triple must be stored next to each other in that order.
  const int x = column("x"), nx = column("nx"), s = column("s"), t = column("t");
  std::vector<Corner> corners;
  // A truncated file stops the loop through good() and is reported after it. Reading exactly up to
  // the last byte does not set the end-of-file flag, so a complete file leaves the stream good.
  for (long f = 0; f < faces && in.good(); ++f)
  {
    unsigned char count = 0;
    in.read(reinterpret_cast<char*>(&count), 1);
    EXPECT_EQ(count, 3);
    for (int c = 0; c < count; ++c)
    {
      std::int32_t index = 0;
      in.read(reinterpret_cast<char*>(&index), 4);
      // at() checks that the row begins inside the vertex data, so an index past the last vertex
      // throws.
      const float* row = &values.at(static_cast<std::size_t>(index) * vertexProperties.size());
      Corner k{};
      for (int i = 0; i < 3; ++i)
      {
        k.p[i] = row[x + i];
        k.n[i] = row[nx + i];
      }
      k.st[0] = row[s];
      k.st[1] = row[t];
      corners.push_back(k);
    }
  }
  EXPECT_TRUE(in.good()) << "the PLY data ends early";
  return corners;
}

struct Picture
{
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Rows are packed without padding, three bytes to a pixel. In a picture 200 wide, pixel (5, 2)
  // starts at byte 3 * (2 * 200 + 5) = 1215. The coordinates are not checked against the size.
  const unsigned char* At(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// The tool's PNG pictures read back, and the test's own written, with the project's picture
// reader and PNG writer.
bool DecodePng(const std::string& path, Picture& picture)
{
  try
  {
    const xelrma::Image image = xelrma::ReadImageFile(path);
    picture = Picture{image.width, image.height, image.rgb};
    return true;
  }
  catch (const std::runtime_error&)
  {
    return false;
  }
}

bool EncodePng(const std::string& path, const Picture& picture)
{
  const std::vector<unsigned char> bytes = xelrma::EncodePng(xelrma::Image{picture.width, picture.height, picture.rgb});
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// ---- what the library computes ---------------------------------------------------------------

using MappingSetup = std::function<void(XelRmaMappingOperator&)>;

// The vertex path on the whole mesh, as one call.
std::vector<float> LibraryVertexPath(XelMappingType type, const MappingSetup& setup, const TestMesh& m)
{
  CountingOperator mapping(type);
  setup(mapping);
  // The operator writes three floats per vertex, of which the tests compare the first two. The
  // array starts as NaN, so that an entry left unwritten does not look like a plausible
  // coordinate.
  std::vector<float> out(m.positions.size(), std::nanf(""));
  const int n = m.VertexCount();
  // A mesh without UVs passes a null pointer together with a count of 0.
  mapping.ComputeTextureCoordinates(m.positions.data(), n, m.normals.data(), n, m.uvs.empty() ? nullptr : m.uvs.data(),
                                    m.uvs.empty() ? 0 : n, out.data());
  return out;
}

// The vertex path on one vertex (for the types that map every vertex on its own).
std::vector<float> LibraryOneVertex(XelMappingType type, const MappingSetup& setup, const float* p, const float* n)
{
  // No UV channel is passed, so this helper does not suit the type that reads the file's UVs.
  CountingOperator mapping(type);
  setup(mapping);
  std::vector<float> out(3, std::nanf(""));
  mapping.ComputeTextureCoordinates(p, 1, n, 1, nullptr, 0, out.data());
  return out;
}

// The mesh path on one triangle of three corners.
std::vector<float> LibraryFaceSet(const MappingSetup& setup, const float positions[9], const float normals[9])
{
  // The cubic type is fixed here whatever --type the tool was given. The per-face test uses this
  // to show that the type plays no part in per-face results.
  CountingOperator mapping(CubicMapping);
  setup(mapping);
  std::vector<float> out(9, std::nanf(""));
  // The entries are offsets in floats, not vertex numbers: the third corner starts at element 6 of
  // the nine.
  const int entries[3] = {0, 3, 6};
  mapping.ComputeTextureCoordinates(positions, 3, normals, 3, entries, 1, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                    nullptr, 0, out.data());
  return out;
}

// The nine matrix values go row by row and the translation follows at the end, whereas --matrix
// puts the translation last in each row. The text "0 -1 0 0.5  1 0 0 -0.25  0 0 2 1" becomes
// Placement(0, -1, 0, 1, 0, 0, 0, 0, 2, 0.5, -0.25, 1).
XelMathTransformation Placement(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                                double a21, double a22, double t0 = 0, double t1 = 0, double t2 = 0)
{
  return XelMathTransformation(XelMath3x3Matrix(a00, a01, a02, a10, a11, a12, a20, a21, a22),
                               XelMathVector(t0, t1, t2));
}

// The written corners are the input's triangles, corner for corner, with the positions unchanged;
// their (s, t) is what `expected` holds for the corner's vertex.
void ExpectCornersMatch(const std::vector<Corner>& corners, const TestMesh& m, const std::vector<float>& expected)
{
  // The loop indexes the triangle list by corner, so a different count ends the helper here. A
  // fatal assertion leaves this function but not the test that called it.
  ASSERT_EQ(corners.size(), m.triangles.size());
  for (std::size_t k = 0; k < corners.size(); ++k)
  {
    // A vertex used by several triangles is checked at each of its corners. Its expected pair sits
    // at 3 * v and 3 * v + 1; the third value has no counterpart in the file.
    const int v = m.triangles[k];
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(SameFloat(corners[k].p[i], m.positions[3 * v + i])) << "corner " << k << " position " << i;
    EXPECT_TRUE(SameFloat(corners[k].st[0], expected[3 * v])) << "corner " << k << " (vertex " << v << ") s";
    EXPECT_TRUE(SameFloat(corners[k].st[1], expected[3 * v + 1])) << "corner " << k << " (vertex " << v << ") t";
  }
}

// One row of the parameter table: the options and the operator settings they stand for.
struct ParameterCase
{
  const char* what;
  XelMappingType type;
  // These are the mapping options alone; the test puts the file names and its common options in
  // front of them.
  std::vector<std::string> args;
  MappingSetup setup;
};

std::vector<ParameterCase> ParameterCases()
{
  // The setups below outlive this function inside the returned table, so those that use these
  // values capture them by copy.
  const double c30 = std::cos(Radians(30)), s30 = std::sin(Radians(30));
  const double c40 = std::cos(Radians(40)), s40 = std::sin(Radians(40));
  const double c25 = std::cos(Radians(25)), s25 = std::sin(Radians(25));
  return {
    {"the defaults: cubic, identity placement", CubicMapping, {}, [](XelRmaMappingOperator&) {}},
    {"planar with every texture placement option",
     PlanarMapping,
     {"--type", "planar", "--flip-s", "--flip-t", "--scale-s", "0.5", "--scale-t", "4", "--translate-s", "0.25",
      "--translate-t", "-2", "--rotation", "30"},
     [](XelRmaMappingOperator& m) {
       // Angles are degrees on the command line but float radians in the operator. The conversion
       // runs in double and is rounded to float once at the end; another order of rounding could
       // change the last bit and break the exact comparison.
       m.SetFlipS(1);
       m.SetFlipT(1);
       m.SetScaleS(0.5f);
       m.SetScaleT(4.0f);
       m.SetTranslationS(0.25f);
       m.SetTranslationT(-2.0f);
       m.SetRotation(static_cast<float>(Radians(30)));
     }},
    {"planar with normal use: vertices facing +z get 65535",
     PlanarMapping,
     {"--type", "planar", "--use-normal"},
     [](XelRmaMappingOperator& m) { m.SetUseNormal(1); }},
    {"spherical under a raw matrix, translation last in each row",
     SphericalMapping,
     {"--type", "spherical", "--no-fix-seams", "--matrix", "0 -1 0 0.5  1 0 0 -0.25  0 0 2 1"},
     [](XelRmaMappingOperator& m) { m.SetMatrix(Placement(0, -1, 0, 1, 0, 0, 0, 0, 2, 0.5, -0.25, 1)); }},
    {"cylindrical under translate * turn about z * scale",
     CylindricalMapping,
     {"--type", "cylindrical", "--no-fix-seams", "--rotate-gizmo", "0", "0", "30", "--gizmo-scale", "2", "--translate",
      "0.5", "-0.25", "1"},
     [=](XelRmaMappingOperator& m) {
       // The scale applies first, so it multiplies the whole linear part: with 30 degrees and
       // scale 2 the first row starts with about 1.732 and -1. The translation applies last and
       // stays unscaled.
       m.SetMatrix(Placement(c30 * 2, -s30 * 2, 0, s30 * 2, c30 * 2, 0, 0, 0, 2, 0.5, -0.25, 1));
     }},
    {"cubic under a turn about x",
     CubicMapping,
     {"--rotate-gizmo", "40", "0", "0"},
     [=](XelRmaMappingOperator& m) { m.SetMatrix(Placement(1, 0, 0, 0, c40, -s40, 0, s40, c40)); }},
    {"open cylindrical under a turn about y",
     OpenCylindricalMapping,
     {"--type", "open-cylindrical", "--no-fix-seams", "--rotate-gizmo", "0", "25", "0"},
     [=](XelRmaMappingOperator& m) { m.SetMatrix(Placement(c25, 0, s25, 0, 1, 0, -s25, 0, c25)); }},
    {"normal projection with a size",
     NormalProjectionMapping,
     {"--type", "normal", "--size", "0.5"},
     [](XelRmaMappingOperator& m) { m.SetSize(0.5f); }},
    {"adaptive with sectors and a size",
     AdaptiveMapping,
     {"--type", "adaptive", "--adaptive-coeff", "3", "--size", "2"},
     [](XelRmaMappingOperator& m) {
       m.SetAdaptiveCoeff(3);
       m.SetSize(2.0f);
     }},
    {"signed planar", SignedPlanarMapping, {"--type", "signed-planar"}, [](XelRmaMappingOperator&) {}},
    // The uv type's translations are offset by 0.5, so that the defaults pass the channel through.
    {"the file's UVs through the placement",
     ExplicitUVMapping,
     {"--type", "uv", "--scale-s", "2", "--translate-t", "0.5"},
     [](XelRmaMappingOperator& m) {
       // The offset of 0.5 is added to both axes. No --translate-s is given, so s goes from 0 to
       // 0.5, while --translate-t 0.5 becomes 1.
       m.SetScaleS(2.0f);
       m.SetTranslationS(0.5f);
       m.SetTranslationT(1.0f);
     }},
  };
}

TEST_F(XelMapTool, WrittenCoordinatesEqualTheLibrarysForEveryParameter)
{
  const TestMesh mesh = Patch();
  Write("patch.obj", ObjText(mesh, true, true));
  Write("patch.ply", PlyText(mesh, true, true));
  for (const ParameterCase& row : ParameterCases())
  {
    SCOPED_TRACE(row.what);
    // One expected array serves both formats, because the OBJ and the PLY hold the same vertices
    // in the same order.
    const std::vector<float> expected = LibraryVertexPath(row.type, row.setup, mesh);
    // The raw placement and the library's own per-vertex side rule: the operator's parameters as given.
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"patch.obj", "-o", "from-obj.obj", "--fit", "off", "--sides", "vertex"});
    RunOk(args);
    ExpectCornersMatch(ReadObjCorners(Path("from-obj.obj")), mesh, expected);

    // The list is built again from the row, since the one above already carries the OBJ names.
    args = row.args;
    args.insert(args.begin(), {"patch.ply", "-o", "from-ply.ply", "--fit", "off", "--sides", "vertex"});
    RunOk(args);
    ExpectCornersMatch(ReadPlyCorners(Path("from-ply.ply")), mesh, expected);
  }
}

TEST_F(XelMapTool, MeshesWithoutNormalsGetSmoothNormalsBeforeMapping)
{
  const TestMesh mesh = Patch();
  Write("bare.obj", ObjText(mesh, false, false));
  Write("bare.ply", PlyText(mesh, false, false));
  for (const char* input : {"bare.obj", "bare.ply"})
  {
    SCOPED_TRACE(input);
    // The cylinder reads every normal: compare with the library given the normals that were written.
    RunOk({input, "-o", "out.obj", "--type", "cylindrical", "--no-fix-seams", "--scale-t", "0.5", "--fit", "off",
           "--sides", "vertex"});
    const std::vector<Corner> corners = ReadObjCorners(Path("out.obj"));
    ASSERT_EQ(corners.size(), mesh.triangles.size());
    // This copy keeps the positions and triangles, while its normals are replaced by the ones the
    // tool wrote, gathered per vertex.
    TestMesh withNormals = mesh;
    for (std::size_t k = 0; k < corners.size(); ++k)
    {
      const float* n = corners[k].n;
      // Smooth: unit length, facing the side the faces face, and one normal per vertex.
      EXPECT_NEAR(std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]), 1.0, 1e-5);
      for (int i = 0; i < 3; ++i)
        withNormals.normals[3 * mesh.triangles[k] + i] = n[i];
    }
    // A shared vertex was stored once per corner above, with the last one staying. Vertex 0 is in
    // all four triangles, so comparing its four written normals with the stored one shows that
    // they are the same.
    for (std::size_t k = 0; k < corners.size(); ++k)
      for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(SameFloat(corners[k].n[i], withNormals.normals[3 * mesh.triangles[k] + i])) << "corner " << k;
    // The tool mapped with these normals before writing them, so the coordinates match bit for bit
    // only if the written normals read back as exactly the values that were used.
    ExpectCornersMatch(corners, mesh,
                       LibraryVertexPath(
                         CylindricalMapping, [](XelRmaMappingOperator& m) { m.SetScaleT(0.5f); }, withNormals));
  }
}

TEST_F(XelMapTool, PerFaceEqualsTheMeshPathOfEachTriangle)
{
  const TestMesh mesh = Patch();
  Write("patch.obj", ObjText(mesh, true, false));
  const double c60 = std::cos(Radians(60)), s60 = std::sin(Radians(60));
  const struct
  {
    const char* what;
    std::vector<std::string> args;
    MappingSetup setup;
  } rows[] = {
    {"defaults", {}, [](XelRmaMappingOperator&) {}},
    {"size, rotation, scale and translation; the flips play no part",
     {"--size", "0.5", "--rotation", "45", "--scale-t", "2", "--translate-s", "1", "--flip-s"},
     [](XelRmaMappingOperator& m) {
       // --flip-s is in the options but not in this setup: the expected values are computed
       // without a flip, which is how the test shows that the flips have no effect here.
       m.SetSize(0.5f);
       m.SetRotation(static_cast<float>(Radians(45)));
       m.SetScaleT(2.0f);
       m.SetTranslationS(1.0f);
     }},
    {"the gizmo's turn orients the frames, its translation does nothing",
     {"--rotate-gizmo", "0", "0", "60", "--translate", "3", "-2", "7", "--type", "spherical"},
     [=](XelRmaMappingOperator& m) { m.SetMatrix(Placement(c60, -s60, 0, s60, c60, 0, 0, 0, 1, 3, -2, 7)); }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"patch.obj", "-o", "faces.obj", "--per-face", "--fit", "off"});
    RunOk(args);
    const std::vector<Corner> corners = ReadObjCorners(Path("faces.obj"));
    ASSERT_EQ(corners.size(), mesh.triangles.size());
    for (int t = 0; t < mesh.TriangleCount(); ++t)
    {
      // The corners are copied out so that the triangle stands alone, sharing no vertex with its
      // neighbours. Triangle 1, with vertices 0, 2 and 3, takes the positions that start at 0, 6
      // and 9.
      float positions[9], normals[9];
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
        {
          positions[3 * c + i] = mesh.positions[3 * mesh.triangles[3 * t + c] + i];
          normals[3 * c + i] = mesh.normals[3 * mesh.triangles[3 * t + c] + i];
        }
      const std::vector<float> expected = LibraryFaceSet(row.setup, positions, normals);
      for (int c = 0; c < 3; ++c)
      {
        const Corner& k = corners[3 * t + c];
        EXPECT_TRUE(SameFloat(k.st[0], expected[3 * c])) << "triangle " << t << " corner " << c << " s";
        EXPECT_TRUE(SameFloat(k.st[1], expected[3 * c + 1])) << "triangle " << t << " corner " << c << " t";
      }
    }
  }
}

// The cube side that a normal selects, as the cubic type tests it: 0 x, 1 y, 2 z.
int CubeSide(const float* n)
{
  // Ties matter: x wins over y and z, and y wins over z. The normal (1, 1, 1) gives 0 and (0, 1,
  // 1) gives 1.
  const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  if (ay <= ax && az <= ax)
    return 0;
  return ay >= az ? 1 : 2;
}

TEST_F(XelMapTool, FlatGivesTheCornersOfEveryTriangleTheSameCubeSide)
{
  const TestMesh box = Box();
  Write("box.obj", ObjText(box, true, false));

  // Without --flat, the leaning corner normals split some faces between cube sides.
  bool split = false;
  // The first triangle already splits: its corners 0, 2 and 3 have normals that lean towards x, z
  // and x.
  for (int t = 0; t < box.TriangleCount(); ++t)
  {
    const int side = CubeSide(&box.normals[3 * box.triangles[3 * t]]);
    for (int c = 1; c < 3; ++c)
      split = split || CubeSide(&box.normals[3 * box.triangles[3 * t + c]]) != side;
  }
  // If the corners of each face agreed without --flat, the comparison below could pass even when
  // the option did nothing.
  ASSERT_TRUE(split) << "the fixture must have faces whose corners pick different sides";

  RunOk({"box.obj", "-o", "flat.obj", "--flat", "--fit", "off"});
  const std::vector<Corner> corners = ReadObjCorners(Path("flat.obj"));
  ASSERT_EQ(corners.size(), box.triangles.size());
  for (int t = 0; t < box.TriangleCount(); ++t)
  {
    // The face's own normal, from its corners: every corner maps as on that one side.
    const float* a = &box.positions[3 * box.triangles[3 * t]];
    const float* b = &box.positions[3 * box.triangles[3 * t + 1]];
    const float* c = &box.positions[3 * box.triangles[3 * t + 2]];
    // The cross product of the two edges points outwards for this winding. For triangle 0, e1 =
    // (0, 1.5, 0) and e2 = (1, 1.5, 0) give (0, 0, -1.5). It is passed on without being
    // normalised, since the side is chosen by comparing the components with each other.
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int k = 0; k < 3; ++k)
    {
      const Corner& corner = corners[3 * t + k];
      const std::vector<float> expected = LibraryOneVertex(
        CubicMapping, [](XelRmaMappingOperator&) {}, corner.p, n);
      EXPECT_TRUE(SameFloat(corner.st[0], expected[0])) << "triangle " << t << " corner " << k;
      EXPECT_TRUE(SameFloat(corner.st[1], expected[1])) << "triangle " << t << " corner " << k;
      // The written normals must select the face's side too, not just the coordinates.
      EXPECT_EQ(CubeSide(corner.n), CubeSide(n)) << "triangle " << t << " corner " << k << " normal";
    }
  }
}

// The texture placement a seam run uses: a flip of s, a rotation and the two scales.
struct SeamPlacement
{
  // These options and the numbers below state the same placement twice: the tool receives the
  // options, while Apply and the survey use the numbers. Change them together.
  std::vector<std::string> args;
  bool flipS;
  double degrees, scaleS, scaleT;

  void Apply(XelRmaMappingOperator& m) const
  {
    m.SetFlipS(flipS ? 1 : 0);
    m.SetRotation(static_cast<float>(Radians(degrees)));
    m.SetScaleS(static_cast<float>(scaleS));
    m.SetScaleT(static_cast<float>(scaleT));
  }
};

// Per triangle of the sample, the spread of the raw s (the written pair turned back and scaled
// back) against half a turn's arc at the triangle's largest radius; every corner against the
// library's coordinates, or those moved by one full turn.
struct SeamSurvey
{
  int across = 0;   // triangles whose s spans more than half a turn
  int shifted = 0;  // corners moved by a full turn
};

// Works on the output alone, corner by corner, by asking the library for the same position and
// normal. The placement must be the one the tool ran with, or the raw s comes out wrong and
// corners count as shifted.
SeamSurvey SurveySeam(const std::vector<Corner>& corners, XelMappingType type, const SeamPlacement& placement)
{
  // The angle is rounded to float first, so that the cosine is taken of the same value that Apply
  // gives to SetRotation.
  const double cosine = static_cast<float>(std::cos(double(static_cast<float>(Radians(placement.degrees)))));
  const double sine = static_cast<float>(std::sin(double(static_cast<float>(Radians(placement.degrees)))));
  // A flip is its own inverse, so one sign serves both to undo the placement and to apply it
  // again.
  const double sign = placement.flipS ? -1.0 : 1.0;
  SeamSurvey survey;
  for (std::size_t t = 0; 3 * t < corners.size(); ++t)
  {
    double low = INFINITY, high = -INFINITY, radius = 0.0;
    bool cap = false;
    for (int c = 0; c < 3; ++c)
    {
      const Corner& k = corners[3 * t + c];
      // The cylinder's caps are planar: their s meets the side's nowhere, seam or not.
      const float ax = std::fabs(k.n[0]), ay = std::fabs(k.n[1]), az = std::fabs(k.n[2]);
      // A corner whose normal has z as its largest component, ties included, marks the whole
      // triangle as a cap. That takes the triangle out of the across count, but its corners are
      // still compared with the library. The open cylinder has no such exception.
      cap = cap || (type == CylindricalMapping && ax <= az && ay <= az);
      const double x = k.p[0], y = k.p[1], z = k.p[2];
      // Raw s is an arc length, so a full turn depends on the radius: the distance from the origin
      // for the sphere, and from the z axis for both cylinders.
      const double own = type == SphericalMapping ? std::sqrt(x * x + y * y + z * z) : std::sqrt(x * x + y * y);
      radius = std::max(radius, own);
      // Undo the placement (offsets 0.5, scales, rotation, flip) to get the raw s back.
      const double ps = (k.st[0] - 0.5) * placement.scaleS, pt = (k.st[1] - 0.5) * placement.scaleT;
      // Projecting the unscaled pair on the rotated s axis removes the rotation, and the sign
      // removes the flip. What is left can be compared with a length along the circumference.
      const double raw = sign * (cosine * ps + sine * pt);
      low = std::min(low, raw);
      high = std::max(high, raw);

      const std::vector<float> library = LibraryOneVertex(
        type, [&](XelRmaMappingOperator& m) { placement.Apply(m); }, k.p, k.n);
      // An exact match means that the seam fix did not touch this corner. Anything else has to be
      // a move by one whole turn.
      if (SameFloat(k.st[0], library[0]) && SameFloat(k.st[1], library[1]))
        continue;
      // A copy across the seam: raw s moved by the full turn of its own radius, then placed.
      const double turn = sign * 2.0 * kPi * own;
      // The turn goes through the placement like s itself. With flip, 70 degrees and scales 2 and
      // 0.5, a corner at radius 1 moves by 0.342 * -6.283 / 2 = -1.07 in s and by 0.940 * -6.283 /
      // 0.5 = -11.8 in t. Only a forward turn in raw s is accepted.
      EXPECT_NEAR(k.st[0], library[0] + cosine * turn / placement.scaleS, 1e-5) << "triangle " << t << " corner " << c;
      EXPECT_NEAR(k.st[1], library[1] + sine * turn / placement.scaleT, 1e-5) << "triangle " << t << " corner " << c;
      ++survey.shifted;
    }
    // Half a turn at the triangle's largest radius is the limit. At radius 0.5 that is about
    // 1.571, so a spread of 3.0 counts as across; the small margin absorbs float rounding.
    if (!cap && high - low > kPi * radius + 1e-4)
      ++survey.across;
  }
  return survey;
}

TEST_F(XelMapTool, SeamFixLeavesNoTriangleAcrossTheWholeTextureOnTheSample)
{
  const SeamPlacement placements[] = {
    {{}, false, 0.0, 1.0, 1.0},
    // The full turn follows the flip, the rotation (here mostly into t) and the scales.
    {{"--flip-s", "--rotation", "70", "--scale-s", "2", "--scale-t", "0.5"}, true, 70.0, 2.0, 0.5},
  };
  for (const XelMappingType type : {SphericalMapping, CylindricalMapping, OpenCylindricalMapping})
    for (const SeamPlacement& placement : placements)
    {
      const std::string name = type == SphericalMapping
                                 ? "spherical"
                                 : (type == CylindricalMapping ? "cylindrical" : "open-cylindrical");
      SCOPED_TRACE(name + (placement.args.empty() ? "" : " " + placement.args[1]));
      std::vector<std::string> args = placement.args;
      // No input file is named here, so the tool maps its built-in sample.
      args.insert(args.begin(),
                  {"-o", "plain.obj", "--type", name, "--no-fix-seams", "--fit", "off", "--sides", "vertex"});
      RunOk(args);
      const SeamSurvey plain = SurveySeam(ReadObjCorners(Path("plain.obj")), type, placement);
      // The run without the fix is the baseline: it has to show triangles across the wrap and no
      // moved corner, or the zero expected of the fixed run would prove nothing.
      EXPECT_GT(plain.across, 0) << "the sample must cross the wrap";
      EXPECT_EQ(plain.shifted, 0);

      args = placement.args;
      args.insert(args.begin(),
                  {"-o", "fixed.obj", "--type", name, "--fit", "off", "--sides", "vertex"});  // on by default
      RunOk(args);
      const SeamSurvey fixed = SurveySeam(ReadObjCorners(Path("fixed.obj")), type, placement);
      EXPECT_EQ(fixed.across, 0);
      // Having no triangle across is not enough; some corners must really have been moved by a
      // turn.
      EXPECT_GT(fixed.shifted, 0);
    }
}

TEST_F(XelMapTool, OtherFormatsAndTheSummary)
{
  // The summary below must report this mesh's 6 vertices and 4 triangles.
  Write("patch.obj", ObjText(Patch(), true, false));
  // Without -o nothing is written, only the summary line with the counts.
  const std::set<std::string> before = Files();
  const RunResult summary = Run({"patch.obj", "--type", "planar"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("6 vertices, 4 triangles"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("s in ["), std::string::npos) << summary.out;
  // Run deletes its two capture files before it returns, so they do not disturb this comparison.
  EXPECT_EQ(Files(), before);

  // glTF binary and text forms: written whole, under the names asked for.
  RunOk({"patch.obj", "-o", "patch.glb"});
  // A binary glTF file starts with the four ASCII bytes "glTF".
  std::ifstream glb(Path("patch.glb"), std::ios::binary);
  char magic[4] = {};
  glb.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "glTF");
  RunOk({"patch.obj", "-o", "patch.gltf"});
  EXPECT_TRUE(fs::exists(Path("patch.gltf")));
  // The text form keeps its vertex data in a second file with the same stem.
  EXPECT_TRUE(fs::exists(Path("patch.bin")));
  for (const std::string& name : Files())
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "a staging file is left: " << name;
}

// The preview shows a model's own textures by default: the material's JPEG beside an OBJ is what
// the mesh shows; --pattern replaces it; a texture it cannot show leaves the pattern and one line.
TEST_F(XelMapTool, PreviewShowsTheMaterialsOwnTexture)
{
  fs::create_directories(Path("model"));
  fs::create_directories(Path("elsewhere"));
  // An 8 x 8 JPEG of (230, 20, 20), a committed fixture.
  for (const char* copy : {"model/red.jpg", "elsewhere/red.jpg"})
    fs::copy_file(std::string(XELRMA_TEST_DATA) + "/red.jpg", Path(copy));
  Write("model/broken.jpg", "\xff\xd8 not the rest of a JPEG");
  const std::string obj = ObjText(Patch(), true, false);
  // {what the row shows, the texture the material names, extra options, red drawn, words of the note}
  struct Row
  {
    const char* what;
    const char* texture;
    std::vector<std::string> extra;
    bool red;
    const char* words;
  };
  const Row rows[] = {
    {"the material's JPEG", "red.jpg", {}, true, "1 of 1 mesh shows its material's texture"},
    {"--pattern shows the pattern", "red.jpg", {"--pattern", "checker"}, false, ""},
    {"a texture outside the model's folder is not read", "../elsewhere/red.jpg", {}, false, "not read: texture"},
    {"a texture that is no picture", "broken.jpg", {}, false, "texture broken.jpg is not decoded"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    Write("model/patch.obj", "mtllib patch.mtl\nusemtl m\n" + obj);
    Write("model/patch.mtl", std::string("newmtl m\nKd 1 1 1\nmap_Kd ") + row.texture + "\n");
    std::vector<std::string> args = {"model/patch.obj", "--preview", "own.png", "--preview-size", "96x64"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const RunResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE((run.out + run.err).find(row.words), std::string::npos) << run.out << run.err;
    Picture picture;
    ASSERT_TRUE(DecodePng(Path("own.png"), picture));
    int drawn = 0, reddish = 0;
    const unsigned char* background = picture.At(0, 0);
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width / 2; ++x)
      {
        const unsigned char* p = picture.At(x, y);
        drawn += std::memcmp(p, background, 3) != 0;
        reddish += p[0] > 2 * p[1] + 20 && p[0] > 2 * p[2] + 20;
      }
    ASSERT_GT(drawn, 100);
    EXPECT_EQ(reddish > drawn / 2, row.red) << reddish << " of " << drawn;
  }
}

TEST_F(XelMapTool, PreviewSeamsOfAMeshCutEverywhereAreLeftOutUnlessAskedFor)
{
  // Per face every edge of the torus is a seam: auto draws the same picture as off, and says so.
  // {what the row shows, --preview-seams value, the picture as off's, the note printed}
  struct Row
  {
    const char* what;
    const char* seams;
    bool asOff;
    bool note;
  };
  const Row rows[] = {
    {"auto leaves them out and says so", "auto", true, true},
    {"on draws them", "on", false, false},
    {"off draws none", "off", true, false},
  };
  Picture off;
  for (const Row& row : {rows[2], rows[0], rows[1]})
  {
    SCOPED_TRACE(row.what);
    const std::string file = std::string("seams-") + row.seams + ".png";
    const RunResult run = Run(
      {"--per-face", "--preview", file, "--preview-size", "160x80", "--preview-seams", row.seams});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("seams of 1 mesh left out") != std::string::npos, row.note) << run.out;
    Picture picture;
    ASSERT_TRUE(DecodePng(Path(file), picture));
    if (std::string(row.seams) == "off")
      off = picture;
    else
      EXPECT_EQ(picture.rgb == off.rgb, row.asOff);
  }
  // A mesh cut once (the torus, spherical) keeps its seams under auto.
  RunOk({"--type", "spherical", "--preview", "auto.png", "--preview-size", "160x80"});
  RunOk({"--type", "spherical", "--preview", "none.png", "--preview-size", "160x80", "--preview-seams", "off"});
  Picture drawn, none;
  ASSERT_TRUE(DecodePng(Path("auto.png"), drawn));
  ASSERT_TRUE(DecodePng(Path("none.png"), none));
  EXPECT_NE(drawn.rgb, none.rgb);
  const RunResult bad = Run({"--preview", "p.png", "--preview-seams", "some"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--preview-seams"), std::string::npos) << bad.err;
}

TEST_F(XelMapTool, PreviewDecodesAtTheRequestedSizeWithTheMeshDrawn)
{
  // A texture of one colour: the rendered mesh must show it.
  Picture red{8, 8, std::vector<unsigned char>(8 * 8 * 3)};
  for (std::size_t k = 0; k < red.rgb.size(); k += 3)
    red.rgb[k] = 230, red.rgb[k + 1] = 20, red.rgb[k + 2] = 20;
  ASSERT_TRUE(EncodePng(Path("red.png"), red));
  // The same in the other formats the preview reads (the JPEG a committed fixture).
  for (const auto format : {xelrma_test::PictureFormat::Tga, xelrma_test::PictureFormat::Bmp})
  {
    const std::vector<unsigned char> bytes = xelrma_test::EncodePicture(format, 8, 8, 3, red.rgb.data());
    Write(std::string("red.") + xelrma_test::Extension(format), std::string(bytes.begin(), bytes.end()));
  }
  fs::copy_file(std::string(XELRMA_TEST_DATA) + "/red.jpg", Path("red.jpg"));
  Write("patch.obj", ObjText(Patch(), true, false));

  const struct
  {
    std::vector<std::string> args;
    int width, height;
    bool red;
  } rows[] = {
    {{"--preview", "sample.png", "--preview-size", "200x100"}, 200, 100, false},
    {{"patch.obj", "--preview", "patch.png", "--preview-size", "96x64", "--texture", "red.png"}, 96, 64, true},
    {{"patch.obj", "--preview", "jpeg.png", "--preview-size", "96x64", "--texture", "red.jpg"}, 96, 64, true},
    {{"patch.obj", "--preview", "tga.png", "--preview-size", "96x64", "--texture", "red.tga"}, 96, 64, true},
    {{"patch.obj", "--preview", "bmp.png", "--preview-size", "96x64", "--texture", "red.bmp"}, 96, 64, true},
    {{"--preview", "grid.png", "--pattern", "uv-grid", "--type", "spherical"}, 640, 320, false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.args.back());
    RunOk(row.args);
    Picture picture;
    const std::string file = row.args[std::find(row.args.begin(), row.args.end(), "--preview") - row.args.begin() + 1];
    ASSERT_TRUE(DecodePng(Path(file), picture));
    EXPECT_EQ(picture.width, row.width);
    EXPECT_EQ(picture.height, row.height);
    // Each half against its own corner pixel, the background: the mesh, and its layout, cover some.
    for (const int half : {0, 1})
    {
      const int x0 = half * picture.width / 2, x1 = x0 + picture.width / 2;
      const unsigned char* background = picture.At(x0, 0);
      int drawn = 0, reddish = 0;
      for (int y = 0; y < picture.height; ++y)
        for (int x = x0; x < x1; ++x)
        {
          const unsigned char* p = picture.At(x, y);
          if (std::memcmp(p, background, 3) != 0)
            ++drawn;
          if (p[0] > 2 * p[1] + 20 && p[0] > 2 * p[2] + 20)
            ++reddish;
        }
      const int pixels = (x1 - x0) * picture.height;
      EXPECT_GT(drawn, pixels / 50) << "half " << half;
      if (row.red)
      {
        EXPECT_GT(reddish, drawn / 2) << "half " << half << ": the given texture is not what is drawn";
      }
    }
  }
}

TEST_F(XelMapTool, BadInputEndsWithOneClearLineAndWritesNothing)
{
  Write("patch.obj", ObjText(Patch(), true, false));
  Write("noise.xyz", "this is no mesh format\n");
  Write("empty.stl", "solid nothing\nendsolid nothing\n");
  Write("outside.ply",
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n");
  Write("huge-face.ply",
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list int int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
        "100000 0 1 2\n");
  Write("fake.png", "not a picture");
  Write("nan.obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  Write("far.obj", "v 3e38 -3e38 1\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  Write("empty.obj", "");
  Write("blank.ply", "\n  \n");
  fs::create_directory(Path("folder.obj"));
  const std::set<std::string> before = Files();

  const struct
  {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // a part of the one error line
    int status;           // 1: a file cannot be read or written; 2: the command line is wrong
  } rows[] = {
    {"missing file", {"missing.obj", "-o", "out.obj"}, "missing.obj: cannot open: No such file", 1},
    {"a folder, not a file", {"folder.obj", "-o", "out.obj"}, "folder.obj: cannot open", 1},
    {"a format no importer knows", {"noise.xyz", "-o", "out.obj"}, "noise.xyz: No suitable reader", 1},
    {"a mesh without vertices", {"empty.stl", "-o", "out.obj"}, "contains no vertices", 1},
    {"a face naming a vertex outside the file", {"outside.ply", "-o", "out.obj"}, "outside.ply: Validation failed", 1},
    {"a face of an absurd vertex count", {"huge-face.ply", "-o", "out.obj"}, "huge-face.ply: Validation failed", 1},
    {"a position that is not a number",
     {"nan.obj", "-o", "out.obj"},
     "nan.obj: vertex 0 of mesh 0 'defaultobject' has a position that is not finite",
     1},
    {"positions too far for the mapping",
     {"far.obj", "-o", "out.obj", "--type", "spherical", "--fit", "off"},
     "beyond the float range",
     1},
    {"unknown type name", {"patch.obj", "-o", "out.obj", "--type", "sideways"}, "--type: 'sideways' is not one of", 2},
    {"a mistyped option", {"patch.obj", "-o", "out.obj", "--tpye", "cubic"}, "did you mean --type?", 2},
    {"a type in capitals", {"patch.obj", "-o", "out.obj", "--type", "Cubic"}, "did you mean cubic?", 2},
    {"a type cut short", {"patch.obj", "-o", "out.obj", "--type", "sphere"}, "did you mean spherical?", 2},
    {"an axis in capitals", {"patch.obj", "-o", "out.obj", "--axis", "Y"}, "did you mean y?", 2},
    {"a fit mistyped", {"patch.obj", "-o", "out.obj", "--fit", "strech"}, "did you mean stretch?", 2},
    {"a flag with its opposite", {"patch.obj", "-o", "out.obj", "--fix-seams", "--no-fix-seams"}, "exclude", 2},
    {"a second input", {"patch.obj", "other.obj", "-o", "out.obj"}, "-o names the output of one input", 2},
    {"an empty file", {"empty.obj", "-o", "out.obj"}, "empty.obj: the file is empty", 1},
    {"a file of blank lines", {"blank.ply", "-o", "out.obj"}, "blank.ply: the file is empty", 1},
    {"matrix of 11 numbers",
     {"patch.obj", "-o", "out.obj", "--matrix", "1 0 0 0 0 1 0 0 0 0 1"},
     "expected 12 numbers",
     2},
    {"matrix with a word",
     {"patch.obj", "-o", "out.obj", "--matrix", "1 0 0 0 0 one 0 0 0 0 1 0"},
     "'one' is not a finite number",
     2},
    {"singular matrix", {"patch.obj", "-o", "out.obj", "--matrix", "1 0 0 0 0 0 0 0 0 0 1 0"}, "singular", 2},
    {"zero gizmo scale", {"patch.obj", "-o", "out.obj", "--gizmo-scale", "0"}, "--gizmo-scale", 2},
    {"non-numeric scale", {"patch.obj", "-o", "out.obj", "--scale-s", "wide"}, "--scale-s", 2},
    {"zero scale", {"patch.obj", "-o", "out.obj", "--scale-t", "0"}, "--scale-t", 2},
    {"scale that is 0 as a float", {"patch.obj", "-o", "out.obj", "--scale-s", "1e-50"}, "--scale-s", 2},
    {"rotation beyond the float range", {"patch.obj", "-o", "out.obj", "--rotation", "1e999"}, "not a finite number", 2},
    {"infinite translation", {"patch.obj", "-o", "out.obj", "--translate", "0", "inf", "0"}, "not a finite number", 2},
    {"adaptive coefficient out of range",
     {"patch.obj", "-o", "out.obj", "--adaptive-coeff", "1000"},
     "--adaptive-coeff",
     2},
    {"non-integer coefficient", {"patch.obj", "-o", "out.obj", "--adaptive-coeff", "2.5"}, "--adaptive-coeff", 2},
    {"preview too small", {"patch.obj", "--preview", "p.png", "--preview-size", "8x8"}, "--preview-size", 2},
    {"texture that is no PNG", {"patch.obj", "--preview", "p.png", "--texture", "fake.png"}, "fake.png: ", 1},
    {"output folder that does not exist", {"patch.obj", "-o", "nowhere/out.obj"}, "nowhere/out.obj: cannot write", 1},
    {"preview folder that does not exist",
     {"patch.obj", "-o", "out.obj", "--preview", "nowhere/p.png"},
     "nowhere/p.png: cannot write",
     1},
    {"preview that is no PNG name",
     {"patch.obj", "-o", "out.obj", "--preview", "p.jpg"},
     "p.jpg: --preview writes PNG",
     2},
    {"a mesh name that names no mesh", {"patch.obj", "-o", "out.obj", "--mesh", "wheel"}, "no mesh is named 'wheel'", 2},
    {"a channel beyond the count", {"patch.obj", "-o", "out.obj", "--uv-channel", "2"}, "--uv-channel: 2 is beyond", 2},
    {"an import timeout of 0", {"patch.obj", "-o", "out.obj", "--import-timeout", "0"}, "--import-timeout", 2},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    const RunResult result = Run(row.args);
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.err.rfind("xelmap: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(Files(), before) << "something was written";
  }
}

TEST_F(XelMapTool, AnImporterThatAbortsEndsInAnErrorWithoutCoreFile)
{
  Write("patch.obj", ObjText(Patch(), true, false));
  const std::set<std::string> before = Files();
  const RunResult result = Run({"patch.obj", "-o", "out.obj"}, {"XELMAP_TEST_IMPORT_FAULT=abort"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("xelmap: patch.obj: the importer crashed"), std::string::npos) << result.err;
  EXPECT_EQ(Files(), before) << "an output or a core file was written";
}
// A grid of `side` x `side` vertices in the plane z = 0.25 x y, two triangles per cell.
TestMesh Grid(int side)
{
  TestMesh m;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
    {
      const float x = static_cast<float>(i) / 64, y = static_cast<float>(j) / 64;
      m.positions.insert(m.positions.end(), {x, y, 0.25f * x * y});
    }
  for (int i = 0; i + 1 < side; ++i)
    for (int j = 0; j + 1 < side; ++j)
    {
      const int a = i * side + j, b = a + side;
      m.triangles.insert(m.triangles.end(), {a, b, b + 1, a, b + 1, a + 1});
    }
  return m;
}

// Helper threads that cannot start (a limit on processes) leave their chunks to the threads that
// did: the output is the one-thread run's. Memory that runs out on a helper ends in one line and
// status 1, nothing written.
TEST_F(XelMapTool, ThreadsThatCannotStartOrRunOutOfMemory)
{
  Write("grid.obj", ObjText(Grid(200), false, false));  // 79202 triangles: several chunks of corners
  RunOk({"grid.obj", "-o", "one.obj", "--threads", "1"});
  // The file's text less its mtllib line, which names the output.
  const auto read = [this](const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t line = text.find("mtllib ");
    return line == std::string::npos ? text : text.erase(line, text.find('\n', line) - line);
  };
  for (const char* fault : {"start=0", "start=1"})
  {
    SCOPED_TRACE(fault);
    const RunResult result = Run({"grid.obj", "-o", "many.obj", "--threads", "4"},
                                 {std::string("XELRMA_TEST_FANOUT_FAULT=") + fault});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read("many.obj") == read("one.obj"));  // not EXPECT_EQ: no diff of 4 MB
  }
  const std::set<std::string> before = Files();
  const RunResult result = Run({"grid.obj", "-o", "out.obj", "--threads", "4"}, {"XELRMA_TEST_FANOUT_FAULT=alloc"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "xelmap: grid.obj: out of memory while mapping (nothing was written)\n");
  EXPECT_EQ(Files(), before) << "something was written";
}
}  // namespace
