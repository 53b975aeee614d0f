// PNG reading and writing with libpng's simplified (png_image) interface.

#include "XelRmaPng.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace xelrma
{
// Converts between PNG data and tightly packed 8-bit RGB pictures. Reading goes in two steps,
// header then pixels, so the size is checked before the pixel buffer is allocated. Writing encodes
// to memory and leaves storing the bytes to the caller. Failures on either side become exceptions
// carrying libpng's message when it gave one.
Image ReadPng(const std::string& path)
{
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&info, path.c_str()))
  {
    const std::string message = info.message[0] != '\0' ? info.message : "not a PNG file";
    png_image_free(&info);
    throw std::runtime_error(message);
  }
  // Set after the header read, which fills in the file's own format; overwriting it requests
  // conversion, and PNG_IMAGE_SIZE below depends on it.
  info.format = PNG_FORMAT_RGB;
  // At the limit the buffer takes 3 * 16384 * 16384 = 805306368 bytes, which still fits 32-bit
  // arithmetic.
  if (info.width == 0 || info.height == 0 || info.width > 16384 || info.height > 16384)
  {
    // The successful header read left libpng's read state in info, so it must be released before
    // throwing.
    png_image_free(&info);
    throw std::runtime_error("the picture is empty or larger than 16384 pixels on a side");
  }
  Image image;
  image.width = static_cast<int>(info.width);
  image.height = static_cast<int>(info.height);
  image.rgb.resize(PNG_IMAGE_SIZE(info));
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&info, &black, image.rgb.data(), 0, nullptr))
  {
    const std::string message = info.message[0] != '\0' ? info.message : "the PNG data is damaged";
    png_image_free(&info);
    throw std::runtime_error(message);
  }
  return image;
}

std::vector<unsigned char> EncodePng(const Image& image)
{
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // A macro that takes the address of info and size itself; it runs the encoder without storing
  // output, just to learn the length.
  if (!png_image_write_get_memory_size(info, size, 0, image.rgb.data(), 0, nullptr))
    throw std::runtime_error(info.message[0] != '\0' ? info.message : "cannot encode the picture");
  std::vector<unsigned char> bytes(size);
  if (!png_image_write_to_memory(&info, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr))
    throw std::runtime_error(info.message[0] != '\0' ? info.message : "cannot encode the picture");
  bytes.resize(size);
  return bytes;
}
}  // namespace xelrma
