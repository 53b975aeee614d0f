// The vectorized vertex loop at any lane width: the rules of every mapping type and the texture
// placement, kLanes vertices at a time. The same formulas as the plain loop of XelRmaVertexRules.h,
// written again with vector operations in the same order: every double sum and product is a
// separate, correctly rounded operation (no fused multiply-add), every rounding to float is a
// conversion at the point where the plain rule rounds, and every float test is a quiet comparison
// that answers NaN as the plain rule's test does, so the bits are those of the plain loop for every
// input, NaN, infinities, signed zeros and subnormals included.
//
// Private to the library, and included once per lane width inside the namespace of that width's
// operations (XelRmaVertexMappingAvx2.h, XelRmaVertexMappingAvx512.h), after
// XelRmaVectorArctangent.h. That namespace defines the types Floats, Doubles, Mask, Int64s and
// FloatTriple, the constant kLanes, the operations these functions call (each one IEEE operation,
// conversion or bit move per lane), and the attribute macros XELRMA_LANES (the instruction set)
// and XELRMA_LANES_BLOCK (the same, forced inline). The header has no include guard on purpose.

// One row of a matrix product: (r0*x + r1*y) + r2*z in double, the order of the math layer's product.
struct Row
{
  Doubles r0, r1, r2;
};

XELRMA_LANES inline Doubles RowTimes(const Row& row, Doubles x, Doubles y, Doubles z)
{
  return Add(Add(Mul(row.r0, x), Mul(row.r1, y)), Mul(row.r2, z));
}

XELRMA_LANES inline Row RowOf(const XelMath3x3Matrix& m, int r)
{
  return Row{DoublesOf(m.GetCoef(r, 0)), DoublesOf(m.GetCoef(r, 1)), DoublesOf(m.GetCoef(r, 2))};
}

// The mapping transformation, broadcast: a row of the linear part and a translation per component.
struct Affine
{
  Row rows[3];
  Doubles t[3];
};

XELRMA_LANES inline Affine AffineOf(const XelMathTransformation& m)
{
  const XelMathVector& t = m.Translation();
  return Affine{{RowOf(m.Linear(), 0), RowOf(m.Linear(), 1), RowOf(m.Linear(), 2)},
                {DoublesOf(t.GetX()), DoublesOf(t.GetY()), DoublesOf(t.GetZ())}};
}

// Component `c` of the mapped point of the lanes' vertices, rounded to float: ((a*x + b*y) + c*z) + t.
XELRMA_LANES inline Floats MappedComponent(const Affine& m, int c, Doubles x, Doubles y, Doubles z)
{
  return RoundedToFloat(Add(RowTimes(m.rows[c], x, y, z), m.t[c]));
}

// The texture placement of XelRmaTexturePlacement::PlaceMirrored for the lanes' pairs (see
// ScaleStep and RotationIsExactInFloat for the float steps). Besides those, it rewrites only what
// gives the same number for every float:
// - a flip is folded into the rotation's factors: cos * (-s) and (-cos) * s are the same product,
//   in float and in double alike, so the negation is not a step of its own;
// - a product by +-1 in float (a cosine of +-1 in the float rotation, a divisor of +-1 in the float
//   scale step) is exact; the loop for the default placement leaves out the products by +1.
// Adding a zero or multiplying by 0 is never left out: x + 0 is +0 for x = -0, and 0 * t is NaN
// for an infinite t. A sign is never moved across a sum either: -(x - y) is -0 where
// (-x) - (-y) is +0.
struct Placement
{
  bool flipS, flipT;
  bool floatRotation;  // RotationIsExactInFloat
  bool unitCosine;     // cos = +1: cos * s is s
  ScaleStep stepS, stepT;
  bool unitDivisorS, unitDivisorT;  // divisor = +1: rotated * divisor is rotated
  // The rotation with the flips folded in: rotatedS = sS * s - tS * t, rotatedT = sT * s + tT * t,
  // with sS = cos * flipS, tS = sin * flipT, sT = sin * flipS, tT = cos * flipT (flip = +-1).
  Floats sSF, tSF, sTF, tTF;
  Doubles sS, tS, sT, tT;
  Floats sinRotationF;  // the default placement's rotation: s - sin * t, sin * s + t
  Floats divisorSF, divisorTF, offsetSF, offsetTF;
  Doubles divisorS, divisorT, offsetS, offsetT;  // divisor: 1 / divisor to multiply
};

