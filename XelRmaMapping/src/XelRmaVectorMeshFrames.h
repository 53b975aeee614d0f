// The projection frames of a block of face sets at any lane width, kLanes sets to a register:
// ComputeProjectionTransformation written again lane-wise, every branch of it a mask. The plane's
// axes (with its degenerate case), the three projection attempts (the parallel test, the projected
// tip, a zero U) and the inverse of the frame matrix (with its singular case) are computed for
// every lane, in the operation order of the math layer, each double operation rounding on its own;
// the masks then pick what the scalar builder's branches pick, so the frames are its bits.
//
// Private to the library, and included once per lane width inside the namespace of that width's
// frame operations (XelRmaMeshFramesAvx2.h, XelRmaMeshFramesAvx512.h). That namespace defines the
// types Doubles (kLanes doubles) and DoubleMask (a lane mask), the constant kLanes, the operations
// below call (each one IEEE operation per lane, a quiet comparison or a move of bits), and the
// attribute macro XELRMA_FRAME_LANES (the instruction set). The header has no include guard on
// purpose.

struct Lanes3
{
  Doubles x, y, z;
};

XELRMA_FRAME_LANES inline Lanes3 Broadcast(const double* v)
{
  return Lanes3{DoublesOf(v[0]), DoublesOf(v[1]), DoublesOf(v[2])};
}

// (a.x*b.x + a.y*b.y) + a.z*b.z, as the math layer's dot product.
XELRMA_FRAME_LANES inline Doubles Dot(const Lanes3& a, const Lanes3& b)
{
  return Add(Add(Mul(a.x, b.x), Mul(a.y, b.y)), Mul(a.z, b.z));
}

XELRMA_FRAME_LANES inline Lanes3 Cross(const Lanes3& a, const Lanes3& b)
{
  return Lanes3{Sub(Mul(a.y, b.z), Mul(a.z, b.y)), Sub(Mul(a.z, b.x), Mul(a.x, b.z)),
                Sub(Mul(a.x, b.y), Mul(a.y, b.x))};
}

XELRMA_FRAME_LANES inline Lanes3 Blend(const Lanes3& whenFalse, const Lanes3& whenTrue, DoubleMask mask)
{
  return Lanes3{Select(mask, whenTrue.x, whenFalse.x), Select(mask, whenTrue.y, whenFalse.y),
                Select(mask, whenTrue.z, whenFalse.z)};
}

XELRMA_FRAME_LANES inline Lanes3 Divided(const Lanes3& v, Doubles d)
{
  return Lanes3{Div(v.x, d), Div(v.y, d), Div(v.z, d)};
}

// Exactly zero in every component (a NaN component is not zero).
XELRMA_FRAME_LANES inline DoubleMask IsZero(const Lanes3& v)
{
  const Doubles zero = ZeroDoubles();
  return And(And(Equal(v.x, zero), Equal(v.y, zero)), Equal(v.z, zero));
}

// p*q - r*s, a minor of the cofactor inverse.
XELRMA_FRAME_LANES inline Doubles Minor(Doubles p, Doubles q, Doubles r, Doubles s)
{
  return Sub(Mul(p, q), Mul(r, s));
}

// v - (+0) per component, as the builder subtracts the plane's origin.
XELRMA_FRAME_LANES inline Lanes3 FromOrigin(const Lanes3& v)
{
  const Doubles zero = ZeroDoubles();
  return Lanes3{Sub(v.x, zero), Sub(v.y, zero), Sub(v.z, zero)};
}

// The frame builder's state for a group of kLanes sets: the set normals n, the plane normal to n,
// the attempts at U, and the length that the next step divides by.
struct FrameLanes
{
  Lanes3 n;
  Lanes3 e1, e2;           // the plane's axes, zero when n's length is not a positive finite number
  DoubleMask usable;       // n's length is a positive finite number
  DoubleMask degenerate;   // e1 is zero: the plane meets no line
  Doubles alignmentBound;  // tolerance * |n|
  Lanes3 u, v;
  DoubleMask settled;  // lanes whose U an attempt has given
  // Between the steps: the vector to be normalized next, its length (|n| after the plane's first
  // step), the unit normal, the lanes that an attempt's line meets and the line parameter of the
  // intersection.
  Lanes3 pending, unit;
  Doubles length, w;
  DoubleMask met;
};

// The steps of the builder, each on one group. Every step holds at most one square root or one
// set of divisions by the same divisor, so that the groups of a block can run a step side by side
// (see BuildFrames). The operations are those of the math layer in its order.

