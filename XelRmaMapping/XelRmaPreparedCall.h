// Prepared calls: one ComputeTextureCoordinates call of an operator, set up once and then mapped
// range by range, from any number of threads, with the same bits as the single call. A host that
// maps large arrays on its own thread pool prepares the call, hands ranges to its threads, and
// waits for them; the library itself starts no thread and takes no lock.
//
// Preparing computes everything that is the same for every vertex or face set of the call (the
// type's frame, the sector entry, the placement, the mirror, the UV match, the overlap of the
// arrays) and keeps copies of what it reads from the operator: setters called afterwards, which may
// rebuild or free the operator's sector table, change nothing in a prepared call, and the operator
// may even be released. The arrays are borrowed: they must stay valid, and the inputs unchanged,
// until the last range has been mapped.
//
// A host mapping one large call on its own pool:
//
//   const XelRmaPreparedCall call(mapping, vertices, n, normals, n, uvs, n, textureCoords);
//   if (!call.Splittable())
//     call.Map();                                  // overlapping arrays: the whole call, in order
//   else
//   {
//     const int chunk = 65536;
//     for (int first = 0; first < call.Count(); first += chunk)
//       pool.Submit([&call, first, chunk] { call.Map(first, std::min(chunk, call.Count() - first)); });
//     pool.WaitAll();                              // textureCoords now holds the single call's bits
//   }
//
// XelRmaPreparedMeshCall does the same for the mesh form, by ranges of face sets. Both throw
// std::bad_alloc when their state cannot be allocated; a moved-from prepared call may only be
// assigned to or destroyed.
#pragma once

#include <memory>

#include "XelRmaMappingExport.h"
#include "XelRmaMappingOperator.h"

// A host's threads, for the part of a preparation that can run on them: Run(count, task, context)
// calls task(context, i) once for every i from 0 to count - 1, on any of the host's threads (the
// calling one included), in any order, at the same time or not, and returns once every call has
// returned. The tasks throw nothing, and each touches only its own part of the context. The
// library starts no thread of its own.
class XELRMA_API XelRmaTaskRunner
{
public:
  virtual ~XelRmaTaskRunner();
  virtual void Run(int count, void (*task)(void* context, int index), void* context) const = 0;
};

