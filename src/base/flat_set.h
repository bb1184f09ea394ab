// A set of small plain entries by open addressing with linear probing, for tables that a hot path
// fills entry by entry, where a node-based table would pay an allocation for each. Its first
// `kInline` slots live in the object itself (none when 0), so a table that stays small allocates
// nothing. An entry says itself whether it marks a free slot (`empty()`) and gives its hash
// (`hash()`); a table never removes entries.
//
// Load factor: at most one half. An insertion that would fill more than half the slots first
// doubles them (the inline ones move to the heap), so a probe meets a free slot within a few
// steps, and a lookup that finds its entry never moves the slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvela::base {

template <typename Entry, std::size_t kInline>
class FlatSet {
  static_assert((kInline & (kInline - 1)) == 0, "the inline slots are a power of two, or none");

 public:
  // The entry `equal` to `entry`, inserted when absent; `added` says which. The reference stays
  // valid until the next insertion (which may move every slot), however many lookups come
  // between.
  template <typename Equal>
  Entry& find_or_add(const Entry& entry, Equal equal, bool& added) {
    if (capacity() == 0) grow();
    Entry* slot = probe(entry, equal);
    added = slot->empty();
    if (!added) return *slot;
    if ((used_ + 1) * 2 > capacity()) {
      grow();
      slot = probe(entry, equal);
    }
    *slot = entry;
    ++used_;
    return *slot;
  }
  // The entry `equal` to `entry`, or null.
  template <typename Equal>
  Entry* find(const Entry& entry, Equal equal) {
    if (used_ == 0) return nullptr;
    Entry* slot = probe(entry, equal);
    return slot->empty() ? nullptr : slot;
  }
  std::size_t size() const noexcept { return used_; }

 private:
  // The slots a table without inline ones starts with on the heap.
  static constexpr std::size_t kFirstHeap = 64;

  // The slot of the entry `equal` to `entry`, or the free slot where it would go.
  template <typename Equal>
  Entry* probe(const Entry& entry, Equal& equal) {
    Entry* slots = data();
    const std::size_t mask = capacity() - 1;
    for (std::size_t i = static_cast<std::size_t>(entry.hash()) & mask;; i = (i + 1) & mask) {
      if (slots[i].empty() || equal(slots[i], entry)) return &slots[i];
    }
  }

  std::size_t capacity() const noexcept { return heap_.empty() ? kInline : heap_.size(); }
  Entry* data() noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  void grow() {
    std::vector<Entry> old = std::move(heap_);
    const Entry* from = old.empty() ? inline_.data() : old.data();
    const std::size_t count = old.empty() ? kInline : old.size();
    heap_.assign(count == 0 ? kFirstHeap : count * 2, Entry{});
    const std::size_t mask = heap_.size() - 1;
    for (std::size_t k = 0; k < count; ++k) {
      if (from[k].empty()) continue;
      std::size_t i = static_cast<std::size_t>(from[k].hash()) & mask;
      while (!heap_[i].empty()) i = (i + 1) & mask;
      heap_[i] = from[k];
    }
  }

  std::array<Entry, kInline> inline_{};
  std::vector<Entry> heap_;
  std::size_t used_ = 0;
};

}  // namespace quorvela::base
