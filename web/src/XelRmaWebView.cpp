/*
 * Turns mapping results into flat float arrays for drawing: the edges where the texture is cut, a
 * colour for each triangle corner, and a legend. The seam path stands alone and works on one mesh
 * with its split-edge pairings. The two distortion functions both go through ScaleX and then
 * Diverging, which keeps the legend's colours in step with the painted triangles.
 * DistortionColours gathers the triangles of the given meshes before colouring, because the area
 * scale is relative to a median taken over them together.
 */
#include "XelRmaWebView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace xelrma
{
namespace web
{
namespace
{
// Blue (0.2, 0.4, 1) at -1, white at 0, red (1, 0.25, 0.15) at +1; x is clamped.
void Diverging(double x, float* rgb)
{
  // Clamping keeps the blend weight within [0, 1], so measures beyond the scale take the full end
  // colour.
  x = std::max(-1.0, std::min(1.0, x));
  const double low[3] = {0.2, 0.4, 1.0}, high[3] = {1.0, 0.25, 0.15};
  const double* end = x < 0 ? low : high;
  const double w = std::fabs(x);
  // Blends from white towards the end colour: x = -0.5 gives w = 0.5 and (0.6, 0.7, 1).
  for (int c = 0; c < 3; ++c)
    rgb[c] = static_cast<float>((1.0 - w) + w * end[c]);
}

// Where a triangle's measure sits on the colour scale of `mode` (-1 full blue, 0 white, +1 full
// red): the area ratio over the median on a log2 scale full at 4x and 1/4x, the angle distortion on
// a log2 scale full at 3.
double ScaleX(DistortionMode mode, double measure)
{
  // Needs a positive measure for the logarithm. An area ratio of 4 gives 1 and 0.25 gives -1; an
  // angle distortion of 1 gives 0 and 3 gives 1.
  return mode == DistortionMode::Area ? std::log2(measure) / 2.0 : std::log2(measure) / std::log2(3.0);
}
constexpr float kNoMeasure[3] = {0.5f, 0.5f, 0.5f};
}  // namespace

SeamEdges FindSeams(const MappedMesh& mesh, const std::vector<std::uint32_t>& splitEdges, const float* positions)
{
  SeamEdges seams;
  const float* st = mesh.textureCoords.data();
  const auto isSeam = [st, &splitEdges](std::size_t k) { return IsSeamEdge(&splitEdges[k], st); };
  // Counted first, then written in place: no growing arrays in the loop.
  std::size_t count = 0;
  // Each pairing takes four vertex indices: k and k + 1 for one triangle's edge, k + 2 and k + 3
  // for the other's.
  for (std::size_t k = 0; k < splitEdges.size(); k += 4)
    count += isSeam(k) ? 1 : 0;
  seams.positions.resize(6 * count);
  seams.layout.resize(8 * count);
  float* position = seams.positions.data();
  float* layout = seams.layout.data();
  for (std::size_t k = 0; k < splitEdges.size(); k += 4)
  {
    // Must be the same test as in the counting pass, since the arrays were sized from that count
    // and the writes are unchecked.
    if (!isSeam(k))
      continue;
    std::memcpy(position, positions + 3 * std::size_t(splitEdges[k + 2]), 3 * sizeof(float));
    std::memcpy(position + 3, positions + 3 * std::size_t(splitEdges[k + 3]), 3 * sizeof(float));
    position += 6;
    for (int end = 0; end < 4; ++end, layout += 2)
      std::memcpy(layout, st + 2 * std::size_t(splitEdges[k + end]), 2 * sizeof(float));
  }
  return seams;
}

std::vector<float> DistortionColours(const std::vector<const MappedMesh*>& meshes,
                                     const std::vector<std::vector<float>>& worldPositions, DistortionMode mode)
{
  std::vector<TriangleDistortion> all;
  for (std::size_t m = 0; m < meshes.size(); ++m)
  {
    // Both vectors are indexed by m, so worldPositions needs an entry for each mesh, in the same
    // order.
    const std::vector<TriangleDistortion> one = ComputeDistortion(worldPositions[m].data(),
                                                                  meshes[m]->textureCoords.data(),
                                                                  meshes[m]->triangles.data(),
                                                                  meshes[m]->TriangleCount());
    all.insert(all.end(), one.begin(), one.end());
  }
  // Stays 1 in angle mode or when no ratio is usable, so the division below never meets a zero
  // median.
  double median = 1.0;
  if (mode == DistortionMode::Area)
  {
    std::vector<double> ratios;
    for (const TriangleDistortion& d : all)
      if (std::isfinite(d.areaRatio) && d.areaRatio > 0)
        ratios.push_back(d.areaRatio);
    if (!ratios.empty())
    {
      // A partial sort is enough to place the middle element. For an even count this is the upper
      // of the two middle values: {1, 2, 3, 4} gives 3.
      std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
      median = ratios[ratios.size() / 2];
    }
  }
  std::vector<float> colours(9 * all.size());
  for (std::size_t k = 0; k < all.size(); ++k)
  {
    // Grey remains unless a branch below finds a usable measure; the area test matches the filter
    // used for the median.
    float rgb[3] = {kNoMeasure[0], kNoMeasure[1], kNoMeasure[2]};
    if (mode == DistortionMode::Area && std::isfinite(all[k].areaRatio) && all[k].areaRatio > 0)
      Diverging(ScaleX(mode, all[k].areaRatio / median), rgb);
    else if (mode == DistortionMode::Angle && std::isfinite(all[k].angleDistortion))
      Diverging(ScaleX(mode, all[k].angleDistortion), rgb);
    for (int c = 0; c < 3; ++c)
      std::memcpy(&colours[9 * k + 3 * c], rgb, sizeof rgb);
  }
  return colours;
}

DistortionLegend MakeDistortionLegend(DistortionMode mode, int stops)
{
  DistortionLegend legend;
  // The scale runs over x in [-1, 1] for the area (both sides of the median), [0, 1] for the angle
  // distortion (never below 1).
  const double x0 = mode == DistortionMode::Area ? -1.0 : 0.0, x1 = 1.0;
  // Two stops at least, as the loop divides by stops - 1. Five stops in area mode give x = -1,
  // -0.5, 0, 0.5 and 1.
  stops = std::max(stops, 2);
  legend.colours.resize(3 * std::size_t(stops));
  for (int k = 0; k < stops; ++k)
    Diverging(x0 + (x1 - x0) * k / (stops - 1), &legend.colours[3 * std::size_t(k)]);
  using Marks = std::vector<std::pair<double, const char*>>;
  const Marks marks = mode == DistortionMode::Area
                        ? Marks{{0.25, "\u2264 0.25"}, {0.5, "0.5"}, {1.0, "1"}, {2.0, "2"}, {4.0, "\u2265 4"}}
                        : Marks{{1.0, "1"}, {1.5, "1.5"}, {2.0, "2"}, {3.0, "\u2265 3"}};
  for (const auto& [measure, label] : marks)
  {
    DistortionLegend::Mark mark;
    mark.measure = measure;
    // Maps the scale's own range to [0, 1]: in area mode the mark 2 has x = 0.5 and lands at (0.5
    // + 1) / 2 = 0.75.
    mark.position = (ScaleX(mode, measure) - x0) / (x1 - x0);
    mark.label = label;
    Diverging(ScaleX(mode, measure), mark.colour);
    legend.marks.push_back(mark);
  }
  std::memcpy(legend.noMeasure, kNoMeasure, sizeof kNoMeasure);
  return legend;
}
}  // namespace web
}  // namespace xelrma
