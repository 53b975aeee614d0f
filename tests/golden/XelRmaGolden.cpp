// The golden digests: every mapping type, every placement parameter, the projection frames, both
// sector-table builders and the mesh path, run over one fixed set of inputs rich in special values
// (signed zeros, subnormals, huge and infinite values, NaN, points on the seam and on the axis,
// normals on cap and cube ties and on sector boundaries). Each case group prints one line,
//   <group> <number of values> <64-bit FNV-1a digest of their bits>
// float outputs, double frames and double tables in groups of their own. Every NaN is hashed as one
// canonical NaN, whatever its sign and payload; +0 and -0 stay apart. The inputs are built from
// literals and exact arithmetic only, so that every platform starts from the same bits.
//
//   xelrma_golden           the digest of every group
//   xelrma_golden --cases   the digest of every case, a finer list to find what changed
//
// The program also checks that each angle of the sector tables it builds has a sine and a cosine
// whose 128-bit value lies clear of a double rounding boundary, and fails if one does not.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "XelMathConstants.h"
#include "XelMathCorrectlyRounded.h"
#include "XelRmaBits.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"

namespace
{
// ---- digests ----------------------------------------------------------------------------------

class Digest
{
public:
  // Every NaN is counted as the one quiet NaN of positive sign and empty payload.
  void Add(float value) { AddBytes(std::isnan(value) ? 0x7fc00000u : xelrma_bits::Bits(value), 4); }
  void Add(double value) { AddBytes(std::isnan(value) ? 0x7ff8000000000000u : xelrma_bits::Bits(value), 8); }
  void Add(std::uint32_t value) { AddBytes(value, 4); }
  template <typename Value>
  void Add(const std::vector<Value>& values)
  {
    for (const Value v : values)
      Add(v);
  }
  std::uint64_t Value() const { return _Hash; }
  long long Count() const { return _Count; }

private:
  void AddBytes(std::uint64_t bits, int bytes)
  {
    for (int b = 0; b < bytes; ++b)
    {
      _Hash ^= (bits >> (8 * b)) & 0xffu;  // little-endian byte order, whatever the machine's
      _Hash *= 0x100000001b3u;
    }
    ++_Count;
  }
  std::uint64_t _Hash = 0xcbf29ce484222325u;
  long long _Count = 0;
};

bool printCases = false;

// A group of cases: its digest covers every value of every case; with --cases each case prints too.
class Group
{
public:
  explicit Group(std::string name) : _Name(std::move(name)) {}
  ~Group() { std::printf("%s %lld %016llx\n", _Name.c_str(), _All.Count(), (unsigned long long)_All.Value()); }

