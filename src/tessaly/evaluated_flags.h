// The flags of one walk of an unevaluated keyword over an object's members or an array's items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/flat_set.h"

namespace quorvela::tessaly {

// The trees one walk has entered, so that a tree reached again (through several branches or
// references to one target) is walked once: entering a tree twice for one instance adds nothing.
// The first 16 live inline and are compared one by one; past them a table by address keeps a
// walk that enters many trees (a base that lists its subtypes) in proportion to them.
class VisitedTrees {
 public:
  // True when `tree` was not yet visited (and marks it).
  bool insert(const void* tree) {
    for (std::size_t i = 0; i < size_ && i < kInline; ++i) {
      if (inline_[i] == tree) return false;
    }
    if (size_ < kInline) {
      inline_[size_++] = tree;
      return true;
    }
    bool added = false;
    spill_.find_or_add(Slot{tree}, [](const Slot& a, const Slot& b) { return a.tree == b.tree; },
                       added);
    if (added) ++size_;
    return added;
  }

 private:
  struct Slot {
    const void* tree = nullptr;
    bool empty() const noexcept { return tree == nullptr; }
    std::uint64_t hash() const noexcept {
      return (reinterpret_cast<std::uintptr_t>(tree) * 0x9E3779B97F4A7C15ull) >> 32;
    }
  };
  static constexpr std::size_t kInline = 16;
  std::array<const void*, kInline> inline_{};
  base::FlatSet<Slot, 0> spill_;
  std::size_t size_ = 0;
};

// One flag per member or element of the instance an unevaluated keyword looks at: set when some
// keyword evaluated it. Up to 64 flags live inline, so the common walk allocates nothing.
class EvaluatedFlags {
 public:
  explicit EvaluatedFlags(std::size_t size) : size_(size) {
    if (size_ > kInline) heap_ = std::make_unique<bool[]>(size_);
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t count() const noexcept { return count_; }
  bool all() const noexcept { return count_ == size_; }
  bool test(std::size_t i) const noexcept { return data()[i]; }
  void set(std::size_t i) noexcept {
    bool& f = data()[i];
    if (!f) {
      f = true;
      ++count_;
    }
  }
  // True the first time a walk enters `tree` (see VisitedTrees).
  bool first_visit(const void* tree) { return visited_.insert(tree); }
  void set_first(std::size_t n) noexcept {
    for (std::size_t i = 0; i < n && i < size_; ++i) set(i);
  }
  // The flags as bits, (size + 63) / 64 words from `out`; and set from such bits.
  void to_words(std::uint64_t* out) const noexcept {
    for (std::size_t i = 0; i < size_; ++i) {
      if (test(i)) out[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  void set_words(const std::uint64_t* in) noexcept {
    for (std::size_t i = 0; i < size_ && count_ < size_; ++i) {
      if ((in[i / 64] >> (i % 64)) & 1) set(i);
    }
  }

 private:
  static constexpr std::size_t kInline = 64;
  bool* data() noexcept { return heap_ ? heap_.get() : inline_.data(); }
  const bool* data() const noexcept { return heap_ ? heap_.get() : inline_.data(); }

  std::size_t size_;
  std::size_t count_ = 0;
  std::array<bool, kInline> inline_{};
  std::unique_ptr<bool[]> heap_;
  VisitedTrees visited_;
};

}  // namespace quorvela::tessaly
