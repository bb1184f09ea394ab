#include "base/stack.h"

#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#if defined(QV_STACK_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace quorvela::base {

namespace {

// The lowest and one past the highest address of a stack (which grows down on every platform this
// builds for); both 0 when they cannot be read.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

StackBounds read_thread_bounds() noexcept {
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

// A segment mapped for deep work, with an inaccessible page below it, so that an estimate that
// fell short faults at once instead of writing over other memory.
struct Segment {
  void* mapping = nullptr;
  std::size_t mapped = 0;
  std::uintptr_t low = 0;  // the lowest usable address
};

// Per thread, beside the stack it runs on now (stack_detail::current): whether the thread's own
// stack was read, and the segments it mapped that no call is using, for the next switch. Only the
// first check of a thread and the switches reach it.
struct ThreadStacks {
  bool read = false;
  std::size_t switches = 0;
  std::vector<Segment> spare;

  // Reads the thread's own bounds the first time, and makes them the current stack then.
  void read_own() noexcept {
    if (read) return;
    // The main thread's stack may still grow after the first read, never past the limit its
    // bounds already give.
    const StackBounds own = read_thread_bounds();
    stack_detail::current = {own.low, own.high};
    read = true;
  }

  ~ThreadStacks() {
#if defined(__linux__)
    for (const Segment& s : spare) munmap(s.mapping, s.mapped);
#endif
  }
};

ThreadStacks& thread_stacks() noexcept {
  thread_local ThreadStacks stacks;
  return stacks;
}

#if defined(__linux__)

[[gnu::noinline]] Segment map_segment() {
  Segment s;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  s.mapped = kStackSegmentSize + page;
  void* p = mmap(nullptr, s.mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (mprotect(p, page, PROT_NONE) != 0) {
    munmap(p, s.mapped);
    throw std::bad_alloc();
  }
  s.mapping = p;
  s.low = reinterpret_cast<std::uintptr_t>(p) + page;
  return s;
}

// What the segment's entry function needs, and what it leaves for the switch back.
struct Switch {
  void (*fn)(void*);
  void* arg;
  std::exception_ptr failure;
  ucontext_t caller;
  ucontext_t callee;
#if defined(QV_STACK_SANITIZED)
  void* caller_fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

// makecontext passes int arguments only: the Switch's address in two halves.
void segment_entry(unsigned high, unsigned low) {
  auto* sw = reinterpret_cast<Switch*>((static_cast<std::uintptr_t>(high) << 32) |
                                       static_cast<std::uintptr_t>(low));
#if defined(QV_STACK_SANITIZED)
  __sanitizer_finish_switch_fiber(nullptr, &sw->caller_bottom, &sw->caller_size);
#endif
  try {
    sw->fn(sw->arg);
  } catch (...) {
    sw->failure = std::current_exception();
  }
#if defined(QV_STACK_SANITIZED)
  // The segment's fake frames go with its run (nullptr: this context does not come back).
  __sanitizer_start_switch_fiber(nullptr, sw->caller_bottom, sw->caller_size);
#endif
  // Returning resumes uc_link, the caller.
}

#endif  // __linux__

}  // namespace

std::size_t stack_left_at(const void* frame) noexcept {
  thread_stacks().read_own();
  std::size_t left;
  return stack_detail::left_on_current(reinterpret_cast<std::uintptr_t>(frame), left) ? left : 0;
}

std::size_t stack_left() noexcept {
  // This call's frame, a few bytes below the caller's; not a local's address, which
  // AddressSanitizer may place on a fake stack in the heap.
  return stack_left_at(__builtin_frame_address(0));
}

bool stack_detail::running_out_elsewhere(std::uintptr_t at, std::size_t ahead) noexcept {
  ThreadStacks& stacks = thread_stacks();
  if (stacks.read) return true;  // on no stack the thread knows: no room
  stacks.read_own();
  const std::size_t left = stack_left_at(reinterpret_cast<const void*>(at));
  return left / kStackFrameScale < kStackSafetyMargin + ahead;
}

std::size_t stack_switches() noexcept { return thread_stacks().switches; }

void run_on_own_stack(void (*fn)(void*), void* arg) {
#if defined(__linux__)
  ThreadStacks& stacks = thread_stacks();
  stacks.read_own();
  Segment segment;
  if (!stacks.spare.empty()) {
    segment = stacks.spare.back();
    stacks.spare.pop_back();
  } else {
    segment = map_segment();
  }
  Switch sw{fn, arg, nullptr, {}, {}};
  getcontext(&sw.callee);
  sw.callee.uc_stack.ss_sp = reinterpret_cast<void*>(segment.low);
  sw.callee.uc_stack.ss_size = kStackSegmentSize;
  sw.callee.uc_link = &sw.caller;
  const auto address = reinterpret_cast<std::uintptr_t>(&sw);
  makecontext(&sw.callee, reinterpret_cast<void (*)()>(segment_entry), 2,
              static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xffffffffu));

  const stack_detail::CurrentStack outer = stack_detail::current;
  stack_detail::current = {segment.low, segment.low + kStackSegmentSize};
  ++stacks.switches;
#if defined(QV_STACK_SANITIZED)
  __sanitizer_start_switch_fiber(&sw.caller_fake_stack, reinterpret_cast<void*>(segment.low),
                                 kStackSegmentSize);
#endif
  swapcontext(&sw.caller, &sw.callee);
#if defined(QV_STACK_SANITIZED)
  __sanitizer_finish_switch_fiber(sw.caller_fake_stack, nullptr, nullptr);
#endif
  stack_detail::current = outer;
  stacks.spare.push_back(segment);
  if (sw.failure) std::rethrow_exception(sw.failure);
#else
  // No way to switch stacks here: run in place, as before there were segments.
  fn(arg);
#endif
}

}  // namespace quorvela::base
