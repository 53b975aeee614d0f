// The array operations that every front end shares: polygon fans, smooth and face normals, the
// exact weld, the sample torus and the distortion measure.

#include "XelRmaMesh.h"

#include "XelRmaFaceNormalLanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "XelMathConstants.h"
#include "XelMathCorrectlyRounded.h"

namespace xelrma
{
// The view borrows this object's arrays, so it holds only while they live and are not resized.
// Empty normals or uvs become null pointers, which the mapping reads as absent: without normals it
// computes smooth ones.
MeshInput MeshArrays::View(const std::string& name) const
{
  MeshInput input;
  input.name = name;
  input.positions = positions.data();
  input.vertexCount = VertexCount();
  input.normals = normals.empty() ? nullptr : normals.data();
  input.uvs = uvs.empty() ? nullptr : uvs.data();
  input.triangles = triangles.data();
  input.triangleCount = TriangleCount();
  return input;
}

std::vector<std::uint32_t> FanTriangulate(const std::vector<std::uint32_t>& offsets,
                                          const std::vector<std::uint32_t>& indices, const std::string& name,
                                          std::vector<std::uint32_t>* triangleSource)
{
  if (offsets.empty() || offsets.front() != 0 || offsets.back() != indices.size())
    throw MeshInputError(name, MeshArray::Offsets,
                         "polygon offsets must start at 0 and end at the " + std::to_string(indices.size()) +
                           " polygon corners");
  // Every offset is checked before a corner is read: a middle offset past the corners would make
  // the fan read beyond them even when a later offset comes back below it.
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k)
  {
    if (offsets[k + 1] < offsets[k])
      throw MeshInputError(name, MeshArray::Offsets, "polygon offsets decrease at polygon " + std::to_string(k));
    if (offsets[k + 1] > indices.size())
      throw MeshInputError(name, MeshArray::Offsets,
                           "polygon " + std::to_string(k) + " ends at corner " + std::to_string(offsets[k + 1]) +
                             ", beyond the " + std::to_string(indices.size()) + " polygon corners");
  }
  std::vector<std::uint32_t> triangles;
  if (triangleSource != nullptr)
    triangleSource->clear();
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k)
  {
    const std::uint32_t first = offsets[k], end = offsets[k + 1];
    for (std::uint32_t i = first + 1; i + 1 < end; ++i)
    {
      triangles.insert(triangles.end(), {indices[first], indices[i], indices[i + 1]});
      if (triangleSource != nullptr)
        triangleSource->push_back(static_cast<std::uint32_t>(k));
    }
  }
  return triangles;
}

namespace
{
// (b - a) x (c - a) in double from the float corners.
inline void CrossOfEdges(const float* a, const float* b, const float* c, double* n)
{
  const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
}

// The length of n in double, its squares summed in this order.
inline double LengthOf(const double* n) { return std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]); }
// Whether a vector of that length has a unit vector: a zero or non-finite length has none.
inline bool HasUnit(double length) { return length > 0.0 && std::isfinite(length); }
// A component of the unit vector, divided in double and rounded to float.
inline float UnitComponent(double component, double length) { return static_cast<float>(component / length); }

// Normalises n in double and rounds it to float; a zero (or non-finite) length gives zeros.
inline bool RoundUnit(const double* n, float* out)
{
  const double length = LengthOf(n);
  if (!HasUnit(length))
  {
    out[0] = out[1] = out[2] = 0.0f;
    return false;
  }
  for (int c = 0; c < 3; ++c)
    out[c] = UnitComponent(n[c], length);
  return true;
}

// Face normals a block of triangles at a time, in three passes: the corners gathered by component,
// the cross products, lengths and quotients on vector lanes (every lane divides, whatever its
// length, so that the lanes take no branch), then the normals stored, zeros where the length has
// no unit: RoundUnit's operations in its order, lane by lane. (The file is built without errno for
// the square root, which would otherwise take a branch per lane; no value changes.)
constexpr std::size_t kNormalBlock = 64;
struct NormalBlock
{
  alignas(64) float corner[9][kNormalBlock];  // a, b, c by component
  alignas(64) float unit[3][kNormalBlock];
  alignas(64) double length[kNormalBlock];
};