XELRMA_LANES inline Placement PlacementOf(const XelRmaTexturePlacement& p)
{
  const ScaleStep stepS = ScaleStepOf(p.divisorS), stepT = ScaleStepOf(p.divisorT);
  const auto wideDivisor = [](ScaleStep step, float divisor) {
    return step == ScaleStep::DoubleDivision ? double(divisor) : 1.0 / double(divisor);
  };
  // The factors: a float times +-1, exact.
  const float flipS = p.flipS ? -1.0f : 1.0f, flipT = p.flipT ? -1.0f : 1.0f;
  const float sS = p.cosRotation * flipS, tS = p.sinRotation * flipT, sT = p.sinRotation * flipS,
              tT = p.cosRotation * flipT;
  return Placement{p.flipS != 0,
                   p.flipT != 0,
                   RotationIsExactInFloat(p),
                   p.cosRotation == 1.0f,
                   stepS,
                   stepT,
                   p.divisorS == 1.0f,
                   p.divisorT == 1.0f,
                   FloatsOf(sS),
                   FloatsOf(tS),
                   FloatsOf(sT),
                   FloatsOf(tT),
                   DoublesOf(sS),
                   DoublesOf(tS),
                   DoublesOf(sT),
                   DoublesOf(tT),
                   FloatsOf(p.sinRotation),
                   FloatsOf(p.divisorS),
                   FloatsOf(p.divisorT),
                   FloatsOf(p.offsetS),
                   FloatsOf(p.offsetT),
                   DoublesOf(wideDivisor(stepS, p.divisorS)),
                   DoublesOf(wideDivisor(stepT, p.divisorT)),
                   DoublesOf(p.offsetS),
                   DoublesOf(p.offsetT)};
}

// The placement an operator starts with, the usual one: no flips, cos = +1 (sin +-0), divisors +1.
inline bool IsUnitPlacement(const Placement& p)
{
  return !p.flipS && !p.flipT && p.floatRotation && p.unitCosine && p.stepS == ScaleStep::FloatUnit && p.unitDivisorS &&
         p.stepT == ScaleStep::FloatUnit && p.unitDivisorT;
}

// The default placement: (s - sin * t) - offsetS and (sin * s + t) - offsetT, in float.
XELRMA_LANES_BLOCK inline void PlacedUnit(const Placement& p, Floats s, Floats t, Floats& placedS, Floats& placedT)
{
  placedS = Sub(Sub(s, Mul(p.sinRotationF, t)), p.offsetSF);
  placedT = Sub(Add(Mul(p.sinRotationF, s), t), p.offsetTF);
}

// The rotated pair: in float where RotationIsExactInFloat (the products are +-s, +-t, signed zeros
// or NaN, their sum a float already), else in double and rounded to float.
template <bool DoubleRotation>
XELRMA_LANES_BLOCK inline void Rotated(const Placement& p, Floats s, Floats t, Floats& rotatedS, Floats& rotatedT)
{
  if (DoubleRotation)
  {
    const Doubles ds = Widened(s), dt = Widened(t);
    rotatedS = RoundedToFloat(Sub(Mul(p.sS, ds), Mul(p.tS, dt)));
    rotatedT = RoundedToFloat(Add(Mul(p.sT, ds), Mul(p.tT, dt)));
  }
  else
  {
    rotatedS = Sub(Mul(p.sSF, s), Mul(p.tSF, t));
    rotatedT = Add(Mul(p.sTF, s), Mul(p.tTF, t));
  }
}

// rotated / divisor - offset, rounded to float once (see ScaleStep).
template <ScaleStep Step>
XELRMA_LANES_BLOCK inline Floats ScaledAndOffset(Floats rotated, Floats divisorF, Floats offsetF, Doubles divisor,
                                                 Doubles offset)
{
  if (Step == ScaleStep::FloatUnit)  // rotated * +-1 is rotated / +-1
    return Sub(Mul(rotated, divisorF), offsetF);
  const Doubles wide = Widened(rotated);
  const Doubles scaled = Step == ScaleStep::DoubleReciprocal ? Mul(wide, divisor) : Div(wide, divisor);
  return RoundedToFloat(Sub(scaled, offset));
}

// The same, the step chosen when it runs.
XELRMA_LANES_BLOCK inline Floats ScaledAndOffsetBy(ScaleStep step, Floats rotated, Floats divisorF, Floats offsetF,
                                                   Doubles divisor, Doubles offset)
{
  switch (step)
  {
  case ScaleStep::FloatUnit:
    return ScaledAndOffset<ScaleStep::FloatUnit>(rotated, divisorF, offsetF, divisor, offset);
  case ScaleStep::DoubleReciprocal:
    return ScaledAndOffset<ScaleStep::DoubleReciprocal>(rotated, divisorF, offsetF, divisor, offset);
  default:
    return ScaledAndOffset<ScaleStep::DoubleDivision>(rotated, divisorF, offsetF, divisor, offset);
  }
}

template <bool DoubleRotation, ScaleStep StepS, ScaleStep StepT>
XELRMA_LANES_BLOCK inline void PlacedWith(const Placement& p, Floats s, Floats t, Floats& placedS, Floats& placedT)
{
  Floats rotatedS, rotatedT;
  Rotated<DoubleRotation>(p, s, t, rotatedS, rotatedT);
  placedS = ScaledAndOffset<StepS>(rotatedS, p.divisorSF, p.offsetSF, p.divisorS, p.offsetS);
  placedT = ScaledAndOffset<StepT>(rotatedT, p.divisorTF, p.offsetTF, p.divisorT, p.offsetT);
}

