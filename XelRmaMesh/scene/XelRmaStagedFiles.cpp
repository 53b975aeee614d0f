// Staging and renaming of output files.

#include "XelRmaStagedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "XelRmaScene.h"

namespace xelrma
{
namespace
{
// The result can go straight to stat and access: "out/a.obj" gives "out", "/a.obj" gives "/", and
// a bare "a.obj" gives ".".
std::string Folder(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}
}  // namespace

std::string StagedFiles::Stage(const std::string& target)
{
  // Targets are compared as text, so "a.obj" and "./a.obj" would be two entries.
  for (const auto& file : _Files)
    if (file.second == target)
      return file.first;
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The entry count keeps names within one set apart: "out/a.obj", staged first by process 71,
  // becomes "out/.a.obj.xelmap-71-0.tmp".
  const std::string staged = folder + "." + name + ".xelmap-" + std::to_string(::getpid()) + "-" +
                             std::to_string(_Files.size()) + ".tmp";
  _Files.emplace_back(staged, target);
  return staged;
}

void StagedFiles::Commit()
{
  for (std::size_t k = 0; k < _Files.size(); ++k)
    if (std::rename(_Files[k].first.c_str(), _Files[k].second.c_str()) != 0)
    {
      // Both texts are taken before the cleanup, because std::remove can overwrite errno and the
      // erase drops this entry.
      const std::string target = _Files[k].second;
      const std::string reason = std::strerror(errno);
      for (std::size_t done = 0; done < k; ++done)
        std::remove(_Files[done].second.c_str());
      // The first k entries no longer have a temporary file. Dropping them leaves Discard the
      // failed entry and those after it.
      _Files.erase(_Files.begin(), _Files.begin() + static_cast<std::ptrdiff_t>(k));
      Discard();
      throw SceneError(SceneError::File, target, "cannot rename into place: " + reason);
    }
  _Files.clear();
}

void StagedFiles::Discard()
{
  for (const auto& file : _Files)
    std::remove(file.first.c_str());
  _Files.clear();
}

void CheckWritable(const std::string& path)
{
  struct stat info;
  // This has to come before the folder checks: Folder("out/") is "out", which could pass them.
  if (!path.empty() && path.back() == '/')
    throw SceneError(SceneError::File, path, "names a folder, not a file");
  // A failing stat is no error here, since the target need not exist yet.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw SceneError(SceneError::File, path, "is a folder");
  const std::string folder = Folder(path);
  if (::stat(folder.c_str(), &info) != 0)
    throw SceneError(SceneError::File, path, "cannot write: folder " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode))
    throw SceneError(SceneError::File, path, "cannot write: " + folder + " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw SceneError(SceneError::File, path, "cannot write: folder " + folder + ": " + std::strerror(errno));
}

void StageBytes(StagedFiles& files, const std::string& path, const void* bytes, std::size_t size)
{
  const std::string staged = files.Stage(path);
  std::FILE* file = std::fopen(staged.c_str(), "wb");
  if (file == nullptr)
    throw SceneError(SceneError::File, path, std::string("cannot write: ") + std::strerror(errno));
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  // The file is closed even after a short write, and buffered data may only fail to reach the disk
  // at this point.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    throw SceneError(SceneError::File, path, "cannot write: the disk refused the data");
}
}  // namespace xelrma
