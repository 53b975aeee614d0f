// xelmap_docs: the option tables of the READMEs, written from the settings tables. Each table in a
// Markdown file sits between a line
//     <!-- settings table: KIND (written by xelmap_docs from the settings tables; do not edit) -->
// and a line <!-- end of the settings table -->, KIND one of tool, python, addon.
//     xelmap_docs --check FILE...   exits 1 naming every file whose tables differ from the tables
//     xelmap_docs --write FILE...   writes them anew

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "XelMapTool.h"
#include "XelRmaSettingsTable.h"

namespace
{
using xelrma::SettingKind;
using xelrma::SettingSpec;

const char* const kBegin = "<!-- settings table: ";
const char* const kEnd = "<!-- end of the settings table -->";

std::string Cell(const std::string& text)
{
  std::string out;
  for (const char c : text)
    out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

std::string Code(const std::string& text) { return "`" + text + "`"; }

std::string Join(const std::vector<std::string>& words, const char* separator)
{
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : separator) + word;
  return text;
}

// "--fit auto|aspect|stretch|off", "-o, --output FILE", "--fix-seams / --no-fix-seams".
std::string OptionCell(const SettingSpec& row)
{
  const std::string name = row.name;
  const char* shortName = xelmap::ShortOptionName(name);
  const std::string option = (shortName != nullptr ? std::string(shortName) + ", " : std::string()) + "--" + name;
  if (row.kind == SettingKind::Flag)
    return Code(option);
  if (row.kind == SettingKind::Switch)
    return Code(option) + " / " + Code("--no-" + name);
  const std::string words = Join(row.choices, "|");
  const bool listed = row.kind == SettingKind::Choice && !row.choices.empty() && words.size() <= 32;
  return Cell(Code(option + " " + (listed ? words : std::string(row.valueName))));
}

// The help, with the words to choose from where neither the option cell nor the help names them.
std::string HelpCell(const SettingSpec& row)
{
  std::string text = row.help;
  bool explained = true;
  for (const std::string& word : row.choices)
    explained = explained && text.find(word + ":") != std::string::npos;
  if (row.kind == SettingKind::Choice && !explained && OptionCell(row).find('|') == std::string::npos)
    text += ": " + Join(row.choices, ", ");
  return Cell(text);
}

// The default cell; `own` is a front end's own default text, which the row's note does not describe.
template <class Owner>
std::string DefaultCell(const xelrma::SettingRow<Owner>& row, const std::string& text, bool own = false)
{
  if (*row.defaultNote != '\0' && !own)
    return Cell(row.defaultNote);
  if (row.kind == SettingKind::Flag)
    return text == "true" ? "on" : "off";
  return text.empty() ? "none" : Cell(Code(text));
}

// The default as the Python keyword takes it: None for an unset choice or the identity matrix.
std::string PythonDefault(const SettingSpec& row, const std::string& text)
{
  switch (row.kind)
  {
  case SettingKind::Flag:
    return text == "true" ? "True" : "False";
  case SettingKind::Switch:
    return text == "auto" ? "None" : text == "on" ? "True" : "False";
  case SettingKind::Choice:
    return text == "auto" ? "None" : "\"" + text + "\"";
  case SettingKind::Matrix:
    return "None";
  case SettingKind::Number:
  {
    double value = 0.0;
    xelrma::ParseDecimal(text, value);
    const std::string decimal = xelrma::FormatDecimal(value);
    return decimal.find_first_of(".e") == std::string::npos ? decimal + ".0" : decimal;
  }
  case SettingKind::Triple:
  {
    std::vector<double> values;
    std::string bad;
    xelrma::ParseDecimals(text, values, bad);
    std::vector<std::string> words;
    for (double value : values)
    {
      const std::string decimal = xelrma::FormatDecimal(value);
      words.push_back(decimal.find_first_of(".e") == std::string::npos ? decimal + ".0" : decimal);
    }
    return "(" + Join(words, ", ") + ")";
  }
  case SettingKind::Integer:
    return text;
  default:
    return "\"" + text + "\"";
  }
}

std::string Keyword(const std::string& name)
{
  std::string keyword = name;
  for (char& c : keyword)
    if (c == '-')
      c = '_';
  return keyword;
}

std::vector<std::string> ToolTable()
{
  std::vector<std::string> lines = {"| Option | Default | What it does |", "|---|---|---|"};
  const auto add = [&](const auto& row) {
    lines.push_back("| " + OptionCell(row) + " | " + DefaultCell(row, xelrma::DefaultSettingText(row)) + " | " +
                    HelpCell(row) + " |");
  };
  const auto& tool = xelmap::ToolOptionRows();
  add(tool.front());  // the output first, as in the help
  for (const auto& row : xelrma::MeshSettingRows())
    add(row);
  for (std::size_t i = 1; i < tool.size(); ++i)
    add(tool[i]);
  return lines;
}

std::vector<std::string> PythonTable()
{
  std::vector<std::string> lines = {"| Keyword | xelmap option | Default | What it does |", "|---|---|---|---|"};
  for (const auto& row : xelrma::MeshSettingRows())
  {
    std::string help = HelpCell(row);
    if (std::string(row.name) == "uv-source")
      help += " (Scene.map; map_split reads its `uvs` array)";
    lines.push_back("| " + Code(Keyword(row.name)) + " | " + OptionCell(row) + " | " +
                    Cell(Code(PythonDefault(row, xelrma::DefaultSettingText(row)))) + " | " + help + " |");
  }
  return lines;
}

std::vector<std::string> AddonTable()
{
  std::vector<std::string> lines = {"| Property | xelmap option | Default | What it does |", "|---|---|---|---|"};
  for (const auto& row : xelrma::MeshSettingRows())
    if (row.OfferedBy("addon"))
      lines.push_back("| " + Code(Keyword(row.name)) + " | " + OptionCell(row) + " | " +
                      DefaultCell(row, xelrma::FrontEndDefaultText(row, "addon"),
                                  !xelrma::FrontEndDefaultEntry(row, "addon").empty()) +
                      " | " + HelpCell(row) + " |");
  return lines;
}

// The file's text with every table written anew; `unknown` gets the kinds it does not know.
std::string Render(const std::string& text, std::string& unknown)
{
  std::istringstream in(text);
  std::string line, out;
  bool skipping = false;
  while (std::getline(in, line))
  {
    if (skipping)
    {
      if (line == kEnd)
      {
        out += line + "\n";
        skipping = false;
      }
      continue;
    }
    out += line + "\n";
    if (line.rfind(kBegin, 0) == 0)
    {
      const std::string kind = line.substr(std::string(kBegin).size(),
                                           line.find(' ', std::string(kBegin).size()) - std::string(kBegin).size());
      const std::vector<std::string> table = kind == "tool"     ? ToolTable()
                                             : kind == "python" ? PythonTable()
                                             : kind == "addon"  ? AddonTable()
                                                                : std::vector<std::string>();
      if (table.empty())
        unknown += (unknown.empty() ? "" : ", ") + kind;
      for (const std::string& row : table)
        out += row + "\n";
      skipping = true;
    }
  }
  return out;
}
}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode != "--check" && mode != "--write") || argc < 3)
  {
    std::fprintf(stderr, "usage: xelmap_docs --check|--write FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i)
  {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file)
    {
      std::fprintf(stderr, "xelmap_docs: %s: cannot read\n", argv[i]);
      return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string unknown;
    const std::string rendered = Render(text.str(), unknown);
    if (!unknown.empty())
    {
      std::fprintf(stderr, "xelmap_docs: %s: unknown table kinds: %s\n", argv[i], unknown.c_str());
      return 1;
    }
    if (text.str().find(kBegin) == std::string::npos)
    {
      std::fprintf(stderr, "xelmap_docs: %s: holds no settings table\n", argv[i]);
      status = 1;
    }
    if (rendered == text.str())
      continue;
    if (mode == "--check")
    {
      std::fprintf(stderr,
                   "xelmap_docs: %s: its option tables differ from the settings tables (run xelmap_docs "
                   "--write %s)\n",
                   argv[i], argv[i]);
      status = 1;
    }
    else
      std::ofstream(argv[i], std::ios::binary) << rendered;
  }
  return status;
}
