// What one validation call has decided about (target, instance) pairs.
//
// A pair is a reference target and a value of the instance. Its verdict is a function of the
// pair, so once decided it answers every further path that reaches the pair, for the rest of the
// call: nothing decided is forgotten, and nothing kept is ever taken back (a target on a cycle
// of references on one value is kept only once its set has settled on that value, see
// cycle_sets.h). That is what makes a value's verdict and counts its own: a value is judged (and
// traced) against a target once, whatever else the body holds and however many paths of
// references lead to the pair.
//
// Only targets that another path can reach on the same value keep entries (SchemaNodeInner::
// tabled). That is exact: a target that one place alone runs (one reference site, its node taken
// from no cache) is walked on a value (traced, or its errors listed) only when the node holding
// that site is, and that node is walked once per value itself: it is the root's, or a target's
// that keeps entries, or one run by one place in turn. So no second path can meet the pair, and
// an entry for it would never be read. (A keyword that asks a subschema's verdict before walking
// it, as anyOf does, asks such a target again, as it asks any subschema again: the same answer,
// counted nowhere.) A target that a second place runs, a set's member, and any target referred
// to inside a set's member (whose body the set's rounds evaluate more than once) keep entries;
// except that a target whose every reference lies in the body of one other target, on that
// target's own value, keeps its verdicts only while that target runs (TraceContext::remember),
// since no other run can meet its pairs: a chain of levels each referring twice to the next keeps
// nothing here.
//
// The store is exact (whole identities compared), so that what the table answers is a function
// of the calls made on it and never of where targets and values lie in memory. A value is a
// 16-byte node of its document's arena, so the values of one body lie close together: an entry
// holds, for one target, the pairs of the 64 value slots of one 1 KiB block of addresses (a bit
// saying "decided", a bit saying "valid"), which makes the store a sparse bitmap per target.
// Entries are 32 bytes at a load between 3/8 and 3/4: about a byte a pair where a target meets
// the items of an array, at most 86 bytes a pair where each pair has an entry of its own (the
// worst case: one value per block, at the lowest load). It only grows.
//
// An operation that reports (trace's events, the errors of iter_errors and evaluate) keeps two
// tables (TraceContext): the pairs it has walked, whose events or errors are given, and apart
// from them the pairs it only decided on the way (a verdict asked before a walk, as anyOf asks
// its branches), so that a pair is walked once and a verdict asked once.
//
// Invariants: a stored target address is never null and has its three lowest bits clear; every
// identity is an object address; instances are distinct 16-byte nodes (or distinct objects at
// least 16 bytes apart).
#pragma once

#include <bit>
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

class VerdictTable {
 public:
  // The bytes of instance addresses one final entry covers: 64 slots of 16 bytes.
  static constexpr unsigned kSlotShift = 4;
  static constexpr unsigned kBlockShift = kSlotShift + 6;

  VerdictTable() = default;
  VerdictTable(const VerdictTable&) = delete;
  VerdictTable& operator=(const VerdictTable&) = delete;

