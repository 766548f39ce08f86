/*
 * Decodes PNG bytes into a width-by-height image of 4-byte A, R, G, B pixels. The chunk loop
 * checks each chunk's length and CRC, reads the header, joins every IDAT payload and stops at
 * IEND. zlib then inflates the joined data into rows, and each row starts with a filter byte. Each
 * row is unfiltered against the row above it and written out in the ARGB byte order.
 */
#include "tray/png_decode.h"

#include <zlib.h>

#include <cstdlib>
#include <vector>

namespace bramblebox::tray {
namespace {

// Reads four bytes at `at` as a big-endian number, so the caller must leave at least four bytes
// from `at`; each byte goes through unsigned char so that a set high bit does not sign-extend.
std::uint32_t be32(std::string_view s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

std::unexpected<std::string> bad(std::string_view what) {
  return fail("Failed to decode the tray icon: " + std::string(what));
}

// This is the Paeth predictor: it returns whichever of left, up or corner is closest to
// left+up-corner, and a tie prefers a, then b; e.g. a=10, b=20, c=15 gives p=15 and distances 5,
// 5, 0, so c is returned.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

}  // namespace

Result<Image> decode_png(std::string_view png) {
  if (png.size() < 8 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return bad("not a PNG");
  Image image;
  int channels = 0;
  std::string compressed;
  bool ended = false;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so every chunk adds
  // 12 bytes to its length; the loop stops only after the IEND chunk has been checked.
  for (size_t at = 8; !ended;) {
    if (at + 12 > png.size()) return bad("truncated");
    std::uint32_t length = be32(png, at);
    // Comparing the length with the bytes that remain, instead of adding it to `at`, keeps a huge
    // 32-bit length from wrapping the sum.
    if (length > png.size() - at - 12) return bad("truncated");
    std::string_view type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
    // The CRC covers the type and the data but not the length field, so it starts at at+4 and
    // spans length+4 bytes.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    if (crc != be32(png, at + 8 + length)) return bad("a chunk's checksum is wrong");
    if (type == "IHDR") {
      if (length != 13) return bad("bad header");
      image.width = static_cast<int>(be32(data, 0));
      image.height = static_cast<int>(be32(data, 4));
      int depth = static_cast<unsigned char>(data[8]), colour = static_cast<unsigned char>(data[9]);
      if (depth != 8 || (colour != 4 && colour != 6) || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return bad("only 8-bit greyscale or colour with alpha, not interlaced, is supported");
      if (image.width <= 0 || image.height <= 0 || image.width > 4096 || image.height > 4096)
        return bad("bad size");
      // Greyscale with alpha stores grey then alpha, which is 2 bytes a pixel; RGBA stores 4.
      channels = colour == 4 ? 2 : 4;
    } else if (type == "IDAT") {
      compressed.append(data);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (channels == 0) return bad("no header");
  const size_t stride = static_cast<size_t>(image.width) * channels;
  // Each row inflates to one filter byte followed by `stride` bytes; e.g. width 16 in greyscale
  // with alpha gives a stride of 32, so each row is 33 bytes.
  std::vector<unsigned char> raw((stride + 1) * image.height);
  uLongf size = raw.size();
  // The inflated size must match exactly, so short or extra data is refused before any filter is
  // undone.
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      size != raw.size())
    return bad("the image data does not inflate to its size");
  // `previous` starts as zeros, so on the first row "up" and "corner" read as 0.
  std::vector<unsigned char> previous(stride, 0), line(stride);
  image.argb.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* in = raw.data() + y * (stride + 1);
    int filter = in[0];
    for (size_t i = 0; i < stride; ++i) {
      // "left" and "corner" are the same channel one pixel back; for the first pixel of a row they
      // are 0.
      int left = i >= static_cast<size_t>(channels) ? line[i - channels] : 0;
      int up = previous[i];
      int corner = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
      int x = in[1 + i];
      switch (filter) {
        case 0: break;
        case 1: x += left; break;
        case 2: x += up; break;
        case 3: x += (left + up) / 2; break;
        case 4: x += paeth(left, up, corner); break;
        default: return bad("unknown row filter");
      }
      // Storing into an unsigned char keeps the sum modulo 256; for example 200 + 100 becomes 44.
      line[i] = static_cast<unsigned char>(x);
    }
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = line.data() + x * channels;
      char* out = image.argb.data() + (static_cast<size_t>(y) * image.width + x) * 4;
      // For greyscale with alpha, alpha comes from p[1] and all three colours repeat the grey
      // value p[0]; for RGBA, the bytes R, G, B, A are reordered to A, R, G, B.
      out[0] = static_cast<char>(channels == 2 ? p[1] : p[3]);
      out[1] = static_cast<char>(p[0]);
      out[2] = static_cast<char>(channels == 2 ? p[0] : p[1]);
      out[3] = static_cast<char>(channels == 2 ? p[0] : p[2]);
    }
    // The swap makes this row the "up" row of the next one; the old buffer is overwritten in the
    // next pass.
    previous.swap(line);
  }
  return image;
}

}  // namespace bramblebox::tray
