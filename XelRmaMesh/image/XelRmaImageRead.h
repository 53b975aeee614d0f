// Reading pictures: PNG, JPEG, TGA and BMP files decoded to RGB, for the preview's textures.
#pragma once

#include <cstddef>
#include <string>

#include "XelRmaImage.h"

namespace xelrma
{
// The most pixels a decoded picture may have, and the most on one side: a file that claims more is
// refused before anything is allocated for it.
constexpr long long kImageMaxPixels = 8192ll * 8192ll;
constexpr int kImageMaxSide = 16384;
// The most bytes a picture file may hold (an uncompressed picture of kImageMaxPixels takes 256 MB).
constexpr std::size_t kImageMaxFileBytes = std::size_t(512) << 20;

// Decodes the `size` bytes at `data`, a PNG, JPEG (baseline or progressive), TGA or BMP file, into
// RGB: grey becomes three equal channels, 16-bit channels keep their high byte, alpha is composed
// over black. `data` holds `size` readable bytes. Throws std::runtime_error with a one-line message
// (without a file name) when the bytes are no such picture, are damaged, are more than
// kImageMaxFileBytes, or hold more than `maxPixels` pixels (at most kImageMaxPixels) or more than
// kImageMaxSide on a side, refused from the header before any pixel is decoded; no bytes (`size` 0)
// are refused so.
Image DecodeImage(const unsigned char* data, std::size_t size, long long maxPixels = kImageMaxPixels);

// DecodeImage of the file at `path`. Throws std::runtime_error (without the file name) as
// DecodeImage does, and when the file cannot be read.
Image ReadImageFile(const std::string& path);
}  // namespace xelrma
