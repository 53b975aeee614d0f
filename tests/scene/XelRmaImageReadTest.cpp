// The picture reader: every format it takes decodes to the pixels written (JPEG within its loss),
// grey and alpha as documented, and every file that is no picture, is damaged or too large is
// refused with its reason before anything large is allocated.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "XelRmaImageRead.h"
#include "XelRmaTestPictures.h"

using xelrma_test::EncodePicture;
using xelrma_test::PictureFormat;

namespace
{
// A 7 x 5 picture (odd sides, so that a wrong row length shows) of smooth ramps, `channels` bytes
// per pixel.
std::vector<unsigned char> Ramps(int channels)
{
  // Only a fourth channel gets the separate alpha ramp, which falls by row from 255 at y = 0 to 95
  // at y = 4. With two channels the second byte, which Promised takes as alpha, follows the colour
  // formula with c = 1, so it is 40 at the first pixel.
  std::vector<unsigned char> pixels;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < channels; ++c)
        pixels.push_back(static_cast<unsigned char>(c == 3 ? 255 - 40 * y : 30 + 20 * x + 25 * y + 10 * c));
  return pixels;
}

// The RGB the reader promises for `pixels` of `channels` bytes each.
std::vector<unsigned char> Promised(const std::vector<unsigned char>& pixels, int channels)
{
  std::vector<unsigned char> rgb;
  // k steps by whole pixels, so the size must be a multiple of `channels`; otherwise the reads for
  // the last pixel would run past the end.
  for (std::size_t k = 0; k < pixels.size(); k += channels)
    for (int c = 0; c < 3; ++c)
    {
      // Grey pictures repeat byte 0 in all three outputs; indexing by c there would read the alpha
      // or the next pixel.
      const unsigned value = pixels[k + (channels >= 3 ? c : 0)];
      const unsigned alpha = channels == 4 ? pixels[k + 3] : (channels == 2 ? pixels[k + 1] : 255);
      // Blends over black, and the 127 rounds to the nearest value: 55 at alpha 215 gives (11825 +
      // 127) / 255 = 46. Alpha 255 gives the value back unchanged, so opaque pictures need no case
      // of their own.
      rgb.push_back(static_cast<unsigned char>((value * alpha + 127) / 255));
    }
  return rgb;
}

// Turns the outcome into text that a table row can be matched against. Only std::runtime_error is
// caught, so an exception of another kind escapes and fails the test.
std::string Refusal(const std::vector<unsigned char>& bytes)
{
  try
  {
    xelrma::DecodeImage(bytes.data(), bytes.size());
  }
  catch (const std::runtime_error& error)
  {
    return error.what();
  }
  // Contains none of the words the rows look for, so a picture that is accepted by mistake fails
  // its row.
  return "(decoded)";
}

// A PNG signature and header chunk claiming `width` x `height` RGB pixels, with no data after it.
std::vector<unsigned char> PngHeader(unsigned width, unsigned height)
{
  std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores numbers high byte first: 9000 is 0x2328 and goes in as 00 00 23 28.
  for (const unsigned v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<unsigned char>(v >> shift));
  // Eight bits per channel and colour type 2 (RGB), then compression, filter and interlace at 0.
  // The last four zeros fill the place of the chunk's CRC, which is not computed.
  for (const unsigned char b : {8, 2, 0, 0, 0, 0, 0, 0, 0})
    bytes.push_back(b);
  return bytes;
}
}  // namespace

TEST(ImageRead, DecodesEveryFormatToRgb)
{
  // {what the row shows, format, channels, largest difference allowed}
  struct Row
  {
    const char* what;
    PictureFormat format;
    int channels;
    int tolerance;
  };
  const Row rows[] = {
    {"PNG, RGB: exact", PictureFormat::Png, 3, 0},
    {"PNG, grey: three equal channels", PictureFormat::Png, 1, 0},
    {"PNG, grey and alpha: over black", PictureFormat::Png, 2, 0},
    {"PNG, RGBA: over black", PictureFormat::Png, 4, 0},
    {"TGA, RGB (run-length coded): exact", PictureFormat::Tga, 3, 0},
    {"TGA, RGBA: over black", PictureFormat::Tga, 4, 0},
    {"BMP, RGB: exact", PictureFormat::Bmp, 3, 0},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::vector<unsigned char> pixels = Ramps(row.channels);
    const std::vector<unsigned char> file = EncodePicture(row.format, 7, 5, row.channels, pixels.data());
    // Stops here if the encoder failed, so that its failure is not taken for the reader's.
    ASSERT_FALSE(file.empty());
    const xelrma::Image image = xelrma::DecodeImage(file.data(), file.size());
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    const std::vector<unsigned char> promised = Promised(pixels, row.channels);
    // Must hold before the loop below, which indexes both arrays by the promised size.
    ASSERT_EQ(image.rgb.size(), promised.size());
    int worst = 0;
    // Keeping only the largest difference gives one failure per row instead of up to 105, one for
    // each byte.
    for (std::size_t k = 0; k < promised.size(); ++k)
      worst = std::max(worst, std::abs(int(image.rgb[k]) - int(promised[k])));
    EXPECT_LE(worst, row.tolerance);
  }
}

