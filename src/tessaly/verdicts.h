// What one validation call has decided about (target, instance) pairs: the store behind the
// reference calls that would otherwise run a pair once for every path that reaches it.
//
// Three stores, each answering exactly (whole identities compared, never a hash alone), so that
// what the table answers is a function of the sequence of calls made on it and never of where the
// targets and values lie in memory:
//
//  - recent: the final verdicts that were cheap to decide (less than kDearWork reference calls,
//    those of the pairs decided below them included), in two generations of kRecentPairs pairs.
//    New pairs go into the young generation; when it holds kRecentPairs pairs, the old one is
//    dropped and the young one becomes old. A pair is therefore kept for at least kRecentPairs
//    further new pairs after it was last written, and a call that keeps meeting the pairs of the
//    value it is on (the usual case: each item of an array through the same references) finds
//    them here, in a few hundred KiB that stay in the core's cache however large the body.
//  - dear: every final verdict that took kDearWork reference calls or more to decide. Never
//    dropped: a pair near the root of a large value, reused after thousands of other pairs, is
//    never worked out twice.
//  - pending: verdicts kept tentatively (they rested on a pair still being decided outside their
//    own work; see TraceContext) and verdicts taken back. Never dropped while listed; a tentative
//    verdict leaves it when it is confirmed (for the recent or dear store, by its work) and a
//    taken-back one when it is decided again.
//
// The work of a pair is the number of reference calls made while deciding it, where a pair
// decided below it that went to the dear store counts one call, and a call answered from the
// recent store for a pair written before the current work began, or before the last dear verdict
// was kept, counts the work recorded for that pair (the caller passes the later of the two clocks
// as `since`; see TraceContext). So the work recorded for a cheap pair bounds what deciding it
// again costs, whatever the recent store dropped since:
//
//   A final verdict of work w < kDearWork, decided again, takes at most w reference calls.
//   The second run makes the same calls as the first (a final verdict is a function of the pair,
//   and the calls a target makes depend only on the value and the verdicts its calls return).
//   A call answered in the first run by a dear verdict is answered by it again. A call answered
//   by a recent verdict written before the run began, or before a dear verdict kept during it,
//   counted that verdict's work, and by induction costs at most that again (the store then
//   writes the verdict anew, so that it stays for kRecentPairs further pairs). A call answered by
//   a verdict written during the run and since its last dear verdict counted one call: in the
//   second run that pair is again decided (or found) during the run and not inside a dear
//   verdict's work, which the second run does not do again, fewer than w < kRecentPairs new pairs
//   before the call, so it is still in the young or old generation and costs one call again.
//
// Hence each reference call costs at most kDearWork calls below it beyond the pairs it runs for
// the first time, and a call's work is at most kDearWork times the calls made by the first runs
// of its pairs, which is in proportion to pairs x the references one schema node holds.
//
// The invariant the code holds (TraceContext keeps the rest of it, and the hostile-schema tests
// count it): every reference call is answered from what the call has already decided, or runs a
// pair for the first time, or runs again a cheap pair this table dropped, at no more than the
// work recorded for it and counted in the work of whatever asked, or is charged to a budget
// fixed in advance (a repeat of a pair known invalid, a rerun of a verdict taken back). Nothing
// decided is forgotten, or taken back, and then run again for free.
//
// Memory, all of it freed with the call: the recent store is fixed (2 x 4 x kRecentPairs entries
// of 24 bytes, 192 KiB); the dear store holds one pair per kDearWork units of work at most (each
// dear pair's work counts its dear descendants as one call each, so no unit is counted for two),
// in 16-byte entries at a half load at most; the pending store holds the verdicts a cycle still
// open has kept, in 40-byte entries, and empties as the cycle's pairs are decided.
//
// Invariants: a stored target address is never null and has its three lowest bits clear (an
// entry keeps its state there); every identity is an object address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/check.h"

