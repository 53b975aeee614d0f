// xelmap: maps the meshes of a scene file with the mesh library and writes the scene with the
// texture coordinates, optionally with a preview picture. The command line becomes one ToolOptions
// value, Run does the rest; every error ends here, in one line.

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "XelMapBatch.h"
#include "XelMapTool.h"
#include "XelRmaStagedFiles.h"

int main(int argc, char** argv)
{
  const auto print = [](std::FILE* stream) {
    return [stream](const std::string& line) { std::fprintf(stream, "xelmap: %s\n", line.c_str()); };
  };
  // Memory freed stays in the process for the next array: a run's big arrays follow one another
  // (read, mapped, written), and each would otherwise be a fresh mapping whose every page the
  // system faults in and zeroes again.
#ifdef __GLIBC__
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
  // Staged outputs are removed when the run is interrupted (SIGINT, SIGTERM, SIGHUP).
  xelrma::InstallStagedFileCleanup();
  try
  {
    xelmap::ToolOptions options;
    if (!xelmap::ParseCommandLine(argc, argv, options,
                                  [](const std::string& text) { std::fputs(text.c_str(), stdout); }))
      return 0;
    xelmap::ToolSink sink{print(stdout), print(stderr), nullptr};
    if (::isatty(STDERR_FILENO) != 0)
      sink.progress = [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
      };
    if (xelmap::IsBatch(options))
      return xelmap::RunBatch(options, sink);
    if (options.quiet)
      sink = xelmap::ToolSink{};  // the error line, if any, still comes below
    xelmap::Run(options, sink);
    return 0;
  }
  catch (const xelmap::ToolError& error)
  {
    std::fflush(stdout);
    std::fprintf(stderr, "xelmap: %s\n", error.Line().c_str());
    return error.Status();
  }
}
