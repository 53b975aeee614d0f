// The reference for the sides-face path: MapMeshes with every corner mapped on its own, with its
// triangle's face normal (or its vertex's normal on a degenerate triangle), and the corners of one
// vertex merged where their (s, t) bits agree, and the speckles joined edge by edge over the whole
// mesh. MapMeshes maps each vertex once per side instead, and grows the speckles from the side
// boundaries; the library's tests hold the two to the same bytes. Every other path is the same in
// both.
#pragma once

#include "XelRmaMesh.h"

namespace xelrma
{
MeshMapResult MapMeshesCornerByCorner(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings);
}  // namespace xelrma
