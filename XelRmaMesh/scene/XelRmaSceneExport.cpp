// The writers. PLY and OBJ are written here, in runs of vertices and faces formatted on threads and
// written in order; glTF and GLB by the library's own writer (XelRmaGltfWrite.cpp).

#include "XelRmaSceneExport.h"

#include <assimp/material.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "XelRmaFanOut.h"
#include "XelRmaGltf.h"
#include "XelRmaInputFiles.h"
#include "XelRmaSceneImport.h"
#include "XelRmaWorldPlacement.h"

namespace xelrma
{
namespace
{
// Writes a Scene as PLY, OBJ, glTF or GLB. PLY and OBJ flatten the node tree into a list of
// instances, move each vertex to world space and write one UV channel through Output; vertices and
// faces walk that list in the same order, so a running base turns a mesh's own vertex numbers into
// those of the file. glTF and GLB keep the tree and hand an aiScene to Assimp's exporter. Output
// files are opened under staged paths while errors name the final path, and whatever a format
// loses becomes a warning in the report.
std::string Lowercase(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A dot counts only when it lies in the last path component and something follows it:
// "out/Mesh.PLY" gives "ply", while "v1.2/mesh" and "mesh." give "".
std::string Extension(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
    return "";
  return Lowercase(path.substr(dot + 1));
}

// Cuts the folder first, so that a dot in a folder name is not taken for the extension, then drops
// the last suffix only: "out/mesh.v2.obj" gives "mesh.v2".
std::string Stem(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Keeps the trailing slash, so a file name can be appended directly. A bare name gives "", and
// appending to that still yields a valid relative path.
std::string FolderOf(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A mesh as placed by one node.
struct Instance
{
  std::uint32_t mesh;
  std::uint32_t node;
};

// Lists one entry per placement in node order: a mesh that two nodes place appears twice and is
// written twice. The writers walk this list more than once and depend on its order staying the
// same.
std::vector<Instance> Instances(const Scene& scene, std::vector<std::string>& warnings)
{
  std::vector<Instance> instances;
  std::vector<char> used(scene.meshes.size(), 0);
  for (std::uint32_t n = 0; n < scene.nodes.size(); ++n)
    for (const std::uint32_t m : scene.nodes[n].meshes)
    {
      instances.push_back({m, n});
      used[m] = 1;
    }
  const auto unused = std::count(used.begin(), used.end(), 0);
  if (unused > 0)
    warnings.push_back(std::to_string(unused) + " meshes that no node places are not written");
  return instances;
}

// A buffered output file, staged in `files`, that remembers its first failure.
class Output
{
public:
  Output(StagedFiles& files, const std::string& target) : _Target(target)
  {
    _File = files.Create(target);
    std::setvbuf(_File, nullptr, _IOFBF, 1 << 20);
  }
  ~Output()
  {
    if (_File != nullptr)
      std::fclose(_File);
  }
  void Bytes(const void* data, std::size_t size)
  {
    if (_Ok && std::fwrite(data, 1, size, _File) != size)
      _Ok = false, _Error = errno;
    _Offset += size;
  }
  // A large block, written straight to the file after what the buffer holds.
  void Block(const void* data, std::size_t size)
  {
    if (_Ok && std::fflush(_File) != 0)
      _Ok = false, _Error = errno;
    ReserveAhead(size);
    const char* p = static_cast<const char*>(data);
    while (_Ok && size > 0)
    {
      const ssize_t n = ::write(::fileno(_File), p, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        _Ok = false, _Error = n < 0 ? errno : 0;
        return;
      }
      p += n, size -= static_cast<std::size_t>(n), _Offset += static_cast<std::uint64_t>(n);
    }
    StartWriteBack();
  }
  void Text(const char* text) { Bytes(text, std::strlen(text)); }
  void Text(const std::string& text) { Bytes(text.data(), text.size()); }
  std::FILE* File() { return _File; }
  void Close()
  {
    // The blocks reserved beyond the end (by a reservation that failed half-way too) are given
    // back; the size the writes made is kept.
    if (_Ok && _ReserveTried && std::fflush(_File) == 0)
      (void)::ftruncate(::fileno(_File), static_cast<off_t>(_Offset));
    const bool closed = std::fclose(_File) == 0;
    if (_Ok && !closed)
      _Error = errno;
    _File = nullptr;
    if (!_Ok || !closed)
      throw SceneError(SceneError::File, _Target,
                       std::string("cannot write: ") +
                         (_Error != 0 ? std::strerror(_Error) : "the disk refused the data"));
  }

private:
  // Asks the kernel to start writing what the file holds beyond the last such request, once that
  // is a few megabytes: the disk then takes the data while the rest is formatted, and the sync
  // before the rename finds little left to wait for. Nothing waits here, and nothing fails: the
  // sync reports any error.
  void StartWriteBack()
  {
#if defined(__linux__)
    constexpr std::uint64_t kWriteBackBytes = 32u << 20;
    if (_Ok && _Offset - _WriteBackFrom >= kWriteBackBytes)
    {
      ::sync_file_range(::fileno(_File), static_cast<off_t>(_WriteBackFrom),
                        static_cast<off_t>(_Offset - _WriteBackFrom), SYNC_FILE_RANGE_WRITE);
      _WriteBackFrom = _Offset;
    }
#endif
  }

  // Reserves the file's blocks a few dozen megabytes ahead of what is written, before `size` more
  // bytes are written: the file system then allocates them in one step rather than page by page as
  // the writes come (a third less time in the writes on ext4). A file system that cannot reserve, or
  // a full disk, only ends the reserving: the writes themselves report what fails.
  void ReserveAhead(std::size_t size)
  {
#if defined(__linux__)
    constexpr std::uint64_t kReserveBytes = 64u << 20;
    if (!_Reserving || _Offset + size <= _Reserved)
      return;
    _ReserveTried = true;
    const std::uint64_t from = std::max(_Reserved, _Offset);
    const std::uint64_t bytes = std::max<std::uint64_t>(kReserveBytes, _Offset + size - from);
    if (::fallocate(::fileno(_File), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(bytes)) == 0)
      _Reserved = from + bytes;
    else
      _Reserving = false;
#else
    (void)size;
#endif
  }

  std::FILE* _File = nullptr;
  bool _Reserving = true, _ReserveTried = false;
  std::uint64_t _Reserved = 0;       // the file's blocks are reserved up to here
  std::uint64_t _Offset = 0;         // the bytes given to the file so far, buffered ones included
  std::uint64_t _WriteBackFrom = 0;  // where the next write-back request starts
  std::string _Target;
  bool _Ok = true;
  int _Error = 0;
};

// Which optional attributes a joined or one-channel format writes: an attribute every part has.
struct Attributes
{
  bool normals = true;
  bool colors = true;
  std::uint64_t withoutChannel = 0;  // meshes lacking the written UV channel: (0, 0) there
  bool otherColorSets = false;
};

// One instance without normals or colours switches that attribute off for the whole file, because
// the PLY header and the OBJ face form are fixed for all parts. A missing UV channel is only
// counted, since zeros can stand in for it: channel 1 of a mesh with one channel fails 1 > 1 and
// adds one.
Attributes Common(const Scene& scene, const std::vector<Instance>& instances, std::uint32_t uvChannel)
{
  Attributes a;
  for (const Instance& instance : instances)
  {
    const SceneMesh& mesh = scene.meshes[instance.mesh];
    a.normals = a.normals && !mesh.normals.empty();
    a.colors = a.colors && !mesh.colorSets.empty();
    a.withoutChannel += mesh.uvChannels.size() > uvChannel ? 0 : 1;
    a.otherColorSets = a.otherColorSets || mesh.colorSets.size() > 1;
  }
  return a;
}

// Gathers each loss into one warning line, joined by semicolons, and adds nothing when nothing is
// lost. `joined` is true for PLY, which merges the instances and has no materials, and false for
// OBJ, which keeps both.
void WarnDropped(const char* format, const Scene& scene, const std::vector<Instance>& instances, const Attributes& a,
                 std::uint32_t uvChannel, bool joined, std::vector<std::string>& warnings)
{
  std::vector<std::string> lost;
  if (joined && instances.size() > 1)
    lost.push_back("joined " + std::to_string(instances.size()) + " mesh instances into one");
  // A single node with the identity matrix loses nothing, so it causes no warning. In a row-major
  // 4 x 4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
  bool nodes = scene.nodes.size() > 1;
  for (const SceneNode& node : scene.nodes)
    for (int k = 0; k < 16; ++k)
      nodes = nodes || node.transform[k] != ((k % 5 == 0) ? 1.0f : 0.0f);
  if (nodes)
    lost.push_back("placed every mesh in world space (no node tree)");
  std::size_t channels = 0;
  for (const Instance& instance : instances)
    channels = std::max(channels, scene.meshes[instance.mesh].uvChannels.size());
  if (channels > 1)
    lost.push_back("kept UV channel " + std::to_string(uvChannel) + " only");
  if (a.withoutChannel > 0)
    lost.push_back(std::to_string(a.withoutChannel) + " mesh instances without UV channel " +
                   std::to_string(uvChannel) + " written with (0, 0)");
  bool anyNormals = false, anyColors = false;
  for (const Instance& instance : instances)
    anyNormals = anyNormals || !scene.meshes[instance.mesh].normals.empty(),
    anyColors = anyColors || !scene.meshes[instance.mesh].colorSets.empty();
  // Warns only if some mesh had normals: when none has them a.normals is false as well, but
  // nothing was dropped.
  if (anyNormals && !a.normals)
    lost.push_back("dropped the normals (not every mesh has them)");
  if (anyColors && !a.colors)
    lost.push_back("dropped the vertex colours (not every mesh has them)");
  if (a.otherColorSets)
    lost.push_back("kept colour set 0 only");
  if (joined && scene.materials.size() > 1)
    lost.push_back("dropped the materials");
  if (joined && !scene.textures.empty())
    lost.push_back("dropped the embedded textures");
  if (!lost.empty())
  {
    std::string line = std::string(format) + " cannot hold the whole scene: ";
    for (std::size_t k = 0; k < lost.size(); ++k)
      line += (k > 0 ? "; " : "") + lost[k];
    warnings.push_back(line);
  }
}

// ---- PLY -------------------------------------------------------------------------------------

// Tells `progress` the share of `total` items done, every 2^16 items.
class Ticker
{
public:
  // Keeps a reference to the callback, not a copy, so the function passed in has to outlive the
  // ticker.
  Ticker(const std::function<void(double)>& progress, std::uint64_t total) : _Progress(progress), _Total(total) {}
  void Add(std::uint64_t items)
  {
    _Done += items;
    // Dividing both counts by 65536 shows whether this step crossed a multiple: going from 65535
    // to 65536 changes 0 to 1 and reports, the next step does not. A total under 65536 therefore
    // reports nothing.
    if (_Progress && _Total > 0 && (_Done >> 16) != ((_Done - items) >> 16))
      _Progress(std::min(1.0, double(_Done) / double(_Total)));
  }

private:
  const std::function<void(double)>& _Progress;
  std::uint64_t _Total;
  std::uint64_t _Done = 0;
};

// A piece of a file formatted into a buffer of its own: at most `capacity` bytes, `size` used.
struct ChunkBuffer
{
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  // Room for `bytes` (left uninitialised: the formatter writes what it uses).
  char* Room(std::size_t bytes)
  {
    if (capacity < bytes)
      data.reset(new char[bytes]), capacity = bytes;
    size = 0;
    return data.get();
  }
};

// The threads a writer formats on: one per core, at most eight (writing in order stops gaining
// beyond what the disk takes).
std::size_t WriterThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Writes the `chunks` pieces of a file in order, each formatted by format(k, buffer) on one of
// WriterThreads() threads while the pieces before it are written: a thread formats the lowest
// piece not yet taken, waits for its turn, writes it and takes the next, so that at most one
// buffer per thread is held. `written(k)` is told, in turn, of every piece written. An exception
// of a formatter stops the writing and reaches the caller.
//
// The pieces held lie within `threads` of the next to write (each thread holds one until it is
// written, and they are taken in order), so piece k waits on a turn of its own, k % threads, and
// a write wakes the one thread whose turn comes rather than all of them.
void WriteInOrder(Output& out, std::size_t chunks, const std::function<void(std::size_t, ChunkBuffer&)>& format,
                  const std::function<void(std::size_t)>& written)
{
  const std::size_t threads = WriterThreads();
  std::mutex mutex;
  std::vector<std::condition_variable> turns(threads);
  std::size_t next = 0;
  bool failed = false;
  std::vector<std::unique_ptr<ChunkBuffer>> spare;  // buffers between two pieces
  FanOut(chunks, threads, [&](std::size_t k) {
    std::unique_ptr<ChunkBuffer> buffer;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!spare.empty())
        buffer = std::move(spare.back()), spare.pop_back();
    }
    if (buffer == nullptr)
      buffer = std::make_unique<ChunkBuffer>();
    try
    {
      format(k, *buffer);
    }
    catch (...)
    {
      const std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      for (std::condition_variable& turn : turns)
        turn.notify_all();
      throw;
    }
    std::unique_lock<std::mutex> lock(mutex);
    turns[k % threads].wait(lock, [&] { return next == k || failed; });
    if (failed)
      return;
    // This piece's turn: no other thread writes until `next` moves on, and the others take and
    // format pieces meanwhile.
    lock.unlock();
    out.Block(buffer->data.get(), buffer->size);
    if (written)
      written(k);
    lock.lock();
    ++next;
    spare.push_back(std::move(buffer));
    turns[next % threads].notify_all();
  });
}

SceneExportReport WritePly(const Scene& scene, const std::string& path, std::uint32_t uvChannel, StagedFiles& files,
                           const std::function<void(double)>& progress)
{
  SceneExportReport report;
  const std::vector<Instance> instances = Instances(scene, report.warnings);
  const Attributes a = Common(scene, instances, uvChannel);
  WarnDropped("PLY", scene, instances, a, uvChannel, true, report.warnings);
  const auto world = scene.WorldMatrices();
  std::uint64_t vertices = 0, triangles = 0;
  for (const Instance& instance : instances)
    vertices += scene.meshes[instance.mesh].VertexCount(), triangles += scene.meshes[instance.mesh].TriangleCount();
  if (vertices > 0xffffffffull)
    throw SceneError(SceneError::File, path, "too many vertices for one PLY mesh (" + std::to_string(vertices) + ")");

  Ticker ticker(progress, vertices + triangles);
  Output out(files, path);
  std::string header = "ply\nformat binary_little_endian 1.0\ncomment written by xelmap\nelement vertex " +
                       std::to_string(vertices) + "\nproperty float x\nproperty float y\nproperty float z\n";
  if (a.normals)
    header += "property float nx\nproperty float ny\nproperty float nz\n";
  header += "property float s\nproperty float t\n";
  if (a.colors)
    header += "property float red\nproperty float green\nproperty float blue\nproperty float alpha\n";
  header += "element face " + std::to_string(triangles) + "\nproperty list uchar uint vertex_indices\nend_header\n";
  out.Text(header);

  static_assert(sizeof(float) == 4, "PLY floats are four bytes");
  // The pieces: runs of the vertex records of each placed mesh, then runs of its faces.
  constexpr std::size_t kPerChunk = 1 << 16;
  struct Piece
  {
    std::size_t instance, first, count;
    bool faces;
    std::uint32_t base;  // the number of the mesh's first vertex in the file
  };
  std::vector<Piece> pieces;
  for (const bool faces : {false, true})
  {
    std::uint32_t base = 0;
    for (std::size_t i = 0; i < instances.size(); ++i)
    {
      const SceneMesh& mesh = scene.meshes[instances[i].mesh];
      const std::size_t count = faces ? mesh.TriangleCount() : mesh.VertexCount();
      for (std::size_t first = 0; first < count; first += kPerChunk)
        pieces.push_back({i, first, std::min(kPerChunk, count - first), faces, base});
      base += static_cast<std::uint32_t>(mesh.VertexCount());
    }
  }
  const std::size_t recordFloats = 3 + (a.normals ? 3 : 0) + 2 + (a.colors ? 4 : 0);
  const auto format = [&](std::size_t k, ChunkBuffer& buffer) {
    const Piece& piece = pieces[k];
    const SceneMesh& mesh = scene.meshes[instances[piece.instance].mesh];
    if (piece.faces)
    {
      unsigned char* face = reinterpret_cast<unsigned char*>(buffer.Room(13 * piece.count));
      for (std::size_t t = piece.first; t < piece.first + piece.count; ++t, face += 13)
      {
        const std::uint32_t corners[3] = {piece.base + mesh.triangles[3 * t], piece.base + mesh.triangles[3 * t + 1],
                                          piece.base + mesh.triangles[3 * t + 2]};
        face[0] = 3;
        std::memcpy(face + 1, corners, 12);
      }
      buffer.size = 13 * piece.count;
      return;
    }
    const WorldPlacement place(world[instances[piece.instance].node]);
    const float* uv = mesh.uvChannels.size() > uvChannel ? mesh.uvChannels[uvChannel].data() : nullptr;
    float record[12];
    char* to = buffer.Room(4 * recordFloats * piece.count);
    for (std::size_t v = piece.first; v < piece.first + piece.count; ++v)
    {
      int k = 0;
      place.Position(&mesh.positions[3 * v], record);
      k = 3;
      if (a.normals)
        place.Normal(&mesh.normals[3 * v], record + 3), k = 6;
      record[k] = uv != nullptr ? uv[2 * v] : 0.0f;
      record[k + 1] = uv != nullptr ? uv[2 * v + 1] : 0.0f;
      k += 2;
      if (a.colors)
        std::memcpy(record + k, &mesh.colorSets[0][4 * v], 16), k += 4;
      std::memcpy(to, record, 4 * static_cast<std::size_t>(k));
      to += 4 * static_cast<std::size_t>(k);
    }
    buffer.size = 4 * recordFloats * piece.count;
  };
  WriteInOrder(out, pieces.size(), format, [&](std::size_t k) { ticker.Add(pieces[k].count); });
  out.Close();
  report.vertices = vertices;
  report.triangles = triangles;
  return report;
}

// ---- OBJ -------------------------------------------------------------------------------------

// The floats of a material property of `key` (as many as it holds, up to `count`); 0 if none.
int MaterialFloats(const SceneMaterial& material, const char* key, float* values, int count)
{
  // The first float property with this key and semantic 0 decides; the same value stored under
  // another type is passed over. Callers compare the result with the number they need, so a
  // property that is too short is left out rather than half used.
  for (const SceneMaterialProperty& p : material.properties)
    if (p.key == key && p.semantic == 0 && p.type == aiPTI_Float)
    {
      const int n = std::min<int>(count, static_cast<int>(p.data.size() / 4));
      std::memcpy(values, p.data.data(), 4 * static_cast<std::size_t>(n));
      return n;
    }
  return 0;
}

std::string MaterialTexture(const SceneMaterial& material, unsigned semantic)
{
  for (const SceneMaterialProperty& p : material.properties)
    if (p.semantic == semantic && p.index == 0 && !TextureReference(p).empty())
      return TextureReference(p);
  return "";
}

// OBJ and MTL split lines at white space, so a name like "Left wheel" becomes "Left_wheel" to stay
// one word. The fallback goes through the same replacement.
std::string ObjName(std::string name, const std::string& fallback)
{
  if (name.empty())
    name = fallback;
  for (char& c : name)
    if (std::isspace(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

// The shortest text that reads back as the same float (std::to_chars), so that a correctly
// rounding reader gets every bit back, and a short one for the readers that parse in float: the
// line "prefix v0 v1 ...\n" written at `to` (at most kFloatLine bytes for up to 6 values), its end
// returned.
constexpr std::size_t kFloatLine = 8 + 6 * 16;
char* FloatLine(char* to, const char* prefix, const float* values, int count)
{
  for (const char* p = prefix; *p != '\0'; ++p)
    *to++ = *p;
  for (int k = 0; k < count; ++k)
  {
    *to++ = ' ';
    to = std::to_chars(to, to + 16, values[k]).ptr;
  }
  *to++ = '\n';
  return to;
}

void Floats(Output& out, const char* prefix, const float* values, int count)
{
  char text[kFloatLine];
  out.Bytes(text, static_cast<std::size_t>(FloatLine(text, prefix, values, count) - text));
}

// "f a/a/a b/b/b c/c/c" (or "f a/a b/b c/c" without normals): position, UV and normal numbers
// are the same, one of each per vertex. At most kFaceLine bytes.
constexpr std::size_t kFaceLine = 2 + 3 * (3 * 21 + 1);
char* FaceLine(char* to, const unsigned long long corners[3], bool normals)
{
  *to++ = 'f';
  for (int k = 0; k < 3; ++k)
  {
    *to++ = ' ';
    char number[24];
    char* last = std::to_chars(number, number + sizeof number, corners[k]).ptr;
    for (int copy = 0; copy < (normals ? 3 : 2); ++copy)
    {
      if (copy > 0)
        *to++ = '/';
      to = std::copy(number, last, to);
    }
  }
  *to++ = '\n';
  return to;
}

// ---- texture files named by the materials -------------------------------------------------------
}  // namespace

TextureFile ReadTextureFile(const Scene& scene, const std::string& reference, std::vector<unsigned char>& bytes)
{
  if (scene.sourceFolder.empty())
    return TextureFile::Missing;
  char* resolved = ::realpath((scene.sourceFolder + "/" + reference).c_str(), nullptr);
  if (resolved == nullptr)
    return TextureFile::Missing;
  const std::string real = resolved;
  std::free(resolved);
  if (std::find(scene.sourceFiles.begin(), scene.sourceFiles.end(), real) == scene.sourceFiles.end())
    return TextureFile::Refused;
  std::string why;
  return ReadRegularFile(real, bytes, why) ? TextureFile::Read : TextureFile::Missing;
}

namespace
{

// A texture path a material names that lies in or under the scene's own folder: relative, without
// "..", without a scheme; such files travel with the scene.
bool TravellingPath(const std::string& file)
{
  // The test is on the text alone: "*" marks an embedded texture, ":" appears in schemes and drive
  // letters, and any ".." is refused, even inside a name such as "a..b.png".
  return !file.empty() && file[0] != '*' && file[0] != '/' && file.find("..") == std::string::npos &&
         file.find(':') == std::string::npos && file.find('\\') == std::string::npos;
}

// For files that name their textures (OBJ): the texture files the materials name, copied
// from the scene's folder beside the output when that is another folder.
void CopyTextureFiles(const Scene& scene, const std::string& path, StagedFiles& files,
                      std::vector<std::string>& warnings)
{
  if (scene.sourceFolder.empty())
    return;
  const std::string folder = FolderOf(path).empty() ? "." : FolderOf(path);
  char* source = ::realpath(scene.sourceFolder.c_str(), nullptr);
  char* target = ::realpath(folder.c_str(), nullptr);
  const bool same = source != nullptr && target != nullptr && std::strcmp(source, target) == 0;
  std::free(source);
  std::free(target);
  if (same)
    return;
  std::vector<std::string> copied;
  std::uint64_t missing = 0;
  for (const SceneMaterial& material : scene.materials)
    for (const SceneMaterialProperty& p : material.properties)
    {
      const std::string file = TextureReference(p);
      if (!TravellingPath(file) || std::find(copied.begin(), copied.end(), file) != copied.end())
        continue;
      std::vector<unsigned char> bytes;
      struct stat info;
      const std::string to = (FolderOf(path).empty() ? "" : FolderOf(path)) + file;
      const std::size_t slash = to.find_last_of('/');
      const TextureFile read = ReadTextureFile(scene, file, bytes);
      if (read != TextureFile::Read ||
          (slash != std::string::npos && (::stat(to.substr(0, slash).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))))
      {
        missing += read == TextureFile::Refused ? 0 : 1;
        continue;
      }
      StageBytes(files, to, bytes.data(), bytes.size());
      copied.push_back(file);
    }
  if (missing > 0)
    warnings.push_back(std::to_string(missing) + " texture files the materials name could not be copied beside the " +
                       "output (missing beside the input, or in a folder the output's folder lacks)");
}

SceneExportReport WriteObj(const Scene& scene, const std::string& path, std::uint32_t uvChannel, StagedFiles& files,
                           const std::function<void(double)>& progress)
{
  SceneExportReport report;
  const std::vector<Instance> instances = Instances(scene, report.warnings);
  const Attributes a = Common(scene, instances, uvChannel);
  WarnDropped("OBJ", scene, instances, a, uvChannel, false, report.warnings);
  const auto world = scene.WorldMatrices();

  CopyTextureFiles(scene, path, files, report.warnings);
  // The material file, with the embedded textures as files beside it.
  const std::string mtlName = Stem(path) + ".mtl";
  std::vector<std::string> materialNames;
  {
    Output mtl(files, FolderOf(path) + mtlName);
    mtl.Text("# written by xelmap\n");
    std::vector<std::string> textureFiles(scene.textures.size());
    std::uint64_t rawTextures = 0;
    for (std::size_t m = 0; m < scene.materials.size(); ++m)
    {
      const SceneMaterial& material = scene.materials[m];
      std::string name = ObjName(MaterialName(material), "material" + std::to_string(m));
      if (std::find(materialNames.begin(), materialNames.end(), name) != materialNames.end())
        name += "_" + std::to_string(m);
      materialNames.push_back(name);
      mtl.Text("\nnewmtl " + name + "\n");
      const std::pair<const char*, const char*> colours[] = {{"$clr.ambient", "Ka"},
                                                             {"$clr.diffuse", "Kd"},
                                                             {"$clr.specular", "Ks"},
                                                             {"$clr.emissive", "Ke"}};
      float values[4];
      for (const auto& colour : colours)
        if (MaterialFloats(material, colour.first, values, 3) == 3)
          Floats(mtl, colour.second, values, 3);
      if (MaterialFloats(material, "$mat.shininess", values, 1) == 1)
        Floats(mtl, "Ns", values, 1);
      if (MaterialFloats(material, "$mat.opacity", values, 1) == 1)
        Floats(mtl, "d", values, 1);
      const std::pair<unsigned, const char*> maps[] = {
        {aiTextureType_DIFFUSE, "map_Kd"},  {aiTextureType_SPECULAR, "map_Ks"}, {aiTextureType_AMBIENT, "map_Ka"},
        {aiTextureType_EMISSIVE, "map_Ke"}, {aiTextureType_NORMALS, "norm"},    {aiTextureType_OPACITY, "map_d"}};
      for (const auto& map : maps)
      {
        std::string file = MaterialTexture(material, map.first);
        if (file.size() > 1 && file[0] == '*')
        {
          const unsigned long index = std::strtoul(file.c_str() + 1, nullptr, 10);
          if (index >= scene.textures.size() || scene.textures[index].height != 0)
          {
            rawTextures += index < scene.textures.size() ? 1 : 0;
            continue;
          }
          if (textureFiles[index].empty())
          {
            const SceneTexture& texture = scene.textures[index];
            const std::string hint = texture.formatHint.empty() ? "bin" : ObjName(texture.formatHint, "bin");
            textureFiles[index] = Stem(path) + "-texture" + std::to_string(index) + "." + hint;
            StageBytes(files, FolderOf(path) + textureFiles[index], texture.data.data(), texture.data.size());
          }
          file = textureFiles[index];
        }
        if (!file.empty())
          mtl.Text(std::string(map.second) + " " + file + "\n");
      }
    }
    mtl.Close();
    if (rawTextures > 0)
      report.warnings.push_back("OBJ cannot hold uncompressed embedded textures: " + std::to_string(rawTextures) +
                                " texture references dropped");
  }

  std::uint64_t total = 0;
  for (const Instance& instance : instances)
    total += scene.meshes[instance.mesh].VertexCount() + scene.meshes[instance.mesh].TriangleCount();
  Ticker ticker(progress, total);
  Output out(files, path);
  out.Text("# written by xelmap\nmtllib " + mtlName + "\n");
  // The pieces, in file order: per placed mesh its object line, runs of its positions, UV pairs
  // and normals, its material line and runs of its faces.
  constexpr std::size_t kPerChunk = 1 << 14;
  enum class Part
  {
    Text,
    Positions,
    Pairs,
    Normals,
    Faces
  };
  struct Piece
  {
    Part part;
    std::size_t instance, first, count;
    std::uint64_t base;  // the number of the mesh's first vertex in the file
    std::string text;
  };
  std::vector<Piece> pieces;
  std::uint64_t base = 1;
  std::vector<std::string> objectNames;
  for (std::size_t i = 0; i < instances.size(); ++i)
  {
    const Instance& instance = instances[i];
    const SceneMesh& mesh = scene.meshes[instance.mesh];
    const std::size_t n = mesh.VertexCount();
    // An object per placement, named after its node (readers join objects of the same name).
    std::string name = ObjName(scene.nodes[instance.node].name, ObjName(mesh.name, "mesh"));
    if (std::find(objectNames.begin(), objectNames.end(), name) != objectNames.end())
      name += "_" + std::to_string(objectNames.size());
    objectNames.push_back(name);
    pieces.push_back({Part::Text, i, 0, 0, base, "\no " + name + "\n"});
    const auto runs = [&](Part part, std::size_t count) {
      for (std::size_t first = 0; first < count; first += kPerChunk)
        pieces.push_back({part, i, first, std::min(kPerChunk, count - first), base, ""});
    };
    runs(Part::Positions, n);
    runs(Part::Pairs, n);
    if (a.normals)
      runs(Part::Normals, n);
    if (mesh.material < materialNames.size())
      pieces.push_back({Part::Text, i, 0, 0, base, "usemtl " + materialNames[mesh.material] + "\n"});
    runs(Part::Faces, mesh.TriangleCount());
    base += n;
    report.vertices += n;
    report.triangles += mesh.TriangleCount();
  }
  const auto format = [&](std::size_t k, ChunkBuffer& buffer) {
    const Piece& piece = pieces[k];
    const Instance& instance = instances[piece.instance];
    const SceneMesh& mesh = scene.meshes[instance.mesh];
    const WorldPlacement place(world[instance.node]);
    char* const start = buffer.Room(std::max(piece.text.size(), piece.count * std::max(kFloatLine, kFaceLine)));
    char* to = start;
    float p[7];
    const std::size_t end = piece.first + piece.count;
    switch (piece.part)
    {
    case Part::Text:
      to = std::copy(piece.text.begin(), piece.text.end(), to);
      break;
    case Part::Positions:
      for (std::size_t v = piece.first; v < end; ++v)
      {
        place.Position(&mesh.positions[3 * v], p);
        if (a.colors)
          std::memcpy(p + 3, &mesh.colorSets[0][4 * v], 12);
        to = FloatLine(to, "v", p, a.colors ? 6 : 3);
      }
      break;
    case Part::Pairs:
    {
      const float* uv = mesh.uvChannels.size() > uvChannel ? mesh.uvChannels[uvChannel].data() : nullptr;
      const float zero[2] = {0.0f, 0.0f};
      for (std::size_t v = piece.first; v < end; ++v)
        to = FloatLine(to, "vt", uv != nullptr ? uv + 2 * v : zero, 2);
      break;
    }
    case Part::Normals:
      for (std::size_t v = piece.first; v < end; ++v)
      {
        place.Normal(&mesh.normals[3 * v], p);
        to = FloatLine(to, "vn", p, 3);
      }
      break;
    case Part::Faces:
      for (std::size_t t = piece.first; t < end; ++t)
      {
        const unsigned long long i[3] = {piece.base + mesh.triangles[3 * t], piece.base + mesh.triangles[3 * t + 1],
                                         piece.base + mesh.triangles[3 * t + 2]};
        to = FaceLine(to, i, a.normals);
      }
      break;
    }
    buffer.size = static_cast<std::size_t>(to - start);
  };
  // Progress counts the positions and the faces, as the total does.
  WriteInOrder(out, pieces.size(), format, [&](std::size_t k) {
    if (pieces[k].part == Part::Positions || pieces[k].part == Part::Faces)
      ticker.Add(pieces[k].count);
  });
  out.Close();
  return report;
}

}  // namespace

// Compares the extension in lower case, so "Mesh.GLB" is accepted. A missing or unknown extension
// is a Usage error that lists the formats available.
SceneFormat SceneFormatFor(const std::string& path)
{
  const std::string extension = Extension(path);
  if (extension == "obj")
    return SceneFormat::Obj;
  if (extension == "ply")
    return SceneFormat::Ply;
  if (extension == "gltf")
    return SceneFormat::Gltf;
  if (extension == "glb")
    return SceneFormat::Glb;
  throw SceneError(SceneError::Usage, path,
                   (extension.empty() ? std::string("the name has no extension")
                                      : "." + extension + " is not written") +
                     ": the formats that hold texture coordinates are " + SceneFormatList());
}

std::string SceneFormatList() { return "OBJ (.obj), PLY (.ply), glTF (.gltf), GLB (.glb)"; }

std::vector<std::string> SceneOutputFiles(const std::string& path, SceneFormat format)
{
  std::vector<std::string> names = {path};
  if (format == SceneFormat::Obj)
    names.push_back(FolderOf(path) + Stem(path) + ".mtl");
  if (format == SceneFormat::Gltf)
    names.push_back(FolderOf(path) + Stem(path) + ".bin");
  return names;
}

void CheckOutputSparesInputs(const std::vector<std::string>& readFiles, const std::vector<std::string>& outputs)
{
  for (const std::string& name : outputs)
  {
    const std::string entry = RealEntryPath(name);
    if (std::find(readFiles.begin(), readFiles.end(), entry) != readFiles.end())
      throw SceneError(SceneError::Usage, outputs.front(),
                       name == outputs.front()
                         ? "would replace a file the input is read from; choose another name"
                         : "would replace " + name + ", a file the input reads; choose another name");
  }
}

SceneExportReport ExportScene(const Scene& scene, const std::string& path, SceneFormat format, std::uint32_t uvChannel,
                              StagedFiles& files, const std::function<void(double)>& progress,
                              const GltfWriteOptions& gltf)
{
  if (scene.meshes.empty() || scene.nodes.empty())
    throw SceneError(SceneError::File, path, "the scene holds nothing to write");
  CheckOutputSparesInputs(scene.sourceFiles, SceneOutputFiles(path, format));
  files.Protect(scene.sourceFiles);
  InjectedAllocationFault("writing");
  SceneExportReport report;
  switch (format)
  {
  case SceneFormat::Ply:
  case SceneFormat::Obj:
    report = format == SceneFormat::Ply ? WritePly(scene, path, uvChannel, files, progress)
                                        : WriteObj(scene, path, uvChannel, files, progress);
    for (const std::string& line : GltfPartsNotKept(scene))
      report.warnings.push_back(line);
    return report;
  case SceneFormat::Gltf:
  case SceneFormat::Glb:
    break;
  }
  report = WriteGltf(scene, path, format == SceneFormat::Glb, uvChannel, gltf, files);
  if (progress)
    progress(1.0);
  return report;
}
}  // namespace xelrma
