// The verdict table of one validation call (verdicts.h): its recent, dear and pending stores.
//
// All three are open addressing with linear probing from VerdictTable::hash. The recent store
// never clears memory: an entry belongs to a generation by the clock value it was written at, so
// turning a generation is a matter of moving two clock bounds, and an entry of a dropped
// generation reads as a free slot (all of one generation are dropped at once, so no live entry's
// probe ever crossed one). The dear store only grows; the pending store removes entries by
// shifting the ones after them back, so that a probe never needs a tombstone.
#include "tessaly/verdicts.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/check.h"

namespace quorvela::tessaly {

namespace {

constexpr std::uintptr_t kValid = 1;
constexpr std::uintptr_t kTakenBack = 2;
constexpr std::uintptr_t kNonMonotone = 4;
constexpr std::uintptr_t kStateBits = 7;

std::uintptr_t word_of(const TraceIdentity& id, bool valid) noexcept {
  const auto target = reinterpret_cast<std::uintptr_t>(id.target);
  return target | static_cast<std::uintptr_t>(valid);
}

bool holds(std::uintptr_t word, const void* instance_of_entry, const TraceIdentity& id) noexcept {
  return (word & ~kStateBits) == reinterpret_cast<std::uintptr_t>(id.target) &&
         instance_of_entry == id.instance;
}

// A clock value and a work count in one word: 40 bits of clock (a call writes fewer verdicts than
// that; see VerdictTable::write_recent for the rare call that would not) and 24 of work, which a
// cheap verdict keeps below kDearWork.
constexpr unsigned kWorkBits = 24;
constexpr std::uint64_t kClockLimit = std::uint64_t{1} << (64 - kWorkBits);
static_assert(VerdictTable::kDearWork < (1u << kWorkBits));

}  // namespace

// ---------------------------------------------------------------- recent

class VerdictTable::Recent {
 public:
  static constexpr std::size_t kSlots = 4 * kRecentPairs;  // a quarter load at most
  static constexpr unsigned kShift = 64 - std::countr_zero(kSlots);

  struct Entry {
    std::uintptr_t word;  // 0: never written
    const void* instance;
    std::uint64_t clock_work;
    std::uint64_t clock() const noexcept { return clock_work >> kWorkBits; }
    std::uint32_t work() const noexcept {
      return static_cast<std::uint32_t>(clock_work & ((1u << kWorkBits) - 1));
    }
  };

  Recent() : slots_(std::make_unique<Entry[]>(2 * kSlots)) {}

  // The live entry holding `id` in generation `g` (0 young, 1 old), or null.
  Entry* find(unsigned g, const TraceIdentity& id, std::uint64_t hash) noexcept {
    Entry* entries = generation(g);
    const std::uint64_t start = start_[index(g)];
    for (std::size_t i = hash >> kShift;; i = (i + 1) & (kSlots - 1)) {
      Entry& e = entries[i];
      if (e.word == 0 || e.clock() < start) return nullptr;
      if (holds(e.word, e.instance, id)) return &e;
    }
  }

  // Writes `id` into the young generation at `clock`, turning a generation first when it is full.
  // True when the turn happened.
  bool write(const TraceIdentity& id, std::uint64_t hash, bool valid, std::uint32_t work,
             std::uint64_t clock) {
    bool turned = false;
    if (young_count_ >= kRecentPairs) {
      young_ ^= 1;
      start_[young_] = clock;
      young_count_ = 0;
      turned = true;
    }
    Entry* entries = generation(0);
    const std::uint64_t start = start_[young_];
    for (std::size_t i = hash >> kShift;; i = (i + 1) & (kSlots - 1)) {
      Entry& e = entries[i];
      const bool free = e.word == 0 || e.clock() < start;
      if (free || holds(e.word, e.instance, id)) {
        young_count_ += free;
        e = Entry{word_of(id, valid), id.instance, clock << kWorkBits | work};
        return turned;
      }
    }
  }

  // Forgets everything (used when the clock starts again).
  void clear() noexcept {
    std::memset(static_cast<void*>(slots_.get()), 0, 2 * kSlots * sizeof(Entry));
    start_[0] = start_[1] = 0;
    young_count_ = 0;
  }

  std::size_t size(unsigned g) noexcept {
    std::size_t n = 0;
    const Entry* entries = generation(g);
    for (std::size_t i = 0; i < kSlots; ++i) {
      n += entries[i].word != 0 && entries[i].clock() >= start_[index(g)];
    }
    return n;
  }

