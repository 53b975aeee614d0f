// The mapper's caches (XelRmaMeshCaches.h), MapMeshes as a one-shot mapper, and the
// corner-by-corner reference of the tests.

#include "XelRmaMeshCaches.h"

#include <algorithm>
#include <cstring>

#include "XelRmaMappingTypes.h"
#include "XelRmaMeshReference.h"

namespace xelrma
{
namespace meshmap
{
namespace
{
template <typename T>
bool SameBitsOf(const T& a, const T& b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}
}  // namespace

bool SameParameters(const MeshMapParameters& a, const MeshMapParameters& b)
{
  return a.type == b.type && SameBitsOf(a.placement, b.placement) && a.flipS == b.flipS && a.flipT == b.flipT &&
         SameBitsOf(a.scaleS, b.scaleS) && SameBitsOf(a.scaleT, b.scaleT) &&
         SameBitsOf(a.translationS, b.translationS) && SameBitsOf(a.translationT, b.translationT) &&
         SameBitsOf(a.rotation, b.rotation) && SameBitsOf(a.size, b.size) && a.adaptiveCoeff == b.adaptiveCoeff &&
         a.useNormal == b.useNormal && a.perFace == b.perFace && a.wrapS == b.wrapS;
}

Preparation& PreparedFor(MeshMapper::State& state, std::size_t m, const MeshMapSettings& settings)
{
  const MeshInput& mesh = state.meshes[m];
  const PreparationKey key{settings.smoothNormals, !settings.perFace && ReadsUVs(settings.type) && mesh.uvs != nullptr};
  Preparation* c = state.preparations[m].Find(key);
  if (c == nullptr)
    c = &state.preparations[m].Remake(key, [&](Preparation& made) {
      // The face normals' buffers of the last preparation serve again (they are rewritten whole).
      PreparedMesh fresh = Prepare(mesh, settings);
      fresh.faceNormals.swap(made.prepared.faceNormals);
      fresh.faceValid.swap(made.prepared.faceValid);
      fresh.writtenFaceNormals.swap(made.prepared.writtenFaceNormals);
      made.prepared = std::move(fresh);
      made.faceNormals = made.writtenFaceNormals = made.boxKnown = false;
      made.projected.Forget();
      made.islands.Forget();
      ++made.generation;
    });
  else if (settings.flat && mesh.triangleCount > kMaxMeshVertices / 3)
    Prepare(mesh, settings);  // throws the flat path's message: the only check on more than the key
  const MappingPath path = PathOf(settings);
  if (!c->faceNormals && (path == MappingPath::FaceSides || IsFlat(path)))
  {
    ComputeFaceNormals(c->prepared, static_cast<std::size_t>(ThreadsForCall(settings.threads, 3 * mesh.triangleCount)));
    c->faceNormals = true;
  }
  if (!c->writtenFaceNormals && IsFlat(path))
  {
    ComputeWrittenFaceNormals(c->prepared);
    c->writtenFaceNormals = true;
  }
  return *c;
}
}  // namespace meshmap

void MeshMapper::State::Recycle(std::vector<MeshInput> inputs)
{
  meshes = std::move(inputs);
  for (auto& memo : preparations)
    memo.Forget();
  for (meshmap::SlotMemo& memo : slots)
    memo.Forget();
  for (meshmap::SeamMemo& memo : seams)
    memo.Forget();
  lastMeasuring.Forget();
  measured.Forget();
  preparations.resize(meshes.size());
  slots.resize(meshes.size());
  seams.resize(meshes.size());
  bySlots = true;
  oneShot = releases = false;
  calls = 0;
}

std::size_t MeshMapper::State::Corners() const
{
  std::size_t corners = 0;
  for (const MeshInput& mesh : meshes)
    corners += 3 * mesh.triangleCount + mesh.vertexCount;
  return corners;
}

MeshMapper::MeshMapper(std::vector<MeshInput> meshes) : _State(std::make_unique<State>())
{
  _State->Recycle(std::move(meshes));
}
MeshMapper::~MeshMapper() = default;
MeshMapper::MeshMapper(MeshMapper&&) noexcept = default;
MeshMapper& MeshMapper::operator=(MeshMapper&&) noexcept = default;

MeshMapResult MapMeshes(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings)
{
  // A one-shot mapper on a state kept by this thread from its last call, when that was of a size
  // worth keeping: its buffers are reused, so that a fresh call does not fault in fresh pages for
  // every array of its own (the results are the caller's, fresh on every call). The memos are
  // forgotten first: a kept value is never taken for other meshes.
  constexpr std::size_t kKeptCorners = std::size_t(1) << 21;
  static thread_local std::unique_ptr<MeshMapper::State> spare;
  MeshMapper mapper({});
  if (spare != nullptr)
    mapper._State = std::move(spare);
  mapper._State->Recycle(meshes);
  mapper._State->oneShot = true;
  mapper._State->releases = mapper._State->Corners() > kKeptCorners;
  MeshMapResult result = mapper.Map(settings);
  if (mapper._State->Corners() <= kKeptCorners)
    spare = std::move(mapper._State);
  return result;
}

MeshMapResult MapMeshesCornerByCorner(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings)
{
  MeshMapper mapper(meshes);
  mapper._State->bySlots = false;
  return mapper.Map(settings);
}
}  // namespace xelrma