#if defined(__GNUC__) || defined(__clang__)
#define XELRMA_BLOCK_INLINE inline __attribute__((always_inline))
#else
#define XELRMA_BLOCK_INLINE inline
#endif
// The loop of each width is a function of its own that the caller's analysis does not look into:
// GCC 12's interprocedural analysis, where only the plain loop is compiled (no SIMD), lets the caller
// read the block's lengths as they were before the call.
#if defined(__GNUC__) && !defined(__clang__)
#define XELRMA_BLOCK_LOOP __attribute__((noipa))
#elif defined(__clang__)
#define XELRMA_BLOCK_LOOP __attribute__((noinline))
#else
#define XELRMA_BLOCK_LOOP
#endif

XELRMA_BLOCK_INLINE void FaceNormalBlock(NormalBlock& block, std::size_t count)
{
  for (std::size_t k = 0; k < count; ++k)
  {
    const float a[3] = {block.corner[0][k], block.corner[1][k], block.corner[2][k]};
    const float b[3] = {block.corner[3][k], block.corner[4][k], block.corner[5][k]};
    const float c[3] = {block.corner[6][k], block.corner[7][k], block.corner[8][k]};
    double n[3];
    CrossOfEdges(a, b, c, n);
    const double length = LengthOf(n);
    for (int q = 0; q < 3; ++q)
      block.unit[q][k] = UnitComponent(n[q], length);
    block.length[k] = length;
  }
}

// The block on the widest lanes the processor has: the same loop, compiled for each width.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && !defined(XELRMA_NO_SIMD)
#define XELRMA_FACE_NORMAL_LANES 1
// The widest lanes of each compiler: GCC's preference, clang's own attribute.
#if defined(__clang__)
#define XELRMA_WIDEST_LANES __attribute__((target("avx512f"), min_vector_width(512)))
#else
#define XELRMA_WIDEST_LANES __attribute__((target("avx512f,prefer-vector-width=512")))
#endif
XELRMA_BLOCK_LOOP __attribute__((target("avx2"))) void FaceNormalBlockAvx2(NormalBlock& block, std::size_t count)
{
  FaceNormalBlock(block, count);
}
XELRMA_BLOCK_LOOP XELRMA_WIDEST_LANES void FaceNormalBlockAvx512(NormalBlock& block, std::size_t count)
{
  FaceNormalBlock(block, count);
}
#undef XELRMA_WIDEST_LANES
#else
#define XELRMA_FACE_NORMAL_LANES 0
#endif
XELRMA_BLOCK_LOOP void FaceNormalBlockPlain(NormalBlock& block, std::size_t count) { FaceNormalBlock(block, count); }
#undef XELRMA_BLOCK_LOOP
#undef XELRMA_BLOCK_INLINE

using BlockLoop = void (*)(NormalBlock&, std::size_t);
BlockLoop BlockLoopOf(NormalLanes lanes)
{
#if XELRMA_FACE_NORMAL_LANES
  if (lanes == NormalLanes::Avx512)
    return FaceNormalBlockAvx512;
  if (lanes == NormalLanes::Avx2)
    return FaceNormalBlockAvx2;
#endif
  (void)lanes;
  return FaceNormalBlockPlain;
}

void FaceNormalsWith(BlockLoop loop, const float* positions, const std::uint32_t* triangles, std::size_t count,
                     float* normals, unsigned char* valid)
{
  NormalBlock block;
  for (std::size_t first = 0; first < count; first += kNormalBlock)
  {
    const std::size_t n = std::min(kNormalBlock, count - first);
    const std::uint32_t* const t = triangles + 3 * first;
    for (std::size_t k = 0; k < n; ++k)
      for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
          block.corner[3 * v + c][k] = positions[3 * std::size_t(t[3 * k + v]) + c];
    loop(block, n);
    for (std::size_t k = 0; k < n; ++k)
    {
      const bool unit = HasUnit(block.length[k]);
      float* const out = normals + 3 * (first + k);
      for (int c = 0; c < 3; ++c)
        out[c] = unit ? block.unit[c][k] : 0.0f;
      if (valid != nullptr)
        valid[first + k] = unit ? 1 : 0;
    }
  }
}
}  // namespace

bool NormalLanesRunHere(NormalLanes lanes)
{
  switch (lanes)
  {
  case NormalLanes::Plain:
    return true;
#if XELRMA_FACE_NORMAL_LANES
  case NormalLanes::Avx2:
  case NormalLanes::Avx512:
  {
    static const bool avx2 = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    }();
    static const bool avx512 = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") != 0;
    }();
    return lanes == NormalLanes::Avx2 ? avx2 : avx512;
  }
