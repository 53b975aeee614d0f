// Picture files in PNG, TGA and BMP, written by stb_image_write's encoders, for the tests of the
// picture reader and of the preview's textures. JPEG files are committed fixtures
// (tests/xelmap/data/*.jpg): the JPEG encoder shifts negative values, which the sanitizer lane
// refuses.
#pragma once

#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace xelrma_test
{
enum class PictureFormat
{
  Png,
  Tga,
  Bmp
};

inline const char* Extension(PictureFormat format)
{
  switch (format)
  {
  case PictureFormat::Png:
    return "png";
  case PictureFormat::Tga:
    return "tga";
  case PictureFormat::Bmp:
    return "bmp";
  }
  return "";
}

// The file bytes of a `width` x `height` picture of `channels` (1 to 4) bytes per pixel, rows from
// the top. Empty when the encoder refuses.
inline std::vector<unsigned char> EncodePicture(PictureFormat format, int width, int height, int channels,
                                                const unsigned char* pixels)
{
  std::vector<unsigned char> bytes;
  const auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* from = static_cast<const unsigned char*>(data);
    out->insert(out->end(), from, from + size);
  };
  int ok = 0;
  switch (format)
  {
  case PictureFormat::Png:
    ok = stbi_write_png_to_func(append, &bytes, width, height, channels, pixels, 0);
    break;
  case PictureFormat::Tga:
    ok = stbi_write_tga_to_func(append, &bytes, width, height, channels, pixels);
    break;
  case PictureFormat::Bmp:
    ok = stbi_write_bmp_to_func(append, &bytes, width, height, channels, pixels);
    break;
  }
  if (ok == 0)
    bytes.clear();
  return bytes;
}
}  // namespace xelrma_test
