// The mapping settings' rows, the one number grammar, and the text form of every kind.

#include "XelRmaSettingsTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include "XelRmaMappingTypes.h"

namespace xelrma
{
namespace
{
using Row = SettingRow<MeshMapSettings>;
using S = MeshMapSettings;

// As a row's low or high this means that side has no bound: RangeText leaves it out of the
// message, CheckRange can never trip on it with a finite value, and JsonNumber writes it as null.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each row ties one member of the settings to its name, value name, help and limits, and the rest
// of the code works from these rows alone. Their order is visible outside: it is the order of the
// options in ToolCommandLine and of the objects in MeshSettingsJson.
std::vector<Row> BuildMeshRows()
{
  // The same constant is the upper limit of the adaptive-coeff row, so the help text and the range
  // check cannot drift apart.
  const std::string maxCoeff = std::to_string(kMaxAdaptiveCoeff);
  // The help texts live as long as the table: the one that names a bound is kept here.
  static const std::string adaptiveHelp = "Adaptive type: E gives 2*E*E sectors of directions, 0 to " + maxCoeff +
                                          " (0: as the normal type)";
  std::vector<Row> rows = {
    ChoiceRow<&S::type, &MappingTypeName, &MappingTypeFromName>("type", "NAME", "Mapping type"),
    ChoiceRow<&S::fit, &FitModeName, &FitModeFromName>(
      "fit", "MODE",
      "aspect: the gizmo centred on what is mapped and the result scaled to span [0, 1] on its longer side; "
      "stretch: on both sides; off: the raw placement; auto: stretch for the spherical and cylindrical "
      "types (one turn across s, the height or pole to pole across t: the whole texture filled, where one "
      "scale would leave the sphere half of t), aspect for the others, off for the uv type",
      "addon=off", "stretch for the spherical and cylindrical types, aspect for the others; off for the uv type")
      .Placement(),
    ChoiceRow<&S::axis, &GizmoAxisName, &GizmoAxisFromName>(
      "axis", "AXIS",
      "The model axis the gizmo's z axis follows (the pole of the sphere and the cylinder, the planar "
      "projection direction); auto: the file's up axis (y for glTF, COLLADA and OBJ, the file's UpAxis for "
      "FBX, z for PLY, STL and the rest), z for arrays and Blender objects",
      "", "the file's up axis; z without a file")
      .Placement(),
    ChoiceRow<&S::sides, &SideChoiceName, &SideChoiceFromName>(
      "sides", "RULE",
      "Cubic and cylindrical types: face: each triangle picks its cube side or cap from its face normal; "
      "vertex: each vertex picks from its own normal; auto: face",
      "", "face"),
    ChoiceRow<&S::wrapS, &WrapSName, &WrapSFromName>(
      "wrap-s", "RULE",
      "Spherical and open cylindrical types: angle: s is the longitude (the positions projected onto the "
      "unit sphere or cylinder about the gizmo), the same fraction of a turn at every radius; arc: the "
      "longitude times the distance from the axis; auto: angle with the fit, arc with it off or with "
      "--tile-size (a length along the surface) (the cylindrical type with caps always takes arc)",
      "", "angle with the fit, arc without it or with a tile size")
      .Placement(),
    FieldRow<&S::wrapTiles>("wrap-tiles", "N",
                            "Spherical and cylindrical types: one turn holds N whole tiles, so that a tiling "
                            "texture meets itself at the wrap (a turn is 2 pi with --wrap-s angle, 2 pi times "
                            "the widest radius with arc); auto: one with the fit, with --tile-size the whole "
                            "number nearest to the widest ring over the tile, none otherwise; off: s "
                            "fitted to its measured range",
                            1, kMaxWrapTiles, {"auto", "off"}, "", "one tile per turn with the fit")
      .Placement(),
    FieldRow<&S::tileSize>("tile-size", "L",
                           "One texture repeat per L along the surface (round the wrap an arc length), in s and in "
                           "t: a length with mm, cm, m, in or ft, else in the model's unit; the fit then only "
                           "moves the texture, and --size plays no part (0: none)",
                           0, 3.4028234663852886e38),
    FieldRow<&S::textureAspect>("texture-aspect", "W:H",
                                "The texture's width to height (2:1), so that its texels stay square on the "
                                "surface: t's scale is s's times H/W (not with --fit stretch, which fills the "
                                "texture); auto: the tool's --texture image, else the base-colour image of the first "
                                "mapped mesh's material (the preview's), 1:1 with a warning without one",
                                0, kInfinity, {"auto"}, "", "auto (1:1 without an image)"),
    FieldRow<&S::unit>("unit", "UNIT",
                       "The model's unit where the file states none (OBJ, PLY, STL; glTF is in metres, an FBX file "
                       "states its own), for --tile-size",
                       -kInfinity, kInfinity, {"mm", "cm", "m", "in", "ft"})
      // In the add-on a Blender unit is the scene's unit scale in metres.
      .NotOfferedBy("addon"),
    FieldRow<&S::minIsland>("min-island", "N",
                            "Cubic and cylindrical with --sides face: an island of fewer than N triangles whose "
                            "normals all lie near a side boundary (their two largest components within 0.1) takes "
                            "the side of the neighbour it shares the longest boundary with, so that noisy scans "
                            "and decimated models show no speckles; 16 joins the one- to few-triangle specks "
                            "while any real face of a model keeps its side (0: keep every island)",
                            0, 1000),
    // In the add-on the gizmo Empty is the placement: these four are the tool's, Python's and the
    // page's.
    FieldRow<&S::matrix>("matrix", "\"12 NUMBERS\"",
                         "Placement of the projection gizmo as 12 numbers, row by row with the translation last in "
                         "each row: \"a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2\"",
                         -kInfinity, kInfinity, {}, "", "identity")
      .NotOfferedBy("addon")
      .InSection("gizmo")
      .Placement(),
    FieldRow<&S::translate>("translate", "X Y Z", "Moves the gizmo by X Y Z")
      .NotOfferedBy("addon")
      .InSection("gizmo")
      .Placement(),
    FieldRow<&S::rotateGizmoDegrees>("rotate-gizmo", "AX AY AZ",
                                     "Turns the gizmo about the x, then y, then z axis, by AX AY AZ degrees")
      .NotOfferedBy("addon")
      .InSection("gizmo")
      .Placement(),
    FieldRow<&S::gizmoScale>("gizmo-scale", "K", "Scales the gizmo by K about its origin (not 0)")
      .NotOfferedBy("addon")
      .InSection("gizmo")
      .Placement(),
    FieldRow<&S::flipS>("flip-s", "", "Mirrors s before the rotation (not in --per-face)").InSection("texture"),
    FieldRow<&S::flipT>("flip-t", "", "Mirrors t before the rotation (not in --per-face)").InSection("texture"),
    FieldRow<&S::scaleS>("scale-s", "S",
                         "Divides s after the rotation and the fit: 2 shows the texture twice as wide (not 0)")
      .InSection("texture")
      .Placement(),
    FieldRow<&S::scaleT>("scale-t", "T", "Divides t after the rotation and the fit (not 0)")
      .InSection("texture")
      .Placement(),
    FieldRow<&S::translateS>("translate-s", "S", "Moves the texture along s: subtracted from s after the scale")
      .InSection("texture")
      .Placement(),
    FieldRow<&S::translateT>("translate-t", "T", "Moves the texture along t: subtracted from t after the scale")
      .InSection("texture")
      .Placement(),
    FieldRow<&S::rotationDegrees>("rotation", "DEG", "Turns the (s, t) pair by DEG degrees before the scales")
      .InSection("texture"),
    FieldRow<&S::size>("size", "SIZE",
                       "Divides positions in the normal and adaptive types and in --per-face (0 means 1)"),
    FieldRow<&S::adaptiveCoeff>("adaptive-coeff", "E", adaptiveHelp.c_str(), 0, kMaxAdaptiveCoeff),
    FieldRow<&S::useNormal>("use-normal", "", "Planar type: vertices whose mapped normal has z > 0 get s = t = 65535"),
    // The add-on names its source UV map by name, the page has one channel: the channel number is
    // the tool's and Python's.
    FieldRow<&S::uvSource>("uv-source", "N", "The uv type: the UV channel it reads", 0, 65535)
      .NotOfferedBy("page addon"),
    FieldRow<&S::perFace>("per-face", "",
                          "Maps every triangle on its own along its normal (the mesh path; the type plays no part), "
                          "vertices unwelded so that each face keeps its own coordinates"),
    FieldRow<&S::flat>("flat", "",
                       "Unwelds the vertices and gives each corner its face's normal, in the mapping and in the file"),
    FieldRow<&S::smoothNormals>("smooth-normals", "", "Computes smooth normals even for meshes that have their own"),
    FieldRow<&S::fixSeams>("fix-seams", "",
                           "Spherical and cylindrical types: triangles across the wrap on the negative x axis get "
                           "copies of their negative-side vertices with s moved by a full turn (auto: on); off "
                           "leaves them as they are",
                           -kInfinity, kInfinity, {}, "", "on"),
    FieldRow<&S::threads>("threads", "N",
                          "Threads that map side by side, with the same bits as one (0: the machine's cores for "
                          "meshes of 100000 vertices or corners or more, 2097152 corners with one side per face, "
                          "1 below)",
                          0, 1024)
      // The page runs on the browser's one thread; the add-on leaves the count to the library.
      .NotOfferedBy("page addon"),
  };
  return rows;
}

// Letters compared without case.
bool SameLetter(char a, char b)
{
  // The casts are needed because tolower is undefined for a negative value other than EOF, which a
  // plain char above 0x7F can be.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The separator goes before a word, and only once some text is there, so one word comes back as it
// is and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& words, const char* separator)
{
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : separator) + word;
  return text;
}

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// Every refusal of a value goes out through here, so the exception carries the setting's name
// apart from the problem. As it never returns, callers may use the value they have just checked
// without an else branch.
[[noreturn]] void Refuse(const SettingSpec& row, const std::string& problem)
{
  throw MeshSettingsError(row.name, problem);
}

// The match is exact, case included: "Auto" is no match for "auto", though RefuseWord will then
// suggest it, since NearestWords ignores case.
bool IsWord(const SettingSpec& row, const std::string& word)
{
  return std::find(row.choices.begin(), row.choices.end(), word) != row.choices.end();
}

// "'Cubic' is not one of planar, ...; did you mean cubic?"
[[noreturn]] void RefuseWord(const SettingSpec& row, std::string_view text, const char* what = "one of")
{
  std::string problem = Quote(text) + " is not " + what + " " + Join(row.choices, ", ");
  const std::vector<std::string> near = NearestWords(text, row.choices);
  // With no word near enough the message ends after the list of choices. Several words at the same
  // distance are all offered, joined by "or".
  if (!near.empty())
    problem += "; did you mean " + Join(near, " or ") + "?";
  Refuse(row, problem);
}

// The limits as a message shows them: 0 and 1000 give "0 to 1000", 0 and infinity give "0 or
// more", and no limit on either side gives an empty text, which CheckRange uses to drop the
// brackets.
std::string RangeText(const SettingSpec& row)
{
  if (row.low == -kInfinity && row.high == kInfinity)
    return std::string();
  if (row.high == kInfinity)
    return FormatDecimal(row.low) + " or more";
  if (row.low == -kInfinity)
    return FormatDecimal(row.high) + " or less";
  return FormatDecimal(row.low) + " to " + FormatDecimal(row.high);
}

// Both limits are themselves allowed. Callers run CheckCount first, which refuses NaN; a NaN would
// slip through the two comparisons with the limits, as both are false for it.
void CheckRange(const SettingSpec& row, double value, bool whole)
{
  // Tested before the range, so 2.5 for a count from 0 to 1000 is refused as "2.5 is not a whole
  // number (0 to 1000)".
  if (whole && value != std::floor(value))
    Refuse(row, FormatDecimal(value) + " is not a whole number" +
                  (RangeText(row).empty() ? std::string() : " (" + RangeText(row) + ")"));
  if (value < row.low || value > row.high)
    Refuse(row, FormatDecimal(value) + " is out of range (" + RangeText(row) + ")");
}

// Must run before anything reads numbers[0] or numbers[1], since it is what proves that they
// exist. The finite test matters for values that did not come from text: ParseDecimal already
// refuses what is not finite.
void CheckCount(const SettingSpec& row, const SettingValue& value, std::size_t count)
{
  if (value.numbers.size() != count)
    Refuse(row, "expected " + std::to_string(count) + (count == 1 ? " number" : " numbers") + ", got " +
                  std::to_string(value.numbers.size()));
  for (double number : value.numbers)
    if (!std::isfinite(number))
      Refuse(row, FormatDecimal(number) + " is not a finite number");
}

// The numbers of a Triple or Matrix, with what each one is when the count is wrong.
SettingValue ParseNumberList(const SettingSpec& row, std::string_view text, std::size_t count)
{
  SettingValue value;
  std::string bad;
  if (!ParseDecimals(text, value.numbers, bad))
    Refuse(row, Quote(bad) + " is not a finite number");
  // CheckSettingValue counts again later, but the count is refused here first so that the message
  // for a matrix can spell out the order of its twelve numbers.
  if (value.numbers.size() != count)
    Refuse(row, "expected " + std::to_string(count) + " numbers" +
                  (row.kind == SettingKind::Matrix ? " (a00 a01 a02 t0 a10 a11 a12 t1 a20 a21 a22 t2)" : "") +
                  ", got " + std::to_string(value.numbers.size()));
  return value;
}

// The whole text has to be the number: "12abc" is refused, not read as 12.
double ParseOne(const SettingSpec& row, std::string_view text)
{
  double number = 0.0;
  if (!ParseDecimal(text, number))
    Refuse(row, Quote(text) + " is not a finite number");
  return number;
}

// The index of a suffix is the numeric value of its LengthUnit: LengthUnitSuffix looks up by it
// and SetLength casts it back, so the order must stay that of the enum. The empty entry at index 0
// stands for a length written without a unit.
constexpr const char* kUnitSuffixes[] = {"", "mm", "cm", "m", "in", "ft"};
}  // namespace

// Looked up by the numeric value of the kind, so the names must keep the order of the enum. A kind
// added there needs its name here too, because MeshSettingsJson builds a string from the result,
// which a null pointer does not allow.
const char* SettingKindName(SettingKind kind)
{
  static const char* const names[] = {"number", "integer",         "flag",  "switch", "choice",   "triple", "matrix",
                                      "length", "count-or-choice", "ratio", "text",   "text-list"};
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(names) ? names[index] : nullptr;
}

// Gives null for a value outside the table; GetLength turns that into an empty suffix.
const char* LengthUnitSuffix(LengthUnit unit)
{
  const auto index = static_cast<std::size_t>(unit);
  return index < std::size(kUnitSuffixes) ? kUnitSuffixes[index] : nullptr;
}

// The result 0 is no real scale: it says that the unit by itself does not tell the length in
// metres, as for File, and a caller has to test for it before multiplying or dividing.
double MetresPerUnit(LengthUnit unit)
{
  switch (unit)
  {
  case LengthUnit::Millimetre:
    return 0.001;
  case LengthUnit::Centimetre:
    return 0.01;
  case LengthUnit::Metre:
    return 1.0;
  case LengthUnit::Inch:
    return 0.0254;
  case LengthUnit::Foot:
    return 0.3048;
  case LengthUnit::File:
    break;
  }
  return 0.0;
}

const std::vector<SettingRow<MeshMapSettings>>& MeshSettingRows()
{
  // Built on the first call and kept until the program ends, so references and pointers to rows
  // stay valid. The language makes this initialisation happen once even when several threads make
  // the first call together.
  static const std::vector<Row> rows = BuildMeshRows();
  return rows;
}

// ---- the number grammar

bool ParseDecimal(std::string_view text, double& value)
{
  // The grammar first, so that every conversion below sees the same accepted texts.
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Moves i past a run of digits and returns how many there were. The counts let "5." and ".5"
  // through, as one digit on either side of the point is enough.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - start;
  };
  // The sign is taken off here and put back at the end, since from_chars accepts no leading plus.
  // For "-2.5e3" negative is true, start is 1, the mantissa has 2 digits, the number read is 2500
  // and the value becomes -2500.
  const bool negative = i < n && text[i] == '-';
  if (i < n && (text[i] == '+' || text[i] == '-'))
    ++i;
  const std::size_t start = i;
  std::size_t mantissa = digits();
  if (i < n && text[i] == '.')
  {
    ++i;
    mantissa += digits();
  }
  // Refuses the empty text, a lone sign, a lone point and words such as "inf" and "nan", none of
  // which has a digit at this place.
  if (mantissa == 0)
    return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E'))
  {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
      ++i;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused, not read as 1.
    if (digits() == 0)
      return false;
  }
  // Anything left over is refused, spaces included, so a caller has to take off units and
  // separators first. It also stops "0x10" after its first zero.
  if (i != n)
    return false;

