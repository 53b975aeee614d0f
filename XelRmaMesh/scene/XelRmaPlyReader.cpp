// The plain binary PLY reader: the header parsed line by line, anything unexpected declines the
// file, the body read in large blocks straight into the arrays of an aiScene.

#include "XelRmaPlyReader.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace xelrma
{
namespace
{
struct File
{
  std::FILE* f = nullptr;
  ~File()
  {
    if (f != nullptr)
      std::fclose(f);
  }
};

// The column of each attribute in a vertex record, -1 when absent.
struct Columns
{
  int x = -1, y = -1, z = -1, nx = -1, ny = -1, nz = -1, u = -1, v = -1, r = -1, g = -1, b = -1, a = -1;
};

bool Assign(Columns& c, const std::string& name, int column)
{
  const std::pair<const char*, int Columns::*> names[] = {
    {"x", &Columns::x},         {"y", &Columns::y},         {"z", &Columns::z},         {"nx", &Columns::nx},
    {"ny", &Columns::ny},       {"nz", &Columns::nz},       {"s", &Columns::u},         {"t", &Columns::v},
    {"u", &Columns::u},         {"v", &Columns::v},         {"texture_u", &Columns::u}, {"texture_v", &Columns::v},
    {"texture_s", &Columns::u}, {"texture_t", &Columns::v}, {"red", &Columns::r},       {"green", &Columns::g},
    {"blue", &Columns::b},      {"alpha", &Columns::a}};
  for (const auto& entry : names)
    if (name == entry.first)
    {
      if (c.*entry.second != -1)
        return false;  // a second property for the same attribute
      c.*entry.second = column;
      return true;
    }
  return false;
}

// The bytes of one PLY scalar type, 0 for a name that is none.
std::uint64_t ScalarBytes(const std::string& type)
{
  const std::pair<const char*, std::uint64_t> types[] = {{"char", 1},  {"int8", 1},    {"uchar", 1},  {"uint8", 1},
                                                         {"short", 2}, {"int16", 2},   {"ushort", 2}, {"uint16", 2},
                                                         {"int", 4},   {"int32", 4},   {"uint", 4},   {"uint32", 4},
                                                         {"float", 4}, {"float32", 4}, {"double", 8}, {"float64", 8}};
  for (const auto& entry : types)
    if (type == entry.first)
      return entry.second;
  return 0;
}

// All of a group present, or none.
bool Whole(std::initializer_list<int> columns)
{
  int present = 0, count = 0;
  for (const int c : columns)
    present += c >= 0 ? 1 : 0, ++count;
  return present == 0 || present == count;
}
}  // namespace

std::string CheckPlyHeader(const char* head, std::size_t size, std::uint64_t fileBytes)
{
  const std::string text(head, size);
  // "ply" in any case and any white space after it: what a reader may still take for a PLY file.
  if (text.size() < 4 || std::tolower(static_cast<unsigned char>(text[0])) != 'p' ||
      std::tolower(static_cast<unsigned char>(text[1])) != 'l' ||
      std::tolower(static_cast<unsigned char>(text[2])) != 'y' || !std::isspace(static_cast<unsigned char>(text[3])))
    return "";
  struct Element
  {
    std::string name;
    std::string count;
    std::uint64_t bytes = 0;   // the least bytes of one binary record
    std::uint64_t values = 0;  // the least values of one ASCII record
  };
  std::vector<Element> elements;
  bool ascii = false, ended = false, understood = true;
  std::size_t at = 0, bodyStart = 0;
  while (at < text.size())
  {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;
    std::istringstream words(text.substr(at, end - at));
    at = end + 1;
    std::string key;
    words >> key;
    if (key == "end_header")
    {
      ended = true;
      bodyStart = at;
      break;
    }
    if (key == "format")
    {
      std::string kind;
      words >> kind;
      ascii = kind == "ascii";
    }
    else if (key == "element")
    {
      Element element;
      understood = understood && static_cast<bool>(words >> element.name >> element.count);
      elements.push_back(element);
    }
    else if (key == "property" && !elements.empty())
    {
      std::string type;
      words >> type;
      std::uint64_t bytes = ScalarBytes(type);
      if (type == "list")
      {
        std::string countType;
        words >> countType;
        bytes = ScalarBytes(countType);
      }
      understood = understood && bytes != 0;
      elements.back().bytes += bytes;
      elements.back().values += 1;
    }
  }
  // The end is looked for whatever the lines before it hold: a reader would search the whole file.
  if (!ended)
    return "the PLY header has no end_header line within its first " + std::to_string(kPlyHeaderLimit / 1024) + " KiB";
  if (!understood)
    return "";
  const std::uint64_t body = fileBytes - bodyStart;
  long double least = 0.0L;
  for (const Element& element : elements)
  {
    if (element.count.empty() || element.count.find_first_not_of("0123456789") != std::string::npos)
      return "";
    // Twenty digits and more are beyond any file; the sum below is in long double so that no
    // product of a count and a record size wraps.
    const long double count = element.count.size() > 19 ? 1e30L : std::stold(element.count);
    least += count * static_cast<long double>(ascii ? element.values : element.bytes);
    if (least > static_cast<long double>(body))
      return "the header declares " + element.count + " " + element.name + " elements, more than the " +
             std::to_string(body) + " bytes after the header can hold";
  }
  return "";
}

std::unique_ptr<aiScene> ReadPlainBinaryPly(const std::string& path, const std::function<void(float)>& progress)
{
  File file;
  file.f = std::fopen(path.c_str(), "rb");
  if (file.f == nullptr)
    return nullptr;
  struct stat info;
  if (::fstat(::fileno(file.f), &info) != 0)
    return nullptr;

  // The header: at most 64 KB of lines ending in "\n".
  std::string header;
  char line[1024];
  while (header.size() < 65536 && std::fgets(line, sizeof line, file.f) != nullptr)
  {
    const std::size_t length = std::strlen(line);
    if (length == 0 || line[length - 1] != '\n')
      return nullptr;
    header += line;
    if (std::strcmp(line, "end_header\n") == 0)
      break;
  }
  if (header.size() < 11 || header.compare(header.size() - 11, 11, "end_header\n") != 0)
    return nullptr;

  std::istringstream text(header);
  std::string word;
  std::getline(text, word);
  if (word != "ply")
    return nullptr;
  Columns columns;
  int vertexColumns = 0;
  std::uint64_t vertices = 0, faces = 0;
  int element = 0;  // 0 none yet, 1 vertex, 2 face
  bool faceList = false, format = false;
  std::string row;
  while (std::getline(text, row))
  {
    std::istringstream words(row);
    std::string key;
    words >> key;
    if (key == "comment" || key == "obj_info")
      continue;
    if (key == "format")
    {
      std::string kind, version;
      if (format || !(words >> kind >> version) || kind != "binary_little_endian" || version != "1.0" || element != 0)
        return nullptr;
      format = true;
    }
    else if (key == "element")
    {
      std::string name;
      std::uint64_t count = 0;
      if (!(words >> name >> count))
        return nullptr;
      if (name == "vertex" && element == 0)
        element = 1, vertices = count;
      else if (name == "face" && element == 1)
        element = 2, faces = count;
      else
        return nullptr;
    }
    else if (key == "property" && element == 1)
    {
      std::string type, name;
      if (!(words >> type >> name) || (type != "float" && type != "float32") || !Assign(columns, name, vertexColumns++))
        return nullptr;
    }
    else if (key == "property" && element == 2)
    {
      std::string list, count, index, name;
      if (faceList || !(words >> list >> count >> index >> name) || list != "list" ||
          (count != "uchar" && count != "uint8") ||
          (index != "int" && index != "int32" && index != "uint" && index != "uint32") ||
          (name != "vertex_indices" && name != "vertex_index"))
        return nullptr;
      faceList = true;
    }
    else if (key == "end_header")
      break;
    else
      return nullptr;
  }
  const Columns& c = columns;
  if (!format || element != 2 || !faceList || c.x < 0 || c.y < 0 || c.z < 0 || !Whole({c.nx, c.ny, c.nz}) ||
      !Whole({c.u, c.v}) || !Whole({c.r, c.g, c.b}) || (c.a >= 0 && c.r < 0) || vertices == 0 || faces == 0 ||
      vertices > 0xffffffffull || faces > 0xffffffffull)
    return nullptr;
  const std::uint64_t stride = 4ull * static_cast<std::uint64_t>(vertexColumns);
  if (static_cast<std::uint64_t>(info.st_size) != header.size() + vertices * stride + faces * 13)
    return nullptr;

  auto scene = std::make_unique<aiScene>();
  auto* mesh = new aiMesh;
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh* [1] { mesh };
  const unsigned n = static_cast<unsigned>(vertices);
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mNumVertices = n;
  mesh->mVertices = new aiVector3D[n];
  if (c.nx >= 0)
    mesh->mNormals = new aiVector3D[n];
  if (c.u >= 0)
  {
    mesh->mTextureCoords[0] = new aiVector3D[n];
    mesh->mNumUVComponents[0] = 2;
  }
  if (c.r >= 0)
    mesh->mColors[0] = new aiColor4D[n];

  const auto tell = [&](std::uint64_t bytes) {
    if (progress)
      progress(static_cast<float>(double(header.size() + bytes) / double(info.st_size)));
  };
  std::vector<float> block;
  const std::uint64_t perBlock = 1 << 16;
  for (std::uint64_t first = 0; first < vertices; first += perBlock)
  {
    const std::uint64_t count = std::min(perBlock, vertices - first);
    block.resize(count * static_cast<std::uint64_t>(vertexColumns));
    if (std::fread(block.data(), stride, count, file.f) != count)
      return nullptr;
    tell(first * stride);
    for (std::uint64_t k = 0; k < count; ++k)
    {
      const float* r = &block[k * static_cast<std::uint64_t>(vertexColumns)];
      const std::uint64_t v = first + k;
      mesh->mVertices[v] = aiVector3D(r[c.x], r[c.y], r[c.z]);
      if (c.nx >= 0)
        mesh->mNormals[v] = aiVector3D(r[c.nx], r[c.ny], r[c.nz]);
      if (c.u >= 0)
        mesh->mTextureCoords[0][v] = aiVector3D(r[c.u], r[c.v], 0.0f);
      if (c.r >= 0)
        mesh->mColors[0][v] = aiColor4D(r[c.r], r[c.g], r[c.b], c.a >= 0 ? r[c.a] : 1.0f);
    }
  }
  mesh->mNumFaces = static_cast<unsigned>(faces);
  mesh->mFaces = new aiFace[mesh->mNumFaces];
  std::vector<unsigned char> records;
  for (std::uint64_t first = 0; first < faces; first += perBlock)
  {
    const std::uint64_t count = std::min(perBlock, faces - first);
    records.resize(13 * count);
    if (std::fread(records.data(), 13, count, file.f) != count)
      return nullptr;
    tell(vertices * stride + first * 13);
    for (std::uint64_t k = 0; k < count; ++k)
    {
      if (records[13 * k] != 3)
        return nullptr;  // polygons: Assimp's triangulation decides how they split
      aiFace& face = mesh->mFaces[first + k];
      face.mNumIndices = 3;
      face.mIndices = new unsigned[3];
      std::memcpy(face.mIndices, &records[13 * k + 1], 12);
    }
  }

  // The node and the default material Assimp's PLY reader makes.
  scene->mRootNode = new aiNode;
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  auto* material = new aiMaterial;
  const int shading = aiShadingMode_Gouraud, twoSided = 1;
  const aiColor3D white(1.0f, 1.0f, 1.0f);
  material->AddProperty(&shading, 1, AI_MATKEY_SHADING_MODEL);
  material->AddProperty(&white, 1, AI_MATKEY_COLOR_DIFFUSE);
  material->AddProperty(&white, 1, AI_MATKEY_COLOR_SPECULAR);
  material->AddProperty(&white, 1, AI_MATKEY_COLOR_AMBIENT);
  material->AddProperty(&twoSided, 1, AI_MATKEY_TWOSIDED);
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial* [1] { material };
  return scene;
}
}  // namespace xelrma
