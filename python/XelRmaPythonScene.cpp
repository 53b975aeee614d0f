// Scenes and previews for the xelrma module: load and save over the scene library's import and
// export (the tool's), a scene's meshes as NumPy arrays, and the tool's preview picture as an RGB
// array and PNG bytes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "XelRmaGltf.h"
#include "XelRmaImage.h"
#include "XelRmaImageRead.h"
#include "XelRmaInputFiles.h"
#include "XelRmaMesh.h"
#include "XelRmaPng.h"
#include "XelRmaPreview.h"
#include "XelRmaPythonArgs.h"
#include "XelRmaScene.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaSceneMapping.h"
#include "XelRmaStagedFiles.h"
#include "XelRmaWorldPlacement.h"

namespace xelrma_python
{
namespace
{
using SceneHandle = std::shared_ptr<xelrma::Scene>;

// Copies a flat vector into a new 2-D array of the same element type; 12 floats with 3 columns
// give shape (4, 3). The memcpy is skipped for an empty vector, whose data pointer may be null,
// and the result then has shape (0, columns). Because it is a copy, edits to the array in Python
// do not reach the scene.
template <typename Value>
py::array_t<Value> RowsOf(const std::vector<Value>& values, py::ssize_t columns)
{
  const py::ssize_t rows = static_cast<py::ssize_t>(values.size()) / columns;
  py::array_t<Value> out({rows, columns});
  if (!values.empty())
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(Value));
  return out;
}

// The check for one item of a list of names; `name` is the keyword of the whole list, so the
// message speaks of names.
std::string ToNameOf(const py::handle& value, const char* name)
{
  if (!py::isinstance<py::str>(value))
    throw py::type_error(std::string(name) + ": expected names, got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  return value.cast<std::string>();
}

// Returns the rows as a vector of its own, so the mesh that takes it keeps no tie to the caller's
// NumPy array. The row count must match exactly: an array that is too long is refused as well as
// one that is too short.
std::vector<float> FloatsOf(const py::handle& object, py::ssize_t columns, std::size_t rows, const std::string& name)
{
  const FloatRows array = AsFloatRows(object, columns, name.c_str(), true);
  if (static_cast<std::size_t>(array.shape(0)) != rows)
    throw py::value_error(name + ": expected " + std::to_string(rows) + " rows (one per vertex), got " +
                          std::to_string(array.shape(0)));
  return std::vector<float>(array.data(), array.data() + array.size());
}

// One mesh of a scene, kept alive with its scene.
struct SceneMeshView
{
  // Shares ownership, so a mesh taken from a scene stays usable after Python has dropped the Scene
  // object.
  SceneHandle scene;
  std::size_t index = 0;

  // Looks the mesh up on each access instead of keeping a reference, because _map and the other
  // calls can replace the scene's contents and would leave a stored reference dangling. at()
  // throws if the index no longer exists.
  xelrma::SceneMesh& Mesh() const { return scene->meshes.at(index); }
};

// The world matrix of the first node that places mesh `index` (identity when none does), and how
// many nodes place it.
std::pair<std::array<double, 16>, std::size_t> FirstInstance(const xelrma::Scene& scene, std::size_t index)
{
  const std::vector<std::array<double, 16>> worlds = scene.WorldMatrices();
  std::array<double, 16> first = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The comparison runs first, so the counter rises only for a matching mesh, and the matrix is
  // taken at the first match. If the nodes list the meshes {}, {2} and {2, 5}, mesh 2 gets the
  // matrix of the second node and a count of 2.
  std::size_t instances = 0;
  for (std::size_t node = 0; node < scene.nodes.size(); ++node)
    for (const std::uint32_t mesh : scene.nodes[node].meshes)
      if (mesh == index && instances++ == 0)
        first = worlds[node];
  return {first, instances};
}

// Copies 16 row-major doubles. sizeof applied to the reference gives the size of the array itself,
// 128 bytes.
py::array_t<double> Matrix4(const std::array<double, 16>& m)
{
  py::array_t<double> out({4, 4});
  std::memcpy(out.mutable_data(), m.data(), sizeof m);
  return out;
}

// Replaces the mesh's arrays with a split of it: `source` names the old vertex each new vertex
// copies; every per-vertex attribute follows it, `st` goes into channel `uvChannel` (a new channel
// when it equals the channel count).
void ApplySplit(xelrma::SceneMesh& mesh, const py::handle& positionsArg, const py::handle& facesArg,
                const py::handle& stArg, const py::handle& sourceArg, const py::handle& normalsArg, int uvChannel)
{
  // Taken while the mesh still has its old positions: `source` refers to this count, the other
  // arrays to the new one. All arguments are checked before the first change to the mesh, so a
  // refused array leaves it as it was.
  const std::size_t oldCount = mesh.VertexCount();
  const auto source = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(sourceArg);
  if (!source || source.ndim() != 1)
    throw py::value_error("source: expected a 1-D array of vertex numbers");
  const std::size_t n = static_cast<std::size_t>(source.shape(0));
  // These numbers are used as indices into the old attributes further down, without another check.
  for (std::size_t k = 0; k < n; ++k)
    if (source.data()[k] < 0 || static_cast<std::size_t>(source.data()[k]) >= oldCount)
      throw py::value_error("source: vertex number " + std::to_string(source.data()[k]) + " is outside the mesh's " +
                            std::to_string(oldCount) + " vertices");
  // With two channels, 0 and 1 replace a channel, 2 adds one and 3 is refused. A gap in the
  // channel list therefore cannot arise.
  if (uvChannel < 0 || static_cast<std::size_t>(uvChannel) > mesh.uvChannels.size())
    throw py::value_error("uv_channel: " + std::to_string(uvChannel) + " is outside 0 to " +
                          std::to_string(mesh.uvChannels.size()) + " (the channel count adds a channel)");
  std::vector<float> positions = FloatsOf(positionsArg, 3, n, "vertices");
  std::vector<float> st = FloatsOf(stArg, 2, n, "st");
  // Without normals the mesh ends up with none: the old ones are not carried over to the new
  // vertices.
  std::vector<float> normals = normalsArg.is_none() ? std::vector<float>() : FloatsOf(normalsArg, 3, n, "normals");
  const auto faces = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(facesArg);
  if (!faces || faces.ndim() != 2 || faces.shape(1) != 3)
    throw py::value_error("faces: expected shape (m, 3)");
  std::vector<std::uint32_t> triangles(static_cast<std::size_t>(faces.size()));
  for (std::size_t k = 0; k < triangles.size(); ++k)
  {
    // Faces are numbered by the new vertices, so the limit is `n` and not the old vertex count.
    if (faces.data()[k] < 0 || static_cast<std::size_t>(faces.data()[k]) >= n)
      throw py::value_error("faces: vertex number " + std::to_string(faces.data()[k]) + " is outside the " +
                            std::to_string(n) + " vertices");
    triangles[k] = static_cast<std::uint32_t>(faces.data()[k]);
  }
  // Builds an attribute for the new vertices by copying each one's old row. With source 0, 1, 1
  // and the pairs (0, 0) and (0.5, 1), the result is (0, 0), (0.5, 1), (0.5, 1). `values` must
  // hold a row for each old vertex, as the setters of the Python class demand.
  const auto follow = [&](const std::vector<float>& values, std::size_t components) {
    std::vector<float> out(n * components);
    for (std::size_t k = 0; k < n; ++k)
      std::memcpy(&out[components * k], &values[components * static_cast<std::size_t>(source.data()[k])],
                  components * sizeof(float));
    return out;
  };
  // Every channel is rewritten, also the one that `st` replaces next, so all that remain have the
  // new vertex count.
  for (auto& channel : mesh.uvChannels)
    channel = follow(channel, 2);
  for (auto& colors : mesh.colorSets)
    colors = follow(colors, 4);
  // The channel count is unchanged by the loops above, so this is the same case that the range
  // check let through as a new channel.
  if (static_cast<std::size_t>(uvChannel) == mesh.uvChannels.size())
    mesh.uvChannels.push_back(std::move(st));
  else
    mesh.uvChannels[uvChannel] = std::move(st);
  // The file's own per-vertex data follows the split too, and the writer rewrites the mesh.
  const std::vector<std::uint32_t> from(source.data(), source.data() + n);
  // Called before positions, normals and triangles are replaced, so FollowStreams sees those three
  // as they were before the split.
  mesh.streams = xelrma::FollowStreams(mesh, from);
  mesh.changed = true;
  mesh.positions = std::move(positions);
  mesh.normals = std::move(normals);
  mesh.triangles = std::move(triangles);
}

py::object Load(const std::string& path, double timeout, double memoryMegabytes, bool allowOutsideFiles)
{
  xelrma::SceneImportLimits limits;
  limits.timeoutSeconds = timeout;
  // The limit is given in units of 1048576 bytes and may be a fraction: 0.5 becomes 524288 bytes.
  limits.memoryBytes = static_cast<std::uint64_t>(memoryMegabytes * 1048576.0);
  limits.allowOutsideFiles = allowOutsideFiles;
  // The textures of a file of another format are decoded in the import's child, as the tool does for
  // a glTF output: a glTF written from it carries the pictures glTF cannot (TGA, BMP) as PNG.
  if (!xelrma::IsGltfPath(path))
    limits.decodeImage = xelrma::DecodeSceneImage;
  // Created as a shared_ptr because that is the holder type under which the Scene class is
  // registered; the cast at the end hands this same object to Python.
  auto scene = std::make_shared<xelrma::Scene>();
  try
  {
    // The release lies inside the try block, so leaving it by an exception takes the GIL back
    // before the handler runs. That is why the handler needs no gil_scoped_acquire, unlike those
    // in MapSplit.
    py::gil_scoped_release released;
    *scene = xelrma::ImportScene(path, limits);
  }
  catch (const xelrma::SceneError& error)
  {
    throw py::value_error(error.Subject() + ": " + error.what());
  }
  return py::cast(scene);
}

// A keyword's word among `words` (the tool's for the option of that name), or ValueError naming them.
void CheckWord(const char* keyword, const std::string& word, const std::vector<std::string>& words)
{
  if (std::find(words.begin(), words.end(), word) != words.end())
    return;
  // Builds the list for the message, such as "keep, drop", from the same words that were searched,
  // so the two cannot differ.
  std::string list;
  for (const std::string& each : words)
    list += (list.empty() ? "" : ", ") + each;
  throw py::value_error(std::string(keyword) + ": unknown value '" + word + "' (one of " + list + ")");
}

xelrma::GltfWriteOptions GltfOptions(const std::string& textureTransform, const std::string& tangents)
{
  CheckWord("texture_transform", textureTransform, {"keep", "drop"});
  std::vector<std::string> words;
  // Walks the enumeration from 0 until a value has no name. This needs values without gaps and a
  // GltfTangentsName that returns null after the last one; a new value is then accepted here
  // without a change.
  for (int k = 0; xelrma::GltfTangentsName(static_cast<xelrma::GltfTangents>(k)) != nullptr; ++k)
    words.push_back(xelrma::GltfTangentsName(static_cast<xelrma::GltfTangents>(k)));
  CheckWord("tangents", tangents, words);
  xelrma::GltfWriteOptions options;
  options.keepTextureTransforms = textureTransform == "keep";
  // The result is not tested, since CheckWord has already found the word among the names.
  xelrma::GltfTangentsFromName(tangents.c_str(), options.tangents);
  return options;
}

py::dict Save(const SceneHandle& scene, const std::string& path, int uvChannel, const std::string& textureTransform,
              const std::string& tangents)
{
  // Refused here because the channel is cast to unsigned for ExportScene, where -1 would become
  // 4294967295.
  if (uvChannel < 0)
    throw py::value_error("uv_channel: " + std::to_string(uvChannel) + " is negative");
  // The option words are checked before the output path is touched.
  const xelrma::GltfWriteOptions gltf = GltfOptions(textureTransform, tangents);
  // Every array of every mesh must fit the others before a writer reads them.
  for (std::size_t m = 0; m < scene->meshes.size(); ++m)
  {
    const xelrma::SceneMesh& mesh = scene->meshes[m];
    const std::string name = "meshes[" + std::to_string(m) + "]";
    const std::size_t n = mesh.VertexCount();
    if (mesh.positions.size() != 3 * n || (!mesh.normals.empty() && mesh.normals.size() != 3 * n))
      throw py::value_error(name + ": the normals do not match the vertices");
    for (const auto& channel : mesh.uvChannels)
      if (channel.size() != 2 * n)
        throw py::value_error(name + ": a UV channel does not match the vertices");
    for (const auto& colors : mesh.colorSets)
      if (colors.size() != 4 * n)
        throw py::value_error(name + ": a colour set does not match the vertices");
    // A writer may use these numbers as indices, so a face must not name a vertex the mesh lacks.
    // With 8 vertices the highest number allowed is 7.
    for (const std::uint32_t v : mesh.triangles)
      if (v >= n)
        throw py::value_error(name + ": a face names vertex " + std::to_string(v) + " of " + std::to_string(n));
    // A scene without materials is exempt: there the mesh's material number has nothing to refer
    // to.
    if (!scene->materials.empty() && mesh.material >= scene->materials.size())
      throw py::value_error(name + ": material " + std::to_string(mesh.material) + " does not exist");
  }
  xelrma::SceneExportReport report;
  try
  {
    py::gil_scoped_release released;
    // The order matters: the format and the path are judged before anything is exported, and the
    // export goes into `files` first. If ExportScene throws, Commit is not reached.
    const xelrma::SceneFormat format = xelrma::SceneFormatFor(path);
    xelrma::CheckWritable(path);
    xelrma::StagedFiles files;
    report = xelrma::ExportScene(*scene, path, format, static_cast<std::uint32_t>(uvChannel), files, {}, gltf);
    files.Commit();
  }
  catch (const xelrma::SceneError& error)
  {
    throw py::value_error(error.Subject() + ": " + error.what());
  }
  py::dict out;
  out["vertices"] = report.vertices;
  out["triangles"] = report.triangles;
  out["warnings"] = report.warnings;
  return out;
}

// Maps the scene's meshes as the tool does (each placement in world space, meshes placed several
// times copied, one joint fit). The work is done on a copy that replaces the scene only when it
// succeeded, so that a refusal leaves the scene as it was.
py::dict MapSceneMeshes(const SceneHandle& scene, const py::object& meshNames, int uvChannel, const std::string& space,
                        const py::dict& keywords)
{
  // Keywords are checked before the scene is copied, so a mistake in them costs nothing.
  const xelrma::MeshMapSettings settings = SettingsFromKeywords(keywords);
  xelrma::SceneMapOptions options;
  CheckWord("space", space, {"world", "local"});
  options.localSpace = space == "local";
  if (uvChannel < 0)
    throw py::value_error("uv_channel: " + std::to_string(uvChannel) + " is negative");
  options.uvChannel = static_cast<std::uint32_t>(uvChannel);
  if (!meshNames.is_none())
  {
    // Iterating over a string gives its characters, so "Cube" would be taken as four mesh names.
    // The test turns that slip into a clear error.
    if (py::isinstance<py::str>(meshNames))
      throw py::type_error("meshes: expected a list of mesh names, got one string");
    // None and an empty list both leave options.meshNames empty, so MapScene cannot tell them
    // apart.
    for (const py::handle name : meshNames)
      options.meshNames.push_back(ToNameOf(name, "meshes"));
  }
  xelrma::Scene mapped = *scene;
  xelrma::SceneMapReport report;
  try
  {
    // Other Python threads may read the scene while the mapping runs. They see it unchanged,
    // because MapScene works on `mapped`, and the result is moved into place only after the GIL is
    // held again.
    py::gil_scoped_release released;
    report = xelrma::MapScene(mapped, settings, options);
  }
  catch (const xelrma::SceneError& error)
  {
    // An error without a subject of its own is put down to the `meshes` argument.
    throw py::value_error((error.Subject().empty() ? std::string("meshes") : error.Subject()) + ": " + error.what());
  }
  catch (const xelrma::MeshSettingsError& error)
  {
    ThrowSettingError(error);
  }
  catch (const xelrma::MeshInputError& error)
  {
    // The message is passed on as it is. MapSplit names the array argument at fault, but here the
    // caller gave no arrays, only a scene.
    throw py::value_error(error.what());
  }
  *scene = std::move(mapped);
  py::dict out;
  out["parameters"] = ParameterKeywords(report.result.parameters, settings.allowRawType);
  out["per_face"] = report.result.parameters.perFace;
  out["description"] = report.result.parameters.Describe();
  out["mapped_meshes"] = report.mappedMeshes;
  out["copies"] = report.copies;
  // Warnings about the keywords come first, followed by those about the scene.
  std::vector<std::string> warnings = KeywordWarnings(settings);
  warnings.insert(warnings.end(), report.warnings.begin(), report.warnings.end());
  out["warnings"] = warnings;
  out["vertices_added_by_split"] = report.result.verticesAddedBySplit;
  out["vertices_added_by_seam_fix"] = report.result.verticesAddedBySeamFix;
  return out;
}

xelrma::Image ImageFrom(const py::handle& object)
{
  const auto pixels = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(object);
  // The dimension count is tested before the shapes are read, and an empty picture is refused, so
  // width and height are at least 1.
  if (!pixels || pixels.ndim() != 3 || pixels.shape(2) != 3 || pixels.shape(0) < 1 || pixels.shape(1) < 1)
    throw py::value_error("texture: expected an (h, w, 3) array of 8-bit RGB");
  // Bounds the copy below: the largest picture takes 16384 * 16384 * 3 = 805306368 bytes, which
  // still fits a 32-bit int.
  if (pixels.shape(0) > 16384 || pixels.shape(1) > 16384)
    throw py::value_error("texture: at most 16384 pixels on a side");
  xelrma::Image image;
  // NumPy puts rows first, so an array of shape (480, 640, 3) is a picture 640 wide and 480 high.
  // The pixels are copied row by row in that order.
  image.height = static_cast<int>(pixels.shape(0));
  image.width = static_cast<int>(pixels.shape(1));
  image.rgb.assign(pixels.data(), pixels.data() + pixels.size());
  return image;
}

// The preview of meshes given as (positions, faces, st, normals or None, world, source or None)
// tuples; source (a SplitMesh's) is the input vertex each vertex copies, whose shared edges can be
// seams.
py::tuple Preview(const py::list& meshes, int width, int height, const py::object& texture, const std::string& pattern,
                  const std::string& axisName, const std::string& seamsName)
{
  xelrma::PreviewOptions options;
  if (!xelrma::PreviewSeamsFromName(seamsName, options.seams))
    throw py::value_error("seams: unknown value '" + seamsName + "' (one of auto, on, off)");
  // Both limits are included: 16 and 8192 pass, 15 and 8193 do not.
  if (width < 16 || width > 8192 || height < 16 || height > 8192)
    throw py::value_error("size: " + std::to_string(width) + "x" + std::to_string(height) +
                          " is outside 16 to 8192 on each side");
  xelrma::GizmoAxis axis = xelrma::GizmoAxis::Z;
  if (!xelrma::GizmoAxisFromName(axisName.c_str(), axis))
    throw py::value_error("axis: unknown value '" + axisName + "' (one of x, y, z, -x, -y, -z)");
  xelrma::Image picture;
  // The texture decides first: a string is a path, any other value but None is a pixel array.
  // `pattern` is looked at only when the texture is None.
  if (py::isinstance<py::str>(texture))
  {
    const std::string path = texture.cast<std::string>();
    try
    {
      xelrma::CheckInputFile(path);  // a FIFO would block the read for ever
      picture = xelrma::ReadImageFile(path);
    }
    catch (const std::runtime_error& error)
    {
      throw py::value_error("texture: " + path + ": " + error.what());
    }
  }
  else if (!texture.is_none())
    picture = ImageFrom(texture);
  else if (pattern == "checker")
    picture = xelrma::MakeCheckerTexture();
  else if (pattern == "uv-grid")
    picture = xelrma::MakeUVGridTexture();
  else
    throw py::value_error("pattern: unknown pattern '" + pattern + "' (checker or uv-grid)");

  // Owns the arrays of one mesh in the types the renderer takes. The views below hold pointers
  // into these vectors.
  struct World
  {
    std::vector<float> positions, normals, st;
    std::vector<std::uint32_t> triangles, source;
  };
  // Sized once for all meshes and not resized later, so the pointers in `views` stay good until
  // the picture is drawn.
  std::vector<World> worlds(meshes.size());
  std::vector<xelrma::PreviewMesh> views;
  for (std::size_t k = 0; k < worlds.size(); ++k)
  {
    const py::tuple mesh = meshes[k].cast<py::tuple>();
    const std::string name = "meshes[" + std::to_string(k) + "]";
    const FloatRows positions = AsFloatRows(mesh[0], 3, (name + ".vertices").c_str(), false);
    const std::size_t n = static_cast<std::size_t>(positions.shape(0));
    World& w = worlds[k];
    w.st = FloatsOf(mesh[2], 2, n, name + ".st");
    const auto faces = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(mesh[1]);
    if (!faces || faces.ndim() != 2 || faces.shape(1) != 3)
      throw py::value_error(name + ".faces: expected shape (m, 3)");
    w.triangles.resize(static_cast<std::size_t>(faces.size()));
    // The renderer is given bare pointers and counts, so every vertex number has to be checked
    // here, where the message can still name the mesh and the number.
    for (std::size_t i = 0; i < w.triangles.size(); ++i)
    {
      if (faces.data()[i] < 0 || static_cast<std::size_t>(faces.data()[i]) >= n)
        throw py::value_error(name + ".faces: vertex number " + std::to_string(faces.data()[i]) + " is outside the " +
                              std::to_string(n) + " vertices");
      w.triangles[i] = static_cast<std::uint32_t>(faces.data()[i]);
    }
    std::array<double, 16> world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (!mesh[4].is_none())
    {
      const DoubleArray m = AsDoubles(mesh[4], (name + ".world").c_str());
      // Only 4x4 is accepted, because the memcpy below always copies 16 doubles. AsWorld in the
      // mesh calls also takes 3x4, which would be too short here.
      if (m.ndim() != 2 || m.shape(0) != 4 || m.shape(1) != 4)
        throw py::value_error(name + ".world: expected a 4x4 matrix");
      std::memcpy(world.data(), m.data(), sizeof world);
    }
    const xelrma::WorldPlacement placement(world);
    // Positions and normals are brought into world space here, so the views carry no matrix and
    // meshes with different placements share one space in the picture.
    w.positions.resize(3 * n);
    for (std::size_t v = 0; v < n; ++v)
      placement.Position(positions.data() + 3 * v, &w.positions[3 * v]);
    if (!mesh[3].is_none())
    {
      const std::vector<float> normals = FloatsOf(mesh[3], 3, n, name + ".normals");
      w.normals.resize(3 * n);
      for (std::size_t v = 0; v < n; ++v)
        placement.Normal(&normals[3 * v], &w.normals[3 * v]);
    }
    if (!mesh[5].is_none())
    {
      const auto source = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(mesh[5]);
      if (!source || source.ndim() != 1 || static_cast<std::size_t>(source.shape(0)) != n)
        throw py::value_error(name + ".source: expected shape (" + std::to_string(n) + ",)");
      w.source.resize(n);
      for (std::size_t i = 0; i < n; ++i)
      {
        // The numbers are not compared with `n`: they name vertices of the mesh before its split,
        // whose count is not known here. 4294967294 is the highest one accepted.
        if (source.data()[i] < 0 || source.data()[i] > std::int64_t(UINT32_MAX) - 1)
          throw py::value_error(name + ".source: vertex number " + std::to_string(source.data()[i]) +
                                " is not a vertex number");
        w.source[i] = static_cast<std::uint32_t>(source.data()[i]);
      }
    }
    // Null pointers mark what a mesh does not have: normals, or the source numbers that tell which
    // vertices were one before the split.
    xelrma::PreviewMesh view;
    view.sourceVertex = w.source.empty() ? nullptr : w.source.data();
    view.positions = w.positions.data();
    view.normals = w.normals.empty() ? nullptr : w.normals.data();
    view.textureCoords = w.st.data();
    view.vertexCount = n;
    view.triangles = w.triangles.data();
    view.triangleCount = w.triangles.size() / 3;
    views.push_back(view);
  }
  // The model axis that the gizmo's z follows points up the picture, as in the tool.
  const std::array<double, 3> up = xelrma::GizmoAxisUp(axis);
  xelrma::Image image;
  std::vector<unsigned char> png;
  xelrma::PreviewReport report;
  {
    // The renderer reads only the C++ copies in `worlds` and `picture`, not NumPy memory, so other
    // Python threads may change their arrays meanwhile.
    py::gil_scoped_release released;
    image = xelrma::RenderPreview(views, picture, width, height, up, options, &report);
    png = xelrma::EncodePng(image);
  }
  // The array is height by width by 3. The memcpy takes its length from the image, so image.rgb
  // must hold exactly that many bytes.
  py::array_t<std::uint8_t> pixels(
    {static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width), static_cast<py::ssize_t>(3)});
  std::memcpy(pixels.mutable_data(), image.rgb.data(), image.rgb.size());
  // Gives the pixels, the same picture as PNG bytes, and the renderer's report on the meshes whose
  // seams were left out.
  return py::make_tuple(pixels, py::bytes(reinterpret_cast<const char*>(png.data()), png.size()),
                        report.meshesWithSeamsLeftOut);
}
}  // namespace