  // The hash of a pair's block (the target with the instance's block): the two halves of the
  // 128-bit product of both (each first mixed with a constant) folded together, so that every bit
  // takes part. (unsigned __int128 is a GCC and Clang extension, which every compiler this
  // builds with has.)
  static std::uint64_t hash(const TraceIdentity& id) noexcept {
    return mix(reinterpret_cast<std::uintptr_t>(id.target), block_of(id.instance));
  }
  // An instance's block of addresses, and its slot's bit in an entry of that block: two distinct
  // instances (16-byte nodes) differ in one or the other.
  static std::uintptr_t block_of(const void* instance) noexcept {
    return reinterpret_cast<std::uintptr_t>(instance) >> kBlockShift;
  }
  static std::uint64_t slot_bit(const void* instance) noexcept {
    return std::uint64_t{1} << ((reinterpret_cast<std::uintptr_t>(instance) >> kSlotShift) & 63);
  }
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a ^ 0x9E3779B97F4A7C15ull) *
                                      (b ^ 0xD6E8FEB86659FD93ull);
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }

  // What the table knows of a pair.
  struct Found {
    bool decided = false;
    bool valid = false;
  };
  // What the table holds for `id`, whose hash is `hash`.
  Found find(const TraceIdentity& id, std::uint64_t hash) const noexcept {
    if (const Block* b = final_.find(id, hash)) {
      const std::uint64_t bit = slot_bit(id.instance);
      return Found{(b->decided & bit) != 0, (b->valid & bit) != 0};
    }
    return {};
  }

  // Keeps a verdict.
  void keep(const TraceIdentity& id, std::uint64_t hash, bool valid) {
    check_target(id);
    final_.write(id, hash, valid);
  }

  // Whether the table holds nothing yet.
  bool empty() const noexcept { return final_.pairs() == 0; }

  // For tests and benchmarks: the pairs the table holds, and the bytes it allocated.
  std::size_t final_size() const noexcept { return final_.pairs(); }
  std::size_t footprint() const noexcept { return final_.bytes(); }

 private:
  struct Block {
    std::uintptr_t target;  // 0: a free entry
    std::uintptr_t block;   // the instance address >> kBlockShift
    std::uint64_t decided;  // one bit per 16-byte slot of the block
    std::uint64_t valid;
  };

  // The slot array of an open-addressing table with linear probing: the first kInline slots
  // inline, so that the calls of ordinary values, which keep a few entries, allocate nothing
  // (cleared on first use, not at construction, so that a call that keeps nothing clears
  // nothing), then kFirstHeap on the heap, doubling. A free slot holds a value-initialised Entry.
  template <typename Entry, std::size_t kInline, std::size_t kFirstHeap>
  class Slots {
   public:
    Slots() noexcept {}  // inline_ stays uninitialised until first used
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    bool empty() const noexcept { return entries_ == nullptr; }
    std::size_t capacity() const noexcept { return entries_ ? mask_ + 1 : 0; }
    // Bytes allocated (the inline slots are part of the call's context).
    std::size_t heap_bytes() const noexcept { return heap_ ? capacity() * sizeof(Entry) : 0; }
    std::size_t home(std::uint64_t hash) const noexcept { return hash >> shift_; }
    std::size_t next(std::size_t i) const noexcept { return (i + 1) & mask_; }
    std::size_t mask() const noexcept { return mask_; }
    Entry& operator[](std::size_t i) const noexcept { return entries_[i]; }

    // Starts or doubles the array, moving each entry for which `used` holds to the first free
    // slot of its probe from `hash_of(entry)`.
    template <typename Used, typename HashOf>
    void grow(Used used, HashOf hash_of) {
      const std::size_t old_capacity = capacity();
      if (old_capacity == 0) {
        for (Entry& e : inline_) e = Entry{};
        set(inline_, kInline);
        return;
      }
      std::unique_ptr<Entry[]> old = std::move(heap_);
      const Entry* old_entries = entries_;
      heap_ = std::make_unique<Entry[]>(old ? 2 * old_capacity : kFirstHeap);
      set(heap_.get(), old ? 2 * old_capacity : kFirstHeap);
      for (std::size_t j = 0; j < old_capacity; ++j) {
        if (!used(old_entries[j])) continue;
        std::size_t i = home(hash_of(old_entries[j]));
        while (used(entries_[i])) i = next(i);
        entries_[i] = old_entries[j];
      }
    }

   private:
    void set(Entry* entries, std::size_t capacity) noexcept {
      entries_ = entries;
      mask_ = capacity - 1;
      shift_ = static_cast<unsigned>(64 - std::countr_zero(capacity));
    }

    Entry* entries_ = nullptr;
    std::unique_ptr<Entry[]> heap_;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    union {
      Entry inline_[kInline];
    };
  };

  // Every final verdict, growing before it passes a 3/4 load; entries are never removed (a
  // verdict, once final, stays final).
  class FinalStore {
   public:
    const Block* find(const TraceIdentity& id, std::uint64_t hash) const noexcept {
      if (slots_.empty()) return nullptr;
      const auto target = reinterpret_cast<std::uintptr_t>(id.target);
      const std::uintptr_t block = block_of(id.instance);
      for (std::size_t i = slots_.home(hash);; i = slots_.next(i)) {
        const Block& b = slots_[i];
        if (b.target == target && b.block == block) return &b;
        if (b.target == 0) return nullptr;
      }
    }
    void write(const TraceIdentity& id, std::uint64_t hash, bool valid) {
      if (4 * (used_ + 1) > 3 * slots_.capacity()) [[unlikely]] grow();
      const auto target = reinterpret_cast<std::uintptr_t>(id.target);
      const std::uintptr_t block = block_of(id.instance);
      for (std::size_t i = slots_.home(hash);; i = slots_.next(i)) {
        Block& b = slots_[i];
        if (b.target == 0) {
          b = Block{target, block, 0, 0};
          ++used_;
        } else if (b.target != target || b.block != block) {
          continue;
        }
        const std::uint64_t bit = slot_bit(id.instance);
        pairs_ += (b.decided & bit) == 0;
        b.decided |= bit;
        b.valid = valid ? b.valid | bit : b.valid & ~bit;
        return;
      }
    }
    std::size_t pairs() const noexcept { return pairs_; }
    std::size_t bytes() const noexcept { return slots_.heap_bytes(); }

   private:
    void grow();

    // A call that outgrows the inline entries usually decides hundreds.
    Slots<Block, 8, 256> slots_;
    std::size_t used_ = 0;
    std::size_t pairs_ = 0;
  };

  static void check_target(const TraceIdentity& id) {
    const auto target = reinterpret_cast<std::uintptr_t>(id.target);
    if (target == 0 || (target & 7) != 0) [[unlikely]] misaligned_target();
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void misaligned_target();

  FinalStore final_;
};

}  // namespace quorvela::tessaly