  template <typename Values>
  void Case(const std::string& name, const Values& values)
  {
    Digest one;
    one.Add(values);
    _All.Add(values);
    if (printCases)
      std::printf("  %s/%s %lld %016llx\n", _Name.c_str(), name.c_str(), one.Count(), (unsigned long long)one.Value());
  }

private:
  std::string _Name;
  Digest _All;
};

// ---- inputs -----------------------------------------------------------------------------------

// A 64-bit xorshift generator: integer arithmetic only, the same sequence everywhere.
class Random
{
public:
  std::uint64_t Next()
  {
    _State ^= _State << 13;
    _State ^= _State >> 7;
    _State ^= _State << 17;
    return _State;
  }
  // A float in [-range, range) on a grid of 2^-20 * range: exact conversions only.
  float Uniform(float range)
  {
    const std::int32_t grid = static_cast<std::int32_t>(Next() >> 40) - (1 << 23);
    return static_cast<float>(static_cast<double>(grid) * (static_cast<double>(range) / 8388608.0));
  }

private:
  std::uint64_t _State = 0x9e3779b97f4a7c15u;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The coordinates of the special positions: zeros of both signs, the smallest subnormal and a
// larger one, the smallest normal, ordinary values, huge values whose squares overflow, infinities
// and NaN.
const float kSpecials[] = {0.0f,  -0.0f, 1e-45f, -3e-39f, 1.17549435e-38f, 1.0f, -1.0f, 0.75f,
                           -2.5f, 3e38f, -1e30f, kInf,    -kInf,           kNaN};

std::vector<float> Positions()
{
  std::vector<float> p;
  for (const float x : kSpecials)
    for (const float y : kSpecials)
      for (const float z : kSpecials)
        p.insert(p.end(), {x, y, z});
  // On the seam (negative x with y = +0 or -0), on the z axis, at the origin, on float midpoints,
  // and four points whose longitude lies so near the midpoint of two floats that the C library's
  // arctangent cannot decide its rounding.
  const float seamAndAxis[][3] = {{-1, 0, 0},
                                  {-1, -0.0f, 0},
                                  {-3, 0, 2},
                                  {-3, -0.0f, -2},
                                  {0, 0, 5},
                                  {-0.0f, 0, -5},
                                  {0, -0.0f, 0},
                                  {1 + 0x1p-23f, 0x1p-24f, 3 * 0x1p-25f},
                                  {0x1p-126f, -0x1p-149f, 0x1p127f},
                                  {-0x1.5dc4ep+2f, 0x1.034eb8p+2f, 1},
                                  {-0x1.00e7cp-2f, 0x1.7cdebp+0f, -1},
                                  {0x1.ddb3a2p+116f, 0x1.aaa044p+96f, 0},
                                  {0x1.8fe6ap+0f, -0x1.765ec4p+2f, 0.5f}};
  for (const auto& v : seamAndAxis)
    p.insert(p.end(), {v[0], v[1], v[2]});
  Random random;
  for (int i = 0; i < 1500; ++i)
    p.insert(p.end(), {random.Uniform(8.0f), random.Uniform(8.0f), random.Uniform(8.0f)});
  return p;
}

// One normal per position: special directions (axes, cap and cube ties, zero, NaN, infinite,
// subnormal), then directions of ordinary size.
std::vector<float> NormalsFor(const std::vector<float>& positions)
{
  const float directions[][3] = {{1, 0, 0},
                                 {-1, 0, 0},
                                 {0, 1, 0},
                                 {0, -1, 0},
                                 {0, 0, 1},
                                 {0, 0, -1},
                                 {1, 1, 0},
                                 {1, 0, 1},
                                 {0, 1, -1},
                                 {1, 1, 1},
                                 {-1, -1, -1},
                                 {0, 0, 0},
                                 {-0.0f, -0.0f, -0.0f},
                                 {kNaN, 0, 1},
                                 {0, kNaN, 0},
                                 {kInf, 1, 0},
                                 {0, 0, -kInf},
                                 {1e-45f, -1e-45f, 0},
                                 {3e38f, 3e38f, 3e38f},
                                 {0.5f, -0.5f, 0.5f}};
  const int nbDirections = static_cast<int>(sizeof directions / sizeof directions[0]);
  std::vector<float> n;
  Random random;
  for (std::size_t i = 0; 3 * i < positions.size(); ++i)
  {
    if (i % 3 == 0)
    {
      const auto& d = directions[(i / 3) % nbDirections];
      n.insert(n.end(), {d[0], d[1], d[2]});
    }
    else
      n.insert(n.end(), {random.Uniform(1.0f), random.Uniform(1.0f), random.Uniform(1.0f)});
  }
  return n;
}

// The placements given to SetMatrix: the identity, a rotation by the 3-4-5 triangle with a scale
// and a translation, a general (sheared) matrix, a mirror, and a singular one that keeps the
// previous transformation.
std::vector<std::pair<std::string, XelMathTransformation>> Placements()
{
  return {
    {"identity", XelMathTransformation()},
    {"rotated",
     XelMathTransformation(XelMath3x3Matrix(0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 2), XelMathVector(0.25, -1, 3))},
    {"sheared", XelMathTransformation(XelMath3x3Matrix(1.5, 0.25, -0.125, 0.1, 0.9, 0.3, -0.2, 0.05, 1.1),
                                      XelMathVector(1e-3, 7, -2))},
    {"mirrored", XelMathTransformation(XelMath3x3Matrix(-1, 0, 0, 0, 1, 0, 0, 0, 1), XelMathVector())},
  };
}

// An operator that can live on the stack (the library's destructor is protected).
class Operator : public XelRmaMappingOperator
{
public:
  explicit Operator(XelMappingType type) : XelRmaMappingOperator(type) {}
  ~Operator() override = default;

