#include "XelRmaWebView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace xelrma
{
namespace web
{
namespace
{
bool SamePair(const float* a, const float* b) { return std::memcmp(a, b, 2 * sizeof(float)) == 0; }

// Blue (0.2, 0.4, 1) at -1, white at 0, red (1, 0.25, 0.15) at +1; x is clamped.
void Diverging(double x, float* rgb)
{
  x = std::max(-1.0, std::min(1.0, x));
  const double low[3] = {0.2, 0.4, 1.0}, high[3] = {1.0, 0.25, 0.15};
  const double* end = x < 0 ? low : high;
  const double w = std::fabs(x);
  for (int c = 0; c < 3; ++c)
    rgb[c] = static_cast<float>((1.0 - w) + w * end[c]);
}
}  // namespace

SeamEdges FindSeams(const MappedMesh& mesh, const float* localPositions)
{
  SeamEdges seams;
  const std::uint32_t* tri = mesh.triangles.data();
  const float* st = mesh.textureCoords.data();
  // Edge (low source, high source) -> the output vertices of its first triangle at those ends.
  std::unordered_map<std::uint64_t, std::uint64_t> first;
  first.reserve(mesh.triangles.size());
  for (std::size_t k = 0; k < mesh.triangles.size(); k += 3)
    for (int e = 0; e < 3; ++e)
    {
      std::uint32_t a = tri[k + e], b = tri[k + (e + 1) % 3];
      std::uint32_t sa = mesh.sourceVertex[a], sb = mesh.sourceVertex[b];
      if (sa == sb)
        continue;  // a collapsed edge
      if (sa > sb)
      {
        std::swap(a, b);
        std::swap(sa, sb);
      }
      const std::uint64_t key = (std::uint64_t(sa) << 32) | sb;
      const std::uint64_t ends = (std::uint64_t(a) << 32) | b;
      const auto found = first.emplace(key, ends);
      if (found.second)
        continue;
      const std::uint32_t a0 = static_cast<std::uint32_t>(found.first->second >> 32);
      const std::uint32_t b0 = static_cast<std::uint32_t>(found.first->second);
      if (SamePair(st + 2 * a0, st + 2 * a) && SamePair(st + 2 * b0, st + 2 * b))
        continue;
      seams.positions.insert(seams.positions.end(), localPositions + 3 * sa, localPositions + 3 * sa + 3);
      seams.positions.insert(seams.positions.end(), localPositions + 3 * sb, localPositions + 3 * sb + 3);
      for (std::uint32_t v : {a0, b0, a, b})
        seams.layout.insert(seams.layout.end(), st + 2 * v, st + 2 * v + 2);
    }
  return seams;
}

std::vector<float> DistortionColours(const std::vector<const MappedMesh*>& meshes,
                                     const std::vector<std::vector<float>>& worldPositions, DistortionMode mode)
{
  std::vector<TriangleDistortion> all;
  for (std::size_t m = 0; m < meshes.size(); ++m)
  {
    const std::vector<TriangleDistortion> one = ComputeDistortion(
      worldPositions[m].data(), meshes[m]->textureCoords.data(), meshes[m]->triangles.data(), meshes[m]->TriangleCount());
    all.insert(all.end(), one.begin(), one.end());
  }
  double median = 1.0;
  if (mode == DistortionMode::Area)
  {
    std::vector<double> ratios;
    for (const TriangleDistortion& d : all)
      if (std::isfinite(d.areaRatio) && d.areaRatio > 0)
        ratios.push_back(d.areaRatio);
    if (!ratios.empty())
    {
      std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
      median = ratios[ratios.size() / 2];
    }
  }
  std::vector<float> colours(9 * all.size());
  for (std::size_t k = 0; k < all.size(); ++k)
  {
    float rgb[3] = {0.5f, 0.5f, 0.5f};
    if (mode == DistortionMode::Area && std::isfinite(all[k].areaRatio) && all[k].areaRatio > 0)
      Diverging(std::log2(all[k].areaRatio / median) / 2.0, rgb);
    else if (mode == DistortionMode::Angle && std::isfinite(all[k].angleDistortion))
      Diverging(std::log2(all[k].angleDistortion) / std::log2(3.0), rgb);
    for (int c = 0; c < 3; ++c)
      std::memcpy(&colours[9 * k + 3 * c], rgb, sizeof rgb);
  }
  return colours;
}
}  // namespace web
}  // namespace xelrma
