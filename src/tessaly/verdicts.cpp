// The verdict table of one validation call (verdicts.h): its recent, dear and pending stores.
//
// All three are open addressing with linear probing from VerdictTable::hash. The recent store
// never clears its entries: a bitmap per generation says which are in use, so turning a
// generation clears 512 bytes, and a generation's entries are dropped all at once, so no probe
// ever crossed a slot that was freed under it. The dear store only grows; the pending store
// removes entries by shifting the ones after them back, so that a probe never needs a tombstone.
#include "tessaly/verdicts.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/check.h"

namespace quorvela::tessaly {

namespace {

using verdict_entry::holds;
using verdict_entry::identity_of;
using verdict_entry::kNonMonotone;
using verdict_entry::kTakenBack;
using verdict_entry::kValid;
using verdict_entry::word_of;

}  // namespace

// ---------------------------------------------------------------- recent

void VerdictTable::Recent::allocate() {
  // Not initialised: an entry is read only where the bitmap says it is in use.
  slots_.reset(new Entry[2 * kSlots]);
}

void VerdictTable::Recent::turn() noexcept {
  young_ ^= 1;
  std::memset(used_[young_], 0, sizeof(used_[young_]));
  young_count_ = 0;
}

std::size_t VerdictTable::Recent::size(unsigned g) const noexcept {
  std::size_t n = 0;
  for (std::uint64_t word : used_[young_ ^ g]) n += static_cast<std::size_t>(std::popcount(word));
  return n;
}

std::pair<std::size_t, std::size_t> VerdictTable::Recent::probes() const noexcept {
  std::size_t visited = 0;
  std::size_t pairs = 0;
  for (unsigned half = 0; half < 2; ++half) {
    const Entry* entries = slots_.get() + half * kSlots;
    for (std::size_t i = 0; i < kSlots; ++i) {
      if ((used_[half][i >> 6] & (std::uint64_t{1} << (i & 63))) == 0) continue;
      const Entry& e = entries[i];
      const TraceIdentity id = identity_of(e.word, e.instance);
      visited += ((i - (VerdictTable::hash(id) >> kShift)) & (kSlots - 1)) + 1;
      ++pairs;
    }
  }
  return {visited, pairs};
}

// ---------------------------------------------------------------- dear and pending

namespace {

// An exact open-addressing table of entries that hold a `word` (the target and its state bits;
// 0 when the entry is free) and an `instance`, doubling from kFirst entries before it passes a
// half load. Removing an entry shifts back the ones whose probe passed its slot, so that a probe
// never needs a tombstone.
template <typename Entry, std::size_t kFirst>
class GrowingTable {
 public:
  Entry* find(const TraceIdentity& id, std::uint64_t hash) noexcept {
    if (size_ == 0) return nullptr;
    Entry& e = entries_[slot(id, hash)];
    return e.word != 0 ? &e : nullptr;
  }

  // The entry of `id`; a new one has its instance set and its word still 0 for the caller.
  Entry& write(const TraceIdentity& id, std::uint64_t hash) {
    if (2 * (size_ + 1) > capacity()) grow();
    Entry& e = entries_[slot(id, hash)];
    if (e.word == 0) {
      ++size_;
      e.instance = id.instance;
    }
    return e;
  }

  void erase(const TraceIdentity& id, std::uint64_t hash) noexcept {
    if (size_ == 0) return;
    std::size_t hole = slot(id, hash);
    if (entries_[hole].word == 0) return;
    --size_;
    for (std::size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.word == 0) break;
      const std::size_t home = VerdictTable::hash(identity_of(e)) >> shift_;
      // The entry may move to the hole when the hole lies on its probe from home to i.
      if (((i - home) & mask_) >= ((i - hole) & mask_)) {
        entries_[hole] = e;
        hole = i;
      }
    }
    entries_[hole] = Entry{};
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t bytes() const noexcept { return capacity() * sizeof(Entry); }

 private:
  static TraceIdentity identity_of(const Entry& e) noexcept {
    return verdict_entry::identity_of(e.word, e.instance);
  }
  std::size_t capacity() const noexcept { return entries_ ? mask_ + 1 : 0; }
  std::size_t slot(const TraceIdentity& id, std::uint64_t hash) const noexcept {
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.word == 0 || holds(e.word, e.instance, id)) return i;
    }
  }
  void grow() {
    const std::size_t old_capacity = capacity();
    const std::size_t capacity = old_capacity ? 2 * old_capacity : kFirst;
    std::unique_ptr<Entry[]> old = std::move(entries_);
    entries_ = std::make_unique<Entry[]>(capacity);
    mask_ = capacity - 1;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(capacity));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i].word == 0) continue;
      entries_[slot(identity_of(old[i]), VerdictTable::hash(identity_of(old[i])))] = old[i];
    }
  }

  std::unique_ptr<Entry[]> entries_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
};

