// The verdict table of one validation call (verdicts.h): its final and pending stores.
//
// Both are open addressing with linear probing. The final store only grows; the pending store
// removes entries by shifting the ones after them back, so that a probe never needs a tombstone.
#include "tessaly/verdicts.h"

#include <utility>

#include "base/check.h"

namespace quorvela::tessaly {

// ---------------------------------------------------------------- final

void VerdictTable::FinalStore::grow() {
  slots_.grow([](const Block& b) { return b.target != 0; },
              [](const Block& b) { return mix(b.target, b.block); });
}

// ---------------------------------------------------------------- pending

std::uint64_t VerdictTable::Pending::hash(const TraceIdentity& id) noexcept {
  return VerdictTable::mix(reinterpret_cast<std::uintptr_t>(id.target),
                           reinterpret_cast<std::uintptr_t>(id.instance));
}

VerdictTable::PendingEntry* VerdictTable::Pending::find(const TraceIdentity& id) const noexcept {
  if (size_ == 0) return nullptr;
  PendingEntry& e = slots_[slot(id)];
  return e.word != 0 ? &e : nullptr;
}

VerdictTable::PendingEntry& VerdictTable::Pending::write(const TraceIdentity& id) {
  if (2 * (size_ + 1) > slots_.capacity()) {
    slots_.grow([](const PendingEntry& e) { return e.word != 0; },
                [](const PendingEntry& e) { return hash(e.identity()); });
  }
  PendingEntry& e = slots_[slot(id)];
  if (e.word == 0) {
    ++size_;
    e.instance = id.instance;
  }
  return e;
}

void VerdictTable::Pending::erase(const TraceIdentity& id) noexcept {
  if (size_ == 0) return;
  std::size_t hole = slot(id);
  if (slots_[hole].word == 0) return;
  --size_;
  const std::size_t mask = slots_.mask();
  for (std::size_t i = slots_.next(hole);; i = slots_.next(i)) {
    PendingEntry& e = slots_[i];
    if (e.word == 0) break;
    const std::size_t home = slots_.home(hash(e.identity()));
    // The entry may move to the hole when the hole lies on its probe from home to i.
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      slots_[hole] = e;
      hole = i;
    }
  }
  slots_[hole] = PendingEntry{};
}

std::size_t VerdictTable::Pending::slot(const TraceIdentity& id) const noexcept {
  for (std::size_t i = slots_.home(hash(id));; i = slots_.next(i)) {
    const PendingEntry& e = slots_[i];
    if (e.word == 0 || e.identity() == id) return i;
  }
}

// ---------------------------------------------------------------- VerdictTable

VerdictTable::Found VerdictTable::find_pending(const TraceIdentity& id) const noexcept {
  const PendingEntry* e = pending_.find(id);
  if (e == nullptr) return {};
  using E = PendingEntry;
  return Found{(e->word & E::kTakenBack) ? State::kTakenBack : State::kTentative,
               (e->word & E::kValid) != 0, e->floor, e->mask, (e->word & E::kNonMonotone) != 0};
}

void VerdictTable::keep_tentative(const TraceIdentity& id, bool valid, std::uint32_t floor,
                                  std::uint64_t mask, bool non_monotone) {
  check_target(id);
  PendingEntry& e = pending_.write(id);
  e.word = reinterpret_cast<std::uintptr_t>(id.target) | (valid ? PendingEntry::kValid : 0) |
           (non_monotone ? PendingEntry::kNonMonotone : 0);
  e.mask = mask;
  e.floor = floor;
}

bool VerdictTable::settle(const TraceIdentity& id, std::uint32_t nesting, bool wrong,
                          bool refuted_valid) {
  PendingEntry* e = pending_.find(id);
  // Confirmed, decided again or taken back already (a pair may be listed more than once).
  if (e == nullptr || (e->word & PendingEntry::kTakenBack) != 0) return false;
  if (wrong && (e->mask & (std::uint64_t{1} << (nesting & 63))) != 0 &&
      (!refuted_valid || (e->word & (PendingEntry::kValid | PendingEntry::kNonMonotone)) != 0)) {
    e->word |= PendingEntry::kTakenBack;
    return false;
  }
  if (e->floor >= nesting) {
    const bool valid = (e->word & PendingEntry::kValid) != 0;
    pending_.erase(id);
    final_.write(id, hash(id), valid);
    return false;
  }
  return true;
}

std::size_t VerdictTable::footprint() const noexcept {
  return final_.bytes() + pending_.bytes();
}

}  // namespace quorvela::tessaly
