// One run of the tool: the options checked before anything is read or written, the scene imported
// (or the sample built), mapped, its outputs staged and committed together, and the summary sent.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

#include "XelMapTool.h"
#include "XelRmaGltf.h"
#include "XelRmaImageRead.h"
#include "XelRmaInputFiles.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"
#include "XelRmaPng.h"
#include "XelRmaPreview.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaSceneMapping.h"
#include "XelRmaSceneShape.h"
#include "XelRmaSettingsTable.h"

#include <fnmatch.h>

namespace xelmap
{
namespace
{
// Inputs above this size show a progress line on a terminal.
constexpr long long kProgressBytes = 32ll << 20;

// The progress line on a terminal: "reading 100%, mapping 100%, writing 42%". Each phase's number
// only grows and a finished phase stays on the line, so the line never goes back.
class Progress
{
public:
  explicit Progress(const std::function<void(const std::string&)>& sink) : _Sink(sink) {}
  void Show(int phase, double fraction)
  {
    if (!_Sink)
      return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (phase < _Phase || (phase == _Phase && percent <= _Percent))
      return;
    _Phase = phase, _Percent = percent;
    static const char* const names[] = {"reading", "mapping", "writing"};
    std::string line;
    for (int k = 0; k <= phase; ++k)
      line += std::string(k > 0 ? ", " : "") + names[k] + " " + std::to_string(k < phase ? 100 : percent) + "%";
    _Sink("\r\033[Kxelmap: " + line);
  }
  void Clear()
  {
    if (_Sink && _Phase >= 0)
      _Sink("\r\033[K");
    _Phase = -1, _Percent = -1;
  }

private:
  std::function<void(const std::string&)> _Sink;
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

// A file with nothing in it but white space: every importer would refuse it in its own words.
bool HoldsNothing(const std::string& path, long long size)
{
  if (size == 0)
    return true;
  if (size > 4096)
    return false;
  std::ifstream file(path, std::ios::binary);
  char c;
  while (file.get(c))
    if (!std::isspace(static_cast<unsigned char>(c)))
      return false;
  return !file.bad();
}

// One bound of the summary's range, rounded to `decimals` places without trailing zeros; -0 is 0.
std::string Rounded(double value, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out = text;
  if (out.find('.') != std::string::npos)
  {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.')
      out.pop_back();
  }
  if (out == "-0")
    out = "0";
  return out;
}

std::string Range(float low, float high, bool exact)
{
  const double span = static_cast<double>(high) - static_cast<double>(low);
  if (exact || !(span > 0.0) || !std::isfinite(span))
    return "[" + Number(low) + ", " + Number(high) + "]";
  // A bound within 1e-6 of the span from a whole number is that number (the fit's 0 and 1); the
  // others keep the decimals that round them by at most 1e-6 of the span.
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(2e-6 * span))), 0, 12);
  const auto bound = [&](double value) {
    const double whole = std::round(value);
    return Rounded(std::fabs(value - whole) <= 1e-6 * span ? whole : value, decimals);
  };
  return "[" + bound(low) + ", " + bound(high) + "]";
}

// The name a material carries (Assimp's "?mat.name", a string kept as its length and bytes), or "".
std::string MaterialName(const xelrma::Scene& scene, std::uint32_t material)
{
  if (material >= scene.materials.size())
    return "";
  for (const xelrma::SceneMaterialProperty& property : scene.materials[material].properties)
    if (property.key == "?mat.name" && property.data.size() >= 4)
    {
      std::uint32_t length = 0;
      std::memcpy(&length, property.data.data(), 4);
      const std::size_t available = property.data.size() - 4;
      return std::string(property.data.data() + 4, std::min<std::size_t>(length, available)).c_str();
    }
  return "";
}

