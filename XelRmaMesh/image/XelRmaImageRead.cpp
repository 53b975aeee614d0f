// The one picture decoder of the project, stb_image restricted to the four formats a texture
// comes in. Its SIMD paths are off, so that a picture decodes to the same pixels on every machine,
// and the dimensions are checked from the header before any pixel is decoded (the decoder's own
// limit, far larger, lets it read the header of a picture that is too large, so that the message
// can give its size).

#include "XelRmaImageRead.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_SIMD
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace xelrma
{
namespace
{
struct FreePixels
{
  void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};

// The format the bytes' signature names, for messages: TGA has none.
const char* FormatName(const unsigned char* data, std::size_t size)
{
  if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
    return "PNG";
  if (size >= 2 && data[0] == 0xff && data[1] == 0xd8)
    return "JPEG";
  if (size >= 2 && data[0] == 'B' && data[1] == 'M')
    return "BMP";
  return "TGA";
}

// The decoder's failure as a line: its own reasons are terse codes, so only the kind is told.
std::runtime_error Failure(const unsigned char* data, std::size_t size)
{
  const char* reason = stbi_failure_reason();
  if (reason == nullptr || std::strcmp(reason, "unknown image type") == 0)
    return std::runtime_error("not a PNG, JPEG, TGA or BMP picture");
  return std::runtime_error(std::string("the ") + FormatName(data, size) + " picture is damaged or cut short");
}
}  // namespace

Image DecodeImage(const unsigned char* data, std::size_t size, long long maxPixels)
{
  maxPixels = std::min(maxPixels, kImageMaxPixels);
  if (size == 0)
    throw std::runtime_error("the picture is empty");
  if (size > kImageMaxFileBytes)
    throw std::runtime_error("the picture file is larger than " + std::to_string(kImageMaxFileBytes >> 20) + " MB");
  const int length = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels))
    throw Failure(data, size);
  const std::string dimensions = "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0)
    throw std::runtime_error(dimensions);
  if (width > kImageMaxSide || height > kImageMaxSide)
    throw std::runtime_error(dimensions + ": a side longer than " + std::to_string(kImageMaxSide));
  if (static_cast<long long>(width) * height > maxPixels)
    throw std::runtime_error(dimensions + ": more than the " + std::to_string(maxPixels) + " allowed");
  // Three channels, or four where the file has alpha, so that it can be composed over black.
  const int wanted = channels == 2 || channels == 4 ? 4 : 3;
  int decodedWidth = 0, decodedHeight = 0, decodedChannels = 0;
  const std::unique_ptr<unsigned char, FreePixels> pixels(
    stbi_load_from_memory(data, length, &decodedWidth, &decodedHeight, &decodedChannels, wanted));
  if (pixels == nullptr)
    throw Failure(data, size);
  if (decodedWidth != width || decodedHeight != height)
    throw std::runtime_error("the picture's header and its data disagree on its size");
  Image image;
  image.width = width;
  image.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const unsigned char* from = pixels.get();
  if (wanted == 3)
  {
    image.rgb.assign(from, from + 3 * count);
    return image;
  }
  image.rgb.resize(3 * count);
  for (std::size_t k = 0; k < count; ++k)
  {
    const unsigned alpha = from[4 * k + 3];
    // Over black: each channel times alpha / 255, rounded to nearest.
    for (int c = 0; c < 3; ++c)
      image.rgb[3 * k + c] = static_cast<unsigned char>((from[4 * k + c] * alpha + 127u) / 255u);
  }
  return image;
}

Image ReadImageFile(const std::string& path)
{
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw std::runtime_error(std::string("cannot open it: ") + std::strerror(errno));
  std::vector<unsigned char> bytes;
  unsigned char chunk[1 << 16];
  std::size_t got = 0;
  bool tooLarge = false;
  while (!tooLarge && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
  {
    bytes.insert(bytes.end(), chunk, chunk + got);
    tooLarge = bytes.size() > kImageMaxFileBytes;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed)
    throw std::runtime_error("cannot read it");
  if (tooLarge)
    throw std::runtime_error("the picture file is larger than " + std::to_string(kImageMaxFileBytes >> 20) + " MB");
  return DecodeImage(bytes.data(), bytes.size());
}
}  // namespace xelrma
