// The per-vertex rules of the vertex-array pipeline and its plain loop: for each mapping type, how
// the mapped point (and, for some types, the mapped normal) becomes a raw (s, t) pair, and the loop
// that runs a type's rule over the vertices and finishes every pair with the texture placement.
// This loop is the reference: a faster loop must give the same bits for every input. Private to
// the library.
//
// Every rule here works on floats: the mapped point's components x, y, z and the mapped normal's
// mx, my, mz are rounded to float first, and each sum, product, square root and arctangent is
// computed in double from float operands and rounded to float where its formula stores a value.
// The arctangent is the correctly rounded double of atan2 (XelRmaCorrectlyRounded.h), so that the
// results do not depend on the C library.
#pragma once

#include <cmath>

#include "XelMappingType.h"
#include "XelMath3x3Matrix.h"
#include "XelMathPoint.h"
#include "XelMathTransformation.h"
#include "XelMathVector.h"
#include "XelRmaCorrectlyRounded.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaTexturePlacement.h"

namespace xelrma::detail::vertex
{
struct Float3
{
  float x, y, z;
};

// A raw texture pair, or none when the rule gives the vertex no pair.
struct RawPair
{
  float s, t;
  bool set;
};

inline RawPair Pair(float s, float t) { return RawPair{s, t, true}; }
inline RawPair NoPair() { return RawPair{0.0f, 0.0f, false}; }

inline XelMathPoint Widened(const float* v) { return XelMathPoint(v[0], v[1], v[2]); }

inline Float3 Rounded(const XelMathPoint& p)
{
  return Float3{static_cast<float>(p.GetX()), static_cast<float>(p.GetY()), static_cast<float>(p.GetZ())};
}

// The vertex under the mapping transformation, translation included.
inline Float3 MappedPoint(const XelMathTransformation& mappingTransfo, const float* vertex)
{
  return Rounded(mappingTransfo * Widened(vertex));
}

// The normal under the linear part of the mapping transformation, applied directly (not its inverse
// transpose) and not normalized: only the signs and relative sizes of its components are used.
inline Float3 MappedNormal(const XelMath3x3Matrix& mappingMatrix, const float* normal)
{
  const XelMathVector n = mappingMatrix * XelMathVector(normal[0], normal[1], normal[2]);
  return Float3{static_cast<float>(n.GetX()), static_cast<float>(n.GetY()), static_cast<float>(n.GetZ())};
}

// Normal i when there is one per vertex, else normal 0 for every vertex.
inline const float* NormalOf(const float* normals, int nbNormals, int i)
{
  return nbNormals >= 2 ? normals + 3 * static_cast<long long>(i) : normals;
}

// ---- the curved rules -----------------------------------------------------------------------

// q = x*x + y*y, the squared distance from the z axis.
inline float SquaredAxisDistance(float x, float y)
{
  return static_cast<float>(double(x) * double(x) + double(y) * double(y));
}

// Strict tests: a point with x and y both zero (of either sign) is on the z axis.
inline bool OffAxis(float x, float y) { return std::fabs(x) > 0.0f || std::fabs(y) > 0.0f; }

// The longitude atan2(y, x), in [-pi, pi] with the jump on the negative x axis.
inline float Longitude(float x, float y) { return xelrma::detail::rounding::ArctangentToFloat(double(y), double(x)); }

inline float SquareRoot(float value) { return static_cast<float>(std::sqrt(double(value))); }

inline float Product(float a, float b) { return static_cast<float>(double(a) * double(b)); }

// The distance R from the origin, from q = x*x + y*y rounded first.
inline float SphereRadius(float x, float y, float z)
{
  return SquareRoot(static_cast<float>(double(z) * double(z) + double(SquaredAxisDistance(x, y))));
}

// Spherical: longitude and elevation, each times the distance R from the origin.
inline RawPair SphericalPair(float x, float y, float z)
{
  const float q = SquaredAxisDistance(x, y);
  const float radius = SphereRadius(x, y, z);
  const bool offAxis = OffAxis(x, y);
  // On the axis the longitude is undefined; atan2 of two zeros would give +-pi for x = -0, so the
  // seam would depend on the sign of a zero. Such points get s = 0.
  const float s = offAxis ? Product(Longitude(x, y), radius) : 0.0f;
  float t = 0.0f;  // the origin: no direction at all
  if (offAxis || std::fabs(z) > 0.0f)
  {
    const float elevation = xelrma::detail::rounding::ArctangentToFloat(double(z), double(SquareRoot(q)));
    t = Product(elevation, radius);
  }
  return Pair(s, t);
}

// The cylinder's side: the longitude times the distance from the z axis, and the height.
inline RawPair CylinderSidePair(float x, float y, float z)
{
  const float rho = SquareRoot(SquaredAxisDistance(x, y));
  const float theta = OffAxis(x, y) ? Longitude(x, y) : 0.0f;  // on the axis rho is 0 anyway
  return Pair(Product(rho, theta), z);
}

// The planar face normal to z: x seen from the side the normal points to, and y.
inline RawPair ZFacePair(float x, float y, float mz) { return Pair(mz > 0.0f ? x : -x, y); }

// The sides a mapped normal selects under the types that choose by the normal: every normal of one
// side gives a point the same pair. Cubic: the six faces, and none for a NaN; cylindrical: a cap
// facing +z, the other cap, the side.
enum CubeSide : unsigned char
{
  kCubePlusX,
  kCubeMinusX,
  kCubePlusY,
  kCubeMinusY,
  kCubePlusZ,
  kCubeMinusZ,
  kCubeNone,
  kCubeSides
};
enum CylinderSide : unsigned char
{
  kCapPlusZ,
  kCapMinusZ,
  kCylinderSide,
  kCylinderSides
};

// Cylindrical: a vertex whose mapped normal points mostly along z lies on a cap (ties and the zero
// normal included); otherwise, and for a NaN component, on the side.
inline CylinderSide CylindricalSide(const Float3& n)
{
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax <= az && ay <= az)
    return n.z > 0.0f ? kCapPlusZ : kCapMinusZ;
  return kCylinderSide;
}

