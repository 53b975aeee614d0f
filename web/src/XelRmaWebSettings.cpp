/*
 * Turns the text of one named setting into a field of a MeshMapSettings, and turns a whole
 * MeshMapSettings back into a command line. Numeric text passes through a chain of helpers, each
 * adding one check: splitting and syntax first, then the count, then wholeness and int range. The
 * parsing helpers report bad text by throwing MeshSettingsError, which ApplySetting lets through
 * before it has touched the caller's settings. The way back writes doubles with enough digits to
 * be read again unchanged.
 */
#include "XelRmaWebSettings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "XelRmaMappingTypes.h"

namespace xelrma
{
namespace web
{
namespace
{
// The numbers of `value`, separated by spaces or commas; each must be a whole decimal number.
std::vector<double> ParseNumbers(const std::string& name, const std::string& value)
{
  std::vector<double> numbers;
  const char* p = value.c_str();
  for (;;)
  {
    // Runs of separators count as one, so "1,,2" gives two numbers and blank text gives none;
    // judging the count is left to ParseFixed.
    while (*p == ' ' || *p == ',' || *p == '\t')
      ++p;
    if (*p == '\0')
      break;
    char* end = nullptr;
    const double number = std::strtod(p, &end);
    // strtod also reads "inf" and "nan", which no setting takes.
    const bool decimal = end != p && std::isfinite(number) &&
                         (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.');
    // The number must stop at a separator or at the end of the text, so "1.5abc" and "3-4" throw
    // instead of being read as 1.5 and 3. A value too large for a double, such as 1e999, comes
    // back infinite and fails here too.
    if (!decimal || (*end != '\0' && *end != ' ' && *end != ',' && *end != '\t'))
      throw MeshSettingsError(name, "'" + value + "' is not a finite decimal number");
    numbers.push_back(number);
    p = end;
  }
  return numbers;
}

void ParseFixed(const std::string& name, const std::string& value, double* out, std::size_t count)
{
  const std::vector<double> numbers = ParseNumbers(name, value);
  // Checked before the copy, so `out` is neither overrun nor partly written when the count is
  // wrong.
  if (numbers.size() != count)
    throw MeshSettingsError(name, "expected " + std::to_string(count) + (count == 1 ? " number" : " numbers") +
                                    ", got " + std::to_string(numbers.size()));
  for (std::size_t i = 0; i < count; ++i)
    out[i] = numbers[i];
}

double ParseNumber(const std::string& name, const std::string& value)
{
  double number = 0.0;
  ParseFixed(name, value, &number, 1);
  return number;
}

bool ParseFlag(const std::string& name, const std::string& value)
{
  // The match is exact: "TRUE" or "1 " throws.
  if (value == "1" || value == "true")
    return true;
  if (value == "0" || value == "false")
    return false;
  throw MeshSettingsError(name, "'" + value + "' is not one of 0, 1, false, true");
}

int ParseInteger(const std::string& name, const std::string& value)
{
  const double number = ParseNumber(name, value);
  // The range is tested on the double, because converting one that doesn't fit an int is undefined
  // behaviour. Both limits are exact as doubles. "1e3" passes as 1000, while 2.5 fails since its
  // floor is 2.
  if (number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
    throw MeshSettingsError(name, "'" + value + "' is not a whole number");
  return static_cast<int>(number);
}

std::string Quoted(const std::string& word)
{
  // An empty word is not plain: it must come out as '' or the shell would drop the argument.
  bool plain = !word.empty();
  for (char c : word)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '/' ||
                      c == '+' || c == ',' || c == ':' || c == '@');
  if (plain)
    return word;
  // Nothing can be escaped inside single quotes, so each quote in the word closes the string, adds
  // \' and opens it again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
}  // namespace

void ApplySetting(MeshMapSettings& settings, const std::string& name, const std::string& value)
{
  // Work on a copy, since a helper may throw at any point below; the caller's object is assigned
  // only once a branch has succeeded.
  MeshMapSettings s = settings;
  if (name == "type")
  {
    if (!MappingTypeFromName(value.c_str(), s.type))
      throw MeshSettingsError(name, "'" + value + "' is not a mapping type");
  }
  else if (name == "matrix")
    ParseFixed(name, value, s.matrix, 12);
  else if (name == "translate")
    ParseFixed(name, value, s.translate, 3);
  else if (name == "rotate-gizmo")
    ParseFixed(name, value, s.rotateGizmoDegrees, 3);
  else if (name == "gizmo-scale")
    s.gizmoScale = ParseNumber(name, value);
  else if (name == "axis")
  {
    if (!GizmoAxisFromName(value.c_str(), s.axis))
      throw MeshSettingsError(name, "'" + value + "' is not one of x, y, z, -x, -y, -z");
  }
  else if (name == "fit")
  {
    // The starting value is only a place for FitModeFromName to write to. "auto" empties the
    // optional instead, which CommandLine later shows by leaving the option out.
    FitMode mode = FitMode::Aspect;
    if (value == "auto")
      s.fit.reset();
    else if (FitModeFromName(value.c_str(), mode))
      s.fit = mode;
    else
      throw MeshSettingsError(name, "'" + value + "' is not one of aspect, stretch, off, auto");
  }
  else if (name == "sides")
  {
    SideChoice choice = SideChoice::Face;
    if (value == "auto")
      s.sides.reset();
    else if (SideChoiceFromName(value.c_str(), choice))
      s.sides = choice;
    else
      throw MeshSettingsError(name, "'" + value + "' is not one of face, vertex, auto");
  }
  else if (name == "fix-seams")
  {
    if (value == "auto")
      s.fixSeams.reset();
    else if (value == "on" || value == "off")
      s.fixSeams = value == "on";
    else
      throw MeshSettingsError(name, "'" + value + "' is not one of on, off, auto");
  }
  else if (name == "flip-s")
    s.flipS = ParseFlag(name, value);
  else if (name == "flip-t")
    s.flipT = ParseFlag(name, value);
  else if (name == "use-normal")
    s.useNormal = ParseFlag(name, value);
  else if (name == "per-face")
    s.perFace = ParseFlag(name, value);
  else if (name == "flat")
    s.flat = ParseFlag(name, value);
  else if (name == "smooth-normals")
    s.smoothNormals = ParseFlag(name, value);
  else if (name == "scale-s")
    s.scaleS = ParseNumber(name, value);
  else if (name == "scale-t")
    s.scaleT = ParseNumber(name, value);
  else if (name == "translate-s")
    s.translateS = ParseNumber(name, value);
  else if (name == "translate-t")
    s.translateT = ParseNumber(name, value);
  else if (name == "rotation")
    s.rotationDegrees = ParseNumber(name, value);
  else if (name == "size")
    s.size = ParseNumber(name, value);
  else if (name == "adaptive-coeff")
    s.adaptiveCoeff = ParseInteger(name, value);
  else
    throw MeshSettingsError(name, "not a setting of the page");
  settings = s;
}

std::string FormatDouble(double value)
{
  // The longest finite result is 24 characters (sign, 17 digits, point, e, sign, three exponent
  // digits), so 32 leaves room for the terminator. 0.1 becomes 0.10000000000000001.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string CommandLine(const MeshMapSettings& settings, const std::string& input, const std::string& output)
{
  const MeshMapSettings defaults;
  // Without an input file the tool maps its built-in sample torus, the page's opening mesh.
  std::string line = "xelmap" + (input.empty() ? std::string() : " " + Quoted(input)) + " -o " + Quoted(output);
  const char* type = MappingTypeName(settings.type);
  // A type without a name is written as its number. The temporary string behind c_str() lives
  // until the end of this statement, so the pointer is still valid when it is appended.
  line += std::string(" --type ") + (type != nullptr ? type : std::to_string(settings.type).c_str());
  // The tool takes the matrix as one word of 12 numbers.
  std::string matrix;
  for (double coefficient : settings.matrix)
    matrix += (matrix.empty() ? "" : " ") + FormatDouble(coefficient);
  line += " --matrix '" + matrix + "'";
  // Writes an option with all its values as soon as one differs from its default, so a change to
  // the third translate value still writes three. The sign bits are compared as well because -0.0
  // == 0.0 is true, and a negative zero would otherwise be lost.
  const auto numbers = [&line](const char* option, const double* values, const double* initial, int count) {
    bool same = true;
    for (int i = 0; i < count; ++i)
      same = same && values[i] == initial[i] && std::signbit(values[i]) == std::signbit(initial[i]);
    if (same)
      return;
    line += std::string(" --") + option;
    for (int i = 0; i < count; ++i)
      line += " " + FormatDouble(values[i]);
  };
  const auto flag = [&line](const char* option, bool value) {
    if (value)
      line += std::string(" --") + option;
  };
  numbers("translate", settings.translate, defaults.translate, 3);
  numbers("rotate-gizmo", settings.rotateGizmoDegrees, defaults.rotateGizmoDegrees, 3);
  numbers("gizmo-scale", &settings.gizmoScale, &defaults.gizmoScale, 1);
  if (settings.axis != defaults.axis)
    line += std::string(" --axis ") + GizmoAxisName(settings.axis);
  // A set optional is written whatever its value; an empty one adds nothing.
  if (settings.fit)
    line += std::string(" --fit ") + FitModeName(*settings.fit);
  if (settings.sides)
    line += std::string(" --sides ") + SideChoiceName(*settings.sides);
  // Needs both spellings, since off is a choice distinct from unset, unlike the plain flags, which
  // are written only when true.
  if (settings.fixSeams)
    line += *settings.fixSeams ? " --fix-seams" : " --no-fix-seams";
  flag("flip-s", settings.flipS);
  flag("flip-t", settings.flipT);
  numbers("scale-s", &settings.scaleS, &defaults.scaleS, 1);
  numbers("scale-t", &settings.scaleT, &defaults.scaleT, 1);
  numbers("translate-s", &settings.translateS, &defaults.translateS, 1);
  numbers("translate-t", &settings.translateT, &defaults.translateT, 1);
  numbers("rotation", &settings.rotationDegrees, &defaults.rotationDegrees, 1);
  numbers("size", &settings.size, &defaults.size, 1);
  if (settings.adaptiveCoeff != defaults.adaptiveCoeff)
    line += " --adaptive-coeff " + std::to_string(settings.adaptiveCoeff);
  flag("use-normal", settings.useNormal);
  flag("per-face", settings.perFace);
  flag("flat", settings.flat);
  flag("smooth-normals", settings.smoothNormals);
  return line;
}
}  // namespace web
}  // namespace xelrma
