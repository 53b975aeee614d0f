// The import runs in a forked child: Assimp's loaders and post-processing steps sometimes abort
// (internal assertions) or crash on malformed files instead of returning an error, and there is no
// hook to replace them. The child imports, validates, and streams the arrays through a pipe; the
// parent reads them and turns an abnormal end of the child into an ordinary error.

#include "XelMapImport.h"

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace
{
constexpr std::uint32_t kMagic = 0x584d4931;  // "XMI1"

struct Header
{
  std::uint32_t magic;
  std::uint32_t status;  // 0: arrays follow; 1: a message follows
  std::uint64_t vertices;
  std::uint64_t triangles;
  std::uint32_t hasUVs;
  std::uint32_t messageLength;
};

// Moves `size` bytes through `transfer` (::read or ::write), going on after a signal; false on an
// error or an early end of the pipe.
template <typename Byte, typename Transfer>
bool TransferAll(int fd, Byte* p, std::size_t size, Transfer transfer)
{
  while (size > 0)
  {
    const ssize_t n = transfer(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
  return TransferAll(fd, static_cast<const char*>(data), size, ::write);
}

bool ReadAll(int fd, void* data, std::size_t size)
{
  return TransferAll(fd, static_cast<char*>(data), size, ::read);
}

class ReadingProgress : public Assimp::ProgressHandler
{
public:
  explicit ReadingProgress(std::string name) : _Name(std::move(name)) {}
  bool Update(float percentage) override
  {
    if (percentage >= 0.0f)
      std::fprintf(stderr, "\rxelmap: reading %s %3d%%", _Name.c_str(), static_cast<int>(percentage * 100.0f));
    return true;  // never cancel
  }

private:
  std::string _Name;
};

[[noreturn]] void ChildFails(int fd, const std::string& message)
{
  Header header{kMagic, 1, 0, 0, 0, static_cast<std::uint32_t>(message.size())};
  WriteAll(fd, &header, sizeof header);
  WriteAll(fd, message.data(), message.size());
  ::_exit(0);
}

// The child's whole work: import, validate, send.
[[noreturn]] void ImportInChild(const std::string& path, bool progress, int fd)
{
  // A crash here must not leave a core file behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Fault injection for the tests of this isolation: no well-formed way makes the importer abort
  // on demand, so XELMAP_TEST_IMPORT_FAULT=abort stands in for an importer assertion.
  if (const char* fault = std::getenv("XELMAP_TEST_IMPORT_FAULT"); fault != nullptr && std::strcmp(fault, "abort") == 0)
    std::abort();

  Assimp::Importer importer;
  // Points and lines have no surface to map: the sorting step drops them.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  if (progress)
    importer.SetProgressHandler(new ReadingProgress(path));  // the importer owns it
  // The data-structure check comes first among the steps: it reports out-of-range indices and
  // oversized faces as errors before the steps that would trip over them run.
  const unsigned steps = aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_SortByPType |
                         aiProcess_PreTransformVertices;
  const aiScene* scene = importer.ReadFile(path, steps);
  // Normals are smoothed (then identical vertices welded) in a pass of their own, so that the file's
  // own normals can be told from the computed ones below.
  std::vector<bool> fileNormals;
  if (scene != nullptr)
  {
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
      fileNormals.push_back(scene->mMeshes[m] != nullptr && scene->mMeshes[m]->mNormals != nullptr);
    scene = importer.ApplyPostProcessing(aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices);
  }
  if (progress)
    std::fprintf(stderr, "\r\033[K");
  if (scene == nullptr)
  {
    std::string message = importer.GetErrorString();
    if (message.empty())
      message = "the importer gave no scene";
    ChildFails(fd, message);
  }

  // Own checks of what the importer gave, before anything leaves this process.
  std::uint64_t vertices = 0, triangles = 0;
  bool hasUVs = false;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
  {
    const aiMesh* mesh = scene->mMeshes[m];
    if (mesh == nullptr || !(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
      continue;
    if (mesh->mVertices == nullptr || mesh->mNumVertices == 0)
      continue;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
    {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3)
        continue;  // what the triangulation left of degenerate polygons
      for (unsigned c = 0; c < 3; ++c)
        if (face.mIndices[c] >= mesh->mNumVertices)
          ChildFails(fd, "a face names vertex " + std::to_string(face.mIndices[c]) + " of a mesh of " +
                             std::to_string(mesh->mNumVertices) + " vertices");
      ++triangles;
    }
    // A NaN or infinite coordinate has no place on a surface, and the exporters' vertex maps
    // (which order vertices by value) fall apart on NaN: refuse the file.
    const auto finite = [](const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
    {
      const std::string which = "vertex " + std::to_string(vertices + v + 1);
      if (!finite(mesh->mVertices[v]))
        ChildFails(fd, which + " has a position that is not a finite number");
      if (fileNormals[m] && !finite(mesh->mNormals[v]))
        ChildFails(fd, which + " has a normal that is not a finite number");
      if (mesh->mTextureCoords[0] != nullptr && !finite(mesh->mTextureCoords[0][v]))
        ChildFails(fd, which + " has UV coordinates that are not finite numbers");
    }
    vertices += mesh->mNumVertices;
    hasUVs = hasUVs || mesh->mTextureCoords[0] != nullptr;
  }
  if (vertices == 0 || triangles == 0)
    ChildFails(fd, "the file holds no triangles with vertices");
  if (vertices > kXelMapMaxVertices || triangles > kXelMapMaxVertices)
    ChildFails(fd, "too large: " + std::to_string(vertices) + " vertices and " + std::to_string(triangles) +
                       " triangles (at most " + std::to_string(kXelMapMaxVertices) + " of each)");

  XelMapMesh out;
  out.positions.reserve(3 * vertices);
  out.normals.reserve(3 * vertices);
  if (hasUVs)
    out.uvs.reserve(2 * vertices);
  out.triangles.reserve(3 * triangles);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
  {
    const aiMesh* mesh = scene->mMeshes[m];
    if (mesh == nullptr || !(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh->mVertices == nullptr ||
        mesh->mNumVertices == 0)
      continue;
    const std::uint32_t base = static_cast<std::uint32_t>(out.VertexCount());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
    {
      const aiVector3D& p = mesh->mVertices[v];
      out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
      // A normal the smoothing could not compute (no normals at all, or faces too large for a cross
      // product in float) is zero: the cylinder's cap, the cube's X side.
      aiVector3D n = mesh->mNormals != nullptr ? mesh->mNormals[v] : aiVector3D(0.0f, 0.0f, 0.0f);
      if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
        n = aiVector3D(0.0f, 0.0f, 0.0f);
      out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
      if (hasUVs)
      {
        const aiVector3D uv = mesh->mTextureCoords[0] != nullptr ? mesh->mTextureCoords[0][v] : aiVector3D();
        out.uvs.insert(out.uvs.end(), {uv.x, uv.y});
      }
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
    {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 3)
        out.triangles.insert(out.triangles.end(),
                             {base + face.mIndices[0], base + face.mIndices[1], base + face.mIndices[2]});
    }
  }

  Header header{kMagic, 0, out.VertexCount(), out.TriangleCount(), hasUVs ? 1u : 0u, 0};
  const bool sent = WriteAll(fd, &header, sizeof header) &&
                    WriteAll(fd, out.positions.data(), out.positions.size() * sizeof(float)) &&
                    WriteAll(fd, out.normals.data(), out.normals.size() * sizeof(float)) &&
                    WriteAll(fd, out.uvs.data(), out.uvs.size() * sizeof(float)) &&
                    WriteAll(fd, out.triangles.data(), out.triangles.size() * sizeof(std::uint32_t));
  ::_exit(sent ? 0 : 1);
}

std::string DescribeEnd(int status)
{
  if (WIFSIGNALED(status))
  {
    const int sig = WTERMSIG(status);
    return std::string("the importer crashed on this file (") + strsignal(sig) + "); the file is probably malformed";
  }
  return "the importer ended without an answer (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}
}  // namespace

bool ImportMesh(const std::string& path, bool progress, XelMapMesh& mesh, std::string& error)
{
  // The plain file checks first, for a clear message rather than the importer's.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
  {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode))
  {
    error = "cannot open: it is a directory";
    return false;
  }
  const int probe = ::open(path.c_str(), O_RDONLY);
  if (probe < 0)
  {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  ::close(probe);

  int fds[2];
  if (::pipe(fds) != 0)
  {
    error = std::string("cannot start the import: ") + std::strerror(errno);
    return false;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
  {
    error = std::string("cannot start the import: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0)
  {
    ::close(fds[0]);
    ImportInChild(path, progress, fds[1]);
  }
  ::close(fds[1]);

  bool ok = false;
  Header header{};
  if (ReadAll(fds[0], &header, sizeof header) && header.magic == kMagic)
  {
    if (header.status != 0)
    {
      std::string message(std::min<std::uint32_t>(header.messageLength, 4096), '\0');
      if (ReadAll(fds[0], message.data(), message.size()))
        error = message;
      else
        error = "the importer failed";
    }
    else if (header.vertices == 0 || header.triangles == 0 || header.vertices > kXelMapMaxVertices ||
             header.triangles > kXelMapMaxVertices)
    {
      error = "the importer sent inconsistent counts";
    }
    else
    {
      XelMapMesh read;
      read.positions.resize(3 * header.vertices);
      read.normals.resize(3 * header.vertices);
      read.uvs.resize(header.hasUVs ? 2 * header.vertices : 0);
      read.triangles.resize(3 * header.triangles);
      ok = ReadAll(fds[0], read.positions.data(), read.positions.size() * sizeof(float)) &&
           ReadAll(fds[0], read.normals.data(), read.normals.size() * sizeof(float)) &&
           ReadAll(fds[0], read.uvs.data(), read.uvs.size() * sizeof(float)) &&
           ReadAll(fds[0], read.triangles.data(), read.triangles.size() * sizeof(std::uint32_t));
      if (ok)
        for (const std::uint32_t index : read.triangles)
          if (index >= header.vertices)
          {
            ok = false;
            error = "the importer sent an index out of range";
            break;
          }
      if (ok)
        mesh = std::move(read);
    }
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
  {
  }
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
  {
    if (progress)
      std::fprintf(stderr, "\r\033[K");
    error = DescribeEnd(status);
    return false;
  }
  if (!ok && error.empty())
    error = DescribeEnd(status);
  return ok;
}
