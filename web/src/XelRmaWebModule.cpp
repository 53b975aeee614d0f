// The JavaScript face of the libraries: embind classes over the mapping operator (every parameter,
// the vertex and mesh calls on arrays in the module's memory) and over the mesh core (scenes held
// in the module, mapped with the page's settings, fitted, with their seams and distortion). Arrays
// cross as byte offsets into the module's memory: the page's script views them as typed arrays and
// copies them whole, so no geometry runs in JavaScript.
#include <emscripten/bind.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"
#include "XelRmaSettingsTable.h"
#include "XelRmaWebView.h"
#include "XelRmaWorldPlacement.h"

using emscripten::val;

namespace
{
template <typename T>
T* At(std::uintptr_t offset)
{
  return reinterpret_cast<T*>(offset);
}

// Whether two arrays of vertex numbers hold the same numbers: compared eight bytes at a time, which
// is several times faster in WebAssembly than the element loop of std::equal or the C library's
// byte-wise memcmp (a result's arrays of a large scene are megabytes, compared on every change).
bool SameNumbers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
  if (a.size() != b.size())
    return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t bytes = a.size() * sizeof(std::uint32_t);
  std::size_t k = 0;
  std::uint64_t differ = 0;
  for (; k + 32 <= bytes && differ == 0; k += 32)
  {
    std::uint64_t x[4], y[4];
    std::memcpy(x, p + k, sizeof x);
    std::memcpy(y, q + k, sizeof y);
    differ = (x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]);
  }
  return differ == 0 && std::memcmp(p + k, q + k, bytes - k) == 0;
}

std::vector<double> Numbers(const val& array, std::size_t count, const char* what)
{
  const std::vector<double> numbers = emscripten::vecFromJSArray<double>(array);
  if (numbers.size() != count)
    throw std::invalid_argument(std::string(what) + ": expected " + std::to_string(count) + " numbers, got " +
                                std::to_string(numbers.size()));
  return numbers;
}

// The operator with every parameter, as the C++ class has them (rotation in radians).
class Operator
{
public:
  explicit Operator(int type) : _Mapping(new XelRmaMappingOperator(static_cast<XelMappingType>(type))) {}
  ~Operator() { _Mapping->Release(); }
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  void SetType(int type) { _Mapping->SetType(static_cast<XelMappingType>(type)); }
  int GetType() const { return _Mapping->GetType(); }
  // The placement as 12 numbers row by row, translation last in each row; a singular one is kept out.
  void SetMatrix(const val& twelve)
  {
    const std::vector<double> c = Numbers(twelve, 12, "matrix");
    _Mapping->SetMatrix(XelMathTransformation::FromRows(c.data()));
  }
  // The mapping transformation (the inverse of the placement), in the same layout.
  val GetMatrix() const
  {
    double rows[12];
    _Mapping->GetMatrix().ToRows(rows);
    val out = val::array();
    for (double v : rows)
      out.call<void>("push", v);
    return out;
  }
  void SetFlipS(bool flip) { _Mapping->SetFlipS(flip ? 1 : 0); }
  bool GetFlipS() const { return _Mapping->GetFlipS() != 0; }
  void SetFlipT(bool flip) { _Mapping->SetFlipT(flip ? 1 : 0); }
  bool GetFlipT() const { return _Mapping->GetFlipT() != 0; }
  void SetScaleS(float v) { _Mapping->SetScaleS(v); }
  float GetScaleS() const { return _Mapping->GetScaleS(); }
  void SetScaleT(float v) { _Mapping->SetScaleT(v); }
  float GetScaleT() const { return _Mapping->GetScaleT(); }
  void SetTranslationS(float v) { _Mapping->SetTranslationS(v); }
  float GetTranslationS() const { return _Mapping->GetTranslationS(); }
  void SetTranslationT(float v) { _Mapping->SetTranslationT(v); }
  float GetTranslationT() const { return _Mapping->GetTranslationT(); }
  void SetRotation(float radians) { _Mapping->SetRotation(radians); }
  float GetRotation() const { return _Mapping->GetRotation(); }
  void SetSize(float v) { _Mapping->SetSize(v); }
  float GetSize() const { return _Mapping->GetSize(); }
  void SetAdaptiveCoeff(int e) { _Mapping->SetAdaptiveCoeff(e); }
  int GetAdaptiveCoeff() const { return _Mapping->GetAdaptiveCoeff(); }
  void SetUseNormal(bool use) { _Mapping->SetUseNormal(use ? 1 : 0); }
  bool GetUseNormal() const { return _Mapping->GetUseNormal() != 0; }

