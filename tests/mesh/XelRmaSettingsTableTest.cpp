// The settings table: the number grammar (also under a comma-decimal locale), the text of every
// kind, the mapping rows against MeshMapSettings, and the suggestions for a mistyped word.

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "XelRmaMeshTestSupport.h"
#include "XelRmaSettingsTable.h"

using namespace xelrma;

namespace
{
// One field of every kind, to read the kinds that no mapping setting has yet.
struct EveryKind
{
  double number = 1.0;
  int integer = 0;
  bool flag = false;
  // An optional has a third state besides true and false; the toggle rows below read and write
  // "off" and "auto" for it.
  std::optional<bool> toggle;
  FitMode choice = FitMode::Aspect;
  double triple[3] = {0, 0, 0};
  // Three rows of four numbers: the ones at indexes 0, 5 and 10 form an identity, and the fourth
  // number of each row, at 3, 7 and 11, is zero.
  double matrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  Length length;
  CountOrChoice count;
  Ratio ratio;
  std::string text;
  std::vector<std::string> list;
};

// The static vector is built on the first call and lives until the program ends, so the row
// pointers that the tests get through FindSetting stay valid after the call.
const std::vector<SettingRow<EveryKind>>& EveryKindRows()
{
  // The pointer to member is a template argument, so each row is tied to one field of EveryKind at
  // compile time. The two numbers are the inclusive lowest and highest value. The word list comes
  // after them, so the ratio row passes infinite bounds to reach its own list.
  static const std::vector<SettingRow<EveryKind>> rows = {
    FieldRow<&EveryKind::number>("number", "X", "a number", -10, 10),
    FieldRow<&EveryKind::integer>("integer", "N", "a whole number", 0, 8),
    FieldRow<&EveryKind::flag>("flag", "", "a flag"),
    FieldRow<&EveryKind::toggle>("toggle", "", "a switch"),
    ChoiceRow<&EveryKind::choice, &FitModeName, &FitModeFromName>("choice", "MODE", "a choice"),
    FieldRow<&EveryKind::triple>("triple", "X Y Z", "three numbers"),
    FieldRow<&EveryKind::matrix>("matrix", "M", "twelve numbers"),
    FieldRow<&EveryKind::length>("length", "L", "a length", 0, 1e6),
    FieldRow<&EveryKind::count>("count", "N", "a count or a word", 1, 64, {"auto", "off"}),
    FieldRow<&EveryKind::ratio>("ratio", "W:H", "a ratio", -INFINITY, INFINITY, {"auto"}),
    FieldRow<&EveryKind::text>("text", "FILE", "a text"),
    FieldRow<&EveryKind::list>("list", "NAME", "texts"),
  };
  return rows;
}

// Switches LC_NUMERIC to a locale whose decimal mark is a comma for the life of the object, making
// one with localedef in a temporary folder when the machine has none.
class CommaLocale
{
public:
  // Tries the installed locales first and builds one only when none of them can be set. A failure
  // is not reported here: setlocale leaves the current locale alone when it fails, so Active()
  // then returns false.
  CommaLocale()
  {
    // A null name only asks for the current locale. The text it returns may be overwritten by a
    // later setlocale call, so it is copied into a string before the loop below changes anything.
    _Old = std::setlocale(LC_NUMERIC, nullptr);
    // The first name the system knows wins. German is listed under two spellings because systems
    // differ in how they write the codeset.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
      if (std::setlocale(LC_NUMERIC, name) != nullptr)
        return;
    // The folder has a fixed name and is not deleted, so a later run finds the locale that an
    // earlier one built.
    const std::string folder = (std::filesystem::temp_directory_path() / "xelrma-comma-locale").string();
    std::filesystem::create_directories(folder);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    // The existence test comes first and short-circuits, so localedef runs only when the folder
    // does not hold the locale yet. An exit status of 0 from the shell counts as success.
    if (std::filesystem::exists(folder + "/de_DE.UTF-8") || std::system(command.c_str()) == 0)
    {
      ::setenv("LOCPATH", folder.c_str(), 1);
      // The C library consults LOCPATH when it looks a locale up by name, so the variable has to
      // be set before this call.
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
  }
  // Runs also when an ASSERT fails, since that returns from the test body, so the tests that
  // follow get their numeric locale back.
  ~CommaLocale() { std::setlocale(LC_NUMERIC, _Old.c_str()); }
  // Asks the C library for the decimal mark in force now rather than remembering whether a
  // setlocale call succeeded, so one question covers both ways of the constructor.
  bool Active() const { return std::localeconv()->decimal_point[0] == ','; }

private:
  std::string _Old;
};
}  // namespace

// ParseDecimal takes the whole text or refuses it: "2m" is not read as 2 with a rest. The result
// comes through the reference, and the return value says whether it was written.
TEST(SettingsTable, DecimalGrammar)
{
  const struct
  {
    const char* text;
    bool accepted;
    double value;
  } rows[] = {
    {"2", true, 2.0},     {"-0.5", true, -0.5},
    {"+3", true, 3.0},    {".25", true, 0.25},
    {"5.", true, 5.0},    {"1e3", true, 1000.0},
    {"1E-2", true, 0.01}, {"0.1", true, 0.1},  // the nearest double, as a correctly rounded reader gives
    {"-0", true, -0.0},   {"1.7976931348623157e308", true, 1.7976931348623157e308},
    {"", false, 0},       {"-", false, 0},
    {".", false, 0},      {"1e", false, 0},
    {"1e+", false, 0},    {" 1", false, 0},   // no spaces: the list reader splits words
    {"1 ", false, 0},     {"1,5", false, 0},  // a comma is a separator, never the decimal mark
    {"inf", false, 0},    {"nan", false, 0},
    {"0x10", false, 0},   {"1e999", false, 0},  // beyond the double range
    {"2m", false, 0},     {"--1", false, 0},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.text);
    // A start value that no accepted row yields. If a refused text such as "2m" stored its leading
    // 2, or a plain 0, the check for 42 would show it.
    double value = 42.0;
    EXPECT_EQ(ParseDecimal(row.text, value), row.accepted);
    if (row.accepted)
    {
      EXPECT_EQ(value, row.value);
      // Negative zero compares equal to zero, so the check above would pass for "-0" read as 0;
      // only the sign bit tells them apart.
      EXPECT_EQ(std::signbit(value), std::signbit(row.value));
    }
    else
      EXPECT_EQ(value, 42.0) << "changed on refusal";
  }
  std::vector<double> values;
  std::string bad;
  // Comma, space and tab all separate, and a comma followed by a space counts as one separator:
  // "1, 2" gives two numbers with no empty word between them.
  EXPECT_TRUE(ParseDecimals("1, 2\t3,4", values, bad));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
  // On refusal the last argument receives the offending word, here the second of three, which lets
  // a caller quote it.
  EXPECT_FALSE(ParseDecimals("1 two 3", values, bad));
  EXPECT_EQ(bad, "two");
}

