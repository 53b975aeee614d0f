// The input's folder as the limit of what its reading opens. Paths are compared after realpath, so
// that "a/../../x", a link to "/home/someone/.ssh" and a folder link that leaves the input's
// folder all show where they really lead.

#include "XelRmaInputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "XelRmaScene.h"

namespace xelrma
{
namespace
{
// An empty result means failure. errno is still as realpath left it, and CheckInputFile and
// Resolve build their messages from it.
std::string RealPath(const std::string& path)
{
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return "";
  std::string text = real;
  // With a null second argument realpath allocates its result with malloc, so it is freed here
  // once the text has been copied.
  std::free(real);
  return text;
}

// "a.obj" gives ".", "/a.obj" gives "/" and "/m/a.obj" gives "/m". Only the root keeps a trailing
// slash, which is why Within and Describe treat it apart.
std::string FolderPart(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A plain prefix match is not enough: with folder "/m/car", the path "/m/car2/x.mtl" matches all
// six characters, but the next one is "2" and not a slash, so it is outside. The folder itself
// does not count as within.
bool Within(const std::string& folder, const std::string& real)
{
  if (folder == "/")
    return !real.empty() && real[0] == '/';
  return real.size() > folder.size() && real.compare(0, folder.size(), folder) == 0 && real[folder.size()] == '/';
}

// `path` with "." and ".." folded away by name alone, without looking at the disk, made absolute
// against the working folder: where the path claims to lead.
std::string LexicalPath(const std::string& path)
{
  std::string base;
  if (path.empty() || path[0] != '/')
  {
    char here[PATH_MAX];
    base = ::getcwd(here, sizeof here) != nullptr ? here : "";
  }
  std::vector<std::string> parts;
  const std::string whole = base + "/" + path;
  std::size_t at = 0;
  // Empty parts are dropped, so doubled and trailing slashes do no harm: "/m/car/../x" yields m,
  // car, then loses car to "..", and ends as "/m/x".
  while (at <= whole.size())
  {
    std::size_t next = whole.find('/', at);
    if (next == std::string::npos)
      next = whole.size();
    const std::string part = whole.substr(at, next - at);
    if (part == "..")
    {
      // A ".." at the root stays at the root.
      if (!parts.empty())
        parts.pop_back();
    }
    else if (!part.empty() && part != ".")
      parts.push_back(part);
    at = next + 1;
  }
  std::string out;
  for (const std::string& part : parts)
    out += "/" + part;
  return out.empty() ? "/" : out;
}

const char* KindOf(mode_t mode)
{
  if (S_ISDIR(mode))
    return "a folder";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "not a regular file";
}
}  // namespace

std::string RealEntryPath(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = RealPath(FolderPart(path));
  // These names are no entry of their own that a rename could replace, so the path goes back
  // unchanged.
  if (folder.empty() || name.empty() || name == "." || name == "..")
    return path;
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string CheckInputFile(const std::string& path)
{
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    throw SceneError(SceneError::File, path, std::string("cannot open: ") + std::strerror(errno));
  if (S_ISDIR(info.st_mode))
    throw SceneError(SceneError::File, path, "cannot open: it is a directory");
  if (!S_ISREG(info.st_mode))
    throw SceneError(SceneError::File, path,
                     std::string("cannot read: it is ") + KindOf(info.st_mode) + ", not a regular file");
  const std::string real = RealPath(path);
  if (real.empty())
    throw SceneError(SceneError::File, path, std::string("cannot open: ") + std::strerror(errno));
  return real;
}

bool ReadRegularFile(const std::string& realPath, std::vector<unsigned char>& bytes, std::string& why)
{
  // O_NONBLOCK: should a FIFO have been put at the name since it was checked, opening it must not
  // wait for a writer; the fstat below then refuses it.
  const int fd = ::open(realPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
  {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  // The check is on the open descriptor, so it judges the very file that will be read, whatever
  // the name points to by now.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    ::close(fd);
    why = "is not a regular file";
    return false;
  }
  bytes.clear();
  // The size is only a hint for the allocation; the loop reads until end of file, so a file that
  // has grown meanwhile is still read to its end.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  unsigned char block[65536];
  for (;;)
  {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      // The reason is taken before close, which may change errno. `bytes` may hold a partial read
      // at this point.
      why = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0)
      break;
    bytes.insert(bytes.end(), block, block + n);
  }
  ::close(fd);
  return true;
}

// `_Folder` is free of links only because `realInput` is already resolved; Resolve compares real
// paths against it.
InputFiles::InputFiles(const std::string& realInput, bool allowOutside)
  : _Input(realInput), _Folder(FolderPart(realInput)), _AllowOutside(allowOutside)
{}

InputFiles::Verdict InputFiles::Resolve(const std::string& path, std::string& real, std::string& why) const
{
  real.clear();
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
  {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return Verdict::Missing;
  }
  const std::string resolved = RealPath(path);
  if (resolved.empty())
  {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return Verdict::Missing;
  }
  if (!_AllowOutside && resolved != _Input && !Within(_Folder, resolved))
  {
    // Only the wording is chosen here. With folder "/m/car", a link "/m/car/t.png" to
    // "/home/t.png" lies inside by name, so the link is blamed; "/m/car/../t.png" folds to
    // "/m/t.png" and is reported as outside.
    why = Within(_Folder, LexicalPath(path)) ? "is reached through a link that leaves the input's folder"
                                             : "lies outside the input's folder";
    return Verdict::Refused;
  }
  if (!S_ISREG(info.st_mode))
  {
    why = std::string("is ") + KindOf(info.st_mode) + ", not a regular file";
    return Verdict::Refused;
  }
  real = resolved;
  return Verdict::Inside;
}

InputFiles::Verdict InputFiles::ResolveReference(const std::string& reference, std::string& real,
                                                 std::string& why) const
{
  real.clear();
  const std::size_t colon = reference.find(':');
  const std::size_t slash = reference.find('/');
  if (reference.empty() || (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)))
  {
    why = "is not a file reference";
    return Verdict::Refused;
  }
  return Resolve(reference[0] == '/' ? reference : _Folder + "/" + reference, real, why);
}

bool InputFiles::ReadReference(const std::string& reference, std::vector<unsigned char>& bytes, std::string& why) const
{
  std::string real;
  if (ResolveReference(reference, real, why) != Verdict::Inside)
    return false;
  // The resolved path is opened, not the reference, so the name that was judged is the name that
  // is read.
  return ReadRegularFile(real, bytes, why);
}

std::string InputFiles::Describe(const std::string& path) const
{
  const std::string lexical = LexicalPath(path);
  // With folder "/m/car", "/m/car/tex/a.png" is cut at 7 and gives "tex/a.png"; the root has no
  // extra slash to skip, so its cut is at 1.
  return Within(_Folder, lexical) ? lexical.substr(_Folder == "/" ? 1 : _Folder.size() + 1) : lexical;
}

CompanionReader InputFiles::Reader() const
{
  // The function holds its own copy, so it can outlive this object.
  const InputFiles rule = *this;
  return [rule](const std::string& reference, std::vector<unsigned char>& bytes, std::string& why) {
    return rule.ReadReference(reference, bytes, why);
  };
}
}  // namespace xelrma
