/*
 * Serves the embedded interface files. A request path is trimmed and matched to its table entry by
 * binary search. The entry's Brotli bytes are expanded back to their recorded size, and the path's
 * extension picks the content type. find_asset relies on asset_table being sorted by path.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace bramblebox::shell {

const Asset* find_asset(std::string_view request_path) {
  // Cuts at the first '?' or '#', so "/app.js?v=2#top" becomes "/app.js". With neither,
  // find_first_of gives npos and substr keeps the whole text.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  const auto table = asset_table();
  // lower_bound needs the table sorted in the same byte order as string_view's operator<. It
  // yields the first entry not less than the path, so equality is still checked below.
  const auto it = std::lower_bound(table.begin(), table.end(), request_path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != table.end() && it->path == request_path ? &*it : nullptr;
}

Result<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  // The output buffer is exactly the recorded size. Any status other than success fails, and so
  // does a result that comes out shorter.
  const auto status = BrotliDecoderDecompress(asset.stored, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return fail("Failed to decompress embedded file " + std::string(asset.path));
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "/v1.2/readme" has no extension and gets
  // the default.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // The extension keeps its dot and must match exactly, case included, so ".PNG" falls to the
  // default.
  const auto ext = path.substr(dot);
  for (const auto& [suffix, type] : kTypes)
    if (suffix == ext) return type;
  return "application/octet-stream";
}

}  // namespace bramblebox::shell
