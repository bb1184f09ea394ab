// Objects kept one per thread and freed when their thread ends, whose making at a thread's first
// use fails with std::bad_alloc where memory ran out instead of ending the process.
//
// A C++ thread_local of a type with a destructor registers that destructor at its first use in
// each thread, and the C library ends the process when the registration cannot allocate. So a
// per-thread table that the first record in a new thread builds must not be one. per_thread<T>()
// keeps a plain thread-local pointer instead (no registration, no initialisation guard): the
// thread's first call allocates the T, which throws std::bad_alloc when it cannot, and links it on
// the thread's list of objects to free when the thread ends. That list is the value of one POSIX
// thread-specific key, whose destructor frees it; setting the value allocates nothing for the
// first keys a process creates, and where it would and cannot, the call throws std::bad_alloc and
// keeps nothing, so the next call tries again.
//
// The objects are freed when their thread ends (after its C++ thread_locals), the last made
// first, so that one made later may still use those made before it while it is freed. The main
// thread's are not: the C library runs no thread-specific destructor when the process exits, and
// they stay reachable to the end, as the process's statics do.
#pragma once

#include <memory>
#include <new>

#include "base/thread_blocks.h"

namespace quorvela::base {

// An object's place on its thread's list of objects to free when the thread ends, and how it is
// freed from there. The object's own storage holds it, so linking allocates nothing.
struct ThreadExitLink {
  ThreadExitLink* next = nullptr;
  void (*release)(ThreadExitLink*) noexcept = nullptr;
};

// Puts `link` on the calling thread's list: `link->release(link)` runs on this thread when it
// ends (never for the main thread). False, with nothing linked, where the list cannot take it.
bool free_at_thread_exit(ThreadExitLink* link) noexcept;

namespace per_thread_detail {

template <typename T>
struct Box final : ThreadExitLink {
  T value{};
  T** slot = nullptr;
};

// The calling thread's object of type T, or null: plain data with a constant initialiser.
template <typename T>
T*& slot() noexcept {
  static constinit thread_local QV_INITIAL_EXEC T* mine = nullptr;
  return mine;
}

template <typename T>
[[gnu::noinline]] T& make(T*& mine) {
  auto box = std::make_unique<Box<T>>();
  box->slot = &mine;
  box->release = [](ThreadExitLink* link) noexcept {
    auto* made = static_cast<Box<T>*>(link);
    *made->slot = nullptr;
    delete made;
  };
  if (!free_at_thread_exit(box.get())) throw std::bad_alloc();
  mine = &box->value;
  return box.release()->value;
}

}  // namespace per_thread_detail

// The calling thread's T (one per type: a caller that needs one of its own wraps it in a type of
// its own), value-initialised at the thread's first call; throws std::bad_alloc where it cannot be
// made, and the next call tries again. A thread that has made it pays one thread-local read.
template <typename T>
T& per_thread() {
  T*& mine = per_thread_detail::slot<T>();
  if (mine != nullptr) [[likely]] return *mine;
  return per_thread_detail::make<T>(mine);
}

// The calling thread's T where per_thread<T>() made it and it has not been freed, else null;
// allocates nothing, for callers that must not fail (a clear, a pop after a push).
template <typename T>
T* made_per_thread() noexcept {
  return per_thread_detail::slot<T>();
}

}  // namespace quorvela::base
