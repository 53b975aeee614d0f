// 8-bit RGB pictures and their PNG files, through libpng's simplified interface.
#pragma once

#include <string>
#include <vector>

struct XelMapImage
{
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes per pixel, rows from the top

  unsigned char* At(int x, int y) { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
  const unsigned char* At(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// Reads a PNG file of any colour type into RGB (alpha composed over black). False with `error` when
// the file cannot be opened or is not a PNG libpng can decode.
bool ReadPng(const std::string& path, XelMapImage& image, std::string& error);

// The PNG encoding of `image`.
bool EncodePng(const XelMapImage& image, std::vector<unsigned char>& bytes, std::string& error);
