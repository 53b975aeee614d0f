// The glTF reader: the container (text or binary), the buffers (GLB chunk, data URI, companion
// file), the views (plain or meshopt-compressed), the accessors (every component type, strides,
// sparse substitution), Draco-compressed primitives, and the scene model built from them.

#include "XelRmaGltf.h"
#include "XelRmaGltfComponents.h"

#include <draco/compression/decode.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "XelRmaMesh.h"

namespace xelrma
{
namespace
{
using gltf_components::Component;
using gltf_components::ComponentCount;
using gltf_components::ComponentSize;

using Json = GltfJson;

// Undoes percent-encoding byte by byte: "wood%20grain.png" becomes "wood grain.png". A '%' that is
// not followed by two hexadecimal digits is copied as it stands, so "100%" comes out unchanged.
std::string PercentDecoded(const std::string& uri)
{
  std::string out;
  for (std::size_t k = 0; k < uri.size(); ++k)
    if (uri[k] == '%' && k + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[k + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[k + 2])))
    {
      out += static_cast<char>(std::strtol(uri.substr(k + 1, 2).c_str(), nullptr, 16));
      // Together with the loop's own step this passes the '%' and both digits, so that a decoded
      // '%' is not decoded a second time: "%2541" gives "%41".
      k += 2;
    }
    else
      out += uri[k];
  return out;
}

// Appends to `out` the bytes of the base64 text from position `from` up to the first '=' or the
// end. Characters outside the alphabet, white space included, make it return false, with the bytes
// decoded so far left in `out`.
bool Base64(const std::string& text, std::size_t from, std::vector<unsigned char>& out)
{
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t k = from; k < text.size(); ++k)
  {
    const char c = text[k];
    if (c == '=')
      break;
    const std::size_t value = alphabet.find(c);
    if (value == std::string::npos)
      return false;
    // Each character adds 6 bits at the low end, and a byte leaves as soon as 8 are waiting. For
    // "TQ==": T is 19 and Q is 16, so bits is 19 * 64 + 16 = 1232 with count 12; count drops to 4
    // and 1232 >> 4 = 77, the letter M. The 4 bits left over are padding and are dropped. Older
    // bits run off the top of the 32, which the mask makes harmless.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8)
    {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xff));
    }
  }
  return true;
}

// Bytes borrowed from the file, a buffer or a decoded view, for as long as the reader lives.
struct Span
{
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // Tests the pointer and not the size: null stands for "no data here", as Buffer returns it for a
  // buffer without bytes.
  bool Empty() const { return data == nullptr; }
};

// A vertex attribute or index list as stored: `count` elements of `components` values of
// `componentType`, packed (no stride), sparse substitution applied.
struct Accessor
{
  int componentType = 5126;
  bool normalized = false;
  int components = 1;
  std::size_t count = 0;
  std::vector<unsigned char> raw;

  // Bytes from one element to the next in `raw`: three unsigned shorts take 6. The 4-byte
  // alignment that the file may have kept through a stride is gone here.
  std::size_t ElementSize() const { return static_cast<std::size_t>(ComponentSize(componentType)) * components; }
  // One stored value as a number, with normalized integers already scaled. `element` must be below
  // `count` and `component` below `components`; neither is checked here.
  double Value(std::size_t element, int component) const
  {
    return Component(&raw[element * ElementSize() + component * ComponentSize(componentType)], componentType,
                     normalized);
  }
};

// Holds the state of one reading. Accessors ask View for bytes, View asks Buffer, and both read or
// decode at first use and remember the result, so that data shared by many accessors is loaded
// once. What must outlast the reader is copied or moved into _Source and _Scene, since the spans
// point into the reader's own storage.
class Reader
{
public:
  // The path is copied, but the callback, the source and the scene are held by reference and must
  // outlive the reader.
  Reader(const std::string& path, const GltfReadFile& readFile, GltfSource& source, Scene& scene)
    : _Path(path), _ReadFile(readFile), _Source(source), _Scene(scene)
  {}

  void Read();

private:
  [[noreturn]] void Fail(const std::string& message) const { throw SceneError(SceneError::File, _Path, message); }

  const Json& Doc() const { return _Source.document; }
  const Json& List(const Json& object, const char* key) const
  {
    // Static, so that the reference returned for an absent list stays valid after the call. Absent
    // lists thus read as empty, and callers can loop or take the size without a test of their own.
    static const Json empty = Json::array();
    if (!object.is_object() || !object.contains(key))
      return empty;
    if (!object[key].is_array())
      Fail(std::string("'") + key + "' is not an array");
    return object[key];
  }
  // A non-negative integer property below `limit`, or `fallback` when absent.
  std::size_t Number(const Json& object, const char* key, std::size_t limit, std::int64_t fallback,
                     const std::string& what) const
  {
    if (!object.is_object() || !object.contains(key))
    {
      // A negative fallback marks the property as required. A fallback of 0 or more is returned as
      // it is, without being held against `limit`.
      if (fallback < 0)
        Fail(what + " has no '" + key + "'");
      return static_cast<std::size_t>(fallback);
    }
    // `limit` is exclusive, which is why callers pass one more than the largest value they accept:
    // 257 for a stride of up to 256, or a list's size for an index into it. With an empty list the
    // limit is 0 and each index is refused.
    const Json& value = object[key];
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        static_cast<std::uint64_t>(value.get<std::int64_t>()) >= limit)
      Fail(what + ": '" + key + "' is not a number below " + std::to_string(limit));
    return static_cast<std::size_t>(value.get<std::int64_t>());
  }
  std::string Text(const Json& object, const char* key, const std::string& fallback) const
  {
    // Absent gives the fallback, but a value of another type is an error and not a fallback.
    if (!object.is_object() || !object.contains(key))
      return fallback;
    if (!object[key].is_string())
      Fail(std::string("'") + key + "' is not a string");
    return object[key].get<std::string>();
  }

  void ParseContainer();
  void CheckRequired();
  // Reads a buffer's or image's data; a failure throws, or with `failure` returns false, the reason there.
  bool ReadUri(const std::string& uri, std::vector<unsigned char>& bytes, const std::string& what,
               std::string* failure = nullptr);
  Span Buffer(std::size_t index);
  Span View(std::size_t index);
  void KeepViews();
  void KeepAccessor(const Json& index);
  void KeepPrimitiveViews(const Json& primitive);
  Accessor ReadAccessor(std::size_t index, bool vertexData);
  void ReadPrimitive(std::size_t mesh, std::size_t primitive, const Json& json);
  void DecodeDraco(const Json& json, const Json& draco, std::map<std::string, Accessor>& attributes,
                   std::vector<std::uint32_t>& indices, bool& hasIndices);
  void ReadMaterials();
  void ReadNodes();
  void ReadImages();

  std::string _Path;
  const GltfReadFile& _ReadFile;
  GltfSource& _Source;
  Scene& _Scene;
  std::vector<unsigned char> _File;  // the whole input, which a GLB's binary chunk stays in
  Span _Bin;
  std::vector<std::vector<unsigned char>> _Buffers;  // those read from URIs
  // These spans point into _File or _Buffers. Read sizes _Buffers once before any data is read;
  // resizing it later could move the vectors that own the bytes.
  std::vector<Span> _BufferSpan;
  std::vector<int> _BufferState;                     // 0 unread, 1 read, 2 holds no data (a meshopt fallback)
  // An entry stays empty for a plain view, whose bytes remain in their buffer. KeepViews tells the
  // two kinds apart by that.
  std::vector<std::vector<unsigned char>> _Decoded;  // meshopt views, decompressed
  std::vector<Span> _ViewSpan;
  std::vector<char> _ViewRead;
  std::vector<std::size_t> _ReadViews;                    // the views the accessors read since it was cleared
  std::vector<char> _ViewOfOther;                         // views that something else than a mapped primitive reads
  std::vector<std::vector<std::size_t>> _PrimitiveViews;  // the views each scene mesh's primitive read
  // Both count primitives, not normals or vertices; Read turns them into one warning line each.
  std::uint64_t _Repaired = 0, _NotMapped = 0;
  std::set<std::string> _ModesNotMapped;
  // The scene mesh of each glTF mesh's mappable primitives, in order.
  std::vector<std::vector<std::uint32_t>> _MeshPrimitives;
  // Index of the material given to primitives that name none: kNoOrigin until the first such
  // primitive, then one past the file's own materials. ReadMaterials adds the extra material when
  // this is set.
  std::uint32_t _DefaultMaterial = kNoOrigin;
};