  // The vertex call on offsets into the module's memory (0 for no normals or UV pairs).
  void MapVertices(std::uintptr_t positions, int count, std::uintptr_t normals, int normalCount, std::uintptr_t uvs,
                   int uvCount, std::uintptr_t out) const
  {
    _Mapping->ComputeTextureCoordinates(At<const float>(positions), count, At<const float>(normals), normalCount,
                                        At<const float>(uvs), uvCount, At<float>(out));
  }
  // The mesh call with every triangle a face set; `triangles` holds 3 vertex numbers per triangle
  // (int32), turned here into the operator's entries (3 * the vertex number).
  void MapTriangles(std::uintptr_t positions, int count, std::uintptr_t normals, int normalCount,
                    std::uintptr_t triangles, int triangleCount, std::uintptr_t out) const
  {
    std::vector<int> entries(At<const int>(triangles), At<const int>(triangles) + 3 * std::size_t(triangleCount));
    for (int& e : entries)
      e *= 3;
    _Mapping->ComputeTextureCoordinates(At<const float>(positions), count, At<const float>(normals), normalCount,
                                        entries.data(), triangleCount, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                        nullptr, 0, At<float>(out));
  }

private:
  XelRmaMappingOperator* _Mapping;
};

// Meshes held in the module's memory, as a file gave them (each under its world matrix).
class Scene
{
public:
  // Adds a mesh of `vertexCount` vertices and `triangleCount` triangles, its arrays zeroed, and
  // returns its number; fill them through the offsets below.
  int AddMesh(const std::string& name, int vertexCount, int triangleCount, bool normals, bool uvs)
  {
    Entry e;
    e.name = name;
    e.arrays.positions.assign(3 * std::size_t(vertexCount), 0.0f);
    e.arrays.normals.assign(normals ? 3 * std::size_t(vertexCount) : 0, 0.0f);
    e.arrays.uvs.assign(uvs ? 2 * std::size_t(vertexCount) : 0, 0.0f);
    e.arrays.triangles.assign(3 * std::size_t(triangleCount), 0);
    _Meshes.push_back(std::move(e));
    ++_Version;
    return static_cast<int>(_Meshes.size()) - 1;
  }
  void AddSampleTorus()
  {
    Entry e;
    e.name = "sample torus";
    e.arrays = xelrma::MakeSampleTorus();
    _Meshes.push_back(std::move(e));
    ++_Version;
  }
  int MeshCount() const { return static_cast<int>(_Meshes.size()); }
  std::string Name(int m) const { return _Meshes.at(m).name; }
  int VertexCount(int m) const { return static_cast<int>(_Meshes.at(m).arrays.VertexCount()); }
  int TriangleCount(int m) const { return static_cast<int>(_Meshes.at(m).arrays.TriangleCount()); }
  bool HasNormals(int m) const { return !_Meshes.at(m).arrays.normals.empty(); }
  bool HasUVs(int m) const { return !_Meshes.at(m).arrays.uvs.empty(); }
  // Offsets the page writes the arrays through (so each counts as a change).
  std::uintptr_t Positions(int m) { return Writable(_Meshes.at(m).arrays.positions); }
  std::uintptr_t Normals(int m) { return Writable(_Meshes.at(m).arrays.normals); }
  std::uintptr_t UVs(int m) { return Writable(_Meshes.at(m).arrays.uvs); }
  std::uintptr_t Triangles(int m) { return Writable(_Meshes.at(m).arrays.triangles); }
  // Row-major 4x4 acting on column vectors.
  void SetWorld(int m, const val& sixteen)
  {
    const std::vector<double> w = Numbers(sixteen, 16, "world");
    std::memcpy(_Meshes.at(m).world, w.data(), sizeof(double) * 16);
    ++_Version;
  }
  // For a mesh whose file stores every triangle's corners apart (STL, unindexed OBJ): vertex 3t + c
  // is corner c of triangle t. Merges the vertices that are equal in every array, bit for bit, and
  // numbers the triangles' corners by the merged vertices.
  void Weld(int m)
  {
    xelrma::MeshArrays& a = _Meshes.at(m).arrays;
    a.triangles.resize(a.VertexCount() / 3 * 3);
    for (std::size_t k = 0; k < a.triangles.size(); ++k)
      a.triangles[k] = static_cast<std::uint32_t>(k);
    xelrma::WeldMeshArrays(a.positions, {{&a.normals, 3}, {&a.uvs, 2}}, a.triangles);
    ++_Version;
  }