  double number = 0.0;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  // from_chars is the C locale's strtod without the locale: correctly rounded, no sign of its own.
  const std::from_chars_result read = std::from_chars(text.data() + start, text.data() + n, number);
  // The grammar has already accepted the text, so what fails here is mainly a number that a double
  // cannot hold, such as "1e999".
  if (read.ec != std::errc() || read.ptr != text.data() + n)
    return false;
#else
  // Without a floating from_chars: a stream in the classic locale (it reads through the C library's
  // conversion, correctly rounded, with the decimal point whatever LC_NUMERIC says).
  std::istringstream stream{std::string(text.substr(start))};
  stream.imbue(std::locale::classic());
  stream >> number;
  // Reaching the end of the stream shows that the conversion used the whole text and not just its
  // beginning.
  if (stream.fail() || !stream.eof())
    return false;
#endif
  if (!std::isfinite(number))
    return false;
  // The value is written only on success, so after a refusal the caller's variable still holds
  // what it held before.
  value = negative ? -number : number;
  return true;
}

// Numbers are appended to what the list already holds. A text of separators alone succeeds and
// adds nothing, so the count is for the caller to check. On failure bad holds the refused piece,
// and the numbers before it stay in the list.
bool ParseDecimals(std::string_view text, std::vector<double>& values, std::string& bad)
{
  std::size_t i = 0;
  const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n'; };
  for (;;)
  {
    // A run of separators counts as one, so "1, 2" gives two numbers and no empty piece between
    // the comma and the space.
    while (i < text.size() && separator(text[i]))
      ++i;
    if (i == text.size())
      return true;
    const std::size_t start = i;
    while (i < text.size() && !separator(text[i]))
      ++i;
    double number = 0.0;
    if (!ParseDecimal(text.substr(start, i - start), number))
    {
      bad = std::string(text.substr(start, i - start));
      return false;
    }
    values.push_back(number);
  }
}

