// What a MeshMapper keeps across calls, each cache a memo keyed by the bits it depends on: per
// mesh its preparation (for the settings that shape it), its sides-face slots and its seam fix;
// the fit's last measuring run, and the key of the last call's. Private to the mesh library.
#pragma once

#include <cmath>
#include <vector>

#include "XelRmaMeshSteps.h"

namespace xelrma
{
namespace meshmap
{
// What a mesh's preparation depends on beyond its arrays: whether smooth normals replace the
// input's, and whether the uv type reads the UV channel.
struct PreparationKey
{
  bool smoothNormals = false, readsUVs = false;
  bool operator==(const PreparationKey& other) const
  {
    return smoothNormals == other.smoothNormals && readsUVs == other.readsUVs;
  }
};

// A mesh's preparation, with what follows from it alone once a call needs it: the face normals
// (world, and local for flat) and the box of the world positions (for the fit).
struct Preparation
{
  PreparedMesh prepared;
  unsigned generation = 0;  // counts the mesh's preparations
  bool faceNormals = false, writtenFaceNormals = false;
  bool boxKnown = false;
  double low[3] = {}, high[3] = {};
  // The world positions projected about a gizmo (wrap-s angle), for the type and placement.
  Memo<GizmoKey, std::vector<float>> projected;
  // The face normals with the speckles joined (JoinSpeckles), for the type, placement and
  // min-island; `joined` says whether any triangle moved.
  struct Joined
  {
    std::vector<float> normals;
    std::vector<unsigned char> sides, vertexSides;
    bool joined = false;
  };
  Memo<GizmoKey, Joined> islands;
  // The box as a sweep over the vertices in order finds it, the first of equal extremes kept.
  void KnowBox()
  {
    float lowest[3], highest[3];
    SweepExtremes<3>(
      prepared.worldPositions, prepared.VertexCount(), 3, [](const float*) { return true; }, lowest, highest);
    for (int c = 0; c < 3; ++c)
      low[c] = double(lowest[c]), high[c] = double(highest[c]);
    boxKnown = true;
  }
};

// Whether two sets of operator parameters are the same, bit for bit.
bool SameParameters(const MeshMapParameters& a, const MeshMapParameters& b);

// A run of the operator: its parameters bit for bit, its path, and the preparations it maps.
struct RunKey
{
  MeshMapParameters parameters;
  MappingPath path = MappingPath::Vertex;
  std::vector<unsigned> generations;
  int islands = 0;
  bool operator==(const RunKey& other) const
  {
    return SameParameters(parameters, other.parameters) && path == other.path && generations == other.generations &&
           islands == other.islands;
  }
};

// The fit's measuring run: the run, whether it fixes seams, and whether it keeps its raw pairs.
struct MeasuringKey
{
  RunKey run;
  bool fixSeams = false, keepsRaw = false;
  bool operator==(const MeasuringKey& other) const
  {
    return run == other.run && fixSeams == other.fixSeams && keepsRaw == other.keepsRaw;
  }
};

// What the measuring run found: the range, and the raw pairs it kept for the fitted run.
struct Measured
{
  double range[4] = {};
  std::vector<RawResults> raw;
};
}  // namespace meshmap

struct MeshMapper::State
{
  std::vector<MeshInput> meshes;
  std::vector<meshmap::Memo<meshmap::PreparationKey, meshmap::Preparation>> preparations;
  std::vector<meshmap::SlotMemo> slots;
  std::vector<meshmap::SeamMemo> seams;
  // The last call's measuring run, whether it ran or not: two calls in a row with the same one
  // are a texture being tuned.
  meshmap::Memo<meshmap::RunKey, bool> lastMeasuring;
  meshmap::Memo<meshmap::MeasuringKey, meshmap::Measured> measured;
  meshmap::SpeckleBuffers speckles;  // JoinSpeckles' working arrays
  bool bySlots = true;               // false for the corner-by-corner reference
  bool oneShot = false;              // MapMeshes: every memo is forgotten after the call
  bool releases = false;             // MapMeshes on meshes too large to keep the state: it is dropped after the call
  std::size_t calls = 0;             // the calls of Map so far

  // Made ready for other meshes: every memo forgotten, its buffers kept for reuse.
  void Recycle(std::vector<MeshInput> inputs);
  // An estimate of the memory the buffers hold: a state kept for the next call holds no more than
  // a bound.
  std::size_t Corners() const;
};

namespace meshmap
{
// Mesh m prepared for `settings`: the kept preparation when it was made for the same shaping
// settings, else a new one; with the face normals the settings' path needs.
Preparation& PreparedFor(MeshMapper::State& state, std::size_t m, const MeshMapSettings& settings);
}  // namespace meshmap
}  // namespace xelrma
