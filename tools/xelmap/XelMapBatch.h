// The batch's pieces, for xelmap and for the Python module that runs the same per-file job on a
// cluster: the plan of inputs and outputs, one file's job and its report entry (JSON text), the
// report around the entries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "XelMapTool.h"

namespace xelmap
{
// The report's schema: its name and version (docs/batch-report.md).
constexpr const char* kReportSchema = "xelmap-batch-report";
constexpr int kReportVersion = 1;

// The tool's version ("1.4.0"), part of every file's key.
const char* ToolVersion();

// One file of a batch: the input as found, its path relative to what the user named (the layout
// mirrored under --out-dir, and what the rules' `path` patterns match), the output (empty: none).
struct BatchItem
{
  std::string input, relative, output;
};

// The files of options.inputs, each once, in the order the inputs name them (a folder's files and
// a glob's matches sorted by path), with their outputs. Throws ToolError (status 2) before any
// work: -o with several inputs, --preview in a batch, a glob that matches nothing, two inputs with
// one output, an output that is one of the inputs.
std::vector<BatchItem> PlanBatch(const ToolOptions& options);

// Maps one file of a batch with Run (the folders of its output made first) and returns its report
// entry as JSON text; never throws for the file's own problems (they are its entry's status and
// message). With `previous` (an entry of an earlier report for the same input, or ""), a file whose
// key is unchanged — its input and every companion it read, the settings, the tool's version and
// its outputs' bytes — is not mapped again: the earlier entry is returned, marked skipped.
std::string MapBatchFile(const ToolOptions& options, const BatchItem& item, const ToolSink& sink,
                         const std::string& previous);

// The entries of the report at `path` by input, as JSON text. Throws ToolError (status 2) for a
// file that is no report of this schema.
std::map<std::string, std::string> ReadReportEntries(const std::string& path);

// The whole report: the schema, the tool's version, the settings with their sources, the entries
// (JSON texts, in the plan's order), the totals; `left` files not done (an interrupted run).
std::string ReportText(const ToolOptions& options, const std::vector<std::string>& entries, std::size_t left);

// Writes `text` at `path`, staged and renamed into place. Throws ToolError (status 1).
void WriteReportFile(const std::string& path, const std::string& text);

// The exit status the entries give: 0 when all mapped, else 1.
int BatchStatus(const std::vector<std::string>& entries);
}  // namespace xelmap