// The set normal's length, before its normalization (XelMathVector::Normalize: divided by its norm
// unless that norm is exactly 0; a NaN norm divides).
XELRMA_FRAME_LANES inline void SumLength(const Lanes3& sum, FrameLanes& f)
{
  f.pending = sum;
  f.length = Sqrt(Dot(sum, sum));
}

XELRMA_FRAME_LANES inline Lanes3 PendingNormalized(const FrameLanes& f)
{
  return Blend(f.pending, Divided(f.pending, f.length), NotEqual(f.length, ZeroDoubles()));
}

// The plane through the origin normal to n: its axes E1 = normalize(unit x a), a the coordinate
// axis least aligned with the unit normal (x before y before z on ties), and E2 = unit x E1.
// First the set normal and its length.
XELRMA_FRAME_LANES inline void PlaneNormal(const MeshJob& job, FrameLanes& f)
{
  f.n = PendingNormalized(f);
  const Doubles length = Sqrt(Dot(f.n, f.n));
  f.usable = And(Greater(length, ZeroDoubles()), Less(length, DoublesOf(INFINITY)));
  f.alignmentBound = Mul(DoublesOf(job.tolerance), length);
  f.length = length;
}

// Then the unit normal.
XELRMA_FRAME_LANES inline void PlaneUnit(FrameLanes& f) { f.unit = Divided(f.n, f.length); }

// Then the axis a least aligned with it and unit x a, with its length.
XELRMA_FRAME_LANES inline void PlaneAxisCross(FrameLanes& f)
{
  const Doubles one = DoublesOf(1.0);
  const Lanes3 unit = f.unit;
  const Doubles ax = Magnitude(unit.x), ay = Magnitude(unit.y), az = Magnitude(unit.z);
  const DoubleMask pickX = And(LessEqual(ax, ay), LessEqual(ax, az));
  const DoubleMask pickY = AndNot(pickX, LessEqual(ay, az));
  const DoubleMask pickZ = Not(Or(pickX, pickY));
  const Lanes3 axis{KeptWhere(pickX, one), KeptWhere(pickY, one), KeptWhere(pickZ, one)};
  f.pending = Cross(unit, axis);
  f.length = Sqrt(Dot(f.pending, f.pending));
}

// Then the axes, zero when n's length is not a positive finite number.
XELRMA_FRAME_LANES inline void PlaneAxes(FrameLanes& f)
{
  const Doubles zero = ZeroDoubles();
  const Lanes3 planeU = PendingNormalized(f);
  const Lanes3 planeV = Cross(f.unit, planeU);
  const Lanes3 zeros{zero, zero, zero};
  f.e1 = Blend(zeros, planeU, f.usable);
  f.e2 = Blend(zeros, planeV, f.usable);
  f.degenerate = IsZero(f.e1);
  f.u = f.v = zeros;
  f.settled = NoLanes();
}

// Attempt `attempt` of the three: the first whose line meets the plane and whose U is not zero
// wins, and the last gives U and V to the lanes that none settled. Settled lanes keep their U, V.
// First whether the line meets the plane, and the line parameter w of the intersection.
XELRMA_FRAME_LANES inline void AttemptMeets(const MeshJob& job, int attempt, FrameLanes& f)
{
  const Lanes3& n = f.n;
  const Lanes3 along = Broadcast(job.along[attempt]);
  const Doubles alignment = Dot(n, along);
  // Meets the plane: not degenerate, and |n . d| > tolerance * |n| * |d| (false for NaN).
  f.met = AndNot(f.degenerate, Greater(Magnitude(alignment), Mul(f.alignmentBound, DoublesOf(job.alongNorm[attempt]))));
  f.w = Div(Dot(n, Broadcast(job.toPlane[attempt])), alignment);
}

// Then the hit point, the projected tip and its length.
XELRMA_FRAME_LANES inline void AttemptTip(const MeshJob& job, int attempt, FrameLanes& f)
{
  const Doubles zero = ZeroDoubles();
  const Doubles w = f.w;
  const Lanes3 through = Broadcast(job.through[attempt]), along = Broadcast(job.along[attempt]);
  const Lanes3 hit{Add(through.x, Mul(w, along.x)), Add(through.y, Mul(w, along.y)), Add(through.z, Mul(w, along.z))};
  const Lanes3 fromOrigin = FromOrigin(hit);
  // No intersection: the plane parameters are 0.
  const Doubles pu = KeptWhere(f.met, Dot(fromOrigin, f.e1)), pv = KeptWhere(f.met, Dot(fromOrigin, f.e2));
  const Lanes3 tip{Add(Add(zero, Mul(pu, f.e1.x)), Mul(pv, f.e2.x)), Add(Add(zero, Mul(pu, f.e1.y)), Mul(pv, f.e2.y)),
                   Add(Add(zero, Mul(pu, f.e1.z)), Mul(pv, f.e2.z))};
  f.pending = FromOrigin(tip);
  f.length = Sqrt(Dot(f.pending, f.pending));
}

