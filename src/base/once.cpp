#include "base/once.h"

#include <pthread.h>

namespace quorvela::base {

namespace once_detail {

constinit std::atomic<unsigned> fork_generation{0};

namespace {

// Runs in the child of every fork, where only the forking thread lives on: a plain atomic
// increment, as a handler there must do nothing a signal handler could not.
void after_fork_in_child() noexcept {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered once, when the library loads, before any thread of the module runs a flag: a call
// allocates nothing and registers nothing.
[[maybe_unused]] const int registered = ::pthread_atfork(nullptr, nullptr, &after_fork_in_child);

}  // namespace
}  // namespace once_detail

bool OnceFlag::begin() noexcept {
  // The generation wraps only after 2^32 nested forks; a mark never reads as idle or done.
  const unsigned mine =
      kRunning + once_detail::fork_generation.load(std::memory_order_relaxed) % (~0u - kRunning);
  unsigned seen = state_.load(std::memory_order_acquire);
  for (;;) {
    if (seen == kDone) return false;
    if (seen == mine) {
      // Another thread of this process runs it: wait for its end, whichever way it ends.
      state_.wait(seen, std::memory_order_acquire);
      seen = state_.load(std::memory_order_acquire);
      continue;
    }
    // Unset, or marked by a process this one was forked from, whose runner did not come across
    // the fork: this caller runs it.
    if (state_.compare_exchange_weak(seen, mine, std::memory_order_acquire,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
}

void OnceFlag::end(unsigned outcome) noexcept {
  state_.store(outcome, std::memory_order_release);
  state_.notify_all();
}

}  // namespace quorvela::base