// Whether `text` matches the glob `pattern` ('*' also across slashes); an empty pattern matches all.
bool Matches(const std::string& pattern, const std::string& text)
{
  return pattern.empty() || ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// A scene mesh's used vertices, and the connected pieces of its triangles (vertices shared).
std::uint64_t Islands(const xelrma::SceneMesh& mesh)
{
  std::vector<std::uint32_t> parent(mesh.VertexCount());
  for (std::uint32_t v = 0; v < parent.size(); ++v)
    parent[v] = v;
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v)
      v = parent[v] = parent[parent[v]];
    return v;
  };
  std::vector<char> used(mesh.VertexCount(), 0);
  for (std::size_t f = 0; f + 2 < mesh.triangles.size(); f += 3)
  {
    const std::uint32_t a = root(mesh.triangles[f]);
    used[mesh.triangles[f]] = used[mesh.triangles[f + 1]] = used[mesh.triangles[f + 2]] = 1;
    for (int k = 1; k < 3; ++k)
    {
      const std::uint32_t b = root(mesh.triangles[f + k]);
      if (a != b)
        parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::uint64_t pieces = 0;
  for (std::uint32_t v = 0; v < parent.size(); ++v)
    pieces += used[v] && root(v) == v ? 1 : 0;
  return pieces;
}

std::uint64_t UsedVertices(const xelrma::SceneMesh& mesh)
{
  std::vector<char> used(mesh.VertexCount(), 0);
  std::uint64_t count = 0;
  for (const std::uint32_t v : mesh.triangles)
    if (v < used.size() && !used[v])
      used[v] = 1, ++count;
  return count;
}

// What chose a placement's settings: the rule (or none), and the shape under --type auto.
struct GroupChoice
{
  std::uint32_t mesh = 0;
  std::string rule;
  bool autoType = false;
  xelrma::MeshShape shape;
  xelrma::MeshMapSettings settings;
};

// The settings of mesh `m` placed by `world`: the run's, those of the first rule that matches the
// input's path, the mesh's name and its material's name, and under --type auto the shape's type
// and frame.
GroupChoice ChooseGroup(const ToolOptions& options, const xelrma::Scene& scene, std::uint32_t m,
                        const std::array<double, 16>& world)
{
  GroupChoice choice;
  choice.mesh = m;
  choice.settings = options.settings;
  choice.autoType = options.autoType;
  const xelrma::SceneMesh& mesh = scene.meshes[m];
  if (options.rules)
  {
    const std::string& path = options.rulePath.empty() ? options.input : options.rulePath;
    const std::string material = MaterialName(scene, mesh.material);
    for (const SettingsRule& rule : options.rules->rules)
    {
      if (!Matches(rule.path, path) || !Matches(rule.mesh, mesh.name) || !Matches(rule.material, material))
        continue;
      choice.rule = rule.name;
      for (const auto& [name, text] : rule.settings)
        xelrma::ApplyMeshSetting(choice.settings, name, text);
      if (rule.autoType)
        choice.autoType = *rule.autoType;
      break;
    }
  }
  if (choice.autoType)
  {
    choice.shape = xelrma::ChooseMeshShape(mesh, world);
    choice.settings.type = choice.shape.type;
    std::copy(choice.shape.matrix.begin(), choice.shape.matrix.end(), choice.settings.matrix);
    choice.settings.axis = xelrma::GizmoAxis::Z;
  }
  return choice;
}

// Everything the options say, checked before anything is read or written: the settings, the
// outputs' formats and folders, the preview's size.
struct Checked
{
  xelrma::SceneFormat format = xelrma::SceneFormat::Glb;
  int previewWidth = 0, previewHeight = 0;
};

Checked Check(const ToolOptions& options)
{
  if (const std::optional<xelrma::SettingProblem> problem = options.settings.FirstProblem())
    throw ToolError(kUsageError, "", "--" + problem->setting + ": " + problem->problem);
  if (!(options.importTimeout >= 0.0) || (options.given.count("import-timeout") > 0 && options.importTimeout == 0.0))
    throw ToolError(kUsageError, "",
                    "--import-timeout: " + Number(options.importTimeout) + " is not a positive number of seconds");
  if (!(options.importMemory >= 0.0) || (options.given.count("import-memory") > 0 && options.importMemory == 0.0))
    throw ToolError(kUsageError, "",
                    "--import-memory: " + Number(options.importMemory) + " is not a positive number of megabytes");
  Checked checked;
  try
  {
    // The output's format first (a wrong name is a usage error whatever the input), then the input
    // must be a regular file (a FIFO or a device is refused before it is opened), and no output may
    // replace it.
    if (!options.output.empty())
      checked.format = xelrma::SceneFormatFor(options.output);
    const std::vector<std::string> inputFile = {options.input.empty() ? "" : xelrma::CheckInputFile(options.input)};
    if (!options.output.empty())
    {
      xelrma::CheckWritable(options.output);
      xelrma::CheckOutputSparesInputs(inputFile, xelrma::SceneOutputFiles(options.output, checked.format));
    }
    if (!options.preview.empty())
    {
      char extra = 0;
      int& width = checked.previewWidth;
      int& height = checked.previewHeight;
      if (std::sscanf(options.previewSize.c_str(), "%dx%d%c", &width, &height, &extra) != 2 || width < 16 ||
          height < 16 || width > 8192 || height > 8192)
        throw ToolError(kUsageError, "",
                        "--preview-size: '" + options.previewSize + "' is not WIDTHxHEIGHT with each from 16 to 8192");
      if (!EndsWithPng(options.preview))
        throw ToolError(kUsageError, options.preview, "--preview writes PNG pictures: give the name an extension .png");
      xelrma::CheckWritable(options.preview);
      if (!options.output.empty() && options.preview == options.output)
        throw ToolError(kUsageError, options.preview, "--preview and -o name the same file");
      xelrma::CheckOutputSparesInputs(inputFile, {options.preview});
    }
  }
  catch (const xelrma::SceneError& e)
  {
    throw ToolError(e.GetKind() == xelrma::SceneError::Usage ? kUsageError : kFileError, e.Subject(), e.what());
  }
  return checked;
}

// Whether a texture aspect of auto reads the mapped meshes' own base-colour image: without
// --texture, whose image comes first.
static bool AspectFromMaterial(const ToolOptions& options, const xelrma::MeshMapSettings& settings)
{
  return options.texture.empty() && settings.textureAspect.word == "auto";
}

// The tool's own options that play no part, as warning lines.

std::vector<std::string> IneffectiveToolOptions(const ToolOptions& options)
{
  std::vector<std::string> lines;
  const auto given = [&](const char* name) { return options.given.count(name) > 0; };
  if (given("texture") && given("pattern"))
    lines.push_back("--pattern plays no part with --texture: the preview shows the given texture");
  for (const char* option : {"preview-size", "texture", "pattern", "preview-seams"})
    if (given(option) && options.preview.empty())
      lines.push_back("--" + std::string(option) + " plays no part without --preview");
  if (given("uv-channel") && options.output.empty())
    lines.push_back("--uv-channel plays no part without -o: nothing is written");
  if (options.textureSize > 0 && !(options.settings.tileSize.value > 0.0))
    lines.push_back("--texture-size plays no part without --tile-size: only a real-world tile has pixels per metre");
  for (const char* option : {"texture-transform", "tangents"})
    if (given(option) && !xelrma::IsGltfPath(options.output))
      lines.push_back("--" + std::string(option) + " plays no part without a glTF or GLB output (-o)");
  return lines;
}
}  // namespace