std::string FormatDecimal(double value)
{
  // NaN and the infinities are handled first because ParseDecimal refuses them, so the loop below
  // could never find a match.
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  // The longest text has 24 characters: a sign, 17 digits, a point and an exponent such as e+308.
  char text[40];
  for (int digits = 15; digits <= 17; ++digits)
  {
    // %g writes the C locale's decimal mark: put the point back if a host changed LC_NUMERIC.
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    for (char* c = text; *c != '\0'; ++c)
      if (*c == ',')
        *c = '.';
    double back = 0.0;
    // Seventeen significant digits identify any double, so the text of the last round is good to
    // return even if the loop ends without this break.
    if (ParseDecimal(text, back) && back == value)
      break;
  }
  return text;
}

// ---- values as text

SettingValue ParseSettingText(const SettingSpec& row, std::string_view text)
{
  // The switch only turns the text into numbers or words according to the kind; limits and choices
  // are left to CheckSettingValue at the end, so that values from text and values set directly
  // obey the same rules.
  SettingValue value;
  const std::string word(text);
  switch (row.kind)
  {
  case SettingKind::Number:
    value.numbers = {ParseOne(row, text)};
    break;
  case SettingKind::Integer:
  {
    double number = 0.0;
    // Only the number grammar is tested here. "1e3" is accepted as 1000, and "2.5" gets as far as
    // CheckRange, which refuses it and can name the allowed range.
    if (!ParseDecimal(text, number))
      Refuse(row, Quote(text) + " is not a whole number");
    value.numbers = {number};
    break;
  }
  case SettingKind::Flag:
    // An empty text counts as true, so a flag can be turned on by its name alone.
    if (word.empty() || word == "true" || word == "on" || word == "1")
      value.numbers = {1.0};
    else if (word == "false" || word == "off" || word == "0")
      value.numbers = {0.0};
    else
      Refuse(row, Quote(text) + " is not one of true, false, on, off, 1, 0");
    break;
  case SettingKind::Switch:
  case SettingKind::Choice:
    value.word = word;
    break;
  case SettingKind::Triple:
    value = ParseNumberList(row, text, 3);
    break;
  case SettingKind::Matrix:
    value = ParseNumberList(row, text, 12);
    break;
  case SettingKind::Length:
  {
    // The longest suffix that ends the text ("mm" before "m").
    std::size_t best = 0;
    // Starts at 1 because the empty suffix ends every text and is already the fallback. For "25cm"
    // both "cm" and "m" fit; "m" comes later but is shorter, so best stays 2 and the number is
    // "25".
    for (std::size_t u = 1; u < std::size(kUnitSuffixes); ++u)
    {
      const std::string_view suffix = kUnitSuffixes[u];
      if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix &&
          suffix.size() > std::string_view(kUnitSuffixes[best]).size())
        best = u;
    }
    const std::string_view number = text.substr(0, text.size() - std::string_view(kUnitSuffixes[best]).size());
    double length = 0.0;
    // No space may stand between number and unit: "25 cm" leaves "25 " here, which the grammar
    // refuses. The message quotes the whole text, not just the part before the unit.
    if (!ParseDecimal(number, length))
      Refuse(row, Quote(text) + " is not a length: a number with an optional unit mm, cm, m, in or ft (\"25cm\")");
    value.numbers = {length};
    value.word = kUnitSuffixes[best];
    break;
  }
  case SettingKind::CountOrChoice:
  {
    double number = 0.0;
    // Either the word or the number is filled, not both. CheckSettingValue and FormatSettingValue
    // tell the two forms apart by whether numbers is empty.
    if (IsWord(row, word))
      value.word = word;
    else if (ParseDecimal(text, number))
      value.numbers = {number};
    else
      RefuseWord(row, text, "a whole number or one of");
    break;
  }
  case SettingKind::Ratio:
  {
    const std::size_t colon = text.find(':');
    double width = 0.0, height = 0.0;
    // The test for the colon must come before the substr calls: without a colon, colon + 1 wraps
    // round to 0 and the whole text would be read as the height. "2:1" gives {2, 1}; "16:9:1" is
    // refused because "9:1" is not a number.
    if (IsWord(row, word))
      value.word = word;
    else if (colon != std::string_view::npos && ParseDecimal(text.substr(0, colon), width) &&
             ParseDecimal(text.substr(colon + 1), height))
      value.numbers = {width, height};
    else
      RefuseWord(row, text, "W:H or one of");
    break;
  }
  case SettingKind::Text:
    value.word = word;
    break;
  case SettingKind::TextList:
    // One text is one item and is not split, whatever separators it contains.
    value.words = {word};
    break;
  }
  CheckSettingValue(row, value);
  return value;
}

