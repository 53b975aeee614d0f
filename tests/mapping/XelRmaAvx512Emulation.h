// The library's AVX-512 vertex loop and mesh loops compiled a second time, from the same
// source, on a portable implementation of the AVX-512 intrinsics, so that processors without
// AVX-512 run them too and the differential test compares them with the plain loop and the
// per-set mesh reference. Only on x86 builds (XELRMA_TEST_AVX512_EMULATION).
#pragma once

#include "XelRmaMeshLoops.h"
#include "XelRmaVertexRules.h"

namespace xelrma_test
{
// Whether the copy was compiled on the portable implementations and not on the native AVX-512
// instructions (which would make it the library's loop again, and crash where they are missing).
bool Avx512CopyIsEmulated();

// The AVX-512 loop's MapVertices, emulated.
void MapVerticesEmulatedAvx512(const xelrma::detail::vertex::VertexJob& job,
                               const xelrma::detail::vertex::VertexArrays& arrays);

// The AVX-512 mesh loops (frames and corners of eight sets to a register), emulated.
const xelrma::detail::mesh::VectorMeshLoops& EmulatedAvx512MeshLoops();

// The AVX-512 arctangent of eight lanes, emulated: the double approximation and its float.
void EmulatedAvx512Arctangent(const float* ys, const float* xs, double* approximations, float* floats);
}  // namespace xelrma_test
