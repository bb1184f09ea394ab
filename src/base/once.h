// Work done once, on first use, where that work may throw (std::bad_alloc above all).
//
// std::call_once runs its function under the C library's once-guard (pthread_once), and an
// exception leaving the function unwinds through that C frame: the unwinder is then loaded on
// demand, and where that cannot allocate (memory ran out, which is why the function threw) the
// C library ends the process. A OnceFlag runs its function under a plain mutex instead, so an
// exception leaves it through C++ frames only: the flag stays unset and the next caller tries
// again, as a function-local static's initialisation does.
#pragma once

#include <atomic>
#include <mutex>

namespace quorvela::base {

class OnceFlag {
 public:
  OnceFlag() noexcept = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

  // Runs `f()` unless a call has completed already (on any thread); concurrent callers wait for
  // the one that runs it. An exception from `f` is thrown here, and the flag stays unset. `f`
  // must not call this flag again.
  template <typename F>
  void call(F&& f) {
    if (done_.load(std::memory_order_acquire)) [[likely]] return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    f();
    done_.store(true, std::memory_order_release);
  }

  // Whether a call has completed: what it built may then be read without calling.
  bool done() const noexcept { return done_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

}  // namespace quorvela::base