// Can be called on a value that never was text, so it assumes nothing about how many numbers there
// are or whether they are finite. It returns quietly when the value is good and throws through
// Refuse when it is not.
void CheckSettingValue(const SettingSpec& row, const SettingValue& value)
{
  switch (row.kind)
  {
  case SettingKind::Number:
    CheckCount(row, value, 1);
    CheckRange(row, value.numbers[0], false);
    break;
  case SettingKind::Integer:
    CheckCount(row, value, 1);
    CheckRange(row, value.numbers[0], true);
    break;
  case SettingKind::Flag:
    CheckCount(row, value, 1);
    // Just 0 and 1 pass, so a 2 is refused instead of being taken for true.
    if (value.numbers[0] != 0.0 && value.numbers[0] != 1.0)
      Refuse(row, FormatDecimal(value.numbers[0]) + " is not a flag (true or false)");
    break;
  case SettingKind::Switch:
  case SettingKind::Choice:
    if (!IsWord(row, value.word))
      RefuseWord(row, value.word);
    break;
  case SettingKind::Triple:
    CheckCount(row, value, 3);
    break;
  case SettingKind::Matrix:
    CheckCount(row, value, 12);
    break;
  case SettingKind::Length:
    CheckCount(row, value, 1);
    CheckRange(row, value.numbers[0], false);
    // The empty suffix is in the table too, so a length without a unit passes.
    if (std::find(std::begin(kUnitSuffixes), std::end(kUnitSuffixes), value.word) == std::end(kUnitSuffixes))
      Refuse(row, Quote(value.word) + " is not a unit (mm, cm, m, in, ft, or none for the file's unit)");
    break;
  case SettingKind::CountOrChoice:
    // A value without numbers is judged by its word. As soon as there is a number, the word is not
    // looked at.
    if (value.numbers.empty())
    {
      if (!IsWord(row, value.word))
        RefuseWord(row, value.word, "a whole number or one of");
      break;
    }
    CheckCount(row, value, 1);
    CheckRange(row, value.numbers[0], true);
    break;
  case SettingKind::Ratio:
    if (value.numbers.empty())
    {
      if (!IsWord(row, value.word))
        RefuseWord(row, value.word, "W:H or one of");
      break;
    }
    CheckCount(row, value, 2);
    // Ratios do not go through CheckRange: its limits are inclusive, so a lower limit of 0 would
    // let a width or height of zero pass.
    if (!(value.numbers[0] > 0.0 && value.numbers[1] > 0.0))
      Refuse(row, FormatDecimal(value.numbers[0]) + ":" + FormatDecimal(value.numbers[1]) +
                    " is not a ratio of two positive numbers");
    break;
  case SettingKind::Text:
  case SettingKind::TextList:
    break;
  }
}