// Loads the whole input, finds the JSON text in it, parses that into the source's document and
// checks what the later steps rely on. The container is recognised by its first four bytes and not
// by the path's extension, so a binary file called .gltf reads as well.
void Reader::ParseContainer()
{
  std::ifstream in(_Path, std::ios::binary);
  if (!in)
    Fail("cannot open");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0)
    Fail("cannot read");
  _File.resize(static_cast<std::size_t>(end));
  in.read(reinterpret_cast<char*>(_File.data()), end);
  if (!in)
    Fail("cannot read");
  const std::vector<unsigned char>& file = _File;
  // For a text file the JSON is the whole input; a GLB narrows this range to its JSON chunk below.
  const unsigned char* textBegin = file.data();
  const unsigned char* textEnd = file.data() + file.size();
  if (file.size() >= 4 && std::memcmp(file.data(), "glTF", 4) == 0)
  {
    // Copied with memcpy because a position in a byte vector promises no alignment for a 4-byte
    // read.
    const auto u32 = [&](std::size_t at) {
      std::uint32_t v;
      std::memcpy(&v, &file[at], 4);
      return v;
    };
    // 20 bytes are the 12 of the file header and the 8 that head the first chunk.
    if (file.size() < 20)
      Fail("the GLB header is cut short");
    if (u32(4) != 2)
      Fail("GLB version " + std::to_string(u32(4)) + " (this reader reads glTF 2.0)");
    // The smaller of the declared and the real length: bytes after the declared end are ignored,
    // and a header that claims too much cannot lead the loop past the data.
    const std::size_t length = std::min<std::size_t>(u32(8), file.size());
    std::size_t at = 12;
    bool json = false;
    while (at + 8 <= length)
    {
      // The loop condition guarantees at + 8 <= length, so the subtraction in the next test cannot
      // wrap around.
      const std::size_t size = u32(at), type = u32(at + 4);
      if (size > length - at - 8)
        Fail("a GLB chunk runs past the end of the file");
      // The first JSON chunk is the document, and the first binary chunk after it becomes _Bin.
      // Chunks of other types, and further ones of these two, are stepped over.
      if (type == 0x4e4f534a && !json)
        textBegin = &file[at + 8], textEnd = textBegin + size, json = true;
      else if (type == 0x004e4942 && json && _Bin.Empty())
        _Bin = {file.data() + at + 8, size};
      // Chunks start at multiples of 4, so a size of 5 moves on by 8 + 8 bytes. Unsigned
      // arithmetic rounds up by adding 3 and clearing the two lowest bits.
      at += 8 + ((size + 3) & ~std::size_t(3));
    }
    if (!json)
      Fail("the GLB file has no JSON chunk");
  }
  try
  {
    // The callback runs while the parser works, so a document nested too deeply is given up at the
    // first level beyond the limit, before the rest is built. Its exception is a runtime_error,
    // which the library's own exceptions are not; hence the two handlers below.
    _Source.document = Json::parse(textBegin, textEnd, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kGltfMaxDepth)
        throw std::runtime_error("the document is nested deeper than " + std::to_string(kGltfMaxDepth) + " levels");
      return true;
    });
  }
  catch (const Json::exception& e)
  {
    Fail(std::string("not a glTF document: ") + e.what());
  }
  catch (const std::runtime_error& e)
  {
    Fail(e.what());
  }
  if (!Doc().is_object())
    Fail("not a glTF document: the JSON is no object");
  // Without an asset this is a null value, for which Text returns its fallback, so the missing
  // version is reported by the test below. The conditional yields a temporary, which the reference
  // keeps alive.
  const Json& asset = Doc().contains("asset") ? Doc()["asset"] : Json();
  const std::string version = Text(asset, "version", "");
  // The first character decides, so a minor version such as 2.1 is accepted too.
  if (version.empty() || version[0] != '2')
    Fail("not glTF 2.0 (asset.version '" + version + "')");
  // Every entry of the document's collections is an object: the steps after this one (and the
  // writer, which starts from this document) read their properties by name.
  for (const char* collection : {"accessors", "animations", "buffers", "bufferViews", "cameras", "images", "materials",
                                 "meshes", "nodes", "samplers", "scenes", "skins", "textures"})
  {
    // An absent collection passes as an empty list, while one that is no array fails inside List.
    // Properties deeper in the entries are not checked here; a wrong type there surfaces where it
    // is read, and ReadGltf turns it into a SceneError.
    const Json& entries = List(Doc(), collection);
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (!entries[k].is_object())
        Fail(std::string(collection) + "[" + std::to_string(k) + "] is not an object");
  }
}

void Reader::CheckRequired()
{
  // Looks at the required extensions alone and runs before any buffer is read. An unknown
  // extension that is merely used does not stop the reading; it makes KeepViews keep more.
  for (const Json& name : List(Doc(), "extensionsRequired"))
  {
    if (!name.is_string())
      Fail("'extensionsRequired' holds a value that is no name");
    if (gltf_components::KnownExtension(name.get<std::string>()) == nullptr)
      Fail("the file requires the extension " + name.get<std::string>() + ", which this reader cannot decode");
  }
}

bool Reader::ReadUri(const std::string& uri, std::vector<unsigned char>& bytes, const std::string& what,
                     std::string* failure)
{
  // A data URI carries its bytes with it, so the callback is not asked and no source file is
  // recorded. One that does not decode fails the file even when the caller passed `failure`, which
  // covers companion files.
  if (uri.compare(0, 5, "data:") == 0)
  {
    const std::size_t comma = uri.find(',');
    if (comma == std::string::npos || uri.substr(0, comma).find(";base64") == std::string::npos ||
        !Base64(uri, comma + 1, bytes))
      Fail(what + " has a data URI that is not base64");
    return true;
  }
  std::string why;
  const std::string name = PercentDecoded(uri);
  const std::size_t slash = _Path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : _Path.substr(0, slash + 1);
  const std::string full = folder + name;
  if (!_ReadFile(name, bytes, why))
  {
    // The hint hangs on the word "folder" in the callback's reason, so a change to that wording
    // also changes when the hint appears.
    const std::string hint = why.find("folder") != std::string::npos ? " (--allow-outside-files reads it)" : "";
    if (failure == nullptr)
    {
      // The file as the rules judged it: by its real path when it leads elsewhere.
      std::string shown = name;
      char* resolved = ::realpath(full.c_str(), nullptr);
      char* base = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
      // The slash added to the base keeps a sibling folder from passing as the same one:
      // "/a/models2/x.bin" does not begin with "/a/models/", though it does begin with
      // "/a/models". Either pointer may be null when the path does not resolve, and then the name
      // from the file is shown.
      if (resolved != nullptr && base != nullptr && std::string(resolved).rfind(std::string(base) + "/", 0) != 0)
        shown = resolved;
      std::free(resolved);
      std::free(base);
      Fail("not read: " + shown + " " + why + hint + " (" + what + ")");
    }
    *failure = why + hint;
    return false;
  }
  // Each companion file that was read is listed with the scene by its resolved path. realpath
  // allocates the string, so it is freed here once copied.
  char* real = ::realpath(full.c_str(), nullptr);
  if (real != nullptr)
  {
    _Scene.sourceFiles.push_back(real);
    std::free(real);
  }
  return true;
}

// The bytes of a buffer, read at first use. An empty span means that the buffer has neither a URI
// nor the binary chunk; this is not an error here, because a meshopt fallback buffer may be like
// that, and the caller decides whether it needs the data. `index` must be below the number of
// buffers.
Span Reader::Buffer(std::size_t index)
{
  if (_BufferState[index] == 1)
    return _BufferSpan[index];
  if (_BufferState[index] == 2)
    return {};
  const Json& json = Doc()["buffers"][index];
  const std::string what = "buffer " + std::to_string(index);
  const std::size_t length = Number(json, "byteLength", 1ull << 40, -1, what);
  if (json.contains("uri"))
  {
    ReadUri(Text(json, "uri", ""), _Buffers[index], what);
    _BufferSpan[index] = {_Buffers[index].data(), _Buffers[index].size()};
  }
  else if (index == 0 && !_Bin.Empty())
    _BufferSpan[index] = _Bin;
  else
  {
    _BufferState[index] = 2;
    return {};
  }
  // More bytes than declared are accepted, as a GLB chunk is padded to a multiple of 4: a chunk of
  // 12 bytes can hold a buffer of 10. The span keeps the full size.
  if (_BufferSpan[index].size < length)
    Fail(what + " holds " + std::to_string(_BufferSpan[index].size) + " bytes, fewer than its byteLength " +
         std::to_string(length));
  _BufferState[index] = 1;
  return _BufferSpan[index];
}

