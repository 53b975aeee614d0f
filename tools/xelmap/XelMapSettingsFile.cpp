// The settings file: TOML read with toml++, every value checked through the settings tables' rows,
// so that the file, the command line and the Python module take the same words.

#include <toml++/toml.h>

#include <fstream>
#include <sstream>

#include "XelMapTool.h"
#include "XelRmaInputFiles.h"
#include "XelRmaScene.h"

namespace xelmap
{
namespace
{
// Settings files are a few lines; a bigger one is a mistake (a model given by error).
constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

// The rule keys that are patterns rather than settings.
const char* const kPatternKeys[] = {"name", "path", "mesh", "material"};

// The tool's options that have no place in a settings file: those that name it or another run.
bool ToolOptionInFile(const std::string& name) { return name != "settings" && name != "resume"; }

template <class Owner>
void ApplyText(const xelrma::SettingRow<Owner>& row, Owner& owner, const std::string& text)
{
  if (row.kind != xelrma::SettingKind::TextList)
  {
    xelrma::ApplySettingText(row, owner, text);
    return;
  }
  xelrma::SettingValue value;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    value.words.push_back(line);
  xelrma::CheckSettingValue(row, value);
  row.set(owner, value);
}

// The text of a TOML value as the rows read it: strings as they are, numbers in the shortest
// decimal, booleans "true"/"false" ("on"/"off" for a switch), arrays space-separated (a list's
// words by newlines).
std::string ValueText(const toml::node& node, xelrma::SettingKind kind, const std::string& where)
{
  if (const auto* text = node.as_string())
    return text->get();
  if (const auto* whole = node.as_integer())
    return std::to_string(whole->get());
  if (const auto* number = node.as_floating_point())
    return xelrma::FormatDecimal(number->get());
  if (const auto* flag = node.as_boolean())
  {
    if (kind == xelrma::SettingKind::Switch)
      return flag->get() ? "on" : "off";
    return flag->get() ? "true" : "false";
  }
  if (const auto* array = node.as_array())
  {
    std::string out;
    for (const toml::node& item : *array)
    {
      if (item.is_array() || item.is_table())
        throw std::invalid_argument(where + ": an array of plain values is expected");
      out += (out.empty()                             ? ""
              : kind == xelrma::SettingKind::TextList ? "\n"
                                                      : " ") +
             ValueText(item, xelrma::SettingKind::Text, where);
    }
    return out;
  }
  throw std::invalid_argument(where + ": a string, number, boolean or array is expected");
}

// Every name a settings file takes at its top level (or, with `rule`, in a rule).
std::vector<std::string> KnownKeys(bool rule)
{
  std::vector<std::string> names;
  for (const auto& row : xelrma::MeshSettingRows())
    names.push_back(row.name);
  if (rule)
    names.insert(names.end(), std::begin(kPatternKeys), std::end(kPatternKeys));
  else
  {
    for (const auto& row : ToolOptionRows())
      if (ToolOptionInFile(row.name))
        names.push_back(row.name);
    names.push_back("rule");
  }
  return names;
}

[[noreturn]] void Unknown(const std::string& path, const std::string& where, const std::string& key, bool rule)
{
  std::string line = where + "unknown setting '" + key + "'";
  const std::vector<std::string> near = xelrma::NearestWords(key, KnownKeys(rule));
  if (!near.empty())
  {
    line += "; did you mean ";
    for (std::size_t i = 0; i < near.size(); ++i)
      line += (i > 0 ? " or '" : "'") + near[i] + "'";
    line += "?";
  }
  throw ToolError(kUsageError, path, line);
}

// Reads one setting of the file into `settings` (the canonical pairs), checking it against its row
// on a scratch value. `autoType` receives a type "auto".
void ReadSetting(const std::string& path, const std::string& where, const std::string& key, const toml::node& node,
                 bool rule, std::vector<std::pair<std::string, std::string>>& settings, std::optional<bool>& autoType)
{
  const auto* mapping = xelrma::FindSetting(xelrma::MeshSettingRows(), key);
  const auto* tool = rule || !ToolOptionInFile(key) ? nullptr : xelrma::FindSetting(ToolOptionRows(), key);
  if (mapping == nullptr && tool == nullptr)
    Unknown(path, where, key, rule);
  try
  {
    const std::string text = ValueText(node, mapping != nullptr ? mapping->kind : tool->kind, where + key);
    if (key == "type")
    {
      autoType = text == "auto";
      if (*autoType)
        return;
    }
    if (mapping != nullptr)
    {
      xelrma::MeshMapSettings scratch;
      ApplyText(*mapping, scratch, text);
    }
    else
    {
      ToolOptions scratch;
      ApplyText(*tool, scratch, text);
    }
    settings.emplace_back(key, text);
  }
  catch (const xelrma::MeshSettingsError& error)
  {
    throw ToolError(kUsageError, path, where + error.what());
  }
  catch (const std::invalid_argument& error)
  {
    throw ToolError(kUsageError, path, error.what());
  }
}

std::string Canonical(const std::vector<std::pair<std::string, std::string>>& settings)
{
  std::string text;
  for (const auto& [name, value] : settings)
    text += name + "=" + xelrma::ShellWord(value) + "\n";
  return text;
}
}  // namespace

SettingsFile ReadSettingsFile(const std::string& path)
{
  std::string text;
  try
  {
    xelrma::CheckInputFile(path);  // a FIFO would block the read for ever
  }
  catch (const xelrma::SceneError& error)
  {
    throw ToolError(kUsageError, path, error.what());
  }
  {
    std::ifstream file(path, std::ios::binary);
    if (!file)
      throw ToolError(kUsageError, path, "the settings file cannot be read");
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
    {
      text.append(buffer, static_cast<std::size_t>(file.gcount()));
      if (text.size() > kMaxSettingsFileBytes)
        throw ToolError(kUsageError, path, "the settings file is larger than 1 MB: is it a settings file?");
    }
  }
  toml::table table;
  try
  {
    table = toml::parse(text, path);
  }
  catch (const toml::parse_error& error)
  {
    throw ToolError(kUsageError, path,
                    "line " + std::to_string(error.source().begin.line) + ": " + std::string(error.description()));
  }

  SettingsFile file;
  file.path = path;
  std::optional<bool> topAuto;
  for (auto&& [key, node] : table)
  {
    const std::string name(key.str());
    if (name != "rule")
    {
      ReadSetting(path, "", name, node, false, file.top, topAuto);
      continue;
    }
    const toml::array* rules = node.as_array();
    if (rules == nullptr || !rules->is_array_of_tables())
      throw ToolError(kUsageError, path, "'rule' is a list of tables: write each as [[rule]]");
    for (const toml::node& item : *rules)
    {
      SettingsRule rule;
      rule.name = "rule " + std::to_string(file.rules.size() + 1);
      const std::string where = rule.name + ": ";
      for (auto&& [ruleKey, value] : *item.as_table())
      {
        const std::string field(ruleKey.str());
        std::string* pattern = field == "name"       ? &rule.name
                               : field == "path"     ? &rule.path
                               : field == "mesh"     ? &rule.mesh
                               : field == "material" ? &rule.material
                                                     : nullptr;
        if (pattern == nullptr)
        {
          ReadSetting(path, where, field, value, true, rule.settings, rule.autoType);
          continue;
        }
        if (!value.is_string())
          throw ToolError(kUsageError, path, where + "'" + field + "' is a string");
        *pattern = *value.value<std::string>();
      }
      file.rules.push_back(std::move(rule));
    }
  }
  if (topAuto && *topAuto)
    file.top.emplace_back("type", "auto");
  file.canonical = Canonical(file.top);
  for (const SettingsRule& rule : file.rules)
  {
    file.canonical += "[rule " + xelrma::ShellWord(rule.name) + " path=" + xelrma::ShellWord(rule.path) +
                      " mesh=" + xelrma::ShellWord(rule.mesh) + " material=" + xelrma::ShellWord(rule.material) +
                      (rule.autoType ? (*rule.autoType ? " auto" : " typed") : "") + "]\n" + Canonical(rule.settings);
  }
  return file;
}

void ApplySettingsFile(const std::shared_ptr<const SettingsFile>& file, ToolOptions& options)
{
  for (const auto& [name, text] : file->top)
  {
    if (options.given.count(name) > 0)
      continue;  // the command line wins over the file's top level
    try
    {
      if (name == "type" && text == "auto")
        options.autoType = true;
      else if (const auto* mapping = xelrma::FindSetting(xelrma::MeshSettingRows(), name))
      {
        ApplyText(*mapping, options.settings, text);
        if (name == "type")
          options.autoType = false;
      }
      else
        ApplyText(*xelrma::FindSetting(ToolOptionRows(), name), options, text);
    }
    catch (const xelrma::MeshSettingsError& error)
    {
      throw ToolError(kUsageError, file->path, error.what());
    }
    options.given.insert(name);
    options.sources[name] = "settings file";
  }
  options.rules = file;
}
}  // namespace xelmap
