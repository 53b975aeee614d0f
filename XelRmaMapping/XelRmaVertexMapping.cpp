// The vertex-array pipeline: per call, the type is dispatched once and everything that is the same
// for every vertex (placement constants, projection frame, size factor, sector) is computed once;
// per vertex, the type's rule turns the mapped point (and, for some types, the mapped normal) into
// a raw (s, t) pair, which the texture placement finishes.
//
// Every rule here works on floats: the mapped point's components x, y, z and the mapped normal's
// mx, my, mz are rounded to float first, and each sum, product, square root and arctangent is
// computed in double from float operands and rounded to float where its formula stores a value.

#include <cmath>

#include "XelMathPoint.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaProjection.h"
#include "XelRmaTexturePlacement.h"

namespace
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
inline float Longitude(float x, float y) { return static_cast<float>(std::atan2(double(y), double(x))); }

inline float SquareRoot(float value) { return static_cast<float>(std::sqrt(double(value))); }

inline float Product(float a, float b) { return static_cast<float>(double(a) * double(b)); }

// Spherical: longitude and elevation, each times the distance R from the origin.
RawPair SphericalPair(float x, float y, float z)
{
  const float q = SquaredAxisDistance(x, y);
  const float radius = SquareRoot(static_cast<float>(double(z) * double(z) + double(q)));
  const bool offAxis = OffAxis(x, y);
  // On the axis the longitude is undefined; atan2 of two zeros would give +-pi for x = -0, so the
  // seam would depend on the sign of a zero. Such points get s = 0.
  const float s = offAxis ? Product(Longitude(x, y), radius) : 0.0f;
  float t = 0.0f;  // the origin: no direction at all
  if (offAxis || std::fabs(z) > 0.0f)
  {
    const float elevation = static_cast<float>(std::atan2(double(z), double(SquareRoot(q))));
    t = Product(elevation, radius);
  }
  return Pair(s, t);
}

// The cylinder's side: the longitude times the distance from the z axis, and the height.
RawPair CylinderSidePair(float x, float y, float z)
{
  const float rho = SquareRoot(SquaredAxisDistance(x, y));
  const float theta = OffAxis(x, y) ? Longitude(x, y) : 0.0f;  // on the axis rho is 0 anyway
  return Pair(Product(rho, theta), z);
}

// The planar face normal to z: x seen from the side the normal points to, and y.
inline RawPair ZFacePair(float x, float y, float mz) { return Pair(mz > 0.0f ? x : -x, y); }

// Cylindrical: a vertex whose mapped normal points mostly along z lies on a cap (ties and the zero
// normal included); otherwise, and for a NaN component, on the side.
RawPair CylindricalPair(const Float3& p, const Float3& n)
{
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax <= az && ay <= az)
    return ZFacePair(p.x, p.y, n.z);
  return CylinderSidePair(p.x, p.y, p.z);
}

// Cubic: the face of the mapped normal's dominant axis, tested in the order X, Y, Z (ties go to the
// earlier axis). A NaN component fails every test: no face, no pair.
RawPair CubicPair(const Float3& p, const Float3& n)
{
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ay <= ax && az <= ax)
    return Pair(n.x > 0.0f ? p.y : -p.y, p.z);
  if (ay >= ax && ay >= az)
    return Pair(n.y > 0.0f ? -p.x : p.x, p.z);
  if (ax <= az && ay <= az)
    return ZFacePair(p.x, p.y, n.z);
  return NoPair();
}

// ---- the vertex loop --------------------------------------------------------------------------

