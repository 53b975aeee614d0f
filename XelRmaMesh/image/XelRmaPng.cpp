// PNG writing with libpng's simplified (png_image) interface.

#include "XelRmaPng.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace xelrma
{
// Encodes in two passes over the same pixels: the first only measures the PNG, the second writes
// it into a buffer of that size; either failing throws libpng's message.
std::vector<unsigned char> EncodePng(const Image& image)
{
  png_image info;
  // Zeroing leaves the opaque pointer null and message empty, which the fallback texts test.
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Row stride 0 means packed rows from the top, 3 * width bytes each, as Image stores them.
  if (!png_image_write_get_memory_size(info, size, 0, image.rgb.data(), 0, nullptr))
    throw std::runtime_error(info.message[0] != '\0' ? info.message : "cannot encode the picture");
  std::vector<unsigned char> bytes(size);
  if (!png_image_write_to_memory(&info, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr))
    throw std::runtime_error(info.message[0] != '\0' ? info.message : "cannot encode the picture");
  // The write sets size to the bytes actually produced.
  bytes.resize(size);
  return bytes;
}
}  // namespace xelrma
