// Writes the operator's results for a fixed small mesh to a binary file, so that the Python tests
// can compare the module with the library bit for bit: every mapping type under default and placed
// parameters, the mesh path, projection frames and sector tables. The file carries its own inputs
// and parameters; the tests read them back and replay them through the module.
//
// Layout (native little-endian): "XRMAREF1"; u32 n; f32 vertices[3n], normals[3n], uvs[2n];
// u32 cases, each: u32 kind (0 vertex path, 1 mesh path), i32 type, u8 flipS, flipT, useNormal,
// normal mode (1: normal 0 for all, 2: one per vertex), f32 scaleS, scaleT, translationS,
// translationT, rotation, size, i32 adaptiveCoeff, f64 placement[12] (3x4 row by row); for the
// mesh path u32 m and u32 triangles[3m], then two run lists, each u32 runs and per run u32 length
// and u32 numbers; then f32 out[3n] (rows that no set names: quiet NaN). Then u32 frames, each
// f64 direction[3], orientation[9] (row by row), frame[16] (4x4 row by row); then u32 tables, each
// i32 E, f64 orientation[9], u32 entries, f64 entries x 16.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "XelRmaMappingOperator.h"

namespace
{
const int kVertices = 10;
// Points off and on the axes, on both sides of the seam (one with y = -0), a cap facing down, and
// normals of every dominant axis and sign.
const float kPositions[3 * kVertices] = {0.25f, -1.0f, 7.0f,  1.0f,  0.0f,  0.0f,  0.0f, 1.0f,  0.5f, -0.5f,
                                         0.5f,  1.0f,  -1.0f, -0.0f, 0.25f, 0.0f,  0.0f, 2.0f,  0.3f, -0.7f,
                                         -0.2f, 2.5f,  1.5f,  -3.0f, -0.1f, -2.0f, 0.9f, 1e-3f, 4.0f, -1.0f};
const float kNormals[3 * kVertices] = {0.0f,  0.0f,         1.0f,        1.0f,        0.0f,        0.0f,
                                       0.0f,  1.0f,         0.0f,        0.0f,        0.0f,        -1.0f,
                                       -1.0f, 0.0f,         0.0f,        0.3f,        0.4f,        0.866f,
                                       0.6f,  0.0f,         0.8f,        -0.2f,       -0.9f,       0.1f,
                                       0.0f,  -0.70710677f, 0.70710677f, 0.57735026f, 0.57735026f, -0.57735026f};
const float kUVs[2 * kVertices] = {0.0f,  0.0f, 1.0f, 0.0f, 1.0f,  1.0f,  0.0f, 1.0f, 0.5f,  0.25f,
                                   -2.0f, 3.5f, 0.1f, 0.9f, 0.75f, -0.0f, 1e6f, 2.0f, 0.33f, 0.66f};

struct Parameters
{
  int type = CubicMapping;
  unsigned char flipS = 0, flipT = 0, useNormal = 0;
  unsigned char normalMode = 2;
  float scaleS = 1.0f, scaleT = 1.0f, translationS = 0.0f, translationT = 0.0f, rotation = 0.0f, size = 1.0f;
  int adaptiveCoeff = 0;
  double placement[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

// Every parameter away from its default; the placement turns by 30 degrees about z, scales by 2
// and moves.
Parameters Placed(int type, unsigned char normalMode)
{
  Parameters p;
  p.type = type;
  p.flipS = 1;
  p.flipT = 2;
  p.useNormal = 1;
  p.normalMode = normalMode;
  p.scaleS = 2.0f;
  p.scaleT = -0.5f;
  p.translationS = 0.25f;
  p.translationT = -1.0f;
  p.rotation = 0.3f;
  p.size = 1.5f;
  p.adaptiveCoeff = 3;
  const double placement[12] = {
    1.7320508075688772, -1.0, 0.0, 0.5, 1.0, 1.7320508075688772, 0.0, -2.0, 0.0, 0.0, 2.0, 0.25};
  for (int k = 0; k < 12; ++k)
    p.placement[k] = placement[k];
  return p;
}

struct Mesh
{
  std::vector<std::uint32_t> triangles;
  std::vector<std::vector<std::uint32_t>> runs, secondRuns;
};

class Writer
{
public:
  explicit Writer(std::FILE* file) : _File(file) {}
  template <typename T>
  void Put(T value)
  {
    Write(&value, sizeof value);
  }
  template <typename T>
  void Put(const T* values, std::size_t count)
  {
    Write(values, count * sizeof(T));
  }
  bool Ok() const { return _Ok; }

private:
  void Write(const void* data, std::size_t bytes)
  {
    if (bytes > 0 && std::fwrite(data, 1, bytes, _File) != bytes)
      _Ok = false;
  }
  std::FILE* _File;
  bool _Ok = true;
};

// The operator configured in the order the module applies keyword parameters: type, matrix, the
// placement values, use_normal, and the adaptive coefficient last.
XelRmaMappingOperator* Configured(const Parameters& p)
{
  auto* mapping = new XelRmaMappingOperator(static_cast<XelMappingType>(p.type));
  const double* m = p.placement;
  mapping->SetMatrix(XelMathTransformation(XelMath3x3Matrix(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]),
                                           XelMathVector(m[3], m[7], m[11])));
  mapping->SetFlipS(p.flipS);
  mapping->SetFlipT(p.flipT);
  mapping->SetScaleS(p.scaleS);
  mapping->SetScaleT(p.scaleT);
  mapping->SetTranslationS(p.translationS);
  mapping->SetTranslationT(p.translationT);
  mapping->SetRotation(p.rotation);
  mapping->SetSize(p.size);
  mapping->SetUseNormal(p.useNormal);
  mapping->SetAdaptiveCoeff(p.adaptiveCoeff);
  return mapping;
}

void PutParameters(Writer& out, std::uint32_t kind, const Parameters& p)
{
  out.Put(kind);
  out.Put(static_cast<std::int32_t>(p.type));
  out.Put(p.flipS);
  out.Put(p.flipT);
  out.Put(p.useNormal);
  out.Put(p.normalMode);
  for (float value : {p.scaleS, p.scaleT, p.translationS, p.translationT, p.rotation, p.size})
    out.Put(value);
  out.Put(static_cast<std::int32_t>(p.adaptiveCoeff));
  out.Put(p.placement, 12);
}

int NormalCount(const Parameters& p) { return p.normalMode == 1 ? 1 : kVertices; }

void PutVertexCase(Writer& out, const Parameters& p)
{
  PutParameters(out, 0, p);
  XelRmaMappingOperator* mapping = Configured(p);
  float st[3 * kVertices];
  mapping->ComputeTextureCoordinates(kPositions, kVertices, kNormals, NormalCount(p), kUVs, kVertices, st);
  mapping->Release();
  out.Put(st, 3 * kVertices);
}

void PutRuns(Writer& out, const std::vector<std::vector<std::uint32_t>>& runs, std::vector<int>& entries,
             std::vector<int>& lengths)
{
  out.Put(static_cast<std::uint32_t>(runs.size()));
  for (const auto& run : runs)
  {
    out.Put(static_cast<std::uint32_t>(run.size()));
    out.Put(run.data(), run.size());
    lengths.push_back(static_cast<int>(run.size()));
    for (std::uint32_t v : run)
      entries.push_back(static_cast<int>(3 * v));
  }
}

void PutMeshCase(Writer& out, const Parameters& p, const Mesh& mesh)
{
  PutParameters(out, 1, p);
  out.Put(static_cast<std::uint32_t>(mesh.triangles.size() / 3));
  out.Put(mesh.triangles.data(), mesh.triangles.size());
  std::vector<int> triangles;
  for (std::uint32_t v : mesh.triangles)
    triangles.push_back(static_cast<int>(3 * v));
  std::vector<int> first, firstLengths, second, secondLengths;
  PutRuns(out, mesh.runs, first, firstLengths);
  PutRuns(out, mesh.secondRuns, second, secondLengths);

  XelRmaMappingOperator* mapping = Configured(p);
  float st[3 * kVertices];
  for (float& value : st)
    value = std::numeric_limits<float>::quiet_NaN();
  mapping->ComputeTextureCoordinates(kPositions, kVertices, kNormals, NormalCount(p), triangles.data(),
                                     static_cast<int>(triangles.size() / 3), first.data(),
                                     static_cast<int>(firstLengths.size()), firstLengths.data(), second.data(),
                                     static_cast<int>(secondLengths.size()), secondLengths.data(), kUVs, kVertices, st);
  mapping->Release();
  out.Put(st, 3 * kVertices);
}

void PutHomogeneous(Writer& out, const XelMathTransformation& t)
{
  double values[16];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      values[4 * r + c] = t.Linear().GetCoef(r, c);
  values[3] = t.Translation().GetX();
  values[7] = t.Translation().GetY();
  values[11] = t.Translation().GetZ();
  values[12] = values[13] = values[14] = 0.0;
  values[15] = 1.0;
  out.Put(values, 16);
}

void PutMatrix(Writer& out, const XelMath3x3Matrix& m)
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out.Put(m.GetCoef(r, c));
}
}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr)
  {
    std::perror(argv[1]);
    return 1;
  }
  Writer out(file);
  out.Put("XRMAREF1", 8);
  out.Put(static_cast<std::uint32_t>(kVertices));
  out.Put(kPositions, 3 * kVertices);
  out.Put(kNormals, 3 * kVertices);
  out.Put(kUVs, 2 * kVertices);

  // Every type and one outside 0 to 8; defaults, every parameter placed, and one normal for all.
  const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11};
  Mesh triangles;
  triangles.triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Mesh mixed;  // runs first, then triangles, then second runs: vertices 0, 2, 3, 8 are named twice
  mixed.triangles = {0, 1, 2, 9, 3, 6};
  mixed.runs = {{9, 0, 3, 5}, {}, {2, 2, 7}};
  mixed.secondRuns = {{1, 8, 3}};
  Parameters plain;
  const std::uint32_t cases = 3 * (sizeof types / sizeof types[0]) + 4;
  out.Put(cases);
  for (int type : types)
  {
    Parameters defaults;
    defaults.type = type;
    PutVertexCase(out, defaults);
    PutVertexCase(out, Placed(type, 2));
    PutVertexCase(out, Placed(type, 1));
  }
  PutMeshCase(out, plain, triangles);
  PutMeshCase(out, Placed(ExplicitUVMapping, 2), triangles);
  PutMeshCase(out, Placed(CubicMapping, 2), mixed);
  PutMeshCase(out, Placed(AdaptiveMapping, 1), mixed);

  // Projection frames: the identity and a skew orientation, directions along and off the axes,
  // a non-unit one and the zero vector.
  const XelMath3x3Matrix orientations[] = {XelMath3x3Matrix(), XelMath3x3Matrix(1, 0, 0, -1, 1, -1, 1, 0, 1)};
  const XelMathVector directions[] = {XelMathVector(0, 0, 1), XelMathVector(0, 0, -1),        XelMathVector(1, 0, 0),
                                      XelMathVector(0, 1, 0), XelMathVector(0.6, 0, 0.8),     XelMathVector(0, 0, 2),
                                      XelMathVector(0, 0, 0), XelMathVector(-0.3, 0.5, -0.81)};
  out.Put(static_cast<std::uint32_t>(2 * (sizeof directions / sizeof directions[0])));
  for (const XelMath3x3Matrix& m : orientations)
    for (const XelMathVector& d : directions)
    {
      XelMathTransformation frame;
      ComputeProjectionTransformation(d, m, frame);
      out.Put(d.GetX());
      out.Put(d.GetY());
      out.Put(d.GetZ());
      PutMatrix(out, m);
      PutHomogeneous(out, frame);
    }

  // Sector tables: E of 0, 1, 2, 3 and -2 with both orientations.
  const int coefficients[] = {0, 1, 2, 3, -2};
  out.Put(static_cast<std::uint32_t>(2 * (sizeof coefficients / sizeof coefficients[0])));
  for (const XelMath3x3Matrix& m : orientations)
    for (int e : coefficients)
    {
      XelMathTransformation* table = nullptr;
      ComputeAdaptiveTransformations(e, m, table);
      const std::uint32_t entries = static_cast<std::uint32_t>(2 * e * e);
      out.Put(static_cast<std::int32_t>(e));
      PutMatrix(out, m);
      out.Put(entries);
      for (std::uint32_t k = 0; k < entries; ++k)
        PutHomogeneous(out, table[k]);
      delete[] table;
    }

  const bool written = out.Ok();
  if (std::fclose(file) != 0 || !written)
  {
    std::fprintf(stderr, "%s: write failed\n", argv[1]);
    return 1;
  }
  return 0;
}
