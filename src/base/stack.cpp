#include "base/stack.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#if defined(QV_STACK_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

#include "base/per_thread.h"

namespace quorvela::base {

namespace {

// The lowest and one past the highest address of a stack (which grows down on every platform this
// builds for); both 0 when they cannot be read.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

#if defined(__linux__)

std::size_t page_size() noexcept {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The lowest address of the mapping that runs from below `at` up to the stack's end, between
// `low` (where the stack may grow down to) and `at`: the pages mapped there are those from that
// address up, so it is found by halving, asking mincore, which fails for a page not mapped.
std::uintptr_t mapped_stack_low(std::uintptr_t low, std::uintptr_t at) noexcept {
  const std::uintptr_t page = page_size();
  std::uintptr_t unmapped_below = (low + page - 1) / page * page;  // every page below is not
  std::uintptr_t mapped = at / page * page;                        // this page and those above are
  unsigned char resident;
  while (unmapped_below < mapped) {
    const std::uintptr_t mid = unmapped_below + (mapped - unmapped_below) / page / 2 * page;
    if (mincore(reinterpret_cast<void*>(mid), page, &resident) == 0) {
      mapped = mid;
    } else {
      unmapped_below = mid + page;
    }
  }
  return mapped;
}

bool is_main_thread() noexcept { return gettid() == getpid(); }

// The bytes the process maps (/proc/self/statm, read without allocating); 0 where unknown.
std::size_t mapped_bytes() noexcept {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  std::size_t pages = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  return pages * page_size();
}

// Touches the stack below the caller's frame down to `low`, a page at a time from the top, as
// frames that deep would (so the kernel maps it), then gives the pages back: the mapping stays.
[[gnu::noinline]] void reach_down(std::uintptr_t low) noexcept {
  const std::uintptr_t page = page_size();
  const std::uintptr_t at = stack_pointer();
  if (at <= low + 2 * page) return;
  const std::size_t span = (at - low) / page * page - page;
  auto* block = static_cast<volatile char*>(__builtin_alloca(span));
  for (std::size_t top = span; top >= page; top -= page) block[top - page] = 0;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + span) / page * page;
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

// Room an address-space limit must leave, besides what it would take, before the main thread's
// stack is made to reach further: other threads may map memory meanwhile.
constexpr std::size_t kRoomToReach = std::size_t{64} << 20;
// The gap the kernel keeps between a stack and the mapping below it by default (256 pages): the
// lowest bound read for the main thread may be the end of that mapping, and the stack never grows
// into the gap.
constexpr std::size_t kStackGuardGap = std::size_t{1} << 20;

#endif

// The calling thread's stack. The main thread's is the one the kernel grows as its frames reach
// further, up to the stack-size limit, but only while the address-space limit leaves room at the
// moment of the fault: past that the process ends with a signal. So under an address-space limit
// the main thread's stack is only what is mapped already (the frames it has reached so far), and
// deeper work runs on segments, which are mapped whole before they are used and whose mapping
// fails as an allocation does. Where the limit leaves room for it many times over, the stack is
// first made to reach as far as a segment holds, so that the usual deep work (a record, a report)
// runs on it without a switch at every call. A thread's stack is mapped whole when the thread
// starts. The limits are those of the thread's first check, when its bounds are read.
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
  rlimit space{};
  if (bounds.low != 0 && is_main_thread() && getrlimit(RLIMIT_AS, &space) == 0 &&
      space.rlim_cur != RLIM_INFINITY) {
    const std::uintptr_t at = stack_pointer();
#if !defined(QV_STACK_SANITIZED)
    const std::size_t reach =
        (kStackSafetyMargin + kStackSegmentAhead + kStackSegmentWork) * kStackFrameScale;
    const std::size_t mapped = mapped_bytes();
    if (mapped != 0 && space.rlim_cur > mapped && space.rlim_cur - mapped > reach + kRoomToReach &&
        at - bounds.low > reach + kStackGuardGap) {
      reach_down(at - reach);
    }
#endif
    bounds.low = mapped_stack_low(bounds.low, at);
  }
#endif
  return bounds;
}

// A segment mapped for deep work, with an inaccessible page below it, so that an estimate that
// fell short faults at once instead of writing over other memory.
struct Segment {
  void* mapping = nullptr;
  std::size_t mapped = 0;
  std::uintptr_t low = 0;  // the lowest usable address
  std::size_t size = 0;    // usable bytes from `low`
};

// Per thread, beside the stack it runs on now (stack_detail::current): whether the thread's own
// stack was read, how many segments it has mapped, those no call is using, kept for the next
// switches, how deep the switches under way are chained, and the innermost of them. Only the first
// check of a thread and the switches reach it. Plain data with a constant initialiser, so that a
// thread's first check registers nothing (that registration allocates, and the C library ends the
// process when it cannot): the thread links it for its end (its ThreadExitLink) only when it keeps
// a segment, and keeps none where that link fails.
struct ThreadStacks : ThreadExitLink {
  bool read = false;
  bool linked = false;
  std::size_t switches = 0;
  std::size_t mapped = 0;
  // The kept segments, the one released last on top: a chain of switches takes back, level for
  // level, the segments the same chain released, with the pages its work left on each.
  Segment spares[kStackSegmentsKept];
  std::size_t kept = 0;
  // Segments in use now, and the most in use at once since none was.
  std::size_t chain = 0;
  std::size_t deepest_chain = 0;
  // Set, for the switch under way, when the work on its segment ran short and switched again.
  bool* chained = nullptr;

