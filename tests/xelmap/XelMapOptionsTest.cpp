// The tool as a library, without a process: the command line into ToolOptions, the help text, the
// summary's ranges, and a run whose lines go to a sink.

#include <gtest/gtest.h>

#include <sstream>

#include "XelMapTool.h"

namespace
{
using xelmap::ToolOptions;

// Returns the options by value while args and argv die with the call, so a ToolOptions that kept
// pointers into argv would dangle in every test below. A rejected command line is recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value.
ToolOptions Parse(std::vector<std::string> args)
{
  // The program name goes in before any c_str() is taken: inserting afterwards would move the
  // strings and leave argv pointing at old storage.
  args.insert(args.begin(), "xelmap");
  std::vector<const char*> argv;
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  ToolOptions options;
  EXPECT_TRUE(xelmap::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, nullptr));
  return options;
}

TEST(XelMapOptions, HelpFitsAndNamesEveryOption)
{
  const std::string help = xelmap::HelpText();
  std::istringstream lines(help);
  std::string line;
  // getline drops the newline, so the limit is 100 bytes of text per line.
  while (std::getline(lines, line))
    EXPECT_LE(line.size(), 100u) << line;
  EXPECT_EQ(help.find("Excludes"), std::string::npos);
  // The trailing space keeps a longer name from standing in for a shorter one: "--texture-size"
  // does not satisfy the search for "--texture ". The leading dashes do the same at the front, so
  // "--preview-size " does not count as "--size ".
  for (const auto& row : xelrma::MeshSettingRows())
    EXPECT_NE(help.find("--" + std::string(row.name) + " "), std::string::npos) << row.name;
  for (const auto& row : xelmap::ToolOptionRows())
    EXPECT_NE(help.find("--" + std::string(row.name) + " "), std::string::npos) << row.name;
}

TEST(XelMapOptions, TheCommandLineFillsBothTables)
{
  // The rows of this list do not pair options with values: --translate ends one row and takes 1,
  // 2.5 and -3 from the next two. The -3 has to be read as a number, not as an option.
  const ToolOptions options = Parse({"in.glb",    "-o",
                                     "out.glb",   "-t",
                                     "spherical", "--translate",
                                     "1",         "2.5",
                                     "-3",        "--no-fix-seams",
                                     "--mesh",    "wheel",
                                     "--mesh",    "body",
                                     "--matrix",  "2,0,0,0 0,2,0,0 0,0,2,1",
                                     "--fit",     "stretch",
                                     "--flip-s",  "--preview-size",
                                     "64x32",     "--pattern",
                                     "uv-grid",   "--uv-channel",
                                     "1",         "--threads",
                                     "3",         "--space",
                                     "local",     "--texture-transform",
                                     "drop",      "--tangents",
                                     "on"});
  EXPECT_EQ(options.input, "in.glb");
  EXPECT_EQ(options.output, "out.glb");
  EXPECT_EQ(options.settings.type, SphericalMapping);
  EXPECT_EQ(options.settings.translate[1], 2.5);
  EXPECT_EQ(options.settings.translate[2], -3.0);
  EXPECT_EQ(options.settings.fixSeams, false);
  // A repeated --mesh appends, and the order of the command line is kept.
  EXPECT_EQ(options.meshes, (std::vector<std::string>{"wheel", "body"}));
  // The matrix is one argument of three rows of four, stored row by row: element 11 is row 2,
  // column 3 (2 * 4 + 3), the final 1 of "0,0,2,1".
  EXPECT_EQ(options.settings.matrix[0], 2.0);
  EXPECT_EQ(options.settings.matrix[11], 1.0);
  EXPECT_EQ(options.settings.fit, xelrma::FitMode::Stretch);
  EXPECT_TRUE(options.settings.flipS);
  EXPECT_EQ(options.previewSize, "64x32");
  EXPECT_EQ(options.pattern, "uv-grid");
  EXPECT_EQ(options.uvChannel, 1);
  EXPECT_EQ(options.settings.threads, 3);
  EXPECT_EQ(options.space, "local");
  EXPECT_EQ(options.textureTransform, "drop");
  EXPECT_EQ(options.tangents, xelrma::GltfTangents::On);
  // The keys are whole option names without dashes: --texture-transform was given above, yet
  // "texture" counts 0.
  EXPECT_EQ(options.given.count("pattern"), 1u);
  EXPECT_EQ(options.given.count("texture"), 0u);
  // Nothing given: the defaults of both tables.
  const ToolOptions plain = Parse({});
  EXPECT_TRUE(plain.input.empty());
  EXPECT_EQ(plain.settings.type, CubicMapping);
  EXPECT_FALSE(plain.settings.fixSeams);
  EXPECT_TRUE(plain.given.empty());
  EXPECT_EQ(plain.space, "world");
  EXPECT_EQ(plain.textureTransform, "keep");
  EXPECT_EQ(plain.tangents, xelrma::GltfTangents::Auto);
}