void DefineSceneCalls(py::module_& module)
{
  // The holder is the shared_ptr type SceneHandle, so Load, the functions below and every
  // SceneMeshView share one scene instead of copying it.
  py::class_<xelrma::Scene, SceneHandle> scene(
    module, "Scene",
    "A whole scene as load() reads it: meshes with every per-vertex attribute, the node tree with its\n"
    "transformations, materials and embedded textures. save() writes it back.");
  scene.def_property_readonly(
    "meshes",
    [](const SceneHandle& self) {
      py::list meshes;
      // Each view carries the handle and its index. The list is new on each read, so appending to
      // it or removing from it does not change the scene, while setting an attribute of a view
      // does.
      for (std::size_t k = 0; k < self->meshes.size(); ++k)
        meshes.append(SceneMeshView{self, k});
      return meshes;
    },
    "The meshes, in file order: SceneMesh views that read and change this scene.");
  scene.def_property_readonly(
    "material_names",
    [](const SceneHandle& self) {
      std::vector<std::string> names;
      for (const auto& material : self->materials)
        names.push_back(xelrma::MaterialName(material));
      return names;
    },
    "The name of every material, in order ('' for one without).");
  scene.def_property_readonly(
    "node_count", [](const SceneHandle& self) { return self->nodes.size(); },
    "How many nodes the tree has (the root included).");
  scene.def_property_readonly(
    "texture_count", [](const SceneHandle& self) { return self->textures.size(); },
    "How many textures the file itself holds.");
  scene.def_property_readonly(
    "not_kept", [](const SceneHandle& self) { return self->notKept; },
    "The parts of the file that the scene does not hold (points, lines, animations, ...).");
  scene.def_property_readonly(
    "source_files", [](const SceneHandle& self) { return self->sourceFiles; },
    "The real paths of every file the scene was read from: the input and its companions (.mtl,\n"
    ".bin, textures). save() replaces none of them.");
  scene.def_property_readonly(
    "import_warnings", [](const SceneHandle& self) { return self->importWarnings; },
    "One line per file the input names that was not read (outside the input's folder, ...).");
  scene.def("__repr__", [](const SceneHandle& self) {
    return "<xelrma.Scene: " + std::to_string(self->meshes.size()) + " meshes, " + std::to_string(self->nodes.size()) +
           " nodes, " + std::to_string(self->materials.size()) + " materials>";
  });

  py::class_<SceneMeshView> mesh(
    module, "SceneMesh",
    "One mesh of a Scene. Arrays are read as copies; set normals, uv_channels or colors with arrays of\n"
    "one row per vertex, or replace the whole mesh by a split of it with apply().");
  mesh.def_property(
    "name", [](const SceneMeshView& self) { return self.Mesh().name; },
    [](const SceneMeshView& self, const std::string& name) { self.Mesh().name = name; }, "The mesh's name.");
  mesh.def_property_readonly(
    "material", [](const SceneMeshView& self) { return self.Mesh().material; },
    "The number of its material in Scene.material_names.");
  // Computed anew on each read from the world matrices of the whole node tree, as is `instances`.
  // Code that reads it in a loop does well to keep the value.
  mesh.def_property_readonly(
    "world", [](const SceneMeshView& self) { return Matrix4(FirstInstance(*self.scene, self.index).first); },
    "The 4x4 world matrix of the first node that places the mesh (the identity when none does).");
  mesh.def_property_readonly(
    "instances", [](const SceneMeshView& self) { return FirstInstance(*self.scene, self.index).second; },
    "How many nodes place the mesh.");
  mesh.def_property_readonly(
    "vertices", [](const SceneMeshView& self) { return RowsOf(self.Mesh().positions, 3); },
    "(n, 3) float32 positions in the mesh's own space.");
  mesh.def_property_readonly(
    "faces",
    [](const SceneMeshView& self) {
      const std::vector<std::uint32_t>& t = self.Mesh().triangles;
      // Converts to int32, the dtype the docstring promises and the one _map_split gives for its
      // faces.
      return RowsOf(std::vector<std::int32_t>(t.begin(), t.end()), 3);
    },
    "(m, 3) int32 triangles.");
  mesh.def_property(
    "normals",
    [](const SceneMeshView& self) -> py::object {
      if (self.Mesh().normals.empty())
        return py::none();
      return RowsOf(self.Mesh().normals, 3);
    },
    [](const SceneMeshView& self, const py::object& normals) {
      xelrma::SceneMesh& m = self.Mesh();
      // None removes the normals. An array must have a row for each current vertex, so after a
      // split the new count applies.
      m.normals = normals.is_none() ? std::vector<float>() : FloatsOf(normals, 3, m.VertexCount(), "normals");
    },
    "(n, 3) float32 normals, or None when the file has none.");
  mesh.def_property(
    "uv_channels",
    [](const SceneMeshView& self) {
      py::list channels;
      for (const auto& channel : self.Mesh().uvChannels)
        channels.append(RowsOf(channel, 2));
      return channels;
    },
    [](const SceneMeshView& self, const py::list& channels) {
      xelrma::SceneMesh& m = self.Mesh();
      // The channels are gathered here first, so a bad array in the middle of the list leaves the
      // old ones in place. The list may be of another length than before, which adds or drops
      // channels.
      std::vector<std::vector<float>> values;
      for (std::size_t k = 0; k < channels.size(); ++k)
        values.push_back(FloatsOf(channels[k], 2, m.VertexCount(), "uv_channels[" + std::to_string(k) + "]"));
      m.uvChannels = std::move(values);
    },
    "The UV channels: a list of (n, 2) float32 arrays.");
  mesh.def_property(
    "colors",
    [](const SceneMeshView& self) {
      py::list sets;
      for (const auto& colors : self.Mesh().colorSets)
        sets.append(RowsOf(colors, 4));
      return sets;
    },
    [](const SceneMeshView& self, const py::list& sets) {
      xelrma::SceneMesh& m = self.Mesh();
      // Gathered before the old sets are replaced, as for the UV channels, but with four numbers
      // per vertex.
      std::vector<std::vector<float>> values;
      for (std::size_t k = 0; k < sets.size(); ++k)
        values.push_back(FloatsOf(sets[k], 4, m.VertexCount(), "colors[" + std::to_string(k) + "]"));
      m.colorSets = std::move(values);
    },
    "The colour sets: a list of (n, 4) float32 RGBA arrays.");
  // The new vertices, faces and st must belong together, as _map_split returns them, with `source`
  // numbering this mesh's present vertices.
  mesh.def("_apply", [](const SceneMeshView& self, const py::object& vertices, const py::object& faces,
                        const py::object& st, const py::object& source, const py::object& normals,
                        int uvChannel) { ApplySplit(self.Mesh(), vertices, faces, st, source, normals, uvChannel); });
  mesh.def("__repr__", [](const SceneMeshView& self) {
    return "<xelrma.SceneMesh '" + self.Mesh().name + "': " + std::to_string(self.Mesh().VertexCount()) +
           " vertices, " + std::to_string(self.Mesh().TriangleCount()) + " triangles>";
  });

  // Bound as a method, so the scene is `self` and the argument names start with the second
  // parameter. Save is a module function and names its scene.
  scene.def("_map", &MapSceneMeshes, py::arg("meshes"), py::arg("uv_channel"), py::arg("space"), py::arg("settings"));
  module.def("_load", &Load, py::arg("path"), py::arg("timeout"), py::arg("memory"), py::arg("allow_outside_files"));
  module.def("_save", &Save, py::arg("scene"), py::arg("path"), py::arg("uv_channel"), py::arg("texture_transform"),
             py::arg("tangents"));
  module.def("_preview", &Preview, py::arg("meshes"), py::arg("width"), py::arg("height"), py::arg("texture"),
             py::arg("pattern"), py::arg("axis"), py::arg("seams"));
  // Evaluated once, when the module is set up.
  module.attr("SAVE_FORMATS") = xelrma::SceneFormatList();
}
}  // namespace xelrma_python
