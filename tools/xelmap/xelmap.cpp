// xelmap: maps the meshes of a scene file with the mesh library and writes the scene with the
// texture coordinates, optionally with a preview picture. The command line becomes one
// MeshMapSettings value plus the names of the files; the libraries do the rest.

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"
#include "XelRmaPng.h"
#include "XelRmaPreview.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaSceneMapping.h"

namespace
{
std::string TypeList()
{
  std::string list;
  for (const char* name : xelrma::kMappingTypeNames)
    list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

// A number that a float holds: finite and within the float range.
bool ParseFloatValue(const std::string& text, double& value)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
    ++end;
  return end != begin && end != nullptr && *end == '\0' && std::isfinite(value) &&
         std::fabs(value) <= 3.4028234663852886e38;
}

const CLI::Validator FiniteFloat(
  [](std::string& text) -> std::string {
    double value;
    return ParseFloatValue(text, value) ? std::string() : "'" + text + "' is not a finite number in the float range";
  },
  "", "finite number");

// Exit codes: 1 for a file that cannot be read or written, 2 for a command line that makes no sense.
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

int Fail(const std::string& subject, const std::string& message, int code)
{
  if (subject.empty())
    std::fprintf(stderr, "xelmap: %s\n", message.c_str());
  else
    std::fprintf(stderr, "xelmap: %s: %s\n", subject.c_str(), message.c_str());
  return code;
}

void Warn(const std::string& line) { std::fprintf(stderr, "xelmap: warning: %s\n", line.c_str()); }

// The progress line on a terminal: "reading 100%, mapping 100%, writing 42%". Each phase's number
// only grows and a finished phase stays on the line, so the line never goes back.
class Progress
{
public:
  explicit Progress(bool on) : _On(on) {}
  void Show(int phase, double fraction)
  {
    if (!_On)
      return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (phase < _Phase || (phase == _Phase && percent <= _Percent))
      return;
    _Phase = phase, _Percent = percent;
    static const char* const names[] = {"reading", "mapping", "writing"};
    std::string line;
    for (int k = 0; k <= phase; ++k)
      line += std::string(k > 0 ? ", " : "") + names[k] + " " + std::to_string(k < phase ? 100 : percent) + "%";
    std::fprintf(stderr, "\r\033[Kxelmap: %s", line.c_str());
    std::fflush(stderr);
  }
  void Clear()
  {
    if (_On && _Phase >= 0)
      std::fprintf(stderr, "\r\033[K");
    _Phase = -1, _Percent = -1;
  }

private:
  bool _On;
  int _Phase = -1;
  int _Percent = -1;
};

std::string Number(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

bool EndsWithPng(const std::string& path)
{
  if (path.size() < 4)
    return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".png";
}

// The built-in sample as a scene: one mesh under one node, one material.
xelrma::Scene SampleScene()
{
  xelrma::MeshArrays torus = xelrma::MakeSampleTorus();
  xelrma::Scene scene;
  xelrma::SceneMesh mesh;
  mesh.name = "sample torus";
  mesh.positions = std::move(torus.positions);
  mesh.normals = std::move(torus.normals);
  mesh.uvChannels.push_back(std::move(torus.uvs));
  mesh.triangles = std::move(torus.triangles);
  scene.meshes.push_back(std::move(mesh));
  scene.nodes.emplace_back();
  scene.nodes[0].name = "sample";
  scene.nodes[0].meshes = {0};
  scene.materials.emplace_back();
  return scene;
}

std::array<double, 3> UpVector(xelrma::GizmoAxis axis)
{
  switch (axis)
  {
  case xelrma::GizmoAxis::X:
    return {1, 0, 0};
  case xelrma::GizmoAxis::Y:
    return {0, 1, 0};
  case xelrma::GizmoAxis::NegX:
    return {-1, 0, 0};
  case xelrma::GizmoAxis::NegY:
    return {0, -1, 0};
  case xelrma::GizmoAxis::NegZ:
    return {0, 0, -1};
  case xelrma::GizmoAxis::Z:
    break;
  }
  return {0, 0, 1};
}
}  // namespace

int main(int argc, char** argv)
{
  xelrma::MeshMapSettings settings;
  std::string input, output, preview, texturePath, type = "cubic", matrix, fit, sides, axis = "z";
  std::string previewSize = "640x320", pattern = "checker";
  std::vector<double> translate, rotateGizmo;
  std::vector<std::string> meshNames;
  unsigned uvChannel = 0;
  double importTimeout = 0.0;
  bool verbose = false;
  std::string space = "world", textureTransform = "keep";

  CLI::App app{"Computes texture coordinates (s, t) for the meshes of a scene file with one of nine mapping types,\n"
               "writes the scene with them and, on request, a preview picture. With no INPUT, maps a built-in\n"
               "sample torus (3201 vertices). Without -o, writes nothing but a summary line.",
               "xelmap"};
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", "xelmap " XELMAP_VERSION);

  app.add_option("INPUT", input, "Scene file in any format Assimp reads (glTF/GLB, OBJ, PLY, STL, FBX, DAE, ...)");
  app
    .add_option("-o,--output", output,
                "Scene to write; the extension picks the format: " + xelrma::SceneFormatList() +
                  ".\n"
                  "Written in full with its companion files, or not at all")
    ->type_name("FILE");
  app.add_option("-t,--type", type, "Mapping type (see Types below):\n" + TypeList())
    ->type_name("NAME")
    ->capture_default_str();
  app.add_option("--mesh", meshNames, "Maps only the mesh of this name (repeatable); the others stay as they are")
    ->type_name("NAME");
  app
    .add_option("--uv-channel", uvChannel,
                "The UV channel that receives (s, t): 0 replaces the first; the mesh's channel count adds one")
    ->type_name("N")
    ->capture_default_str();
  app
    .add_option("--fit", fit,
                "aspect: the gizmo centred on what is mapped and the result scaled to span [0, 1] on its\n"
                "longer side; stretch: on both sides; off: the raw placement (default aspect, off for uv)")
    ->type_name("MODE")
    ->check(CLI::IsMember({"aspect", "stretch", "off"}).description(""));
  app
    .add_option("--axis", axis,
                "The model axis the gizmo's z axis follows (the pole of the sphere and the cylinder, the\n"
                "planar projection direction): x, y, z, -x, -y or -z; use y for glTF's y-up models")
    ->type_name("AXIS")
    ->capture_default_str()
    ->check(CLI::IsMember({"x", "y", "z", "-x", "-y", "-z"}).description(""));
  app
    .add_option("--sides", sides,
                "Cubic and cylindrical types: face picks each triangle's cube side or cap from its face\n"
                "normal (default); vertex lets each vertex pick from its own normal")
    ->type_name("RULE")
    ->check(CLI::IsMember({"face", "vertex"}).description(""));
  app
    .add_option("--space", space,
                "world: every placement mapped where it is drawn, one fit over the scene, meshes drawn\n"
                "several times copied (default); local: each mesh once in its own frame, shared")
    ->type_name("SPACE")
    ->check(CLI::IsMember({"world", "local"}).description(""));
  app
    .add_option("--texture-transform", textureTransform,
                "glTF output: keep or drop the texture transforms of textures reading the written channel\n"
                "(default keep)")
    ->type_name("MODE")
    ->check(CLI::IsMember({"keep", "drop"}).description(""));
  app
    .add_option("--matrix", matrix,
                "Placement of the projection gizmo as 12 numbers, row by row with the translation\n"
                "last in each row: \"a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2\" (default identity)")
    ->type_name("\"12 NUMBERS\"");
  app.add_option("--translate", translate, "Moves the gizmo by X Y Z (default 0 0 0)")
    ->type_name("NUMBER")
    ->expected(3)
    ->check(FiniteFloat);
  app
    .add_option("--rotate-gizmo", rotateGizmo, "Turns the gizmo about the x, then y, then z axis, by AX AY AZ degrees")
    ->type_name("NUMBER")
    ->expected(3)
    ->check(FiniteFloat);
  app.add_option("--gizmo-scale", settings.gizmoScale, "Scales the gizmo by K about its origin (not 0)")
    ->type_name("K")
    ->capture_default_str()
    ->check(FiniteFloat);
  app.add_flag("--flip-s", settings.flipS, "Mirrors s before the rotation (not in --per-face)");
  app.add_flag("--flip-t", settings.flipT, "Mirrors t before the rotation (not in --per-face)");
  app
    .add_option("--scale-s", settings.scaleS,
                "Divides s after the rotation and the fit: 2 shows the texture twice as wide (not 0)")
    ->type_name("S")
    ->capture_default_str()
    ->check(FiniteFloat);
  app.add_option("--scale-t", settings.scaleT, "Divides t after the rotation and the fit (not 0)")
    ->type_name("T")
    ->capture_default_str()
    ->check(FiniteFloat);
  app.add_option("--translate-s", settings.translateS, "Moves the texture along s: subtracted from s after the scale")
    ->type_name("S")
    ->capture_default_str()
    ->check(FiniteFloat);
  app.add_option("--translate-t", settings.translateT, "Moves the texture along t: subtracted from t after the scale")
    ->type_name("T")
    ->capture_default_str()
    ->check(FiniteFloat);
  app.add_option("--rotation", settings.rotationDegrees, "Turns the (s, t) pair by DEG degrees before the scales")
    ->type_name("DEG")
    ->capture_default_str()
    ->check(FiniteFloat);
  app
    .add_option("--size", settings.size,
                "Divides positions in the normal and adaptive types and in --per-face (0 means 1)")
    ->type_name("SIZE")
    ->capture_default_str()
    ->check(FiniteFloat);
  app
    .add_option("--adaptive-coeff", settings.adaptiveCoeff,
                "Adaptive type: E gives 2*E*E sectors of directions, 0 to " +
                  std::to_string(xelrma::kMaxAdaptiveCoeff) + " (0: as the normal type)")
    ->type_name("E")
    ->capture_default_str();
  app.add_flag("--use-normal", settings.useNormal,
               "Planar type: vertices whose mapped normal has z > 0 get s = t = 65535");
  app.add_option("--uv-source", settings.uvSource, "The uv type: the UV channel it reads (default 0)")->type_name("N");
  app.add_flag("--per-face", settings.perFace,
               "Maps every triangle on its own along its normal (the mesh path; the type plays no part),\n"
               "vertices unwelded so that each face keeps its own coordinates");
  app.add_flag("--flat", settings.flat,
               "Unwelds the vertices and gives each corner its face's normal, in the mapping and in the file");
  app.add_flag("--smooth-normals", settings.smoothNormals,
               "Computes smooth normals even for meshes that have their own");
  app
    .add_option("--threads", settings.threads,
                "Threads that map side by side, with the same bits as one (default: the machine's cores\n"
                "for meshes of 100000 vertices or corners or more, 1 below)")
    ->type_name("N")
    ->check(CLI::Range(1, 1024).description(""));
  bool fixSeams = false, noFixSeams = false;
  auto* fixSeamsFlag = app.add_flag(
    "--fix-seams", fixSeams,
    "Spherical and cylindrical types: triangles across the wrap on the negative x axis\n"
    "get copies of their negative-side vertices with s moved by a full turn (default)");
  app.add_flag("--no-fix-seams", noFixSeams, "Leaves the triangles across the wrap as they are")->excludes(fixSeamsFlag);
  app
    .add_option("--import-timeout", importTimeout,
                "Ends the run when reading the input takes longer than SECONDS (default: a minute and a\n"
                "second per 4 MB of file)")
    ->type_name("SECONDS")
    ->check(CLI::PositiveNumber.description(""));
  app.add_option("--preview", preview, "Writes a PNG picture: the textured meshes beside their (s, t) layout")
    ->type_name("FILE.png");
  app.add_option("--preview-size", previewSize, "Size of the picture, WIDTHxHEIGHT, 16 to 8192 each")
    ->type_name("WxH")
    ->capture_default_str();
  app.add_option("--texture", texturePath, "PNG texture for the preview (default: the --pattern)")
    ->type_name("FILE.png");
  app.add_option("--pattern", pattern, "Built-in preview texture: checker or uv-grid")
    ->type_name("NAME")
    ->capture_default_str()
    ->check(CLI::IsMember({"checker", "uv-grid"}).description(""));
  app.add_flag("--verbose", verbose, "Prints the parameters the mapping library was called with, after the fit");
  app.footer("Types (s and t before the texture placement, in the gizmo's frame):\n"
             "  planar            x and y of the vertex\n"
             "  spherical         longitude and elevation around the gizmo origin, times the distance from it\n"
             "  cylindrical       around the gizmo's z axis: angle times radius, and z; faces mostly along z\n"
             "                    get planar caps\n"
             "  cubic             planar on the side of a cube that the normal's largest component selects\n"
             "  normal            planar, across the mesh's average normal, positions divided by --size\n"
             "  adaptive          as normal, in the sector frame (of 2*E*E) that the average normal falls in\n"
             "  signed-planar     x and y, both negated when the first vertex's normal points to -z\n"
             "  uv                the UV channel --uv-source, passed through (the placement options move it)\n"
             "  open-cylindrical  the cylinder's side for every vertex, no caps\n"
             "\n"
             "Placement, in this order: the user's gizmo T * Rz * Ry * Rx * S * M (the --matrix M first, then\n"
             "the --gizmo-scale S, the --rotate-gizmo turns about x, y and z, the --translate T) acts in the\n"
             "frame that --axis turns and the fit centres on the bounding box of what is mapped. On the\n"
             "texture side the flips and --rotation act first, then the fit scales the result to [0, 1], then\n"
             "--scale-s/-t divide and --translate-s/-t subtract. With --fit off the texture values go to the\n"
             "operator as given (s + 0.5 - translate-s after the scale). Angles are in degrees.\n"
             "Mapping is done in world space (each mesh placed by its node); the file keeps its local\n"
             "positions. Meshes without normals get smooth normals; files whose triangles share no vertex\n"
             "(STL) are welded first.\n"
             "\n"
             "Exit status: 0 done, 1 a file could not be read or written, 2 a wrong command line. On\n"
             "error nothing is written. Big files show progress on a terminal.\n"
             "\n"
             "Examples:\n"
             "  xelmap -o out/sample.obj --preview out/preview.png        the built-in sample, cubic\n"
             "  xelmap engine.glb -o engine-mapped.glb --axis y --preview engine.png\n"
             "  xelmap bunny.ply -o bunny.glb --type spherical --scale-s 0.5 --preview bunny.png\n"
             "  xelmap part.stl -o part.obj --type cubic --fit stretch --rotate-gizmo 0 0 45\n");

  try
  {
    app.parse(argc, argv);
  }
  catch (const CLI::ParseError& e)
  {
    if (e.get_exit_code() == 0)
      return app.exit(e);
    std::fprintf(stderr, "xelmap: %s (see xelmap --help)\n", e.what());
    return kUsageError;
  }

  // ---- everything the command line says, checked before anything is read or written
  try
  {
    if (!xelrma::MappingTypeFromName(type.c_str(), settings.type))
      return Fail("", "unknown mapping type '" + type + "' (one of " + TypeList() + ")", kUsageError);
    if (!matrix.empty())
    {
      std::replace(matrix.begin(), matrix.end(), ',', ' ');
      std::istringstream words(matrix);
      std::vector<double> numbers;
      std::string word;
      while (words >> word)
      {
        double value;
        if (!ParseFloatValue(word, value))
          return Fail("", "--matrix: '" + word + "' is not a finite number", kUsageError);
        numbers.push_back(value);
      }
      if (numbers.size() != 12)
        return Fail("",
                    "--matrix: expected 12 numbers (a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2), got " +
                      std::to_string(numbers.size()),
                    kUsageError);
      std::copy(numbers.begin(), numbers.end(), settings.matrix);
    }
    if (!translate.empty())
      std::copy(translate.begin(), translate.end(), settings.translate);
    if (!rotateGizmo.empty())
      std::copy(rotateGizmo.begin(), rotateGizmo.end(), settings.rotateGizmoDegrees);
    xelrma::GizmoAxisFromName(axis.c_str(), settings.axis);
    if (!fit.empty())
    {
      xelrma::FitMode mode;
      xelrma::FitModeFromName(fit.c_str(), mode);
      settings.fit = mode;
    }
    if (!sides.empty())
    {
      xelrma::SideChoice choice;
      xelrma::SideChoiceFromName(sides.c_str(), choice);
      settings.sides = choice;
    }
    if (fixSeams || noFixSeams)
      settings.fixSeams = !noFixSeams;
    settings.Validate();
  }
  catch (const xelrma::MeshSettingsError& e)
  {
    return Fail("", "--" + std::string(e.what()), kUsageError);
  }

  int previewWidth = 0, previewHeight = 0;
  xelrma::SceneFormat format = xelrma::SceneFormat::Glb;
  xelrma::Image texture;
  try
  {
    if (!output.empty())
    {
      format = xelrma::SceneFormatFor(output);
      xelrma::CheckWritable(output);
    }
    if (!preview.empty())
    {
      char extra = 0;
      if (std::sscanf(previewSize.c_str(), "%dx%d%c", &previewWidth, &previewHeight, &extra) != 2 ||
          previewWidth < 16 || previewHeight < 16 || previewWidth > 8192 || previewHeight > 8192)
        return Fail("", "--preview-size: '" + previewSize + "' is not WIDTHxHEIGHT with each from 16 to 8192",
                    kUsageError);
      if (!EndsWithPng(preview))
        return Fail(preview, "--preview writes PNG pictures: give the name an extension .png", kUsageError);
      xelrma::CheckWritable(preview);
      if (!output.empty() && preview == output)
        return Fail(preview, "--preview and -o name the same file", kUsageError);
    }
  }
  catch (const xelrma::SceneError& e)
  {
    return Fail(e.Subject(), e.what(), e.GetKind() == xelrma::SceneError::Usage ? kUsageError : kFileError);
  }

  // Options that play no part: one warning line each, and the run goes on.
  for (const std::string& line : settings.IneffectiveSettings())
    Warn(line);
  const auto given = [&](const char* name) { return app.count(name) > 0; };
  if (given("--texture") && given("--pattern"))
    Warn("--pattern plays no part with --texture: the preview shows the given texture");
  for (const char* option : {"--preview-size", "--texture", "--pattern"})
    if (given(option) && preview.empty())
      Warn(std::string(option) + " plays no part without --preview");
  if (given("--uv-channel") && output.empty())
    Warn("--uv-channel plays no part without -o: nothing is written");

  if (!preview.empty())
  {
    if (!texturePath.empty())
    {
      try
      {
        texture = xelrma::ReadPng(texturePath);
      }
      catch (const std::runtime_error& e)
      {
        return Fail(texturePath, e.what(), kFileError);
      }
    }
    else
      texture = pattern == "uv-grid" ? xelrma::MakeUVGridTexture() : xelrma::MakeCheckerTexture();
  }

  // ---- the scene
  const std::string name = input.empty() ? "sample torus" : input;
  struct stat info;
  const bool big = !input.empty() && ::stat(input.c_str(), &info) == 0 && info.st_size > (32l << 20);
  Progress progress(::isatty(STDERR_FILENO) != 0 && big);
  xelrma::Scene scene;
  try
  {
    if (input.empty())
      scene = SampleScene();
    else
    {
      xelrma::SceneImportLimits limits;
      limits.timeoutSeconds = importTimeout;
      limits.progress = [&](double fraction) { progress.Show(0, fraction); };
      scene = xelrma::ImportScene(input, limits);
      progress.Show(0, 1.0);
    }
  }
  catch (const xelrma::SceneError& e)
  {
    progress.Clear();
    return Fail(e.Subject(), e.what(), kFileError);
  }
  if (!scene.notKept.empty())
  {
    std::string line;
    for (const std::string& part : scene.notKept)
      line += (line.empty() ? "" : ", ") + part;
    Warn(name + ": not kept: " + line);
  }

  // ---- the mapping
  xelrma::SceneMapReport mapped;
  double milliseconds = 0.0;
  try
  {
    xelrma::WeldUnsharedMeshes(scene, meshNames);
    xelrma::SceneMapOptions options;
    options.meshNames = meshNames;
    options.uvChannel = uvChannel;
    options.localSpace = space == "local";
    progress.Show(1, 0.0);
    const auto start = std::chrono::steady_clock::now();
    mapped = xelrma::MapScene(scene, settings, options);
    milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    progress.Show(1, 1.0);
  }
  catch (const xelrma::SceneError& e)
  {
    progress.Clear();
    return Fail(e.Subject() == "--mesh" || e.Subject() == "--uv-channel" ? "" : e.Subject(),
                e.Subject() + ": " + e.what(), kUsageError);
  }
  catch (const xelrma::MeshSettingsError& e)
  {
    progress.Clear();
    return Fail("", "--" + std::string(e.what()), kUsageError);
  }
  catch (const xelrma::MeshInputError& e)
  {
    progress.Clear();
    return Fail(name, e.what(), kFileError);
  }
  for (const std::string& line : mapped.warnings)
    Warn(line);
  if (verbose)
    std::printf("xelmap: parameters: %s\n", mapped.result.parameters.Describe().c_str());

  // ---- the outputs, staged and renamed together at the end
  std::uint64_t vertices = 0, triangles = 0;
  for (const std::uint32_t m : mapped.mappedMeshes)
    vertices += scene.meshes[m].VertexCount(), triangles += scene.meshes[m].TriangleCount();
  try
  {
    xelrma::StagedFiles files;
    if (!output.empty())
    {
      progress.Show(2, 0.0);
      const xelrma::SceneExportReport written = xelrma::ExportScene(
        scene, output, format, uvChannel, files, [&](double f) { progress.Show(2, f); }, textureTransform == "keep");
      progress.Clear();
      for (const std::string& line : written.warnings)
        Warn(line);
      vertices = written.vertices, triangles = written.triangles;
    }
    if (!preview.empty())
    {
      const std::vector<xelrma::WorldMesh> world = xelrma::MappedWorldMeshes(scene, mapped);
      std::vector<xelrma::PreviewMesh> meshes;
      for (std::size_t i = 0; i < world.size(); ++i)
      {
        const xelrma::SceneMesh& mesh = scene.meshes[mapped.mappedMeshes[i]];
        xelrma::PreviewMesh view;
        view.positions = world[i].positions.data();
        view.normals = world[i].normals.empty() ? nullptr : world[i].normals.data();
        view.textureCoords = mesh.uvChannels[uvChannel].data();
        view.vertexCount = mesh.VertexCount();
        view.triangles = mesh.triangles.data();
        view.triangleCount = mesh.TriangleCount();
        meshes.push_back(view);
      }
      const xelrma::Image picture = xelrma::RenderPreview(meshes, texture, previewWidth, previewHeight,
                                                          UpVector(settings.axis));
      std::vector<unsigned char> bytes;
      try
      {
        bytes = xelrma::EncodePng(picture);
      }
      catch (const std::runtime_error& e)
      {
        throw xelrma::SceneError(xelrma::SceneError::File, preview, e.what());
      }
      xelrma::StageBytes(files, preview, bytes.data(), bytes.size());
    }
    files.Commit();
  }
  catch (const xelrma::SceneError& e)
  {
    progress.Clear();
    return Fail(e.Subject(), e.what(), kFileError);
  }
  progress.Clear();

  // ---- the summary: the counts of what was written (of what was mapped without -o)
  const xelrma::MeshMapResult& result = mapped.result;
  const std::string range = "s in [" + Number(result.sMin) + ", " + Number(result.sMax) + "], t in [" +
                            Number(result.tMin) + ", " + Number(result.tMax) + "]";
  std::string extra;
  if (result.verticesAddedBySeamFix > 0)
    extra += "; " + std::to_string(result.verticesAddedBySeamFix) + " vertices copied across the seam";
  if (result.verticesAddedBySplit > 0)
    extra += "; " + std::to_string(result.verticesAddedBySplit) + " vertices split";
  std::printf("xelmap: %s: %llu vertices, %llu triangles; %s%s in %.3f ms; %s%s\n", name.c_str(),
              static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(triangles),
              settings.perFace ? "per-face mapping" : (type + " mapping").c_str(), settings.flat ? " (flat)" : "",
              milliseconds, range.c_str(), extra.c_str());
  if (!output.empty())
    std::printf("xelmap: wrote %s\n", output.c_str());
  if (!preview.empty())
    std::printf("xelmap: wrote %s\n", preview.c_str());
  return 0;
}
