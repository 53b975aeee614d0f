// PNG files of RGB pictures, through libpng's simplified interface.
#pragma once

#include <string>
#include <vector>

#include "XelRmaImage.h"

namespace xelrma
{
// Reads a PNG file of any colour type into RGB (alpha composed over black), at most 16384 pixels
// on a side. Throws std::runtime_error with a one-line message (without the file name) when the
// file cannot be opened or is not a PNG libpng can decode.
Image ReadPng(const std::string& path);

// The PNG encoding of `image` (width and height at least 1). Throws std::runtime_error when libpng
// refuses.
std::vector<unsigned char> EncodePng(const Image& image);
}  // namespace xelrma
