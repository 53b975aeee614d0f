// How a vertex-array call is run: which compiled loop maps it, and the mapping of a range of its
// vertices, shared by the operator's single call and the prepared calls. Private to the library.
#pragma once

#include "XelRmaVertexRules.h"

namespace xelrma::detail::vertex
{
// Whether this build and this processor run a vectorized loop (false with XELRMA_NO_SIMD).
bool VectorLoopRuns();

// The instruction set of the loop that vector calls run here: "avx512", "avx2", or "plain" when
// VectorLoopRuns is false.
const char* RunningLoopName();

// Whether the vectorized loop may map the call `whole`: it runs here, covers the job's type, and
// the output lies apart from every input it reads or is exactly in place (see
// InputsApartFromOutput). When that is false only the plain loop over the whole call in vertex
// order gives the call's bits.
bool VectorLoopFits(const VertexJob& job, const VertexArrays& whole);

// The arrays of vertices first to first + count - 1 of `whole`: every per-vertex array advanced to
// vertex `first`, a shared normal (nbNormals 1 or less) kept as it is.
VertexArrays RangeOf(const VertexArrays& whole, int first, int count);

// Maps the vertices of `range` (RangeOf the call) by the widest vectorized loop when `vector` (which
// VectorLoopFits the whole call must have allowed), else by the plain loop. Each vertex's result
// depends on its own inputs and the job only, so ranges give the whole call's bits.
void MapVertexRange(const VertexJob& job, const VertexArrays& range, bool vector);

// XelRmaPreparedCall::Sides with `job`'s type and mapping matrix: the sides of `count` normals, by
// the widest vectorized loop in whole blocks and the plain rule for the rest; the plain rule's
// sides. A count of 0 or less writes nothing.
void SidesOfNormals(const VertexJob& job, const float* normals, int count, unsigned char* sides);

// XelRmaPreparedCall::Place with `job`'s placement: `count` raw pairs kept as (s, t, ignored)
// triples at `raw` placed into triples at `out`, by the widest vectorized loop in whole blocks and
// the plain placement for the rest; the plain placement's bits.
// - out is raw itself or apart from it.
// A count of 0 or less writes nothing.
void PlaceRawTriples(const VertexJob& job, const float* raw, int count, float* out);
}  // namespace xelrma::detail::vertex
