// The arctangent of the vector loops at any lane width: float(atan2(y, x)) for the lanes of floats,
// the same float as the scalar rules give (the correctly rounded atan2, rounded to float), from a
// double approximation and a test of whether its rounding can be trusted.
//
// Private to the library, and included once per lane width inside the namespace of that width's
// operations (see XelRmaVectorVertexLoop.h for what that namespace provides), before the vertex
// loop. The header has no include guard on purpose.

// float(atan2(double(y), double(x))) for the lanes of floats: the correctly rounded float, as
// xelrma::detail::rounding::ArctangentToFloat gives it.
//
// The approximation. With m = min(|x|, |y|), M = max(|x|, |y|) and z = m / M in (0, 1], c = k/16
// a multiple of 1/16 next to z (k from 0 to 16) and u = (z - c) / (1 + z*c) = (m - c*M) / (M + c*m):
//   atan(z) = atan(c) + atan(u),
//   atan(u) = u + u*w*(-1/3 + w/5 - w^2/7 + w^3/9) + R,  w = u*u,  |R| <= |u|^11 / 11,
// the polynomial evaluated by Estrin's scheme, (-1/3 + w/5) + w^2 * (-1/7 + w/9), so that its
// dependent chain is three products and two sums long instead of the eight steps of Horner's rule.
// k is 16 z_f rounded to the nearest integer, z_f = m / M divided in float: it only chooses the
// point of the table, so the short float division serves, and u is one double division of exact
// terms. atan(c) comes from a table of correctly rounded values; the octant is restored with
// pi/2 - r (|y| > |x|), pi - r (x < 0) and the sign of y.
//
// Its error, for finite non-zero float x and y, with e = 2^-53 the unit roundoff of double and
// every operation rounding once:
// - z_f = z(1 + d), |d| <= 2^-24 (or |z_f - z| <= 2^-150 where z_f is subnormal, and then k = 0).
//   k >= 1 needs 16 z_f > 1/2, and k = 1 then z_f >= 1/32 + 2^-28 (the next float): z > 1/32 = c/2.
//   For k >= 2, z >= (k - 1/2)/16 (1 - 2^-24) >= k/32 = c/2; and z <= (k + 1/2)/16 (1 + 2^-24) <= 2c.
//   So |z - c| <= 1/32 + 2^-24, |u| <= |z - c|, and c/2 <= z <= 2c whenever k >= 1.
// - c*M and c*m are exact (a float times k/16, k < 32: at most 29 significant bits), and so is
//   m - c*M: for k = 0 it is m, for k >= 1 Sterbenz's lemma applies (c*M/2 <= m <= 2*c*M). The sum
//   M + c*m and the quotient round once each: u' = u(1 + t), |t| <= 2.01e.
// - the polynomial's correction u*w*P(w) is below |u|/3000, so the roundings inside it and those of
//   w weigh less than 0.02e of |u|; the series' remainder R is at most |u|^10/11 <= 0.73e of |u|;
//   the sum u + correction rounds once: the computed atan(u) is atan(u)(1 + s), |s| <= 3.77e
//   (atan(u) >= u(1 - 1/3000) for |u| <= 1/32 + 2^-24);
// - atan(c) + atan(u): the table entry is within e/2 of atan(c); when k = 0 the first term is 0,
//   and when k >= 1, atan(c) <= 2 atan(z) (z >= c/2, atan is concave) and |atan(u)| <= |u| <=
//   1/32 + 2^-24 <= 1.001 atan(z) (z > 1/32): the sum's error is at most (1 + 3.78) e atan(z) before
//   its own rounding, 5.78e relative after it;
// - pi/2 - r with r <= pi/4 lies in [pi/4, pi/2]: r's error, pi/2's rounding (e/2 of pi/2, e of the
//   result) and the subtraction's give at most 5.78e + e + e = 7.78e; pi - r with r <= pi/2 lies in
//   [pi/2, pi]: at most 7.78e + e + e = 9.78e. The sign is exact.
// So the result a lies within 9.78e of atan2(y, x) (relative), fewer than 10 units in the last place
// of a. The rounding to float keeps 24 of a's 53 bits; its midpoints are where the 29 dropped bits
// read 2^28. When those bits lie more than 2^12 units from 2^28 (and a is a normal float, at least
// 2^-125), every value within 10 units of a rounds to the same float: the true value is one of them,
// so is its correctly rounded double, and rounding is monotonic; the float of a is then the correctly
// rounded float. A lane nearer a midpoint (about one in eight thousand; the bound leaves a margin of
// 400 times), with a tiny result, or whose x or y is zero, infinite or NaN, takes
// xelrma::detail::rounding::ArctangentToFloat instead. (The last lanes get u = NaN, so that their a is NaN,
// which fails the test of a normal float: one test finds every lane to settle.)

