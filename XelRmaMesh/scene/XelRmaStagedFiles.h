// A set of output files written all or nothing: each is written under a temporary name beside its
// target and renamed into place only when every one of them is complete and on the disk.
#pragma once

#include <cstdio>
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

  // Creates the staged file of `target` and returns it open for writing ("wb"); the caller closes
  // it before Commit. The file is new, made with O_CREAT | O_EXCL | O_NOFOLLOW beside the target
  // under an unpredictable name (".name.xelmap-<16 hex digits>.tmp", so that the rename stays on
  // one file system and nothing planted at that name is followed), and it is listed in the
  // process's live staged files until it is renamed or removed. Creating a target again replaces
  // its staged file by a new, empty one. The first file staged in a folder removes that folder's
  // stale staged files (RemoveStaleStagedFiles).
  // Throws SceneError (File, `target`) when the file cannot be made or `target` is a protected file.
  std::FILE* Create(const std::string& target);

  // Files that no target may replace (the real paths of the files the input was read from):
  // Create refuses a target whose real path is one of them.
  void Protect(const std::vector<std::string>& realPaths);

  // Syncs every staged file to the disk, renames each onto its target and syncs the folders, so
  // that a power cut leaves either the old file or the new one. On a failure, removes the files not
  // yet renamed, puts back the files that the targets already renamed had replaced (removing the
  // targets that were new), and throws SceneError (File, the target).
  void Commit();

  // Removes every staged file; nothing is renamed.
  void Discard();

  const std::vector<std::pair<std::string, std::string>>& Files() const { return _Files; }

private:
  std::vector<std::pair<std::string, std::string>> _Files;  // (temporary, target)
  std::vector<std::string> _Protected;
  std::vector<std::string> _Swept;  // folders whose stale staged files were looked for
};

// Checks before any work that `path` can be written: its folder exists and takes a new file.
// Throws SceneError (File, `path`) naming the problem.
void CheckWritable(const std::string& path);

// Writes `bytes` to the staged file of `path` in `files`. Throws SceneError (File, `path`).
void StageBytes(StagedFiles& files, const std::string& path, const void* bytes, std::size_t size);

// Whether `name` (a file name without its folder) has the exact form of a staged file: ".", a
// non-empty target name, ".xelmap-", 16 lowercase hex digits, ".tmp"; or the older form whose
// middle is "<pid>-<number>".
bool IsStagedFileName(const std::string& name);

// Removes from `folder` the staged files that an interrupted run left: entries of the exact
// staged name that are regular files (not followed when links) owned by this user, last changed
// more than a day ago, and not staged by this process. Returns how many were removed; a folder
// that cannot be read removes nothing.
int RemoveStaleStagedFiles(const std::string& folder);

// For a program (not a library that others load): on SIGINT, SIGTERM and SIGHUP, removes every
// staged file of this process that is still live, then ends by the signal as it would have; and
// SIGXFSZ is ignored, so that a file-size limit makes the write fail with a message (and the
// staged files removed) rather than killing the program silently. Call once, early in main.
void InstallStagedFileCleanup();
}  // namespace xelrma
