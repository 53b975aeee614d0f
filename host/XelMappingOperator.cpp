/*
 * Default behaviour that concrete mapping operators inherit: forwarding the context form of the
 * computation, publishing parameter changes through the inherited callback manager, and answering
 * type queries from one cached meta class.
 */
#include "XelMappingOperator.h"

#include "XelMetaClass.h"

XelMappingOperator::~XelMappingOperator() = default;

void XelMappingOperator::Destroy() { Release(); }

void XelMappingOperator::ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals,
                                                   int nbNormals, const float* uvs, int nbUVs, float* textureCoords,
                                                   const XelBaseUnknown*) const
{
  // Overload without the context is pure virtual, so this lands in the concrete operator.
  ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords);
}

int XelMappingOperator::NeedUVMesh() const { return 0; }

void XelMappingOperator::SendMaterialNotification(XelMaterialNotificationType type)
{
  // The event data points at this call's own parameter, so a callback must copy the value, not
  // keep the pointer.
  GetCallbackManager()->Dispatch(this, MaterialChangedEvent, &type);
}

XelMetaClass* XelMappingOperator::MetaObject()
{
  // Looked up once, then cached; the base's meta class is obtained first, as an argument.
  static XelMetaClass* const meta = fct_RetrieveMetaObject("XelMappingOperator", TypeOfClassInterface,
                                                           XelEventSubscriber::MetaObject(), "XelNull",
                                                           "RenderingMaterial", sizeof(XelMappingOperator));
  return meta;
}

XelMetaClass* XelMappingOperator::GetMetaObject() const { return MetaObject(); }

const char* XelMappingOperator::IsA() const { return MetaObject()->IsA(); }

int XelMappingOperator::IsAKindOf(const char* className) const { return MetaObject()->IsAKindOf(className); }
