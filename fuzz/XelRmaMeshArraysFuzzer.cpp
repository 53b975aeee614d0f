// A libFuzzer target for the mesh library's other array entry points, the first byte choosing one:
// - FanTriangulate over arbitrary offsets (out of order, past the end, huge) and corners: it either
//   refuses with MeshInputError, only for offsets that do not fit, or returns exactly the fans of
//   the polygons with their polygon numbers;
// - WeldVertices: every vertex maps to the first vertex of equal bits, numbered in order of first
//   appearance;
// - ComputeSmoothNormals and FaceNormal: a vertex in no triangle, or a degenerate triangle, gives
//   (0, 0, 0), any other finite result has unit length;
// - ComputeDistortion: one entry per triangle;
// - MeshMapper: Map with two settings in turn gives exactly what MapMeshes gives for each;
// - MapVertexArray: any thread count gives the bits of the single operator call.
// Every array is allocated at its exact size. A broken check aborts, which libFuzzer reports.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "XelRmaMappingOperator.h"
#include "XelRmaMeshFuzzInput.h"

namespace
{
using namespace xelrma_fuzz;

[[noreturn]] void Broken(const char* what, long long where)
{
  std::fprintf(stderr, "xelrma mesh arrays fuzz: invariant broken: %s (at %lld)\n", what, where);
  std::abort();
}

// The default -1 stands for a check that concerns no particular element; otherwise the printed
// number is the index, or other value, the caller passes.
void Check(bool holds, const char* what, long long where = -1)
{
  if (!holds)
    Broken(what, where);
}

// Comparing through the copied bits rather than with == tells 0.0f from -0.0f and lets a NaN equal
// a NaN of the same bits, which is what "equal bits" means in the checks below.
std::uint32_t Bits(float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  // The sizes are compared first so that memcmp stays inside both buffers, and the empty case
  // skips memcmp because data() of an empty vector may be null.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

// Builds corners and offsets, works out separately whether the offsets fit, and then holds
// FanTriangulate to that verdict: a refusal must mean a misfit, and a result must match the fans
// rebuilt here.
void FuzzFanTriangulate(Reader& in)
{
  std::vector<std::uint32_t> indices(in.Below(32));
  for (std::uint32_t& index : indices)
    index = in.Byte();
  std::vector<std::uint32_t> offsets(in.Below(10));
  std::uint32_t at = 0;
  for (std::uint32_t& offset : offsets)
  {
    // Mostly a fitting run, now and then a step back, past the end or far out.
    const std::uint8_t kind = in.Byte();
    // The min keeps a step back from wrapping below zero. A step forward from a huge offset can
    // wrap, for example 0xffffffff + 3 gives 2; the order test below then counts it as a misfit.
    at = kind < 200
           ? at + in.Below(6)
           : (kind < 220 ? at - std::min(at, in.Below(3)) : (kind < 240 ? 100000000u : 0xffffffffu - in.Below(2)));
    offset = at;
  }
  // Random offsets would seldom start at 0 and end at the corner count, so both ends are usually
  // forced. With a single offset both lines write the same element and the later one wins.
  if (!offsets.empty() && in.Byte() < 200)
    offsets.front() = 0;
  if (!offsets.empty() && in.Byte() < 200)
    offsets.back() = static_cast<std::uint32_t>(indices.size());
  // Offsets fit when they start at 0, end at the corner count and never decrease. Equal neighbours
  // are allowed and mean a polygon without corners; an empty offset list does not fit.
  bool fits = !offsets.empty() && offsets.front() == 0 && offsets.back() == indices.size();
  for (std::size_t k = 1; k < offsets.size(); ++k)
    fits = fits && offsets[k - 1] <= offsets[k];
  std::vector<std::uint32_t> source;
  std::vector<std::uint32_t> triangles;
  try
  {
    triangles = xelrma::FanTriangulate(offsets, indices, "fuzz", &source);
  }
  catch (const xelrma::MeshInputError&)
  {
    Check(!fits, "offsets that fit are taken");
    return;
  }
  // This has to come before the loops: fitting offsets are all at most indices.size(), which keeps
  // the reads of indices below in range.
  Check(fits, "offsets that do not fit are refused");
  std::size_t t = 0;
  // Each polygon is replayed as a fan around its first corner. Offsets {0, 4, 6} give corner
  // positions (0, 1, 2) and (0, 2, 3) for polygon 0 and nothing for polygon 1, which has two
  // corners, so t ends at 2.
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k)
    for (std::uint32_t i = offsets[k] + 1; i + 1 < offsets[k + 1]; ++i, ++t)
    {
      // Both output sizes are tested before the next check reads triangle t from them.
      Check(3 * t + 2 < triangles.size() && source.size() > t, "one triangle per fan step", long(k));
      Check(triangles[3 * t] == indices[offsets[k]] && triangles[3 * t + 1] == indices[i] &&
              triangles[3 * t + 2] == indices[i + 1] && source[t] == k,
            "the fan's corners and polygon", long(t));
    }
  Check(triangles.size() == 3 * t && source.size() == t, "no triangle beyond the fans");
}

void FuzzWeld(Reader& in)
{
  const std::size_t n = in.Below(40);
  std::vector<float> positions(3 * n);
  for (float& value : positions)
    value = in.Float();
  std::vector<std::vector<float>> attributes(in.Below(3));
  std::vector<xelrma::WeldAttribute> views;
  for (auto& attribute : attributes)
  {
    const int components = 1 + static_cast<int>(in.Below(4));
    attribute.resize(n * static_cast<std::size_t>(components));
    for (float& value : attribute)
      value = in.Float();
    // The view keeps a raw pointer, so it is taken only after the attribute has its final size;
    // resizing it later could leave the pointer dangling.
    views.push_back({attribute.data(), components});
  }
  const xelrma::WeldResult weld = xelrma::WeldVertices(positions.data(), n, views);
  // Two vertices count as equal only if the position and every component of every attribute agree
  // bit for bit; one differing attribute keeps them apart.
  const auto same = [&](std::size_t a, std::size_t b) {
    for (int c = 0; c < 3; ++c)
      if (Bits(positions[3 * a + c]) != Bits(positions[3 * b + c]))
        return false;
    for (std::size_t k = 0; k < attributes.size(); ++k)
      for (int c = 0; c < views[k].components; ++c)
        if (Bits(attributes[k][a * views[k].components + c]) != Bits(attributes[k][b * views[k].components + c]))
          return false;
    return true;
  };
  Check(weld.remap.size() == n, "one number per vertex");
  for (std::size_t w = 0; w < weld.VertexCount(); ++w)
  {
    // remap and representative must undo each other here. Vertices A B A C give remap 0 1 0 2 and
    // representatives 0 1 3.
    Check(weld.representative[w] < n && weld.remap[weld.representative[w]] == w, "a representative of its own");
    Check(w == 0 || weld.representative[w - 1] < weld.representative[w], "numbered in order of first appearance");
  }
  for (std::size_t v = 0; v < n; ++v)
  {
    Check(weld.remap[v] < weld.VertexCount(), "welded number in range", long(v));
    const std::size_t first = weld.representative[weld.remap[v]];
    Check(same(v, first), "welded to a vertex of equal bits", long(v));
    // No vertex before the representative may equal v. Together with the rising representatives
    // checked above, this proves the numbering follows first appearance.
    for (std::size_t u = 0; u < first; ++u)
      Check(!same(u, v), "welded to the first vertex of equal bits", long(v));
  }
}

void FuzzNormals(Reader& in)
{
  // At least one vertex is needed, since the triangle corners are drawn from the range below n.
  const std::size_t n = 1 + in.Below(24);
  std::vector<float> positions(3 * n);
  for (float& value : positions)
    value = in.Float();
  std::vector<std::uint32_t> triangles(3 * in.Below(24));
  for (std::uint32_t& v : triangles)
    v = in.Below(static_cast<std::uint32_t>(n));  // in range: the function's precondition
  const std::vector<float> normals = xelrma::ComputeSmoothNormals(positions.data(), n, triangles.data(),
                                                                  triangles.size() / 3);
  Check(normals.size() == 3 * n, "three components per vertex");
  std::vector<bool> used(n, false);
  for (const std::uint32_t v : triangles)
    used[v] = true;
  for (std::size_t v = 0; v < n; ++v)
  {
    // Doubles keep the squares of large finite floats from overflowing, so a non-finite length
    // comes from a non-finite component.
    const double x = normals[3 * v], y = normals[3 * v + 1], z = normals[3 * v + 2];
    const double length = std::sqrt(x * x + y * y + z * z);
    // A used vertex may still get a zero normal, for instance when all its triangles are
    // degenerate, so zero is let through here, as are non-finite results.
    if (!used[v])
      Check(x == 0 && y == 0 && z == 0, "a vertex in no triangle gets (0, 0, 0)", long(v));
    else if (std::isfinite(length) && length != 0)
      Check(std::fabs(length - 1.0) < 1e-6, "a unit normal", long(v));
  }
  for (std::size_t t = 0; t < triangles.size() / 3; ++t)
  {
    // The array starts unset, so FaceNormal must fill all three components even when it returns
    // false. When it returns true, a zero normal fails the unit test, unlike for the vertex
    // normals.
    float face[3];
    const bool made = xelrma::FaceNormal(&positions[3 * triangles[3 * t]], &positions[3 * triangles[3 * t + 1]],
                                         &positions[3 * triangles[3 * t + 2]], face);
    const double length = std::sqrt(double(face[0]) * face[0] + double(face[1]) * face[1] + double(face[2]) * face[2]);
    if (!made)
      Check(face[0] == 0 && face[1] == 0 && face[2] == 0, "a degenerate triangle gets (0, 0, 0)", long(t));
    else if (std::isfinite(length))
      Check(std::fabs(length - 1.0) < 1e-6, "a unit face normal", long(t));
  }
  std::vector<float> st(2 * n);
  for (float& value : st)
    value = in.Float();
  const auto distortion = xelrma::ComputeDistortion(positions.data(), st.data(), triangles.data(),
                                                    triangles.size() / 3);
  Check(distortion.size() == triangles.size() / 3, "one distortion per triangle");
}

// Float fields are compared by bits and integer data by value; the mesh counts must agree before
// the loop indexes both lists.
bool SameResult(const xelrma::MeshMapResult& a, const xelrma::MeshMapResult& b)
{
  if (a.meshes.size() != b.meshes.size() || a.verticesAddedBySplit != b.verticesAddedBySplit ||
      a.verticesAddedBySeamFix != b.verticesAddedBySeamFix || Bits(a.sMin) != Bits(b.sMin) ||
      Bits(a.sMax) != Bits(b.sMax) || Bits(a.tMin) != Bits(b.tMin) || Bits(a.tMax) != Bits(b.tMax))
    return false;
  for (std::size_t m = 0; m < a.meshes.size(); ++m)
    if (a.meshes[m].sourceVertex != b.meshes[m].sourceVertex || a.meshes[m].triangles != b.meshes[m].triangles ||
        !SameBits(a.meshes[m].textureCoords, b.meshes[m].textureCoords) ||
        !SameBits(a.meshes[m].normals, b.meshes[m].normals))
      return false;
  return true;
}

// What MapMeshes gives: a result, or the kind of its refusal (1 settings, 2 input).
int Outcome(const std::vector<xelrma::MeshInput>& inputs, const xelrma::MeshMapSettings& settings,
            xelrma::MeshMapper* mapper, xelrma::MeshMapResult& result)
{
  try
  {
    // With a mapper, inputs goes unused. On a refusal result is not assigned, so callers compare
    // results only when the outcome is 0.
    result = mapper != nullptr ? mapper->Map(settings) : xelrma::MapMeshes(inputs, settings);
    return 0;
  }
  catch (const xelrma::MeshSettingsError&)
  {
    return 1;
  }
  catch (const xelrma::MeshInputError&)
  {
    return 2;
  }
}

void FuzzMapper(Reader& in)
{
  // The two declarators are initialised in order, so the same input bytes always yield the same
  // pair of settings.
  const xelrma::MeshMapSettings first = ReadSettings(in), second = ReadSettings(in);
  std::vector<OwnedMesh> meshes;
  const std::vector<xelrma::MeshInput> inputs = ReadMeshes(in, meshes);
  std::unique_ptr<xelrma::MeshMapper> mapper;
  try
  {
    mapper = std::make_unique<xelrma::MeshMapper>(inputs);
  }
  catch (const xelrma::MeshInputError&)
  {
    xelrma::MeshMapResult ignored;
    // The outcome must be 2 and not 1: for input the constructor refuses, MapMeshes has to report
    // the input even if the settings are bad too.
    Check(Outcome(inputs, first, nullptr, ignored) == 2, "the mapper refuses only what MapMeshes refuses");
    return;
  }
  // Returning to the first settings after the second shows whether the mapper carries anything
  // over from one Map call into the next.
  for (const xelrma::MeshMapSettings* settings : {&first, &second, &first})
  {
    xelrma::MeshMapResult direct, cached;
    const int a = Outcome(inputs, *settings, nullptr, direct), b = Outcome(inputs, *settings, mapper.get(), cached);
    // Equal codes also mean that both paths name the same kind of refusal when settings and input
    // are both bad.
    Check(a == b, "the mapper refuses what MapMeshes refuses");
    Check(a != 0 || SameResult(direct, cached), "the mapper gives MapMeshes' bits");
  }
}

void FuzzVertexArray(Reader& in)
{
  const std::uint8_t type = in.Byte();
  // The remainder keeps the cast value within 0 to 8. The operator is created with new and given
  // up through Release at the end, not with delete.
  XelRmaMappingOperator* mapping = new XelRmaMappingOperator(static_cast<XelMappingType>(type % 9));
  mapping->SetScaleS(in.Byte() < 128 ? 1.0f : 0.25f);
  mapping->SetRotation(static_cast<float>(in.Below(8)) * 0.5f);
  const int n = static_cast<int>(in.Below(64));
  // Later sizes derive from vertices.size(), so vertices must be declared first. For n = 5 it
  // holds 15 floats, normals 15, and uvs 2 * 15 / 3 = 10.
  std::vector<float> vertices(3 * static_cast<std::size_t>(n)), normals(vertices.size()), uvs(2 * vertices.size() / 3);
  for (float& value : vertices)
    value = in.Float();
  for (float& value : normals)
    value = in.Float();
  for (float& value : uvs)
    value = in.Float();
  // The output takes three floats per vertex, although the uvs passed in have two.
  std::vector<float> single(3 * static_cast<std::size_t>(n)), threaded(single.size());
  mapping->ComputeTextureCoordinates(vertices.data(), n, normals.data(), n, uvs.data(), n, single.data());
  const int threads = 1 + static_cast<int>(in.Below(6));
  xelrma::MapVertexArray(*mapping, vertices.data(), n, normals.data(), n, uvs.data(), n, threaded.data(), threads);
  // The thread count is passed as the position, so a failure message shows which count broke the
  // match.
  Check(SameBits(single, threaded), "any thread count gives the single call's bits", threads);
  mapping->Release();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Reader in(data, size);
  try
  {
    // The remainder runs from 0 to 4, with 4 reaching the default; a first byte of 13 gives 3 and
    // picks the mapper.
    switch (in.Byte() % 5)
    {
    case 0:
      FuzzFanTriangulate(in);
      break;
    case 1:
      FuzzWeld(in);
      break;
    case 2:
      FuzzNormals(in);
      break;
    case 3:
      FuzzMapper(in);
      break;
    default:
      FuzzVertexArray(in);
      break;
    }
  }
  catch (const std::exception& error)
  {
    // Expected refusals are caught inside the individual checks, so an exception arriving here is
    // a finding and must abort rather than be swallowed.
    std::fprintf(stderr, "xelrma mesh arrays fuzz: unexpected exception: %s\n", error.what());
    std::abort();
  }
  return 0;
}
