/*
 * Checks the compiled-in web asset table against the built web/dist folder, and checks the app
 * context that is made from compiled-in data. The first test walks each regular file under dist,
 * looks it up by its key and compares the decompressed bytes with the file on disk. It then
 * requires the table's key set to equal the set of built files, so the table has neither extra nor
 * missing entries. Other tests pin down request-path lookup, refusal of corrupt or wrongly sized
 * data, content types by extension, and the window icon's pixel layout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/assets.h"
#include "shell/context.h"
#include "tree.h"

using namespace bramblebox::shell;
namespace fs = std::filesystem;

TEST(AssetTable, ServesEveryBuiltFileByteIdentical) {
  const fs::path dist = fs::path(BB_SOURCE_DIR) / "web" / "dist";
  ASSERT_TRUE(fs::is_directory(dist)) << "the web interface is built into " << dist;
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Keys use forward slashes and a leading slash on every platform, so dist/assets/a.js becomes
    // /assets/a.js, the form find_asset is looked up with.
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    built.insert(key);
    const Asset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, bramblebox::testing::read_file(entry.path().string())) << key;
    // Stored bytes may exceed the original size by at most 16, so an incompressible file still
    // costs only a small fixed overhead.
    EXPECT_LE(asset->stored, asset->size + 16) << key;
  }
  std::set<std::string> table;
  for (const Asset& a : asset_table()) table.insert(std::string(a.path));
  // Comparing whole sets catches table entries with no built file as well as built files the loop
  // would have failed on.
  EXPECT_EQ(table, built);
  EXPECT_TRUE(table.contains("/index.html"));
}

TEST(AssetTable, LooksUpRequestPaths) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // Both the root and the empty path fall back to the index page.
  EXPECT_EQ(find_asset("/"), index);
  EXPECT_EQ(find_asset(""), index);
  // A query string and a fragment are stripped before the lookup.
  EXPECT_EQ(find_asset("/index.html?x=1#top"), index);
  EXPECT_EQ(find_asset("/nothing.js"), nullptr);
  // Lookup is exact: the leading slash is required, case matters, and dot segments are not
  // normalised, so these three miss.
  EXPECT_EQ(find_asset("index.html"), nullptr);
  EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset("/assets/../index.html"), nullptr);
}

TEST(AssetTable, RefusesCorruptData) {
  const unsigned char garbage[] = {1, 2, 3, 4, 5};
  // The claimed size of 10 cannot be produced from five arbitrary bytes, so decompression must
  // fail rather than return short or garbled data.
  EXPECT_FALSE(decompress_asset(Asset{"/x.js", 10, garbage, sizeof garbage}));
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  Asset wrong_size = *index;
  // Claiming one byte more than the real content must fail, which shows the decompressed length is
  // checked against size.
  wrong_size.size += 1;
  EXPECT_FALSE(decompress_asset(wrong_size));
}

TEST(AssetTable, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-ab12.js", "text/javascript; charset=utf-8"},
      {"/assets/index-ab12.css", "text/css; charset=utf-8"},
      {"/assets/icon-x.png", "image/png"},
      {"/assets/otter-x.gif", "image/gif"},
      {"/assets/IBMPlexSans-Regular-x.ttf", "font/ttf"},
      {"/assets/a.woff2", "font/woff2"},
      {"/assets/a.svg", "image/svg+xml"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/assets/archive.bin", "application/octet-stream"},
  };
  // A missing or unknown extension falls back to application/octet-stream, and a dot in a folder
  // name such as assets.d is not taken as an extension.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(AppContext, IsBuiltFromCompiledInData) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config, &app_config());
  // Equal data pointers show the context refers to the same asset table instead of a copy.
  EXPECT_EQ(context->assets.data(), asset_table().data());
}

TEST(AppContext, CarriesTheDefaultWindowIconAsSquareRgba) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  // 65536 bytes at four per pixel is 16384 pixels, a 128-by-128 square, which makes (127,127) the
  // far corner.
  ASSERT_EQ(context->window_icon.size(), 65536u);
  // Corners lie outside the rounded square; the middle is drawn and opaque.
  auto alpha = [&](int x, int y) {
    // Pixels are stored row by row with four bytes each, and alpha is the fourth byte, at offset
    // 3.
    return static_cast<unsigned char>(context->window_icon[(std::size_t(y) * kWindowIconSize + x) * 4 + 3]);
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(127, 127), 0);
  EXPECT_EQ(alpha(64, 64), 255);
}