namespace quorvela::tessaly {

// (target or validator identity, instance address): identities are addresses, meaningful only
// during one call.
struct TraceIdentity {
  const void* target;
  const void* instance;
  friend bool operator==(const TraceIdentity&, const TraceIdentity&) = default;
};

// An entry of any of the table's stores begins with a word holding the target's address and,
// in its three low bits (targets are aligned to eight bytes), the entry's state.
namespace verdict_entry {
inline constexpr std::uintptr_t kValid = 1;
inline constexpr std::uintptr_t kTakenBack = 2;    // pending store only
inline constexpr std::uintptr_t kNonMonotone = 4;  // pending store only
inline constexpr std::uintptr_t kStateBits = 7;

inline std::uintptr_t word_of(const TraceIdentity& id, bool valid) noexcept {
  return reinterpret_cast<std::uintptr_t>(id.target) | static_cast<std::uintptr_t>(valid);
}
inline bool holds(std::uintptr_t word, const void* instance, const TraceIdentity& id) noexcept {
  return (word & ~kStateBits) == reinterpret_cast<std::uintptr_t>(id.target) &&
         instance == id.instance;
}
inline TraceIdentity identity_of(std::uintptr_t word, const void* instance) noexcept {
  return {reinterpret_cast<const void*>(word & ~kStateBits), instance};
}
}  // namespace verdict_entry

class VerdictTable {
 public:
  // The reference calls from which a decided pair is kept for the whole call.
  static constexpr std::uint32_t kDearWork = 256;
  // Pairs per generation of the recent store; at least kDearWork, which the bound above needs.
  static constexpr std::size_t kRecentPairs = 1024;
  static_assert(kRecentPairs >= kDearWork);

  // A table with a clock of its own, or one sharing `clock` with the other tables of its call
  // (so that one clock value says, for every table, what was written before a work began).
  VerdictTable();
  explicit VerdictTable(std::uint64_t& clock);
  ~VerdictTable();
  VerdictTable(const VerdictTable&) = delete;
  VerdictTable& operator=(const VerdictTable&) = delete;

  // The hash of a pair, computed once by a caller that looks a pair up and then keeps it: the two
  // halves of the 128-bit product of both addresses (each first mixed with a constant) folded
  // together, so that every bit of each address takes part and neither the pairs of one value nor
  // those of one target gather in one run of entries. (unsigned __int128 is a GCC and Clang
  // extension, which every compiler this builds with has.)
  static std::uint64_t hash(const TraceIdentity& id) noexcept {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(reinterpret_cast<std::uintptr_t>(id.target) ^
                                       0x9E3779B97F4A7C15ull) *
        (reinterpret_cast<std::uintptr_t>(id.instance) ^ 0xD6E8FEB86659FD93ull);
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }

  enum class State : std::uint8_t {
    kUnknown,    // never decided, or dropped from the recent store
    kFinal,      // `valid` holds for the whole call
    kTentative,  // `valid` holds while what it rested on (`floor`, `mask`) is being decided
    kTakenBack,  // `valid` was taken back; deciding the pair again is a rerun
  };
  struct Found {
    State state = State::kUnknown;
    bool valid = false;
    // The work to add for a recent or tentative verdict decided before `since` (see find).
    std::uint32_t charge = 0;
    std::uint32_t floor = 0;
    std::uint64_t mask = 0;
    bool non_monotone = false;
  };
  // What the table holds for `id` (whose hash is `hash`). A cheap verdict written before the
  // clock `since` is charged its work and written anew.
  Found find(const TraceIdentity& id, std::uint64_t hash, std::uint64_t since) {
    if (recent_.allocated() && !recent_.surely_absent(hash)) {
      for (unsigned g = 0; g < 2; ++g) {
        const Recent::Entry* e = recent_.find(g, id, hash);
        if (e == nullptr) continue;
        Found found{State::kFinal, (e->word & verdict_entry::kValid) != 0, 0, 0, 0, false};
        if (e->clock() < (since & Recent::kClockMask)) [[unlikely]] {
          // Written before the asking work began: charge what deciding it again would cost,
          // and write it anew, so that it stays for the next kRecentPairs pairs.
          found.charge = e->work();
          write_recent(id, hash, found.valid, found.charge);
        }
        return found;
      }
    }
    if (dear_ || pending_) [[unlikely]] return find_kept(id, hash, since);
    return {};
  }