// A host (Blender, a Python script) may set LC_NUMERIC to a comma locale: nothing changes.
TEST(SettingsTable, DecimalsIgnoreTheLocale)
{
  // Declared first, so the comma locale is in force for every call in the test and is undone when
  // the scope ends.
  const CommaLocale comma;
  // Without a comma locale the checks below would pass and prove nothing, so its absence is a
  // failure and not a silent pass.
  ASSERT_TRUE(comma.Active()) << "no comma-decimal locale could be set (install Debian's locales package)";
  double value = 0.0;
  EXPECT_TRUE(ParseDecimal("0.5", value));
  EXPECT_EQ(value, 0.5);
  EXPECT_FALSE(ParseDecimal("0,5", value));
  EXPECT_EQ(FormatDecimal(0.5), "0.5");
  EXPECT_EQ(FormatDecimal(-1.25e-7), "-1.25e-07");
  MeshMapSettings settings;
  // Takes the same numbers through a settings row, so the list splitting and the field writing are
  // checked under the comma locale too, not just the bare parser.
  ApplySettingText(*FindSetting(MeshSettingRows(), "matrix"), settings, "0.5 0 0 1.5 0 1 0 0 0 0 1 0");
  EXPECT_EQ(settings.matrix[0], 0.5);
  EXPECT_EQ(settings.matrix[3], 1.5);
  EXPECT_EQ(SettingText(*FindSetting(MeshSettingRows(), "scale-s"), settings), "1");
}

