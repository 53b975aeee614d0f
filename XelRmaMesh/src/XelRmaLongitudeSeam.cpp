// The seam repair asks the operator's prepared call for each vertex's side of the jump, its
// longitude and its radius, and for the pairs one turn along: the geometry is the operator's own.

#include "XelRmaLongitudeSeam.h"

#include <cmath>
#include <unordered_map>

#include "XelMathConstants.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaPreparedCall.h"

namespace xelrma
{
std::size_t FixLongitudeSeam(const XelRmaMappingOperator& mapping, SeamMesh& mesh)
{
  const int type = mapping.GetType();
  if (!HasLongitudeSeam(type))
    return 0;
  const XelRmaPreparedCall call(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  std::vector<float>& textureCoords = *mesh.textureCoords;
  std::vector<std::uint32_t>& triangles = *mesh.triangles;
  const std::size_t vertices = textureCoords.size() / 2;
  // Per vertex: bit 0 when its longitude may lie above 0, bit 1 when below; its longitude and
  // radius only once a triangle may cross the jump.
  std::vector<unsigned char> sides(vertices);
  for (std::size_t v = 0; v < vertices; ++v)
    call.LongitudeSides(mesh.position(static_cast<std::uint32_t>(v)), 1, &sides[v]);
  struct Longitude
  {
    float theta;   // NaN on the z axis: s is 0 there, on no side of the jump
    float radius;  // the radius that multiplies theta in s
  };
  std::vector<Longitude> longitudes(vertices);
  std::vector<unsigned char> known(vertices, 0);
  const auto longitude = [&](std::uint32_t v) -> const Longitude& {
    if (!known[v])
    {
      call.Longitudes(mesh.position(v), 1, &longitudes[v].theta, &longitudes[v].radius);
      known[v] = 1;
    }
    return longitudes[v];
  };
  // Whether a cylindrical corner mapped with `normal` lies on a cap, where s is planar: the side
  // its normal selects is not the cylinder's side (the last of its three).
  const auto onCap = [&call](const float* normal) {
    unsigned char side = 0;
    call.Sides(normal, 1, &side);
    return side + 1 < call.SideCount();
  };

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
      angular[c] = !std::isnan(l.theta) && !(type == CylindricalMapping && onCap(mesh.mappingNormal(t, c)));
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
        call.TurnPairs(&textureCoords[2 * v], &longitude(v).radius, 1, moved);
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