// `Unit`: IsUnitPlacement. The placed pairs of the lanes' raw pairs, as
// XelRmaTexturePlacement::PlaceMirrored gives them, for one block: the steps are chosen block by
// block (the vertex loop chooses them once per call, see PlaceRange).
template <bool Unit>
XELRMA_LANES_BLOCK inline void Placed(const Placement& p, Floats s, Floats t, Floats& placedS, Floats& placedT)
{
  if (Unit)
  {
    PlacedUnit(p, s, t, placedS, placedT);
    return;
  }
  Floats rotatedS, rotatedT;
  if (p.floatRotation)
    Rotated<false>(p, s, t, rotatedS, rotatedT);
  else
    Rotated<true>(p, s, t, rotatedS, rotatedT);
  placedS = ScaledAndOffsetBy(p.stepS, rotatedS, p.divisorSF, p.offsetSF, p.divisorS, p.offsetS);
  placedT = ScaledAndOffsetBy(p.stepT, rotatedT, p.divisorTF, p.offsetTF, p.divisorT, p.offsetT);
}

// ---- the loop over blocks -------------------------------------------------------------------

// With any other placement the vertex loop maps a call chunk by chunk, in two passes per chunk:
// the type's rule writes the raw pairs of the chunk's blocks into two small arrays, then the
// placement reads them and stores the (s, t, 0) triples. A block's chain from its loads to its
// stores is longer than the processor's window holds for several blocks at once; in two passes
// each chain is shorter, and each pass runs straight, its steps chosen once per call, not tested
// block by block (the placement loops are compiled once per kind of placement, not once per type).
// A chunk's vertices (and normals, UV pairs) are all read before any of its triples is written,
// and no triple of a later chunk is written before that chunk is read, so mapping in place stays
// exact.
constexpr int kChunk = 256;  // vertices; a multiple of 4 * kLanes

// Places `count` raw pairs (a multiple of kLanes) and stores their triples at `out`.
template <bool Unit, bool DoubleRotation, ScaleStep StepS, ScaleStep StepT>
XELRMA_LANES __attribute__((noinline)) void PlaceRange(const Placement& placementIn, const float* rawS,
                                                       const float* rawT, int count, float* out)
{
  const Placement p = placementIn;  // a copy: the stores may not alias it
  for (int k = 0; k < count; k += kLanes)
  {
    Floats placedS, placedT;
    if (Unit)
      PlacedUnit(p, Load(rawS + k), Load(rawT + k), placedS, placedT);
    else
      PlacedWith<DoubleRotation, StepS, StepT>(p, Load(rawS + k), Load(rawT + k), placedS, placedT);
    StoreTriples(out + 3 * static_cast<long long>(k), placedS, placedT);
  }
}

using PlaceRangeFunction = void (*)(const Placement&, const float*, const float*, int, float*);

// Stores `count` raw pairs (a multiple of kLanes) as they are, as (s, t, 0) triples at `out`: the
// raw pairs a prepared call asks for (VertexJob::raw).
XELRMA_LANES __attribute__((noinline)) inline void StoreRawRange(const Placement&, const float* rawS, const float* rawT,
                                                                 int count, float* out)
{
  for (int k = 0; k < count; k += kLanes)
    StoreTriples(out + 3 * static_cast<long long>(k), Load(rawS + k), Load(rawT + k));
}

template <bool DoubleRotation, ScaleStep StepS>
XELRMA_LANES inline PlaceRangeFunction PlaceRangeFor(ScaleStep stepT)
{
  switch (stepT)
  {
  case ScaleStep::FloatUnit:
    return PlaceRange<false, DoubleRotation, StepS, ScaleStep::FloatUnit>;
  case ScaleStep::DoubleReciprocal:
    return PlaceRange<false, DoubleRotation, StepS, ScaleStep::DoubleReciprocal>;
  default:
    return PlaceRange<false, DoubleRotation, StepS, ScaleStep::DoubleDivision>;
  }
}

template <bool DoubleRotation>
XELRMA_LANES inline PlaceRangeFunction PlaceRangeFor(ScaleStep stepS, ScaleStep stepT)
{
  switch (stepS)
  {
  case ScaleStep::FloatUnit:
    return PlaceRangeFor<DoubleRotation, ScaleStep::FloatUnit>(stepT);
  case ScaleStep::DoubleReciprocal:
    return PlaceRangeFor<DoubleRotation, ScaleStep::DoubleReciprocal>(stepT);
  default:
    return PlaceRangeFor<DoubleRotation, ScaleStep::DoubleDivision>(stepT);
  }
}

// The placement loop for the call's placement.
XELRMA_LANES inline PlaceRangeFunction PlaceRangeFor(const Placement& p)
{
  if (IsUnitPlacement(p))
    return PlaceRange<true, false, ScaleStep::FloatUnit, ScaleStep::FloatUnit>;
  return p.floatRotation ? PlaceRangeFor<false>(p.stepS, p.stepT) : PlaceRangeFor<true>(p.stepS, p.stepT);
}

