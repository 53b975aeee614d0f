// MapMeshes' operator passes over a mesh: the vertex call, the corners (in chunks, on threads), the
// sides-face slots and their numbering, the raw pairs a fit keeps and places.

#include <algorithm>

#include "XelRmaFanOut.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMeshSteps.h"
#include "XelRmaPreparedCall.h"

namespace xelrma::meshmap
{
namespace
{
// The normal corner `v` of triangle `t` is mapped with.
const float* CornerNormal(const PreparedMesh& p, MappingPath path, std::size_t t, std::uint32_t v)
{
  // A degenerate triangle has no side of its own: its corners choose by their own normals.
  return path == MappingPath::PerFace || (path == MappingPath::FaceSides && !p.faceValid[t])
           ? p.worldNormals + 3 * std::size_t(v)
           : &p.faceNormals[3 * t];
}

// The vertex-array call of `mapping` over the arrays: its raw pairs (`raw`) or its results into
// textureCoords, ranges on ThreadsForCall(threads, count) threads as MapVertexArray maps them.
void MapCall(const XelRmaMappingOperator& mapping, const float* vertices, std::size_t count, const float* normals,
             const float* uvs, float* textureCoords, std::size_t threads, bool raw)
{
  if (!raw)
  {
    const int n = static_cast<int>(count);
    MapVertexArray(mapping, vertices, n, normals, n, uvs, uvs != nullptr ? n : 0, textureCoords,
                   static_cast<int>(threads));
    return;
  }
  const int n = static_cast<int>(count);
  const XelRmaPreparedCall call(mapping, vertices, n, normals, n, uvs, uvs != nullptr ? n : 0, textureCoords);
  const std::size_t wanted = static_cast<std::size_t>(ThreadsForCall(static_cast<int>(threads), count));
  if (!call.Splittable() || wanted <= 1 || n <= 0)
  {
    call.MapRaw(0, call.Count());
    return;
  }
  const int chunk = static_cast<int>((count + wanted - 1) / wanted);
  FanOut((count + std::size_t(chunk) - 1) / std::size_t(chunk), wanted, [&call, chunk, n](std::size_t k) {
    const int first = static_cast<int>(k) * chunk;
    call.MapRaw(first, std::min(chunk, n - first));
  });
}

// Places `count` raw pairs (3 floats each) into `st` (which may be `raw`), in calls of at most an
// int's worth.
void PlaceAll(const XelRmaPreparedCall& placing, const float* raw, std::size_t count, float* st)
{
  constexpr std::size_t kMost = std::size_t(1) << 28;
  for (std::size_t first = 0; first < count; first += kMost)
    placing.Place(raw + 3 * first, static_cast<int>(std::min(kMost, count - first)), st + 3 * first);
}

// Adds the placed pairs of `count` raw pairs to `range`, placed block by block: a measuring run
// keeps the raw pairs alone.
void MeasurePlaced(const XelRmaPreparedCall& placing, const float* raw, std::size_t count, Range& range)
{
  constexpr std::size_t kBlock = 1024;
  float placed[3 * kBlock];
  for (std::size_t first = 0; first < count; first += kBlock)
  {
    const std::size_t n = std::min(kBlock, count - first);
    placing.Place(raw + 3 * first, static_cast<int>(n), placed);
    range.AddAll(placed, n, 3);
  }
}

// Gathers the corners of `b`'s triangles with the normal each is mapped with, and maps them (their
// raw pairs when `raw`).
void MapCorners(const XelRmaMappingOperator& mapping, const PreparedMesh& p, MappingPath path, bool raw, CornerChunk& b)
{
  const std::size_t corners = 3 * b.count;
  b.positions.resize(3 * corners);
  b.normals.resize(3 * corners);
  b.st.resize(3 * corners);  // the operator writes every triple
  if (p.uvs != nullptr)
    b.uvs.resize(2 * corners);
  for (std::size_t k = 0; k < corners; ++k)
  {
    const std::size_t t = b.first + k / 3;
    const std::uint32_t v = p.triangles[3 * b.first + k];
    std::memcpy(&b.positions[3 * k], p.worldPositions + 3 * std::size_t(v), 3 * sizeof(float));
    std::memcpy(&b.normals[3 * k], CornerNormal(p, path, t, v), 3 * sizeof(float));
    if (p.uvs != nullptr)
      std::memcpy(&b.uvs[2 * k], p.uvs + 2 * std::size_t(v), 2 * sizeof(float));
  }
  const int n = static_cast<int>(corners);
  if (IsPerFace(path))
  {
    b.entries.resize(corners);
    for (std::size_t k = 0; k < corners; ++k)
      b.entries[k] = static_cast<int>(3 * k);
    mapping.ComputeTextureCoordinates(b.positions.data(), n, b.normals.data(), n, b.entries.data(),
                                      static_cast<int>(b.count), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                      b.st.data());
  }
  else if (raw)
    XelRmaPreparedCall(mapping, b.positions.data(), n, b.normals.data(), n, p.uvs != nullptr ? b.uvs.data() : nullptr,
                       p.uvs != nullptr ? n : 0, b.st.data())
      .MapRaw(0, n);
  else
    mapping.ComputeTextureCoordinates(b.positions.data(), n, b.normals.data(), n,
                                      p.uvs != nullptr ? b.uvs.data() : nullptr, p.uvs != nullptr ? n : 0, b.st.data());
}

// The number of bits set in each byte.
struct BitCounts
{
  unsigned char of[256];
  constexpr BitCounts() : of()
  {
    for (int mask = 1; mask < 256; ++mask)
      of[mask] = static_cast<unsigned char>(of[mask >> 1] + (mask & 1));
  }
};
constexpr BitCounts kBitCounts;

// The sides of `count` normals, in calls of at most an int's worth.
void SidesOf(const XelRmaPreparedCall& call, const float* normals, std::size_t count, unsigned char* sides)
{
  constexpr std::size_t kMost = std::size_t(1) << 30;
  for (std::size_t first = 0; first < count; first += kMost)
    call.Sides(normals + 3 * first, static_cast<int>(std::min(kMost, count - first)), sides + first);
}

void BuildSlots(const XelRmaMappingOperator& mapping, const PreparedMesh& p, std::size_t threads, SideSlots& slots)
{
  static_assert(XelRmaPreparedCall::kMaxSides <= 8, "a vertex's sides are the bits of one byte");
  const std::size_t triangles = p.cornerCount / 3, vertices = p.VertexCount();
  const XelRmaPreparedCall call(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  std::vector<unsigned char> faceSideStore, vertexSide;
  const unsigned char* faceSide = p.faceSides;  // chosen already by the speckle join
  if (faceSide == nullptr)
  {
    faceSideStore.resize(triangles);
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    FanOut((triangles + kChunk - 1) / kChunk, threads, [&](std::size_t chunk) {
      const std::size_t first = chunk * kChunk;
      SidesOf(call, &p.faceNormals[3 * first], std::min(kChunk, triangles - first), &faceSideStore[first]);
    });
    faceSide = faceSideStore.data();
  }
  if (std::find(p.faceValid.begin(), p.faceValid.end(), 0) != p.faceValid.end())
  {
    // Degenerate triangles' corners choose by their vertices' own normals.
    vertexSide.resize(vertices);
    SidesOf(call, p.worldNormals, vertices, vertexSide.data());
  }
  // The corners' sides, read twice (for the vertices' bits, then for the slots): the face's side,
  // or for a degenerate face its corners' own. Every array through a local pointer, so that the
  // stores of bytes do not make the compiler read the vectors' pointers again.
  const std::uint32_t* const corners = p.triangles;
  const unsigned char* const valid = p.faceValid.data();
  const unsigned char* const sideOfFace = faceSide;
  const unsigned char* const sideOfVertex = vertexSide.data();
  const bool allValid = vertexSide.empty();
  // Per vertex a bit per side its corners select: those of the valid triangles known already with
  // their sides (the speckle join), else found here.
  std::vector<unsigned char> usedStore;
  if (p.vertexSides != nullptr)
    usedStore.assign(p.vertexSides, p.vertexSides + vertices);
  else
    usedStore.assign(vertices, 0);
  unsigned char* const used = usedStore.data();
  const bool validKnown = p.vertexSides != nullptr;
  for (std::size_t t = 0; t < triangles && !(validKnown && allValid); ++t)
  {
    const std::uint32_t* const c = corners + 3 * t;
    if (allValid || valid[t])
    {
      if (validKnown)
        continue;
      const unsigned bit = 1u << sideOfFace[t];
      used[c[0]] = static_cast<unsigned char>(used[c[0]] | bit);
      used[c[1]] = static_cast<unsigned char>(used[c[1]] | bit);
      used[c[2]] = static_cast<unsigned char>(used[c[2]] | bit);
    }
    else
      for (int k = 0; k < 3; ++k)
        used[c[k]] = static_cast<unsigned char>(used[c[k]] | 1u << sideOfVertex[c[k]]);
  }
  slots.firstSlot.resize(vertices + 1);
  std::uint32_t* const firstSlot = slots.firstSlot.data();
  std::size_t count = 0;
  for (std::size_t v = 0; v < vertices; ++v)
  {
    firstSlot[v] = static_cast<std::uint32_t>(count);
    count += kBitCounts.of[used[v]];
  }
  firstSlot[vertices] = static_cast<std::uint32_t>(count);
  // Every slot is selected by some corner, and takes its position and normal from its first one.
  // Corner by corner, the slot's vertex and its earliest corner so far are stored whatever they were
  // (no branch on whether the slot is new, which no processor could predict); then slot by slot,
  // its position and normal.
  slots.cornerSlot.resize(p.cornerCount);
  slots.slotVertex.resize(count);
  slots.firstCorner.assign(count, kNone);
  std::uint32_t* const cornerSlot = slots.cornerSlot.data();
  std::uint32_t* const slotVertex = slots.slotVertex.data();
  std::uint32_t* const firstCorner = slots.firstCorner.data();
  for (std::size_t t = 0; t < triangles; ++t)
  {
    const bool faceValid = allValid || valid[t];
    for (std::size_t k = 3 * t; k < 3 * t + 3; ++k)
    {
      const std::uint32_t v = corners[k];
      const unsigned side = faceValid ? sideOfFace[t] : sideOfVertex[v];
      const std::uint32_t slot = firstSlot[v] + kBitCounts.of[used[v] & ((1u << side) - 1)];
      cornerSlot[k] = slot;
      slotVertex[slot] = v;
      const std::uint32_t first = firstCorner[slot];
      firstCorner[slot] = first == kNone ? static_cast<std::uint32_t>(k) : first;
    }
  }
  slots.positions.resize(3 * count);
  slots.normals.resize(3 * count);
  float* const positions = slots.positions.data();
  float* const normals = slots.normals.data();
  const float* const worldPositions = p.worldPositions;
  for (std::size_t slot = 0; slot < count; ++slot)
  {
    const std::uint32_t v = slotVertex[slot];
    std::memcpy(positions + 3 * slot, worldPositions + 3 * std::size_t(v), 3 * sizeof(float));
    std::memcpy(normals + 3 * slot, CornerNormal(p, MappingPath::FaceSides, firstCorner[slot] / 3, v),
                3 * sizeof(float));
  }
  slots.numbered = false;
}

// Maps every slot (its raw pair when `raw`) into st (3 floats per slot).
void MapSlots(const XelRmaMappingOperator& mapping, const SideSlots& slots, std::size_t threads, bool raw, float* st)
{
  const std::size_t count = slots.Count();
  constexpr std::size_t kMost = std::size_t(1) << 28;
  for (std::size_t first = 0; first < count; first += kMost)
    MapCall(mapping, &slots.positions[3 * first], std::min(kMost, count - first), &slots.normals[3 * first], nullptr,
            st + 3 * first, threads, raw);
}

// Runs work(first, end) over [0, count) in chunks of `size` on `threads` threads (FanOut).
template <typename Work>
void InChunks(std::size_t count, std::size_t size, std::size_t threads, const Work& work)
{
  FanOut((count + size - 1) / size, threads,
         [&](std::size_t chunk) { work(chunk * size, std::min(count, (chunk + 1) * size)); });
}

// Numbers the output vertices from the slots' pairs (3 floats per slot), corner by corner in
// triangle order: a corner takes its slot's vertex when the slot has one, else an earlier vertex of
// its prepared vertex with the same (s, t) bits (two sides may agree), else a new vertex.
//
// On several threads the numbering is found in passes. The slots of a vertex whose pairs have the same bits
// share one output vertex, made by the corner that first selects any of them: bit equality is an
// equivalence, so every slot of the class finds the vertex of the class's slot of the earliest first
// corner. A corner makes a vertex exactly when it is the first corner of such a slot, and the
// vertices are numbered in corner order: per chunk of corners, a count of the corners that make
// one, then their numbers from the counts before the chunk.
//
// The numbering depends on the pairs only through which slots of a vertex agree: when they agree
// as they did in the last numbering (on a change of the texture alone they nearly always do), the
// triangles and the output vertices are those of the last numbering, and only the pairs are new.
// With `take` (the call's last use of the slots) the numbering moves into the pass; with `release`
// (the slots are dropped after the call) the corners' slots are freed as soon as they are read.
void NumberCorners(const PreparedMesh& p, SideSlots& slots, const std::vector<float>& st, std::size_t threads,
                   bool take, bool release, Pass& pass)
{
  const std::size_t count = slots.Count();
  const float* const pair = st.data();
  const auto same = [pair](std::uint32_t a, std::uint32_t b) {
    return Bits(pair[3 * std::size_t(a)]) == Bits(pair[3 * std::size_t(b)]) &&
           Bits(pair[3 * std::size_t(a) + 1]) == Bits(pair[3 * std::size_t(b) + 1]);
  };
  bool agreeAsBefore = slots.numbered;
  for (std::size_t v = 0; agreeAsBefore && v < p.VertexCount(); ++v)
    for (std::uint32_t b = slots.firstSlot[v] + 1; agreeAsBefore && b < slots.firstSlot[v + 1]; ++b)
      for (std::uint32_t a = slots.firstSlot[v]; agreeAsBefore && a < b; ++a)
        agreeAsBefore = same(a, b) == (slots.output[a] == slots.output[b]);
  constexpr std::size_t kChunk = std::size_t(1) << 16;
  const std::uint32_t* const cornerSlot = slots.cornerSlot.data();
  const std::uint32_t* const firstCorner = slots.firstCorner.data();
  // The slot of the same vertex with the same pair bits and the earliest first corner.
  const auto earliest = [&](std::uint32_t a) {
    const std::uint32_t v = slots.slotVertex[a];
    std::uint32_t found = a;
    for (std::uint32_t b = slots.firstSlot[v]; b < slots.firstSlot[v + 1]; ++b)
      if (firstCorner[b] < firstCorner[found] && same(a, b))
        found = b;
    return found;
  };
  if (!agreeAsBefore && threads <= 1)
  {
    // One thread: corner by corner, as the rule reads.
    slots.numbered = false;
    slots.output.assign(count, kNone);
    slots.triangles.resize(p.cornerCount);
    slots.prepared.resize(count);  // at most one output vertex per slot
    std::uint32_t* const output = slots.output.data();
    std::size_t made = 0;
    for (std::size_t k = 0; k < p.cornerCount; ++k)
    {
      const std::uint32_t slot = cornerSlot[k];
      std::uint32_t vertex = output[slot];
      if (vertex == kNone)
      {
        const std::uint32_t v = slots.slotVertex[slot];
        for (std::uint32_t other = slots.firstSlot[v]; other < slots.firstSlot[v + 1]; ++other)
          if (output[other] != kNone && same(other, slot))
          {
            vertex = output[other];
            break;
          }
        if (vertex == kNone)
        {
          if (made >= kMaxMeshVertices)
            throw MeshInputError(p.input->name, "splitting the vertices gives more than " + Count(kMaxMeshVertices));
          vertex = static_cast<std::uint32_t>(made++);
          slots.prepared[vertex] = v;
        }
        output[slot] = vertex;
      }
      slots.triangles[k] = vertex;
    }
    slots.prepared.resize(made);
    slots.numbered = true;
  }
  else if (!agreeAsBefore)
  {
    slots.numbered = false;
    const std::size_t corners = p.cornerCount;
    slots.output.resize(count);
    slots.triangles.resize(corners);
    std::uint32_t* const output = slots.output.data();
    const auto makes = [&](std::size_t k) {
      const std::uint32_t slot = cornerSlot[k];
      return firstCorner[slot] == k && earliest(slot) == slot;
    };
    const std::size_t chunks = (corners + kChunk - 1) / kChunk;
    std::vector<std::size_t> made(chunks + 1, 0);
    InChunks(corners, kChunk, threads, [&](std::size_t first, std::size_t end) {
      std::size_t n = 0;
      for (std::size_t k = first; k < end; ++k)
        n += makes(k) ? 1 : 0;
      made[first / kChunk + 1] = n;
    });
    for (std::size_t c = 0; c < chunks; ++c)
      made[c + 1] += made[c];
    if (made[chunks] > kMaxMeshVertices)
      throw MeshInputError(p.input->name, "splitting the vertices gives more than " + Count(kMaxMeshVertices));
    slots.prepared.resize(made[chunks]);
    std::uint32_t* const prepared = slots.prepared.data();
    InChunks(corners, kChunk, threads, [&](std::size_t first, std::size_t end) {
      std::size_t vertex = made[first / kChunk];
      for (std::size_t k = first; k < end; ++k)
        if (makes(k))
        {
          output[cornerSlot[k]] = static_cast<std::uint32_t>(vertex);
          prepared[vertex++] = slots.slotVertex[cornerSlot[k]];
        }
    });
    InChunks(count, kChunk, threads, [&](std::size_t first, std::size_t end) {
      for (std::size_t slot = first; slot < end; ++slot)
      {
        const std::uint32_t maker = earliest(static_cast<std::uint32_t>(slot));
        if (maker != slot)
          output[slot] = output[maker];
      }
    });
    std::uint32_t* const triangles = slots.triangles.data();
    InChunks(corners, kChunk, threads, [&](std::size_t first, std::size_t end) {
      for (std::size_t k = first; k < end; ++k)
        triangles[k] = output[cornerSlot[k]];
    });
    slots.numbered = true;
  }
  if (release)
    std::vector<std::uint32_t>().swap(slots.cornerSlot);  // read no more: freed before the pairs are
  if (take)
  {
    pass.prepared = std::move(slots.prepared);
    pass.mesh.triangles = std::move(slots.triangles);
    slots.numbered = false;
  }
  else
  {
    pass.prepared = slots.prepared;
    pass.mesh.triangles = slots.triangles;
  }
  pass.mesh.textureCoords.resize(2 * pass.prepared.size());
  float* const placed = pass.mesh.textureCoords.data();
  // Each output vertex from the slot that made it (the slots that share it have its bits; one
  // thread writes them all).
  InChunks(count, kChunk, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t slot = first; slot < end; ++slot)
      if (threads <= 1 || earliest(static_cast<std::uint32_t>(slot)) == slot)
      {
        const std::size_t vertex = slots.output[slot];
        placed[2 * vertex] = pair[3 * slot];
        placed[2 * vertex + 1] = pair[3 * slot + 1];
      }
  });
  pass.split = pass.prepared.size() - p.VertexCount();
}

// Maps one mesh in `run` with the configured operator, whose placement `placing` holds. A measuring
// run only widens its range: where no seam copy can widen it, the corners' values are measured as
// they come and no mesh is built. `raw` is the mesh's entry of the raw pairs the run keeps or
// places. With `slots` (the sides-face path), the slots are mapped instead of the corners. With
// `seams`, the seam fix is kept in and taken from that memo.
Pass MapOne(const XelRmaMappingOperator& mapping, const XelRmaPreparedCall& placing, const PreparedMesh& p,
            const Run& run, RawResults* raw, SideSlots* slots, const GizmoKey& gizmo, SeamMemo* seams)
{
  const MappingPath path = run.path;
  const std::size_t threads = run.threads;
  Range* const measure = run.range;
  RawResults* const keep = run.pairs == RawPairs::Keep ? raw : nullptr;
  RawResults* const kept = run.pairs == RawPairs::Place ? raw : nullptr;
  Pass pass;
  const std::size_t vertexCount = p.VertexCount();
  const std::size_t triangleCount = p.cornerCount / 3;
  const int type = mapping.GetType();
  const bool seamFix = run.fixSeams && !IsPerFace(path) && HasLongitudeSeam(type);
  Range* const direct = seamFix ? nullptr : measure;
  // The pairs of `count` elements into `st`: the kept raw pairs placed, or the rule's raw pairs
  // kept and placed, or the operator's results. A measuring run without seam fix only measures
  // them, from the raw pairs where it keeps them.
  const auto mapOrPlace = [&](std::size_t count, const auto& mapWith, std::vector<float>& st) {
    if (keep != nullptr)
    {
      keep->st.resize(3 * count);
      mapWith(true, keep->st.data());
    }
    const RawResults* const raw = kept != nullptr ? kept : keep;
    if (raw == nullptr)
    {
      st.resize(3 * count);
      mapWith(false, st.data());
      if (direct != nullptr)
        direct->AddAll(st.data(), count, 3);
    }
    else if (direct != nullptr)
      MeasurePlaced(placing, raw->st.data(), count, *direct);
    else if (run.last && kept != nullptr)
    {
      // The call's last use of the kept pairs: placed where they lie.
      st.swap(kept->st);
      PlaceAll(placing, st.data(), count, st.data());
    }
    else
    {
      st.resize(3 * count);
      PlaceAll(placing, raw->st.data(), count, st.data());
    }
  };
  if (path == MappingPath::Vertex)
  {
    std::vector<float> st;
    mapOrPlace(
      vertexCount,
      [&](bool raw, float* out) {
        MapCall(mapping, p.worldPositions, vertexCount, p.worldNormals, p.uvs, out, threads, raw);
      },
      st);
    if (direct != nullptr)
      return pass;
    pass.mesh.textureCoords.resize(2 * vertexCount);
    pass.prepared.resize(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v)
    {
      pass.mesh.textureCoords[2 * v] = st[3 * v];
      pass.mesh.textureCoords[2 * v + 1] = st[3 * v + 1];
      pass.prepared[v] = static_cast<std::uint32_t>(v);
    }
    pass.mesh.triangles.assign(p.triangles, p.triangles + p.cornerCount);
  }
  else if (slots != nullptr)
  {
    std::vector<float> st;
    mapOrPlace(
      slots->Count(), [&](bool raw, float* out) { MapSlots(mapping, *slots, threads, raw, out); }, st);
    if (run.release && keep != nullptr)
    {
      // The fitted run places the kept pairs: nothing maps the slots again.
      std::vector<float>().swap(slots->positions);
      std::vector<float>().swap(slots->normals);
    }
    if (direct != nullptr)
      return pass;
    // The numbering is the slots' last use in the call's last run.
    NumberCorners(p, *slots, st, threads, run.last, run.last && run.release, pass);
    if (run.last && run.release)
      *slots = SideSlots();
  }
  else if (kept != nullptr && kept->merged)
  {
    // One placed pair per raw vertex, then the raw vertices merged again where they round alike.
    const std::size_t count = kept->prepared.size();
    std::vector<float> st(3 * count);
    PlaceAll(placing, kept->st.data(), count, st.data());
    CornerMerger merger(vertexCount, count, pass);
    std::vector<std::uint32_t> merged(count);
    for (std::size_t r = 0; r < count; ++r)
      merged[r] = merger.Add(kept->prepared[r], st[3 * r], st[3 * r + 1]);
    merger.Finish(p.input->name);
    pass.mesh.triangles.resize(kept->triangles.size());
    for (std::size_t k = 0; k < kept->triangles.size(); ++k)
      pass.mesh.triangles[k] = merged[kept->triangles[k]];
    pass.split = pass.prepared.size() - vertexCount;
  }
  else
  {
    // Measuring on the sides-face path without seam fix: merge on the raw pairs for the fitted run.
    const bool mergeRaw = keep != nullptr && direct != nullptr && path == MappingPath::FaceSides;
    const bool merging = direct == nullptr || mergeRaw;
    CornerMerger merger(vertexCount, merging ? 3 * triangleCount : 0, pass);
    pass.mesh.triangles.resize(merging ? 3 * triangleCount : 0);
    if (keep != nullptr && !mergeRaw)
      keep->st.resize(9 * triangleCount);
    // The types that read the call's normals as a whole take all corners in one call; the others
    // go in chunks, several at once on as many threads, merged in triangle order afterwards.
    const bool wholeCall = ReadsCallNormals(type) && !IsPerFace(path);
    const std::size_t chunk = wholeCall ? std::max<std::size_t>(triangleCount, 1) : kCornerChunk;
    const std::size_t chunks = (triangleCount + chunk - 1) / chunk;
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, chunks));
    std::vector<CornerChunk> buffers(workers);
    for (std::size_t group = 0; group < triangleCount; group += chunk * workers)
    {
      const std::size_t inGroup = std::min(workers, (triangleCount - group + chunk - 1) / chunk);
      FanOut(inGroup, workers, [&](std::size_t w) {
        CornerChunk& b = buffers[w];
        b.first = group + w * chunk;
        b.count = std::min(chunk, triangleCount - b.first);
        const std::size_t corners = 3 * b.count;
        if (kept != nullptr)
          b.st.assign(kept->st.begin() + 9 * b.first, kept->st.begin() + 9 * (b.first + b.count));
        else
          MapCorners(mapping, p, path, keep != nullptr, b);
        if (keep != nullptr && !mergeRaw)
          std::copy(b.st.begin(), b.st.begin() + 3 * corners, keep->st.begin() + 9 * b.first);
        if ((kept != nullptr || keep != nullptr) && !mergeRaw)
          placing.Place(b.st.data(), static_cast<int>(corners), b.st.data());
      });
      for (std::size_t w = 0; w < workers && group + w * chunk < triangleCount; ++w)
      {
        CornerChunk& b = buffers[w];
        const std::size_t corners = 3 * b.count;
        const std::uint32_t* const vertices = p.triangles + 3 * b.first;
        std::uint32_t* const numbered = pass.mesh.triangles.data() + 3 * b.first;
        if (mergeRaw)
        {
          // Merged on the raw pairs, then placed for the range.
          for (std::size_t k = 0; k < corners; ++k)
            numbered[k] = merger.Add(vertices[k], b.st[3 * k], b.st[3 * k + 1]);
          placing.Place(b.st.data(), static_cast<int>(corners), b.st.data());
        }
        if (direct != nullptr)
        {
          for (std::size_t k = 0; k < corners; ++k)
            direct->Add(b.st[3 * k], b.st[3 * k + 1]);
          continue;
        }
        if (IsFlat(path))
          for (std::size_t k = 0; k < corners; ++k)
            numbered[k] = merger.NewVertex(vertices[k], b.st[3 * k], b.st[3 * k + 1]);
        else
          for (std::size_t k = 0; k < corners; ++k)
            numbered[k] = merger.Add(vertices[k], b.st[3 * k], b.st[3 * k + 1]);
      }
    }
    merger.Finish(p.input->name);
    if (mergeRaw)
    {
      keep->merged = true;
      keep->prepared = std::move(pass.prepared);
      keep->triangles = std::move(pass.mesh.triangles);
      const std::vector<float>& pairs = pass.mesh.textureCoords;
      keep->st.resize(3 * keep->prepared.size());
      for (std::size_t r = 0; r < keep->prepared.size(); ++r)
      {
        keep->st[3 * r] = pairs[2 * r];
        keep->st[3 * r + 1] = pairs[2 * r + 1];
        keep->st[3 * r + 2] = 0.0f;
      }
      return Pass();
    }
    if (direct != nullptr)
      return pass;
    pass.split = pass.prepared.size() - vertexCount;
  }

  if (seamFix)
  {
    FixSeams(mapping, placing, p, path, gizmo, seams, pass);
    if (p.poles != nullptr)
      FixPoles(placing, p, pass);
  }
  if (measure != nullptr)
    for (std::size_t k = 0; k + 1 < pass.mesh.textureCoords.size(); k += 2)
      measure->Add(pass.mesh.textureCoords[k], pass.mesh.textureCoords[k + 1]);
  return pass;
}

}  // namespace

