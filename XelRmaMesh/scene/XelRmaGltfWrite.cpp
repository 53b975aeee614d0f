// The glTF writer. A scene read from glTF is written from a copy of its document: the changed
// meshes' primitives get new accessors (appended, so that no existing accessor, view or image is
// renumbered), placements that now hold copies get new meshes and nodes, and what nothing
// references any more is emptied. A scene of another format becomes a plain document of the model.
// Either way the views are laid out into one buffer, embedded in a GLB or written beside a .gltf.

#include "XelRmaGltf.h"
#include "XelRmaGltfComponents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "XelRmaInputFiles.h"
#include "XelRmaMesh.h"
#include "XelRmaPng.h"
#include "XelRmaTangents.h"

namespace xelrma
{
namespace
{
using gltf_components::Component;
using gltf_components::ComponentCount;
using gltf_components::ComponentSize;

using Json = GltfJson;

constexpr int kFloat = 5126;

const char* TypeName(int components)
{
  static const char* names[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
  return names[components];
}

// Bytes the writer writes without owning them (the scene's arrays, the source's views) or owns.
struct Bytes
{
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

template <typename T>
Bytes BytesOf(const std::vector<T>& values)
{
  return {reinterpret_cast<const unsigned char*>(values.data()), values.size() * sizeof(T)};
}

// The storage of an attribute: its component type, normalized flag and component count.
struct Format
{
  int componentType = kFloat;
  bool normalized = false;
  int components = 0;
  std::size_t Size() const { return static_cast<std::size_t>(ComponentSize(componentType)) * components; }
};

std::string Sniff(const std::vector<unsigned char>& bytes)
{
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
    return "image/png";
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
    return "image/jpeg";
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(&bytes[8], "WEBP", 4) == 0)
    return "image/webp";
  if (bytes.size() >= 12 && bytes[0] == 0xab && bytes[1] == 'K' && bytes[2] == 'T' && bytes[3] == 'X')
    return "image/ktx2";
  return "";
}

// Whether the folder a file would be written to exists (the writer makes no folders).
bool FolderExists(const std::string& file)
{
  const std::size_t slash = file.find_last_of('/');
  struct stat info;
  return slash == std::string::npos || (::stat(file.substr(0, slash).c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

std::string ExtensionFor(const std::string& mime)
{
  return mime == "image/jpeg" ? ".jpg" : mime == "image/webp" ? ".webp" : mime == "image/ktx2" ? ".ktx2" : ".png";
}

// Each key of every "extensions" object in `json`, at any depth.
void ExtensionsIn(const Json& json, std::set<std::string>& names)
{
  if (json.is_object())
  {
    for (auto it = json.begin(); it != json.end(); ++it)
    {
      if (it.key() == "extensions" && it.value().is_object())
        for (auto e = it.value().begin(); e != it.value().end(); ++e)
          names.insert(e.key());
      ExtensionsIn(it.value(), names);
    }
  }
  else if (json.is_array())
    for (const Json& item : json)
      ExtensionsIn(item, names);
}

void EraseExtension(Json& object, const char* name)
{
  if (!object.is_object() || !object.contains("extensions") || !object["extensions"].is_object())
    return;
  object["extensions"].erase(name);
  if (object["extensions"].empty())
    object.erase("extensions");
}

// Whether the writer knows every accessor, view and image the extension names: what they name can
// be emptied when nothing else needs it.
bool Known(const std::string& name)
{
  const gltf_components::Extension* known = gltf_components::KnownExtension(name);
  return known != nullptr && known->referencesKnown;
}

// Every textureInfo object of a material (the core ones and those of its extensions): objects with
// an "index" under a key ending in "Texture".
void TextureInfos(Json& json, std::vector<Json*>& out)
{
  if (json.is_object())
    for (auto it = json.begin(); it != json.end(); ++it)
    {
      const std::string& key = it.key();
      if (it.value().is_object() && key.size() >= 7 && key.compare(key.size() - 7, 7, "Texture") == 0 &&
          it.value().contains("index"))
        out.push_back(&it.value());
      else
        TextureInfos(it.value(), out);
    }
}

int TexCoordRead(const Json& info)
{
  int texCoord = info.value("texCoord", 0);
  const Json transform = info.value("extensions", Json::object()).value("KHR_texture_transform", Json());
  if (transform.is_object() && transform.contains("texCoord") && transform["texCoord"].is_number_integer())
    texCoord = transform["texCoord"].get<int>();
  return texCoord;
}

class Writer
{
public:
  Writer(const Scene& scene, const std::string& path, bool binary, std::uint32_t uvChannel,
         const GltfWriteOptions& options, StagedFiles& files)
    : _Scene(scene), _Path(path), _Binary(binary), _Channel(uvChannel), _Options(options), _Files(files)
  {}

  SceneExportReport Write();

private:
  [[noreturn]] void Fail(const std::string& message) const { throw SceneError(SceneError::File, _Path, message); }

  std::size_t NewView(Bytes bytes, std::size_t stride, int target);
  Bytes Own(std::vector<unsigned char> bytes);
  std::size_t NewAccessor(Bytes packed, std::size_t count, const Format& format, bool vertex, bool bounds);
  std::size_t NewSparseAccessor(const std::vector<unsigned char>& packed, std::size_t count, const Format& format,
                                bool bounds);
  Json Primitive(const Json& original, const SceneMesh& mesh, std::set<std::string>& materialsNotReading);
  void FromSource();
  void FromModel();
  std::uint32_t MeshFor(std::size_t gltfMesh, const std::vector<std::uint32_t>& placed);
  void Finish();
  std::size_t AddImage(const std::vector<unsigned char>& bytes, const std::string& name);

  const Scene& _Scene;
  std::string _Path;
  bool _Binary;
  std::uint32_t _Channel;
  GltfWriteOptions _Options;
  StagedFiles& _Files;
  const GltfSource* _Source = nullptr;
  Json _Doc;
  // The bytes of each view: the source's and the scene's (borrowed) or new ones (owned).
  std::vector<Bytes> _Views;
  std::vector<std::unique_ptr<std::vector<unsigned char>>> _Owned;
  std::vector<std::unique_ptr<std::vector<float>>> _OwnedFloats;
  std::vector<std::unique_ptr<SceneMesh>> _OwnedMeshes;  // meshes split by tangent
  // The bytes of each image stored by uri (or to be), by image number; null for images in a view.
  std::map<std::size_t, const std::vector<unsigned char>*> _ImageBytes;
  SceneExportReport _Report;
  // Counts for the warning lines.
  bool _ChangedAny = false;
  std::uint64_t _TangentsMissing = 0, _MorphTangents = 0, _TangentCopies = 0;
  std::uint64_t _TangentsDropped = 0, _MorphTexcoords = 0, _Skinned = 0, _InstancedExpanded = 0, _Repaired = 0;
  std::set<std::string> _MaterialsWithTransform;
  std::set<std::string> _MaterialsNotReading;
  std::set<std::size_t> _ChangedMaterials;
  // glTF mesh per list of scene meshes placed, for the copies made in this write.
  std::map<std::vector<std::uint32_t>, std::uint32_t> _MeshOfList;
  std::vector<std::vector<std::uint32_t>> _Originals;  // scene meshes of each glTF mesh's primitives
  std::vector<char> _MeshWritten;
};

Bytes Writer::Own(std::vector<unsigned char> bytes)
{
  _Owned.push_back(std::make_unique<std::vector<unsigned char>>(std::move(bytes)));
  return BytesOf(*_Owned.back());
}

std::size_t Writer::NewView(Bytes bytes, std::size_t stride, int target)
{
  Json view = {{"buffer", 0}, {"byteLength", bytes.size}};
  if (stride != 0)
    view["byteStride"] = stride;
  if (target != 0)
    view["target"] = target;
  if (!_Doc.contains("bufferViews"))
    _Doc["bufferViews"] = Json::array();
  _Doc["bufferViews"].push_back(view);
  _Views.push_back(bytes);
  return _Views.size() - 1;
}

// Sets the accessor's min and max per component over `elements` packed elements of `format`, in the
// stored type before normalization; with `zeros`, an element of zeros counts among them (a sparse
// accessor's elements not stored).
void SetBounds(Json& accessor, const unsigned char* data, std::size_t elements, const Format& format, bool zeros)
{
  const std::size_t size = format.Size();
  Json min = Json::array(), max = Json::array();
  for (int c = 0; c < format.components; ++c)
  {
    double lo = zeros ? 0.0 : INFINITY, hi = zeros ? 0.0 : -INFINITY;
    for (std::size_t k = 0; k < elements; ++k)
    {
      const double v = Component(data + k * size + c * ComponentSize(format.componentType), format.componentType,
                                 false);
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    if (format.componentType == kFloat)
      min.push_back(static_cast<float>(lo)), max.push_back(static_cast<float>(hi));
    else
      min.push_back(static_cast<std::int64_t>(lo)), max.push_back(static_cast<std::int64_t>(hi));
  }
  accessor["min"] = min, accessor["max"] = max;
}

// Appends an accessor of `count` packed elements of `format` (and its view); vertex data is laid
// out with the 4-byte element alignment glTF asks for, padding each element where needed.
std::size_t Writer::NewAccessor(Bytes packed, std::size_t count, const Format& format, bool vertex, bool bounds)
{
  const std::size_t size = format.Size();
  const std::size_t stride = vertex ? (size + 3) & ~std::size_t(3) : size;
  Json accessor = {{"componentType", format.componentType}, {"count", count}, {"type", TypeName(format.components)}};
  if (format.normalized)
    accessor["normalized"] = true;
  if (count > 0)
  {
    Bytes bytes = packed;
    if (stride != size)
    {
      std::vector<unsigned char> padded(count * stride, 0);
      for (std::size_t k = 0; k < count; ++k)
        std::memcpy(&padded[k * stride], packed.data + k * size, size);
      bytes = Own(std::move(padded));
    }
    accessor["bufferView"] = NewView(bytes, vertex && stride != size ? stride : 0, vertex ? 34962 : 34963);
  }
  if (bounds && count > 0)
    SetBounds(accessor, packed.data, count, format, false);
  if (!_Doc.contains("accessors"))
    _Doc["accessors"] = Json::array();
  _Doc["accessors"].push_back(accessor);
  return _Doc["accessors"].size() - 1;
}

// Appends an accessor of zeros but for the elements of `packed` that hold a nonzero byte, stored
// sparse (as morph targets' deltas, which touch few vertices, are): their numbers and values.
std::size_t Writer::NewSparseAccessor(const std::vector<unsigned char>& packed, std::size_t count, const Format& format,
                                      bool bounds)
{
  const std::size_t size = format.Size();
  std::vector<std::uint32_t> which;
  std::vector<unsigned char> values;
  for (std::size_t k = 0; k < count; ++k)
    if (std::any_of(packed.begin() + static_cast<std::ptrdiff_t>(k * size),
                    packed.begin() + static_cast<std::ptrdiff_t>((k + 1) * size),
                    [](unsigned char b) { return b != 0; }))
    {
      which.push_back(static_cast<std::uint32_t>(k));
      values.insert(values.end(), packed.begin() + static_cast<std::ptrdiff_t>(k * size),
                    packed.begin() + static_cast<std::ptrdiff_t>((k + 1) * size));
    }
  Json accessor = {{"componentType", format.componentType}, {"count", count}, {"type", TypeName(format.components)}};
  if (format.normalized)
    accessor["normalized"] = true;
  // The bounds of every element, the zeros included.
  if (bounds && count > 0)
    SetBounds(accessor, values.data(), values.size() / size, format, true);
  if (!which.empty())
  {
    const Bytes numbers = BytesOf(which);
    const std::size_t indices = NewView(Own(std::vector<unsigned char>(numbers.data, numbers.data + numbers.size)), 0,
                                        0);
    const std::size_t data = NewView(Own(std::move(values)), 0, 0);
    accessor["sparse"] = {{"count", which.size()},
                          {"indices", {{"bufferView", indices}, {"componentType", 5125}}},
                          {"values", {{"bufferView", data}}}};
  }
  if (!_Doc.contains("accessors"))
    _Doc["accessors"] = Json::array();
  _Doc["accessors"].push_back(accessor);
  return _Doc["accessors"].size() - 1;
}

const SceneVertexStream* FindStream(const SceneMesh& mesh, const std::string& name)
{
  for (const SceneVertexStream& stream : mesh.streams)
    if (stream.name == name)
      return &stream;
  return nullptr;
}

// Whether `stream`, decoded as `format` to `components` floats per vertex (missing ones `fill`),
// gives `values` bit for bit: then the stored form is written rather than floats.
bool StreamHolds(const SceneVertexStream* stream, const Format& format, const std::vector<float>& values,
                 int components, float fill, bool flipSecond)
{
  if (stream == nullptr || format.components == 0 || stream->stride != format.Size())
    return false;
  const std::size_t n = stream->bytes.size() / stream->stride;
  if (values.size() != n * static_cast<std::size_t>(components))
    return false;
  for (std::size_t v = 0; v < n; ++v)
    for (int c = 0; c < components; ++c)
    {
      const float decoded = c < format.components
                              ? static_cast<float>(Component(
                                  &stream->bytes[v * stream->stride + c * ComponentSize(format.componentType)],
                                  format.componentType, format.normalized))
                              : fill;
      const float value = flipSecond && c == 1 ? 1.0f - decoded : decoded;
      if (std::memcmp(&value, &values[v * components + c], 4) != 0)
        return false;
    }
  return true;
}

// The tangent-space textures of a material: the channel its tangents serve (its normal map's,
// else its clear coat's normal map's, else its anisotropy texture's; -1 without any of them), and
// whether it needs tangents that viewers cannot compute (one of the latter two without a normal
// map, from which viewers compute them).
struct TangentSpace
{
  int channel = -1;
  bool needsOwn = false;
};

TangentSpace TangentSpaceOf(const Json& material)
{
  TangentSpace space;
  if (!material.is_object())
    return space;
  const Json extensions = material.value("extensions", Json::object());
  const auto info = [&](const char* extension, const char* key) {
    const Json holder = extension == nullptr ? material : extensions.value(extension, Json::object());
    const Json found = holder.is_object() ? holder.value(key, Json()) : Json();
    return found.is_object() && found.contains("index") ? found : Json();
  };
  const Json normal = info(nullptr, "normalTexture");
  const Json coat = info("KHR_materials_clearcoat", "clearcoatNormalTexture");
  const Json anisotropy = info("KHR_materials_anisotropy", "anisotropyTexture");
  for (const Json* texture : {&normal, &coat, &anisotropy})
    if (space.channel < 0 && texture->is_object())
      space.channel = TexCoordRead(*texture);
  space.needsOwn = normal.is_null() && (coat.is_object() || anisotropy.is_object());
  return space;
}

Json Writer::Primitive(const Json& original, const SceneMesh& input, std::set<std::string>& materialsNotReading)
{
  (void)materialsNotReading;
  // The accessor of that number in the document as it stands (new ones are appended meanwhile).
  const auto accessorAt = [&](const Json& index) -> const Json* {
    if (!index.is_number_integer() || !_Doc.contains("accessors") ||
        index.get<std::size_t>() >= _Doc["accessors"].size())
      return nullptr;
    return &_Doc["accessors"][index.get<std::size_t>()];
  };
  const auto formatOf = [&](const Json& attributes, const std::string& name) {
    Format f;
    if (!attributes.is_object() || !attributes.contains(name))
      return f;
    const Json* found = accessorAt(attributes[name]);
    if (found == nullptr)
      return f;
    const Json& a = *found;
    f.componentType = a.value("componentType", kFloat);
    f.normalized = a.value("normalized", false);
    f.components = ComponentCount(a.value("type", ""));
    return f;
  };
  const Json originalAttributes = original.value("attributes", Json::object());
  Json prim = original;
  prim.erase("indices");
  prim.erase("mode");
  EraseExtension(prim, "KHR_draco_mesh_compression");
  Json attributes = Json::object();

  // The tangents serve the coordinates the material's tangent-space textures read (or the written
  // channel): where those are new, the file's tangents no longer fit them. They are computed anew
  // (after --tangents) for the normals that are written, and the vertices split where corners got
  // different tangents; tangents that still fit stay as they are.
  TangentSpace space;
  if (original.contains("material") && original["material"].is_number_integer() && _Doc.contains("materials") &&
      original["material"].get<std::size_t>() < _Doc["materials"].size())
    space = TangentSpaceOf(_Doc["materials"][original["material"].get<std::size_t>()]);
  const std::size_t tangentChannel = space.channel >= 0 ? static_cast<std::size_t>(space.channel) : _Channel;
  const bool hadTangents = FindStream(input, "TANGENT") != nullptr;
  const bool haveChannel = tangentChannel < input.uvChannels.size();
  const std::string tangentCoords = "TEXCOORD_" + std::to_string(tangentChannel);
  const bool stale = hadTangents && haveChannel &&
                     !StreamHolds(FindStream(input, tangentCoords), formatOf(originalAttributes, tangentCoords),
                                  input.uvChannels[tangentChannel], 2, 0.0f, true);
  const bool computable = input.changed && haveChannel && !input.normals.empty();
  enum class Tangents
  {
    Keep,
    Compute,
    Drop
  } tangentAction = Tangents::Keep;
  if (computable && (_Options.tangents == GltfTangents::Auto ? stale || (space.needsOwn && !hadTangents)
                     : _Options.tangents == GltfTangents::On ? stale || !hadTangents
                                                             : false))
    tangentAction = Tangents::Compute;
  else if (stale)
    tangentAction = Tangents::Drop;
  if (_Options.tangents == GltfTangents::Off && input.changed && space.needsOwn &&
      (!hadTangents || tangentAction == Tangents::Drop))
    ++_TangentsMissing;

  std::vector<float> repaired = input.normals.empty() ? std::vector<float>() : RepairedNormals(input);
  const SceneMesh* chosen = &input;
  const std::vector<float>* tangents = nullptr;
  if (tangentAction == Tangents::Compute)
  {
    const std::vector<float>& normals = repaired.empty() ? input.normals : repaired;
    const std::size_t count = input.VertexCount(), triangles = input.TriangleCount();
    TangentVertices split = SplitVerticesByTangent(normals.data(), count, input.triangles.data(), triangles,
                                                   ComputeCornerTangents(input.positions.data(), normals.data(),
                                                                         input.uvChannels[tangentChannel].data(), count,
                                                                         input.triangles.data(), triangles));
    if (split.source.size() != count)
    {
      // The accessors borrow the split mesh's arrays: it is kept until the file is written.
      _OwnedMeshes.push_back(std::make_unique<SceneMesh>(FollowVertices(input, split.source)));
      _OwnedMeshes.back()->triangles = std::move(split.triangles);
      if (!repaired.empty())
      {
        std::vector<float> followed(3 * split.source.size());
        for (std::size_t v = 0; v < split.source.size(); ++v)
          std::memcpy(&followed[3 * v], &repaired[3 * static_cast<std::size_t>(split.source[v])], 12);
        repaired = std::move(followed);
      }
      _TangentCopies += split.source.size() - count;
      chosen = _OwnedMeshes.back().get();
    }
    _OwnedFloats.push_back(std::make_unique<std::vector<float>>(std::move(split.tangents)));
    tangents = _OwnedFloats.back().get();
  }
  const SceneMesh& mesh = *chosen;
  const std::size_t n = mesh.VertexCount();

  // Writes the stored form when it still holds the values, else the floats.
  // Texture coordinates are flipped back to glTF's v from the model's t.
  const auto attribute = [&](const std::string& name, const std::vector<float>& values, int components, float fill,
                             bool bounds) {
    const Format stored = formatOf(originalAttributes, name);
    const SceneVertexStream* stream = FindStream(mesh, name);
    const bool texcoord = name.compare(0, 9, "TEXCOORD_") == 0;
    if (StreamHolds(stream, stored, values, components, fill, texcoord))
    {
      attributes[name] = NewAccessor(BytesOf(stream->bytes), n, stored, true, bounds);
      return false;
    }
    Format f;
    f.components = components;
    Bytes bytes = BytesOf(values);
    if (texcoord)
    {
      std::vector<float> file = values;
      for (std::size_t v = 0; v < n; ++v)
        file[2 * v + 1] = 1.0f - file[2 * v + 1];
      bytes = Own(std::vector<unsigned char>(BytesOf(file).data, BytesOf(file).data + BytesOf(file).size));
    }
    attributes[name] = NewAccessor(bytes, n, f, true, bounds);
    return true;
  };
  attribute("POSITION", mesh.positions, 3, 0.0f, true);
  if (!mesh.normals.empty())
  {
    // The accessor borrows the array it writes: repaired normals are kept until the file is written.
    if (!repaired.empty())
    {
      ++_Repaired;
      _OwnedFloats.push_back(std::make_unique<std::vector<float>>(std::move(repaired)));
      attribute("NORMAL", *_OwnedFloats.back(), 3, 0.0f, false);
    }
    else
      attribute("NORMAL", mesh.normals, 3, 0.0f, false);
  }
  std::vector<char> replaced(mesh.uvChannels.size(), 0);
  bool channelWritten = false;  // the written channel holds new coordinates (rather than the file's)
  for (std::size_t k = 0; k < mesh.uvChannels.size(); ++k)
  {
    const bool anew = attribute("TEXCOORD_" + std::to_string(k), mesh.uvChannels[k], 2, 0.0f, false);
    replaced[k] = anew && FindStream(mesh, "TEXCOORD_" + std::to_string(k)) != nullptr;
    channelWritten = channelWritten || (anew && k == _Channel);
  }
  _ChangedAny = _ChangedAny || channelWritten;
  for (std::size_t k = 0; k < mesh.colorSets.size(); ++k)
    attribute("COLOR_" + std::to_string(k), mesh.colorSets[k], 4, 1.0f, false);
  if (tangents != nullptr)
  {
    Format f;
    f.components = 4;
    attributes["TANGENT"] = NewAccessor(BytesOf(*tangents), n, f, true, false);
  }
  for (const SceneVertexStream& stream : mesh.streams)
  {
    const std::string& name = stream.name;
    if (name.find('/') != std::string::npos || name == "POSITION" || name == "NORMAL" ||
        name.compare(0, 9, "TEXCOORD_") == 0 || name.compare(0, 6, "COLOR_") == 0 ||
        (name == "TANGENT" && tangentAction != Tangents::Keep))
      continue;
    const Format f = formatOf(originalAttributes, name);
    if (f.components == 0 || f.Size() != stream.stride || stream.bytes.size() != n * stream.stride)
      continue;
    attributes[name] = NewAccessor(BytesOf(stream.bytes), n, f, true, false);
  }
  _TangentsDropped += tangentAction == Tangents::Drop ? 1 : 0;
  prim["attributes"] = attributes;
  // Morph targets: every delta through the split, but those of replaced coordinates (and of
  // dropped tangents), which no longer fit.
  if (original.contains("targets") && original["targets"].is_array())
  {
    Json targets = Json::array();
    bool dropped = false, morphTangents = false;
    for (std::size_t t = 0; t < original["targets"].size(); ++t)
    {
      const Json& source = original["targets"][t];
      Json target = Json::object();
      for (auto it = source.begin(); it != source.end(); ++it)
      {
        const std::string& name = it.key();
        const SceneVertexStream* stream = FindStream(mesh, "targets/" + std::to_string(t) + "/" + name);
        const Format f = formatOf(source, name);
        if (stream == nullptr || f.components == 0 || f.Size() != stream->stride ||
            stream->bytes.size() != n * stream->stride)
          continue;
        if (name.compare(0, 9, "TEXCOORD_") == 0)
        {
          const std::size_t k = std::strtoul(name.c_str() + 9, nullptr, 10);
          if (k < replaced.size() && (replaced[k] || FindStream(mesh, name) == nullptr))
          {
            dropped = true;
            continue;
          }
        }
        if (name == "TANGENT" && tangentAction != Tangents::Keep)
        {
          morphTangents = morphTangents || tangentAction == Tangents::Compute;
          continue;
        }
        const Json* stored = accessorAt(source[name]);
        if (stored != nullptr && stored->contains("sparse") && !stored->contains("bufferView"))
          target[name] = NewSparseAccessor(stream->bytes, n, f, name == "POSITION");
        else
          target[name] = NewAccessor(BytesOf(stream->bytes), n, f, true, name == "POSITION");
      }
      if (target.empty())
      {
        // A target holds at least one attribute: zero position deltas, which need no bytes.
        Json zero = {{"componentType", kFloat}, {"count", n}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {0, 0, 0}}};
        _Doc["accessors"].push_back(zero);
        target["POSITION"] = _Doc["accessors"].size() - 1;
      }
      targets.push_back(target);
    }
    _MorphTexcoords += dropped ? 1 : 0;
    _MorphTangents += morphTangents ? 1 : 0;
    prim["targets"] = targets;
  }
  // Indices in the type the primitive had where the vertices still fit it, wider otherwise.
  int indexType = 5123;
  if (original.contains("indices") && accessorAt(original["indices"]) != nullptr)
    indexType = accessorAt(original["indices"])->value("componentType", 5123);
  if (indexType == 5121 && n > 255)
    indexType = 5123;
  if (indexType == 5123 && n > 65535)
    indexType = 5125;
  if (indexType != 5121 && indexType != 5123)
    indexType = 5125;
  Format index;
  index.componentType = indexType;
  index.components = 1;
  Bytes indices = BytesOf(mesh.triangles);
  if (indexType != 5125)
  {
    std::vector<unsigned char> bytes(mesh.triangles.size() * index.Size());
    for (std::size_t k = 0; k < mesh.triangles.size(); ++k)
    {
      const std::uint32_t v = mesh.triangles[k];
      if (indexType == 5121)
        bytes[k] = static_cast<unsigned char>(v);
      else
      {
        const std::uint16_t s = static_cast<std::uint16_t>(v);
        std::memcpy(&bytes[2 * k], &s, 2);
      }
    }
    indices = Own(std::move(bytes));
  }
  prim["indices"] = NewAccessor(indices, mesh.triangles.size(), index, false, false);
  if (prim.contains("material") && channelWritten)
    _ChangedMaterials.insert(prim["material"].get<std::size_t>());
  return prim;
}

// The glTF mesh for a placement of `placed` (scene meshes, one per mappable primitive of
// `gltfMesh`): the mesh itself, rewritten where its primitives changed, when they are its own;
// else a new mesh, a copy of it with these primitives.
std::uint32_t Writer::MeshFor(std::size_t gltfMesh, const std::vector<std::uint32_t>& placed)
{
  const Json& sourceMesh = _Source->document["meshes"][gltfMesh];
  const auto build = [&](Json& out) {
    std::size_t next = 0;
    Json primitives = Json::array();
    for (std::size_t p = 0; p < sourceMesh["primitives"].size(); ++p)
    {
      const Json& original = sourceMesh["primitives"][p];
      // The scene mesh of this primitive, if it has one (points and lines have none).
      const bool mapped = next < _Originals[gltfMesh].size() &&
                          _Source->primitives[_Originals[gltfMesh][next]].primitive == p;
      if (!mapped)
      {
        primitives.push_back(original);
        continue;
      }
      const SceneMesh& mesh = _Scene.meshes[placed[next++]];
      primitives.push_back(mesh.changed ? Primitive(original, mesh, _MaterialsNotReading) : original);
    }
    out["primitives"] = primitives;
  };
  if (placed == _Originals[gltfMesh])
  {
    if (!_MeshWritten[gltfMesh])
    {
      _MeshWritten[gltfMesh] = 1;
      build(_Doc["meshes"][gltfMesh]);
    }
    return static_cast<std::uint32_t>(gltfMesh);
  }
  const auto found = _MeshOfList.find(placed);
  if (found != _MeshOfList.end())
    return found->second;
  Json copy = sourceMesh;
  build(copy);
  _Doc["meshes"].push_back(copy);
  const std::uint32_t index = static_cast<std::uint32_t>(_Doc["meshes"].size() - 1);
  _MeshOfList[placed] = index;
  return index;
}

void Writer::FromSource()
{
  _Source = _Scene.gltf.get();
  _Doc = _Source->document;
  for (const auto& view : _Source->views)
    _Views.push_back(BytesOf(view));
  for (std::size_t k = 0; k < _Source->images.size(); ++k)
    if (!_Source->images[k].empty())
      _ImageBytes[k] = &_Source->images[k];
  const std::size_t meshes = _Doc.contains("meshes") ? _Doc["meshes"].size() : 0;
  _Originals.resize(meshes);
  _MeshWritten.assign(meshes, 0);
  for (std::size_t k = 0; k < _Source->primitives.size() && k < _Scene.meshes.size(); ++k)
    _Originals[_Source->primitives[k].mesh].push_back(static_cast<std::uint32_t>(k));
  const auto originOk = [&](const std::vector<std::uint32_t>& placed, std::size_t gltfMesh) {
    if (placed.size() != _Originals[gltfMesh].size())
      return false;
    for (std::size_t k = 0; k < placed.size(); ++k)
    {
      const std::uint32_t origin = _Scene.meshes[placed[k]].origin;
      if (origin == kNoOrigin || origin != _Scene.meshes[_Originals[gltfMesh][k]].origin)
        return false;
    }
    return true;
  };
  // Each glTF node's placements in the model: itself (or its bind pose), or its instances.
  std::map<std::int64_t, std::vector<std::uint32_t>> instances;
  for (std::uint32_t k = 0; k < _Scene.nodes.size() && k < _Source->nodes.size(); ++k)
  {
    const GltfNodeOrigin& origin = _Source->nodes[k];
    if (origin.node < 0 || !_Doc["nodes"][origin.node].contains("mesh"))
      continue;
    Json& node = _Doc["nodes"][origin.node];
    const std::size_t gltfMesh = node["mesh"].get<std::size_t>();
    if (origin.instance >= 0)
    {
      instances[origin.node].push_back(k);
      continue;
    }
    if (origin.instance == GltfNodeOrigin::kSelf &&
        (node.contains("skin") || node.value("extensions", Json::object()).contains("EXT_mesh_gpu_instancing")))
      continue;  // its bind-pose node or its instances place the mesh
    const std::vector<std::uint32_t>& placed = _Scene.nodes[k].meshes;
    if (!originOk(placed, gltfMesh))
      Fail("the scene's meshes no longer match the glTF meshes they came from");
    node["mesh"] = MeshFor(gltfMesh, placed);
    if (origin.instance == GltfNodeOrigin::kBindPose)
      for (const std::uint32_t m : placed)
        _Skinned += _Scene.meshes[m].changed ? 1 : 0;
  }
  for (const auto& [gltfNode, list] : instances)
  {
    Json& node = _Doc["nodes"][gltfNode];
    const std::size_t gltfMesh = node["mesh"].get<std::size_t>();
    bool shared = true;
    for (const std::uint32_t k : list)
    {
      if (!originOk(_Scene.nodes[k].meshes, gltfMesh))
        Fail("the scene's meshes no longer match the glTF meshes they came from");
      shared = shared && _Scene.nodes[k].meshes == _Scene.nodes[list[0]].meshes;
    }
    if (shared)
    {
      // One mesh for every instance: the instancing stays.
      node["mesh"] = MeshFor(gltfMesh, _Scene.nodes[list[0]].meshes);
      continue;
    }
    // Instances with their own coordinates: one child node and mesh each, placed as the instance was.
    node.erase("mesh");
    EraseExtension(node, "EXT_mesh_gpu_instancing");
    Json children = node.value("children", Json::array());
    const Json name = node.value("name", Json());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      const std::uint32_t k = list[i];
      Json child = Json::object();
      if (name.is_string())
        child["name"] = name.get<std::string>() + " instance " + std::to_string(i);
      Json matrix = Json::array();
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
          matrix.push_back(_Scene.nodes[k].transform[4 * r + c]);
      const bool identity = matrix == Json::array({1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                                                   0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
      if (!identity)
        child["matrix"] = matrix;
      child["mesh"] = MeshFor(gltfMesh, _Scene.nodes[k].meshes);
      // Appending moves the node array: the instanced node is found again by its number after.
      _Doc["nodes"].push_back(child);
      children.push_back(_Doc["nodes"].size() - 1);
    }
    _Doc["nodes"][gltfNode]["children"] = children;
    ++_InstancedExpanded;
  }
  // Meshes no placement reaches but changed all the same (through the library's callers).
  for (std::size_t m = 0; m < _Originals.size(); ++m)
    if (!_MeshWritten[m] && !_Originals[m].empty())
    {
      bool changed = false;
      for (const std::uint32_t k : _Originals[m])
        changed = changed || _Scene.meshes[k].changed;
      if (changed)
        MeshFor(m, _Originals[m]);
    }
  for (const std::string& line : _Source->warnings)
    _Report.warnings.push_back(line);
}

// The name of a material property (Assimp's string layout), or "".
std::string PropertyText(const SceneMaterial& material, const char* key, unsigned semantic)
{
  for (const SceneMaterialProperty& p : material.properties)
    if (p.key == key && p.semantic == semantic && p.index == 0 && p.data.size() >= 5)
    {
      std::uint32_t length = 0;
      std::memcpy(&length, p.data.data(), 4);
      if (length <= p.data.size() - 5)
        return std::string(p.data.data() + 4, length);
    }
  return "";
}

std::size_t Writer::AddImage(const std::vector<unsigned char>& bytes, const std::string& name)
{
  _Owned.push_back(std::make_unique<std::vector<unsigned char>>(bytes));
  Json image = {{"mimeType", Sniff(bytes)}};
  if (!name.empty())
    image["name"] = name;
  if (!_Doc.contains("images"))
    _Doc["images"] = Json::array();
  _Doc["images"].push_back(image);
  _ImageBytes[_Doc["images"].size() - 1] = _Owned.back().get();
  return _Doc["images"].size() - 1;
}

// A plain document of the model: its nodes as they are (a root that is only the identity left
// out), one glTF mesh per list of meshes a node places, a material per material with its base
// colour and texture, every mesh a primitive.
void Writer::FromModel()
{
  _Doc = {{"asset", {{"version", "2.0"}, {"generator", "xelmap"}}}};
  Json materials = Json::array();
  std::map<std::string, std::size_t> textureOf;  // file or "*N" -> texture number
  std::uint64_t unreadable = 0, missing = 0, refused = 0;
  for (const SceneMaterial& material : _Scene.materials)
  {
    Json json = Json::object();
    const std::string name = MaterialName(material);
    if (!name.empty())
      json["name"] = name;
    Json pbr = {{"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
    for (const SceneMaterialProperty& p : material.properties)
      if (p.key == "$clr.diffuse" && p.semantic == 0 && p.type == 1 && p.data.size() >= 12)
      {
        float color[4] = {1, 1, 1, 1};
        std::memcpy(color, p.data.data(), std::min<std::size_t>(16, p.data.size()));
        Json factor = Json::array();
        for (const float c : color)
          factor.push_back(std::isfinite(c) ? std::min(1.0f, std::max(0.0f, c)) : 1.0f);
        if (factor != Json::array({1.0f, 1.0f, 1.0f, 1.0f}))
          pbr["baseColorFactor"] = factor;
      }
    const std::string file = TextureFilePath(PropertyText(material, "$tex.file", 1));  // ".\\a.png" as "a.png"
    if (!file.empty())
    {
      auto found = textureOf.find(file);
      if (found == textureOf.end())
      {
        std::vector<unsigned char> bytes, converted;
        std::string mime;
        bool read = false;
        if (file[0] == '*')
        {
          const std::size_t k = std::strtoul(file.c_str() + 1, nullptr, 10);
          if (k < _Scene.textures.size())
          {
            const SceneTexture& t = _Scene.textures[k];
            if (t.height == 0)
              bytes = t.data, read = true;
            else if (t.data.size() >= 4ull * t.width * t.height)
            {
              Image image;
              image.width = static_cast<int>(t.width), image.height = static_cast<int>(t.height);
              image.rgb.resize(3ull * t.width * t.height);
              for (std::size_t p = 0; p < std::size_t(t.width) * t.height; ++p)
                for (int c = 0; c < 3; ++c)
                  image.rgb[3 * p + c] = t.data[4 * p + (2 - c)];  // b, g, r, a texels
              converted = EncodePng(image), mime = "image/png";
            }
          }
        }
        else
        {
          // Only a file the import let be read (the refused ones it named already).
          const TextureFile found = ReadTextureFile(_Scene, file, bytes);
          read = found == TextureFile::Read;
          refused += found == TextureFile::Refused ? 1 : 0;
        }
        // PNG and JPEG as they are; any other picture from the texels the import's child decoded.
        if (read && !GltfPictureType(bytes).empty())
          converted = bytes, mime = GltfPictureType(bytes);
        else if (read)
          for (const SceneImage& decoded : _Scene.images)
            if (decoded.reference == file && decoded.width > 0 && decoded.height > 0)
            {
              Image picture;
              picture.width = static_cast<int>(decoded.width), picture.height = static_cast<int>(decoded.height);
              picture.rgb = decoded.rgb;
              converted = EncodePng(picture), mime = "image/png";
            }
        if (converted.empty())
        {
          unreadable += read || file[0] == '*' ? 1 : 0;
          missing += !read && file[0] != '*' ? 1 : 0;
          textureOf[file] = SIZE_MAX;
        }
        else
        {
          const std::size_t slash = file.find_last_of('/');
          std::string stem = file[0] == '*' ? "" : file.substr(slash == std::string::npos ? 0 : slash + 1);
          const std::size_t dot = stem.find_last_of('.');
          if (dot != std::string::npos)
            stem = stem.substr(0, dot);
          const std::size_t image = AddImage(converted, stem);
          // A file's own relative name stays its name beside a .gltf (when it is a plain one).
          if (file[0] != '*' && mime == "image/png" && Sniff(bytes) == "image/png")
            _Doc["images"][image]["uri"] = file;
          if (!_Doc.contains("textures"))
            _Doc["textures"] = Json::array();
          _Doc["textures"].push_back({{"source", image}});
          textureOf[file] = _Doc["textures"].size() - 1;
        }
        found = textureOf.find(file);
      }
      if (found->second != SIZE_MAX)
        pbr["baseColorTexture"] = {{"index", found->second}};
    }
    json["pbrMetallicRoughness"] = pbr;
    materials.push_back(json);
  }
  if (unreadable > 0)
    _Report.warnings.push_back(std::to_string(unreadable) +
                               " textures the materials name are no pictures this writer decodes: left out");
  // The refused ones were named by the import.
  if (missing - std::min(missing, refused) > 0)
    _Report.warnings.push_back(std::to_string(missing - std::min(missing, refused)) +
                               " texture files the materials name cannot be read beside the input: left out");
  _Doc["nodes"] = Json::array();
  _Doc["meshes"] = Json::array();
  std::map<std::vector<std::uint32_t>, std::size_t> meshOf;
  std::vector<std::int64_t> gltfNode(_Scene.nodes.size(), -1);
  // The root is written only when it is more than the identity holding the tree.
  const SceneNode& root = _Scene.nodes[0];
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const bool skipRoot = root.meshes.empty() && std::memcmp(root.transform, identity, sizeof identity) == 0;
  for (std::size_t k = skipRoot ? 1 : 0; k < _Scene.nodes.size(); ++k)
  {
    gltfNode[k] = static_cast<std::int64_t>(_Doc["nodes"].size());
    _Doc["nodes"].push_back(Json::object());
  }
  for (std::size_t k = 0; k < _Scene.nodes.size(); ++k)
  {
    if (gltfNode[k] < 0)
      continue;
    const SceneNode& node = _Scene.nodes[k];
    Json json = Json::object();
    if (!node.name.empty())
      json["name"] = node.name;
    if (std::memcmp(node.transform, identity, sizeof identity) != 0)
    {
      Json matrix = Json::array();
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
          matrix.push_back(node.transform[4 * r + c]);
      json["matrix"] = matrix;
    }
    if (!node.children.empty())
    {
      Json children = Json::array();
      for (const std::uint32_t child : node.children)
        children.push_back(gltfNode[child]);
      json["children"] = children;
    }
    if (!node.meshes.empty())
    {
      auto found = meshOf.find(node.meshes);
      if (found == meshOf.end())
      {
        Json mesh = Json::object();
        const std::string& name = _Scene.meshes[node.meshes[0]].name;
        if (!name.empty())
          mesh["name"] = name;
        Json primitives = Json::array();
        for (const std::uint32_t m : node.meshes)
        {
          Json original = Json::object();
          if (_Scene.meshes[m].material < materials.size())
            original["material"] = _Scene.meshes[m].material;
          // The materials are in place before the primitive reads its normal texture.
          _Doc["materials"] = materials;
          primitives.push_back(Primitive(original, _Scene.meshes[m], _MaterialsNotReading));
        }
        mesh["primitives"] = primitives;
        _Doc["meshes"].push_back(mesh);
        found = meshOf.emplace(node.meshes, _Doc["meshes"].size() - 1).first;
      }
      json["mesh"] = found->second;
    }
    _Doc["nodes"][gltfNode[k]] = json;
  }
  Json roots = Json::array();
  if (skipRoot)
    for (const std::uint32_t child : root.children)
      roots.push_back(gltfNode[child]);
  else
    roots.push_back(0);
  _Doc["scenes"] = Json::array({Json{{"nodes", roots}}});
  _Doc["scene"] = 0;
  // Only the materials some primitive uses.
  if (!materials.empty())
    _Doc["materials"] = materials;
  else
    _Doc.erase("materials");
}

void Writer::Finish()
{
  const bool fromSource = _Source != nullptr;
  std::set<std::string> present;
  ExtensionsIn(_Doc, present);
  for (const Json& name : _Doc.value("extensionsUsed", Json::array()))
    if (name.is_string())
      present.insert(name.get<std::string>());
  bool allKnown = true;
  for (const std::string& name : present)
    allKnown = allKnown && Known(name);

  // What the written channel means to the materials of changed primitives.
  if (fromSource)
  {
    std::set<std::string> transformed;
    bool anyReads = false;
    for (const std::size_t m : _ChangedMaterials)
    {
      if (!_Doc.contains("materials") || m >= _Doc["materials"].size())
        continue;
      Json& material = _Doc["materials"][m];
      const std::string name = material.value("name", "material " + std::to_string(m));
      std::vector<Json*> infos;
      TextureInfos(material, infos);
      bool reads = false;
      for (Json* info : infos)
      {
        if (TexCoordRead(*info) != static_cast<int>(_Channel))
          continue;
        reads = true;
        if (info->value("extensions", Json::object()).contains("KHR_texture_transform"))
        {
          transformed.insert(name);
          if (!_Options.keepTextureTransforms)
            EraseExtension(*info, "KHR_texture_transform");
        }
      }
      anyReads = anyReads || reads;
    }
    if (!transformed.empty())
    {
      std::string names;
      for (const std::string& name : transformed)
        names += (names.empty() ? "'" : ", '") + name + "'";
      _Report.warnings.push_back((_Options.keepTextureTransforms
                                    ? "texture transforms kept on textures that read the new coordinates (TEXCOORD_"
                                    : "texture transforms removed from textures that read the new coordinates "
                                      "(TEXCOORD_") +
                                 std::to_string(_Channel) + ") in materials " + names +
                                 (_Options.keepTextureTransforms ? " (--texture-transform drop removes them)" : ""));
    }
    if (!anyReads && _ChangedAny)
      _Report.warnings.push_back("no material of the mapped meshes reads TEXCOORD_" + std::to_string(_Channel) +
                                 ": viewers show no texture by it, and glTF optimisers strip such coordinates");
  }

  // What is referenced: accessors by the meshes, skins, animations and instancing; views by the
  // referenced accessors and the images.
  // (The document's members move when a member is added: each is looked up where it is used.)
  if (!_Doc.contains("accessors"))
    _Doc["accessors"] = Json::array();
  std::vector<char> accessorUsed(_Doc["accessors"].size(), 0), viewUsed(_Views.size(), 0);
  const auto use = [&](const Json& index) {
    if (index.is_number_integer() && index.get<std::size_t>() < accessorUsed.size())
      accessorUsed[index.get<std::size_t>()] = 1;
  };
  for (const Json& mesh : _Doc.value("meshes", Json::array()))
    for (const Json& prim : mesh.value("primitives", Json::array()))
    {
      const Json attributes = prim.value("attributes", Json::object());
      for (auto it = attributes.begin(); it != attributes.end(); ++it)
        use(it.value());
      use(prim.value("indices", Json()));
      for (const Json& target : prim.value("targets", Json::array()))
        for (auto it = target.begin(); it != target.end(); ++it)
          use(it.value());
      const Json draco = prim.value("extensions", Json::object()).value("KHR_draco_mesh_compression", Json());
      if (draco.is_object() && draco.contains("bufferView") && draco["bufferView"].get<std::size_t>() < viewUsed.size())
        viewUsed[draco["bufferView"].get<std::size_t>()] = 1;
    }
  for (const Json& skin : _Doc.value("skins", Json::array()))
    use(skin.value("inverseBindMatrices", Json()));
  for (const Json& animation : _Doc.value("animations", Json::array()))
    for (const Json& sampler : animation.value("samplers", Json::array()))
      use(sampler.value("input", Json())), use(sampler.value("output", Json()));
  for (const Json& node : _Doc.value("nodes", Json::array()))
  {
    const Json instancing = node.value("extensions", Json::object()).value("EXT_mesh_gpu_instancing", Json());
    const Json attributes = instancing.is_object() ? instancing.value("attributes", Json::object()) : Json::object();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
      use(it.value());
  }
  std::uint64_t unreferenced = 0;
  Json& accessors = _Doc["accessors"];
  for (std::size_t k = 0; k < accessors.size(); ++k)
  {
    if (!accessorUsed[k] && allKnown)
    {
      // Nothing reads it: it stays (no renumbering) as an accessor of zeros, holding no bytes.
      accessors[k].erase("bufferView"), accessors[k].erase("byteOffset"), accessors[k].erase("sparse");
      accessors[k].erase("min"), accessors[k].erase("max");
      continue;
    }
    unreferenced += accessorUsed[k] ? 0 : 1;
    const auto view = [&](const Json& index) {
      if (index.is_number_integer() && index.get<std::size_t>() < viewUsed.size())
        viewUsed[index.get<std::size_t>()] = 1;
    };
    view(accessors[k].value("bufferView", Json()));
    if (accessors[k].contains("sparse"))
    {
      view(accessors[k]["sparse"].value("indices", Json::object()).value("bufferView", Json()));
      view(accessors[k]["sparse"].value("values", Json::object()).value("bufferView", Json()));
    }
  }

  // Images: embedded in a GLB, beside a .gltf.
  const std::string folder = _Path.find('/') == std::string::npos ? "" : _Path.substr(0, _Path.find_last_of('/') + 1);
  std::string stem = _Path.substr(folder.size());
  if (stem.find('.') != std::string::npos)
    stem = stem.substr(0, stem.find_last_of('.'));
  std::set<std::string> written;
  if (_Doc.contains("images"))
    for (std::size_t k = 0; k < _Doc["images"].size(); ++k)
    {
      Json& image = _Doc["images"][k];
      const auto bytes = _ImageBytes.find(k);
      if (_Binary)
      {
        if (bytes == _ImageBytes.end())
          continue;
        const std::string uri = image.value("uri", "");
        std::string mime = image.value("mimeType", "");
        if (mime.empty() && uri.compare(0, 5, "data:") == 0)
          mime = uri.substr(5, uri.find_first_of(";,") - 5);
        if (mime.empty())
          mime = Sniff(*bytes->second);
        image.erase("uri");
        image["mimeType"] = mime.empty() ? "image/png" : mime;
        image["bufferView"] = NewView(BytesOf(*bytes->second), 0, 0);
        viewUsed.push_back(1);
        continue;
      }
      const std::string uri = image.value("uri", "");
      if (uri.compare(0, 5, "data:") == 0)
        continue;
      Bytes data = bytes != _ImageBytes.end() ? BytesOf(*bytes->second) : Bytes();
      if (data.data == nullptr && image.contains("bufferView") &&
          image["bufferView"].get<std::size_t>() < _Views.size())
        data = _Views[image["bufferView"].get<std::size_t>()];
      if (data.data == nullptr)
        continue;
      const std::string mime = image.value(
        "mimeType", Sniff(std::vector<unsigned char>(data.data, data.data + std::min<std::size_t>(16, data.size))));
      // The file's own relative name where it is a plain one, else one made of the output's.
      std::string name = uri;
      const bool plain = !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
                         name.find(':') == std::string::npos && name.find('\\') == std::string::npos &&
                         name.find('%') == std::string::npos && FolderExists(folder + name);
      if (!plain || written.count(name))
        name = stem + "_image" + std::to_string(k) + ExtensionFor(mime);
      written.insert(name);
      // The very file the image was read from (a .gltf written beside its input) stays as it is.
      const std::string entry = RealEntryPath(folder + name);
      if (std::find(_Scene.sourceFiles.begin(), _Scene.sourceFiles.end(), entry) == _Scene.sourceFiles.end() ||
          bytes == _ImageBytes.end())
        StageBytes(_Files, folder + name, data.data, data.size);
      image.erase("bufferView");
      image["uri"] = name;
    }
  if (_Doc.contains("images"))
    for (const Json& image : _Doc["images"])
      if (image.contains("bufferView") && image["bufferView"].get<std::size_t>() < viewUsed.size())
        viewUsed[image["bufferView"].get<std::size_t>()] = 1;
  if (!allKnown)
    for (std::size_t k = 0; k < viewUsed.size(); ++k)
    {
      unreferenced += viewUsed[k] ? 0 : 1;
      viewUsed[k] = 1;
    }
  if (!allKnown && unreferenced > 0)
    _Report.warnings.push_back(std::to_string(unreferenced) +
                               " accessors and views nothing known reads are kept with their bytes: the file uses "
                               "extensions this writer does not know, which may read them");

  // One buffer holding every view in use, each at a multiple of 4; views nothing uses keep their
  // number with one byte. The buffer is laid out here and written piece by piece below.
  std::vector<std::pair<std::size_t, Bytes>> pieces;  // (offset, bytes)
  std::size_t bufferSize = 0;
  static const unsigned char zero = 0;
  for (std::size_t k = 0; k < _Views.size(); ++k)
  {
    Json& view = _Doc["bufferViews"][k];
    EraseExtension(view, "EXT_meshopt_compression");
    EraseExtension(view, "KHR_meshopt_compression");
    view["buffer"] = 0;
    if (!viewUsed[k] || _Views[k].size == 0)
    {
      view.erase("byteStride"), view.erase("target");
      view.erase("byteOffset");
      view["byteLength"] = 1;
      if (bufferSize == 0)
        pieces.push_back({0, Bytes{&zero, 1}}), bufferSize = 1;
      continue;
    }
    bufferSize = (bufferSize + 3) & ~std::size_t(3);
    view["byteOffset"] = bufferSize;
    view["byteLength"] = _Views[k].size;
    pieces.push_back({bufferSize, _Views[k]});
    bufferSize += _Views[k].size;
  }
  bufferSize = (bufferSize + 3) & ~std::size_t(3);
  if (_Views.empty())
  {
    _Doc.erase("bufferViews");
    _Doc.erase("buffers");
  }
  else
  {
    Json first = fromSource && _Doc.contains("buffers") && !_Doc["buffers"].empty() ? _Doc["buffers"][0]
                                                                                    : Json::object();
    first.erase("uri");
    EraseExtension(first, "EXT_meshopt_compression");
    EraseExtension(first, "KHR_meshopt_compression");
    first["byteLength"] = bufferSize;
    if (!_Binary)
      first["uri"] = stem + ".bin";
    _Doc["buffers"] = Json::array({first});
  }

  // Declared extensions: those in use, and KHR_mesh_quantization while a geometry attribute is of
  // an integer type.
  bool quantized = false;
  for (const Json& mesh : _Doc.value("meshes", Json::array()))
    for (const Json& prim : mesh.value("primitives", Json::array()))
    {
      std::vector<Json> sets = {prim.value("attributes", Json::object())};
      for (const Json& target : prim.value("targets", Json::array()))
        sets.push_back(target);
      for (const Json& set : sets)
        for (auto it = set.begin(); it != set.end(); ++it)
        {
          const std::string& name = it.key();
          if ((name == "POSITION" || name == "NORMAL" || name == "TANGENT" || name.compare(0, 9, "TEXCOORD_") == 0) &&
              it.value().is_number_integer() && it.value().get<std::size_t>() < _Doc["accessors"].size() &&
              _Doc["accessors"][it.value().get<std::size_t>()].value("componentType", kFloat) != kFloat)
            quantized = true;
        }
    }
  std::set<std::string> used;
  ExtensionsIn(_Doc, used);
  if (quantized)
    used.insert("KHR_mesh_quantization");
  Json declared = Json::array();
  for (const Json& name : _Doc.value("extensionsUsed", Json::array()))
    if (name.is_string() && (used.count(name.get<std::string>()) || !Known(name.get<std::string>())))
      declared.push_back(name);
  for (const std::string& name : used)
    if (std::find(declared.begin(), declared.end(), Json(name)) == declared.end())
      declared.push_back(name);
  Json required = Json::array();
  for (const Json& name : _Doc.value("extensionsRequired", Json::array()))
    if (std::find(declared.begin(), declared.end(), name) != declared.end())
      required.push_back(name);
  if (quantized && std::find(required.begin(), required.end(), Json("KHR_mesh_quantization")) == required.end())
    required.push_back("KHR_mesh_quantization");
  if (_Doc["accessors"].empty())
    _Doc.erase("accessors");
  if (declared.empty())
    _Doc.erase("extensionsUsed");
  else
    _Doc["extensionsUsed"] = declared;
  if (required.empty())
    _Doc.erase("extensionsRequired");
  else
    _Doc["extensionsRequired"] = required;

  // The warnings of this write.
  const auto say = [&](std::uint64_t count, const std::string& text) {
    if (count > 0)
      _Report.warnings.push_back(std::to_string(count) + text);
  };
  say(_Repaired, " primitives had normals of zero length or not finite: computed smooth normals replace them");
  say(_TangentsDropped, " primitives' tangents no longer fit the new coordinates their tangent-space textures read "
                        "and were removed (with their morph deltas)");
  say(_TangentsMissing, " primitives' materials need tangents that viewers cannot compute (a clear coat's normal "
                        "map or an anisotropy texture without a normal map) and have none: --tangents auto writes "
                        "them");
  say(_MorphTangents, " primitives' morph targets lost their TANGENT deltas, which do not fit the computed tangents");
  say(_MorphTexcoords, " primitives' morph targets lost their TEXCOORD_" + std::to_string(_Channel) +
                         " deltas, which no longer fit the new coordinates");
  say(_Skinned, " skinned meshes were mapped in their bind pose (as stored, their node's transformation "
                "ignored) and keep their skins");
  say(_InstancedExpanded, " GPU-instanced nodes became one node and mesh per instance (EXT_mesh_gpu_instancing "
                          "removed there), each instance mapped in place; --space local keeps the instancing");

  // The files, written piece by piece: the buffer is never put together in memory.
  const std::string text = _Doc.dump();
  const auto write = [&](const std::string& path, const std::function<bool(std::FILE*)>& body) {
    std::FILE* file = _Files.Create(path);
    const bool written = body(file);
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
      throw SceneError(SceneError::File, path,
                       std::string("cannot write: ") + (written ? std::strerror(errno) : std::strerror(error)));
  };
  // The buffer's pieces with the zeros between them and after the last, to `bufferSize`.
  const auto writeBuffer = [&](std::FILE* file) {
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    std::size_t at = 0;
    bool ok = true;
    for (const auto& [offset, bytes] : pieces)
    {
      ok = ok && std::fwrite(zeros, 1, offset - at, file) == offset - at;
      ok = ok && std::fwrite(bytes.data, 1, bytes.size, file) == bytes.size;
      at = offset + bytes.size;
    }
    return ok && std::fwrite(zeros, 1, bufferSize - at, file) == bufferSize - at;
  };
  if (_Binary)
  {
    std::string json = text;
    json.resize((json.size() + 3) & ~std::size_t(3), ' ');
    const std::uint64_t total = 12 + 8 + json.size() + (bufferSize == 0 ? 0 : 8 + bufferSize);
    if (total > 0xffffffffull)
      Fail("the scene is too large for a GLB file (4 GB): write .gltf");
    write(_Path, [&](std::FILE* file) {
      const std::uint32_t head[5] = {0x46546c67, 2, static_cast<std::uint32_t>(total),
                                     static_cast<std::uint32_t>(json.size()), 0x4e4f534a};
      bool ok = std::fwrite(head, 4, 5, file) == 5 && std::fwrite(json.data(), 1, json.size(), file) == json.size();
      if (bufferSize > 0)
      {
        const std::uint32_t chunk[2] = {static_cast<std::uint32_t>(bufferSize), 0x004e4942};
        ok = ok && std::fwrite(chunk, 4, 2, file) == 2 && writeBuffer(file);
      }
      return ok;
    });
  }
  else
  {
    StageBytes(_Files, _Path, text.data(), text.size());
    if (bufferSize > 0)
      write(folder + stem + ".bin", writeBuffer);
  }
}

SceneExportReport Writer::Write()
{
  if (_Scene.gltf != nullptr)
    FromSource();
  else
    FromModel();
  Finish();
  // Every mesh once, as stored, whatever number of nodes place it.
  std::vector<char> counted(_Scene.meshes.size(), 0);
  for (const SceneNode& node : _Scene.nodes)
    for (const std::uint32_t m : node.meshes)
      if (!counted[m]++)
        _Report.vertices += _Scene.meshes[m].VertexCount(), _Report.triangles += _Scene.meshes[m].TriangleCount();
  _Report.vertices += _TangentCopies;
  return _Report;
}
}  // namespace

const char* GltfTangentsName(GltfTangents tangents)
{
  switch (tangents)
  {
  case GltfTangents::Auto:
    return "auto";
  case GltfTangents::On:
    return "on";
  case GltfTangents::Off:
    return "off";
  }
  return nullptr;
}

bool GltfTangentsFromName(const char* name, GltfTangents& tangents)
{
  for (const GltfTangents each : {GltfTangents::Auto, GltfTangents::On, GltfTangents::Off})
    if (std::strcmp(name, GltfTangentsName(each)) == 0)
    {
      tangents = each;
      return true;
    }
  return false;
}

SceneExportReport WriteGltf(const Scene& scene, const std::string& path, bool binary, std::uint32_t uvChannel,
                            const GltfWriteOptions& options, StagedFiles& files)
{
  try
  {
    return Writer(scene, path, binary, uvChannel, options, files).Write();
  }
  catch (const Json::exception& e)
  {
    // A document whose values have types the writer does not expect where it reads them.
    throw SceneError(SceneError::File, path, std::string("cannot write the glTF document: ") + e.what());
  }
}

std::vector<std::string> GltfPartsNotKept(const Scene& scene)
{
  std::vector<std::string> lines;
  if (scene.gltf == nullptr)
    return lines;
  const Json& doc = scene.gltf->document;
  std::uint64_t targets = 0, lights = 0;
  for (const Json& mesh : doc.value("meshes", Json::array()))
    for (const Json& prim : mesh.value("primitives", Json::array()))
      targets += prim.contains("targets") ? 1 : 0;
  lights = doc.value("extensions", Json::object())
             .value("KHR_lights_punctual", Json::object())
             .value("lights", Json::array())
             .size();
  std::string parts;
  const auto note = [&](std::uint64_t count, const char* what) {
    if (count > 0)
      parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  };
  note(doc.value("animations", Json::array()).size(), "animations");
  note(doc.value("skins", Json::array()).size(), "skins");
  note(targets, "primitives' morph targets");
  note(doc.value("cameras", Json::array()).size(), "cameras");
  note(lights, "lights");
  if (!parts.empty())
    lines.push_back("not written (glTF and GLB keep them): " + parts);
  for (const std::string& line : scene.gltf->warnings)
    lines.push_back(line);
  return lines;
}
}  // namespace xelrma
