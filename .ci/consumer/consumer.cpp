// The host an outside project would write: one operator, a vertex-array call and a mesh call,
// checked against values the formulas fix exactly. Exits non-zero on a wrong result.
#include <cstdio>
#include <cstring>

#include "XelRmaMappingOperator.h"

namespace
{
bool Same(const float* got, float s, float t)
{
  const float expected[3] = {s, t, 0.0f};
  return std::memcmp(got, expected, sizeof expected) == 0;
}
}  // namespace

int main()
{
  XelRmaMappingOperator* mapping = new XelRmaMappingOperator(PlanarMapping);

  // Planar with the default placement: (x, y) + 0.5.
  const float vertex[3] = {0.25f, -1.0f, 7.0f};
  const float up[3] = {0.0f, 0.0f, 1.0f};
  float st[3];
  mapping->ComputeTextureCoordinates(vertex, 1, up, 1, nullptr, 0, st);
  bool ok = Same(st, 0.75f, -0.5f);

  // The mesh path: one triangle in the xy plane, each index entry 3 * the vertex number.
  const float triangle[9] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  const float normals[9] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
  const int entries[3] = {0, 3, 6};
  float faceSt[9];
  mapping->ComputeTextureCoordinates(triangle, 3, normals, 3, entries, 1, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                     nullptr, 0, faceSt);
  ok = ok && Same(faceSt, 0.5f, 0.5f) && Same(faceSt + 3, 1.5f, 0.5f) && Same(faceSt + 6, 0.5f, 1.5f);

  std::printf("consumer: %s (%s, mesh (%g, %g) (%g, %g) (%g, %g))\n", ok ? "ok" : "WRONG", mapping->IsA(), faceSt[0],
              faceSt[1], faceSt[3], faceSt[4], faceSt[6], faceSt[7]);
  mapping->Release();
  return ok ? 0 : 1;
}
