// Small containers for the per-call state of validation: a stack whose first entries are inline,
// the rest spilled, and a ring of the last few entries kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvela::tessaly {

// A stack that keeps its first kInline entries inline, so that the usual shallow recursion
// through references allocates nothing, and spills the rest into a vector made on first need.
template <typename Entry, std::size_t kInline>
class InlineStack {
 public:
  void push(const Entry& entry) {
    if (size_ < kInline) [[likely]] {
      inline_[size_] = entry;
    } else {
      push_spill(entry);
    }
    ++size_;
  }
  void pop() noexcept {
    if (size_ > kInline) spill_->pop_back();
    --size_;
  }
  // Drops the entries from `size` on.
  void truncate(std::size_t size) noexcept {
    if (size >= size_) return;
    if (size_ > kInline) {
      spill_->erase(spill_->begin() + static_cast<std::ptrdiff_t>(size > kInline ? size - kInline : 0),
                    spill_->end());
    }
    size_ = size;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Entry& operator[](std::size_t i) const noexcept {
    return i < kInline ? inline_[i] : (*spill_)[i - kInline];
  }
  Entry& operator[](std::size_t i) noexcept {
    return i < kInline ? inline_[i] : (*spill_)[i - kInline];
  }
  const Entry& top() const noexcept { return (*this)[size_ - 1]; }

 private:
  void push_spill(const Entry& entry) {
    if (!spill_) spill_ = std::make_unique<std::vector<Entry>>();
    spill_->push_back(entry);
  }

  // Not initialised: entries at and above size_ are never read, and clearing them per call
  // would cost more than most validations.
  std::array<Entry, kInline> inline_;
  // Allocated on the first spill: an empty stack costs one pointer to set up and to drop.
  std::unique_ptr<std::vector<Entry>> spill_;
  std::size_t size_ = 0;
};

// The last kSize entries pushed, inline; the oldest is overwritten. Entries never pushed are
// never read, so an unused ring costs its count alone to set up.
template <typename Entry, std::size_t kSize>
class RecentRing {
 public:
  void push(const Entry& entry) noexcept { entries_[pushed_++ % kSize] = entry; }
  bool empty() const noexcept { return pushed_ == 0; }
  // The first kept entry that `match` accepts, or null.
  template <typename Match>
  const Entry* find(Match&& match) const {
    const std::size_t kept = pushed_ < kSize ? static_cast<std::size_t>(pushed_) : kSize;
    for (std::size_t i = 0; i < kept; ++i) {
      if (match(entries_[i])) return &entries_[i];
    }
    return nullptr;
  }

 private:
  std::array<Entry, kSize> entries_;
  std::uint64_t pushed_ = 0;
};

}  // namespace quorvela::tessaly
