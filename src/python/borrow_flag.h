// The borrow flag of a CoverageMap: the only guard of a map's state.
//
// Python threads may call into one map at the same time (the module runs without the interpreter
// lock). Methods that read or change the map take it exclusively; getters and the methods that
// only read the kept options or document take it shared. A take that cannot succeed fails at
// once and never waits, so a busy map is reported to the caller instead of blocking a test.
//
// The flag is one signed word: 0 free, -1 one exclusive holder, n > 0 that many shared holders.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvela::python {

// The RuntimeError texts of a refused take.
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";
inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";

class BorrowFlag {
 public:
  // One compare-and-swap from free to -1; false when the map is held in any mode.
  bool try_take_exclusive() noexcept {
    std::intptr_t expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_seq_cst);
  }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

  // False only while an exclusive holder has the map; a lost race with another shared taker is
  // retried with the value found.
  bool try_take_shared() noexcept {
    std::intptr_t seen = state_.load(std::memory_order_seq_cst);
    for (;;) {
      if (seen < 0) return false;
      if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst)) return true;
    }
  }
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_seq_cst); }

  std::intptr_t value() const noexcept { return state_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<std::intptr_t> state_{0};
};

enum class BorrowMode { Exclusive, Shared };

// Holds a take for its lifetime, so every path out of a method releases the map.
class Borrow {
 public:
  Borrow(BorrowFlag& flag, BorrowMode mode) noexcept
      : flag_(flag),
        mode_(mode),
        held_(mode == BorrowMode::Exclusive ? flag.try_take_exclusive()
                                            : flag.try_take_shared()) {}
  ~Borrow() {
    if (!held_) return;
    if (mode_ == BorrowMode::Exclusive) {
      flag_.release_exclusive();
    } else {
      flag_.release_shared();
    }
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

  bool held() const noexcept { return held_; }
  // The RuntimeError text for a refused take in this mode.
  const char* refusal() const noexcept {
    return mode_ == BorrowMode::Exclusive ? kAlreadyBorrowed : kAlreadyMutablyBorrowed;
  }

 private:
  BorrowFlag& flag_;
  BorrowMode mode_;
  bool held_;
};

}  // namespace quorvela::python