// The text written for a double has to read back as exactly that double, sign of zero included;
// the comparisons allow no tolerance.
TEST(SettingsTable, FormatDecimalReadsBack)
{
  // 0.1 and 1/3 have no finite binary form, 1e-300 needs an exponent, 123456789.125 is exact but
  // long, and the last value is the largest finite float held as a double.
  for (const double value : {0.1, 2.0, -0.0, 1.0 / 3.0, 1e-300, 123456789.125, 3.4028234663852886e38})
  {
    const std::string text = FormatDecimal(value);
    double back = 0.0;
    ASSERT_TRUE(ParseDecimal(text, back)) << text;
    EXPECT_EQ(back, value) << text;
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
  }
  EXPECT_EQ(FormatDecimal(0.1), "0.1");  // the shortest text, not 17 digits
  EXPECT_EQ(FormatDecimal(2.0), "2");
}

// Every kind read from text and written back; refusals name the setting.
TEST(SettingsTable, TextOfEveryKind)
{
  const struct
  {
    const char* setting;
    const char* text;
    const char* back;     // the text written back; null: refused
    const char* problem;  // a part of the refusal
  } rows[] = {
    {"number", "2.50", "2.5", nullptr},
    {"number", "11", nullptr, "11 is out of range (-10 to 10)"},
    {"number", "two", nullptr, "'two' is not a finite number"},
    {"integer", "4", "4", nullptr},
    {"integer", "2.5", nullptr, "2.5 is not a whole number (0 to 8)"},
    {"integer", "9", nullptr, "9 is out of range (0 to 8)"},
    {"flag", "", "true", nullptr},  // a flag given without a value
    {"flag", "off", "false", nullptr},
    {"flag", "yes", nullptr, "is not one of true, false"},
    {"toggle", "off", "off", nullptr},
    {"toggle", "auto", "auto", nullptr},
    {"toggle", "onn", nullptr, "did you mean on?"},
    {"choice", "stretch", "stretch", nullptr},
    {"choice", "Stretch", nullptr, "'Stretch' is not one of aspect, stretch, off; did you mean stretch?"},
    {"triple", "1,2 3", "1 2 3", nullptr},
    {"triple", "1 2", nullptr, "expected 3 numbers, got 2"},
    {"matrix", "1 0 0 0 0 1 0 0 0 0 1", nullptr, "expected 12 numbers (a00"},
    {"matrix", "1 0 0 0 0 one 0 0 0 0 1 0", nullptr, "'one' is not a finite number"},
    {"length", "25cm", "25cm", nullptr},
    {"length", "0.5", "0.5", nullptr},  // no suffix: the file's unit
    {"length", "3mm", "3mm", nullptr},  // mm, not m with a number "3m"
    {"length", "2ft", "2ft", nullptr},
    {"length", "2 m", nullptr, "is not a length"},
    {"length", "2km", nullptr, "is not a length"},
    {"length", "-1m", nullptr, "-1 is out of range (0 to 1000000)"},
    {"count", "auto", "auto", nullptr},
    {"count", "4", "4", nullptr},
    {"count", "0", nullptr, "0 is out of range (1 to 64)"},
    {"count", "1.5", nullptr, "not a whole number"},
    {"count", "aut", nullptr, "did you mean auto?"},
    {"ratio", "2:1", "2:1", nullptr},
    {"ratio", "auto", "auto", nullptr},
    {"ratio", "0:1", nullptr, "not a ratio of two positive numbers"},
    {"ratio", "2x1", nullptr, "is not W:H or one of auto"},
    {"text", "a b.png", "a b.png", nullptr},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(row.setting) + " " + row.text);
    // The row is looked up by name and used for reading, writing and errors alike, so a row type
    // needs no code of its own in this loop.
    const SettingRow<EveryKind>* setting = FindSetting(EveryKindRows(), row.setting);
    ASSERT_NE(setting, nullptr);
    // A fresh owner for each row: the check after a refusal compares with the default text, which
    // an earlier accepted value would spoil.
    EveryKind owner;
    try
    {
      ApplySettingText(*setting, owner, row.text);
      // Reached only when nothing was thrown. A row that expected a refusal stops here, before its
      // null text is used in the comparison below.
      ASSERT_NE(row.back, nullptr) << "accepted";
      // The text written back is the normal form, not the input: "2.50" comes back as "2.5", "1,2
      // 3" as "1 2 3", and an empty flag as "true".
      EXPECT_EQ(SettingText(*setting, owner), row.back);
      // What is written reads back to the same field.
      EveryKind again;
      ApplySettingText(*setting, again, SettingText(*setting, owner));
      EXPECT_EQ(SettingText(*setting, again), row.back);
    }
    catch (const MeshSettingsError& error)
    {
      // Must come before the search below: accepted rows have a null problem, and
      // std::string::find may not be given a null pointer.
      ASSERT_EQ(row.back, nullptr) << "refused: " << error.what();
      EXPECT_EQ(error.Setting(), row.setting);
      // Only a part is searched for, so the rest of the wording can change without touching the
      // table.
      EXPECT_NE(error.Problem().find(row.problem), std::string::npos) << error.Problem();
      // A refusal must leave the field whole. For the triple "1 2", a reader that stored numbers
      // as it went would leave 1 2 0 instead of the default 0 0 0.
      EXPECT_EQ(SettingText(*setting, owner), DefaultSettingText(*setting)) << "changed on refusal";
    }
  }
  // The fields the kinds fill.
  EveryKind owner;
  // The number is kept as typed, with its unit beside it, so it can be written back as "25cm".
  // Turning it into metres is a separate step: 25 times 0.01 is 0.25.
  ApplySettingText(*FindSetting(EveryKindRows(), "length"), owner, "25cm");
  EXPECT_EQ(owner.length.value, 25.0);
  EXPECT_EQ(owner.length.unit, LengthUnit::Centimetre);
  EXPECT_EQ(MetresPerUnit(owner.length.unit), 0.01);
  // A count holds either a word or a number, and the word tells which: it is empty when a number
  // was given, as the wrap-tiles check further down relies on.
  ApplySettingText(*FindSetting(EveryKindRows(), "count"), owner, "off");
  EXPECT_EQ(owner.count.word, "off");
  ApplySettingText(*FindSetting(EveryKindRows(), "ratio"), owner, "16:9");
  EXPECT_EQ(owner.ratio.word, "");
  EXPECT_EQ(owner.ratio.width, 16.0);
  EXPECT_EQ(owner.ratio.height, 9.0);
}

