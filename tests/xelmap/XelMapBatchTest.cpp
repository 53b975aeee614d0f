// xelmap on many files: a folder of small meshes with a broken and a hostile file, the settings
// file's rules and precedence, the shape choice of --type auto, --resume, and the same bytes for
// any --jobs.

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cmath>
#include <map>

#include "XelMapToolSupport.h"
#include "XelRmaSceneShape.h"

namespace
{
using nlohmann::json;
using xelrma_test::fs::path;

// OBJ text of one object `name` with material `material`, from the folder's materials.mtl.
std::string Obj(const std::string& name, const std::string& material, const std::vector<std::array<double, 3>>& v,
                const std::vector<std::array<int, 3>>& f)
{
  // The mtllib name is relative, so each folder that holds one of these meshes needs its own
  // materials.mtl beside it.
  std::string text = "mtllib materials.mtl\no " + name + "\nusemtl " + material + "\n";
  char line[128];
  for (const auto& p : v)
  {
    // 17 significant digits bring each double back exactly when the text is read. A number takes
    // at most 24 characters in this form, so the line stays well under the 128 bytes.
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
    text += line;
  }
  // The face lists count vertices from 0 while OBJ counts from 1, so {0, 1, 3} is written as "f 1
  // 2 4".
  for (const auto& t : f)
    text += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
  return text;
}

// A 2 x 1 plate in the x-z plane, tilted about x by 30 degrees: flat, facing neither axis.
std::string Plate(const std::string& material = "Steel")
{
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<int, 3>> f;
  // The turn takes (x, 0, z) to (x, -0.5 z, 0.866 z). Lengths are kept, so the plate still
  // measures 1 along its tilted side although its extent in z is only 0.866.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // Vertex (i, j) gets the number 5 * i + j, which the triangle loop below relies on: 25 vertices
  // for 4 x 4 cells.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
    {
      const double z = j / 4.0;
      v.push_back({i / 2.0, -s * z, c * z});
    }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
    {
      // The cell's corners are a, a + 1, a + 6 and a + 5. For i = 1, j = 2 that gives a = 7 and
      // the triangles (7, 8, 12) and (8, 13, 12), which share the diagonal 8-12 and wind the same
      // way.
      const int a = 5 * i + j;
      f.push_back({a, a + 1, a + 5});
      f.push_back({a + 1, a + 6, a + 5});
    }
  return Obj("plate", material, v, f);
}

// An open tube of radius 1 and length 3 along x.
std::string Pipe(const std::string& material = "Copper")
{
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<int, 3>> f;
  // 24 points a ring and 7 rings, half a unit apart, make 168 vertices.
  const int k = 24;
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j < k; ++j)
      v.push_back({i * 0.5, std::cos(2 * M_PI * j / k), std::sin(2 * M_PI * j / k)});
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < k; ++j)
    {
      // The remainder closes the ring: for j = 23, b is the ring's first vertex. The tube
      // therefore has no doubled vertices along a seam, and any seam in the texture must come from
      // the mapping.
      const int a = i * k + j, b = i * k + (j + 1) % k;
      f.push_back({a, b, a + k});
      f.push_back({b, b + k, a + k});
    }
  return Obj("long_pipe", material, v, f);
}

// A closed 1 x 1.5 x 2 box.
std::string Box(const std::string& material = "Brick red")
{
  // The nesting of the loops numbers the corners as 4 * x + 2 * y + z, counting each coordinate as
  // 0 or 1, so corner 5 is (1, 0, 2). The triangle list depends on this order.
  std::vector<std::array<double, 3>> v;
  for (double x : {0.0, 1.0})
    for (double y : {0.0, 1.5})
      for (double z : {0.0, 2.0})
        v.push_back({x, y, z});
  // Two triangles a side, wound to face outwards. The sides share the eight corners, so a mapping
  // that treats each side apart has to split every corner.
  return Obj("box", material, v,
             {{0, 1, 3},
              {0, 3, 2},
              {4, 6, 7},
              {4, 7, 5},
              {0, 4, 5},
              {0, 5, 1},
              {2, 3, 7},
              {2, 7, 6},
              {0, 2, 6},
              {0, 6, 4},
              {1, 5, 7},
              {1, 7, 3}});
}

