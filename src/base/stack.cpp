#include "base/stack.h"

#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quorvela::base {

namespace {

// The lowest and one past the highest address of the current thread's stack (which grows down on
// every platform this builds for); both 0 when they cannot be read.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

StackBounds read_bounds() noexcept {
  StackBounds bounds;
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &address, &size) == 0 && address != nullptr) {
    bounds.low = reinterpret_cast<std::uintptr_t>(address);
    bounds.high = bounds.low + size;
  }
  pthread_attr_destroy(&attr);
#endif
  return bounds;
}

const StackBounds& bounds() noexcept {
  // The main thread's stack may still grow after the first read, never past the limit its
  // bounds already give.
  thread_local const StackBounds cached = read_bounds();
  return cached;
}

}  // namespace

std::size_t stack_left_at(const void* frame) noexcept {
  const StackBounds& b = bounds();
  const auto at = reinterpret_cast<std::uintptr_t>(frame);
  if (b.high == 0 || at < b.low || at >= b.high) return std::numeric_limits<std::size_t>::max();
  return at - b.low;
}

std::size_t stack_left() noexcept {
  // This call's frame, a few bytes below the caller's; not a local's address, which
  // AddressSanitizer may place on a fake stack in the heap.
  return stack_left_at(__builtin_frame_address(0));
}

bool stack_running_out(std::size_t ahead) noexcept {
  const std::size_t left = stack_left();
  return left / kStackFrameScale < kStackSafetyMargin + ahead;
}

}  // namespace quorvela::base
