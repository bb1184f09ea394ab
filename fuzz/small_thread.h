// What a fuzz target frees on a thread with a small stack: the smallest Python starts (32 KiB),
// times what the sanitizers' frames take (every fuzz build has them). Whatever the input nests,
// freeing what it built must not recurse by that nesting; a free that does overflows this thread
// long before it would overflow the main thread's 8 MiB.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <utility>

#include "base/stack.h"

namespace quorvela::fuzz {

inline constexpr std::size_t kSmallThreadStack = (std::size_t{32} << 10) * base::kStackFrameScale;

// Frees `owned` (moved from) on a thread of kSmallThreadStack bytes; here when no thread starts.
template <typename T>
void free_on_small_thread(T& owned) {
  T* held = new T(std::move(owned));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallThreadStack);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    delete static_cast<T*>(p);
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, held) == 0) {
    pthread_join(thread, nullptr);
  } else {
    delete held;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace quorvela::fuzz
