// Reading a scene file with Assimp, away from the tool's own process and within limits of time
// and memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "XelRmaScene.h"

namespace xelrma
{
struct SceneImportLimits
{
  double timeoutSeconds = 0.0;    // wall time of the import; 0: DefaultImportTimeout of the file's size
  std::uint64_t memoryBytes = 0;  // resident size of the import process; 0: DefaultImportMemory of the file's size
  // Called now and then from the calling thread with the fraction read so far (0 to 1, never
  // decreasing); may be empty.
  std::function<void(double)> progress;
  // Reads plain binary PLY files through Assimp in the child as well, rather than the direct reader
  // in the calling process that gives the same scene faster (for comparing the two).
  bool assimpOnly = false;
  // Reads companions (an OBJ's .mtl, a glTF's buffers, textures) wherever they lie, not only inside
  // the input's folder (InputFiles).
  bool allowOutsideFiles = false;
  // When set, the import child decodes the diffuse and base-colour textures the materials name
  // (embedded, or files the input's rule lets be read) into Scene::images, so that no picture
  // decoder runs on a model's bytes in the caller's process. The decoder turns a picture file's
  // bytes into RGB, refusing from its header, before allocating, a picture of more than
  // `maxPixels` texels; false with a one-line `why` when it refuses. A refusal is a line of
  // Scene::importWarnings; a crash ends only the child.
  std::function<bool(const unsigned char* data, std::size_t size, std::uint64_t maxPixels, SceneImage& image,
                     std::string& why)>
    decodeImage;
};

// The time an import may take by default: a minute, and a second more for every 4 MB of file,
// generous for any machine that maps such files at all.
double DefaultImportTimeout(std::uint64_t fileBytes);

// The resident size the import process may reach by default: 64 bytes for every byte of the file
// and 512 MB more (room for formats that decompress: .zae, Draco, FBX's zlib arrays), at most a
// quarter of the machine's memory (of 8 GB when it cannot be told), so that two bad files at once
// cannot exhaust a machine.
std::uint64_t DefaultImportMemory(std::uint64_t fileBytes);

// Whether the extension of `path` is one of the formats ImportScene reads (case-insensitive): what
// a folder of a batch is searched for.
bool SceneReadsExtension(const std::string& path);

// Test hook: throws std::bad_alloc when the environment variable XELMAP_TEST_ALLOCATION_FAULT is
// `phase` ("reading", "mapping", "writing"), so that the front ends' handling of memory that runs
// out can be shown without exhausting a machine.
void InjectedAllocationFault(const char* phase);

// Reads `path` (any format Assimp reads) into a Scene: every triangle mesh with its normals, UV
// channels and colour sets, the node tree, the materials and the embedded textures; polygons are
// triangulated, points and lines left out (named in Scene::notKept). Nothing is welded and no
// normal is computed: a mesh without normals has none. An STL file's (.stl) facet normals are not
// kept, so that its meshes, welded, get smooth normals.
// A plain binary PLY (ReadPlainBinaryPly) is read in the calling process by a reader of ours,
// unless `limits.assimpOnly`; every other file is imported in a child process: an importer that
// crashes or aborts on a malformed file ends only the child; the child dies with the calling
// process; it is killed when it runs longer than `limits.timeoutSeconds` or grows beyond
// `limits.memoryBytes` resident, its resident size read from /proc by the caller (an address-space
// limit would break the sanitizers' shadow memory).
// The child checks what it read (indices, counts, finite numbers) before it sends it; the parent
// checks the tree and the indices again.
// The file and its companions are read only as InputFiles allows (inside the input's folder unless
// `limits.allowOutsideFiles`): a companion refused is named in Scene::importWarnings, and the real
// path of every file read, the textures the materials name included, is in Scene::sourceFiles.
// Throws SceneError (File, subject `path`) with a one-line message when the file is missing, not a
// regular file (a FIFO is refused without being opened), unreadable, of no known format, malformed,
// a PLY whose header is impossible (CheckPlyHeader), without triangles, too large, when a position, normal,
// UV pair or colour is not finite, or when a limit is passed. The child is always reaped.
Scene ImportScene(const std::string& path, const SceneImportLimits& limits);
}  // namespace xelrma