// The bytes of a buffer view, decompressed if need be, found once and then remembered. The span
// stays good while the reader lives, because neither the buffers nor the decoded views are resized
// after Read has set them up. A failure throws before the view is marked as read.
Span Reader::View(std::size_t index)
{
  if (_ViewRead[index])
    return _ViewSpan[index];
  const Json& json = Doc()["bufferViews"][index];
  const std::string what = "buffer view " + std::to_string(index);
  const std::size_t buffers = List(Doc(), "buffers").size();
  const std::size_t length = Number(json, "byteLength", 1ull << 40, -1, what);
  std::vector<unsigned char>& out = _Decoded[index];
  const Json* meshopt = nullptr;
  std::string codec;
  // If a view carries both extensions, the later name in this list replaces the earlier, so the
  // KHR one is decoded.
  if (json.contains("extensions") && json["extensions"].is_object())
    for (const char* name : {"EXT_meshopt_compression", "KHR_meshopt_compression"})
      if (json["extensions"].contains(name))
        meshopt = &json["extensions"][name], codec = name;
  if (meshopt != nullptr)
  {
    // The compressed bytes have their own buffer, offset and length in the extension. The view's
    // own byteLength, read above, is the size after decoding, and its own buffer is not touched
    // here.
    const std::size_t buffer = Number(*meshopt, "buffer", buffers, -1, what);
    const std::size_t offset = Number(*meshopt, "byteOffset", 1ull << 40, 0, what);
    const std::size_t size = Number(*meshopt, "byteLength", 1ull << 40, -1, what);
    const std::size_t stride = Number(*meshopt, "byteStride", 257, -1, what);
    const std::size_t count = Number(*meshopt, "count", 1ull << 32, -1, what);
    const std::string mode = Text(*meshopt, "mode", "");
    const std::string filter = Text(*meshopt, "filter", "NONE");
    const Span data = Buffer(buffer);
    // The offset is compared first, so that the subtraction cannot wrap around when it lies beyond
    // the buffer.
    if (data.Empty() || offset > data.size || size > data.size - offset)
      Fail(what + ": its compressed bytes lie outside buffer " + std::to_string(buffer));
    // The limits above keep the count below 2^32 and the stride at 256 or less, so the product
    // stays below 2^40 and cannot overflow 64 bits.
    if (stride == 0 || count * stride > length)
      Fail(what + ": " + std::to_string(count) + " elements of " + std::to_string(stride) +
           " bytes do not fit its byteLength");
    const unsigned char* p = data.data + offset;
    if (codec == "KHR_meshopt_compression")
    {
      // The 0.18 decoders read version 0 of each stream and the three original filters.
      const unsigned version = size > 0 ? (p[0] & 0x0fu) : 0;
      if (version != 0)
        Fail(what + ": KHR_meshopt_compression stream version " + std::to_string(version) +
             " (this reader decodes version 0)");
      if (filter != "NONE" && filter != "OCTAHEDRAL" && filter != "QUATERNION" && filter != "EXPONENTIAL")
        Fail(what + ": KHR_meshopt_compression filter " + filter + " is not one this reader decodes");
    }
    // Sized by the view's byteLength and not by count * stride, so that accessors can rely on the
    // declared length; bytes after the last element stay zero.
    out.assign(length, 0);
    int result = -1;
    // The size rules are tested before the calls because the decoders take them as preconditions:
    // a vertex stride that is a multiple of 4, indices of 2 or 4 bytes, and whole triangles for
    // the triangle mode. A vertex stride that breaks its rule leaves the result at -1 and is
    // reported below as data that does not decode.
    if (mode == "ATTRIBUTES")
      result = stride % 4 == 0 ? meshopt_decodeVertexBuffer(out.data(), count, stride, p, size) : -1;
    else if (mode == "TRIANGLES" && (stride == 2 || stride == 4) && count % 3 == 0)
      result = meshopt_decodeIndexBuffer(out.data(), count, stride, p, size);
    else if (mode == "INDICES" && (stride == 2 || stride == 4))
      result = meshopt_decodeIndexSequence(out.data(), count, stride, p, size);
    else
      Fail(what + ": meshopt mode '" + mode + "' with " + std::to_string(stride) + "-byte elements is not decodable");
    if (result != 0)
      Fail(what + ": the meshopt data does not decode");
    // The filters rewrite the decoded elements in place, so they must come after a successful
    // decode. A named filter that matches none of these branches fails, since its elements would
    // otherwise be taken as final values.
    if (filter == "OCTAHEDRAL" && (stride == 4 || stride == 8))
      meshopt_decodeFilterOct(out.data(), count, stride);
    else if (filter == "QUATERNION" && stride == 8)
      meshopt_decodeFilterQuat(out.data(), count, stride);
    else if (filter == "EXPONENTIAL" && stride % 4 == 0)
      meshopt_decodeFilterExp(out.data(), count, stride);
    else if (filter != "NONE")
      Fail(what + ": meshopt filter " + filter + " does not fit " + std::to_string(stride) + "-byte elements");
    _ViewSpan[index] = {out.data(), out.size()};
  }
  else
  {
    const std::size_t buffer = Number(json, "buffer", buffers, -1, what);
    const std::size_t offset = Number(json, "byteOffset", 1ull << 40, 0, what);
    const Span data = Buffer(buffer);
    if (data.Empty())
      Fail(what + ": buffer " + std::to_string(buffer) + " holds no data");
    // Written with a subtraction so that large numbers cannot overflow. With offset 100 and length
    // 50 in a buffer of 120 bytes, 50 > 20 and the view is refused.
    if (offset > data.size || length > data.size - offset)
      Fail(what + " runs past the end of buffer " + std::to_string(buffer));
    _ViewSpan[index] = {data.data + offset, length};
  }
  _ViewRead[index] = 1;
  return _ViewSpan[index];
}

