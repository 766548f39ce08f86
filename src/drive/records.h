#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drive/files_map.h"

namespace bramblebox::drive {

/// One recorded state of a drive. Fields in the order of their JSON keys.
struct Version {
  std::string id;
  FilesMap files;
  std::string hash;
  bool keep = false;
  std::optional<std::string> label;
  std::string author;
  std::string timestamp;
  std::vector<std::string> read_keys;

  bool operator==(const Version&) const = default;
};

using VersionMap = std::map<std::string, Version>;

/// The whole history of one drive, stored as index.json.
struct Index {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> keys;
  std::string current = "0";
  VersionMap versions;
  std::vector<std::string> warnings;
  std::optional<std::uint32_t> keep_hours;

  bool operator==(const Index&) const = default;
};

/// What the drive commands answer with; never stored.
struct Drive {
  Index index;
  std::string path;
  std::string meta_path;
  std::string archive_path;
  std::string index_path;

  bool operator==(const Drive&) const = default;
};

}  // namespace bramblebox::drive