// Then U, V and the lanes that this attempt settles.
XELRMA_FRAME_LANES inline void AttemptSettle(int attempt, FrameLanes& f)
{
  const Lanes3 attemptU = PendingNormalized(f);
  const Lanes3 attemptV = Cross(f.n, attemptU);
  const DoubleMask take = attempt == 2 ? Not(f.settled) : AndNot(f.settled, AndNot(IsZero(attemptU), f.met));
  f.u = Blend(f.u, attemptU, take);
  f.v = Blend(f.v, attemptV, take);
  f.settled = Or(f.settled, take);
}

// G = F^-1 with F = (U, V, n) as columns, by cofactors over the determinant as the math layer
// inverts; a zero determinant leaves the identity. Its first two rows into rows[c] + first.
XELRMA_FRAME_LANES inline void InverseRows(const FrameLanes& f, FrameRows& frames, int first)
{
  const Doubles zero = ZeroDoubles(), one = DoublesOf(1.0);
  const Doubles a00 = f.u.x, a01 = f.v.x, a02 = f.n.x, a10 = f.u.y, a11 = f.v.y, a12 = f.n.y, a20 = f.u.z, a21 = f.v.z,
                a22 = f.n.z;
  const Doubles det = Add(Sub(Mul(a00, Minor(a11, a22, a12, a21)), Mul(a01, Minor(a10, a22, a12, a20))),
                          Mul(a02, Minor(a10, a21, a11, a20)));
  const DoubleMask invertible = NotEqual(det, zero);
  const Doubles g[6] = {Div(Minor(a11, a22, a12, a21), det), Div(Minor(a02, a21, a01, a22), det),
                        Div(Minor(a01, a12, a02, a11), det), Div(Minor(a12, a20, a10, a22), det),
                        Div(Minor(a00, a22, a02, a20), det), Div(Minor(a02, a10, a00, a12), det)};
  for (int c = 0; c < 6; ++c)
    StoreDoubles(frames.rows[c] + first, Select(invertible, g[c], c % 4 == 0 ? one : zero));
}

// The frames of `count` sets (1 to kBlockSets) from their normal sums, each the frame
// ComputeProjectionTransformation gives the normalized sum under the job's orientation: their
// first two rows into `frames`. A last group of fewer than kLanes sets fills its idle lanes with
// its first set's sum.
//
// Each step runs over every group of the block before the next step starts. Written group by
// group, the builder is one dependent chain of square roots and divisions some 130 cycles long per
// group, and the instructions of one group fill the processor's scheduler before the next group's
// can start: the chains ran one after another. A step holds one long operation per group, and its
// groups are independent, so they run side by side and the divider sets the pace. A later attempt
// runs for the groups that still have an unsettled lane (a settled lane keeps its U and V
// whatever an attempt computes).
XELRMA_FRAME_LANES inline void BuildFrames(const MeshJob& job, NormalSums& sums, int count, FrameRows& frames)
{
  const int groups = (count + kLanes - 1) / kLanes;
  for (int j = count; j < kLanes * groups; ++j)
  {
    const int first = j - j % kLanes;
    sums.x[j] = sums.x[first];
    sums.y[j] = sums.y[first];
    sums.z[j] = sums.z[first];
  }
  FrameLanes f[kBlockSets / kLanes];
  for (int g = 0; g < groups; ++g)
    SumLength(Lanes3{LoadDoubles(sums.x + kLanes * g), LoadDoubles(sums.y + kLanes * g),
                     LoadDoubles(sums.z + kLanes * g)},
              f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneNormal(job, f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneUnit(f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneAxisCross(f[g]);
  for (int g = 0; g < groups; ++g)
    PlaneAxes(f[g]);
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    unsigned unsettled = 0;  // a bit per group
    for (int g = 0; g < groups; ++g)
      if (!AllLanes(f[g].settled))
      {
        unsettled |= 1u << g;
        AttemptMeets(job, attempt, f[g]);
      }
    for (int g = 0; g < groups; ++g)
      if (unsettled & (1u << g))
        AttemptTip(job, attempt, f[g]);
    for (int g = 0; g < groups; ++g)
      if (unsettled & (1u << g))
        AttemptSettle(attempt, f[g]);
  }
  for (int g = 0; g < groups; ++g)
    InverseRows(f[g], frames, kLanes * g);
}
