// The xelrma Python module: the mapping operator over NumPy arrays.
//
// Every array is checked against the operator's caller limits (array lengths, the normals a type
// reads, index entries inside the vertex array) before the operator is called, so the library never
// reads or writes outside the buffers it is given; a violation is a ValueError naming the argument.
// Computations run with the GIL released. A readers-writer lock per operator lets any number of
// computations run at once while a parameter change waits for them: a change may rebuild the sector
// table that a running adaptive computation reads.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"

namespace py = pybind11;

namespace
{
using xelrma::kMappingTypeNames;
constexpr int kNamedTypes = xelrma::kMappingTypeCount;

// The mesh path names a vertex by the int position 3 * its number (up to 3 * number + 2): this is
// the largest vertex count whose positions all fit an int.
constexpr long long kMaxMeshVertices = (static_cast<long long>(INT_MAX) - 2) / 3 + 1;

std::string TypeList()
{
  std::string list;
  for (const char* name : kMappingTypeNames)
    list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

std::string ShapeText(const py::array& array)
{
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d)
    text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// ---- the operator and its lock

// The library's operator, counting its change notifications so that a host can tell an effective
// change from a refused or repeated one.
class CountingMappingOperator final : public XelRmaMappingOperator
{
public:
  explicit CountingMappingOperator(XelMappingType type) : XelRmaMappingOperator(type) {}
  explicit CountingMappingOperator(const XelRmaMappingOperator& source) : XelRmaMappingOperator(source) {}

  unsigned long long Changes() const { return _Changes.load(); }

protected:
  ~CountingMappingOperator() override = default;
  void SendMaterialNotification(XelMaterialNotificationType type) override
  {
    _Changes.fetch_add(1);
    XelRmaMappingOperator::SendMaterialNotification(type);
  }

private:
  std::atomic<unsigned long long> _Changes{0};
};

class Operator
{
public:
  explicit Operator(XelMappingType type) : _Mapping(new CountingMappingOperator(type)) {}
  // A copy of `source` as the library copies operators (its own sector table included).
  explicit Operator(const Operator& source, int)
  {
    std::shared_lock<std::shared_mutex> reading(source._Lock);
    _Mapping = new CountingMappingOperator(static_cast<const XelRmaMappingOperator&>(*source._Mapping));
  }
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;
  ~Operator() { _Mapping->Release(); }

  unsigned long long Changes() const { return _Mapping->Changes(); }

  // Runs `read(mapping)` under the shared lock, with the GIL released.
  template <typename Read>
  auto Reading(Read read) const
  {
    py::gil_scoped_release released;
    std::shared_lock<std::shared_mutex> reading(_Lock);
    return read(static_cast<const XelRmaMappingOperator&>(*_Mapping));
  }
  // Runs `change(mapping)` under the exclusive lock, with the GIL released (a change of the
  // coefficient or of the matrix may rebuild a large sector table).
  template <typename Change>
  void Changing(Change change)
  {
    py::gil_scoped_release released;
    std::unique_lock<std::shared_mutex> writing(_Lock);
    change(*_Mapping);
  }
  // A getter: cheap, so the GIL is kept; the shared lock keeps a concurrent change out.
  template <typename Getter>
  auto Get(Getter get) const
  {
    std::shared_lock<std::shared_mutex> reading(_Lock);
    return get(*_Mapping);
  }

private:
  CountingMappingOperator* _Mapping = nullptr;
  mutable std::shared_mutex _Lock;
};

// ---- conversions of arguments

// A Python number as the float the operator stores: rounded to nearest. A finite value beyond the
// float range has no float to round to and is refused; NaN and the infinities pass.
float ToFloat(double value, const char* name)
{
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX))
    throw py::value_error(std::string(name) + ": " + py::repr(py::float_(value)).cast<std::string>() +
                          " does not fit a 32-bit float");
  return static_cast<float>(value);
}

