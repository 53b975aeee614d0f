// The compiled core of the xelrma package (python/xelrma wraps it): the mapping operator over NumPy
// arrays. The mesh calls are in XelRmaPythonMesh.cpp, scenes and previews in XelRmaPythonScene.cpp.
//
// Parameters are checked by the mesh library's MeshMapSettings::Validate(), so that the module
// refuses what the tool refuses, in the same words. Every array is checked against the operator's caller limits (array lengths, the normals a type
// reads, index entries inside the vertex array) before the operator is called, so the library never
// reads or writes outside the buffers it is given; a violation is a ValueError naming the argument.
// Computations run with the GIL released. A readers-writer lock per operator lets any number of
// computations run at once while a parameter change waits for them: a change may rebuild the sector
// table that a running adaptive computation reads.

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "XelMathConstants.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMeshSettings.h"
#include "XelRmaPreparedCall.h"
#include "XelRmaPythonArgs.h"

namespace xelrma_python
{
using xelrma::kMappingTypeNames;
// Numbers from 0 up to this count, exclusive, index kMappingTypeNames; TypeValue and TypeText fall
// back to the bare number for other types.
constexpr int kNamedTypes = xelrma::kMappingTypeCount;

// The mesh path names a vertex by the int position 3 * its number (up to 3 * number + 2): this is
// the largest vertex count whose positions all fit an int.
constexpr long long kMaxMeshVertices = (static_cast<long long>(INT_MAX) - 2) / 3 + 1;

const char* const kUVsNeeded = "uvs: the uv type reads one (u, v) pair per vertex: none given";

// Joins the names with commas for ToType's error message; the separator is left out while the list
// is still empty.
std::string TypeList()
{
  std::string list;
  for (const char* name : kMappingTypeNames)
    list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

// Writes a shape as Python prints a tuple: (4, 3) for two dimensions, (5,) with its trailing comma
// for one, and () for a zero-dimensional array.
std::string ShapeText(const py::array& array)
{
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d)
    text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// ---- the operator and its lock

// The library's operator, counting its change notifications so that a host can tell an effective
// change from a repeated one. A quiet stretch (a sector-table rebuild that the module adds behind a
// change already counted) is not counted.
class CountingMappingOperator final : public XelRmaMappingOperator
{
public:
  explicit CountingMappingOperator(XelMappingType type) : XelRmaMappingOperator(type) {}
  // The new operator starts its own count at 0, whatever happened to the source before.
  explicit CountingMappingOperator(const XelRmaMappingOperator& source) : XelRmaMappingOperator(source) {}

  // The counter is atomic, so it can be read without the operator's lock while a change is
  // running.
  unsigned long long Changes() const { return _Changes.load(); }
  // A plain bool, unlike the counter: SetPlacement switches it while it holds the exclusive lock.
  void SetQuiet(bool quiet) { _Quiet = quiet; }

protected:
  // Protected, so that the object can be neither deleted directly nor placed on the stack; its
  // owner lets go of it through Release().
  ~CountingMappingOperator() override = default;
  void SendMaterialNotification(XelMaterialNotificationType type) override
  {
    // Only the counting depends on the quiet flag. The notification itself is passed on to the
    // base class in both cases.
    if (!_Quiet)
      _Changes.fetch_add(1);
    XelRmaMappingOperator::SendMaterialNotification(type);
  }

private:
  std::atomic<unsigned long long> _Changes{0};
  bool _Quiet = false;
};

// The gizmo placement as it was set: 12 doubles, row by row, the translation last in each row.
using Placement = std::array<double, 12>;
// The ones stand at positions 0, 5 and 10; positions 3, 7 and 11 are the translation.
constexpr Placement kIdentityPlacement = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

XelMathTransformation ToTransformation(const Placement& m) { return XelMathTransformation::FromRows(m.data()); }

// Couples the library's operator with the lock that guards it and with the placement as the user
// gave it. Computations go through Reading, parameter changes through Changing or SetPlacement,
// and cheap reads through Get or GetPlacement. Code that reached _Mapping's parameters by another
// way would escape the lock.
class Operator
{
public:
  explicit Operator(XelMappingType type) : _Mapping(new CountingMappingOperator(type)) {}
  // Two copies would share one _Mapping pointer and each would call Release() on it, so copying is
  // ruled out.
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;
  ~Operator() { _Mapping->Release(); }

  unsigned long long Changes() const { return _Mapping->Changes(); }

  // Runs `read(mapping)` under the shared lock, with the GIL released.
  template <typename Read>
  auto Reading(Read read) const
  {
    // The GIL is released before the lock is requested, and by reverse destruction the lock is
    // dropped before the GIL is taken back. The callback runs without the GIL, so it must not
    // touch Python objects.
    py::gil_scoped_release released;
    std::shared_lock<std::shared_mutex> reading(_Lock);
    // The callback gets a const operator, since other readers may be using it at the same moment.
    return read(static_cast<const XelRmaMappingOperator&>(*_Mapping));
  }
  // Runs `change(mapping)` under the exclusive lock, with the GIL released (a change of the
  // coefficient or of the matrix may rebuild a large sector table).
  template <typename Change>
  void Changing(Change change)
  {
    // The order matters because Get waits for the lock while it holds the GIL. If a change kept
    // the lock while it waited to get the GIL back, the two threads would block each other; here
    // the lock is destroyed first.
    py::gil_scoped_release released;
    std::unique_lock<std::shared_mutex> writing(_Lock);
    change(*_Mapping);
  }
  // A getter: cheap, so the GIL is kept; the shared lock keeps a concurrent change out.
  template <typename Getter>
  auto Get(Getter get) const
  {
    // The getter receives a non-const operator, because only the pointer is const here. It must
    // still do nothing but read: the lock is shared with running computations.
    std::shared_lock<std::shared_mutex> reading(_Lock);
    return get(*_Mapping);
  }

  // Stores `placement` and gives the library its inverse. The library builds the sector table for
  // the matrix of the moment the coefficient was set (or the type became adaptive); the table is
  // rebuilt here for the new matrix under any type, so that an operator's results follow from its
  // stored values alone, whatever order they were set in.
  void SetPlacement(const Placement& placement)
  {
    py::gil_scoped_release released;
    std::unique_lock<std::shared_mutex> writing(_Lock);
    // Stored under the same exclusive lock as the library's matrix, so a computation or a getter
    // cannot run between the two updates.
    _Placement = placement;
    _Mapping->SetMatrix(ToTransformation(placement));
    const int coefficient = _Mapping->GetAdaptiveCoeff();
    // Skipped for coefficient 0 and under the adaptive type. With coefficient 4 under the cubic
    // type, the value goes from 4 to 0 and back to 4.
    if (coefficient != 0 && _Mapping->GetType() != AdaptiveMapping)
    {
      // SetMatrix above has already had its chance to be counted; the two calls that follow would
      // otherwise add to Changes() although the user changed only the matrix.
      _Mapping->SetQuiet(true);
      // Going through 0 makes the next call a real change of value instead of a repetition of the
      // stored one.
      _Mapping->SetAdaptiveCoeff(0);
      _Mapping->SetAdaptiveCoeff(coefficient);
      _Mapping->SetQuiet(false);
    }
  }
  Placement GetPlacement() const
  {
    // Twelve doubles cannot be read in one step: without the lock, a concurrent SetPlacement could
    // yield a mixture of old and new rows. The caller gets a copy.
    std::shared_lock<std::shared_mutex> reading(_Lock);
    return _Placement;
  }
  bool AllowRawType() const { return _AllowRawType; }
  // Takes no lock, so it has to be called before the operator is handed to Python, as the factory
  // in the module definition does.
  void SetAllowRawType(bool allow) { _AllowRawType = allow; }

private:
  CountingMappingOperator* _Mapping = nullptr;
  // Mutable, so that the const members can lock it too.
  mutable std::shared_mutex _Lock;
  // Kept beside the library's own matrix so that the Python property returns exactly the doubles
  // that were set.
  Placement _Placement = kIdentityPlacement;
  bool _AllowRawType = false;
};

// ---- conversions of arguments

// A Python number as the float the operator stores: rounded to nearest. NaN, the infinities and
// a finite value beyond the float range (no float to round to) are refused.
float ToFloat(double value, const char* name)
{
  // Tested before the range, so that an infinity is reported as not finite and not as too large.
  if (!std::isfinite(value))
    throw py::value_error(std::string(name) + ": " + py::repr(py::float_(value)).cast<std::string>() +
                          " is not a finite number");
  if (std::fabs(value) > static_cast<double>(FLT_MAX))
    throw py::value_error(std::string(name) + ": " + py::repr(py::float_(value)).cast<std::string>() +
                          " does not fit a 32-bit float (at most 3.4028235e+38 in magnitude)");
  // Rounding may lose digits or the whole value: 0.1 becomes about 0.100000001, and 1e-50 becomes
  // 0.
  return static_cast<float>(value);
}

// Accepts a Python int or an object with __index__, such as a NumPy integer. A float has no
// __index__, so 3.0 raises a TypeError instead of being truncated.
int ToInt(const py::handle& value, const char* name)
{
  // Python's bool is a subclass of int, so it has to be excluded by name; otherwise True would
  // pass as 1.
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
  {
    // PyNumber_Index yields a Python int, so the nested call takes the direct path below.
    if (py::hasattr(value, "__index__") && !py::isinstance<py::bool_>(value))
      return ToInt(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())), name);
    throw py::type_error(std::string(name) + ": expected an int, got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  // For a number beyond 64 bits the call sets this flag and returns -1 without raising, so the
  // flag tells that case from a genuine -1. 2**70 is caught by the flag, 2**40 by the comparison
  // with the int limits.
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < INT_MIN || number > INT_MAX)
    throw py::value_error(std::string(name) + ": " + py::str(value).cast<std::string>() + " does not fit a 32-bit int");
  return static_cast<int>(number);
}

// A real number (not a bool: True as a scale is a mistake, not 1.0).
double ToDouble(const py::handle& value, const char* name)
{
  if (py::isinstance<py::bool_>(value))
    throw py::type_error(std::string(name) + ": expected a number, got a bool");
  // PyNumber_Float would also parse text, so this test is what refuses the string "2.0". NaN and
  // the infinities pass here and are left to the caller's own check.
  if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value) && !py::hasattr(value, "__float__"))
    throw py::type_error(std::string(name) + ": expected a number, got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  return py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr())).cast<double>();
}

