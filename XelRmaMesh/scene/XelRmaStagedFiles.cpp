// Staging and renaming of output files. The staged names are unpredictable and made with O_EXCL |
// O_NOFOLLOW, so that whoever can write the output folder cannot plant a link at the name the next
// run writes through; every staged file is listed in a table that a signal handler can read
// without locks or allocation, so that an interrupted program removes what it staged.

#include "XelRmaStagedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "XelRmaInputFiles.h"
#include "XelRmaScene.h"

namespace xelrma
{
namespace
{
std::string Folder(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// ---- the live staged files of this process -------------------------------------------------------

// A slot is free (0), being filled (1) or live (2); a live slot's path and owner are complete.
// Staged files beyond the table's size are still removed on every error path, only not by a signal.
struct LiveSlot
{
  std::atomic<int> state{0};
  pid_t owner = 0;
  char path[4096] = {};
};
constexpr int kLiveSlots = 256;
LiveSlot liveSlots[kLiveSlots];

void AddLive(const std::string& path)
{
  if (path.size() >= sizeof liveSlots[0].path)
    return;
  for (LiveSlot& slot : liveSlots)
  {
    int expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1))
    {
      slot.owner = ::getpid();
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(2);
      return;
    }
  }
}

void DropLive(const std::string& path)
{
  for (LiveSlot& slot : liveSlots)
    if (slot.state.load() == 2 && slot.owner == ::getpid() && path == slot.path)
    {
      slot.state.store(0);
      return;
    }
}

bool IsLive(const std::string& path)
{
  for (const LiveSlot& slot : liveSlots)
    if (slot.state.load() == 2 && slot.owner == ::getpid() && path == slot.path)
      return true;
  return false;
}

// Only async-signal-safe calls: getpid, unlink, signal, raise.
void RemoveLiveAndEnd(int signal)
{
  const pid_t self = ::getpid();
  for (LiveSlot& slot : liveSlots)
    if (slot.state.load() == 2 && slot.owner == self)
      ::unlink(slot.path);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void RemoveStaged(const std::string& staged)
{
  ::unlink(staged.c_str());
  DropLive(staged);
}

std::string RandomHex()
{
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes)
  {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw SceneError(SceneError::File, "", std::string("no random bytes for a staged name: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes)
    text += digits[b >> 4], text += digits[b & 15];
  return text;
}

void SyncFolder(const std::string& folder)
{
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    ::fsync(fd);  // some file systems refuse to sync a folder; the renames are done either way
    ::close(fd);
  }
}

// Blocks the signals that remove the staged files while the renames run, so that a set is never
// left half renamed by an interruption.
class BlockedSignals
{
public:
  BlockedSignals()
  {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &_Old);
  }
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &_Old, nullptr); }

private:
  sigset_t _Old;
};
}  // namespace

