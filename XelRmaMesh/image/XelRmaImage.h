// An 8-bit RGB picture: the preview, the textures it samples.
#pragma once

#include <cstddef>
#include <vector>

namespace xelrma
{
struct Image
{
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes per pixel, rows from the top

  unsigned char* At(int x, int y) { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
  const unsigned char* At(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};
}  // namespace xelrma
