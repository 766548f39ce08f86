#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::shell {

/// One built interface file: its path on the served origin ("/index.html"), its
/// size before compression, and its bytes compressed with Brotli.
struct Asset {
  std::string_view path;
  std::size_t size;
  const unsigned char* data;
  std::size_t stored;
};

/// The embedded interface files, sorted by path (generated at build time).
std::span<const Asset> asset_table();

/// The entry for a request path: "/" and "" stand for "/index.html"; a query or
/// fragment is ignored. Null when no entry matches.
const Asset* find_asset(std::string_view request_path);

/// The entry's original bytes; fails when the stored data does not decompress to
/// exactly the recorded size.
Result<std::string> decompress_asset(const Asset& asset);

/// The content type the web view is given for a path, by its extension
/// (e.g. "text/html; charset=utf-8"); "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace bramblebox::shell
