// The sample torus and the unwelding helpers of the tool.

#include "XelMapMesh.h"

#include <cmath>

// Builds and reshapes meshes held as flat arrays, where vertex v owns floats 3v to 3v + 2 of
// positions and normals and 2v, 2v + 1 of the UVs. The torus is a grid of shared vertices; Unweld
// copies any mesh so that no two triangles share one, and UseFaceNormals then writes flat normals
// in place. For flat shading Unweld must run first.
XelMapMesh MakeSampleTorus()
{
  constexpr int ringSteps = 96;  // around the z axis
  constexpr int tubeSteps = 32;  // around the tube
  constexpr double ringRadius = 1.0;
  constexpr double tubeRadius = 0.4;
  const double turn = 2.0 * std::acos(-1.0);

  XelMapMesh mesh;
  const int columns = ringSteps + 1;  // the last column repeats the first with u = 1
  const int rows = tubeSteps + 1;
  mesh.positions.reserve(3 * columns * rows);
  mesh.normals.reserve(3 * columns * rows);
  mesh.uvs.reserve(2 * columns * rows);
  for (int i = 0; i < columns; ++i)
  {
    // Index 0 and index ringSteps are the same angle: use exactly 0 so both columns coincide.
    const double u = (i == ringSteps ? 0.0 : turn * i / ringSteps);
    for (int j = 0; j < rows; ++j)
    {
      const double v = (j == tubeSteps ? 0.0 : turn * j / tubeSteps);
      const double nx = std::cos(v) * std::cos(u), ny = std::cos(v) * std::sin(u), nz = std::sin(v);
      // Distance from the z axis: 1.4 on the outer rim (v = 0), 0.6 on the inner one (half a
      // turn).
      const double ring = ringRadius + tubeRadius * std::cos(v);
      mesh.positions.push_back(static_cast<float>(ring * std::cos(u)));
      mesh.positions.push_back(static_cast<float>(ring * std::sin(u)));
      mesh.positions.push_back(static_cast<float>(tubeRadius * nz));
      mesh.normals.push_back(static_cast<float>(nx));
      mesh.normals.push_back(static_cast<float>(ny));
      mesh.normals.push_back(static_cast<float>(nz));
      // Computed from i, not from u, which was reset to 0 in the last column; this way the seam
      // copy gets 1.
      mesh.uvs.push_back(static_cast<float>(double(i) / ringSteps));
      mesh.uvs.push_back(static_cast<float>(double(j) / tubeSteps));
    }
  }
  mesh.triangles.reserve(6 * ringSteps * tubeSteps);
  for (int i = 0; i < ringSteps; ++i)
    for (int j = 0; j < tubeSteps; ++j)
    {
      // Vertices are stored column by column, 33 to a column. Cell (0, 0) has a = 0, b = 33, c =
      // 34, d = 1; the last cell (95, 31) reaches c = 3200, the last of the 3201 vertices.
      const std::uint32_t a = i * rows + j, b = (i + 1) * rows + j, c = (i + 1) * rows + j + 1, d = i * rows + j + 1;
      // Counter-clockwise seen from outside the tube.
      mesh.triangles.insert(mesh.triangles.end(), {a, b, c, a, c, d});
    }
  return mesh;
}

XelMapMesh Unweld(const XelMapMesh& mesh)
{
  XelMapMesh out;
  const std::size_t corners = mesh.triangles.size();
  out.positions.resize(3 * corners);
  // Absent normals or UVs stay absent, so an empty array keeps its meaning in the copy.
  out.normals.resize(mesh.normals.empty() ? 0 : 3 * corners);
  out.uvs.resize(mesh.uvs.empty() ? 0 : 2 * corners);
  out.triangles.resize(corners);
  for (std::size_t k = 0; k < corners; ++k)
  {
    // If corner k = 4 names vertex 34, floats 102 to 104 of the source positions go to 12 to 14 of
    // the copy.
    const std::size_t v = mesh.triangles[k];
    for (int c = 0; c < 3; ++c)
    {
      out.positions[3 * k + c] = mesh.positions[3 * v + c];
      if (!mesh.normals.empty())
        out.normals[3 * k + c] = mesh.normals[3 * v + c];
    }
    if (!mesh.uvs.empty())
    {
      out.uvs[2 * k] = mesh.uvs[2 * v];
      out.uvs[2 * k + 1] = mesh.uvs[2 * v + 1];
    }
    out.triangles[k] = static_cast<std::uint32_t>(k);
  }
  return out;
}

void UseFaceNormals(XelMapMesh& mesh)
{
  mesh.normals.assign(mesh.positions.size(), 0.0f);
  for (std::size_t t = 0; t < mesh.TriangleCount(); ++t)
  {
    const float* a = &mesh.positions[3 * mesh.triangles[3 * t]];
    const float* b = &mesh.positions[3 * mesh.triangles[3 * t + 1]];
    const float* c = &mesh.positions[3 * mesh.triangles[3 * t + 2]];
    // Doubles keep the cross product from overflowing: edges of 1e20 give products of 1e40, beyond
    // the range of float.
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
    if (length > 0.0)  // a degenerate triangle keeps a zero normal
      for (double& component : n)
        component /= length;
    // Assigns rather than accumulates: on a shared vertex the last triangle would win, hence the
    // need for an unwelded mesh.
    for (int corner = 0; corner < 3; ++corner)
      for (int c = 0; c < 3; ++c)
        mesh.normals[3 * mesh.triangles[3 * t + corner] + c] = static_cast<float>(n[c]);
  }
}