// The committed JPEG fixtures: the ramps at quality 95 (baseline) and written again progressive.
std::vector<unsigned char> Fixture(const std::string& name)
{
  // Binary mode keeps line-end translation from altering the bytes. A file that cannot be opened
  // gives an empty vector, not an exception.
  std::ifstream in(std::string(XELRMA_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ImageRead, DecodesBaselineAndProgressiveJpegWithinTheirLoss)
{
  const std::vector<unsigned char> promised = Promised(Ramps(3), 3);
  for (const char* name : {"ramps.jpg", "ramps-progressive.jpg"})
  {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> file = Fixture(name);
    ASSERT_FALSE(file.empty());
    const xelrma::Image image = xelrma::DecodeImage(file.data(), file.size());
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    ASSERT_EQ(image.rgb.size(), promised.size());
    int worst = 0;
    for (std::size_t k = 0; k < promised.size(); ++k)
      worst = std::max(worst, std::abs(int(image.rgb[k]) - int(promised[k])));
    // The bound applies to each channel byte, so one bad pixel fails the test even when the
    // average is close.
    EXPECT_LE(worst, 16);
  }
}

TEST(ImageRead, RefusesWhatIsNoPictureOrTooLarge)
{
  const std::vector<unsigned char> pixels = Ramps(3);
  const std::vector<unsigned char> png = EncodePicture(PictureFormat::Png, 7, 5, 3, pixels.data());
  const std::vector<unsigned char> jpeg = Fixture("ramps.jpg");
  const std::string gif = "GIF89a\x07\x00\x05\x00\x80\x00\x00";
  // {what the row shows, the bytes, the words the message holds}
  struct Row
  {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* words;
  };
  // The size rows each break one limit only: 9000 x 9000 is 81000000 pixels with both sides under
  // 16384, while 20000 x 10 is just 200000 pixels. The PNG cut at 40 bytes keeps its 33 bytes of
  // signature and header and 7 bytes of what follows, so its size can be read but its data cannot.
  const Row rows[] = {
    {"no bytes", {}, "the picture is empty"},
    {"text", {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, "not a PNG, JPEG, TGA or BMP picture"},
    {"a GIF, a format it does not take", std::vector<unsigned char>(gif.begin(), gif.end()),
     "not a PNG, JPEG, TGA or BMP picture"},
    {"a PNG cut after its header", std::vector<unsigned char>(png.begin(), png.begin() + 40),
     "the PNG picture is damaged or cut short"},
    {"a JPEG cut in half", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
     "the JPEG picture is damaged or cut short"},
    {"more pixels than the cap, each side allowed", PngHeader(9000, 9000),
     "9000 x 9000 pixels: more than the 67108864"},
    {"a side longer than allowed", PngHeader(20000, 10), "20000 x 10 pixels: a side longer than 16384"},
    {"a side of a million", PngHeader(1000000, 1), "1000000 x 1 pixels: a side longer"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    // The words need only occur somewhere in the message. The second call runs only on failure, to
    // print what was really said.
    EXPECT_NE(Refusal(row.bytes).find(row.words), std::string::npos) << Refusal(row.bytes);
  }
}

TEST(ImageRead, ReadsFilesAndNamesWhatFails)
{
  const std::vector<unsigned char> pixels = Ramps(3);
  const std::vector<unsigned char> bmp = EncodePicture(PictureFormat::Bmp, 7, 5, 3, pixels.data());
  const std::string path = ::testing::TempDir() + "xelrma-read-test.bmp";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
  const xelrma::Image image = xelrma::ReadImageFile(path);
  EXPECT_EQ(image.rgb, Promised(pixels, 3));
  // Besides tidying up, this makes the same path the missing file for the next check.
  std::remove(path.c_str());
  try
  {
    xelrma::ReadImageFile(path);
    // Reached only when nothing was thrown; without it, a read that succeeds would pass unnoticed.
    ADD_FAILURE() << "a missing file was read";
  }
  catch (const std::runtime_error& error)
  {
    EXPECT_NE(std::string(error.what()).find("cannot open it"), std::string::npos) << error.what();
  }
}
