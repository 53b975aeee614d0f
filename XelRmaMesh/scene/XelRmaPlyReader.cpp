// The plain binary PLY reader: the header parsed line by line, anything unexpected declines the
// file, the body read in runs of records by positioned reads on several threads into the arrays.

#include "XelRmaPlyReader.h"

#include <assimp/material.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "XelRmaFanOut.h"
#include "XelRmaMesh.h"

namespace xelrma
{
namespace
{
// The column of each attribute in a vertex record, -1 when absent.
struct Columns
{
  int x = -1, y = -1, z = -1, nx = -1, ny = -1, nz = -1, u = -1, v = -1, r = -1, g = -1, b = -1, a = -1;
};

// Records that property number `column` holds the attribute called `name`. Several names lead to
// one field, so "s" followed by "u" is refused just like "x" given twice. An unknown name also
// gives false, which makes the caller decline the file.
bool Assign(Columns& c, const std::string& name, int column)
{
  const std::pair<const char*, int Columns::*> names[] = {
    {"x", &Columns::x},         {"y", &Columns::y},         {"z", &Columns::z},         {"nx", &Columns::nx},
    {"ny", &Columns::ny},       {"nz", &Columns::nz},       {"s", &Columns::u},         {"t", &Columns::v},
    {"u", &Columns::u},         {"v", &Columns::v},         {"texture_u", &Columns::u}, {"texture_v", &Columns::v},
    {"texture_s", &Columns::u}, {"texture_t", &Columns::v}, {"red", &Columns::r},       {"green", &Columns::g},
    {"blue", &Columns::b},      {"alpha", &Columns::a}};
  for (const auto& entry : names)
    if (name == entry.first)
    {
      if (c.*entry.second != -1)
        return false;  // a second property for the same attribute
      c.*entry.second = column;
      return true;
    }
  return false;
}

// The bytes of one PLY scalar type, 0 for a name that is none.
std::uint64_t ScalarBytes(const std::string& type)
{
  const std::pair<const char*, std::uint64_t> types[] = {{"char", 1},  {"int8", 1},    {"uchar", 1},  {"uint8", 1},
                                                         {"short", 2}, {"int16", 2},   {"ushort", 2}, {"uint16", 2},
                                                         {"int", 4},   {"int32", 4},   {"uint", 4},   {"uint32", 4},
                                                         {"float", 4}, {"float32", 4}, {"double", 8}, {"float64", 8}};
  for (const auto& entry : types)
    if (type == entry.first)
      return entry.second;
  return 0;
}

// All of a group present, or none.
bool Whole(std::initializer_list<int> columns)
{
  // Counts how many columns were found: {3, 4, 5} and {-1, -1, -1} pass, {3, -1, 5} does not.
  int present = 0, count = 0;
  for (const int c : columns)
    present += c >= 0 ? 1 : 0, ++count;
  return present == 0 || present == count;
}
}  // namespace

std::string CheckPlyHeader(const char* head, std::size_t size, std::uint64_t fileBytes)
{
  const std::string text(head, size);
  // "ply" in any case and any white space after it: what a reader may still take for a PLY file.
  if (text.size() < 4 || std::tolower(static_cast<unsigned char>(text[0])) != 'p' ||
      std::tolower(static_cast<unsigned char>(text[1])) != 'l' ||
      std::tolower(static_cast<unsigned char>(text[2])) != 'y' || !std::isspace(static_cast<unsigned char>(text[3])))
    return "";
  struct Element
  {
    std::string name;
    std::string count;
    std::uint64_t bytes = 0;   // the least bytes of one binary record
    std::uint64_t values = 0;  // the least values of one ASCII record
  };
  std::vector<Element> elements;
  bool ascii = false, ended = false, understood = true;
  std::size_t at = 0, bodyStart = 0;
  while (at < text.size())
  {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;
    std::istringstream words(text.substr(at, end - at));
    at = end + 1;
    std::string key;
    words >> key;
    if (key == "end_header")
    {
      ended = true;
      bodyStart = at;
      break;
    }
    if (key == "format")
    {
      std::string kind;
      words >> kind;
      ascii = kind == "ascii";
    }
    else if (key == "element")
    {
      Element element;
      understood = understood && static_cast<bool>(words >> element.name >> element.count);
      elements.push_back(element);
    }
    else if (key == "property" && !elements.empty())
    {
      std::string type;
      words >> type;
      std::uint64_t bytes = ScalarBytes(type);
      if (type == "list")
      {
        std::string countType;
        words >> countType;
        bytes = ScalarBytes(countType);
      }
      understood = understood && bytes != 0;
      elements.back().bytes += bytes;
      elements.back().values += 1;
    }
  }
  // The end is looked for whatever the lines before it hold: a reader would search the whole file.
  if (!ended)
    return "the PLY header has no end_header line within its first " + std::to_string(kPlyHeaderLimit / 1024) + " KiB";
  if (!understood)
    return "";
  const std::uint64_t body = fileBytes - bodyStart;
  long double least = 0.0L;
  for (const Element& element : elements)
  {
    if (element.count.empty() || element.count.find_first_not_of("0123456789") != std::string::npos)
      return "";
    // Twenty digits and more are beyond any file; the sum below is in long double so that no
    // product of a count and a record size wraps.
    const long double count = element.count.size() > 19 ? 1e30L : std::stold(element.count);
    least += count * static_cast<long double>(ascii ? element.values : element.bytes);
    if (least > static_cast<long double>(body))
      return "the header declares " + element.count + " " + element.name + " elements, more than the " +
             std::to_string(body) + " bytes after the header can hold";
  }
  return "";
}

std::string TooLargeMeshProblem(const std::string& which, std::uint64_t vertices, std::uint64_t triangles)
{
  return "too large: " + which + " has " + std::to_string(vertices) + " vertices and " + std::to_string(triangles) +
         " triangles (at most " + std::to_string(kSceneMaxVertices) + " of each)";
}

std::string CornerBeyondProblem(const std::string& which, std::uint64_t vertex, std::uint64_t vertices)
{
  return "a face of " + which + " names vertex " + std::to_string(vertex) + " of " + std::to_string(vertices);
}

std::string NotFiniteProblem(const std::string& which, std::uint64_t vertex, const char* what)
{
  return "vertex " + std::to_string(vertex) + " of " + which + " has " + what + " that is not finite";
}

namespace
{
// Reads exactly `size` bytes at `offset`; false when the file ends first (it shrank) or fails.
bool ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
  char* p = static_cast<char*>(data);
  while (size > 0)
  {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The first attribute of a vertex record that is not finite, in the order the import checks them
// (position, normal, UV pair, colour); null when all are.
const char* NotFiniteIn(const float* r, const Columns& c)
{
  const auto finite = [r](std::initializer_list<int> columns) {
    for (const int k : columns)
      if (k >= 0 && !std::isfinite(r[k]))
        return false;
    return true;
  };
  if (!finite({c.x, c.y, c.z}))
    return "a position";
  if (!finite({c.nx, c.ny, c.nz}))
    return "a normal";
  if (!finite({c.u, c.v}))
    return "a UV pair";
  if (!finite({c.r, c.g, c.b, c.a}))
    return "a colour";
  return nullptr;
}

// The threads the body is read on: one per core, at most eight (the copies stop gaining beyond).
std::size_t ReaderThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Sizes `array` to `count` elements with its pages made resident on `threads` threads first: the
// faults of fresh pages, taken one by one as the sizing writes its zeros, are most of what a fresh
// array of this size costs, and the kernel takes them on several threads side by side (on four:
// beyond, its page allocation contends and the faults took longer again, 41 against 24 ms for the
// big benchmark file's arrays). Where the kernel has no such request the sizing faults the pages
// as before; the contents are the same.
template <typename T>
void SizeResident(std::vector<T>& array, std::size_t count, std::size_t threads)
{
  array.reserve(count);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(array.data());
  const std::uintptr_t begin = (at + page - 1) / page * page, end = (at + count * sizeof(T)) / page * page;
  constexpr std::uintptr_t kPiece = 4u << 20;
  if (page > 0 && end > begin)
    FanOut((end - begin + kPiece - 1) / kPiece, std::min<std::size_t>(threads, 4), [&](std::size_t k) {
      const std::uintptr_t from = begin + k * kPiece;
      (void)::madvise(reinterpret_cast<void*>(from), std::min(kPiece, end - from), MADV_POPULATE_WRITE);
    });
#else
  (void)threads;
#endif
  array.resize(count);
}

struct Descriptor
{
  int fd = -1;
  ~Descriptor()
  {
    if (fd >= 0)
      ::close(fd);
  }
};
}  // namespace

bool ReadPlainBinaryPly(const std::string& file, Scene& scene, std::string& refusal,
                        const std::function<void(double)>& progress)
{
  scene = Scene();
  refusal.clear();
  Descriptor descriptor;
  descriptor.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int fd = descriptor.fd;
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(info.st_size);

  // The header: lines ending in "\n" of at most 1023 bytes, within the first kPlyHeaderLimit bytes;
  // its counts checked against the file's size before anything is allocated for them.
  std::vector<char> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileBytes, kPlyHeaderLimit)));
  if (!ReadAt(fd, head.data(), head.size(), 0))
    return false;
  refusal = CheckPlyHeader(head.data(), head.size(), fileBytes);
  if (!refusal.empty())
    return false;
  std::string header;
  for (std::size_t at = 0; at < head.size();)
  {
    const char* start = head.data() + at;
    const void* newline = std::memchr(start, '\n', std::min<std::size_t>(1023, head.size() - at));
    if (newline == nullptr)
      return false;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
    if (std::memchr(start, '\0', length) != nullptr)
      return false;
    header.append(start, length);
    at += length;
    if (length == 11 && std::memcmp(start, "end_header\n", 11) == 0)
      break;
  }
  if (header.size() < 11 || header.compare(header.size() - 11, 11, "end_header\n") != 0)
    return false;

  std::istringstream text(header);
  std::string word;
  std::getline(text, word);
  if (word != "ply")
    return false;
  Columns columns;
  int vertexColumns = 0;
  std::uint64_t vertices = 0, faces = 0;
  int element = 0;  // 0 none yet, 1 vertex, 2 face
  bool faceList = false, format = false;
  std::string row;
  while (std::getline(text, row))
  {
    std::istringstream words(row);
    std::string key;
    words >> key;
    if (key == "comment" || key == "obj_info")
      continue;
    if (key == "format")
    {
      std::string kind, version;
      if (format || !(words >> kind >> version) || kind != "binary_little_endian" || version != "1.0" || element != 0)
        return false;
      format = true;
    }
    else if (key == "element")
    {
      std::string name;
      std::uint64_t count = 0;
      if (!(words >> name >> count))
        return false;
      if (name == "vertex" && element == 0)
        element = 1, vertices = count;
      else if (name == "face" && element == 1)
        element = 2, faces = count;
      else
        return false;
    }
    else if (key == "property" && element == 1)
    {
      std::string type, name;
      if (!(words >> type >> name) || (type != "float" && type != "float32") || !Assign(columns, name, vertexColumns++))
        return false;
    }
    else if (key == "property" && element == 2)
    {
      std::string list, count, index, name;
      if (faceList || !(words >> list >> count >> index >> name) || list != "list" ||
          (count != "uchar" && count != "uint8") ||
          (index != "int" && index != "int32" && index != "uint" && index != "uint32") ||
          (name != "vertex_indices" && name != "vertex_index"))
        return false;
      faceList = true;
    }
    else if (key == "end_header")
      break;
    else
      return false;
  }
  const Columns& c = columns;
  // Meshes beyond the scene's bound go to the import child, which names them.
  if (!format || element != 2 || !faceList || c.x < 0 || c.y < 0 || c.z < 0 || !Whole({c.nx, c.ny, c.nz}) ||
      !Whole({c.u, c.v}) || !Whole({c.r, c.g, c.b}) || (c.a >= 0 && c.r < 0) || vertices == 0 || faces == 0 ||
      vertices > kSceneMaxVertices || faces > kSceneMaxVertices)
    return false;
  const std::uint64_t stride = 4ull * static_cast<std::uint64_t>(vertexColumns);
  if (fileBytes != header.size() + vertices * stride + faces * 13)
    return false;

  // The arrays are sized whole, their pages made resident on several threads first, then filled in
  // runs of records on several threads, each run read by positioned reads into a block of its own.
  Scene read;
  read.meshes.emplace_back();
  SceneMesh& mesh = read.meshes[0];
  const std::size_t n = static_cast<std::size_t>(vertices), m = static_cast<std::size_t>(faces);
  const std::size_t threads = ReaderThreads();
  std::vector<float>* uv = c.u >= 0 ? &mesh.uvChannels.emplace_back() : nullptr;
  std::vector<float>* colors = c.r >= 0 ? &mesh.colorSets.emplace_back() : nullptr;
  SizeResident(mesh.positions, 3 * n, threads);
  if (c.nx >= 0)
    SizeResident(mesh.normals, 3 * n, threads);
  if (uv != nullptr)
    SizeResident(*uv, 2 * n, threads);
  if (colors != nullptr)
    SizeResident(*colors, 4 * n, threads);
  SizeResident(mesh.triangles, 3 * m, threads);
  // The runs: vertex records, then face records, each run a whole number of blocks.
  constexpr std::size_t kPerBlock = 8192;
  const std::size_t perRun = kPerBlock * std::max<std::size_t>(1, (n + m) / (kPerBlock * 4 * threads));
  const std::size_t vertexRuns = (n + perRun - 1) / perRun, faceRuns = (m + perRun - 1) / perRun;
  const std::size_t columnCount = static_cast<std::size_t>(vertexColumns);
  const std::uint64_t faceStart = header.size() + vertices * stride;
  // What each run found: the first vertex that is not finite and the first corner beyond the
  // vertices (in its own order), a face that is no triangle, a file that ended early.
  struct Found
  {
    std::string notFinite, beyond;
    bool declined = false;
  };
  std::vector<Found> found(vertexRuns + faceRuns);
  // Progress is told from the calling thread only (which reads runs too), of all the runs' bytes.
  std::atomic<std::uint64_t> done{header.size()};
  const std::thread::id caller = std::this_thread::get_id();
  const auto tell = [&](std::uint64_t bytes) {
    const std::uint64_t now = done += bytes;
    if (progress && std::this_thread::get_id() == caller)
      progress(double(now) / double(fileBytes));
  };
  const std::string which = "mesh 0";
  const auto readVertices = [&](std::size_t run, Found& out) {
    std::vector<float> block(kPerBlock * columnCount);
    const std::size_t last = std::min(n, (run + 1) * perRun);
    for (std::size_t first = run * perRun; first < last; first += kPerBlock)
    {
      const std::size_t count = std::min(kPerBlock, last - first);
      if (!ReadAt(fd, block.data(), count * stride, header.size() + first * stride))
      {
        out.declined = true;
        return;
      }
      if (out.notFinite.empty() && AnyNotFinite(block.data(), count * columnCount))
        for (std::size_t r = 0; r < count && out.notFinite.empty(); ++r)
          if (const char* what = NotFiniteIn(&block[r * columnCount], c))
            out.notFinite = NotFiniteProblem(which, first + r, what);
      // Copies columns `of` of every record of the block to `to` from vertex `first` on, then
      // `fill` when not null (the alpha of colours without one).
      const auto spread = [&](std::vector<float>& to, std::initializer_list<int> of, const float* fill) {
        const std::size_t width = of.size() + (fill != nullptr ? 1 : 0);
        float* at = to.data() + width * first;
        for (std::size_t r = 0; r < count; ++r)
        {
          for (const int column : of)
            *at++ = block[r * columnCount + static_cast<std::size_t>(column)];
          if (fill != nullptr)
            *at++ = *fill;
        }
      };
      const float opaque = 1.0f;
      spread(mesh.positions, {c.x, c.y, c.z}, nullptr);
      if (c.nx >= 0)
        spread(mesh.normals, {c.nx, c.ny, c.nz}, nullptr);
      if (uv != nullptr)
        spread(*uv, {c.u, c.v}, nullptr);
      if (colors != nullptr && c.a >= 0)
        spread(*colors, {c.r, c.g, c.b, c.a}, nullptr);
      else if (colors != nullptr)
        spread(*colors, {c.r, c.g, c.b}, &opaque);
      tell(count * stride);
    }
  };
  const auto readFaces = [&](std::size_t run, Found& out) {
    std::vector<unsigned char> records(13 * kPerBlock);
    const std::size_t last = std::min(m, (run + 1) * perRun);
    for (std::size_t first = run * perRun; first < last; first += kPerBlock)
    {
      const std::size_t count = std::min(kPerBlock, last - first);
      if (!ReadAt(fd, records.data(), 13 * count, faceStart + 13 * static_cast<std::uint64_t>(first)))
      {
        out.declined = true;
        return;
      }
      std::uint32_t* corners = mesh.triangles.data() + 3 * first;
      std::uint32_t largest = 0;
      for (std::size_t k = 0; k < count; ++k)
      {
        if (records[13 * k] != 3)
        {
          out.declined = true;  // polygons: Assimp's triangulation decides how they split
          return;
        }
        std::memcpy(&corners[3 * k], &records[13 * k + 1], 12);
        largest = std::max({largest, corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]});
      }
      if (out.beyond.empty() && largest >= vertices)
        for (std::size_t k = 0; k < 3 * count && out.beyond.empty(); ++k)
          if (corners[k] >= vertices)
            out.beyond = CornerBeyondProblem(which, corners[k], vertices);
      tell(13 * count);
    }
  };
  FanOut(vertexRuns + faceRuns, threads, [&](std::size_t run) {
    if (run < vertexRuns)
      readVertices(run, found[run]);
    else
      readFaces(run - vertexRuns, found[run]);
  });
  if (progress)
    progress(double(done.load()) / double(fileBytes));
  // The first of each finding in file order; the import's order: the corners first, then the
  // numbers.
  std::string notFinite, beyond;
  for (const Found& f : found)
  {
    if (f.declined)
      return false;
    notFinite = notFinite.empty() ? f.notFinite : notFinite;
    beyond = beyond.empty() ? f.beyond : beyond;
  }
  refusal = !beyond.empty() ? beyond : notFinite;
  if (!refusal.empty())
    return false;

  // The node and the default material Assimp's PLY reader makes, its properties as Assimp stores
  // them.
  read.nodes.emplace_back();
  read.nodes[0].meshes = {0};
  aiMaterial material;
  const int shading = aiShadingMode_Gouraud, twoSided = 1;
  const aiColor3D white(1.0f, 1.0f, 1.0f);
  material.AddProperty(&shading, 1, AI_MATKEY_SHADING_MODEL);
  material.AddProperty(&white, 1, AI_MATKEY_COLOR_DIFFUSE);
  material.AddProperty(&white, 1, AI_MATKEY_COLOR_SPECULAR);
  material.AddProperty(&white, 1, AI_MATKEY_COLOR_AMBIENT);
  material.AddProperty(&twoSided, 1, AI_MATKEY_TWOSIDED);
  read.materials.emplace_back();
  for (unsigned p = 0; p < material.mNumProperties; ++p)
  {
    const aiMaterialProperty* property = material.mProperties[p];
    SceneMaterialProperty kept;
    kept.key = property->mKey.C_Str();
    kept.semantic = property->mSemantic;
    kept.index = property->mIndex;
    kept.type = static_cast<std::uint32_t>(property->mType);
    kept.data.assign(property->mData, property->mData + property->mDataLength);
    read.materials[0].properties.push_back(std::move(kept));
  }
  scene = std::move(read);
  return true;
}
}  // namespace xelrma