struct DearEntry {
  std::uintptr_t word = 0;  // target | kValid
  const void* instance = nullptr;
};

struct PendingEntry {
  std::uintptr_t word = 0;  // target | kValid | kTakenBack | kNonMonotone
  const void* instance = nullptr;
  std::uint64_t mask = 0;
  std::uint64_t clock = 0;
  std::uint32_t floor = 0;
  std::uint32_t work = 0;
};

}  // namespace

class VerdictTable::Dear : public GrowingTable<DearEntry, 1024> {
 public:
  using Entry = DearEntry;
};

class VerdictTable::Pending : public GrowingTable<PendingEntry, 256> {
 public:
  using Entry = PendingEntry;
};

// ---------------------------------------------------------------- VerdictTable

VerdictTable::VerdictTable() = default;
VerdictTable::VerdictTable(std::uint64_t& clock) : clock_(&clock) {}
VerdictTable::~VerdictTable() = default;

VerdictTable::Found VerdictTable::find_kept(const TraceIdentity& id, std::uint64_t hash,
                                            std::uint64_t since) {
  if (dear_) {
    if (const Dear::Entry* e = dear_->find(id, hash)) {
      return Found{State::kFinal, (e->word & kValid) != 0, 0, 0, 0, false};
    }
  }
  if (pending_) {
    if (Pending::Entry* e = pending_->find(id, hash)) {
      Found found{(e->word & kTakenBack) ? State::kTakenBack : State::kTentative,
                  (e->word & kValid) != 0, 0, e->floor, e->mask, (e->word & kNonMonotone) != 0};
      if (e->work < kDearWork && e->clock < since) found.charge = e->work;
      return found;
    }
  }
  return {};
}

void VerdictTable::write_final(const TraceIdentity& id, std::uint64_t hash, bool valid,
                               std::uint64_t work) {
  if (work >= kDearWork) {
    if (!dear_) dear_ = std::make_unique<Dear>();
    dear_->write(id, hash).word = word_of(id, valid);
  } else {
    write_recent(id, hash, valid, static_cast<std::uint32_t>(work));
  }
}

void VerdictTable::keep_final_slow(const TraceIdentity& id, std::uint64_t hash, bool valid,
                                   std::uint64_t work) {
  write_final(id, hash, valid, work);
  if (pending_) pending_->erase(id, hash);
}

void VerdictTable::keep_tentative(const TraceIdentity& id, std::uint64_t hash, bool valid,
                                  std::uint64_t work, std::uint32_t floor, std::uint64_t mask,
                                  bool non_monotone) {
  check_target(id);
  if (!pending_) pending_ = std::make_unique<Pending>();
  Pending::Entry& e = pending_->write(id, hash);
  e.word = word_of(id, valid) | (non_monotone ? kNonMonotone : 0);
  e.mask = mask;
  e.clock = (*clock_)++;
  e.floor = floor;
  e.work = work < kDearWork ? static_cast<std::uint32_t>(work) : kDearWork;
}

bool VerdictTable::settle(const TraceIdentity& id, std::uint64_t hash, std::uint32_t nesting,
                          bool wrong, bool refuted_valid) {
  Pending::Entry* e = pending_ ? pending_->find(id, hash) : nullptr;
  // Confirmed, decided again or taken back already (a pair may be listed more than once).
  if (e == nullptr || (e->word & kTakenBack) != 0) return false;
  if (wrong && (e->mask & (std::uint64_t{1} << (nesting & 63))) != 0 &&
      (!refuted_valid || (e->word & (kValid | kNonMonotone)) != 0)) {
    e->word |= kTakenBack;
    return false;
  }
  if (e->floor >= nesting) {
    const bool valid = (e->word & kValid) != 0;
    const std::uint32_t work = e->work;
    pending_->erase(id, hash);
    write_final(id, hash, valid, work);
    return false;
  }
  return true;
}

std::size_t VerdictTable::recent_size() const noexcept {
  return recent_.allocated() ? recent_.size(0) + recent_.size(1) : 0;
}
std::size_t VerdictTable::dear_size() const noexcept { return dear_ ? dear_->size() : 0; }
std::size_t VerdictTable::pending_size() const noexcept { return pending_ ? pending_->size() : 0; }

double VerdictTable::mean_probe_length() const noexcept {
  if (!recent_.allocated()) return 0;
  const auto [visited, pairs] = recent_.probes();
  return pairs ? static_cast<double>(visited) / static_cast<double>(pairs) : 0;
}

std::size_t VerdictTable::footprint() const noexcept {
  return (recent_.allocated() ? Recent::bytes() : 0) + (dear_ ? dear_->bytes() : 0) +
         (pending_ ? pending_->bytes() : 0);
}

}  // namespace quorvela::tessaly
