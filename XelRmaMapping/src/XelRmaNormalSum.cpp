// The sums of the normals' components, serially or in chunks on a host's tasks (see
// XelRmaNormalSum.h for why the chunks give the serial bits).

#include "XelRmaNormalSum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "XelRmaVertexMappingAvx2.h"

namespace
{
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
bool UseAvx2() { return xelrma::detail::vertex::ProcessorHasAvx2(); }
#else
bool UseAvx2() { return false; }
#endif

// ---- the chunk kernels, plain ----------------------------------------------------------------
// The same as the AVX2 kernels of XelRmaVertexMappingAvx2.h, component by component.

void SumFromPlain(const float* triples, long long count, double sums[3])
{
  for (long long k = 0; k < count; ++k)
    for (int c = 0; c < 3; ++c)
      sums[c] += triples[3 * k + c];
}

void SumFromZeroPlain(const float* triples, long long count, double end[4], double low[4], double high[4],
                      double smallest[4])
{
  for (int c = 0; c < 3; ++c)
  {
    double sum = 0.0, lowest = 0.0, highest = 0.0, least = INFINITY;
    for (long long k = 0; k < count; ++k)
    {
      const double a = triples[3 * k + c];
      sum += a;
      lowest = std::min(lowest, sum);
      highest = std::max(highest, sum);
      if (a != 0.0)
        least = std::min(least, std::fabs(a));
    }
    end[c] = sum, low[c] = lowest, high[c] = highest, smallest[c] = least;
  }
}

void SumLeavingOutPlain(const float* triples, long long count, double small, const double estimate[4], double end[4],
                        double low[4], double high[4], double smallest[4], double nearestLeft[4], double largestLeft[4])
{
  for (int c = 0; c < 3; ++c)
  {
    double sum = 0.0, lowest = 0.0, highest = 0.0, least = INFINITY, nearest = INFINITY, largest = 0.0;
    for (long long k = 0; k < count; ++k)
    {
      const double a = triples[3 * k + c];
      if (std::fabs(a) < small)
      {
        if (a != 0.0)
        {
          const double reached = std::fabs(estimate[c] + sum);
          nearest = reached < nearest ? reached : nearest;
          largest = std::max(largest, std::fabs(a));
        }
        continue;
      }
      sum += a;
      lowest = sum < lowest ? sum : lowest;
      highest = sum > highest ? sum : highest;
      if (a != 0.0 && std::fabs(a) < least)
        least = std::fabs(a);
    }
    end[c] = sum, low[c] = lowest, high[c] = highest, smallest[c] = least;
    nearestLeft[c] = nearest, largestLeft[c] = largest;
  }
}

void SumFromTwoStartsPlain(const float* triples, long long count, const double start0[4], const double start1[4],
                           double end0[4], double end1[4], double low0[4], double high0[4], double low1[4],
                           double high1[4])
{
  for (int c = 0; c < 3; ++c)
  {
    double sum0 = start0[c], sum1 = start1[c];
    double lowest0 = INFINITY, highest0 = -INFINITY, lowest1 = INFINITY, highest1 = -INFINITY;
    for (long long k = 0; k < count; ++k)
    {
      const double a = triples[3 * k + c];
      sum0 += a;
      sum1 += a;
      // NaN compares false: a NaN sum leaves the extremes, and its end fails every test anyway.
      lowest0 = sum0 < lowest0 ? sum0 : lowest0;
      highest0 = sum0 > highest0 ? sum0 : highest0;
      lowest1 = sum1 < lowest1 ? sum1 : lowest1;
      highest1 = sum1 > highest1 ? sum1 : highest1;
    }
    end0[c] = sum0, end1[c] = sum1, low0[c] = lowest0, high0[c] = highest0, low1[c] = lowest1, high1[c] = highest1;
  }
}

// ---- the kernels, chosen once per call --------------------------------------------------------

void SumFrom(bool avx2, const float* triples, long long count, bool endsArray, double sums[3])
{
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  if (avx2)
  {
    xelrma::detail::vertex::avx2::SumChunkFrom(triples, count, endsArray, sums);
    return;
  }
#endif
  (void)avx2, (void)endsArray;
  SumFromPlain(triples, count, sums);
}

// What one chunk gives from 0 (rule 1) and, when it runs again, from its two stand-in starts (rule 2)
// and leaving its small terms out (rule 3).
struct Chunk
{
  long long first = 0, count = 0;
  double end[4], low[4], high[4], smallest[4];  // from 0
  bool again = false;  // also run from two stand-in starts (rule 2) and leaving the small terms out (rule 3)
  double start0[4], start1[4], end0[4], end1[4], low0[4], high0[4], low1[4], high1[4];
  double endKept[4], lowKept[4], highKept[4], smallestKept[4], nearestLeft[4], largestLeft[4];
};

struct Run
{
  const float* triples;
  long long count;
  bool avx2;
  std::vector<Chunk> chunks;
  // The chunks that run again from two stand-ins and leaving small terms out (an array of its own,
  // not a growing vector: the library exports no instantiation of the standard library's).
  std::unique_ptr<int[]> againChunks;
  int nbAgain = 0;
};

void FromZero(void* context, int index)
{
  Run& run = *static_cast<Run*>(context);
  Chunk& chunk = run.chunks[static_cast<std::size_t>(index)];
  const float* triples = run.triples + 3 * chunk.first;
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  if (run.avx2)
  {
    xelrma::detail::vertex::avx2::SumChunkFromZero(triples, chunk.count, chunk.first + chunk.count == run.count,
                                                   chunk.end, chunk.low, chunk.high, chunk.smallest);
    return;
  }
#endif
  SumFromZeroPlain(triples, chunk.count, chunk.end, chunk.low, chunk.high, chunk.smallest);
}

// Chunks 2 * index and 2 * index + 1 (when there is one) from 0: two chains at once where both are
// whole chunks.
void PairFromZero(void* context, int index)
{
  Run& run = *static_cast<Run*>(context);
  const std::size_t j = 2 * static_cast<std::size_t>(index);
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  if (run.avx2 && j + 1 < run.chunks.size() && run.chunks[j].count == run.chunks[j + 1].count)
  {
    Chunk& a = run.chunks[j];
    Chunk& b = run.chunks[j + 1];
    double* results[2][4] = {{a.end, a.low, a.high, a.smallest}, {b.end, b.low, b.high, b.smallest}};
    xelrma::detail::vertex::avx2::SumTwoChunksFromZero(run.triples + 3 * a.first, run.triples + 3 * b.first, a.count,
                                                       b.first + b.count == run.count, results);
    return;
  }
#endif
  FromZero(context, static_cast<int>(j));
  if (j + 1 < run.chunks.size())
    FromZero(context, static_cast<int>(j + 1));
}

// The terms that rule 3 leaves out: below 2^-40 in magnitude.
constexpr double kSmallTerm = 0x1p-40;

void Again(void* context, int index)
{
  Run& run = *static_cast<Run*>(context);
  Chunk& chunk = run.chunks[static_cast<std::size_t>(run.againChunks[index])];
  const float* triples = run.triples + 3 * chunk.first;
  const bool endsArray = chunk.first + chunk.count == run.count;
#if XELRMA_HAS_AVX2_LOOP && !defined(XELRMA_NO_SIMD)
  if (run.avx2)
  {
    xelrma::detail::vertex::avx2::SumChunkFromTwoStarts(triples, chunk.count, endsArray, chunk.start0, chunk.start1,
                                                        chunk.end0, chunk.end1, chunk.low0, chunk.high0, chunk.low1,
                                                        chunk.high1);
    xelrma::detail::vertex::avx2::SumChunkLeavingOut(triples, chunk.count, endsArray, kSmallTerm, chunk.start0,
                                                     chunk.endKept, chunk.lowKept, chunk.highKept, chunk.smallestKept,
                                                     chunk.nearestLeft, chunk.largestLeft);
    return;
  }
#endif
  (void)endsArray;
  SumFromTwoStartsPlain(triples, chunk.count, chunk.start0, chunk.start1, chunk.end0, chunk.end1, chunk.low0,
                        chunk.high0, chunk.low1, chunk.high1);
  SumLeavingOutPlain(triples, chunk.count, kSmallTerm, chunk.start0, chunk.endKept, chunk.lowKept, chunk.highKept,
                     chunk.smallestKept, chunk.nearestLeft, chunk.largestLeft);
}

// ---- the rules ----------------------------------------------------------------------------

std::uint64_t BitsOf(double v)
{
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

double DoubleOf(std::uint64_t bits)
{
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

constexpr std::uint64_t kSignificand = (std::uint64_t(1) << 52) - 1;

// The exponent of the lowest set bit of a finite, non-zero double.
int LowestBitExponent(double v)
{
  const std::uint64_t bits = BitsOf(v);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t significand = (bits & kSignificand) | (field > 0 ? std::uint64_t(1) << 52 : 0);
  return (field > 0 ? field - 1075 : -1074) + __builtin_ctzll(significand);
}

// The exponent of the unit in the last place of the float of magnitude `magnitude` (finite, non-zero):
// every float of at least that magnitude is a multiple of it.
int FloatUnitExponent(double magnitude)
{
  int exponent = 0;
  std::frexp(magnitude, &exponent);  // magnitude = f * 2^exponent, f in [0.5, 1)
  return std::max(exponent - 24, -149);
}

// The exponent q such that every non-zero component of the chunk (of smallest magnitude
// `smallest`) is a multiple of 2^q; 2048 when there is none (any bound 2^(q + 53) is then beyond
// every double).
int ComponentsExponent(double smallest) { return smallest == INFINITY ? 2048 : FloatUnitExponent(smallest); }

// magnitude < 2^exponent, for a rounded magnitude (which is below 2^exponent only if the exact one is).
bool Below(double magnitude, int exponent) { return exponent >= 1024 || magnitude < std::ldexp(1.0, exponent); }

// Whether the trajectory of the kept terms (from 0: its end, its range [low, high] and the
// smallest non-zero term) is exact, and so is the one from `start` (finite, non-zero); its end then.
bool ExactFrom(double start, double end, double low, double high, double smallest, double& result)
{
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(low) || !std::isfinite(high))
    return false;
  const int components = ComponentsExponent(smallest);
  const int q = std::min(components, LowestBitExponent(start));
  if (!Below(std::max(-low, high), components + 53) ||
      !Below(std::max(std::fabs(start + low), std::fabs(start + high)), q + 53))
    return false;
  result = start + end;
  return true;
}

// Rule 1: the end of the chunk's trajectory from `start` when it is exact, else false. From a
// start of 0 (never -0: from +0, a sum is -0 only when both terms are), the chunk's own trajectory
// is the serial one, whatever it holds.
bool ExactEnd(double start, const Chunk& chunk, int c, double& result)
{
  if (start == 0.0)
  {
    result = chunk.end[c];
    return true;
  }
  return ExactFrom(start, chunk.end[c], chunk.low[c], chunk.high[c], chunk.smallest[c], result);
}

// Rule 3: the end of the chunk's trajectory from `start` when the kept terms sum exactly and every
// term left out vanishes. Where a term is left out, the estimate plus the kept trajectory has a
// magnitude of at least n (nearestLeft, rounded: the exact one is at least n(1 - 2^-53)); with
// |start - estimate| <= n/4, the serial sum there has a magnitude of at least n/2 >= 2^E, so the
// doubles next to it lie at least 2^(E - 53) away, and a term below 2^(E - 54), less than half of
// that, leaves it unchanged.
bool VanishingEnd(double start, const Chunk& chunk, int c, double& result)
{
  if (!chunk.again || start == 0.0 ||
      !ExactFrom(start, chunk.endKept[c], chunk.lowKept[c], chunk.highKept[c], chunk.smallestKept[c], result))
    return false;
  if (chunk.largestLeft[c] == 0.0)
    return true;  // nothing was left out
  const double nearest = chunk.nearestLeft[c];
  if (!(std::fabs(start - chunk.start0[c]) <= 0.25 * nearest && nearest > 0.0 && nearest < INFINITY))
    return false;
  int exponent = 0;
  std::frexp(0.5 * nearest, &exponent);  // n/2 in [2^(exponent - 1), 2^exponent)
  return Below(chunk.largestLeft[c], exponent - 1 - 54);
}

// Rule 2: the end of the chunk's trajectory from `start`, from the stand-in of the same binade and
// last bit, when both trajectories stay inside that binade; else false.
bool ShiftedEnd(double start, const Chunk& chunk, int c, double& result)
{
  if (!chunk.again || !std::isfinite(start) || start == 0.0)
    return false;
  const std::uint64_t bits = BitsOf(start);
  // The stand-ins share their sign and exponent; the one whose last bit is the start's.
  const bool odd = (bits & 1) != 0;
  const double standIn = odd ? chunk.start1[c] : chunk.start0[c];
  if ((BitsOf(standIn) >> 52) != (bits >> 52))
    return false;
  const double low = odd ? chunk.low1[c] : chunk.low0[c], high = odd ? chunk.high1[c] : chunk.high0[c];
  const double end = odd ? chunk.end1[c] : chunk.end0[c];
  // The binade's interior [2^e + u, 2^(e+1) - u] in magnitude, with the start's sign.
  const std::uint64_t exponentBits = bits & ~kSignificand & ~(std::uint64_t(1) << 63);
  const double base = DoubleOf(exponentBits), spacing = DoubleOf(exponentBits + 1) - base;  // 2^e, u
  const double inner = base + spacing, outer = base + (base - spacing);                     // each exact, no overflow
  const double lowest = start > 0.0 ? inner : -outer, highest = start > 0.0 ? outer : -inner;
  const double shift = start - standIn;  // exact: the same binade
  const auto inside = [lowest, highest](double from, double to) { return lowest <= from && to <= highest; };
  if (!(inside(low, high) && inside(low + shift, high + shift)))
    return false;
  result = end + shift;
  return true;
}

// The stand-in starts of the binade of `estimate`: its last significand bit cleared, then set.
void StandIns(double estimate, double& even, double& odd)
{
  const std::uint64_t bits = BitsOf(estimate) & ~std::uint64_t(1);
  even = DoubleOf(bits);
  odd = DoubleOf(bits | 1);
}

constexpr long long kChunkTriples = 16384;
}  // namespace

namespace xelrma::detail::sum
{
void SumTriples(const float* triples, long long count, double sums[3])
{
  sums[0] = sums[1] = sums[2] = 0.0;
  SumFrom(UseAvx2(), triples, count, true, sums);
}

long long SumTriplesOnTasks(const float* triples, long long count, const XelRmaTaskRunner& tasks, double sums[3])
{
  sums[0] = sums[1] = sums[2] = 0.0;
  const long long nbChunks = (count + kChunkTriples - 1) / kChunkTriples;
  if (nbChunks < 2 || nbChunks > std::numeric_limits<int>::max())
  {
    SumTriples(triples, count, sums);
    return 0;
  }
  Run run{triples,
          count,
          UseAvx2(),
          std::vector<Chunk>(static_cast<std::size_t>(nbChunks)),
          std::unique_ptr<int[]>(new int[static_cast<std::size_t>(nbChunks)]),
          0};
  for (long long j = 0; j < nbChunks; ++j)
  {
    run.chunks[static_cast<std::size_t>(j)].first = j * kChunkTriples;
    run.chunks[static_cast<std::size_t>(j)].count = std::min(kChunkTriples, count - j * kChunkTriples);
  }
  tasks.Run(static_cast<int>((nbChunks + 1) / 2), PairFromZero, &run);

  // A first serial pass with rule 1 alone finds the chunks that it leaves: each component's start is
  // exact up to its first such chunk, and estimated from the ends from 0 after it. Those chunks run
  // again, from two stand-ins of the estimated start's binade and leaving their small terms out,
  // when there are enough of them to be worth a round of tasks (else the serial pass settles them
  // by rule 1 from the true start or sums them again). Only the speed depends on the estimates: the serial pass tests every rule on the true
  // start.
  double estimate[3] = {0.0, 0.0, 0.0};
  for (long long j = 0; j < nbChunks; ++j)
  {
    Chunk& chunk = run.chunks[static_cast<std::size_t>(j)];
    bool left = false;
    for (int c = 0; c < 3; ++c)
    {
      chunk.start0[c] = chunk.start1[c] = 0.0;
      if (std::isfinite(estimate[c]) && estimate[c] != 0.0)
        StandIns(estimate[c], chunk.start0[c], chunk.start1[c]);
      double end = 0.0;
      if (ExactEnd(estimate[c], chunk, c, end))
        estimate[c] = end;
      else
      {
        left = true;
        estimate[c] += chunk.end[c];
      }
    }
    chunk.start0[3] = chunk.start1[3] = 0.0;
    if (left)
      run.againChunks[run.nbAgain++] = static_cast<int>(j);
  }
  // Worth a round when they are an eighth of the chunks or more: the estimate after a chunk that
  // rule 1 leaves is coarse, and most of the chunks it flags settle by rule 1 from their true
  // start all the same (on a torus of 10^7 vertices 47 of 611 are flagged and 6 need summing again:
  // summing those serially costs less than a round of tasks).
  if (run.nbAgain >= 8 && run.nbAgain >= nbChunks / 8)
  {
    for (int k = 0; k < run.nbAgain; ++k)
      run.chunks[static_cast<std::size_t>(run.againChunks[k])].again = true;
    tasks.Run(run.nbAgain, Again, &run);
  }

  // The serial pass: every chunk's end from its true start, by a rule or summed again.
  long long summedAgain = 0;
  for (const Chunk& chunk : run.chunks)
  {
    double ends[3];
    bool settled = true;
    for (int c = 0; c < 3 && settled; ++c)
      settled = ExactEnd(sums[c], chunk, c, ends[c]) || VanishingEnd(sums[c], chunk, c, ends[c]) ||
                ShiftedEnd(sums[c], chunk, c, ends[c]);
    if (settled)
      std::memcpy(sums, ends, sizeof ends);
    else
    {
      SumFrom(run.avx2, triples + 3 * chunk.first, chunk.count, chunk.first + chunk.count == count, sums);
      summedAgain += chunk.count;
    }
  }
  return summedAgain;
}
}  // namespace xelrma::detail::sum
