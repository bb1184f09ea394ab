// Deep work on a stack that can hold it. A recursion whose depth the input decides (a chain of
// references, a schema nested inline, a document's resources) asks, before it goes deeper, whether
// the stack it runs on holds what may follow; where it does not, the rest of that work runs on a
// stack segment of its own, switched to for the length of the call and back, as compilers grow
// their stack when their recursion deepens. A segment holds about what one check asks for, and a
// recursion that runs short on one switches to the next, so that a segment reserves what its work
// needs and a deep recursion chains as many as its depth takes. So the only bounds on nesting are
// the counts each recursion keeps, the same in every thread: a Python thread may have 128 KiB of
// stack or less where a main thread has 8 MiB, and a frame on a stack the thread was not started
// with (a coroutine library's, on the heap) is treated as having no room at all.
//
// What runs on a segment must not call into the interpreter, whose own recursion checks and
// thread state belong to the calling thread's stack. That holds because every call that may
// switch is in the C++ libraries (core, tessaly, tessaly-referencing, base), which neither include
// the interpreter nor call back out of it: the binding (src/python) turns Python objects into
// values before it calls their entries (recording an exchange, loading a document, building a
// report, the validator's operations) and turns their results into Python objects after those
// return. A callback given to such an entry must keep to that too.
//
// A thread cancelled, or ended by pthread_exit, while it runs on a segment is not supported: the
// segment's entry catches every exception to carry it to the caller's stack, and so would keep
// the forced unwind that ends the thread there (which aborts the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/thread_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_STACK_SANITIZED 1
#endif
#endif

