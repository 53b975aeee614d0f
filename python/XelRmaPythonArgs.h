// The argument conversions that the xelrma module's calls share: Python numbers and NumPy arrays in
// the forms the libraries take, every refusal a ValueError (or TypeError) that names the argument.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "XelMappingType.h"
#include "XelRmaFanOut.h"
#include "XelRmaMesh.h"
#include "XelRmaMeshSettings.h"

namespace py = pybind11;

namespace xelrma_python
{
// "planar, spherical, ...": the type names, for messages.
std::string TypeList();
// "(3, 4)": an array's shape, for messages.
std::string ShapeText(const py::array& array);

// A finite Python number within the float range, rounded to the nearest float.
float ToFloat(double value, const char* name);
// A Python int (or an object with __index__, not a bool) that fits a 32-bit int.
int ToInt(const py::handle& value, const char* name);
// A Python real number (not a bool) as a double.
double ToDouble(const py::handle& value, const char* name);
// A type by name (one of TypeList(), "_" for "-") or by number; the number's range is the settings'
// check.
XelMappingType ToType(const py::handle& value);
// The type's name for 0 to 8, else its number.
py::object TypeValue(XelMappingType type);

// An (n, columns) C-contiguous float32 array: the caller's own buffer when it already is one,
// otherwise one conversion. With `finite`, a NaN or an infinity is refused.
using FloatRows = py::array_t<float, py::array::c_style | py::array::forcecast>;
FloatRows AsFloatRows(const py::handle& object, py::ssize_t columns, const char* name, bool finite);
// The position of the first infinite or NaN float among v[0] to v[count - 1], count when there is
// none.
std::size_t FirstNonFinite(const float* v, std::size_t count);
// Refuses an array that holds an infinity or a NaN (ValueError naming `name` and the row), its floats
// tested by `threads` threads (0: as many as the test's measured cost makes worth starting).
void CheckFinite(const FloatRows& rows, const char* name, int threads);

// Runs find(begin, end) on `threads` threads (the calling one among them) over ranges that split
// [0, count) in order, each answering the first position it finds or its `end`; returns the
// least answer, count when every range answers its end. One range, on the calling thread, for
// threads of 1 or less or below 2^16 elements per thread.
template <typename Find>
std::size_t OnRanges(int threads, std::size_t count, Find find)
{
  constexpr std::size_t kLeastPerThread = std::size_t(1) << 16;
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                   std::max<std::size_t>(1, count / kLeastPerThread));
  if (wanted <= 1)
    return find(std::size_t(0), count);
  const std::size_t range = (count + wanted - 1) / wanted;
  // Each range's answer, count where it found nothing; the ranges run on the mesh library's kept
  // helper threads.
  std::vector<std::size_t> found(wanted, count);
  xelrma::FanOut(wanted, wanted, [&](std::size_t t) {
    const std::size_t begin = std::min(count, t * range), end = std::min(count, begin + range);
    const std::size_t at = find(begin, end);
    found[t] = at < end ? at : count;
  });
  return *std::min_element(found.begin(), found.end());
}
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
DoubleArray AsDoubles(const py::handle& object, const char* name);

// The gizmo placement as 12 doubles, row by row, the translation last in each row (the tool's
// --matrix order), from a 3x4 [A | t] or an affine 4x4 matrix.
using Placement = std::array<double, 12>;
Placement AsPlacement(const py::handle& object, const char* name);
// The placement as a 4x4 float64 array.
py::array_t<double> PlacementArray(const Placement& placement);

// The settings error as a ValueError "<python name>: <problem>", `name` replacing the setting's
// own name when given.
[[noreturn]] void ThrowSettingError(const xelrma::MeshSettingsError& error, const char* name = nullptr);
// The Python keyword of a setting: the tool's option name with "_" for "-" ("scale-s" -> "scale_s").
std::string PythonName(const std::string& setting);

// The mesh calls' keywords as one settings value, checked by its Validate(); a refused setting is a
// ValueError named by its keyword, an unknown keyword a TypeError.
xelrma::MeshMapSettings SettingsFromKeywords(const py::dict& keywords);
// One line per setting that plays no part in the chosen type and mode, naming the keywords.
std::vector<std::string> KeywordWarnings(const xelrma::MeshMapSettings& settings);
// The parameters the operator was called with, as xelrma.Operator's keywords.
py::dict ParameterKeywords(const xelrma::MeshMapParameters& used, bool allowRawType);
// The refusal of a uv-type call given no UV pairs.
extern const char* const kUVsNeeded;
// The mesh library's input error as a ValueError that starts with the argument it concerns.
[[noreturn]] void ThrowArrayError(const xelrma::MeshInputError& error);
}  // namespace xelrma_python

// Defines map_split and its helpers (XelRmaPythonMesh.cpp), and Scene, load, save and preview
// (XelRmaPythonScene.cpp), and the batch's per-file job (XelRmaPythonBatch.cpp).
namespace xelrma_python
{
void DefineMeshCalls(py::module_& module);
void DefineSceneCalls(py::module_& module);
void DefineBatchCalls(py::module_& module);
}  // namespace xelrma_python
