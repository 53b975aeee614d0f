// xelmap: computes texture coordinates for a mesh with the mapping operator and writes the mesh
// with them, optionally with a preview picture. Everything the operator offers is an option.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "XelMapExport.h"
#include "XelMapImport.h"
#include "XelMapMesh.h"
#include "XelMapPng.h"
#include "XelMapPreview.h"
#include "XelMapSeams.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"

namespace
{
const double kPi = std::acos(-1.0);

// Degrees to radians, in double: deg * (pi / 180).
double Radians(double degrees) { return degrees * (kPi / 180.0); }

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
  return end != begin && end != nullptr && *end == '\0' && std::isfinite(value) && std::fabs(value) <= 3.4028234663852886e38;
}

const CLI::Validator FiniteFloat(
    [](std::string& text) -> std::string {
      double value;
      return ParseFloatValue(text, value) ? std::string() : "'" + text + "' is not a finite number in the float range";
    },
    "", "finite number");

const CLI::Validator NonZero(
    [](std::string& text) -> std::string {
      double value;
      // The operator stores floats: a value that rounds to 0 there is 0 as well.
      return ParseFloatValue(text, value) && static_cast<float>(value) == 0.0f ? "0 is not allowed (a scale divides)"
                                                                              : std::string();
    },
    "", "non-zero");

XelMathTransformation Compose(const XelMathTransformation& outer, const XelMathTransformation& inner)
{
  // (A, a) o (B, b) = (A B, A b + a), every sum in index order.
  const XelMath3x3Matrix& a = outer.Linear();
  const XelMath3x3Matrix& b = inner.Linear();
  XelMath3x3Matrix product;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      product.SetCoef(r, c, (a.GetCoef(r, 0) * b.GetCoef(0, c) + a.GetCoef(r, 1) * b.GetCoef(1, c)) + a.GetCoef(r, 2) * b.GetCoef(2, c));
  const XelMathVector moved = a * inner.Translation();
  const XelMathVector& t = outer.Translation();
  return XelMathTransformation(product, XelMathVector(moved.GetX() + t.GetX(), moved.GetY() + t.GetY(), moved.GetZ() + t.GetZ()));
}

XelMathTransformation Linear(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                             double a21, double a22)
{
  return XelMathTransformation(XelMath3x3Matrix(a00, a01, a02, a10, a11, a12, a20, a21, a22), XelMathVector());
}

// "a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2", spaces or commas between the numbers.
bool ParseMatrix(std::string text, XelMathTransformation& placement, std::string& error)
{
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream words(text);
  std::vector<double> numbers;
  std::string word;
  while (words >> word)
  {
    double value;
    if (!ParseFloatValue(word, value))
    {
      error = "--matrix: '" + word + "' is not a finite number";
      return false;
    }
    numbers.push_back(value);
  }
  if (numbers.size() != 12)
  {
    error = "--matrix: expected 12 numbers (a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2), got " +
            std::to_string(numbers.size());
    return false;
  }
  const double* n = numbers.data();
  placement = XelMathTransformation(XelMath3x3Matrix(n[0], n[1], n[2], n[4], n[5], n[6], n[8], n[9], n[10]),
                                    XelMathVector(n[3], n[7], n[11]));
  return true;
}

struct Options
{
  std::string input;
  std::string output;
  std::string type = "cubic";
  std::string matrix;
  std::vector<double> translate;
  std::vector<double> rotateGizmo;
  double gizmoScale = 1.0;
  bool flipS = false, flipT = false;
  double scaleS = 1.0, scaleT = 1.0;
  double translateS = 0.0, translateT = 0.0;
  double rotation = 0.0;
  double size = 1.0;
  int adaptiveCoeff = 0;
  bool useNormal = false;
  bool perFace = false;
  bool flat = false;
  bool fixSeams = true;
  std::string preview;
  std::string texture;
  std::string previewSize = "640x320";
  std::string pattern = "checker";
};

// Exit codes: 1 for a file that cannot be read or written, 2 for a command line that makes no sense.
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

int Fail(const std::string& subject, const std::string& message, int code = kFileError)
{
  if (subject.empty())
    std::fprintf(stderr, "xelmap: %s\n", message.c_str());
  else
    std::fprintf(stderr, "xelmap: %s: %s\n", subject.c_str(), message.c_str());
  return code;
}