// A flag byte: the operator tells 1 from 2, so the value is kept as given, from 0 to 255.
unsigned char ToFlag(const py::handle& value, const char* name)
{
  if (py::isinstance<py::bool_>(value))
    return value.cast<bool>() ? 1 : 0;
  const int number = ToInt(value, name);
  // Refused instead of wrapped: a plain cast would turn 256 into 0, which switches the flag off,
  // and 300 into 44.
  if (number < 0 || number > 255)
    throw py::value_error(std::string(name) + ": " + std::to_string(number) + " is not a flag byte (0 to 255)");
  return static_cast<unsigned char>(number);
}

// Reads a type given by name or by number. A number is only checked to fit an int here; whether it
// is an accepted type is decided by CheckSetting, which the callers run next with their
// allow_raw_type value.
XelMappingType ToType(const py::handle& value)
{
  if (py::isinstance<py::str>(value))
  {
    std::string name = value.cast<std::string>();
    // Underscores are accepted for hyphens, so signed_planar finds signed-planar. The error below
    // quotes the text as the user wrote it.
    for (char& c : name)
      if (c == '_')
        c = '-';
    XelMappingType type = CubicMapping;
    if (xelrma::MappingTypeFromName(name.c_str(), type))
      return type;
    throw py::value_error("type: unknown mapping type '" + value.cast<std::string>() + "' (one of " + TypeList() +
                          ", or a type number 0 to 8)");
  }
  return static_cast<XelMappingType>(ToInt(value, "type"));
}

// The reverse of the replacement in ToType: a setting called scale-s is reported under its Python
// spelling, scale_s.
std::string PythonName(const std::string& setting)
{
  std::string name = setting;
  for (char& c : name)
    if (c == '-')
      c = '_';
  return name;
}

// Never returns: it rethrows a failed settings check as a ValueError. The message starts with
// `name` when the caller gave one, otherwise with the setting's own name.
void ThrowSettingError(const xelrma::MeshSettingsError& error, const char* name)
{
  std::string problem = error.Problem();
  // Only a refused type gets this addition, which names the Python argument that lifts the
  // refusal.
  if (error.Setting() == "type")
    problem += " (allow_raw_type=True gives other numbers the library's own rule: every vertex at the placement "
               "of (0, 0))";
  throw py::value_error((name != nullptr ? std::string(name) : PythonName(error.Setting())) + ": " + problem);
}

// Gives Python a value that ToType takes back: the name for a named type, the plain number
// otherwise.
py::object TypeValue(XelMappingType type)
{
  if (type >= 0 && type < kNamedTypes)
    return py::str(kMappingTypeNames[type]);
  return py::int_(static_cast<int>(type));
}

// Tells floats and signed or unsigned integers from the other dtypes. The forcecast conversions
// would otherwise accept more than numbers with a real meaning here, for example complex values
// stripped of their imaginary part.
bool IsRealKind(const py::array& array)
{
  const char kind = array.dtype().kind();
  return kind == 'f' || kind == 'i' || kind == 'u';
}

// An (n, columns) array of float32, C-contiguous: the caller's own buffer when it already is one,
// otherwise one conversion.
using FloatRows = py::array_t<float, py::array::c_style | py::array::forcecast>;
FloatRows AsFloatRows(const py::handle& object, py::ssize_t columns, const char* name, bool finite)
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
  if (finite)
    CheckFinite(rows, name, 1);
  return rows;
}

// How many threads a vertex call of unspecified threads runs on, from what calls cost on this
// machine as it runs now rather than from a vertex count: the call maps its first vertices on the
// calling thread, timed, which gives its type's cost per vertex under the present load; a helper
// thread costs what the last threaded calls measured (waking it, and the share of the machine it
// found); the rest goes to the number of threads t that minimizes rest * cost / t + (t - 1) * helper,
// at most one per core the process may run on.
class ThreadChoice
{
public:
  static ThreadChoice& Shared()
  {
    static ThreadChoice choice;
    return choice;
  }

  // The threads for `rest` vertices that cost `perVertex` seconds each on one thread.
  int For(double rest, double perVertex) const
  {
    const double helper = _Helper.load(std::memory_order_relaxed);
    const double work = rest * perVertex;
    int best = 1;
    double bestTime = work;
    for (int t = 2; t <= _Cores; ++t)
    {
      const double time = work / t + (t - 1) * helper;
      if (time < bestTime)
        best = t, bestTime = time;
    }
    return best;
  }

  // The cores this process may run on.
  int Cores() const { return _Cores; }

  // What a threaded call took beyond its share of the work: the helper's cost it implies, folded
  // into the estimate (an average that follows the machine's load).
  void Observed(double elapsed, double rest, double perVertex, int threads)
  {
    if (threads < 2)
      return;
    const double implied = std::max(0.0, (elapsed - rest * perVertex / threads) / (threads - 1));
    const double previous = _Helper.load(std::memory_order_relaxed);
    _Helper.store(0.75 * previous + 0.25 * std::min(implied, 100.0 * previous), std::memory_order_relaxed);
  }

