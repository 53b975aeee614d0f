// The mesh-processing core: maps whole triangle meshes with the mapping operator. It brings the
// meshes into world space, gives them normals where they have none, lets each triangle choose one
// cube side or cylinder part, repairs the longitude seam, fits the gizmo to the meshes, and returns
// per mesh the vertices that the result needs and their texture coordinates. Array operations
// only: no file formats here (those are XelRmaMesh/scene), so it builds for WebAssembly too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "XelRmaMeshSettings.h"

class XelRmaMappingOperator;

namespace xelrma
{
// The most vertices a mesh may have, in and out: the operator's mesh path names a vertex by the
// int 3 * its number.
constexpr std::size_t kMaxMeshVertices = 715827882;  // (2^31 - 1) / 3

// The input array a MeshInputError concerns (None: the mesh as a whole, or the result).
enum class MeshArray
{
  None,
  Positions,
  Normals,
  UVs,
  World,
  Triangles,
  Offsets
};

// A mesh that cannot be mapped: what() names the mesh and the problem ("mesh 'wheel': vertex 12 of
// triangle 7 is 4000, beyond its 3000 vertices"). Mesh() is the mesh's name, Array() the input
// array at fault, Problem() the text without the mesh's name, for a front end to word its own way.
class MeshInputError : public std::runtime_error
{
public:
  MeshInputError(const std::string& mesh, const std::string& problem) : MeshInputError(mesh, MeshArray::None, problem)
  {}
  MeshInputError(const std::string& mesh, MeshArray array, const std::string& problem)
    : std::runtime_error("mesh '" + mesh + "': " + problem), _Mesh(mesh), _Array(array), _Problem(problem)
  {}
  const std::string& Mesh() const { return _Mesh; }
  MeshArray Array() const { return _Array; }
  const std::string& Problem() const { return _Problem; }

private:
  std::string _Mesh;
  MeshArray _Array;
  std::string _Problem;
};

// One mesh to map, as borrowed views for the length of the call. Positions are in the mesh's own
// (local) space; `world` places them.
struct MeshInput
{
  std::string name;                  // for messages
  const float* positions = nullptr;  // 3 per vertex
  std::size_t vertexCount = 0;
  const float* normals = nullptr;            // 3 per vertex, or null: smooth normals are computed
  const float* uvs = nullptr;                // 2 per vertex (the uv-source channel), or null
  const std::uint32_t* triangles = nullptr;  // 3 vertex numbers per triangle
  std::size_t triangleCount = 0;
  // Row-major 4x4 acting on column vectors: world = world[0..2][0..2] * local + world[0..2][3]. The
  // last row must be 0 0 0 1.
  double world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A mesh that owns its arrays (the sample torus, welded STL data, test fixtures).
struct MeshArrays
{
  std::vector<float> positions;          // 3 per vertex
  std::vector<float> normals;            // 3 per vertex, or empty
  std::vector<float> uvs;                // 2 per vertex, or empty
  std::vector<std::uint32_t> triangles;  // 3 per triangle

  std::size_t VertexCount() const { return positions.size() / 3; }
  std::size_t TriangleCount() const { return triangles.size() / 3; }
  // A view of these arrays under the identity world matrix; valid while the arrays are unchanged.
  MeshInput View(const std::string& name) const;
};

// The result for one input mesh. Output vertex k copies input vertex sourceVertex[k] (its local
// position, colours, other channels); every output vertex is used by a triangle.
struct MappedMesh
{
  std::vector<std::uint32_t> sourceVertex;  // 1 per output vertex, each below the input's vertexCount
  std::vector<std::uint32_t> triangles;     // 3 output vertex numbers per triangle, in the input's order
  std::vector<float> textureCoords;         // s, t per output vertex
  // x, y, z per output vertex, in the mesh's local space: the input's own normals copied through
  // sourceVertex, or the smooth ones computed (no normals given, or smoothNormals set), or the
  // triangle's face normal with `flat`.
  std::vector<float> normals;