std::vector<Pass> MapAll(const Run& run, const std::vector<PreparedMesh*>& prepared, OperatorHolder& holder,
                         const std::vector<unsigned>& generations, std::vector<SlotMemo>* slots,
                         std::vector<SeamMemo>* seams, std::vector<RawResults>* raw)
{
  run.parameters->Configure(*holder.mapping);
  const XelRmaPreparedCall placing(*holder.mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
  std::vector<Pass> passes;
  passes.reserve(prepared.size());
  for (std::size_t m = 0; m < prepared.size(); ++m)
  {
    PreparedMesh& p = *prepared[m];
    const GizmoKey key(int(run.parameters->type), run.parameters->placement, generations[m], run.islands);
    SideSlots* meshSlots = nullptr;
    if (slots != nullptr && run.path == MappingPath::FaceSides)
    {
      meshSlots = &(*slots)[m].For(key, [&](SideSlots& built) { BuildSlots(*holder.mapping, p, run.threads, built); });
      // Built the slots, the path reads the face normals no more, unless for the seam.
      if (run.release && !(run.fixSeams && HasLongitudeSeam(holder.mapping->GetType())))
      {
        std::vector<float>().swap(p.faceNormals);
        std::vector<unsigned char>().swap(p.faceValid);
      }
    }
    passes.push_back(MapOne(*holder.mapping, placing, p, run, run.pairs != RawPairs::Map ? &(*raw)[m] : nullptr,
                            meshSlots, key, seams != nullptr ? &(*seams)[m] : nullptr));
    if (run.range != nullptr)
      passes.back() = Pass();  // the range is all that is kept
  }
  return passes;
}
}  // namespace xelrma::meshmap