  std::vector<xelrma::MeshInput> Inputs() const
  {
    std::vector<xelrma::MeshInput> inputs;
    for (const Entry& e : _Meshes)
    {
      xelrma::MeshInput in = e.arrays.View(e.name);
      std::memcpy(in.world, e.world, sizeof e.world);
      inputs.push_back(in);
    }
    return inputs;
  }
  const xelrma::MeshArrays& Arrays(int m) const { return _Meshes.at(m).arrays; }
  const double* World(int m) const { return _Meshes.at(m).world; }
  // A number of its own for every scene made (never 0), so that a result can tell its scene apart
  // from one made later at the same address.
  unsigned Id() const { return _Id; }
  // Counts the changes to the meshes, their arrays and their world matrices.
  unsigned Version() const { return _Version; }

private:
  template <typename T>
  std::uintptr_t Writable(std::vector<T>& v)
  {
    ++_Version;
    return reinterpret_cast<std::uintptr_t>(v.data());
  }
  struct Entry
  {
    std::string name;
    xelrma::MeshArrays arrays;
    double world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  };
  std::vector<Entry> _Meshes;
  unsigned _Id = ++made;
  unsigned _Version = 0;
  static inline unsigned made = 0;
};

// The page's settings and the last result of mapping a scene with them.
class Mapping
{
public:
  // Sets one setting from text (the settings table's grammar); returns "" or the message.
  std::string Set(const std::string& name, const std::string& value)
  {
    try
    {
      xelrma::ApplyMeshSetting(_Settings, name, value);
      return "";
    }
    catch (const std::exception& error)
    {
      return error.what();
    }
  }
  // The text of a setting (the Fit and the gizmo handles change some), for the page's controls.
  std::string Get(const std::string& name) const { return xelrma::MeshSettingText(_Settings, name); }

  // Maps `scene` with the settings; returns "" or the message (the previous result is kept then).
  std::string Run(const Scene& scene)
  {
    try
    {
      xelrma::MeshMapResult result = MapScene(scene, _Settings);
      Adopt(scene, std::move(result));
      return "";
    }
    catch (const std::exception& error)
    {
      return error.what();
    }
  }

  // Fits the gizmo and the texture placement to `scene` once (with the chosen fit mode, aspect when
  // it is off), then holds them fixed: the placement becomes the matrix, the gizmo's own moves,
  // turns and axis are folded into it, the measured texture scales and translations become the
  // settings, and the fit is turned off, so that the handles and controls act from there. The uv
  // type, whose fit measures the channel itself, keeps the fit on instead.
  std::string Fit(const Scene& scene)
  {
    xelrma::MeshMapSettings fitted = _Settings;
    if (fitted.EffectiveFit() == xelrma::FitMode::Off)
      fitted.fit = xelrma::FitMode::Aspect;
    try
    {
      xelrma::MeshMapResult result = MapScene(scene, fitted);
      if (fitted.type != ExplicitUVMapping)
        Freeze(fitted, result.parameters);
      _Settings = fitted;
      Adopt(scene, std::move(result));
      return "";
    }
    catch (const std::exception& error)
    {
      return error.what();
    }
  }

  // The gizmo handles moved the whole placement to `twelve`: it becomes the matrix, the texture
  // placement of the last result is held (as Fit does), and the scene is mapped again.
  std::string SetPlacement(const Scene& scene, const val& twelve)
  {
    try
    {
      const std::vector<double> c = Numbers(twelve, 12, "matrix");
      xelrma::MeshMapSettings moved = _Settings;
      if (moved.type != ExplicitUVMapping)
        Freeze(moved, _Result.parameters);
      std::memcpy(moved.matrix, c.data(), sizeof moved.matrix);
      xelrma::MeshMapResult result = MapScene(scene, moved);
      _Settings = moved;
      Adopt(scene, std::move(result));
      return "";
    }
    catch (const std::exception& error)
    {
      return error.what();
    }
  }

