#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::tray {

/// A decoded image: `argb` holds width x height pixels, each 4 bytes A, R, G, B
/// (the byte order status-notifier hosts expect).
struct Image {
  int width = 0;
  int height = 0;
  std::string argb;
};

/// Decodes a PNG of 8-bit greyscale with alpha (colour type 4) or 8-bit RGBA
/// (type 6), not interlaced, checking every chunk's CRC. Fails with "Failed to
/// decode the tray icon: " and what is wrong.
Result<Image> decode_png(std::string_view png);

}  // namespace bramblebox::tray
