// The preview's texture sampling: a texture repeated far more often than the picture has pixels
// must come out as its average colour, not as moiré; the layout leaves the use-normal markers out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"
#include "XelRmaPreview.h"

namespace
{
double Luminance(const unsigned char* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

// The spread of the luminance over the pixels of the scene panel that show the mesh (those whose
// whole 3 x 3 neighbourhood differs from the background, so that edges are left out).
double MeshLuminanceSpread(const xelrma::Image& picture, int& pixels)
{
  const auto background = [&picture](int x, int y) {
    const unsigned char* p = picture.At(x, y);
    return p[0] == xelrma::kPreviewSceneBackground[0] && p[1] == xelrma::kPreviewSceneBackground[1] &&
           p[2] == xelrma::kPreviewSceneBackground[2];
  };
  double sum = 0.0, squares = 0.0;
  pixels = 0;
  for (int y = 1; y + 1 < picture.height; ++y)
    for (int x = 1; x + 1 < picture.width / 2; ++x)
    {
      bool inside = true;
      for (int dy = -1; dy <= 1 && inside; ++dy)
        for (int dx = -1; dx <= 1 && inside; ++dx)
          inside = !background(x + dx, y + dy);
      if (!inside)
        continue;
      const double l = Luminance(picture.At(x, y));
      sum += l, squares += l * l, ++pixels;
    }
  const double mean = sum / pixels;
  return std::sqrt(std::max(0.0, squares / pixels - mean * mean));
}
}  // namespace

// A flat square (one normal, so the shading is even) whose (s, t) span `repeats` texture repeats,
// 8 checker squares each, seen from the preview's camera.
TEST(Preview, DenseTexturesComeOutAsTheirAverageWithoutMoire)
{
  const xelrma::Image checker = xelrma::MakeCheckerTexture();
  const double contrast = std::fabs(Luminance(checker.At(0, 0)) - Luminance(checker.At(checker.width / 8, 0)));
  ASSERT_GT(contrast, 50.0);

  const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
  // {what the row shows, repeats across the square, largest spread allowed as a share of the contrast}
  struct Row
  {
    const char* what;
    float repeats;
    double spread;
  };
  const Row rows[] = {
    {"a few repeats: the squares themselves are seen, a wide spread", 2.0f, -1.0},
    {"hundreds of squares per pixel: the average colour, nearly even", 400.0f, 0.08},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const float r = row.repeats;
    const float st[] = {0, 0, r, 0, r, r, 0, r};
    xelrma::PreviewMesh mesh;
    mesh.positions = positions, mesh.normals = normals, mesh.textureCoords = st;
    mesh.vertexCount = 4, mesh.triangles = triangles, mesh.triangleCount = 2;
    const xelrma::Image picture = xelrma::RenderPreview({mesh}, checker, 320, 160, {0.0, 0.0, 1.0});
    int pixels = 0;
    const double spread = MeshLuminanceSpread(picture, pixels);
    ASSERT_GT(pixels, 500);
    if (row.spread < 0)
      EXPECT_GT(spread, 0.3 * contrast);
    else
      EXPECT_LT(spread, row.spread * contrast);
  }
}

// A planar use-normal mapping, fitted: the marked vertices (those facing the gizmo's z) carry the
// result's marker, the placement of the raw marker pair, which the fit moves away from 65535. The
// layout panel leaves their triangles out as if they were not there, instead of spanning the
// marker and shrinking the layout to a dot.
TEST(Preview, LayoutLeavesOutTheUseNormalMarkers)
{
  const xelrma::MeshArrays torus = xelrma::MakeSampleTorus();
  xelrma::MeshMapSettings settings;
  settings.type = PlanarMapping;
  settings.useNormal = true;
  const xelrma::MeshMapResult result = xelrma::MapMeshes({torus.View("torus")}, settings);
  ASSERT_TRUE(result.marksVertices);
  EXPECT_NE(result.marker[0], 65535.5f) << "the fit places the marker";
  const xelrma::MappedMesh& mesh = result.meshes[0];
  std::vector<float> positions(3 * mesh.VertexCount());
  std::size_t marked = 0;
  for (std::size_t k = 0; k < mesh.VertexCount(); ++k)
  {
    std::copy_n(&torus.positions[3 * std::size_t(mesh.sourceVertex[k])], 3, &positions[3 * k]);
    const bool facing = mesh.normals[3 * k + 2] > 0.0f;  // the gizmo's z is the world's
    EXPECT_EQ(result.IsMarker(&mesh.textureCoords[2 * k]), facing) << k;
    marked += facing;
  }
  ASSERT_GT(marked, 0u);
  std::vector<std::uint32_t> unmarked;
  for (std::size_t k = 0; k < mesh.triangles.size(); k += 3)
    if (!result.IsMarker(&mesh.textureCoords[2 * mesh.triangles[k]]) &&
        !result.IsMarker(&mesh.textureCoords[2 * mesh.triangles[k + 1]]) &&
        !result.IsMarker(&mesh.textureCoords[2 * mesh.triangles[k + 2]]))
      unmarked.insert(unmarked.end(), mesh.triangles.begin() + k, mesh.triangles.begin() + k + 3);
  ASSERT_LT(unmarked.size(), mesh.triangles.size());

  xelrma::PreviewMesh view;
  view.positions = positions.data(), view.normals = mesh.normals.data();
  view.textureCoords = mesh.textureCoords.data(), view.vertexCount = mesh.VertexCount();
  view.triangles = mesh.triangles.data(), view.triangleCount = mesh.TriangleCount();
  view.marker = result.marker;
  xelrma::PreviewMesh without = view;
  without.marker = nullptr;
  without.triangles = unmarked.data(), without.triangleCount = unmarked.size() / 3;
  const xelrma::Image checker = xelrma::MakeCheckerTexture();
  const xelrma::Image a = xelrma::RenderPreview({view}, checker, 320, 160, {0.0, 0.0, 1.0});
  const xelrma::Image b = xelrma::RenderPreview({without}, checker, 320, 160, {0.0, 0.0, 1.0});
  std::size_t differing = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = a.width / 2; x < a.width; ++x)
      differing += std::memcmp(a.At(x, y), b.At(x, y), 3) != 0;
  EXPECT_EQ(differing, 0u) << "the layout panel shows the marked triangles";
}
