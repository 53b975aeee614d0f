// The corners of a block of triangles or quads at any lane width, a set in each lane: the entries
// gathered into lanes, the normal sums, and corner k of kLanes sets as one vector through the size
// scaling and the lanes' frames in double, the rounding to float and the texture placement of the
// vertex loop (the same bits as XelRmaTexturePlacement::Place), then the stores in the sets' order.
//
// Private to the library, and included once per lane width inside the namespace of that width's
// mesh operations (XelRmaMeshFramesAvx2.h, XelRmaMeshFramesAvx512.h), which also sees the vertex
// loop's operations of that width (Floats, Doubles, Row, Affine, Placement and the arithmetic).
// That namespace defines LoadTriples, EntriesAt, LargestInts, AnyNaN, LoadDoubles, StoreDoubles,
// CornerPairs and PairsOf (below) and the attribute macro XELRMA_CORNER_LANES (the instruction
// set). The header has no include guard on purpose.
//
// A block whose sets all have `Corners` entries (3: triangles, 4: quads) runs with the sets in the
// lanes: lane l of group g is set kLanes * g + l, so the frames' rows are already laid out lane by
// lane, and corner k of kLanes sets is one vector. A last group of fewer sets repeats its first set
// in the idle lanes, which are computed and never stored.

// The entries of a block's sets in their lanes: entries[g][k][l] is corner k of set
// kLanes * g + l (idle lanes repeat their group's first set), and whether every entry lies below
// the call's largest one, which lets every vertex and normal be read with a 16-byte load (see
// LoadTriples).
template <int Corners>
struct BlockEntries
{
  alignas(32) int entries[kBlockSets / kLanes][Corners][kLanes];
  bool belowLargest;
};

// Whether the block's sets follow each other in one index array, as the triangles of a call do.
template <int Corners>
inline bool Consecutive(const FaceSet* sets, int count)
{
  for (int j = 1; j < count; ++j)
    if (sets[j].indices != sets[0].indices + Corners * j)
      return false;
  return true;
}

// A whole group of consecutive sets reads its Corners * kLanes entries with EntriesAt (as the
// vertex loop reads interleaved triples: one load per register and moves of bits, corner k landing
// in the lanes as coordinate k would); the largest entry is taken lane by lane. A last group of
// fewer sets, and other blocks, are gathered entry by entry (nothing past the last set's entries
// is read).
template <int Corners>
XELRMA_CORNER_LANES inline void GatherEntries(const MeshCallArrays& a, const FaceSet* sets, int count,
                                              BlockEntries<Corners>& block)
{
  int top = 0;
  int g = 0;
  if (Consecutive<Corners>(sets, count))
  {
    Floats most = ZeroFloats();  // the bits of int 0 in every lane
    for (; kLanes * (g + 1) <= count; ++g)
    {
      Floats corners[Corners];
      EntriesAt(reinterpret_cast<const float*>(sets[kLanes * g].indices), corners);
      for (int k = 0; k < Corners; ++k)
      {
        Store(reinterpret_cast<float*>(block.entries[g][k]), corners[k]);
        most = LargestInts(most, corners[k]);
      }
    }
    alignas(32) int lanes[kLanes];
    Store(reinterpret_cast<float*>(lanes), most);
    for (const int entry : lanes)
      top = entry > top ? entry : top;
  }
  for (; kLanes * g < count; ++g)
    for (int l = 0; l < kLanes; ++l)
    {
      const FaceSet& set = sets[kLanes * g + (kLanes * g + l < count ? l : 0)];
      for (int k = 0; k < Corners; ++k)
      {
        const int entry = set.indices[k];
        block.entries[g][k][l] = entry;
        top = entry > top ? entry : top;
      }
    }
  block.belowLargest = top < a.largestEntry;
}

// The normal sums of the block's sets: ((0 + n0) + n1) + ... per component, in double, as the
// sets' sums are taken (normal 0 at every entry when there is one normal for all).
template <int Corners>
XELRMA_CORNER_LANES inline void CornerSums(const MeshCallArrays& a, const BlockEntries<Corners>& block, int count,
                                           NormalSums& sums)
{
  const bool shared = a.nbNormals <= 1;
  const int none[kLanes] = {};  // normal 0 for every lane
  for (int g = 0; kLanes * g < count; ++g)
  {
    Doubles sx = DoublesOf(0.0), sy = DoublesOf(0.0), sz = DoublesOf(0.0);
    for (int k = 0; k < Corners; ++k)
    {
      Floats x, y, z;
      LoadTriples(a.normals, shared ? none : block.entries[g][k], !shared && block.belowLargest, x, y, z);
      sx = Add(sx, Widened(x));
      sy = Add(sy, Widened(y));
      sz = Add(sz, Widened(z));
    }
    StoreDoubles(sums.x + kLanes * g, sx);
    StoreDoubles(sums.y + kLanes * g, sy);
    StoreDoubles(sums.z + kLanes * g, sz);
  }
}