// Every mapping setting of MeshMapSettings has a row; each row's default is the struct's and reads
// back; each set value reaches its own field.
TEST(SettingsTable, MappingRowsCoverTheSettings)
{
  const auto& rows = MeshSettingRows();
  const std::set<std::string> expected = {
    "type",         "fit",         "axis",      "sides",          "matrix",         "translate",
    "rotate-gizmo", "gizmo-scale", "flip-s",    "flip-t",         "scale-s",        "scale-t",
    "translate-s",  "translate-t", "rotation",  "size",           "adaptive-coeff", "use-normal",
    "uv-source",    "per-face",    "flat",      "smooth-normals", "fix-seams",      "threads",
    "wrap-s",       "wrap-tiles",  "tile-size", "unit",           "texture-aspect", "min-island"};
  std::set<std::string> names;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Inserting a name already in the set yields false, so two rows with one name fail here; a
    // lookup by name could return only one of them.
    EXPECT_TRUE(names.insert(row.name).second) << "twice";
    EXPECT_NE(std::strlen(row.help), 0u);
    EXPECT_NE(SettingKindName(row.kind), nullptr);
    const MeshMapSettings defaults;
    EXPECT_TRUE(SettingIsDefault(row, defaults));
    MeshMapSettings back;
    // The default goes out as text and in again through the same row, so a default that the row's
    // own range or word list would refuse throws here.
    ApplySettingText(row, back, DefaultSettingText(row));
    EXPECT_TRUE(SettingIsDefault(row, back));
  }
  // Every setting of MeshMapSettings has its row (a row added later needs no change here).
  for (const std::string& name : expected)
    EXPECT_EQ(names.count(name), 1u) << name;

  // A value for each row away from its default, and the field it must land in.
  const struct
  {
    const char* setting;
    const char* text;
    // Looks at the struct's field directly and not through the row. A row that read and wrote the
    // same wrong field would agree with itself, and only this check would notice.
    std::function<bool(const MeshMapSettings&)> landed;
  } values[] = {
    {"type", "spherical", [](const MeshMapSettings& s) { return s.type == SphericalMapping; }},
    {"fit", "stretch", [](const MeshMapSettings& s) { return s.fit == FitMode::Stretch; }},
    {"axis", "-y", [](const MeshMapSettings& s) { return s.axis == GizmoAxis::NegY; }},
    {"sides", "vertex", [](const MeshMapSettings& s) { return s.sides == SideChoice::Vertex; }},
    {"matrix", "2 0 0 1 0 2 0 0 0 0 2 0",
     [](const MeshMapSettings& s) { return s.matrix[0] == 2 && s.matrix[3] == 1 && s.matrix[10] == 2; }},
    {"translate", "1 2 3", [](const MeshMapSettings& s) { return s.translate[2] == 3; }},
    {"rotate-gizmo", "0 90 0", [](const MeshMapSettings& s) { return s.rotateGizmoDegrees[1] == 90; }},
    {"gizmo-scale", "2", [](const MeshMapSettings& s) { return s.gizmoScale == 2; }},
    {"flip-s", "true", [](const MeshMapSettings& s) { return s.flipS; }},
    {"flip-t", "true", [](const MeshMapSettings& s) { return s.flipT; }},
    {"scale-s", "0.5", [](const MeshMapSettings& s) { return s.scaleS == 0.5; }},
    {"scale-t", "4", [](const MeshMapSettings& s) { return s.scaleT == 4; }},
    {"translate-s", "0.25", [](const MeshMapSettings& s) { return s.translateS == 0.25; }},
    {"translate-t", "-1", [](const MeshMapSettings& s) { return s.translateT == -1; }},
    {"rotation", "30", [](const MeshMapSettings& s) { return s.rotationDegrees == 30; }},
    {"size", "3", [](const MeshMapSettings& s) { return s.size == 3; }},
    {"adaptive-coeff", "4", [](const MeshMapSettings& s) { return s.adaptiveCoeff == 4; }},
    {"use-normal", "true", [](const MeshMapSettings& s) { return s.useNormal; }},
    {"uv-source", "1", [](const MeshMapSettings& s) { return s.uvSource == 1; }},
    {"per-face", "true", [](const MeshMapSettings& s) { return s.perFace; }},
    {"flat", "true", [](const MeshMapSettings& s) { return s.flat; }},
    {"smooth-normals", "true", [](const MeshMapSettings& s) { return s.smoothNormals; }},
    {"fix-seams", "off", [](const MeshMapSettings& s) { return s.fixSeams == false; }},
    {"threads", "7", [](const MeshMapSettings& s) { return s.threads == 7; }},
    {"wrap-s", "arc", [](const MeshMapSettings& s) { return s.wrapS == WrapS::Arc; }},
    {"wrap-tiles", "3", [](const MeshMapSettings& s) { return s.wrapTiles.word.empty() && s.wrapTiles.count == 3; }},
    {"tile-size", "25cm",
     [](const MeshMapSettings& s) { return s.tileSize.value == 25 && s.tileSize.unit == LengthUnit::Centimetre; }},
    {"unit", "in", [](const MeshMapSettings& s) { return s.unit == "in"; }},
    {"min-island", "3", [](const MeshMapSettings& s) { return s.minIsland == 3; }},
    {"texture-aspect", "2:1",
     [](const MeshMapSettings& s) { return s.textureAspect.word.empty() && s.TextureHeightOverWidth() == 0.5; }},
  };
  // Ties the two lists together: a name added to the expected set without a value here stops the
  // test.
  ASSERT_EQ(std::size(values), expected.size());
  for (const auto& value : values)
  {
    SCOPED_TRACE(value.setting);
    const SettingRow<MeshMapSettings>* row = FindSetting(rows, value.setting);
    ASSERT_NE(row, nullptr);
    MeshMapSettings settings;
    ApplySettingText(*row, settings, value.text);
    // In the texture-aspect row, "2:1" is width to height, so the height over the width is 1/2 =
    // 0.5.
    EXPECT_TRUE(value.landed(settings));
    EXPECT_FALSE(SettingIsDefault(*row, settings));
    // The texts above are already in normal form, so they must come back letter for letter; ".5"
    // for scale-s would come back as "0.5" and fail.
    EXPECT_EQ(SettingText(*row, settings), value.text);
    // No other row sees a change.
    for (const auto& other : rows)
    {
      // Compares addresses, which works because the lookup returns a pointer into this same
      // vector.
      if (&other != row)
      {
        // Catches two rows tied to one field: setting flip-s would then also move flip-t from its
        // default.
        EXPECT_TRUE(SettingIsDefault(other, settings)) << other.name;
      }
    }
  }
  // The ranges come from the library's bounds; the add-on's own fit default is written in the row.
  EXPECT_EQ(FindSetting(rows, "adaptive-coeff")->high, kMaxAdaptiveCoeff);
  EXPECT_EQ(FrontEndDefaultText(*FindSetting(rows, "fit"), "addon"), "off");
  EXPECT_EQ(FrontEndDefaultText(*FindSetting(rows, "fit"), "page"), "auto");
  MeshMapSettings settings;
  EXPECT_THROW(ApplySettingText(*FindSetting(rows, "adaptive-coeff"), settings, "257"), MeshSettingsError);
  EXPECT_THROW(ApplySettingText(*FindSetting(rows, "threads"), settings, "-1"), MeshSettingsError);
  // A host's raw type shows as its number.
  settings.type = XelMappingType(12);
  EXPECT_EQ(SettingText(*FindSetting(rows, "type"), settings), "12");
}