  int MeshCount() const { return static_cast<int>(_Result.meshes.size()); }
  int VertexCount(int m) const { return static_cast<int>(_Result.meshes.at(m).VertexCount()); }
  int TriangleCount(int m) const { return static_cast<int>(_Result.meshes.at(m).TriangleCount()); }
  // Per output vertex: its local position and normal (3 floats), its (s, t) (2 floats); the output
  // triangles (3 uint32 each) and the input vertex each output vertex copies (uint32).
  std::uintptr_t Positions(int m) { return Offset(_Positions.at(m)); }
  std::uintptr_t Normals(int m) { return Offset(_Result.meshes.at(m).normals); }
  std::uintptr_t TextureCoords(int m) { return Offset(_Result.meshes.at(m).textureCoords); }
  std::uintptr_t Triangles(int m) { return Offset(_Result.meshes.at(m).triangles); }
  // For a view that draws every mesh from one array: mesh m's output vertices' world positions and
  // normals (the local ones where its world matrix is the identity), and its triangles with every
  // vertex number `first` more (its vertices from vertex `first` on).
  std::uintptr_t WorldPositions(int m)
  {
    if (xelrma::WorldPlacement(_WorldMatrix.at(m).data()).Identity())
      return Offset(_Positions.at(m));
    KnowWorld(static_cast<std::size_t>(m));
    return Offset(_World.at(m));
  }
  std::uintptr_t WorldNormals(int m)
  {
    std::vector<float>& normals = _Result.meshes.at(m).normals;
    const xelrma::WorldPlacement world(_WorldMatrix.at(m).data());
    if (world.Identity())
      return Offset(normals);
    _WorldNormals.resize(normals.size());
    for (std::size_t k = 0; k + 2 < normals.size(); k += 3)
      world.Normal(&normals[k], &_WorldNormals[k]);
    return Offset(_WorldNormals);
  }
  std::uintptr_t TrianglesFrom(int m, std::uint32_t first)
  {
    const std::vector<std::uint32_t>& t = _Result.meshes.at(m).triangles;
    _Edges.resize(t.size());
    for (std::size_t k = 0; k < t.size(); ++k)
      _Edges[k] = first + t[k];
    return Offset(_Edges);
  }
  std::uintptr_t SourceVertices(int m) { return Offset(_Result.meshes.at(m).sourceVertex); }
  // Whether mesh m of the last result has the vertices and triangles of the result before it (only
  // its texture coordinates changed), so that the page uploads those alone.
  bool SameTopology(int m) const { return _Same.at(m) != 0; }
  // The edges of mesh m's triangles as pairs of output vertex numbers, 6 per triangle: the lines
  // of the (s, t) layout. Every number is `first` more, for a layout that draws all meshes from one
  // array (mesh m's (s, t) pairs from pair `first` on).
  std::uintptr_t LayoutEdges(int m, std::uint32_t first)
  {
    const std::vector<std::uint32_t>& t = _Result.meshes.at(m).triangles;
    _Edges.resize(2 * t.size());
    for (std::size_t k = 0; k < t.size(); k += 3)
    {
      const std::uint32_t a = first + t[k], b = first + t[k + 1], c = first + t[k + 2];
      const std::uint32_t e[6] = {a, b, b, c, c, a};
      std::memcpy(&_Edges[2 * k], e, sizeof e);
    }
    return Offset(_Edges);
  }
  // The same lines for a mesh drawn by its corners: corner 3t + c of triangle t to the next.
  std::uintptr_t CornerEdges(int m, std::uint32_t first)
  {
    const std::size_t corners = _Result.meshes.at(m).triangles.size();
    _Edges.resize(2 * corners);
    for (std::size_t k = 0; k < corners; k += 3)
    {
      const std::uint32_t c = first + static_cast<std::uint32_t>(k);
      const std::uint32_t e[6] = {c, c + 1, c + 1, c + 2, c + 2, c};
      std::memcpy(&_Edges[2 * k], e, sizeof e);
    }
    return Offset(_Edges);
  }
  // (s, 1 - t) per output vertex: glTF's texture coordinates, whose t runs down the image.
  std::uintptr_t GltfTextureCoords(int m)
  {
    const std::vector<float>& st = _Result.meshes.at(m).textureCoords;
    _Gltf.resize(st.size());
    for (std::size_t k = 0; k < st.size(); k += 2)
    {
      _Gltf[k] = st[k];
      _Gltf[k + 1] = static_cast<float>(1.0 - double(st[k + 1]));
    }
    return Offset(_Gltf);
  }

  // The seam edges of mesh m, in 3D (6 floats each) and in the layout (8 floats each).
  int SeamCount(int m)
  {
    Seams(m);
    return static_cast<int>(_Seams.positions.size() / 6);
  }
  std::uintptr_t SeamPositions(int m)
  {
    Seams(m);
    return Offset(_Seams.positions);
  }
  std::uintptr_t SeamLayout(int m)
  {
    Seams(m);
    return Offset(_Seams.layout);
  }

