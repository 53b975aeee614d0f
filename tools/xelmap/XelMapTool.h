// xelmap as a library: the tool's options (a settings table of their own beside the mapping
// settings' table), the command line that fills them, and one run that imports, maps, writes and
// reports. The program's main only joins the three; a batch or the Python module calls Run once
// per file, without a process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "XelRmaMeshSettings.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSettingsTable.h"

namespace xelmap
{
// Exit statuses: 0 done, 1 a file could not be read or written, 2 a command line that makes no sense.
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

// One rule of a settings file: the patterns it matches (glob patterns as the shell's, `*` also
// across slashes; empty: any) and the mapping settings it gives what it matches.
struct SettingsRule
{
  std::string name;                  // its `name`, or "rule N" (N from 1, in the file's order)
  std::string path, mesh, material;  // matched against the input's path, the mesh's and its material's names
  // The settings, as (table name, text) in the file's order of keys (sorted by name); a list's
  // words joined by newlines.
  std::vector<std::pair<std::string, std::string>> settings;
  std::optional<bool> autoType;  // type "auto": true; another type: false; none: as the run says
};

// A settings file (TOML): settings at the top level under the tables' names, and rules, tried in
// order, the first that matches a mesh giving its settings.
struct SettingsFile
{
  std::string path;
  std::vector<std::pair<std::string, std::string>> top;  // as SettingsRule::settings
  std::vector<SettingsRule> rules;
  std::string canonical;  // everything the file says, as text in a fixed order, for the key of a run
};

// Everything one run needs: the mapping settings and the tool's own options. The defaults are the
// tool's: the built-in sample torus when `input` is empty, nothing written without `output`.
struct ToolOptions
{
  xelrma::MeshMapSettings settings;
  std::string input;                      // the scene file; empty: the built-in sample torus
  std::string output;                     // the scene to write; empty: nothing written
  std::vector<std::string> meshes;        // the meshes mapped, by name; empty: all
  int uvChannel = 0;                      // the UV channel that receives (s, t)
  std::string space = "world";            // world: every placement where it is drawn; local: each mesh in its frame
  std::string textureTransform = "keep";  // glTF: texture transforms on the written channel kept or dropped
  xelrma::GltfTangents tangents = xelrma::GltfTangents::Auto;  // glTF: which primitives get new tangents
  double importTimeout = 0;                                    // seconds; 0: a minute and a second per 4 MB of file
  double importMemory = 0;  // megabytes; 0: 64 times the file's size and 512 MB, at most a quarter of the machine
  bool allowOutsideFiles = false;  // read companions (.mtl, .bin, textures) outside the input's folder too
  std::string preview;             // the PNG picture to write; empty: none
  std::string previewSize = "640x320";
  std::string texture;  // the PNG, JPEG, TGA or BMP texture of the preview; empty: the pattern
  std::string pattern = "checker";
  std::string previewSeams = "auto";  // the seams the preview draws: auto, on or off
  bool verbose = false;
  int textureSize = 0;  // the texture's width in pixels, for the pixels per metre of a tile size; 0: unknown
  // Many files at once (see RunBatch).
  std::vector<std::string> inputs;  // the command line's inputs: files, folders, glob patterns
  std::string outDir;               // where the outputs go, the inputs' layout mirrored
  std::string format = "input";     // input (the input's own where written, else glb), glb, gltf, obj, ply
  int jobs = 0;                     // files mapped side by side; 0: as the cores and the memory allow
  bool quiet = false;               // no summary, warning or progress lines; the failures still
  std::string settingsFile;         // a TOML settings file with rules
  std::string reportFile;           // the JSON report to write
  std::string resume;               // a report whose mapped files are skipped where nothing changed
  // Counts each mapped mesh's islands and split vertices for a batch's report entry (passes over
  // its triangles that a single run, which prints neither, leaves out).
  bool meshCounts = false;
  // The type chosen per mesh by its shape (--type auto), ChooseMeshShape's planar, cylindrical or cubic.
  bool autoType = false;
  // The settings file, read; null: none. Its rules apply per mesh in Run.
  std::shared_ptr<const SettingsFile> rules;
  // The path the rules' `path` patterns match; empty: `input`.
  std::string rulePath;
  // Where each setting that is not at its default came from: "settings file" or "command line".
  std::map<std::string, std::string> sources;
  // The options the user gave (their table names), for the warnings about options that play no
  // part: a caller without a command line names the ones it set.
  std::set<std::string> given;
};

// The tool's own options, in the order the help lists them after the mapping settings.
const std::vector<xelrma::SettingRow<ToolOptions>>& ToolOptionRows();

// The one-letter option of a setting or tool option ("-o" for "output", "-t" for "type"), or null.
const char* ShortOptionName(const std::string& name);

// The one error of a run or a command line: the status to exit with, the subject (a file name, or
// empty), and one line without the "xelmap: " in front.
class ToolError : public std::runtime_error
{
public:
  ToolError(int status, const std::string& subject, const std::string& message)
    : std::runtime_error(message), _Status(status), _Subject(subject)
  {}
  int Status() const { return _Status; }
  const std::string& Subject() const { return _Subject; }
  // "subject: message", or the message alone.
  std::string Line() const { return _Subject.empty() ? what() : _Subject + ": " + what(); }

private:
  int _Status;
  std::string _Subject;
};

// Where a run's lines go. `out`: the summary and "wrote" lines; `err`: warnings; each without the
// "xelmap: " in front or the newline. `progress`: the text of the progress line on a terminal
// (with its carriage return); null for none. An unset function drops its lines.
struct ToolSink
{
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  std::function<void(const std::string&)> progress;
};

// One mapped mesh of a run: what chose its settings and what the mapping made of it.
struct MeshReport
{
  std::string name, material;
  std::string type;  // the mapping type's name ("per-face" for per-face mapping)
  std::string rule;  // the rule that matched, or empty
  bool autoType = false;
  double spreadRatio = 0.0, normalMoment = 0.0;   // the shape measures, under --type auto
  std::uint64_t verticesIn = 0, verticesOut = 0;  // the mesh's vertices, and those written for it
  std::uint64_t splitVertices = 0;                // vertices out beyond the used vertices in (meshCounts)
  std::uint64_t islands = 0;                      // connected pieces of the mapped triangles (meshCounts)
  float sMin = 0, sMax = 0, tMin = 0, tMax = 0;   // of its coordinates (use-normal markers left out)
  double milliseconds = 0.0;                      // of its group's mesh-library call
  // Texture repeats per metre of surface along s, with a real-world tile size and a known unit (the
  // file's own, or --unit given); 0 otherwise.
  double repeatsPerMetre = 0.0;
};

// What a run did, for a caller that reports it its own way.
struct RunReport
{
  std::string name;                           // the input, or "sample torus"
  std::uint64_t vertices = 0, triangles = 0;  // of what was written (of what was mapped without output)
  std::string mapping;                        // "cubic mapping", "per-face mapping", with " (flat)"
  double milliseconds = 0.0;
  float sMin = 0, sMax = 0, tMin = 0, tMax = 0;
  std::uint64_t verticesAddedBySeamFix = 0, verticesAddedBySplit = 0;
  std::string parameters;                // the mapping library's parameters after the fit
  std::vector<std::string> warnings;     // as sent to the sink's err
  std::vector<std::string> written;      // the files written, output first
  std::vector<MeshReport> meshes;        // per mapped mesh, in the scene's order of placements
  std::vector<std::string> sourceFiles;  // real paths of the files read: the input and its companions
};

// The options the command line gives. Returns false when it asked for --help or --version, whose
// text went to `out` (the caller exits 0). Throws ToolError (status 2) for a command line that
// makes no sense: an unknown option (with the nearest names: "did you mean --type?"), a value a
// setting refuses (with the nearest choices), a setting the library refuses.
bool ParseCommandLine(int argc, const char* const* argv, ToolOptions& options,
                      const std::function<void(const std::string&)>& out);

// Reads a settings file: its top-level keys (mapping settings and the tool's options, by their
// table names; `type = "auto"` too) and its `[[rule]]` tables (`name`, `path`, `mesh`,
// `material`, and mapping settings). Each value is checked through its row. Throws ToolError
// (status 2, subject the file) for a file that cannot be read, is not TOML, names an unknown key
// (with the nearest names) or gives a value a setting refuses.
SettingsFile ReadSettingsFile(const std::string& path);

// Applies the file's top level to `options` under the command line: a setting the command line
// gave (options.given) keeps its value. Records each source in options.sources and keeps the
// file in options.rules. Throws ToolError (status 2) as ParseCommandLine does.
void ApplySettingsFile(const std::shared_ptr<const SettingsFile>& file, ToolOptions& options);

// Maps many files (options.inputs: files, folders searched recursively for the formats the import
// reads, the out-dir left out, and glob patterns), writes each output under options.outDir in the
// layout of the inputs, `jobs` at once, each file on its own (one failure stops no other), and
// the JSON report when asked. Returns the exit status: 0 when every file mapped, 1 when one was
// refused or failed. Throws ToolError (status 2) before any work for options that make no sense:
// two inputs with one output, an output that is an input, a glob that matches nothing.
int RunBatch(const ToolOptions& options, const ToolSink& sink);

// Whether the options ask for a batch (RunBatch) rather than one Run: several inputs, a folder, a
// glob pattern, --out-dir, --report, --resume or --jobs.
bool IsBatch(const ToolOptions& options);

// The --help text: no line wider than 100 columns.
std::string HelpText();

// Checks the options, imports the input (or the sample), maps, writes the outputs all at once
// (staged, renamed at the end) and sends the summary to the sink. Throws ToolError with the exit
// status for anything that stops it; nothing is written then.
RunReport Run(const ToolOptions& options, const ToolSink& sink);

// The summary's (s, t) range: each bound rounded relative to the range's span (a bound within
// 1e-6 of the span from a whole number shows as that number; the rest with the decimals that move
// it by at most 1e-6 of the span), or exact (9 significant digits) with `exact`; a range of one
// point (or not finite) is exact. "s in [0, 1], t in [0, 0.5]".
std::string RangeText(float sMin, float sMax, float tMin, float tMax, bool exact);
}  // namespace xelmap
