// Corner tangents from texture coordinates, and the split of vertices by tangent.
//
// The steps, for a mesh of triangles:
// 1. Corners are the same vertex where position, normal and (s, t) are equal: each corner is named
//    by the first vertex of equal values.
// 2. Each triangle's tangent is the direction in which s grows across it. With the edges
//    d1 = p1 - p0, d2 = p2 - p0 and their texture steps (s1, t1), (s2, t2), the surface point moves
//    by d1 and d2 where the texture moves by those steps, so the direction of growing s solves
//        T * area = t2 * d1 - t1 * d2,   area = s1 * t2 - t1 * s2 (twice the signed (s, t) area),
//    and the sign of the area tells whether the texture is mirrored on the triangle.
// 3. Around each vertex, the triangles reached from one another across shared edges of that
//    vertex, with the same handedness, form a group. A triangle of no usable (s, t) area has no
//    handedness of its own: it takes the handedness of the first group that reaches it.
// 4. A group's tangent is the sum of its triangles' tangents, each projected across the vertex
//    normal, normalised, and weighted by the triangle's angle at the vertex (the angle between its
//    two edges there, also projected across the normal), normalised again.
// Everything is computed in double from the float inputs and rounded to float once at the end.

#include "XelRmaTangents.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace xelrma
{
namespace
{
// A value counts as non-zero above the smallest normal float: below it the steps are rounding.
constexpr double kNonZero = 1.1754943508222875e-38;

struct Vec
{
  double x = 0, y = 0, z = 0;
};

Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Scale(const Vec& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }
bool NonZero(const Vec& a)
{
  return std::fabs(a.x) > kNonZero || std::fabs(a.y) > kNonZero || std::fabs(a.z) > kNonZero;
}
Vec Normalized(const Vec& a) { return Scale(a, 1.0 / Length(a)); }

// a across n: a with its component along n removed (n taken as given, not normalised).
Vec Across(const Vec& a, const Vec& n) { return Sub(a, Scale(n, Dot(n, a))); }

Vec Load3(const float* values, std::size_t index)
{
  return {values[3 * index], values[3 * index + 1], values[3 * index + 2]};
}

// The fixed tangent where none can be found: the axis the normal leans on least (the first of equal
// ones), made orthogonal to it; (1, 0, 0) for a zero or non-finite normal.
Vec FallbackTangent(const Vec& n)
{
  const double length = Length(n);
  if (!(length > kNonZero) || !std::isfinite(length))
    return {1, 0, 0};
  const Vec unit = Scale(n, 1.0 / length);
  const double ax = std::fabs(unit.x), ay = std::fabs(unit.y), az = std::fabs(unit.z);
  const Vec axis = ax <= ay && ax <= az ? Vec{1, 0, 0} : (ay <= az ? Vec{0, 1, 0} : Vec{0, 0, 1});
  return Normalized(Across(axis, unit));
}

// The bits of a float with -0 read as +0, so that equal values compare equal.
std::uint32_t ValueBits(float value)
{
  const float folded = value == 0.0f ? 0.0f : value;
  std::uint32_t bits;
  std::memcpy(&bits, &folded, sizeof bits);
  return bits;
}

struct VertexKey
{
  std::array<std::uint32_t, 8> bits;
  bool operator==(const VertexKey& other) const { return bits == other.bits; }
};

struct VertexKeyHash
{
  std::size_t operator()(const VertexKey& key) const
  {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint32_t word : key.bits)
      hash = (hash ^ word) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
  }
};

// Step 1: each vertex named by the first vertex of equal position, normal and (s, t). A vertex
// holding a NaN equals no other (a NaN equals nothing), so it keeps its own name.
std::vector<std::uint32_t> SameVertexNames(const float* positions, const float* normals, const float* textureCoords,
                                           std::size_t vertexCount)
{
  std::vector<std::uint32_t> name(vertexCount);
  std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash> first;
  first.reserve(vertexCount);
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    const float values[8] = {positions[3 * v],   positions[3 * v + 1], positions[3 * v + 2], normals[3 * v],
                             normals[3 * v + 1], normals[3 * v + 2],   textureCoords[2 * v], textureCoords[2 * v + 1]};
    bool hasNaN = false;
    VertexKey key;
    for (int k = 0; k < 8; ++k)
    {
      hasNaN = hasNaN || std::isnan(values[k]);
      key.bits[k] = ValueBits(values[k]);
    }
    if (hasNaN)
    {
      name[v] = static_cast<std::uint32_t>(v);
      continue;
    }
    name[v] = first.emplace(key, static_cast<std::uint32_t>(v)).first->second;
  }
  return name;
}