std::string RangeText(float sMin, float sMax, float tMin, float tMax, bool exact)
{
  return "s in " + Range(sMin, sMax, exact) + ", t in " + Range(tMin, tMax, exact);
}

namespace
{
// What a run is doing, for the one line that memory running out ends it with.
struct Phase
{
  const char* doing = "checking the options";
  std::string subject;
};

RunReport RunInPhases(const ToolOptions& options, const ToolSink& sink, Phase& phase)
{
  const xelrma::MeshMapSettings& settings = options.settings;
  const Checked checked = Check(options);
  RunReport report;
  const auto warn = [&](const std::string& line) {
    report.warnings.push_back(line);
    if (sink.err)
      sink.err("warning: " + line);
  };
  const auto say = [&](const std::string& line) {
    if (sink.out)
      sink.out(line);
  };

  // Options that play no part: one warning line each, and the run goes on.
  for (const xelrma::IneffectiveSetting& note : settings.IneffectiveSettings())
    warn(xelrma::ToolLine(note));
  for (const std::string& line : IneffectiveToolOptions(options))
    warn(line);

  xelrma::Image texture;
  xelrma::PreviewReport previewReport;
  // By default the preview shows each mesh with its material's own base-colour texture, decoded in
  // the import's child; --texture or --pattern shows one texture on every mesh.
  const bool ownTextures = !options.preview.empty() && options.texture.empty() && options.given.count("pattern") == 0;
  std::size_t ownTextured = 0, previewed = 0;
  // --texture is read for the preview, and for a texture aspect of auto.
  if (!options.preview.empty() || (!options.texture.empty() && settings.textureAspect.word == "auto"))
  {
    if (!options.texture.empty())
    {
      try
      {
        xelrma::CheckInputFile(options.texture);  // a FIFO would block the read for ever
        texture = xelrma::ReadImageFile(options.texture);
      }
      catch (const std::runtime_error& e)
      {
        throw ToolError(kFileError, options.texture, e.what());
      }
    }
    else
      texture = options.pattern == "uv-grid" ? xelrma::MakeUVGridTexture() : xelrma::MakeCheckerTexture();
  }

  // ---- the scene
  const std::string& input = options.input;
  report.name = input.empty() ? "sample torus" : input;
  struct stat info;
  const bool known = !input.empty() && ::stat(input.c_str(), &info) == 0;
  Progress progress(known && info.st_size > kProgressBytes ? sink.progress : nullptr);
  xelrma::Scene scene;
  phase = {"reading", report.name};
  try
  {
    if (input.empty())
      scene = SampleScene();
    else
    {
      // An empty file: our own words, not each importer's ("too small", "no suitable reader").
      if (known && S_ISREG(info.st_mode) && HoldsNothing(input, info.st_size))
        throw ToolError(kFileError, input, "the file is empty: it holds no scene");
      xelrma::SceneImportLimits limits;
      limits.timeoutSeconds = options.importTimeout;
      limits.memoryBytes = static_cast<std::uint64_t>(options.importMemory * 1048576.0);
      limits.allowOutsideFiles = options.allowOutsideFiles;
      limits.progress = [&](double fraction) { progress.Show(0, fraction); };
      // The preview's own textures, those of a glTF written from another format (carried as PNG),
      // and, for a texture aspect of auto without --texture, the image the preview would show, are
      // decoded in the import's child.
      if (ownTextures || AspectFromMaterial(options, settings) ||
          (!options.output.empty() && !xelrma::IsGltfPath(options.input) && xelrma::IsGltfPath(options.output)))
        limits.decodeImage = xelrma::DecodeSceneImage;
      scene = xelrma::ImportScene(input, limits);
      progress.Show(0, 1.0);
      // Nor may an output replace a file the input read (its .bin, .mtl or textures).
      if (!options.output.empty())
        xelrma::CheckOutputSparesInputs(scene.sourceFiles, xelrma::SceneOutputFiles(options.output, checked.format));
      if (!options.preview.empty())
        xelrma::CheckOutputSparesInputs(scene.sourceFiles, {options.preview});
    }
  }
  catch (const xelrma::SceneError& e)
  {
    progress.Clear();
    throw ToolError(e.GetKind() == xelrma::SceneError::Usage ? kUsageError : kFileError, e.Subject(), e.what());
  }
  for (const std::string& line : scene.importWarnings)
    warn(report.name + ": " + line);
  if (!scene.notKept.empty())
  {
    std::string line;
    for (const std::string& part : scene.notKept)
      line += (line.empty() ? "" : ", ") + part;
    warn(report.name + ": not kept: " + line);
  }
  // What the file itself states can leave a setting without a part: its unit, --unit's.
  {
    xelrma::MeshMapSettings stated = settings;
    stated.fileMetresPerUnit = scene.metresPerUnit;
    for (const xelrma::IneffectiveSetting& note : stated.IneffectiveSettings())
      if (note.setting == "unit" && scene.metresPerUnit > 0.0)
        warn(report.name + ": " + xelrma::ToolLine(note));
  }

  // ---- the mapping
  phase.doing = "mapping";
  xelrma::SceneMapReport mapped;
  std::vector<GroupChoice> choices;  // per placement, in MapScene's order
  std::vector<std::uint64_t> verticesIn, usedIn;
  const std::uint32_t uvChannel = static_cast<std::uint32_t>(options.uvChannel);
  try
  {
    xelrma::WeldUnsharedMeshes(scene, options.meshes);
    xelrma::SceneMapOptions mapOptions;
    mapOptions.meshNames = options.meshes;
    mapOptions.uvChannel = uvChannel;
    // Each rule's meshes are one call with one fit, and each mesh under --type auto one of its own;
    // without rules or auto, one group of everything.
    // A texture aspect of auto: that of the image the preview would show, the --texture image, else
    // the base-colour image of the first mapped mesh's material (decoded whether or not a preview
    // is drawn, so that the coordinates do not depend on one); 1:1 without.
    double aspectWidth = 0.0, aspectHeight = 0.0;
    if (!options.texture.empty() && texture.width > 0 && texture.height > 0)
      aspectWidth = texture.width, aspectHeight = texture.height;
    bool aspectChosen = !options.texture.empty() || !AspectFromMaterial(options, settings);
    const auto withAspect = [&](xelrma::MeshMapSettings& chosen) {
      if (chosen.textureAspect.word == "auto" && aspectWidth > 0.0 && aspectHeight > 0.0)
        chosen.textureAspect = {aspectWidth, aspectHeight, ""};
    };
    mapOptions.group = [&](std::uint32_t m, const std::array<double, 16>& world) {
      if (!aspectChosen)
      {
        // The group calls come in the order of the mapped meshes: the first is the first mapped.
        aspectChosen = true;
        const xelrma::SceneMesh& first = scene.meshes[m];
        if (const xelrma::SceneImage* image = xelrma::BaseColorImage(scene, first.material);
            image != nullptr && image->width > 0 && image->height > 0)
          aspectWidth = image->width, aspectHeight = image->height;
        else if (options.given.count("texture-aspect") > 0)
          warn("--texture-aspect auto: mesh '" + (first.name.empty() ? "mesh " + std::to_string(m) : first.name) +
               "' has no base-colour image and no --texture was given: the texture is taken as 1:1");
      }
      GroupChoice choice = ChooseGroup(options, scene, m, world);
      withAspect(choice.settings);
      const std::string key = choice.autoType ? "auto " + std::to_string(choices.size()) : "rule " + choice.rule;
      choices.push_back(choice);
      return xelrma::SceneMeshGroup{key, choice.settings};
    };
    for (std::uint32_t m = 0; m < scene.meshes.size(); ++m)
    {
      verticesIn.push_back(scene.meshes[m].VertexCount());
      usedIn.push_back(options.meshCounts ? UsedVertices(scene.meshes[m]) : 0);
    }
    mapOptions.localSpace = options.space == "local";
    mapOptions.keepSourceVertices = !options.preview.empty();
    progress.Show(1, 0.0);
    const auto start = std::chrono::steady_clock::now();
    xelrma::MeshMapSettings resolved = settings;
    withAspect(resolved);
    mapped = xelrma::MapScene(scene, resolved, mapOptions);
    report.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    progress.Show(1, 1.0);
  }
  catch (const xelrma::SceneError& e)
  {
    progress.Clear();
    const bool option = e.Subject() == "--mesh" || e.Subject() == "--uv-channel";
    throw ToolError(kUsageError, option ? "" : e.Subject(), e.Subject() + ": " + e.what());
  }
  catch (const xelrma::MeshSettingsError& e)
  {
    progress.Clear();
    throw ToolError(kUsageError, "", "--" + std::string(e.what()));
  }
  catch (const xelrma::MeshInputError& e)
  {
    progress.Clear();
    throw ToolError(kFileError, report.name, e.what());
  }
  for (const std::string& line : mapped.warnings)
    warn(line);
  report.sourceFiles = scene.sourceFiles;
  for (std::size_t i = 0; i < mapped.mappedMeshes.size(); ++i)
  {
    const GroupChoice& choice = choices[i];
    const xelrma::SceneMapGroup& group = mapped.groups[mapped.groupOf[i]];
    const xelrma::SceneMesh& out = scene.meshes[mapped.mappedMeshes[i]];
    MeshReport mesh;
    mesh.name = out.name;
    mesh.material = MaterialName(scene, out.material);
    const char* name = xelrma::MappingTypeName(choice.settings.type);
    mesh.type = choice.settings.perFace ? "per-face" : name != nullptr ? name : "raw";
    mesh.rule = choice.rule;
    mesh.autoType = choice.autoType;
    mesh.spreadRatio = choice.shape.spreadRatio, mesh.normalMoment = choice.shape.normalMoment;
    mesh.verticesIn = verticesIn[choice.mesh];
    mesh.verticesOut = out.VertexCount();
    if (options.meshCounts)
      mesh.splitVertices = mesh.verticesOut > usedIn[choice.mesh] ? mesh.verticesOut - usedIn[choice.mesh] : 0;
    mesh.islands = options.meshCounts ? Islands(out) : 0;
    bool first = true;
    const std::vector<float>& st = out.uvChannels[uvChannel];
    for (std::size_t v = 0; v + 1 < st.size(); v += 2)
    {
      if (group.result.IsMarker(&st[v]))
        continue;
      mesh.sMin = first ? st[v] : std::min(mesh.sMin, st[v]), mesh.sMax = first ? st[v] : std::max(mesh.sMax, st[v]);
      mesh.tMin = first ? st[v + 1] : std::min(mesh.tMin, st[v + 1]);
      mesh.tMax = first ? st[v + 1] : std::max(mesh.tMax, st[v + 1]);
      first = false;
    }
    mesh.milliseconds = group.milliseconds;
    xelrma::MeshMapSettings measured = choice.settings;
    measured.fileMetresPerUnit = scene.metresPerUnit;
    const double metres = measured.TileMetres();
    if (metres > 0.0 && (scene.metresPerUnit > 0.0 || options.given.count("unit") > 0))
      mesh.repeatsPerMetre = 1.0 / metres;
    report.meshes.push_back(mesh);
  }
  report.parameters = mapped.result.parameters.Describe();
  if (options.verbose)
    say("parameters: " + report.parameters);

  // ---- the outputs, staged and renamed together at the end
  for (const std::uint32_t m : mapped.mappedMeshes)
    report.vertices += scene.meshes[m].VertexCount(), report.triangles += scene.meshes[m].TriangleCount();
  try
  {
    phase = {"writing", options.output.empty() ? options.preview : options.output};
    xelrma::StagedFiles files;
    files.Protect(scene.sourceFiles);
    if (!options.output.empty())
    {
      progress.Show(2, 0.0);
      xelrma::GltfWriteOptions gltf;
      gltf.keepTextureTransforms = options.textureTransform == "keep";
      gltf.tangents = options.tangents;
      const xelrma::SceneExportReport written = xelrma::ExportScene(
        scene, options.output, checked.format, uvChannel, files, [&](double f) { progress.Show(2, f); }, gltf);
      progress.Clear();
      for (const std::string& line : written.warnings)
        warn(line);
      report.vertices = written.vertices, report.triangles = written.triangles;
    }
    if (!options.preview.empty())
    {
      const std::vector<xelrma::WorldMesh> world = xelrma::MappedWorldMeshes(scene, mapped);
      // The textures the import decoded, as the renderer takes them (their pixels moved, not copied).
      std::vector<xelrma::Image> ownImages;
      for (xelrma::SceneImage& image : scene.images)
        ownImages.push_back(
          xelrma::Image{static_cast<int>(image.width), static_cast<int>(image.height), std::move(image.rgb)});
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
        view.sourceVertex = mapped.result.meshes[i].sourceVertex.data();
        const xelrma::MeshMapResult& groupResult = mapped.groups[mapped.groupOf[i]].result;
        view.marker = groupResult.marksVertices ? groupResult.marker : nullptr;
        if (const xelrma::SceneImage* own = ownTextures ? xelrma::BaseColorImage(scene, mesh.material) : nullptr)
          view.texture = &ownImages[static_cast<std::size_t>(own - scene.images.data())];
        ownTextured += view.texture != nullptr ? 1 : 0;
        meshes.push_back(view);
      }
      previewed = meshes.size();
      xelrma::PreviewOptions drawing;
      if (!xelrma::PreviewSeamsFromName(options.previewSeams, drawing.seams))
        throw ToolError(kUsageError, "", "--preview-seams: unknown value '" + options.previewSeams + "'");
      const xelrma::Image picture = xelrma::RenderPreview(meshes, texture, checked.previewWidth, checked.previewHeight,
                                                          xelrma::GizmoAxisUp(mapped.axis), drawing, &previewReport);
      std::vector<unsigned char> bytes;
      try
      {
        bytes = xelrma::EncodePng(picture);
      }
      catch (const std::runtime_error& e)
      {
        throw xelrma::SceneError(xelrma::SceneError::File, options.preview, e.what());
      }
      xelrma::StageBytes(files, options.preview, bytes.data(), bytes.size());
    }
    files.Commit();
  }
  catch (const xelrma::SceneError& e)
  {
    progress.Clear();
    throw ToolError(kFileError, e.Subject(), e.what());
  }
  progress.Clear();