// The (s, t, 0) triples of the set in lane `lane`, corner by corner: its (s, t) pair is in
// pairs[corner].halves[lane / 2], as the low or the high half.
template <int Corners>
XELRMA_CORNER_LANES inline void StoreSet(const CornerPairs (&pairs)[Corners], const int (&entries)[Corners][kLanes],
                                         int lane, float* textureCoords)
{
  for (int k = 0; k < Corners; ++k)
  {
    float* const out = textureCoords + entries[k][lane];
    if (lane & 1)
      _mm_storeh_pi(reinterpret_cast<__m64*>(out), pairs[k].halves[lane >> 1]);
    else
      _mm_storel_pi(reinterpret_cast<__m64*>(out), pairs[k].halves[lane >> 1]);
    out[2] = 0.0f;
  }
}

// The size scaling of a call: its affine form, and its factor when IsFiniteUniformScaling.
struct CornerScaling
{
  Affine affine;
  bool uniform;
  Doubles factor;
};

// The raw (s, t) of the corners of group g, corner k in s[k] and t[k]: through the size scaling
// and the lanes' frames in double, rounded to float, as the per-set path computes one set's
// entries. The size scaling is one product per coordinate where IsFiniteUniformScaling allows it
// and the group's vertices are finite.
template <int Corners>
XELRMA_CORNER_LANES inline void RawCorners(const CornerScaling& scaling, const MeshCallArrays& a,
                                           const BlockEntries<Corners>& block, const FrameRows& frames, int g,
                                           Floats (&s)[Corners], Floats (&t)[Corners])
{
  const Doubles shift = DoublesOf(0.0);  // the frames' translation: + 0 turns -0 into +0
  const int(&entries)[Corners][kLanes] = block.entries[g];
  const double(&rows)[6][kBlockSets] = frames.rows;
  const int first = kLanes * g;
  const Row rowS{LoadDoubles(rows[0] + first), LoadDoubles(rows[1] + first), LoadDoubles(rows[2] + first)};
  const Row rowT{LoadDoubles(rows[3] + first), LoadDoubles(rows[4] + first), LoadDoubles(rows[5] + first)};
  Floats fx[Corners], fy[Corners], fz[Corners];
  Floats nonFinite = ZeroFloats();  // NaN in the lanes with an infinite or NaN coordinate
  for (int c = 0; c < Corners; ++c)
  {
    LoadTriples(a.vertices, entries[c], block.belowLargest, fx[c], fy[c], fz[c]);
    nonFinite = Add(nonFinite, Add(Add(Sub(fx[c], fx[c]), Sub(fy[c], fy[c])), Sub(fz[c], fz[c])));
  }
  const bool shortScaling = scaling.uniform && !AnyNaN(nonFinite);
  for (int c = 0; c < Corners; ++c)
  {
    const Doubles x = Widened(fx[c]), y = Widened(fy[c]), z = Widened(fz[c]);
    Doubles sx, sy, sz;
    if (shortScaling)
    {
      sx = Mul(scaling.factor, x);
      sy = Mul(scaling.factor, y);
      sz = Mul(scaling.factor, z);
    }
    else
    {
      sx = Add(RowTimes(scaling.affine.rows[0], x, y, z), scaling.affine.t[0]);
      sy = Add(RowTimes(scaling.affine.rows[1], x, y, z), scaling.affine.t[1]);
      sz = Add(RowTimes(scaling.affine.rows[2], x, y, z), scaling.affine.t[2]);
    }
    s[c] = RoundedToFloat(Add(RowTimes(rowS, sx, sy, sz), shift));
    t[c] = RoundedToFloat(Add(RowTimes(rowT, sx, sy, sz), shift));
  }
}

