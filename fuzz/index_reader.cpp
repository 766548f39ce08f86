// Feeds arbitrary bytes to the index reader. Whatever it accepts must survive
// a round trip through the pretty writer unchanged, and the compact form must
// read back to the same records too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "drive/index_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = bramblebox::drive::read_index(text);
  if (!index) return 0;
  auto pretty = bramblebox::drive::read_index(bramblebox::drive::write_index_pretty(*index));
  if (!pretty || !(*pretty == *index)) std::abort();
  auto compact = bramblebox::drive::read_index(bramblebox::drive::write_index_compact(*index));
  if (!compact || !(*compact == *index)) std::abort();
  return 0;
}
