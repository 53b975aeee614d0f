// The settings as a table: per setting the name the tool spells it with ("scale-s", "axis", ...),
// its kind and grammar, its choices or range, the field it fills, its default and one help line.
// The command line, the Python keywords, the page's controls and the add-on's properties are all
// built by walking these rows; the grammar of every kind is written once, here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "XelRmaMeshSettings.h"

namespace xelrma
{
// What a setting's value is, and so how it is written as text:
enum class SettingKind
{
  Number,         // one decimal number: "2", "-0.5", "1e-3"
  Integer,        // one whole number within the row's range: "4"
  Flag,           // on or off; text: true, false, on, off, 1, 0 (the tool: a flag without a value)
  Switch,         // auto (the type's own choice), on or off (the tool: --name and --no-name)
  Choice,         // one of the row's words
  Triple,         // three numbers, separated by spaces or commas
  Matrix,         // twelve numbers, row by row with the translation last in each row
  Length,         // a number with an optional unit suffix mm, cm, m, in or ft: "25cm", "0.5m", "2"
  CountOrChoice,  // a whole number within the row's range, or one of the row's words: "auto", "4", "off"
  Ratio,          // W:H of two positive numbers ("2:1", "1.5:1"), or one of the row's words ("auto")
  Text,           // any text (a file name, a size such as 640x320)
  TextList        // text, repeatable
};

// "number", "integer", "flag", "switch", "choice", "triple", "matrix", "length", "count-or-choice",
// "ratio", "text", "text-list". Null for a value outside the enumeration.
const char* SettingKindName(SettingKind kind);

// LengthUnit, Length, CountOrChoice and Ratio are the field types of XelRmaMeshSettings.h.
// The suffix of a unit: "", "mm", "cm", "m", "in", "ft"; null outside the enumeration.
const char* LengthUnitSuffix(LengthUnit unit);
// Metres per unit: 0.001, 0.01, 1, 0.0254, 0.3048 (exact decimal constants); File gives 0.
double MetresPerUnit(LengthUnit unit);

// A value of any kind, free of text: what a front end hands over without going through text.
// numbers: Number, Integer, Flag (0 or 1), Triple (3), Matrix (12), Length (1), CountOrChoice
//   when counted (1), Ratio when W:H (2);
// word: Switch ("auto", "on", "off"), Choice, CountOrChoice or Ratio given as one of the row's
//   words, Length's unit suffix ("" for none), Text;
// words: TextList.
struct SettingValue
{
  std::vector<double> numbers;
  std::string word;
  std::vector<std::string> words;
};

// One row of a settings table over the settings type `Owner` (MeshMapSettings here, the tool's
// options in the tool). The default is the field's value in a default-constructed Owner, so that it
// is written once (in Owner); `frontEndDefaults` names the front ends that start elsewhere.
struct SettingSpec
{
  const char* name;  // as the tool spells it, without dashes: "scale-s"
  SettingKind kind;
  std::vector<std::string> choices;  // Choice, Switch, CountOrChoice, Ratio: the words
  double low, high;                  // Number, Integer, Length, CountOrChoice: the inclusive range
  const char* valueName;             // how the help names the value: "S", "NAME", "\"12 NUMBERS\""
  const char* help;                  // what the setting does, in one or two sentences
  // Front ends whose own default differs, "front-end=text" entries separated by ';' (for example
  // "addon=off"), and a note on the default where the value alone does not say it ("aspect; off
  // for the uv type"); both empty when there is nothing to add.
  const char* frontEndDefaults;
  const char* defaultNote;
  // Front ends that do not offer the setting, separated by spaces ("page addon"), with the reason
  // in the help: threads where the host decides them. Empty: every front end offers it.
  const char* notOfferedBy = "";
  // Where a front end that groups its controls shows the setting: "gizmo" (where the projection
  // sits), "texture" (how the texture lies on the result), or "" (the type and the mesh handling).
  const char* section = "";
  // Whether the setting is part of the placement that a fit measures and a front end holding a
  // fitted or dragged placement fixes: the gizmo's matrix, moves, turns, scale and axis, the
  // texture's scales and translations, and the fit itself.
  bool placement = false;

