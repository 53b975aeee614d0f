// The speckles of the side choice per face joined to their neighbours: small islands of triangles
// whose normals lie near a side boundary (noisy scans, decimated CAD) take the side of the island
// they share the longest boundary with.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "XelRmaFanOut.h"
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

// The world length of the edge between prepared vertices u and v, in double (from the lower
// vertex, so that both triangles of an edge find the same bits).
double EdgeLength(const PreparedMesh& p, std::uint32_t u, std::uint32_t v)
{
  const float* a = p.worldPositions + 3 * std::size_t(std::min(u, v));
  const float* b = p.worldPositions + 3 * std::size_t(std::max(u, v));
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace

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

// Two sides' gaps are the difference of two components in the gizmo's frame over the length —
// for the cube the two largest, for the cylinder the axial one and the larger radial one — so
// the squares of that difference and of the band times the length decide, without the square root
// and the divisions, wherever they differ by far more than their rounding; where they nearly
// agree, the gaps themselves decide.
bool NearTwoSides(const XelMath3x3Matrix& toGizmo, const float* n, int count)
{
  const XelMathVector m = toGizmo * XelMathVector(n[0], n[1], n[2]);
  const double a0 = std::fabs(m.GetX()), a1 = std::fabs(m.GetY()), a2 = std::fabs(m.GetZ());
  const double squared = a0 * a0 + a1 * a1 + a2 * a2;
  if ((count == 7 || count == 3) && squared > 1e-200 && squared < 1e200)
  {
    double first = std::max(a0, a1), second = std::min(a0, a1);
    if (count == 7)
      second = std::max(second, std::min(first, a2)), first = std::max(first, a2);
    else
      second = std::min(first, a2), first = std::max(first, a2);
    const double difference = (first - second) * (first - second);
    const double band = kIslandBand * kIslandBand * squared;
    if (difference > band * (1 + 1e-6))
      return false;
    if (difference < band * (1 - 1e-6))
      return true;
  }
  int within = 0;
  for (double gap : SideGaps(toGizmo, n, count))
    within += gap <= kIslandBand ? 1 : 0;
  return within >= 2;
}

bool JoinSpecklesEdgeByEdge(const XelRmaPreparedCall& sides, const XelMath3x3Matrix& toGizmo, const PreparedMesh& p,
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
  const auto length = [&](const Edge& e) { return EdgeLength(p, e.a, e.b); };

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
namespace
{
// The speckle join grown from the side boundaries. An island that may move is small and meets
// another side: it has a triangle with a vertex of two sides (an end of the edge it shares with a
// neighbour), and every one of its triangles nearly faces two sides. So each pass grows islands
// from such triangles only, and stops growing one as soon as it is known to keep its side (it
// reaches a triangle that does not nearly face two sides, a triangle another growth reached, or
// min-island triangles). Whether the neighbouring triangles of one side belong to one island is
// found by a search among that side's triangles around them; in a pass where that search does not
// settle it, every island of the mesh is labelled. Each pass decides every speck from the sides
// as the pass found them and then moves them, as the edge-by-edge rule does: the same sides.
class SpeckleJoin
{
public:
  SpeckleJoin(const XelRmaPreparedCall& sides, const XelMath3x3Matrix& toGizmo, const PreparedMesh& p, int minIsland,
              SpeckleBuffers& buffers, std::vector<unsigned char>& side)
    : _Sides(sides), _ToGizmo(toGizmo), _P(p), _MinIsland(static_cast<std::size_t>(minIsland)), _Side(side),
      _Triangles(static_cast<std::uint32_t>(p.cornerCount / 3)), _Near(buffers.near), _Island(buffers.island),
      _Stamp(buffers.stamp), _Seen(buffers.seen), _Wanted(buffers.wanted), _Donor(buffers.donor), _Root(buffers.root),
      _Head(buffers.head), _Next(buffers.next), _Members(buffers.members), _Reached(buffers.reached)
  {
    _Near.assign(_Triangles, 0);
    _Island.assign(_Triangles, kNone);
    _Stamp.assign(_Triangles, 0);
    _Seen.clear(), _Wanted.clear(), _Donor.clear(), _Members.clear(), _Reached.clear();
  }

  // Whether triangle t is valid and nearly faces two sides (each side's gap within the band).
  bool Near(std::uint32_t t)
  {
    if (_Near[t] == 0)
    {
      const bool near = _P.faceValid[t] &&
                        NearTwoSides(_ToGizmo, &_P.faceNormals[3 * std::size_t(t)], _Sides.SideCount());
      _Near[t] = near ? 1 : 2;
    }
    return _Near[t] == 1;
  }

  // The seeds: the near triangles around the vertices of two sides (vertexSides: per vertex a bit
  // per side of its valid triangles), each once.
  void FindSeeds(const std::vector<unsigned char>& vertexSides, std::vector<std::uint32_t>& seeds)
  {
    seeds.clear();
    const std::uint32_t round = ++_Round;
    for (std::size_t v = 0; v < vertexSides.size(); ++v)
      if ((vertexSides[v] & (vertexSides[v] - 1)) != 0)
        for (std::uint32_t k = _Head[v]; k != kNone; k = _Next[k])
          if (const std::uint32_t t = k / 3; _Stamp[t] != round)
          {
            _Stamp[t] = round;
            if (Near(t))
              seeds.push_back(t);
          }
  }

  // Joins the speckles grown from `seeds`, which hold every near triangle with a vertex of two
  // sides; returns whether any triangle moved, and then lists them in `moved` and fills
  // faceNormals.
  bool Run(std::vector<std::uint32_t>& seeds, std::vector<std::uint32_t>& moved, std::vector<float>& faceNormals)
  {
    for (int pass = 0; pass < 8; ++pass)
    {
      Grow(seeds);
      const std::vector<Move> moves = Decide();
      for (std::uint32_t t : _Reached)
        _Island[t] = kNone;
      _Reached.clear();
      if (moves.empty())
        break;
      if (_Donor.empty())
      {
        _Donor.resize(_Triangles);
        std::iota(_Donor.begin(), _Donor.end(), 0u);
      }
      // Moved once every speck is decided: the decisions read the pass's sides.
      for (const Move& m : moves)
        for (std::size_t k = m.first; k < m.end; ++k)
        {
          const std::uint32_t t = _Members[k];
          _Side[t] = _Side[m.through];
          _Donor[t] = _Donor[m.through];  // a triangle of the new side with a normal of its own
          moved.push_back(t);
        }
      // A pass moves whole islands, and an island that kept its side for its size or for a
      // triangle not near two sides loses none: the specks of the next pass are among the specks
      // of this one that stayed, which grow again from one triangle each.
      seeds.clear();
      for (const Grown& g : _Grown)
        if (g.speck && !g.moves)
          seeds.push_back(_Members[g.first]);
    }
    if (moved.empty())
      return false;
    faceNormals = _P.faceNormals;
    for (std::uint32_t t : moved)
      std::copy_n(&_P.faceNormals[3 * std::size_t(_Donor[t])], 3, &faceNormals[3 * std::size_t(t)]);
    return true;
  }

private:
  struct Grown
  {
    std::size_t first, end;  // its triangles in _Members
    bool speck;
    bool moves = false;  // a speck that joins another island
  };
  struct Move
  {
    std::size_t first, end;  // the speck's triangles in _Members
    std::uint32_t through;   // a triangle of the island it joins
  };
  struct Shared
  {
    std::uint32_t island;  // the neighbouring island: its side, or its label (LabelIslands)
    double length;
    std::uint32_t through;  // the neighbouring triangle
  };

  // Calls visit(y, u, v) for every other valid triangle y across each edge (u, v) of the valid
  // triangle t (whose three vertices differ): the list of its first vertex holds the triangles
  // across the two edges at that vertex, the list of its second those across the third.
  template <typename Visit>
  void Across(std::uint32_t t, const Visit& visit) const
  {
    const std::uint32_t* c = _P.triangles + 3 * std::size_t(t);
    const std::uint32_t a = c[0], b = c[1], e = c[2];
    for (std::uint32_t j = _Head[a]; j != kNone; j = _Next[j])
      if (const std::uint32_t y = j / 3; y != t)
      {
        const std::uint32_t* d = _P.triangles + 3 * std::size_t(y);
        if (d[0] == b || d[1] == b || d[2] == b)
          visit(y, a, b);
        if (d[0] == e || d[1] == e || d[2] == e)
          visit(y, e, a);
      }
    for (std::uint32_t j = _Head[b]; j != kNone; j = _Next[j])
      if (const std::uint32_t y = j / 3; y != t)
      {
        const std::uint32_t* d = _P.triangles + 3 * std::size_t(y);
        if (d[0] == e || d[1] == e || d[2] == e)
          visit(y, b, e);
      }
  }

  // Grows the island of every seed not yet reached, as far as needed to know whether it is a speck.
  void Grow(const std::vector<std::uint32_t>& seeds)
  {
    _Members.clear();
    _Grown.clear();
    for (std::uint32_t seed : seeds)
    {
      if (_Island[seed] != kNone)
        continue;
      const std::uint32_t id = static_cast<std::uint32_t>(_Grown.size());
      const std::size_t first = _Members.size();
      const unsigned char own = _Side[seed];
      bool speck = true;
      const auto take = [&](std::uint32_t t) {
        _Island[t] = id;
        _Reached.push_back(t);
        _Members.push_back(t);
      };
      take(seed);
      for (std::size_t k = first; speck && k < _Members.size(); ++k)
        Across(_Members[k], [&](std::uint32_t y, std::uint32_t, std::uint32_t) {
          if (!speck || _Side[y] != own || _Island[y] == id)
            return;
          if (_Island[y] != kNone || !Near(y) || _Members.size() - first + 1 >= _MinIsland)
            speck = false;
          else
            take(y);
        });
      _Grown.push_back({first, _Members.size(), speck});
    }
  }

  bool InSpeck(std::uint32_t t) const { return _Island[t] != kNone && _Grown[_Island[t]].speck; }

  // Per speck of the pass, the island it joins, if any.
  std::vector<Move> Decide()
  {
    std::vector<Move> moves;
    std::vector<Shared> shared;
    bool labelled = false;
    for (Grown& g : _Grown)
    {
      if (!g.speck)
        continue;
      // The boundary with the islands that keep their side: every triangle across a speck's edge
      // that is not of a speck keeps it (a triangle of two sides' vertex that nearly faces two
      // sides is a seed, so every speck of the pass has been grown whole).
      shared.clear();
      for (std::size_t k = g.first; k < g.end; ++k)
        Across(_Members[k], [&](std::uint32_t y, std::uint32_t u, std::uint32_t v) {
          if (InSpeck(y))
            return;
          shared.push_back({0, EdgeLength(_P, u, v), y});
        });
      if (shared.empty())
        continue;
      if (!labelled && !OneIslandPerSide(shared))
        labelled = true, LabelIslands();
      for (Shared& s : shared)
        s.island = labelled ? _Root[s.through] : _Side[s.through];
      std::sort(shared.begin(), shared.end(), [](const Shared& a, const Shared& b) {
        return a.island != b.island   ? a.island < b.island
               : a.length != b.length ? a.length < b.length
                                      : a.through < b.through;
      });
      std::array<double, 7> worst;
      worst.fill(-INFINITY);
      for (std::size_t k = g.first; k < g.end; ++k)
      {
        const std::array<double, 7> gaps = SideGaps(_ToGizmo, &_P.faceNormals[3 * std::size_t(_Members[k])],
                                                    _Sides.SideCount());
        for (int c = 0; c < 7; ++c)
          worst[c] = std::max(worst[c], gaps[c]);
      }
      // The island of the longest boundary (ties: the lower side) among those of a side that every
      // triangle of the speck nearly faces; each boundary's lengths summed shortest first.
      std::uint32_t target = kNone;
      double best = -1.0;
      for (std::size_t i = 0, j = 0; i < shared.size(); i = j)
      {
        double total = 0.0;
        for (j = i; j < shared.size() && shared[j].island == shared[i].island; ++j)
          total += shared[j].length;
        const std::uint32_t n = shared[i].through;
        if (worst[_Side[n]] <= kIslandBand &&
            (target == kNone || total > best || (total == best && _Side[n] < _Side[target])))
          target = n, best = total;
      }
      if (target != kNone)
        moves.push_back({g.first, g.end, target}), g.moves = true;
    }
    return moves;
  }

  // Whether the neighbouring triangles of each side in `shared` are of one island: a search among
  // that side's triangles from one of them, given up (false) after kSearch triangles.
  bool OneIslandPerSide(const std::vector<Shared>& shared)
  {
    constexpr std::size_t kSearch = 4096;
    if (_Seen.empty())
      _Seen.assign(_Triangles, 0), _Wanted.assign(_Triangles, 0);
    std::vector<std::uint32_t> queue;
    for (unsigned own = 0; own < XelRmaPreparedCall::kMaxSides; ++own)
    {
      const std::uint32_t round = ++_Round;
      std::uint32_t start = kNone;
      std::size_t wanted = 0;
      for (const Shared& s : shared)
        if (_Side[s.through] == own)
        {
          if (start == kNone)
            start = s.through;
          else if (s.through != start && _Wanted[s.through] != round)
            _Wanted[s.through] = round, ++wanted;
        }
      if (wanted == 0)
        continue;
      queue.assign(1, start);
      _Seen[start] = round;
      std::size_t found = 0;
      for (std::size_t k = 0; k < queue.size() && found < wanted; ++k)
      {
        if (queue.size() > kSearch)
          return false;
        Across(queue[k], [&](std::uint32_t y, std::uint32_t, std::uint32_t) {
          if (_Side[y] != own || _Seen[y] == round)
            return;
          _Seen[y] = round;
          found += _Wanted[y] == round ? 1 : 0;
          queue.push_back(y);
        });
      }
      if (found < wanted)
        return false;
    }
    return true;
  }

  // Every island of the mesh labelled by its lowest triangle.
  void LabelIslands()
  {
    _Root.resize(_Triangles);
    std::iota(_Root.begin(), _Root.end(), 0u);
    for (std::uint32_t t = 0; t < _Triangles; ++t)
      if (_P.faceValid[t])
        Across(t, [&](std::uint32_t y, std::uint32_t, std::uint32_t) {
          if (y > t && _Side[y] == _Side[t])
          {
            const std::uint32_t x = Root(_Root, t), z = Root(_Root, y);
            if (x != z)
              _Root[std::max(x, z)] = std::min(x, z);
          }
        });
    for (std::uint32_t t = 0; t < _Triangles; ++t)
      _Root[t] = Root(_Root, t);
  }

  const XelRmaPreparedCall& _Sides;
  const XelMath3x3Matrix& _ToGizmo;
  const PreparedMesh& _P;
  const std::size_t _MinIsland;
  std::vector<unsigned char>& _Side;
  const std::uint32_t _Triangles;
  std::vector<unsigned char>& _Near;  // per triangle: 0 not yet known, 1 near, 2 not
  // Per triangle: the growth that reached it in this pass (kNone for none), and the stamps of the
  // seeds, the search and its wanted triangles (the round that set them: no clearing between
  // rounds); a triangle whose normal it takes, and its island's lowest triangle (LabelIslands).
  std::vector<std::uint32_t>&_Island, &_Stamp, &_Seen, &_Wanted, &_Donor, &_Root;
  std::uint32_t _Round = 0;
  // The corners of each vertex's valid triangles: the first in _Head (kNone for none), each one's
  // next in _Next.
  std::vector<std::uint32_t>&_Head, &_Next, &_Members, &_Reached;
  std::vector<Grown> _Grown;
};
}  // namespace

bool JoinSpeckles(const XelRmaPreparedCall& sides, const XelMath3x3Matrix& toGizmo, const PreparedMesh& p,
                  int minIsland, std::size_t threads, SpeckleBuffers& buffers, std::vector<unsigned char>& side,
                  std::vector<unsigned char>& vertexSides, std::vector<float>& faceNormals)
{
  faceNormals.clear();
  side.clear();
  vertexSides.clear();
  const std::size_t triangles = p.cornerCount / 3;
  if (minIsland <= 1 || triangles == 0)
    return false;
  if (p.cornerCount >= kNone)  // corners beyond 32 bits: joined as the rule reads
    return JoinSpecklesEdgeByEdge(sides, toGizmo, p, minIsland, faceNormals);
  // The sides, and the sides the valid triangles take, by chunks on the call's threads.
  side.resize(triangles);
  constexpr std::size_t kChunk = std::size_t(1) << 16;
  std::vector<unsigned char> taken((triangles + kChunk - 1) / kChunk, 0);
  FanOut(taken.size(), threads, [&](std::size_t chunk) {
    const std::size_t first = chunk * kChunk, end = std::min(triangles, first + kChunk);
    sides.Sides(&p.faceNormals[3 * first], static_cast<int>(end - first), &side[first]);
    unsigned bits = 0;
    for (std::size_t t = first; t < end; ++t)
      bits |= p.faceValid[t] ? 1u << side[t] : 0u;
    taken[chunk] = static_cast<unsigned char>(bits);
  });
  unsigned all = 0;
  for (unsigned char bits : taken)
    all |= bits;
  if ((all & (all - 1)) == 0)
    return false;  // one side for every triangle: no boundary, no speck (the slots find their bits)

  // In one pass over the corners: the sides around each vertex, and each vertex's list of corners.
  vertexSides.assign(p.VertexCount(), 0);
  buffers.head.assign(p.VertexCount(), kNone);
  buffers.next.resize(p.cornerCount);
  std::uint32_t* const head = buffers.head.data();
  std::uint32_t* const next = buffers.next.data();
  for (std::size_t t = 0; t < triangles; ++t)
    if (p.faceValid[t])
      for (std::size_t k = 3 * t; k < 3 * t + 3; ++k)
      {
        const std::uint32_t v = p.triangles[k];
        vertexSides[v] |= static_cast<unsigned char>(1u << side[t]);
        next[k] = head[v];
        head[v] = static_cast<std::uint32_t>(k);
      }
  SpeckleJoin join(sides, toGizmo, p, minIsland, buffers, side);
  std::vector<std::uint32_t>& seeds = buffers.seeds;
  join.FindSeeds(vertexSides, seeds);
  if (seeds.empty())
    return false;
  std::vector<std::uint32_t> moved;
  if (!join.Run(seeds, moved, faceNormals))
    return false;
  // The sides around the moved triangles' vertices again, from their lists.
  for (std::uint32_t t : moved)
    for (std::size_t k = 3 * std::size_t(t); k < 3 * std::size_t(t) + 3; ++k)
    {
      const std::uint32_t v = p.triangles[k];
      unsigned char bits = 0;
      for (std::uint32_t j = head[v]; j != kNone; j = next[j])
        bits = static_cast<unsigned char>(bits | 1u << side[j / 3]);
      vertexSides[v] = bits;
    }
  return true;
}
}  // namespace xelrma::meshmap