// Runs `rule(i)` for every vertex and places its pair. A vertex without a pair starts from (0, 0),
// so no vertex inherits anything from the one before it.
template <typename Rule>
inline void MapEveryVertex(int nbVertices, const XelRmaTexturePlacement& placement, float* textureCoords, Rule rule)
{
  for (int i = 0; i < nbVertices; ++i)
  {
    const RawPair pair = rule(i);
    const float s = pair.set ? pair.s : 0.0f;
    const float t = pair.set ? pair.t : 0.0f;
    placement.PlaceMirrored(s, t, textureCoords + 3 * static_cast<long long>(i));
  }
}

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
  const XelRmaTexturePlacement placement = TexturePlacement();
  const auto vertex = [vertices](int i) { return vertices + 3 * static_cast<long long>(i); };
  const auto normal = [normals, nbNormals](int i) { return NormalOf(normals, nbNormals, i); };

  switch (_Type)
  {
  case PlanarMapping:
    if (_UseNormal)
      MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
        const Float3 p = MappedPoint(_MappingTransfo, vertex(i));
        // A vertex facing +z in mapping space is pushed far outside the texture.
        if (MappedNormal(_MappingMatrix, normal(i)).z > 0.0f)
          return Pair(65535.0f, 65535.0f);
        return Pair(p.x, p.y);
      });
    else
      MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
        const Float3 p = MappedPoint(_MappingTransfo, vertex(i));
        return Pair(p.x, p.y);
      });
    return;

  case SphericalMapping:
    MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
      const Float3 p = MappedPoint(_MappingTransfo, vertex(i));
      return SphericalPair(p.x, p.y, p.z);
    });
    return;

  case CylindricalMapping:
    MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
      return CylindricalPair(MappedPoint(_MappingTransfo, vertex(i)), MappedNormal(_MappingMatrix, normal(i)));
    });
    return;

  case CubicMapping:
    MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
      return CubicPair(MappedPoint(_MappingTransfo, vertex(i)), MappedNormal(_MappingMatrix, normal(i)));
    });
    return;

  case OpenCylindricalMapping:
    MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
      const Float3 p = MappedPoint(_MappingTransfo, vertex(i));
      return CylinderSidePair(p.x, p.y, p.z);
    });
    return;

  case NormalProjectionMapping:
  case AdaptiveMapping:
  {
    // One frame for the whole call: that of the average normal (type 4), or of the sector the
    // average normal lies in (type 5, when a table is in use and the normal has a direction).
    const XelMathVector average = AverageNormal(normals, nbVertices, nbNormals);
    const long long entry =
      (_Type == AdaptiveMapping && _AdaptiveTransfos && _AdaptiveCoeff != 0)
        ? AdaptiveSectorEntry(average, _AdaptiveCoeff) : -1;
    const XelMathTransformation frame =
      entry >= 0 ? _AdaptiveTransfos[entry] : ProjectionFrameAlong(average, _MappingTransfo);
    const XelMathTransformation scaling = ProjectionScaling(ProjectionSizeFactor(_Size));
    MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
      const Float3 p = Rounded(frame * (scaling * Widened(vertex(i))));
      return Pair(p.x, p.y);
    });
    return;
  }

  case SignedPlanarMapping:
  {
    // Mirrored as a whole when the first normal points below the xy plane (or is NaN).
    const bool mirrored = !(normals[2] >= 0.0f);
    MapEveryVertex(nbVertices, placement, textureCoords, [&](int i) {
      const Float3 p = MappedPoint(_MappingTransfo, vertex(i));
      return mirrored ? Pair(-p.x, -p.y) : Pair(p.x, p.y);
    });
    return;
  }

  case ExplicitUVMapping:
    if (nbUVs == nbVertices)
      MapEveryVertex(nbVertices, placement, textureCoords, [uvs](int i) {
        const float* uv = uvs + 2 * static_cast<long long>(i);
        return Pair(uv[0], uv[1]);
      });
    else  // UV pairs that do not match the vertices cannot be assigned to them
      MapEveryVertex(nbVertices, placement, textureCoords, [](int) { return NoPair(); });
    return;

  default:  // a type this library does not know: no rule, every vertex gets the placement of (0, 0)
    MapEveryVertex(nbVertices, placement, textureCoords, [](int) { return NoPair(); });
    return;
  }
}
