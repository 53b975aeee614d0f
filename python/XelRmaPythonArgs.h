// The argument conversions that the xelrma module's calls share: Python numbers and NumPy arrays in
// the forms the libraries take, every refusal a ValueError (or TypeError) that names the argument.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <vector>

#include "XelMappingType.h"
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
std::vector<std::string> IneffectiveKeywords(const xelrma::MeshMapSettings& settings);
// The parameters the operator was called with, as xelrma.Operator's keywords.
py::dict ParameterKeywords(const xelrma::MeshMapParameters& used, bool allowRawType);
// The refusal of a uv-type call given no UV pairs.
extern const char* const kUVsNeeded;
// The mesh library's input error as a ValueError that starts with the argument it concerns.
[[noreturn]] void ThrowInputError(const xelrma::MeshInputError& error);
}  // namespace xelrma_python

// Defines map_split and its helpers (XelRmaPythonMesh.cpp), and Scene, load, save and preview
// (XelRmaPythonScene.cpp), and the batch's per-file job (XelRmaPythonBatch.cpp).
namespace xelrma_python
{
void DefineMeshCalls(py::module_& module);
void DefineSceneCalls(py::module_& module);
void DefineBatchCalls(py::module_& module);
}  // namespace xelrma_python