// The counterpart of ParseSettingText. It checks nothing and copes with an empty list of numbers,
// so it can also write a value that CheckSettingValue would refuse.
std::string FormatSettingValue(const SettingSpec& row, const SettingValue& value)
{
  std::string text;
  switch (row.kind)
  {
  case SettingKind::Flag:
    return !value.numbers.empty() && value.numbers[0] != 0.0 ? "true" : "false";
  case SettingKind::Switch:
  case SettingKind::Choice:
  case SettingKind::Text:
    return value.word;
  case SettingKind::Length:
    return (value.numbers.empty() ? std::string() : FormatDecimal(value.numbers[0])) + value.word;
  case SettingKind::CountOrChoice:
    return value.numbers.empty() ? value.word : FormatDecimal(value.numbers[0]);
  case SettingKind::Ratio:
    return value.numbers.size() == 2 ? FormatDecimal(value.numbers[0]) + ":" + FormatDecimal(value.numbers[1])
                                     : value.word;
  case SettingKind::TextList:
    return Join(value.words, "\n");
  case SettingKind::Number:
  case SettingKind::Integer:
  case SettingKind::Triple:
  case SettingKind::Matrix:
    break;
  }
  // Single spaces stand between the numbers, which ParseDecimals reads as separators, so a triple
  // or matrix can be read back from this text.
  for (double number : value.numbers)
    text += (text.empty() ? "" : " ") + FormatDecimal(number);
  return text;
}

