// The preview picture: mapped meshes rendered in software with a texture, beside their triangles
// drawn in (s, t) space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
  // The (s, t) of the vertices a use-normal mapping marked (MeshMapResult::marker, when it
  // marksVertices), or null when none are marked.
  const float* marker = nullptr;
};

// The built-in textures, 256 x 256, one repeat per unit of s and t: a checker of 8 x 8 squares,
// or a UV grid (red growing with s, green with t, lines every eighth).
Image MakeCheckerTexture();
Image MakeUVGridTexture();

// The picture, `width` x `height` (each at least 16). The left half shows the meshes in perspective,
// seen from above and in front with `up` (a non-zero vector) pointing up the picture, the camera
// placed so that the bounding sphere of every finite vertex fits the panel; z-buffered, the texture
// sampled at the perspective-correct (s, t) (repeating) from a mip-map chosen by the pixel's
// footprint in the texture, shaded by the interpolated normal. The right half shows the texture
// over the range of (s, t) and the [0, 1] square, with ticks labelled along both sides, the
// triangles' edges drawn on it and the seams (edges where the two triangles that share the
// positions give them different (s, t)) in a contrasting colour. Vertices at a mesh's use-normal
// marker do not widen the range and their triangles are left out of that panel. Triangles
// with a corner that is not finite are skipped.
Image RenderPreview(const std::vector<PreviewMesh>& meshes, const Image& texture, int width, int height,
                    const std::array<double, 3>& up);

// The colours of the panels and of the seams.
constexpr unsigned char kPreviewSceneBackground[3] = {38, 42, 50};
constexpr unsigned char kPreviewPlaneBackground[3] = {22, 24, 28};
constexpr unsigned char kPreviewSeam[3] = {255, 40, 150};
}  // namespace xelrma