  // Distortion colours of every triangle of every mesh, 9 floats per triangle (mode "area" or
  // "angle"), and per mesh the offset of its first triangle's colours.
  std::uintptr_t DistortionColours(const std::string& mode)
  {
    std::vector<const xelrma::MappedMesh*> meshes;
    for (std::size_t m = 0; m < _Result.meshes.size(); ++m)
    {
      meshes.push_back(&_Result.meshes[m]);
      KnowWorld(m);
    }
    _Colours = xelrma::web::DistortionColours(
      meshes, _World, mode == "angle" ? xelrma::web::DistortionMode::Angle : xelrma::web::DistortionMode::Area);
    return Offset(_Colours);
  }
  // Every triangle's three corners apart: 9 floats of local positions per triangle, for the view
  // that colours each triangle on its own and for a mesh drawn by its corners.
  std::uintptr_t CornerPositions(int m)
  {
    KnowCorners(m);
    return Offset(_CornerPositions.at(m));
  }

  // Whether mesh m is drawn corner by corner, every triangle with three vertices of its own. Per
  // face, nearly every corner is an output vertex of its own, and which corners of one input vertex
  // share one follows the rounding of their (s, t): it changes with nearly every change of the
  // texture, and the vertices with it. Its corners stay: drawn by them, a change uploads the
  // corners' (s, t) alone.
  bool DrawnByCorners(int m) const { return _Result.meshes.at(m).TriangleCount() > 0 && _Result.parameters.perFace; }
  // The corners' normals (9 floats per triangle) and (s, t) (6 floats per triangle).
  std::uintptr_t CornerNormals(int m)
  {
    KnowCorners(m);
    return Offset(_CornerNormals.at(m));
  }
  std::uintptr_t CornerTextureCoords(int m)
  {
    const xelrma::MappedMesh& mesh = _Result.meshes.at(m);
    _CornerTextureCoords.resize(2 * mesh.triangles.size());
    for (std::size_t k = 0; k < mesh.triangles.size(); ++k)
      std::memcpy(&_CornerTextureCoords[2 * k], &mesh.textureCoords[2 * std::size_t(mesh.triangles[k])],
                  2 * sizeof(float));
    return Offset(_CornerTextureCoords);
  }
  // Whether the corners' positions and normals of mesh m are those of the result before.
  bool SameCorners(int m)
  {
    KnowCorners(m);
    return _SameCorners.at(m) != 0;
  }

  // The placement the operator was called with (12 numbers, as SetPlacement takes them).
  val Placement() const
  {
    val out = val::array();
    for (double v : _Result.parameters.placement)
      out.call<void>("push", v);
    return out;
  }
  std::string Describe() const { return _Result.parameters.Describe(); }
  float RangeS0() const { return _Result.sMin; }
  float RangeS1() const { return _Result.sMax; }
  float RangeT0() const { return _Result.tMin; }
  float RangeT1() const { return _Result.tMax; }
  std::string Warnings() const
  {
    std::string text;
    for (const xelrma::IneffectiveSetting& note : _Settings.IneffectiveSettings())
      text += xelrma::ToolLine(note) + "\n";
    return text;
  }
  std::string CommandLine(const std::string& input, const std::string& output) const
  {
    return xelrma::ToolCommandLine(_Settings, input, output);
  }

private:
  template <typename T>
  static std::uintptr_t Offset(std::vector<T>& v)
  {
    return reinterpret_cast<std::uintptr_t>(v.data());
  }

  // MapMeshes(scene.Inputs(), settings) through a mapper kept while the scene stays the same, so
  // that a change of the settings does not prepare the meshes again.
  xelrma::MeshMapResult MapScene(const Scene& scene, const xelrma::MeshMapSettings& settings)
  {
    if (!_Mapper || _MapperScene != scene.Id() || _MapperVersion != scene.Version())
    {
      _Mapper.reset();
      _Mapper = std::make_unique<xelrma::MeshMapper>(scene.Inputs());
      _MapperScene = scene.Id();
      _MapperVersion = scene.Version();
    }
    return _Mapper->Map(settings);
  }

