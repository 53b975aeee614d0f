// Reads a mesh (u32 vertex count, u32 triangle count, then positions, normals and (s, t) as
// floats and the triangles as u32, little-endian) and writes its corner tangents, 4 floats a
// corner, for the judge that compares them with another implementation of the same method.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "XelRmaTangents.h"

namespace
{
template <class T>
bool ReadAll(std::FILE* file, std::vector<T>& values, std::size_t count)
{
  values.resize(count);
  return std::fread(values.data(), sizeof(T), count, file) == count;
}
}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: xelrma_tangent_dump MESH.bin TANGENTS.bin\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr)
  {
    std::perror(argv[1]);
    return 1;
  }
  std::uint32_t counts[2];
  std::vector<float> positions, normals, uvs;
  std::vector<std::uint32_t> triangles;
  const bool read = std::fread(counts, sizeof counts, 1, in) == 1 &&
                    ReadAll(in, positions, 3 * std::size_t(counts[0])) &&
                    ReadAll(in, normals, 3 * std::size_t(counts[0])) && ReadAll(in, uvs, 2 * std::size_t(counts[0])) &&
                    ReadAll(in, triangles, 3 * std::size_t(counts[1]));
  std::fclose(in);
  if (!read)
  {
    std::fprintf(stderr, "%s: truncated mesh\n", argv[1]);
    return 1;
  }
  for (std::uint32_t v : triangles)
    if (v >= counts[0])
    {
      std::fprintf(stderr, "%s: vertex number %u out of range\n", argv[1], v);
      return 1;
    }
  const std::vector<float> tangents = xelrma::ComputeCornerTangents(positions.data(), normals.data(), uvs.data(),
                                                                    counts[0], triangles.data(), counts[1]);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(tangents.data(), sizeof(float), tangents.size(), out) != tangents.size() ||
      std::fclose(out) != 0)
  {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
