// The visualization layer's mapping operator: an object that fills texture-coordinate arrays for
// the vertices of a surface, for a plain vertex array or for a mesh of triangles and index runs.
// Concrete operators implement the computations; the base announces parameter changes to the host.
#pragma once

#include "XelEventSubscriber.h"
#include "XelHostExport.h"
#include "XelMappingType.h"

class XELHOST_API XelMappingOperator : public XelEventSubscriber
{
public:
  // Drops the creator's reference (Release): the operator is deleted once no one else holds it.
  virtual void Destroy();

  // Mesh form: fills (s, t, 0) for the vertices that the triangles and the two run lists name.
  // `context` is the object the host computes for; operators may ignore it.
  virtual void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                         const int* triangleIndices, int nbTriangles, const int* firstRunIndices,
                                         int nbFirstRuns, const int* firstRunLengths, const int* secondRunIndices,
                                         int nbSecondRuns, const int* secondRunLengths, const float* uvs, int nbUVs,
                                         float* textureCoords, const XelBaseUnknown* context) const = 0;
  // Vertex-array form with a context: calls the form without it.
  virtual void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                         const float* uvs, int nbUVs, float* textureCoords,
                                         const XelBaseUnknown* context) const;
  // Vertex-array form: fills (s, t, 0) for every vertex.
  virtual void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                         const float* uvs, int nbUVs, float* textureCoords) const = 0;
  // Non-zero when the operator needs the mesh's own UV pairs; the base answers 0.
  virtual int NeedUVMesh() const;

  XelMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* className) const override;
  // The meta class registered under "XelMappingOperator", whose base is XelEventSubscriber's.
  static XelMetaClass* MetaObject();

protected:
  // Announces a change of the operator to the host: dispatches the event
  // XelEventSubscriber::MaterialChangedEvent to the callbacks added on this operator, with a pointer
  // to `type` as the event data. A subclass may override it to observe notifications directly.
  virtual void SendMaterialNotification(XelMaterialNotificationType type);

  XelMappingOperator() = default;
  XelMappingOperator(const XelMappingOperator& source) = default;
  XelMappingOperator& operator=(const XelMappingOperator& source) = default;
  ~XelMappingOperator() override;
};