// Copies an accessor's elements into a tightly packed array of their stored type: first the plain
// data, then the sparse replacements over it. The views it reads are noted in _ReadViews, from
// which ReadPrimitive and KeepViews learn whose bytes a mesh depends on.
Accessor Reader::ReadAccessor(std::size_t index, bool vertexData)
{
  const Json& json = Doc()["accessors"][index];
  const std::string what = "accessor " + std::to_string(index);
  Accessor a;
  a.componentType = static_cast<int>(Number(json, "componentType", 5127, -1, what));
  a.normalized = json.value("normalized", false);
  a.components = ComponentCount(Text(json, "type", ""));
  // The limit on the count also bounds the allocation below, which takes at most 16 bytes per
  // element.
  a.count = Number(json, "count", kSceneMaxVertices + 1, -1, what);
  // The limit of 5127 admits the numbers up to 5126; those among them that are no component type,
  // such as 5124, have size 0 and are refused here.
  if (ComponentSize(a.componentType) == 0 || (vertexData && a.components == 0) || a.components == 0)
    Fail(what + " has a type that holds no vertex data");
  const std::size_t element = a.ElementSize();
  // Starts as zeros because glTF lets an accessor have no buffer view: its elements are then zero,
  // apart from those the sparse part replaces.
  a.raw.assign(a.count * element, 0);
  const std::size_t views = List(Doc(), "bufferViews").size();
  if (json.contains("bufferView"))
  {
    const std::size_t viewIndex = Number(json, "bufferView", views, -1, what);
    const std::size_t offset = Number(json, "byteOffset", 1ull << 40, 0, what);
    const Json& viewJson = Doc()["bufferViews"][viewIndex];
    const std::size_t stride = Number(viewJson, "byteStride", 253, 0, "buffer view " + std::to_string(viewIndex));
    // A stride of 0 means that the view gives none and the elements follow one another directly.
    const std::size_t step = stride == 0 ? element : stride;
    const Span view = View(viewIndex);
    _ReadViews.push_back(viewIndex);
    // The last element begins at (count - 1) * step and needs `element` bytes from there; dividing
    // the room that is left avoids an overflowing product. With a view of 40 bytes, offset 4 and
    // elements of 12 bytes without stride, (40 - 4 - 12) / 12 = 2, so up to 3 elements fit, ending
    // exactly at byte 40.
    if (a.count > 0 &&
        (offset > view.size || element > view.size - offset || a.count - 1 > (view.size - offset - element) / step))
      Fail(what + " runs past the end of buffer view " + std::to_string(viewIndex));
    if (step == element)
      std::memcpy(a.raw.data(), view.data + offset, a.count * element);
    else
      for (std::size_t k = 0; k < a.count; ++k)
        std::memcpy(&a.raw[k * element], view.data + offset + k * step, element);
  }
  if (json.contains("sparse"))
  {
    const Json& sparse = json["sparse"];
    const std::size_t count = Number(sparse, "count", a.count + 1, -1, what + "'s sparse");
    const Json& ji = sparse.value("indices", Json::object());
    const Json& jv = sparse.value("values", Json::object());
    // The limit of 5126 already shuts out floats; the next test leaves the three unsigned types.
    const int indexType = static_cast<int>(Number(ji, "componentType", 5126, -1, what + "'s sparse indices"));
    if (indexType != 5121 && indexType != 5123 && indexType != 5125)
      Fail(what + "'s sparse indices are not unsigned integers");
    const std::size_t ivIndex = Number(ji, "bufferView", views, -1, what + "'s sparse indices");
    const std::size_t vvIndex = Number(jv, "bufferView", views, -1, what + "'s sparse values");
    const Span iv = View(ivIndex), vv = View(vvIndex);
    _ReadViews.push_back(ivIndex), _ReadViews.push_back(vvIndex);
    const std::size_t io = Number(ji, "byteOffset", 1ull << 40, 0, what);
    const std::size_t vo = Number(jv, "byteOffset", 1ull << 40, 0, what);
    const std::size_t is = static_cast<std::size_t>(ComponentSize(indexType));
    // Divides the room by the element size for the same reason as above. The offset test comes
    // first in each pair, so that the subtraction after it cannot wrap.
    if (io > iv.size || (iv.size - io) / is < count || vo > vv.size || (vv.size - vo) / element < count)
      Fail(what + "'s sparse data runs past the end of its buffer views");
    for (std::size_t k = 0; k < count; ++k)
    {
      // A double holds each 32-bit index exactly. The index is checked before it addresses `raw`,
      // and where an index occurs twice the later value stays.
      const double target = Component(iv.data + io + k * is, indexType, false);
      if (target >= static_cast<double>(a.count))
        Fail(what + "'s sparse index " + std::to_string(static_cast<std::uint64_t>(target)) + " is beyond its " +
             std::to_string(a.count) + " elements");
      std::memcpy(&a.raw[static_cast<std::size_t>(target) * element], vv.data + vo + k * element, element);
    }
  }
  return a;
}

// Draco's decoded values in the component type the primitive's accessor declares.
template <typename T>
void DracoValues(const draco::PointAttribute& attribute, std::size_t points, int components, Accessor& out)
{
  // T must be the type that out.componentType names, because Accessor::Value later reads these
  // bytes by that number.
  out.raw.assign(points * components * sizeof(T), 0);
  std::vector<T> value(static_cast<std::size_t>(components));
  for (std::size_t p = 0; p < points; ++p)
  {
    // Points and stored values are numbered separately, since points may share a value: a cube
    // with 24 points can hold just 8 positions. mapped_index leads from the point to its value,
    // and the result is one element per point, as the triangles index them.
    attribute.ConvertValue<T>(attribute.mapped_index(draco::PointIndex(static_cast<std::uint32_t>(p))),
                              static_cast<std::int8_t>(components), value.data());
    std::memcpy(&out.raw[p * components * sizeof(T)], value.data(), components * sizeof(T));
  }
}

// Decodes the compressed mesh into the same Accessor form that ReadAccessor gives, so that
// ReadPrimitive handles both alike. It fills in the attributes that the extension lists and the
// triangle indices; ReadPrimitive reads the others from their accessors.
void Reader::DecodeDraco(const Json& json, const Json& draco, std::map<std::string, Accessor>& attributes,
                         std::vector<std::uint32_t>& indices, bool& hasIndices)
{
  const std::string what = "a Draco-compressed primitive";
  // This view is not noted in _ReadViews. The mesh needs no such note to be written anew, because
  // ReadPrimitive marks it as changed for having the extension at all.
  const Span bytes = View(Number(draco, "bufferView", List(Doc(), "bufferViews").size(), -1, what));
  draco::DecoderBuffer buffer;
  buffer.Init(reinterpret_cast<const char*>(bytes.data), bytes.size);
  draco::Decoder decoder;
  auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
  if (!decoded.ok())
    Fail(what + " does not decode: " + decoded.status().error_msg_string());
  const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
  const std::size_t points = mesh->num_points();
  if (points > kSceneMaxVertices || mesh->num_faces() > kSceneMaxVertices)
    Fail(what + " is too large");
  const Json& ids = draco.value("attributes", Json::object());
  for (auto it = ids.begin(); it != ids.end(); ++it)
  {
    // The primitive's own attribute list must have the same name, for its accessor declares the
    // type into which the values are converted.
    const Json& source = json["attributes"];
    if (!source.contains(it.key()) || !it.value().is_number_integer())
      Fail(what + " names attribute " + it.key() + " that the primitive lacks");
    const std::size_t accessorIndex = Number(source, it.key().c_str(), List(Doc(), "accessors").size(), -1,
                                             "attribute " + it.key());
    const Json& accessor = Doc()["accessors"][accessorIndex];
    // The extension names attributes by Draco's unique id, which need not be their position in the
    // decoded mesh.
    const draco::PointAttribute* attribute = mesh->GetAttributeByUniqueId(it.value().get<std::uint32_t>());
    if (attribute == nullptr)
      Fail(what + " has no attribute " + std::to_string(it.value().get<std::uint32_t>()));
    Accessor a;
    a.componentType = accessor.value("componentType", 5126);
    a.normalized = accessor.value("normalized", false);
    a.components = ComponentCount(accessor.value("type", ""));
    // The count is that of the decoded points and not the accessor's. ReadPrimitive then compares
    // all attributes with one another, which also catches an uncompressed one of another length.
    a.count = points;
    if (a.components == 0 || ComponentSize(a.componentType) == 0)
      Fail(what + ": attribute " + it.key() + " holds no vertex data");
    switch (a.componentType)
    {
    case 5120:
      DracoValues<std::int8_t>(*attribute, points, a.components, a);
      break;
    case 5121:
      DracoValues<std::uint8_t>(*attribute, points, a.components, a);
      break;
    case 5122:
      DracoValues<std::int16_t>(*attribute, points, a.components, a);
      break;
    case 5123:
      DracoValues<std::uint16_t>(*attribute, points, a.components, a);
      break;
    case 5125:
      DracoValues<std::uint32_t>(*attribute, points, a.components, a);
      break;
    default:
      DracoValues<float>(*attribute, points, a.components, a);
    }
    attributes[it.key()] = std::move(a);
  }
  indices.resize(3 * static_cast<std::size_t>(mesh->num_faces()));
  for (draco::FaceIndex f(0); f < mesh->num_faces(); ++f)
    for (int c = 0; c < 3; ++c)
      indices[3 * f.value() + c] = mesh->face(f)[c].value();
  hasIndices = true;
}