  std::vector<float> Map(const std::vector<float>& vertices, const float* normals, int nbNormals,
                         const std::vector<float>& uvs = {}, int nbUVs = 0) const
  {
    std::vector<float> out(vertices.size(), -7.0f);
    ComputeTextureCoordinates(vertices.data(), static_cast<int>(vertices.size() / 3), normals, nbNormals,
                              uvs.empty() ? nullptr : uvs.data(), nbUVs, out.data());
    return out;
  }
};

std::vector<double> Coefficients(const XelMathTransformation& t)
{
  std::vector<double> c(12);
  t.GetCoef(c.data(), 12);
  return c;
}

// ---- groups -----------------------------------------------------------------------------------

// Every type (and two outside 0 to 8) under every placement, with a normal per vertex and with one
// normal for all (a few of them, the signed-planar mirror and the sector choice depend on it).
void MappingTypes(const std::vector<float>& positions, const std::vector<float>& normals)
{
  const float single[][3] = {{0, 0, 1}, {0.3f, -0.4f, -1}, {1, 1, 0}, {kNaN, 0, 0}, {0, 0, 0}};
  std::vector<float> uvs;
  for (std::size_t i = 0; i < positions.size(); i += 3)
    uvs.insert(uvs.end(), {positions[i + 1], positions[i + 2]});
  const int nbVertices = static_cast<int>(positions.size() / 3);
  for (int type = -1; type <= 9; ++type)
  {
    Group group("vertices.type" + std::to_string(type));
    for (const auto& placement : Placements())
    {
      Operator op(static_cast<XelMappingType>(type));
      op.SetMatrix(placement.second);
      const std::string at = placement.first;
      group.Case(at + ".per-vertex", op.Map(positions, normals.data(), nbVertices, uvs, nbVertices));
      for (int k = 0; k < 5; ++k)
        group.Case(at + ".one-normal" + std::to_string(k), op.Map(positions, single[k], 1, uvs, nbVertices - 1));
      if (type == PlanarMapping)
      {
        op.SetUseNormal(1);
        group.Case(at + ".use-normal", op.Map(positions, normals.data(), nbVertices));
      }
    }
  }
}

// The placement parameters, each on its own and all together, on the planar type (the raw pair is
// the point itself) and on the spherical type (a raw pair from the arctangent).
void PlacementParameters(const std::vector<float>& positions)
{
  struct Parameter
  {
    const char* name;
    void (*apply)(XelRmaMappingOperator&, float);
    std::vector<float> values;
  };
  const std::vector<Parameter> parameters = {
    {"flip-s", [](XelRmaMappingOperator& op, float v) { op.SetFlipS(static_cast<unsigned char>(v)); }, {1, 0}},
    {"flip-t", [](XelRmaMappingOperator& op, float v) { op.SetFlipT(static_cast<unsigned char>(v)); }, {1, 0}},
    {"rotation",
     [](XelRmaMappingOperator& op, float v) { op.SetRotation(v); },
     {0.5f, -2.0f, 3.14159274f, 1.57079637f, 1e10f, -1e-30f, 1e-45f, kInf, kNaN}},
    {"scale-s",
     [](XelRmaMappingOperator& op, float v) { op.SetScaleS(v); },
     {2, -0.5f, 1e-30f, 1e-45f, 3e38f, kInf, kNaN, 0}},
    {"scale-t", [](XelRmaMappingOperator& op, float v) { op.SetScaleT(v); }, {3, -7, 1e-40f, kNaN}},
    {"translation-s",
     [](XelRmaMappingOperator& op, float v) { op.SetTranslationS(v); },
     {0.25f, -3, 1e7f, 0x1p-25f, kInf, kNaN}},
    {"translation-t", [](XelRmaMappingOperator& op, float v) { op.SetTranslationT(v); }, {0.75f, 1e-8f, -kInf}},
  };
  const float up[3] = {0, 0, 1};
  for (const XelMappingType type : {PlanarMapping, SphericalMapping})
  {
    Group group(std::string("placement.") + (type == PlanarMapping ? "planar" : "spherical"));
    Operator all(type);
    for (const Parameter& parameter : parameters)
      for (std::size_t v = 0; v < parameter.values.size(); ++v)
      {
        Operator op(type);
        parameter.apply(op, parameter.values[v]);
        const std::string name = std::string(parameter.name) + "#" + std::to_string(v);
        group.Case(name, op.Map(positions, up, 1));
        // The copy reads the parameters through the getters and recomputes what it holds.
        const Operator copy(op);
        group.Case(name + ".copy", copy.Map(positions, up, 1));
      }
    for (const Parameter& parameter : parameters)
      parameter.apply(all, parameter.values.front());
    group.Case("all", all.Map(positions, up, 1));
    // The parameters together, where each rounding shows: divisors whose quotients are inexact,
    // offsets of the quotients' size, rotations whose sine and cosine are inexact.
    int combination = 0;
    for (const float rotation : {0.0f, 0.5f, -2.0f})
      for (const float scaleS : {1.0f, 3.0f, 0.1f})
        for (const float scaleT : {1.0f, -7.0f})
          for (const float translationS : {0.0f, 0.3f})
            for (const float translationT : {0.0f, -1e3f})
            {
              Operator op(type);
              op.SetRotation(rotation);
              op.SetScaleS(scaleS);
              op.SetScaleT(scaleT);
              op.SetTranslationS(translationS);
              op.SetTranslationT(translationT);
              group.Case("combined#" + std::to_string(combination++), op.Map(positions, up, 1));
            }
  }
}

// Types 4 and 5: sizes, adaptive coefficients (negative, zero, small odd and even, large), and call
// normals on sector boundaries and centres; both through the vertex path.
void Projections(const std::vector<float>& positions)
{
  const float boundaries[][3] = {{1, 0, 0},      {-1, 0, 0},          {-1, -0.0f, 0}, {0, 1, 0},  {0, -1, 0},
                                 {1, 1, 0},      {-1, -1, 0},         {1, 0, 1},      {1, 0, -1}, {0, 0, 1},
                                 {0, 0, -1},     {1, 1, 1.41421356f}, {2, -2, 1},     {0, 0, 0},  {kNaN, 1, 0},
                                 {1e-45f, 0, 0}, {3e38f, -3e38f, 0}};
  const std::vector<float> sizes = {1, 0, -0.0f, 2, -0.5f, 1e-3f, 1e30f, kInf, kNaN};
  const std::vector<int> coefficients = {0, 1, 2, 3, 4, 7, 13, 16, 64, -2};
  {
    Group group("projection.normal");
    for (std::size_t s = 0; s < sizes.size(); ++s)
      for (const auto& placement : Placements())
      {
        Operator op(NormalProjectionMapping);
        op.SetMatrix(placement.second);
        op.SetSize(sizes[s]);
        for (const auto& n : boundaries)
          group.Case(placement.first + ".size#" + std::to_string(s), op.Map(positions, n, 1));
      }
  }
  Group group("projection.adaptive");
  for (const int coefficient : coefficients)
    for (const auto& placement : Placements())
    {
      Operator op(AdaptiveMapping);
      op.SetMatrix(placement.second);
      op.SetAdaptiveCoeff(coefficient);
      op.SetSize(coefficient == 3 ? 0.25f : 1.0f);
      for (const auto& n : boundaries)
        group.Case("E=" + std::to_string(coefficient) + "." + placement.first, op.Map(positions, n, 1));
    }
}

// The frame builder over directions of every kind and the orientations of the placements.
void Frames()
{
  const double directions[][3] = {{1, 0, 0}, {0, 1, 0},   {0, 0, 1},        {0, 0, -1},       {-0.0, 0, 1},
                                  {1, 1, 1}, {3, -4, 12}, {1e-300, 0, 0},   {4.9e-324, 1, 0}, {1e300, 1e300, 0},
                                  {0, 0, 0}, {NAN, 0, 1}, {INFINITY, 0, 0}, {0.6, 0.8, 0},    {1, 1e-17, 0}};
  Group group("frames");
  for (const auto& placement : Placements())
  {
    XelMathTransformation orientation;
    placement.second.Inverse(orientation);
    XelMath3x3Matrix linear;
    orientation.GetMatrix(linear);
    for (const auto& d : directions)
    {
      XelMathTransformation frame;
      ComputeProjectionTransformation(XelMathVector(d[0], d[1], d[2]), linear, frame);
      group.Case(placement.first, Coefficients(frame));
    }
  }
  // A singular orientation: every projection of its columns fails.
  XelMathTransformation frame;
  ComputeProjectionTransformation(XelMathVector(0, 0, 1), XelMath3x3Matrix(1, 0, 0, 0, 0, 0, 0, 0, 0), frame);
  group.Case("singular", Coefficients(frame));
}

// E = 13 holds an angle (an azimuth next to -pi/2) whose cosine the C library of Debian 12 does not
// round correctly.
const int kTableCoefficients[] = {1, 2, 3, 5, 13, 16, 64};

// Both sector-table builders, for small and large coefficients, under two orientations.
void Tables()
{
  const XelMath3x3Matrix orientations[] = {XelMath3x3Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1),
                                           XelMath3x3Matrix(0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 0.5)};
  {
    Group group("tables.doubles");
    for (const int coefficient : kTableCoefficients)
      for (const XelMath3x3Matrix& orientation : orientations)
      {
        double* table = nullptr;
        ComputeAdaptiveTransformations(coefficient, orientation, table);
        group.Case("E=" + std::to_string(coefficient),
                   std::vector<double>(table, table + 24LL * coefficient * coefficient));
        delete[] table;
      }
  }
  Group group("tables.transformations");
  for (const int coefficient : {3, 13})
  {
    XelMathTransformation* table = nullptr;
    ComputeAdaptiveTransformations(coefficient, orientations[1], table);
    std::vector<double> all;
    for (long long k = 0; k < 2LL * coefficient * coefficient; ++k)
    {
      const std::vector<double> entry = Coefficients(table[k]);
      all.insert(all.end(), entry.begin(), entry.end());
    }
    group.Case("E=" + std::to_string(coefficient), all);
    delete[] table;
  }
}

// The mesh path: triangles and both run lists, with per-vertex normals and one normal for all,
// under a rotated placement with a size, a rotation, scales and translations.
void Meshes(const std::vector<float>& positions, const std::vector<float>& normals)
{
  const int nbVertices = static_cast<int>(positions.size() / 3);
  std::vector<int> triangles, runs, lengths;
  for (int v = 0; v + 2 < nbVertices; v += 3)
    triangles.insert(triangles.end(), {3 * v, 3 * (v + 1), 3 * (v + 2)});
  for (int v = 0, length = 1; v + length <= nbVertices; v += length, length = length % 7 + 1)
  {
    for (int k = 0; k < length; ++k)
      runs.push_back(3 * (v + k));
    lengths.push_back(length);
  }
  const int nbTriangles = static_cast<int>(triangles.size() / 3), nbRuns = static_cast<int>(lengths.size());
  Group group("mesh");
  for (const auto& placement : Placements())
    for (const float size : {1.0f, 0.5f, 0.0f})
    {
      const std::string at = placement.first + (size == 1.0f ? ".size1" : size == 0.5f ? ".size0.5" : ".size0");
      Operator op(CubicMapping);
      op.SetMatrix(placement.second);
      op.SetSize(size);
      op.SetRotation(0.5f);
      op.SetScaleS(3.0f);
      op.SetTranslationS(0.3f);
      op.SetTranslationT(0.125f);
      op.SetFlipS(1);  // no part of the mesh path's placement
      std::vector<float> out(positions.size(), -7.0f);
      op.ComputeTextureCoordinates(positions.data(), nbVertices, normals.data(), nbVertices, triangles.data(),
                                   nbTriangles, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, out.data());
      group.Case(at + ".triangles", out);
      std::vector<float> runsOut(positions.size(), -7.0f);
      const float one[3] = {0.25f, -1, 0.5f};
      op.ComputeTextureCoordinates(positions.data(), nbVertices, one, 1, nullptr, 0, runs.data(), nbRuns,
                                   lengths.data(), triangles.data(), nbRuns, lengths.data(), nullptr, 0,
                                   runsOut.data());
      group.Case(at + ".runs", runsOut);
    }
}

// ---- the mesh core -----------------------------------------------------------------------------

// A small closed mesh welded across the seam, from exact literals: three rings of eight vertices
// about the z axis (one vertex of each ring on the negative x axis, the middle one with y = -0, on
// the other side of the wrap) closed by two poles on the axis, with a degenerate triangle and an
// unused vertex of NaN coordinates. It has no normals, so MapMeshes computes smooth ones; its UV
// pairs (x / 4, z / 4) are exact.
xelrma::MeshArrays WeldedMesh()
{
  const float ring[8][2] = {{2, 0},  {1.5f, 1.5f},   {0, 2},  {-1.5f, 1.5f},
                            {-2, 0}, {-1.5f, -1.5f}, {0, -2}, {1.5f, -1.5f}};
  const float heights[3] = {-1, 0, 1.25f}, radii[3] = {1, 1.5f, 0.75f};
  xelrma::MeshArrays mesh;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 8; ++k)
    {
      const float y = ring[k][1] * radii[r];
      mesh.positions.insert(mesh.positions.end(), {ring[k][0] * radii[r], r == 1 && k == 4 ? -0.0f : y, heights[r]});
    }
  mesh.positions.insert(mesh.positions.end(), {0, 0, -2.5f, 0, 0, 2.5f, kNaN, kNaN, kNaN});
  for (std::uint32_t r = 0; r < 2; ++r)
    for (std::uint32_t k = 0; k < 8; ++k)
    {
      const std::uint32_t a = 8 * r + k, b = 8 * r + (k + 1) % 8, c = 8 * (r + 1) + (k + 1) % 8, d = 8 * (r + 1) + k;
      mesh.triangles.insert(mesh.triangles.end(), {a, b, c, a, c, d});
    }
  for (std::uint32_t k = 0; k < 8; ++k)
    mesh.triangles.insert(mesh.triangles.end(), {24, (k + 1) % 8, k, 25, 16 + k, 16 + (k + 1) % 8});
  mesh.triangles.insert(mesh.triangles.end(), {3, 11, 3});  // zero area: its corners choose by their own normals
  for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
    mesh.uvs.insert(mesh.uvs.end(), {mesh.positions[3 * v] / 4, mesh.positions[3 * v + 2] / 4});
  return mesh;
}

