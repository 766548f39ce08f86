#include "drive/bulk_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "drive/files.h"

namespace bramblebox::drive {

namespace {

constexpr std::size_t SLAB_SIZE = 8u << 20;
/// Room for the slab's own record at its start; blocks follow it.
constexpr std::size_t HEADER = 64;
/// Every block is cut to a multiple of this, which is also the largest
/// alignment served from slabs.
constexpr std::size_t GRAIN = 16;

constexpr std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t step) { return (value + step - 1) / step * step; }

/// The record at the start of each slab. Slabs start at multiples of
/// SLAB_SIZE, so a block finds its slab by rounding its address down.
struct Slab {
  std::size_t mapped;  // bytes mapped, a multiple of SLAB_SIZE
  std::size_t used;    // bytes cut so far, the record included
  std::size_t live;    // blocks cut and not yet freed
};

class BulkMemory final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (alignment > GRAIN) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    bytes = round_up(bytes == 0 ? 1 : bytes, GRAIN);
    std::lock_guard guard(lock_);
    if (bytes > SLAB_SIZE - HEADER) {
      Slab* own = map_slab(HEADER + bytes);
      own->used = HEADER + bytes;
      own->live = 1;
      return reinterpret_cast<char*>(own) + HEADER;
    }
    if (!current_ || current_->used + bytes > current_->mapped) {
      Slab* next = map_slab(SLAB_SIZE);
      if (current_ && current_->live == 0) unmap_slab(current_);
      current_ = next;
    }
    void* block = reinterpret_cast<char*>(current_) + current_->used;
    current_->used += bytes;
    ++current_->live;
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (alignment > GRAIN) return std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    std::lock_guard guard(lock_);
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(SLAB_SIZE - 1));
    if (--slab->live > 0) return;
    if (slab == current_)
      slab->used = HEADER;
    else
      unmap_slab(slab);
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  /// Maps `size` bytes (rounded up to whole slabs) starting at a multiple of
  /// SLAB_SIZE: a slab's worth more is mapped and the ends cut off.
  static Slab* map_slab(std::size_t size) {
    const std::size_t mapped = round_up(size, SLAB_SIZE);
    void* raw = ::mmap(nullptr, mapped + SLAB_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto raw_start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up(raw_start, SLAB_SIZE);
    if (start > raw_start) ::munmap(raw, start - raw_start);
    const std::uintptr_t end = start + mapped;
    const std::uintptr_t raw_end = raw_start + mapped + SLAB_SIZE;
    if (raw_end > end) ::munmap(reinterpret_cast<void*>(end), raw_end - end);
    advise_huge_pages(reinterpret_cast<void*>(start), mapped);
    return new (reinterpret_cast<void*>(start)) Slab{mapped, HEADER, 0};
  }

  static void unmap_slab(Slab* slab) { ::munmap(slab, slab->mapped); }

  std::mutex lock_;
  Slab* current_ = nullptr;
};

}  // namespace

std::pmr::memory_resource* bulk_memory() {
  // Never destroyed: blocks may still be freed while static objects go away.
  static auto* const memory = new BulkMemory;
  return memory;
}

}  // namespace bramblebox::drive
