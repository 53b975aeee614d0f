// PNG files of RGB pictures, written through libpng's simplified interface (every picture is read
// through XelRmaImageRead.h).
#pragma once

#include <vector>

#include "XelRmaImage.h"

namespace xelrma
{
// The PNG encoding of `image` (width and height at least 1). Throws std::runtime_error when libpng
// refuses.
std::vector<unsigned char> EncodePng(const Image& image);
}  // namespace xelrma
