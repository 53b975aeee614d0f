// Mapping the meshes of a scene: each placement of a chosen mesh mapped in world space with one
// call of the mesh library, the coordinates written into a UV channel of the mesh (copied per
// placement where a mesh has several), every other attribute kept.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "XelRmaMesh.h"
#include "XelRmaScene.h"

namespace xelrma
{
// The settings one placement of a mesh is mapped with, and the group it is mapped in: the
// placements of one group (equal keys) are one mesh-library call, with one fit over all of them.
struct SceneMeshGroup
{
  std::string key;
  MeshMapSettings settings;
};

struct SceneMapOptions
{
  std::vector<std::string> meshNames;  // the meshes to map, by name; empty: every mesh
  std::uint32_t uvChannel = 0;         // the channel that receives (s, t); a mesh's channel count adds one
  // Each chosen mesh mapped once in its own frame (identity world matrix), however many nodes
  // place it, rather than each placement in world space.
  bool localSpace = false;
  // The group of the placement of scene mesh `mesh` by a node of world matrix `world` (row-major).
  // Empty: every placement in one group with MapScene's `settings`.
  std::function<SceneMeshGroup(std::uint32_t mesh, const std::array<double, 16>& world)> group;
  // The result's sourceVertex arrays kept (for the seams of a preview, FindSharedEdges) rather than
  // freed once the mapped meshes are built.
  bool keepSourceVertices = false;
};

// One mesh-library call of MapScene: the group's key and settings, the call's result without its
// meshes (its parameters, counts, ranges and marker), and the time it took.
struct SceneMapGroup
{
  std::string key;
  MeshMapSettings settings;
  MeshMapResult result;
  double milliseconds = 0.0;
};

struct SceneMapReport
{
  // The library's answer: with one group, that call's result; with several, the meshes of all,
  // the first group's parameters and marker, the counts summed and the ranges joined over the
  // groups that mapped a triangle.
  MeshMapResult result;
  std::vector<SceneMapGroup> groups;        // in the order of their first placement
  std::vector<std::uint32_t> groupOf;       // the group of each mapped mesh, in mappedMeshes' order
  std::vector<std::uint32_t> mappedMeshes;  // the meshes of the scene that now hold mapped coordinates
  std::vector<std::uint32_t> mappedNodes;   // the node placing each of them, in the same order
  std::uint64_t copies = 0;                 // meshes added because a mapped mesh had several placements
  std::vector<std::string> warnings;        // one line each
};

// Welds, with the mesh library's exact-equality weld over every attribute, the meshes in which no
// vertex is shared by two triangle corners (what STL files and the OBJ reader give), so that smooth
// normals, side choice and seams see the surface as connected; only the meshes named in `names`
// when it is not empty (the others stay exactly as read). Meshes with shared vertices are left as
// they are. Returns the number of meshes welded.
std::size_t WeldUnsharedMeshes(Scene& scene, const std::vector<std::string>& names = {});

// Maps the chosen meshes of `scene` with `settings` (or, with `options.group`, each group with its
// own settings, one call and one fit per group), in world space (the mesh library places each by
// its node's world matrix; the scene keeps its local positions), and replaces each mapped mesh by its
// mapped form: the vertices the library made (split at side changes and seams, unused ones dropped),
// their normals as the library gives them, every UV channel and colour set carried over, and the
// coordinates in channel `options.uvChannel`. A mesh placed by several nodes is copied once per
// further placement, each copy mapped for its own placement, and one warning line says how many;
// with `options.localSpace` each mesh is mapped once in its own frame and stays shared. Every
// mapped mesh keeps its origin, follows its streams through the split and is marked changed.
// Throws SceneError (Usage) for a mesh name that names no mesh or a channel number beyond a mapped
// mesh's channel count, MeshSettingsError for settings the library refuses, MeshInputError for
// meshes it cannot map.
SceneMapReport MapScene(Scene& scene, const MeshMapSettings& settings, const SceneMapOptions& options);

// Every mapped mesh placed in world space, for the preview: positions and normals (empty when the
// mesh has none), 3 floats per vertex.
struct WorldMesh
{
  std::vector<float> positions;
  std::vector<float> normals;
};
std::vector<WorldMesh> MappedWorldMeshes(const Scene& scene, const SceneMapReport& report);
}  // namespace xelrma
