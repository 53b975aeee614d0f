// Tangent frames for normal maps: per corner a unit tangent along increasing s in the plane across
// the vertex normal, and the sign that says on which side of it increasing t lies. They are found
// the way that normal-map bakers commonly find them (triangles around a vertex that agree on the
// texture's handedness average their tangents, weighted by the corner angle), so that a map baked
// elsewhere decodes on these coordinates without visible seams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xelrma
{
// The tangents of every corner of `triangles`: 4 floats per corner (x, y, z, w). (x, y, z) is the
// unit tangent, w is +1 where the bitangent w * (normal x tangent) points along increasing t and
// -1 where the texture is mirrored; t grows upwards in the texture, as the mapping gives it (with
// coordinates whose second value grows downwards, as glTF stores them, negate w or pass 1 - v).
// - positions and normals hold 3 floats per vertex, textureCoords 2, for vertexCount vertices;
//   every vertex number of `triangles` (3 per triangle) is below vertexCount.
// - Vertices are the same vertex wherever their position, normal and (s, t) are equal (+0 and -0
//   alike), whatever their numbers; the triangles around one such vertex that share edges with
//   each other and agree on the handedness share one tangent, the average of their (s) directions
//   projected across the normal, each weighted by its corner angle.
// - A triangle whose (s, t) area is zero takes the tangent of the group it joins; a triangle with
//   two equal positions takes, at each corner, the tangent of the same vertex in another triangle.
//   Where no direction can be found (no (s, t) area anywhere around the vertex, a zero or
//   non-finite normal), the corner gets a fixed unit tangent across the normal (from the axis the
//   normal leans on least; (1, 0, 0) for a zero normal) and w = +1. Every tangent is finite and of
//   unit length (to float rounding).
std::vector<float> ComputeCornerTangents(const float* positions, const float* normals, const float* textureCoords,
                                         std::size_t vertexCount, const std::uint32_t* triangles,
                                         std::size_t triangleCount);

// A mesh whose vertices carry one tangent each: vertices whose corners got different tangents are
// split. source[v] is the input vertex that output vertex v copies: the first vertexCount output
// vertices are the input's own (source[v] == v), the copies follow in order of first appearance.
struct TangentVertices
{
  std::vector<std::uint32_t> source;
  std::vector<std::uint32_t> triangles;  // the input's triangles, renumbered
  std::vector<float> tangents;           // x, y, z, w per output vertex
};

// Gives every vertex the tangent of its corners (cornerTangents as ComputeCornerTangents returns
// them), copying a vertex for each further distinct tangent (compared bit for bit).
// - cornerTangents holds 4 floats per corner of `triangles`; normals 3 floats per vertex.
// - A vertex in no triangle keeps its number and gets the fixed unit tangent across its normal,
//   w = +1. No triangles: every vertex is such a vertex.
TangentVertices SplitVerticesByTangent(const float* normals, std::size_t vertexCount, const std::uint32_t* triangles,
                                       std::size_t triangleCount, const std::vector<float>& cornerTangents);
}  // namespace xelrma
