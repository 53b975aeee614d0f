// The mapping settings by name in their text form, as the page hands them over, and the xelmap
// command line written from them, read back bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "XelRmaSettingsTable.h"

using xelrma::MeshMapSettings;
using xelrma::MeshSettingsError;

namespace
{
void ApplySetting(MeshMapSettings& settings, const std::string& name, const std::string& value)
{
  xelrma::ApplyMeshSetting(settings, name, value);
}
std::string CommandLine(const MeshMapSettings& settings, const std::string& input, const std::string& output)
{
  return xelrma::ToolCommandLine(settings, input, output);
}
}  // namespace

namespace
{
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The words of a POSIX command line of plain words and single-quoted ones (as CommandLine writes).
std::vector<std::string> ShellWords(const std::string& line)
{
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i)
  {
    const char c = line[i];
    if (quoted)
    {
      if (c == '\'')
        quoted = false;
      else
        word += c;
    }
    else if (c == '\'')
      quoted = inWord = true;
    else if (c == '\\' && i + 1 < line.size())
    {
      word += line[++i];
      inWord = true;
    }
    else if (c == ' ')
    {
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
    }
    else
    {
      word += c;
      inWord = true;
    }
  }
  if (inWord)
    words.push_back(word);
  return words;
}

// Reads a command line back into settings: every --option takes the words up to the next option
// (none for a flag), joined by spaces, as the page's setting of the same name.
MeshMapSettings ReadBack(const std::vector<std::string>& words, std::string& input, std::string& output)
{
  MeshMapSettings settings;
  for (std::size_t i = 1; i < words.size();)
  {
    const std::string& word = words[i++];
    if (word == "-o")
    {
      output = words[i++];
      continue;
    }
    if (word.rfind("--", 0) != 0)
    {
      input = word;
      continue;
    }
    std::string value;
    // Values are numbers or names; a negative number is a value, not an option.
    while (i < words.size() && (words[i].rfind("--", 0) != 0) && words[i] != "-o")
      value += (value.empty() ? "" : " ") + words[i++];
    std::string name = word.substr(2);
    if (name == "no-fix-seams")
      ApplySetting(settings, "fix-seams", "off");
    else if (name == "fix-seams")
      ApplySetting(settings, "fix-seams", "on");
    else
      ApplySetting(settings, name, value.empty() ? "1" : value);
  }
  return settings;
}
}  // namespace

TEST(SettingsText, AppliesEveryKindOfValue)
{
  // { what the row shows, setting, text, check }
  const struct
  {
    const char* what;
    const char* name;
    const char* text;
    std::function<bool(const MeshMapSettings&)> holds;
  } rows[] = {
    {"a decimal read correctly rounded", "scale-s", "0.1",
     [](const MeshMapSettings& s) { return SameBits(s.scaleS, 0.1); }},
    {"a negative zero kept", "translate-t", "-0",
     [](const MeshMapSettings& s) { return SameBits(s.translateT, -0.0); }},
    {"an exponent", "size", "2.5e-3", [](const MeshMapSettings& s) { return SameBits(s.size, 2.5e-3); }},
    {"twelve numbers with commas", "matrix", "1,0,0,5, 0,2,0,6, 0,0,3,7",
     [](const MeshMapSettings& s) { return s.matrix[3] == 5 && s.matrix[5] == 2 && s.matrix[11] == 7; }},
    {"three numbers", "rotate-gizmo", "10 -20 30",
     [](const MeshMapSettings& s) { return s.rotateGizmoDegrees[1] == -20 && s.rotateGizmoDegrees[2] == 30; }},
    {"a type by name", "type", "open-cylindrical",
     [](const MeshMapSettings& s) { return s.type == OpenCylindricalMapping; }},
    {"an axis", "axis", "-y", [](const MeshMapSettings& s) { return s.axis == xelrma::GizmoAxis::NegY; }},
    {"a fit mode", "fit", "stretch", [](const MeshMapSettings& s) { return s.fit == xelrma::FitMode::Stretch; }},
    {"a side rule", "sides", "vertex", [](const MeshMapSettings& s) { return s.sides == xelrma::SideChoice::Vertex; }},
    {"the seam fix off", "fix-seams", "off", [](const MeshMapSettings& s) { return s.fixSeams == false; }},
    {"a flag as true", "flip-s", "true", [](const MeshMapSettings& s) { return s.flipS; }},
    {"a whole number", "adaptive-coeff", "16", [](const MeshMapSettings& s) { return s.adaptiveCoeff == 16; }},
  };
  for (const auto& row : rows)
  {
    MeshMapSettings settings;
    ApplySetting(settings, row.name, row.text);
    EXPECT_TRUE(row.holds(settings)) << row.what;
  }
  // "auto" gives an optional setting back to the type's default.
  MeshMapSettings settings;
  ApplySetting(settings, "fit", "off");
  ApplySetting(settings, "fit", "auto");
  EXPECT_FALSE(settings.fit.has_value());
}