// The settings of one mesh-core run: the defaults (fit aspect, sides face for the side-choosing
// types, seams fixed) and a few variations, each for every type.
struct MeshVariation
{
  const char* name;
  void (*apply)(xelrma::MeshMapSettings&);
};

const MeshVariation kMeshVariations[] = {
  {"default", [](xelrma::MeshMapSettings&) {}},
  {"fit-stretch", [](xelrma::MeshMapSettings& s) { s.fit = xelrma::FitMode::Stretch; }},
  {"fit-off", [](xelrma::MeshMapSettings& s) { s.fit = xelrma::FitMode::Off; }},
  {"axis-y", [](xelrma::MeshMapSettings& s) { s.axis = xelrma::GizmoAxis::Y; }},
  {"sides-vertex", [](xelrma::MeshMapSettings& s) { s.sides = xelrma::SideChoice::Vertex; }},
  {"seams-kept", [](xelrma::MeshMapSettings& s) { s.fixSeams = false; }},
  {"per-face", [](xelrma::MeshMapSettings& s) { s.perFace = true; }},
  {"flat", [](xelrma::MeshMapSettings& s) { s.flat = true; }},
  {"threads-1", [](xelrma::MeshMapSettings& s) { s.threads = 1; }},
  // The degree conversions and the angle functions of the gizmo turns and the texture rotation
  // (which the seam fix carries through), with flips, scales, translations and the adaptive frames.
  {"turned",
   [](xelrma::MeshMapSettings& s) {
     s.rotateGizmoDegrees[0] = 30;
     s.rotateGizmoDegrees[1] = -45;
     s.rotateGizmoDegrees[2] = 100;
     s.translate[0] = 0.25;
     s.rotationDegrees = 33;
     s.flipS = true;
     s.scaleS = 3;
     s.translateT = 0.125;
     s.adaptiveCoeff = 13;
   }},
};