TEST(SettingsTable, NearestWords)
{
  std::vector<std::string> types(std::begin(kMappingTypeNames), std::end(kMappingTypeNames));
  const std::vector<std::string> axes = {"x", "y", "z", "-x", "-y", "-z"};
  const std::vector<std::string> options = {"type", "fit", "axis", "output", "preview", "preview-size", "texture"};
  const struct
  {
    const char* word;
    // A reference to one of the vectors above, which therefore have to be declared before this
    // table and outlive it.
    const std::vector<std::string>& candidates;
    std::vector<std::string> nearest;
  } rows[] = {
    {"Cubic", types, {"cubic"}},              // case only
    {"sphere", types, {"spherical"}},         // a beginning
    {"cylindircal", types, {"cylindrical"}},  // two letters swapped
    {"Y", axes, {"y"}},
    {"tpye", options, {"type"}},
    {"previwe", options, {"preview"}},
    {"zebra", types, {}},
    {"q", axes, {"x", "y", "z"}},  // ties, at most three, in the candidates' order
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.word);
    // The order counts as well as the words. For "q", each of x, y and z is one replaced letter
    // away, while "-x" also needs an added sign, so the signed axes stay out. Nothing is close to
    // "zebra", and the answer is an empty list, not a poor guess.
    EXPECT_EQ(NearestWords(row.word, row.candidates), row.nearest);
  }
}

