// The AVX-512 vertex loop of the library (XelRmaVertexMappingAvx512.h) and its AVX-512 mesh frame
// builder (XelRmaMeshFramesAvx512.h) compiled on SIMDe's portable implementations of the
// intrinsics, with their usual names. Each intrinsic the loop uses
// is, in SIMDe, the same IEEE operation per lane or the same move of bits as the instruction,
// except where noted below; the few this version of SIMDe lacks are defined here from their
// definition in the instruction set, lane by lane.

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cmath>
#include <cstring>

#if defined(SIMDE_X86_AVX512F_NATIVE) || defined(SIMDE_X86_AVX512VL_NATIVE)
#error "the emulated AVX-512 loop must not be compiled on the native AVX-512 instructions"
#endif

// The names this version of SIMDe gives no alias.
typedef simde__mmask8 __mmask8;
#ifndef _MM_FROUND_NO_EXC
#define _MM_FROUND_NO_EXC SIMDE_MM_FROUND_NO_EXC
#endif

namespace
{
// vcvtps2pd: every float widened exactly.
simde__m512d WidenedLanes(simde__m256 v)
{
  float in[8];
  double out[8];
  simde_mm256_storeu_ps(in, v);
  for (int lane = 0; lane < 8; ++lane)
    out[lane] = static_cast<double>(in[lane]);
  return simde_mm512_loadu_pd(out);
}

// vcvtpd2ps: every double rounded to the nearest float, ties to even (the default rounding mode
// of a C++ conversion).
simde__m256 NarrowedLanes(simde__m512d v)
{
  double in[8];
  float out[8];
  simde_mm512_storeu_pd(in, v);
  for (int lane = 0; lane < 8; ++lane)
    out[lane] = static_cast<float>(in[lane]);
  return simde_mm256_loadu_ps(out);
}

// vroundps in the nearest mode rounds halfway cases to even; this version of SIMDe rounds them
// away from zero in that mode (roundf), so the mode is taken from nearbyint under the default
// rounding mode instead. The other modes stay SIMDe's.
simde__m256 RoundedToNearestLanes(simde__m256 v)
{
  float lanes[8];
  simde_mm256_storeu_ps(lanes, v);
  for (float& lane : lanes)
    lane = std::nearbyint(lane);
  return simde_mm256_loadu_ps(lanes);
}
}  // namespace

#ifndef _mm512_cvtps_pd
#define _mm512_cvtps_pd(v) WidenedLanes(v)
#endif
#ifndef _mm512_cvtpd_ps
#define _mm512_cvtpd_ps(v) NarrowedLanes(v)
#endif
#undef _mm256_round_ps
#define _mm256_round_ps(v, mode)                                                                                       \
  (((mode)&3) == SIMDE_MM_FROUND_TO_NEAREST_INT ? RoundedToNearestLanes(v) : simde_mm256_round_ps(v, mode))

#define XELRMA_AVX512_PORTABLE
#include "XelRmaAvx512Emulation.h"
#include "XelRmaMeshFramesAvx512.h"
#include "XelRmaVertexMappingAvx512.h"

namespace xelrma_test
{
bool Avx512CopyIsEmulated()
{
#if defined(SIMDE_X86_AVX512F_NATIVE) || defined(SIMDE_X86_AVX512VL_NATIVE)
  return false;
#else
  return true;
#endif
}

const xelrma::detail::mesh::VectorMeshLoops& EmulatedAvx512MeshLoops()
{
  static const xelrma::detail::mesh::VectorMeshLoops loops{&xelrma::detail::mesh::avx512_frames_portable::BuildFrames,
                                                           &xelrma::detail::mesh::avx512_portable::MapEqualSets};
  return loops;
}

void MapVerticesEmulatedAvx512(const xelrma::detail::vertex::VertexJob& job,
                               const xelrma::detail::vertex::VertexArrays& arrays)
{
  xelrma::detail::vertex::avx512_portable::MapVertices(job, arrays);
}

void EmulatedAvx512Arctangent(const float* ys, const float* xs, double* approximations, float* floats)
{
  using namespace xelrma::detail::vertex::avx512_portable;
  const Floats y = Load(ys), x = Load(xs);
  simde_mm512_storeu_pd(approximations, ApproximateArctangent(y, x));
  Store(floats, ArctangentToFloat(y, x));
}
}  // namespace xelrma_test