#endif
  default:
    return false;
  }
}

void FaceNormalsOnLanes(NormalLanes lanes, const float* positions, const std::uint32_t* triangles, std::size_t count,
                        float* normals, unsigned char* valid)
{
  FaceNormalsWith(BlockLoopOf(NormalLanesRunHere(lanes) ? lanes : NormalLanes::Plain), positions, triangles, count,
                  normals, valid);
}

bool AnyNotFinite(const float* data, std::size_t count)
{
  std::uint32_t found = 0;
  for (std::size_t k = 0; k < count; ++k)
  {
    std::uint32_t bits;
    std::memcpy(&bits, &data[k], sizeof bits);
    found |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return found != 0;
}

// The order a, b, c decides which side the normal points to. False means the corners span no plane
// and the normal is zero; the mapping keeps this result per triangle to know when to fall back on
// the vertices' own normals.
bool FaceNormal(const float* a, const float* b, const float* c, float* normal)
{
  double n[3];
  CrossOfEdges(a, b, c, n);
  return RoundUnit(n, normal);
}

void FaceNormals(const float* positions, const std::uint32_t* triangles, std::size_t count, float* normals,
                 unsigned char* valid)
{
  static const NormalLanes widest = NormalLanesRunHere(NormalLanes::Avx512) ? NormalLanes::Avx512
                                    : NormalLanesRunHere(NormalLanes::Avx2) ? NormalLanes::Avx2
                                                                            : NormalLanes::Plain;
  FaceNormalsWith(BlockLoopOf(widest), positions, triangles, count, normals, valid);
}

// Adds the unnormalised cross product of each triangle to its three corners, so a triangle of area
// 2 weighs twice as much as one of area 1 and a degenerate one adds nothing. Only corners with the
// same index share a sum: vertices that merely coincide keep separate normals. A vertex without
// triangles gets a zero normal.
std::vector<float> ComputeSmoothNormals(const float* positions, std::size_t vertexCount, const std::uint32_t* triangles,
                                        std::size_t triangleCount)
{
  std::vector<double> sums(3 * vertexCount, 0.0);
  for (std::size_t t = 0; t < triangleCount; ++t)
  {
    const std::uint32_t* corner = triangles + 3 * t;
    double n[3];
    CrossOfEdges(positions + 3 * std::size_t(corner[0]), positions + 3 * std::size_t(corner[1]),
                 positions + 3 * std::size_t(corner[2]), n);
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        sums[3 * std::size_t(corner[k]) + c] += n[c];
  }
  std::vector<float> normals(3 * vertexCount);
  for (std::size_t v = 0; v < vertexCount; ++v)
    RoundUnit(&sums[3 * v], &normals[3 * v]);
  return normals;
}

namespace
{
// The bytes of one vertex's position and attributes, as a weld key.
struct VertexKeyHash
{
  std::size_t operator()(const std::string& key) const noexcept { return std::hash<std::string>()(key); }
};
}  // namespace

// Vertices merge only when position and attributes agree byte for byte, so 0.0 and -0.0 stay
// apart. Remap leads from old to new numbers, and representative from each new number to the first
// old vertex that had it: vertices A, B, A give remap {0, 1, 0} and representative {0, 1}.
WeldResult WeldVertices(const float* positions, std::size_t vertexCount, const std::vector<WeldAttribute>& attributes)
{
  if (vertexCount > kMaxMeshVertices)
    throw MeshInputError("weld",
                         std::to_string(vertexCount) + " vertices are more than " + std::to_string(kMaxMeshVertices));
  std::size_t floats = 3;
  // Attributes without components are skipped here and in the copy loop below. The two must agree,
  // or the copies would not fill the key exactly.
  for (const WeldAttribute& attribute : attributes)
    floats += static_cast<std::size_t>(attribute.components > 0 ? attribute.components : 0);
  WeldResult result;
  result.remap.resize(vertexCount);
  std::unordered_map<std::string, std::uint32_t, VertexKeyHash> seen;
  seen.reserve(vertexCount);
  std::string key(floats * sizeof(float), '\0');
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    char* out = &key[0];
    std::memcpy(out, positions + 3 * v, 3 * sizeof(float));
    out += 3 * sizeof(float);
    for (const WeldAttribute& attribute : attributes)
      if (attribute.components > 0)
      {
        const std::size_t n = static_cast<std::size_t>(attribute.components);
        std::memcpy(out, attribute.data + n * v, n * sizeof(float));
        out += n * sizeof(float);
      }
    // The number offered is the next free one, and it is used only if the key is new. Otherwise
    // emplace leaves the map alone and returns the earlier entry.
    const auto inserted = seen.emplace(key, static_cast<std::uint32_t>(result.representative.size()));
    if (inserted.second)
      result.representative.push_back(static_cast<std::uint32_t>(v));
    result.remap[v] = inserted.first->second;
  }
  return result;
}

