// The face normals (FaceNormals) on lanes of a chosen width, so that a test holds each width the
// processor runs to the plain loop's bits. Private to the mesh library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xelrma
{
// The widths the face normals' block loop is compiled for: plain (the compiler's baseline), AVX2
// and AVX-512 (x86 only).
enum class NormalLanes
{
  Plain,
  Avx2,
  Avx512
};

// Whether this processor runs `lanes` (plain always).
bool NormalLanesRunHere(NormalLanes lanes);

// FaceNormals on `lanes`, or on the plain loop where the processor does not run them.
void FaceNormalsOnLanes(NormalLanes lanes, const float* positions, const std::uint32_t* triangles, std::size_t count,
                        float* normals, unsigned char* valid);
}  // namespace xelrma