std::FILE* StagedFiles::Create(const std::string& target)
{
  const std::string entry = RealEntryPath(target);
  if (std::find(_Protected.begin(), _Protected.end(), entry) != _Protected.end())
    throw SceneError(SceneError::File, target, "would replace a file the input was read from; choose another name");
  const std::string folder = Folder(target);
  if (std::find(_Swept.begin(), _Swept.end(), folder) == _Swept.end())
  {
    RemoveStaleStagedFiles(folder);
    _Swept.push_back(folder);
  }
  for (std::size_t k = 0; k < _Files.size(); ++k)
    if (_Files[k].second == target)
    {
      RemoveStaged(_Files[k].first);
      _Files.erase(_Files.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
  const std::size_t slash = target.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // The staged name must stay within a file name's 255 bytes.
  const std::string name = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
  for (int attempt = 0;; ++attempt)
  {
    const std::string staged = prefix + "." + name + ".xelmap-" + RandomHex() + ".tmp";
    int fd = -1, error = 0;
    {
      // A signal between the file's creation and its entry in the table would leave it behind.
      const BlockedSignals blocked;
      fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      error = errno;
      if (fd >= 0)
        AddLive(staged);
    }
    if (fd < 0 && error == EEXIST && attempt < 8)
      continue;
    if (fd < 0)
      throw SceneError(SceneError::File, target, std::string("cannot write: ") + std::strerror(error));
    _Files.emplace_back(staged, target);
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr)
    {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      throw SceneError(SceneError::File, target, "cannot write: " + reason);
    }
    return file;
  }
}

void StagedFiles::Protect(const std::vector<std::string>& realPaths)
{
  _Protected.insert(_Protected.end(), realPaths.begin(), realPaths.end());
}

void StagedFiles::Commit()
{
  // Every file's data on the disk before any name points at it.
  for (const auto& file : _Files)
  {
    const int fd = ::open(file.first.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const std::string reason = std::strerror(errno);
    if (fd >= 0)
      ::close(fd);
    if (!synced)
    {
      const std::string target = file.second;
      Discard();
      throw SceneError(SceneError::File, target, "cannot write: " + reason);
    }
  }
  std::vector<std::string> folders;
  {
    BlockedSignals blocked;
    // Each file that a target replaces keeps a second name until every rename is done, so that a
    // rename that fails half-way puts the old files back instead of leaving the set half new, or
    // losing them. (Where the file system has no hard links, a failure can only remove the new
    // files: the old ones are gone then.)
    std::vector<std::string> kept(_Files.size());
    for (std::size_t k = 0; k < _Files.size(); ++k)
    {
      struct stat info;
      if (::lstat(_Files[k].second.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        continue;
      const std::size_t slash = _Files[k].second.find_last_of('/');
      const std::string prefix = slash == std::string::npos ? "" : _Files[k].second.substr(0, slash + 1);
      const std::string name =
        (slash == std::string::npos ? _Files[k].second : _Files[k].second.substr(slash + 1)).substr(0, 200);
      for (int attempt = 0; attempt < 8 && kept[k].empty(); ++attempt)
      {
        const std::string backup = prefix + "." + name + ".xelmap-" + RandomHex() + ".tmp";
        if (::link(_Files[k].second.c_str(), backup.c_str()) == 0)
          kept[k] = backup;
        else if (errno != EEXIST)
          break;
      }
    }
    const auto dropKept = [&kept](std::size_t from) {
      for (std::size_t j = from; j < kept.size(); ++j)
        if (!kept[j].empty())
          ::unlink(kept[j].c_str());
    };
    for (std::size_t k = 0; k < _Files.size(); ++k)
    {
      if (std::rename(_Files[k].first.c_str(), _Files[k].second.c_str()) != 0)
      {
        const std::string target = _Files[k].second;
        const std::string reason = std::strerror(errno);
        for (std::size_t done = 0; done < k; ++done)
          if (kept[done].empty() || std::rename(kept[done].c_str(), _Files[done].second.c_str()) != 0)
            std::remove(_Files[done].second.c_str());
        dropKept(k);
        _Files.erase(_Files.begin(), _Files.begin() + static_cast<std::ptrdiff_t>(k));
        Discard();
        throw SceneError(SceneError::File, target, "cannot rename into place: " + reason);
      }
      DropLive(_Files[k].first);
      const std::string folder = Folder(_Files[k].second);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
    }
    dropKept(0);
  }
  _Files.clear();
  for (const std::string& folder : folders)
    SyncFolder(folder);
}

void StagedFiles::Discard()
{
  for (const auto& file : _Files)
    RemoveStaged(file.first);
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
  std::FILE* file = files.Create(path);
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    throw SceneError(SceneError::File, path,
                     std::string("cannot write: ") + (written ? std::strerror(errno) : std::strerror(error)));
}

bool IsStagedFileName(const std::string& name)
{
  const std::string mark = ".xelmap-", tail = ".tmp";
  if (name.size() < 1 + 1 + mark.size() + tail.size() + 3 || name[0] != '.' ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::size_t at = name.rfind(mark);
  if (at == std::string::npos || at < 2)
    return false;
  const std::string middle = name.substr(at + mark.size(), name.size() - tail.size() - at - mark.size());
  if (middle.size() == 16 && std::all_of(middle.begin(), middle.end(),
                                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return true;
  const std::size_t dash = middle.find('-');
  const auto digits = [](const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

int RemoveStaleStagedFiles(const std::string& folder)
{
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr)
    return 0;
  const int fd = ::dirfd(directory);
  const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
  int removed = 0;
  while (const dirent* entry = ::readdir(directory))
  {
    const std::string name = entry->d_name;
    struct stat info;
    if (!IsStagedFileName(name) || ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_mtime >= dayAgo ||
        IsLive(folder == "." ? name : (folder == "/" ? "/" : folder + "/") + name))
      continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0)
      ++removed;
  }
  ::closedir(directory);
  return removed;
}

void InstallStagedFileCleanup()
{
  for (const int s : {SIGINT, SIGTERM, SIGHUP})
  {
    struct sigaction now;
    // A signal the caller's parent set to be ignored (nohup) stays ignored.
    if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = RemoveLiveAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}
}  // namespace xelrma
