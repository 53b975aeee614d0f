// Export through a staging file system: the exporter opens its files through it, every file opened
// for writing gets a temporary name beside its target, and the names are swapped in only after the
// exporter reported success.

#include "XelMapExport.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <utility>

namespace
{
// Turns a mesh into files through Assimp and swaps finished files into place by rename.
// ExportFormatFor picks a format id from the output name's extension; ExportMesh builds an aiScene
// with that id and runs the exporter with a StagingIOSystem, which records each temporary file it
// opened beside its target. Commit then renames the recorded files after a successful export, or
// Discard removes them after a failed one. WriteFileAtomically follows the same pattern for a
// plain byte buffer, sharing StagingName.
std::string Lowercase(std::string text)
{
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Extension(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot counts only in the last path component and only with text after it: "a.b/mesh" has its
  // dot at 1 before the slash at 3 and gives "", as does "mesh.", while "out/mesh.v2.GLB" gives
  // "glb".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
    return "";
  return Lowercase(path.substr(dot + 1));
}

// target "dir/name.ext" -> "dir/.name.ext.xelmap-<pid>.tmp": same folder, so the rename is atomic.
std::string StagingName(const std::string& target)
{
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The process id keeps two simultaneous runs with the same target from writing to one temporary
  // file.
  return folder + "." + name + ".xelmap-" + std::to_string(::getpid()) + ".tmp";
}

class StagingIOSystem : public Assimp::DefaultIOSystem
{
public:
  Assimp::IOStream* Open(const char* file, const char* mode) override
  {
    // Any mode that can write contains w, a or +; a plain read such as "rb" goes to the real name
    // unchanged.
    if (std::strpbrk(mode, "wa+") == nullptr)
      return Assimp::DefaultIOSystem::Open(file, mode);
    const std::string staged = StagingName(file);
    Assimp::IOStream* stream = Assimp::DefaultIOSystem::Open(staged.c_str(), mode);
    // Only files that really opened are recorded, so Commit and Discard never touch a name this
    // object did not open.
    if (stream != nullptr)
      _Staged.emplace_back(staged, file);
    else
      _Failed = std::string(file) + " (" + std::strerror(errno) + ")";
    return stream;
  }

  // Renames every staged file into place; on the first failure removes what is left.
  bool Commit(std::string& error)
  {
    for (std::size_t k = 0; k < _Staged.size(); ++k)
      if (std::rename(_Staged[k].first.c_str(), _Staged[k].second.c_str()) != 0)
      {
        error = "cannot rename into place " + _Staged[k].second + ": " + std::strerror(errno);
        // Starts at k, because the file whose rename failed still has its temporary name: with
        // three files and a failure at k = 1, entries 1 and 2 are removed.
        for (std::size_t rest = k; rest < _Staged.size(); ++rest)
          std::remove(_Staged[rest].first.c_str());
        _Staged.clear();
        return false;
      }
    _Staged.clear();
    return true;
  }

  void Discard()
  {
    for (const auto& staged : _Staged)
      std::remove(staged.first.c_str());
    _Staged.clear();
  }

  // The target and system error of the latest failed open for writing, empty if none failed.
  // ExportMesh prefers it to the exporter's own message.
  const std::string& Failed() const { return _Failed; }

private:
  std::vector<std::pair<std::string, std::string>> _Staged;  // (temporary, target)
  std::string _Failed;
};

// One mesh, one material, one node: the scene the exporter writes. The scene owns its arrays.
std::unique_ptr<aiScene> BuildScene(const XelMapMesh& mesh, const std::vector<float>& textureCoords)
{
  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode("xelmap");
  scene->mRootNode->mNumMeshes = 1;
  // The aiScene destructor releases these arrays with delete[], so each must come from new[], even
  // with a single element.
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial*[1]{new aiMaterial};
  const aiString materialName("xelmap");
  scene->mMaterials[0]->AddProperty(&materialName, AI_MATKEY_NAME);

  auto* out = new aiMesh;
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh*[1]{out};
  // The indices 3 * v + 2 below are computed in unsigned arithmetic, so the vertex count must stay
  // under a third of its range.
  const unsigned vertices = static_cast<unsigned>(mesh.VertexCount());
  out->mName = "xelmap";
  out->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  out->mMaterialIndex = 0;
  out->mNumVertices = vertices;
  out->mVertices = new aiVector3D[vertices];
  out->mNormals = new aiVector3D[vertices];
  out->mTextureCoords[0] = new aiVector3D[vertices];
  // Two components tell the exporters that this channel holds s and t; the third value of each
  // aiVector3D is just carried along.
  out->mNumUVComponents[0] = 2;
  for (unsigned v = 0; v < vertices; ++v)
  {
    out->mVertices[v] = aiVector3D(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
    out->mNormals[v] = aiVector3D(mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]);
    // The stride is 3 here, unlike the 2 of mesh.uvs, and normals are read without a check: both
    // arrays need three floats for every vertex.
    out->mTextureCoords[0][v] = aiVector3D(textureCoords[3 * v], textureCoords[3 * v + 1], textureCoords[3 * v + 2]);
  }
  const unsigned faces = static_cast<unsigned>(mesh.TriangleCount());
  out->mNumFaces = faces;
  out->mFaces = new aiFace[faces];
  for (unsigned f = 0; f < faces; ++f)
  {
    out->mFaces[f].mNumIndices = 3;
    out->mFaces[f].mIndices = new unsigned[3]{mesh.triangles[3 * f], mesh.triangles[3 * f + 1], mesh.triangles[3 * f + 2]};
  }
  return scene;
}
}  // namespace

// Tries the refusals first, then the table of preferences, then Assimp's own list. formatId is set
// only when the result is true.
bool ExportFormatFor(const std::string& path, std::string& formatId, std::string& error)
{
  const std::string extension = Extension(path);
  if (extension.empty())
  {
    error = "the output name has no extension to choose a format by (.obj, .ply, .gltf, .glb, ...)";
    return false;
  }
  // Must come before the search of Assimp's list, which does contain STL writers and would accept
  // the extension.
  if (extension == "stl")
  {
    error = "STL keeps no texture coordinates: choose .obj, .ply, .gltf or .glb";
    return false;
  }
  // The preferred format where several exporters share an extension.
  const std::pair<const char*, const char*> preferred[] = {
      {"obj", "obj"}, {"ply", "plyb"}, {"gltf", "gltf2"}, {"glb", "glb2"}, {"fbx", "fbx"}};
  // The table has to win over the list below: for "ply" it gives the binary "plyb", where the list
  // also offers a text format under the same extension.
  for (const auto& entry : preferred)
    if (extension == entry.first)
    {
      formatId = entry.second;
      return true;
    }
  Assimp::Exporter exporter;
  for (std::size_t k = 0; k < exporter.GetExportFormatCount(); ++k)
  {
    const aiExportFormatDesc* format = exporter.GetExportFormatDescription(k);
    // The first match in Assimp's order wins; "dae", for example, is not in the table and is
    // resolved here.
    if (format != nullptr && Lowercase(format->fileExtension) == extension)
    {
      formatId = format->id;
      return true;
    }
  }
  error = "no exporter writes ." + extension + " files (try .obj, .ply, .gltf or .glb)";
  return false;
}

bool ExportMesh(const std::string& path, const std::string& formatId, const XelMapMesh& mesh,
                const std::vector<float>& textureCoords, std::string& error)
{
  const std::unique_ptr<aiScene> scene = BuildScene(mesh, textureCoords);
  Assimp::Exporter exporter;
  auto* staging = new StagingIOSystem;
  exporter.SetIOHandler(staging);  // the exporter owns and deletes it
  // The files created during this call are all still under temporary names when it returns, so the
  // result decides between Discard and Commit.
  const aiReturn result = exporter.Export(scene.get(), formatId, path);
  if (result != aiReturn_SUCCESS)
  {
    staging->Discard();
    error = exporter.GetErrorString();
    // A failed open names the file and the system's reason, so it replaces the exporter's more
    // general text.
    if (!staging->Failed().empty())
      error = "cannot write " + staging->Failed();
    if (error.empty())
      error = "the exporter failed";
    return false;
  }
  return staging->Commit(error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error)
{
  const std::string staged = StagingName(path);
  std::FILE* file = std::fopen(staged.c_str(), "wb");
  if (file == nullptr)
  {
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  // An empty buffer counts as written, since 0 == 0, and produces an empty file.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes the buffered rest, so a full disk may show up only here. It is called even
  // after a short write, so the handle is closed on both paths.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
  {
    error = "cannot write: the disk refused the data";
    std::remove(staged.c_str());
    return false;
  }
  // On POSIX, rename replaces an existing target in one step: a reader sees either the old content
  // or the new.
  if (std::rename(staged.c_str(), path.c_str()) != 0)
  {
    error = std::string("cannot rename into place: ") + std::strerror(errno);
    std::remove(staged.c_str());
    return false;
  }
  return true;
}
