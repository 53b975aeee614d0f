// The seam of the angle-based mapping types: the longitude jumps from +pi to -pi on the negative x
// axis of the mapping frame, so a triangle across it would span the whole texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class XelRmaMappingOperator;

namespace xelrma
{
// The mesh as the seam fix sees it: output vertices with their world positions, and triangles
// whose corners carry the normal they were mapped with.
struct SeamMesh
{
  // World position of output vertex k (3 floats).
  std::function<const float*(std::uint32_t vertex)> position;
  // The normal corner c of triangle t was mapped with (3 floats); read by the cylindrical type.
  std::function<const float*(std::size_t triangle, int corner)> mappingNormal;
  std::vector<std::uint32_t>* triangles;     // 3 output vertex numbers per triangle
  std::vector<float>* textureCoords;         // s, t per output vertex
  std::vector<std::uint32_t>* copiedFrom;    // receives, per copy appended, the output vertex it copies
  std::vector<float>* copyRadius = nullptr;  // when set, receives per copy the radius of its turn
};

// For every triangle whose corners lie on both sides of the wrap (longitudes of both signs, more
// than half a turn apart), gives the corners on the negative side their own copies of the vertex
// with s moved by the full turn's arc, 2*pi times that vertex's radius (XelRmaPreparedCall's
// Longitudes and TurnPairs). Cap corners of the cylinder and corners on the z axis stay as they are. Each copy is
// appended to the texture coordinates and to `copiedFrom`, one per vertex however many triangles
// need it. Returns the number of copies; 0 for a type without a longitude seam.
std::size_t FixLongitudeSeam(const XelRmaMappingOperator& mapping, SeamMesh& mesh);
}  // namespace xelrma