  // Holds what the operator was called with as plain settings: the whole placement as the matrix,
  // the texture scales and translations as measured, no fit.
  static void Freeze(xelrma::MeshMapSettings& s, const xelrma::MeshMapParameters& p)
  {
    std::memcpy(s.matrix, p.placement, sizeof s.matrix);
    s.translate[0] = s.translate[1] = s.translate[2] = 0.0;
    s.rotateGizmoDegrees[0] = s.rotateGizmoDegrees[1] = s.rotateGizmoDegrees[2] = 0.0;
    s.gizmoScale = 1.0;
    s.axis = xelrma::GizmoAxis::Z;
    s.fit = xelrma::FitMode::Off;
    s.scaleS = p.scaleS;
    s.scaleT = p.scaleT;
    s.translateS = p.translationS;
    s.translateT = p.translationT;
  }

  void Adopt(const Scene& scene, xelrma::MeshMapResult result)
  {
    _Same.assign(result.meshes.size(), 0);
    const bool sameScene = scene.Id() == _LastScene && scene.Version() == _LastVersion;
    for (std::size_t m = 0; m < result.meshes.size() && m < _Result.meshes.size(); ++m)
      _Same[m] = sameScene && SameNumbers(result.meshes[m].sourceVertex, _Result.meshes[m].sourceVertex) &&
                 SameNumbers(result.meshes[m].triangles, _Result.meshes[m].triangles);
    _LastScene = scene.Id();
    _LastVersion = scene.Version();
    _Result = std::move(result);
    _SplitEdges.resize(_Result.meshes.size());
    _SplitKnown.resize(_Result.meshes.size());
    for (std::size_t m = 0; m < _Result.meshes.size(); ++m)
      if (!_Same[m])
      {
        _SplitEdges[m].clear();
        _SplitKnown[m] = 0;
      }
    // The output vertices' positions follow from the scene and the source vertices alone: kept
    // where neither changed. Their world positions serve the distortion colours alone: found when
    // those are asked for, from the local ones and the world matrix kept here.
    _Positions.resize(_Result.meshes.size());
    _World.resize(_Result.meshes.size());
    _WorldMatrix.resize(_Result.meshes.size());
    _WorldKnown.resize(_Result.meshes.size(), 0);
    for (std::size_t m = 0; m < _Result.meshes.size(); ++m)
    {
      if (_Same[m])
        continue;
      const xelrma::MappedMesh& mesh = _Result.meshes[m];
      const float* local = scene.Arrays(static_cast<int>(m)).positions.data();
      std::memcpy(_WorldMatrix[m].data(), scene.World(static_cast<int>(m)), sizeof(double) * 16);
      _WorldKnown[m] = 0;
      std::vector<float>& out = _Positions[m];
      out.resize(3 * mesh.VertexCount());
      for (std::size_t k = 0; k < mesh.VertexCount(); ++k)
        std::memcpy(&out[3 * k], local + 3 * std::size_t(mesh.sourceVertex[k]), 3 * sizeof(float));
    }
    _SeamMesh = -1;
    // The corners' arrays are found again when asked for, and compared with those of the result
    // before then.
    _CornersKnown.assign(_Result.meshes.size(), 0);
    _CornerPositions.resize(_Result.meshes.size());
    _CornerNormals.resize(_Result.meshes.size());
    _SameCorners.assign(_Result.meshes.size(), 0);
    _CornersOfScene.resize(_Result.meshes.size(), 0);
    for (std::size_t m = 0; m < _Result.meshes.size(); ++m)
      if (!sameScene)
        _CornersOfScene[m] = 0;
  }

  void KnowWorld(std::size_t m)
  {
    if (_WorldKnown[m])
      return;
    const std::vector<float>& local = _Positions[m];
    std::vector<float>& world = _World[m];
    world.resize(local.size());
    // As MapMeshes places them, so that the distortion is measured on the mapped positions.
    xelrma::WorldPlacement(_WorldMatrix[m]).Positions(local.data(), local.size() / 3, world.data());
    _WorldKnown[m] = 1;
  }

