// The preview picture: mapped meshes rendered in software with a texture, beside their triangles
// drawn in (s, t) space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "XelRmaImage.h"

namespace xelrma
{
// One mesh to show, in world space: borrowed arrays.
struct PreviewMesh
{
  const float* positions = nullptr;      // x, y, z per vertex
  const float* normals = nullptr;        // x, y, z per vertex, or null (the face's normal shades)
  const float* textureCoords = nullptr;  // s, t per vertex
  std::size_t vertexCount = 0;
  const std::uint32_t* triangles = nullptr;  // 3 vertex numbers each, below vertexCount
  std::size_t triangleCount = 0;
  // The source vertex each vertex copies (MappedMesh::sourceVertex), whose shared edges can be
  // seams; or null: vertices at the same position are taken as one source vertex.
  const std::uint32_t* sourceVertex = nullptr;
  // The (s, t) of the vertices a use-normal mapping marked (MeshMapResult::marker, when it
  // marksVertices), or null when none are marked.
  const float* marker = nullptr;
  const Image* texture = nullptr;  // the mesh's own texture (its material's), or null: the preview's
};

// The built-in textures, 256 x 256, one repeat per unit of s and t: a checker of 8 x 8 squares,
// or a UV grid (red growing with s, green with t, lines every eighth).
Image MakeCheckerTexture();
Image MakeUVGridTexture();

// Which seams the preview draws: those that help (Auto), every one (On), none (Off).
enum class PreviewSeams
{
  Auto,
  On,
  Off
};

// The seams option by its name, "auto", "on" or "off", into `out`; false (and `out` unchanged) for
// any other name.
bool PreviewSeamsFromName(const std::string& name, PreviewSeams& out);

// How the preview is drawn beyond its size and up axis.
struct PreviewOptions
{
  PreviewSeams seams = PreviewSeams::Auto;
};

// What the preview left out, for a note beside it.
struct PreviewReport
{
  std::size_t meshesWithSeamsLeftOut = 0;  // meshes whose seams Auto did not draw
};

// Whether a mesh's seams help the picture: `seamEdges` of its `sharedEdges` (the edges two of its
// triangles share in the source mesh) are seams. They do when they are a small share of the edges, at
// most a quarter, so that they outline the cuts of the layout; or when they are few, at most 64,
// the cuts of a low-poly model, which every edge's line cannot clutter. A mesh cut at most of its
// edges (every face on its own, as the per-face path or a cube side chosen per face on a dense,
// uneven surface give) would only have every edge drawn over its texture: its seams are left out.
// No shared edge: false.
bool SeamsHelp(std::size_t seamEdges, std::size_t sharedEdges);

// The picture, `width` x `height` (each at least 16), each mesh textured with its own texture where
// it has one (of at least one texel), else with `texture`. The left half shows the meshes in
// perspective, seen from above and in front with `up` (a non-zero vector) pointing up the picture,
// the camera placed so that the bounding sphere of every finite vertex fits the panel; z-buffered,
// the texture sampled at the perspective-correct (s, t) (repeating) from a mip-map chosen by the
// pixel's footprint in the texture, shaded by the interpolated normal. The right half shows the
// texture (the one every mesh shows, when they all show one) over the range of (s, t) and the
// [0, 1] square, with ticks labelled along both sides, the triangles' edges drawn on it and the
// seams (edges that two triangles share in the source mesh with different (s, t) in the two:
// FindSharedEdges and IsSeamEdge) in a contrasting colour, on both panels, as `options.seams` says
// (Auto: for each mesh where SeamsHelp); with `report`, it receives what was left out. Vertices at a mesh's use-normal marker
// do not widen the range and their triangles are left out of that panel. Triangles with a corner
// that is not finite are skipped.
Image RenderPreview(const std::vector<PreviewMesh>& meshes, const Image& texture, int width, int height,
                    const std::array<double, 3>& up, const PreviewOptions& options = {},
                    PreviewReport* report = nullptr);

// The colours of the panels and of the seams.
constexpr unsigned char kPreviewSceneBackground[3] = {38, 42, 50};
constexpr unsigned char kPreviewPlaneBackground[3] = {22, 24, 28};
constexpr unsigned char kPreviewSeam[3] = {255, 40, 150};
}  // namespace xelrma