inline RawPair CylindricalPairOnSide(const Float3& p, CylinderSide side)
{
  if (side == kCylinderSide)
    return CylinderSidePair(p.x, p.y, p.z);
  return ZFacePair(p.x, p.y, side == kCapPlusZ ? 1.0f : 0.0f);
}

inline RawPair CylindricalPair(const Float3& p, const Float3& n)
{
  return CylindricalPairOnSide(p, CylindricalSide(n));
}

// Cubic: the face of the mapped normal's dominant axis, tested in the order X, Y, Z (ties go to the
// earlier axis), on the side its sign gives (a zero on the negative one). A NaN component fails
// every test: no face.
inline CubeSide CubicSide(const Float3& n)
{
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ay <= ax && az <= ax)
    return n.x > 0.0f ? kCubePlusX : kCubeMinusX;
  if (ay >= ax && ay >= az)
    return n.y > 0.0f ? kCubePlusY : kCubeMinusY;
  if (ax <= az && ay <= az)
    return n.z > 0.0f ? kCubePlusZ : kCubeMinusZ;
  return kCubeNone;
}

// Each face seen from outside: x runs along the face, z (or y on the z faces) up it.
inline RawPair CubicPairOnSide(const Float3& p, CubeSide side)
{
  switch (side)
  {
  case kCubePlusX:
    return Pair(p.y, p.z);
  case kCubeMinusX:
    return Pair(-p.y, p.z);
  case kCubePlusY:
    return Pair(-p.x, p.z);
  case kCubeMinusY:
    return Pair(p.x, p.z);
  case kCubePlusZ:
    return ZFacePair(p.x, p.y, 1.0f);
  case kCubeMinusZ:
    return ZFacePair(p.x, p.y, 0.0f);
  default:
    return NoPair();
  }
}

inline RawPair CubicPair(const Float3& p, const Float3& n) { return CubicPairOnSide(p, CubicSide(n)); }

// ---- the plain loop ---------------------------------------------------------------------------

// What one call maps: the arrays it was given. vertices and textureCoords hold 3 * nbVertices
// floats; normals one normal per vertex when nbNormals is 2 or more, else at least one (for the
// types that read normals); uvs 2 * nbVertices floats when the call's UV pairs match its vertices.
struct VertexArrays
{
  const float* vertices;
  int nbVertices;
  const float* normals;
  int nbNormals;
  const float* uvs;
  float* textureCoords;
};

// Everything that is the same for every vertex of one call, computed once before the loop.
struct VertexJob
{
  XelMappingType type;
  XelRmaTexturePlacement placement;
  XelMathTransformation mappingTransfo;
  XelMath3x3Matrix mappingMatrix;  // the linear part of mappingTransfo, for the normals
  bool useNormal;                  // planar: vertices facing +z are pushed out of the texture
  bool mirrored;                   // signed planar: the call's first normal points down (or is NaN)
  bool uvsMatch;                   // explicit UV: one pair per vertex was given
  XelMathTransformation frame;     // projections: the frame of the call's normal or of its sector
  XelMathTransformation scaling;   // projections: the scaling by the size factor
  bool raw = false;                // the raw pairs are stored as (s, t, 0), not placed
};