  // The corners' positions and normals of mesh m, and whether they are the bits of the last ones
  // found (on the same scene).
  void KnowCorners(int m)
  {
    if (_CornersKnown.at(m))
      return;
    const xelrma::MappedMesh& mesh = _Result.meshes[m];
    const std::vector<float>& p = _Positions[m];
    const std::size_t corners = mesh.triangles.size();
    _NewCorners.resize(3 * corners);
    _NewCornerNormals.resize(3 * corners);
    for (std::size_t k = 0; k < corners; ++k)
    {
      const std::size_t v = mesh.triangles[k];
      std::memcpy(&_NewCorners[3 * k], &p[3 * v], 3 * sizeof(float));
      std::memcpy(&_NewCornerNormals[3 * k], &mesh.normals[3 * v], 3 * sizeof(float));
    }
    const auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
    };
    _SameCorners[m] = _CornersOfScene[m] && sameBits(_NewCorners, _CornerPositions[m]) &&
                      sameBits(_NewCornerNormals, _CornerNormals[m]);
    _CornerPositions[m].swap(_NewCorners);
    _CornerNormals[m].swap(_NewCornerNormals);
    _CornersOfScene[m] = 1;
    _CornersKnown[m] = 1;
  }

  void Seams(int m)
  {
    if (_SeamMesh == m)
      return;
    if (!_SplitKnown.at(m))
    {
      const xelrma::MappedMesh& mesh = _Result.meshes[m];
      _SplitEdges[m] =
        xelrma::FindSharedEdges(mesh.triangles.data(), mesh.TriangleCount(), mesh.sourceVertex.data()).split;
      _SplitKnown[m] = 1;
    }
    _Seams = xelrma::web::FindSeams(_Result.meshes[m], _SplitEdges[m], _Positions[m].data());
    _SeamMesh = m;
  }
  xelrma::MeshMapSettings _Settings;
  xelrma::MeshMapResult _Result;
  std::vector<std::vector<float>> _Positions, _World;
  std::vector<std::array<double, 16>> _WorldMatrix;
  std::vector<char> _WorldKnown;
  std::vector<float> _Gltf, _Colours, _CornerTextureCoords, _WorldNormals;
  // Per mesh its corners' positions and normals, once asked for since the last result; whether they
  // are the same as before, and whether the kept ones belong to the scene mapped.
  std::vector<std::vector<float>> _CornerPositions, _CornerNormals;
  std::vector<float> _NewCorners, _NewCornerNormals;
  std::vector<char> _CornersKnown, _SameCorners, _CornersOfScene;
  std::vector<std::uint32_t> _Edges;
  std::vector<char> _Same;
  // Per mesh the edges that can be seams, kept while its triangles stay the same.
  std::vector<std::vector<std::uint32_t>> _SplitEdges;
  std::vector<char> _SplitKnown;
  unsigned _LastScene = 0, _LastVersion = 0;
  std::unique_ptr<xelrma::MeshMapper> _Mapper;
  unsigned _MapperScene = 0, _MapperVersion = 0;
  xelrma::web::SeamEdges _Seams;
  int _SeamMesh = -1;
};

// The colour scale of the distortion view ("area" or "angle") for the page's legend: { colours:
// r, g, b of `stops` colours from its low end to its high end, marks: [{ position, label, colour }],
// noMeasure: the colour of a triangle without one }. The colours are linear, as the view's are.
val DistortionLegendOf(const std::string& mode, int stops)
{
  const xelrma::web::DistortionLegend legend = xelrma::web::MakeDistortionLegend(
    mode == "angle" ? xelrma::web::DistortionMode::Angle : xelrma::web::DistortionMode::Area, stops);
  const auto rgb = [](const float* c) {
    val out = val::array();
    for (int k = 0; k < 3; ++k)
      out.call<void>("push", c[k]);
    return out;
  };
  val colours = val::array();
  for (const float c : legend.colours)
    colours.call<void>("push", c);
  val marks = val::array();
  for (const xelrma::web::DistortionLegend::Mark& mark : legend.marks)
  {
    val m = val::object();
    m.set("position", mark.position);
    m.set("label", mark.label);
    m.set("colour", rgb(mark.colour));
    marks.call<void>("push", m);
  }
  val out = val::object();
  out.set("colours", colours);
  out.set("marks", marks);
  out.set("noMeasure", rgb(legend.noMeasure));
  return out;
}

val TypeNames()
{
  val names = val::array();
  for (const char* name : xelrma::kMappingTypeNames)
    names.call<void>("push", std::string(name));
  return names;
}
}  // namespace

