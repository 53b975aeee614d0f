// Many files in one run: the plan (inputs found, outputs named, collisions refused before any
// work), one job per file (Run, its entry in the report, skipped when a report shows it done and
// nothing changed), the jobs side by side, the progress line, and the report.

#include "XelMapBatch.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "XelRmaInputFiles.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaStagedFiles.h"

namespace xelmap
{
namespace fs = std::filesystem;
using nlohmann::json;

namespace
{
// JSON text of `value`; bytes that are not UTF-8 (mesh names, messages of files in other
// encodings) become U+FFFD rather than an exception.
std::string Text(const json& value, int indent = -1)
{
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// The status a file ends with in the report.
constexpr const char* kMapped = "mapped";
constexpr const char* kRefused = "refused";  // the file or its options refused before it was read (status 2)
constexpr const char* kFailed = "failed";    // it could not be read, mapped or written (status 1)

std::string Hex(XXH64_hash_t hash)
{
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The XXH3 (64 bits) of a file's bytes, or "" when it cannot be read.
std::string FileHash(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return "";
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr)
    throw std::bad_alloc();
  XXH3_64bits_reset(state);
  std::vector<char> buffer(1 << 16);
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0)
    XXH3_64bits_update(state, buffer.data(), static_cast<std::size_t>(file.gcount()));
  const bool bad = file.bad();
  const XXH64_hash_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return bad ? "" : Hex(hash);
}

std::string TextHash(const std::string& text) { return Hex(XXH3_64bits(text.data(), text.size())); }

// Everything of the options that shapes a file's output, as text: every mapping setting, the type
// chosen per mesh, the rules, the tool's options that change the bytes.
std::string SettingsText(const ToolOptions& options)
{
  std::string text;
  // Threads change no bit of the output: left out, so that any --jobs gives the same key.
  for (const auto& row : xelrma::MeshSettingRows())
    if (std::string(row.name) != "threads")
      text += std::string(row.name) + "=" + xelrma::ShellWord(xelrma::SettingText(row, options.settings)) + "\n";
  text += std::string("auto=") + (options.autoType ? "1" : "0") + "\n";
  for (const char* name : {"uv-channel", "mesh", "format", "allow-outside-files"})
    text += std::string(name) + "=" +
            xelrma::ShellWord(xelrma::SettingText(*xelrma::FindSetting(ToolOptionRows(), name), options)) + "\n";
  if (options.rules)
    text += options.rules->canonical;
  return text;
}

// The key of a mapped file: its files' hashes, the settings', the version, the outputs'.
std::string KeyOf(const json& hashes)
{
  return TextHash(Text(hashes.at("files")) + "\n" + hashes.at("settings").get<std::string>() + "\n" +
                  hashes.at("version").get<std::string>() + "\n" + Text(hashes.at("outputs")));
}

json HashesOf(const std::vector<std::string>& files)
{
  json list = json::array();
  for (const std::string& file : files)
    list.push_back({{"path", file}, {"xxh3", FileHash(file)}});
  return list;
}

bool IsGlob(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A path given by the user, as its layout under the out-dir: as given when it is relative and
// stays below the working folder, else its file name.
std::string RelativeLayout(const std::string& path)
{
  const fs::path given = fs::path(path).lexically_normal();
  if (given.is_relative())
  {
    bool below = true;
    for (const fs::path& part : given)
      below = below && part != "..";
    if (below && !given.empty() && given != ".")
      return given.generic_string();
  }
  return given.filename().generic_string();
}

const char* FormatExtension(xelrma::SceneFormat format)
{
  switch (format)
  {
  case xelrma::SceneFormat::Obj:
    return ".obj";
  case xelrma::SceneFormat::Ply:
    return ".ply";
  case xelrma::SceneFormat::Gltf:
    return ".gltf";
  default:
    return ".glb";
  }
}

// The output of `relative` under the out-dir: its own name where it keeps its format, else its
// name with the output format's extension added ("Wuson.ac.glb"), so that inputs of one name in
// two formats (Wuson.ac, Wuson.acc) never meet on one output and the output names its input.
std::string OutputFor(const ToolOptions& options, const std::string& relative)
{
  if (options.outDir.empty())
    return "";
  std::string own;  // the input's extension when xelmap writes that format
  try
  {
    own = FormatExtension(xelrma::SceneFormatFor(relative));
  }
  catch (const xelrma::SceneError&)
  {
    own.clear();  // a format that is read but not written
  }
  const std::string extension = options.format != "input" ? "." + options.format : own.empty() ? ".glb" : own;
  const fs::path out = fs::path(options.outDir) / relative;
  if (extension == own)
    return out.lexically_normal().string();
  return out.lexically_normal().string() + extension;
}

// The canonical form of a path that may not exist yet.
std::string Canonical(const std::string& path)
{
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? fs::absolute(path).lexically_normal().string() : canonical.string();
}

// Whether `path` lies under (or is) `folder`, both canonical.
bool Under(const std::string& path, const std::string& folder)
{
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder.back() == '/' || path[folder.size()] == '/'));
}

// A folder's files of the formats the import reads, recursively, sorted; hidden entries (the
// staged files among them) and the out-dir left out.
void WalkFolder(const std::string& folder, const std::string& outDir, std::vector<BatchItem>& items)
{
  std::vector<std::pair<std::string, std::string>> found;  // (path, relative)
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
  if (error)
    throw ToolError(kUsageError, folder, "the folder cannot be read: " + error.message());
  for (; it != end; it.increment(error))
  {
    if (error)
      break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (name.empty() || name[0] == '.')
    {
      if (it->is_directory(ignored))
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ignored))
    {
      if (!outDir.empty() && Under(Canonical(path.string()), outDir))
        it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ignored) || !xelrma::SceneReadsExtension(name))
      continue;
    if (!outDir.empty() && Under(Canonical(path.string()), outDir))
      continue;
    found.emplace_back(path.string(), path.lexically_relative(folder).generic_string());
  }
  std::sort(found.begin(), found.end());
  for (auto& [path, relative] : found)
    items.push_back({path, relative, ""});
}
}  // namespace