// One pass: the rule, the placement and the stores of four blocks at a time, then of single blocks
// (`Unit`: IsUnitPlacement). Returns blocksEnd.
template <bool Unit, typename BlockRule>
XELRMA_LANES inline int MapInOnePass(const Placement& placement, const BlockRule& pairOf, float* out, int blocksEnd)
{
  const auto at = [out](int i) { return out + 3 * static_cast<long long>(i); };
  int i = 0;
  for (; i + 4 * kLanes <= blocksEnd; i += 4 * kLanes)
  {
    Floats s0, t0, s1, t1, s2, t2, s3, t3;
    pairOf(i, s0, t0);
    pairOf(i + kLanes, s1, t1);
    pairOf(i + 2 * kLanes, s2, t2);
    pairOf(i + 3 * kLanes, s3, t3);
    Floats u, v;
    Placed<Unit>(placement, s0, t0, u, v), StoreTriples(at(i), u, v);
    Placed<Unit>(placement, s1, t1, u, v), StoreTriples(at(i + kLanes), u, v);
    Placed<Unit>(placement, s2, t2, u, v), StoreTriples(at(i + 2 * kLanes), u, v);
    Placed<Unit>(placement, s3, t3, u, v), StoreTriples(at(i + 3 * kLanes), u, v);
  }
  for (; i < blocksEnd; i += kLanes)
  {
    Floats s, t, u, v;
    pairOf(i, s, t);
    Placed<Unit>(placement, s, t, u, v), StoreTriples(at(i), u, v);
  }
  return blocksEnd;
}

// Runs `pairOf(i, s, t)` for the blocks of kLanes vertices and places every block; returns the
// first vertex left for the plain loop. The rule is copied into this function: the stores of the
// raw pairs could otherwise alias every constant it holds, and the compiler would load them again
// for every block. The default placement, four float operations, is done in the rule's pass: a
// second pass would only add its stores and loads. So is every placement after a rule as short as
// loading the pairs (`OnePass`), where the memory, not the chain, bounds the loop.
template <bool OnePass = false, typename BlockRule>
XELRMA_LANES inline int MapBlocks(const VertexJob& job, const VertexArrays& a, const BlockRule& rule)
{
  const BlockRule pairOf = rule;
  const Placement placement = PlacementOf(job.placement);
  float* const out = a.textureCoords;
  const int blocksEnd = a.nbVertices - a.nbVertices % kLanes;
  if (!job.raw && IsUnitPlacement(placement))
    return MapInOnePass<true>(placement, pairOf, out, blocksEnd);
  if (!job.raw && OnePass)
    return MapInOnePass<false>(placement, pairOf, out, blocksEnd);
  const PlaceRangeFunction place = job.raw ? StoreRawRange : PlaceRangeFor(placement);
  alignas(64) float rawS[kChunk], rawT[kChunk];
  for (int first = 0; first < blocksEnd; first += kChunk)
  {
    const int count = blocksEnd - first < kChunk ? blocksEnd - first : kChunk;
    int k = 0;
    // Four blocks at a time, so that their chains overlap.
    for (; k + 4 * kLanes <= count; k += 4 * kLanes)
    {
      Floats s0, t0, s1, t1, s2, t2, s3, t3;
      pairOf(first + k, s0, t0);
      pairOf(first + k + kLanes, s1, t1);
      pairOf(first + k + 2 * kLanes, s2, t2);
      pairOf(first + k + 3 * kLanes, s3, t3);
      Store(rawS + k, s0), Store(rawT + k, t0);
      Store(rawS + k + kLanes, s1), Store(rawT + k + kLanes, t1);
      Store(rawS + k + 2 * kLanes, s2), Store(rawT + k + 2 * kLanes, t2);
      Store(rawS + k + 3 * kLanes, s3), Store(rawT + k + 3 * kLanes, t3);
    }
    for (; k < count; k += kLanes)
    {
      Floats s, t;
      pairOf(first + k, s, t);
      Store(rawS + k, s), Store(rawT + k, t);
    }
    place(placement, rawS, rawT, count, out + 3 * static_cast<long long>(first));
  }
  return blocksEnd;
}

// The curved rules map a chunk in three passes: their first steps store every block's arctangent
// arguments (and what their last steps need) in a buffer of the chunk, the arctangents run over the
// buffer as a loop of their own, and the last steps read the angles back, with the placement. Each
// pass then holds short, independent chains that several blocks overlap in the processor's window,
// where one block's chain through two square roots, two arctangents (each a float and a double
// division) and the placement filled it. The chunk's vertices are all read before any of its
// triples is written, as in MapBlocks.
struct AngleChunk
{
  // The arguments of arctangent j (0 to Angles - 1) of the chunk's vertex k, atan2(ys[j][k], xs[j][k]),
  // and its float.
  alignas(64) float ys[2][kChunk];
  alignas(64) float xs[2][kChunk];
  alignas(64) float angles[2][kChunk];
  // What a rule keeps from its first steps for its last ones.
  alignas(64) float kept[2][kChunk];
};