TEST(XelMapOptions, SummaryRangesAreRoundedToTheirSpan)
{
  // With exact false the digits follow the span, not the size of the values: 1000.125 to 1001.5
  // spans 1.375, so 1000.125 keeps all its decimals, where six digits of the value itself would
  // lose the last one. With exact true nine significant digits are printed, enough to tell any two
  // floats apart.
  const struct
  {
    float sMin, sMax, tMin, tMax;
    bool exact;
    const char* text;
  } rows[] = {
    // The fit's float noise: within 1e-6 of the span from 0 and 1.
    {-1.20057448e-08f, 1.00000012f, 9.8773274e-09f, 0.5f, false, "s in [0, 1], t in [0, 0.5]"},
    {-1.20057448e-08f, 1.00000012f, 9.8773274e-09f, 0.5f, true,
     "s in [-1.20057448e-08, 1.00000012], t in [9.8773274e-09, 0.5]"},
    // Six digits of the span, wherever the range lies.
    {1000.125f, 1001.5f, -0.333333343f, 0.333333343f, false, "s in [1000.125, 1001.5], t in [-0.333333, 0.333333]"},
    {0.0f, 2.5e-4f, 0.0f, 3000000.0f, false, "s in [0, 0.00025], t in [0, 3000000]"},
    // A range of one point says its value exactly.
    {0.25f, 0.25f, 0.0f, 1.0f, false, "s in [0.25, 0.25], t in [0, 1]"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(xelmap::RangeText(row.sMin, row.sMax, row.tMin, row.tMax, row.exact), row.text);
}

// Run needs no process: its lines go to the sink, its figures come back in the report.
TEST(XelMapOptions, RunReportsThroughTheSink)
{
  ToolOptions options;
  options.settings.type = SphericalMapping;
  // Set on the struct directly, so options.given stays empty: the warning expected below has to
  // come from the value itself.
  options.settings.size = 2;  // plays no part with the spherical type
  std::vector<std::string> out, err;
  // The lambdas hold out and err by reference, so both must outlive the sink. Nothing clears them
  // between runs, which is why the line counts are checked before the second Run.
  const xelmap::ToolSink sink{[&](const std::string& line) { out.push_back(line); },
                              [&](const std::string& line) { err.push_back(line); }, nullptr};
  const xelmap::RunReport report = xelmap::Run(options, sink);
  EXPECT_EQ(report.name, "sample torus");
  EXPECT_EQ(report.triangles, 6144u);
  // fixSeams is left at its default here, and the spherical type still adds vertices along the
  // seam.
  EXPECT_GT(report.verticesAddedBySeamFix, 0u);
  EXPECT_TRUE(report.written.empty());
  ASSERT_EQ(out.size(), 1u);
  // The vertex count comes from the report because the seam fix changes it, while the triangle
  // count stays fixed. rfind from position 0 tests for a prefix only.
  EXPECT_EQ(
    out[0].rfind("sample torus: " + std::to_string(report.vertices) + " vertices, 6144 triangles; spherical", 0), 0u)
    << out[0];
  ASSERT_EQ(err.size(), 1u);
  // Lines reach the sink without the "xelmap: " that the process puts before them on stderr.
  EXPECT_EQ(err[0].rfind("warning: --size plays no part with the spherical type", 0), 0u) << err[0];
  EXPECT_EQ(report.warnings.size(), 1u);

  options.settings.scaleS = 0;
  try
  {
    xelmap::Run(options, sink);
    // Reached only if Run returns. An exception of another type passes the handler below and fails
    // the test through the framework.
    ADD_FAILURE() << "ran";
  }
  catch (const xelmap::ToolError& error)
  {
    EXPECT_EQ(error.Status(), xelmap::kUsageError);
    EXPECT_EQ(error.Line().rfind("--scale-s: 0 rounds to 0", 0), 0u) << error.Line();
  }
}
}  // namespace
