// Maps a few vertices with every mapping type and prints the texture coordinates: the smallest
// host of the operator.
#include <cstdio>

#include "XelRmaMappingOperator.h"

int main()
{
  // Four vertices of a unit box corner, with their normals, and explicit UVs for type 7.
  const float vertices[] = {0.25f, -1.0f, 7.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, -0.5f, 0.5f, 1.0f};
  const float normals[] = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const float uvs[] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  const int count = 4;
  const char* names[] = {"planar",   "spherical",     "cylindrical", "cubic",           "normal projection",
                         "adaptive", "signed planar", "explicit UV", "open cylindrical"};

  XelRmaMappingOperator* mapping = new XelRmaMappingOperator(PlanarMapping);
  mapping->SetAdaptiveCoeff(4);
  for (int type = PlanarMapping; type <= OpenCylindricalMapping; ++type)
  {
    mapping->SetType(static_cast<XelMappingType>(type));
    float st[3 * count];
    mapping->ComputeTextureCoordinates(vertices, count, normals, count, uvs, count, st);
    std::printf("%-18s", names[type]);
    for (int i = 0; i < count; ++i)
      std::printf("  (%9.5f, %9.5f)", st[3 * i], st[3 * i + 1]);
    std::printf("\n");
  }
  mapping->Release();
  return 0;
}
