// Maps a binary little-endian PLY (float x y z, optional nx ny nz, optional s t per vertex, faces as a list of
// uchar count and int or uint indices, triangles only) with MapMeshes and settings given as
// name=value words, as the page names them, and writes the result as raw bytes:
//   per mesh: uint32 vertex count, uint32 triangle count, float s t per vertex, uint32 source vertex
//   per vertex, uint32 3 per triangle.
// Prints the parameters the operator was called with. Usage:
//   xelrma_web_reference IN.ply OUT.bin [name=value ...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "XelRmaMesh.h"
#include "XelRmaSettingsTable.h"

namespace
{
xelrma::MeshArrays ReadPly(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(path + ": cannot be opened");
  std::string line;
  std::vector<std::string> vertexProperties;
  std::size_t vertices = 0, faces = 0;
  std::string element;
  bool binary = false;
  while (std::getline(in, line) && line != "end_header")
  {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format")
      binary = line == "format binary_little_endian 1.0";
    else if (word == "element")
    {
      std::size_t count = 0;
      words >> element >> count;
      (element == "vertex" ? vertices : faces) = count;
    }
    else if (word == "property" && element == "vertex")
    {
      std::string type, name;
      words >> type >> name;
      if (type != "float")
        throw std::runtime_error(path + ": vertex property " + name + " is not a float");
      vertexProperties.push_back(name);
    }
  }
  const std::vector<std::string> full = {"x", "y", "z", "nx", "ny", "nz", "s", "t"};
  const std::size_t n = vertexProperties.size();
  if (!binary || (n != 3 && n != 6 && n != 8) ||
      !std::equal(vertexProperties.begin(), vertexProperties.end(), full.begin()))
    throw std::runtime_error(path + ": not a binary little-endian PLY of x y z [nx ny nz [s t]]");
  const bool normals = n >= 6;
  xelrma::MeshArrays mesh;
  std::vector<float> row(vertexProperties.size());
  for (std::size_t v = 0; v < vertices; ++v)
  {
    in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size() * sizeof(float)));
    mesh.positions.insert(mesh.positions.end(), row.begin(), row.begin() + 3);
    if (normals)
      mesh.normals.insert(mesh.normals.end(), row.begin() + 3, row.begin() + 6);
    if (n == 8)
      mesh.uvs.insert(mesh.uvs.end(), row.begin() + 6, row.end());
  }
  for (std::size_t f = 0; f < faces; ++f)
  {
    unsigned char count = 0;
    std::uint32_t corners[3];
    in.read(reinterpret_cast<char*>(&count), 1);
    if (count != 3)
      throw std::runtime_error(path + ": face " + std::to_string(f) + " is not a triangle");
    in.read(reinterpret_cast<char*>(corners), sizeof corners);
    mesh.triangles.insert(mesh.triangles.end(), corners, corners + 3);
  }
  if (!in)
    throw std::runtime_error(path + ": ends before its " + std::to_string(faces) + " faces");
  return mesh;
}

template <typename T>
void Write(std::ofstream& out, const std::vector<T>& values)
{
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}
}  // namespace

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::cerr << "usage: xelrma_web_reference IN.ply OUT.bin [name=value ...]\n";
    return 2;
  }
  try
  {
    const xelrma::MeshArrays mesh = ReadPly(argv[1]);
    xelrma::MeshMapSettings settings;
    for (int i = 3; i < argc; ++i)
    {
      const std::string word = argv[i];
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos)
        throw std::runtime_error("'" + word + "' is not name=value");
      xelrma::ApplyMeshSetting(settings, word.substr(0, equals), word.substr(equals + 1));
    }
    const xelrma::MeshMapResult result = xelrma::MapMeshes({mesh.View(argv[1])}, settings);
    std::ofstream out(argv[2], std::ios::binary);
    for (const xelrma::MappedMesh& mapped : result.meshes)
    {
      const std::vector<std::uint32_t> counts = {static_cast<std::uint32_t>(mapped.VertexCount()),
                                                 static_cast<std::uint32_t>(mapped.TriangleCount())};
      Write(out, counts);
      Write(out, mapped.textureCoords);
      Write(out, mapped.sourceVertex);
      Write(out, mapped.triangles);
    }
    if (!out)
      throw std::runtime_error(std::string(argv[2]) + ": cannot be written");
    std::cout << result.parameters.Describe() << "\n";
    return 0;
  }
  catch (const std::exception& error)
  {
    std::cerr << "xelrma_web_reference: " << error.what() << "\n";
    return 1;
  }
}