TEST(SettingsTable, ProblemsAndIneffectiveSettingsAreValues)
{
  MeshMapSettings settings;
  // An empty optional means that no setting is at fault. Nothing is thrown here, unlike the calls
  // that apply a text.
  EXPECT_FALSE(settings.FirstProblem());
  settings.scaleS = 0;
  const std::optional<SettingProblem> problem = settings.FirstProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->setting, "scale-s");
  // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(problem->problem.rfind("0 rounds to 0", 0), 0u) << problem->problem;

  MeshMapSettings spherical;
  spherical.type = SphericalMapping;
  // Takes effect and must not be noted: per-face mapping divides by the size. That is why four
  // settings besides per-face differ here but only three notes follow.
  spherical.size = 3;
  spherical.fixSeams = false;
  spherical.perFace = true;
  spherical.flipS = true;
  const std::vector<IneffectiveSetting> notes = spherical.IneffectiveSettings();
  // An ASSERT, because the lines below index the list up to 2.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].setting, "flip-s");
  EXPECT_EQ(notes[0].value, "true");
  EXPECT_EQ(notes[0].cause, "per-face");
  EXPECT_EQ(ToolLine(notes[0]), "--flip-s plays no part with --per-face: the per-face projection has no flips");
  EXPECT_EQ(notes[1].setting, "type");
  EXPECT_EQ(notes[2].setting, "fix-seams");
  EXPECT_EQ(notes[2].value, "off");
  // A switch that is off is shown as its --no- form on the command line, while the note itself
  // keeps the plain value "off".
  EXPECT_EQ(ToolLine(notes[2]), "--no-fix-seams plays no part with --per-face: no triangle crosses a wrap");

  // The type is left at its default, which the cause value below shows to be cubic. The same size
  // of 3 that took part above has no effect here.
  MeshMapSettings cubic;
  cubic.size = 3;
  ASSERT_EQ(cubic.IneffectiveSettings().size(), 1u);
  EXPECT_EQ(cubic.IneffectiveSettings()[0].causeValue, "cubic");
  // The cause is a value and not a switch, so the line names "the cubic type" where the notes
  // above name the --per-face option.
  EXPECT_EQ(ToolLine(cubic.IneffectiveSettings()[0]),
            "--size plays no part with the cubic type: only the normal and adaptive types and per-face mapping "
            "divide by it");
}