// Finds one front end's entry in a list of the form "name=value;name=value". From "addon=off" the
// name "addon" gets "off" and "page" gets an empty text, which means that there is no entry of its
// own. The first match wins.
std::string FrontEndDefaultEntry(const SettingSpec& row, std::string_view frontEnd)
{
  const std::string_view entries = row.frontEndDefaults;
  std::size_t start = 0;
  while (start < entries.size())
  {
    // The last entry has no semicolon after it; the minimum turns the "not found" value into the
    // end of the text.
    const std::size_t end = std::min(entries.find(';', start), entries.size());
    const std::string_view entry = entries.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && entry.substr(0, equals) == frontEnd)
      return std::string(entry.substr(equals + 1));
    // After the last entry this is one past the size, which the loop condition handles because it
    // tests for less than, not for inequality.
    start = end + 1;
  }
  return std::string();
}

// Returns at most three words, all at the same smallest distance, or none when nothing is close.
// Letter case costs nothing, so "Cubic" is at distance 0 from "cubic".
std::vector<std::string> NearestWords(std::string_view word, const std::vector<std::string>& candidates)
{
  // Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
  // neighbouring letters, each costing 1.
  const auto distance = [](std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j of b. The first row
    // and column are pure insertions and deletions, and the answer stands in the last cell.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
      d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
      d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
      {
        const std::size_t cost = SameLetter(a[i - 1], b[j - 1]) ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // The last two letters of one side are those of the other in reverse order: "palnar"
        // becomes "planar" at a cost of 1, where substitutions would cost 2.
        if (i > 1 && j > 1 && SameLetter(a[i - 1], b[j - 2]) && SameLetter(a[i - 2], b[j - 1]))
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    return d[a.size()][b.size()];
  };
  // Near: within a third of the word's length, at least 1 and at most 3 edits.
  const std::size_t limit = std::clamp<std::size_t>(word.size() / 3, 1, 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& candidate : candidates)
  {
    const std::size_t d = distance(word, candidate);
    if (d <= limit)
      near.emplace_back(d, candidate);
    // The beginning of a longer word, within one edit ("sphere" for "spherical"), ranks after the
    // words within the limit.
    else if (word.size() >= 3 && candidate.size() > word.size() &&
             distance(word, std::string_view(candidate).substr(0, word.size())) <= 1)
      near.emplace_back(limit + 1, candidate);
  }
  // A stable sort keeps words of equal distance in the order of the candidates, so the suggestions
  // follow the order of the row's choices.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> words;
  // Only ties with the best word are kept. Words matched by their beginning carry limit + 1, so
  // they appear only when no candidate was within the limit.
  for (std::size_t k = 0; k < near.size() && k < 3; ++k)
    if (near[k].first == near[0].first)
      words.push_back(near[k].second);
  return words;
}

// The list holds names separated by spaces, and whole names are compared. With "page addon",
// asking for "addon" passes over "page" and then matches; an empty list means that every front end
// offers the setting.
bool SettingSpec::OfferedBy(std::string_view frontEnd) const
{
  std::string_view list = notOfferedBy;
  while (!list.empty())
  {
    const std::size_t end = std::min(list.find(' '), list.size());
    if (list.substr(0, end) == frontEnd)
      return false;
    // The minimum is needed for the last name, which has no space after it: removing more
    // characters than the view holds is undefined.
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return true;
}

// ---- the mapping settings by name

void ApplyMeshSetting(MeshMapSettings& settings, std::string_view name, std::string_view text)
{
  const SettingRow<MeshMapSettings>* row = FindSetting(MeshSettingRows(), name);
  // An unknown name is refused before the settings are touched, with the name itself in the
  // exception.
  if (row == nullptr)
    throw MeshSettingsError(std::string(name), "not a mapping setting");
  ApplySettingText(*row, settings, text);
}

// Unlike ApplyMeshSetting, an unknown name is not an error here and gives an empty text.
std::string MeshSettingText(const MeshMapSettings& settings, std::string_view name)
{
  const SettingRow<MeshMapSettings>* row = FindSetting(MeshSettingRows(), name);
  return row != nullptr ? SettingText(*row, settings) : std::string();
}

// Quotes a word for a POSIX shell. Inside single quotes nothing is special but the quote itself,
// which is written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string ShellWord(const std::string& word)
{
  // An empty word has to be quoted as well, or the shell would drop the argument and the next word
  // would take its place.
  bool plain = !word.empty();
  for (char c : word)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-/+,:@=", c) != nullptr);
  if (plain)
    return word;
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Options follow the order of the table, not the order in which they were set. If translate 1 0 0
// and an enabled flip-s are all that differs from the defaults, the line ends in "--translate 1 0
// 0 --flip-s".
std::string ToolCommandLine(const MeshMapSettings& settings, const std::string& input, const std::string& output)
{
  // Without an input file the tool maps its built-in sample torus.
  std::string line = "xelmap" + (input.empty() ? std::string() : " " + ShellWord(input)) + " -o " + ShellWord(output);
  for (const SettingRow<MeshMapSettings>& row : MeshSettingRows())
  {
    // Settings at their default are left out, which keeps the line short. It also means that the
    // line relies on the tool having the same defaults as this table.
    if (SettingIsDefault(row, settings))
      continue;
    SettingValue value;
    row.get(settings, value);
    const std::string option = " --" + std::string(row.name);
    switch (row.kind)
    {
    case SettingKind::Flag:
      // A flag that is off gets this far only when its default is on, so it has to be turned off
      // by name.
      line += value.numbers.at(0) != 0.0 ? option : " --no-" + std::string(row.name);
      break;
    case SettingKind::Switch:
      // Any word other than "off" is written as the bare option, so the word itself does not
      // appear in the line.
      line += value.word == "off" ? " --no-" + std::string(row.name) : option;
      break;
    case SettingKind::Triple:
      // Three words, as the tool takes them.
      line += option;
      for (double number : value.numbers)
        line += " " + FormatDecimal(number);
      break;
    default:
      // The value has to reach the tool as one argument: a matrix contains spaces, and ShellWord
      // puts quotes round its twelve numbers.
      line += option + " " + ShellWord(FormatSettingValue(row, value));
      break;
    }
  }
  return line;
}

namespace
{
// Escapes what JSON does not allow inside a string: the quote, the backslash and the control
// characters. Other bytes are copied as they are, so UTF-8 text stays UTF-8.
std::string JsonText(const std::string& text)
{
  std::string out = "\"";
  for (const char c : text)
  {
    if (c == '"' || c == '\\')
      out += '\\', out += c;
    else if (c == '\n')
      out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20)
    {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    }
    else
      out += c;
  }
  return out + "\"";
}

// JSON has no way to write an infinity, so a missing limit becomes null and a reader must take
// null as "no limit".
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDecimal(value) : "null"; }

std::string JsonList(const std::vector<std::string>& words)
{
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i ? "," : "") + JsonText(words[i]);
  return out + "]";
}
}  // namespace