int ToInt(const py::handle& value, const char* name)
{
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
  {
    if (py::hasattr(value, "__index__") && !py::isinstance<py::bool_>(value))
      return ToInt(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())), name);
    throw py::type_error(std::string(name) + ": expected an int, got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < INT_MIN || number > INT_MAX)
    throw py::value_error(std::string(name) + ": " + py::str(value).cast<std::string>() +
                          " does not fit a 32-bit int");
  return static_cast<int>(number);
}

// A flag byte: the operator tells 1 from 2, so the value is kept as given, from 0 to 255.
unsigned char ToFlag(const py::handle& value, const char* name)
{
  if (py::isinstance<py::bool_>(value))
    return value.cast<bool>() ? 1 : 0;
  const int number = ToInt(value, name);
  if (number < 0 || number > 255)
    throw py::value_error(std::string(name) + ": " + std::to_string(number) + " is not a flag byte (0 to 255)");
  return static_cast<unsigned char>(number);
}

XelMappingType ToType(const py::handle& value)
{
  if (py::isinstance<py::str>(value))
  {
    std::string name = value.cast<std::string>();
    for (char& c : name)
      if (c == '_')
        c = '-';
    for (int type = 0; type < kNamedTypes; ++type)
      if (name == kMappingTypeNames[type])
        return static_cast<XelMappingType>(type);
    throw py::value_error("type: unknown mapping type '" + value.cast<std::string>() + "' (one of " + TypeList() +
                          ", or a type number)");
  }
  return static_cast<XelMappingType>(ToInt(value, "type"));
}

py::object TypeValue(XelMappingType type)
{
  if (type >= 0 && type < kNamedTypes)
    return py::str(kMappingTypeNames[type]);
  return py::int_(static_cast<int>(type));
}

bool IsRealKind(const py::array& array)
{
  const char kind = array.dtype().kind();
  return kind == 'f' || kind == 'i' || kind == 'u';
}

// An (n, columns) array of float32, C-contiguous: the caller's own buffer when it already is one,
// otherwise one conversion.
using FloatRows = py::array_t<float, py::array::c_style | py::array::forcecast>;
FloatRows AsFloatRows(const py::handle& object, py::ssize_t columns, const char* name)
{
  if (py::isinstance<py::array>(object) && !IsRealKind(py::reinterpret_borrow<py::array>(object)))
    throw py::value_error(std::string(name) + ": expected real numbers, got an array of dtype " +
                          py::str(py::reinterpret_borrow<py::array>(object).dtype()).cast<std::string>());
  FloatRows rows = FloatRows::ensure(object);
  if (!rows)
    throw py::value_error(std::string(name) + ": not an array of numbers");
  if (rows.ndim() != 2 || rows.shape(1) != columns)
    throw py::value_error(std::string(name) + ": expected shape (n, " + std::to_string(columns) + "), got " +
                          ShapeText(rows));
  return rows;
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
DoubleArray AsDoubles(const py::handle& object, const char* name)
{
  if (py::isinstance<py::array>(object) && !IsRealKind(py::reinterpret_borrow<py::array>(object)))
    throw py::value_error(std::string(name) + ": expected real numbers, got an array of dtype " +
                          py::str(py::reinterpret_borrow<py::array>(object).dtype()).cast<std::string>());
  DoubleArray values = DoubleArray::ensure(object);
  if (!values)
    throw py::value_error(std::string(name) + ": not an array of numbers");
  return values;
}

XelMath3x3Matrix AsMatrix3x3(const py::handle& object, const char* name)
{
  if (object.is_none())
    return XelMath3x3Matrix();
  const DoubleArray m = AsDoubles(object, name);
  if (m.ndim() != 2 || m.shape(0) != 3 || m.shape(1) != 3)
    throw py::value_error(std::string(name) + ": expected a 3x3 matrix, got shape " + ShapeText(m));
  return XelMath3x3Matrix(m.at(0, 0), m.at(0, 1), m.at(0, 2), m.at(1, 0), m.at(1, 1), m.at(1, 2), m.at(2, 0),
                          m.at(2, 1), m.at(2, 2));
}

// A 3x4 [A | t] or 4x4 homogeneous matrix as the transformation p -> A p + t.
XelMathTransformation AsTransformation(const py::handle& object)
{
  const DoubleArray m = AsDoubles(object, "matrix");
  if (m.ndim() != 2 || (m.shape(0) != 3 && m.shape(0) != 4) || m.shape(1) != 4)
    throw py::value_error("matrix: expected a 3x4 or 4x4 matrix, got shape " + ShapeText(m));
  if (m.shape(0) == 4 && !(m.at(3, 0) == 0.0 && m.at(3, 1) == 0.0 && m.at(3, 2) == 0.0 && m.at(3, 3) == 1.0))
    throw py::value_error("matrix: the last row of a 4x4 matrix must be (0, 0, 0, 1): a projective matrix is no "
                          "placement");
  return XelMathTransformation(XelMath3x3Matrix(m.at(0, 0), m.at(0, 1), m.at(0, 2), m.at(1, 0), m.at(1, 1),
                                                m.at(1, 2), m.at(2, 0), m.at(2, 1), m.at(2, 2)),
                               XelMathVector(m.at(0, 3), m.at(1, 3), m.at(2, 3)));
}

// Writes `transformation` as a 4x4 homogeneous matrix at `out` (16 doubles, row by row).
void WriteHomogeneous(const XelMathTransformation& transformation, double* out)
{
  const XelMath3x3Matrix& a = transformation.Linear();
  const XelMathVector& t = transformation.Translation();
  const double translation[3] = {t.GetX(), t.GetY(), t.GetZ()};
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
      out[4 * r + c] = a.GetCoef(r, c);
    out[4 * r + 3] = translation[r];
  }
  out[12] = 0.0;
  out[13] = 0.0;
  out[14] = 0.0;
  out[15] = 1.0;
}