  // ---- the summary: the counts of what was written (of what was mapped without -o)
  const xelrma::MeshMapResult& result = mapped.result;
  report.sMin = result.sMin, report.sMax = result.sMax, report.tMin = result.tMin, report.tMax = result.tMax;
  report.verticesAddedBySeamFix = result.verticesAddedBySeamFix;
  report.verticesAddedBySplit = result.verticesAddedBySplit;
  // The types in the order the meshes first use them: one for a plain run.
  std::vector<std::string> types;
  for (const GroupChoice& choice : choices)
  {
    const char* typeName = xelrma::MappingTypeName(choice.settings.type);
    std::string type = (choice.settings.perFace ? "per-face"
                        : typeName != nullptr   ? typeName
                                                : "raw") +
                       std::string(" mapping");
    if (choice.settings.flat)
      type += " (flat)";
    if (std::find(types.begin(), types.end(), type) == types.end())
      types.push_back(type);
  }
  for (const std::string& type : types)
    report.mapping += (report.mapping.empty() ? "" : ", ") + type;
  std::string extra;
  // A real-world tile: the repeats (and pixels, for a texture of known width) per metre, and the
  // unit it was measured in when the file states none.
  xelrma::MeshMapSettings measured = settings;
  measured.fileMetresPerUnit = scene.metresPerUnit;
  const double metres = measured.TileMetres();
  if (metres > 0.0 && (settings.perFace || settings.type != ExplicitUVMapping))  // the uv type: a warning says it
  {
    char text[160];
    std::snprintf(text, sizeof text, "; tile %.6g m: %.6g repeats per metre", metres, 1.0 / metres);
    extra += text;
    if (options.textureSize > 0)
    {
      std::snprintf(text, sizeof text, ", %.6g px per metre", options.textureSize / metres);
      extra += text;
    }
    if (!(scene.metresPerUnit > 0.0))
      extra += " (" + (scene.unitReason.empty() ? std::string("no unit stated") : scene.unitReason) + ": " +
               (settings.unit == "m" ? std::string("metres assumed") : "--unit " + settings.unit) + ")";
  }
  if (!mapped.axisReason.empty())
    extra += "; axis " + std::string(xelrma::GizmoAxisName(mapped.axis)) + " (auto: " + mapped.axisReason + ")";
  if (result.verticesAddedBySeamFix > 0)
    extra += "; " + std::to_string(result.verticesAddedBySeamFix) + " vertices copied across the seam";
  if (result.verticesAddedAtPoles > 0)
    extra += "; " + std::to_string(result.verticesAddedAtPoles) + " pole corners given their own vertex";
  if (result.verticesAddedBySplit > 0)
    extra += "; " + std::to_string(result.verticesAddedBySplit) + " vertices split";
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", report.milliseconds);
  say(report.name + ": " + std::to_string(report.vertices) + " vertices, " + std::to_string(report.triangles) +
      " triangles; " + report.mapping + " in " + time + " ms; " +
      RangeText(result.sMin, result.sMax, result.tMin, result.tMax, options.verbose) + extra);
  if (!options.output.empty())
    report.written.push_back(options.output);
  if (!options.preview.empty())
    report.written.push_back(options.preview);
  for (const std::string& file : report.written)
    say("wrote " + file);
  if (ownTextured > 0)
    say("preview: " + std::to_string(ownTextured) + " of " + std::to_string(previewed) +
        (previewed == 1 ? " mesh shows its" : " meshes show their") +
        " material's texture (--texture or --pattern shows one texture on all)");
  if (const std::size_t left = previewReport.meshesWithSeamsLeftOut; left > 0)
    say("preview: the seams of " + std::to_string(left) + (left == 1 ? " mesh" : " meshes") +
        " left out: cut at most of their edges, they would hide the texture (--preview-seams on draws them)");
  return report;
}
}  // namespace

RunReport Run(const ToolOptions& options, const ToolSink& sink)
{
  Phase phase;
  try
  {
    return RunInPhases(options, sink, phase);
  }
  catch (const std::bad_alloc&)
  {
    // Every staged file was removed on the way here: nothing is written.
    if (sink.progress)
      sink.progress("\r\033[K");
    throw ToolError(kFileError, phase.subject,
                    std::string("out of memory while ") + phase.doing + " (nothing was written)");
  }
}
}  // namespace xelmap
