// The tool's options table and the command line built from both tables: one CLI11 option per
// row, the values read through the rows' grammar, and the suggestions that Debian's CLI11 does not
// make ("did you mean --type?").

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <sstream>

#include "XelMapTool.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaSceneExport.h"

namespace xelmap
{
namespace
{
using xelrma::SettingKind;
using xelrma::SettingSpec;

// The width of --help and of its left column: descriptions wrap at 100 - 34 columns.
constexpr std::size_t kHelpWidth = 100;
constexpr std::size_t kHelpColumn = 34;

// The order of the rows counts: CommandLine takes row 0 as the main option and lists it first in
// the help, and ParseCommandLine pairs each row with its captured words by index.
std::vector<xelrma::SettingRow<ToolOptions>> BuildToolRows()
{
  using O = ToolOptions;
  using xelrma::FieldRow;
  // Rows of text with a list of choices pass -inf and inf only to get past the two range arguments
  // to the list; the import limits use inf for a range open at the top, starting at 0.
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Static because the row is given only the pointer from c_str(): the characters of a plain local
  // string would be gone once this function returned, while the table lives on.
  static const std::string outputHelp = "Scene to write; the extension picks the format: " + xelrma::SceneFormatList() +
                                        ". Written in full with its companion files, or not at all";
  return {
    FieldRow<&O::output>("output", "FILE", outputHelp.c_str()),
    FieldRow<&O::meshes>("mesh", "NAME", "Maps only the mesh of this name (repeatable); the others stay as they are"),
    FieldRow<&O::uvChannel>("uv-channel", "N",
                            "The UV channel that receives (s, t): 0 replaces the first; the mesh's channel count "
                            "adds one",
                            0, 65535),
    FieldRow<&O::space>("space", "SPACE",
                        "world: every placement mapped where it is drawn, one fit over the scene, a mesh drawn "
                        "several times copied once per placement; local: each mesh once in its own frame, still "
                        "shared (GPU instancing kept)",
                        -inf, inf, {"world", "local"}),
    FieldRow<&O::textureTransform>("texture-transform", "MODE",
                                   "glTF output: keep or drop the texture transforms of textures that read the "
                                   "written channel",
                                   -inf, inf, {"keep", "drop"}),
    xelrma::ChoiceRow<&O::tangents, &xelrma::GltfTangentsName, &xelrma::GltfTangentsFromName>(
      "tangents", "WHEN",
      "glTF output: tangents computed for the coordinates the normal maps read, where these are new, the "
      "vertices split where corners' tangents differ. auto: where the primitive had tangents, or its material "
      "needs them and has no normal map; on: every mapped primitive with normals; off: none, stale ones removed"),
    FieldRow<&O::importTimeout>("import-timeout", "SECONDS",
                                "Ends the run when reading the input takes longer than SECONDS", 0, inf, {}, "",
                                "a minute and a second per 4 MB of file"),
    FieldRow<&O::importMemory>("import-memory", "MB",
                               "Ends the run when reading the input needs more than MB megabytes", 0, inf, {}, "",
                               "64 times the file's size and 512 MB more, at most a quarter of the machine"),
    FieldRow<&O::allowOutsideFiles>("allow-outside-files", "",
                                    "Reads the files the input names (.mtl, .bin, textures) also outside the input's "
                                    "folder and through links that leave it"),
    FieldRow<&O::preview>("preview", "FILE.png",
                          "Writes a PNG picture: the textured meshes beside their (s, t) layout"),
    FieldRow<&O::previewSize>("preview-size", "WxH", "Size of the picture, WIDTHxHEIGHT, 16 to 8192 each"),
    FieldRow<&O::texture>("texture", "FILE",
                          "PNG, JPEG, TGA or BMP texture of every mesh in the preview (default: each material's own "
                          "base-colour texture, else the --pattern)"),
    FieldRow<&O::pattern>("pattern", "NAME",
                          "Built-in preview texture of the meshes without their own (given: of every mesh)", -inf, inf,
                          {"checker", "uv-grid"}),
    FieldRow<&O::previewSeams>("preview-seams", "WHEN",
                               "Seams drawn in the preview. auto: a mesh's seams where they are few or at most a "
                               "quarter of its edges (a mesh cut everywhere, as per face, shows its texture); on: "
                               "every seam; off: none",
                               -inf, inf, {"auto", "on", "off"}),
    FieldRow<&O::verbose>("verbose", "", "Prints the parameters the mapping library was called with, after the fit"),
    FieldRow<&O::outDir>("out-dir", "DIR",
                         "Writes each input's output under DIR, in the layout of the inputs (a folder's files "
                         "relative to it)"),
    FieldRow<&O::format>("format", "FORMAT",
                         "The format of the outputs under --out-dir; input: the input's own where it can be "
                         "written, else glb",
                         -inf, inf, {"input", "glb", "gltf", "obj", "ply"}),
    FieldRow<&O::jobs>("jobs", "N", "Maps N files side by side, each read in its own bounded process", 0, 4096, {}, "",
                       "as many as the cores and the memory bounds of the imports allow"),
    FieldRow<&O::quiet>("quiet", "", "Prints no summary, warning or progress line; failures still get their line"),
    FieldRow<&O::settingsFile>("settings", "FILE.toml",
                               "Reads settings and rules from a TOML file (the command line wins over its top level, "
                               "a matching rule over both)"),
    FieldRow<&O::reportFile>("report", "FILE.json",
                             "Writes a JSON report of every file: status, message, hashes, each mesh's mapping"),
    FieldRow<&O::resume>("resume", "REPORT.json",
                         "Skips the files this earlier report shows mapped, where the input, its companions, the "
                         "settings, the tool and the output are unchanged"),
  };
}

std::string Join(const std::vector<std::string>& words, const char* separator)
{
  std::string text;
  // The separator goes in only once there is text before it, so one word comes back unchanged and
  // an empty list gives an empty string.
  for (const std::string& word : words)
    text += (text.empty() ? "" : separator) + word;
  return text;
}

// `text` broken at spaces into lines of at most `width` columns, joined by newlines.
std::string Wrap(const std::string& text, std::size_t width)
{
  // Reading word by word treats any white space as a break, so runs of spaces and newlines already
  // in the text collapse to one space. Text aligned by hand must therefore not pass through here.
  std::istringstream words(text);
  std::string word, line, out;
  while (words >> word)
  {
    // The 1 is the space before the word. At 66 columns, a line of 60 takes a word of 5 (60 + 1 +
    // 5 = 66) but not one of 6. A word longer than the width gets a line of its own, uncut, and an
    // empty line is never emitted before it.
    if (!line.empty() && line.size() + 1 + word.size() > width)
    {
      out += (out.empty() ? "" : "\n") + line;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The loop writes a line out only when the next word overflows it, so the last one is still
  // pending here.
  if (!line.empty())
    out += (out.empty() ? "" : "\n") + line;
  return out;
}

// The help of a row: its line, the words to choose from, the default where there is one to say.
template <class Owner>
std::string Description(const xelrma::SettingRow<Owner>& row)
{
  std::string text = row.help;
  // The words, unless the help already explains each one ("aspect: ...; stretch: ...").
  bool explained = true;
  // A word counts as explained when the help holds it with a colon. The space row has both
  // "world:" and "local:", so nothing is added; the format row has "input:" but no "glb:", so all
  // its words are listed. A row without choices stays explained and gets no list.
  for (const std::string& word : row.choices)
    explained = explained && text.find(word + ":") != std::string::npos;
  if (!explained)
    text += ": " + Join(row.choices, ", ");
  // A note wins over the stored default, for settings whose real default is worked out later: the
  // import-timeout row says "a minute and a second per 4 MB of file" instead of a bare number.
  const std::string initial = *row.defaultNote != '\0' ? row.defaultNote : xelrma::DefaultSettingText(row);
  // Flags, switches and lists never show a default, nor does a row whose default text is empty,
  // which would read "[default: ]".
  const bool says = row.kind != SettingKind::Flag && row.kind != SettingKind::Switch &&
                    row.kind != SettingKind::TextList && !initial.empty();
  if (says)
    text += " [default: " + initial + "]";
  // Wrapped last, so that the appended choices and default are broken to the column width along
  // with the help.
  return Wrap(text, kHelpWidth - kHelpColumn);
}

// The command line's values, gathered per row before they are read through the rows.
struct Captured
{
  // CLI11 keeps a reference to this vector from AddRow on and fills it during the parse, so a
  // Captured must not move once its row has been added.
  std::vector<std::string> words;
  // Owned by the CLI::App, so valid only as long as the app is; ApplyRow asks it whether the
  // option was given.
  CLI::Option* option = nullptr;
  CLI::Option* negative = nullptr;  // --no-NAME of a Switch
};

// Registers one row with CLI11 and remembers in `captured` where its values will land. Nothing is
// checked or converted here: apart from flags, which are only counted, values arrive as raw words
// that ApplyRow reads after the parse.
template <class Owner>
void AddRow(CLI::App& app, const xelrma::SettingRow<Owner>& row, Captured& captured)
{
  const std::string name = row.name;
  const char* shortName = ShortOptionName(name);
  // CLI11 takes all the names of an option as one comma-separated string, such as "-o,--output"; a
  // row without a short name gives just "--mesh".
  const std::string names = (shortName != nullptr ? std::string(shortName) + "," : std::string()) + "--" + name;
  switch (row.kind)
  {
  case SettingKind::Flag:
    captured.option = app.add_flag(names)->description(Description(row));
    break;
  case SettingKind::Switch:
    captured.option = app.add_flag(names)->description(Description(row));
    // The negative is a separate flag with its own count, so CLI11 accepts both forms together and
    // ApplyRow has to refuse the pair.
    captured.negative = app.add_flag("--no-" + name)->description("Turns --" + name + " off");
    break;
  case SettingKind::Triple:
    // Exactly three words, as in "0 0 45"; ApplyRow joins them again into the one text that the
    // row's grammar reads.
    captured.option = app.add_option(names, captured.words, Description(row))->expected(3);
    break;
  case SettingKind::TextList:
    // Without an expected count, a vector option takes several words, and repeating the option
    // adds to them.
    captured.option = app.add_option(names, captured.words, Description(row));
    break;
  default:
    // The words go to a vector, which CLI11 would let take several values; the count of one keeps
    // an INPUT after the value from being read as part of it.
    captured.option = app.add_option(names, captured.words, Description(row))->expected(1);
    break;
  }
  // Replaces CLI11's own type text in the help with the row's, such as FILE or WxH; rows without a
  // value name keep CLI11's.
  if (*row.valueName != '\0')
    captured.option->option_text(row.valueName);
}

// Reads what the command line gave for `row` into `owner`.
template <class Owner>
void ApplyRow(const xelrma::SettingRow<Owner>& row, const Captured& captured, Owner& owner,
              std::set<std::string>& given)
{
  // The count tells an option that was given from one left out. A row not given returns early, so
  // the owner keeps its default and the name stays out of `given`.
  const bool positive = captured.option->count() > 0;
  const bool negative = captured.negative != nullptr && captured.negative->count() > 0;
  if (!positive && !negative)
    return;
  // Later checks depend on this record and not on the value alone: Run refuses an import timeout
  // of 0 only when the name is in `given`, since an untouched 0 is allowed.
  given.insert(row.name);
  try
  {
    // The counts do not say which of the two came last, so neither can win.
    if (positive && negative)
      throw ToolError(kUsageError, "", "--" + std::string(row.name) + " and --no-" + row.name + " exclude each other");
    switch (row.kind)
    {
    case SettingKind::Flag:
      xelrma::ApplySettingText(row, owner, "");
      break;
    case SettingKind::Switch:
      xelrma::ApplySettingText(row, owner, positive ? "on" : "off");
      break;
    case SettingKind::TextList:
    {
      // The words go in one by one, not as joined text: a mesh name may hold a space, and "left
      // wing" joined with others could not be split again. This path skips ApplySettingText, so
      // the check is called by hand before the value is set.
      xelrma::SettingValue value;
      value.words = captured.words;
      xelrma::CheckSettingValue(row, value);
      row.set(owner, value);
      break;
    }
    default:
      // A single value passes unchanged; the three words of a triple become one text, "0 0 45".
      xelrma::ApplySettingText(row, owner, Join(captured.words, " "));
      break;
    }
  }
  catch (const xelrma::MeshSettingsError& error)
  {
    // Only the dashes are put in front, so the line reads as an option when the message starts
    // with the setting's name.
    throw ToolError(kUsageError, "", "--" + std::string(error.what()));
  }
}

// Every option name the tool takes, with its dashes.
std::vector<std::string> OptionNames()
{
  // These two belong to CLI11 and the version flag, not to a row, so they are added by hand to be
  // suggested as well.
  std::vector<std::string> names = {"--help", "--version"};
  for (const auto& row : xelrma::MeshSettingRows())
  {
    names.push_back("--" + std::string(row.name));
    if (row.kind == SettingKind::Switch)
      names.push_back("--no-" + std::string(row.name));
  }
  for (const auto& row : ToolOptionRows())
    names.push_back("--" + std::string(row.name));
  return names;
}

// The first argument CLI11 did not take, as one line: an unknown option with the nearest names, or
// an argument too many.
[[noreturn]] void RefuseExtra(const std::string& extra)
{
  // A lone "-" is not an option and is reported as an argument too many, like a word without a
  // dash.
  if (extra.size() > 1 && extra[0] == '-')
  {
    // Cuts off an attached value, so that "--tpye=cubic" is compared and reported as "--tpye".
    const std::string option = extra.substr(0, extra.find('='));
    std::string line = "unknown option " + option;
    // Compare without the dashes, so that "-type" and "--tpye" find "--type".
    const std::vector<std::string> names = OptionNames();
    std::vector<std::string> bare;
    for (const std::string& name : names)
      bare.push_back(name.substr(2));
    const std::vector<std::string> near = xelrma::NearestWords(option.substr(option.find_first_not_of('-')), bare);
    // With nothing near enough, the line names the unknown option and makes no suggestion.
    if (!near.empty())
    {
      std::vector<std::string> dashed;
      for (const std::string& name : near)
        dashed.push_back("--" + name);
      line += "; did you mean " + Join(dashed, " or ") + "?";
    }
    throw ToolError(kUsageError, "", line + " (see xelmap --help)");
  }
  throw ToolError(kUsageError, "", "unexpected argument '" + extra + "': xelmap maps one INPUT (see xelmap --help)");
}

// One running text without line breaks: CommandLine wraps it to the help's full width.
const char* const kDescription =
  "Computes texture coordinates (s, t) for the meshes of a scene file with one of nine mapping types, writes "
  "the scene with them and, on request, a preview picture. With no INPUT, maps a built-in sample torus (3201 "
  "vertices). Without -o, writes nothing but a summary line.";

// Broken and aligned by hand, and handed to CLI11 without Wrap, which would collapse the columns.
// New lines must be kept within the help's width here.
const char* const kFooter =
  "Types (s and t before the texture placement, in the gizmo's frame):\n"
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
  "  auto              per mesh, from its principal axes: planar when its smallest spread is at\n"
  "                    most 5% of its largest, else cylindrical when its faces' normals are nearly\n"
  "                    perpendicular to one axis (mean squared cosine at most 0.1), else cubic;\n"
  "                    the gizmo turned to the axes found (each mesh fitted on its own)\n"
  "\n"
  "Placement, in this order: the user's gizmo T * Rz * Ry * Rx * S * M (the --matrix M first, then\n"
  "the --gizmo-scale S, the --rotate-gizmo turns about x, y and z, the --translate T) acts in the\n"
  "frame that --axis turns and the fit centres on the bounding box of what is mapped. On the\n"
  "texture side the flips and --rotation act first, then the fit scales the result to [0, 1], then\n"
  "--scale-s/-t divide and --translate-s/-t subtract. With --fit off the texture values go to the\n"
  "operator as given (s + 0.5 - translate-s after the scale). Angles are in degrees. Numbers are\n"
  "decimal with a point, whatever the locale.\n"
  "Mapping is done in world space (each mesh placed by its node); the file keeps its local\n"
  "positions. Meshes without normals get smooth normals; files whose triangles share no vertex\n"
  "(STL) are welded first.\n"
  "\n"
  "Exit status: 0 done, 1 a file could not be read or written (in a batch: any file refused or\n"
  "failed), 2 a wrong command line. On error nothing is written. Big files, and batches, show\n"
  "progress on a terminal.\n"
  "\n"
  "Examples:\n"
  "  xelmap -o out/sample.obj --preview out/preview.png        the built-in sample, cubic\n"
  "  xelmap engine.glb -o engine-mapped.glb --axis y --preview engine.png\n"
  "  xelmap bunny.ply -o bunny.glb --type spherical --scale-s 0.5 --preview bunny.png\n"
  "  xelmap part.stl -o part.obj --type cubic --fit stretch --rotate-gizmo 0 0 45\n"
  "  xelmap catalog/ --out-dir mapped --type auto --settings rules.toml --report report.json\n";

// The application with one option per row of both tables, the values landing in `mapping` and
// `tool` (in the tables' order).
struct CommandLine
{
  CLI::App app{Wrap(kDescription, kHelpWidth) + "\n", "xelmap"};
  std::vector<std::string> inputs;
  // Entry i belongs to row i of its table. The app holds references into these vectors, so they
  // must not grow after the constructor, and a CommandLine must not be copied or moved; its users
  // keep it as a local variable.
  std::vector<Captured> mapping, tool;

  CommandLine()
  {
    app.get_formatter()->column_width(kHelpColumn);
    app.set_version_flag("--version", "xelmap " XELMAP_VERSION);
    // Unknown arguments are collected in remaining() instead of ending the parse, which lets
    // RefuseExtra word the error and suggest names.
    app.allow_extras();
    app
      .add_option("INPUT", inputs,
                  Wrap("Scene files in any format Assimp reads (glTF/GLB, OBJ, PLY, STL, FBX, DAE, ...), "
                       "folders (searched for them) or glob patterns",
                       kHelpWidth - kHelpColumn))
      ->option_text("FILE...");
    const auto& toolRows = ToolOptionRows();
    // Both vectors get their final size before the first AddRow: growing them later would move the
    // entries that CLI11 refers to.
    tool.resize(toolRows.size());
    mapping.resize(xelrma::MeshSettingRows().size());
    // The output first, as the tool's main option; then the mapping; then the rest of the tool's.
    AddRow(app, toolRows[0], tool[0]);
    for (std::size_t i = 0; i < mapping.size(); ++i)
      AddRow(app, xelrma::MeshSettingRows()[i], mapping[i]);
    for (std::size_t i = 1; i < tool.size(); ++i)
      AddRow(app, toolRows[i], tool[i]);
    app.footer(kFooter);
  }
};
}  // namespace

// Takes the name without dashes and returns nullptr for a row that has only its long form; AddRow
// relies on that to leave out the comma.
const char* ShortOptionName(const std::string& name)
{
  if (name == "output")
    return "-o";
  if (name == "type")
    return "-t";
  return nullptr;
}

const std::vector<xelrma::SettingRow<ToolOptions>>& ToolOptionRows()
{
  // Built on the first call and kept for the rest of the run, so the reference and the row order
  // stay the same for every caller that pairs rows by index.
  static const std::vector<xelrma::SettingRow<ToolOptions>> rows = BuildToolRows();
  return rows;
}

std::string HelpText()
{
  // A fresh command line that parses nothing: the help depends on the tables alone.
  CommandLine line;
  return line.app.help();
}

// Returns true with `options` filled, or false when --help or --version was answered through `out`
// and there is nothing to run; a wrong command line throws ToolError. `options` is assigned only
// on success, so the other two outcomes leave it as it was.
bool ParseCommandLine(int argc, const char* const* argv, ToolOptions& options,
                      const std::function<void(const std::string&)>& out)
{
  CommandLine line;
  try
  {
    line.app.parse(argc, argv);
  }
  // --help and --version: CLI11 says so by throwing.
  catch (const CLI::CallForHelp&)
  {
    if (out)
      out(line.app.help());
    return false;
  }
  catch (const CLI::CallForVersion& version)
  {
    if (out)
      out(std::string(version.what()) + "\n");
    return false;
  }
  catch (const CLI::ParseError& error)
  {
    // CLI11's help and version throws are ParseErrors too, so this handler must stay below theirs,
    // or --help would end as a usage error.
    throw ToolError(kUsageError, "", std::string(error.what()) + " (see xelmap --help)");
  }
  const std::vector<std::string> extras = line.app.remaining();
  // Checked before any value is read, so a misspelt option is reported ahead of a bad value
  // elsewhere; only the first extra is named.
  if (!extras.empty())
    RefuseExtra(extras.front());

  ToolOptions parsed;
  parsed.inputs = line.inputs;
  // `input` is set for exactly one argument. With none it stays empty, which Run takes as the
  // built-in sample; with several it is empty too, so a caller must look at `inputs` to tell the
  // cases apart.
  if (parsed.inputs.size() == 1)
    parsed.input = parsed.inputs[0];
  for (std::size_t i = 0; i < line.mapping.size(); ++i)
  {
    // --type auto: the type is chosen per mesh by its shape, not a type of the mapping library.
    const auto& row = xelrma::MeshSettingRows()[i];
    // Caught before ApplyRow, whose grammar for this row knows only the library's types.
    // `settings.type` keeps its default here; ChooseGroup replaces it per mesh.
    if (std::string(row.name) == "type" && line.mapping[i].words.size() == 1 && line.mapping[i].words[0] == "auto")
    {
      parsed.autoType = true;
      // ApplyRow is skipped for this row, so its entry in `given` has to be made here.
      parsed.given.insert("type");
      continue;
    }
    ApplyRow(row, line.mapping[i], parsed.settings, parsed.given);
  }
  // Mapping rows write into `parsed.settings`, the tool's own into `parsed` itself; both record
  // their names in the same `given`.
  for (std::size_t i = 0; i < line.tool.size(); ++i)
    ApplyRow(ToolOptionRows()[i], line.tool[i], parsed, parsed.given);
  for (const std::string& name : parsed.given)
    parsed.sources[name] = "command line";
  // Comes last: the file's path is itself an option, and the command line can win over the file's
  // top level only once `given` and `sources` are complete.
  if (!parsed.settingsFile.empty())
    ApplySettingsFile(std::make_shared<const SettingsFile>(ReadSettingsFile(parsed.settingsFile)), parsed);
  // Everything that can refuse the command line or the settings file has run by now.
  options = std::move(parsed);
  return true;
}
}  // namespace xelmap