// Writes the table as a JSON array with one object per row, in table order, so that another front
// end can build its controls from the same names, limits and help texts.
std::string MeshSettingsJson()
{
  std::string out = "[";
  bool first = true;
  for (const SettingRow<MeshMapSettings>& row : MeshSettingRows())
  {
    std::string frontEnds = "{";
    for (const char* frontEnd : {"addon", "page"})
    {
      const std::string entry = FrontEndDefaultEntry(row, frontEnd);
      // A front end without an entry gets no key at all, so a missing key means that the common
      // default holds. A size above 1 shows that something already follows the opening brace, and
      // thus that a comma is due.
      if (!entry.empty())
        frontEnds += (frontEnds.size() > 1 ? "," : "") + JsonText(frontEnd) + ":" + JsonText(entry);
    }
    frontEnds += "}";
    std::vector<std::string> notOffered;
    // Names are listed in the order of this loop, whatever their order in the row: "page addon"
    // comes out as ["addon","page"].
    for (const char* frontEnd : {"addon", "page"})
      if (!row.OfferedBy(frontEnd))
        notOffered.push_back(frontEnd);
    out += std::string(first ? "" : ",") + "{\"name\":" + JsonText(row.name) +
           ",\"kind\":" + JsonText(SettingKindName(row.kind)) + ",\"choices\":" + JsonList(row.choices) +
           ",\"low\":" + JsonNumber(row.low) + ",\"high\":" + JsonNumber(row.high) +
           ",\"default\":" + JsonText(DefaultSettingText(row)) + ",\"frontEndDefaults\":" + frontEnds +
           ",\"defaultNote\":" + JsonText(row.defaultNote) + ",\"valueName\":" + JsonText(row.valueName) +
           ",\"help\":" + JsonText(row.help) + ",\"notOfferedBy\":" + JsonList(notOffered) +
           ",\"section\":" + JsonText(row.section) + ",\"placement\":" + (row.placement ? "true" : "false") + "}";
    first = false;
  }
  return out + "]";
}