py::array_t<double> Homogeneous(const XelMathTransformation& transformation)
{
  py::array_t<double> out({4, 4});
  WriteHomogeneous(transformation, out.mutable_data());
  return out;
}

// Vertex numbers (an integer array of `columns` per row, or 1-D when columns is 0) as the mesh
// path's index entries, 3 * number, each checked against the vertex count.
std::vector<int> AsIndexEntries(const py::handle& object, py::ssize_t columns, long long nbVertices,
                                const std::string& name)
{
  py::array numbers = py::array::ensure(object);
  if (!numbers)
    throw py::value_error(name + ": not an array of vertex numbers");
  if (numbers.size() == 0 && numbers.ndim() == 1)
    return {};  // [] names nothing, whatever dtype NumPy gave it
  if (columns > 0 && (numbers.ndim() != 2 || numbers.shape(1) != columns))
    throw py::value_error(name + ": expected shape (m, " + std::to_string(columns) + "), got " + ShapeText(numbers));
  if (columns == 0 && numbers.ndim() != 1)
    throw py::value_error(name + ": expected a 1-D array of vertex numbers, got shape " + ShapeText(numbers));
  const char kind = numbers.dtype().kind();
  if (kind != 'i' && kind != 'u')
    throw py::value_error(name + ": vertex numbers must be integers, got dtype " +
                          py::str(numbers.dtype()).cast<std::string>());
  if (static_cast<unsigned long long>(numbers.size()) > static_cast<unsigned long long>(INT_MAX))
    throw py::value_error(name + ": more than " + std::to_string(INT_MAX) + " entries");

  std::vector<int> entries(static_cast<std::size_t>(numbers.size()));
  const auto outside = [&](std::size_t k, const std::string& number) {
    return py::value_error(name + ": vertex number " + number + " at flat position " + std::to_string(k) +
                           " is outside the " + std::to_string(nbVertices) + " vertices");
  };
  if (kind == 'u')
  {
    const auto values = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    const std::uint64_t* v = values.data();
    for (std::size_t k = 0; k < entries.size(); ++k)
    {
      if (v[k] >= static_cast<std::uint64_t>(nbVertices))
        throw outside(k, std::to_string(v[k]));
      entries[k] = static_cast<int>(3 * v[k]);
    }
  }
  else
  {
    const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    const std::int64_t* v = values.data();
    for (std::size_t k = 0; k < entries.size(); ++k)
    {
      if (v[k] < 0 || v[k] >= nbVertices)
        throw outside(k, std::to_string(v[k]));
      entries[k] = static_cast<int>(3 * v[k]);
    }
  }
  return entries;
}

