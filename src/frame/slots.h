// slots.h -- the search both slot tables share: the lowest free slot of a table of atomic pointers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ravlo {

// Index of the lowest null slot of table, or -1 when every slot is taken.
// Caller holds the mutex that guards the table's stores, so relaxed loads see
// every store (the mutex orders them).
template <typename Record, std::size_t Slots>
int32_t lowestFreeSlot_unlocked(const std::atomic<Record *> (&table)[Slots]) noexcept {
    for (std::size_t slot = 0; slot < Slots; ++slot) {
        if (table[slot].load(std::memory_order_relaxed) == nullptr) return static_cast<int32_t>(slot);
    }
    return -1;
}

} // namespace ravlo
