/*
 * Reads dotted version ids into number lists and writes them back. It also picks the next free id
 * by comparing the current id with its stored siblings. advance keeps a last number from wrapping
 * by branching instead.
 */
#include "drive/version_id.h"

#include <limits>

namespace bramblebox::drive {
namespace {

constexpr std::uint64_t kMaxPart = std::numeric_limits<std::uint64_t>::max();

std::uint64_t parse_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before value * 10 + digit would pass 2^64 - 1, so "18446744073709551616" reads as 0.
    if (value > (kMaxPart - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Raises the last number, or branches when it is already the largest.
void advance(VersionParts& parts) {
  if (parts.back() == kMaxPart)
    parts.push_back(1);
  else
    ++parts.back();
}

}  // namespace

VersionParts version_id_parts(std::string_view id) {
  VersionParts parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = id.find('.', start);
    // When dot is npos the length stays npos and the piece runs to the end, so an id without dots
    // gives one number.
    parts.push_back(parse_piece(id.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string join_version_parts(const VersionParts& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('.');
    out += std::to_string(parts[i]);
  }
  return out;
}

bool is_sibling_version(std::string_view key) { return key.find('.') == std::string_view::npos; }

bool is_sibling_version(std::string_view prefix, std::string_view key) {
  if (key.size() <= prefix.size() || !key.starts_with(prefix) || key[prefix.size()] != '.') return false;
  return key.find('.', prefix.size() + 1) == std::string_view::npos;
}

std::string next_version_id(std::string_view current, const VersionMap& versions) {
  VersionParts next;
  if (current == "0") {
    next = {1};
  } else {
    VersionParts parts = version_id_parts(current);
    // For "2.1" the prefix is "2". For "3" it is empty, and the siblings are then the keys without
    // dots.
    std::string prefix = join_version_parts(VersionParts(parts.begin(), parts.end() - 1));
    bool greater_sibling = false;
    for (const auto& [key, version] : versions) {
      bool sibling = prefix.empty() ? is_sibling_version(key) : is_sibling_version(prefix, key);
      // With current "2" and a stored "3", the sibling is greater, so the next id is "2.1" rather
      // than "3".
      if (sibling && version_id_parts(key) > parts) {
        greater_sibling = true;
        break;
      }
    }
    next = parts;
    if (greater_sibling)
      next.push_back(1);
    else
      advance(next);
  }
  std::string id = join_version_parts(next);
  // Current "2" with "2.1" already stored from an earlier branch moves on to "2.2".
  while (versions.contains(id)) {
    advance(next);
    id = join_version_parts(next);
  }
  return id;
}

}  // namespace bramblebox::drive