// atan(k/16) for k = 0 to 16, each the correctly rounded double (xelrma::detail::rounding::Arctangent(k, 16),
// which the differential test checks entry by entry). Written out rather than computed on first use,
// so that the loops read constants: a function-local table would put its initialization guard, a
// possible call, in every block, and the compiler would keep every vector register in memory
// across it.
alignas(64) constexpr double kArctangentOfSixteenths[17] = {0x0p+0,
                                                            0x1.ff55bb72cfdeap-5,
                                                            0x1.fd5ba9aac2f6ep-4,
                                                            0x1.7b97b4bce5b02p-3,
                                                            0x1.f5b75f92c80ddp-3,
                                                            0x1.362773707ebccp-2,
                                                            0x1.6f61941e4def1p-2,
                                                            0x1.a64eec3cc23fdp-2,
                                                            0x1.dac670561bb4fp-2,
                                                            0x1.0657e94db30dp-1,
                                                            0x1.1e00babdefeb4p-1,
                                                            0x1.345f01cce37bbp-1,
                                                            0x1.4978fa3269ee1p-1,
                                                            0x1.5d58987169b18p-1,
                                                            0x1.700a7c5784634p-1,
                                                            0x1.819d0b7158a4dp-1,
                                                            0x1.921fb54442d18p-1};

// What the float steps give the double ones: min(|x|, |y|), max(|x|, |y|), 16 z_f rounded, and the
// octant's masks.
struct ArctangentLanes
{
  Floats smaller, larger, sixteenths;
  Mask swapped;    // |y| > |x|
  Mask negativeX;  // x < 0
  Floats y;
};

// The float steps.
XELRMA_LANES_BLOCK inline ArctangentLanes ArctangentFloatSteps(Floats y, Floats x)
{
  const Floats ax = Magnitude(x), ay = Magnitude(y);
  const Floats smaller = Min(ax, ay), larger = Max(ax, ay);
  // 16 z_f rounded to the nearest integer (ties to even): exact, and so is c = k/16.
  const Floats sixteenths = RoundedToInteger(Mul(Div(smaller, larger), FloatsOf(16.0f)));
  return ArctangentLanes{smaller, larger, sixteenths, Greater(ay, ax), Less(x, ZeroFloats()), y};
}

// The lanes whose x and y are finite and non-zero (|v| < inf and |v| > 0 are both false for NaN).
XELRMA_LANES_BLOCK inline Mask OrdinaryLanes(Floats y, Floats x)
{
  const Floats zero = ZeroFloats(), infinity = FloatsOf(INFINITY);
  const Floats ax = Magnitude(x), ay = Magnitude(y);
  return And(And(Less(ax, infinity), Less(ay, infinity)), And(Greater(ax, zero), Greater(ay, zero)));
}

// The approximation up to the reduced argument: u = (m - c*M) / (M + c*m), NaN where x or y is zero,
// infinite or NaN, and atan(c) from the table.
struct ReducedArctangent
{
  Doubles u, atanC;
};

XELRMA_LANES_BLOCK inline ReducedArctangent ReducedArgument(const ArctangentLanes& f, Mask ordinary)
{
  const Doubles c = Mul(Widened(f.sixteenths), DoublesOf(0.0625));
  const Doubles m = Widened(f.smaller), bigM = Widened(f.larger);
  const Doubles u = Div(Sub(m, Mul(c, bigM)), Add(bigM, Mul(c, m)));
  // The table index, kept within the table for the lanes that fall back: Max answers its second
  // operand, 0, for a NaN lane, so that every lane holds an integer from 0 to 16.
  const Doubles atanC = TableAt(kArctangentOfSixteenths,
                                Widened(Min(Max(f.sixteenths, ZeroFloats()), FloatsOf(16.0f))));
  return ReducedArctangent{Select(ordinary, u, DoublesOf(NAN)), atanC};
}

// The rest of the approximation: atan(c) + atan(u), then the octant (`swapped`: |y| > |x|,
// `negativeX`: x < 0) and the sign of y.
XELRMA_LANES_BLOCK inline Doubles ArctangentOfReduced(const ReducedArctangent& r, Mask swapped, Mask negativeX,
                                                      Floats y)
{
  const Doubles u = r.u;
  const Doubles w = Mul(u, u);
  const Doubles w2 = Mul(w, w);
  const Doubles low = Add(DoublesOf(-1.0 / 3.0), Mul(w, DoublesOf(1.0 / 5.0)));
  const Doubles high = Add(DoublesOf(-1.0 / 7.0), Mul(w, DoublesOf(1.0 / 9.0)));
  const Doubles series = Add(low, Mul(w2, high));
  const Doubles atanU = Add(u, Mul(Mul(u, w), series));
  const Doubles atanZ = Add(r.atanC, atanU);
  const Doubles halfPi = DoublesOf(1.5707963267948966), pi = DoublesOf(3.141592653589793);
  const Doubles firstQuadrant = Select(swapped, Sub(halfPi, atanZ), atanZ);
  const Doubles upperHalf = Select(negativeX, Sub(pi, firstQuadrant), firstQuadrant);
  return WithSignOf(upperHalf, y);
}