// Runs `rule(i)` for vertices first to nbVertices - 1 and places each pair (or, for a raw job,
// stores it as it is). A vertex without a pair starts from (0, 0), so no vertex inherits anything
// from the one before it.
template <typename Rule>
inline void MapEveryVertex(int first, int nbVertices, const VertexJob& job, float* textureCoords, Rule rule)
{
  if (job.raw)
  {
    for (int i = first; i < nbVertices; ++i)
    {
      const RawPair pair = rule(i);
      float* const out = textureCoords + 3 * static_cast<long long>(i);
      out[0] = pair.set ? pair.s : 0.0f;
      out[1] = pair.set ? pair.t : 0.0f;
      out[2] = 0.0f;
    }
    return;
  }
  const XelRmaTexturePlacement& placement = job.placement;
  for (int i = first; i < nbVertices; ++i)
  {
    const RawPair pair = rule(i);
    const float s = pair.set ? pair.s : 0.0f;
    const float t = pair.set ? pair.t : 0.0f;
    placement.PlaceMirrored(s, t, textureCoords + 3 * static_cast<long long>(i));
  }
}

// The plain loop over vertices first to nbVertices - 1: the type is dispatched once, then its rule
// runs for every vertex.
inline void MapVerticesPlain(const VertexJob& job, const VertexArrays& a, int first = 0)
{
  const auto vertex = [&a](int i) { return a.vertices + 3 * static_cast<long long>(i); };
  const auto normal = [&a](int i) { return NormalOf(a.normals, a.nbNormals, i); };
  const int n = a.nbVertices;
  float* const out = a.textureCoords;

  switch (job.type)
  {
  case PlanarMapping:
    if (job.useNormal)
      MapEveryVertex(first, n, job, out, [&](int i) {
        const Float3 p = MappedPoint(job.mappingTransfo, vertex(i));
        // A vertex facing +z in mapping space is pushed far outside the texture.
        if (MappedNormal(job.mappingMatrix, normal(i)).z > 0.0f)
          return Pair(kXelRmaUseNormalMarker, kXelRmaUseNormalMarker);
        return Pair(p.x, p.y);
      });
    else
      MapEveryVertex(first, n, job, out, [&](int i) {
        const Float3 p = MappedPoint(job.mappingTransfo, vertex(i));
        return Pair(p.x, p.y);
      });
    return;

  case SphericalMapping:
    MapEveryVertex(first, n, job, out, [&](int i) {
      const Float3 p = MappedPoint(job.mappingTransfo, vertex(i));
      return SphericalPair(p.x, p.y, p.z);
    });
    return;

  case CylindricalMapping:
    MapEveryVertex(first, n, job, out, [&](int i) {
      return CylindricalPair(MappedPoint(job.mappingTransfo, vertex(i)), MappedNormal(job.mappingMatrix, normal(i)));
    });
    return;

  case CubicMapping:
    MapEveryVertex(first, n, job, out, [&](int i) {
      return CubicPair(MappedPoint(job.mappingTransfo, vertex(i)), MappedNormal(job.mappingMatrix, normal(i)));
    });
    return;

  case OpenCylindricalMapping:
    MapEveryVertex(first, n, job, out, [&](int i) {
      const Float3 p = MappedPoint(job.mappingTransfo, vertex(i));
      return CylinderSidePair(p.x, p.y, p.z);
    });
    return;

  case NormalProjectionMapping:
  case AdaptiveMapping:
    // The size scaling about the origin, then the call's frame.
    MapEveryVertex(first, n, job, out, [&](int i) {
      const Float3 p = Rounded(job.frame * (job.scaling * Widened(vertex(i))));
      return Pair(p.x, p.y);
    });
    return;

  case SignedPlanarMapping:
    MapEveryVertex(first, n, job, out, [&](int i) {
      const Float3 p = MappedPoint(job.mappingTransfo, vertex(i));
      return job.mirrored ? Pair(-p.x, -p.y) : Pair(p.x, p.y);
    });
    return;

  case ExplicitUVMapping:
    if (job.uvsMatch)
      MapEveryVertex(first, n, job, out, [&a](int i) {
        const float* uv = a.uvs + 2 * static_cast<long long>(i);
        return Pair(uv[0], uv[1]);
      });
    else  // UV pairs that do not match the vertices cannot be assigned to them
      MapEveryVertex(first, n, job, out, [](int) { return NoPair(); });
    return;

  default:  // a type this library does not know: no rule, every vertex gets the placement of (0, 0)
    MapEveryVertex(first, n, job, out, [](int) { return NoPair(); });
    return;
  }
}
}  // namespace xelrma::detail::vertex
