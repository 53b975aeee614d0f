// The sums of the components of a call's normals, as the normal-projection and adaptive types take
// them: for each component, s = 0, then s = s + double(a) for the normals in vertex order, every
// sum rounded to nearest (ties to even) in double. The result is fixed bit for bit by that order;
// this header computes it serially, or in chunks on a host's tasks with the same bits. Private to
// the library.
//
// Why chunks can run before their start is known. Each component is a trajectory s_{i+1} =
// RN(s_i + a_i) from the chunk's true start S; the tasks run every chunk at the same time, so S
// (the result of all earlier chunks) is not known while they run. Each chunk is run from stand-in
// starts instead, and a serial pass, which learns S chunk after chunk, either shifts a stand-in's
// result to S or, where no rule below applies, sums the chunk again from S. Three rules:
//
// 1. Exact chunks (the sums that hover near zero, or of few significant bits). Let P_0 = 0,
//    P_{i+1} = RN(P_i + a_i) be the chunk's trajectory from 0 and [lo, hi] the range of its values
//    (0 included); let q_a be an integer such that every a_i is a multiple of 2^q_a (a float a != 0
//    is a multiple of its unit in the last place, 2^(floor(log2 |a|) - 23), at least 2^-149), and
//    q = min(q_a, the exponent of S's lowest set bit). If max(-lo, hi) < 2^(q_a + 53) and
//    max(|S + lo|, |S + hi|) < 2^(q + 53), the trajectory from S is S + P_i at every step, and its
//    end is S + P_m, which the double sum RN(S + P_m) gives exactly. Proof by induction on i, with
//    P_i the exact partial sums: the exact sum P_i + a_i is a multiple of 2^q_a; had it a magnitude
//    of 2^(q_a + 53) or more, its rounding P_{i+1} would too (rounding is monotonic, and the bound is
//    a double), against the first inequality; so it has at most 53 significant bits, is a double,
//    and P_{i+1} is exact. Then S_i + a_i = S + P_{i+1} is a multiple of 2^q in [S + lo, S + hi],
//    of magnitude below 2^(q + 53) by the second: a double, so the serial step is exact too. Both
//    tests are made on rounded magnitudes, which lie below a power of two only if the exact ones
//    do. From S = 0 the chunk's trajectory from 0 is the serial one itself (S is never -0: from +0,
//    a sum is -0 only when both terms are).
//
// 2. Chunks inside one binade (the sums that grow, or stay large). Let [2^e, 2^(e+1)] hold |S|, and
//    let u = 2^(e - 52) be the spacing of the doubles there. Rounding to nearest on the grid uZ
//    commutes with shifts by multiples of 2u: the nearest point moves with the shift, and a tie
//    goes to the same even multiple of u. IEEE rounding is that grid's rounding for every exact
//    value of magnitude in [2^e, 2^(e+1)]. A chunk runs from two stand-in starts t_0 and t_1 of
//    the binade of an estimate of S, whose last significand bits are 0 and 1; once S is known, the
//    stand-in t_b of the same sign, binade and last bit as S is taken, d = S - t_b (exact by
//    Sterbenz's lemma) is a multiple of 2u, and t_b's trajectory t_{b,i} shifts to S's:
//    S_i = t_{b,i} + d at every step, provided every rounded value t_{b,i} (i >= 1) and every
//    t_{b,i} + d lies within the interior [2^e + u, 2^(e+1) - u] (in magnitude, with S's sign).
//    Proof by induction: the exact sum x_i = t_{b,i} + a_i rounds to t_{b,i+1}; as rounding is
//    monotonic and 2^e and 2^(e+1) are doubles, t_{b,i+1} in the interior puts x_i in
//    [2^e, 2^(e+1)], where |x_i - t_{b,i+1}| <= u/2; then S_i + a_i = x_i + d lies within u/2 of
//    t_{b,i+1} + d, itself in the interior, so also in [2^e, 2^(e+1)]: both round on the grid uZ,
//    and RN(x_i + d) = RN(x_i) + d. The chunk's end is t_{b,m} + d, exact (a multiple of u in the
//    binade). The interior test is made on each lane's smallest and largest rounded value, and on
//    those plus d (a double multiple of u outside the interior rounds to one outside it too).
//
// 3. Chunks whose small terms vanish (a sphere's normals hold terms like cos(pi/2) = 6e-17 beside
//    sums of tens). Leave out the terms below 2^-40 in magnitude (replaced by +0) and let rule 1's
//    conditions hold for the trajectory P' of the kept terms. At a term a_i left out, the serial sum
//    is S + P'_i (by induction, as in rule 1, with the step below for the terms left out); if its
//    magnitude is at least 2^E, the doubles next to it lie at least 2^(E - 53) away (2^(E - 52)
//    above 2^E, 2^(E - 53) below), and |a_i| < 2^(E - 54), less than half that distance, rounds
//    S + P'_i + a_i back to S + P'_i: the term vanishes, as it does from P'. The bound on
//    |S + P'_i| comes from the chunk run from the estimate t of S: n = the least RN(|t + P'_i|)
//    over the terms left out, so |t + P'_i| >= n(1 - 2^-53); with |S - t| <= n/4, |S + P'_i| >=
//    n/2 (the test of RN(|S - t|) leaves room for its rounding: 3n/4 less the errors is more than
//    n/2), and E = floor(log2(n/2)) serves.
//
// The chunks run from 0 first, all on the tasks. A serial pass with rule 1 alone then finds the
// chunks it would not settle (each component's start is exact up to the first such chunk and
// estimated after it from the chunks' ends); when they are eight or more and an eighth of the
// chunks or more, they run again on the tasks, from the two stand-ins of their estimated start
// (rule 2) and leaving their small terms out (rule 3). Only the speed depends on the estimates: the last serial pass tests every rule on the
// true start. An infinite or NaN component, or a sum that overflows, makes every test fail (the
// comparisons are false for NaN), and such a chunk is summed again from S, as is any chunk no rule
// covers: the result is the serial sum's in every case.
#pragma once

#include "XelRmaPreparedCall.h"

namespace xelrma::detail::sum
{
// The sums of the x, y and z components of `count` triples (1 or more), each in triple order from
// 0: sums[0], sums[1] and sums[2].
void SumTriples(const float* triples, long long count, double sums[3]);

// The same sums, the chunks of the triples run on `tasks` (serially when there are fewer than two
// chunks); returns how many triples the serial pass summed again from a chunk's start (no rule
// applied), for the tests and the benchmarks. Throws std::bad_alloc when the chunks' records
// cannot be allocated.
long long SumTriplesOnTasks(const float* triples, long long count, const XelRmaTaskRunner& tasks, double sums[3]);
}  // namespace xelrma::detail::sum