// Runs `firstSteps(i, chunk, k)` for the blocks of kLanes vertices (vertex i at place k of the
// chunk), then `nextSteps(chunk, k)` for them, the arctangents of the chunk's places, and
// `lastSteps(chunk, k, s, t)` for its raw pairs, then places every block (or stores the raw pairs,
// VertexJob::raw); returns the first vertex left for the plain loop. The rules are
// copied into this function, as in MapBlocks.
template <int Angles, typename FirstSteps, typename NextSteps, typename LastSteps>
XELRMA_LANES inline int MapBlocksWithAngles(const VertexJob& job, const VertexArrays& a, const FirstSteps& first,
                                            const NextSteps& next, const LastSteps& last)
{
  static_assert(Angles == 1 || Angles == 2, "one or two arctangents per vertex");
  const FirstSteps firstSteps = first;
  const NextSteps nextSteps = next;
  const LastSteps lastSteps = last;
  const Placement placement = PlacementOf(job.placement);
  const bool unit = !job.raw && IsUnitPlacement(placement);
  const PlaceRangeFunction place = unit ? nullptr : job.raw ? StoreRawRange : PlaceRangeFor(placement);
  float* const out = a.textureCoords;
  const int blocksEnd = a.nbVertices - a.nbVertices % kLanes;
  AngleChunk chunk;
  alignas(64) float rawS[kChunk], rawT[kChunk];
  for (int first = 0; first < blocksEnd; first += kChunk)
  {
    const int count = blocksEnd - first < kChunk ? blocksEnd - first : kChunk;
    for (int k = 0; k < count; k += kLanes)
      firstSteps(first + k, chunk, k);
    for (int k = 0; k < count; k += kLanes)
      nextSteps(chunk, k);
    for (int j = 0; j < Angles; ++j)
      ArctangentsToFloat(chunk.ys[j], chunk.xs[j], count, chunk.angles[j]);
    if (unit)
      for (int k = 0; k < count; k += kLanes)
      {
        Floats s, t, u, v;
        lastSteps(chunk, k, s, t);
        PlacedUnit(placement, s, t, u, v);
        StoreTriples(out + 3 * static_cast<long long>(first + k), u, v);
      }
    else
    {
      for (int k = 0; k < count; k += kLanes)
      {
        Floats s, t;
        lastSteps(chunk, k, s, t);
        Store(rawS + k, s), Store(rawT + k, t);
      }
      place(placement, rawS, rawT, count, out + 3 * static_cast<long long>(first));
    }
  }
  return blocksEnd;
}

// The mapped normals of the block at vertex i: the lanes' own normals (VertexNormals), or the one
// mapped normal of the call (SharedNormal: the same bits as mapping it for every vertex). Each
// rule that reads normals is compiled for both, so that no block asks which one the call has.
struct VertexNormals
{
  const float* normals;
  Row rows[3];

  // Forced inline: it is part of every block of the normal-reading rules.
  XELRMA_LANES_BLOCK FloatTriple At(int i) const
  {
    const DoubleTriple n = LoadWidenedTriples(normals + 3 * static_cast<long long>(i));
    return FloatTriple{RoundedToFloat(RowTimes(rows[0], n.x, n.y, n.z)),
                       RoundedToFloat(RowTimes(rows[1], n.x, n.y, n.z)),
                       RoundedToFloat(RowTimes(rows[2], n.x, n.y, n.z))};
  }
};

struct SharedNormal
{
  FloatTriple mapped;

  XELRMA_LANES_BLOCK FloatTriple At(int) const { return mapped; }
};

// Runs `mapWith(normals)` with the call's normals as VertexNormals or SharedNormal.
template <typename MapWith>
XELRMA_LANES inline int WithNormals(const VertexJob& job, const VertexArrays& a, MapWith mapWith)
{
  if (a.nbNormals >= 2)
    return mapWith(
      VertexNormals{a.normals,
                    {RowOf(job.mappingMatrix, 0), RowOf(job.mappingMatrix, 1), RowOf(job.mappingMatrix, 2)}});
  const Float3 n = MappedNormal(job.mappingMatrix, a.normals);
  return mapWith(SharedNormal{FloatTriple{FloatsOf(n.x), FloatsOf(n.y), FloatsOf(n.z)}});
}

// ---- the curved rules -----------------------------------------------------------------------

// SquaredAxisDistance: float(x*x + y*y) in double.
XELRMA_LANES inline Floats SquaredAxisDistances(Doubles x, Doubles y)
{
  return RoundedToFloat(Add(Mul(x, x), Mul(y, y)));
}

// SquareRoot: float(sqrt(double(v))), which is the float square root: a square root rounded to
// double and then to float is the correctly rounded float one, since 53 >= 2*24 + 2 bits.
XELRMA_LANES inline Floats SquareRoots(Floats v) { return Sqrt(v); }

