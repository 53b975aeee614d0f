// PNG reading and writing with libpng's simplified (png_image) interface.

#include "XelMapPng.h"

#include <png.h>

#include <cstring>

// Converts between PNG data and packed 8-bit RGB pixels. ReadPng takes a file and replaces the
// caller's image only after a complete decode; EncodePng goes from an image to bytes in memory and
// leaves writing them to the caller.
bool ReadPng(const std::string& path, XelMapImage& image, std::string& error)
{
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&info, path.c_str()))
  {
    error = info.message[0] != '\0' ? info.message : "not a PNG file";
    png_image_free(&info);
    return false;
  }
  // Set after the header is read, which fills in the file's own format; libpng then converts gray,
  // palette or 16-bit pictures to RGB.
  info.format = PNG_FORMAT_RGB;
  if (info.width == 0 || info.height == 0 || info.width > 16384 || info.height > 16384)
  {
    error = "the picture is empty or larger than 16384 pixels on a side";
    png_image_free(&info);
    return false;
  }
  XelMapImage read;
  read.width = static_cast<int>(info.width);
  read.height = static_cast<int>(info.height);
  read.rgb.resize(PNG_IMAGE_SIZE(info));
  // Transparent pixels are blended onto black, as the output has no alpha.
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&info, &black, read.rgb.data(), 0, nullptr))
  {
    error = info.message[0] != '\0' ? info.message : "the PNG data is damaged";
    png_image_free(&info);
    return false;
  }
  image = std::move(read);
  return true;
}

bool EncodePng(const XelMapImage& image, std::vector<unsigned char>& bytes, std::string& error)
{
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed.
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.rgb.data(), 0, nullptr))
  {
    error = info.message[0] != '\0' ? info.message : "cannot encode the picture";
    return false;
  }
  bytes.resize(size);
  if (!png_image_write_to_memory(&info, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr))
  {
    error = info.message[0] != '\0' ? info.message : "cannot encode the picture";
    return false;
  }
  // The second call stores the number of bytes actually written in size.
  bytes.resize(size);
  return true;
}