bool SamePosition(const float* positions, std::uint32_t a, std::uint32_t b)
{
  for (int k = 0; k < 3; ++k)
    if (!(positions[3 * a + k] == positions[3 * b + k]))
      return false;
  return true;
}

struct TriangleFrame
{
  Vec tangent;                // unit direction of growing s, or zero
  bool degenerate = false;    // two equal positions: joins no group
  bool anyHandedness = true;  // no usable (s, t) area: takes the handedness of the group that reaches it
  bool preserving = false;    // the texture is not mirrored (positive (s, t) area)
};

// Step 2.
TriangleFrame FrameOf(const float* positions, const float* textureCoords, const std::uint32_t* corner)
{
  TriangleFrame frame;
  if (SamePosition(positions, corner[0], corner[1]) || SamePosition(positions, corner[0], corner[2]) ||
      SamePosition(positions, corner[1], corner[2]))
  {
    frame.degenerate = true;
    return frame;
  }
  const Vec p0 = Load3(positions, corner[0]);
  const Vec d1 = Sub(Load3(positions, corner[1]), p0);
  const Vec d2 = Sub(Load3(positions, corner[2]), p0);
  const double s0 = textureCoords[2 * corner[0]], t0 = textureCoords[2 * corner[0] + 1];
  const double s1 = textureCoords[2 * corner[1]] - s0, t1 = textureCoords[2 * corner[1] + 1] - t0;
  const double s2 = textureCoords[2 * corner[2]] - s0, t2 = textureCoords[2 * corner[2] + 1] - t0;
  const double area = s1 * t2 - t1 * s2;
  frame.preserving = area > 0.0;
  if (!(std::fabs(area) > kNonZero))
    return frame;
  // The directions of growing s and of growing t, each times the area.
  const Vec alongS = Sub(Scale(d1, t2), Scale(d2, t1));
  const Vec alongT = Sub(Scale(d2, s1), Scale(d1, s2));
  const double lengthS = Length(alongS), lengthT = Length(alongT);
  const double sign = frame.preserving ? 1.0 : -1.0;
  if (lengthS > kNonZero)
    frame.tangent = Scale(alongS, sign / lengthS);
  // A direction in which s or t does not change on the surface (a texture squeezed to a line) gives
  // no frame: the triangle then follows its neighbours.
  frame.anyHandedness = !(lengthS / std::fabs(area) > kNonZero && lengthT / std::fabs(area) > kNonZero);
  return frame;
}

constexpr std::uint32_t kNone = 0xffffffffu;

// The neighbour of every triangle edge: edge i of triangle f runs from its corner i to corner i + 1,
// and its neighbour is a triangle holding the same two vertices the other way round. Each edge
// pairs with at most one other; where more than two triangles share an edge, the first free one in
// triangle order is taken.
std::vector<std::uint32_t> EdgeNeighbours(const std::vector<std::uint32_t>& names,
                                          const std::vector<TriangleFrame>& frames)
{
  const std::size_t triangleCount = frames.size();
  std::vector<std::uint32_t> neighbour(3 * triangleCount, kNone);
  struct EdgeHash
  {
    std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(key * 0x9e3779b97f4a7c15ull); }
  };
  // Directed edges still waiting for their reverse, by (from, to).
  std::unordered_multimap<std::uint64_t, std::uint32_t, EdgeHash> open;
  open.reserve(3 * triangleCount);
  const auto key = [](std::uint32_t from, std::uint32_t to) { return (std::uint64_t(from) << 32) | to; };
  for (std::size_t f = 0; f < triangleCount; ++f)
  {
    if (frames[f].degenerate)
      continue;
    for (int i = 0; i < 3; ++i)
    {
      const std::uint32_t from = names[3 * f + i], to = names[3 * f + (i + 1) % 3];
      const auto range = open.equal_range(key(to, from));
      if (range.first != range.second)
      {
        // The earliest waiting edge: the multimap keeps equal keys in insertion order.
        const auto match = range.first;
        const std::uint32_t edge = match->second;
        neighbour[3 * f + i] = edge / 3;
        neighbour[edge] = static_cast<std::uint32_t>(f);
        open.erase(match);
      }
      else
        open.emplace(key(from, to), static_cast<std::uint32_t>(3 * f + i));
    }
  }
  return neighbour;
}