// Runs the tool on a small catalog of meshes inside the test's folder and judges it by its exit
// status, its messages, its JSON report and the bytes it leaves behind. A test writes the catalog
// first, runs the tool with paths relative to that folder, then reads the report by input name or
// compares whole output trees. The helpers only read what a run has written, so they must be
// called after it.
class XelMapBatch : public xelrma_test::XelMapTool
{
protected:
  // The catalog: three good meshes (two in a sub-folder), a broken OBJ and a hostile PLY.
  void WriteCatalog()
  {
    xelrma_test::fs::create_directories(Path("cat/parts"));
    Write("cat/plate.obj", Plate());
    Write("cat/parts/pipe.obj", Pipe());
    Write("cat/parts/box.obj", Box());
    // Both folders get the library because the meshes name it relative to themselves. No mesh of
    // the catalog uses Other; it is there so that the resume test can change a mesh's material
    // without touching the .mtl file.
    for (const char* folder : {"cat", "cat/parts"})
      Write(std::string(folder) + "/materials.mtl", "newmtl Steel\nnewmtl Copper\nnewmtl Brick red\nnewmtl Other\n");
    // Broken twice over: the vertex has two coordinates instead of three, and the face names
    // vertices 2 and 9, which do not exist.
    Write("cat/broken.obj", "v 1 2\nf 1 2 9\n");
    // Read as binary so that the copy has the fixture's bytes unchanged.
    std::ifstream hostile(std::string(XELRMA_TEST_DATA) + "/header-without-end.ply", std::ios::binary);
    Write("cat/hostile.ply", std::string(std::istreambuf_iterator<char>(hostile), {}));
  }

  json Report(const std::string& name) const
  {
    // A missing or malformed report makes the parser throw, which fails the calling test.
    std::ifstream in(Path(name));
    return json::parse(in);
  }

  // The entries of a report by input.
  static std::map<std::string, json> ByInput(const json& report)
  {
    // Two entries for one input would collapse into one here, so a check of the map's size also
    // notices a file reported twice in place of another.
    std::map<std::string, json> entries;
    for (const json& entry : report.at("files"))
      entries[entry.at("input").get<std::string>()] = entry;
    return entries;
  }