// A run list: a sequence of 1-D index arrays, flattened into the library's entries and lengths.
struct RunList
{
  std::vector<int> entries;
  std::vector<int> lengths;
};

RunList AsRunList(const py::handle& object, long long nbVertices, const char* name)
{
  RunList list;
  if (object.is_none())
    return list;
  if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) || !py::hasattr(object, "__iter__"))
    throw py::value_error(std::string(name) + ": expected a list of index arrays");
  std::size_t index = 0;
  for (const py::handle run : object)
  {
    const std::vector<int> entries =
      AsIndexEntries(run, 0, nbVertices, std::string(name) + "[" + std::to_string(index) + "]");
    if (list.lengths.size() >= static_cast<std::size_t>(INT_MAX))
      throw py::value_error(std::string(name) + ": more than " + std::to_string(INT_MAX) + " runs");
    list.lengths.push_back(static_cast<int>(entries.size()));
    list.entries.insert(list.entries.end(), entries.begin(), entries.end());
    ++index;
  }
  return list;
}

// The normals argument: (k, 3) with k the vertex count (one normal each) or 1 (one for all).
// Returns the count to pass as nbNormals, 0 for none.
int NormalCount(const FloatRows* normals, py::ssize_t nbVertices)
{
  if (normals == nullptr)
    return 0;
  const py::ssize_t k = normals->shape(0);
  if (k != nbVertices && k != 1)
    throw py::value_error("normals: expected one normal per vertex (" + std::to_string(nbVertices) +
                          ") or one for all, got " + std::to_string(k));
  return static_cast<int>(k);
}

std::string TypeText(XelMappingType type)
{
  if (type >= 0 && type < kNamedTypes)
    return std::string("the ") + kMappingTypeNames[type] + " type";
  return "type " + std::to_string(static_cast<int>(type));
}

// ---- the computations

py::array_t<float> MapVertices(const Operator& self, const py::handle& verticesArg, const py::handle& normalsArg,
                               const py::handle& uvsArg)
{
  const FloatRows vertices = AsFloatRows(verticesArg, 3, "vertices");
  const py::ssize_t n = vertices.shape(0);
  if (n > INT_MAX)
    throw py::value_error("vertices: more than " + std::to_string(INT_MAX) + " vertices");
  std::unique_ptr<FloatRows> normals;
  if (!normalsArg.is_none())
    normals = std::make_unique<FloatRows>(AsFloatRows(normalsArg, 3, "normals"));
  const int nbNormals = NormalCount(normals.get(), n);
  std::unique_ptr<FloatRows> uvs;
  if (!uvsArg.is_none())
  {
    uvs = std::make_unique<FloatRows>(AsFloatRows(uvsArg, 2, "uvs"));
    if (uvs->shape(0) != n)
      throw py::value_error("uvs: expected one (u, v) pair per vertex (" + std::to_string(n) + "), got " +
                            std::to_string(uvs->shape(0)));
  }

  py::array_t<float> out({n, static_cast<py::ssize_t>(3)});
  const float* v = vertices.data();
  const float* nv = normals ? normals->data() : nullptr;
  const float* uv = uvs ? uvs->data() : nullptr;
  float* st = out.mutable_data();
  const int count = static_cast<int>(n);

  // The type is read under the same lock as the call, so that the check and the call see one type.
  const std::string error = self.Reading([&](const XelRmaMappingOperator& mapping) -> std::string {
    if (count == 0)
      return {};
    const XelMappingType type = mapping.GetType();
    if (nv == nullptr && xelrma::ReadsNormals(type, mapping.GetUseNormal() != 0))
      return "normals: " + TypeText(type) + (type == PlanarMapping ? " with use_normal" : "") +
             " reads normals: give one per vertex or one for all";
    if (uv == nullptr && type == ExplicitUVMapping)
      return "uvs: the uv type reads one (u, v) pair per vertex: none given";
    mapping.ComputeTextureCoordinates(v, count, nv, nbNormals, uv, uv != nullptr ? count : 0, st);
    return {};
  });
  if (!error.empty())
    throw py::value_error(error);
  return out;
}

