// Mapping a scene's meshes: the placements gathered, one MapMeshes call over all of them (so that
// the fit measures the whole of what is mapped), and the results written back as meshes.

#include "XelRmaSceneMapping.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "XelRmaSceneImport.h"
#include "XelRmaWorldPlacement.h"

namespace xelrma
{
namespace
{
// One node's placement of a chosen mesh: node.meshes[slot] == mesh.
struct Placement
{
  // The three indices stay valid through MapScene because nodes are never added or reordered and
  // new meshes are only appended to scene.meshes.
  std::uint32_t node;
  std::uint32_t slot;
  std::uint32_t mesh;
};

// Builds a vertex array by picking one tuple of `components` values for each entry of `source`,
// which may repeat or skip vertices. With components 2 and source {4, 0}, the result holds
// values[8], values[9], values[0], values[1]. The tuples are copied with memcpy, so T must be
// trivially copyable, and every entry of `source` must be a valid vertex of `values`.
template <typename T>
std::vector<T> Gather(const std::vector<T>& values, int components, const std::vector<std::uint32_t>& source)
{
  std::vector<T> out(source.size() * static_cast<std::size_t>(components));
  for (std::size_t v = 0; v < source.size(); ++v)
    std::memcpy(&out[components * v], &values[components * static_cast<std::size_t>(source[v])],
                sizeof(T) * components);
  return out;
}

// True for a triangle soup, where each vertex is the corner of exactly one triangle: two triangles
// with six vertices qualify, two that share an edge over four vertices do not.
bool SharesNoVertex(const SceneMesh& mesh)
{
  // With equal counts, finding no repeated index below also proves that no vertex is left
  // unreferenced.
  if (mesh.triangles.size() != mesh.VertexCount())
    return false;
  std::vector<char> used(mesh.VertexCount(), 0);
  for (const std::uint32_t v : mesh.triangles)
    if (used[v]++)
      return false;
  return true;
}

// Whether every vertex merged by `weld` holds the same bytes in every stream as the vertex that
// represents it: the weld compares the float arrays only, and a file's own data must not be lost.
bool StreamsAgree(const SceneMesh& mesh, const WeldResult& weld)
{
  for (const SceneVertexStream& stream : mesh.streams)
    for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
    {
      // remap leads from an old vertex to its welded one, and representative from there back to
      // the old vertex that stands for it. If vertex 3 merges into welded vertex 0, whose
      // representative is old vertex 0, the stream bytes of 3 are compared with those of 0.
      const std::size_t r = weld.representative[weld.remap[v]];
      if (std::memcmp(&stream.bytes[v * stream.stride], &stream.bytes[r * stream.stride], stream.stride) != 0)
        return false;
    }
  return true;
}
}  // namespace

// Welds only meshes in which no vertex is shared yet, so indexing that a file already has is left
// as it was. An empty `names` selects all meshes; a name that matches none is ignored here,
// whereas MapScene throws for it. Returns how many meshes were welded.
std::size_t WeldUnsharedMeshes(Scene& scene, const std::vector<std::string>& names)
{
  std::size_t welded = 0;
  for (SceneMesh& mesh : scene.meshes)
  {
    const bool named = names.empty() || std::find(names.begin(), names.end(), mesh.name) != names.end();
    if (!named || mesh.triangles.empty() || !SharesNoVertex(mesh))
      continue;
    // Normals, UV channels and colour sets go in beside the positions, so that corners differing
    // in one of them, as at a hard edge or a UV seam, can stay apart.
    std::vector<WeldedArray> attributes = {{&mesh.normals, 3}};
    for (auto& channel : mesh.uvChannels)
      attributes.push_back({&channel, 2});
    for (auto& set : mesh.colorSets)
      attributes.push_back({&set, 4});
    WeldResult weld;
    // Accepts or declines the weld for the mesh as a whole: one merged pair with differing stream
    // bytes is enough to leave the entire mesh unwelded, as is a weld that merges nothing.
    const auto merges = [&mesh](const WeldResult& w) {
      return w.VertexCount() != mesh.VertexCount() && StreamsAgree(mesh, w);
    };
    if (!WeldMeshArrays(mesh.positions, attributes, mesh.triangles, merges, &weld))
      continue;
    // The streams are not among the welded attributes, so they are brought to the new vertex count
    // here, each welded vertex taking the bytes of its representative.
    mesh.streams = FollowStreams(mesh, weld.representative);
    mesh.changed = true;
    ++welded;
  }
  return welded;
}

// Works in stages: choose meshes, list their placements, map each group, join the results, build
// the new meshes, then store them. The scene is modified only in the last loop, so an exception
// from the checks, the group callback or MapMeshes leaves it as it was.
SceneMapReport MapScene(Scene& scene, const MeshMapSettings& settings, const SceneMapOptions& options)
{
  InjectedAllocationFault("mapping");
  std::vector<char> chosen(scene.meshes.size(), options.meshNames.empty() ? 1 : 0);
  for (const std::string& name : options.meshNames)
  {
    bool found = false;
    // The search does not stop at the first match, because several meshes may bear the same name
    // and all of them are chosen.
    for (std::size_t m = 0; m < scene.meshes.size(); ++m)
      if (scene.meshes[m].name == name)
        chosen[m] = 1, found = true;
    if (!found)
    {
      std::string names;
      for (const SceneMesh& mesh : scene.meshes)
        if (names.find("'" + mesh.name + "'") == std::string::npos && names.size() < 400)
          names += (names.empty() ? "'" : ", '") + mesh.name + "'";
      throw SceneError(SceneError::Usage, "--mesh",
                       "no mesh is named '" + name + "' (the meshes: " + (names.empty() ? "none named" : names) + ")");
    }
  }

  // Listed by node and then by slot, with a mesh repeated for each node that places it. This order
  // is kept by the inputs, the joined result and the report's arrays, which are all indexed alike.
  std::vector<Placement> placements;
  for (std::uint32_t n = 0; n < scene.nodes.size(); ++n)
    for (std::uint32_t k = 0; k < scene.nodes[n].meshes.size(); ++k)
      if (chosen[scene.nodes[n].meshes[k]])
        placements.push_back({n, k, scene.nodes[n].meshes[k]});
  if (options.localSpace)
  {
    // One placement per mesh, its first; the identity world matrix is set below.
    std::vector<char> seen(scene.meshes.size(), 0);
    placements.erase(std::remove_if(placements.begin(), placements.end(),
                                    [&](const Placement& p) { return seen[p.mesh]++ != 0; }),
                     placements.end());
  }
  if (placements.empty())
    throw SceneError(SceneError::Usage, "--mesh", "no node places the meshes chosen");
  // A channel equal to the count is allowed and appends one: with two channels, 0 and 1 replace an
  // existing channel, 2 adds a third, and 3 is refused.
  for (const Placement& p : placements)
  {
    const SceneMesh& mesh = scene.meshes[p.mesh];
    if (options.uvChannel > mesh.uvChannels.size())
      throw SceneError(SceneError::Usage, "--uv-channel",
                       std::to_string(options.uvChannel) + " is beyond the " + std::to_string(mesh.uvChannels.size()) +
                         " UV channels of mesh '" + mesh.name + "' (a channel number up to the count, which adds one)");
  }

  SceneMapReport report;
  const auto world = scene.WorldMatrices();
  std::vector<MeshInput> inputs(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i)
  {
    const SceneMesh& mesh = scene.meshes[placements[i].mesh];
    MeshInput& input = inputs[i];
    input.name = mesh.name.empty() ? "mesh " + std::to_string(placements[i].mesh) : mesh.name;
    // The inputs borrow the scene's arrays rather than copying them, so scene.meshes must not
    // change until the last MapMeshes call has returned.
    input.positions = mesh.positions.data();
    input.vertexCount = mesh.VertexCount();
    input.normals = mesh.normals.empty() ? nullptr : mesh.normals.data();
    const std::size_t source = static_cast<std::size_t>(std::max(settings.uvSource, 0));
    input.uvs = source < mesh.uvChannels.size() ? mesh.uvChannels[source].data() : nullptr;
    input.triangles = mesh.triangles.data();
    input.triangleCount = mesh.TriangleCount();
    if (!options.localSpace)
      std::copy(world[placements[i].node].begin(), world[placements[i].node].end(), input.world);
  }
  // The groups, in the order of their first placement; one without options.group.
  std::vector<std::uint32_t> groupOf(placements.size(), 0);
  if (options.group)
    for (std::size_t i = 0; i < placements.size(); ++i)
    {
      // The world matrix the placement is mapped with (the identity in local space).
      std::array<double, 16> placed;
      std::copy(inputs[i].world, inputs[i].world + 16, placed.begin());
      // Placements whose keys are equal share a group, and the settings returned with the first of
      // them apply to the whole group.
      SceneMeshGroup group = options.group(placements[i].mesh, placed);
      std::size_t g = 0;
      while (g < report.groups.size() && report.groups[g].key != group.key)
        ++g;
      if (g == report.groups.size())
        report.groups.push_back({std::move(group.key), group.settings, {}, 0.0});
      groupOf[i] = static_cast<std::uint32_t>(g);
    }
  else
    report.groups.push_back({"", settings, {}, 0.0});

  // Each group gets its own MapMeshes call, so a fit measures that group's members together and
  // not those of other groups.
  for (std::size_t g = 0; g < report.groups.size(); ++g)
  {
    SceneMapGroup& group = report.groups[g];
    const MeshMapSettings& groupSettings = group.settings;
    std::vector<MeshInput> members;
    std::uint64_t memberWithoutSource = 0;
    for (std::size_t i = 0; i < placements.size(); ++i)
      if (groupOf[i] == g)
      {
        members.push_back(inputs[i]);
        const SceneMesh& mesh = scene.meshes[placements[i].mesh];
        const std::size_t source = static_cast<std::size_t>(std::max(groupSettings.uvSource, 0));
        // Chosen again from the group's settings, since their uvSource may differ from the one in
        // `settings` used when the inputs were filled.
        members.back().uvs = source < mesh.uvChannels.size() ? mesh.uvChannels[source].data() : nullptr;
        memberWithoutSource += members.back().uvs == nullptr ? 1 : 0;
      }
    if (groupSettings.type == ExplicitUVMapping && !groupSettings.perFace && memberWithoutSource > 0)
      report.warnings.push_back(std::to_string(memberWithoutSource) + " mapped meshes have no UV channel " +
                                std::to_string(groupSettings.uvSource) +
                                ": the uv type places their vertices at (0, 0)");
    const auto start = std::chrono::steady_clock::now();
    group.result = MapMeshes(members, groupSettings);
    group.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // The groups' meshes back in the placements' order, and the joined result.
  report.result.meshes.resize(placements.size());
  {
    // Members were collected in placement order, so a counter per group is enough to undo the
    // grouping. With groupOf {0, 1, 0}, placements 0 and 2 take meshes 0 and 1 of group 0, and
    // placement 1 takes mesh 0 of group 1.
    std::vector<std::size_t> next(report.groups.size(), 0);
    for (std::size_t i = 0; i < placements.size(); ++i)
      report.result.meshes[i] = std::move(report.groups[groupOf[i]].result.meshes[next[groupOf[i]]++]);
    bool ranged = false;
    for (std::size_t g = 0; g < report.groups.size(); ++g)
    {
      SceneMapGroup& group = report.groups[g];
      // The meshes have been moved into the joined result; the group keeps its parameters, counts
      // and ranges.
      group.result.meshes.clear();
      const MeshMapResult& part = group.result;
      if (g == 0)
      {
        report.result.parameters = part.parameters;
        report.result.marksVertices = part.marksVertices;
        report.result.marker[0] = part.marker[0], report.result.marker[1] = part.marker[1];
      }
      report.result.verticesAddedBySplit += part.verticesAddedBySplit;
      report.result.verticesAddedBySeamFix += part.verticesAddedBySeamFix;
      bool mapsTriangles = false;
      // A group without triangles is left out of the joined range, so its bounds cannot widen it.
      for (std::size_t i = 0; i < placements.size(); ++i)
        mapsTriangles = mapsTriangles || (groupOf[i] == g && inputs[i].triangleCount > 0);
      if (!mapsTriangles)
        continue;
      MeshMapResult& all = report.result;
      // The first contributing group sets the range and later ones extend it: s ranges of 0 to 2
      // and 1 to 5 join to 0 to 5.
      all.sMin = ranged ? std::min(all.sMin, part.sMin) : part.sMin;
      all.sMax = ranged ? std::max(all.sMax, part.sMax) : part.sMax;
      all.tMin = ranged ? std::min(all.tMin, part.tMin) : part.tMin;
      all.tMax = ranged ? std::max(all.tMax, part.tMax) : part.tMax;
      ranged = true;
    }
  }

  // The mapped form of each placement, built before any mesh is replaced: a mesh placed twice is
  // the source of both.
  std::vector<SceneMesh> built(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i)
  {
    const SceneMesh& source = scene.meshes[placements[i].mesh];
    MappedMesh& mapped = report.result.meshes[i];
    SceneMesh& out = built[i];
    out.name = source.name;
    out.material = source.material;
    // sourceVertex names the original vertex behind each mapped one, so a vertex split by the
    // mapping appears several times and its position, other UVs, colours and streams are
    // duplicated with it.
    out.positions = Gather(source.positions, 3, mapped.sourceVertex);
    out.normals = std::move(mapped.normals);
    // The channel being written gets an empty placeholder, which keeps the numbers of the channels
    // after it; the new coordinates are moved in below.
    for (std::size_t k = 0; k < source.uvChannels.size(); ++k)
      out.uvChannels.push_back(k == options.uvChannel ? std::vector<float>()
                                                      : Gather(source.uvChannels[k], 2, mapped.sourceVertex));
    if (options.uvChannel == source.uvChannels.size())
      out.uvChannels.emplace_back();
    out.uvChannels[options.uvChannel] = std::move(mapped.textureCoords);
    for (const auto& set : source.colorSets)
      out.colorSets.push_back(Gather(set, 4, mapped.sourceVertex));
    out.triangles = std::move(mapped.triangles);
    out.streams = FollowStreams(source, mapped.sourceVertex);
    out.origin = source.origin;
    out.changed = true;
    // Swapping with an empty vector releases the memory, which clear() would not do.
    if (!options.keepSourceVertices)
      std::vector<std::uint32_t>().swap(mapped.sourceVertex);
  }

  // The first placement of a mesh takes its place; each further one becomes a new mesh.
  std::vector<char> placed(scene.meshes.size(), 0);
  std::uint64_t shared = 0;
  for (std::size_t i = 0; i < placements.size(); ++i)
  {
    const Placement& p = placements[i];
    std::uint32_t target = p.mesh;
    if (placed[p.mesh])
    {
      // `placed` is 0 before a mesh is stored, 1 after its first placement and 2 once it has been
      // copied, so `shared` counts each mesh once. A mesh placed three times adds 1 to `shared`
      // and 2 to `copies`.
      shared += placed[p.mesh] == 1 ? 1 : 0;
      placed[p.mesh] = 2;
      target = static_cast<std::uint32_t>(scene.meshes.size());
      scene.meshes.push_back(std::move(built[i]));
      // Only this node's slot is redirected to the copy; the node of the first placement keeps the
      // original index.
      scene.nodes[p.node].meshes[p.slot] = target;
      ++report.copies;
    }
    else
    {
      placed[p.mesh] = 1;
      scene.meshes[p.mesh] = std::move(built[i]);
    }
    report.mappedMeshes.push_back(target);
    report.mappedNodes.push_back(p.node);
    report.groupOf.push_back(groupOf[i]);
  }
  if (report.copies > 0)
    report.warnings.push_back(std::to_string(shared) +
                              " meshes placed by several nodes were copied once per further "
                              "placement, so that each keeps its own coordinates: " +
                              std::to_string(report.copies) + " copies added");
  return report;
}

// Expects the scene as MapScene left it, since the report's mesh and node indices refer to that
// state. The node's world matrix is applied even when the mapping was done in local space. A mesh
// without normals yields an empty normal array.
std::vector<WorldMesh> MappedWorldMeshes(const Scene& scene, const SceneMapReport& report)
{
  const auto world = scene.WorldMatrices();
  std::vector<WorldMesh> out(report.mappedMeshes.size());
  for (std::size_t i = 0; i < report.mappedMeshes.size(); ++i)
  {
    const SceneMesh& mesh = scene.meshes[report.mappedMeshes[i]];
    const WorldPlacement place(world[report.mappedNodes[i]]);
    out[i].positions.resize(mesh.positions.size());
    out[i].normals.resize(mesh.normals.size());
    for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
    {
      place.Position(&mesh.positions[3 * v], &out[i].positions[3 * v]);
      if (!mesh.normals.empty())
        place.Normal(&mesh.normals[3 * v], &out[i].normals[3 * v]);
    }
  }
  return out;
}
}  // namespace xelrma
