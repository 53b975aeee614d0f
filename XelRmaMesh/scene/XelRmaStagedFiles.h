// A set of output files written all or nothing: each is written under a temporary name beside its
// target and renamed into place only when every one of them is complete.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace xelrma
{
class StagedFiles
{
public:
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  // Removes whatever was staged and not committed.
  ~StagedFiles() { Discard(); }

  // The temporary name for `target`, in the same folder (".name.xelmap-<pid>-<n>.tmp", so that the
  // rename stays on one file system); remembered for Commit and Discard. Staging the same target
  // twice gives the same name.
  std::string Stage(const std::string& target);

  // Renames every staged file onto its target. On a failure, removes the files not yet renamed and
  // the targets already renamed, and throws SceneError (File, the target).
  void Commit();

  // Removes every staged file; nothing is renamed.
  void Discard();

  const std::vector<std::pair<std::string, std::string>>& Files() const { return _Files; }

private:
  std::vector<std::pair<std::string, std::string>> _Files;  // (temporary, target)
};

// Checks before any work that `path` can be written: its folder exists and takes a new file.
// Throws SceneError (File, `path`) naming the problem.
void CheckWritable(const std::string& path);

// Writes `bytes` to the staged name of `path` in `files`. Throws SceneError (File, `path`).
void StageBytes(StagedFiles& files, const std::string& path, const void* bytes, std::size_t size);
}  // namespace xelrma