// MapMeshes on one mesh for every type and variation: the output vertices' sources, the triangles,
// the coordinates and the normals in `outputs`, the parameters the operator was given (doubles and
// floats as doubles, exactly) in `parameters`.
void MeshCore(const std::string& name, const xelrma::MeshInput& input, Group& parameters)
{
  Group outputs("meshcore." + name);
  for (int type = 0; type < xelrma::kMappingTypeCount; ++type)
    for (const MeshVariation& variation : kMeshVariations)
    {
      xelrma::MeshMapSettings settings;
      settings.type = static_cast<XelMappingType>(type);
      variation.apply(settings);
      const std::string at = std::string(xelrma::MappingTypeName(type)) + "." + variation.name;
      const xelrma::MeshMapResult result = xelrma::MapMeshes({input}, settings);
      const xelrma::MappedMesh& mesh = result.meshes.at(0);
      outputs.Case(at + ".sources", mesh.sourceVertex);
      outputs.Case(at + ".triangles", mesh.triangles);
      outputs.Case(at + ".coordinates", mesh.textureCoords);
      outputs.Case(at + ".normals", mesh.normals);
      const xelrma::MeshMapParameters& p = result.parameters;
      std::vector<double> values(p.placement, p.placement + 12);
      values.insert(values.end(),
                    {double(p.scaleS), double(p.scaleT), double(p.translationS), double(p.translationT),
                     double(p.rotation), double(p.size), double(p.flipS), double(p.flipT), double(p.useNormal),
                     double(p.perFace), double(p.adaptiveCoeff), double(result.sMin), double(result.sMax),
                     double(result.tMin), double(result.tMax), double(result.verticesAddedBySplit),
                     double(result.verticesAddedBySeamFix), double(result.verticesAddedAtPoles)});
      parameters.Case(name + "." + at, values);
    }
}