// The vertex-array call operator.ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals,
// uvs, nbUVs, textureCoords), prepared for mapping by ranges of vertices.
class XELRMA_API XelRmaPreparedCall
{
public:
  // Prepares the call: reads the operator's parameters, and for the normal-projection and adaptive
  // types sums the call's normals (serially, in vertex order, as the single call does); writes
  // nothing. The mapping is that of XelRmaMappingOperator's own ComputeTextureCoordinates (a
  // subclass's override of it plays no part).
  // - the arrays hold what the single call requires (XelRmaMappingOperator.h);
  // - they stay valid, and the inputs unchanged, until the last range is mapped.
  // nbVertices of 0 or less prepares a call of no vertices: Map() then writes nothing.
  XelRmaPreparedCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices, const float* normals,
                     int nbNormals, const float* uvs, int nbUVs, float* textureCoords);
  // The same preparation, with the normal-projection and adaptive types' sum of the normals run in
  // chunks on `tasks`: the same bits as the serial sum (each chunk runs from stand-in starts and a
  // serial pass shifts its result to the true start where that is provably exact, else sums the
  // chunk again). The other types run no task. `tasks` is used only during the constructor.
  XelRmaPreparedCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices, const float* normals,
                     int nbNormals, const float* uvs, int nbUVs, float* textureCoords, const XelRmaTaskRunner& tasks);
  ~XelRmaPreparedCall();
  XelRmaPreparedCall(XelRmaPreparedCall&&) noexcept;
  XelRmaPreparedCall& operator=(XelRmaPreparedCall&&) noexcept;
  XelRmaPreparedCall(const XelRmaPreparedCall&) = delete;
  XelRmaPreparedCall& operator=(const XelRmaPreparedCall&) = delete;

  // The number of vertices of the call: nbVertices, or 0 when that is 0 or less.
  int Count() const;

  // Whether the call can be mapped by ranges. False when the output overlaps an input other than
  // exactly in place (textureCoords equal to vertices, or to per-vertex normals, is in place): later
  // vertices then read what earlier ones wrote, and only the whole call in vertex order gives the
  // single call's bits.
  bool Splittable() const;

  // Maps vertices first to first + count - 1, exactly as the single call maps them. Const: ranges
  // that do not overlap may be mapped at the same time from different threads, in any order, and
  // once every vertex is mapped the output holds the single call's bits.
  // - 0 <= first, 0 <= count and first + count <= Count(), else throws std::out_of_range;
  // - when the call is not Splittable, the range is the whole call, else throws std::logic_error.
  // A count of 0 writes nothing.
  void Map(int first, int count) const;

  // Maps the whole call on this thread: the single call's result, Splittable or not.
  void Map() const;

  // The call's two steps apart. MapRaw(first, count) writes, for vertices first to first + count - 1,
  // the raw pair of the type's rule, before the texture placement, as the triple (s, t, 0) where
  // Map writes its result; Place then gives Map's bits from those pairs. A mesh that maps the same
  // vertices under several texture placements (a fit's measuring run and its fitted run) runs the
  // rule once and places its pairs as often as it needs.
  // - The same ranges, threads and preconditions as Map(first, count).
  // A vertex the rule gives no pair (the uv type without matching pairs, an unknown type) gets
  // (0, 0, 0), as the placement starts from (0, 0) for it.
  void MapRaw(int first, int count) const;

  // Writes, for each of `count` raw pairs (s, t, ignored) at `raw`, the (s, t, 0) triple this call
  // writes for a vertex whose rule gives that pair: mirrored by the flips, turned by the rotation,
  // divided by the scales (a scale of 0 as 1) and less the translations' offsets (translation -
  // 0.5), each step rounded as the call rounds it. The planar type's marker pair
  // (kXelRmaUseNormalMarker twice) gives what a marked vertex is written.
  // - raw and textureCoords hold 3 * count floats; textureCoords may be raw itself (in place), and
  //   overlaps it no other way.
  // count of 0 or less writes nothing. Reads no array of the call: a call of no vertices places as
  // well.
  void Place(const float* raw, int count, float* textureCoords) const;

  // The longitude seam of the spherical, cylindrical and open cylindrical types: off the z axis of
  // the mapping frame, the raw s of a point is its longitude atan2(y, x), in [-pi, pi] with the
  // jump on the negative x axis, times a radius (the point's distance from the origin for the
  // spherical type, from the z axis for the others), so that a triangle across the negative x axis
  // spans the texture. A mesh repairs such triangles with copies of their vertices one turn along.
  //
  // Writes, for each of `count` vertices, on which sides of the jump its longitude may lie, without
  // computing it: bit 0 when it may be above 0, bit 1 when below (atan2 has the sign of y, and a
  // zero y on the negative x axis gives +pi or -pi by its sign); 0 for a point on the z axis (x and
  // y zero), which has no longitude. Longitudes confirms or refutes. count of 0 or less writes
  // nothing.
  void LongitudeSides(const float* vertices, int count, unsigned char* sides) const;

  // Writes, for each of `count` vertices, the longitude of its point under the call's mapping
  // transformation and the radius that multiplies it in raw s, both rounded to float as the type's
  // rule rounds them. A point on the z axis gets a NaN longitude and a radius of 0. count of 0 or
  // less writes nothing.
  void Longitudes(const float* vertices, int count, float* longitudes, float* radii) const;

  // Writes, for each of `count` placed pairs (s, t) at `st`, the pair placed from a raw s one full
  // turn larger, 2 pi times its radius at `radii`: the turn mirrored by the S flip, turned by the
  // rotation and divided by the scales (a scale of 0 as 1), added in double to the pair and
  // rounded (the offsets cancel).
  // - st and out hold 2 * count floats, radii count; out may be st.
  // count of 0 or less writes nothing.
  void TurnPairs(const float* st, const float* radii, int count, float* out) const;

  // The sides of the call's type, numbered in this order: the cubic type chooses one of 7 (the
  // faces +x, -x, +y, -y, +z, -z, and none for a normal with a NaN component), the cylindrical
  // type one of 3 (the cap facing +z, the other cap, the side), every other type 1.
  static constexpr int kMaxSides = 7;
  int SideCount() const;

  // Writes, for each of `count` normals, the side it selects under the call's type and gizmo: a
  // number from 0 to SideCount() - 1. Two normals of the same side give every point the same
  // (s, t), bit for bit, under this call: a mesh can map each vertex once per side its corners
  // select instead of once per corner. The types that choose no side by the normal write 0 for
  // every normal (planar with use-normal and the types that read the whole call's normals use the
  // normals in other ways: this call does not describe them). Reads only the normals it is given:
  // a call prepared with no vertices answers as well. count of 0 or less writes nothing.
  void Sides(const float* normals, int count, unsigned char* sides) const;

