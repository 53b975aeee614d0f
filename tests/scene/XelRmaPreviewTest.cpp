// The preview's texture sampling: a texture repeated far more often than the picture has pixels
// must come out as its average colour, not as moiré; the layout leaves the use-normal markers out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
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

TEST(Preview, SeamsHelpWhenFewOrASmallShareOfTheEdges)
{
  // {what the row shows, seam edges, shared edges, drawn}
  struct Row
  {
    const char* what;
    std::size_t seams, shared;
    bool drawn;
  };
  const Row rows[] = {
    {"no shared edge", 0, 0, false},
    {"a cube mapped cubic: its 12 edges of 18, few", 12, 18, true},
    {"the torus mapped spherical: one cut", 32, 9216, true},
    {"a quarter of the edges", 250, 1000, true},
    {"just over a quarter", 251, 1000, false},
    {"the per-face path: every edge", 9216, 9216, false},
    {"64 seams, the most that count as few", 64, 64, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(xelrma::SeamsHelp(row.seams, row.shared), row.drawn) << row.what;
}

namespace
{
// A flat n x n grid of quads over [-1, 1]^2, two triangles each, with (s, t) from the positions.
// `cut` "every": each triangle with vertices of its own and (s, t) moved by its number, so that
// every shared edge is a seam; "one": the vertices of the middle column doubled, the right side's
// s moved by 0.5, one seam line of n edges.
struct Grid
{
  std::vector<float> positions, st;
  std::vector<std::uint32_t> triangles;
};
Grid MakeGrid(int n, const std::string& cut)
{
  Grid grid;
  const auto vertex = [&](int i, int j, float shift) {
    grid.positions.insert(grid.positions.end(), {-1.0f + 2.0f * i / n, -1.0f + 2.0f * j / n, 0.0f});
    grid.st.insert(grid.st.end(), {float(i) / n + shift, float(j) / n});
    return static_cast<std::uint32_t>(grid.positions.size() / 3 - 1);
  };
  if (cut == "every")
  {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const int half : {0, 1})
        {
          const float shift = 0.01f * static_cast<float>(grid.triangles.size() / 3);
          if (half == 0)
            grid.triangles.insert(grid.triangles.end(),
                                  {vertex(i, j, shift), vertex(i + 1, j, shift), vertex(i + 1, j + 1, shift)});
          else
            grid.triangles.insert(grid.triangles.end(),
                                  {vertex(i, j, shift), vertex(i + 1, j + 1, shift), vertex(i, j + 1, shift)});
        }
    return grid;
  }
  // Vertex (i, j) is number j * (n + 1) + i; the middle column's right copies follow them all.
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      vertex(i, j, 0.0f);
  std::vector<std::uint32_t> right(n + 1);
  for (int j = 0; j <= n; ++j)
    right[j] = vertex(n / 2, j, 0.5f);
  const auto at = [&](int i, int j, int column) {
    return i == n / 2 && column > n / 2 - 1 ? right[j] : static_cast<std::uint32_t>(j * (n + 1) + i);
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      grid.triangles.insert(grid.triangles.end(), {at(i, j, i), at(i + 1, j, i), at(i + 1, j + 1, i), at(i, j, i),
                                                   at(i + 1, j + 1, i), at(i, j + 1, i)});
  return grid;
}

// The pixels of `picture` in the seams' colour blended over the checker's.
int SeamPixels(const xelrma::Image& picture)
{
  int count = 0;
  for (std::size_t k = 0; k < picture.rgb.size(); k += 3)
  {
    const int r = picture.rgb[k], g = picture.rgb[k + 1], b = picture.rgb[k + 2];
    count += r > g + 60 && b > g + 20;
  }
  return count;
}
}  // namespace

TEST(Preview, DrawsTheSeamsThatHelpAsAskedAndReportsTheRest)
{
  const xelrma::Image checker = xelrma::MakeCheckerTexture();
  // {what the row shows, cut, seams option, seam pixels expected, meshes reported left out}
  struct Row
  {
    const char* what;
    const char* cut;
    xelrma::PreviewSeams seams;
    bool drawn;
    std::size_t leftOut;
  };
  const Row rows[] = {
    {"one cut, auto: drawn", "one", xelrma::PreviewSeams::Auto, true, 0},
    {"one cut, off: none", "one", xelrma::PreviewSeams::Off, false, 0},
    {"cut everywhere, auto: left out and reported", "every", xelrma::PreviewSeams::Auto, false, 1},
    {"cut everywhere, on: drawn", "every", xelrma::PreviewSeams::On, true, 0},
    {"cut everywhere, off: none, nothing reported", "every", xelrma::PreviewSeams::Off, false, 0},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const Grid grid = MakeGrid(24, row.cut);
    xelrma::PreviewMesh mesh;
    mesh.positions = grid.positions.data(), mesh.textureCoords = grid.st.data();
    mesh.vertexCount = grid.positions.size() / 3;
    mesh.triangles = grid.triangles.data(), mesh.triangleCount = grid.triangles.size() / 3;
    xelrma::PreviewOptions options;
    options.seams = row.seams;
    xelrma::PreviewReport report;
    report.meshesWithSeamsLeftOut = 99;
    const xelrma::Image picture = xelrma::RenderPreview({mesh}, checker, 320, 160, {0.0, 0.0, 1.0}, options, &report);
    EXPECT_EQ(report.meshesWithSeamsLeftOut, row.leftOut);
    if (row.drawn)
      EXPECT_GT(SeamPixels(picture), 100);
    else
      EXPECT_EQ(SeamPixels(picture), 0);
  }
  // One triangle shares no edge: it has no seam to leave out, and nothing is reported.
  const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const float st[] = {0, 0, 1, 0, 0, 1};
  const std::uint32_t triangle[] = {0, 1, 2};
  xelrma::PreviewMesh single;
  single.positions = positions, single.textureCoords = st, single.vertexCount = 3;
  single.triangles = triangle, single.triangleCount = 1;
  xelrma::PreviewReport report;
  xelrma::RenderPreview({single}, checker, 64, 32, {0.0, 0.0, 1.0}, {}, &report);
  EXPECT_EQ(report.meshesWithSeamsLeftOut, 0u);
}

// With a source map the seams are the edges the source mesh shares: the grid's middle column as
// copies of its own vertices is one cut; as source vertices of their own, the two halves are two
// pieces that only touch, with no edge in common and no seam. Without the map, vertices at one
// place are one source vertex.
TEST(Preview, SeamsAreTheEdgesTheSourceMeshShares)
{
  const xelrma::Image checker = xelrma::MakeCheckerTexture();
  const int n = 24;
  const Grid grid = MakeGrid(n, "one");
  const std::size_t count = grid.positions.size() / 3;
  std::vector<std::uint32_t> copies(count), own(count);
  for (std::size_t v = 0; v < count; ++v)
    copies[v] = own[v] = static_cast<std::uint32_t>(v);
  for (int j = 0; j <= n; ++j)
    copies[(n + 1) * (n + 1) + j] = static_cast<std::uint32_t>(j * (n + 1) + n / 2);
  // {what the row shows, source map, seam pixels expected}
  const struct
  {
    const char* what;
    const std::uint32_t* source;
    bool drawn;
  } rows[] = {
    {"the right column copies the middle one: one cut", copies.data(), true},
    {"the right column is its own: two pieces, no seam", own.data(), false},
    {"no map: the same places are one vertex", nullptr, true},
  };
  for (const auto& row : rows)
  {
    xelrma::PreviewMesh mesh;
    mesh.positions = grid.positions.data(), mesh.textureCoords = grid.st.data(), mesh.vertexCount = count;
    mesh.triangles = grid.triangles.data(), mesh.triangleCount = grid.triangles.size() / 3;
    mesh.sourceVertex = row.source;
    xelrma::PreviewOptions options;
    options.seams = xelrma::PreviewSeams::On;
    const xelrma::Image picture = xelrma::RenderPreview({mesh}, checker, 320, 160, {0.0, 0.0, 1.0}, options);
    if (row.drawn)
      EXPECT_GT(SeamPixels(picture), 100) << row.what;
    else
      EXPECT_EQ(SeamPixels(picture), 0) << row.what;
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