// Turns one primitive into a scene mesh: gather the attributes, settle the indices, make
// triangles, fill the float arrays, keep the stored bytes, then repair normals and register the
// mesh. A primitive without triangles is counted and its views are kept, and it gets no scene
// mesh.
void Reader::ReadPrimitive(std::size_t meshIndex, std::size_t primitiveIndex, const Json& json)
{
  // Starts the list of views afresh, so that the copy taken at the end belongs to this primitive
  // alone.
  _ReadViews.clear();
  const std::string what = "mesh " + std::to_string(meshIndex) + " primitive " + std::to_string(primitiveIndex);
  // An absent mode means 4, triangles, as glTF defines it; 5 is a strip and 6 a fan.
  const std::size_t mode = Number(json, "mode", 7, 4, what);
  if (mode < 4)
  {
    static const char* names[] = {"points", "lines", "line loops", "line strips"};
    ++_NotMapped;
    _ModesNotMapped.insert(names[mode]);
    KeepPrimitiveViews(json);
    return;
  }
  if (!json.contains("attributes") || !json["attributes"].is_object())
    Fail(what + " has no attributes");
  const std::size_t accessors = List(Doc(), "accessors").size();
  std::map<std::string, Accessor> attributes;
  std::vector<std::uint32_t> indices;
  bool hasIndices = false;
  if (json.contains("extensions") && json["extensions"].contains("KHR_draco_mesh_compression"))
    DecodeDraco(json, json["extensions"]["KHR_draco_mesh_compression"], attributes, indices, hasIndices);
  const Json& jattributes = json["attributes"];
  // Attributes that Draco has delivered are skipped: their accessors may have no buffer view and
  // would read as zeros.
  for (auto it = jattributes.begin(); it != jattributes.end(); ++it)
    if (attributes.count(it.key()) == 0)
      attributes[it.key()] = ReadAccessor(Number(jattributes, it.key().c_str(), accessors, -1, what), true);
  if (attributes.count("POSITION") == 0)
    Fail(what + " has no POSITION");
  const std::size_t n = attributes["POSITION"].count;
  for (const auto& [name, a] : attributes)
    if (a.count != n)
      Fail(what + ": attribute " + name + " has " + std::to_string(a.count) + " elements for " + std::to_string(n) +
           " vertices");
  // Indices decoded by Draco take precedence over the primitive's own accessor, which for
  // compressed data may hold nothing.
  if (!hasIndices && json.contains("indices"))
  {
    const Accessor a = ReadAccessor(Number(json, "indices", accessors, -1, what), false);
    if (a.components != 1 || (a.componentType != 5121 && a.componentType != 5123 && a.componentType != 5125))
      Fail(what + ": its indices are not unsigned integer scalars");
    indices.resize(a.count);
    for (std::size_t k = 0; k < a.count; ++k)
      indices[k] = static_cast<std::uint32_t>(a.Value(k, 0));
    hasIndices = true;
  }
  // Without indices the vertices are drawn in their order, so the list 0, 1, 2, ... lets the rest
  // of the method treat both cases alike.
  if (!hasIndices)
  {
    indices.resize(n);
    for (std::size_t k = 0; k < n; ++k)
      indices[k] = static_cast<std::uint32_t>(k);
  }
  // Checked once here, so that the code after it can use an index without a test. With no
  // vertices, any index fails.
  for (const std::uint32_t v : indices)
    if (v >= n)
      Fail(what + " names vertex " + std::to_string(v) + " of " + std::to_string(n));

  SceneMesh mesh;
  const Json& meshJson = Doc()["meshes"][meshIndex];
  mesh.name = Text(meshJson, "name", "");
  // The place this primitive will take in _Source.primitives when it is registered at the end.
  mesh.origin = static_cast<std::uint32_t>(_Source.primitives.size());
  // Triangles as drawn: strips alternate their winding, fans turn about their first vertex.
  if (mode == 4)
  {
    if (indices.size() % 3 != 0)
      Fail(what + " has " + std::to_string(indices.size()) + " indices, not a whole number of triangles");
    mesh.triangles = std::move(indices);
  }
  else
    for (std::size_t k = 0; k + 2 < indices.size(); ++k)
    {
      // In a strip, every second triangle swaps its last two corners so that all face the same
      // way: vertices 0 to 4 give (0, 1, 2), (1, 3, 2), (2, 3, 4). A fan over 0 to 3 gives (1, 2,
      // 0), (2, 3, 0).
      if (mode == 5)
        mesh.triangles.insert(mesh.triangles.end(), {indices[k], indices[k + 1 + k % 2], indices[k + 2 - k % 2]});
      else
        mesh.triangles.insert(mesh.triangles.end(), {indices[k + 1], indices[k + 2], indices[0]});
    }
  if (mesh.triangles.empty())
  {
    ++_NotMapped;
    _ModesNotMapped.insert("primitives without triangles");
    KeepPrimitiveViews(json);
    return;
  }
  if (mesh.triangles.size() / 3 > kSceneMaxVertices)
    Fail(what + " is too large");
  // Widens or narrows an attribute to `components` floats per vertex. Components that the file
  // lacks keep `fill`: a colour of three components gets 1 as its alpha.
  const auto floats = [&](const Accessor& a, int components, float fill) {
    std::vector<float> out(n * static_cast<std::size_t>(components), fill);
    for (std::size_t v = 0; v < n; ++v)
      for (int c = 0; c < std::min(components, a.components); ++c)
        out[v * components + c] = static_cast<float>(a.Value(v, c));
    return out;
  };
  // glTF's texture coordinates start at the image's top; the model's, like OBJ's, at its bottom.
  const auto texcoords = [&](const Accessor& a) {
    std::vector<float> out = floats(a, 2, 0.0f);
    for (std::size_t v = 0; v < n; ++v)
      out[2 * v + 1] = 1.0f - out[2 * v + 1];
    return out;
  };
  mesh.positions = floats(attributes["POSITION"], 3, 0.0f);
  // Tested after the conversion to float, as the positions will be used.
  for (const float x : mesh.positions)
    if (!std::isfinite(x))
      Fail(what + " has a position that is not finite");
  if (attributes.count("NORMAL"))
    mesh.normals = floats(attributes["NORMAL"], 3, 0.0f);
  // Channels are taken from 0 upwards until a number is missing. With TEXCOORD_0 and TEXCOORD_2
  // there is one channel, and the second set is kept as a stream.
  for (int k = 0; attributes.count("TEXCOORD_" + std::to_string(k)); ++k)
  {
    mesh.uvChannels.push_back(texcoords(attributes["TEXCOORD_" + std::to_string(k)]));
    for (const float x : mesh.uvChannels.back())
      if (!std::isfinite(x))
        Fail(what + " has a texture coordinate that is not finite");
  }
  for (int k = 0; attributes.count("COLOR_" + std::to_string(k)); ++k)
    mesh.colorSets.push_back(floats(attributes["COLOR_" + std::to_string(k)], 4, 1.0f));
  // Every attribute as stored, but those the float arrays above hold bit for bit.
  for (auto& [name, a] : attributes)
  {
    // Texture coordinates go to the streams even when stored as floats, because the flip above
    // changes their bits. Quantized positions and normals, and colours without alpha, go there as
    // well, since the float arrays no longer show how they were stored.
    const bool asFloats = a.componentType == 5126 && ((a.components == 3 && (name == "POSITION" || name == "NORMAL")) ||
                                                      (a.components == 4 && name.compare(0, 6, "COLOR_") == 0));
    if (!asFloats)
      mesh.streams.push_back({name, static_cast<std::uint32_t>(a.ElementSize()), std::move(a.raw)});
    // Swapping with an empty vector frees the memory at once, before the morph targets are read.
    // After this loop the accessors have no data, so the float arrays must be filled before it.
    std::vector<unsigned char>().swap(a.raw);
  }
  const Json& targets = List(json, "targets");
  for (std::size_t t = 0; t < targets.size(); ++t)
  {
    if (!targets[t].is_object())
      Fail(what + ": morph target " + std::to_string(t) + " is no object");
    for (auto it = targets[t].begin(); it != targets[t].end(); ++it)
    {
      // Morph targets stay in their stored form, one stream per attribute, named for instance
      // "targets/0/POSITION".
      Accessor a = ReadAccessor(Number(targets[t], it.key().c_str(), accessors, -1, what), true);
      if (a.count != n)
        Fail(what + ": morph target " + std::to_string(t) + " has " + std::to_string(a.count) + " " + it.key() +
             " deltas for " + std::to_string(n) + " vertices");
      mesh.streams.push_back({"targets/" + std::to_string(t) + "/" + it.key(),
                              static_cast<std::uint32_t>(a.ElementSize()), std::move(a.raw)});
    }
  }
  // Comes after the positions and triangles are in place, because the replacements are computed
  // from them. An empty result means that nothing needed repair.
  std::vector<float> repaired = RepairedNormals(mesh);
  if (!repaired.empty())
  {
    mesh.normals = std::move(repaired);
    // Marks the mesh so that the repaired normals are written; the bytes in the file's own views
    // still hold the old ones.
    mesh.changed = true;
    ++_Repaired;
  }
  // Decompressed or restrung geometry is written anew, as plain triangles.
  mesh.changed = mesh.changed || mode != 4 ||
                 json.value("extensions", Json::object()).contains("KHR_draco_mesh_compression");
  if (json.contains("material"))
    mesh.material = static_cast<std::uint32_t>(Number(json, "material", List(Doc(), "materials").size(), -1, what));
  else
  {
    // The first primitive without a material reserves the index just past the file's materials,
    // and later ones share it. The index becomes valid when ReadMaterials runs, after all
    // primitives.
    if (_DefaultMaterial == kNoOrigin)
      _DefaultMaterial = static_cast<std::uint32_t>(List(Doc(), "materials").size());
    mesh.material = _DefaultMaterial;
  }
  // These four lists are extended together and for accepted primitives alone: mesh k,
  // primitives[k] and _PrimitiveViews[k] must describe the same primitive. The index is taken
  // before the mesh is added, so it is the mesh's own.
  _MeshPrimitives[meshIndex].push_back(static_cast<std::uint32_t>(_Scene.meshes.size()));
  _PrimitiveViews.push_back(_ReadViews);
  _Source.primitives.push_back({static_cast<std::uint32_t>(meshIndex), static_cast<std::uint32_t>(primitiveIndex)});
  _Scene.meshes.push_back(std::move(mesh));
}