  std::size_t VertexCount() const { return sourceVertex.size(); }
  std::size_t TriangleCount() const { return triangles.size() / 3; }
};

// What the operator was called with, after the fit: building an XelRmaMappingOperator from these
// values and calling it on the world-space positions (and the normals MapMeshes used) gives the
// result's coordinates bit for bit, before the seam fix's copies.
struct MeshMapParameters
{
  XelMappingType type = CubicMapping;
  // The placement given to SetMatrix, 12 doubles row by row with the translation last in each row.
  double placement[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  bool flipS = false;
  bool flipT = false;
  float scaleS = 1.0f;
  float scaleT = 1.0f;
  float translationS = 0.0f;
  float translationT = 0.0f;
  float rotation = 0.0f;  // radians, as SetRotation takes it
  float size = 1.0f;
  int adaptiveCoeff = 0;
  bool useNormal = false;
  bool perFace = false;  // the mesh path (one face set per triangle) rather than the vertex path
  // Angle: the operator was handed the world positions projected about the placement onto the unit
  // sphere (spherical) or the unit cylinder (open cylindrical), WrapPositions; Arc: as they are.
  WrapS wrapS = WrapS::Arc;

  // The placement as the math layer holds it.
  XelMathTransformation Placement() const;
  // Sets every parameter of `mapping` (type, matrix, flips, scales, translations, rotation, size,
  // coefficient, use-normal) to these values.
  void Configure(XelRmaMappingOperator& mapping) const;
  // One line for --verbose: "type cubic; placement a00 ... t2; flip-s 0; ...; use-normal 0", floats
  // with 9 significant digits and doubles with 17, so that reading the numbers back gives the same
  // bits; "; positions on the unit sphere about the placement" (or cylinder) ends it with Angle.
  std::string Describe() const;
};

struct MeshMapResult
{
  std::vector<MappedMesh> meshes;  // one per input mesh, in order
  MeshMapParameters parameters;
  // Vertices added beyond the input's used vertices: by the side choice, per-face mapping or flat
  // splitting, and by the seam fix's copies across the wrap.
  std::size_t verticesAddedBySplit = 0;
  std::size_t verticesAddedBySeamFix = 0;
  // Copies made at the poles: one per triangle corner of a vertex on the gizmo's axis (spherical
  // and open cylindrical with the seam fix); they replace the poles' own vertices.
  std::size_t verticesAddedAtPoles = 0;
  // The range of the written coordinates over all meshes (0 to 0 when nothing was mapped).
  float sMin = 0.0f, sMax = 0.0f, tMin = 0.0f, tMax = 0.0f;
  // Whether the mapping marks vertices (planar with use-normal, off the per-face paths): those whose
  // mapped normal faces the gizmo's z get `marker`, the placement of the raw pair
  // (kXelRmaUseNormalMarker, kXelRmaUseNormalMarker), bit for bit. They are no coordinates: the fit
  // leaves them out, and so should a layout. Both false and (0, 0) otherwise.
  bool marksVertices = false;
  float marker[2] = {0.0f, 0.0f};
  // Whether (s, t) is the marker of a mapping that marks vertices (bits compared).
  bool IsMarker(const float* st) const;
};

// The positions the operator is handed with wrap-s Angle: each of `count` world positions
// (3 floats at `positions`) taken into the frame of `parameters.placement` in double, projected
// there onto the unit sphere (p / |p|, spherical) or the unit cylinder about z ((x / rho, y / rho,
// z), open cylindrical), taken back and rounded to float into `out` (which may be `positions`), so
// that s is the longitude at every radius. A point at the origin (sphere) or on the axis (cylinder)
// stays where it is. With Arc, or another type, `out` gets the positions unchanged.
void WrapPositions(const MeshMapParameters& parameters, const float* positions, std::size_t count, float* out);

// The up axis that a file format states or its exporters write, for an axis of Auto: y for glTF
// (.gltf, .glb: y-up by definition), COLLADA (.dae: the import turns it y-up) and OBJ (.obj: the
// common exporters write y-up); z for every other extension (PLY, STL and the rest state none and
// are mostly z-up scans and CAD). `extension` without its dot, in any case; `reason`, when given,
// gets a few words on why ("glTF is y-up"). A format whose file names its up axis (FBX) is read
// from the file by the scene layer instead.
GizmoAxis UpAxisOfFormat(const std::string& extension, std::string* reason = nullptr);

// The metres of one unit that a file format states: 1 for glTF (metres by definition) and COLLADA
// (the import bakes its <unit>); 0 for every other extension (OBJ, PLY, STL state none; an FBX
// file states its own, which the scene layer reads). `reason` as above ("glTF is in metres").
double MetresPerUnitOfFormat(const std::string& extension, std::string* reason = nullptr);

// The direction of the model axis `axis` names (the gizmo's z turned by GizmoAxisTurn): the up of
// a view of the model, as the preview points it up the picture. A unit vector along a world axis.
std::array<double, 3> GizmoAxisUp(GizmoAxis axis);

// Maps `meshes` with `settings` and returns one MappedMesh per input, in order.
// - Each mesh's positions and normals are taken to world space by its `world` matrix in double and
//   rounded once to float (normals by the inverse transpose, renormalised in double); the result's
//   normals stay in local space.
// - Meshes without normals, or all with `smoothNormals`, get ComputeSmoothNormals.
// - The vertex path maps each mesh in one operator call over the vertices its triangles use (the
//   average-normal types average those). `perFace` maps every triangle as a face set of the mesh
//   path (along its face normal with `flat`). With sides Face (cubic, cylindrical), every corner is
//   mapped with its triangle's world face normal (a degenerate triangle's corners with their own
//   normals), and a vertex whose triangles get different coordinates is split, one copy per
//   distinct pair; per-face corners of one vertex that agree share one copy too. `flat` gives every
//   corner its own vertex. On these corner paths `threads` workers map chunks of triangles side by
//   side; the result is the same bits for any thread count, and for fewer threads than asked when
//   some cannot be started (a limit on processes): their chunks go to the threads that did start.
//   Memory that runs out on any thread reaches the caller as std::bad_alloc.
// - The seam fix (types with a longitude seam): the corners on the negative side of triangles
//   across the wrap get their own vertex with s moved by a full turn.
// - The fit measures the coordinates of all meshes together (planar use-normal markers left out),
//   then maps again with the fitted texture scales and translations.
// - Output vertices are numbered in the order the input's vertices (vertex path) or the triangles'
//   corners (corner paths) first use them, the seam's copies last.
// Throws MeshSettingsError (settings.Validate()) and MeshInputError for a mesh with a null array
// it needs, a vertex number out of range, non-finite positions, normals or (for the uv type) UVs of
// a used vertex, a world matrix that is non-finite, singular or not affine, world positions beyond
// the float range, more than kMaxMeshVertices vertices in or out, or texture coordinates beyond the
// float range. A mesh of no triangles gives an empty MappedMesh.
// MapMeshes keeps its working arrays on the calling thread for its next call (when the meshes have
// at most 2^21 vertices and corners in all), so that a call made again and again reuses them
// rather than asking the system for fresh memory; the results are the caller's alone.
MeshMapResult MapMeshes(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings);

// MapMeshes for meshes that are mapped again and again with changing settings (an interactive
// view): the mapper keeps across calls what does not depend on the settings' values — the checks
// of the arrays, the vertices the triangles use, the world positions and normals, the smooth
// normals, the face normals — and rebuilds them only when a setting that shapes them changes
// (smoothNormals, or whether the uv type reads the UV channel).
// - The arrays are borrowed: they must stay valid and unchanged while the mapper is used (after a
//   change to an array or a world matrix, make a new mapper).
// - Map(settings) returns exactly MapMeshes(meshes, settings), and throws what it throws; a call
//   that throws leaves the mapper usable.
// - A mapper is used from one thread at a time.
class MeshMapper
{
public:
  explicit MeshMapper(std::vector<MeshInput> meshes);
  ~MeshMapper();
  MeshMapper(MeshMapper&&) noexcept;
  MeshMapper& operator=(MeshMapper&&) noexcept;
  MeshMapper(const MeshMapper&) = delete;
  MeshMapper& operator=(const MeshMapper&) = delete;