py::array_t<float> MapMesh(const Operator& self, const py::handle& verticesArg, const py::handle& normalsArg,
                           const py::handle& trianglesArg, const py::handle& runsArg, const py::handle& secondRunsArg)
{
  const FloatRows vertices = AsFloatRows(verticesArg, 3, "vertices");
  const py::ssize_t n = vertices.shape(0);
  if (n > kMaxMeshVertices)
    throw py::value_error("vertices: the mesh path takes at most " + std::to_string(kMaxMeshVertices) +
                          " vertices (it names them by int positions)");
  std::unique_ptr<FloatRows> normals;
  if (!normalsArg.is_none())
    normals = std::make_unique<FloatRows>(AsFloatRows(normalsArg, 3, "normals"));
  const int nbNormals = NormalCount(normals.get(), n);

  const std::vector<int> triangles =
    trianglesArg.is_none() ? std::vector<int>() : AsIndexEntries(trianglesArg, 3, n, "triangles");
  const RunList first = AsRunList(runsArg, n, "runs");
  const RunList second = AsRunList(secondRunsArg, n, "second_runs");
  const bool namesVertices = !triangles.empty() || !first.entries.empty() || !second.entries.empty();
  if (namesVertices && !normals)
    throw py::value_error("normals: the mesh path projects every face set along its normals: give one per vertex "
                          "or one for all");

  py::array_t<float> out({n, static_cast<py::ssize_t>(3)});
  float* st = out.mutable_data();
  std::fill(st, st + 3 * n, std::numeric_limits<float>::quiet_NaN());  // rows no set names stay NaN
  if (!namesVertices)
    return out;
  const float* v = vertices.data();
  const float* nv = normals->data();
  self.Reading([&](const XelRmaMappingOperator& mapping) {
    mapping.ComputeTextureCoordinates(v, static_cast<int>(n), nv, nbNormals, triangles.data(),
                                      static_cast<int>(triangles.size() / 3), first.entries.data(),
                                      static_cast<int>(first.lengths.size()), first.lengths.data(),
                                      second.entries.data(), static_cast<int>(second.lengths.size()),
                                      second.lengths.data(), nullptr, 0, st);
    return 0;
  });
  return out;
}

// ---- parameters

// Parameter names in the order a keyword list applies them: the type first, the matrix next, the
// adaptive coefficient last, so that the sector table is built for the final matrix.
const char* const kParameterOrder[] = {"type",          "matrix",        "flip_s",   "flip_t", "scale_s",
                                       "scale_t",       "translation_s", "translation_t", "rotation",
                                       "size",          "use_normal",    "adaptive_coeff"};

void SetParameter(Operator& self, const std::string& name, const py::handle& value)
{
  if (name == "type")
  {
    const XelMappingType type = ToType(value);
    self.Changing([&](XelRmaMappingOperator& m) { m.SetType(type); });
  }
  else if (name == "matrix")
  {
    const XelMathTransformation placement = AsTransformation(value);
    self.Changing([&](XelRmaMappingOperator& m) { m.SetMatrix(placement); });
  }
  else if (name == "flip_s" || name == "flip_t" || name == "use_normal")
  {
    const unsigned char flag = ToFlag(value, name.c_str());
    self.Changing([&](XelRmaMappingOperator& m) {
      if (name == "flip_s")
        m.SetFlipS(flag);
      else if (name == "flip_t")
        m.SetFlipT(flag);
      else
        m.SetUseNormal(flag);
    });
  }
  else if (name == "adaptive_coeff")
  {
    const int coefficient = ToInt(value, "adaptive_coeff");
    self.Changing([&](XelRmaMappingOperator& m) { m.SetAdaptiveCoeff(coefficient); });
  }
  else
  {
    using Setter = void (XelRmaMappingOperator::*)(float);
    static const std::pair<const char*, Setter> setters[] = {
        {"scale_s", &XelRmaMappingOperator::SetScaleS},
        {"scale_t", &XelRmaMappingOperator::SetScaleT},
        {"translation_s", &XelRmaMappingOperator::SetTranslationS},
        {"translation_t", &XelRmaMappingOperator::SetTranslationT},
        {"rotation", &XelRmaMappingOperator::SetRotation},
        {"size", &XelRmaMappingOperator::SetSize}};
    for (const auto& entry : setters)
      if (name == entry.first)
      {
        if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value) && !py::hasattr(value, "__float__"))
          throw py::type_error(name + ": expected a number");
        if (py::isinstance<py::bool_>(value))
          throw py::type_error(name + ": expected a number, got a bool");
        const float number = ToFloat(py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr())).cast<double>(),
                                     entry.first);
        const Setter setter = entry.second;
        self.Changing([&](XelRmaMappingOperator& m) { (m.*setter)(number); });
        return;
      }
    throw py::type_error("unexpected parameter '" + name + "'");
  }
}

