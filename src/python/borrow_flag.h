// The borrow flag of a CoverageMap: the only guard of a map's state.
//
// Python threads may call into one map at the same time (the module runs without the interpreter
// lock). Methods that read or change the map take it exclusively; the methods that only read the
// kept options or document take it shared. The plugin getters take nothing: a plugin holds only a
// reference to the map, which the interpreter's reference count guards. A take that cannot succeed fails at
// once and never waits, so a busy map is reported to the caller instead of blocking a test.
//
// The flag is one signed word: 0 free, -1 one exclusive holder, n > 0 that many shared holders.
//
// Recorders that ride along a client call (hooks, wrappers) are the exception to "never waits":
// two threads sharing one tracked client must both be recorded, so a recorder waits for a map
// held on another thread. It still fails at once when its own thread holds the map (a re-entry
// through Python code run while the map is held), where waiting would never end. Every live
// Borrow is therefore known to its thread.
//
// A process forked while another thread holds a flag would inherit a flag that nobody in the
// child can release: every live flag is on one list, and the child sets each back to what the
// forking thread itself holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "base/once.h"
#include "base/thread_blocks.h"

namespace quorvela::python {

// The RuntimeError texts of a refused take.
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";
inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";

class BorrowFlag;

namespace detail {
// Every live BorrowFlag, for the fork handler. Never destroyed: flags may outlive static
// destruction at exit.
struct FlagList {
  std::mutex mutex;
  BorrowFlag* head = nullptr;
};
// In static storage and never destroyed (a flag may be dropped after the statics are torn down
// at exit), and made without allocating: the first map's flag, made under noexcept, cannot fail.
inline FlagList& flag_list() noexcept {
  alignas(FlagList) static unsigned char storage[sizeof(FlagList)];
  static FlagList* const list = new (storage) FlagList;
  return *list;
}
// Registers the fork handlers below with the C library, once per process: true once they are,
// false where the C library could not (its list of handlers could not grow), and then a later call
// tries again (in vain with glibc, whose list, once it could not grow, has dropped every handler
// it held and refuses every later one). The module registers them at import, where a failure is
// MemoryError, so that no map's flag is ever made without them.
bool install_fork_handlers() noexcept;
}  // namespace detail

class BorrowFlag {
 public:
  BorrowFlag() noexcept {
    // Done at import already; here for flags made without the module (its C++ tests).
    detail::install_fork_handlers();
    detail::FlagList& list = detail::flag_list();
    std::lock_guard lock(list.mutex);
    next_ = list.head;
    if (next_) next_->prev_ = this;
    list.head = this;
  }
  ~BorrowFlag() {
    detail::FlagList& list = detail::flag_list();
    std::lock_guard lock(list.mutex);
    (prev_ ? prev_->next_ : list.head) = next_;
    if (next_) next_->prev_ = prev_;
  }
  BorrowFlag(const BorrowFlag&) = delete;
  BorrowFlag& operator=(const BorrowFlag&) = delete;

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

  // Takes the flag exclusively, waiting as long as another holder keeps it. Holders release
  // within one method call, so a short back-off (yields, then sleeps up to a millisecond) keeps
  // the release path free of any wake-up work.
  void take_exclusive_waiting() noexcept {
    auto pause = std::chrono::microseconds(20);
    for (int round = 0; !try_take_exclusive(); ++round) {
      if (round < 64) {
        std::this_thread::yield();
        continue;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(1)) pause *= 2;
    }
  }

 private:
  friend void after_fork_in_child() noexcept;

  std::atomic<std::intptr_t> state_{0};
  BorrowFlag* prev_ = nullptr;
  BorrowFlag* next_ = nullptr;
};

enum class BorrowMode { Exclusive, Shared };

// Selects the exclusive take that waits for holders on other threads.
struct WaitForOtherThreads {};

class Borrow;
// The innermost live Borrow of the calling thread; each links to the one taken before it.
inline thread_local QV_INITIAL_EXEC const Borrow* innermost_borrow = nullptr;

// Holds a take for its lifetime, so every path out of a method releases the map. Borrows live on
// the stack, so a thread's Borrows end in the reverse order of their start.
class Borrow {
 public:
  Borrow(BorrowFlag& flag, BorrowMode mode) noexcept
      : flag_(flag),
        mode_(mode),
        held_(mode == BorrowMode::Exclusive ? flag.try_take_exclusive()
                                            : flag.try_take_shared()) {
    if (held_) link();
  }

  // An exclusive take that waits while other threads hold `flag` and is refused at once when
  // the calling thread holds it. `around_wait(wait)` must call `wait()`: the Python layer lets
  // other threads run meanwhile.
  template <typename AroundWait>
  Borrow(BorrowFlag& flag, WaitForOtherThreads, AroundWait&& around_wait) noexcept
      : flag_(flag), mode_(BorrowMode::Exclusive), held_(flag.try_take_exclusive()) {
    if (!held_ && !held_on_this_thread(flag)) {
      around_wait([&flag] { flag.take_exclusive_waiting(); });
      held_ = true;
    }
    if (held_) link();
  }

  // Whether a live Borrow of `flag` was taken on the calling thread.
  static bool held_on_this_thread(const BorrowFlag& flag) noexcept {
    for (const Borrow* b = innermost_borrow; b; b = b->outer_) {
      if (&b->flag_ == &flag) return true;
    }
    return false;
  }

  // The flag's value counting only the calling thread's live Borrows of it.
  static std::intptr_t value_held_by_this_thread(const BorrowFlag& flag) noexcept {
    std::intptr_t shared = 0;
    for (const Borrow* b = innermost_borrow; b; b = b->outer_) {
      if (&b->flag_ != &flag) continue;
      if (b->mode_ == BorrowMode::Exclusive) return -1;
      ++shared;
    }
    return shared;
  }

  ~Borrow() {
    if (!held_) return;
    innermost_borrow = outer_;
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
  void link() noexcept {
    outer_ = innermost_borrow;
    innermost_borrow = this;
  }

  BorrowFlag& flag_;
  BorrowMode mode_;
  bool held_;
  const Borrow* outer_ = nullptr;
};

// In the child of a fork only the forking thread lives on: every flag keeps that thread's takes
// and loses those of the threads that are gone. The list's lock is taken across the fork, so the
// child finds the list whole.
inline void after_fork_in_child() noexcept {
  detail::FlagList& list = detail::flag_list();
  for (BorrowFlag* f = list.head; f; f = f->next_) {
    f->state_.store(Borrow::value_held_by_this_thread(*f), std::memory_order_relaxed);
  }
  list.mutex.unlock();
}

namespace detail {
inline bool install_fork_handlers() noexcept {
  static base::OnceFlag once;
  struct Refused {};
  try {
    // A registration that failed leaves the flag unset (the call threw), so the next call tries
    // again; a registration made twice would lock the list twice at a fork.
    once.call([] {
      if (::pthread_atfork([] { flag_list().mutex.lock(); }, [] { flag_list().mutex.unlock(); },
                           [] { after_fork_in_child(); }) != 0) {
        throw Refused{};
      }
    });
    return true;
  } catch (const Refused&) {
    return false;
  }
}
}  // namespace detail

}  // namespace quorvela::python