// Assimp's material layout for the parts the other writers and the preview read: the name, the
// base colour and the base colour texture's file (or "*N" for a texture in the file).
std::vector<char> MaterialString(const std::string& text)
{
  // Lays the text out as a 4-byte length, the characters and a closing zero that the length does
  // not count: "ab" takes 4 + 2 + 1 = 7 bytes with length 2.
  std::vector<char> data(4 + text.size() + 1, 0);
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  std::memcpy(data.data(), &length, 4);
  std::memcpy(data.data() + 4, text.data(), text.size());
  return data;
}

void Reader::ReadMaterials()
{
  const Json& materials = List(Doc(), "materials");
  const Json& textures = List(Doc(), "textures");
  const Json& images = List(Doc(), "images");
  // Runs one step past the end for the default material, which is built from an empty object and
  // so gets no name and a white base colour. When no primitive asked for it, the loop ends before
  // that step.
  for (std::size_t k = 0; k <= materials.size(); ++k)
  {
    if (k == materials.size() && _DefaultMaterial == kNoOrigin)
      break;
    SceneMaterial material;
    const Json& json = k < materials.size() ? materials[k] : Json::object();
    material.properties.push_back({"?mat.name", 0, 0, 3, MaterialString(Text(json, "name", ""))});
    const Json pbr = json.value("pbrMetallicRoughness", Json::object());
    float color[4] = {1, 1, 1, 1};
    const Json factor = pbr.value("baseColorFactor", Json::array());
    // Components that are missing or no numbers keep the value 1, so a factor of three numbers
    // leaves the alpha at 1.
    for (std::size_t c = 0; c < 4 && c < factor.size(); ++c)
      if (factor[c].is_number())
        color[c] = factor[c].get<float>();
    std::vector<char> bytes(sizeof color);
    std::memcpy(bytes.data(), color, sizeof color);
    material.properties.push_back({"$clr.diffuse", 0, 0, 1, bytes});
    if (pbr.contains("baseColorTexture") && pbr["baseColorTexture"].contains("index"))
    {
      const std::size_t texture = Number(pbr["baseColorTexture"], "index", textures.size(), -1, "a material");
      // A texture may give no plain source, for instance when an extension names its image; the
      // material then has its colour and no texture file.
      if (textures[texture].contains("source"))
      {
        const std::size_t image = Number(textures[texture], "source", images.size(), -1, "a texture");
        const std::string uri = Text(images[image], "uri", "");
        // An image inside the file is named by its number, as "*3" for image 3, which is its place
        // among the textures ReadImages adds. An image in a companion file is named by its decoded
        // path.
        const std::string file = uri.empty() || uri.compare(0, 5, "data:") == 0 ? "*" + std::to_string(image)
                                                                                : PercentDecoded(uri);
        material.properties.push_back({"$tex.file", 1, 0, 3, MaterialString(file)});
      }
    }
    _Scene.materials.push_back(std::move(material));
  }
}

// The images as the scene model's embedded textures, texture "*k" being image k, so that the
// preview and the other writers find them; the bytes of images stored by uri also kept for the
// glTF writer.
void Reader::ReadImages()
{
  const Json& images = List(Doc(), "images");
  _Source.images.resize(images.size());
  // Adds a texture for each image, even for one that could not be read, because the "*k" names
  // count on the positions matching.
  for (std::size_t k = 0; k < images.size(); ++k)
  {
    const std::string what = "image " + std::to_string(k);
    SceneTexture texture;
    std::vector<unsigned char> bytes;
    std::string mime = Text(images[k], "mimeType", "");
    if (images[k].contains("uri"))
    {
      const std::string uri = Text(images[k], "uri", "");
      // A picture the rules do not let be read leaves the mesh as it is: named once, kept as a
      // reference (a buffer the same way fails the file, since the geometry needs it).
      std::string why;
      if (!ReadUri(uri, bytes, what, &why))
        _Scene.importWarnings.push_back("not read: image " + PercentDecoded(uri) + " " + why);
      // A copy, since the original is moved into the texture below. For a picture that could not
      // be read this holds whatever the callback left in it.
      _Source.images[k] = bytes;
      if (uri.compare(0, 5, "data:") == 0)
        mime = uri.substr(5, uri.find_first_of(";,") - 5);
    }
    else if (images[k].contains("bufferView"))
    {
      const Span view = View(Number(images[k], "bufferView", List(Doc(), "bufferViews").size(), -1, what));
      bytes.assign(view.data, view.data + view.size);
    }
    texture.fileName = Text(images[k], "uri", Text(images[k], "name", ""));
    texture.formatHint = mime == "image/jpeg" ? "jpg" : mime == "image/png" ? "png" : "";
    // When no usable type is declared, the first byte decides: 0x89 begins a PNG and 0xff a JPEG.
    // Any other leaves the hint empty.
    if (texture.formatHint.empty() && bytes.size() >= 4)
      texture.formatHint = bytes[0] == 0x89 ? "png" : bytes[0] == 0xff ? "jpg" : "";
    // Follows Assimp's convention for a texture still in its file format: the width holds the
    // number of bytes and not of pixels.
    texture.width = static_cast<std::uint32_t>(bytes.size());
    texture.data = std::move(bytes);
    _Scene.textures.push_back(std::move(texture));
  }
}

// Fills a node's transformation, row-major acting on column vectors, from its matrix (column-major
// in the file) or its translation, rotation and scale.
void NodeMatrix(const Json& json, float out[16], const std::string& what, const std::string& path)
{
  // Reads a property as exactly `count` finite numbers. An absent one gives the fallback; a wrong
  // length or type is an error, so that no half-filled transformation gets through.
  const auto numbers = [&](const char* key, std::size_t count, std::vector<double> fallback) {
    if (!json.contains(key))
      return fallback;
    const Json& value = json[key];
    if (!value.is_array() || value.size() != count)
      throw SceneError(SceneError::File, path, what + ": '" + key + "' is not " + std::to_string(count) + " numbers");
    std::vector<double> out(count);
    for (std::size_t k = 0; k < count; ++k)
    {
      if (!value[k].is_number() || !std::isfinite(value[k].get<double>()))
        throw SceneError(SceneError::File, path, what + ": '" + key + "' holds a value that is no finite number");
      out[k] = value[k].get<double>();
    }
    return out;
  };
  double m[16];
  // A matrix takes precedence over the three separate properties, which are not looked at when it
  // is present.
  if (json.contains("matrix"))
  {
    const std::vector<double> c = numbers("matrix", 16, {});
    // Transposes from the file's columns to rows. The translation, at 12, 13 and 14 in the file,
    // lands at 3, 7 and 11.
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        m[4 * r + k] = c[4 * k + r];
  }
  else
  {
    const std::vector<double> t = numbers("translation", 3, {0, 0, 0});
    const std::vector<double> q = numbers("rotation", 4, {0, 0, 0, 1});
    const std::vector<double> s = numbers("scale", 3, {1, 1, 1});
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // The rotation matrix of the quaternion (x, y, z, w), taken to be of unit length as glTF
    // requires; it is not normalized here. A quarter turn about z has z = w = 0.7071, which gives
    // r[0] = 0, r[1] = -1 and r[3] = 1: the x axis turns onto the y axis.
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int row = 0; row < 3; ++row)
    {
      // Scaling the columns of the rotation applies the scale first, then the rotation, and the
      // translation in the last column comes after both.
      for (int col = 0; col < 3; ++col)
        m[4 * row + col] = r[3 * row + col] * s[col];
      m[4 * row + 3] = t[row];
    }
    m[12] = m[13] = m[14] = 0.0, m[15] = 1.0;
  }
  for (int k = 0; k < 16; ++k)
    out[k] = static_cast<float>(m[k]);
}

