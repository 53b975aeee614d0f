// Where the reading of a scene file may look: the input itself, which must be a regular file, and
// its companions (an OBJ's .mtl, a glTF's buffers, the textures the materials name) only inside the
// input's own folder, every path resolved to its real path before anything is opened. A model from
// an archive cannot make the tool read a private file through a link or a "../" and carry its bytes
// into an output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace xelrma
{
// Where a rename onto `path` lands: the real path of its folder followed by its own name (a link at
// the name itself is not followed, since a rename replaces the link). `path` unchanged when its
// folder cannot be resolved.
std::string RealEntryPath(const std::string& path);

// Checks that `path` names a regular file (a link to one is fine) without opening it, since a FIFO
// or a device may block for ever or never end, and returns its real path.
// Throws SceneError (File, `path`) naming the problem: missing, a folder, a FIFO, a device, a socket.
std::string CheckInputFile(const std::string& path);

// Reads the whole regular file `realPath` (a path without links, as RealEntryPath or realpath give)
// into `bytes`. Opened without following a link and without blocking, then checked to be a regular
// file. False with a one-line `why` (without the path) when it is not one or cannot be read.
bool ReadRegularFile(const std::string& realPath, std::vector<unsigned char>& bytes, std::string& why);

// Reads a companion by its reference relative to the input: true with its bytes, or false with a
// one-line reason. The shape of InputFiles::Reader(), for readers that take their own file access.
using CompanionReader =
  std::function<bool(const std::string& reference, std::vector<unsigned char>& bytes, std::string& why)>;

// The rule for one input: which files its reading may open.
class InputFiles
{
public:
  enum class Verdict
  {
    Inside,   // may be read; `real` holds its real path
    Missing,  // no such file (an importer looking for optional files: not worth a warning)
    Refused   // outside the folder, through a link that leaves it, or not a regular file
  };

  // `realInput` is the input's real path (CheckInputFile); with `allowOutside`, companions anywhere
  // are read (still only regular files).
  InputFiles(const std::string& realInput, bool allowOutside);

  // The verdict on `path` as a reader opens it: absolute, or relative to the working folder.
  // `real` receives the real path when Inside, `why` a one-line reason when Refused or Missing.
  Verdict Resolve(const std::string& path, std::string& real, std::string& why) const;

  // The verdict on a companion named by the input: `reference` is a path relative to the input's
  // folder (as a material or a buffer names it, percent escapes already decoded), or absolute.
  // A reference with a scheme ("http:", "data:") is Refused: it is not a file.
  Verdict ResolveReference(const std::string& reference, std::string& real, std::string& why) const;

  // Reads a companion by its reference: true with its bytes; false with `why` naming the problem
  // ("lies outside the input's folder", "cannot be read: No such file or directory", ...).
  bool ReadReference(const std::string& reference, std::vector<unsigned char>& bytes, std::string& why) const;

  // ReadReference as a function, for readers that take their file access from outside.
  CompanionReader Reader() const;

  // `path` as a warning names it: relative to the input's folder when it lies there by name, else
  // absolute, with "." and ".." folded away.
  std::string Describe(const std::string& path) const;

  const std::string& Input() const { return _Input; }
  const std::string& Folder() const { return _Folder; }
  bool AllowOutside() const { return _AllowOutside; }

private:
  std::string _Input;
  std::string _Folder;
  bool _AllowOutside;
};
}  // namespace xelrma
