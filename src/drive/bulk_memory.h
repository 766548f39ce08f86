#pragma once
#include <cstddef>
#include <memory_resource>

namespace bramblebox::drive {

/// Memory for the many buffers made while a large index is read: blocks are cut
/// one after another from 8 MiB slabs that are backed by huge pages where the
/// system offers them, so filling them costs few page faults. A slab goes back
/// to the system once every block cut from it is freed and another slab is
/// being cut; the slab being cut starts again from its beginning whenever all
/// of its blocks are freed, so opening the same drive again reuses its pages.
/// Blocks larger than a slab get a slab of their own.
///
/// Thread-safe: blocks may be taken and freed on any thread. The one instance
/// lives until the process ends.
std::pmr::memory_resource* bulk_memory();

}  // namespace bramblebox::drive