// One bad value is judged in three ways: by the settings struct, by the row's check of a value,
// and by the row's reading of a text. All three must give the same words, so a message or range
// changed in one place alone fails here.
TEST(SettingsTable, FirstProblemIsTheRowsOwnCheck)
{
  // Each row: what it shows, the setting spoiled, and the text a front end would give for the same
  // value (an enumeration outside its names shows as its number).
  struct Case
  {
    const char* what;
    const char* setting;
    // Writes the field directly, past the row's checks, as a host that fills the struct itself
    // would. This is the only way to get an enumeration value without a name into it.
    std::function<void(MeshMapSettings&)> spoil;
    const char* text;
  } cases[] = {
    {"threads above the row's range", "threads", [](MeshMapSettings& s) { s.threads = 1000000; }, "1000000"},
    {"threads below it", "threads", [](MeshMapSettings& s) { s.threads = -1; }, "-1"},
    {"a channel above the range", "uv-source", [](MeshMapSettings& s) { s.uvSource = 65536; }, "65536"},
    {"a negative channel", "uv-source", [](MeshMapSettings& s) { s.uvSource = -1; }, "-1"},
    {"a coefficient above the table", "adaptive-coeff", [](MeshMapSettings& s) { s.adaptiveCoeff = 257; }, "257"},
    {"an axis outside the enumeration", "axis", [](MeshMapSettings& s) { s.axis = static_cast<GizmoAxis>(9); }, "9"},
    {"sides outside it", "sides", [](MeshMapSettings& s) { s.sides = static_cast<SideChoice>(5); }, "5"},
    {"a fit outside it", "fit", [](MeshMapSettings& s) { s.fit = static_cast<FitMode>(7); }, "7"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    MeshMapSettings settings;
    // Only one field of a fresh struct is spoiled, so the first problem found can be no other.
    c.spoil(settings);
    const std::optional<SettingProblem> problem = settings.FirstProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->setting, c.setting);
    const SettingRow<MeshMapSettings>& row = *FindSetting(MeshSettingRows(), c.setting);
    SettingValue value;
    // Copies the field out into the general value type through the row, so the check below sees
    // what the struct really holds.
    row.get(settings, value);
    try
    {
      CheckSettingValue(row, value);
      // Reached only if the call above did not throw. ADD_FAILURE records the failure and goes on,
      // so the text check below still runs.
      ADD_FAILURE() << "the row takes what Validate refuses";
    }
    catch (const MeshSettingsError& error)
    {
      EXPECT_EQ(problem->problem, error.Problem());
    }
    // The same words as the text a front end reads.
    try
    {
      // Only parses and checks: no settings object is passed, so there is none to change.
      ParseSettingText(row, c.text);
      ADD_FAILURE() << "the row reads what Validate refuses";
    }
    catch (const MeshSettingsError& error)
    {
      EXPECT_EQ(problem->problem, error.Problem());
    }
    // A choice's problem lists the row's words.
    if (row.kind == SettingKind::Choice)
    {
      // Applies to the axis, sides and fit cases: the message has to offer each word the row
      // accepts, not just repeat the bad number.
      for (const std::string& word : row.choices)
        EXPECT_NE(problem->problem.find(word), std::string::npos) << word;
    }
  }
}

