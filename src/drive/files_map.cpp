/*
 * Keeps a sorted array of small slots over one shared text buffer: store appends a key and its
 * value and answers the slot, while find, put and erase binary-search the slots by key bytes.
 * FilesMapBuilder appends slots without searching and sorts them once in finish. Adding can move
 * the buffer, so views handed out earlier must not be used afterwards.
 */
#include "drive/files_map.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace bramblebox::drive {

// The builder keeps the last of equal keys, so a later pair replaces an earlier one.
FilesMap::FilesMap(std::initializer_list<value_type> entries) {
  FilesMapBuilder builder;
  for (const auto& [key, value] : entries) builder.add(key, value);
  *this = builder.finish();
}

std::pmr::vector<FilesMap::Slot>::const_iterator FilesMap::lower_bound(std::string_view key) const {
  // This relies on the slots being sorted: with keys "a" and "c", looking up "b" lands on "c".
  return std::partition_point(slots_.begin(), slots_.end(), [&](const Slot& slot) { return key_of(slot) < key; });
}

FilesMap::const_iterator FilesMap::find(std::string_view key) const {
  auto slot = lower_bound(key);
  if (slot == slots_.end() || key_of(*slot) != key) return end();
  return {texts_.data(), &*slot};
}

std::string_view FilesMap::at(std::string_view key) const {
  auto found = find(key);
  if (found == end()) throw std::out_of_range("FilesMap::at: no such path");
  return found->second;
}

bool FilesMap::views_texts(std::string_view text) const {
  std::less<const char*> before;
  const char* data = text.data();
  // std::less orders pointers into unrelated buffers too, which plain < does not promise; an empty
  // text has nothing to copy.
  return !text.empty() && !before(data, texts_.data()) && before(data, texts_.data() + texts_.size());
}

FilesMap::Slot FilesMap::store(std::string_view key, std::string_view value) {
  constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  // Slots keep sizes in 32 bits, so longer texts are refused before anything is appended.
  if (key.size() > limit || value.size() > limit) throw std::length_error("FilesMap: text too long");
  // Texts viewing this map's own buffer would move as it grows: copy them first.
  if (views_texts(key) || views_texts(value)) {
    std::string key_copy(key), value_copy(value);
    // The copies lie outside the buffer, so this recursion goes only one level deep.
    return store(key_copy, value_copy);
  }
  Slot slot{texts_.size(), static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(value.size())};
  texts_.append(key);
  texts_.append(value);
  return slot;
}

void FilesMap::insert_or_assign(std::string_view key, std::string_view value) { put(key, value, true); }

bool FilesMap::insert(std::string_view key, std::string_view value) { return put(key, value, false); }

bool FilesMap::put(std::string_view key, std::string_view value, bool replace) {
  // A key after the last one is appended without searching.
  if (slots_.empty() || key_of(slots_.back()) < key) {
    slots_.push_back(store(key, value));
    return true;
  }
  // The key is not after the last key here, so `at` is always a valid slot index.
  std::size_t at = lower_bound(key) - slots_.begin();
  bool present = key_of(slots_[at]) == key;
  if (present && !replace) return false;
  Slot slot = store(key, value);
  if (present)
    slots_[at] = slot;
  else
    slots_.insert(slots_.begin() + at, slot);
  return !present;
}

FilesMap::size_type FilesMap::erase(std::string_view key) {
  auto slot = lower_bound(key);
  if (slot == slots_.end() || key_of(*slot) != key) return 0;
  // The texts stay behind until the map is rebuilt; erasing is rare.
  slots_.erase(slot);
  return 1;
}

void FilesMap::clear() {
  texts_.clear();
  slots_.clear();
}

void FilesMap::reserve(size_type entries, size_type text_bytes) {
  slots_.reserve(entries);
  texts_.reserve(text_bytes);
}

bool operator==(const FilesMap& a, const FilesMap& b) {
  // Compared entry by entry: the buffers may hold texts no slot points to.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void FilesMapBuilder::add(std::string_view key, std::string_view value) {
  auto& slots = map_.slots_;
  // Equal keys also clear ordered_, so finish removes the duplicates.
  if (ordered_ && !slots.empty() && !(map_.key_of(slots.back()) < key)) ordered_ = false;
  slots.push_back(map_.store(key, value));
}

FilesMap FilesMapBuilder::finish() {
  if (!ordered_) {
    auto& slots = map_.slots_;
    auto less = [&](const FilesMap::Slot& a, const FilesMap::Slot& b) { return map_.key_of(a) < map_.key_of(b); };
    // Being stable keeps equal keys in the order added: (b,1), (a,2), (b,3) sort to a, b1, b3, and
    // the loop drops b1, leaving a and b3.
    std::stable_sort(slots.begin(), slots.end(), less);
    // Of each run of equal keys the last one added is kept.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (i + 1 < slots.size() && !less(slots[i], slots[i + 1])) continue;
      slots[kept++] = slots[i];
    }
    slots.resize(kept);
  }
  ordered_ = true;
  // A fresh empty map on the same memory stays behind, so the builder can be reused.
  return std::exchange(map_, FilesMap(memory_));
}

}  // namespace bramblebox::drive
