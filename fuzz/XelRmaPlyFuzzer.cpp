// A libFuzzer target for the direct PLY reader and the header check made before any reader: the
// input is the file's bytes, handed to ReadPlainBinaryPly through an in-memory file. The check
// must decide on any bytes; the reader either declines (null) or gives one mesh of one node and
// one material whose arrays have their counts, every face three corners, and whose vertex and face
// counts fit the file's size (the header check lets nothing larger through).

#include <sys/mman.h>
#include <unistd.h>

#include <assimp/scene.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XelRmaPlyReader.h"

namespace
{
void Check(bool holds, const char* what)
{
  if (!holds)
  {
    std::fprintf(stderr, "xelrma ply fuzz: invariant broken: %s\n", what);
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string refusal = xelrma::CheckPlyHeader(bytes, std::min(size, xelrma::kPlyHeaderLimit), size);
  Check(refusal.find('\n') == std::string::npos, "a refusal is one line");

  static const int file = ::memfd_create("xelrma-ply-fuzz", 0);
  Check(file >= 0, "an in-memory file");
  Check(::ftruncate(file, 0) == 0 && ::pwrite(file, data, size, 0) == static_cast<ssize_t>(size), "the bytes written");
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  const std::unique_ptr<aiScene> scene = xelrma::ReadPlainBinaryPly(path, [](float fraction) {
    Check(fraction >= 0.0f && fraction <= 1.0f, "progress within 0 to 1");
  });
  if (scene == nullptr)
    return 0;
  Check(refusal.empty(), "the reader reads only what the header check lets through");
  Check(scene->mNumMeshes == 1 && scene->mRootNode != nullptr && scene->mNumMaterials == 1, "one mesh, node, material");
  const aiMesh* mesh = scene->mMeshes[0];
  Check(mesh->mVertices != nullptr && mesh->mNumVertices > 0 && mesh->mNumFaces > 0, "vertices and faces");
  // Every vertex record holds at least x, y, z and every face 13 bytes.
  Check(12ull * mesh->mNumVertices + 13ull * mesh->mNumFaces <= size, "counts that the file holds");
  for (unsigned f = 0; f < mesh->mNumFaces; ++f)
    Check(mesh->mFaces[f].mNumIndices == 3 && mesh->mFaces[f].mIndices != nullptr, "three corners per face");
  return 0;
}
