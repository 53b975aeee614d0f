// The edges where a mapping cut the texture: found over the source mesh's topology (which output
// vertices copy which source vertex), so that the tool's preview and the page agree on them.

#include <algorithm>
#include <utility>

#include "XelRmaMesh.h"

namespace xelrma
{
SharedEdges FindSharedEdges(const std::uint32_t* triangles, std::size_t triangleCount,
                            const std::uint32_t* sourceVertex)
{
  SharedEdges out;
  const std::size_t corners = 3 * triangleCount;
  // Room for every edge paired (on a mesh mapped per face nearly all are), so that the pushes below
  // take their inline path: in WebAssembly a call that may throw costs a trampoline each.
  out.split.reserve(2 * corners);
  // Every triangle edge under its lower source vertex (a counting sort, no hashing): the edges of
  // one source vertex are few, so the triangles of an edge meet in a short scan of its bucket.
  std::uint32_t sourceCount = 0;
  for (std::size_t k = 0; k < corners; ++k)
    sourceCount = std::max(sourceCount, sourceVertex[triangles[k]] + 1);
  std::vector<std::uint32_t> start(std::size_t(sourceCount) + 1, 0);
  const auto ends = [&](std::size_t k, int e, std::uint32_t& a, std::uint32_t& b) {
    a = triangles[k + e];
    b = triangles[k + (e + 1) % 3];
    if (sourceVertex[a] > sourceVertex[b])
      std::swap(a, b);
  };
  // A triangle on two copies of one source vertex has no area in the source mesh: it shares no
  // edge (its other two edges would join the same source vertices and pair with each other).
  const auto collapsed = [&](std::size_t k) {
    const std::uint32_t a = sourceVertex[triangles[k]], b = sourceVertex[triangles[k + 1]],
                        c = sourceVertex[triangles[k + 2]];
    return a == b || b == c || c == a;
  };
  for (std::size_t k = 0; k < corners; k += 3)
    for (int e = 0; e < 3 && !collapsed(k); ++e)
    {
      std::uint32_t a, b;
      ends(k, e, a, b);
      ++start[sourceVertex[a] + 1];
    }
  for (std::size_t v = 0; v < sourceCount; ++v)
    start[v + 1] += start[v];
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  std::vector<std::uint32_t> low(start.back()), high(start.back());
  for (std::size_t k = 0; k < corners; k += 3)
    for (int e = 0; e < 3 && !collapsed(k); ++e)
    {
      std::uint32_t a, b;
      ends(k, e, a, b);
      const std::uint32_t slot = fill[sourceVertex[a]]++;
      low[slot] = a;
      high[slot] = b;
    }
  // Per bucket, each edge's first triangle (in triangle order, as the counting sort keeps it) is
  // paired with every later one; `paired` marks the later ones so that they start no pairing.
  std::vector<char> paired(start.back(), 0);
  for (std::size_t v = 0; v < sourceCount; ++v)
    for (std::uint32_t i = start[v]; i < start[v + 1]; ++i)
    {
      const std::uint32_t a0 = low[i], b0 = high[i];
      if (paired[i])
        continue;  // a later triangle of an edge already paired
      bool shared = false;
      for (std::uint32_t j = i + 1; j < start[v + 1]; ++j)
      {
        if (sourceVertex[high[j]] != sourceVertex[b0])
          continue;
        paired[j] = 1;
        shared = true;
        // Triangles that name the edge by the same output vertices share their (s, t): no seam.
        if (low[j] != a0 || high[j] != b0)
          out.split.insert(out.split.end(), {a0, b0, low[j], high[j]});
      }
      out.sharedEdges += shared ? 1 : 0;
    }
  return out;
}

bool IsSeamEdge(const std::uint32_t* edge, const float* textureCoords)
{
  for (int end = 0; end < 2; ++end)
  {
    const float* first = textureCoords + 2 * std::size_t(edge[end]);
    const float* other = textureCoords + 2 * std::size_t(edge[2 + end]);
    // Values compared, not bits: -0 and +0 are the same place in the texture.
    if (!(first[0] == other[0] && first[1] == other[1]))
      return true;
  }
  return false;
}
}  // namespace xelrma