  // Reads the thread's own bounds the first time, and makes them the current stack then.
  void read_own() noexcept {
    if (read) return;
    // The main thread's stack may still grow after the first read, never past the limit its
    // bounds already give.
    const StackBounds own = read_thread_bounds();
    stack_detail::current = {own.low, own.high};
    read = true;
  }

  // Whether the thread may keep segments: linked for its end, so that they are unmapped then.
  bool may_keep() noexcept;
};

ThreadStacks& thread_stacks() noexcept {
  static constinit thread_local QV_INITIAL_EXEC ThreadStacks stacks;
  return stacks;
}

#if defined(__linux__)

// The usable size of a segment for a check that asks for `ahead`: what the check asks for, the
// margin, and room for the work to go deeper before it switches again, all scaled as the check
// scales them; whole pages.
std::size_t segment_size(std::size_t ahead) noexcept {
  const std::size_t page = page_size();
  const std::size_t asked = ahead > kStackSegmentAhead ? ahead : kStackSegmentAhead;
  const std::size_t size = (kStackSafetyMargin + asked + kStackSegmentWork) * kStackFrameScale;
  return (size + page - 1) / page * page;
}

[[gnu::noinline]] Segment map_segment(std::size_t size) {
  Segment s;
  const std::size_t page = page_size();
  s.mapped = size + page;
  void* p = mmap(nullptr, s.mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (mprotect(p, page, PROT_NONE) != 0) {
    munmap(p, s.mapped);
    throw std::bad_alloc();
  }
  s.mapping = p;
  s.low = reinterpret_cast<std::uintptr_t>(p) + page;
  s.size = size;
  return s;
}

// Whether the work on a segment left words just under `line`: they are all zero on a page that
// was never touched or was given back, and frames that crossed them leave return addresses and
// saved registers. A hint only (a large buffer left unwritten may lie there): where it matters,
// release_segment knows from the switch itself. Read without the sanitizer's checks: the frames
// that wrote them have returned.
#if defined(QV_STACK_SANITIZED)
__attribute__((no_sanitize("address")))
#endif
bool wrote_below(std::uintptr_t line) noexcept {
  const auto* words = reinterpret_cast<const volatile std::uintptr_t*>(line) - 16;
  std::uintptr_t any = 0;
  for (int i = 0; i < 16; ++i) any |= words[i];
  return any != 0;
}

// A segment whose work has ended: kept for the thread's next switches when it is of the usual
// size and the thread keeps fewer than the chain it ended needs, otherwise unmapped. A chain past
// kStackSegmentsKept segments is deeper than any record the libraries accept needs: it leaves one.
// A kept segment gives back its pages below its top kStackSegmentWork where its work may have
// gone further: when it switched again (it ran short), when its check asked for less than a
// segment holds (so that the work could use the rest without switching), or when it wrote there.
// So a thread that once went deep keeps no more than that on each segment, and a call that
// chains as deep as the last pays no system call for it.
void release_segment(ThreadStacks& stacks, const Segment& segment, std::size_t ahead,
                     bool chained) noexcept {
  const std::size_t keep = stacks.deepest_chain <= kStackSegmentsKept ? kStackSegmentsKept : 1;
  if (stacks.kept < keep && segment.size == segment_size(0) && stacks.may_keep()) {
    const std::size_t below = segment.size - kStackSegmentWork * kStackFrameScale;
    if (chained || ahead < kStackSegmentAhead || wrote_below(segment.low + below)) {
      madvise(reinterpret_cast<void*>(segment.low), below, MADV_DONTNEED);
    }
    stacks.spares[stacks.kept++] = segment;
    return;
  }
  munmap(segment.mapping, segment.mapped);
  --stacks.mapped;
}

bool ThreadStacks::may_keep() noexcept {
  if (linked) return true;
  release = [](ThreadExitLink* link) noexcept {
    auto& stacks = static_cast<ThreadStacks&>(*link);
    for (std::size_t i = 0; i < stacks.kept; ++i) {
      munmap(stacks.spares[i].mapping, stacks.spares[i].mapped);
    }
    stacks.mapped -= stacks.kept;
    stacks.kept = 0;
    stacks.linked = false;
  };
  linked = free_at_thread_exit(this);
  return linked;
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

#else

bool ThreadStacks::may_keep() noexcept { return false; }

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

namespace {

// The room from `stack`, or none where no frame of it has `ahead` (with the margin, scaled).
void room_on(const stack_detail::CurrentStack& stack, std::size_t ahead, std::uintptr_t& floor,
             std::uintptr_t& span) noexcept {
  const std::uintptr_t lowest = stack.low + (kStackSafetyMargin + ahead) * kStackFrameScale;
  if (lowest < stack.low || lowest >= stack.high) {
    // Every check looks again.
    floor = 0;
    span = 0;
    return;
  }
  floor = lowest;
  span = stack.high - lowest;
}

}  // namespace

void StackRoom::take_current() noexcept { room_on(stack_detail::current, ahead_, floor_, span_); }

StackRoom::Look StackRoom::look() noexcept {
  // One reading of the thread-local for the check and the room (each reading is a call).
  stack_detail::CurrentStack& stack = stack_detail::current;
  const std::uintptr_t at = stack_pointer();
  const std::size_t left = at - stack.low;  // unsigned, as in left_on_current
  if (left < stack.high - stack.low) {
    if (left / kStackFrameScale < kStackSafetyMargin + ahead_) return Look::kShort;
  } else if (stack_detail::running_out_elsewhere(at, ahead_)) {
    return Look::kShort;
  }
  room_on(stack, ahead_, floor_, span_);
  const std::uintptr_t self = reinterpret_cast<std::uintptr_t>(this);
  return self - stack.low < stack.high - stack.low ? Look::kKept : Look::kScoped;
}

std::size_t stack_switches() noexcept { return thread_stacks().switches; }

std::size_t stack_segments_mapped() noexcept { return thread_stacks().mapped; }

void run_on_own_stack(void (*fn)(void*), void* arg, std::size_t ahead) {
#if defined(__linux__)
  ThreadStacks& stacks = thread_stacks();
  stacks.read_own();
  const std::size_t size = segment_size(ahead);
  Segment segment;
  if (stacks.kept > 0 && stacks.spares[stacks.kept - 1].size >= size) {
    segment = stacks.spares[--stacks.kept];
  } else {
    segment = map_segment(size);
    ++stacks.mapped;
  }
  if (++stacks.chain > stacks.deepest_chain) stacks.deepest_chain = stacks.chain;
  Switch sw{fn, arg, nullptr, {}, {}};
  getcontext(&sw.callee);
  sw.callee.uc_stack.ss_sp = reinterpret_cast<void*>(segment.low);
  sw.callee.uc_stack.ss_size = segment.size;
  sw.callee.uc_link = &sw.caller;
  const auto address = reinterpret_cast<std::uintptr_t>(&sw);
  makecontext(&sw.callee, reinterpret_cast<void (*)()>(segment_entry), 2,
              static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xffffffffu));

  const stack_detail::CurrentStack outer = stack_detail::current;
  stack_detail::current = {segment.low, segment.low + segment.size};
  ++stacks.switches;
  if (stacks.chained != nullptr) *stacks.chained = true;
  bool* const outer_chained = stacks.chained;
  bool chained = false;
  stacks.chained = &chained;
#if defined(QV_STACK_SANITIZED)
  __sanitizer_start_switch_fiber(&sw.caller_fake_stack, reinterpret_cast<void*>(segment.low),
                                 segment.size);
#endif
  swapcontext(&sw.caller, &sw.callee);
#if defined(QV_STACK_SANITIZED)
  __sanitizer_finish_switch_fiber(sw.caller_fake_stack, nullptr, nullptr);
#endif
  stack_detail::current = outer;
  stacks.chained = outer_chained;
  release_segment(stacks, segment, ahead, chained);
  if (--stacks.chain == 0) stacks.deepest_chain = 0;
  if (sw.failure) std::rethrow_exception(sw.failure);
#else
  // No way to switch stacks here: run in place, as before there were segments.
  (void)ahead;
  fn(arg);
#endif
}

}  // namespace quorvela::base