// Product: float(double(a) * double(b)), which is the float product: the double product of two
// floats is exact (48 bits, and within double's exponent range), so its rounding to float is the
// only one.
XELRMA_LANES inline Floats Products(Floats a, Floats b) { return Mul(a, b); }

// OffAxis: |x| > 0 or |y| > 0, false for NaN.
XELRMA_LANES inline Mask OffAxisLanes(Floats x, Floats y)
{
  const Floats zero = ZeroFloats();
  return Or(Greater(Magnitude(x), zero), Greater(Magnitude(y), zero));
}

// SphericalPair for the lanes' points: the first steps, the mapped point, which holds the longitude's
// arguments y and x.
XELRMA_LANES_BLOCK inline void SphericalFirstSteps(Floats x, Floats y, Floats z, AngleChunk& c, int k)
{
  Store(c.ys[0] + k, y), Store(c.xs[0] + k, x);
  Store(c.ys[1] + k, z);
}

// The next steps, in a pass of their own: the elevation's arguments z and the distance from the
// axis, and the square of the radius. (The radius's square root is taken in the last steps, where
// the divider is idle.)
XELRMA_LANES_BLOCK inline void SphericalNextSteps(AngleChunk& c, int k)
{
  const Floats q = SquaredAxisDistances(Widened(Load(c.xs[0] + k)), Widened(Load(c.ys[0] + k)));
  const Doubles dz = Widened(Load(c.ys[1] + k));
  Store(c.kept[0] + k, RoundedToFloat(Add(Mul(dz, dz), Widened(q))));
  Store(c.xs[1] + k, SquareRoots(q));
}

// The last steps, from the angles and the square of the radius.
XELRMA_LANES_BLOCK inline void SphericalLastSteps(const AngleChunk& c, int k, Floats& s, Floats& t)
{
  const Floats radius = SquareRoots(Load(c.kept[0] + k));
  const Mask offAxis = OffAxisLanes(Load(c.xs[0] + k), Load(c.ys[0] + k));
  // Points on the axis get s = 0 (their longitude would follow the sign of a zero).
  s = KeptWhere(offAxis, Products(Load(c.angles[0] + k), radius));
  // The origin gets t = 0: no direction at all.
  const Mask hasDirection = Or(offAxis, Greater(Magnitude(Load(c.ys[1] + k)), ZeroFloats()));
  t = KeptWhere(hasDirection, Products(Load(c.angles[1] + k), radius));
}

// CylinderSidePair for the lanes' points: the first steps, up to the arctangent's arguments y and x,
// rho and z.
XELRMA_LANES_BLOCK inline void CylinderSideFirstSteps(Floats x, Floats y, Floats z, AngleChunk& c, int k)
{
  Store(c.kept[0] + k, SquareRoots(SquaredAxisDistances(Widened(x), Widened(y))));
  Store(c.kept[1] + k, z);
  Store(c.ys[0] + k, y), Store(c.xs[0] + k, x);
}

// The last steps, from the angle.
XELRMA_LANES_BLOCK inline void CylinderSideLastSteps(const AngleChunk& c, int k, Floats& s, Floats& t)
{
  // +0 on the axis
  const Floats theta = KeptWhere(OffAxisLanes(Load(c.xs[0] + k), Load(c.ys[0] + k)), Load(c.angles[0] + k));
  s = Products(Load(c.kept[0] + k), theta);
  t = Load(c.kept[1] + k);
}