  // Whether `frontEnd` ("page", "addon") offers the setting.
  bool OfferedBy(std::string_view frontEnd) const;
};

template <class Owner>
struct SettingRow : SettingSpec
{
  // The row with notOfferedBy set: FieldRow<...>(...).NotOfferedBy("page addon").
  SettingRow NotOfferedBy(const char* frontEnds) const
  {
    SettingRow row = *this;
    row.notOfferedBy = frontEnds;
    return row;
  }
  // The row in `name`'s section: FieldRow<...>(...).InSection("texture").
  SettingRow InSection(const char* name) const
  {
    SettingRow row = *this;
    row.section = name;
    return row;
  }
  // The row marked as part of the fitted placement.
  SettingRow Placement() const
  {
    SettingRow row = *this;
    row.placement = true;
    return row;
  }

  // Reads the field into a value; writes a value (already checked against the row) into the field.
  void (*get)(const Owner&, SettingValue&);
  void (*set)(Owner&, const SettingValue&);
};

// The mapping settings, in the order the help lists them. Every MeshMapSettings field a user sets
// has one row; `allowRawType` (a host's escape, no front end offers it) has none.
const std::vector<SettingRow<MeshMapSettings>>& MeshSettingRows();

// The row called `name` in `rows`, or null.
template <class Owner>
const SettingRow<Owner>* FindSetting(const std::vector<SettingRow<Owner>>& rows, std::string_view name)
{
  for (const SettingRow<Owner>& row : rows)
    if (name == row.name)
      return &row;
  return nullptr;
}

// ---- the one number grammar

// Reads `text` as one decimal number: an optional sign, digits with an optional decimal point (at
// least one digit), an optional exponent e or E with an optional sign and digits; nothing before or
// after. The result is the nearest double (correctly rounded), whatever the C locale says.
// Returns false, `value` unchanged, for any other text (spaces, "inf", "nan", hexadecimal, a comma
// as the decimal mark) and for a number beyond the double range.
bool ParseDecimal(std::string_view text, double& value);

// The numbers of `text`, separated by spaces, tabs or commas, appended to `values`. Returns false
// at the first word that ParseDecimal refuses, that word in `bad`. An empty text gives no number.
bool ParseDecimals(std::string_view text, std::vector<double>& values, std::string& bad);

// The shortest text of 15, 16 or 17 significant digits that ParseDecimal reads back as `value`
// ("0.1", "2", "-1e-30"); "nan", "inf" or "-inf" for those, which no setting takes.
std::string FormatDecimal(double value);

// ---- values as text, the same for every table

// Reads `text` as a value of `row`, checking the kind's grammar, the choices and the range.
// Throws MeshSettingsError(row.name, problem) otherwise. A Flag also takes "" (present: on).
// Choice problems list the words and, where one is near the text, suggest it ("did you mean x?").
SettingValue ParseSettingText(const SettingSpec& row, std::string_view text);

// Checks a value built without text (the Python module's) against the row: the count of numbers
// the kind takes, the choices, the range, whole numbers for Integer and CountOrChoice, positive
// ones for Ratio, a known unit suffix for Length. Throws as above.
void CheckSettingValue(const SettingSpec& row, const SettingValue& value);

// The value as text that ParseSettingText reads back to the same value (numbers by FormatDecimal;
// a Triple or Matrix space-separated; a Flag "true" or "false"; a Length with its suffix; a
// Ratio "W:H"; a TextList one word per line).
std::string FormatSettingValue(const SettingSpec& row, const SettingValue& value);

// Sets the field of `row` in `owner` from `text`; `owner` is unchanged when it throws.
template <class Owner>
void ApplySettingText(const SettingRow<Owner>& row, Owner& owner, std::string_view text)
{
  row.set(owner, ParseSettingText(row, text));
}

// The field's value as text.
template <class Owner>
std::string SettingText(const SettingRow<Owner>& row, const Owner& owner)
{
  SettingValue value;
  row.get(owner, value);
  return FormatSettingValue(row, value);
}

// Whether the field holds the default (the default-constructed Owner's value): equal numbers with
// equal signs of zero, equal words.
template <class Owner>
bool SettingIsDefault(const SettingRow<Owner>& row, const Owner& owner)
{
  SettingValue value, initial;
  row.get(owner, value);
  row.get(Owner(), initial);
  if (value.word != initial.word || value.words != initial.words || value.numbers.size() != initial.numbers.size())
    return false;
  for (std::size_t i = 0; i < value.numbers.size(); ++i)
    if (!(value.numbers[i] == initial.numbers[i] && std::signbit(value.numbers[i]) == std::signbit(initial.numbers[i])))
      return false;
  return true;
}

// The text of the default-constructed Owner's value.
template <class Owner>
std::string DefaultSettingText(const SettingRow<Owner>& row)
{
  return SettingText(row, Owner());
}

// The text of `frontEnd`'s entry in row.frontEndDefaults ("off" for "addon=off"), or "".
std::string FrontEndDefaultEntry(const SettingSpec& row, std::string_view frontEnd);

// The default that `frontEnd` ("addon", "page", ...) starts from: its entry in frontEndDefaults,
// else DefaultSettingText.
template <class Owner>
std::string FrontEndDefaultText(const SettingRow<Owner>& row, std::string_view frontEnd)
{
  const std::string own = FrontEndDefaultEntry(row, frontEnd);
  return own.empty() ? DefaultSettingText(row) : own;
}

// The words of `candidates` nearest to `word` by edit distance (insertions, deletions,
// substitutions and swaps of neighbours, letters compared without case), within about a third of
// the word's length; the nearest first, at most three. Empty when none is near.
std::vector<std::string> NearestWords(std::string_view word, const std::vector<std::string>& candidates);

// ---- the mapping settings by name, as the page and the tool's command line use them

// Sets the mapping setting called `name` from `text` (ParseSettingText's grammar). Throws
// MeshSettingsError(name, ...) for an unknown name or a text the row refuses; `settings` is
// unchanged then.
void ApplyMeshSetting(MeshMapSettings& settings, std::string_view name, std::string_view text);

// The text of the mapping setting called `name` (SettingText); "" for an unknown name.
std::string MeshSettingText(const MeshMapSettings& settings, std::string_view name);

// `word` as one word of a POSIX shell: as it is when it holds only letters, digits and . _ - / +
// , : @ =, else in single quotes (a quote inside as '\'').
std::string ShellWord(const std::string& word);

// The xelmap command line that maps `input` into `output` with `settings`: every setting away
// from its default (SettingIsDefault, so bit for bit: a -0 is kept) as its option, in the table's
// order, numbers in the shortest text that reads back to the same double, so that the tool gives
// the same coordinates on the same file. An empty `input` names the tool's built-in sample.
std::string ToolCommandLine(const MeshMapSettings& settings, const std::string& input, const std::string& output);

// The mapping settings' table as JSON, for a front end that builds its controls from it: an array
// of {"name", "kind", "choices", "low", "high" (null when unbounded), "default" (the text),
// "frontEndDefaults" {front end: text}, "defaultNote", "valueName", "help", "notOfferedBy" [...],
// "section", "placement" (true or false)}.
std::string MeshSettingsJson();

// ---- the checks and warnings in a front end's own words

// "--name" as the tool writes an option; a Switch set off is "--no-name".
std::string ToolOptionName(const std::string& setting, const std::string& value = std::string());

// The tool's warning line for one setting that plays no part: "--flip-s plays no part with
// --per-face: the per-face projection has no flips".
std::string ToolLine(const IneffectiveSetting& note);

// ---- fields: the get and set of a row, from a member pointer

namespace settings_fields
{
template <class T>
struct MemberTraits;
template <class O, class F>
struct MemberTraits<F O::*>
{
  using Owner = O;
  using Field = F;
};
template <auto Member>
using OwnerOf = typename MemberTraits<decltype(Member)>::Owner;
template <auto Member>
using FieldOf = typename MemberTraits<decltype(Member)>::Field;

template <class T>
struct IsOptional : std::false_type
{};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{};
// The enumeration an optional or plain choice field holds.
template <class F>
struct ChoiceEnum
{
  using Type = F;
};
template <class F>
struct ChoiceEnum<std::optional<F>>
{
  using Type = F;
};

// The kind a field type has when nothing else is said.
template <class F>
constexpr SettingKind KindOf()
{
  if constexpr (std::is_same_v<F, bool>)
    return SettingKind::Flag;
  else if constexpr (std::is_same_v<F, std::optional<bool>>)
    return SettingKind::Switch;
  else if constexpr (std::is_integral_v<F>)
    return SettingKind::Integer;
  else if constexpr (std::is_same_v<F, double>)
    return SettingKind::Number;
  else if constexpr (std::is_same_v<F, double[3]>)
    return SettingKind::Triple;
  else if constexpr (std::is_same_v<F, double[12]>)
    return SettingKind::Matrix;
  else if constexpr (std::is_same_v<F, Length>)
    return SettingKind::Length;
  else if constexpr (std::is_same_v<F, CountOrChoice>)
    return SettingKind::CountOrChoice;
  else if constexpr (std::is_same_v<F, Ratio>)
    return SettingKind::Ratio;
  else if constexpr (std::is_same_v<F, std::string>)
    return SettingKind::Text;
  else
  {
    static_assert(std::is_same_v<F, std::vector<std::string>>, "a field type without a kind");
    return SettingKind::TextList;
  }
}

void GetLength(const Length& field, SettingValue& value);
void SetLength(Length& field, const SettingValue& value);

template <auto Member>
void Get(const OwnerOf<Member>& owner, SettingValue& value)
{
  using F = FieldOf<Member>;
  const F& field = owner.*Member;
  value = SettingValue();
  if constexpr (std::is_same_v<F, std::optional<bool>>)
    value.word = !field ? "auto" : *field ? "on" : "off";
  else if constexpr (std::is_arithmetic_v<F>)
    value.numbers = {static_cast<double>(field)};
  else if constexpr (std::is_array_v<F>)
    value.numbers.assign(std::begin(field), std::end(field));
  else if constexpr (std::is_same_v<F, Length>)
    GetLength(field, value);
  else if constexpr (std::is_same_v<F, CountOrChoice>)
  {
    if (field.word.empty())
      value.numbers = {static_cast<double>(field.count)};
    value.word = field.word;
  }
  else if constexpr (std::is_same_v<F, Ratio>)
  {
    if (field.word.empty())
      value.numbers = {field.width, field.height};
    value.word = field.word;
  }
  else if constexpr (std::is_same_v<F, std::string>)
    value.word = field;
  else
    value.words = field;
}

template <auto Member>
void Set(OwnerOf<Member>& owner, const SettingValue& value)
{
  using F = FieldOf<Member>;
  F& field = owner.*Member;
  if constexpr (std::is_same_v<F, std::optional<bool>>)
  {
    if (value.word == "auto")
      field.reset();
    else
      field = value.word == "on";
  }
  else if constexpr (std::is_same_v<F, bool>)
    field = value.numbers.at(0) != 0.0;
  else if constexpr (std::is_arithmetic_v<F>)
    field = static_cast<F>(value.numbers.at(0));
  else if constexpr (std::is_array_v<F>)
  {
    for (std::size_t i = 0; i < std::extent_v<F>; ++i)
      field[i] = value.numbers.at(i);
  }
  else if constexpr (std::is_same_v<F, Length>)
    SetLength(field, value);
  else if constexpr (std::is_same_v<F, CountOrChoice>)
  {
    field.word = value.numbers.empty() ? value.word : std::string();
    field.count = value.numbers.empty() ? 0 : static_cast<int>(value.numbers[0]);
  }
  else if constexpr (std::is_same_v<F, Ratio>)
  {
    field.word = value.numbers.empty() ? value.word : std::string();
    if (!value.numbers.empty())
      field.width = value.numbers.at(0), field.height = value.numbers.at(1);
  }
  else if constexpr (std::is_same_v<F, std::string>)
    field = value.word;
  else
    field = value.words;
}

// An enumeration named by NameOf and FromName (the FitModeName/FitModeFromName pair); an optional
// one is "auto" when unset.
template <auto Member, auto NameOf, auto FromName>
void GetChoice(const OwnerOf<Member>& owner, SettingValue& value)
{
  value = SettingValue();
  const auto& field = owner.*Member;
  // A value outside the enumeration (a host's raw type) shows as its number.
  const auto name = [](auto choice) {
    const char* text = NameOf(choice);
    return text != nullptr ? std::string(text) : std::to_string(static_cast<int>(choice));
  };
  if constexpr (!IsOptional<FieldOf<Member>>::value)
    value.word = name(field);
  else
    value.word = field ? name(*field) : "auto";
}

template <auto Member, auto NameOf, auto FromName>
void SetChoice(OwnerOf<Member>& owner, const SettingValue& value)
{
  auto& field = owner.*Member;
  if constexpr (!IsOptional<FieldOf<Member>>::value)
    FromName(value.word.c_str(), field);
  else if (value.word == "auto")
    field.reset();
  else
  {
    typename FieldOf<Member>::value_type choice{};
    FromName(value.word.c_str(), choice);
    field = choice;
  }
}
}  // namespace settings_fields

// The row of `rows` that FieldRow<Member> built (the one that reads the field `Member`), or null:
// what names a field where it is written out, as the parameters' description does.
template <auto Member>
const SettingRow<settings_fields::OwnerOf<Member>>*
RowOfField(const std::vector<SettingRow<settings_fields::OwnerOf<Member>>>& rows)
{
  for (const auto& row : rows)
    if (row.get == &settings_fields::Get<Member>)
      return &row;
  return nullptr;
}

// A row whose kind follows from the field's type (double, int, bool, std::optional<bool>, the
// arrays, Length, CountOrChoice, Ratio, std::string, std::vector<std::string>); a std::string with
// `choices` is a Choice.
template <auto Member>
SettingRow<settings_fields::OwnerOf<Member>>
FieldRow(const char* name, const char* valueName, const char* help,
         double low = -std::numeric_limits<double>::infinity(), double high = std::numeric_limits<double>::infinity(),
         std::vector<std::string> choices = {}, const char* frontEndDefaults = "", const char* defaultNote = "")
{
  using namespace settings_fields;
  // Text with words to choose from is a Choice.
  const SettingKind kind = KindOf<FieldOf<Member>>() == SettingKind::Text && !choices.empty()
                             ? SettingKind::Choice
                             : KindOf<FieldOf<Member>>();
  if (kind == SettingKind::Switch && choices.empty())
    choices = {"auto", "on", "off"};
  if constexpr (std::is_integral_v<FieldOf<Member>> && !std::is_same_v<FieldOf<Member>, bool>)
  {
    // A whole number never leaves its field's range.
    low = std::max(low, static_cast<double>(std::numeric_limits<FieldOf<Member>>::lowest()));
    high = std::min(high, static_cast<double>(std::numeric_limits<FieldOf<Member>>::max()));
  }
  return {{name, kind, std::move(choices), low, high, valueName, help, frontEndDefaults, defaultNote, "", "", false},
          &Get<Member>,
          &Set<Member>};
}

// A Choice row over an enumeration named by NameOf/FromName: the words are NameOf(0), NameOf(1),
// ... up to the first null; an optional field adds "auto" in front (unset).
template <auto Member, auto NameOf, auto FromName>
SettingRow<settings_fields::OwnerOf<Member>> ChoiceRow(const char* name, const char* valueName, const char* help,
                                                       const char* frontEndDefaults = "", const char* defaultNote = "")
{
  using namespace settings_fields;
  using F = FieldOf<Member>;
  std::vector<std::string> choices;
  using E = typename ChoiceEnum<F>::Type;
  if constexpr (IsOptional<F>::value)
    choices.push_back("auto");
  for (int i = 0; NameOf(static_cast<E>(i)) != nullptr; ++i)
    choices.push_back(NameOf(static_cast<E>(i)));
  return {{name, SettingKind::Choice, std::move(choices), 0.0, 0.0, valueName, help, frontEndDefaults, defaultNote, "",
           "", false},
          &GetChoice<Member, NameOf, FromName>,
          &SetChoice<Member, NameOf, FromName>};
}
}  // namespace xelrma