private:
  XelRmaPreparedCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices, const float* normals,
                     int nbNormals, const float* uvs, int nbUVs, float* textureCoords, const XelRmaTaskRunner* tasks);

  struct State;
  std::unique_ptr<const State> _State;
};

// The mesh call operator.ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals,
// triangleIndices, nbTriangles, firstRunIndices, nbFirstRuns, firstRunLengths, secondRunIndices,
// nbSecondRuns, secondRunLengths, nullptr, 0, textureCoords), prepared for mapping by ranges of
// face sets. The face sets are numbered in the order the call maps them: the first run list's
// runs, then the triangles, then the second run list's runs.
//
// Ranges are exact through a table made while preparing: for every output float (for every triple
// when all index entries are multiples of 3), the last index entry of the call that writes it. A
// range writes only what its own entries write last, so a vertex named by face sets of several
// ranges ends with the last set's result, whichever range is mapped first. A call whose output
// shares memory with what it reads is not split: it maps whole, in order, on one thread.
class XELRMA_API XelRmaPreparedMeshCall
{
public:
  // Prepares the call: reads the operator's parameters and the index lists (their run offsets and,
  // for a Splittable call, the last writer of every output float); writes no output. The table
  // takes 8 bytes per output triple (per float for entries that are not multiples of 3). The mapping is
  // that of XelRmaMappingOperator's own mesh form (a subclass's override of it plays no part).
  // - the arrays hold what the mesh form requires (XelRmaMappingOperator.h);
  // - they stay valid, and the inputs unchanged, until the last range is mapped.
  // Counts of 0 or less prepare lists of no face sets.
  XelRmaPreparedMeshCall(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices,
                         const float* normals, int nbNormals, const int* triangleIndices, int nbTriangles,
                         const int* firstRunIndices, int nbFirstRuns, const int* firstRunLengths,
                         const int* secondRunIndices, int nbSecondRuns, const int* secondRunLengths,
                         float* textureCoords);
  ~XelRmaPreparedMeshCall();
  XelRmaPreparedMeshCall(XelRmaPreparedMeshCall&&) noexcept;
  XelRmaPreparedMeshCall& operator=(XelRmaPreparedMeshCall&&) noexcept;
  XelRmaPreparedMeshCall(const XelRmaPreparedMeshCall&) = delete;
  XelRmaPreparedMeshCall& operator=(const XelRmaPreparedMeshCall&) = delete;

  // The number of face sets: runs of both lists and triangles, each list counted as 0 when its
  // count is 0 or less.
  long long Count() const;

  // Whether the call can be mapped by ranges of face sets. False, so that the call runs whole on
  // one thread, when the output overlaps the vertices, the normals or an index list (in place
  // included: a later set would read what an earlier one wrote), when the index entries are spread
  // over more than 24 output floats per index entry (the last-writer table would be mostly empty),
  // or when that table cannot be allocated.
  bool Splittable() const;

  // Maps face sets first to first + count - 1. Const: ranges that do not overlap may be mapped at
  // the same time from different threads, in any order; once every set is mapped the output holds
  // the single call's bits, positions that no set names untouched.
  // - 0 <= first, 0 <= count and first + count <= Count(), else throws std::out_of_range;
  // - when the call is not Splittable, the range is the whole call, else throws std::logic_error.
  // A count of 0, or sets of no entries, write nothing.
  void Map(long long first, long long count) const;

  // Maps the whole call on this thread: the single call's result, Splittable or not.
  void Map() const;

private:
  struct State;
  std::unique_ptr<const State> _State;
};

// The instruction set of the vertex loop and of the mesh path's vector loops that this library
// runs on this processor: "avx512" when the vector loops are compiled in and the processor has
// AVX-512 (AVX512F and AVX512VL), "avx2" when it has AVX2 only, "plain" otherwise (XELRMA_NO_SIMD
// builds included). For benchmark reports.
XELRMA_API const char* XelRmaInstructionSet();
