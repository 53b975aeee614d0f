// The seam fix of MapMeshes: the copies across the longitude's jump (XelRmaLongitudeSeam.h) made
// in a mesh's pass, kept by a mapper, and the vertices no triangle uses any more dropped.

#include "XelRmaLongitudeSeam.h"
#include "XelRmaMeshSteps.h"
#include "XelRmaPreparedCall.h"

#include <cmath>

namespace xelrma::meshmap
{
// Renumbers the output vertices that the triangles use, in their order, and drops the others (a
// vertex whose every triangle took its copy across the seam).
void DropUnusedVertices(Pass& pass, std::vector<std::uint32_t>* origin)
{
  const std::size_t count = pass.prepared.size();
  std::vector<std::uint32_t> renumber(count, kNone);
  for (std::uint32_t v : pass.mesh.triangles)
    renumber[v] = 0;
  std::size_t next = 0;
  for (std::size_t v = 0; v < count; ++v)
    if (renumber[v] != kNone)
    {
      renumber[v] = static_cast<std::uint32_t>(next);
      pass.prepared[next] = pass.prepared[v];
      pass.mesh.textureCoords[2 * next] = pass.mesh.textureCoords[2 * v];
      pass.mesh.textureCoords[2 * next + 1] = pass.mesh.textureCoords[2 * v + 1];
      if (origin != nullptr)
        (*origin)[next] = (*origin)[v];
      ++next;
    }
  if (origin != nullptr)
    origin->resize(next);
  pass.prepared.resize(next);
  pass.mesh.textureCoords.resize(2 * next);
  for (std::uint32_t& v : pass.mesh.triangles)
    v = renumber[v];
}

// The seam fix of one mesh's pass: its copies across the wrap, taken from the memo when it was
// found for the same gizmo, path, triangles and vertices (only the copies' pairs are moved again),
// else found anew (and kept, with a memo).
void FixSeams(const XelRmaMappingOperator& mapping, const XelRmaPreparedCall& placing, const PreparedMesh& p,
              MappingPath path, const GizmoKey& gizmo, SeamMemo* memo, Pass& pass)
{
  if (const SeamFix* kept = memo != nullptr ? memo->Find(SeamFixProbe{gizmo, path, pass.mesh.triangles, pass.prepared})
                                            : nullptr)
  {
    const std::vector<float> before = std::move(pass.mesh.textureCoords);
    const std::size_t given = pass.prepared.size();
    pass.mesh.textureCoords.resize(2 * kept->from.size());
    float* const out = pass.mesh.textureCoords.data();
    for (std::size_t k = 0; k < kept->from.size(); ++k)
    {
      const std::size_t from = kept->from[k];
      if (from < given)
        out[2 * k] = before[2 * from], out[2 * k + 1] = before[2 * from + 1];
      else
        placing.TurnPairs(&before[2 * std::size_t(kept->copiedFrom[from - given])], &kept->copyRadius[from - given], 1,
                          out + 2 * k);
    }
    pass.mesh.triangles = kept->triangles;
    pass.prepared = kept->prepared;
    pass.seamCopies = kept->copies;
    return;
  }
  SeamFixKey key;
  if (memo != nullptr)
    key = SeamFixKey{gizmo, path, pass.mesh.triangles, pass.prepared};
  const bool byFace = path != MappingPath::Vertex;
  SeamMesh seam;
  std::vector<std::uint32_t> copiedFrom;
  std::vector<float> copyRadius;
  seam.position = [&](std::uint32_t v) { return p.worldPositions + 3 * std::size_t(pass.prepared[v]); };
  seam.mappingNormal = [&](std::size_t t, int c) -> const float* {
    if (byFace && (path == MappingPath::Flat || p.faceValid[t]))
      return &p.faceNormals[3 * t];
    return p.worldNormals + 3 * std::size_t(p.triangles[3 * t + c]);
  };
  seam.triangles = &pass.mesh.triangles;
  seam.textureCoords = &pass.mesh.textureCoords;
  seam.copiedFrom = &copiedFrom;
  seam.copyRadius = memo != nullptr ? &copyRadius : nullptr;
  pass.seamCopies = FixLongitudeSeam(mapping, seam);
  if (pass.prepared.size() + copiedFrom.size() > kMaxMeshVertices)
    throw MeshInputError(p.input->name, "the seam's copies give more than " + Count(kMaxMeshVertices) + " vertices");
  std::vector<std::uint32_t> origin;
  if (memo != nullptr)
  {
    origin.resize(pass.prepared.size() + copiedFrom.size());
    for (std::size_t k = 0; k < origin.size(); ++k)
      origin[k] = static_cast<std::uint32_t>(k);
  }
  for (std::uint32_t v : copiedFrom)
    pass.prepared.push_back(pass.prepared[v]);
  if (pass.seamCopies > 0)
    DropUnusedVertices(pass, memo != nullptr ? &origin : nullptr);
  if (memo != nullptr)
    memo->Remake(std::move(key), [&](SeamFix& fix) {
      fix.triangles = pass.mesh.triangles;
      fix.prepared = pass.prepared;
      fix.from = std::move(origin);
      fix.copiedFrom = std::move(copiedFrom);
      fix.copyRadius = std::move(copyRadius);
      fix.copies = pass.seamCopies;
    });
}

std::size_t FindPoles(const PreparedMesh& p, const XelMathTransformation& placement, double tolerance,
                      std::vector<unsigned char>& poles)
{
  const XelMath3x3Matrix& linear = placement.Linear();
  XelMathVector axis;
  linear.GetThirdColumn(axis);
  const XelMathVector& origin = placement.Translation();
  const double ux = axis.GetX(), uy = axis.GetY(), uz = axis.GetZ();
  const double length = std::sqrt(ux * ux + uy * uy + uz * uz);
  poles.assign(p.VertexCount(), 0);
  if (!(length > 0.0) || !std::isfinite(length))
    return 0;
  std::size_t found = 0;
  for (std::size_t v = 0; v < p.VertexCount(); ++v)
  {
    const float* q = p.worldPositions + 3 * v;
    const double dx = double(q[0]) - origin.GetX(), dy = double(q[1]) - origin.GetY(),
                 dz = double(q[2]) - origin.GetZ();
    // The distance from the axis: |d x u| / |u|.
    const double cx = dy * uz - dz * uy, cy = dz * ux - dx * uz, cz = dx * uy - dy * ux;
    const double distance = std::sqrt(cx * cx + cy * cy + cz * cz) / length;
    if (distance <= tolerance)
    {
      poles[v] = 1;
      ++found;
    }
  }
  return found;
}

void FixPoles(const XelRmaPreparedCall& placing, const PreparedMesh& p, Pass& pass)
{
  // The placement is affine in the raw pair: placed = o + s * along + t * across. A pole's raw s
  // moves to the mean of the others' raw s, read off in that frame; its raw t stays.
  const float raw[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  float placed[9];
  placing.Place(raw, 3, placed);
  const double along[2] = {double(placed[3]) - placed[0], double(placed[4]) - placed[1]};
  const double across[2] = {double(placed[6]) - placed[0], double(placed[7]) - placed[1]};
  const double determinant = along[0] * across[1] - along[1] * across[0];
  if (!(determinant != 0.0) || !std::isfinite(determinant))
    return;
  std::vector<std::uint32_t>& triangles = pass.mesh.triangles;
  std::vector<float>& st = pass.mesh.textureCoords;
  std::size_t copies = 0;
  for (std::size_t t = 0; 3 * t < triangles.size(); ++t)
  {
    std::uint32_t* c = &triangles[3 * t];
    bool pole[3];
    int others = 0;
    for (int k = 0; k < 3; ++k)
    {
      pole[k] = p.poles[pass.prepared[c[k]]] != 0;
      others += pole[k] ? 0 : 1;
    }
    if (others == 0 || others == 3)
      continue;
    for (int k = 0; k < 3; ++k)
    {
      if (!pole[k])
        continue;
      const double ps = st[2 * std::size_t(c[k])], pt = st[2 * std::size_t(c[k]) + 1];
      double shift = 0.0;  // the mean raw s offset of the other corners from the pole
      for (int o = 0; o < 3; ++o)
        if (!pole[o])
        {
          const double ds = double(st[2 * std::size_t(c[o])]) - ps, dt = double(st[2 * std::size_t(c[o]) + 1]) - pt;
          shift += (ds * across[1] - dt * across[0]) / determinant;
        }
      shift /= others;
      const std::size_t copy = pass.prepared.size();
      if (copy >= kMaxMeshVertices)
        throw MeshInputError(p.input->name,
                             "splitting the poles gives more than " + Count(kMaxMeshVertices) + " vertices");
      pass.prepared.push_back(pass.prepared[c[k]]);
      st.push_back(static_cast<float>(ps + shift * along[0]));
      st.push_back(static_cast<float>(pt + shift * along[1]));
      c[k] = static_cast<std::uint32_t>(copy);
      ++copies;
    }
  }
  pass.poleCopies = copies;
  if (copies > 0)
    DropUnusedVertices(pass);
}
}  // namespace xelrma::meshmap
