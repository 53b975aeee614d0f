// What the page draws besides the mapped mesh itself: the edges where the texture is cut (seams)
// and each triangle's distortion as a colour. Computed from a mapping result so that the page's
// script only copies arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XelRmaMesh.h"

namespace xelrma
{
namespace web
{
// The seams of one mapped mesh (IsSeamEdge over the pairings of FindSharedEdges). positions: 6
// floats per seam pairing (its two ends in the mesh's local space); layout: 8 floats per pairing
// (the edge's two ends in (s, t), once for each of its two triangles).
struct SeamEdges
{
  std::vector<float> positions;
  std::vector<float> layout;
};

// The seams among `split` (SharedEdges::split of the same triangles) under the current (s, t) of
// `mesh`, whose output vertices have the local positions `positions` (3 floats each).
SeamEdges FindSeams(const MappedMesh& mesh, const std::vector<std::uint32_t>& split, const float* positions);

// The distortion colouring of every triangle of several meshes: colours holds 9 floats per triangle
// (r, g, b for each corner, the same for the three), mesh after mesh.
// - area mode: the triangle's (s, t) area over its 3D area (world space) against the median of all
//   triangles' ratios: blue below, white at the median, red above (log2 scale, full colour at 4x);
// - angle mode: the angle distortion: white at 1, orange-red at 3 and above.
// A triangle without a finite measure (zero 3D area, degenerate (s, t)) is grey.
enum class DistortionMode
{
  Area,
  Angle
};
std::vector<float> DistortionColours(const std::vector<const MappedMesh*>& meshes,
                                     const std::vector<std::vector<float>>& worldPositions, DistortionMode mode);

// The colour scale of `mode` as DistortionColours paints it, for a legend: `stops` colours (at
// least 2) evenly from the scale's low end to its high end (r, g, b each), the marks along it (the
// measure each stands for: the area ratio over the median, or the angle distortion; its place from
// 0 to 1; its label, the ends marked as holding everything beyond; its colour), and the colour of a
// triangle without a measure.
struct DistortionLegend
{
  struct Mark
  {
    double measure = 0.0;
    double position = 0.0;
    std::string label;
    float colour[3] = {0.0f, 0.0f, 0.0f};
  };
  std::vector<float> colours;
  std::vector<Mark> marks;
  float noMeasure[3] = {0.0f, 0.0f, 0.0f};
};
DistortionLegend MakeDistortionLegend(DistortionMode mode, int stops);
}  // namespace web
}  // namespace xelrma
