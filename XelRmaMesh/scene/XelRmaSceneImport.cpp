// The import runs in a forked child: Assimp's loaders and post-processing steps sometimes abort
// (internal assertions), crash or loop for ever on malformed files instead of returning an error,
// and there is no hook to replace them. The child imports, validates and streams the scene through
// a pipe straight from the importer's arrays; the parent reads it while it watches the clock and
// the child's resident size, and turns an abnormal end of the child into an ordinary error.

#include "XelRmaSceneImport.h"

#include "XelRmaGltf.h"
#include "XelRmaInputFiles.h"
#include "XelRmaPlyReader.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace xelrma
{
namespace
{
// This number opens the answer in both cases and is followed by a state word: 0 for a scene, 1 for
// an error text. kEndMagic is the same four bytes in reverse order and closes a complete scene.
constexpr std::uint32_t kMagic = 0x584d5332;  // "XMS2"
constexpr std::uint32_t kEndMagic = 0x32534d58;

// What the child shares with the parent while it reads: the importer's progress in thousandths.
struct SharedState
{
  // Atomic because two processes use it through one shared mapping: the child writes, the parent
  // polls. It runs from 0 to 1000.
  std::atomic<int> permille;
};

// ---- the child's side ------------------------------------------------------------------------

// Buffered writes to the pipe; `ok` turns false on the first failure and stays so.
class Sink
{
public:
  // Reserving the full size once means the buffer never reallocates, because Bytes flushes before
  // an insertion would go past kSize.
  explicit Sink(int fd) : _Fd(fd) { _Buffer.reserve(kSize); }
  ~Sink() { Flush(); }

  // Small values gather in the buffer. A block of 1 MiB or more goes straight to the pipe, but
  // only after a flush, or it would overtake earlier bytes. 100000 positions are 1200000 bytes,
  // above 1048576, so they are written without a copy.
  void Bytes(const void* data, std::size_t size)
  {
    const char* p = static_cast<const char*>(data);
    if (size >= kSize)
    {
      Flush();
      Write(p, size);
      return;
    }
    if (_Buffer.size() + size > kSize)
      Flush();
    _Buffer.insert(_Buffer.end(), p, p + size);
  }
  // Numbers travel in the machine's own byte order, which works because both ends are the same
  // program on the same machine.
  void U32(std::uint32_t value) { Bytes(&value, 4); }
  void U64(std::uint64_t value) { Bytes(&value, 8); }
  void String(const std::string& text)
  {
    U64(text.size());
    Bytes(text.data(), text.size());
  }
  void Flush()
  {
    Write(_Buffer.data(), _Buffer.size());
    _Buffer.clear();
  }
  // Says nothing about bytes still in the buffer, so call Flush first when the answer has to cover
  // the whole stream.
  bool Ok() const { return _Ok; }

private:
  static constexpr std::size_t kSize = 1 << 20;
  // A pipe may take only part of a block, so the loop continues from where the last write stopped.
  // An interrupted write is repeated. After a real failure later calls do nothing, which spares
  // the senders a check after each value.
  void Write(const char* p, std::size_t size)
  {
    while (_Ok && size > 0)
    {
      const ssize_t n = ::write(_Fd, p, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        _Ok = false;
        return;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  int _Fd;
  bool _Ok = true;
  std::vector<char> _Buffer;
};

class ReadingProgress : public Assimp::ProgressHandler
{
public:
  explicit ReadingProgress(SharedState* shared) : _Shared(shared) {}
  bool Update(float percentage) override
  {
    // Values outside 0 to 1, and NaN, are ignored rather than clamped. The stored value only
    // rises, so a step that starts again at 0 does not pull the progress back; load followed by
    // store is enough because the parent never writes it.
    if (percentage >= 0.0f && percentage <= 1.0f)
    {
      const int value = static_cast<int>(percentage * 1000.0f);
      if (value > _Shared->permille.load())
        _Shared->permille.store(value);
    }
    return true;  // never cancel
  }

private:
  SharedState* _Shared;
};

// The importer's file access in the child: the input and its companions only when the input's rule
// lets them be read; every file opened is named for the scene's record of what it read, every
// refusal for one warning line.
class InputFolderIOSystem : public Assimp::DefaultIOSystem
{
public:
  explicit InputFolderIOSystem(const InputFiles& rule) : _Rule(rule) {}
  bool Exists(const char* file) const override
  {
    std::string real;
    return Judge(file, real);
  }
  Assimp::IOStream* Open(const char* file, const char* mode) override
  {
    std::string real;
    if (std::strpbrk(mode, "wa+") != nullptr || !Judge(file, real))
      return nullptr;
    Assimp::IOStream* stream = Assimp::DefaultIOSystem::Open(real.c_str(), mode);
    if (stream != nullptr && std::find(read.begin(), read.end(), real) == read.end())
      read.push_back(real);
    return stream;
  }

  std::vector<std::string> read;             // real paths of the files opened
  mutable std::vector<std::string> refused;  // one line per file not read

private:
  bool Judge(const char* file, std::string& real) const
  {
    std::string why;
    const InputFiles::Verdict verdict = _Rule.Resolve(file, real, why);
    // Importers ask for folders too (the OBJ reader for the one its material file names): no file
    // is read from a folder, so it is not worth a line.
    struct stat info;
    if (verdict == InputFiles::Verdict::Refused && ::stat(file, &info) == 0 && S_ISDIR(info.st_mode))
      return false;
    if (verdict == InputFiles::Verdict::Refused)
    {
      const std::string line = "not read: " + _Rule.Describe(file) + " " + why +
                               (why.find("folder") != std::string::npos ? " (--allow-outside-files reads it)" : "");
      if (std::find(refused.begin(), refused.end(), line) == refused.end())
        refused.push_back(line);
    }
    return verdict == InputFiles::Verdict::Inside;
  }
  const InputFiles& _Rule;
};

[[noreturn]] void ChildFails(int fd, const std::string& message)
{
  {
    // The sink has its own scope because _exit runs no destructors: the message leaves the buffer
    // when the scope closes. Call this only before SendScene has begun, since it opens a new
    // answer with its own magic. The exit status is 0 because the text itself carries the failure.
    Sink sink(fd);
    sink.U32(kMagic);
    sink.U32(1);
    sink.String(message);
  }
  ::_exit(0);
}

bool Finite3(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite4(const aiColor4D& c)
{
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// Tests a bit of the mask, so a mesh that also holds other primitives passes. Its faces still have
// to be filtered one by one for three corners.
bool IsTriangleMesh(const aiMesh* mesh)
{
  return mesh != nullptr && (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) != 0 && mesh->mVertices != nullptr &&
         mesh->mNumVertices > 0;
}

// SendScene announces three times this number and then writes the corners, so its filter on
// mNumIndices must stay the same as this one. Each call walks all faces.
std::uint64_t TriangleCount(const aiMesh* mesh)
{
  std::uint64_t count = 0;
  for (unsigned f = 0; f < mesh->mNumFaces; ++f)
    count += mesh->mFaces[f].mNumIndices == 3 ? 1 : 0;
  return count;
}

// Counts the channels up to the first gap: with channels 0 and 2 set and 1 empty the result is 1.
// The senders can therefore use each index below the result without a null test.
unsigned UVChannels(const aiMesh* mesh)
{
  unsigned n = 0;
  while (n < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh->mTextureCoords[n] != nullptr)
    ++n;
  return n;
}

// Stops at the first empty set, by the same rule as UVChannels.
unsigned ColorSets(const aiMesh* mesh)
{
  unsigned n = 0;
  while (n < AI_MAX_NUMBER_OF_COLOR_SETS && mesh->mColors[n] != nullptr)
    ++n;
  return n;
}

// Checks what the importer gave before anything leaves this process; names what is left out.
void CheckScene(int fd, const aiScene* scene, std::vector<std::string>& notKept)
{
  std::uint64_t kept = 0, pointsAndLines = 0, bones = 0, morphs = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
  {
    const aiMesh* mesh = scene->mMeshes[m];
    if (!IsTriangleMesh(mesh))
    {
      pointsAndLines += mesh != nullptr ? 1 : 0;
      continue;
    }
    const std::string which = "mesh " + std::to_string(m) +
                              (mesh->mName.length > 0 ? " '" + std::string(mesh->mName.C_Str()) + "'" : "");
    const std::uint64_t triangles = TriangleCount(mesh);
    if (mesh->mNumVertices > kSceneMaxVertices || triangles > kSceneMaxVertices)
      ChildFails(fd, TooLargeMeshProblem(which, mesh->mNumVertices, triangles));
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
    {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 3)
        for (unsigned c = 0; c < 3; ++c)
          if (face.mIndices[c] >= mesh->mNumVertices)
            ChildFails(fd, CornerBeyondProblem(which, face.mIndices[c], mesh->mNumVertices));
    }
    // A NaN or infinite coordinate has no place on a surface: refuse the file.
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
    {
      const auto fail = [&](const char* what) { ChildFails(fd, NotFiniteProblem(which, v, what)); };
      if (!Finite3(mesh->mVertices[v]))
        fail("a position");
      if (mesh->mNormals != nullptr && !Finite3(mesh->mNormals[v]))
        fail("a normal");
      for (unsigned k = 0; k < UVChannels(mesh); ++k)
        if (!std::isfinite(mesh->mTextureCoords[k][v].x) || !std::isfinite(mesh->mTextureCoords[k][v].y))
          fail("a UV pair");
      for (unsigned k = 0; k < ColorSets(mesh); ++k)
        if (!Finite4(mesh->mColors[k][v]))
          fail("a colour");
    }
    kept += triangles > 0 ? 1 : 0;
    bones += mesh->mNumBones > 0 ? 1 : 0;
    morphs += mesh->mNumAnimMeshes > 0 ? 1 : 0;
  }
  if (kept == 0)
    ChildFails(fd, "the file holds no triangles with vertices");
  if (scene->mRootNode == nullptr)
    ChildFails(fd, "the file has no node tree");
  for (unsigned k = 0; k < scene->mNumTextures; ++k)
  {
    const aiTexture* texture = scene->mTextures[k];
    if (texture == nullptr || texture->pcData == nullptr ||
        (texture->mHeight != 0 && std::uint64_t(texture->mWidth) * texture->mHeight > (1ull << 28)))
      ChildFails(fd, "embedded texture " + std::to_string(k) + " is empty or too large");
  }
  const auto note = [&](std::uint64_t count, const char* what) {
    if (count > 0)
      notKept.push_back(std::to_string(count) + " " + what);
  };
  note(pointsAndLines, "meshes of points or lines");
  note(scene->mNumAnimations, "animations");
  note(bones, "meshes' bones");
  note(morphs, "meshes' morph targets");
  note(scene->mNumCameras, "cameras");
  note(scene->mNumLights, "lights");
}

// Records a node before going into its children, which gives each parent a lower number than its
// descendants. Null children are skipped. The recursion is as deep as the tree.
void CollectNodes(const aiNode* node, std::vector<const aiNode*>& order)
{
  order.push_back(node);
  for (unsigned c = 0; c < node->mNumChildren; ++c)
    if (node->mChildren[c] != nullptr)
      CollectNodes(node->mChildren[c], order);
}

// The decoded textures, in the order ReceiveImages reads them.
void SendImages(Sink& sink, const std::vector<SceneImage>& images)
{
  sink.U64(images.size());
  for (const SceneImage& image : images)
  {
    sink.String(image.reference);
    sink.U32(image.width);
    sink.U32(image.height);
    sink.U64(image.rgb.size());
    sink.Bytes(image.rgb.data(), image.rgb.size());
  }
}

// The whole scene, in the order the parent's reader expects.
void SendScene(Sink& sink, const aiScene* scene, const std::vector<std::string>& notKept,
               const std::vector<std::string>& read, const std::vector<std::string>& refused,
               const std::vector<SceneImage>& images)
{
  // Meshes: the triangle meshes only, renumbered.
  std::vector<std::int64_t> meshNumber(scene->mNumMeshes, -1);
  std::uint64_t kept = 0, bytes = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    if (IsTriangleMesh(scene->mMeshes[m]) && TriangleCount(scene->mMeshes[m]) > 0)
    {
      meshNumber[m] = static_cast<std::int64_t>(kept++);
      const aiMesh* mesh = scene->mMeshes[m];
      bytes += mesh->mNumVertices *
                 (12ull + (mesh->mNormals != nullptr ? 12 : 0) + 8 * UVChannels(mesh) + 16 * ColorSets(mesh)) +
               12 * TriangleCount(mesh);
    }
  sink.U32(kMagic);
  sink.U32(0);
  // The size of the arrays that follow, for the parent's progress line.
  sink.U64(bytes);
  sink.U64(kept);
  std::vector<float> pairs;
  std::vector<std::uint32_t> corners;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
  {
    if (meshNumber[m] < 0)
      continue;
    const aiMesh* mesh = scene->mMeshes[m];
    const std::uint64_t n = mesh->mNumVertices;
    sink.String(mesh->mName.C_Str());
    sink.U32(mesh->mMaterialIndex);
    static_assert(sizeof(aiVector3D) == 3 * sizeof(float), "aiVector3D holds three floats");
    static_assert(sizeof(aiColor4D) == 4 * sizeof(float), "aiColor4D holds four floats");
    sink.U64(3 * n);
    sink.Bytes(mesh->mVertices, 12 * n);
    sink.U64(mesh->mNormals != nullptr ? 3 * n : 0);
    if (mesh->mNormals != nullptr)
      sink.Bytes(mesh->mNormals, 12 * n);
    const unsigned channels = UVChannels(mesh);
    sink.U64(channels);
    for (unsigned k = 0; k < channels; ++k)
    {
      sink.U64(2 * n);
      for (std::uint64_t first = 0; first < n; first += 65536)
      {
        const std::uint64_t count = std::min<std::uint64_t>(65536, n - first);
        pairs.resize(2 * count);
        for (std::uint64_t v = 0; v < count; ++v)
          pairs[2 * v] = mesh->mTextureCoords[k][first + v].x, pairs[2 * v + 1] = mesh->mTextureCoords[k][first + v].y;
        sink.Bytes(pairs.data(), 4 * pairs.size());
      }
    }
    const unsigned sets = ColorSets(mesh);
    sink.U64(sets);
    for (unsigned k = 0; k < sets; ++k)
    {
      sink.U64(4 * n);
      sink.Bytes(mesh->mColors[k], 16 * n);
    }
    sink.U64(3 * TriangleCount(mesh));
    corners.clear();
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
    {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 3)
        corners.insert(corners.end(), {face.mIndices[0], face.mIndices[1], face.mIndices[2]});
      if (corners.size() >= 3 * 65536 || f + 1 == mesh->mNumFaces)
      {
        sink.Bytes(corners.data(), 4 * corners.size());
        corners.clear();
      }
    }
  }
  // Nodes in depth-first order, so that every parent comes before its children.
  std::vector<const aiNode*> order;
  CollectNodes(scene->mRootNode, order);
  std::unordered_map<const aiNode*, std::uint32_t> number;
  for (std::size_t k = 0; k < order.size(); ++k)
    number.emplace(order[k], static_cast<std::uint32_t>(k));
  sink.U64(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
  {
    const aiNode* node = order[k];
    sink.String(node->mName.C_Str());
    const aiMatrix4x4& t = node->mTransformation;
    const float m[16] = {t.a1, t.a2, t.a3, t.a4, t.b1, t.b2, t.b3, t.b4,
                         t.c1, t.c2, t.c3, t.c4, t.d1, t.d2, t.d3, t.d4};
    sink.Bytes(m, sizeof m);
    std::vector<std::uint32_t> meshes;
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
      if (node->mMeshes[i] < scene->mNumMeshes && meshNumber[node->mMeshes[i]] >= 0)
        meshes.push_back(static_cast<std::uint32_t>(meshNumber[node->mMeshes[i]]));
    sink.U64(meshes.size());
    sink.Bytes(meshes.data(), 4 * meshes.size());
    std::vector<std::uint32_t> children;
    for (unsigned c = 0; c < node->mNumChildren; ++c)
    {
      const auto found = number.find(node->mChildren[c]);
      if (found != number.end())
        children.push_back(found->second);
    }
    sink.U64(children.size());
    sink.Bytes(children.data(), 4 * children.size());
  }
  sink.U64(scene->mNumMaterials);
  for (unsigned k = 0; k < scene->mNumMaterials; ++k)
  {
    const aiMaterial* material = scene->mMaterials[k];
    const unsigned count = material != nullptr ? material->mNumProperties : 0;
    sink.U64(count);
    for (unsigned p = 0; p < count; ++p)
    {
      const aiMaterialProperty* property = material->mProperties[p];
      sink.String(property->mKey.C_Str());
      sink.U32(property->mSemantic);
      sink.U32(property->mIndex);
      sink.U32(static_cast<std::uint32_t>(property->mType));
      sink.U64(property->mDataLength);
      sink.Bytes(property->mData, property->mDataLength);
    }
  }
  sink.U64(scene->mNumTextures);
  for (unsigned k = 0; k < scene->mNumTextures; ++k)
  {
    const aiTexture* texture = scene->mTextures[k];
    sink.String(texture->mFilename.C_Str());
    sink.String(std::string(texture->achFormatHint, strnlen(texture->achFormatHint, sizeof texture->achFormatHint)));
    sink.U32(texture->mWidth);
    sink.U32(texture->mHeight);
    const std::uint64_t bytes = texture->mHeight == 0 ? texture->mWidth : 4ull * texture->mWidth * texture->mHeight;
    sink.U64(bytes);
    sink.Bytes(texture->pcData, bytes);
  }
  for (const std::vector<std::string>* list : {&notKept, &read, &refused})
  {
    sink.U64(list->size());
    for (const std::string& text : *list)
      sink.String(text);
  }
  SendImages(sink, images);
  sink.U32(kEndMagic);
}

// The child's whole work: import, validate, send.
// The first bytes of the file and its size, for the checks made before any reader runs.
bool ReadHead(const std::string& path, std::vector<char>& head, std::uint64_t& size)
{
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (file < 0 || ::fstat(file, &info) != 0)
  {
    if (file >= 0)
      ::close(file);
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPlyHeaderLimit)));
  std::size_t got = 0;
  while (got < head.size())
  {
    const ssize_t n = ::read(file, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  ::close(file);
  return true;
}

// Decodes the diffuse and base-colour textures the materials name with `limits.decodeImage`: embedded
// ones from the scene, files through the rule (those it refuses or that are missing are the
// parent's to name). A decoder's refusal, or pixels that do not fit what it claims, is a line of
// `warnings`.
std::vector<SceneImage> DecodeImages(const aiScene* scene, const InputFiles& rule, const SceneImportLimits& limits,
                                     std::vector<std::string>& warnings)
{
  std::vector<SceneImage> images;
  for (unsigned m = 0; m < scene->mNumMaterials; ++m)
    for (const aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR})
    {
      aiString name;
      if (scene->mMaterials[m] == nullptr || scene->mMaterials[m]->GetTexture(type, 0, &name) != aiReturn_SUCCESS)
        continue;
      const std::string reference = TextureFilePath(name.C_Str());  // ".\\wood.jpg" as "wood.jpg"
      if (reference.empty() || std::any_of(images.begin(), images.end(),
                                           [&](const SceneImage& image) { return image.reference == reference; }))
        continue;
      SceneImage image;
      std::string why;
      bool decoded = false;
      const aiTexture* embedded = scene->GetEmbeddedTexture(reference.c_str());
      std::vector<unsigned char> bytes;
      if (embedded != nullptr && embedded->mHeight != 0)
      {
        // Raw texels (b, g, r, a): the cap applies before the copy.
        decoded = std::uint64_t(embedded->mWidth) * embedded->mHeight <= kSceneImageMaxPixels;
        why = "more than " + std::to_string(kSceneImageMaxPixels) + " texels";
        if (decoded)
        {
          image.width = embedded->mWidth, image.height = embedded->mHeight;
          image.rgb.resize(3ull * image.width * image.height);
          for (std::size_t t = 0; t < std::size_t(image.width) * image.height; ++t)
            image.rgb[3 * t] = embedded->pcData[t].r, image.rgb[3 * t + 1] = embedded->pcData[t].g,
                          image.rgb[3 * t + 2] = embedded->pcData[t].b;
        }
      }
      else if (embedded != nullptr)
        decoded = limits.decodeImage(reinterpret_cast<const unsigned char*>(embedded->pcData), embedded->mWidth,
                                     kSceneImageMaxPixels, image, why);
      else if (reference[0] == '*' || !rule.ReadReference(reference, bytes, why))
        continue;
      else
        decoded = limits.decodeImage(bytes.data(), bytes.size(), kSceneImageMaxPixels, image, why);
      if (decoded && (std::uint64_t(image.width) * image.height > kSceneImageMaxPixels ||
                      image.rgb.size() != 3ull * image.width * image.height))
        decoded = false, why = "the decoder gave pixels that do not fit its size";
      if (!decoded)
      {
        warnings.push_back("texture " + reference + " is not decoded: " + why);
        continue;
      }
      image.reference = reference;
      images.push_back(std::move(image));
    }
  return images;
}

// Decodes, as DecodeImages does for Assimp's scenes, the base-colour and diffuse textures of a
// scene the library's own glTF reader gave: embedded ones ("*N") from its textures or the pictures
// it read, files through the rule (those it refuses or that are missing are named elsewhere).
std::vector<SceneImage> DecodeGltfImages(const Scene& scene, const InputFiles& rule, const SceneImportLimits& limits,
                                         std::vector<std::string>& warnings)
{
  std::vector<SceneImage> images;
  for (const SceneMaterial& material : scene.materials)
    for (const SceneMaterialProperty& p : material.properties)
    {
      const std::string reference = TextureReference(p);
      if (p.index != 0 || (p.semantic != aiTextureType_DIFFUSE && p.semantic != aiTextureType_BASE_COLOR) ||
          reference.empty() || std::any_of(images.begin(), images.end(), [&](const SceneImage& image) {
            return image.reference == reference;
          }))
        continue;
      std::vector<unsigned char> bytes;
      std::string why;
      if (reference[0] == '*')
      {
        const std::size_t n = std::strtoul(reference.c_str() + 1, nullptr, 10);
        if (n < scene.textures.size() && scene.textures[n].height == 0 && !scene.textures[n].data.empty())
          bytes = scene.textures[n].data;
        else if (scene.gltf != nullptr && n < scene.gltf->images.size())
          bytes = scene.gltf->images[n];
        if (bytes.empty())
          continue;
      }
      else if (!rule.ReadReference(reference, bytes, why))
        continue;
      SceneImage image;
      if (!limits.decodeImage(bytes.data(), bytes.size(), kSceneImageMaxPixels, image, why) ||
          std::uint64_t(image.width) * image.height > kSceneImageMaxPixels ||
          image.rgb.size() != 3ull * image.width * image.height)
      {
        warnings.push_back("texture " + reference + " is not decoded: " + (why.empty() ? "no pixels" : why));
        continue;
      }
      image.reference = reference;
      images.push_back(std::move(image));
    }
  return images;
}

void ImportAndSend(const InputFiles& rule, const SceneImportLimits& limits, SharedState* shared, int fd);

[[noreturn]] void ImportInChild(const InputFiles& rule, const SceneImportLimits& limits, pid_t parent,
                                SharedState* shared, int fd)
{
  // Dies with the tool, even when the tool is killed; the parent may already be gone by now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent)
    ::_exit(1);
  // A crash here must not leave a core file behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // The importer's own words (its assertions print before they abort) are not the user's: the
  // child speaks through the pipe only, and the parent gives the one line.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet >= 0)
  {
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::close(quiet);
  }
  // Fault injection for the tests of this isolation: no well-formed file makes the importer abort
  // on demand, so XELMAP_TEST_IMPORT_FAULT=abort stands in for an importer assertion.
  // XELMAP_TEST_IMPORT_FAULT=hang stands in for an importer that loops for ever, for the tests of
  // the limits of time and memory.
  const char* fault = std::getenv("XELMAP_TEST_IMPORT_FAULT");
  if (fault != nullptr && std::strcmp(fault, "abort") == 0)
    std::abort();
  while (fault != nullptr && std::strcmp(fault, "hang") == 0)
    std::this_thread::sleep_for(std::chrono::seconds(1));
  try
  {
    ImportAndSend(rule, limits, shared, fd);
  }
  catch (const std::bad_alloc&)
  {
    ChildFails(fd, "out of memory while reading the file");
  }
  ::_exit(1);
}

void ImportAndSend(const InputFiles& rule, const SceneImportLimits& limits, SharedState* shared, int fd)
{
  const std::string& path = rule.Input();
  // Counts that the file cannot hold are refused before a reader allocates for them, and a PLY
  // header that does not end soon before Assimp's reader searches the whole file for its end.
  std::vector<char> head;
  std::uint64_t fileBytes = 0;
  if (!ReadHead(path, head, fileBytes))
    ChildFails(fd, std::string("cannot open: ") + std::strerror(errno));
  const std::string impossible = CheckPlyHeader(head.data(), head.size(), fileBytes);
  if (!impossible.empty())
    ChildFails(fd, impossible);

  if (IsGltfPath(path))
  {
    // glTF by the library's own reader; state 2 says a glTF scene follows.
    Scene scene;
    try
    {
      scene = ReadGltf(path, rule.Reader());
    }
    catch (const SceneError& e)
    {
      ChildFails(fd, e.what());
    }
    shared->permille.store(1000);
    Sink sink(fd);
    sink.U32(kMagic);
    sink.U32(2);
    SendGltfScene(scene, [&sink](const void* data, std::size_t size) { sink.Bytes(data, size); });
    // With a decoder, the decoded textures and the lines of those that would not decode follow.
    if (limits.decodeImage)
    {
      std::vector<std::string> warnings;
      const std::vector<SceneImage> images = DecodeGltfImages(scene, rule, limits, warnings);
      sink.U64(warnings.size());
      for (const std::string& line : warnings)
        sink.String(line);
      SendImages(sink, images);
    }
    sink.Flush();
    ::_exit(sink.Ok() ? 0 : 1);
  }
  Assimp::Importer importer;
  auto* files = new InputFolderIOSystem(rule);
  importer.SetIOHandler(files);                              // the importer owns it
  importer.SetProgressHandler(new ReadingProgress(shared));  // the importer owns it
  // The data-structure check comes first among the steps: it reports out-of-range indices and
  // oversized faces as errors before the steps that would trip over them run. No weld and no
  // normals here: the mesh library does both, the same way for every front end.
  const unsigned steps = aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_SortByPType;
  const aiScene* scene = importer.ReadFile(path, steps);
  if (scene == nullptr)
  {
    std::string message = importer.GetErrorString();
    if (message.empty())
      message = "the importer gave no scene";
    // A companion the rule refused is most likely why (a glTF buffer outside the folder).
    if (!files->refused.empty())
      message = files->refused.front() + " (the importer: " + message + ")";
    ChildFails(fd, message);
  }
  std::vector<std::string> notKept;
  CheckScene(fd, scene, notKept);
  shared->permille.store(1000);
  if (files->read.empty())
    files->read.push_back(path);  // an importer that read through no stream of ours
  const std::vector<SceneImage> images = limits.decodeImage ? DecodeImages(scene, rule, limits, files->refused)
                                                            : std::vector<SceneImage>();
  bool sent = false;
  {
    Sink sink(fd);
    SendScene(sink, scene, notKept, files->read, files->refused, images);
    sink.Flush();
    sent = sink.Ok();
  }
  ::_exit(sent ? 0 : 1);
}

// ---- the parent's side -----------------------------------------------------------------------

// Why the parent stopped the child, if it did.
enum class Stop
{
  None,
  Timeout,
  Memory
};

// The second field of statm is the resident size in pages: 1000 pages of 4096 bytes are 4096000
// bytes. The result is 0 when the file cannot be read, so a child that has just gone does not
// count as over the limit.
std::uint64_t ResidentBytes(pid_t child)
{
  std::ifstream statm("/proc/" + std::to_string(child) + "/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident))
    return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Reads the pipe while watching the child: every wait for data is a poll of at most 20 ms, after
// which the clock and the child's resident size are checked.
class Source
{
public:
  // The clock starts here, so the timeout covers import and transfer together. `limits` is kept by
  // reference and must outlive this object.
  Source(int fd, pid_t child, const SceneImportLimits& limits, double timeout, std::uint64_t memory,
         const SharedState* shared)
    : _Fd(fd), _Child(child), _Limits(limits), _Timeout(timeout), _Memory(memory), _Shared(shared),
      _Start(std::chrono::steady_clock::now())
  {}

  // Fills the whole block or returns false. A read of 0 means that the child closed the pipe too
  // early; this shows only because ImportScene has closed its own copy of the write end. At most 4
  // MiB are read at a time, so the limits are checked again within a large array.
  bool Bytes(void* data, std::size_t size)
  {
    char* p = static_cast<char*>(data);
    while (size > 0)
    {
      if (!Wait())
        return false;
      const ssize_t n = ::read(_Fd, p, std::min<std::size_t>(size, 1 << 22));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      p += n;
      size -= static_cast<std::size_t>(n);
      _Received += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  bool U32(std::uint32_t& value) { return Bytes(&value, 4); }
  bool U64(std::uint64_t& value) { return Bytes(&value, 8); }
  bool String(std::string& text, std::uint64_t cap = 1 << 20)
  {
    std::uint64_t size = 0;
    // The length is checked before the string is resized, so a wrong length word cannot cause a
    // huge allocation.
    if (!U64(size) || size > cap)
      return false;
    text.resize(size);
    return Bytes(text.data(), size);
  }
  // `cap` counts elements, as the length word does. The bytes are read straight into the vector,
  // so T has to be a plain type with the layout the child sent.
  template <typename T>
  bool Vector(std::vector<T>& values, std::uint64_t cap)
  {
    std::uint64_t size = 0;
    if (!U64(size) || size > cap)
      return false;
    values.resize(size);
    return Bytes(values.data(), size * sizeof(T));
  }
  Stop Stopped() const { return _Stop; }
  // Also resets the received count, so that only bytes after the header are measured against the
  // expected size.
  void Expect(std::uint64_t bytes) { _Expected = bytes, _Received = 0; }

private:
  // Returns true when a read will not block, which includes a closed pipe: poll reports that too,
  // and the read then returns 0. Returns false on a poll error or once a limit has been passed;
  // Stopped() tells the two apart.
  bool Wait()
  {
    for (;;)
    {
      pollfd ready{_Fd, POLLIN, 0};
      const int n = ::poll(&ready, 1, 20);
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - _Start).count();
      // Checked even when data is ready, so a child that keeps sending is stopped as well. The
      // first reason found is kept.
      if (_Stop == Stop::None && elapsed > _Timeout)
        _Stop = Stop::Timeout;
      // Reading /proc at each poll would be costly, so it happens on every fourth one, about every
      // 80 ms while the pipe is idle.
      if (_Stop == Stop::None && ++_Polls % 4 == 0 && ResidentBytes(_Child) > _Memory)
        _Stop = Stop::Memory;
      if (_Stop != Stop::None)
        return false;
      if (_Limits.progress)
      {
        // The importer's own progress to 80 %, the transfer of the arrays after it.
        const double reading = 0.8 * _Shared->permille.load() / 1000.0;
        // With the import finished and half of the bytes received this gives 0.8 + 0.1 = 0.9.
        // Until Expect has been called the second part is 0.
        const double moving = _Expected > 0 ? 0.2 * std::min(1.0, double(_Received) / double(_Expected)) : 0.0;
        const double fraction = std::max(_Shown, reading + moving);
        // The callback hears only rises of more than 0.005, so fewer than 200 calls are made
        // however many reads there are.
        if (fraction > _Shown + 0.005)
        {
          _Shown = fraction;
          _Limits.progress(fraction);
        }
      }
      if (n > 0)
        return true;
      if (n < 0 && errno != EINTR)
        return false;
    }
  }

  int _Fd;
  pid_t _Child;
  const SceneImportLimits& _Limits;
  double _Timeout;
  std::uint64_t _Memory;
  const SharedState* _Shared;
  std::chrono::steady_clock::time_point _Start;
  std::uint64_t _Received = 0;
  std::uint64_t _Expected = 0;
  std::uint64_t _Polls = 0;
  double _Shown = 0.0;
  Stop _Stop = Stop::None;
};

// Four values per vertex is the largest case, a colour set; three corners for each of
// kSceneMaxVertices triangles also fit.
constexpr std::uint64_t kMaxArray = 4 * kSceneMaxVertices;

// The decoded textures SendImages sent, into `scene.images`.
bool ReceiveImages(Source& source, Scene& scene)
{
  std::uint64_t count = 0;
  if (!source.U64(count) || count > (1u << 16))
    return false;
  scene.images.resize(count);
  for (SceneImage& image : scene.images)
    if (!source.String(image.reference) || !source.U32(image.width) || !source.U32(image.height) ||
        !source.Vector(image.rgb, 3 * kSceneImageMaxPixels) || image.rgb.size() != 3ull * image.width * image.height)
      return false;
  return true;
}

bool ReadScene(Source& source, Scene& scene)
{
  std::uint64_t count = 0;
  if (!source.U64(count) || count > (1u << 24))
    return false;
  scene.meshes.resize(count);
  for (SceneMesh& mesh : scene.meshes)
  {
    std::uint64_t channels = 0, sets = 0;
    if (!source.String(mesh.name) || !source.U32(mesh.material) || !source.Vector(mesh.positions, kMaxArray) ||
        !source.Vector(mesh.normals, kMaxArray) || !source.U64(channels) || channels > AI_MAX_NUMBER_OF_TEXTURECOORDS)
      return false;
    mesh.uvChannels.resize(channels);
    for (auto& channel : mesh.uvChannels)
      if (!source.Vector(channel, kMaxArray))
        return false;
    if (!source.U64(sets) || sets > AI_MAX_NUMBER_OF_COLOR_SETS)
      return false;
    mesh.colorSets.resize(sets);
    for (auto& set : mesh.colorSets)
      if (!source.Vector(set, kMaxArray))
        return false;
    if (!source.Vector(mesh.triangles, kMaxArray))
      return false;
  }
  if (!source.U64(count) || count > (1u << 24))
    return false;
  scene.nodes.resize(count);
  for (SceneNode& node : scene.nodes)
    if (!source.String(node.name) || !source.Bytes(node.transform, sizeof node.transform) ||
        !source.Vector(node.meshes, 1u << 24) || !source.Vector(node.children, 1u << 24))
      return false;
  if (!source.U64(count) || count > (1u << 24))
    return false;
  scene.materials.resize(count);
  for (SceneMaterial& material : scene.materials)
  {
    if (!source.U64(count) || count > (1u << 16))
      return false;
    material.properties.resize(count);
    for (SceneMaterialProperty& property : material.properties)
      if (!source.String(property.key) || !source.U32(property.semantic) || !source.U32(property.index) ||
          !source.U32(property.type) || !source.Vector(property.data, 1u << 30))
        return false;
  }
  if (!source.U64(count) || count > (1u << 16))
    return false;
  scene.textures.resize(count);
  for (SceneTexture& texture : scene.textures)
    if (!source.String(texture.fileName) || !source.String(texture.formatHint) || !source.U32(texture.width) ||
        !source.U32(texture.height) || !source.Vector(texture.data, 1ull << 31))
      return false;
  for (std::vector<std::string>* list : {&scene.notKept, &scene.sourceFiles, &scene.importWarnings})
  {
    if (!source.U64(count) || count > 4096)
      return false;
    list->resize(count);
    for (std::string& text : *list)
      if (!source.String(text, 1 << 16))
        return false;
  }
  if (!ReceiveImages(source, scene))
    return false;
  std::uint32_t end = 0;
  return source.U32(end) && end == kEndMagic;
}

// The parent's own check of what arrived: array sizes agree, indices name existing things, and the
// nodes form a tree numbered parents first.
std::string CheckReceived(const Scene& scene)
{
  for (std::size_t m = 0; m < scene.meshes.size(); ++m)
  {
    const SceneMesh& mesh = scene.meshes[m];
    const std::size_t n = mesh.VertexCount();
    // With no materials the bound becomes 1, so a mesh may still name material 0; otherwise the
    // index must be below the number of materials.
    bool sizes = mesh.positions.size() % 3 == 0 && (mesh.normals.empty() || mesh.normals.size() == 3 * n) &&
                 mesh.triangles.size() % 3 == 0 && mesh.material < std::max<std::size_t>(scene.materials.size(), 1);
    for (const auto& channel : mesh.uvChannels)
      sizes = sizes && channel.size() == 2 * n;
    for (const auto& set : mesh.colorSets)
      sizes = sizes && set.size() == 4 * n;
    if (!sizes)
      return "the importer sent inconsistent arrays";
    for (const std::uint32_t index : mesh.triangles)
      if (index >= n)
        return "the importer sent an index out of range";
  }
  if (scene.nodes.empty())
    return "the importer sent no node tree";
  std::vector<char> hasParent(scene.nodes.size(), 0);
  for (std::size_t k = 0; k < scene.nodes.size(); ++k)
  {
    for (const std::uint32_t mesh : scene.nodes[k].meshes)
      if (mesh >= scene.meshes.size())
        return "the importer sent a node with a mesh out of range";
    // Requiring a child number above its parent's excludes cycles and self references: node 3 may
    // not list node 2. The post-increment lets the first parent through and rejects a second, or
    // the same child listed twice.
    for (const std::uint32_t child : scene.nodes[k].children)
      if (child <= k || child >= scene.nodes.size() || hasParent[child]++)
        return "the importer sent a node tree that is not a tree";
  }
  return "";
}

std::string DescribeEnd(int status)
{
  if (WIFSIGNALED(status))
    return std::string("the importer crashed on this file (") + strsignal(WTERMSIG(status)) +
           "); the file is probably malformed";
  return "the importer ended without an answer (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// Stream formatting prints 60 where std::to_string would print 60.000000.
std::string Seconds(double seconds)
{
  std::ostringstream text;
  text << seconds;
  return text.str();
}
}  // namespace

// One minute plus one second for each 4 MiB: a file of 400 MiB gets 160 s.
double DefaultImportTimeout(std::uint64_t fileBytes) { return 60.0 + static_cast<double>(fileBytes) / (4 << 20); }

std::uint64_t DefaultImportMemory(std::uint64_t fileBytes)
{
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t quarter = pages <= 0 || size <= 0
                                  ? (2ull << 30)
                                  : static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) / 4;
  const std::uint64_t proportional = fileBytes > (1ull << 56) ? ~0ull : 64 * fileBytes + (512ull << 20);
  return std::min(quarter, proportional);
}

void InjectedAllocationFault(const char* phase)
{
  const char* fault = std::getenv("XELMAP_TEST_ALLOCATION_FAULT");
  if (fault != nullptr && std::strcmp(fault, phase) == 0)
    throw std::bad_alloc();
}

Scene ImportScene(const std::string& path, const SceneImportLimits& limits)
{
  const auto fail = [&](const std::string& message) { return SceneError(SceneError::File, path, message); };
  // The plain file checks first, for a clear message rather than the importer's; a FIFO or a
  // device is refused without being opened.
  const std::string real = CheckInputFile(path);
  const int probe = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (probe < 0)
    throw fail(std::string("cannot open: ") + std::strerror(errno));
  if (::fstat(probe, &info) != 0 || !S_ISREG(info.st_mode))
  {
    ::close(probe);
    throw fail("cannot read: it is not a regular file");
  }
  ::close(probe);
  const InputFiles rule(real, limits.allowOutsideFiles);
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(info.st_size);
  const double timeout = limits.timeoutSeconds > 0.0 ? limits.timeoutSeconds : DefaultImportTimeout(fileBytes);
  const std::uint64_t memory = limits.memoryBytes > 0 ? limits.memoryBytes : DefaultImportMemory(fileBytes);

  // The big binary PLY files of scanners and generators are read here, by a reader of ours whose
  // work the file's size bounds, straight into the scene's arrays; every other file goes to the
  // import child. The reader checks what the child checks (indices, finite numbers).
  if (!limits.assimpOnly)
  {
    Scene direct;
    std::string refusal;
    if (ReadPlainBinaryPly(rule.Input(), direct, refusal, limits.progress))
    {
      direct.sourceFolder = rule.Folder();
      direct.sourceFiles.push_back(rule.Input());
      InjectedAllocationFault("reading");
      return direct;
    }
    if (!refusal.empty())
      throw fail(refusal);
  }

  void* mapped = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw fail(std::string("cannot start the import: ") + std::strerror(errno));
  SharedState* shared = new (mapped) SharedState{{0}};
  struct Unmap
  {
    void* p;
    ~Unmap() { ::munmap(p, sizeof(SharedState)); }
  } unmap{mapped};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw fail(std::string("cannot start the import: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0)
  {
    ::close(fds[0]);
    ::close(fds[1]);
    throw fail(std::string("cannot start the import: ") + std::strerror(errno));
  }
  if (child == 0)
  {
    ::close(fds[0]);
    ImportInChild(rule, limits, parent, shared, fds[1]);
  }
  ::close(fds[1]);

  // From here on the child is reaped on every path, killed first unless it ended by itself.
  struct Reaper
  {
    pid_t child;
    int fd;
    bool done = false;
    int status = 0;
    int Finish(bool kill)
    {
      if (done)
        return status;
      ::close(fd);
      if (kill)
        ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
      {}
      done = true;
      return status;
    }
    ~Reaper() { Finish(true); }
  } reaper{child, fds[0]};

  Source source(fds[0], child, limits, timeout, memory, shared);
  Scene scene;
  std::uint32_t magic = 0, state = 0;
  std::string message;
  bool ok = source.U32(magic) && magic == kMagic && source.U32(state);
  if (ok && state == 2)
  {
    ok = ReceiveGltfScene([&source](void* data, std::size_t size) { return source.Bytes(data, size); }, scene);
    std::uint64_t lines = 0;
    if (ok && limits.decodeImage)
    {
      ok = source.U64(lines) && lines <= 4096;
      for (std::uint64_t k = 0; ok && k < lines; ++k)
      {
        std::string line;
        ok = source.String(line, 1 << 16);
        scene.importWarnings.push_back(line);
      }
      ok = ok && ReceiveImages(source, scene);
    }
  }
  else if (ok && state != 0)
  {
    ok = false;
    if (!source.String(message, 4096))
      message.clear();
  }
  else if (ok)
  {
    std::uint64_t expected = 0;
    ok = source.U64(expected);
    source.Expect(expected);
    ok = ok && ReadScene(source, scene);
  }

  const Stop stop = source.Stopped();
  const int status = reaper.Finish(!ok || stop != Stop::None);
  if (stop == Stop::Timeout)
    throw fail("the import did not end within " + Seconds(timeout) +
               " s (the file is probably malformed; --import-timeout sets the limit)");
  if (stop == Stop::Memory)
    throw fail("the import grew beyond " + std::to_string(memory >> 20) + " MB of memory and was stopped (" +
               (limits.memoryBytes > 0 ? std::string("the limit given")
                                       : "the limit for a file of " + std::to_string(fileBytes >> 10) + " KiB") +
               "; --import-memory sets it)");
  if (!message.empty())
    throw fail(message);
  if (!ok || WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
    throw fail(DescribeEnd(status));
  const std::string problem = CheckReceived(scene);
  if (!problem.empty())
    throw fail(problem);
  // STL gives every facet one normal, repeated at its three corners: kept, it would hold every
  // corner apart when the unshared mesh is welded, and draw the surface faceted. The scene keeps
  // none, so that an STL mesh is welded by position and given smooth normals.
  const std::size_t dot = path.find_last_of("./");
  if (dot != std::string::npos && path[dot] == '.' && path.size() - dot == 4)
  {
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "stl")
      for (SceneMesh& mesh : scene.meshes)
        mesh.normals.clear();
  }
  scene.sourceFolder = rule.Folder();
  // The texture files the materials name: those the rule lets be read join the record of what the
  // scene reads (the writers copy or embed them); the others are named once and never read.
  for (const SceneMaterial& material : scene.materials)
    for (const SceneMaterialProperty& p : material.properties)
    {
      const std::string reference = TextureReference(p);
      std::string file, why;
      if (reference.empty() || reference[0] == '*')
        continue;
      const InputFiles::Verdict verdict = rule.ResolveReference(reference, file, why);
      if (verdict == InputFiles::Verdict::Inside &&
          std::find(scene.sourceFiles.begin(), scene.sourceFiles.end(), file) == scene.sourceFiles.end())
        scene.sourceFiles.push_back(file);
      const std::string line = "not read: texture " + reference + " " + why +
                               (why.find("folder") != std::string::npos ? " (--allow-outside-files reads it)" : "");
      if (verdict == InputFiles::Verdict::Refused &&
          std::find(scene.importWarnings.begin(), scene.importWarnings.end(), line) == scene.importWarnings.end())
        scene.importWarnings.push_back(line);
    }
  InjectedAllocationFault("reading");
  return scene;
}
bool SceneReadsExtension(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
    return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Assimp's list, asked once: "*.3ds;*.obj;...".
  static const std::vector<std::string> known = [] {
    std::string list;
    Assimp::Importer().GetExtensionList(list);
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < list.size())
    {
      const std::size_t end = std::min(list.find(';', start), list.size());
      std::string name = list.substr(start, end - start);
      if (name.rfind("*.", 0) == 0)
        name.erase(0, 2);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!name.empty())
        names.push_back(name);
      start = end + 1;
    }
    return names;
  }();
  return std::find(known.begin(), known.end(), extension) != known.end();
}
}  // namespace xelrma
