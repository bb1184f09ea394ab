// A small stack for the per-call state of validation: its first entries inline, the rest spilled.
#pragma once

#include <array>
#include <cstddef>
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

}  // namespace quorvela::tessaly
