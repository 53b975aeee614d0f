// A triangle mesh as the tool handles it: flat float arrays in the operator's layout (x, y, z per
// vertex for positions and normals, u, v per vertex for the optional UV pairs) and three vertex
// numbers per triangle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XelMapMesh
{
  std::vector<float> positions;       // 3 per vertex
  std::vector<float> normals;         // 3 per vertex (always filled before mapping)
  std::vector<float> uvs;             // 2 per vertex, or empty when the mesh has none
  std::vector<std::uint32_t> triangles;  // 3 vertex numbers per triangle

  std::size_t VertexCount() const { return positions.size() / 3; }
  std::size_t TriangleCount() const { return triangles.size() / 3; }
};

// The built-in sample: a torus around the z axis (ring radius 1, tube radius 0.4) of 97 x 33
// vertices with its exact normals and a UV pair per vertex (the ring and tube angles as fractions
// of a turn). The UV seams are duplicated vertices; the negative x axis crosses welded triangles,
// where the angle-based types wrap.
XelMapMesh MakeSampleTorus();

// Gives every triangle its own three vertices, copies of the corners with their normals and UVs,
// in triangle order: vertex 3t + c is corner c of triangle t.
XelMapMesh Unweld(const XelMapMesh& mesh);

// Replaces every corner's normal by its triangle's unit normal, (b - a) x (c - a) normalized (a zero
// vector for a degenerate triangle). Needs an unwelded mesh (each vertex in one triangle).
void UseFaceNormals(XelMapMesh& mesh);
