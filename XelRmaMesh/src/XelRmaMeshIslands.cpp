// The speckles of the side choice per face joined to their neighbours: small islands of triangles
// whose normals lie near a side boundary (noisy scans, decimated CAD) take the side of the island
// they share the longest boundary with.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "XelRmaMeshSteps.h"
#include "XelRmaPreparedCall.h"

namespace xelrma::meshmap
{
namespace
{
std::uint32_t Root(std::vector<std::uint32_t>& parent, std::uint32_t t)
{
  while (parent[t] != t)
    t = parent[t] = parent[parent[t]];
  return t;
}

// How far each side is from being a unit normal's choice: per side, the largest component less the
// side's own (0 for the side it picks, above the band for a side it could not be near); a side
// of no direction (the cube's "none") is far. `count` is the call's SideCount: 7 for the cube's
// faces +x, -x, +y, -y, +z, -z, none; 3 for the cylinder's caps +z, -z and its side.
std::array<double, 7> SideGaps(const XelMath3x3Matrix& toGizmo, const float* n, int count)
{
  std::array<double, 7> gaps;
  gaps.fill(INFINITY);
  const XelMathVector m = toGizmo * XelMathVector(n[0], n[1], n[2]);
  const double c[3] = {m.GetX(), m.GetY(), m.GetZ()};
  const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (!(length > 0.0) || !std::isfinite(length))
    return gaps;
  const double a[3] = {std::fabs(c[0]) / length, std::fabs(c[1]) / length, std::fabs(c[2]) / length};
  const double largest = std::max({a[0], a[1], a[2]});
  if (count == 7)
    for (int k = 0; k < 6; ++k)
      gaps[k] = largest - (k % 2 == 0 ? c[k / 2] : -c[k / 2]) / length;
  else if (count == 3)
  {
    gaps[0] = largest - c[2] / length;
    gaps[1] = largest + c[2] / length;
    gaps[2] = largest - std::max(a[0], a[1]);
  }
  return gaps;
}
}  // namespace

bool JoinSpeckles(const XelRmaPreparedCall& sides, const XelMath3x3Matrix& toGizmo, const PreparedMesh& p,
                  int minIsland, std::vector<float>& faceNormals)
{
  const std::size_t triangles = p.cornerCount / 3;
  faceNormals = p.faceNormals;
  if (minIsland <= 1 || triangles == 0 || triangles > 0x7fffffffu)
    return false;
  std::vector<unsigned char> side(triangles);
  sides.Sides(faceNormals.data(), static_cast<int>(triangles), side.data());
  // Per triangle the gaps of every side; near a boundary when a second side is within the band.
  const int count = sides.SideCount();
  std::vector<std::array<double, 7>> gaps(triangles);
  std::vector<unsigned char> near(triangles);
  for (std::size_t t = 0; t < triangles; ++t)
  {
    if (!p.faceValid[t])
      continue;
    gaps[t] = SideGaps(toGizmo, &faceNormals[3 * t], count);
    int within = 0;
    for (int k = 0; k < count; ++k)
      within += gaps[t][k] <= kIslandBand ? 1 : 0;
    near[t] = within >= 2;
  }

  // The edges, each as (lower vertex, higher vertex, triangle), sorted: the triangles of one edge
  // come together, whatever the triangles' order.
  struct Edge
  {
    std::uint32_t a, b, t;
  };
  std::vector<Edge> edges;
  edges.reserve(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t)
  {
    if (!p.faceValid[t])
      continue;  // a degenerate triangle's corners choose by their own normals: no island of its own
    const std::uint32_t* c = p.triangles + 3 * t;
    for (int k = 0; k < 3; ++k)
    {
      const std::uint32_t u = c[k], v = c[(k + 1) % 3];
      if (u != v)
        edges.push_back({std::min(u, v), std::max(u, v), static_cast<std::uint32_t>(t)});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.t < y.t;
  });
  const auto length = [&](const Edge& e) {
    const float* u = p.worldPositions + 3 * std::size_t(e.a);
    const float* v = p.worldPositions + 3 * std::size_t(e.b);
    const double dx = double(u[0]) - v[0], dy = double(u[1]) - v[1], dz = double(u[2]) - v[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };

  bool moved = false;
  std::vector<std::uint32_t> parent(triangles), size(triangles);
  std::vector<std::uint32_t> donor(triangles);  // per triangle: a triangle whose normal it takes
  std::iota(donor.begin(), donor.end(), 0u);
  for (int pass = 0; pass < 8; ++pass)
  {
    // Islands: triangles of one side joined across their edges.
    std::iota(parent.begin(), parent.end(), 0u);
    for (std::size_t i = 0; i < edges.size(); ++i)
      for (std::size_t j = i + 1; j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b; ++j)
        if (side[edges[i].t] == side[edges[j].t])
        {
          const std::uint32_t x = Root(parent, edges[i].t), y = Root(parent, edges[j].t);
          if (x != y)
            parent[std::max(x, y)] = std::min(x, y);  // the lowest triangle roots: order-free
        }
    std::fill(size.begin(), size.end(), 0u);
    std::vector<unsigned char> allNear(triangles, 1);
    for (std::size_t t = 0; t < triangles; ++t)
    {
      const std::uint32_t r = Root(parent, static_cast<std::uint32_t>(t));
      ++size[r];
      if (!near[t] || !p.faceValid[t])
        allNear[r] = 0;
    }
    const auto speck = [&](std::uint32_t r) { return size[r] < std::uint32_t(minIsland) && allNear[r]; };
    // Per speck, the largest gap of each side over its triangles: a side it may take is within the
    // band for every one of them, so that no triangle lands on a side it does not nearly face.
    std::vector<std::array<double, 7>> worst(triangles);
    for (std::size_t t = 0; t < triangles; ++t)
      if (Root(parent, static_cast<std::uint32_t>(t)) == t)
        worst[t].fill(-INFINITY);
    for (std::size_t t = 0; t < triangles; ++t)
    {
      const std::uint32_t r = Root(parent, static_cast<std::uint32_t>(t));
      if (speck(r))
        for (int k = 0; k < 7; ++k)
          worst[r][k] = std::max(worst[r][k], gaps[t][k]);
    }
    // The boundaries between a speck and the islands that keep their side: (speck, neighbour,
    // length) entries, summed per pair after sorting, so that the order of the sum is fixed.
    struct Shared
    {
      std::uint32_t speck, neighbour;
      double length;
      std::uint32_t through;  // a triangle of the neighbour
    };
    std::vector<Shared> shared;
    for (std::size_t i = 0; i < edges.size(); ++i)
      for (std::size_t j = i + 1; j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b; ++j)
      {
        const std::uint32_t x = Root(parent, edges[i].t), y = Root(parent, edges[j].t);
        if (x == y)
          continue;
        const double l = length(edges[i]);
        if (speck(x) && !speck(y))
          shared.push_back({x, y, l, edges[j].t});
        if (speck(y) && !speck(x))
          shared.push_back({y, x, l, edges[i].t});
      }
    if (shared.empty())
      break;
    std::sort(shared.begin(), shared.end(), [](const Shared& a, const Shared& b) {
      return a.speck != b.speck           ? a.speck < b.speck
             : a.neighbour != b.neighbour ? a.neighbour < b.neighbour
             : a.length != b.length       ? a.length < b.length
                                          : a.through < b.through;
    });
    // Per speck, the neighbour of the longest boundary (ties: the lower side, then the lower root).
    std::vector<std::uint32_t> target(triangles, kNone);
    std::vector<double> best(triangles, -1.0);
    for (std::size_t i = 0; i < shared.size();)
    {
      std::size_t j = i;
      double total = 0.0;
      for (; j < shared.size() && shared[j].speck == shared[i].speck && shared[j].neighbour == shared[i].neighbour; ++j)
        total += shared[j].length;
      const std::uint32_t s = shared[i].speck, n = shared[i].neighbour;
      const std::uint32_t current = target[s];
      if (worst[s][side[n]] <= kIslandBand &&
          (current == kNone || total > best[s] || (total == best[s] && side[n] < side[current])))
        target[s] = n, best[s] = total;
      i = j;
    }
    bool changed = false;
    for (std::size_t t = 0; t < triangles; ++t)
    {
      const std::uint32_t r = Root(parent, static_cast<std::uint32_t>(t));
      const std::uint32_t n = target[r];
      if (n == kNone || side[t] == side[n])
        continue;
      side[t] = side[n];
      donor[t] = donor[n];  // the neighbour's root triangle carries an original normal of that side
      changed = true;
    }
    if (!changed)
      break;
    moved = true;
  }
  if (moved)
    for (std::size_t t = 0; t < triangles; ++t)
      if (donor[t] != t)
        std::copy_n(&p.faceNormals[3 * std::size_t(donor[t])], 3, &faceNormals[3 * t]);
  return moved;
}
}  // namespace xelrma::meshmap
