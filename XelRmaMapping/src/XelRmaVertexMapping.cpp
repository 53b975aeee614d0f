// The vertex-array pipeline: per call, the type is dispatched once and everything that is the same
// for every vertex (placement constants, projection frame, size factor, sector) is computed once;
// then the vertex loop runs the type's rule (XelRmaVertexRules.h) for every vertex and finishes each
// raw (s, t) pair with the texture placement. The vectorized loop (XelRmaVertexMappingAvx2.h) takes
// the call when the processor and the type have one; the plain loop takes every other call, and all
// calls when the library is built with XELRMA_NO_SIMD.

#include <cmath>

#include "XelMathPoint.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaProjection.h"
#include "XelRmaTexturePlacement.h"
#include "XelRmaVertexMappingAvx2.h"
#include "XelRmaVertexRules.h"

namespace
{
// The normalized sum of the normals of the call's vertices (normal 0 alone when there is one
// normal for all); the zero vector when there are no vertices or the normals cancel.
XelMathVector AverageNormal(const float* normals, int nbVertices, int nbNormals)
{
  double sx = 0.0, sy = 0.0, sz = 0.0;
  if (nbVertices > 0 && nbNormals <= 1)
  {
    sx = normals[0];
    sy = normals[1];
    sz = normals[2];
  }
  else
  {
    for (int k = 0; k < nbVertices; ++k)
    {
      const float* n = normals + 3 * static_cast<long long>(k);
      sx += n[0];
      sy += n[1];
      sz += n[2];
    }
  }
  XelMathVector average(sx, sy, sz);
  average.Normalize();
  return average;
}
}  // namespace

void XelRmaMappingOperator::ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals,
                                                      int nbNormals, const float* uvs, int nbUVs,
                                                      float* textureCoords) const
{
  if (nbVertices <= 0)
    return;
  xelrma_vertex::VertexJob job{_Type, TexturePlacement(), _MappingTransfo, _MappingMatrix, _UseNormal != 0,
                               false, false, XelMathTransformation(), XelMathTransformation()};
  switch (_Type)
  {
  case NormalProjectionMapping:
  case AdaptiveMapping:
  {
    // One frame for the whole call: that of the average normal (type 4), or of the sector the
    // average normal lies in (type 5, when a table is in use and the normal has a direction).
    const XelMathVector average = AverageNormal(normals, nbVertices, nbNormals);
    const long long entry =
      (_Type == AdaptiveMapping && _AdaptiveTransfos && _AdaptiveCoeff != 0)
        ? AdaptiveSectorEntry(average, _AdaptiveCoeff) : -1;
    job.frame = entry >= 0 ? _AdaptiveTransfos[entry] : ProjectionFrameAlong(average, _MappingTransfo);
    job.scaling = ProjectionScaling(ProjectionSizeFactor(_Size));
    break;
  }
  case SignedPlanarMapping:
    // Mirrored as a whole when the first normal points below the xy plane (or is NaN).
    job.mirrored = !(normals[2] >= 0.0f);
    break;
  case ExplicitUVMapping:
    job.uvsMatch = nbUVs == nbVertices;
    break;
  default:
    break;
  }

  const xelrma_vertex::VertexArrays arrays{vertices, nbVertices, normals, nbNormals, uvs, textureCoords};
#ifndef XELRMA_NO_SIMD
  // The vectorized loop, when the processor and the type have one; it gives the plain loop's bits.
  if (xelrma_vertex::MapVerticesAvx2(job, arrays))
    return;
#endif
  xelrma_vertex::MapVerticesPlain(job, arrays);
}
