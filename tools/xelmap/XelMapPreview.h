// The preview picture: the mapped mesh rendered in software with a texture, beside the triangles
// drawn in (s, t) space.
#pragma once

#include <string>
#include <vector>

#include "XelMapMesh.h"
#include "XelMapPng.h"

// The built-in textures, 256 x 256, one repeat per unit of s and t: a checker of 8 x 8 squares,
// or a UV grid (red growing with s, green with t, lines every eighth).
XelMapImage MakeCheckerTexture();
XelMapImage MakeUVGridTexture();

// The picture, `width` x `height` (width at least 2): the left half shows the mesh in perspective
// from above and in front, z-buffered, the texture interpolated perspective-correctly at (s, t)
// (repeating) and shaded by the interpolated normal; the right half shows the texture over the
// (s, t) range of the mesh with the triangles' edges drawn on it. Triangles with a corner that is
// not finite are skipped. `textureCoords` holds s, t, 0 per vertex of `mesh`.
XelMapImage RenderPreview(const XelMapMesh& mesh, const std::vector<float>& textureCoords, const XelMapImage& texture,
                          int width, int height);

// The background colours of the two panels.
constexpr unsigned char kXelMapSceneBackground[3] = {38, 42, 50};
constexpr unsigned char kXelMapPlaneBackground[3] = {22, 24, 28};
