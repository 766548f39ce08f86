#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bramblebox::drive {

/// Relative path -> content hash (40 lower-case hex digits) or "" for a folder,
/// ordered by the bytes of the paths, which is the order every reader and
/// writer of these maps relies on.
///
/// A drive's index holds millions of these pairs, so they are kept compactly:
/// all texts of one map live in one buffer and the map itself is a sorted array
/// of small slots pointing into it. Entries are seen as pairs of string views
/// that stay valid until the map is next changed. Adding a key that sorts after
/// every present key is cheap; anything else moves slots, so maps built in no
/// particular order go through FilesMapBuilder.
class FilesMap {
  struct Slot {
    std::uint64_t at;  // offset of the key in texts_; the value follows it
    std::uint32_t key_size;
    std::uint32_t value_size;
  };

 public:
  using value_type = std::pair<std::string_view, std::string_view>;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = FilesMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type entry;
      const value_type* operator->() const { return &entry; }
    };

    const_iterator() = default;
    value_type operator*() const { return {{base_ + slot_->at, slot_->key_size},
                                           {base_ + slot_->at + slot_->key_size, slot_->value_size}}; }
    pointer operator->() const { return {**this}; }
    value_type operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++slot_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++slot_; return old; }
    const_iterator& operator--() { --slot_; return *this; }
    const_iterator operator--(int) { auto old = *this; --slot_; return old; }
    const_iterator& operator+=(difference_type n) { slot_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { slot_ -= n; return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.slot_ - b.slot_; }
    friend bool operator==(const_iterator a, const_iterator b) { return a.slot_ == b.slot_; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.slot_ <=> b.slot_; }

   private:
    friend class FilesMap;
    const_iterator(const char* base, const Slot* slot) : base_(base), slot_(slot) {}
    const char* base_ = nullptr;
    const Slot* slot_ = nullptr;
  };
  using iterator = const_iterator;

  FilesMap() = default;
  /// An empty map whose buffers come from `memory`, which must outlive it.
  /// Copies of any map use the default memory; a map moved from keeps its
  /// buffers with their memory.
  explicit FilesMap(std::pmr::memory_resource* memory) : texts_(memory), slots_(memory) {}
  /// Later pairs replace earlier ones with the same key.
  FilesMap(std::initializer_list<value_type> entries);
  FilesMap(const FilesMap&) = default;
  FilesMap(FilesMap&&) noexcept = default;
  FilesMap& operator=(const FilesMap&) = default;
  FilesMap& operator=(FilesMap&& other) noexcept {
    // Takes over the buffers whatever memory they came from, as moving does.
    if (this != &other) {
      std::destroy_at(this);
      std::construct_at(this, std::move(other));
    }
    return *this;
  }

  size_type size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const_iterator begin() const { return {texts_.data(), slots_.data()}; }
  const_iterator end() const { return {texts_.data(), slots_.data() + slots_.size()}; }

  /// end() when `key` is absent.
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  /// The value of `key`; throws std::out_of_range when absent.
  std::string_view at(std::string_view key) const;

  /// Sets the value of `key`, adding the key when absent.
  void insert_or_assign(std::string_view key, std::string_view value);
  /// Adds the pair unless `key` is present; true when added.
  bool insert(std::string_view key, std::string_view value);
  /// Removes `key`; the number of entries removed (0 or 1).
  size_type erase(std::string_view key);
  void clear();
  /// Room for `entries` pairs whose keys and values have `text_bytes` bytes in all.
  void reserve(size_type entries, size_type text_bytes);

  friend bool operator==(const FilesMap& a, const FilesMap& b);

 private:
  friend class FilesMapBuilder;
  std::string_view key_of(const Slot& slot) const { return {texts_.data() + slot.at, slot.key_size}; }
  /// The first slot whose key is not less than `key`.
  std::pmr::vector<Slot>::const_iterator lower_bound(std::string_view key) const;
  /// Adds or (with `replace`) replaces the pair; true when the key was absent.
  bool put(std::string_view key, std::string_view value, bool replace);
  bool views_texts(std::string_view text) const;
  /// Appends the texts of a pair and answers the slot that points to them.
  Slot store(std::string_view key, std::string_view value);

  std::pmr::string texts_;
  std::pmr::vector<Slot> slots_;
};

/// Collects pairs in any order and hands out the FilesMap they make, where a
/// key given more than once keeps the value given last. Pairs that already
/// come in key order cost no sorting.
class FilesMapBuilder {
 public:
  /// The map's buffers come from `memory`, which must outlive it.
  explicit FilesMapBuilder(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : memory_(memory), map_(memory) {}
  /// Room for `entries` pairs whose keys and values have `text_bytes` bytes in all.
  void reserve(std::size_t entries, std::size_t text_bytes) { map_.reserve(entries, text_bytes); }
  void add(std::string_view key, std::string_view value);
  std::size_t size() const { return map_.slots_.size(); }
  /// The map of every pair added; the builder is left empty.
  FilesMap finish();

 private:
  std::pmr::memory_resource* memory_;
  FilesMap map_;
  bool ordered_ = true;  // each key so far sorted strictly after the one before
};

}  // namespace bramblebox::drive
