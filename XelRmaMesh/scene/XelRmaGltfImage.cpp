// Texture files for glTF, which carries PNG and JPEG: any other picture is decoded by stb_image
// in the import's child (DecodeSceneImage, as the import's decoder) and written again as PNG from
// those texels.

#include "XelRmaGltf.h"

#include <stb_image.h>

#include <cstring>
#include <memory>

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
  if (size == 0 || size > 0x7fffffff)
  {
    why = "no picture";
    return false;
  }
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels))
  {
    why = std::string("not a picture this reader decodes (") + stbi_failure_reason() + ")";
    return false;
  }
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > maxPixels)
  {
    why = std::to_string(width) + " x " + std::to_string(height) + " texels, more than " + std::to_string(maxPixels);
    return false;
  }
  // Three channels asked for: the scene's pictures are RGB.
  const std::unique_ptr<unsigned char, void (*)(void*)> pixels(
    stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 3), stbi_image_free);
  if (pixels == nullptr)
  {
    why = std::string("the picture does not decode (") + stbi_failure_reason() + ")";
    return false;
  }
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgb.assign(pixels.get(), pixels.get() + 3ull * image.width * image.height);
  return true;
}
}  // namespace xelrma