// Builds the scene model's nodes from the glTF tree. Each node added to the scene has its origin
// added to _Source.nodes in the same step, so that both lists share their numbering; a new kind of
// node must do the same.
void Reader::ReadNodes()
{
  const Json& nodes = List(Doc(), "nodes");
  const Json& scenes = List(Doc(), "scenes");
  std::vector<std::size_t> roots;
  if (!scenes.empty())
  {
    // The document's "scene" property chooses, with scene 0 when it is absent. Nodes that the
    // chosen scene does not reach are left out of the model.
    const std::size_t chosen = Number(Doc(), "scene", scenes.size(), 0, "the document");
    for (const Json& root : List(scenes[chosen], "nodes"))
    {
      if (!root.is_number_integer() || root.get<std::int64_t>() < 0 ||
          static_cast<std::size_t>(root.get<std::int64_t>()) >= nodes.size())
        Fail("scene " + std::to_string(chosen) + " names a node that does not exist");
      roots.push_back(root.get<std::size_t>());
    }
  }
  else
  {
    // No scene: every node that is nobody's child is drawn.
    std::vector<char> child(nodes.size(), 0);
    // Child numbers that make no sense are passed over here; the walk below reports them when it
    // reaches their parent.
    for (const Json& node : nodes)
      for (const Json& c : List(node, "children"))
        if (c.is_number_integer() && c.get<std::int64_t>() >= 0 && c.get<std::size_t>() < nodes.size())
          child[c.get<std::size_t>()] = 1;
    for (std::size_t k = 0; k < nodes.size(); ++k)
      if (!child[k])
        roots.push_back(k);
  }
  _Scene.nodes.emplace_back();  // the model's root, the identity
  _Source.nodes.push_back({});
  std::vector<char> visited(nodes.size(), 0);
  // Depth first, parents before children, as the model wants; the glTF node tree must be a tree.
  struct Pending
  {
    // The two members count in different lists: `node` is the glTF node's number, `parent` the
    // place of its parent in the scene model.
    std::size_t node;
    std::uint32_t parent;
  };
  std::vector<Pending> stack;
  // Pushed in reverse because the stack gives back the last one first: roots 4 and 7 are pushed as
  // 7, 4 and visited as 4, 7. The children below are pushed the same way.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    stack.push_back({*it, 0});
  while (!stack.empty())
  {
    const Pending p = stack.back();
    stack.pop_back();
    // The first visit finds 0 and leaves 1; a second one fails. This also ends the walk on a
    // cycle, which would otherwise go on for ever.
    if (visited[p.node]++)
      Fail("node " + std::to_string(p.node) + " has two parents or is its own ancestor");
    const Json& json = nodes[p.node];
    const std::string what = "node " + std::to_string(p.node);
    // Nodes are addressed by number throughout, since adding to _Scene.nodes may move them and
    // leave a reference dangling.
    const std::uint32_t self = static_cast<std::uint32_t>(_Scene.nodes.size());
    _Scene.nodes[p.parent].children.push_back(self);
    SceneNode node;
    node.name = Text(json, "name", "");
    NodeMatrix(json, node.transform, what, _Path);
    _Scene.nodes.push_back(node);
    _Source.nodes.push_back({static_cast<std::int64_t>(p.node), GltfNodeOrigin::kSelf});
    if (json.contains("mesh"))
    {
      // All scene meshes made from this glTF mesh. The list is complete because Read handles the
      // primitives before the nodes, and it is empty when none of the mesh's primitives could be
      // mapped.
      const std::vector<std::uint32_t>& meshes =
        _MeshPrimitives[Number(json, "mesh", List(Doc(), "meshes").size(), -1, what)];
      const Json instancing = json.value("extensions", Json::object()).value("EXT_mesh_gpu_instancing", Json());
      if (json.contains("skin"))
      {
        // A skinned mesh is drawn by its joints, not by its node: placed at the root, as stored.
        SceneNode bind;
        bind.name = node.name;
        bind.meshes = meshes;
        _Scene.nodes[0].children.push_back(static_cast<std::uint32_t>(_Scene.nodes.size()));
        _Scene.nodes.push_back(bind);
        _Source.nodes.push_back({static_cast<std::int64_t>(p.node), GltfNodeOrigin::kBindPose});
      }
      else if (instancing.is_object())
      {
        // Each instance a child of the node: its transformation comes before the node's.
        const Json& attributes = instancing.value("attributes", Json::object());
        std::size_t count = 0;
        std::map<std::string, Accessor> trs;
        for (const char* key : {"TRANSLATION", "ROTATION", "SCALE"})
          if (attributes.contains(key))
          {
            trs[key] = ReadAccessor(Number(attributes, key, List(Doc(), "accessors").size(), -1, what), false);
            // Holds the count of the last attribute read; the loop below compares all of them with
            // it, so any that differ are caught.
            count = trs[key].count;
          }
        for (const auto& [key, a] : trs)
          if (a.count != count)
            Fail(what + ": its instances' " + key + " has " + std::to_string(a.count) + " elements for " +
                 std::to_string(count) + " instances");
        for (std::size_t i = 0; i < count; ++i)
        {
          // Puts the instance's values into a small object shaped like a glTF node, so that
          // NodeMatrix does the composing and also checks the number of components. Attributes
          // that are absent take NodeMatrix's defaults.
          Json local = Json::object();
          for (const auto& [key, a] : trs)
          {
            Json values = Json::array();
            for (int c = 0; c < a.components; ++c)
              values.push_back(a.Value(i, c));
            local[key == "TRANSLATION" ? "translation" : key == "ROTATION" ? "rotation" : "scale"] = values;
          }
          SceneNode instance;
          instance.name = node.name;
          NodeMatrix(local, instance.transform, what + " instance " + std::to_string(i), _Path);
          instance.meshes = meshes;
          _Scene.nodes[self].children.push_back(static_cast<std::uint32_t>(_Scene.nodes.size()));
          _Scene.nodes.push_back(instance);
          _Source.nodes.push_back({static_cast<std::int64_t>(p.node), static_cast<std::int64_t>(i)});
        }
      }
      else
        _Scene.nodes[self].meshes = meshes;
    }
    // Children hang on the node itself and not on its instances, so they are placed once, however
    // many instances the mesh has.
    const Json& children = List(json, "children");
    for (auto it = children.rbegin(); it != children.rend(); ++it)
    {
      if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::size_t>() >= nodes.size())
        Fail(what + " names a child that does not exist");
      stack.push_back({it->get<std::size_t>(), self});
    }
  }
}

// The views of an accessor that the written file keeps as they are.
void Reader::KeepAccessor(const Json& index)
{
  // Marks the views that one accessor reads, the sparse ones included. Indices that are missing or
  // out of range are passed over in silence, so callers can hand in an optional property without
  // testing for it.
  const Json& accessors = List(Doc(), "accessors");
  if (!index.is_number_integer() || index.get<std::int64_t>() < 0 || index.get<std::size_t>() >= accessors.size())
    return;
  const Json& a = accessors[index.get<std::size_t>()];
  const auto keep = [&](const Json& view) {
    if (view.is_number_integer() && view.get<std::int64_t>() >= 0 && view.get<std::size_t>() < _ViewOfOther.size())
      _ViewOfOther[view.get<std::size_t>()] = 1;
  };
  keep(a.value("bufferView", Json()));
  const Json sparse = a.value("sparse", Json::object());
  if (sparse.is_object())
  {
    keep(sparse.value("indices", Json::object()).value("bufferView", Json()));
    keep(sparse.value("values", Json::object()).value("bufferView", Json()));
  }
}

void Reader::KeepPrimitiveViews(const Json& primitive)
{
  // Called for primitives that stay as they are in the document: their accessors must still find
  // their bytes when the file is written.
  for (const char* key : {"attributes"})
    if (primitive.contains(key) && primitive[key].is_object())
      for (auto it = primitive[key].begin(); it != primitive[key].end(); ++it)
        KeepAccessor(it.value());
  KeepAccessor(primitive.value("indices", Json()));
  for (const Json& target : List(primitive, "targets"))
    if (target.is_object())
      for (auto it = target.begin(); it != target.end(); ++it)
        KeepAccessor(it.value());
}