  std::string Bytes(const std::string& name) const
  {
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A file that does not open is recorded as a failure and yields an empty string.
    std::ifstream in(Path(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every file under `folder`, relative to it, with its bytes.
  std::map<std::string, std::string> Tree(const std::string& folder) const
  {
    // The keys leave out `folder` itself, so the trees of two output folders can be compared
    // directly. Directories are not listed, so an empty one goes unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : xelrma_test::fs::recursive_directory_iterator(Path(folder)))
      if (entry.is_regular_file())
        files[entry.path().lexically_relative(Path(folder)).string()] = Bytes(
          folder + "/" + entry.path().lexically_relative(Path(folder)).string());
    return files;
  }
};

TEST_F(XelMapBatch, AFolderMapsItsGoodFilesMirrorsTheLayoutAndReportsTheBadOnes)
{
  WriteCatalog();
  const xelrma_test::RunResult result = Run({"cat", "--out-dir", "mapped", "--report", "report.json", "--quiet"});
  // Status 1 means that the run went through but some files failed. 0 is for a run in which all
  // succeeded, 2 for options or settings refused before any work.
  EXPECT_EQ(result.status, 1) << result.err;
  // The good files, in the layout of the folder and their own format; nothing for the bad ones.
  std::set<std::string> written;
  for (const auto& [name, bytes] : Tree("mapped"))
    written.insert(name);
  EXPECT_EQ(written, (std::set<std::string>{"plate.obj", "plate.mtl", "parts/pipe.obj", "parts/pipe.mtl",
                                            "parts/box.obj", "parts/box.mtl"}));
  // --quiet: only the failures, one line each.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("xelmap: cat/broken.obj: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("xelmap: cat/hostile.ply: the PLY header has no end_header line"), std::string::npos);

  const json report = Report("report.json");
  EXPECT_EQ(report.at("schema"), "xelmap-batch-report");
  EXPECT_EQ(report.at("version"), 1);
  // Not const, because operator[] is used on it. A missing input would give a null entry, on which
  // at() throws.
  auto entries = ByInput(report);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries["cat/broken.obj"].at("status"), "failed");
  EXPECT_NE(entries["cat/broken.obj"].at("message").get<std::string>().find("cat/broken.obj: "), std::string::npos);
  EXPECT_EQ(entries["cat/hostile.ply"].at("status"), "failed");
  for (const char* good : {"cat/plate.obj", "cat/parts/pipe.obj", "cat/parts/box.obj"})
  {
    const json& entry = entries[good];
    EXPECT_EQ(entry.at("status"), "mapped") << good;
    EXPECT_EQ(entry.at("hashes").at("files").size(), 2u);  // the OBJ and its .mtl
    EXPECT_EQ(entry.at("hashes").at("key").get<std::string>().size(), 16u);
    ASSERT_EQ(entry.at("meshes").size(), 1u);
    // No type was asked for, so this also pins the default.
    EXPECT_EQ(entry.at("meshes")[0].at("type"), "cubic");
  }
  EXPECT_EQ(entries["cat/parts/box.obj"].at("output"), "mapped/parts/box.obj");
  // One island for each of the six sides. Each of the 8 corners meets three sides and is needed
  // three times: 8 * 3 = 24 vertices out, of which 24 - 8 = 16 are added by splitting.
  EXPECT_EQ(entries["cat/parts/box.obj"].at("meshes")[0].at("islands"), 6);
  EXPECT_EQ(entries["cat/parts/box.obj"].at("meshes")[0].at("verticesIn"), 8);
  EXPECT_EQ(entries["cat/parts/box.obj"].at("meshes")[0].at("verticesOut"), 24);
  EXPECT_EQ(entries["cat/parts/box.obj"].at("meshes")[0].at("splitVertices"), 16);
  const json& totals = report.at("totals");
  EXPECT_EQ(totals.at("files"), 5);
  EXPECT_EQ(totals.at("mapped"), 3);
  EXPECT_EQ(totals.at("failed"), 2);
  EXPECT_EQ(report.at("interrupted"), false);

  // One file with --quiet: nothing but what goes wrong.
  const xelrma_test::RunResult one = Run({"cat/plate.obj", "-o", "plate.glb", "--quiet", "--type", "auto"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out + one.err, "");
  const xelrma_test::RunResult bad = Run({"cat/broken.obj", "-o", "broken.glb", "--quiet"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("xelmap: cat/broken.obj: "), std::string::npos);

  // The same folder again with an out-dir inside it: the outputs are not read as inputs.
  const xelrma_test::RunResult inside = Run({"cat/parts", "--out-dir", "cat/parts/out", "--format", "ply", "--quiet"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  // Only this second run can show the mistake, since the out-dir now holds the first run's files
  // when the folder is searched.
  const xelrma_test::RunResult again = Run({"cat/parts", "--out-dir", "cat/parts/out", "--format", "ply", "--quiet"});
  EXPECT_EQ(again.status, 0) << again.err;
  // One PLY for the pipe and one for the box. Outputs taken as inputs would have added more.
  EXPECT_EQ(Tree("cat/parts/out").size(), 2u);
}

TEST_F(XelMapBatch, OptionsThatMakeNoSenseAreRefusedBeforeAnyWork)
{
  WriteCatalog();
  // The second folder repeats the relative path parts/box.obj, so that mirroring both layouts into
  // one out-dir collides.
  xelrma_test::fs::create_directories(Path("more/parts"));
  Write("more/parts/box.obj", Box());
  const struct
  {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
    {"two inputs on one output",
     {"cat", "more", "--out-dir", "o"},
     "o/parts/box.obj: two inputs would be written here: cat/parts/box.obj and more/parts/box.obj"},
    {"-o with several inputs",
     {"cat/plate.obj", "cat/parts/box.obj", "-o", "x.glb"},
     "-o names the output of one input"},
    {"a glob that matches nothing", {"cat/*.fbx", "--out-dir", "o"}, "cat/*.fbx: the pattern matches no file"},
    {"an output that is an input", {"cat/plate.obj", "--out-dir", "."}, "is one of the inputs"},
    {"--preview in a batch", {"cat", "--out-dir", "o", "--preview", "p.png"}, "--preview draws one input"},
    {"a resume that is no report", {"cat", "--out-dir", "o", "--resume", "cat/plate.obj"}, "cat/plate.obj: the report"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    const xelrma_test::RunResult result = Run(row.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    // The rows share the folder name "o" and nothing clears it in between, so a row that writes
    // something makes the later rows fail as well.
    EXPECT_FALSE(xelrma_test::fs::exists(Path("o")));
  }
}

TEST_F(XelMapBatch, RulesPickTheTypesAndSettingsTheyName)
{
  WriteCatalog();
  // The top level under the command line, a rule over both; the first matching rule wins.
  Write("rules.toml", "fit = \"stretch\"\n"
                      "scale-t = 4\n"
                      "[[rule]]\nname = \"pipes\"\nmesh = \"*pipe*\"\ntype = \"cylindrical\"\n"
                      "[[rule]]\nname = \"bricks\"\nmaterial = \"Brick*\"\ntype = \"cubic\"\nscale-s = 2\n"
                      "[[rule]]\nname = \"never\"\nmaterial = \"Brick*\"\ntype = \"spherical\"\n"
                      "[[rule]]\nname = \"flat parts\"\npath = \"*plate*\"\ntype = \"planar\"\n");
  // The scale for t is given three ways apart: 4 in the file, 2 on the command line, and by no
  // rule, so the result shows which of the first two wins.
  const xelrma_test::RunResult result = Run({"cat/plate.obj", "cat/parts", "--out-dir", "o", "--settings", "rules.toml",
                                             "--scale-t", "2", "--report", "r.json", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  const json report = Report("r.json");
  EXPECT_EQ(report.at("settings").at("fit"), json({{"value", "stretch"}, {"source", "settings file"}}));
  // Values are reported as text, hence "2" and not the number.
  EXPECT_EQ(report.at("settings").at("scale-t"), json({{"value", "2"}, {"source", "command line"}}));
  EXPECT_EQ(report.at("settings").at("flip-s").at("source"), "default");
  auto entries = ByInput(report);
  const json pipe = entries["cat/parts/pipe.obj"].at("meshes")[0];
  const json box = entries["cat/parts/box.obj"].at("meshes")[0];
  const json plate = entries["cat/plate.obj"].at("meshes")[0];
  EXPECT_EQ(pipe.at("type"), "cylindrical");
  EXPECT_EQ(pipe.at("rule"), "pipes");
  EXPECT_EQ(box.at("type"), "cubic");
  // The rule "never" matches the same material and asks for spherical, so a later match taking
  // over would show in both the type and the rule's name.
  EXPECT_EQ(box.at("rule"), "bricks");
  EXPECT_EQ(box.at("material"), "Brick red");
  EXPECT_EQ(plate.at("type"), "planar");
  EXPECT_EQ(plate.at("rule"), "flat parts");
  // Stretch to [0, 1], then the scales divide: the rule's 2 for s, the command line's 2 for t.
  EXPECT_EQ(box.at("s"), json({0.0, 0.5}));
  // The stretched range [0, 1] divided by 2. Had the file's 4 won over the command line, t would
  // end at 0.25.
  EXPECT_EQ(box.at("t"), json({0.0, 0.5}));
  EXPECT_EQ(pipe.at("s"), json({0.0, 1.0}));
  EXPECT_EQ(pipe.at("t"), json({0.0, 0.5}));

  // Mistakes in the file: one line naming it, exit 2, nothing written.
  const struct
  {
    const char* text;
    const char* message;
  } mistakes[] = {
    {"typ = \"cubic\"\n", "bad.toml: unknown setting 'typ'; did you mean 'type'?"},
    {"[[rule]]\nmesh = \"*\"\nscale-s = \"x\"\n", "bad.toml: rule 1: scale-s"},
    {"type = \"cubik\"\n", "did you mean cubic?"},
    {"fit = \n", "bad.toml: line 1"},
    {"rule = 3\n", "each as [[rule]]"},
  };
  for (const auto& mistake : mistakes)
  {
    SCOPED_TRACE(mistake.text);
    Write("bad.toml", mistake.text);
    const xelrma_test::RunResult bad = Run({"cat/parts", "--out-dir", "bad", "--settings", "bad.toml"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(mistake.message), std::string::npos) << bad.err;
    // A folder name of its own, because "o" already exists from the run above.
    EXPECT_FALSE(xelrma_test::fs::exists(Path("bad")));
  }
}

TEST_F(XelMapBatch, AutoTypeFindsThePlateThePipeAndTheBox)
{
  WriteCatalog();
  const xelrma_test::RunResult result = Run(
    {"cat/plate.obj", "cat/parts", "--out-dir", "o", "--type", "auto", "--report", "r.json", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto entries = ByInput(Report("r.json"));
  const json plate = entries["cat/plate.obj"].at("meshes")[0];
  const json pipe = entries["cat/parts/pipe.obj"].at("meshes")[0];
  const json box = entries["cat/parts/box.obj"].at("meshes")[0];
  EXPECT_EQ(plate.at("type"), "planar");
  EXPECT_EQ(pipe.at("type"), "cylindrical");
  EXPECT_EQ(box.at("type"), "cubic");
  EXPECT_TRUE(box.at("auto").get<bool>());
  // The gizmo turned to the tilted plate: its 2 x 1 shape, not a projection squeezed along an axis.
  EXPECT_EQ(plate.at("s"), json({0.0, 1.0}));
  // The longer side, 2, fills [0, 1] and the side of 1 takes half of it. A projection along y
  // would see that side as 0.866 and end at 0.433.
  EXPECT_NEAR(plate.at("t")[1].get<double>(), 0.5, 1e-6);
  // Around the tube's axis: s the circumference (2 pi), t the length (3).
  EXPECT_NEAR(pipe.at("t")[1].get<double>(), 3.0 / (2.0 * M_PI), 1e-6);
  // The limits come from the header and not from numbers written here, so the test follows a
  // change of either threshold.
  EXPECT_LE(plate.at("shape").at("spreadRatio").get<double>(), xelrma::kPlanarSpreadRatio);
  EXPECT_LE(pipe.at("shape").at("normalMoment").get<double>(), xelrma::kCylindricalNormalMoment);
}

TEST(XelMapShape, JacobiGivesOrderedSignedAxesWithTiesInPlaceOrder)
{
  // diag(1, 3, 2) turned by 30 degrees about z: values 3, 2, 1.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // R diag(1, 3, 2) R^T with R the turn about z.
  const std::array<double, 9> turned = {
    c * c * 1 + s * s * 3, c * s * (1 - 3), 0, c * s * (1 - 3), s * s * 1 + c * c * 3, 0, 0, 0, 2};
  // In numbers the upper block is (1.5, -0.866; -0.866, 2.5). Its mean is 2 and its half-spread
  // sqrt(0.5^2 + 0.866^2) = 1, which gives 3 and 1; the z entry stands alone with 2.
  const xelrma::PrincipalAxes axes = xelrma::SymmetricEigen(turned);
  EXPECT_NEAR(axes.values[0], 3.0, 1e-14);
  EXPECT_NEAR(axes.values[1], 2.0, 1e-14);
  EXPECT_NEAR(axes.values[2], 1.0, 1e-14);
  // The 3 belongs to R e_y = (-s, c, 0), turned so that its largest component is positive.
  EXPECT_NEAR(axes.vectors[0][0], -s, 1e-14);
  EXPECT_NEAR(axes.vectors[0][1], c, 1e-14);
  // Compared exactly: the entries that couple z to x and y are zero from the start, so no rounding
  // should reach this axis.
  EXPECT_EQ(axes.vectors[1], (std::array<double, 3>{0, 0, 1}));
  // Equal values keep their places: a multiple of the identity gives the unit axes in order.
  const xelrma::PrincipalAxes tie = xelrma::SymmetricEigen({2, 0, 0, 0, 2, 0, 0, 0, 2});
  EXPECT_EQ(tie.vectors[0], (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(tie.vectors[1], (std::array<double, 3>{0, 1, 0}));
  EXPECT_EQ(tie.vectors[2], (std::array<double, 3>{0, 0, 1}));
}

TEST_F(XelMapBatch, ResumeSkipsWhatIsDoneAndRedoesWhatChanged)
{
  WriteCatalog();
  const std::vector<std::string> args = {"cat", "--out-dir", "o", "--report", "r.json", "--quiet"};
  // The catalog's two bad files make every run of this test end with 1, also when all the good
  // files are skipped.
  ASSERT_EQ(Run(args).status, 1);
  const std::map<std::string, std::string> first = Tree("o");
  // `args` already asks for the report r.json, so each call reads that file and then replaces it.
  // A call therefore resumes from the one before it, not from the first run.
  const auto resume = [&] {
    std::vector<std::string> again = args;
    again.insert(again.end(), {"--resume", "r.json"});
    EXPECT_EQ(Run(again).status, 1);
    std::map<std::string, bool> skipped;
    // Held in a variable because the loop refers into it; a temporary report would be gone before
    // the first pass of the loop. An entry without "skipped" counts as not skipped.
    const json report = Report("r.json");
    for (const json& entry : report.at("files"))
      skipped[entry.at("input").get<std::string>()] = entry.value("skipped", false);
    return skipped;
  };
  // Nothing changed: every mapped file skipped, the failed ones tried again.
  EXPECT_EQ(resume(), (std::map<std::string, bool>{{"cat/broken.obj", false},
                                                   {"cat/hostile.ply", false},
                                                   {"cat/parts/box.obj", true},
                                                   {"cat/parts/pipe.obj", true},
                                                   {"cat/plate.obj", true}}));
  EXPECT_EQ(Tree("o"), first);
  // An edited input, an edited output, another setting: redone.
  Write("cat/plate.obj", Plate("Other"));
  // Only the .mtl beside the pipe is changed, so the check has to cover every output of an input,
  // not just the mesh.
  Write("o/parts/pipe.mtl", "edited\n");
  auto skipped = resume();
  EXPECT_FALSE(skipped["cat/plate.obj"]);
  EXPECT_FALSE(skipped["cat/parts/pipe.obj"]);
  EXPECT_TRUE(skipped["cat/parts/box.obj"]);
  // Redoing the pipe brings back the bytes of the first run in place of the edit.
  EXPECT_EQ(Tree("o").at("parts/pipe.mtl"), first.at("parts/pipe.mtl"));
  // The resume above recorded the plate's new state, so the same input now counts as done.
  skipped = resume();
  EXPECT_TRUE(skipped["cat/plate.obj"]);
  // A setting on the command line applies to every file, so none of the earlier results may be
  // kept, the untouched box included.
  std::vector<std::string> other = args;
  other.insert(other.end(), {"--resume", "r.json", "--flip-s"});
  ASSERT_EQ(Run(other).status, 1);
  const json report = Report("r.json");
  for (const json& entry : report.at("files"))
    EXPECT_FALSE(entry.value("skipped", false)) << entry.at("input");
}

TEST_F(XelMapBatch, AnyJobCountWritesTheSameBytes)
{
  WriteCatalog();
  // With the copies there are 11 inputs, 9 good and 2 bad, so seven jobs have more files than they
  // can take at once and may finish them out of order.
  for (int copy = 0; copy < 6; ++copy)
    Write("cat/parts/box" + std::to_string(copy) + ".obj", Box());
  ASSERT_EQ(Run({"cat", "--out-dir", "one", "--jobs", "1", "--type", "auto", "--report", "one.json"}).status, 1);
  ASSERT_EQ(Run({"cat", "--out-dir", "seven", "--jobs", "7", "--type", "auto", "--report", "seven.json"}).status, 1);
  EXPECT_EQ(Tree("one"), Tree("seven"));
  // The reports agree but for the times and the folder names.
  const auto strip = [](json report) {
    // The report is taken by value, so the members are removed from a copy.
    for (json& entry : report.at("files"))
    {
      entry.erase("milliseconds");
      entry.erase("output");
      entry.erase("written");
      // For an entry without hashes, operator[] would add a null member, and erasing a key from
      // null throws.
      if (entry.contains("hashes"))
      {
        entry["hashes"].erase("outputs");
        entry["hashes"].erase("key");
        for (json& mesh : entry["meshes"])
          mesh.erase("milliseconds");
      }
    }
    // Arrays compare in order, so the entries must stand in the same order whichever job finished
    // first.
    return report.at("files");
  };
  EXPECT_EQ(strip(Report("one.json")), strip(Report("seven.json")));
}
// The byte E9 opens a three-byte sequence in UTF-8, and what follows it here does not continue
// one. JSON text has to be UTF-8 and the parser rejects anything else, so reading the report is
// already part of the test.
TEST_F(XelMapBatch, NamesThatAreNotUtf8StillGiveAValidReport)
{
  // A Latin-1 name, as older exporters write them.
  Write("caf\xe9.obj", Obj("caf\xe9", "Steel", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  Write("materials.mtl", "newmtl Steel\n");
  const xelrma_test::RunResult result = Run({"caf\xe9.obj", "--out-dir", "o", "--report", "r.json", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  const json report = Report("r.json");
  // EF BF BD is U+FFFD, the replacement character, standing for the one bad byte.
  EXPECT_EQ(report.at("files")[0].at("meshes")[0].at("name"), "caf\xef\xbf\xbd");
  EXPECT_EQ(report.at("files")[0].at("input"), "caf\xef\xbf\xbd.obj");
}

TEST_F(XelMapBatch, ControlCWritesTheReportSoFarAndLeavesNoStagedFile)
{
  xelrma_test::fs::create_directories(Path("many"));
  // Enough files that two jobs are still busy when the signal arrives; a run that had already
  // finished would fail the test.
  for (int copy = 0; copy < 400; ++copy)
    Write("many/pipe" + std::to_string(copy) + ".obj", Pipe());
  // Started by hand, since the signal has to be sent while the tool is running.
  const pid_t child = ::fork();
  if (child == 0)
  {
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copied buffers a second time.
    if (::chdir(Folder().c_str()) != 0)
      ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(XELMAP_EXECUTABLE, XELMAP_EXECUTABLE, "many", "--out-dir", "o", "--jobs", "2", "--report", "r.json",
            "--format", "glb", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Interrupted once a few files are written.
  for (int wait = 0; wait < 2000 && !xelrma_test::fs::exists(Path("o/pipe3.obj.glb")); ++wait)
    ::usleep(5000);
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The tool must die of the signal itself, not exit with a number after its clean-up, so that a
  // calling shell sees the interruption. A failed start, with status 126 or 127, is caught here
  // too.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const json report = Report("r.json");
  EXPECT_TRUE(report.at("interrupted").get<bool>());
  const std::size_t done = report.at("files").size();
  EXPECT_GE(done, 1u);
  // Files reported and files not done add up to all inputs: with 12 entries, 388 remain.
  EXPECT_EQ(report.at("totals").at("notDone").get<std::size_t>(), 400 - done);
  // A file cut short by the signal counts as not done; it may not appear as failed.
  for (const json& entry : report.at("files"))
    EXPECT_EQ(entry.at("status"), "mapped");
  // Every file left is a whole output: no staged file anywhere.
  for (const auto& entry : xelrma_test::fs::recursive_directory_iterator(Folder()))
    EXPECT_EQ(entry.path().filename().string().find(".xelmap-"), std::string::npos) << entry.path();
}
}  // namespace
