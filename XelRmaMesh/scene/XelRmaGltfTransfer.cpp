// A glTF scene through the import's pipe: the model's arrays, the streams, the materials and
// textures, and the source (the document as text, the views' and images' bytes, the origins).
// The receiving side trusts nothing: every count is capped before anything is allocated.

#include "XelRmaGltf.h"

#include <cstring>

namespace xelrma
{
namespace
{
// Flattens a Scene and its glTF source into bytes for a write callback, and rebuilds both from a
// read callback. Integers and array elements travel as raw memory in host byte order, and strings
// and vectors follow a 64-bit count. Nothing in the stream names a field, so the send and receive
// functions must visit the same fields in the same order and widths. The receiver first fills the
// scene, then checks the origins against the parsed document, attaches the source and last expects
// the end marker.
constexpr std::uint32_t kBegin = 0x47544631;  // "GTF1"
// The begin marker with its bytes reversed, so a begin marker read in the opposite byte order
// equals this value and is refused.
constexpr std::uint32_t kEnd = 0x31465447;
// Counts elements, not bytes: four floats per vertex is the widest case, a colour set, while
// positions take three and coordinates two.
constexpr std::uint64_t kMaxArray = 4 * kSceneMaxVertices;
constexpr std::uint64_t kMaxCount = 1u << 24;

class Out
{
public:
  explicit Out(const std::function<void(const void*, std::size_t)>& write) : _Write(write) {}
  void U32(std::uint32_t v) { _Write(&v, 4); }
  void U64(std::uint64_t v) { _Write(&v, 8); }
  void I64(std::int64_t v) { _Write(&v, 8); }
  // Empty text still calls the callback with length 0, whereas In skips that read, so the write
  // callback must accept empty writes.
  void Text(const std::string& text)
  {
    U64(text.size());
    _Write(text.data(), text.size());
  }
  // T is copied as memory, so it must be trivially copyable. The prefix is the element count:
  // three positions send 9, then 36 bytes.
  template <typename T>
  void Vector(const std::vector<T>& values)
  {
    U64(values.size());
    _Write(values.data(), values.size() * sizeof(T));
  }

private:
  // Borrowed from the caller, so the function must outlive this object.
  const std::function<void(const void*, std::size_t)>& _Write;
};

class In
{
public:
  explicit In(const std::function<bool(void*, std::size_t)>& read) : _Read(read) {}
  bool U32(std::uint32_t& v) { return _Read(&v, 4); }
  bool U64(std::uint64_t& v) { return _Read(&v, 8); }
  bool I64(std::int64_t& v) { return _Read(&v, 8); }
  // Callers must stop on false, because v may already hold the excessive value.
  bool Count(std::uint64_t& v, std::uint64_t cap) { return U64(v) && v <= cap; }
  // The cap is in bytes, 1 MiB unless the caller passes another.
  bool Text(std::string& text, std::uint64_t cap = 1 << 20)
  {
    std::uint64_t size = 0;
    if (!Count(size, cap))
      return false;
    text.resize(size);
    return size == 0 || _Read(text.data(), size);
  }
  template <typename T>
  bool Vector(std::vector<T>& values, std::uint64_t cap)
  {
    std::uint64_t size = 0;
    if (!Count(size, cap))
      return false;
    values.resize(size);
    return size == 0 || _Read(values.data(), size * sizeof(T));
  }

private:
  const std::function<bool(void*, std::size_t)>& _Read;
};
}  // namespace

// The scene must have come from glTF, since scene.gltf is dereferenced without a test. Write
// errors are not reported back here; the callback has to handle them.
void SendGltfScene(const Scene& scene, const std::function<void(const void*, std::size_t)>& write)
{
  Out out(write);
  out.U32(kBegin);
  out.U64(scene.meshes.size());
  for (const SceneMesh& mesh : scene.meshes)
  {
    out.Text(mesh.name);
    out.U32(mesh.material);
    out.Vector(mesh.positions);
    out.Vector(mesh.normals);
    out.U64(mesh.uvChannels.size());
    for (const auto& channel : mesh.uvChannels)
      out.Vector(channel);
    out.U64(mesh.colorSets.size());
    for (const auto& set : mesh.colorSets)
      out.Vector(set);
    out.Vector(mesh.triangles);
    // Streams follow the positions because the receiver checks their sizes against the mesh's
    // vertex count.
    out.U64(mesh.streams.size());
    for (const SceneVertexStream& stream : mesh.streams)
    {
      out.Text(stream.name);
      out.U32(stream.stride);
      out.Vector(stream.bytes);
    }
    out.U32(mesh.origin);
    // Widened to 32 bits so that the stream does not depend on how bool is stored.
    out.U32(mesh.changed ? 1 : 0);
  }
  out.U64(scene.nodes.size());
  for (const SceneNode& node : scene.nodes)
  {
    out.Text(node.name);
    // Fixed size, so no count precedes it; both sides rely on the same sizeof.
    write(node.transform, sizeof node.transform);
    out.Vector(node.meshes);
    out.Vector(node.children);
  }
  out.U64(scene.materials.size());
  for (const SceneMaterial& material : scene.materials)
  {
    out.U64(material.properties.size());
    for (const SceneMaterialProperty& p : material.properties)
    {
      out.Text(p.key);
      out.U32(p.semantic);
      out.U32(p.index);
      out.U32(p.type);
      out.Vector(p.data);
    }
  }
  out.U64(scene.textures.size());
  for (const SceneTexture& texture : scene.textures)
  {
    out.Text(texture.fileName);
    out.Text(texture.formatHint);
    out.U32(texture.width);
    out.U32(texture.height);
    out.Vector(texture.data);
  }
  // The receiver accepts at most 64 of these lines and fails the whole transfer on more.
  out.U64(scene.notKept.size());
  for (const std::string& text : scene.notKept)
    out.Text(text);
  out.U64(scene.sourceFiles.size());
  for (const std::string& file : scene.sourceFiles)
    out.Text(file);
  out.U64(scene.importWarnings.size());
  for (const std::string& line : scene.importWarnings)
    out.Text(line);
  const GltfSource& source = *scene.gltf;
  out.Text(source.document.dump());
  out.U64(source.views.size());
  for (const auto& view : source.views)
    out.Vector(view);
  out.U64(source.images.size());
  for (const auto& image : source.images)
    out.Vector(image);
  // One origin per scene node, in node order; the receiver refuses any other number.
  out.U64(source.nodes.size());
  for (const GltfNodeOrigin& node : source.nodes)
  {
    out.I64(node.node);
    out.I64(node.instance);
  }
  // A mesh's origin is a position in this list, so the order must be kept.
  out.U64(source.primitives.size());
  for (const GltfSource::Primitive& p : source.primitives)
  {
    out.U32(p.mesh);
    out.U32(p.primitive);
  }
  out.U64(source.warnings.size());
  for (const std::string& text : source.warnings)
    out.Text(text);
  out.U32(kEnd);
}

// The scene is filled while data arrives, so after false it may be partly filled and should be
// discarded.
bool ReceiveGltfScene(const std::function<bool(void*, std::size_t)>& read, Scene& scene)
{
  In in(read);
  std::uint32_t magic = 0;
  std::uint64_t count = 0;
  if (!in.U32(magic) || magic != kBegin || !in.Count(count, kMaxCount))
    return false;
  scene.meshes.resize(count);
  for (SceneMesh& mesh : scene.meshes)
  {
    std::uint64_t n = 0;
    std::uint32_t changed = 0;
    // The || chain reads from left to right and stops at the first failure; its order is the
    // stream's order.
    if (!in.Text(mesh.name) || !in.U32(mesh.material) || !in.Vector(mesh.positions, kMaxArray) ||
        !in.Vector(mesh.normals, kMaxArray) || !in.Count(n, 1024))
      return false;
    mesh.uvChannels.resize(n);
    for (auto& channel : mesh.uvChannels)
      if (!in.Vector(channel, kMaxArray))
        return false;
    if (!in.Count(n, 1024))
      return false;
    mesh.colorSets.resize(n);
    for (auto& set : mesh.colorSets)
      if (!in.Vector(set, kMaxArray))
        return false;
    if (!in.Vector(mesh.triangles, kMaxArray) || !in.Count(n, 1 << 16))
      return false;
    mesh.streams.resize(n);
    // Stride must be 1 to 64 and the bytes must cover every vertex exactly: stride 12 with 100
    // vertices needs 1200. Zero needs its own test, since zero bytes would otherwise match it.
    for (SceneVertexStream& stream : mesh.streams)
      if (!in.Text(stream.name) || !in.U32(stream.stride) || stream.stride == 0 || stream.stride > 64 ||
          !in.Vector(stream.bytes, 64 * kSceneMaxVertices) ||
          stream.bytes.size() != static_cast<std::size_t>(stream.stride) * mesh.VertexCount())
        return false;
    if (!in.U32(mesh.origin) || !in.U32(changed))
      return false;
    mesh.changed = changed != 0;
  }
  if (!in.Count(count, kMaxCount))
    return false;
  scene.nodes.resize(count);
  for (SceneNode& node : scene.nodes)
    if (!in.Text(node.name) || !read(node.transform, sizeof node.transform) || !in.Vector(node.meshes, kMaxCount) ||
        !in.Vector(node.children, kMaxCount))
      return false;
  if (!in.Count(count, kMaxCount))
    return false;
  scene.materials.resize(count);
  for (SceneMaterial& material : scene.materials)
  {
    // Reusing count is fine: the materials are already resized and the loop runs over the vector.
    if (!in.Count(count, 1 << 16))
      return false;
    material.properties.resize(count);
    for (SceneMaterialProperty& p : material.properties)
      if (!in.Text(p.key) || !in.U32(p.semantic) || !in.U32(p.index) || !in.U32(p.type) || !in.Vector(p.data, 1 << 20))
        return false;
  }
  if (!in.Count(count, 1 << 16))
    return false;
  scene.textures.resize(count);
  // Width and height are not compared with the data size, because height 0 marks an encoded
  // picture whose data is the file itself.
  for (SceneTexture& texture : scene.textures)
    if (!in.Text(texture.fileName) || !in.Text(texture.formatHint) || !in.U32(texture.width) ||
        !in.U32(texture.height) || !in.Vector(texture.data, 1ull << 31))
      return false;
  if (!in.Count(count, 64))
    return false;
  scene.notKept.resize(count);
  for (std::string& text : scene.notKept)
    if (!in.Text(text))
      return false;
  if (!in.Count(count, kMaxCount))
    return false;
  scene.sourceFiles.resize(count);
  for (std::string& file : scene.sourceFiles)
    if (!in.Text(file, 1 << 16))
      return false;
  if (!in.Count(count, 1 << 16))
    return false;
  scene.importWarnings.resize(count);
  for (std::string& line : scene.importWarnings)
    if (!in.Text(line, 1 << 16))
      return false;
  auto source = std::make_shared<GltfSource>();
  std::string text;
  if (!in.Text(text, 1ull << 32))
    return false;
  // The child wrote this text from a document it parsed and capped; it is read back the same way.
  source->document = GltfJson::parse(text, nullptr, false);
  // With exceptions off, bad text parses to a discarded value. Valid JSON that is no object, such
  // as an array, is refused too, as the lookups below need keys.
  if (source->document.is_discarded() || !source->document.is_object())
    return false;
  if (!in.Count(count, kMaxCount))
    return false;
  source->views.resize(count);
  for (auto& view : source->views)
    if (!in.Vector(view, 1ull << 40))
      return false;
  if (!in.Count(count, kMaxCount))
    return false;
  source->images.resize(count);
  for (auto& image : source->images)
    if (!in.Vector(image, 1ull << 32))
      return false;
  // The writer pairs scene nodes and origins by index, so the counts must agree.
  if (!in.Count(count, kMaxCount) || count != scene.nodes.size())
    return false;
  source->nodes.resize(count);
  for (GltfNodeOrigin& node : source->nodes)
    if (!in.I64(node.node) || !in.I64(node.instance))
      return false;
  if (!in.Count(count, kMaxCount))
    return false;
  source->primitives.resize(count);
  for (GltfSource::Primitive& p : source->primitives)
    if (!in.U32(p.mesh) || !in.U32(p.primitive))
      return false;
  if (!in.Count(count, 64))
    return false;
  source->warnings.resize(count);
  for (std::string& line : source->warnings)
    if (!in.Text(line))
      return false;
  // The origins name what the document holds: the writer indexes by them.
  const GltfJson& doc = source->document;
  // A missing or non-array member counts as 0, so any reference into it fails below. Testing
  // contains first matters, as indexing a const document by an absent key is undefined.
  const std::size_t meshes = doc.contains("meshes") && doc["meshes"].is_array() ? doc["meshes"].size() : 0;
  const std::size_t nodes = doc.contains("nodes") && doc["nodes"].is_array() ? doc["nodes"].size() : 0;
  const std::size_t views = doc.contains("bufferViews") && doc["bufferViews"].is_array() ? doc["bufferViews"].size()
                                                                                         : 0;
  const std::size_t images = doc.contains("images") && doc["images"].is_array() ? doc["images"].size() : 0;
  for (const SceneMesh& mesh : scene.meshes)
    if (mesh.origin != kNoOrigin && mesh.origin >= source->primitives.size())
      return false;
  // The mesh number is tested before it is used as an index. If mesh 0 of two has three
  // primitives, (0, 2) passes while (0, 3) and (2, 0) fail.
  for (const GltfSource::Primitive& p : source->primitives)
    if (p.mesh >= meshes || !doc["meshes"][p.mesh].contains("primitives") ||
        !doc["meshes"][p.mesh]["primitives"].is_array() || p.primitive >= doc["meshes"][p.mesh]["primitives"].size())
      return false;
  // -1 stands for no glTF node. The cast keeps the comparison signed; as unsigned, -1 would become
  // huge and be refused.
  for (const GltfNodeOrigin& node : source->nodes)
    if (node.node < -1 || node.node >= static_cast<std::int64_t>(nodes))
      return false;
  // The writer matches bytes to document entries by number, so both lists must have the document's
  // lengths.
  if (source->views.size() != views || source->images.size() != images)
    return false;
  scene.gltf = std::move(source);
  // A wrong end marker means the two sides fell out of step, and gives false even though the
  // source is already attached.
  return in.U32(magic) && magic == kEnd;
}
}  // namespace xelrma