  // Entries visited by a lookup of every live pair, and how many pairs.
  std::pair<std::size_t, std::size_t> probes() noexcept {
    std::size_t visited = 0;
    std::size_t pairs = 0;
    for (unsigned g = 0; g < 2; ++g) {
      const Entry* entries = generation(g);
      for (std::size_t i = 0; i < kSlots; ++i) {
        const Entry& e = entries[i];
        if (e.word == 0 || e.clock() < start_[index(g)]) continue;
        const TraceIdentity id{reinterpret_cast<const void*>(e.word & ~kStateBits), e.instance};
        visited += ((i - (hash(id) >> kShift)) & (kSlots - 1)) + 1;
        ++pairs;
      }
    }
    return {visited, pairs};
  }

  static constexpr std::size_t bytes() noexcept { return 2 * kSlots * sizeof(Entry); }

 private:
  unsigned index(unsigned g) const noexcept { return young_ ^ g; }
  Entry* generation(unsigned g) noexcept { return slots_.get() + index(g) * kSlots; }

  std::unique_ptr<Entry[]> slots_;
  std::uint64_t start_[2] = {0, 0};  // the clock at which each half's generation began
  std::size_t young_count_ = 0;
  unsigned young_ = 0;  // which half is young
};

// ---------------------------------------------------------------- dear

class VerdictTable::Dear {
 public:
  struct Entry {
    std::uintptr_t word = 0;  // 0: free
    const void* instance = nullptr;
  };

  const Entry* find(const TraceIdentity& id, std::uint64_t hash) const noexcept {
    if (size_ == 0) return nullptr;
    const Entry& e = entries_[slot(id, hash)];
    return e.word != 0 ? &e : nullptr;
  }

  void write(const TraceIdentity& id, std::uint64_t hash, bool valid) {
    if (2 * (size_ + 1) > capacity()) grow();
    Entry& e = entries_[slot(id, hash)];
    size_ += e.word == 0;
    e = Entry{word_of(id, valid), id.instance};
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t bytes() const noexcept { return capacity() * sizeof(Entry); }

 private:
  std::size_t capacity() const noexcept { return entries_ ? mask_ + 1 : 0; }
  std::size_t slot(const TraceIdentity& id, std::uint64_t hash) const noexcept {
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.word == 0 || holds(e.word, e.instance, id)) return i;
    }
  }
  void grow() {
    const std::size_t old_capacity = capacity();
    const std::size_t capacity = old_capacity ? 2 * old_capacity : 1024;
    std::unique_ptr<Entry[]> old = std::move(entries_);
    entries_ = std::make_unique<Entry[]>(capacity);
    mask_ = capacity - 1;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(capacity));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i].word == 0) continue;
      const TraceIdentity id{reinterpret_cast<const void*>(old[i].word & ~kStateBits),
                             old[i].instance};
      entries_[slot(id, VerdictTable::hash(id))] = old[i];
    }
  }

  std::unique_ptr<Entry[]> entries_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------- pending

class VerdictTable::Pending {
 public:
  struct Entry {
    std::uintptr_t word = 0;  // 0: free; else target | kValid | kTakenBack
    const void* instance = nullptr;
    std::uint64_t mask = 0;
    std::uint64_t clock = 0;
    std::uint32_t floor = 0;
    std::uint32_t work = 0;
  };

  Entry* find(const TraceIdentity& id, std::uint64_t hash) noexcept {
    if (size_ == 0) return nullptr;
    Entry& e = entries_[slot(id, hash)];
    return e.word != 0 ? &e : nullptr;
  }

  Entry& write(const TraceIdentity& id, std::uint64_t hash) {
    if (2 * (size_ + 1) > capacity()) grow();
    Entry& e = entries_[slot(id, hash)];
    if (e.word == 0) {
      ++size_;
      e.instance = id.instance;
    }
    return e;
  }

  // Removes `id`, shifting back the entries whose probe passed its slot.
  void erase(const TraceIdentity& id, std::uint64_t hash) noexcept {
    if (size_ == 0) return;
    std::size_t hole = slot(id, hash);
    if (entries_[hole].word == 0) return;
    --size_;
    for (std::size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.word == 0) break;
      const TraceIdentity moved{reinterpret_cast<const void*>(e.word & ~kStateBits), e.instance};
      const std::size_t home = VerdictTable::hash(moved) >> shift_;
      // The entry may move to the hole when the hole lies on its probe from home to i.
      if (((i - home) & mask_) >= ((i - hole) & mask_)) {
        entries_[hole] = e;
        hole = i;
      }
    }
    entries_[hole] = Entry{};
  }

  // Every entry's clock to 0 (used when the clock starts again: each then reads as written
  // before any work began, which only charges more).
  void reset_clocks() noexcept {
    for (std::size_t i = 0; i < capacity(); ++i) entries_[i].clock = 0;
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t bytes() const noexcept { return capacity() * sizeof(Entry); }

 private:
  std::size_t capacity() const noexcept { return entries_ ? mask_ + 1 : 0; }
  std::size_t slot(const TraceIdentity& id, std::uint64_t hash) const noexcept {
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.word == 0 || holds(e.word, e.instance, id)) return i;
    }
  }
  void grow() {
    const std::size_t old_capacity = capacity();
    const std::size_t capacity = old_capacity ? 2 * old_capacity : 256;
    std::unique_ptr<Entry[]> old = std::move(entries_);
    entries_ = std::make_unique<Entry[]>(capacity);
    mask_ = capacity - 1;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(capacity));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i].word == 0) continue;
      const TraceIdentity id{reinterpret_cast<const void*>(old[i].word & ~kStateBits),
                             old[i].instance};
      entries_[slot(id, VerdictTable::hash(id))] = old[i];
    }
  }

  std::unique_ptr<Entry[]> entries_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------- VerdictTable