int CornerOf(const std::vector<std::uint32_t>& names, std::size_t triangle, std::uint32_t name)
{
  for (int i = 0; i < 3; ++i)
    if (names[3 * triangle + i] == name)
      return i;
  return -1;
}

// The angle of triangle f at its corner i, between the two edges there projected across n.
double CornerAngle(const float* positions, const std::uint32_t* corner, int i, const Vec& n)
{
  const Vec here = Load3(positions, corner[i]);
  Vec toNext = Across(Sub(Load3(positions, corner[(i + 1) % 3]), here), n);
  Vec toPrevious = Across(Sub(Load3(positions, corner[(i + 2) % 3]), here), n);
  if (NonZero(toNext))
    toNext = Normalized(toNext);
  if (NonZero(toPrevious))
    toPrevious = Normalized(toPrevious);
  const double cosine = std::clamp(Dot(toNext, toPrevious), -1.0, 1.0);
  return std::acos(cosine);
}
}  // namespace

std::vector<float> ComputeCornerTangents(const float* positions, const float* normals, const float* textureCoords,
                                         std::size_t vertexCount, const std::uint32_t* triangles,
                                         std::size_t triangleCount)
{
  std::vector<float> out(4 * 3 * triangleCount);
  if (triangleCount == 0)
    return out;
  const std::vector<std::uint32_t> vertexName = SameVertexNames(positions, normals, textureCoords, vertexCount);
  std::vector<std::uint32_t> names(3 * triangleCount);
  for (std::size_t c = 0; c < names.size(); ++c)
    names[c] = vertexName[triangles[c]];

  std::vector<TriangleFrame> frames(triangleCount);
  for (std::size_t f = 0; f < triangleCount; ++f)
    frames[f] = FrameOf(positions, textureCoords, triangles + 3 * f);
  const std::vector<std::uint32_t> neighbour = EdgeNeighbours(names, frames);

  // Step 3: groups, found triangle by triangle and corner by corner, each grown depth first from
  // its first corner through the two edges of the vertex (the one leaving it first).
  std::vector<std::uint32_t> group(3 * triangleCount, kNone);
  std::vector<bool> groupPreserving;
  std::vector<std::uint32_t> groupStart{0};  // the group's triangles: members[groupStart[g] ...]
  std::vector<std::uint32_t> members;        // corner numbers (3 * triangle + corner)
  std::vector<std::uint32_t> stack;
  for (std::size_t f = 0; f < triangleCount; ++f)
  {
    if (frames[f].degenerate)
      continue;
    for (int i = 0; i < 3; ++i)
    {
      if (group[3 * f + i] != kNone)
        continue;
      const auto g = static_cast<std::uint32_t>(groupPreserving.size());
      const std::uint32_t name = names[3 * f + i];
      const bool preserving = frames[f].preserving;
      groupPreserving.push_back(preserving);
      group[3 * f + i] = g;
      members.push_back(static_cast<std::uint32_t>(3 * f + i));
      const auto pushNeighbours = [&](std::size_t triangle, int corner) {
        // The edge entering the corner is visited after the whole growth through the leaving one.
        const std::uint32_t entering = neighbour[3 * triangle + (corner + 2) % 3];
        const std::uint32_t leaving = neighbour[3 * triangle + corner];
        if (entering != kNone)
          stack.push_back(entering);
        if (leaving != kNone)
          stack.push_back(leaving);
      };
      pushNeighbours(f, i);
      while (!stack.empty())
      {
        const std::uint32_t t = stack.back();
        stack.pop_back();
        const int corner = CornerOf(names, t, name);
        if (corner < 0 || group[3 * t + corner] != kNone)
          continue;
        TriangleFrame& frame = frames[t];
        if (frame.anyHandedness && group[3 * t] == kNone && group[3 * t + 1] == kNone && group[3 * t + 2] == kNone)
          frame.preserving = preserving;
        if (frame.preserving != preserving)
          continue;
        group[3 * t + corner] = g;
        members.push_back(3 * t + static_cast<std::uint32_t>(corner));
        pushNeighbours(t, corner);
      }
      groupStart.push_back(static_cast<std::uint32_t>(members.size()));
    }
  }

  // Step 4: one tangent per group.
  const std::size_t groupCount = groupPreserving.size();
  std::vector<Vec> groupTangent(groupCount);
  std::vector<bool> groupFound(groupCount, false);
  for (std::size_t g = 0; g < groupCount; ++g)
  {
    const std::uint32_t first = members[groupStart[g]];
    const Vec n = Load3(normals, triangles[first]);
    Vec sum;
    for (std::uint32_t k = groupStart[g]; k < groupStart[g + 1]; ++k)
    {
      const std::uint32_t c = members[k];
      const std::size_t t = c / 3;
      if (frames[t].anyHandedness)
        continue;
      Vec direction = Across(frames[t].tangent, n);
      if (NonZero(direction))
        direction = Normalized(direction);
      const double angle = CornerAngle(positions, triangles + 3 * t, static_cast<int>(c % 3), n);
      sum = {sum.x + angle * direction.x, sum.y + angle * direction.y, sum.z + angle * direction.z};
    }
    if (NonZero(sum))
    {
      const Vec unit = Normalized(sum);
      if (std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z))
      {
        groupTangent[g] = unit;
        groupFound[g] = true;
      }
    }
  }

  // The corner that first names each vertex in a group, for the corners of degenerate triangles.
  std::unordered_map<std::uint32_t, std::uint32_t> firstGrouped;
  for (std::size_t c = 0; c < group.size(); ++c)
    if (group[c] != kNone)
      firstGrouped.emplace(names[c], static_cast<std::uint32_t>(c));

  for (std::size_t c = 0; c < group.size(); ++c)
  {
    std::uint32_t g = group[c];
    if (g == kNone)
    {
      const auto found = firstGrouped.find(names[c]);
      if (found != firstGrouped.end())
        g = group[found->second];
    }
    float* tangent = &out[4 * c];
    if (g != kNone && groupFound[g])
    {
      const Vec& unit = groupTangent[g];
      tangent[0] = static_cast<float>(unit.x), tangent[1] = static_cast<float>(unit.y);
      tangent[2] = static_cast<float>(unit.z);
      tangent[3] = groupPreserving[g] ? 1.0f : -1.0f;
    }
    else
    {
      const Vec fixed = FallbackTangent(Load3(normals, triangles[c]));
      tangent[0] = static_cast<float>(fixed.x), tangent[1] = static_cast<float>(fixed.y);
      tangent[2] = static_cast<float>(fixed.z);
      tangent[3] = 1.0f;
    }
  }
  return out;
}

