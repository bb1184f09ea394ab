// Work done once, on first use, where that work may throw (std::bad_alloc above all).
//
// std::call_once runs its function under the C library's once-guard (pthread_once), and an
// exception leaving the function unwinds through that C frame: the unwinder is then loaded on
// demand, and where that cannot allocate (memory ran out, which is why the function threw) the
// C library ends the process. A OnceFlag runs its function in C++ frames only: an exception
// leaves the flag unset and the next caller tries again, as a function-local static's
// initialisation does.
//
// The flag holds no lock while its function runs. A process forked while another thread was
// inside `call` holds only the forking thread, and a lock taken by the thread that is gone would
// stay taken in the child for ever. Instead the flag marks a run with the fork generation of the
// process running it (forks counted from the first process down to this one, each child one
// more than its parent when it begins): a child that finds a run marked by an older generation
// knows that its runner is not in this process, and runs the function itself, as pthread_once
// does after a fork. Callers wait on the state word itself (a futex on Linux), never on a lock.
#pragma once

#include <atomic>

namespace quorvela::base {

namespace once_detail {
// This process's fork generation: 0 in the first process, one more in each child of a fork
// (raised by a handler registered when the library loads; the child's first instructions, before
// any of its code reads it).
extern std::atomic<unsigned> fork_generation;
}  // namespace once_detail

class OnceFlag {
 public:
  constexpr OnceFlag() noexcept = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

  // Runs `f()` unless a call has completed already (on any thread); concurrent callers wait for
  // the one that runs it. An exception from `f` is thrown here, and the flag stays unset. `f`
  // must not call this flag again.
  template <typename F>
  void call(F&& f) {
    if (state_.load(std::memory_order_acquire) == kDone) [[likely]] return;
    if (!begin()) return;
    // Whatever way `f` leaves, the run ends: done on return, else unset for the next caller.
    struct End {
      OnceFlag& flag;
      unsigned outcome = kIdle;
      ~End() { flag.end(outcome); }
    } end{*this};
    f();
    end.outcome = kDone;
  }

  // Whether a call has completed: what it built may then be read without calling.
  bool done() const noexcept { return state_.load(std::memory_order_acquire) == kDone; }

 private:
  // The state: no run yet (or the last one threw), done, or a run under way, marked
  // kRunning + the fork generation of the process that runs it.
  static constexpr unsigned kIdle = 0;
  static constexpr unsigned kDone = 1;
  static constexpr unsigned kRunning = 2;

  // Waits while this process runs the function elsewhere; true once the caller holds the run,
  // false once the function has run.
  bool begin() noexcept;
  void end(unsigned outcome) noexcept;

  std::atomic<unsigned> state_{kIdle};
};

}  // namespace quorvela::base
