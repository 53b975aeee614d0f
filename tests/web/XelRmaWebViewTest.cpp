// The previewer's distortion legend against the colouring it explains: a triangle whose measure is
// a mark's gets the mark's colour bit for bit, the scale's ends hold everything beyond them, and a
// triangle without a measure gets the legend's colour for none.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "XelRmaWebView.h"

namespace
{
using xelrma::web::DistortionMode;

bool SameColour(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }

// One mesh of right triangles, each its own three vertices: legs 1 and 1 in 3D, legs (a, b) in
// (s, t), so that its area ratio is a * b and its angle distortion max(a, b) / min(a, b). A leg
// pair (0, 0) stands for a triangle of no 3D area (no measure).
struct Fixture
{
  xelrma::MappedMesh mesh;
  std::vector<float> positions;
  explicit Fixture(const std::vector<std::pair<float, float>>& legs)
  {
    for (const auto& [a, b] : legs)
    {
      const float size = a == 0.0f && b == 0.0f ? 0.0f : 1.0f;
      const float corners[3][5] = {{0, 0, 0, 0, 0}, {size, 0, 0, a, 0}, {0, size, 0, 0, b}};
      for (const auto& c : corners)
      {
        mesh.triangles.push_back(static_cast<std::uint32_t>(mesh.sourceVertex.size()));
        mesh.sourceVertex.push_back(static_cast<std::uint32_t>(mesh.sourceVertex.size()));
        positions.insert(positions.end(), {c[0], c[1], c[2]});
        mesh.textureCoords.insert(mesh.textureCoords.end(), {c[3], c[4]});
        mesh.normals.insert(mesh.normals.end(), {0, 0, 1});
      }
    }
  }
  std::vector<float> Colours(DistortionMode mode) const
  {
    return xelrma::web::DistortionColours({&mesh}, {positions}, mode);
  }
};

TEST(DistortionLegend, EachMarkIsTheColourOfATriangleOfItsMeasure)
{
  // { mode, legs per triangle, the mark (by label) each triangle's colour must be; "" for none }
  const struct
  {
    DistortionMode mode;
    std::vector<std::pair<float, float>> legs;
    std::vector<std::string> marks;
  } rows[] = {
    // Area ratios 1/16, 1/4, 1/2, 1, 2, 4, 16 and one without a measure: the median is 1.
    {DistortionMode::Area,
     {{0.25f, 0.25f}, {0.5f, 0.5f}, {1, 0.5f}, {1, 1}, {2, 1}, {2, 2}, {4, 4}, {0, 0}},
     {"\u2264 0.25", "\u2264 0.25", "0.5", "1", "2", "\u2265 4", "\u2265 4", ""}},
    // Angle distortions 1, 1.5, 2, 3, 6.
    {DistortionMode::Angle,
     {{1, 1}, {1.5f, 1}, {2, 1}, {3, 1}, {6, 1}, {0, 0}},
     {"1", "1.5", "2", "\u2265 3", "\u2265 3", ""}},
  };
  for (const auto& row : rows)
  {
    const xelrma::web::DistortionLegend legend = xelrma::web::MakeDistortionLegend(row.mode, 9);
    const std::vector<float> colours = Fixture(row.legs).Colours(row.mode);
    ASSERT_EQ(colours.size(), 9 * row.legs.size());
    for (std::size_t k = 0; k < row.marks.size(); ++k)
    {
      const float* expected = legend.noMeasure;
      for (const auto& mark : legend.marks)
        if (mark.label == row.marks[k])
          expected = mark.colour;
      ASSERT_TRUE(row.marks[k].empty() || expected != legend.noMeasure) << row.marks[k];
      for (int corner = 0; corner < 3; ++corner)
        EXPECT_TRUE(SameColour(&colours[9 * k + 3 * corner], expected)) << "triangle " << k << ": " << row.marks[k];
    }
    // The scale runs from its first mark to its last, evenly.
    ASSERT_EQ(legend.colours.size(), 27u);
    EXPECT_EQ(legend.marks.front().position, 0.0);
    EXPECT_EQ(legend.marks.back().position, 1.0);
    EXPECT_TRUE(SameColour(&legend.colours[0], legend.marks.front().colour));
    EXPECT_TRUE(SameColour(&legend.colours[24], legend.marks.back().colour));
    for (std::size_t m = 1; m < legend.marks.size(); ++m)
      EXPECT_LT(legend.marks[m - 1].position, legend.marks[m].position);
  }
  // The area scale is white at the median, its middle; the angle scale white at 1, its start.
  const float white[3] = {1, 1, 1};
  EXPECT_TRUE(SameColour(&xelrma::web::MakeDistortionLegend(DistortionMode::Area, 9).colours[12], white));
  EXPECT_TRUE(SameColour(&xelrma::web::MakeDistortionLegend(DistortionMode::Angle, 9).colours[0], white));
}
}  // namespace