TangentVertices SplitVerticesByTangent(const float* normals, std::size_t vertexCount, const std::uint32_t* triangles,
                                       std::size_t triangleCount, const std::vector<float>& cornerTangents)
{
  TangentVertices result;
  result.source.resize(vertexCount);
  result.tangents.resize(4 * vertexCount);
  result.triangles.resize(3 * triangleCount);
  std::vector<bool> given(vertexCount, false);
  // The copies made of each vertex so far, as (vertex, first copy) chains through `nextCopy`.
  std::vector<std::uint32_t> firstCopy(vertexCount, kNone);
  std::vector<std::uint32_t> nextCopy;
  const auto sameTangent = [&](std::uint32_t v, const float* tangent) {
    return std::memcmp(&result.tangents[4 * v], tangent, 4 * sizeof(float)) == 0;
  };
  for (std::size_t c = 0; c < 3 * triangleCount; ++c)
  {
    const std::uint32_t v = triangles[c];
    const float* tangent = &cornerTangents[4 * c];
    if (!given[v])
    {
      given[v] = true;
      std::memcpy(&result.tangents[4 * v], tangent, 4 * sizeof(float));
      result.triangles[c] = v;
      continue;
    }
    if (sameTangent(v, tangent))
    {
      result.triangles[c] = v;
      continue;
    }
    std::uint32_t copy = firstCopy[v];
    while (copy != kNone && !sameTangent(copy, tangent))
      copy = nextCopy[copy - vertexCount];
    if (copy == kNone)
    {
      copy = static_cast<std::uint32_t>(result.source.size());
      result.source.push_back(v);
      result.tangents.insert(result.tangents.end(), tangent, tangent + 4);
      nextCopy.push_back(firstCopy[v]);
      firstCopy[v] = copy;
    }
    result.triangles[c] = copy;
  }
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    result.source[v] = static_cast<std::uint32_t>(v);
    if (!given[v])
    {
      const Vec fixed = FallbackTangent(Load3(normals, v));
      float* tangent = &result.tangents[4 * v];
      tangent[0] = static_cast<float>(fixed.x), tangent[1] = static_cast<float>(fixed.y);
      tangent[2] = static_cast<float>(fixed.z), tangent[3] = 1.0f;
    }
  }
  return result;
}
}  // namespace xelrma