// The vectorized loop for a job that HasVectorizedLoop covers: whole blocks of kLanes here, the
// remaining vertices by the plain loop. Requires a processor with this width's instruction set.
XELRMA_LANES inline void MapVertices(const VertexJob& job, const VertexArrays& a)
{
  // Every rule holds copies of what it reads (see MapBlocks).
  const Affine m = AffineOf(job.mappingTransfo);
  const float* const vertices = a.vertices;
  const auto point = [vertices](int i, Doubles& x, Doubles& y, Doubles& z) XELRMA_LANES_BLOCK {
    const DoubleTriple v = LoadWidenedTriples(vertices + 3 * static_cast<long long>(i));
    x = v.x;
    y = v.y;
    z = v.z;
  };
  int rest = 0;
  switch (job.type)
  {
  case PlanarMapping:
    if (job.useNormal)
    {
      const Floats outside = FloatsOf(kXelRmaUseNormalMarker);
      rest = WithNormals(job, a, [&](auto normals) XELRMA_LANES {
        return MapBlocks(job, a, [=](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
          Doubles x, y, z;
          point(i, x, y, z);
          // Facing +z in mapping space: pushed far outside the texture.
          const Mask facing = Greater(normals.At(i).z, ZeroFloats());
          s = Select(facing, outside, MappedComponent(m, 0, x, y, z));
          t = Select(facing, outside, MappedComponent(m, 1, x, y, z));
        });
      });
    }
    else
      rest = MapBlocks(job, a, [=](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        s = MappedComponent(m, 0, x, y, z);
        t = MappedComponent(m, 1, x, y, z);
      });
    break;

  case SphericalMapping:
    rest = MapBlocksWithAngles<2>(
      job, a,
      [=](int i, AngleChunk& c, int k) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        SphericalFirstSteps(MappedComponent(m, 0, x, y, z), MappedComponent(m, 1, x, y, z),
                            MappedComponent(m, 2, x, y, z), c, k);
      },
      [](AngleChunk& c, int k) XELRMA_LANES_BLOCK { SphericalNextSteps(c, k); },
      [](const AngleChunk& c, int k, Floats& s, Floats& t) XELRMA_LANES_BLOCK { SphericalLastSteps(c, k, s, t); });
    break;

  case OpenCylindricalMapping:
    rest = MapBlocksWithAngles<1>(
      job, a,
      [=](int i, AngleChunk& c, int k) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        CylinderSideFirstSteps(MappedComponent(m, 0, x, y, z), MappedComponent(m, 1, x, y, z),
                               MappedComponent(m, 2, x, y, z), c, k);
      },
      [](AngleChunk&, int) XELRMA_LANES_BLOCK {},
      [](const AngleChunk& c, int k, Floats& s, Floats& t) XELRMA_LANES_BLOCK { CylinderSideLastSteps(c, k, s, t); });
    break;

  case CylindricalMapping:
    // In one pass, not in MapBlocksWithAngles: a block of caps only has no arctangent to compute.
    rest = WithNormals(job, a, [&](auto normals) XELRMA_LANES {
      return MapBlocks(job, a, [=](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        const Floats px = MappedComponent(m, 0, x, y, z), py = MappedComponent(m, 1, x, y, z),
                     pz = MappedComponent(m, 2, x, y, z);
        const FloatTriple n = normals.At(i);
        const Floats az = Magnitude(n.z);
        // As CylindricalPair: a cap where the normal points mostly along z (ties included), else the
        // side (a NaN component fails the test).
        const Mask cap = And(LessEqual(Magnitude(n.x), az), LessEqual(Magnitude(n.y), az));
        const Floats capS = NegatedWhere(px, NotGreater(n.z, ZeroFloats()));  // n.z > 0 ? x : -x
        if (AllLanes(cap))                                                    // caps only: no side to compute
        {
          s = capS;
          t = py;
          return;
        }
        const Floats rho = SquareRoots(SquaredAxisDistances(Widened(px), Widened(py)));
        const Floats theta = KeptWhere(OffAxisLanes(px, py), ArctangentToFloat(py, px));  // +0 on the axis
        s = Select(cap, capS, Products(rho, theta));
        t = Select(cap, py, pz);
      });
    });
    break;

  case CubicMapping:
    rest = WithNormals(job, a, [&](auto normals) XELRMA_LANES {
      return MapBlocks(job, a, [=](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        const Floats px = MappedComponent(m, 0, x, y, z), py = MappedComponent(m, 1, x, y, z),
                     pz = MappedComponent(m, 2, x, y, z);
        const FloatTriple n = normals.At(i);
        const Floats ax = Magnitude(n.x), ay = Magnitude(n.y), az = Magnitude(n.z);
        // CubicPair's faces, tested in the order X, Y, Z, the earlier face winning ties; a NaN
        // component fails every test: no face, the pair (+0, +0). For a normal without NaN:
        // - X: |y| <= |x| and |z| <= |x|, that is max(|y|, |z|) <= |x|;
        // - Y, when not X: |y| >= |x| and |y| >= |z|; not X means |x| < max(|y|, |z|), so this is
        //   |z| <= |y| alone;
        // - Z otherwise.
        const Floats sum = Add(Add(ax, ay), az);  // NaN exactly where a component is
        const Mask hasFace = LessEqual(sum, sum);
        const Mask faceX = LessEqual(Max(ay, az), ax);
        const Mask faceY = LessEqual(az, ay);  // where not X
        // The face's s: +-py on the X faces, +-px on the others. The sign follows the face's normal
        // component: +X keeps py (n.x > 0), -Y keeps px (n.y <= 0), +Z keeps px (n.z > 0), so s is
        // negated where the component, negated on the Y faces, is not above 0. (On a Y face n.y is
        // neither zero nor NaN, so n.y <= 0 is exactly -n.y > 0.)
        const Floats component = Select(faceX, n.x, Select(faceY, Negated(n.y), n.z));
        const Floats faceS = NegatedWhere(Select(faceX, py, px), NotGreater(component, ZeroFloats()));
        s = KeptWhere(hasFace, faceS);
        t = KeptWhere(hasFace, Select(Or(faceX, faceY), pz, py));  // z up the X and Y faces, y on Z
      });
    });
    break;

  case NormalProjectionMapping:
  case AdaptiveMapping:
  {
    // The size scaling, kept in double, then the call's frame: one rounding, after the frame.
    const Affine scaling = AffineOf(job.scaling), frame = AffineOf(job.frame);
    rest = MapBlocks(job, a, [=](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      const Doubles sx = Add(RowTimes(scaling.rows[0], x, y, z), scaling.t[0]);
      const Doubles sy = Add(RowTimes(scaling.rows[1], x, y, z), scaling.t[1]);
      const Doubles sz = Add(RowTimes(scaling.rows[2], x, y, z), scaling.t[2]);
      s = MappedComponent(frame, 0, sx, sy, sz);
      t = MappedComponent(frame, 1, sx, sy, sz);
    });
    break;
  }

  case SignedPlanarMapping:
  {
    const Mask mirror = MaskOf(job.mirrored);
    rest = MapBlocks(job, a, [=](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      s = NegatedWhere(MappedComponent(m, 0, x, y, z), mirror);
      t = NegatedWhere(MappedComponent(m, 1, x, y, z), mirror);
    });
    break;
  }

  case ExplicitUVMapping:
    if (job.uvsMatch)
    {
      const float* const uvs = a.uvs;
      rest = MapBlocks<true>(job, a, [uvs](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        LoadPairs(uvs + 2 * static_cast<long long>(i), s, t);
      });
    }
    else  // no pairs: every vertex places (0, 0)
      rest = MapBlocks(job, a, [](int, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        s = ZeroFloats();
        t = ZeroFloats();
      });
    break;
  }
  MapVerticesPlain(job, a, rest);
}

