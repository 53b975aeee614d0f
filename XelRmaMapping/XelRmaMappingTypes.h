// What each mapping type reads and how its result behaves, written once for every front end: the
// tool, the Python module, the browser build, the fuzzer and the vector loops ask these questions
// here instead of keeping lists of their own.
#pragma once

#include <cstring>

#include "XelRmaMappingOperator.h"

namespace xelrma
{
// The number of named types: XelMappingType values 0 to kMappingTypeCount - 1.
constexpr int kMappingTypeCount = 9;

// The adaptive coefficients that front ends accept: E from 0 to kMaxAdaptiveCoeff gives 2*E*E
// sectors (131072 at the top, a table of a few megabytes); 0 maps as the normal type.
constexpr int kMaxAdaptiveCoeff = 256;

// The short name of each type, as the tool's --type and the Python module's type= take it, in
// XelMappingType order.
constexpr const char* kMappingTypeNames[kMappingTypeCount] = {"planar",        "spherical", "cylindrical",
                                                              "cubic",         "normal",    "adaptive",
                                                              "signed-planar", "uv",        "open-cylindrical"};

// The name of `type`; null for a value outside 0 to 8.
constexpr const char* MappingTypeName(int type)
{
  return type >= 0 && type < kMappingTypeCount ? kMappingTypeNames[type] : nullptr;
}

// The type called `name` (one of kMappingTypeNames). False, `type` unchanged, for any other name.
inline bool MappingTypeFromName(const char* name, XelMappingType& type)
{
  for (int i = 0; i < kMappingTypeCount; ++i)
    if (name != nullptr && std::strcmp(name, kMappingTypeNames[i]) == 0)
    {
      type = static_cast<XelMappingType>(i);
      return true;
    }
  return false;
}

// Whether the vertex path reads each vertex's own normal: the cube side and the cylinder's caps are
// chosen per vertex, and planar with use-normal tests each vertex's facing.
constexpr bool ReadsVertexNormals(int type, bool useNormal)
{
  return type == CubicMapping || type == CylindricalMapping || (type == PlanarMapping && useNormal);
}

// Whether the vertex path reads the whole call's normals at once: the average normal's frame
// (normal projection, adaptive) or the first normal's side of the xy plane (signed planar).
constexpr bool ReadsCallNormals(int type)
{
  return type == NormalProjectionMapping || type == AdaptiveMapping || type == SignedPlanarMapping;
}

// Whether the vertex path reads normals at all under `type`.
constexpr bool ReadsNormals(int type, bool useNormal)
{
  return ReadsVertexNormals(type, useNormal) || ReadsCallNormals(type);
}

// Whether s is a longitude that wraps from +pi to -pi times a radius on the negative x axis of the
// mapping frame: spherical, cylindrical (its side) and open cylindrical.
constexpr bool HasLongitudeSeam(int type)
{
  return type == SphericalMapping || type == CylindricalMapping || type == OpenCylindricalMapping;
}

// Whether the type chooses between projections by the normal's direction (cube sides, cylinder
// caps or side), so that a mesh can pick one choice per face instead of per vertex.
constexpr bool ChoosesSideByNormal(int type) { return type == CubicMapping || type == CylindricalMapping; }

// Whether the type divides positions by the size parameter (the average-normal projections).
constexpr bool UsesSize(int type) { return type == NormalProjectionMapping || type == AdaptiveMapping; }

// Whether the type reads the caller's UV pairs.
constexpr bool ReadsUVs(int type) { return type == ExplicitUVMapping; }
}  // namespace xelrma
