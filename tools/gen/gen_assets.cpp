// Compresses every file of the built interface with Brotli and writes them as a
// C++ asset table (see src/shell/assets.h).
// usage: gen_assets DIST_DIR OUTPUT_CPP
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "gen_assets: %s\n", message.c_str());
  return 1;
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: gen_assets DIST_DIR OUTPUT_CPP");
  const fs::path dist = argv[1];
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return fail("no built interface at " + dist.string());

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  if (files.empty()) return fail("the built interface at " + dist.string() + " is empty");

  std::ostringstream out;
  out << "// Generated from the built interface; do not edit.\n#include \"shell/assets.h\"\n\n"
         "namespace bramblebox::shell {\nnamespace {\n\n";
  std::ostringstream rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return fail("cannot read " + files[i].string());
    std::string stored = compress(bytes);
    if (stored.empty() && !bytes.empty()) return fail("cannot compress " + files[i].string());
    out << "alignas(16) const unsigned char kData" << i << "[] = {";
    for (std::size_t j = 0; j < stored.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(stored[j])) << ",";
    }
    if (stored.empty()) out << "0";
    out << "\n};\n";
    std::string key = "/" + files[i].lexically_relative(dist).generic_string();
    rows << "    {" << c_string(key) << ", " << bytes.size() << "u, kData" << i << ", " << stored.size() << "u},\n";
  }
  out << "\nconst Asset kAssets[] = {\n" << rows.str() << "};\n\n}  // namespace\n\n"
      << "std::span<const Asset> asset_table() { return kAssets; }\n\n}  // namespace bramblebox::shell\n";

  const std::string text = out.str();
  std::ifstream old(argv[2], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