  // A call that started no helper: the estimate drifts back towards the cost of starting one on an
  // idle machine, so that a burst of load does not keep every later call on one thread.
  void Unused()
  {
    const double previous = _Helper.load(std::memory_order_relaxed);
    _Helper.store(std::max(_Start, 0.9 * previous), std::memory_order_relaxed);
  }

private:
  ThreadChoice()
  {
    // The first estimate: handing a helper a task that does nothing and waiting for it, the best of
    // a few (the helpers are the mesh library's, kept between calls; the first is started here).
    double best = 1.0;
    for (int k = 0; k < 6; ++k)
    {
      const auto start = std::chrono::steady_clock::now();
      xelrma::FanOut(2, 2, [](std::size_t) {});
      if (k > 0)
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    _Start = std::max(best, 1e-6);
    _Helper.store(_Start);
    _Cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
      _Cores = std::max(1, CPU_COUNT(&allowed));
#endif
  }

  std::atomic<double> _Helper{1e-5};
  double _Start = 1e-5;  // handing a helper a task, measured once
  int _Cores = 1;
};

// A float is infinite or NaN exactly when its eight exponent bits are all ones, and then only does
// the exponent field plus one unit carry into the sign bit: a block of floats is tested with an AND,
// an addition and an OR per float, on vector registers, and only a block that holds one is searched
// float by float.
constexpr std::size_t kFiniteBlock = 1024;

bool BlockHoldsNonFinite(const float* v)
{
  std::uint32_t carried = 0;
  for (std::size_t j = 0; j < kFiniteBlock; ++j)
  {
    std::uint32_t bits;
    std::memcpy(&bits, v + j, sizeof bits);
    carried |= (bits & 0x7F800000u) + 0x00800000u;
  }
  return (carried & 0x80000000u) != 0;
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The same test eight floats to a register, where the processor has AVX2.
__attribute__((target("avx2"))) bool BlockHoldsNonFiniteAvx2(const float* v)
{
  const __m256i exponent = _mm256_set1_epi32(0x7F800000), unit = _mm256_set1_epi32(0x00800000);
  __m256i carried = _mm256_setzero_si256();
  for (std::size_t j = 0; j < kFiniteBlock; j += 8)
  {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
    carried = _mm256_or_si256(carried, _mm256_add_epi32(_mm256_and_si256(bits, exponent), unit));
  }
  return _mm256_movemask_ps(_mm256_castsi256_ps(carried)) != 0;
}

// Sixteen floats to a register, where the processor has AVX-512.
__attribute__((target("avx512f"))) bool BlockHoldsNonFiniteAvx512(const float* v)
{
  const __m512i exponent = _mm512_set1_epi32(0x7F800000), unit = _mm512_set1_epi32(0x00800000);
  __m512i carried = _mm512_setzero_si512();
  for (std::size_t j = 0; j < kFiniteBlock; j += 16)
  {
    const __m512i bits = _mm512_loadu_si512(v + j);
    carried = _mm512_or_si512(carried, _mm512_add_epi32(_mm512_and_si512(bits, exponent), unit));
  }
  return _mm512_test_epi32_mask(carried, _mm512_set1_epi32(INT32_MIN)) != 0;  // a sign bit set
}

bool HasAvx2()
{
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

bool HasAvx512()
{
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}
#endif

std::size_t FirstNonFinite(const float* v, std::size_t count)
{
  std::size_t k = 0;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  if (HasAvx512())
  {
    while (k + kFiniteBlock <= count && !BlockHoldsNonFiniteAvx512(v + k))
      k += kFiniteBlock;
  }
  else if (HasAvx2())
  {
    while (k + kFiniteBlock <= count && !BlockHoldsNonFiniteAvx2(v + k))
      k += kFiniteBlock;
  }
  else
#endif
    while (k + kFiniteBlock <= count && !BlockHoldsNonFinite(v + k))
      k += kFiniteBlock;
  for (; k < count; ++k)
    if (!std::isfinite(v[k]))
      return k;
  return count;
}

// Runs find(begin, end) over [0, count) as OnRanges does, on `threads` threads, or, for threads
// of 0, on the calling thread for the first `probe` elements, timed, and on the threads that
// ThreadChoice finds worth starting for the rest.
template <typename Find>
std::size_t OnChosenRanges(int threads, std::size_t count, std::size_t probe, Find find)
{
  if (threads > 0 || count <= 2 * probe)
    return OnRanges(std::max(threads, 1), count, find);
  const auto started = std::chrono::steady_clock::now();
  const std::size_t first = find(std::size_t(0), probe);
  if (first < probe)
    return first;
  const double perElement = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                            static_cast<double>(probe);
  const std::size_t rest = count - probe;
  const int chosen = ThreadChoice::Shared().For(static_cast<double>(rest), perElement);
  return probe + OnRanges(chosen, rest, [&find, probe](std::size_t begin, std::size_t end) {
           return find(probe + begin, probe + end) - probe;
         });
}

void CheckFinite(const FloatRows& rows, const char* name, int threads)
{
  // A NaN or an infinity gives no meaningful coordinate and spreads through averaged normals and
  // fitted ranges: refused, as the tool refuses it in a file.
  const float* v = rows.data();
  const std::size_t count = static_cast<std::size_t>(rows.size());
  std::size_t first = count;
  {
    py::gil_scoped_release released;
    first = OnChosenRanges(threads, count, std::size_t(1) << 16, [v](std::size_t begin, std::size_t end) {
      return begin + FirstNonFinite(v + begin, end - begin);
    });
  }
  if (first < count)
    throw py::value_error(std::string(name) + ": row " + std::to_string(first / rows.shape(1)) + " holds " +
                          py::repr(py::float_(v[first])).cast<std::string>() + ": every value must be finite");
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
// The double counterpart of AsFloatRows, without its shape and finiteness checks: each caller
// tests the shape it needs before it reads an element.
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
  // None stands for the default-constructed matrix, which the module's help texts describe as the
  // identity.
  if (object.is_none())
    return XelMath3x3Matrix();
  const DoubleArray m = AsDoubles(object, name);
  if (m.ndim() != 2 || m.shape(0) != 3 || m.shape(1) != 3)
    throw py::value_error(std::string(name) + ": expected a 3x3 matrix, got shape " + ShapeText(m));
  return XelMath3x3Matrix(m.at(0, 0), m.at(0, 1), m.at(0, 2), m.at(1, 0), m.at(1, 1), m.at(1, 2), m.at(2, 0),
                          m.at(2, 1), m.at(2, 2));
}

// A 3x4 [A | t] or 4x4 homogeneous matrix p -> A p + t as 12 doubles, row by row (the 4x4 form
// with the last row 0 0 0 1). Whether it can be used is the settings' check.
Placement AsPlacement(const py::handle& object, const char* name)
{
  const DoubleArray m = AsDoubles(object, name);
  if (m.ndim() != 2 || (m.shape(0) != 3 && m.shape(0) != 4) || m.shape(1) != 4)
    throw py::value_error(std::string(name) + ": expected a 3x4 or 4x4 matrix, got shape " + ShapeText(m));
  // The comparison is exact, and it is written as a negated conjunction so that a NaN in the last
  // row is refused as well.
  if (m.shape(0) == 4 && !(m.at(3, 0) == 0.0 && m.at(3, 1) == 0.0 && m.at(3, 2) == 0.0 && m.at(3, 3) == 1.0))
    throw py::value_error(std::string(name) +
                          ": the last row of a 4x4 matrix must be (0, 0, 0, 1): a projective matrix is no placement");
  Placement placement;
  // Only the first three rows are kept. The translation of row 1 lands at 4 * 1 + 3 = 7, where
  // ToTransformation looks for it.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      placement[4 * r + c] = m.at(r, c);
  return placement;
}

// Adds the row 0 0 0 1 that AsPlacement dropped or never had, so the result can be set again as it
// is. Each call makes a new array, and writing into it does not alter the operator.
py::array_t<double> PlacementArray(const Placement& placement)
{
  // The array starts uninitialized: the copy fills the first 12 doubles and the four assignments
  // the rest.
  py::array_t<double> out({4, 4});
  double* o = out.mutable_data();
  std::copy(placement.begin(), placement.end(), o);
  o[12] = 0.0;
  o[13] = 0.0;
  o[14] = 0.0;
  o[15] = 1.0;
  return out;
}

// Writes `transformation` as a 4x4 homogeneous matrix at `out` (16 doubles, row by row).
void WriteHomogeneous(const XelMathTransformation& transformation, double* out)
{
  transformation.ToRows(out);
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
  // Has to come before the dtype test, because NumPy makes an empty list a float64 array, which
  // that test would refuse.
  if (numbers.size() == 0 && numbers.ndim() == 1)
    return {};  // [] names nothing, whatever dtype NumPy gave it
  // A positive `columns` asks for a table, as for triangles; 0 asks for a flat list, as for a
  // single run.
  if (columns > 0 && (numbers.ndim() != 2 || numbers.shape(1) != columns))
    throw py::value_error(name + ": expected shape (m, " + std::to_string(columns) + "), got " + ShapeText(numbers));
  if (columns == 0 && numbers.ndim() != 1)
    throw py::value_error(name + ": expected a 1-D array of vertex numbers, got shape " + ShapeText(numbers));
  const char kind = numbers.dtype().kind();
  // Floats are refused instead of truncated, and booleans too, so a mask cannot be mistaken for a
  // list of vertex numbers.
  if (kind != 'i' && kind != 'u')
    throw py::value_error(name + ": vertex numbers must be integers, got dtype " +
                          py::str(numbers.dtype()).cast<std::string>());
  // The library takes entry counts and run lengths as int, so a larger array could not be
  // described to it.
  if (static_cast<unsigned long long>(numbers.size()) > static_cast<unsigned long long>(INT_MAX))
    throw py::value_error(name + ": more than " + std::to_string(INT_MAX) + " entries");

  std::vector<int> entries(static_cast<std::size_t>(numbers.size()));
  // Builds the error without throwing it, so that both loops below share one message. The position
  // counts through the flattened array: 4 in a triangle array is row 1, column 1.
  const auto outside = [&](std::size_t k, const std::string& number) {
    return py::value_error(name + ": vertex number " + number + " at flat position " + std::to_string(k) +
                           " is outside the " + std::to_string(nbVertices) + " vertices");
  };
  if (kind == 'u')
  {
    // Unsigned numbers are read as unsigned 64-bit values. Read as signed ones, those from 2**63
    // upwards would turn negative and the message would show a number the user never gave.
    const auto values = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    const std::uint64_t* v = values.data();
    for (std::size_t k = 0; k < entries.size(); ++k)
    {
      if (v[k] >= static_cast<std::uint64_t>(nbVertices))
        throw outside(k, std::to_string(v[k]));
      // Vertex 5 becomes entry 15, the position of its x coordinate. The product fits an int
      // because the number is below nbVertices, which the caller must keep within
      // kMaxMeshVertices.
      entries[k] = static_cast<int>(3 * v[k]);
    }
  }
  else
  {
    const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(numbers);
    const std::int64_t* v = values.data();
    for (std::size_t k = 0; k < entries.size(); ++k)
    {
      // Negative numbers are refused: -1 does not mean the last vertex, as it would in Python
      // indexing.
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
  // The runs [0, 1, 2] and [2, 3] give the entries 0, 3, 6, 6, 9 and the lengths 3, 2. The lengths
  // add up to the number of entries, which is how the library finds where a run ends.
  std::vector<int> entries;
  std::vector<int> lengths;
};

RunList AsRunList(const py::handle& object, long long nbVertices, const char* name)
{
  RunList list;
  if (object.is_none())
    return list;
  // Text and bytes can be iterated as well, so they are excluded first; otherwise the error would
  // be about their characters and not about the argument.
  if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) || !py::hasattr(object, "__iter__"))
    throw py::value_error(std::string(name) + ": expected a list of index arrays");
  std::size_t index = 0;
  for (const py::handle run : object)
  {
    // Each run is converted under its own name, such as runs[2], so that an error tells which one
    // is at fault.
    const std::vector<int> entries = AsIndexEntries(run, 0, nbVertices,
                                                    std::string(name) + "[" + std::to_string(index) + "]");
    if (list.lengths.size() >= static_cast<std::size_t>(INT_MAX))
      throw py::value_error(std::string(name) + ": more than " + std::to_string(INT_MAX) + " runs");
    // An empty run is kept with length 0, so the run numbers stay those of the caller's list.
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
  // A null pointer means that no normals were given. The later cast to int is in range because the
  // count is either 1 or the vertex count, which both callers have limited beforehand.
  if (normals == nullptr)
    return 0;
  const py::ssize_t k = normals->shape(0);
  if (k != nbVertices && k != 1)
    throw py::value_error("normals: expected one normal per vertex (" + std::to_string(nbVertices) +
                          ") or one for all, got " + std::to_string(k));
  return static_cast<int>(k);
}

// Words a type for an error message: "the cubic type" when it has a name, "type 12" when it has
// none.
std::string TypeText(XelMappingType type)
{
  if (type >= 0 && type < kNamedTypes)
    return std::string("the ") + kMappingTypeNames[type] + " type";
  return "type " + std::to_string(static_cast<int>(type));
}

// Runs the mesh library's checks on default settings with one setting filled in by `fill`, so that
// the operator refuses what the tool refuses, in the tool's words; `name` (the Python parameter)
// replaces the setting's own name when given.
template <typename Fill>
void CheckSetting(Fill fill, const char* name = nullptr)
{
  // A fresh settings object each time: the value is judged beside default settings, not beside
  // what the operator currently stores. This also lets the check run without the operator's lock.
  xelrma::MeshMapSettings settings;
  fill(settings);
  try
  {
    settings.Validate();
  }
  catch (const xelrma::MeshSettingsError& error)
  {
    ThrowSettingError(error, name);
  }
}

// ---- the vertex call's threads

// The vertices a call of automatic threads maps first on the calling thread, timed.
constexpr int kProbeVertices = 4096;

// The finiteness test of a call's inputs made range by range as the call maps them, for a call
// into a new array (which a refused call drops): each piece of rows is tested just before it is
// mapped, while it is in the cache. What is found first in array order is reported as the test of
// whole arrays would report it: the first bad vertex, else the first bad normal, else the first bad
// UV pair. Once a range finds one it maps no more and only looks for an earlier bad vertex.
class RowTest
{
public:
  RowTest(const float* vertices, const float* normals, const float* uvs) : _Arrays{vertices, normals, uvs} {}

  // Whether rows [begin, end) of every array are finite; the first bad float recorded otherwise.
  bool Clean(std::size_t begin, std::size_t end)
  {
    static constexpr std::size_t columns[3] = {3, 3, 2};
    bool clean = true;
    for (int a = 0; a < 3; ++a)
      if (_Arrays[a] && !Record(a, columns[a] * begin, columns[a] * end))
        clean = false;
    if (!clean && end < _Rows)
      Record(0, 3 * end, 3 * _Rows);  // a later bad vertex goes before any bad normal
    return clean;
  }

  void SetRows(std::size_t rows) { _Rows = rows; }
  // The array (0 vertices, 1 normals, 2 UV pairs) and float of the first bad value; false for none.
  bool First(int& array, std::size_t& at) const
  {
    for (int a = 0; a < 3; ++a)
      if (_Bad[a].load() != kNone)
      {
        array = a, at = _Bad[a].load();
        return true;
      }
    return false;
  }

private:
  static constexpr std::size_t kNone = ~std::size_t(0);

  // Tests floats [begin, end) of array `a`, keeping the least bad position; true when clean.
  bool Record(int a, std::size_t begin, std::size_t end)
  {
    const std::size_t at = begin + FirstNonFinite(_Arrays[a] + begin, end - begin);
    if (at >= end)
      return true;
    std::size_t seen = _Bad[a].load();
    while (at < seen && !_Bad[a].compare_exchange_weak(seen, at))
    {}
    return false;
  }

  const float* _Arrays[3];
  std::size_t _Rows = 0;
  std::atomic<std::size_t> _Bad[3] = {{kNone}, {kNone}, {kNone}};
};

// The rows of (s, t, 0) triples among `rows` at `st` whose s or t is not finite (a result beyond the
// float range).
std::size_t RowsBeyond(const float* st, std::size_t rows)
{
  std::size_t found = 0;
  for (std::size_t k = 0; k < rows;)
  {
    const std::size_t at = k + FirstNonFinite(st + 3 * k, 3 * (rows - k)) / 3;
    if (at >= rows)
      break;
    // The third float is always +0: a non-finite float of the row is its s or its t.
    ++found;
    k = at + 1;
  }
  return found;
}

// The same on `threads` threads.
std::size_t CountBeyond(const float* st, std::size_t rows, int threads)
{
  std::atomic<std::size_t> beyond{0};
  OnRanges(threads, rows, [st, &beyond](std::size_t begin, std::size_t end) {
    beyond += RowsBeyond(st + 3 * begin, end - begin);
    return end;
  });
  return beyond.load();
}

// What a call counts as it maps: the results beyond the float range (when asked for).
struct Beyond
{
  float* st;
  std::atomic<std::size_t> rows{0};
};

// Maps vertices [begin, end) of the call, in pieces each tested first by `test` when given (the call
// stops at a piece that fails it) and whose results beyond the float range `beyond` counts when
// given, while they are in the cache.
void MapTested(const XelRmaPreparedCall& call, int begin, int end, RowTest* test, Beyond* beyond)
{
  constexpr int kPiece = 16384;
  for (int k = begin; k < end; k += kPiece)
  {
    const int n = std::min(kPiece, end - k);
    if (test && !test->Clean(static_cast<std::size_t>(k), static_cast<std::size_t>(k + n)))
      return;
    call.Map(k, n);
    if (beyond)
      beyond->rows += RowsBeyond(beyond->st + 3 * static_cast<std::size_t>(k), static_cast<std::size_t>(n));
  }
}

// Maps the call on `threads` threads (0: the call's first vertices timed, then as many as
// ThreadChoice finds worth starting), the GIL released, by ranges on the mesh library's fan-out:
// its inputs tested piece by piece just before each is mapped by `test` when given (the call stops
// mapping where it fails), its results beyond the float range counted by `beyond` when given.
// Without `test` (every input tested before), named threads map through MapVertexArray.
void MapOnThreads(const XelRmaMappingOperator& mapping, const float* v, int count, const float* nv, int nbNormals,
                  const float* uv, float* st, int threads, RowTest* test, Beyond* beyond)
{
  const int nbUVs = uv != nullptr ? count : 0;
  if (threads > 1 && test == nullptr)
  {
    // Threads the call names: the mesh library's own fan-out (its refusals of helpers and its
    // exceptions included), every input tested before (`test` is null then).
    xelrma::MapVertexArray(mapping, v, count, nv, nbNormals, uv, nbUVs, st, threads);
    if (beyond)
      beyond->rows += CountBeyond(st, static_cast<std::size_t>(count), threads);
    return;
  }
  ThreadChoice& choice = ThreadChoice::Shared();
  // The preparation's sum of the normals (normal-projection and adaptive types) on as many threads
  // as ThreadChoice finds worth starting for it (the serial sum takes about 0.6 ns per normal on
  // the machines it was measured on: one dependent addition).
  constexpr double kSumPerNormal = 0.6e-9;
  const int sumThreads = threads >= 1 ? threads : choice.For(count, kSumPerNormal);
  const XelRmaPreparedCall call = sumThreads > 1 && count >= 2 * 16384
                                    ? XelRmaPreparedCall(mapping, v, count, nv, nbNormals, uv, nbUVs, st,
                                                         xelrma::FanOutTasks(sumThreads))
                                    : XelRmaPreparedCall(mapping, v, count, nv, nbNormals, uv, nbUVs, st);
  if (!call.Splittable())
  {
    if (!test || test->Clean(0, static_cast<std::size_t>(count)))
    {
      call.Map();
      if (beyond)
        beyond->rows += RowsBeyond(st, static_cast<std::size_t>(count));
    }
    return;
  }
  const auto now = [] { return std::chrono::steady_clock::now(); };
  int begin = 0, wanted = std::max(threads, 1);
  double perVertex = 0.0;
  if (threads == 0 && count > 2 * kProbeVertices)
  {
    const auto started = now();
    MapTested(call, 0, kProbeVertices, test, beyond);
    int array = 0;
    std::size_t at = 0;
    if (test && test->First(array, at))
      return;  // refused: the rest need not be mapped
    perVertex = std::chrono::duration<double>(now() - started).count() / kProbeVertices;
    begin = kProbeVertices;
    wanted = choice.For(count - begin, perVertex);
  }
  const int rest = count - begin;
  wanted = std::min(wanted, std::max(1, (rest + 16383) / 16384));
  if (wanted <= 1)
  {
    if (threads == 0)
      choice.Unused();
    MapTested(call, begin, count, test, beyond);
    return;
  }
  const auto threaded = now();
  const int range = (rest + wanted - 1) / wanted;
  xelrma::FanOut(static_cast<std::size_t>((rest + range - 1) / range), static_cast<std::size_t>(wanted),
                 [&call, begin, range, count, test, beyond](std::size_t k) {
                   const int first = begin + static_cast<int>(k) * range;
                   MapTested(call, first, std::min(count, first + range), test, beyond);
                 });
  if (threads == 0)
    choice.Observed(std::chrono::duration<double>(now() - threaded).count(), rest, perVertex, wanted);
}

// ---- the computations

// The output array of a vertex call: `outArg` when given (an (n, 3) float32 C-contiguous writable
// array, which is written in place and returned), else a new one.
py::array_t<float> OutputRows(const py::handle& outArg, py::ssize_t n)
{
  if (outArg.is_none())
    return py::array_t<float>({n, static_cast<py::ssize_t>(3)});
  if (!py::isinstance<py::array>(outArg))
    throw py::value_error("out: expected a NumPy array, got " + py::repr(py::type::of(outArg)).cast<std::string>());
  py::array out = py::reinterpret_borrow<py::array>(outArg);
  if (!out.dtype().is(py::dtype::of<float>()))
    throw py::value_error("out: expected dtype float32, got " + py::str(out.dtype()).cast<std::string>());
  if (out.ndim() != 2 || out.shape(0) != n || out.shape(1) != 3)
    throw py::value_error("out: expected shape (" + std::to_string(n) + ", 3), got " + ShapeText(out));
  if (!(out.flags() & py::array::c_style))
    throw py::value_error("out: expected a C-contiguous array");
  if (!out.writeable())
    throw py::value_error("out: the array is read-only");
  return py::array_t<float>(out);
}

// Operator.map and xelrma.map: `refuseBeyond`, a result beyond the float range is a ValueError
// (after the call; an `out` array then holds the call's result all the same).
py::array_t<float> MapVerticesChecked(const Operator& self, const py::handle& verticesArg, const py::handle& normalsArg,
                                      const py::handle& uvsArg, const py::handle& threadsArg, const py::handle& outArg,
                                      bool refuseBeyond)
{
  const int threads = ToInt(threadsArg, "threads");
  // The settings' check of the thread count, once per count: a call of few vertices costs about
  // as much as the whole check.
  static std::atomic<int> lastChecked{0};
  if (threads != lastChecked.load(std::memory_order_relaxed))
  {
    CheckSetting([&](xelrma::MeshMapSettings& s) { s.threads = threads; });
    lastChecked.store(threads, std::memory_order_relaxed);
  }
  const FloatRows vertices = AsFloatRows(verticesArg, 3, "vertices", false);
  const py::ssize_t n = vertices.shape(0);
  if (n > INT_MAX)
    throw py::value_error("vertices: more than " + std::to_string(INT_MAX) + " vertices");
  std::unique_ptr<FloatRows> normals;
  if (!normalsArg.is_none())
    normals = std::make_unique<FloatRows>(AsFloatRows(normalsArg, 3, "normals", false));
  const int nbNormals = NormalCount(normals.get(), n);
  std::unique_ptr<FloatRows> uvs;
  if (!uvsArg.is_none())
  {
    uvs = std::make_unique<FloatRows>(AsFloatRows(uvsArg, 2, "uvs", false));
    if (uvs->shape(0) != n)
      throw py::value_error("uvs: expected one (u, v) pair per vertex (" + std::to_string(n) + "), got " +
                            std::to_string(uvs->shape(0)));
  }
  // Into a new array the inputs are tested piece by piece as they are mapped, on the call's threads
  // (a refused call drops the array); into `out` every input is tested before it is written, on
  // the call's threads or on as many as the test is worth (`out` is then left untouched by a
  // refused call). A normal for all is tested here.
  const bool intoNew = outArg.is_none();
  const bool sharedNormalBad = normals && nbNormals == 1 && FirstNonFinite(normals->data(), 3) < 3;
  if (!intoNew || sharedNormalBad)
  {
    CheckFinite(vertices, "vertices", threads);
    if (normals)
      CheckFinite(*normals, "normals", threads);
    if (uvs)
      CheckFinite(*uvs, "uvs", threads);
  }
  py::array_t<float> out = OutputRows(outArg, n);

  const float* v = vertices.data();
  const float* nv = normals ? normals->data() : nullptr;
  const float* uv = uvs ? uvs->data() : nullptr;
  // An `out` that overlaps an input other than exactly in place would let later vertices read what
  // earlier ones wrote: the call then maps into an array of its own, copied into `out` at the end,
  // so that the result is what a copy of the inputs gives (as NumPy's own out= does).
  const auto overlaps = [&](const float* input, std::size_t floats) {
    const auto a = reinterpret_cast<std::uintptr_t>(input), b = reinterpret_cast<std::uintptr_t>(out.data());
    return input != nullptr && a < b + 12 * static_cast<std::size_t>(n) && b < a + 4 * floats;
  };
  const bool aside = n > 0 && !outArg.is_none() &&
                     ((overlaps(v, 3 * static_cast<std::size_t>(n)) && out.data() != v) ||
                      (overlaps(nv, 3 * static_cast<std::size_t>(nbNormals)) && !(nbNormals > 1 && out.data() == nv)) ||
                      overlaps(uv, 2 * static_cast<std::size_t>(n)));
  py::array_t<float> result = aside ? py::array_t<float>({n, static_cast<py::ssize_t>(3)}) : out;
  float* st = result.mutable_data();
  const int count = static_cast<int>(n);

  RowTest test(vertices.data(), normals && nbNormals > 1 ? normals->data() : nullptr, uvs ? uvs->data() : nullptr);
  test.SetRows(static_cast<std::size_t>(n));
  // The type is read under the same lock as the call, so that the check and the call see one type.
  std::size_t beyond = 0;
  bool refused = false;
  const std::string error = self.Reading([&](const XelRmaMappingOperator& mapping) -> std::string {
    if (count == 0)
      return {};
    const XelMappingType type = mapping.GetType();
    if (nv == nullptr && xelrma::ReadsNormals(type, mapping.GetUseNormal() != 0))
      return "normals: " + TypeText(type) + (type == PlanarMapping ? " with use_normal" : "") +
             " reads normals: give one per vertex or one for all";
    if (uv == nullptr && type == ExplicitUVMapping)
      return kUVsNeeded;
    Beyond counted{st};
    MapOnThreads(mapping, v, count, nv, nbNormals, uv, st, threads, intoNew ? &test : nullptr,
                 refuseBeyond ? &counted : nullptr);
    int array = 0;
    std::size_t at = 0;
    refused = intoNew && test.First(array, at);
    beyond = counted.rows.load();
    return {};
  });
  if (!error.empty())
  {
    // A bad value is reported before a missing array, as when every input is tested first.
    if (intoNew)
    {
      CheckFinite(vertices, "vertices", threads);
      if (normals)
        CheckFinite(*normals, "normals", threads);
      if (uvs)
        CheckFinite(*uvs, "uvs", threads);
    }
    throw py::value_error(error);
  }
  int array = 0;
  std::size_t at = 0;
  if (refused && test.First(array, at))
  {
    static const char* const names[3] = {"vertices", "normals", "uvs"};
    const float* const arrays[3] = {v, nv, uv};
    throw py::value_error(std::string(names[array]) + ": row " + std::to_string(at / (array == 2 ? 2 : 3)) + " holds " +
                          py::repr(py::float_(arrays[array][at])).cast<std::string>() + ": every value must be finite");
  }
  if (aside)
    std::memcpy(out.mutable_data(), st, 12 * static_cast<std::size_t>(n));
  if (beyond > 0)
    throw py::value_error("vertices: " + std::to_string(beyond) + " of " + std::to_string(count) +
                          " vertices got texture coordinates beyond the float range (positions too large for this "
                          "mapping and placement)");
  return out;
}

py::array_t<float> MapVertices(const Operator& self, const py::handle& verticesArg, const py::handle& normalsArg,
                               const py::handle& uvsArg, const py::handle& threadsArg, const py::handle& outArg)
{
  return MapVerticesChecked(self, verticesArg, normalsArg, uvsArg, threadsArg, outArg, false);
}

py::array_t<float> MapMesh(const Operator& self, const py::handle& verticesArg, const py::handle& normalsArg,
                           const py::handle& trianglesArg, const py::handle& runsArg, const py::handle& secondRunsArg)
{
  const FloatRows vertices = AsFloatRows(verticesArg, 3, "vertices", true);
  const py::ssize_t n = vertices.shape(0);
  // Stricter than the limit in MapVertices, because positions, and not just vertex counts, must
  // fit an int: the largest vertex number, 715827881, has positions up to 2147483645.
  if (n > kMaxMeshVertices)
    throw py::value_error("vertices: the mesh path takes at most " + std::to_string(kMaxMeshVertices) +
                          " vertices (it names them by int positions)");
  std::unique_ptr<FloatRows> normals;
  if (!normalsArg.is_none())
    normals = std::make_unique<FloatRows>(AsFloatRows(normalsArg, 3, "normals", true));
  const int nbNormals = NormalCount(normals.get(), n);

  // Numbers are checked against the vertex count before the library sees them, as it uses them as
  // positions in the vertex buffer.
  const std::vector<int> triangles = trianglesArg.is_none() ? std::vector<int>()
                                                            : AsIndexEntries(trianglesArg, 3, n, "triangles");
  const RunList first = AsRunList(runsArg, n, "runs");
  const RunList second = AsRunList(secondRunsArg, n, "second_runs");
  // Without a named vertex there is no face set to project, so missing normals are accepted; a
  // list that holds only empty runs counts as such a case.
  const bool namesVertices = !triangles.empty() || !first.entries.empty() || !second.entries.empty();
  if (namesVertices && !normals)
    throw py::value_error("normals: the mesh path projects every face set along its normals: give one per vertex "
                          "or one for all");

  py::array_t<float> out({n, static_cast<py::ssize_t>(3)});
  float* st = out.mutable_data();
  // Must precede the computation, which overwrites the rows of the named vertices. An unnamed row
  // would otherwise show uninitialized memory.
  std::fill(st, st + 3 * n, std::numeric_limits<float>::quiet_NaN());  // rows no set names stay NaN
  // Returns before normals->data() is read, since `normals` may be null on this path.
  if (!namesVertices)
    return out;
  const float* v = vertices.data();
  const float* nv = normals->data();
  self.Reading([&](const XelRmaMappingOperator& mapping) {
    // The triangle list is passed as a number of triangles, three entries each, while the two run
    // lists come with their number of runs and a length for each run.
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

void SetParameter(Operator& self, const std::string& name, const py::handle& value)
{
  // The single entry point of the property setters. Each branch converts the value and checks it
  // before it takes the exclusive lock, so a refused value leaves the operator as it was.
  if (name == "type")
  {
    const XelMappingType type = ToType(value);
    // Read without the lock, which is possible because the flag does not change once Python holds
    // the operator.
    const bool allowRaw = self.AllowRawType();
    CheckSetting([&](xelrma::MeshMapSettings& s) {
      s.type = type;
      s.allowRawType = allowRaw;
    });
    self.Changing([&](XelRmaMappingOperator& m) { m.SetType(type); });
  }
  else if (name == "matrix")
  {
    // None puts the identity back; it does not mean that the current matrix is kept.
    const Placement placement = value.is_none() ? kIdentityPlacement : AsPlacement(value, "matrix");
    CheckSetting([&](xelrma::MeshMapSettings& s) { std::copy(placement.begin(), placement.end(), s.matrix); });
    // Not done through Changing, because the stored placement, the library's matrix and, where
    // needed, the sector table have to change within one hold of the lock.
    self.SetPlacement(placement);
  }
  else if (name == "flip_s" || name == "flip_t" || name == "use_normal")
  {
    // ToFlag already limits the value to a byte, so there is no settings check in this branch.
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
    // Checked against the settings' limit before the library is called, because the table grows
    // with the square of the coefficient: 2 * 10 * 10 = 200 sectors for 10.
    CheckSetting([&](xelrma::MeshMapSettings& s) { s.adaptiveCoeff = coefficient; });
    self.Changing([&](XelRmaMappingOperator& m) { m.SetAdaptiveCoeff(coefficient); });
  }
  else if (name == "rotation_radians")
  {
    // The library's own unit, stored as given: only a number that has a float.
    const float radians = ToFloat(ToDouble(value, "rotation_radians"), "rotation_radians");
    self.Changing([&](XelRmaMappingOperator& m) { m.SetRotation(radians); });
  }
  else
  {
    using Setter = void (XelRmaMappingOperator::*)(float);
    using Field = double xelrma::MeshMapSettings::*;
    // Each row ties a Python name to the operator's setter and to the settings field that checks
    // the value. A further float parameter of this kind needs a row here and a DefineFloat call in
    // the module; without the row, assigning to the property ends in the TypeError below.
    static const std::tuple<const char*, Setter, Field> setters[] = {
      {"scale_s", &XelRmaMappingOperator::SetScaleS, &xelrma::MeshMapSettings::scaleS},
      {"scale_t", &XelRmaMappingOperator::SetScaleT, &xelrma::MeshMapSettings::scaleT},
      {"translate_s", &XelRmaMappingOperator::SetTranslationS, &xelrma::MeshMapSettings::translateS},
      {"translate_t", &XelRmaMappingOperator::SetTranslationT, &xelrma::MeshMapSettings::translateT},
      {"size", &XelRmaMappingOperator::SetSize, &xelrma::MeshMapSettings::size}};
    for (const auto& [setting, setter, field] : setters)
      if (name == setting)
      {
        const double number = ToDouble(value, setting);
        // The copy in the capture list is needed because C++17 does not let a lambda capture a
        // structured binding directly; the same holds for `setter` below.
        CheckSetting([&, field = field](xelrma::MeshMapSettings& s) { s.*field = number; });
        // Narrowed only after the check, which therefore judges the number the user gave and not
        // its rounded form.
        const float stored = static_cast<float>(number);
        self.Changing([&, setter = setter](XelRmaMappingOperator& m) { (m.*setter)(stored); });
        return;
      }
    // Reached when no name matched. It is a TypeError, as Python raises for an unexpected keyword
    // argument.
    throw py::type_error("unexpected parameter '" + name + "'");
  }
}

// Makes a property whose getter reads through Get and whose setter goes through SetParameter, so
// `name` must be one that SetParameter knows. The setter keeps the pointer and not a copy of the
// text: pass a string literal, which lives as long as the module.
template <typename Value>
void DefineFloat(py::class_<Operator>& cls, const char* name, Value (XelRmaMappingOperator::*getter)() const,
                 const char* doc)
{
  cls.def_property(
    name,
    [getter](const Operator& self) { return self.Get([getter](XelRmaMappingOperator& m) { return (m.*getter)(); }); },
    [name](Operator& self, const py::object& value) { SetParameter(self, name, value); }, doc);
}

// ---- free functions

py::array_t<double> ProjectionTransformation(const py::handle& directionArg, const py::handle& orientationArg)
{
  const DoubleArray n = AsDoubles(directionArg, "n");
  // Only the shape is checked. The direction is passed on with its length as given, and its values
  // are not tested here.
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
    // The inner block ends the release before any Python object is made: the error and the output
    // array below need the GIL.
    py::gil_scoped_release released;
    ComputeAdaptiveTransformations(coefficient, orientation, table);
  }
  // Computed in 64 bits, because the product outgrows an int quickly: a coefficient of 40000 would
  // already give 3200000000.
  const long long entries = 2LL * coefficient * coefficient;
  // Takes over the table at once, so that it is freed on the error path and also when creating the
  // output array throws. The raw pointer is only read from here on.
  const std::unique_ptr<XelMathTransformation[]> owned(table);
  // A null table is an error only if sectors were expected. Coefficient 0 expects none and gives
  // an array of shape (0, 4, 4).
  if (table == nullptr && entries > 0)
  {
    const std::string message = "e: no memory for a table of " + std::to_string(entries) + " sectors";
    // The Python error is set by hand, and error_already_set then carries it through the C++
    // frames back to the interpreter.
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
  }
  py::array_t<double> out(
    {static_cast<py::ssize_t>(entries), static_cast<py::ssize_t>(4), static_cast<py::ssize_t>(4)});
  double* o = out.mutable_data();
  // Each frame takes 16 doubles. For e = 3, sector (1, 2) is entry 1 * 3 + 2 = 5 and starts at
  // double 80.
  for (long long k = 0; k < entries; ++k)
    WriteHomogeneous(table[k], o + 16 * k);
  return out;
}
}  // namespace xelrma_python

using namespace xelrma_python;

PYBIND11_MODULE(_xelrma, module)
{
  module.doc() = "The compiled core of the xelrma package: use the package, not this module.";

  py::class_<Operator> cls(
    module, "_Operator", "The library's mapping operator behind a readers-writer lock; xelrma.Operator builds on it.");
  cls.def(py::init([](const py::object& type, bool allowRawType) {
            const XelMappingType number = ToType(type);
            CheckSetting([&](xelrma::MeshMapSettings& s) {
              s.type = number;
              s.allowRawType = allowRawType;
            });
            auto made = std::make_unique<Operator>(number);
            made->SetAllowRawType(allowRawType);
            return made;
          }),
          py::arg("type") = "cubic", py::arg("allow_raw_type") = false);
  cls.def_property_readonly(
    "allow_raw_type", [](const Operator& self) { return self.AllowRawType(); },
    "Whether type numbers outside 0 to 8 are accepted (fixed when the operator is made).");
  cls.def_property(
    "type",
    [](const Operator& self) { return TypeValue(self.Get([](XelRmaMappingOperator& m) { return m.GetType(); })); },
    [](Operator& self, const py::object& value) { SetParameter(self, "type", value); },
    "The mapping type: its name (one of TYPES) for types 0 to 8, else the number. Set by name or by number\n"
    "0 to 8; other 32-bit numbers only on an operator made with allow_raw_type=True (the library then gives\n"
    "every vertex the placement of (0, 0)).");
  cls.def_property(
    "matrix", [](const Operator& self) { return PlacementArray(self.GetPlacement()); },
    [](Operator& self, const py::object& value) { SetParameter(self, "matrix", value); },
    "The placement of the projection gizmo, p -> A p + t: set as a 3x4 [A | t] or 4x4 matrix (None: the\n"
    "identity), read back as the 4x4 float64 matrix that was set. Finite and invertible; every set counts\n"
    "as a change.");
  cls.def_property(
    "flip_s",
    [](const Operator& self) {
      return static_cast<int>(self.Get([](XelRmaMappingOperator& m) { return m.GetFlipS(); }));
    },
    [](Operator& self, const py::object& value) { SetParameter(self, "flip_s", value); },
    "Non-zero: mirrors s before the rotation (not in map_mesh). A byte, 0 to 255 (True is 1).");
  cls.def_property(
    "flip_t",
    [](const Operator& self) {
      return static_cast<int>(self.Get([](XelRmaMappingOperator& m) { return m.GetFlipT(); }));
    },
    [](Operator& self, const py::object& value) { SetParameter(self, "flip_t", value); },
    "Non-zero: mirrors t before the rotation (not in map_mesh). A byte, 0 to 255 (True is 1).");
  cls.def_property(
    "use_normal",
    [](const Operator& self) {
      return static_cast<int>(self.Get([](XelRmaMappingOperator& m) { return m.GetUseNormal(); }));
    },
    [](Operator& self, const py::object& value) { SetParameter(self, "use_normal", value); },
    "Non-zero: the planar type gives s = t = 65535 to vertices whose mapped normal has z > 0.");
  DefineFloat(cls, "scale_s", &XelRmaMappingOperator::GetScaleS,
              "Divides s after the rotation: 2 stretches the texture twice as wide. A 32-bit float, not 0.");
  DefineFloat(cls, "scale_t", &XelRmaMappingOperator::GetScaleT,
              "Divides t after the rotation. A 32-bit float, not 0.");
  DefineFloat(cls, "translate_s", &XelRmaMappingOperator::GetTranslationS,
              "Moves the texture along s: subtracted from s after the scale. A 32-bit float.");
  DefineFloat(cls, "translate_t", &XelRmaMappingOperator::GetTranslationT,
              "Moves the texture along t: subtracted from t after the scale. A 32-bit float.");
  DefineFloat(cls, "rotation_radians", &XelRmaMappingOperator::GetRotation,
              "The turn of the (s, t) pair before the scales, in radians, as the library stores it (a 32-bit\n"
              "float); `rotation` is the same in degrees.");
  DefineFloat(cls, "size", &XelRmaMappingOperator::GetSize,
              "Divides positions in the normal and adaptive types and in map_mesh; 0 means 1. A 32-bit float.");
  cls.def_property(
    "adaptive_coeff",
    [](const Operator& self) { return self.Get([](XelRmaMappingOperator& m) { return m.GetAdaptiveCoeff(); }); },
    [](Operator& self, const py::object& value) { SetParameter(self, "adaptive_coeff", value); },
    ("The adaptive coefficient E, 0 to " + std::to_string(xelrma::kMaxAdaptiveCoeff) +
     ": 2*E*E sectors of directions (0: as the normal type).")
      .c_str());
  cls.def_property_readonly(
    "changes", [](const Operator& self) { return self.Changes(); },
    "How many effective parameter changes this operator has had (the library's change notifications).");
  cls.def("map", &MapVertices, py::arg("vertices"), py::arg("normals") = py::none(), py::arg("uvs") = py::none(),
          py::kw_only(), py::arg("threads") = 0, py::arg("out") = py::none(),
          "Texture coordinates of a vertex array, by the library's call: an (n, 3) float32 array of (s, t, 0).\n\n"
          "vertices: (n, 3) positions. normals: (n, 3), or (1, 3) for one normal that serves all; needed by the\n"
          "cylindrical, cubic, normal, adaptive and signed-planar types and by planar with use_normal.\n"
          "uvs: (n, 2) UV pairs, needed by the uv type. Every value must be finite. Nothing is fitted.\n"
          "threads: up to this many threads map ranges of the array, with the single call's bits (0, the\n"
          "default: as many as the call's measured cost makes worth starting, from 1 to one per core).\n"
          "out: an (n, 3) float32 C-contiguous writable array to write the result into and return (the\n"
          "inputs are checked before it is written).");
  cls.def(
    "_library_call",
    [](const Operator& self, const FloatRows& vertices, const py::object& normalsArg, py::array_t<float> out) {
      const FloatRows normals = normalsArg.is_none() ? FloatRows(std::vector<py::ssize_t>{1, 3})
                                                     : FloatRows(normalsArg);
      if (vertices.ndim() != 2 || vertices.shape(1) != 3 || normals.ndim() != 2 || normals.shape(1) != 3 ||
          out.ndim() != 2 || out.shape(1) != 3 || out.shape(0) != vertices.shape(0) || vertices.shape(0) > INT_MAX)
        throw py::value_error("_library_call: (n, 3) float32 vertices, normals and out");
      const float *v = vertices.data(), *nv = normals.data();
      float* st = out.mutable_data();
      const int n = static_cast<int>(vertices.shape(0)), nbNormals = static_cast<int>(normals.shape(0));
      self.Reading([&](const XelRmaMappingOperator& mapping) {
        mapping.ComputeTextureCoordinates(v, n, nv, nbNormals, nullptr, 0, st);
      });
    },
    "The library's own vertex call on float32 arrays, without the module's conversions and checks: what the\n"
    "benchmarks compare the module's calls with.");
  cls.def(
    "longitudes",
    [](const Operator& self, const py::handle& verticesArg) {
      const FloatRows vertices = AsFloatRows(verticesArg, 3, "vertices", true);
      const py::ssize_t n = vertices.shape(0);
      if (n > INT_MAX)
        throw py::value_error("vertices: more than " + std::to_string(INT_MAX) + " vertices");
      py::array_t<float> longitudes(n), radii(n);
      const float* v = vertices.data();
      float *theta = longitudes.mutable_data(), *radius = radii.mutable_data();
      const XelMappingType type = self.Reading([&](const XelRmaMappingOperator& mapping) {
        if (xelrma::HasLongitudeSeam(mapping.GetType()))
          XelRmaPreparedCall(mapping, nullptr, 0, nullptr, 0, nullptr, 0, nullptr)
            .Longitudes(v, static_cast<int>(n), theta, radius);
        return mapping.GetType();
      });
      if (!xelrma::HasLongitudeSeam(type))
        throw py::value_error(
          "longitudes: " + TypeText(type) +
          " has no longitude seam (the spherical, cylindrical and open-cylindrical types have one)");
      return py::make_tuple(longitudes, radii);
    },
    py::arg("vertices"),
    "The longitude of each vertex in the mapping frame and the radius that multiplies it in raw s, as the\n"
    "library's rule computes them: two (n,) float32 arrays. The longitude is atan2(y, x) of the mapped\n"
    "point, in [-pi, pi] with the wrap on the gizmo's negative x axis; a point on the z axis has a NaN\n"
    "longitude and a radius of 0. What the seam fix reads: a triangle across the wrap has longitudes\n"
    "above and below 0 more than pi apart. ValueError for a type without a longitude seam.");
  cls.def("_map_within_floats", &MapVerticesChecked, py::arg("vertices"), py::arg("normals"), py::arg("uvs"),
          py::arg("threads"), py::arg("out"), py::arg("refuse_beyond"),
          "map, a result beyond the float range refused with ValueError: what xelrma.map calls.");
  cls.def("map_mesh", &MapMesh, py::arg("vertices"), py::arg("normals"), py::arg("triangles") = py::none(),
          py::arg("runs") = py::none(), py::arg("second_runs") = py::none(),
          "Texture coordinates of a mesh by the library's mesh call: every triangle and every run its own face\n"
          "set, projected along the normalized sum of its normals (the type and the flips play no part).\n\n"
          "triangles: (m, 3) vertex numbers; runs, second_runs: lists of 1-D arrays of vertex numbers.\n"
          "Sets are mapped in the order runs, triangles, second_runs; a vertex named by several keeps the\n"
          "last result (map_split splits such vertices instead). Returns (n, 3) float32 with NaN rows for the\n"
          "vertices no set names.");

  module.def("projection_transformation", &ProjectionTransformation, py::arg("n"), py::arg("m") = py::none(),
             "The projection frame of direction n (not normalized) oriented by the 3x3 matrix m (default the\n"
             "identity): a 4x4 float64 matrix mapping a point to its coordinates along U, V and n.");
  module.def("adaptive_transformations", &AdaptiveTransformations, py::arg("e"), py::arg("m") = py::none(),
             "The sector table of coefficient e oriented by the 3x3 matrix m (default the identity): a\n"
             "(2*e*e, 4, 4) float64 array, entry i*e + j the frame of sector (i, j). MemoryError when the table\n"
             "cannot be allocated.");
  module.def(
    "radians_from_degrees",
    [](const py::object& value) {
      const double degrees = ToDouble(value, "rotation");
      CheckSetting([&](xelrma::MeshMapSettings& s) { s.rotationDegrees = degrees; }, "rotation");
      return ToFloat(XelRadians(degrees), "rotation");
    },
    py::arg("degrees"),
    "The rotation in radians as the operator stores it: degrees * (pi / 180) in double, rounded to float.");
  module.attr("__version__") = XELRMA_VERSION;
  py::tuple names(kNamedTypes);
  for (int type = 0; type < kNamedTypes; ++type)
    names[type] = py::str(kMappingTypeNames[type]);
  module.attr("TYPES") = names;
  // What each named type reads and does, as the library states it: the front ends' one source.
  py::dict facts;
  for (int type = 0; type < kNamedTypes; ++type)
  {
    py::dict fact;
    fact["chooses_side_by_normal"] = xelrma::ChoosesSideByNormal(type);
    fact["reads_call_normals"] = xelrma::ReadsCallNormals(type);
    fact["reads_vertex_normals"] = xelrma::ReadsVertexNormals(type, false);
    fact["has_longitude_seam"] = xelrma::HasLongitudeSeam(type);
    fact["uses_size"] = xelrma::UsesSize(type);
    fact["reads_uvs"] = xelrma::ReadsUVs(type);
    facts[py::str(kMappingTypeNames[type])] = fact;
  }
  module.attr("TYPE_FACTS") = facts;
  module.attr("MAX_ADAPTIVE_COEFF") = xelrma::kMaxAdaptiveCoeff;
  DefineMeshCalls(module);
#ifdef XELRMA_PYTHON_SCENES
  DefineSceneCalls(module);
#endif
#ifdef XELRMA_PYTHON_BATCH
  DefineBatchCalls(module);
#endif
  module.attr("_HAS_SCENES") = py::bool_(
#ifdef XELRMA_PYTHON_SCENES
    true
#else
    false
#endif
  );
}
