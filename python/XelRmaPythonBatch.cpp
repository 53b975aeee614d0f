// The batch's per-file job for Python: xelmap's own plan, job and report (tools/xelmap), reached
// through the tool's argument words, so that a worker on any machine maps a file exactly as
// xelmap does. xelrma.batch (batch.py) spreads the jobs over processes or a Dask cluster.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <tuple>

#include "XelMapBatch.h"
#include "XelMapTool.h"
#include "XelRmaPythonArgs.h"

namespace
{
// The tool's options from its argument words (without the program's name). A command line that
// makes no sense is a ValueError with the tool's line; --help and --version are refused.
xelmap::ToolOptions Options(const std::vector<std::string>& words)
{
  std::vector<const char*> argv = {"xelmap"};
  for (const std::string& word : words)
    argv.push_back(word.c_str());
  xelmap::ToolOptions options;
  try
  {
    if (!xelmap::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, nullptr))
      throw py::value_error("--help and --version have no place in a batch");
  }
  catch (const xelmap::ToolError& error)
  {
    throw py::value_error(error.Line());
  }
  return options;
}

[[noreturn]] void Raise(const xelmap::ToolError& error)
{
  if (error.Status() == xelmap::kUsageError)
    throw py::value_error(error.Line());
  PyErr_SetString(PyExc_OSError, error.Line().c_str());
  throw py::error_already_set();
}
}  // namespace

void xelrma_python::DefineBatchCalls(py::module_& module)
{
  module.def(
    "_batch_plan",
    [](const std::vector<std::string>& words) {
      const xelmap::ToolOptions options = Options(words);
      // Paths as bytes: a file's name need not be UTF-8.
      std::vector<std::tuple<py::bytes, py::bytes, py::bytes>> plan;
      try
      {
        for (const xelmap::BatchItem& item : xelmap::PlanBatch(options))
          plan.emplace_back(py::bytes(item.input), py::bytes(item.relative), py::bytes(item.output));
      }
      catch (const xelmap::ToolError& error)
      {
        Raise(error);
      }
      return plan;
    },
    "xelmap's plan of a batch: (input, relative path, output) per file as bytes, in the report's order.");
  module.def(
    "_batch_job",
    [](const std::vector<std::string>& words, const std::string& input, const std::string& relative,
       const std::string& output, const std::string& previous) {
      const xelmap::ToolOptions options = Options(words);
      py::gil_scoped_release released;
      return xelmap::MapBatchFile(options, {input, relative, output}, xelmap::ToolSink{}, previous);
    },
    "Maps one file of a batch as xelmap does and returns its report entry (JSON text).");
  module.def(
    "_batch_previous",
    [](const std::string& path) {
      try
      {
        return xelmap::ReadReportEntries(path);
      }
      catch (const xelmap::ToolError& error)
      {
        Raise(error);
      }
    },
    "The entries of an earlier report by input (JSON texts).");
  module.def(
    "_batch_write_report",
    [](const std::vector<std::string>& words, const std::string& path, const std::vector<std::string>& entries) {
      const xelmap::ToolOptions options = Options(words);
      try
      {
        xelmap::WriteReportFile(path, xelmap::ReportText(options, entries, 0));
      }
      catch (const xelmap::ToolError& error)
      {
        Raise(error);
      }
    },
    "Writes the report of the entries as xelmap does (staged, renamed into place).");
  module.attr("_XELMAP_VERSION") = xelmap::ToolVersion();
}
