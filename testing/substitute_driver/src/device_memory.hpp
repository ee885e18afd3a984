// Where device allocations live: each in its own mapping between two
// inaccessible pages, its end against the upper one, so that a kernel that
// runs past either end faults at once (the guard-page layout of electric
// fence).
#pragma once

#include <cstddef>
#include <cstdint>

namespace subdrv {

struct Placement {
  void* mapping = nullptr;  // guard page, data pages, guard page
  size_t mapping_bytes = 0;
  uintptr_t base = 0;       // the allocation's first byte
};

// The bytes between the guard pages of `p`.
size_t data_bytes(const Placement& p);
uintptr_t data_begin(const Placement& p);
uintptr_t data_end(const Placement& p);  // the upper guard page

// Maps room for `bytes` (> 0); false when the system has no memory or the
// driver's share of the process's memory map is taken by live placements.
bool map_placement(size_t bytes, Placement& out);
// Puts `bytes` of a new allocation into the data pages of `p`, its end
// against the upper guard page (p.base changes).
void place_at_end(Placement& p, size_t bytes);
// Reserves `mapping_bytes` of address space, all inaccessible, for `bytes`
// placed as map_placement places them; the data pages come later
// (move_pages, open_placement). False as for map_placement.
bool reserve_placement(size_t mapping_bytes, size_t bytes, Placement& out);
// Makes the data pages of `p` accessible; false when the system refuses.
bool open_placement(const Placement& p);
// Makes the data pages of `p` inaccessible and gives their memory back; the
// range stays mapped (empty) and can be opened or moved again.
void discard_placement(const Placement& p);
// Moves the data pages of `from` (of the same size) to those of `to`, where
// they are accessible; `from` keeps its addresses, reserved and inaccessible.
// False when the system cannot move them (nothing changed then).
bool move_pages(const Placement& from, const Placement& to);
// Gives the range back. It stays reserved and inaccessible while the last
// 1 GiB of freed ranges is held and no new placement needs its entry of the
// memory map, so late uses of freed memory fault.
void unmap_placement(const Placement& p);
// True while `address` lies in a range given back that is still held so.
bool in_freed_placement(uintptr_t address);
// True while one more placement fits in the driver's share of the memory map.
bool room_for_a_placement();

}  // namespace subdrv