// The double approximation of atan2(y, x) described above, for finite, non-zero float x and y (NaN
// in the other lanes).
XELRMA_LANES_BLOCK inline Doubles ApproximateArctangent(Floats y, Floats x)
{
  const ArctangentLanes f = ArctangentFloatSteps(y, x);
  return ArctangentOfReduced(ReducedArgument(f, OrdinaryLanes(y, x)), f.swapped, f.negativeX, y);
}

// The lanes the approximation cannot settle, by the correctly rounded scalar arctangent; out of the
// way of the loops that inline ArctangentToFloat.
__attribute__((noinline, cold)) inline void SettleArctangents(const float* ys, const float* xs, int settledLanes,
                                                              float* result)
{
  for (int lane = 0; lane < kLanes; ++lane)
    if (!(settledLanes & (1 << lane)))
      result[lane] = xelrma::detail::rounding::ArctangentToFloat(double(ys[lane]), double(xs[lane]));
}

// The lanes whose approximation rounds to the correctly rounded float: a normal float, and the 29
// bits the rounding drops, shifted by 2^28 + 2^12 modulo 2^29, above 2^13, i.e. more than 2^12
// from the midpoint 2^28.
XELRMA_LANES_BLOCK inline int ClearOfMidpoints(Doubles angle)
{
  const Int64s dropped = And(Add(BitsOf(angle), Int64sOf((1 << 28) + (1 << 12))), Int64sOf((1 << 29) - 1));
  return LaneBits(Greater(dropped, Int64sOf(1 << 13))) & LaneBits(GreaterEqual(Magnitude(angle), DoublesOf(0x1p-125)));
}

XELRMA_LANES inline Floats Settled(Floats y, Floats x, Floats rounded, int settledLanes)
{
  alignas(64) float ys[kLanes], xs[kLanes], result[kLanes];
  Store(ys, y);
  Store(xs, x);
  Store(result, rounded);
  SettleArctangents(ys, xs, settledLanes, result);
  return Load(result);
}

// The float of the approximation `angle` of atan2(y, x): its rounding where that is the correctly
// rounded float, the correctly rounded scalar arctangent in the other lanes.
XELRMA_LANES_BLOCK inline Floats SettledToFloat(Floats y, Floats x, Doubles angle)
{
  const Floats rounded = RoundedToFloat(angle);
  const int settledLanes = ClearOfMidpoints(angle);
  if (__builtin_expect(settledLanes == kAllLanes, 1))
    return rounded;
  return Settled(y, x, rounded, settledLanes);
}

XELRMA_LANES_BLOCK inline Floats ArctangentToFloat(Floats y, Floats x)
{
  return SettledToFloat(y, x, ApproximateArctangent(y, x));
}

// float(atan2(ys[k], xs[k])) into angles[k] for k from 0 to count - 1 (a multiple of kLanes): the
// arctangent as loops of their own over a buffer, in two passes per piece of the buffer, up to the
// reduced argument's division and from there on, so that every pass holds short chains that many
// blocks overlap in the processor's window.
XELRMA_LANES inline void ArctangentsToFloat(const float* ys, const float* xs, int count, float* angles)
{
  constexpr int kPiece = 256;
  alignas(64) float smaller[kPiece], larger[kPiece], sixteenths[kPiece];
  alignas(64) double reduced[kPiece], atanC[kPiece];
  for (int first = 0; first < count; first += kPiece)
  {
    const int n = count - first < kPiece ? count - first : kPiece;
    for (int k = 0; k < n; k += kLanes)
    {
      const ArctangentLanes f = ArctangentFloatSteps(Load(ys + first + k), Load(xs + first + k));
      Store(smaller + k, f.smaller), Store(larger + k, f.larger), Store(sixteenths + k, f.sixteenths);
    }
    for (int k = 0; k < n; k += kLanes)
    {
      const Floats y = Load(ys + first + k), x = Load(xs + first + k);
      const ArctangentLanes f{Load(smaller + k), Load(larger + k), Load(sixteenths + k), Mask{}, Mask{}, y};
      const ReducedArctangent r = ReducedArgument(f, OrdinaryLanes(y, x));
      Store(reduced + k, r.u);
      Store(atanC + k, r.atanC);
    }
    for (int k = 0; k < n; k += kLanes)
    {
      const Floats y = Load(ys + first + k), x = Load(xs + first + k);
      const Doubles angle = ArctangentOfReduced(ReducedArctangent{LoadDoubles(reduced + k), LoadDoubles(atanC + k)},
                                                Greater(Magnitude(y), Magnitude(x)), Less(x, ZeroFloats()), y);
      Store(angles + first + k, SettledToFloat(y, x, angle));
    }
  }
}