const char* ToolVersion() { return XELMAP_VERSION; }

bool IsBatch(const ToolOptions& options)
{
  if (options.inputs.size() > 1 || !options.outDir.empty() || !options.reportFile.empty() || !options.resume.empty() ||
      options.given.count("jobs") > 0)
    return true;
  // -o names the output of one input, whatever that input is (a folder is then refused as the
  // input it is).
  if (options.inputs.size() == 1 && !options.output.empty())
    return false;
  if (options.inputs.size() == 1)
  {
    struct stat info;
    const std::string& input = options.inputs[0];
    if (::stat(input.c_str(), &info) == 0)
      return S_ISDIR(info.st_mode);
    return IsGlob(input);
  }
  return false;
}

std::vector<BatchItem> PlanBatch(const ToolOptions& options)
{
  if (options.inputs.empty())
    throw ToolError(kUsageError, "", "a batch needs inputs: files, folders or glob patterns (see xelmap --help)");
  if (!options.output.empty())
    throw ToolError(kUsageError, "", "-o names the output of one input: give --out-dir for several");
  if (!options.preview.empty())
    throw ToolError(kUsageError, "", "--preview draws one input: give it without --out-dir, --report or --jobs");
  const std::string outDir = options.outDir.empty() ? "" : Canonical(options.outDir);
  std::vector<BatchItem> items;
  for (const std::string& input : options.inputs)
  {
    struct stat info;
    if (::stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
      WalkFolder(input, outDir, items);
      continue;
    }
    if (::lstat(input.c_str(), &info) != 0 && IsGlob(input))
    {
      glob_t matches;
      const int found = ::glob(input.c_str(), 0, nullptr, &matches);
      if (found == GLOB_NOMATCH)
        throw ToolError(kUsageError, input, "the pattern matches no file");
      if (found != 0)
      {
        ::globfree(&matches);
        throw ToolError(kUsageError, input, "the pattern cannot be searched");
      }
      std::vector<std::string> paths(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
      ::globfree(&matches);
      std::sort(paths.begin(), paths.end());
      for (const std::string& path : paths)
      {
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
          WalkFolder(path, outDir, items);
        else if (outDir.empty() || !Under(Canonical(path), outDir))
          items.push_back({path, RelativeLayout(path), ""});
      }
      continue;
    }
    // A file (or a name that is missing: its entry says so).
    items.push_back({input, RelativeLayout(input), ""});
  }
  // Each file once, however many inputs name it.
  std::vector<BatchItem> unique;
  std::set<std::pair<std::string, std::string>> seen;
  for (BatchItem& item : items)
    if (seen.insert({Canonical(item.input), item.relative}).second)
      unique.push_back(std::move(item));
  std::set<std::string> inputs;
  for (const BatchItem& item : unique)
    inputs.insert(Canonical(item.input));
  std::map<std::string, std::string> outputs;  // canonical output -> input
  for (BatchItem& item : unique)
  {
    item.output = OutputFor(options, item.relative);
    if (item.output.empty())
      continue;
    const std::string canonical = Canonical(item.output);
    const auto [at, fresh] = outputs.emplace(canonical, item.input);
    if (!fresh)
      throw ToolError(kUsageError, item.output,
                      "two inputs would be written here: " + at->second + " and " + item.input +
                        " (give --format or move one)");
    if (inputs.count(canonical) > 0)
      throw ToolError(kUsageError, item.output, "this output of " + item.input + " is one of the inputs");
  }
  return unique;
}

std::string MapBatchFile(const ToolOptions& options, const BatchItem& item, const ToolSink& sink,
                         const std::string& previous)
{
  const auto start = std::chrono::steady_clock::now();
  json entry = {{"input", item.input}, {"relative", item.relative}};
  entry["output"] = item.output.empty() ? json() : json(item.output);
  const std::string settingsHash = TextHash(SettingsText(options));

  // Unchanged since the earlier report: the same key from the files as they are now.
  if (!previous.empty())
  {
    try
    {
      json before = json::parse(previous);
      if (before.value("status", "") == kMapped && before.value("output", json()) == entry["output"] &&
          before.contains("hashes"))
      {
        json hashes = before["hashes"];
        std::vector<std::string> files, outputs;
        for (const json& file : hashes.at("files"))
          files.push_back(file.at("path").get<std::string>());
        for (const json& file : hashes.at("outputs"))
          outputs.push_back(file.at("path").get<std::string>());
        json now = {{"files", HashesOf(files)},
                    {"settings", settingsHash},
                    {"version", ToolVersion()},
                    {"outputs", HashesOf(outputs)}};
        if (KeyOf(now) == hashes.value("key", ""))
        {
          before["skipped"] = true;
          return Text(before);
        }
      }
    }
    catch (const json::exception&)
    {
      // An entry not of this schema: the file is mapped again.
    }
  }

  ToolOptions one = options;
  one.input = item.input;
  one.output = item.output;
  one.rulePath = item.relative;
  one.inputs = {item.input};
  one.meshCounts = true;  // the entry reports them, whoever writes the report
  entry["skipped"] = false;
  try
  {
    if (!item.output.empty())
    {
      std::error_code error;
      const fs::path folder = fs::path(item.output).parent_path();
      if (!folder.empty())
        fs::create_directories(folder, error);
      if (error)
        throw ToolError(kFileError, folder.string(), "the output's folder cannot be made: " + error.message());
    }
    const RunReport report = Run(one, sink);
    entry["status"] = kMapped;
    entry["message"] = "";
    entry["vertices"] = report.vertices;
    entry["triangles"] = report.triangles;
    entry["mapping"] = report.mapping;
    entry["warnings"] = report.warnings;
    entry["written"] = report.written;
    json meshes = json::array();
    for (const MeshReport& mesh : report.meshes)
    {
      json m = {{"name", mesh.name},
                {"material", mesh.material},
                {"type", mesh.type},
                {"rule", mesh.rule.empty() ? json() : json(mesh.rule)},
                {"auto", mesh.autoType},
                {"verticesIn", mesh.verticesIn},
                {"verticesOut", mesh.verticesOut},
                {"splitVertices", mesh.splitVertices},
                {"islands", mesh.islands},
                {"s", {mesh.sMin, mesh.sMax}},
                {"t", {mesh.tMin, mesh.tMax}},
                {"milliseconds", mesh.milliseconds}};
      if (mesh.autoType)
        m["shape"] = {{"spreadRatio", mesh.spreadRatio}, {"normalMoment", mesh.normalMoment}};
      m["repeatsPerMetre"] = mesh.repeatsPerMetre > 0.0 ? json(mesh.repeatsPerMetre) : json();
      meshes.push_back(m);
    }
    entry["meshes"] = meshes;
    // The output files the writer names (an OBJ's .mtl, a glTF's .bin) that exist now.
    std::vector<std::string> outputs;
    if (!item.output.empty())
      for (const std::string& file : xelrma::SceneOutputFiles(item.output, xelrma::SceneFormatFor(item.output)))
        if (::access(file.c_str(), F_OK) == 0)
          outputs.push_back(file);
    json hashes = {{"files", HashesOf(report.sourceFiles)},
                   {"settings", settingsHash},
                   {"version", ToolVersion()},
                   {"outputs", HashesOf(outputs)}};
    hashes["key"] = KeyOf(hashes);
    entry["hashes"] = hashes;
  }
  catch (const ToolError& error)
  {
    entry["status"] = error.Status() == kUsageError ? kRefused : kFailed;
    entry["message"] = error.Line();
  }
  catch (const std::exception& error)
  {
    entry["status"] = kFailed;
    entry["message"] = item.input + ": " + error.what();
  }
  entry["milliseconds"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return Text(entry);
}

std::map<std::string, std::string> ReadReportEntries(const std::string& path)
{
  std::map<std::string, std::string> entries;
  try
  {
    xelrma::CheckInputFile(path);
  }
  catch (const xelrma::SceneError& error)
  {
    throw ToolError(kUsageError, path, error.what());
  }
  std::ifstream file(path, std::ios::binary);
  try
  {
    const json report = json::parse(file);
    if (report.value("schema", "") != kReportSchema || !report.contains("files"))
      throw ToolError(kUsageError, path,
                      std::string("not a report of xelmap (no \"schema\": \"") + kReportSchema + "\")");
    for (const json& entry : report.at("files"))
      entries[entry.at("input").get<std::string>()] = Text(entry);
  }
  catch (const json::exception& error)
  {
    throw ToolError(kUsageError, path, std::string("the report cannot be read: ") + error.what());
  }
  return entries;
}

std::string ReportText(const ToolOptions& options, const std::vector<std::string>& entries, std::size_t left)
{
  json settings = json::object();
  const auto add = [&](const std::string& name, const std::string& value) {
    const auto source = options.sources.find(name);
    settings[name] = {{"value", value}, {"source", source == options.sources.end() ? "default" : source->second}};
  };
  for (const auto& row : xelrma::MeshSettingRows())
    add(row.name,
        std::string(row.name) == "type" && options.autoType ? "auto" : xelrma::SettingText(row, options.settings));
  for (const auto& row : ToolOptionRows())
    add(row.name, xelrma::SettingText(row, options));
  json files = json::array();
  std::size_t mapped = 0, refused = 0, failed = 0, skipped = 0;
  double milliseconds = 0.0;
  for (const std::string& text : entries)
  {
    json entry = json::parse(text);
    const std::string status = entry.value("status", "");
    mapped += status == kMapped ? 1 : 0;
    refused += status == kRefused ? 1 : 0;
    failed += status == kFailed ? 1 : 0;
    skipped += entry.value("skipped", false) ? 1 : 0;
    milliseconds += entry.value("milliseconds", 0.0);
    files.push_back(std::move(entry));
  }
  json report = {{"schema", kReportSchema},
                 {"version", kReportVersion},
                 {"xelmap", ToolVersion()},
                 {"settingsFile", options.rules ? json(options.rules->path) : json()},
                 {"settings", settings},
                 {"files", files},
                 {"totals",
                  {{"files", entries.size() + left},
                   {"mapped", mapped},
                   {"refused", refused},
                   {"failed", failed},
                   {"skipped", skipped},
                   {"notDone", left},
                   {"milliseconds", milliseconds}}},
                 {"interrupted", left > 0}};
  return Text(report, 2) + "\n";
}

int BatchStatus(const std::vector<std::string>& entries)
{
  for (const std::string& text : entries)
    if (json::parse(text).value("status", "") != kMapped)
      return kFileError;
  return 0;
}

void WriteReportFile(const std::string& path, const std::string& text)
{
  try
  {
    xelrma::StagedFiles files;
    xelrma::StageBytes(files, path, text.data(), text.size());
    files.Commit();
  }
  catch (const xelrma::SceneError& error)
  {
    throw ToolError(kFileError, error.Subject(), error.what());
  }
}

namespace
{
unsigned Cores()
{
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t MachineMemory()
{
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 8ull << 30;
}

// The jobs side by side: as asked, else as many as the cores take with each job's threads, and as
// the memory takes with each import's bound (the largest file's, for every job); never more than
// the files.
unsigned JobCount(const ToolOptions& options, const std::vector<BatchItem>& items)
{
  if (options.jobs > 0)
    return static_cast<unsigned>(options.jobs);
  const unsigned cores = Cores();
  const unsigned threads = options.settings.threads > 0 ? static_cast<unsigned>(options.settings.threads) : 1u;
  std::uint64_t bound = 0;
  for (const BatchItem& item : items)
  {
    struct stat info;
    const std::uint64_t size = ::stat(item.input.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    bound = std::max(bound, options.importMemory > 0 ? static_cast<std::uint64_t>(options.importMemory * 1048576.0)
                                                     : xelrma::DefaultImportMemory(size));
  }
  std::uint64_t jobs = std::max(1u, cores / threads);
  if (bound > 0)
    jobs = std::min<std::uint64_t>(jobs, std::max<std::uint64_t>(1, MachineMemory() / bound));
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(jobs, items.size())));
}

std::string Duration(double seconds)
{
  const long long s = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
  else if (s >= 60)
    std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%llds", s);
  return text;
}
}  // namespace

namespace
{
// What a worker process sends the batch, each as a frame: its kind, the file's index and a text.
enum FrameKind : char
{
  kBegin = 'b',  // the worker starts the file
  kOut = 'o',    // a summary line of the file
  kErr = 'e',    // a warning line of the file
  kEntry = 'x'   // the file's report entry: the file is done
};
constexpr std::size_t kFrameHeader = 1 + 8 + 8;

void SendFrame(int fd, FrameKind kind, std::uint64_t index, const std::string& text)
{
  std::string frame(kFrameHeader, '\0');
  frame[0] = kind;
  const std::uint64_t length = text.size();
  std::memcpy(&frame[1], &index, 8);
  std::memcpy(&frame[9], &length, 8);
  frame += text;
  for (std::size_t sent = 0; sent < frame.size();)
  {
    const ssize_t n = ::write(fd, frame.data() + sent, frame.size() - sent);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ::_exit(3);  // the batch is gone
    sent += static_cast<std::size_t>(n);
  }
}

struct WorkerProcess
{
  pid_t pid = -1;
  int fd = -1;
  std::string buffer;
  std::optional<std::size_t> current;  // the file it works on
};

std::string FailedEntry(const BatchItem& item, const std::string& message)
{
  return Text({{"input", item.input},
               {"relative", item.relative},
               {"output", item.output.empty() ? json() : json(item.output)},
               {"status", kFailed},
               {"message", message},
               {"skipped", false}});
}

// The worker process: takes the next file from the shared counter until none is left, sends its
// lines and its entry, and ends.
[[noreturn]] void WorkIn(int fd, std::atomic<std::uint64_t>& next, const std::vector<BatchItem>& items,
                         const ToolOptions& options, const std::map<std::string, std::string>& previous)
{
  for (std::uint64_t i = next++; i < items.size(); i = next++)
  {
    const BatchItem& item = items[i];
    SendFrame(fd, kBegin, i, "");
    ToolSink sink;
    if (!options.quiet)
    {
      sink.out = [&](const std::string& line) { SendFrame(fd, kOut, i, line); };
      sink.err = [&](const std::string& line) { SendFrame(fd, kErr, i, line); };
    }
    std::string entry;
    try
    {
      const auto found = previous.find(item.input);
      entry = MapBatchFile(options, item, sink, found == previous.end() ? "" : found->second);
    }
    catch (const std::exception& error)
    {
      // Memory that ran out while the entry was made: the file failed, the others go on.
      entry = FailedEntry(item, item.input + ": " + error.what());
    }
    SendFrame(fd, kEntry, i, entry);
  }
  ::_exit(0);
}
}  // namespace

int RunBatch(const ToolOptions& options, const ToolSink& sink)
{
  const std::vector<BatchItem> items = PlanBatch(options);
  if (!options.reportFile.empty())
    try
    {
      xelrma::CheckWritable(options.reportFile);
    }
    catch (const xelrma::SceneError& error)
    {
      throw ToolError(kUsageError, error.Subject(), error.what());
    }
  const std::map<std::string, std::string> previous = options.resume.empty() ? std::map<std::string, std::string>()
                                                                             : ReadReportEntries(options.resume);
  const unsigned jobs = std::max<unsigned>(1, std::min<std::size_t>(JobCount(options, items), items.size()));
  ToolOptions base = options;
  // Each job's mapping threads: the cores shared among the jobs (any count gives the same bits).
  if (options.given.count("threads") == 0 && jobs > 1)
    base.settings.threads = static_cast<int>(std::max(1u, Cores() / jobs));

  std::vector<std::string> entries(items.size());
  std::vector<char> done(items.size(), 0);
  std::size_t finished = 0, failures = 0;
  const auto started = std::chrono::steady_clock::now();
  bool progressShown = false;
  const auto clearProgress = [&] {
    if (progressShown && sink.progress)
      sink.progress("\r\033[K");
    progressShown = false;
  };
  const auto showProgress = [&] {
    if (!sink.progress || options.quiet)
      return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t left = items.size() - finished;
    std::string line = "\r\033[Kxelmap: " + std::to_string(finished - failures) + " done, " + std::to_string(failures) +
                       " failed, " + std::to_string(left) + " left";
    if (finished > 0 && left > 0)
      line += ", about " + Duration(elapsed / static_cast<double>(finished) * static_cast<double>(left)) + " to go";
    sink.progress(line);
    progressShown = true;
  };
  const auto say = [&](const std::function<void(const std::string&)>& to, const std::string& line) {
    if (!to)
      return;
    clearProgress();
    to(line);
    showProgress();
  };
  const auto finish = [&](std::size_t i, std::string entry) {
    if (done[i])
      return;
    const json parsed = json::parse(entry);
    if (parsed.value("status", "") != kMapped)
    {
      ++failures;
      say(sink.err, parsed.value("message", ""));
    }
    else if (parsed.value("skipped", false) && !options.quiet)
      say(sink.out, items[i].input + ": unchanged since the report, skipped");
    entries[i] = std::move(entry);
    done[i] = 1;
    ++finished;
    showProgress();
  };

  // The files are mapped by worker processes (one process each: a process's memory map is its own,
  // so that jobs do not wait for each other's page faults and import forks), which take them in
  // order from a shared counter and send their lines and entries back through a pipe each.
  // Ctrl-C (SIGINT, SIGTERM, SIGHUP) reaches this process through a signalfd: it writes the report
  // of the files done so far, ends the workers (whose staged files their own handlers remove), and
  // ends by the signal.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
  if (shared == MAP_FAILED)
    throw ToolError(kFileError, "", std::string("no memory shared with the workers: ") + std::strerror(errno));
  auto* next = new (shared) std::atomic<std::uint64_t>(0);
  sigset_t signals, before;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &signals, &before);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  std::vector<WorkerProcess> workers;
  std::string startProblem;
  for (unsigned j = 0; j < jobs; ++j)
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
      startProblem = std::strerror(errno);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      ::close(fds[0]);
      for (const WorkerProcess& other : workers)
        ::close(other.fd);
      if (signalFd >= 0)
        ::close(signalFd);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent)
        ::_exit(1);
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      WorkIn(fds[1], *next, items, base, previous);
    }
    ::close(fds[1]);
    if (pid < 0)
    {
      startProblem = std::strerror(errno);
      ::close(fds[0]);
      break;
    }
    workers.push_back({pid, fds[0], "", std::nullopt});
  }

  int interrupted = 0;
  std::size_t open = workers.size();
  while (open > 0 && interrupted == 0)
  {
    std::vector<pollfd> polls;
    for (const WorkerProcess& worker : workers)
      polls.push_back({worker.fd, POLLIN, 0});
    polls.push_back({signalFd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), -1) < 0)
    {
      if (errno == EINTR)
        continue;
      break;
    }
    if (signalFd >= 0 && (polls.back().revents & POLLIN) != 0)
    {
      signalfd_siginfo info;
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        interrupted = static_cast<int>(info.ssi_signo);
      break;
    }
    for (std::size_t w = 0; w < workers.size(); ++w)
    {
      WorkerProcess& worker = workers[w];
      if (worker.fd < 0 || polls[w].revents == 0)
        continue;
      char chunk[65536];
      const ssize_t got = ::read(worker.fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR)
        continue;
      if (got > 0)
      {
        worker.buffer.append(chunk, static_cast<std::size_t>(got));
        while (worker.buffer.size() >= kFrameHeader)
        {
          std::uint64_t index = 0, length = 0;
          std::memcpy(&index, &worker.buffer[1], 8);
          std::memcpy(&length, &worker.buffer[9], 8);
          if (worker.buffer.size() < kFrameHeader + length)
            break;
          const char kind = worker.buffer[0];
          std::string text = worker.buffer.substr(kFrameHeader, length);
          worker.buffer.erase(0, kFrameHeader + length);
          if (index >= items.size())
            continue;
          if (kind == kBegin)
            worker.current = index;
          else if (kind == kOut)
            say(sink.out, text);
          else if (kind == kErr)
            say(sink.err, text);
          else if (kind == kEntry)
          {
            finish(index, std::move(text));
            worker.current.reset();
          }
        }
        continue;
      }
      // The worker is done, or died: a file it had begun is its failure.
      ::close(worker.fd);
      worker.fd = -1;
      --open;
      int status = 0;
      while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR)
      {}
      worker.pid = -1;
      if (worker.current && !done[*worker.current])
      {
        const BatchItem& item = items[*worker.current];
        const std::string how = WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                                    : "with status " + std::to_string(WEXITSTATUS(status));
        finish(*worker.current, FailedEntry(item, item.input + ": the worker process mapping it ended " + how));
      }
    }
  }
  clearProgress();

  if (interrupted != 0)
  {
    for (WorkerProcess& worker : workers)
      if (worker.pid > 0)
        ::kill(worker.pid, SIGTERM);
    for (WorkerProcess& worker : workers)
      if (worker.pid > 0)
        while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR)
        {}
    if (!options.reportFile.empty())
    {
      std::vector<std::string> so;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (done[i])
          so.push_back(entries[i]);
      try
      {
        WriteReportFile(options.reportFile, ReportText(options, so, items.size() - so.size()));
        if (sink.err)
          sink.err("interrupted: the report of the " + std::to_string(so.size()) + " files done is in " +
                   options.reportFile);
      }
      catch (const ToolError& error)
      {
        if (sink.err)
          sink.err(error.Line());
      }
    }
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, interrupted);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(interrupted);  // removes this process's staged files and ends it
    ::_exit(128 + interrupted);
  }
  if (signalFd >= 0)
    ::close(signalFd);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::munmap(shared, sizeof(std::atomic<std::uint64_t>));

  // Files no worker took (none could start, or all ended early).
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!done[i])
      finish(i, FailedEntry(items[i], items[i].input + ": not mapped: no worker process was left" +
                                        (startProblem.empty() ? "" : " (" + startProblem + ")")));
  clearProgress();

  if (!options.reportFile.empty())
    WriteReportFile(options.reportFile, ReportText(options, entries, 0));
  if (sink.out && !options.quiet)
    sink.out(std::to_string(items.size()) + " files: " + std::to_string(items.size() - failures) + " mapped, " +
             std::to_string(failures) + " refused or failed" +
             (options.reportFile.empty() ? "" : "; report in " + options.reportFile));
  return BatchStatus(entries);
}
}  // namespace xelmap
