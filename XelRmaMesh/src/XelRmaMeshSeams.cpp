// The seam fix of MapMeshes: the copies across the longitude's jump (XelRmaLongitudeSeam.h) made
// in a mesh's pass, kept by a mapper, and the vertices no triangle uses any more dropped.

#include "XelRmaLongitudeSeam.h"
#include "XelRmaMeshSteps.h"
#include "XelRmaPreparedCall.h"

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
}  // namespace xelrma::meshmap