  MeshMapResult Map(const MeshMapSettings& settings);

  struct State;  // the library's own

private:
  std::unique_ptr<State> _State;
  // MapMeshes maps on a state kept from its thread's last call; the corner-by-corner reference
  // of the library's tests maps corner by corner.
  friend MeshMapResult MapMeshes(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings);
  friend MeshMapResult MapMeshesCornerByCorner(const std::vector<MeshInput>& meshes, const MeshMapSettings& settings);
};

// Splits polygons into triangle fans: polygon k has the corners indices[offsets[k]] to
// indices[offsets[k + 1] - 1] and gives the triangles (c0, c[i], c[i+1]) for i = 1 to n - 2.
// - `offsets` holds polygonCount + 1 non-decreasing entries, the first 0, the last indices.size().
// - A polygon of fewer than three corners gives no triangle. `triangleSource`, when not null,
//   receives the polygon number of every triangle.
// Throws MeshInputError (mesh `name`) for offsets that do not fit `indices`.
std::vector<std::uint32_t> FanTriangulate(const std::vector<std::uint32_t>& offsets,
                                          const std::vector<std::uint32_t>& indices, const std::string& name = "mesh",
                                          std::vector<std::uint32_t>* triangleSource = nullptr);

// Area-weighted smooth normals: per vertex the sum, in double and in triangle order, of the cross
// products (b - a) x (c - a) of its triangles (twice their area along their normal), normalised in
// double and rounded to float; 3 floats per vertex.
// - Every vertex number of `triangles` is below vertexCount.
// - A vertex in no triangle, or whose sum is zero, gets (0, 0, 0).
std::vector<float> ComputeSmoothNormals(const float* positions, std::size_t vertexCount, const std::uint32_t* triangles,
                                        std::size_t triangleCount);

// Whether any of `count` floats is infinite or NaN: a test of the exponent bits, one pass that the
// compiler vectorizes. A count of 0 gives false.
bool AnyNotFinite(const float* data, std::size_t count);

// The unit normal of triangle (a, b, c): (b - a) x (c - a) in double, normalised, each component
// rounded to float into `normal`. A degenerate triangle (zero cross product) gives (0, 0, 0) and
// returns false.
bool FaceNormal(const float* a, const float* b, const float* c, float* normal);

// FaceNormal of `count` triangles (3 vertex numbers each into `positions`, 3 floats per vertex),
// 3 floats per triangle into `normals`, and into `valid` (when not null) 1 for each triangle whose
// normal is not degenerate, else 0. The same bits as FaceNormal, triangle by triangle.
// - Every vertex number of `triangles` indexes `positions`.
void FaceNormals(const float* positions, const std::uint32_t* triangles, std::size_t count, float* normals,
                 unsigned char* valid);

// One attribute array that takes part in a weld: `components` floats per vertex.
struct WeldAttribute
{
  const float* data = nullptr;
  int components = 0;
};

// Vertices merged by WeldVertices: remap[v] is the welded number of input vertex v, numbered in
// order of first appearance; representative[w] is the first input vertex of welded vertex w.
struct WeldResult
{
  std::vector<std::uint32_t> remap;
  std::vector<std::uint32_t> representative;
  std::size_t VertexCount() const { return representative.size(); }
};

// The number of threads a call of `count` vertices (or corners) is mapped on: `threads` itself
// when it is 1 or more; for 0 ("as many as help") the machine's cores when the call has
// kThreadedCallSize elements or more, and 1 below, where starting threads costs more than it maps.
constexpr std::size_t kThreadedCallSize = 100000;
int ThreadsForCall(int threads, std::size_t count);

// Maps a vertex array exactly as mapping.ComputeTextureCoordinates(vertices, nbVertices, normals,
// nbNormals, uvs, nbUVs, textureCoords) does, on ThreadsForCall(threads, nbVertices) threads: the
// call is prepared once (XelRmaPreparedCall) and its ranges are mapped side by side, which gives
// the single call's bits whatever the thread count.
// - the arrays hold what the single call requires (XelRmaMappingOperator.h); threads is 0 or more.
// - an output that overlaps an input other than exactly in place cannot be split: the whole call is
//   then mapped on the calling thread. A thread that cannot be started leaves its ranges to the
//   others, down to the calling thread alone (the same bits); an exception on a thread reaches the
//   caller. nbVertices of 0 or less writes nothing.
void MapVertexArray(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices, const float* normals,
                    int nbNormals, const float* uvs, int nbUVs, float* textureCoords, int threads);

// Merges vertices whose positions and attributes are equal bit for bit (so +0 and -0 stay apart and
// a NaN matches only the same NaN), as an unindexed file (STL) needs before smooth normals.
// - positions holds 3 * vertexCount floats, each attribute `components` * vertexCount.
// - vertexCount of 0 gives empty maps. Throws MeshInputError for more than kMaxMeshVertices.
WeldResult WeldVertices(const float* positions, std::size_t vertexCount,
                        const std::vector<WeldAttribute>& attributes = {});

// A mesh array that WeldMeshArrays merges by and carries: `components` floats per vertex in
// `values`; an empty array takes no part.
struct WeldedArray
{
  std::vector<float>* values = nullptr;
  int components = 0;
};

// Welds a mesh's arrays in place: merges the vertices equal bit for bit in `positions` (3 floats
// each) and in every array of `attributes` (WeldVertices), keeps of each array the values of every
// welded vertex's first input vertex, and renumbers `triangles` to the welded vertices. Returns
// whether it welded; `weld`, when not null, receives the weld.
// - Each non-empty attribute holds `components` floats for every vertex of `positions`; every
//   number of `triangles` is below that vertex count.
// - `accept`, when given, sees the weld first: when it returns false nothing changes (false).
// Throws MeshInputError for an attribute of the wrong size and what WeldVertices throws.
bool WeldMeshArrays(std::vector<float>& positions, const std::vector<WeldedArray>& attributes,
                    std::vector<std::uint32_t>& triangles,
                    const std::function<bool(const WeldResult&)>& accept = nullptr, WeldResult* weld = nullptr);

// The edges that triangles of a mapped mesh share in its source mesh: the same two source vertices
// (sourceVertex of their ends), however the output vertices were split. Only those named by
// different output vertices can be seams.
struct SharedEdges
{
  // 4 output vertex numbers per pairing of triangles that name a shared edge by different output
  // vertices: (a0, b0) of the edge's first triangle, (a, b) of a later one, a and a0 copies of the
  // same source vertex. An edge of more than two triangles pairs each later one with the first, its
  // pairings one after the other.
  std::vector<std::uint32_t> split;
  std::size_t sharedEdges = 0;  // the edges that two triangles or more share, split or not
};

// The shared edges of the triangles `triangles` (3 output vertex numbers each) whose output vertex k
// copies source vertex sourceVertex[k] (MappedMesh::sourceVertex). They depend on the triangles and
// that map alone, so a view that maps again with other settings finds them again only when those
// change; IsSeamEdge then tells the seams under each result's (s, t).
// - Every vertex number of `triangles` indexes `sourceVertex`.
// - An edge of one triangle (a border) is none, and so is every edge of a triangle on two copies of
//   one source vertex (no area in the source); no triangle gives nothing.
SharedEdges FindSharedEdges(const std::uint32_t* triangles, std::size_t triangleCount,
                            const std::uint32_t* sourceVertex);

// Whether the pairing `edge` (4 numbers of SharedEdges::split) is a seam: an end whose (s, t),
// 2 floats per output vertex in `textureCoords`, differs between the two triangles (values compared,
// so -0 is +0 and a NaN differs from everything).
bool IsSeamEdge(const std::uint32_t* edge, const float* textureCoords);

// The built-in sample: a torus around the z axis (ring radius 1, tube radius 0.4) of 97 x 33
// vertices with its exact normals and a UV pair per vertex (the ring and tube angles as fractions
// of a turn). The UV seams are duplicated vertices; the negative x axis crosses welded triangles,
// where the angle-based types wrap.
MeshArrays MakeSampleTorus();

// How the texture stretches on each triangle, from (s, t) pairs against the 3D positions.
struct TriangleDistortion
{
  // |(s, t) area| / 3D area. NaN for a triangle of zero 3D area.
  double areaRatio = 0.0;
  // The ratio of the larger to the smaller singular value of the map from the triangle's plane to
  // (s, t): 1 keeps angles, larger values shear. Infinite when the (s, t) triangle is degenerate
  // and the 3D one is not; NaN for a triangle of zero 3D area.
  double angleDistortion = 0.0;
};

// The distortion of every triangle, in triangle order. positions holds 3 and textureCoords 2 floats
// per vertex; every vertex number of `triangles` is below their vertex count (not checked).
std::vector<TriangleDistortion> ComputeDistortion(const float* positions, const float* textureCoords,
                                                  const std::uint32_t* triangles, std::size_t triangleCount);
}  // namespace xelrma
