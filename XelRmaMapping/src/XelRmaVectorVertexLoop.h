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
// ScaleStep and RotationIsExactInFloat for the float steps). Besides those, it leaves out only
// operations that are the identity on every float: negating by a +0 sign mask (no flip),
// multiplying by +1 (a cosine of 1 in the float rotation, a divisor of 1 in the float scale step).
// Adding a zero or multiplying by 0 is never left out: x + 0 is +0 for x = -0, and 0 * t is NaN
// for an infinite t.
struct Placement
{
  bool flipS, flipT;
  bool floatRotation;  // RotationIsExactInFloat
  bool unitCosine;     // cos = +1: cos * s is s
  ScaleStep stepS, stepT;
  bool unitDivisorS, unitDivisorT;  // divisor = +1: rotated * divisor is rotated
  Floats cosRotationF, sinRotationF, divisorSF, divisorTF, offsetSF, offsetTF;
  Doubles cosRotation, sinRotation, divisorS, divisorT, offsetS, offsetT;  // divisor: 1 / divisor to multiply
};

XELRMA_LANES inline Placement PlacementOf(const XelRmaTexturePlacement& p)
{
  const ScaleStep stepS = ScaleStepOf(p.divisorS), stepT = ScaleStepOf(p.divisorT);
  const auto wideDivisor = [](ScaleStep step, float divisor) {
    return step == ScaleStep::DoubleDivision ? double(divisor) : 1.0 / double(divisor);
  };
  return Placement{p.flipS != 0,
                   p.flipT != 0,
                   RotationIsExactInFloat(p),
                   p.cosRotation == 1.0f,
                   stepS,
                   stepT,
                   p.divisorS == 1.0f,
                   p.divisorT == 1.0f,
                   FloatsOf(p.cosRotation),
                   FloatsOf(p.sinRotation),
                   FloatsOf(p.divisorS),
                   FloatsOf(p.divisorT),
                   FloatsOf(p.offsetS),
                   FloatsOf(p.offsetT),
                   DoublesOf(p.cosRotation),
                   DoublesOf(p.sinRotation),
                   DoublesOf(wideDivisor(stepS, p.divisorS)),
                   DoublesOf(wideDivisor(stepT, p.divisorT)),
                   DoublesOf(p.offsetS),
                   DoublesOf(p.offsetT)};
}

// rotated / divisor - offset, rounded to float once (see ScaleStep).
XELRMA_LANES inline Floats ScaledAndOffset(Floats rotated, ScaleStep step, bool unitDivisor, Floats divisorF,
                                           Floats offsetF, Doubles divisor, Doubles offset)
{
  if (step == ScaleStep::FloatUnit)  // rotated * +-1 is rotated / +-1
    return Sub(unitDivisor ? rotated : Mul(rotated, divisorF), offsetF);
  const Doubles wide = Widened(rotated);
  const Doubles scaled = step == ScaleStep::DoubleReciprocal ? Mul(wide, divisor) : Div(wide, divisor);
  return RoundedToFloat(Sub(scaled, offset));
}

// The placement an operator starts with, the usual one: no flips, cos = +1 (sin +-0), divisors +1.
inline bool IsUnitPlacement(const Placement& p)
{
  return !p.flipS && !p.flipT && p.floatRotation && p.unitCosine && p.stepS == ScaleStep::FloatUnit && p.unitDivisorS &&
         p.stepT == ScaleStep::FloatUnit && p.unitDivisorT;
}