void SetParameters(Operator& self, const py::kwargs& parameters)
{
  for (const auto item : parameters)
  {
    const std::string name = py::str(item.first).cast<std::string>();
    bool known = false;
    for (const char* candidate : kParameterOrder)
      known = known || name == candidate;
    if (!known)
      throw py::type_error("unexpected parameter '" + name + "'");
  }
  for (const char* name : kParameterOrder)
    if (parameters.contains(name))
      SetParameter(self, name, parameters[name]);
}

std::unique_ptr<Operator> MakeOperator(const py::handle& type, const py::kwargs& parameters)
{
  if (parameters.contains("type"))
    throw py::type_error("type given twice");
  auto made = std::make_unique<Operator>(ToType(type));
  SetParameters(*made, parameters);
  return made;
}

template <typename Value>
void DefineFloat(py::class_<Operator>& cls, const char* name, Value (XelRmaMappingOperator::*getter)() const,
                 const char* doc)
{
  cls.def_property(
    name, [getter](const Operator& self) { return self.Get([getter](XelRmaMappingOperator& m) { return (m.*getter)(); }); },
    [name](Operator& self, const py::object& value) { SetParameter(self, name, value); }, doc);
}

// ---- free functions

py::array_t<double> ProjectionTransformation(const py::handle& directionArg, const py::handle& orientationArg)
{
  const DoubleArray n = AsDoubles(directionArg, "n");
  if (n.ndim() != 1 || n.shape(0) != 3)
    throw py::value_error("n: expected a direction of shape (3,), got " + ShapeText(n));
  const XelMathVector direction(n.at(0), n.at(1), n.at(2));
  const XelMath3x3Matrix orientation = AsMatrix3x3(orientationArg, "m");
  XelMathTransformation frame;
  ComputeProjectionTransformation(direction, orientation, frame);
  return Homogeneous(frame);
}

py::array_t<double> AdaptiveTransformations(const py::handle& coefficientArg, const py::handle& orientationArg)
{
  const int coefficient = ToInt(coefficientArg, "e");
  const XelMath3x3Matrix orientation = AsMatrix3x3(orientationArg, "m");
  XelMathTransformation* table = nullptr;
  {
    py::gil_scoped_release released;
    ComputeAdaptiveTransformations(coefficient, orientation, table);
  }
  const long long entries = 2LL * coefficient * coefficient;
  const std::unique_ptr<XelMathTransformation[]> owned(table);
  if (table == nullptr && entries > 0)
  {
    const std::string message = "e: no memory for a table of " + std::to_string(entries) + " sectors";
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
  }
  py::array_t<double> out({static_cast<py::ssize_t>(entries), static_cast<py::ssize_t>(4),
                           static_cast<py::ssize_t>(4)});
  double* o = out.mutable_data();
  for (long long k = 0; k < entries; ++k)
    WriteHomogeneous(table[k], o + 16 * k);
  return out;
}
}  // namespace

