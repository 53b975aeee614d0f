// xelmap against hostile files and folders: each case gives one line naming the file and the
// problem, the exit status (1 for files, 2 for a command line that makes no sense) and leaves
// everything outside the output folder as it was; the output folder holds nothing half written.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "XelMapToolSupport.h"
#include "XelRmaScene.h"
#include "XelRmaSceneExport.h"
#include "XelRmaStagedFiles.h"

namespace
{
namespace fs = std::filesystem;
using xelrma_test::RunResult;

std::string Slurp(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Refusal
{
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  int status;
  std::string message;  // the start of the one line on stderr
};

// The test folder holds "in" (the input and its companions), "out" (the outputs) and "outside" (a
// private file that no run may read or write).
class XelMapHostile : public xelrma_test::XelMapTool
{
protected:
  void SetUp() override
  {
    XelMapTool::SetUp();
    for (const char* folder : {"in", "out", "outside"})
      fs::create_directories(Path(folder));
    Write("outside/secret.png", "\x89PNG private bytes");
    // A glTF with its buffer beside it, the built-in sample written by the tool itself.
    RunOk({"-o", "in/box.gltf"});
    // An OBJ whose material file names a texture.
    Write("in/tri.obj", "mtllib tri.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m\nf 1/1 2/2 3/3\n");
    Write("in/tri.mtl", "newmtl m\nKd 1 0 0\nmap_Kd tex.png\n");
    Write("in/tex.png", "\x89PNG travelling bytes");
  }

  // Every entry of the test folder but "out": a file's bytes, a link's target.
  std::map<std::string, std::string> Outside() const
  {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(Folder()); it != fs::recursive_directory_iterator(); ++it)
    {
      const fs::path relative = fs::relative(it->path(), Folder());
      if (*relative.begin() == "out" || relative.filename().string()[0] == '.')  // the run's captured output
        continue;
      entries[relative.string()] = it->is_symlink()        ? "link to " + fs::read_symlink(it->path()).string()
                                   : it->is_regular_file() ? Slurp(it->path())
                                                           : "folder or other";
      if (it->is_symlink())
        it.disable_recursion_pending();
    }
    return entries;
  }
  std::vector<std::string> OutNames() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("out")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs each row: one line beginning with its message, its status, nothing in "out", nothing else
  // changed.
  void Expect(const std::vector<Refusal>& rows) const
  {
    for (const Refusal& row : rows)
    {
      SCOPED_TRACE(row.what);
      const auto before = Outside();
      const RunResult run = Run(row.args, row.environment);
      EXPECT_EQ(run.status, row.status) << run.err;
      EXPECT_EQ(run.err.rfind("xelmap: " + row.message, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_TRUE(OutNames().empty()) << ::testing::PrintToString(OutNames());
      EXPECT_EQ(Outside(), before);
    }
  }
};

TEST_F(XelMapHostile, InputsThatCannotBeReadSafelyAreRefused)
{
  ASSERT_EQ(::mkfifo(Path("in/pipe.ply").c_str(), 0600), 0);
  // (A name not beside the input: the importer would fall back to that name there.)
  fs::copy_file(Path("in/box.bin"), Path("outside/secret.bin"));
  std::string gltf = Slurp(Path("in/box.gltf"));
  gltf.replace(gltf.find("\"box.bin\""), 9, "\"../outside/secret.bin\"");
  Write("in/up.gltf", gltf);
  Write("in/huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 100000000000000000000\n"
                       "property float x\nproperty float y\nproperty float z\nend_header\n" +
                         std::string(512, '\0'));
  Write("in/ascii.ply", "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
                        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n3 0 1 2\n");
  fs::copy_file(XELRMA_TEST_DATA "/header-without-end.ply", Path("in/no-end.ply"));
  Expect({
    {"a FIFO: refused unopened, no hang",
     {"in/pipe.ply", "-o", "out/a.glb"},
     {},
     1,
     "in/pipe.ply: cannot read: it is a FIFO, not a regular file"},
    {"a device", {"/dev/zero", "-o", "out/a.glb"}, {}, 1, "/dev/zero: cannot read: it is a device"},
    {"a FIFO as the preview's texture",
     {"in/box.gltf", "--preview", "out/p.png", "--texture", "in/pipe.ply"},
     {},
     1,
     "in/pipe.ply: cannot read: it is a FIFO, not a regular file"},
    {"a glTF buffer up and out of the folder",
     {"in/up.gltf", "-o", "out/a.glb"},
     {},
     1,
     "in/up.gltf: not read: " + fs::canonical(Path("outside")).string() +
       "/secret.bin lies outside the input's folder (--allow-outside-files reads it)"},
    {"a binary PLY of 10^20 vertices in 600 bytes",
     {"in/huge.ply", "-o", "out/a.glb"},
     {},
     1,
     "in/huge.ply: the header declares 100000000000000000000 vertex elements, more than the 512 bytes"},
    {"an ASCII PLY of fewer bytes than values",
     {"in/ascii.ply", "-o", "out/a.glb"},
     {},
     1,
     "in/ascii.ply: the header declares 8 vertex elements"},
    {"a PLY header without its end",
     {"in/no-end.ply", "-o", "out/a.glb"},
     {},
     1,
     "in/no-end.ply: the PLY header has no end_header line within its first 64 KiB"},
  });
  // Allowed, the buffer outside is read.
  const RunResult allowed = Run({"in/up.gltf", "-o", "out/a.glb", "--allow-outside-files"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
}

TEST_F(XelMapHostile, AnOutputOverWhatTheInputReadsIsRefusedBeforeAnyWork)
{
  fs::copy_file(Path("in/box.gltf"), Path("in/copy.gltf"));  // copy.gltf reads box.bin
  fs::copy_file(Path("in/tri.obj"), Path("in/other.obj"));   // other.obj reads tri.mtl
  Expect({
    {"the input itself",
     {"in/tri.obj", "-o", "in/tri.obj"},
     {},
     2,
     "in/tri.obj: would replace a file the input is read from"},
    {"the input by another path",
     {"in/tri.obj", "-o", "in/../in/tri.obj"},
     {},
     2,
     "in/../in/tri.obj: would replace a file the input is read from"},
    {"the input's .bin, by a glTF of its name",
     {"in/copy.gltf", "-o", "in/box.gltf"},
     {},
     2,
     "in/box.gltf: would replace in/box.bin, a file the input reads"},
    {"the input's .mtl, by an OBJ of its name",
     {"in/other.obj", "-o", "in/tri.obj"},
     {},
     2,
     "in/tri.obj: would replace in/tri.mtl, a file the input reads"},
    {"the input's texture, by the preview",
     {"in/tri.obj", "--preview", "in/tex.png"},
     {},
     2,
     "in/tex.png: would replace a file the input is read from"},
  });
}

// A texture that leads out of the folder is named in one warning and none of its bytes is written.
TEST_F(XelMapHostile, ATextureLinkedOutsideIsNamedAndNotEmbedded)
{
  fs::remove(Path("in/tex.png"));
  fs::create_symlink(Path("outside/secret.png"), Path("in/tex.png"));
  const auto before = Outside();
  const RunResult run = Run({"in/tri.obj", "-o", "out/a.glb"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "xelmap: warning: in/tri.obj: not read: texture tex.png is reached through a link that leaves "
                     "the input's folder (--allow-outside-files reads it)\n");
  EXPECT_EQ(Slurp(Path("out/a.glb")).find("private bytes"), std::string::npos);
  EXPECT_EQ(Outside(), before);
  RunOk({"in/tri.obj", "-o", "out/b.glb", "--allow-outside-files"});
  EXPECT_NE(Slurp(Path("out/b.glb")).find("private bytes"), std::string::npos);
}

// Memory that runs out anywhere is one line naming what the run was doing; nothing is written.
TEST_F(XelMapHostile, MemoryThatRunsOutEndsInOneLineAndWritesNothing)
{
  const std::vector<std::string> args = {"in/box.gltf", "-o", "out/a.glb", "--preview", "out/a.png"};
  Expect({
    {"while reading",
     args,
     {"XELMAP_TEST_ALLOCATION_FAULT=reading"},
     1,
     "in/box.gltf: out of memory while reading (nothing was written)"},
    {"while mapping", args, {"XELMAP_TEST_ALLOCATION_FAULT=mapping"}, 1, "in/box.gltf: out of memory while mapping"},
    {"while writing",
     args,
     {"XELMAP_TEST_ALLOCATION_FAULT=writing"},
     1,
     "out/a.glb: out of memory while writing (nothing was written)"},
  });
}

TEST_F(XelMapHostile, TheImportMemoryBoundIsNamedAndSettable)
{
  Expect({
    {"a bound given",
     {"in/box.gltf", "-o", "out/a.glb", "--import-memory", "1"},
     {"XELMAP_TEST_IMPORT_FAULT=hang"},
     1,
     "in/box.gltf: the import grew beyond 1 MB of memory and was stopped (the limit given; "
     "--import-memory sets it)"},
    {"no number", {"in/box.gltf", "--import-memory", "lots"}, {}, 2, "--import-memory:"},
    {"zero", {"in/box.gltf", "--import-memory", "0"}, {}, 2, "--import-memory:"},
  });
}

// A file-size limit ends the run with the reason, not silently by SIGXFSZ, and leaves nothing.
TEST_F(XelMapHostile, AFileSizeLimitIsAMessage)
{
  const auto before = Outside();
  const pid_t child = ::fork();
  if (child == 0)
  {
    if (::chdir(Folder().c_str()) != 0)
      ::_exit(126);
    const rlimit small{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::execl(XELMAP_EXECUTABLE, XELMAP_EXECUTABLE, "in/box.gltf", "-o", "out/a.glb", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string err = Slurp(Path(".stderr"));
  fs::remove(Path(".stderr"));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "xelmap: out/a.glb: cannot write: File too large\n");
  EXPECT_TRUE(OutNames().empty());
  EXPECT_EQ(Outside(), before);
}

// A set of outputs is renamed into place whole or not at all: when a later rename fails (the
// buffer's name is taken by a folder), the files already renamed are put back as they were.
TEST_F(XelMapHostile, AFailedRenameKeepsTheOldOutputs)
{
  RunOk({"in/box.gltf", "-o", "out/a.gltf"});
  const std::string before = Slurp(Path("out/a.gltf"));
  fs::remove(Path("out/a.bin"));
  fs::create_directories(Path("out/a.bin"));
  const RunResult run = Run({"in/box.gltf", "-o", "out/a.gltf", "--type", "planar"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("xelmap: out/a.bin: cannot rename into place: "), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(Path("out/a.gltf")), before);
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"a.bin", "a.gltf"}));
}

// Interrupted while its outputs are staged (the big preview is drawn after the scene is written),
// the tool removes them and ends by the signal.
TEST_F(XelMapHostile, AnInterruptedRunLeavesNoStagedFile)
{
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
  {
    SCOPED_TRACE(strsignal(signal));
    const pid_t tool = ::fork();
    if (tool == 0)
    {
      if (::chdir(Folder().c_str()) != 0)
        ::_exit(126);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1), ::dup2(null, 2);
      ::execl(XELMAP_EXECUTABLE, XELMAP_EXECUTABLE, "in/box.gltf", "-o", "out/a.glb", "--preview", "out/a.png",
              "--preview-size", "8192x8192", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool staged = false;
    for (int k = 0; k < 20000 && !staged; ++k)
    {
      for (const std::string& name : OutNames())
        staged = staged || xelrma::IsStagedFileName(name);
      if (!staged)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(staged);
    ::kill(tool, signal);
    int status = 0;
    ::waitpid(tool, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(OutNames().empty()) << ::testing::PrintToString(OutNames());
  }
}

// The next run in a folder removes what an interrupted run left there a day ago, and only that.
TEST_F(XelMapHostile, TheNextRunRemovesStaleStagedFiles)
{
  const std::string stale = "out/.a.glb.xelmap-0123456789abcdef.tmp", fresh = "out/.b.glb.xelmap-0123456789abcdef.tmp";
  Write(stale, "left by a run killed two days ago");
  Write(fresh, "a run may be writing this one");
  const std::time_t when = std::time(nullptr) - 48 * 3600;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path(stale).c_str(), times, 0), 0);
  const auto before = Outside();
  RunOk({"in/box.gltf", "-o", "out/a.glb"});
  EXPECT_EQ(OutNames(), (std::vector<std::string>{".b.glb.xelmap-0123456789abcdef.tmp", "a.glb"}));
  EXPECT_EQ(Outside(), before);
}
}  // namespace