EMSCRIPTEN_BINDINGS(xelrma)
{
  using namespace emscripten;
  function("typeNames", &TypeNames);
  // The mapping settings' table (JSON), from which the page builds its controls.
  function("settingsTable", &xelrma::MeshSettingsJson);
  function("distortionLegend", &DistortionLegendOf);
  constant("maxAdaptiveCoeff", xelrma::kMaxAdaptiveCoeff);
  class_<Operator>("Operator")
    .constructor<int>()
    .function("setType", &Operator::SetType)
    .function("getType", &Operator::GetType)
    .function("setMatrix", &Operator::SetMatrix)
    .function("getMatrix", &Operator::GetMatrix)
    .function("setFlipS", &Operator::SetFlipS)
    .function("getFlipS", &Operator::GetFlipS)
    .function("setFlipT", &Operator::SetFlipT)
    .function("getFlipT", &Operator::GetFlipT)
    .function("setScaleS", &Operator::SetScaleS)
    .function("getScaleS", &Operator::GetScaleS)
    .function("setScaleT", &Operator::SetScaleT)
    .function("getScaleT", &Operator::GetScaleT)
    .function("setTranslationS", &Operator::SetTranslationS)
    .function("getTranslationS", &Operator::GetTranslationS)
    .function("setTranslationT", &Operator::SetTranslationT)
    .function("getTranslationT", &Operator::GetTranslationT)
    .function("setRotation", &Operator::SetRotation)
    .function("getRotation", &Operator::GetRotation)
    .function("setSize", &Operator::SetSize)
    .function("getSize", &Operator::GetSize)
    .function("setAdaptiveCoeff", &Operator::SetAdaptiveCoeff)
    .function("getAdaptiveCoeff", &Operator::GetAdaptiveCoeff)
    .function("setUseNormal", &Operator::SetUseNormal)
    .function("getUseNormal", &Operator::GetUseNormal)
    .function("mapVerticesAt", &Operator::MapVertices)
    .function("mapTrianglesAt", &Operator::MapTriangles);
  class_<Scene>("Scene")
    .constructor<>()
    .function("addMesh", &Scene::AddMesh)
    .function("addSampleTorus", &Scene::AddSampleTorus)
    .function("meshCount", &Scene::MeshCount)
    .function("name", &Scene::Name)
    .function("vertexCount", &Scene::VertexCount)
    .function("triangleCount", &Scene::TriangleCount)
    .function("hasNormals", &Scene::HasNormals)
    .function("hasUVs", &Scene::HasUVs)
    .function("positionsAt", &Scene::Positions)
    .function("normalsAt", &Scene::Normals)
    .function("uvsAt", &Scene::UVs)
    .function("trianglesAt", &Scene::Triangles)
    .function("setWorld", &Scene::SetWorld)
    .function("weld", &Scene::Weld);
  class_<Mapping>("Mapping")
    .constructor<>()
    .function("set", &Mapping::Set)
    .function("get", &Mapping::Get)
    .function("run", &Mapping::Run)
    .function("fit", &Mapping::Fit)
    .function("setPlacement", &Mapping::SetPlacement)
    .function("meshCount", &Mapping::MeshCount)
    .function("vertexCount", &Mapping::VertexCount)
    .function("triangleCount", &Mapping::TriangleCount)
    .function("positionsAt", &Mapping::Positions)
    .function("normalsAt", &Mapping::Normals)
    .function("textureCoordsAt", &Mapping::TextureCoords)
    .function("gltfTextureCoordsAt", &Mapping::GltfTextureCoords)
    .function("sameTopology", &Mapping::SameTopology)
    .function("layoutEdgesAt", &Mapping::LayoutEdges)
    .function("trianglesAt", &Mapping::Triangles)
    .function("worldPositionsAt", &Mapping::WorldPositions)
    .function("worldNormalsAt", &Mapping::WorldNormals)
    .function("trianglesFromAt", &Mapping::TrianglesFrom)
    .function("sourceVerticesAt", &Mapping::SourceVertices)
    .function("seamCount", &Mapping::SeamCount)
    .function("seamPositionsAt", &Mapping::SeamPositions)
    .function("seamLayoutAt", &Mapping::SeamLayout)
    .function("distortionColoursAt", &Mapping::DistortionColours)
    .function("cornerPositionsAt", &Mapping::CornerPositions)
    .function("drawnByCorners", &Mapping::DrawnByCorners)
    .function("cornerNormalsAt", &Mapping::CornerNormals)
    .function("cornerTextureCoordsAt", &Mapping::CornerTextureCoords)
    .function("sameCorners", &Mapping::SameCorners)
    .function("cornerEdgesAt", &Mapping::CornerEdges)
    .function("placement", &Mapping::Placement)
    .function("describe", &Mapping::Describe)
    .function("rangeS0", &Mapping::RangeS0)
    .function("rangeS1", &Mapping::RangeS1)
    .function("rangeT0", &Mapping::RangeT0)
    .function("rangeT1", &Mapping::RangeT1)
    .function("warnings", &Mapping::Warnings)
    .function("commandLine", &Mapping::CommandLine);
}