class Progress
{
public:
  explicit Progress(bool on) : _On(on) {}
  void Show(const std::string& text) const
  {
    if (_On)
      std::fprintf(stderr, "\r\033[Kxelmap: %s", text.c_str());
  }
  void Clear() const
  {
    if (_On)
      std::fprintf(stderr, "\r\033[K");
  }

private:
  bool _On;
};

std::string Number(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}
}  // namespace

int main(int argc, char** argv)
{
  Options o;
  CLI::App app{"Computes texture coordinates (s, t) for the vertices of a mesh with one of nine mapping types,\n"
               "writes the mesh with them and, on request, a preview picture. With no INPUT, maps a built-in\n"
               "sample torus (3201 vertices). Without -o, writes nothing but a summary line.",
               "xelmap"};
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", "xelmap " XELMAP_VERSION);

  app.add_option("INPUT", o.input, "Mesh file in any format Assimp reads (OBJ, PLY, STL, glTF/GLB, FBX, ...)");
  app.add_option("-o,--output", o.output,
                 "Mesh to write with its texture coordinates; the extension picks the format\n"
                 "(.obj, .ply binary, .gltf, .glb, .dae, .fbx, ...). Written in full or not at all")
      ->type_name("FILE");
  app.add_option("-t,--type", o.type, "Mapping type (see Types below):\n" + TypeList())->type_name("NAME")->capture_default_str();
  app.add_option("--matrix", o.matrix,
                 "Placement of the projection gizmo as 12 numbers, row by row with the translation\n"
                 "last in each row: \"a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2\" (default identity)")
      ->type_name("\"12 NUMBERS\"");
  app.add_option("--translate", o.translate, "Moves the gizmo by X Y Z (default 0 0 0)")->type_name("NUMBER")->expected(3)->check(FiniteFloat);
  app.add_option("--rotate-gizmo", o.rotateGizmo, "Turns the gizmo about the x, then y, then z axis, by AX AY AZ degrees")
      ->type_name("NUMBER")
      ->expected(3)
      ->check(FiniteFloat);
  app.add_option("--gizmo-scale", o.gizmoScale, "Scales the gizmo by K about its origin (not 0)")
      ->type_name("K")
      ->capture_default_str()
      ->check(FiniteFloat & NonZero);
  app.add_flag("--flip-s", o.flipS, "Mirrors s before the rotation (not in --per-face)");
  app.add_flag("--flip-t", o.flipT, "Mirrors t before the rotation (not in --per-face)");
  app.add_option("--scale-s", o.scaleS, "Divides s after the rotation: 2 stretches the texture twice as wide (not 0)")->type_name("S")->capture_default_str()->check(FiniteFloat & NonZero);
  app.add_option("--scale-t", o.scaleT, "Divides t after the rotation (not 0)")->type_name("T")->capture_default_str()->check(FiniteFloat & NonZero);
  app.add_option("--translate-s", o.translateS, "Moves the texture along s: subtracted from s after the scale")->type_name("S")->capture_default_str()->check(FiniteFloat);
  app.add_option("--translate-t", o.translateT, "Moves the texture along t: subtracted from t after the scale")->type_name("T")->capture_default_str()->check(FiniteFloat);
  app.add_option("--rotation", o.rotation, "Turns the (s, t) pair by DEG degrees before the scales")
      ->type_name("DEG")
      ->capture_default_str()
      ->check(FiniteFloat);
  app.add_option("--size", o.size, "Divides positions in the normal and adaptive types and in --per-face (0 means 1)")
      ->type_name("SIZE")
      ->capture_default_str()
      ->check(FiniteFloat);
  app.add_option("--adaptive-coeff", o.adaptiveCoeff,
                 "Adaptive type: E gives 2*E*E sectors of directions, 0 to 256 (0: as the normal type)")
      ->type_name("E")
      ->capture_default_str()
      ->check(CLI::Range(0, 256).description(""));
  app.add_flag("--use-normal", o.useNormal, "Planar type: vertices whose mapped normal has z > 0 get s = t = 65535");
  app.add_flag("--per-face", o.perFace,
               "Maps every triangle on its own along its normal (the mesh path; the type plays no part),\n"
               "vertices unwelded so that each face keeps its own coordinates");
  app.add_flag("--flat", o.flat,
               "Unwelds the vertices and gives each corner its face's normal, so that the cubic type and\n"
               "the cylinder's caps choose one side per face");
  bool fixSeams = false, noFixSeams = false;
  auto* fixSeamsFlag = app.add_flag("--fix-seams", fixSeams,
                                    "Spherical and cylindrical types: triangles across the wrap on the negative x axis\n"
                                    "get copies of their negative-side vertices with s moved by a full turn (default)");
  app.add_flag("--no-fix-seams", noFixSeams, "Leaves the triangles across the wrap as they are")->excludes(fixSeamsFlag);
  auto* preview = app.add_option("--preview", o.preview, "Writes a PNG picture: the textured mesh beside its (s, t) layout")
                      ->type_name("FILE.png");
  app.add_option("--preview-size", o.previewSize, "Size of the picture, WIDTHxHEIGHT, 16 to 8192 each")
      ->type_name("WxH")
      ->capture_default_str()
      ->needs(preview);
  app.add_option("--texture", o.texture, "PNG texture for the preview (default: the --pattern)")->type_name("FILE.png")->needs(preview);
  app.add_option("--pattern", o.pattern, "Built-in preview texture: checker or uv-grid")
      ->type_name("NAME")
      ->capture_default_str()
      ->check(CLI::IsMember({"checker", "uv-grid"}).description(""))
      ->needs(preview);
  app.footer(
      "Types (s and t before the texture placement, in the gizmo's frame):\n"
      "  planar            x and y of the vertex\n"
      "  spherical         longitude and elevation around the gizmo origin, times the distance from it\n"
      "  cylindrical       around the gizmo's z axis: angle times radius, and z; faces mostly along z\n"
      "                    (by their normal) get planar caps\n"
      "  cubic             planar on the side of a cube that the normal's largest component selects\n"
      "  normal            planar, across the mesh's average normal, positions divided by --size\n"
      "  adaptive          as normal, in the sector frame (of 2*E*E) that the average normal falls in\n"
      "  signed-planar     x and y, both negated when the first vertex's normal points to -z\n"
      "  uv                the file's first UV channel (every vertex at (0, 0) when it has none)\n"
      "  open-cylindrical  the cylinder's side for every vertex, no caps\n"
      "\n"
      "Placement: the gizmo's placement is T * Rz * Ry * Rx * S * M: the --matrix M first, then the\n"
      "--gizmo-scale S, the --rotate-gizmo turns about x, y and z in this order, and the --translate T.\n"
      "The operator maps with the inverse of this placement. Texture placement, per vertex: flips,\n"
      "rotation, division by the scales, then s + 0.5 - translate-s and t + 0.5 - translate-t.\n"
      "Angles are in degrees. Meshes without normals get smooth normals; all meshes of a file are\n"
      "joined into one, placed by the file's node transformations.\n"
      "\n"
      "Exit status: 0 done, 1 a file could not be read or written, 2 a wrong command line. On\n"
      "error nothing is written. Meshes of over a million vertices show progress on a terminal.\n"
      "\n"
      "Examples:\n"
      "  xelmap -o out/sample.obj --preview out/preview.png        the built-in sample, cubic\n"
      "  xelmap bunny.ply -o bunny.glb --type spherical --scale-s 0.5 --preview bunny.png\n"
      "  xelmap part.stl -o part.obj --type cubic --flat --translate 0 0 1 --rotate-gizmo 0 0 45\n");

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

  o.fixSeams = !noFixSeams;

  // ---- everything the command line says, checked before anything is read or written
  XelMappingType type = CubicMapping;
  if (!xelrma::MappingTypeFromName(o.type.c_str(), type))
    return Fail("", "unknown mapping type '" + o.type + "' (one of " + TypeList() + ")", kUsageError);

  XelMathTransformation matrix;
  std::string error;
  if (!o.matrix.empty() && !ParseMatrix(o.matrix, matrix, error))
    return Fail("", error, kUsageError);
  XelMathTransformation placement = matrix;
  placement = Compose(XelMathTransformation(XelMathPoint(), o.gizmoScale), placement);
  if (!o.rotateGizmo.empty())
  {
    const double ax = Radians(o.rotateGizmo[0]), ay = Radians(o.rotateGizmo[1]), az = Radians(o.rotateGizmo[2]);
    placement = Compose(Linear(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)), placement);
    placement = Compose(Linear(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)), placement);
    placement = Compose(Linear(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1), placement);
  }
  if (!o.translate.empty())
    placement = Compose(XelMathTransformation(XelMath3x3Matrix(), XelMathVector(o.translate[0], o.translate[1], o.translate[2])),
                        placement);
  XelMathTransformation inverse;
  if (!placement.Inverse(inverse))
    return Fail("", "the placement (--matrix, --gizmo-scale) is singular: its linear part has no inverse", kUsageError);

  int previewWidth = 0, previewHeight = 0;
  if (!o.preview.empty())
  {
    char extra = 0;
    if (std::sscanf(o.previewSize.c_str(), "%dx%d%c", &previewWidth, &previewHeight, &extra) != 2 ||
        previewWidth < 16 || previewHeight < 16 || previewWidth > 8192 || previewHeight > 8192)
      return Fail("", "--preview-size: '" + o.previewSize + "' is not WIDTHxHEIGHT with each from 16 to 8192", kUsageError);
  }

  std::string formatId;
  if (!o.output.empty() && !ExportFormatFor(o.output, formatId, error))
    return Fail(o.output, error);

  XelMapImage texture;
  if (!o.texture.empty())
  {
    if (!ReadPng(o.texture, texture, error))
      return Fail(o.texture, error);
  }
  else if (!o.preview.empty())
    texture = o.pattern == "uv-grid" ? MakeUVGridTexture() : MakeCheckerTexture();

  // ---- the mesh
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  XelMapMesh mesh;
  const std::string name = o.input.empty() ? "sample torus" : o.input;
  if (o.input.empty())
    mesh = MakeSampleTorus();
  else
  {
    // About a million vertices take some 30 MB in the text formats: from there on, show progress.
    std::FILE* probe = std::fopen(o.input.c_str(), "rb");
    long bytes = 0;
    if (probe != nullptr)
    {
      std::fseek(probe, 0, SEEK_END);
      bytes = std::ftell(probe);
      std::fclose(probe);
    }
    if (!ImportMesh(o.input, terminal && bytes > (32l << 20), mesh, error))
      return Fail(o.input, error);
  }
  if (o.perFace || o.flat)
  {
    if (mesh.TriangleCount() > kXelMapMaxVertices / 3)
      return Fail(name, "too many triangles to unweld (" + std::to_string(mesh.TriangleCount()) + ")");
    mesh = Unweld(mesh);
    if (o.flat)
      UseFaceNormals(mesh);
  }
  const Progress progress(terminal && mesh.VertexCount() > 1000000);

  // ---- the operator
  XelRmaMappingOperator* mapping = new XelRmaMappingOperator(type);
  mapping->SetMatrix(placement);
  mapping->SetFlipS(o.flipS ? 1 : 0);
  mapping->SetFlipT(o.flipT ? 1 : 0);
  mapping->SetScaleS(static_cast<float>(o.scaleS));
  mapping->SetScaleT(static_cast<float>(o.scaleT));
  mapping->SetTranslationS(static_cast<float>(o.translateS));
  mapping->SetTranslationT(static_cast<float>(o.translateT));
  mapping->SetRotation(static_cast<float>(Radians(o.rotation)));
  mapping->SetSize(static_cast<float>(o.size));
  mapping->SetAdaptiveCoeff(o.adaptiveCoeff);
  mapping->SetUseNormal(o.useNormal ? 1 : 0);

  const int vertices = static_cast<int>(mesh.VertexCount());
  std::vector<float> st(3 * mesh.VertexCount(), 0.0f);
  const float* uvs = mesh.uvs.empty() ? nullptr : mesh.uvs.data();
  const int nbUVs = mesh.uvs.empty() ? 0 : vertices;
  if (type == ExplicitUVMapping && nbUVs == 0 && !o.perFace)
    std::fprintf(stderr, "xelmap: %s has no UV pairs: the uv type places every vertex at (0, 0)\n", name.c_str());

  const auto start = std::chrono::steady_clock::now();
  if (o.perFace)
  {
    // Each triangle is a face set; an index entry is the position 3 * vertex number.
    std::vector<int> entries(mesh.triangles.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
      entries[k] = static_cast<int>(3 * mesh.triangles[k]);
    const int triangles = static_cast<int>(mesh.TriangleCount());
    const int chunk = 1 << 19;
    for (int first = 0; first < triangles; first += chunk)
    {
      progress.Show("mapping " + std::to_string(100ll * first / triangles) + "%");
      const int count = std::min(chunk, triangles - first);
      mapping->ComputeTextureCoordinates(mesh.positions.data(), vertices, mesh.normals.data(), vertices,
                                         entries.data() + 3ll * first, count, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                         uvs, nbUVs, st.data());
    }
  }
  else
  {
    // The types that read the call's normals as a whole (the average normal, normal 0) take one call;
    // the others are the same vertex by vertex and go in slices, for the progress line.
    const bool wholeCall = type == NormalProjectionMapping || type == AdaptiveMapping || type == SignedPlanarMapping;
    const int chunk = wholeCall ? std::max(vertices, 1) : 1 << 20;
    for (int first = 0; first < vertices; first += chunk)
    {
      progress.Show("mapping " + std::to_string(100ll * first / vertices) + "%");
      const int count = std::min(chunk, vertices - first);
      mapping->ComputeTextureCoordinates(mesh.positions.data() + 3ll * first, count, mesh.normals.data() + 3ll * first,
                                         count, uvs != nullptr ? uvs + 2ll * first : nullptr, nbUVs != 0 ? count : 0,
                                         st.data() + 3ll * first);
    }
  }
  const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  progress.Clear();

  std::size_t seamCopies = 0;
  const bool seamsWanted = o.fixSeams && !o.perFace && xelrma::HasLongitudeSeam(type);
  if (seamsWanted)
    seamCopies = FixLongitudeSeam(*mapping, mesh, st);
  mapping->Release();

  // ---- summary
  double s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
  std::size_t notFinite = 0;
  for (std::size_t v = 0; v < mesh.VertexCount(); ++v)
  {
    const double s = st[3 * v], t = st[3 * v + 1];
    if (std::isfinite(s) && std::isfinite(t))
      s0 = std::min(s0, s), s1 = std::max(s1, s), t0 = std::min(t0, t), t1 = std::max(t1, t);
    else
      ++notFinite;
  }
  // Coordinates beyond the float range (positions near it, scales near 0) are no texture
  // coordinates: say so rather than write them.
  if (notFinite > 0)
    return Fail(name, std::to_string(notFinite) + " of " + std::to_string(mesh.VertexCount()) +
                          " vertices got texture coordinates beyond the float range (positions too large for this "
                          "mapping and placement)");
  const std::string range =
      "s in [" + Number(s0) + ", " + Number(s1) + "], t in [" + Number(t0) + ", " + Number(t1) + "]";
  std::printf("xelmap: %s: %zu vertices, %zu triangles; %s%s in %.3f ms; %s%s\n", name.c_str(), mesh.VertexCount(),
              mesh.TriangleCount(), o.perFace ? "per-face mapping" : (o.type + " mapping").c_str(),
              o.flat ? " (flat)" : "", milliseconds, range.c_str(),
              seamCopies > 0 ? ("; " + std::to_string(seamCopies) + " vertices copied across the seam").c_str() : "");

  // ---- outputs
  if (!o.output.empty())
  {
    progress.Show("writing " + o.output);
    const bool written = ExportMesh(o.output, formatId, mesh, st, error);
    progress.Clear();
    if (!written)
      return Fail(o.output, error);
    std::printf("xelmap: wrote %s\n", o.output.c_str());
  }
  if (!o.preview.empty())
  {
    const XelMapImage picture = RenderPreview(mesh, st, texture, previewWidth, previewHeight);
    std::vector<unsigned char> bytes;
    if (!EncodePng(picture, bytes, error) || !WriteFileAtomically(o.preview, bytes, error))
      return Fail(o.preview, error);
    std::printf("xelmap: wrote %s\n", o.preview.c_str());
  }
  return 0;
}