bool WeldMeshArrays(std::vector<float>& positions, const std::vector<WeldedArray>& attributes,
                    std::vector<std::uint32_t>& triangles, const std::function<bool(const WeldResult&)>& accept,
                    WeldResult* weld)
{
  const std::size_t vertexCount = positions.size() / 3;
  std::vector<WeldAttribute> keys;
  for (const WeldedArray& attribute : attributes)
  {
    if (attribute.values->empty())
      continue;
    const std::size_t components = static_cast<std::size_t>(std::max(attribute.components, 0));
    if (attribute.values->size() != components * vertexCount)
      throw MeshInputError("weld", "an attribute of " + std::to_string(attribute.values->size()) + " floats for " +
                                     std::to_string(vertexCount) + " vertices of " + std::to_string(components) +
                                     " components");
    keys.push_back({attribute.values->data(), attribute.components});
  }
  WeldResult merged = WeldVertices(positions.data(), vertexCount, keys);
  const bool welded = !accept || accept(merged);
  if (welded)
  {
    const auto gather = [&merged](std::vector<float>& values, std::size_t components) {
      std::vector<float> out(components * merged.VertexCount());
      for (std::size_t w = 0; w < merged.VertexCount(); ++w)
        std::memcpy(&out[components * w], &values[components * std::size_t(merged.representative[w])],
                    components * sizeof(float));
      values = std::move(out);
    };
    gather(positions, 3);
    for (const WeldedArray& attribute : attributes)
      if (!attribute.values->empty())
        gather(*attribute.values, static_cast<std::size_t>(attribute.components));
    for (std::uint32_t& v : triangles)
      v = merged.remap[v];
  }
  if (weld != nullptr)
    *weld = std::move(merged);
  return welded;
}

// Builds a grid of 97 columns by 33 rows, 3201 vertices and 6144 triangles, whose seam vertices
// are doubled so that the texture coordinates can run from 0 to 1.
MeshArrays MakeSampleTorus()
{
  constexpr int ringSteps = 96;  // around the z axis
  constexpr int tubeSteps = 32;  // around the tube
  constexpr double ringRadius = 1.0;
  constexpr double tubeRadius = 0.4;

  // The ring angle u of each column and the tube angle v of each row, through the correctly
  // rounded cosine and sine, so that the sample is the same bits on every platform. Index 0 and the
  // last index are the same angle: exactly 0, so that the first and last columns (rows) coincide.
  const auto angles = [](int steps, std::vector<double>& cosines, std::vector<double>& sines) {
    for (int k = 0; k <= steps; ++k)
    {
      const double angle = k == steps ? 0.0 : XelTWOPI * k / steps;
      cosines.push_back(XelCosine(angle));
      sines.push_back(XelSine(angle));
    }
  };
  std::vector<double> cosU, sinU, cosV, sinV;
  angles(ringSteps, cosU, sinU);
  angles(tubeSteps, cosV, sinV);

  MeshArrays mesh;
  const int columns = ringSteps + 1;  // the last column repeats the first with u = 1
  const int rows = tubeSteps + 1;
  mesh.positions.reserve(3 * columns * rows);
  mesh.normals.reserve(3 * columns * rows);
  mesh.uvs.reserve(2 * columns * rows);
  for (int i = 0; i < columns; ++i)
  {
    for (int j = 0; j < rows; ++j)
    {
      // The unit normal points away from the tube's centre line. At i = 0, j = 0 it is (1, 0, 0)
      // and the position is (1.4, 0, 0).
      const double nx = cosV[j] * cosU[i], ny = cosV[j] * sinU[i], nz = sinV[j];
      const double ring = ringRadius + tubeRadius * cosV[j];
      mesh.positions.push_back(static_cast<float>(ring * cosU[i]));
      mesh.positions.push_back(static_cast<float>(ring * sinU[i]));
      mesh.positions.push_back(static_cast<float>(tubeRadius * nz));
      mesh.normals.push_back(static_cast<float>(nx));
      mesh.normals.push_back(static_cast<float>(ny));
      mesh.normals.push_back(static_cast<float>(nz));
      mesh.uvs.push_back(static_cast<float>(double(i) / ringSteps));
      mesh.uvs.push_back(static_cast<float>(double(j) / tubeSteps));
    }
  }
  mesh.triangles.reserve(6 * ringSteps * tubeSteps);
  for (int i = 0; i < ringSteps; ++i)
    for (int j = 0; j < tubeSteps; ++j)
    {
      // Vertices are stored column by column, so (i, j) is number i * rows + j. The first cell has
      // a = 0, b = 33, c = 34, d = 1 and gives (0, 33, 34) and (0, 34, 1).
      const std::uint32_t a = i * rows + j, b = (i + 1) * rows + j, c = (i + 1) * rows + j + 1, d = i * rows + j + 1;
      // Counter-clockwise seen from outside the tube.
      mesh.triangles.insert(mesh.triangles.end(), {a, b, c, a, c, d});
    }
  return mesh;
}