// The corners of group g placed and stored in the sets' order, set by set and corner by corner,
// so that an entry named twice keeps its later result; with `writers`, only the floats whose last
// writer the entry is.
template <bool Unit, int Corners>
XELRMA_CORNER_LANES inline void PlaceCorners(const Placement& placement, const MeshCallArrays& a, const FaceSet* sets,
                                             int count, const BlockEntries<Corners>& block, int g,
                                             const Floats (&s)[Corners], const Floats (&t)[Corners],
                                             const LastWriters* writers)
{
  const int used = count - kLanes * g < kLanes ? count - kLanes * g : kLanes;
  const int(&entries)[Corners][kLanes] = block.entries[g];
  CornerPairs pairs[Corners];
  for (int c = 0; c < Corners; ++c)
  {
    Floats placedS, placedT;
    Placed<Unit>(placement, s[c], t[c], placedS, placedT);
    pairs[c] = PairsOf(placedS, placedT);
  }
  if (writers)
  {
    for (int l = 0; l < used; ++l)
      for (int c = 0; c < Corners; ++c)
      {
        alignas(16) float st[4];
        _mm_store_ps(st, pairs[c].halves[l >> 1]);
        const float triple[3] = {st[2 * (l & 1)], st[2 * (l & 1) + 1], 0.0f};
        StoreLastWritten(triple, a.textureCoords, entries[c][l], sets[kLanes * g + l].firstEntry + c, *writers);
      }
    return;
  }
  // Unrolled, so that each lane is a constant and its pair a single store.
#if defined(__clang__)
#pragma unroll
#else
#pragma GCC unroll 8
#endif
  for (int l = 0; l < kLanes; ++l)
    if (l < used)
      StoreSet<Corners>(pairs, entries, l, a.textureCoords);
}

// The block's corners, group by group. Every corner of the block is read before any is stored:
// the caller maps this way only an output apart from the vertices. With the default placement
// (float steps only) each group is placed and stored right after its raw pairs; with any other,
// the raw pairs of every group come first and the placement runs over them in a second pass, as
// the vertex loop does: a group's chain from its loads through the frames, the placement's double
// steps and division to its stores is longer than the processor's window holds for several groups
// at once, and in two passes each chain is shorter (1.23 times faster corners on Zen 5).
template <bool Unit, int Corners>
XELRMA_CORNER_LANES inline void MapCorners(const MeshJob& job, const Placement& placement, const MeshCallArrays& a,
                                           const FaceSet* sets, int count, const BlockEntries<Corners>& block,
                                           const FrameRows& frames, const LastWriters* writers)
{
  double factor = 1.0;
  const bool uniform = IsFiniteUniformScaling(job.scaling, factor);
  const CornerScaling scaling{AffineOf(job.scaling), uniform, DoublesOf(factor)};
  if (Unit)
  {
    for (int g = 0; kLanes * g < count; ++g)
    {
      Floats s[Corners], t[Corners];
      RawCorners<Corners>(scaling, a, block, frames, g, s, t);
      PlaceCorners<Unit, Corners>(placement, a, sets, count, block, g, s, t, writers);
    }
    return;
  }
  Floats s[kBlockSets / kLanes][Corners], t[kBlockSets / kLanes][Corners];
  for (int g = 0; kLanes * g < count; ++g)
    RawCorners<Corners>(scaling, a, block, frames, g, s[g], t[g]);
  for (int g = 0; kLanes * g < count; ++g)
    PlaceCorners<Unit, Corners>(placement, a, sets, count, block, g, s[g], t[g], writers);
}

// A block of sets of `Corners` entries: their normal sums, their frames (by `buildFrames`), their
// corners.
template <bool Unit, int Corners>
XELRMA_CORNER_LANES inline void MapEqualSets(const MeshJob& job, const Placement& placement, const MeshCallArrays& a,
                                             const FaceSet* sets, int count, VectorFrameBuilder buildFrames,
                                             const LastWriters* writers)
{
  BlockEntries<Corners> block;
  GatherEntries(a, sets, count, block);
  NormalSums sums;
  CornerSums(a, block, count, sums);
  FrameRows frames;
  buildFrames(job, sums, count, frames);
  MapCorners<Unit, Corners>(job, placement, a, sets, count, block, frames, writers);
}

// A block whose sets all have `corners` entries, 3 or 4 (see EqualSetCorners), under the job's
// texture placement without the mirror step, which the mesh path does not take.
XELRMA_CORNER_LANES inline void MapEqualSets(const MeshJob& job, const MeshCallArrays& a, const FaceSet* sets,
                                             int count, int corners, VectorFrameBuilder buildFrames,
                                             const LastWriters* writers)
{
  XelRmaTexturePlacement unmirrored = job.placement;
  unmirrored.flipS = 0;
  unmirrored.flipT = 0;
  const Placement placement = PlacementOf(unmirrored);
  const bool unit = IsUnitPlacement(placement);
  if (corners == 3)
  {
    if (unit)
      MapEqualSets<true, 3>(job, placement, a, sets, count, buildFrames, writers);
    else
      MapEqualSets<false, 3>(job, placement, a, sets, count, buildFrames, writers);
  }
  else if (unit)
    MapEqualSets<true, 4>(job, placement, a, sets, count, buildFrames, writers);
  else
    MapEqualSets<false, 4>(job, placement, a, sets, count, buildFrames, writers);
}