VerdictTable::VerdictTable() = default;
VerdictTable::~VerdictTable() = default;

VerdictTable::Found VerdictTable::find(const TraceIdentity& id, std::uint64_t hash,
                                       std::uint64_t since) {
  if (recent_) {
    for (unsigned g = 0; g < 2; ++g) {
      Recent::Entry* e = recent_->find(g, id, hash);
      if (e == nullptr) continue;
      Found found{State::kFinal, (e->word & kValid) != 0, 0, 0, 0};
      if (e->clock() < since) {
        // Decided before the asking work began: charge what a redo would cost, and write it
        // anew, so that it stays for the next kRecentPairs pairs.
        found.charge = e->work();
        write_recent(id, hash, found.valid, found.charge);
      }
      return found;
    }
  }
  if (dear_) {
    if (const Dear::Entry* e = dear_->find(id, hash)) {
      return Found{State::kFinal, (e->word & kValid) != 0, 0, 0, 0};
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

void VerdictTable::write_recent(const TraceIdentity& id, std::uint64_t hash, bool valid,
                                std::uint32_t work) {
  if (clock_ + 1 >= kClockLimit) [[unlikely]] {
    // A call that wrote 2^40 verdicts starts its clock again; the recent store forgets, and
    // pending verdicts read as older than any work, which only charges more.
    if (recent_) recent_->clear();
    if (pending_) pending_->reset_clocks();
    clock_ = 0;
  }
  if (!recent_) recent_ = std::make_unique<Recent>();
  generations_ += recent_->write(id, hash, valid, work, clock_++);
}

void VerdictTable::write_final(const TraceIdentity& id, std::uint64_t hash, bool valid,
                               std::uint64_t work) {
  if (work >= kDearWork) {
    if (!dear_) dear_ = std::make_unique<Dear>();
    dear_->write(id, hash, valid);
  } else {
    write_recent(id, hash, valid, static_cast<std::uint32_t>(work));
  }
}

void VerdictTable::keep_final(const TraceIdentity& id, std::uint64_t hash, bool valid,
                              std::uint64_t work) {
  const auto target = reinterpret_cast<std::uintptr_t>(id.target);
  QV_CHECK(target != 0 && (target & kStateBits) == 0,
           "verdict targets are non-null addresses aligned to eight bytes");
  write_final(id, hash, valid, work);
  if (pending_) pending_->erase(id, hash);
}

void VerdictTable::keep_tentative(const TraceIdentity& id, std::uint64_t hash, bool valid,
                                  std::uint64_t work, std::uint32_t floor, std::uint64_t mask,
                                  bool non_monotone) {
  const auto target = reinterpret_cast<std::uintptr_t>(id.target);
  QV_CHECK(target != 0 && (target & kStateBits) == 0,
           "verdict targets are non-null addresses aligned to eight bytes");
  if (!pending_) pending_ = std::make_unique<Pending>();
  Pending::Entry& e = pending_->write(id, hash);
  e.word = word_of(id, valid) | (non_monotone ? kNonMonotone : 0);
  e.mask = mask;
  e.clock = clock_++;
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
  return recent_ ? recent_->size(0) + recent_->size(1) : 0;
}
std::size_t VerdictTable::dear_size() const noexcept { return dear_ ? dear_->size() : 0; }
std::size_t VerdictTable::pending_size() const noexcept { return pending_ ? pending_->size() : 0; }

double VerdictTable::mean_probe_length() const noexcept {
  if (!recent_) return 0;
  const auto [visited, pairs] = recent_->probes();
  return pairs ? static_cast<double>(visited) / static_cast<double>(pairs) : 0;
}

std::size_t VerdictTable::footprint() const noexcept {
  return (recent_ ? Recent::bytes() : 0) + (dear_ ? dear_->bytes() : 0) +
         (pending_ ? pending_->bytes() : 0);
}

}  // namespace quorvela::tessaly