  // Keeps a final verdict reached with `work` reference calls: dear or recent by its work. Any
  // tentative or taken-back verdict of the pair leaves the pending store.
  void keep_final(const TraceIdentity& id, std::uint64_t hash, bool valid, std::uint64_t work) {
    check_target(id);
    if (work < kDearWork && !pending_) [[likely]] {
      write_recent(id, hash, valid, static_cast<std::uint32_t>(work));
      return;
    }
    keep_final_slow(id, hash, valid, work);
  }
  // Keeps a tentative verdict resting on the pairs in progress at `floor` and above whose bits
  // (nesting modulo 64) are in `mask`; `non_monotone` when it rested on one of their answers
  // through a negation (see TraceContext::Negation).
  void keep_tentative(const TraceIdentity& id, std::uint64_t hash, bool valid, std::uint64_t work,
                      std::uint32_t floor, std::uint64_t mask, bool non_monotone);
  // Called for a listed tentative verdict when the pair in progress at `nesting` leaves its
  // stack, `wrong` when that pair's verdict contradicted an answer given for it in progress
  // (`refuted_valid`: the answer was "valid" and the pair is invalid). A verdict resting on it
  // is then taken back, unless it is "invalid", monotone, and the answer refuted was "valid"
  // (with that pair invalid it is invalid all the more). One resting on nothing below `nesting`
  // becomes final. True when the verdict stays tentative (it rests on a pair still lower).
  bool settle(const TraceIdentity& id, std::uint64_t hash, std::uint32_t nesting, bool wrong,
              bool refuted_valid);

  // The clock: verdicts written so far (the order of writes, which `since` refers to).
  std::uint64_t clock() const noexcept { return *clock_; }

  // For tests and benchmarks: how often the recent store turned a generation, and the pairs each
  // store holds; the mean entries a lookup of a recent pair visits.
  std::uint64_t generations() const noexcept { return generations_; }
  std::size_t recent_size() const noexcept;
  std::size_t dear_size() const noexcept;
  std::size_t pending_size() const noexcept;
  double mean_probe_length() const noexcept;
  // Bytes held by the three stores.
  std::size_t footprint() const noexcept;

 private:
  // Two generations of cheap final verdicts, each an open-addressing array of 4 x kRecentPairs
  // entries (a quarter load at most) with a bitmap of the entries in use, so that a probe for a
  // pair the store does not hold, the usual case for a new pair, reads only the bitmap, which
  // stays in the core's first-level cache. Turning a generation clears the old bitmap; entries
  // are never cleared.
  class Recent {
   public:
    static constexpr std::size_t kSlots = 4 * kRecentPairs;
    static constexpr unsigned kShift = 64 - 12;
    static_assert(kSlots == std::size_t{1} << 12);
    static constexpr unsigned kWorkBits = 24;
    static_assert(kDearWork < (1u << kWorkBits));
    // An entry keeps the clock modulo 2^40: a call that wrote more verdicts than that (hours of
    // work) may be charged differently for the oldest ones, which changes nothing it answers.
    static constexpr std::uint64_t kClockMask = (std::uint64_t{1} << (64 - kWorkBits)) - 1;

    struct Entry {
      std::uintptr_t word;  // target | verdict_entry::kValid
      const void* instance;
      std::uint64_t clock_work;  // the clock at the write (40 bits) and the work (24 bits)
      std::uint64_t clock() const noexcept { return clock_work >> kWorkBits; }
      std::uint32_t work() const noexcept {
        return static_cast<std::uint32_t>(clock_work & ((1u << kWorkBits) - 1));
      }
    };

