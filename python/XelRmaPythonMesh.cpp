// The mesh calls of the xelrma module: NumPy arrays and keywords in, the mesh library's MapMeshes
// in between (world space, side choice, seam fix, fit), split vertices and their index map out.
// The settings are one MeshMapSettings value checked by its own Validate(), as the tool's are.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "XelRmaMesh.h"
#include "XelRmaMeshSettings.h"
#include "XelRmaPythonArgs.h"
#include "XelRmaSettingsTable.h"
#include "XelRmaWorldPlacement.h"

namespace xelrma_python
{
namespace
{
// Takes a real bool as it is. Everything else goes through ToInt and must come out as 0 or 1, so 2
// is a ValueError that names the keyword instead of counting as true.
bool ToBool(const py::handle& value, const char* name)
{
  if (py::isinstance<py::bool_>(value))
    return value.cast<bool>();
  const int number = ToInt(value, name);
  if (number != 0 && number != 1)
    throw py::value_error(std::string(name) + ": " + std::to_string(number) + " is not a flag (True, False, 1 or 0)");
  return number != 0;
}

// Asks for a str before the cast because pybind11 would also turn bytes into a std::string, and
// because its own cast error would not name the keyword. The TypeError gives the type that arrived
// instead.
std::string ToName(const py::handle& value, const char* name)
{
  if (!py::isinstance<py::str>(value))
    throw py::type_error(std::string(name) + ": expected a name, got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  return value.cast<std::string>();
}

// A Python value as a value of `row`'s kind; `keyword` names it in the errors. None means the
// unset choice ("auto") for the settings that have one.
xelrma::SettingValue FromPython(const xelrma::SettingSpec& row, const py::handle& value, const char* keyword)
{
  using xelrma::SettingKind;
  // Each kind fills just one member of `out`: numbers, word or words. CheckSettingValue and
  // row->set receive the value in that form, so a new kind needs a branch here and one in
  // ToPython.
  xelrma::SettingValue out;
  // Strings for the kinds that also take numbers go through the settings table's own parser. Its
  // error is thrown again under the Python keyword, so the caller reads the name that was typed.
  const auto text = [&](const py::handle& word) {
    try
    {
      return xelrma::ParseSettingText(row, ToName(word, keyword));
    }
    catch (const xelrma::MeshSettingsError& error)
    {
      ThrowSettingError(error, keyword);
    }
  };
  switch (row.kind)
  {
  case SettingKind::Number:
    out.numbers = {ToDouble(value, keyword)};
    break;
  case SettingKind::Integer:
    // The settings value holds doubles only. A 32-bit int fits a double exactly, so nothing is
    // lost on the way.
    out.numbers = {static_cast<double>(ToInt(value, keyword))};
    break;
  case SettingKind::Flag:
    out.numbers = {ToBool(value, keyword) ? 1.0 : 0.0};
    break;
  case SettingKind::Switch:
    // Three states share one word: None gives "auto", True or 1 gives "on", False or 0 gives
    // "off", and a string is left to the table's parser. ToPython turns the three words back into
    // None, True and False.
    if (value.is_none())
      out.word = "auto";
    else if (py::isinstance<py::str>(value))
      return text(value);
    else
      out.word = ToBool(value, keyword) ? "on" : "off";
    break;
  case SettingKind::Choice:
    // No comparison with row.choices is made here. The word is only brought to the table's
    // spelling, and the caller hands it to CheckSettingValue next.
    if (value.is_none())
      out.word = "auto";
    else
    {
      out.word = ToName(value, keyword);
      // Type names take "_" for "-" as keywords do ("signed_planar").
      for (char& c : out.word)
        if (c == '_')
          c = '-';
    }
    break;
  case SettingKind::Triple:
  case SettingKind::Matrix:
  {
    if (row.kind == SettingKind::Matrix)
    {
      // None does not get this far for a matrix: SettingsFromKeywords skips it and so keeps the
      // default.
      const Placement placement = AsPlacement(value, keyword);
      out.numbers.assign(placement.begin(), placement.end());
      break;
    }
    const DoubleArray v = AsDoubles(value, keyword);
    // The number of dimensions is tested first because shape(0) of a 0-D array throws an index
    // error in pybind11. A plain 5 given for a triple thus ends in the ValueError below, with the
    // keyword in it.
    if (v.ndim() != 1 || v.shape(0) != 3)
      throw py::value_error(std::string(keyword) + ": expected 3 numbers, got shape " + ShapeText(v));
    out.numbers.assign(v.data(), v.data() + 3);
    break;
  }
  case SettingKind::Length:
  case SettingKind::CountOrChoice:
    // The two kinds share a branch since both take a word or a bare number. They differ in the
    // number alone: a Length is read as a float, a CountOrChoice as a whole number.
    if (py::isinstance<py::str>(value))
      return text(value);
    out.numbers = {row.kind == SettingKind::Length ? ToDouble(value, keyword)
                                                   : static_cast<double>(ToInt(value, keyword))};
    break;
  case SettingKind::Ratio:
    // A string is a name for the table's parser; anything else must be a pair. (16, 9) is stored
    // as the numbers 16 and 9, not as their quotient.
    if (py::isinstance<py::str>(value))
      return text(value);
    {
      const DoubleArray v = AsDoubles(value, keyword);
      if (v.ndim() != 1 || v.shape(0) != 2)
        throw py::value_error(std::string(keyword) + ": expected a name or (width, height), got shape " + ShapeText(v));
      out.numbers.assign(v.data(), v.data() + 2);
    }
    break;
  case SettingKind::Text:
    out.word = ToName(value, keyword);
    break;
  case SettingKind::TextList:
    for (const py::handle item : value)
      out.words.push_back(ToName(item, keyword));
    break;
  }
  return out;
}

// A row's value as the Python value its keyword takes: numbers as floats or ints, flags as bools,
// unset choices as None, triples as tuples, the identity matrix as None.
py::object ToPython(const xelrma::SettingSpec& row, const xelrma::SettingValue& value)
{
  using xelrma::SettingKind;
  // Serves the defaults that SettingRows lists. A Matrix row gives None without a look at its
  // numbers, so this is not a way to hand out the matrix of a mapping; ParameterKeywords does
  // that.
  switch (row.kind)
  {
  case SettingKind::Number:
    return py::float_(value.numbers.at(0));
  case SettingKind::Integer:
    return py::int_(static_cast<long long>(value.numbers.at(0)));
  case SettingKind::Flag:
    return py::bool_(value.numbers.at(0) != 0.0);
  case SettingKind::Switch:
    return value.word == "auto" ? py::object(py::none()) : py::object(py::bool_(value.word == "on"));
  case SettingKind::Choice:
    return value.word == "auto" ? py::object(py::none()) : py::object(py::str(value.word));
  case SettingKind::Triple:
    return py::make_tuple(value.numbers.at(0), value.numbers.at(1), value.numbers.at(2));
  case SettingKind::Matrix:
    return py::none();
  case SettingKind::TextList:
    return py::cast(value.words);
  // Length, CountOrChoice, Ratio and Text end here and are given as the table's text. FromPython
  // accepts a string for each of the four, so a default read from the table can be passed back as
  // a keyword.
  default:
    return py::str(xelrma::FormatSettingValue(row, value));
  }
}
}  // namespace

// The keywords of map_split as one settings value, each read through its row of the settings
// table; unknown keywords are a TypeError. Only the conversions and the rows' own checks happen
// here: whether the values can be used together is Validate's question.
xelrma::MeshMapSettings SettingsFromKeywords(const py::dict& keywords)
{
  // Starts from the library's defaults, so a keyword that is not given leaves its setting at the
  // default.
  xelrma::MeshMapSettings s;
  // This flag is read on its own and skipped in the loop below, so it never goes through
  // FindSetting.
  if (keywords.contains("allow_raw_type"))
    s.allowRawType = ToBool(keywords["allow_raw_type"], "allow_raw_type");
  for (const auto item : keywords)
  {
    // Keys pass through str(), so a key that is not a string is looked up by its text and fails as
    // an unknown keyword. `k` points into this string and is valid for this round of the loop
    // only.
    const std::string key = py::str(item.first).cast<std::string>();
    const py::handle value = item.second;
    const char* k = key.c_str();
    if (key == "allow_raw_type")
      continue;
    std::string name = key;
    for (char& c : name)
      if (c == '_')
        c = '-';
    const xelrma::SettingRow<xelrma::MeshMapSettings>* row = xelrma::FindSetting(xelrma::MeshSettingRows(), name);
    // After the replacement above, "fix-seams" would find the same row as "fix_seams". The hyphen
    // test refuses it, which leaves one spelling per setting and keeps a dict from giving the same
    // setting twice.
    if (row == nullptr || key.find('-') != std::string::npos)
    {
      std::vector<std::string> keywordNames;
      for (const auto& each : xelrma::MeshSettingRows())
        keywordNames.push_back(PythonName(each.name));
      // The search runs over the keyword spellings, with underscores, so that the suggestion can
      // be typed as it stands.
      const std::vector<std::string> near = xelrma::NearestWords(key, keywordNames);
      throw py::type_error("unexpected keyword '" + key + "'" +
                           (near.empty() ? std::string() : "; did you mean " + near.front() + "?"));
    }
    // A type number is the library's own (a raw type with allow_raw_type): Validate decides.
    if (key == "type" && !py::isinstance<py::str>(value))
    {
      // FromPython wants a string for a Choice, so a number is stored directly, without
      // CheckSettingValue and row->set.
      s.type = ToType(value);
      continue;
    }
    // No matrix is the identity.
    if (row->kind == xelrma::SettingKind::Matrix && value.is_none())
      continue;
    const xelrma::SettingValue setting = FromPython(*row, value, k);
    try
    {
      // The check comes before row->set, while the keyword is still at hand for the message.
      // Validate below reports without a keyword, because by then the error may concern several
      // settings.
      xelrma::CheckSettingValue(*row, setting);
    }
    catch (const xelrma::MeshSettingsError& error)
    {
      ThrowSettingError(error, k);
    }
    row->set(s, setting);
  }
  try
  {
    // Runs once, after the last keyword. A rule between two settings can be judged only when both
    // are in place, and this way the order of the keywords in the dict does not matter.
    s.Validate();
  }
  catch (const xelrma::MeshSettingsError& error)
  {
    ThrowSettingError(error);
  }
  return s;
}

// Describes every row of the settings table as a dict, for Python code that needs names, limits
// and help texts. Defaults are read through row.get from a fresh MeshMapSettings, so they follow
// the library and are not a second list to keep in step.
py::list SettingRows()
{
  py::list rows;
  for (const auto& row : xelrma::MeshSettingRows())
  {
    py::dict d;
    xelrma::SettingValue initial;
    row.get(xelrma::MeshMapSettings(), initial);
    d["name"] = row.name;
    d["keyword"] = PythonName(row.name);
    d["kind"] = xelrma::SettingKindName(row.kind);
    d["choices"] = py::tuple(py::cast(row.choices));
    d["low"] = row.low;
    d["high"] = row.high;
    d["default"] = ToPython(row, initial);
    d["default_text"] = xelrma::DefaultSettingText(row);
    py::dict frontEnds;
    // An empty entry means that the front end has no default of its own. Its key is then left out
    // of the dict, and a reader falls back on "default".
    for (const char* frontEnd : {"addon", "page"})
    {
      const std::string entry = xelrma::FrontEndDefaultEntry(row, frontEnd);
      if (!entry.empty())
        frontEnds[frontEnd] = ToPython(row, xelrma::ParseSettingText(row, entry));
    }
    d["front_end_defaults"] = frontEnds;
    d["default_note"] = row.defaultNote;
    d["value_name"] = row.valueName;
    d["help"] = row.help;
    py::list notOffered;
    for (const char* frontEnd : {"addon", "page"})
      if (!row.OfferedBy(frontEnd))
        notOffered.append(frontEnd);
    d["not_offered_by"] = py::tuple(notOffered);
    d["section"] = row.section;
    d["placement"] = row.placement;
    rows.append(d);
  }
  return rows;
}

namespace
{
// Vertex numbers of any integer dtype as uint32, each checked against the vertex count.
std::vector<std::uint32_t> AsVertexNumbers(const py::handle& object, py::ssize_t columns, std::size_t vertexCount,
                                           const char* name)
{
  // On failure ensure() clears the Python error and returns an empty handle, so the test below has
  // to raise an error of its own.
  py::array numbers = py::array::ensure(object);
  if (!numbers)
    throw py::value_error(std::string(name) + ": not an array of vertex numbers");
  if (numbers.size() == 0 && numbers.ndim() == 1)
    return {};  // [] names nothing, whatever dtype NumPy gave it
  // `columns` selects the shape: 3 asks for (m, 3) triangles, 0 for the flat index list that goes
  // with polygon offsets.
  if (columns > 0 && (numbers.ndim() != 2 || numbers.shape(1) != columns))
    throw py::value_error(std::string(name) + ": expected shape (m, " + std::to_string(columns) + "), got " +
                          ShapeText(numbers));
  if (columns == 0 && numbers.ndim() != 1)
    throw py::value_error(std::string(name) + ": expected a 1-D array, got shape " + ShapeText(numbers));
  // The dtype is tested before the conversions below, since forcecast would cut 1.7 down to 1
  // without a word. A boolean array is refused here too.
  const char kind = numbers.dtype().kind();
  if (kind != 'i' && kind != 'u')
    throw py::value_error(std::string(name) + ": vertex numbers must be integers, got dtype " +
                          py::str(numbers.dtype()).cast<std::string>());
  std::vector<std::uint32_t> out(static_cast<std::size_t>(numbers.size()));
  // Positions in the message count the array row by row: with three columns, position 7 is row 2,
  // column 1, both from zero.
  const auto outside = [&](std::size_t k, const std::string& number) {
    return py::value_error(std::string(name) + ": vertex number " + number + " at flat position " + std::to_string(k) +
                           " is outside the " + std::to_string(vertexCount) + " vertices");
  };
  // Unsigned numbers are read as 64-bit unsigned. Read as signed, a number of 2^63 or more would
  // turn negative and the message would show a value the caller never gave.
  if (kind == 'u')
  {
    const auto values = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    for (std::size_t k = 0; k < out.size(); ++k)
    {
      if (values.data()[k] >= vertexCount)
        throw outside(k, std::to_string(values.data()[k]));
      out[k] = static_cast<std::uint32_t>(values.data()[k]);
    }
  }
  else
  {
    const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    for (std::size_t k = 0; k < out.size(); ++k)
    {
      const std::int64_t v = values.data()[k];
      if (v < 0 || static_cast<std::uint64_t>(v) >= vertexCount)
        throw outside(k, std::to_string(v));
      out[k] = static_cast<std::uint32_t>(v);
    }
  }
  return out;
}

// Polygon offsets: polygonCount + 1 non-negative integers (their order is FanTriangulate's check).
std::vector<std::uint32_t> AsOffsets(const py::handle& object, const char* name)
{
  py::array numbers = py::array::ensure(object);
  if (!numbers || numbers.ndim() != 1)
    throw py::value_error(std::string(name) + ": expected a 1-D array of offsets");
  const char kind = numbers.dtype().kind();
  // There is no exception for an empty list as in AsVertexNumbers. NumPy makes [] a float64 array,
  // which is refused here; even a mesh without polygons needs its one offset.
  if (kind != 'i' && kind != 'u')
    throw py::value_error(std::string(name) + ": offsets must be integers, got dtype " +
                          py::str(numbers.dtype()).cast<std::string>());
  const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(values.size()));
  for (std::size_t k = 0; k < out.size(); ++k)
  {
    const std::int64_t v = values.data()[k];
    // The bound keeps the cast below from wrapping: 4294967295 passes, while 4294967296 would
    // become 0 and is refused.
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      throw py::value_error(std::string(name) + ": offset " + std::to_string(v) + " at position " + std::to_string(k) +
                            " is outside 0 to 2^32 - 1");
    out[k] = static_cast<std::uint32_t>(v);
  }
  return out;
}

// Writes a row-major matrix into `world`, which must have room for 16 numbers. A 3x4 matrix sets
// the first 12 only, so the caller must have put 0 0 0 1 in the last row before the call. Whether
// the values are finite is not looked at here.
void AsWorld(const py::handle& object, double* world)
{
  const DoubleArray m = AsDoubles(object, "world");
  if (m.ndim() != 2 || (m.shape(0) != 3 && m.shape(0) != 4) || m.shape(1) != 4)
    throw py::value_error("world: expected a 4x4 (or 3x4) matrix, got shape " + ShapeText(m));
  for (py::ssize_t r = 0; r < m.shape(0); ++r)
    for (py::ssize_t c = 0; c < 4; ++c)
      world[4 * r + c] = m.at(r, c);
}

// Copies a flat vector into a new array and converts each element, for example uint32 vertex
// numbers to int32. One column gives a 1-D array; 12 values with 3 columns give shape (4, 3). The
// size must be a multiple of `columns`, because the copy writes every value while the row count is
// rounded down.
template <typename Value, typename Source>
py::array_t<Value> Rows(const std::vector<Source>& values, py::ssize_t columns)
{
  const py::ssize_t rows = static_cast<py::ssize_t>(values.size()) / columns;
  py::array_t<Value> out = columns == 1 ? py::array_t<Value>({rows}) : py::array_t<Value>({rows, columns});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

}  // namespace

// A mesh library's input error as a ValueError that starts with the argument it concerns: the
// keyword of the array the library names (the vertices when it names none: the counts and ranges of
// what the vertices give).
void ThrowArrayError(const xelrma::MeshInputError& error)
{
  const char* argument = "vertices";
  switch (error.Array())
  {
  case xelrma::MeshArray::Normals:
    argument = "normals";
    break;
  case xelrma::MeshArray::UVs:
    argument = "uvs";
    break;
  case xelrma::MeshArray::World:
    argument = "world";
    break;
  case xelrma::MeshArray::Triangles:
    argument = "faces";
    break;
  case xelrma::MeshArray::Offsets:
    argument = "offsets";
    break;
  case xelrma::MeshArray::Positions:
  case xelrma::MeshArray::None:
    break;
  }
  throw py::value_error(std::string(argument) + ": " + error.Problem());
}

// Lists the settings that were given but change nothing. MapSplit and MapSceneMeshes both put
// these lines into their "warnings".
std::vector<std::string> KeywordWarnings(const xelrma::MeshMapSettings& settings)
{
  // Each setting in the keywords' words: "fix_seams=False plays no part with per_face: ...".
  std::vector<std::string> lines;
  for (const xelrma::IneffectiveSetting& note : settings.IneffectiveSettings())
  {
    const xelrma::SettingRow<xelrma::MeshMapSettings>* row = xelrma::FindSetting(xelrma::MeshSettingRows(),
                                                                                 note.setting);
    // Only a switch turned off gets "=False". For the other settings the name alone is enough to
    // say which keyword has no effect.
    const bool off = row != nullptr && row->kind == xelrma::SettingKind::Switch && note.value == "off";
    lines.push_back(PythonName(note.setting) + (off ? "=False" : "") + " plays no part with " +
                    (note.cause == "type" ? "the " + note.causeValue + " type" : PythonName(note.cause)) + ": " +
                    note.reason);
  }
  return lines;
}

// Gives the parameters under keyword names. The values come from the mapping's result and not from
// the settings asked for, so they include what the library worked out. Flags are given as 1 or 0,
// except allow_raw_type, which stays a bool.
py::dict ParameterKeywords(const xelrma::MeshMapParameters& used, bool allowRawType)
{
  py::dict parameters;
  parameters["type"] = TypeValue(used.type);
  Placement placement;
  std::copy(used.placement, used.placement + 12, placement.begin());
  parameters["matrix"] = PlacementArray(placement);
  parameters["flip_s"] = used.flipS ? 1 : 0;
  parameters["flip_t"] = used.flipT ? 1 : 0;
  parameters["scale_s"] = used.scaleS;
  parameters["scale_t"] = used.scaleT;
  parameters["translate_s"] = used.translationS;
  parameters["translate_t"] = used.translationT;
  parameters["rotation_radians"] = used.rotation;
  parameters["size"] = used.size;
  parameters["adaptive_coeff"] = used.adaptiveCoeff;
  parameters["use_normal"] = used.useNormal ? 1 : 0;
  parameters["allow_raw_type"] = allowRawType;
  return parameters;
}

namespace
{
// map_split's work: returns a dict of the result's arrays and the parameters the operator used.
py::dict MapSplit(const py::handle& verticesArg, const py::handle& faces, const py::handle& offsetsArg,
                  const py::handle& normalsArg, const py::handle& uvsArg, const py::handle& worldArg,
                  const py::dict& keywords)
{
  // Keywords are read before any array is converted, so a mistyped keyword is reported without
  // that work.
  const xelrma::MeshMapSettings settings = SettingsFromKeywords(keywords);

  // The mesh library checks finiteness for the vertices it uses, so that an unused vertex may hold
  // anything, as in a file.
  const FloatRows vertices = AsFloatRows(verticesArg, 3, "vertices", false);
  const std::size_t n = static_cast<std::size_t>(vertices.shape(0));
  // Declared outside the branches below because `input` keeps bare pointers into these arrays.
  // They have to live until MapMeshes has returned.
  FloatRows normals, uvs;
  xelrma::MeshInput input;
  input.name = "input";
  input.positions = vertices.data();
  input.vertexCount = n;
  if (!normalsArg.is_none())
  {
    normals = AsFloatRows(normalsArg, 3, "normals", false);
    // The library gets a pointer and the vertex count, not the length of this array. With fewer
    // rows than vertices it would read past the end.
    if (static_cast<std::size_t>(normals.shape(0)) != n)
      throw py::value_error("normals: expected one normal per vertex (" + std::to_string(n) + "), got " +
                            std::to_string(normals.shape(0)));
    input.normals = normals.data();
  }
  if (!uvsArg.is_none())
  {
    uvs = AsFloatRows(uvsArg, 2, "uvs", false);
    if (static_cast<std::size_t>(uvs.shape(0)) != n)
      throw py::value_error("uvs: expected one (u, v) pair per vertex (" + std::to_string(n) + "), got " +
                            std::to_string(uvs.shape(0)));
    input.uvs = uvs.data();
  }
  if (!worldArg.is_none())
    AsWorld(worldArg, input.world);
  // As Operator.map: the uv type maps the pairs it is given, and without them there is nothing to map.
  if (uvsArg.is_none() && n > 0 && settings.type == ExplicitUVMapping && !settings.perFace)
    throw py::value_error(kUVsNeeded);

  std::vector<std::uint32_t> triangles, faceSource;
  if (offsetsArg.is_none())
  {
    // Without offsets every row of `faces` is one triangle, so triangle k comes from face k. With
    // offsets FanTriangulate fills faceSource, and "source_face" then refers to polygons.
    triangles = AsVertexNumbers(faces, 3, n, "faces");
    faceSource.resize(triangles.size() / 3);
    for (std::size_t k = 0; k < faceSource.size(); ++k)
      faceSource[k] = static_cast<std::uint32_t>(k);
  }
  else
  {
    const std::vector<std::uint32_t> indices = AsVertexNumbers(faces, 0, n, "faces");
    const std::vector<std::uint32_t> offsets = AsOffsets(offsetsArg, "offsets");
    try
    {
      triangles = xelrma::FanTriangulate(offsets, indices, "offsets", &faceSource);
    }
    catch (const xelrma::MeshInputError& error)
    {
      ThrowArrayError(error);
    }
  }
  // Points into the vector, which must not change size from here until the mapping is done.
  input.triangles = triangles.data();
  input.triangleCount = triangles.size() / 3;

  xelrma::MeshMapResult result;
  {
    // Lets other Python threads run during the mapping. Both handlers below lie inside this scope,
    // so each must take the GIL back before it raises a Python error.
    py::gil_scoped_release released;
    try
    {
      result = xelrma::MapMeshes({input}, settings);
    }
    catch (const xelrma::MeshSettingsError& error)
    {
      py::gil_scoped_acquire acquired;
      ThrowSettingError(error);
    }
    catch (const xelrma::MeshInputError& error)
    {
      py::gil_scoped_acquire acquired;
      ThrowArrayError(error);
    }
  }

  const xelrma::MappedMesh& mesh = result.meshes.front();
  const std::size_t m = mesh.VertexCount();
  // Positions are copied from the caller's own vertices and not from the mapped mesh, so they stay
  // bit for bit in the input's space although the mapping works in world space. With sourceVertex
  // 0, 1, 2, 1 the fourth row repeats vertex 1.
  py::array_t<float> positions({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(3)});
  float* p = positions.mutable_data();
  for (std::size_t k = 0; k < m; ++k)
    std::memcpy(p + 3 * k, vertices.data() + 3 * static_cast<std::size_t>(mesh.sourceVertex[k]), 3 * sizeof(float));
  // Relies on MapMeshes keeping the triangles in their order and adding none: output triangle k is
  // read as input triangle k. Only vertices may be added.
  std::vector<std::uint32_t> meshFaceSource(mesh.TriangleCount());
  for (std::size_t k = 0; k < meshFaceSource.size(); ++k)
    meshFaceSource[k] = faceSource[k];

  const xelrma::MeshMapParameters& used = result.parameters;
  const py::dict parameters = ParameterKeywords(used, settings.allowRawType);

  py::dict out;
  out["vertices"] = positions;
  out["faces"] = Rows<std::int32_t>(mesh.triangles, 3);
  out["st"] = Rows<float>(mesh.textureCoords, 2);
  out["source"] = Rows<std::int32_t>(mesh.sourceVertex, 1);
  out["normals"] = Rows<float>(mesh.normals, 3);
  out["source_face"] = Rows<std::int32_t>(meshFaceSource, 1);
  out["parameters"] = parameters;
  out["per_face"] = used.perFace;
  out["description"] = used.Describe();
  out["vertices_added_by_split"] = result.verticesAddedBySplit;
  out["vertices_added_by_seam_fix"] = result.verticesAddedBySeamFix;
  out["warnings"] = KeywordWarnings(settings);
  return out;
}

}  // namespace

namespace
{
// The placement of a mesh's world matrix, as map_split places the mesh with it (`what` is done with
// it: a singular matrix places positions but not normals).
xelrma::WorldPlacement PlacementOfWorld(const py::handle& worldArg, bool normals)
{
  // The identity supplies the last row when AsWorld is given a 3x4 matrix.
  double world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  AsWorld(worldArg, world);
  // Comes before the affine test because a NaN compares unequal to everything: in the last row it
  // would otherwise be reported as a matrix that is not affine.
  for (double value : world)
    if (!std::isfinite(value))
      throw py::value_error("world: the matrix is not finite");
  if (!(world[12] == 0 && world[13] == 0 && world[14] == 0 && world[15] == 1))
    throw py::value_error("world: the matrix is not affine (its last row must be 0 0 0 1)");
  const xelrma::WorldPlacement placement(world);
  if (normals && placement.Singular())
    throw py::value_error("world: the matrix is singular (a scale of 0): normals cannot follow it");
  return placement;
}

// Returns a new float32 array with a row for each input row and leaves the input alone. A singular
// matrix is accepted, since flattened positions are still positions.
py::array_t<float> WorldPositions(const py::handle& positionsArg, const py::handle& worldArg)
{
  const FloatRows positions = AsFloatRows(positionsArg, 3, "positions", false);
  const xelrma::WorldPlacement placement = PlacementOfWorld(worldArg, false);
  const py::ssize_t n = positions.shape(0);
  py::array_t<float> out({n, py::ssize_t(3)});
  placement.Positions(positions.data(), static_cast<std::size_t>(n), out.mutable_data());
  return out;
}

// The counterpart of WorldPositions for directions. It passes true to PlacementOfWorld, so a
// matrix with a scale of 0 ends in a ValueError before any normal is computed.
py::array_t<float> WorldNormals(const py::handle& normalsArg, const py::handle& worldArg)
{
  const FloatRows normals = AsFloatRows(normalsArg, 3, "normals", false);
  const xelrma::WorldPlacement placement = PlacementOfWorld(worldArg, true);
  const py::ssize_t n = normals.shape(0);
  py::array_t<float> out({n, py::ssize_t(3)});
  placement.Normals(normals.data(), static_cast<std::size_t>(n), out.mutable_data());
  return out;
}
}  // namespace

// Registers the mesh calls on the module. Their docstrings name the public Python functions that
// are meant to be used in their place.
void DefineMeshCalls(py::module_& module)
{
  module.def("world_positions", &WorldPositions, py::arg("positions"), py::arg("world"),
             "world_positions's work; use xelrma.world_positions.");
  module.def("world_normals", &WorldNormals, py::arg("normals"), py::arg("world"),
             "world_normals's work; use xelrma.world_normals.");
  module.def("_map_split", &MapSplit, py::arg("vertices"), py::arg("faces"), py::arg("offsets"), py::arg("normals"),
             py::arg("uvs"), py::arg("world"), py::arg("settings"), "map_split's work; use xelrma.map_split.");
  module.def("_settings", &SettingRows, "The mapping settings' table: one dict per setting.");
  // The settings are built and dropped: the call returns None, and its only result is the
  // exception for a bad keyword.
  module.def(
    "_check_settings", [](const py::dict& keywords) { SettingsFromKeywords(keywords); }, py::arg("settings"),
    "Checks keywords against the settings table and the library, as map_split does.");
  module.def(
    "_effective_settings",
    [](const py::dict& keywords) {
      // Goes through the same reader as _map_split, so it raises the same errors for the same
      // keywords.
      const xelrma::MeshMapSettings settings = SettingsFromKeywords(keywords);
      py::dict effective;
      effective["sides"] = xelrma::SideChoiceName(settings.EffectiveSides());
      effective["fix_seams"] = settings.EffectiveFixSeams();
      effective["fit"] = xelrma::FitModeName(settings.EffectiveFit());
      return effective;
    },
    py::arg("settings"), "The side choice, seam fix and fit that the keywords give, the unset ones resolved.");
}
}  // namespace xelrma_python
