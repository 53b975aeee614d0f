// The scene library against hostile files and folders: staged outputs that no planted link can
// redirect and that an interrupted program removes, stale ones removed only when they are surely
// ours and old; inputs whose companions are read only from inside their folder; outputs that would
// replace what the input reads refused; PLY headers that no file of their size can hold refused
// before any reader allocates. Each case checks that nothing outside the output folder changed.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XelRmaInputFiles.h"
#include "XelRmaPlyReader.h"
#include "XelRmaScene.h"
#include "XelRmaSceneExport.h"
#include "XelRmaSceneImport.h"
#include "XelRmaStagedFiles.h"

namespace
{
namespace fs = std::filesystem;
using xelrma::InputFiles;
using xelrma::Scene;
using xelrma::SceneError;

std::string Slurp(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder "in" for inputs, "out" for outputs and "outside" for a private file, under a fresh root.
class HostileFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    _Root = fs::temp_directory_path() / ("xelrma-hostile-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_Root);
    for (const char* folder : {"in", "out", "outside"})
      fs::create_directories(_Root / folder);
    Put("outside/secret.bin", std::string(4096, 'S'));
    Put("outside/secret.png", "\x89PNG private bytes");
    Put("outside/secret.mtl", "newmtl m\nKd 0.25 0.5 0.75\n");
  }
  void TearDown() override { fs::remove_all(_Root); }

  std::string Path(const std::string& name) const { return (_Root / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const
  {
    std::ofstream(_Root / name, std::ios::binary) << bytes;
  }

  // Every entry under the root but "out": a file's bytes, a link's target, a folder's mark.
  std::map<std::string, std::string> Outside() const
  {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(_Root); it != fs::recursive_directory_iterator(); ++it)
    {
      const fs::path relative = fs::relative(it->path(), _Root);
      if (*relative.begin() == "out")
        continue;
      if (it->is_symlink())
        entries[relative.string()] = "link to " + fs::read_symlink(it->path()).string();
      else if (it->is_regular_file())
        entries[relative.string()] = Slurp(it->path());
      else
        entries[relative.string()] = "folder or other";
      if (it->is_symlink())
        it.disable_recursion_pending();
    }
    return entries;
  }
  std::vector<std::string> OutNames() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(_Root / "out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A one-triangle OBJ in "in" naming `mtl` as its material file, whose material names `texture`.
  void WriteObj(const std::string& mtl, const std::string& texture) const
  {
    Put("in/tri.obj",
        "mtllib " + mtl + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m\nf 1/1 2/2 3/3\n");
    // Not there otherwise: the importer falls back to the .mtl of the OBJ's own name.
    fs::remove(Path("in/tri.mtl"));
    if (mtl == "tri.mtl")
      Put("in/tri.mtl", "newmtl m\nKd 1 0 0\nmap_Kd " + texture + "\n");
  }

  // A glTF in "in" with its buffer in tri.bin, written by the library, its buffer named `uri`.
  void WriteGltf(const std::string& uri) const
  {
    Scene scene;
    xelrma::SceneMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.triangles = {0, 1, 2};
    scene.meshes.push_back(mesh);
    scene.nodes.emplace_back();
    scene.nodes[0].meshes = {0};
    xelrma::StagedFiles files;
    xelrma::ExportScene(scene, Path("in/tri.gltf"), xelrma::SceneFormat::Gltf, 0, files);
    files.Commit();
    std::string text = Slurp(Path("in/tri.gltf"));
    const std::size_t at = text.find("\"tri.bin\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 9, "\"" + uri + "\"");
    Put("in/tri.gltf", text);
  }

  static Scene Read(const std::string& path, bool allowOutside = false)
  {
    xelrma::SceneImportLimits limits;
    limits.timeoutSeconds = 60.0;
    limits.allowOutsideFiles = allowOutside;
    return xelrma::ImportScene(path, limits);
  }

  fs::path _Root;
};

// ---- staged outputs ------------------------------------------------------------------------------

// The names are new on every run, so a link planted at last run's name (or at the older, pid-based
// form) is never written through; and a staged file replaced by a link after its creation is not
// written through either: the writer holds its own file.
TEST_F(HostileFiles, APlantedLinkAtAStagedNameChangesNothingOutside)
{
  const auto before = Outside();
  for (const std::string& name : {".a.ply.xelmap-" + std::to_string(::getpid()) + "-0.tmp",
                                  ".a.ply.xelmap-" + std::to_string(::getpid()) + "-1.tmp"})
    fs::create_symlink(Path("outside/secret.bin"), Path("out/" + name));
  std::vector<std::string> names;
  for (int k = 0; k < 2; ++k)
  {
    xelrma::StagedFiles files;
    std::FILE* file = files.Create(Path("out/a.ply"));
    names.push_back(files.Files()[0].first);
    // Swapped for a link after the creation: the bytes still go to the file created.
    fs::remove(names.back());
    fs::create_symlink(Path("outside/secret.bin"), names.back());
    std::fputs("written", file);
    std::fclose(file);
    files.Discard();
  }
  EXPECT_NE(names[0], names[1]);
  for (const std::string& name : names)
  {
    EXPECT_TRUE(xelrma::IsStagedFileName(fs::path(name).filename().string())) << name;
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(Path("out")));
  }
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(Slurp(Path("outside/secret.bin")), std::string(4096, 'S'));
}

// Only entries of the exact staged name that are regular files of this user, a day old, go.
TEST_F(HostileFiles, StaleStagedFilesAreRemovedOnlyWhenSurelyLeftByARun)
{
  const auto age = [&](const std::string& name, int hours) {
    const std::time_t when = std::time(nullptr) - hours * 3600;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("out/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  // {what the row shows, name, kind, age in hours, removed}
  const struct
  {
    const char* what;
    std::string name;
    char kind;  // 'f' file, 'l' link to the private file, 'd' folder
    int hours;
    bool removed;
  } rows[] = {
    {"a run's staged file of two days", ".a.glb.xelmap-0123456789abcdef.tmp", 'f', 48, true},
    {"the older pid-based name", ".a.glb.xelmap-4242-3.tmp", 'f', 48, true},
    {"a fresh one: a run may be writing it", ".b.glb.xelmap-0123456789abcdef.tmp", 'f', 1, false},
    {"not the exact name: upper-case hex", ".c.glb.xelmap-0123456789ABCDEF.tmp", 'f', 48, false},
    {"not the exact name: 15 digits", ".c.glb.xelmap-0123456789abcde.tmp", 'f', 48, false},
    {"not the exact name: no target name", "..xelmap-0123456789abcdef.tmp", 'f', 48, false},
    {"a link of the exact name", ".d.glb.xelmap-0123456789abcdef.tmp", 'l', 48, false},
    {"a folder of the exact name", ".e.glb.xelmap-0123456789abcdef.tmp", 'd', 48, false},
    {"the user's own file", "a.glb", 'f', 48, false},
  };
  for (const auto& row : rows)
  {
    if (row.kind == 'f')
      Put("out/" + row.name, "left");
    else if (row.kind == 'l')
      fs::create_symlink(Path("outside/secret.bin"), Path("out/" + row.name));
    else
      fs::create_directory(Path("out/" + row.name));
    age(row.name, row.hours);
  }
  const auto before = Outside();
  xelrma::StagedFiles files;
  xelrma::StageBytes(files, Path("out/new.ply"), "new", 3);
  for (const auto& row : rows)
    EXPECT_EQ(!fs::exists(fs::symlink_status(Path("out/" + row.name))), row.removed) << row.what;
  EXPECT_EQ(Outside(), before);
}

// A signal removes the staged files of a program that asked for it, and the program still ends by
// the signal; the files of another folder's owner are not its business.
TEST_F(HostileFiles, ASignalRemovesTheStagedFilesOfTheProgram)
{
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
  {
    SCOPED_TRACE(strsignal(signal));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
      xelrma::InstallStagedFileCleanup();
      xelrma::StagedFiles files;
      for (const char* name : {"out/a.obj", "out/a.mtl", "out/a-texture0.png"})
        xelrma::StageBytes(files, Path(name), "part", 4);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1)
        ::_exit(3);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(OutNames().size(), 3u);
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_TRUE(OutNames().empty());
  }
}

// Under a file-size limit, a program with the cleanup installed is not killed by SIGXFSZ: the write
// fails with its reason and the staged file is removed.
TEST_F(HostileFiles, AFileSizeLimitIsAMessageAndLeavesNothing)
{
  const pid_t child = ::fork();
  if (child == 0)
  {
    xelrma::InstallStagedFileCleanup();
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(1 << 20, 'x');
    try
    {
      xelrma::StagedFiles files;
      xelrma::StageBytes(files, Path("out/big.ply"), big.data(), big.size());
      files.Commit();
      ::_exit(2);
    }
    catch (const SceneError& e)
    {
      ::_exit(std::string(e.what()).find("File too large") != std::string::npos ? 0 : 4);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(OutNames().empty());
}

// ---- inputs and their companions ----------------------------------------------------------------------

TEST_F(HostileFiles, CompanionsAreReadOnlyFromInsideTheInputsFolder)
{
  Put("in/tri.obj", "v 0 0 0\n");
  Put("in/inside.png", "inside");
  fs::create_directories(Path("in/sub"));
  Put("in/sub/deep.png", "deep");
  fs::create_symlink(Path("outside/secret.png"), Path("in/link.png"));
  fs::create_symlink("inside.png", Path("in/near.png"));
  fs::create_symlink(Path("outside"), Path("in/away"));
  ASSERT_EQ(::mkfifo(Path("in/pipe.png").c_str(), 0600), 0);
  const InputFiles rule(fs::canonical(Path("in/tri.obj")).string(), false);
  const InputFiles anywhere(fs::canonical(Path("in/tri.obj")).string(), true);
  using V = InputFiles::Verdict;
  // {what the row shows, reference relative to the input, verdict, verdict when outside is allowed, reason}
  const struct
  {
    const char* what;
    std::string reference;
    V verdict, allowed;
    const char* why;
  } rows[] = {
    {"a file beside the input", "inside.png", V::Inside, V::Inside, ""},
    {"a file in a subfolder", "sub/deep.png", V::Inside, V::Inside, ""},
    {"a link that stays inside", "near.png", V::Inside, V::Inside, ""},
    {"a link to a file outside", "link.png", V::Refused, V::Inside, "through a link that leaves"},
    {"through a folder link that leaves", "away/secret.png", V::Refused, V::Inside, "through a link that leaves"},
    {"../ out of the folder", "../outside/secret.png", V::Refused, V::Inside, "lies outside"},
    {"an absolute path outside", Path("outside/secret.png"), V::Refused, V::Inside, "lies outside"},
    {"a FIFO inside: never opened", "pipe.png", V::Refused, V::Refused, "a FIFO"},
    {"a folder", "sub", V::Refused, V::Refused, "a folder"},
    {"a URL", "http://example.com/a.png", V::Refused, V::Refused, "not a file reference"},
    {"missing", "nothing.png", V::Missing, V::Missing, "No such file"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    std::string real, why;
    EXPECT_EQ(rule.ResolveReference(row.reference, real, why), row.verdict);
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    EXPECT_EQ(anywhere.ResolveReference(row.reference, real, why), row.allowed);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(rule.ReadReference(row.reference, bytes, why), row.verdict == V::Inside);
  }
  std::vector<unsigned char> bytes;
  std::string why;
  ASSERT_TRUE(rule.Reader()("sub/deep.png", bytes, why)) << why;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "deep");
}

// An input that is not a regular file is refused without being opened: a FIFO no one writes would
// otherwise block the import for ever.
TEST_F(HostileFiles, AnInputThatIsNoRegularFileIsRefusedUnopened)
{
  ASSERT_EQ(::mkfifo(Path("in/pipe.ply").c_str(), 0600), 0);
  fs::create_symlink(Path("in/pipe.ply"), Path("in/link.ply"));
  // {input, the message}
  const std::pair<std::string, const char*> rows[] = {
    {Path("in/pipe.ply"), "it is a FIFO, not a regular file"},
    {Path("in/link.ply"), "it is a FIFO, not a regular file"},  // a link to one
    {"/dev/zero", "it is a device, not a regular file"},        // would never end
    {Path("in"), "it is a directory"},
    {Path("in/missing.ply"), "No such file"},
  };
  for (const auto& [input, message] : rows)
  {
    SCOPED_TRACE(input);
    try
    {
      Read(input);
      ADD_FAILURE() << "read";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(e.Subject(), input);
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// A glTF buffer outside the folder refuses the file, naming the buffer; allowed, it is read. A
// buffer inside is recorded among the files read.
TEST_F(HostileFiles, AGltfBufferOutsideTheFolderRefusesTheFile)
{
  WriteGltf("tri.bin");
  const Scene inside = Read(Path("in/tri.gltf"));
  EXPECT_EQ(inside.sourceFiles, (std::vector<std::string>{fs::canonical(Path("in/tri.gltf")).string(),
                                                          fs::canonical(Path("in/tri.bin")).string()}));
  fs::copy_file(Path("in/tri.bin"), Path("outside/tri.bin"));
  for (const std::string& uri : {std::string("../outside/tri.bin"), std::string("../in/../outside/tri.bin")})
  {
    SCOPED_TRACE(uri);
    WriteGltf(uri);
    // Without the buffer beside the input: the importer falls back to the same name there.
    fs::remove(Path("in/tri.bin"));
    const auto before = Outside();
    try
    {
      Read(Path("in/tri.gltf"));
      ADD_FAILURE() << "read";
    }
    catch (const SceneError& e)
    {
      EXPECT_NE(std::string(e.what()).find("not read: " + fs::canonical(Path("outside")).string() +
                                           "/tri.bin lies outside the input's folder"),
                std::string::npos)
        << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    EXPECT_EQ(Read(Path("in/tri.gltf"), true).meshes.size(), 1u);
    EXPECT_EQ(Outside(), before);
  }
}

// An OBJ's material file and textures: read and recorded inside; outside or through a link that
// leaves, named in one warning line each and never read, so that no private byte reaches a GLB.
TEST_F(HostileFiles, AnObjsMaterialAndTexturesOutsideAreNamedAndNotRead)
{
  Put("in/tex.png", "\x89PNG travelling bytes");
  WriteObj("tri.mtl", "tex.png");
  const Scene inside = Read(Path("in/tri.obj"));
  const auto real = [&](const char* name) { return fs::canonical(Path(name)).string(); };
  EXPECT_EQ(inside.sourceFiles, (std::vector<std::string>{real("in/tri.obj"), real("in/tri.mtl"), real("in/tex.png")}));
  EXPECT_TRUE(inside.importWarnings.empty());

  // {what the row shows, the .mtl reference, the texture reference, the warning}
  fs::create_symlink(Path("outside/secret.png"), Path("in/link.png"));
  fs::create_symlink(Path("outside/secret.mtl"), Path("in/link.mtl"));
  const struct
  {
    const char* what;
    const char* mtl;
    const char* texture;
    const char* warning;
  } rows[] = {
    {"a texture that is a link outside", "tri.mtl", "link.png", "not read: texture link.png is reached through a link"},
    {"a texture up and out", "tri.mtl", "../outside/secret.png",
     "not read: texture ../outside/secret.png lies outside"},
    {"a material file that is a link outside", "link.mtl", "", "link.mtl is reached through a link that leaves"},
    {"a material file up and out", "../outside/secret.mtl", "", "secret.mtl lies outside the input's folder"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    WriteObj(row.mtl, row.texture);
    const auto before = Outside();
    const Scene scene = Read(Path("in/tri.obj"));
    ASSERT_EQ(scene.importWarnings.size(), 1u) << ::testing::PrintToString(scene.importWarnings);
    EXPECT_NE(scene.importWarnings[0].find(row.warning), std::string::npos) << scene.importWarnings[0];
    for (const std::string& file : scene.sourceFiles)
      EXPECT_EQ(file.find(fs::canonical(Path("outside")).string()), std::string::npos) << file;
    xelrma::StagedFiles files;
    xelrma::ExportScene(scene, Path("out/tri.glb"), xelrma::SceneFormat::Glb, 0, files);
    files.Commit();
    const std::string glb = Slurp(Path("out/tri.glb"));
    EXPECT_EQ(glb.find("private bytes"), std::string::npos);
    EXPECT_EQ(glb.find("0.75"), std::string::npos);
    EXPECT_EQ(Outside(), before);
  }
}

// A model's textures are decoded in the import's child, by the decoder the caller gives, under the
// texel cap: a picture that claims more is refused before its texels exist, a decoder that crashes
// ends only the child, and a texture outside the folder never reaches the decoder.
TEST_F(HostileFiles, TexturesAreDecodedInTheChildUnderTheCap)
{
  // A decoder of binary PPM ("P6 w h 255" and the texels) that refuses to run in the caller.
  const pid_t caller = ::getpid();
  const auto ppm = [caller](const unsigned char* data, std::size_t size, std::uint64_t maxPixels,
                            xelrma::SceneImage& image, std::string& why) {
    if (::getpid() == caller)
      return why = "decoded in the caller's process", false;
    unsigned width = 0, height = 0, depth = 0;
    int header = 0;
    const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
    if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &width, &height, &depth, &header) != 3 || depth != 255)
      return why = "not a PPM picture", false;
    if (std::uint64_t(width) * height > maxPixels)
      return why = "more than " + std::to_string(maxPixels) + " texels", false;
    if (size < header + 1 + 3ull * width * height)
      return why = "the texels are cut short", false;
    image.width = width, image.height = height;
    image.rgb.assign(data + header + 1, data + header + 1 + 3ull * width * height);
    return true;
  };
  WriteObj("tri.mtl", "tex.ppm");
  Put("in/tex.ppm", std::string("P6 2 1 255\n") + "\x10\x20\x30\x40\x50\x60");
  xelrma::SceneImportLimits limits;
  limits.decodeImage = ppm;
  const Scene scene = xelrma::ImportScene(Path("in/tri.obj"), limits);
  ASSERT_EQ(scene.images.size(), 1u) << ::testing::PrintToString(scene.importWarnings);
  EXPECT_EQ(scene.images[0].reference, "tex.ppm");
  EXPECT_EQ(scene.images[0].width, 2u);
  EXPECT_EQ(scene.images[0].height, 1u);
  EXPECT_EQ(std::string(scene.images[0].rgb.begin(), scene.images[0].rgb.end()), "\x10\x20\x30\x40\x50\x60");

  // {the texture file's bytes, the warning}
  const std::pair<const char*, const char*> rows[] = {
    {"P6 100000 100000 255\n", "more than 67108864 texels"},  // refused from its header, before its texels
    {"not a picture", "not a PPM picture"},
  };
  for (const auto& [bytes, warning] : rows)
  {
    Put("in/tex.ppm", bytes);
    const Scene refused = xelrma::ImportScene(Path("in/tri.obj"), limits);
    EXPECT_TRUE(refused.images.empty());
    ASSERT_EQ(refused.importWarnings.size(), 1u);
    EXPECT_EQ(refused.importWarnings[0], std::string("texture tex.ppm is not decoded: ") + warning);
  }

  fs::remove(Path("in/tex.ppm"));
  fs::create_symlink(Path("outside/secret.png"), Path("in/tex.ppm"));
  limits.decodeImage = [](const unsigned char*, std::size_t, std::uint64_t, xelrma::SceneImage&, std::string&) {
    std::abort();  // never called: the file is outside
    return false;
  };
  const Scene outside = xelrma::ImportScene(Path("in/tri.obj"), limits);
  EXPECT_TRUE(outside.images.empty());
  ASSERT_EQ(outside.importWarnings.size(), 1u);
  EXPECT_NE(outside.importWarnings[0].find("not read: texture tex.ppm"), std::string::npos);

  fs::remove(Path("in/tex.ppm"));
  Put("in/tex.ppm", "P6 1 1 255\n...");
  try
  {
    xelrma::ImportScene(Path("in/tri.obj"), limits);  // the decoder crashes: the child only
    ADD_FAILURE() << "read";
  }
  catch (const SceneError& e)
  {
    EXPECT_NE(std::string(e.what()).find("the importer crashed on this file"), std::string::npos) << e.what();
  }
}

// ---- outputs that would replace what the input reads ----------------------------------------------------

TEST_F(HostileFiles, AnOutputThatWouldReplaceWhatTheInputReadsIsRefused)
{
  // m.gltf reads tri.bin, m.obj reads tri.mtl and tex.png.
  WriteGltf("tri.bin");
  fs::rename(Path("in/tri.gltf"), Path("in/m.gltf"));
  Put("in/tex.png", "\x89PNG travelling bytes");
  WriteObj("tri.mtl", "tex.png");
  fs::rename(Path("in/tri.obj"), Path("in/m.obj"));
  const Scene gltf = Read(Path("in/m.gltf"));
  const Scene obj = Read(Path("in/m.obj"));
  // {what the row shows, the scene, the output, the refusal (null: written)}
  const struct
  {
    const char* what;
    const Scene& scene;
    std::string output;
    const char* refusal;
  } rows[] = {
    {"a glTF over the input", gltf, Path("in/m.gltf"), "would replace a file the input is read from"},
    {"a glTF whose .bin is the input's buffer", gltf, Path("in/tri.gltf"), "in/tri.bin, a file the input reads"},
    {"an OBJ over the input, named through ..", obj, Path("in/../in/m.obj"), "a file the input is read from"},
    {"an OBJ whose .mtl is the input's", obj, Path("in/tri.obj"), "in/tri.mtl, a file the input reads"},
    {"a GLB beside them: a new name", gltf, Path("in/tri.glb"), nullptr},
    {"a PLY beside the texture", obj, Path("in/tex.ply"), nullptr},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    const auto before = Outside();
    xelrma::StagedFiles files;
    const xelrma::SceneFormat format = xelrma::SceneFormatFor(row.output);
    if (row.refusal == nullptr)
    {
      EXPECT_NO_THROW(xelrma::ExportScene(row.scene, row.output, format, 0, files));
      files.Discard();
      continue;
    }
    try
    {
      xelrma::ExportScene(row.scene, row.output, format, 0, files);
      ADD_FAILURE() << "written";
    }
    catch (const SceneError& e)
    {
      EXPECT_EQ(e.GetKind(), SceneError::Usage);
      EXPECT_EQ(e.Subject(), row.output);
      EXPECT_NE(std::string(e.what()).find(row.refusal), std::string::npos) << e.what();
    }
    EXPECT_TRUE(files.Files().empty());
    EXPECT_EQ(Outside(), before);
  }
  // Any staged file over a protected one (a texture copy, a preview) is refused at its creation.
  xelrma::StagedFiles files;
  files.Protect(obj.sourceFiles);
  EXPECT_THROW(files.Create(Path("in/tex.png")), SceneError);
  EXPECT_NO_THROW(std::fclose(files.Create(Path("out/tex.png"))));
}

// ---- PLY headers that no file of their size holds ----------------------------------------------------------

TEST(PlyHeader, CountsTheFileCannotHoldAreRefusedBeforeAnyReader)
{
  const std::string binaryHead = "ply\nformat binary_little_endian 1.0\n";
  const std::string asciiHead = "ply\nformat ascii 1.0\n";
  const std::string vertex = "property float x\nproperty float y\nproperty float z\n";
  const std::string face = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // {what the row shows, header, bytes after it, the refusal ("" accepted)}
  const struct
  {
    const char* what;
    std::string header;
    std::size_t body;
    const char* refusal;
  } rows[] = {
    {"binary, exactly enough", binaryHead + "element vertex 3\n" + vertex + face, 3 * 12 + 1, ""},
    {"binary, one byte short", binaryHead + "element vertex 3\n" + vertex + face, 3 * 12, "1 face elements"},
    {"binary, 10^20 vertices", binaryHead + "element vertex 100000000000000000000\n" + vertex + face, 1 << 10,
     "declares 100000000000000000000 vertex elements"},
    {"binary, a count near 2^64 times 12 wraps no product",
     binaryHead + "element vertex 1537228672809129302\n" + vertex + face, 1 << 10, "1537228672809129302 vertex"},
    {"ASCII, one byte per value is enough", asciiHead + "element vertex 3\n" + vertex + face, 10, ""},
    {"ASCII, fewer bytes than values", asciiHead + "element vertex 8\n" + vertex + face, 20, "8 vertex elements"},
    {"no end_header", asciiHead + "element vertex 3\n" + vertex, 100, "no end_header line within its first 64 KiB"},
    {"a magic word in another case", "pLy\nformat ascii 1.0\nelement vertex 3\n", 100, "no end_header line"},
    {"an unknown type and no end_header", asciiHead + "element vertex 3\nproperty float(z\n", 100,
     "no end_header line"},
    {"an unknown type: the readers decide", binaryHead + "element vertex 9\nproperty quaternion q\n" + face, 1, ""},
    {"not a PLY", "solid cube\n", 1, ""},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::string file = row.header + std::string(row.body, '\0');
    const std::string refusal = xelrma::CheckPlyHeader(file.data(), std::min(file.size(), xelrma::kPlyHeaderLimit),
                                                       file.size());
    if (*row.refusal == '\0')
      EXPECT_EQ(refusal, "");
    else
      EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
  }
  // A header that runs on past 64 KiB.
  const std::string longHeader = asciiHead + std::string(70000, 'c') + "\nend_header\n";
  EXPECT_NE(xelrma::CheckPlyHeader(longHeader.data(), xelrma::kPlyHeaderLimit, longHeader.size()).find("end_header"),
            std::string::npos);
}

// Through the import: refused with the header's reason, not after the importer's search.
TEST_F(HostileFiles, AnImpossiblePlyIsRefusedWithItsReason)
{
  Put("in/huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 100000000000000000000\n"
                     "property float x\nproperty float y\nproperty float z\nend_header\n" +
                       std::string(512, '\0'));
  // {file, the message}
  const std::pair<std::string, const char*> rows[] = {
    {Path("in/huge.ply"), "declares 100000000000000000000 vertex elements, more than the 512 bytes"},
    {XELRMA_TEST_DATA "/header-without-end.ply", "no end_header line"},
  };
  for (const auto& [file, message] : rows)
  {
    SCOPED_TRACE(file);
    try
    {
      Read(file);
      ADD_FAILURE() << "read";
    }
    catch (const SceneError& e)
    {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// The default memory bound follows the file's size and stays within a quarter of the machine.
TEST(SceneImport, TheDefaultMemoryBoundFollowsTheFileAndAQuarterOfTheMachine)
{
  const std::uint64_t quarter = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 4;
  EXPECT_EQ(xelrma::DefaultImportMemory(0), std::min<std::uint64_t>(quarter, 512ull << 20));
  EXPECT_EQ(xelrma::DefaultImportMemory(1 << 20), std::min<std::uint64_t>(quarter, (64ull << 20) + (512ull << 20)));
  EXPECT_EQ(xelrma::DefaultImportMemory(1ull << 40), quarter);
  EXPECT_EQ(xelrma::DefaultImportMemory(~0ull), quarter);
}
}  // namespace