// Finds for each triangle the linear map M from its own plane to (s, t), and from it the largest
// and smallest stretch. Their product is areaRatio and their quotient angleDistortion, which is 1
// when the shape is kept. A right triangle with edges 2 and 1 mapped to edges 1 and 1 has
// stretches 0.5 and 1: area ratio 0.5, angle distortion 2.
std::vector<TriangleDistortion> ComputeDistortion(const float* positions, const float* textureCoords,
                                                  const std::uint32_t* triangles, std::size_t triangleCount)
{
  std::vector<TriangleDistortion> result(triangleCount);
  for (std::size_t t = 0; t < triangleCount; ++t)
  {
    const std::size_t i0 = triangles[3 * t], i1 = triangles[3 * t + 1], i2 = triangles[3 * t + 2];
    const float *a = positions + 3 * i0, *b = positions + 3 * i1, *c = positions + 3 * i2;
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    double n[3];
    CrossOfEdges(a, b, c, n);
    const double length1 = std::sqrt((e1[0] * e1[0] + e1[1] * e1[1]) + e1[2] * e1[2]);
    const double twiceArea = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
    TriangleDistortion& d = result[t];
    // Both lengths are divisors below, so this test must come first; NaN lengths end here as well.
    if (!(twiceArea > 0.0) || !(length1 > 0.0))
    {
      d.areaRatio = d.angleDistortion = NAN;  // no plane to measure against
      continue;
    }
    // The edges in an orthonormal frame of the triangle's plane: e1 along the first axis.
    const double p11 = length1;
    // The second edge splits into its part along e1 (p12) and its height above e1 (p22), which is
    // twice the area over the base.
    const double p12 = ((e1[0] * e2[0] + e1[1] * e2[1]) + e1[2] * e2[2]) / length1;
    const double p22 = twiceArea / length1;
    // The (s, t) edges.
    const float *sa = textureCoords + 2 * i0, *sb = textureCoords + 2 * i1, *sc = textureCoords + 2 * i2;
    const double f11 = double(sb[0]) - sa[0], f21 = double(sb[1]) - sa[1];
    const double f12 = double(sc[0]) - sa[0], f22 = double(sc[1]) - sa[1];
    // M = F * P^-1 with P upper triangular [[p11, p12], [0, p22]].
    const double m11 = f11 / p11, m21 = f21 / p11;
    const double m12 = (f12 - m11 * p12) / p22, m22 = (f22 - m21 * p12) / p22;
    // The absolute value makes a mirrored triangle measure the same as an unmirrored one.
    const double determinant = std::fabs(m11 * m22 - m12 * m21);
    const double squares = (m11 * m11 + m12 * m12) + (m21 * m21 + m22 * m22);
    // The difference is zero when both stretches are equal, and rounding can take it slightly
    // below; the clamp keeps the root from becoming NaN.
    const double root = std::sqrt(std::fmax(squares * squares - 4.0 * determinant * determinant, 0.0));
    const double largest = std::sqrt((squares + root) / 2.0);
    d.areaRatio = determinant;
    // The largest stretch squared over the product of both is their quotient, so the smallest is
    // never computed. A triangle collapsed to a line or point in (s, t) gives infinity.
    d.angleDistortion = determinant > 0.0 ? largest * largest / determinant : INFINITY;
  }
  return result;
}
}  // namespace xelrma
