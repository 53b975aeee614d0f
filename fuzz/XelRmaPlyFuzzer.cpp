// A libFuzzer target for the direct PLY reader and the header check made before any reader: the
// input is the file's bytes, handed to ReadPlainBinaryPly through an in-memory file. The check
// must decide on any bytes; the reader either declines, refuses in one line (what the header check
// refuses, in its words), or gives one mesh of one node and one material whose arrays have their
// counts, whose corners name its vertices, and whose vertex and face counts fit the file's size.

#include <sys/mman.h>
#include <unistd.h>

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
  xelrma::Scene scene;
  std::string why;
  const bool read = xelrma::ReadPlainBinaryPly(path, scene, why, [](double fraction) {
    Check(fraction >= 0.0 && fraction <= 1.0, "progress within 0 to 1");
  });
  Check(why.find('\n') == std::string::npos, "a reader's refusal is one line");
  Check(!read || why.empty(), "a file read is not refused");
  if (!refusal.empty())
    Check(!read && why == refusal, "the reader refuses what the header check refuses, in its words");
  if (!read)
  {
    Check(scene.meshes.empty(), "a file declined or refused leaves no scene");
    return 0;
  }
  Check(scene.meshes.size() == 1 && scene.nodes.size() == 1 && scene.materials.size() == 1, "one mesh, node, material");
  const xelrma::SceneMesh& mesh = scene.meshes[0];
  Check(mesh.VertexCount() > 0 && mesh.TriangleCount() > 0 && mesh.positions.size() % 3 == 0 &&
          mesh.triangles.size() % 3 == 0,
        "vertices and faces");
  Check((mesh.normals.empty() || mesh.normals.size() == mesh.positions.size()), "a normal per vertex");
  // Every vertex record holds at least x, y, z and every face 13 bytes.
  Check(12ull * mesh.VertexCount() + 13ull * mesh.TriangleCount() <= size, "counts that the file holds");
  for (const std::uint32_t v : mesh.triangles)
    Check(v < mesh.VertexCount(), "corners name vertices");
  return 0;
}