TEST(SettingsTable, ParameterDescriptionNamesTheRows)
{
  // Every parameter the description prints but the type and the placement (which no one row sets)
  // is named as the table names the setting, so that the line reads back through the table.
  for (const bool perFace : {false, true})
  {
    MeshMapParameters parameters;
    parameters.perFace = perFace;
    const std::string line = parameters.Describe();
    std::size_t start = 0, named = 0;
    while (start < line.size())
    {
      // The last entry has no separator after it, so find returns npos, the largest size_t, and
      // min cuts it to the length. For "a 1; b 2" the first end is 3; the second search finds
      // nothing and gives 8.
      const std::size_t end = std::min(line.find("; ", start), line.size());
      const std::string entry = line.substr(start, end - start);
      // The key is the text before the first space. An entry without a space gives npos, and
      // substr then takes all of it.
      const std::string key = entry.substr(0, entry.find(' '));
      if (key != "type" && key != "placement")
      {
        EXPECT_NE(FindSetting(MeshSettingRows(), key), nullptr) << key << " in " << line;
        ++named;
      }
      // Skips the two characters of the separator. After the last entry this lands beyond the end
      // of the line, which ends the loop.
      start = end + 2;
    }
    // The count guards against a loop that passes because it found few or no entries. A parameter
    // added to or dropped from the description needs these numbers changed.
    EXPECT_EQ(named, perFace ? 11u : 10u) << line;
  }
}