namespace quorvela::base {

// How many times more stack a frame takes in this build than in an optimised one: AddressSanitizer
// puts red zones around every local and keeps frames it would otherwise fold away (the validator's
// recursions take 3 to 6 times as much with it and UndefinedBehaviorSanitizer). The room a check
// asks for is multiplied by it, so that a sanitizer build switches sooner but reaches the same
// nesting.
#if defined(QV_STACK_SANITIZED)
inline constexpr std::size_t kStackFrameScale = 6;
#else
inline constexpr std::size_t kStackFrameScale = 1;
#endif

// Room kept free below the deepest check in every case, for what runs there without checking:
// allocation, building an error, a library call.
inline constexpr std::size_t kStackSafetyMargin = std::size_t{64} << 10;

// What a library entry that walks a document or a recorded value (loading a document, recording
// an exchange, building a report) may take before its own deep recursions check again: walkers
// over values nested up to 128 levels, at a few KiB a level. The main thread and default threads
// hold it many times over and never switch.
inline constexpr std::size_t kDeepWorkStack = std::size_t{1} << 20;

// The most any check of the libraries asks for (kDeepWorkStack, a validation run's): a segment
// holds it, the margin, and kStackSegmentWork for the work to go deeper before it checks on a
// segment of its own again. A check that asks for more gets a segment of its own size. The work
// room holds a record checked through about a thousand nested reference runs, so that such a
// record in a small thread reuses the segment the thread keeps, its pages already there, instead
// of mapping another and faulting its pages in each time.
inline constexpr std::size_t kStackSegmentAhead = std::size_t{1} << 20;
inline constexpr std::size_t kStackSegmentWork = std::size_t{512} << 10;

// The most segments a thread keeps for its next switches: a record checked through as many
// nested reference runs as a call allows chains about two (one per thousand or so runs), and a
// thread that records such bodies again reuses them, their pages already there, instead of
// mapping and faulting in a new one at every record. A recursion that chains further is one the
// libraries refuse or meet once: the thread keeps one segment after it.
inline constexpr std::size_t kStackSegmentsKept = 4;

// Bytes between the caller's frame and the end of the stack it runs on (the thread's own, or the
// segment it was switched to). 0 where the frame lies on neither or the thread's bounds cannot be
// read.
std::size_t stack_left() noexcept;

// The same from `frame`, an address on the current stack taken earlier (a caller's
// __builtin_frame_address(0)), whatever lies between it and the caller now.
std::size_t stack_left_at(const void* frame) noexcept;

// The stack pointer of the function this is inlined into: on the real stack even where
// AddressSanitizer moves locals to a fake stack in the heap, and read without making the function
// keep a frame pointer.
[[gnu::always_inline]] inline std::uintptr_t stack_pointer() noexcept {
  std::uintptr_t sp;
#if defined(__x86_64__)
  asm("movq %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
  asm("mov %0, sp" : "=r"(sp));
#else
  sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
  return sp;
}

namespace stack_detail {

// The stack the thread runs on now (its own, or the segment it switched to): the lowest and one
// past the highest address, both 0 until the thread's first check reads them. Plain data with a
// constant initialiser, so that a check reads it with one thread-local access and no
// initialisation guard: in the thread's static block (thread_blocks.h), a load at a fixed offset
// from the thread pointer. A recursion that checks at every step keeps its own StackRoom instead.
struct CurrentStack {
  std::uintptr_t low;
  std::uintptr_t high;
};
inline constinit thread_local QV_INITIAL_EXEC CurrentStack current{0, 0};

// Whether `at` lies on the current stack, and if so the bytes below it there (`left`).
[[gnu::always_inline]] inline bool left_on_current(std::uintptr_t at, std::size_t& left) noexcept {
  // Unsigned: a frame below the stack wraps past its size too.
  left = at - current.low;
  return left < current.high - current.low;
}

// stack_running_out where `at` lies outside `current`: reads the thread's bounds the first time;
// true where the frame lies on no stack the thread knows.
bool running_out_elsewhere(std::uintptr_t at, std::size_t ahead) noexcept;

}  // namespace stack_detail

// True when fewer than kStackSafetyMargin + `ahead` bytes are left below the caller's frame,
// where `ahead` is the most stack the calls that follow may take before they check again. Both
// are counted kStackFrameScale times over. Inline: a thread with room pays a few instructions.
[[gnu::always_inline]] inline bool stack_running_out(std::size_t ahead) noexcept {
  const std::uintptr_t at = stack_pointer();
  std::size_t left;
  if (stack_detail::left_on_current(at, left)) [[likely]] {
    return left / kStackFrameScale < kStackSafetyMargin + ahead;
  }
  return stack_detail::running_out_elsewhere(at, ahead);
}

// Runs `fn` on a segment that holds `ahead` (as stack_running_out counts it) and returns once it
// has returned; an exception it throws is thrown again here. A thread keeps the segments its
// deepest chain of switches took (up to kStackSegmentsKept) for its next switches, each with no
// pages below its top kStackSegmentWork once work went further down there.
void run_on_own_stack(void (*fn)(void*), void* arg, std::size_t ahead);

// How many times this thread has switched to a segment (for tests and benchmarks).
std::size_t stack_switches() noexcept;

// How many segments this thread has mapped now, in use or kept (for tests).
std::size_t stack_segments_mapped() noexcept;

namespace stack_detail {

// `f()` on a segment that holds `ahead`, its result carried back.
template <typename F>
decltype(auto) on_segment(std::size_t ahead, F& f) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    run_on_own_stack([](void* p) { (*static_cast<F*>(p))(); }, &f, ahead);
  } else if constexpr (std::is_reference_v<Result>) {
    std::remove_reference_t<Result>* out = nullptr;
    auto call = [&] { out = &f(); };
    run_on_own_stack([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call, ahead);
    return static_cast<Result>(*out);
  } else {
    std::optional<Result> out;
    auto call = [&] { out.emplace(f()); };
    run_on_own_stack([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call, ahead);
    return Result(std::move(*out));
  }
}

}  // namespace stack_detail

// `f()` where the stack left holds `ahead` bytes (see stack_running_out), otherwise `f()` on a
// segment of its own. A thread with room pays one comparison.
template <typename F>
decltype(auto) with_stack(std::size_t ahead, F&& f) {
  if (!stack_running_out(ahead)) [[likely]] return f();
  return stack_detail::on_segment(ahead, f);
}

// What a recursion that checks before every step (the validator's reference runs) keeps of the
// stack it runs on, so that a step with room reads neither the thread-local nor the thread: the
// frames from `floor_` up to the stack's end hold `ahead` more. Empty at first (no frame holds
// it): the first check fills it in. The recursion's state holds it, and each with_stack(room, f)
// that finds it does not cover the caller's frame (a segment, another stack) sets it for the
// stack `f` runs on while `f` runs.
class StackRoom {
 public:
  explicit constexpr StackRoom(std::size_t ahead) noexcept : ahead_(ahead) {}
  StackRoom(const StackRoom&) = default;
  StackRoom& operator=(const StackRoom&) = default;

  std::size_t ahead() const noexcept { return ahead_; }

  // Whether the caller's frame has room: on the stack the room was taken from, above its floor.
  [[gnu::always_inline]] bool holds_here() const noexcept {
    return stack_pointer() - floor_ < span_;
  }

  // What a look at the current stack found (look).
  enum class Look {
    kKept,    // room here, on the stack the StackRoom itself lies on: kept for its whole life
    kScoped,  // room here, on another stack: kept while the caller's work runs
    kShort,   // no room here: the work needs a segment
  };
  // Sets the room from the current stack, unless that is short of it.
  Look look() noexcept;
  // Sets the room from the current stack, a segment just switched to.
  void take_current() noexcept;

 private:
  std::uintptr_t floor_ = 0;
  std::uintptr_t span_ = 0;
  std::size_t ahead_;
};

namespace stack_detail {

// Puts a StackRoom back as it was when the work that changed it ends, thrown out of or not.
struct RestoreRoom {
  StackRoom& room;
  StackRoom outer;
  ~RestoreRoom() { room = outer; }
};

template <typename F>
[[gnu::noinline]] decltype(auto) with_stack_looked(StackRoom& room, F& f) {
  const StackRoom outer = room;
  const StackRoom::Look look = room.look();
  if (look == StackRoom::Look::kKept) return f();
  if (look == StackRoom::Look::kScoped) {
    const RestoreRoom restore{room, outer};
    return f();
  }
  auto on_new_segment = [&]() -> decltype(auto) {
    const RestoreRoom restore{room, outer};
    room.take_current();
    return f();
  };
  return on_segment(room.ahead(), on_new_segment);
}

}  // namespace stack_detail

// with_stack for a recursion that keeps a StackRoom: a step whose frame the room covers pays
// three instructions and no call.
template <typename F>
decltype(auto) with_stack(StackRoom& room, F&& f) {
  if (room.holds_here()) [[likely]] return f();
  return stack_detail::with_stack_looked(room, f);
}

}  // namespace quorvela::base