// ---- the tool's words

std::string ToolOptionName(const std::string& setting, const std::string& value)
{
  // The row is needed only to see whether the setting is a switch, which is turned off by its
  // "--no-" form. A name that is not in the table still gets plain dashes in front, without an
  // error.
  const SettingRow<MeshMapSettings>* row = FindSetting(MeshSettingRows(), setting);
  if (row != nullptr && row->kind == SettingKind::Switch && value == "off")
    return "--no-" + setting;
  return "--" + setting;
}

std::string ToolLine(const IneffectiveSetting& note)
{
  // A cause that is the mapping type is named in words, any other as its option. The setting
  // "size" with the cause "type" and the value "planar" gives "--size plays no part with the
  // planar type: " and then the reason.
  const std::string cause = note.cause == "type" ? "the " + note.causeValue + " type" : ToolOptionName(note.cause);
  return ToolOptionName(note.setting, note.value) + " plays no part with " + cause + ": " + note.reason;
}

namespace settings_fields
{
// Stores the number in the unit it was given in, without converting it, so that a length of 25 cm
// is shown as "25cm" again.
void GetLength(const Length& field, SettingValue& value)
{
  value.numbers = {field.value};
  const char* suffix = LengthUnitSuffix(field.unit);
  value.word = suffix != nullptr ? suffix : "";
}

// The position of the matching suffix is the unit. A word that matches none leaves the old unit in
// place, so the value should have passed CheckSettingValue first; an empty list of numbers throws
// before anything is changed.
void SetLength(Length& field, const SettingValue& value)
{
  field.value = value.numbers.at(0);
  for (std::size_t u = 0; u < std::size(kUnitSuffixes); ++u)
    if (value.word == kUnitSuffixes[u])
      field.unit = static_cast<LengthUnit>(u);
}
}  // namespace settings_fields
}  // namespace xelrma
