// Entry points that run one chosen loop of this library, for the differential test: it compares
// the loops the library itself was compiled with, each against the plain reference, on the same
// inputs. Not exported: the shared library keeps them hidden, and the differential test links the
// library's object files to reach them (XelRmaMapping/CMakeLists.txt). Hosts map through the
// operator and the prepared calls, which choose the loop themselves.
#pragma once

#include "XelRmaMappingOperator.h"
#include "XelRmaMeshLoops.h"
#include "XelRmaVertexRules.h"

namespace xelrma::detail
{
// The vertex-array loops: the plain loop of XelRmaVertexRules.h (the reference), the AVX2 loop and
// the AVX-512 loop.
enum class VertexLoop
{
  Plain,
  Avx2,
  Avx512
};

// The mesh loops: the per-set function that recomputes everything for every face set (the
// reference), the batched path with its frames built one set at a time by the projection-frame
// builder, and the batched path with the frames and corners of four sets at once in AVX2 registers
// or of eight sets in AVX-512 registers.
enum class MeshLoop
{
  PerSet,
  Batched,
  BatchedAvx2,
  BatchedAvx512
};

// Whether the loop is compiled into this library and this processor can run it.
bool LoopRunsHere(VertexLoop loop);
bool LoopRunsHere(MeshLoop loop);

// Maps the call of `job` over `arrays` with `loop`, whatever the arrays' overlap; false, writing
// nothing, when LoopRunsHere(loop) is false.
bool MapVerticesWith(VertexLoop loop, const xelrma::detail::vertex::VertexJob& job,
                     const xelrma::detail::vertex::VertexArrays& arrays);

// The sides of `count` normals (XelRmaPreparedCall::Sides with `job`'s type and mapping matrix)
// with `loop`, in whole blocks and the plain rule for the rest; false, writing nothing, when
// LoopRunsHere(loop) is false.
bool SidesOfNormalsWith(VertexLoop loop, const xelrma::detail::vertex::VertexJob& job, const float* normals, int count,
                        unsigned char* sides);

// Places `count` raw triples (XelRmaPreparedCall::Place with `job`'s placement) with `loop`, in
// whole blocks and the plain placement for the rest; false, writing nothing, when LoopRunsHere(loop)
// is false.
bool PlaceRawTriplesWith(VertexLoop loop, const xelrma::detail::vertex::VertexJob& job, const float* raw, int count,
                         float* out);

// The operator's mesh form (uvs play no part) with `loop`; false, writing nothing, when
// LoopRunsHere(loop) is false.
bool MapMeshWith(MeshLoop loop, const XelRmaMappingOperator& mapping, const float* vertices, const float* normals,
                 int nbNormals, const int* triangleIndices, int nbTriangles, const int* firstRunIndices,
                 int nbFirstRuns, const int* firstRunLengths, const int* secondRunIndices, int nbSecondRuns,
                 const int* secondRunLengths, float* textureCoords);

// The batched mesh path (as MapMeshWith) with the vector loops `loops`, compiled outside the
// library (the test suite's emulated copy of the AVX-512 loops); false, writing nothing, where the
// batched AVX2 loop does not run.
bool MapMeshWithLoops(const xelrma::detail::mesh::VectorMeshLoops& loops, const XelRmaMappingOperator& mapping,
                      const float* vertices, const float* normals, int nbNormals, const int* triangleIndices,
                      int nbTriangles, const int* firstRunIndices, int nbFirstRuns, const int* firstRunLengths,
                      const int* secondRunIndices, int nbSecondRuns, const int* secondRunLengths, float* textureCoords);
}  // namespace xelrma::detail
