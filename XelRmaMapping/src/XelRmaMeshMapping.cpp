// The mesh path: every triangle and every index run is a face set, projected along the normalized
// sum of its own normals and placed without the mirror step. Index entries are float positions
// (3 * the vertex number), shared by the vertex, normal and output arrays.

#include "XelMathPoint.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaProjection.h"
#include "XelRmaTexturePlacement.h"

void XelRmaMappingOperator::ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals,
                                                      int nbNormals, const int* triangleIndices, int nbTriangles,
                                                      const int* firstRunIndices, int nbFirstRuns,
                                                      const int* firstRunLengths, const int* secondRunIndices,
                                                      int nbSecondRuns, const int* secondRunLengths, const float* uvs,
                                                      int nbUVs, float* textureCoords, const XelBaseUnknown*) const
{
  // Virtual dispatch on purpose: a subclass that overrides the 15-parameter form receives these calls.
  this->ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals, triangleIndices, nbTriangles,
                                  firstRunIndices, nbFirstRuns, firstRunLengths, secondRunIndices, nbSecondRuns,
                                  secondRunLengths, uvs, nbUVs, textureCoords);
}

void XelRmaMappingOperator::ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals,
                                                      int nbNormals, const int* triangleIndices, int nbTriangles,
                                                      const int* firstRunIndices, int nbFirstRuns,
                                                      const int* firstRunLengths, const int* secondRunIndices,
                                                      int nbSecondRuns, const int* secondRunLengths, const float*,
                                                      int, float* textureCoords) const
{
  const auto mapRuns = [&](const int* indices, int nbRuns, const int* lengths) {
    long long start = 0;
    for (int run = 0; run < nbRuns; ++run)
    {
      ComputeTextureCoordinatesOfASet(vertices, nbVertices, normals, nbNormals, indices + start, lengths[run],
                                      textureCoords);
      if (lengths[run] > 0)
        start += lengths[run];
    }
  };

  mapRuns(firstRunIndices, nbFirstRuns, firstRunLengths);
  for (int triangle = 0; triangle < nbTriangles; ++triangle)
    ComputeTextureCoordinatesOfASet(vertices, nbVertices, normals, nbNormals,
                                    triangleIndices + 3 * static_cast<long long>(triangle), 3, textureCoords);
  mapRuns(secondRunIndices, nbSecondRuns, secondRunLengths);
}

void XelRmaMappingOperator::ComputeTextureCoordinatesOfASet(const float* vertices, int, const float* normals,
                                                            int nbNormals, const int* setIndices, int nbSetIndices,
                                                            float* textureCoords) const
{
  if (nbSetIndices <= 0)
    return;  // an empty set has no normal and names no vertex

  // The set normal: the sum of the normals at the set's entries (normal 0 once per entry when there
  // is one normal for all), normalized.
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (int k = 0; k < nbSetIndices; ++k)
  {
    const float* n = nbNormals <= 1 ? normals : normals + setIndices[k];
    sx += n[0];
    sy += n[1];
    sz += n[2];
  }
  XelMathVector setNormal(sx, sy, sz);
  setNormal.Normalize();

  const XelMathTransformation frame = ProjectionFrameAlong(setNormal, _MappingTransfo);
  const XelMathTransformation scaling = ProjectionScaling(ProjectionSizeFactor(_Size));
  const XelRmaTexturePlacement placement = TexturePlacement();

  for (int k = 0; k < nbSetIndices; ++k)
  {
    const int entry = setIndices[k];
    const float* v = vertices + entry;
    const XelMathPoint planar = frame * (scaling * XelMathPoint(v[0], v[1], v[2]));
    // Without the mirror step: the flips are not part of the mesh path's placement.
    placement.Place(static_cast<float>(planar.GetX()), static_cast<float>(planar.GetY()), textureCoords + entry);
  }
}
