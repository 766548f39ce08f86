#include "drive/files.h"
#include "drive/index_json.h"
#include "drive/report.h"

namespace bramblebox::drive {

Result<void> save_index(const Index& index, const std::string& index_path) {
  // The writer works on records alone and cannot fail, so "Failed to
  // serialize drive index" never arises here.
  auto produce = [&index](ChunkWriter& file) {
    return write_index_pretty_to(index, [&file](std::string_view piece) { return file.write(piece); });
  };
  if (auto written = write_file_durably(index_path, produce, Existing::Replace); !written)
    return report("Failed to write drive index", os_error(written.error()));
  return {};
}

}  // namespace bramblebox::drive
