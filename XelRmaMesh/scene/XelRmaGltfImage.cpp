// Texture files for glTF, which carries PNG and JPEG: any other picture is decoded by the
// project's picture reader in the import's child (DecodeSceneImage, as the import's decoder) and
// written again as PNG from those texels.

#include "XelRmaGltf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "XelRmaImageRead.h"

namespace xelrma
{
std::string GltfPictureType(const std::vector<unsigned char>& bytes)
{
  if (bytes.size() >= 8 && bytes[0] == 0x89 && std::memcmp(&bytes[1], "PNG", 3) == 0)
    return "image/png";
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
    return "image/jpeg";
  return "";
}

bool DecodeSceneImage(const unsigned char* data, std::size_t size, std::uint64_t maxPixels, SceneImage& image,
                      std::string& why)
{
  try
  {
    const std::uint64_t cap = std::min<std::uint64_t>(maxPixels, static_cast<std::uint64_t>(kImageMaxPixels));
    Image decoded = DecodeImage(data, size, static_cast<long long>(cap));
    image.width = static_cast<std::uint32_t>(decoded.width);
    image.height = static_cast<std::uint32_t>(decoded.height);
    image.rgb = std::move(decoded.rgb);
    return true;
  }
  catch (const std::runtime_error& error)
  {
    why = error.what();
    return false;
  }
}
}  // namespace xelrma
