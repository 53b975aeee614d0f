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

// The jump of one full turn in raw s, 2*pi times a vertex's radius, as the operator's placement
// carries it: the flip turns its sign, the rotation splits it between s and t, the scales divide
// it.
class WrapTurn
{
public:
  explicit WrapTurn(const XelRmaMappingOperator& mapping);
  // (s, t) of a vertex at `radius` moved by a full turn into `out`.
  void Move(const float* st, float radius, float* out) const;

private:
  double _Flip, _Cosine, _Sine, _DivisorS, _DivisorT;
};

// For every triangle whose corners lie on both sides of the wrap (longitudes of both signs, more
// than half a turn apart), gives the corners on the negative side their own copies of the vertex
// with s moved by the full turn's arc, 2*pi times that vertex's radius (its distance from the z axis
// for the cylinders, from the origin for the sphere), carried through the operator's flip, rotation
// and scales. Cap corners of the cylinder and corners on the z axis stay as they are. Each copy is
// appended to the texture coordinates and to `copiedFrom`, one per vertex however many triangles
// need it. Returns the number of copies; 0 for a type without a longitude seam.
std::size_t FixLongitudeSeam(const XelRmaMappingOperator& mapping, SeamMesh& mesh);
}  // namespace xelrma