// `Unit`: the loop for IsUnitPlacement, compiled without the tests of the general one. The placed
// pairs of the lanes' raw pairs, as XelRmaTexturePlacement::PlaceMirrored gives them.
template <bool Unit>
XELRMA_LANES inline void Placed(const Placement& p, Floats s, Floats t, Floats& placedS, Floats& placedT)
{
  if (Unit)
  {
    const Floats rotatedS = Sub(s, Mul(p.sinRotationF, t));
    const Floats rotatedT = Add(Mul(p.sinRotationF, s), t);
    placedS = Sub(rotatedS, p.offsetSF);
    placedT = Sub(rotatedT, p.offsetTF);
    return;
  }
  if (p.flipS)
    s = Negated(s);
  if (p.flipT)
    t = Negated(t);
  Floats rotatedS, rotatedT;
  if (p.floatRotation)
  {
    const Floats cosS = p.unitCosine ? s : Mul(p.cosRotationF, s);
    const Floats cosT = p.unitCosine ? t : Mul(p.cosRotationF, t);
    rotatedS = Sub(cosS, Mul(p.sinRotationF, t));
    rotatedT = Add(Mul(p.sinRotationF, s), cosT);
  }
  else
  {
    const Doubles ds = Widened(s), dt = Widened(t);
    rotatedS = RoundedToFloat(Sub(Mul(p.cosRotation, ds), Mul(p.sinRotation, dt)));
    rotatedT = RoundedToFloat(Add(Mul(p.sinRotation, ds), Mul(p.cosRotation, dt)));
  }
  placedS = ScaledAndOffset(rotatedS, p.stepS, p.unitDivisorS, p.divisorSF, p.offsetSF, p.divisorS, p.offsetS);
  placedT = ScaledAndOffset(rotatedT, p.stepT, p.unitDivisorT, p.divisorTF, p.offsetTF, p.divisorT, p.offsetT);
}

// Forced inline: a call between the interleaved blocks would spill every vector register.
template <bool Unit>
XELRMA_LANES_BLOCK inline void PlaceAndStore(const Placement& p, Floats s, Floats t, float* out)
{
  Floats placedS, placedT;
  Placed<Unit>(p, s, t, placedS, placedT);
  StoreTriples(out, placedS, placedT);
}

// Four blocks per iteration, computed before any is stored, so that their chains overlap; then
// single blocks. Returns the first vertex left for the plain loop.
template <bool Unit, typename BlockRule>
XELRMA_LANES inline int MapBlocksWith(const Placement& placement, const VertexArrays& a, BlockRule& pairOf)
{
  float* const out = a.textureCoords;
  const int n = a.nbVertices;
  const auto at = [out](int i) { return out + 3 * static_cast<long long>(i); };
  int i = 0;
  for (; i + 4 * kLanes <= n; i += 4 * kLanes)
  {
    Floats s0, t0, s1, t1, s2, t2, s3, t3;
    pairOf(i, s0, t0);
    pairOf(i + kLanes, s1, t1);
    pairOf(i + 2 * kLanes, s2, t2);
    pairOf(i + 3 * kLanes, s3, t3);
    PlaceAndStore<Unit>(placement, s0, t0, at(i));
    PlaceAndStore<Unit>(placement, s1, t1, at(i + kLanes));
    PlaceAndStore<Unit>(placement, s2, t2, at(i + 2 * kLanes));
    PlaceAndStore<Unit>(placement, s3, t3, at(i + 3 * kLanes));
  }
  for (; i + kLanes <= n; i += kLanes)
  {
    Floats s, t;
    pairOf(i, s, t);
    PlaceAndStore<Unit>(placement, s, t, at(i));
  }
  return i;
}

// Runs `pairOf(i, s, t)` for the blocks of kLanes vertices and places every block; returns the
// first vertex left for the plain loop.
template <typename BlockRule>
XELRMA_LANES inline int MapBlocks(const VertexJob& job, const VertexArrays& a, BlockRule pairOf)
{
  const Placement placement = PlacementOf(job.placement);
  return IsUnitPlacement(placement) ? MapBlocksWith<true>(placement, a, pairOf)
                                    : MapBlocksWith<false>(placement, a, pairOf);
}

// The mapped normals of the block at vertex i: the lanes' own normals, or the one mapped normal
// of the call (the same bits as mapping it for every vertex).
struct NormalSource
{
  bool perVertex;
  const float* normals;
  Row rows[3];
  Float3 shared;
};

