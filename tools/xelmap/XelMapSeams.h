// The seam of the angle-based mapping types: the longitude jumps from +pi to -pi on the negative x
// axis of the mapping frame, so a triangle across it would span the whole texture.
#pragma once

#include <cstddef>
#include <vector>

#include "XelMapMesh.h"

class XelRmaMappingOperator;

// For every triangle whose corners lie on both sides of the wrap (longitudes of both signs, more
// than half a turn apart), gives the corners on the negative side their own copies of the vertex
// with s moved by the full turn's arc, 2*pi times that vertex's radius (its distance from the z axis
// for the cylinders, from the origin for the sphere), carried through the operator's flip, rotation
// and scales. Cap corners of the cylinder and corners on the z axis stay as they are. The copies
// are appended to `mesh` and `textureCoords`, one per vertex however many triangles need it.
// Returns the number of vertices added. `textureCoords` holds what `mapping` computed for `mesh`.
std::size_t FixLongitudeSeam(const XelRmaMappingOperator& mapping, XelMapMesh& mesh, std::vector<float>& textureCoords);