TEST(SettingsText, RefusesTextThatIsNoValueAndKeepsTheSettings)
{
  // { setting, text }: each refused with a MeshSettingsError naming the setting.
  const std::pair<const char*, const char*> rows[] = {
    {"scale-s", "abc"},
    {"scale-s", "1x"},
    {"scale-s", "inf"},
    {"scale-s", "nan"},
    {"scale-s", ""},
    {"scale-s", "1 2"},
    {"matrix", "1 0 0 0 0 1 0 0 0 0 1"},
    {"translate", "1 2"},
    {"type", "cubical"},
    {"axis", "w"},
    {"fit", "tight"},
    {"sides", "edge"},
    {"fix-seams", "1"},
    {"flip-s", "yes"},
    {"adaptive-coeff", "1.5"},
    {"adaptive-coeff", "1e10"},
    {"size", "1e999"},
    {"unknown", "1"},
  };
  for (const auto& [name, text] : rows)
  {
    MeshMapSettings settings;
    settings.scaleS = 3.0;
    settings.matrix[0] = 4.0;
    try
    {
      ApplySetting(settings, name, text);
      ADD_FAILURE() << name << " accepted '" << text << "'";
    }
    catch (const MeshSettingsError& error)
    {
      EXPECT_EQ(error.Setting(), name) << text;
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
    EXPECT_EQ(settings.scaleS, 3.0) << name << " '" << text << "'";
    EXPECT_EQ(settings.matrix[0], 4.0) << name << " '" << text << "'";
  }
}

// Only the settings away from their defaults: no identity matrix, no default type.
TEST(SettingsText, CommandLineCarriesOnlyWhatDiffersFromTheDefaults)
{
  EXPECT_EQ(CommandLine(MeshMapSettings(), "model.ply", "out.glb"), "xelmap model.ply -o out.glb");
  // Without an input the tool maps its sample torus; a name with a space or quote is quoted.
  EXPECT_EQ(CommandLine(MeshMapSettings(), "", "it's here.glb"), "xelmap -o 'it'\\''s here.glb'");
  MeshMapSettings s;
  s.matrix[3] = 0.5;
  s.scaleS = 0.1;
  s.fixSeams = false;
  s.translate[1] = -2;
  EXPECT_EQ(CommandLine(s, "a.obj", "b.obj"),
            "xelmap a.obj -o b.obj --matrix '1 0 0 0.5 0 1 0 0 0 0 1 0' --translate 0 -2 0 --scale-s 0.1 "
            "--no-fix-seams");
  // A negative zero is a value of its own: it reaches the tool.
  MeshMapSettings zero;
  zero.translateT = -0.0;
  EXPECT_EQ(CommandLine(zero, "a.obj", "b.obj"), "xelmap a.obj -o b.obj --translate-t -0");
}

TEST(SettingsText, CommandLineReadsBackToTheSameSettingsBitForBit)
{
  MeshMapSettings s;
  s.type = SphericalMapping;
  const double matrix[12] = {0.1, 1.0 / 3, -0.0, 1e-300, 0, 2, 0, -7.25, 0.7071067811865476, 0, 1, 3};
  std::memcpy(s.matrix, matrix, sizeof matrix);
  s.translate[0] = -0.0;
  s.translate[2] = 0.30000000000000004;
  s.rotateGizmoDegrees[1] = -90;
  s.gizmoScale = 2.5;
  s.axis = xelrma::GizmoAxis::Y;
  s.fit = xelrma::FitMode::Off;
  s.sides = xelrma::SideChoice::Vertex;
  s.fixSeams = false;
  s.flipS = s.useNormal = s.perFace = s.flat = s.smoothNormals = true;
  s.scaleS = 3.5390009880065918;
  s.scaleT = -2;
  s.translateS = 0.1666666716337204;
  s.translateT = 1e-7;
  s.rotationDegrees = 10;
  s.size = 0.8;
  s.adaptiveCoeff = 16;
  const std::string line = CommandLine(s, "my model.glb", "out/mapped.glb");
  std::string input, output;
  const MeshMapSettings back = ReadBack(ShellWords(line), input, output);
  EXPECT_EQ(input, "my model.glb");
  EXPECT_EQ(output, "out/mapped.glb");
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(SameBits(back.matrix[i], s.matrix[i])) << "matrix " << i << " in " << line;
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_TRUE(SameBits(back.translate[i], s.translate[i])) << "translate " << i << " in " << line;
    EXPECT_TRUE(SameBits(back.rotateGizmoDegrees[i], s.rotateGizmoDegrees[i])) << line;
  }
  for (auto field :
       {&MeshMapSettings::gizmoScale, &MeshMapSettings::scaleS, &MeshMapSettings::scaleT, &MeshMapSettings::translateS,
        &MeshMapSettings::translateT, &MeshMapSettings::rotationDegrees, &MeshMapSettings::size})
    EXPECT_TRUE(SameBits(back.*field, s.*field)) << line;
  EXPECT_EQ(back.type, s.type);
  EXPECT_EQ(back.axis, s.axis);
  EXPECT_EQ(back.fit, s.fit);
  EXPECT_EQ(back.sides, s.sides);
  EXPECT_EQ(back.fixSeams, s.fixSeams);
  EXPECT_EQ(back.adaptiveCoeff, s.adaptiveCoeff);
  for (auto flag : {&MeshMapSettings::flipS, &MeshMapSettings::flipT, &MeshMapSettings::useNormal,
                    &MeshMapSettings::perFace, &MeshMapSettings::flat, &MeshMapSettings::smoothNormals})
    EXPECT_EQ(back.*flag, s.*flag) << line;
}