PYBIND11_MODULE(_xelrma, module)
{
  module.doc() =
    "Texture coordinates (s, t, 0) for 3D vertices, by nine mapping types, bit for bit as the\n"
    "XelRmaMapping library computes them.\n\n"
    "    import xelrma\n"
    "    st = xelrma.map(vertices, normals, type='cubic', scale_s=2)\n\n"
    "Arrays are NumPy array-likes of shape (n, 3) (positions, normals) or (n, 2) (UV pairs); C-contiguous\n"
    "float32 input is used as it is, anything else is converted once. Results are float32 (n, 3).";

  static const std::string operatorDoc =
                           "A mapping operator: a mapping type with its placement parameters.\n\n"
                           "Operator(type='cubic', **parameters): type by name (" +
                             TypeList() +
                             ") or number; any parameter property may be given as a keyword. Keywords are\n"
                             "applied type first, matrix next, adaptive_coeff last.\n\n"
                             "Setting a parameter follows the library's change rules: a value equal to the\n"
                             "stored one changes nothing, a scale of 0 is refused (the scale keeps its value),\n"
                             "and `changes` counts the effective changes. Computations may run on several\n"
                             "threads at once; a parameter change waits until they are done.";
  py::class_<Operator> cls(module, "Operator", operatorDoc.c_str());
  cls.def(py::init([](const py::object& type, const py::kwargs& parameters) { return MakeOperator(type, parameters); }),
          py::arg("type") = "cubic");
  cls.def_property(
    "type", [](const Operator& self) { return TypeValue(self.Get([](XelRmaMappingOperator& m) { return m.GetType(); })); },
    [](Operator& self, const py::object& value) { SetParameter(self, "type", value); },
    "The mapping type: its name for types 0 to 8, else the number. Set by name or by any 32-bit int\n"
    "(a number outside 0 to 8 gives every vertex the placement of (0, 0)).");
  cls.def_property(
    "matrix",
    [](const Operator& self) { return Homogeneous(self.Get([](XelRmaMappingOperator& m) { return m.GetMatrix(); })); },
    [](Operator& self, const py::object& value) { SetParameter(self, "matrix", value); },
    "Set: the placement of the projection, a 3x4 [A | t] or 4x4 matrix (p -> A p + t).\n"
    "Get: the mapping transformation as a 4x4 float64 matrix, the inverse of the placement last set\n"
    "(a singular placement is not stored; setting always counts as a change).");
  cls.def_property(
    "flip_s", [](const Operator& self) { return static_cast<int>(self.Get([](XelRmaMappingOperator& m) { return m.GetFlipS(); })); },
    [](Operator& self, const py::object& value) { SetParameter(self, "flip_s", value); },
    "Non-zero: s is negated before the rotation (vertex path only). A byte, 0 to 255; 1 and 2 differ.");
  cls.def_property(
    "flip_t", [](const Operator& self) { return static_cast<int>(self.Get([](XelRmaMappingOperator& m) { return m.GetFlipT(); })); },
    [](Operator& self, const py::object& value) { SetParameter(self, "flip_t", value); },
    "Non-zero: t is negated before the rotation (vertex path only). A byte, 0 to 255.");
  cls.def_property(
    "use_normal",
    [](const Operator& self) { return static_cast<int>(self.Get([](XelRmaMappingOperator& m) { return m.GetUseNormal(); })); },
    [](Operator& self, const py::object& value) { SetParameter(self, "use_normal", value); },
    "Non-zero: the planar type gives s = t = 65535 to vertices whose mapped normal has z > 0.");
  DefineFloat(cls, "scale_s", &XelRmaMappingOperator::GetScaleS, "Divisor of s (a 32-bit float); 0 is refused.");
  DefineFloat(cls, "scale_t", &XelRmaMappingOperator::GetScaleT, "Divisor of t (a 32-bit float); 0 is refused.");
  DefineFloat(cls, "translation_s", &XelRmaMappingOperator::GetTranslationS, "Subtracted from s after the scale.");
  DefineFloat(cls, "translation_t", &XelRmaMappingOperator::GetTranslationT, "Subtracted from t after the scale.");
  DefineFloat(cls, "rotation", &XelRmaMappingOperator::GetRotation, "Rotation of the (s, t) pair, in radians.");
  DefineFloat(cls, "size", &XelRmaMappingOperator::GetSize,
              "Divisor of positions in the normal and adaptive types and in map_mesh; 0 means 1.");
  cls.def_property(
    "adaptive_coeff",
    [](const Operator& self) { return self.Get([](XelRmaMappingOperator& m) { return m.GetAdaptiveCoeff(); }); },
    [](Operator& self, const py::object& value) { SetParameter(self, "adaptive_coeff", value); },
    "The adaptive coefficient E: 2*E*E sectors of directions. A new value rebuilds the sector table\n"
    "under any type, for the current matrix.");
  cls.def_property_readonly(
    "changes", [](const Operator& self) { return self.Changes(); },
    "How many effective parameter changes this operator has had (the library's change notifications).");
  cls.def("map", &MapVertices, py::arg("vertices"), py::arg("normals") = py::none(), py::arg("uvs") = py::none(),
          "Texture coordinates of a vertex array: an (n, 3) float32 array of (s, t, 0).\n\n"
          "normals: (n, 3), or (1, 3) for one normal that serves all; needed by the cylindrical, cubic,\n"
          "normal, adaptive and signed-planar types and by planar with use_normal.\n"
          "uvs: (n, 2) UV pairs, needed by the uv type.");
  cls.def("map_mesh", &MapMesh, py::arg("vertices"), py::arg("normals"), py::arg("triangles") = py::none(),
          py::arg("runs") = py::none(), py::arg("second_runs") = py::none(),
          "Texture coordinates of a mesh, every triangle and every run its own face set, projected along\n"
          "the normalized sum of its normals (the type and the flips play no part).\n\n"
          "triangles: (m, 3) vertex numbers; runs, second_runs: lists of 1-D arrays of vertex numbers.\n"
          "Sets are mapped in the order runs, triangles, second_runs; a vertex named by several keeps the\n"
          "last result. Returns (n, 3) float32 with NaN rows for the vertices no set names.");
  cls.def("copy", [](const Operator& self) { return std::make_unique<Operator>(self, 0); },
          "An independent copy with the same parameters and its own sector table.");
  cls.def("__copy__", [](const Operator& self) { return std::make_unique<Operator>(self, 0); });
  cls.def("__deepcopy__", [](const Operator& self, const py::object&) { return std::make_unique<Operator>(self, 0); },
          py::arg("memo"));
  cls.def("__repr__", [](const Operator& self) {
    return "xelrma.Operator(type=" + py::repr(TypeValue(self.Get([](XelRmaMappingOperator& m) { return m.GetType(); })))
                                       .cast<std::string>() +
           ")";
  });

  module.def(
    "map",
    [](const py::object& vertices, const py::object& normals, const py::object& type, const py::object& uvs,
       const py::kwargs& parameters) {
      const std::unique_ptr<Operator> mapping = MakeOperator(type, parameters);
      return MapVertices(*mapping, vertices, normals, uvs);
    },
    py::arg("vertices"), py::arg("normals") = py::none(), py::arg("type") = "cubic", py::arg("uvs") = py::none(),
    "map(vertices, normals=None, type='cubic', uvs=None, **parameters): Operator(type, **parameters).map(...).");
  module.def("projection_transformation", &ProjectionTransformation, py::arg("n"), py::arg("m") = py::none(),
             "The projection frame of direction n (not normalized) oriented by the 3x3 matrix m (default the\n"
             "identity): a 4x4 float64 matrix mapping a point to its coordinates along U, V and n.");
  module.def("adaptive_transformations", &AdaptiveTransformations, py::arg("e"), py::arg("m") = py::none(),
             "The sector table of coefficient e oriented by the 3x3 matrix m (default the identity): a\n"
             "(2*e*e, 4, 4) float64 array, entry i*e + j the frame of sector (i, j). MemoryError when the table\n"
             "cannot be allocated.");
  module.attr("__version__") = XELRMA_VERSION;
  py::tuple names(kNamedTypes);
  for (int type = 0; type < kNamedTypes; ++type)
    names[type] = py::str(kMappingTypeNames[type]);
  module.attr("TYPES") = names;
}