XELRMA_LANES inline NormalSource NormalSourceOf(const VertexJob& job, const VertexArrays& a)
{
  NormalSource source{a.nbNormals >= 2,
                      a.normals,
                      {RowOf(job.mappingMatrix, 0), RowOf(job.mappingMatrix, 1), RowOf(job.mappingMatrix, 2)},
                      Float3{0.0f, 0.0f, 0.0f}};
  if (!source.perVertex)
    source.shared = MappedNormal(job.mappingMatrix, a.normals);
  return source;
}

// Forced inline: it is part of every block of the normal-reading rules.
XELRMA_LANES_BLOCK inline FloatTriple MappedNormals(const NormalSource& source, int i)
{
  if (!source.perVertex)
    return FloatTriple{FloatsOf(source.shared.x), FloatsOf(source.shared.y), FloatsOf(source.shared.z)};
  const FloatTriple n = LoadTriples(source.normals + 3 * static_cast<long long>(i));
  const Doubles x = Widened(n.x), y = Widened(n.y), z = Widened(n.z);
  return FloatTriple{RoundedToFloat(RowTimes(source.rows[0], x, y, z)),
                     RoundedToFloat(RowTimes(source.rows[1], x, y, z)),
                     RoundedToFloat(RowTimes(source.rows[2], x, y, z))};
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

// SphericalPair for the lanes' points.
XELRMA_LANES inline void SphericalPairs(Floats x, Floats y, Floats z, Floats& s, Floats& t)
{
  const Doubles dx = Widened(x), dy = Widened(y), dz = Widened(z);
  const Floats q = SquaredAxisDistances(dx, dy);
  const Doubles dq = Widened(q);
  const Floats radius = SquareRoots(RoundedToFloat(Add(Mul(dz, dz), dq)));
  const Mask offAxis = OffAxisLanes(x, y);
  // Points on the axis get s = 0 (their longitude would follow the sign of a zero).
  s = KeptWhere(offAxis, Products(ArctangentToFloat(y, x), radius));
  // The origin gets t = 0: no direction at all.
  const Mask hasDirection = Or(offAxis, Greater(Magnitude(z), ZeroFloats()));
  const Floats elevation = ArctangentToFloat(z, SquareRoots(q));
  t = KeptWhere(hasDirection, Products(elevation, radius));
}

// CylinderSidePair for the lanes' points.
XELRMA_LANES inline void CylinderSidePairs(Floats x, Floats y, Floats z, Floats& s, Floats& t)
{
  const Floats rho = SquareRoots(SquaredAxisDistances(Widened(x), Widened(y)));
  const Floats theta = KeptWhere(OffAxisLanes(x, y), ArctangentToFloat(y, x));  // +0 on the axis
  s = Products(rho, theta);
  t = z;
}

// The vectorized loop for a job that HasVectorizedLoop covers: whole blocks of kLanes here, the
// remaining vertices by the plain loop. Requires a processor with this width's instruction set.
XELRMA_LANES inline void MapVertices(const VertexJob& job, const VertexArrays& a)
{
  const Affine m = AffineOf(job.mappingTransfo);
  const auto point = [&a](int i, Doubles& x, Doubles& y, Doubles& z) XELRMA_LANES_BLOCK {
    const FloatTriple v = LoadTriples(a.vertices + 3 * static_cast<long long>(i));
    x = Widened(v.x);
    y = Widened(v.y);
    z = Widened(v.z);
  };
  int rest = 0;
  switch (job.type)
  {
  case PlanarMapping:
    if (job.useNormal)
    {
      const NormalSource normals = NormalSourceOf(job, a);
      const Floats outside = FloatsOf(65535.0f);
      rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        // Facing +z in mapping space: pushed far outside the texture.
        const Mask facing = Greater(MappedNormals(normals, i).z, ZeroFloats());
        s = Select(facing, outside, MappedComponent(m, 0, x, y, z));
        t = Select(facing, outside, MappedComponent(m, 1, x, y, z));
      });
    }
    else
      rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        Doubles x, y, z;
        point(i, x, y, z);
        s = MappedComponent(m, 0, x, y, z);
        t = MappedComponent(m, 1, x, y, z);
      });
    break;

  case SphericalMapping:
    rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      SphericalPairs(MappedComponent(m, 0, x, y, z), MappedComponent(m, 1, x, y, z), MappedComponent(m, 2, x, y, z), s,
                     t);
    });
    break;

  case OpenCylindricalMapping:
    rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      CylinderSidePairs(MappedComponent(m, 0, x, y, z), MappedComponent(m, 1, x, y, z), MappedComponent(m, 2, x, y, z),
                        s, t);
    });
    break;

  case CylindricalMapping:
  {
    const NormalSource normals = NormalSourceOf(job, a);
    rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      const Floats px = MappedComponent(m, 0, x, y, z), py = MappedComponent(m, 1, x, y, z),
                   pz = MappedComponent(m, 2, x, y, z);
      const FloatTriple n = MappedNormals(normals, i);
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
      Floats sideS, sideT;
      CylinderSidePairs(px, py, pz, sideS, sideT);
      s = Select(cap, capS, sideS);
      t = Select(cap, py, sideT);
    });
    break;
  }

  case CubicMapping:
  {
    const NormalSource normals = NormalSourceOf(job, a);
    rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      const Floats px = MappedComponent(m, 0, x, y, z), py = MappedComponent(m, 1, x, y, z),
                   pz = MappedComponent(m, 2, x, y, z);
      const FloatTriple n = MappedNormals(normals, i);
      const Floats ax = Magnitude(n.x), ay = Magnitude(n.y), az = Magnitude(n.z), zero = ZeroFloats();
      // The faces in the order of CubicPair, the earlier face winning: X, then Y, then Z, else none.
      const Mask faceX = And(LessEqual(ay, ax), LessEqual(az, ax));
      const Mask faceY = And(GreaterEqual(ay, ax), GreaterEqual(ay, az));
      const Mask faceZ = And(LessEqual(ax, az), LessEqual(ay, az));
      const Floats xs = NegatedWhere(py, NotGreater(n.x, zero));  // n.x > 0 ? py : -py
      const Floats ys = NegatedWhere(px, Greater(n.y, zero));     // n.y > 0 ? -px : px
      const Floats zs = NegatedWhere(px, NotGreater(n.z, zero));  // n.z > 0 ? px : -px
      s = Select(faceX, xs, Select(faceY, ys, Select(faceZ, zs, zero)));
      t = Select(faceX, pz, Select(faceY, pz, Select(faceZ, py, zero)));
    });
    break;
  }

  case NormalProjectionMapping:
  case AdaptiveMapping:
  {
    // The size scaling, kept in double, then the call's frame: one rounding, after the frame.
    const Affine scaling = AffineOf(job.scaling), frame = AffineOf(job.frame);
    rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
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
    rest = MapBlocks(job, a, [&](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
      Doubles x, y, z;
      point(i, x, y, z);
      s = NegatedWhere(MappedComponent(m, 0, x, y, z), mirror);
      t = NegatedWhere(MappedComponent(m, 1, x, y, z), mirror);
    });
    break;
  }

  case ExplicitUVMapping:
    if (job.uvsMatch)
      rest = MapBlocks(job, a, [&a](int i, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        LoadPairs(a.uvs + 2 * static_cast<long long>(i), s, t);
      });
    else  // no pairs: every vertex places (0, 0)
      rest = MapBlocks(job, a, [](int, Floats& s, Floats& t) XELRMA_LANES_BLOCK {
        s = ZeroFloats();
        t = ZeroFloats();
      });
    break;
  }
  MapVerticesPlain(job, a, rest);
}
