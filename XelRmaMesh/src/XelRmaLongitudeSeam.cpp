// The seam repair works on the mapped points as the operator sees them: each vertex under the
// operator's mapping transformation, rounded to float, gives the longitude whose sign tells the
// side of the wrap, and the radius whose full turn is the jump in s.

#include "XelRmaLongitudeSeam.h"

#include <cmath>
#include <unordered_map>

#include "XelMathConstants.h"
#include "XelMathCorrectlyRounded.h"
#include "XelMathPoint.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaPreparedCall.h"

namespace xelrma
{
namespace
{
struct Longitude
{
  bool angular;  // the vertex's s comes from its longitude
  float theta;   // atan2(y, x) of the mapped point
  float radius;  // the radius that multiplies theta in s
};

// A vertex under the operator's mapping transformation, rounded to float as the operator rounds it.
struct MappedPoint
{
  float x, y, z;
  bool OffAxis() const { return std::fabs(x) > 0.0f || std::fabs(y) > 0.0f; }
  // Whether the longitude can be above 0, or below: atan2 has the sign of y, and of a zero y on the
  // negative x axis (+pi or -pi). Cheap tests that the arctangent itself can only confirm.
  bool MaybeAbove() const { return y > 0.0f || (y == 0.0f && !std::signbit(y) && x < 0.0f); }
  bool MaybeBelow() const { return y < 0.0f || (y == 0.0f && std::signbit(y) && x < 0.0f); }
};

MappedPoint MappedPointOf(const XelMathTransformation& mappingTransfo, const float* position)
{
  const XelMathPoint p = mappingTransfo * XelMathPoint(position[0], position[1], position[2]);
  return MappedPoint{static_cast<float>(p.GetX()), static_cast<float>(p.GetY()), static_cast<float>(p.GetZ())};
}

Longitude LongitudeOf(int type, const MappedPoint& p)
{
  const float x = p.x, y = p.y, z = p.z;
  if (!p.OffAxis())
    return Longitude{false, 0.0f, 0.0f};  // on the z axis s is 0, on no side of the wrap
  const float q = static_cast<float>(double(x) * double(x) + double(y) * double(y));
  const float radius = type == SphericalMapping
                         ? static_cast<float>(std::sqrt(double(static_cast<float>(double(z) * double(z) + double(q)))))
                         : static_cast<float>(std::sqrt(double(q)));
  // The operator's own longitude: the correctly rounded arctangent, rounded to float.
  return Longitude{true, XelArctangent2ToFloat(double(y), double(x)), radius};
}

}  // namespace

WrapTurn::WrapTurn(const XelRmaMappingOperator& mapping)
{
  _Flip = mapping.GetFlipS() ? -1.0 : 1.0;
  const float rotation = mapping.GetRotation();
  // The operator's own rotation: the correctly rounded sine and cosine, rounded to float.
  _Cosine = XelCosineToFloat(double(rotation));
  _Sine = XelSineToFloat(double(rotation));
  _DivisorS = mapping.GetScaleS() == 0.0f ? 1.0 : double(mapping.GetScaleS());
  _DivisorT = mapping.GetScaleT() == 0.0f ? 1.0 : double(mapping.GetScaleT());
}

void WrapTurn::Move(const float* st, float radius, float* out) const
{
  const double turn = _Flip * (XelTWOPI * double(radius));
  out[0] = static_cast<float>(double(st[0]) + _Cosine * turn / _DivisorS);
  out[1] = static_cast<float>(double(st[1]) + _Sine * turn / _DivisorT);
}

std::size_t FixLongitudeSeam(const XelRmaMappingOperator& mapping, SeamMesh& mesh)
{
  const int type = mapping.GetType();
  if (!HasLongitudeSeam(type))
    return 0;
  const XelMathTransformation mappingTransfo = mapping.GetMatrix();
  std::vector<float>& textureCoords = *mesh.textureCoords;
  std::vector<std::uint32_t>& triangles = *mesh.triangles;
  const std::size_t vertices = textureCoords.size() / 2;
  // Every vertex's mapped point; its longitude only once a triangle may cross the wrap.
  // Per vertex: bit 0 when its longitude may lie above 0, bit 1 when below.
  std::vector<MappedPoint> points(vertices);
  std::vector<unsigned char> sides(vertices);
  for (std::size_t v = 0; v < vertices; ++v)
  {
    const MappedPoint p = MappedPointOf(mappingTransfo, mesh.position(static_cast<std::uint32_t>(v)));
    points[v] = p;
    sides[v] = static_cast<unsigned char>(p.OffAxis() ? (p.MaybeAbove() ? 1 : 0) | (p.MaybeBelow() ? 2 : 0) : 0);
  }
  std::vector<Longitude> longitudes(vertices);
  std::vector<unsigned char> known(vertices, 0);
  const auto longitude = [&](std::uint32_t v) -> const Longitude& {
    if (!known[v])
    {
      longitudes[v] = LongitudeOf(type, points[v]);
      known[v] = 1;
    }
    return longitudes[v];
  };
  // Whether a cylindrical corner mapped with `normal` lies on a cap, where s is planar: the side
  // its normal selects is not the cylinder's side (the last of its three).
  const XelRmaPreparedCall sideCall(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  const auto onCap = [&sideCall](const float* normal) {
    unsigned char side = 0;
    sideCall.Sides(normal, 1, &side);
    return side + 1 < sideCall.SideCount();
  };

  const WrapTurn wrap(mapping);

  std::unordered_map<std::uint32_t, std::uint32_t> copies;  // vertex -> its copy across the wrap
  const std::size_t triangleCount = triangles.size() / 3;
  for (std::size_t t = 0; t < triangleCount; ++t)
  {
    std::uint32_t* corners = &triangles[3 * t];
    // Across the wrap needs longitudes above and below 0.
    if ((sides[corners[0]] | sides[corners[1]] | sides[corners[2]]) != 3)
      continue;
    bool angular[3];
    float lowest = INFINITY, highest = -INFINITY;
    for (int c = 0; c < 3; ++c)
    {
      const Longitude& l = longitude(corners[c]);
      angular[c] = l.angular && !(type == CylindricalMapping && onCap(mesh.mappingNormal(t, c)));
      if (angular[c])
      {
        lowest = std::fmin(lowest, l.theta);
        highest = std::fmax(highest, l.theta);
      }
    }
    if (!(lowest < 0.0f && highest > 0.0f && double(highest) - double(lowest) > XelPI))
      continue;  // not across the wrap
    for (int c = 0; c < 3; ++c)
    {
      const std::uint32_t v = corners[c];
      if (!angular[c] || !(longitude(v).theta < 0.0f))
        continue;
      auto found = copies.find(v);
      if (found == copies.end())
      {
        const std::uint32_t copy = static_cast<std::uint32_t>(textureCoords.size() / 2);
        float moved[2];
        wrap.Move(&textureCoords[2 * v], longitude(v).radius, moved);
        textureCoords.push_back(moved[0]);
        textureCoords.push_back(moved[1]);
        mesh.copiedFrom->push_back(v);
        if (mesh.copyRadius != nullptr)
          mesh.copyRadius->push_back(longitude(v).radius);
        found = copies.emplace(v, copy).first;
      }
      corners[c] = found->second;
    }
  }
  return copies.size();
}
}  // namespace xelrma