// The views the writer may copy are sent with the scene: those the skins, animations, instancing,
// images and unmapped primitives read. The views that only the primitives made into meshes read
// are not: those primitives are written anew from their meshes, which hold every value as stored.
// A file with extensions this reader does not know keeps every view, which they may read.
void Reader::KeepViews()
{
  std::set<std::string> names;
  for (const Json& name : List(Doc(), "extensionsUsed"))
    if (name.is_string())
      names.insert(name.get<std::string>());
  // Both conditions are needed: an extension can be known to the reader and still name data the
  // writer cannot follow, as KHR_animation_pointer does.
  bool allKnown = true;
  for (const std::string& name : names)
  {
    const gltf_components::Extension* known = gltf_components::KnownExtension(name);
    allKnown = allKnown && known != nullptr && known->referencesKnown;
  }
  for (const Json& skin : List(Doc(), "skins"))
    KeepAccessor(skin.value("inverseBindMatrices", Json()));
  for (const Json& animation : List(Doc(), "animations"))
    for (const Json& sampler : List(animation, "samplers"))
      KeepAccessor(sampler.value("input", Json())), KeepAccessor(sampler.value("output", Json()));
  for (const Json& node : List(Doc(), "nodes"))
  {
    // Each step falls back to an empty object, so a node without instancing ends in a loop that
    // does nothing.
    const Json attributes = node.value("extensions", Json::object())
                              .value("EXT_mesh_gpu_instancing", Json::object())
                              .value("attributes", Json::object());
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
      KeepAccessor(it.value());
  }
  for (const Json& image : List(Doc(), "images"))
    if (image.is_object() && image.contains("bufferView") && image["bufferView"].is_number_integer() &&
        image["bufferView"].get<std::size_t>() < _ViewOfOther.size())
      _ViewOfOther[image["bufferView"].get<std::size_t>()] = 1;
  for (std::size_t v = 0; v < _Source.views.size(); ++v)
  {
    if (!allKnown)
    {
      // Every view that holds data, read now while the buffers are at hand.
      const Json& view = Doc()["bufferViews"][v];
      // Views whose buffer holds no data are left alone, since View would fail on them. A
      // compressed view is kept regardless, because its bytes come from the buffer its extension
      // names.
      const std::size_t buffer = Number(view, "buffer", _Buffers.size(), -1, "buffer view " + std::to_string(v));
      const Json extensions = view.value("extensions", Json::object());
      if (extensions.contains("EXT_meshopt_compression") || extensions.contains("KHR_meshopt_compression") ||
          !Buffer(buffer).Empty())
        _ViewOfOther[v] = 1;
    }
    if (!_ViewOfOther[v])
      continue;
    const Span span = View(v);
    // A decompressed view is moved to the source instead of copied; plain views are copied out of
    // buffers that end with the reader. Moving takes the data from _Decoded, so this belongs after
    // all other reading.
    if (!_Decoded[v].empty())
      _Source.views[v] = std::move(_Decoded[v]);
    else
      _Source.views[v].assign(span.data, span.data + span.size);
  }
  // A mesh with a view that is not kept cannot be written from stored bytes, so it is marked as
  // changed and written from its own arrays and streams. A mesh stays unmarked here when all the
  // views it read are kept, for instance because an animation shares them.
  for (std::size_t m = 0; m < _Scene.meshes.size(); ++m)
    for (const std::size_t v : _PrimitiveViews[m])
      if (!_ViewOfOther[v])
        _Scene.meshes[m].changed = true;
}

// The order matters. The tables are sized before anything is read, since spans point into them.
// The primitives come before the nodes, which need the mesh numbers, and before the materials,
// which need to know whether a default is wanted. KeepViews comes last of the reading steps, as it
// hands the decoded views over.
void Reader::Read()
{
  ParseContainer();
  CheckRequired();
  _Buffers.resize(List(Doc(), "buffers").size());
  _BufferSpan.resize(_Buffers.size());
  _BufferState.assign(_Buffers.size(), 0);
  _Source.views.resize(List(Doc(), "bufferViews").size());
  _Decoded.resize(_Source.views.size());
  _ViewSpan.resize(_Source.views.size());
  _ViewRead.assign(_Source.views.size(), 0);
  _ViewOfOther.assign(_Source.views.size(), 0);
  const Json& meshes = List(Doc(), "meshes");
  _MeshPrimitives.resize(meshes.size());
  for (std::size_t m = 0; m < meshes.size(); ++m)
  {
    const Json& primitives = List(meshes[m], "primitives");
    for (std::size_t p = 0; p < primitives.size(); ++p)
      ReadPrimitive(m, p, primitives[p]);
  }
  // Reached when the primitives were all of kinds without triangles, or when there were none.
  if (_Scene.meshes.empty())
    Fail("the file holds no triangles");
  ReadNodes();
  ReadImages();
  ReadMaterials();
  KeepViews();
  if (_Repaired > 0)
    _Source.warnings.push_back(std::to_string(_Repaired) +
                               " primitives had normals of zero length or not finite: computed smooth normals "
                               "replace them");
  if (_NotMapped > 0)
  {
    std::string kinds;
    for (const std::string& kind : _ModesNotMapped)
      kinds += (kinds.empty() ? "" : ", ") + kind;
    _Source.warnings.push_back(std::to_string(_NotMapped) + " primitives of " + kinds +
                               " are kept as they are and not mapped");
  }
}
}  // namespace

std::vector<float> RepairedNormals(const SceneMesh& mesh)
{
  // Both stay empty until the first bad normal, so a mesh with sound normals costs no copy and no
  // computation, and the empty result tells the caller that nothing changed.
  std::vector<float> normals, smooth;
  const std::size_t n = mesh.normals.size() / 3;
  for (std::size_t v = 0; v < n; ++v)
  {
    const float* given = &mesh.normals[3 * v];
    // One test finds all bad cases: a component that is infinite or not a number makes the length
    // so too. The squares are taken in double because a component such as 1e30 would overflow a
    // float when squared and make a usable normal look infinite.
    const double length = std::sqrt(double(given[0]) * given[0] + double(given[1]) * given[1] +
                                    double(given[2]) * given[2]);
    if (std::isfinite(length) && length > 0.0)
      continue;
    if (normals.empty())
    {
      normals = mesh.normals;
      // Computed for the whole mesh at once and used for the bad vertices alone; the sound normals
      // keep the values they were given.
      smooth = ComputeSmoothNormals(mesh.positions.data(), mesh.VertexCount(), mesh.triangles.data(),
                                    mesh.TriangleCount());
    }
    float* normal = &normals[3 * v];
    std::memcpy(normal, &smooth[3 * v], 12);
    // A vertex of no triangle with area has no smooth normal either: any unit one will do.
    if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f)
      normal[2] = 1.0f;
  }
  return normals;
}

bool IsGltfPath(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "/data.glb/model" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return false;
  std::string extension = path.substr(dot + 1);
  // The lambda takes an unsigned char because tolower is not defined for negative values, which a
  // plain char may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == "gltf" || extension == "glb";
}

GltfReadFile GltfFilesBeside(const std::string& inputPath)
{
  const std::size_t slash = inputPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : inputPath.substr(0, slash + 1);
  // The folder is captured by value, so the returned reader can outlive `inputPath`. It ends in
  // its slash, or is empty for an input in the working directory, so the name can simply be
  // appended.
  return [folder](const std::string& uri, std::vector<unsigned char>& bytes, std::string& why) {
    std::ifstream in(folder + uri, std::ios::binary);
    if (!in)
    {
      why = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
    {
      why = "cannot read";
      return false;
    }
    return true;
  };
}

// Sets up an empty scene and source, lets a Reader fill both, and attaches the source to the scene
// as the last step. If the reading throws, the caller receives nothing half-filled.
Scene ReadGltf(const std::string& path, const GltfReadFile& readFile)
{
  Scene scene;
  auto source = std::make_shared<GltfSource>();
  char* real = ::realpath(path.c_str(), nullptr);
  if (real != nullptr)
  {
    scene.sourceFiles.push_back(real);
    std::free(real);
  }
  try
  {
    // The reader is a temporary and ends with this statement, and the loaded file, buffers and
    // spans end with it. Whatever the scene needs later must have been copied or moved out by
    // then.
    Reader(path, readFile, *source, scene).Read();
  }
  catch (const Json::exception& e)
  {
    // A property of another type than glTF gives it, where the reader reads it.
    throw SceneError(SceneError::File, path, std::string("malformed glTF: ") + e.what());
  }
  const std::size_t slash = path.find_last_of('/');
  // A bare file name gives ".", "/a.gltf" gives "/", and "/models/a.gltf" gives "/models", without
  // a closing slash.
  scene.sourceFolder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  scene.gltf = std::move(source);
  return scene;
}
}  // namespace xelrma
