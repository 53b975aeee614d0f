// What the library's own call set-up reads from an operator: the per-call values of a
// vertex-array call and of a mesh call, computed from the parameters as stored. Used by the
// operator's calls and by the prepared calls, so that both run from the same values. Private to
// the library.
#pragma once

#include "XelRmaMappingOperator.h"
#include "XelRmaMeshLoops.h"
#include "XelRmaPreparedCall.h"
#include "XelRmaVertexRules.h"

struct XelRmaOperatorAccess
{
  // The job of the vertex-array call with these arrays (nbVertices 1 or more): the type's frame,
  // the sector entry's frame for the adaptive type (a copy of the table entry), the mirror, the UV
  // match. Reads the call's normals for the types that read them as a whole, their sum run on
  // `tasks` when given (the same bits as without).
  static xelrma::detail::vertex::VertexJob VertexJobOf(const XelRmaMappingOperator& mapping, const float* normals,
                                                       int nbVertices, int nbNormals, int nbUVs,
                                                       const XelRmaTaskRunner* tasks = nullptr);

  // The per-call values of the mesh form.
  static xelrma::detail::mesh::MeshJob MeshJobOf(const XelRmaMappingOperator& mapping);

  // The reference mesh loop's step: one face set by the per-set function, which rebuilds every
  // per-call value for the set.
  static void MapOneFaceSet(const XelRmaMappingOperator& mapping, const float* vertices, const float* normals,
                            int nbNormals, const int* setIndices, int nbSetIndices, float* textureCoords);
};
