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
         a.useNormal == b.useNormal && a.perFace == b.perFace;
}

Preparation& PreparedFor(MeshMapper::State& state, std::size_t m, const MeshMapSettings& settings)
{
  const MeshInput& mesh = state.meshes[m];
  const PreparationKey key{settings.smoothNormals, !settings.perFace && ReadsUVs(settings.type) && mesh.uvs != nullptr};
  Preparation* c = state.preparations[m].Find(key);
  if (c == nullptr)
    c = &state.preparations[m].Remake(key, [&](Preparation& made) {
      made.prepared = Prepare(mesh, settings);
      made.faceNormals = made.writtenFaceNormals = made.boxKnown = false;
      ++made.generation;
    });
  else if (settings.flat && mesh.triangleCount > kMaxMeshVertices / 3)
    Prepare(mesh, settings);  // throws the flat path's message: the only check on more than the key
  const MappingPath path = PathOf(settings);
  if (!c->faceNormals && (path == MappingPath::FaceSides || IsFlat(path)))
  {
    ComputeFaceNormals(c->prepared);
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

MeshMapper::MeshMapper(std::vector<MeshInput> meshes) : _State(std::make_unique<State>())
{
  _State->meshes = std::move(meshes);
  _State->preparations.resize(_State->meshes.size());
  _State->slots.resize(_State->meshes.size());
  _State->seams.resize(_State->meshes.size());
}
MeshMapper::~MeshMapper() = default;
MeshMapper::MeshMapper(MeshMapper&&) noexcept = default;
MeshMapper& MeshMapper::operator=(MeshMapper&&) noexcept = default;

MeshMapResult MapMeshes(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings)
{
  return MeshMapper(meshes).Map(settings);
}

MeshMapResult MapMeshesCornerByCorner(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings)
{
  MeshMapper mapper(meshes);
  mapper._State->bySlots = false;
  return mapper.Map(settings);
}
}  // namespace xelrma
