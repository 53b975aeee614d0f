// A libFuzzer target for the mesh core's MapMeshes: arbitrary settings (every type, raw types too,
// per-face, flat, both side choices, seams on and off, every fit and axis, flips, rotations,
// scales) over one to three meshes of arbitrary vertices, triangles (vertex numbers in and out of
// range), normals, UV pairs and world matrices, with NaN, infinities, huge and tiny values among
// them. Every array is allocated at exactly its size, so that a read or write one element too far
// is a sanitizer report.
//
// MapMeshes may refuse the input with MeshSettingsError or MeshInputError; when it returns, the
// harness checks what must hold for any input:
// - one MappedMesh per input, with as many triangles, in the same order;
// - every triangle names existing output vertices, every output vertex is used, and each corner's
//   output vertex copies the input vertex that corner names (so the index map stays in the input);
// - every array has its length, every coordinate is finite, and the range the result reports is
//   that of its coordinates.
// Any other exception, or a broken check, aborts, which libFuzzer reports as a crash.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "XelRmaMeshFuzzInput.h"

namespace
{
using namespace xelrma_fuzz;

[[noreturn]] void Broken(const char* what, long long where)
{
  std::fprintf(stderr, "xelrma mesh fuzz: invariant broken: %s (at %lld)\n", what, where);
  std::abort();
}

void Check(bool holds, const char* what, long long where = -1)
{
  if (!holds)
    Broken(what, where);
}

void CheckResult(const std::vector<xelrma::MeshInput>& inputs, const xelrma::MeshMapResult& result)
{
  Check(result.meshes.size() == inputs.size(), "one result per mesh");
  float sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  bool any = false;
  for (std::size_t m = 0; m < inputs.size(); ++m)
  {
    const xelrma::MeshInput& in = inputs[m];
    const xelrma::MappedMesh& out = result.meshes[m];
    const std::size_t count = out.sourceVertex.size();
    Check(out.triangles.size() == 3 * in.triangleCount, "triangle count kept", long(m));
    Check(out.textureCoords.size() == 2 * count, "two coordinates per vertex", long(m));
    Check(out.normals.size() == 3 * count, "three normal components per vertex", long(m));
    Check(count <= xelrma::kMaxMeshVertices, "vertex limit", long(m));
    std::vector<bool> used(count, false);
    for (std::size_t k = 0; k < out.triangles.size(); ++k)
    {
      const std::uint32_t v = out.triangles[k];
      Check(v < count, "corner names an existing vertex", long(k));
      used[v] = true;
      Check(out.sourceVertex[v] == in.triangles[k], "corner copies the vertex its input corner names", long(k));
    }
    for (std::size_t v = 0; v < count; ++v)
    {
      Check(used[v], "no unused vertex", long(v));
      Check(out.sourceVertex[v] < in.vertexCount, "index map within the input", long(v));
      const float s = out.textureCoords[2 * v], t = out.textureCoords[2 * v + 1];
      Check(std::isfinite(s) && std::isfinite(t), "finite coordinates", long(v));
      any = true;
      sMin = std::fmin(sMin, s), sMax = std::fmax(sMax, s), tMin = std::fmin(tMin, t), tMax = std::fmax(tMax, t);
    }
  }
  if (any)
    Check(result.sMin == sMin && result.sMax == sMax && result.tMin == tMin && result.tMax == tMax,
          "reported range is the coordinates' range");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Reader in(data, size);
  const xelrma::MeshMapSettings settings = ReadSettings(in);

  std::vector<OwnedMesh> meshes;
  const std::vector<xelrma::MeshInput> inputs = ReadMeshes(in, meshes);

  try
  {
    const xelrma::MeshMapResult result = xelrma::MapMeshes(inputs, settings);
    CheckResult(inputs, result);
  }
  catch (const xelrma::MeshSettingsError&)
  {}
  catch (const xelrma::MeshInputError&)
  {}
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "xelrma mesh fuzz: unexpected exception: %s\n", error.what());
    std::abort();
  }
  return 0;
}