    bool allocated() const noexcept { return slots_ != nullptr; }
    // True when neither generation uses the slot a probe for `hash` starts at (the usual answer
    // for a new pair, at a quarter load), so that neither holds the pair.
    bool surely_absent(std::uint64_t hash) const noexcept {
      const std::size_t i = hash >> kShift;
      return ((used_[0][i >> 6] | used_[1][i >> 6]) & (std::uint64_t{1} << (i & 63))) == 0;
    }
    void allocate();
    // The entry holding `id` in generation g (0 young, 1 old), or null.
    const Entry* find(unsigned g, const TraceIdentity& id, std::uint64_t hash) const noexcept {
      const unsigned half = young_ ^ g;
      const Entry* entries = slots_.get() + half * kSlots;
      const std::uint64_t* used = used_[half];
      for (std::size_t i = hash >> kShift;; i = (i + 1) & (kSlots - 1)) {
        if ((used[i >> 6] & (std::uint64_t{1} << (i & 63))) == 0) return nullptr;
        const Entry& e = entries[i];
        if (verdict_entry::holds(e.word, e.instance, id)) return &e;
      }
    }
    // Writes `id` into the young generation, turning a generation first when it is full; true
    // when it turned.
    bool write(const TraceIdentity& id, std::uint64_t hash, bool valid, std::uint32_t work,
               std::uint64_t clock) noexcept {
      bool turned = false;
      if (young_count_ >= kRecentPairs) [[unlikely]] {
        turn();
        turned = true;
      }
      Entry* entries = slots_.get() + young_ * kSlots;
      std::uint64_t* used = used_[young_];
      for (std::size_t i = hash >> kShift;; i = (i + 1) & (kSlots - 1)) {
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        Entry& e = entries[i];
        if ((used[i >> 6] & bit) == 0) {
          used[i >> 6] |= bit;
          ++young_count_;
        } else if (!verdict_entry::holds(e.word, e.instance, id)) {
          continue;
        }
        e = Entry{verdict_entry::word_of(id, valid), id.instance,
                  (clock & kClockMask) << kWorkBits | work};
        return turned;
      }
    }
    // Drops the old generation; the young one becomes old.
    void turn() noexcept;
    std::size_t size(unsigned g) const noexcept;
    // Entries visited by a lookup of every pair held, and how many pairs.
    std::pair<std::size_t, std::size_t> probes() const noexcept;
    static constexpr std::size_t bytes() noexcept {
      return 2 * kSlots * sizeof(Entry) + sizeof(used_);
    }

   private:
    std::unique_ptr<Entry[]> slots_;
    std::uint64_t used_[2][kSlots / 64] = {};
    std::size_t young_count_ = 0;
    unsigned young_ = 0;  // which half is young
  };

  class Dear;
  class Pending;
  static void check_target(const TraceIdentity& id) {
    const auto target = reinterpret_cast<std::uintptr_t>(id.target);
    QV_CHECK(target != 0 && (target & verdict_entry::kStateBits) == 0,
             "verdict targets are non-null addresses aligned to eight bytes");
  }
  Found find_kept(const TraceIdentity& id, std::uint64_t hash, std::uint64_t since);
  void keep_final_slow(const TraceIdentity& id, std::uint64_t hash, bool valid,
                       std::uint64_t work);
  void write_recent(const TraceIdentity& id, std::uint64_t hash, bool valid, std::uint32_t work) {
    if (!recent_.allocated()) [[unlikely]] recent_.allocate();
    generations_ += recent_.write(id, hash, valid, work, (*clock_)++);
  }
  void write_final(const TraceIdentity& id, std::uint64_t hash, bool valid, std::uint64_t work);

  Recent recent_;
  std::unique_ptr<Dear> dear_;
  std::unique_ptr<Pending> pending_;
  std::uint64_t own_clock_ = 0;
  std::uint64_t* clock_ = &own_clock_;
  std::uint64_t generations_ = 0;
};

}  // namespace quorvela::tessaly
