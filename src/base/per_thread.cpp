#include "base/per_thread.h"

#include <pthread.h>

namespace quorvela::base {

namespace {

// The key's destructor: the thread's list, the last linked first. The C library has set the
// thread's value to null before the call, so an object linked while the list is freed starts a
// new list, which it frees in its next round.
void release_list(void* head) {
  auto* link = static_cast<ThreadExitLink*>(head);
  while (link != nullptr) {
    ThreadExitLink* const next = link->next;
    link->release(link);
    link = next;
  }
}

struct ExitKey {
  pthread_key_t key{};
  bool made = false;
};

// Created at the first link, and never deleted: threads still running hold lists under it. Only
// a process that has used up its keys fails to create it (and then links nothing).
const ExitKey& exit_key() noexcept {
  static const ExitKey key = [] {
    ExitKey k;
    k.made = pthread_key_create(&k.key, &release_list) == 0;
    return k;
  }();
  return key;
}

}  // namespace

bool free_at_thread_exit(ThreadExitLink* link) noexcept {
  const ExitKey& k = exit_key();
  if (!k.made) return false;
  link->next = static_cast<ThreadExitLink*>(pthread_getspecific(k.key));
  return pthread_setspecific(k.key, link) == 0;
}

}  // namespace quorvela::base
