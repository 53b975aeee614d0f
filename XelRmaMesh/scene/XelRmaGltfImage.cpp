// Texture files for glTF, which carries PNG and JPEG: any other picture stb_image reads is
// decoded and encoded again as PNG.

#include "XelRmaGltf.h"

#include <stb_image.h>

#include <cstring>
#include <memory>

#include "XelRmaPng.h"

namespace xelrma
{
bool GltfImageBytes(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out, std::string& mimeType,
                    std::string& why)
{
  if (bytes.size() >= 8 && bytes[0] == 0x89 && std::memcmp(&bytes[1], "PNG", 3) == 0)
  {
    out = bytes, mimeType = "image/png";
    return true;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
  {
    out = bytes, mimeType = "image/jpeg";
    return true;
  }
  if (bytes.empty() || bytes.size() > 0x7fffffff)
  {
    why = "no picture";
    return false;
  }
  int width = 0, height = 0, channels = 0;
  // Three channels asked for: the encoder writes RGB.
  const std::unique_ptr<unsigned char, void (*)(void*)> pixels(
    stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 3),
    stbi_image_free);
  if (pixels == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384)
  {
    why = pixels == nullptr ? std::string("not a picture this reader decodes (") + stbi_failure_reason() + ")"
                            : std::string("larger than 16384 pixels on a side");
    return false;
  }
  Image image;
  image.width = width, image.height = height;
  image.rgb.assign(pixels.get(), pixels.get() + 3ull * width * height);
  out = EncodePng(image), mimeType = "image/png";
  return true;
}
}  // namespace xelrma
