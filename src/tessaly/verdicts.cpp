// The verdict table of one validation call (verdicts.h): its final and pending stores.
//
// Both are open addressing with linear probing. The final store only grows; the pending store
// removes entries by shifting the ones after them back, so that a probe never needs a tombstone.
#include "tessaly/verdicts.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/check.h"

namespace quorvela::tessaly {


// ---------------------------------------------------------------- final

void VerdictTable::FinalStore::grow() {
  const std::size_t old_capacity = capacity();
  if (old_capacity == 0) {
    std::memset(static_cast<void*>(inline_), 0, sizeof(inline_));
    entries_ = inline_;
    mask_ = kInline - 1;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(kInline));
    return;
  }
  const std::size_t capacity = heap_ ? 2 * old_capacity : kFirstHeap;
  std::unique_ptr<Block[]> old = std::move(heap_);
  const Block* old_entries = entries_;
  heap_ = std::make_unique<Block[]>(capacity);
  entries_ = heap_.get();
  mask_ = capacity - 1;
  shift_ = static_cast<unsigned>(64 - std::countr_zero(capacity));
  for (std::size_t j = 0; j < old_capacity; ++j) {
    const Block& b = old_entries[j];
    if (b.target == 0) continue;
    for (std::size_t i = mix(b.target, b.block) >> shift_;; i = (i + 1) & mask_) {
      if (entries_[i].target == 0) {
        entries_[i] = b;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- pending

// ---------------------------------------------------------------- pending

std::uint64_t VerdictTable::Pending::hash(const TraceIdentity& id) noexcept {
  return VerdictTable::mix(reinterpret_cast<std::uintptr_t>(id.target),
                           reinterpret_cast<std::uintptr_t>(id.instance));
}

VerdictTable::PendingEntry* VerdictTable::Pending::find(const TraceIdentity& id) const noexcept {
  if (size_ == 0) return nullptr;
  PendingEntry& e = entries_[slot(id)];
  return e.word != 0 ? &e : nullptr;
}

VerdictTable::PendingEntry& VerdictTable::Pending::write(const TraceIdentity& id) {
  if (2 * (size_ + 1) > capacity()) grow();
  PendingEntry& e = entries_[slot(id)];
  if (e.word == 0) {
    ++size_;
    e.instance = id.instance;
  }
  return e;
}

void VerdictTable::Pending::erase(const TraceIdentity& id) noexcept {
  if (size_ == 0) return;
  std::size_t hole = slot(id);
  if (entries_[hole].word == 0) return;
  --size_;
  for (std::size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
    PendingEntry& e = entries_[i];
    if (e.word == 0) break;
    const std::size_t home = hash(e.identity()) >> shift_;
    // The entry may move to the hole when the hole lies on its probe from home to i.
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      entries_[hole] = e;
      hole = i;
    }
  }
  entries_[hole] = PendingEntry{};
}

std::size_t VerdictTable::Pending::slot(const TraceIdentity& id) const noexcept {
  for (std::size_t i = hash(id) >> shift_;; i = (i + 1) & mask_) {
    const PendingEntry& e = entries_[i];
    if (e.word == 0 || e.identity() == id) return i;
  }
}

void VerdictTable::Pending::grow() {
  const std::size_t old_capacity = capacity();
  if (old_capacity == 0) {
    for (PendingEntry& e : inline_) e = PendingEntry{};
    entries_ = inline_;
    mask_ = kInline - 1;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(kInline));
    return;
  }
  const std::size_t capacity = 2 * old_capacity;
  std::unique_ptr<PendingEntry[]> old = std::move(heap_);
  const PendingEntry* old_entries = entries_;
  heap_ = std::make_unique<PendingEntry[]>(capacity);
  entries_ = heap_.get();
  mask_ = capacity - 1;
  shift_ = static_cast<unsigned>(64 - std::countr_zero(capacity));
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old_entries[i].word != 0) entries_[slot(old_entries[i].identity())] = old_entries[i];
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

void VerdictTable::erase_pending(const TraceIdentity& id) noexcept { pending_.erase(id); }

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

std::size_t VerdictTable::pending_size() const noexcept { return pending_.size(); }

std::size_t VerdictTable::footprint() const noexcept {
  return final_.bytes() + pending_.bytes();
}

}  // namespace quorvela::tessaly