void MeshCores()
{
  Group parameters("meshcore.parameters");
  const xelrma::MeshArrays torus = xelrma::MakeSampleTorus();
  {
    // The sample itself: its positions and normals come from the angle functions too.
    Group sample("meshcore.sample");
    sample.Case("positions", torus.positions);
    sample.Case("normals", torus.normals);
    sample.Case("uvs", torus.uvs);
  }
  MeshCore("torus", torus.View("torus"), parameters);
  const xelrma::MeshArrays welded = WeldedMesh();
  MeshCore("welded", welded.View("welded"), parameters);
}

// Each angle of the tables above: its sine and cosine must be settled, their 128-bit values clear
// of a double rounding boundary by more than their error bound.
int UnsettledTableAngles()
{
  int unsettled = 0;
  for (const int coefficient : kTableCoefficients)
  {
    const double sigma = XelPI / coefficient, halfStep = 0.5 * sigma;
    for (long long i = 0; i < 2LL * coefficient; ++i)
    {
      const double azimuth = (static_cast<double>(i) * sigma + halfStep) - XelPI;
      double value = 0.0;
      unsettled += !XelSineChecked(azimuth, value) + !XelCosineChecked(azimuth, value);
    }
    for (long long j = 0; j < coefficient; ++j)
    {
      const double elevation = (static_cast<double>(j) * sigma + halfStep) - XelPIBY2;
      double value = 0.0;
      unsettled += !XelSineChecked(elevation, value) + !XelCosineChecked(elevation, value);
    }
  }
  return unsettled;
}
}  // namespace

int main(int argc, char** argv)
{
  for (int a = 1; a < argc; ++a)
  {
    if (std::strcmp(argv[a], "--cases") == 0)
      printCases = true;
    else
    {
      std::fprintf(stderr, "xelrma_golden: unknown argument '%s' (only --cases is known)\n", argv[a]);
      return 2;
    }
  }
  const std::vector<float> positions = Positions();
  const std::vector<float> normals = NormalsFor(positions);
  MappingTypes(positions, normals);
  PlacementParameters(positions);
  Projections(positions);
  Frames();
  Tables();
  Meshes(positions, normals);
  try
  {
    MeshCores();
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "xelrma_golden: the mesh core failed: %s\n", error.what());
    return 1;
  }
  const int unsettled = UnsettledTableAngles();
  if (unsettled != 0)
  {
    std::fprintf(stderr,
                 "xelrma_golden: %d table angles have a sine or cosine too close to a double rounding "
                 "boundary to be rounded correctly\n",
                 unsettled);
    return 1;
  }
  return 0;
}