// XelRmaPreparedCall::Sides of the cubic and cylindrical types for whole blocks of kLanes: the side
// of each of `count` normals under `job`'s mapping matrix, as CubicSide and CylindricalSide number
// them. Returns the first normal left for the plain rule (0 for the other types).
XELRMA_LANES inline int SidesOfNormals(const VertexJob& job, const float* normalsIn, int count, unsigned char* sides)
{
  if (job.type != CubicMapping && job.type != CylindricalMapping)
    return 0;
  const VertexNormals normals{normalsIn,
                              {RowOf(job.mappingMatrix, 0), RowOf(job.mappingMatrix, 1), RowOf(job.mappingMatrix, 2)}};
  const bool cubic = job.type == CubicMapping;
  const Floats zero = ZeroFloats(), one = FloatsOf(1.0f);
  const int blocksEnd = count - count % kLanes;
  alignas(64) float side[kLanes];
  for (int i = 0; i < blocksEnd; i += kLanes)
  {
    const FloatTriple n = normals.At(i);
    const Floats ax = Magnitude(n.x), ay = Magnitude(n.y), az = Magnitude(n.z);
    Floats number;
    if (cubic)
    {
      // The faces as in the cubic rule's block (see MapVertices): X where max(|y|, |z|) <= |x|, else
      // Y where |z| <= |y|, else Z; none where a component is NaN. The face of a positive
      // component is the even number, the other the odd one after it.
      const Floats sum = Add(Add(ax, ay), az);  // NaN exactly where a component is
      const Mask hasFace = LessEqual(sum, sum);
      const Mask faceX = LessEqual(Max(ay, az), ax);
      const Mask faceY = LessEqual(az, ay);  // where not X
      const Floats component = Select(faceX, n.x, Select(faceY, n.y, n.z));
      const Floats face = Select(faceX, FloatsOf(float(kCubePlusX)),
                                 Select(faceY, FloatsOf(float(kCubePlusY)), FloatsOf(float(kCubePlusZ))));
      const Floats oriented = Add(face, Select(Greater(component, zero), zero, one));
      number = Select(hasFace, oriented, FloatsOf(float(kCubeNone)));
    }
    else
    {
      // A cap where |x| <= |z| and |y| <= |z| (false for NaN), +z where z > 0; else the side.
      const Mask cap = And(LessEqual(ax, az), LessEqual(ay, az));
      const Floats capSide = Select(Greater(n.z, zero), FloatsOf(float(kCapPlusZ)), FloatsOf(float(kCapMinusZ)));
      number = Select(cap, capSide, FloatsOf(float(kCylinderSide)));
    }
    Store(side, number);
    for (int j = 0; j < kLanes; ++j)
      sides[i + j] = static_cast<unsigned char>(side[j]);
  }
  return blocksEnd;
}

// XelRmaPreparedCall::Place for whole blocks of kLanes: `count` raw pairs kept as (s, t, ignored)
// triples at `raw` placed by `job`'s placement into triples at `out`, which is `raw` itself or apart
// from it (each block is read before its triples are written). The raw pairs go through the
// placement as the uv type's pairs do. Returns the first pair left for the plain placement.
XELRMA_LANES inline int PlaceTriples(const VertexJob& job, const float* raw, int count, float* out)
{
  VertexJob placing = job;
  placing.raw = false;
  const VertexArrays a{nullptr, count, nullptr, 0, nullptr, out};
  return MapBlocks<true>(placing, a, [raw](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
    const FloatTriple pair = LoadTriples(raw + 3 * static_cast<long long>(i));
    s = pair.x;
    t = pair.y;
  });
}
