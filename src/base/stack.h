// Deep work on a stack that can hold it. A recursion whose depth the input decides (a chain of
// references, a schema nested inline, a document's resources) asks, before it goes deeper, whether
// the stack it runs on holds what may follow; where it does not, the rest of that work runs on a
// stack segment of its own, switched to for the length of the call and back, as compilers grow
// their stack when their recursion deepens. So the only bounds on nesting are the counts each
// recursion keeps, the same in every thread: a Python thread may have 128 KiB of stack or less
// where a main thread has 8 MiB, and a frame on a stack the thread was not started with (a
// coroutine library's, on the heap) is treated as having no room at all.
//
// What runs on a segment must not call into the interpreter, whose own recursion checks and
// thread state belong to the calling thread's stack: the work these guard is plain C++ over
// values read beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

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

// The size of a segment: far more than any one check asks for, so that a deep recursion switches
// a few times at most. Only the pages a call touches are ever backed by memory.
inline constexpr std::size_t kStackSegmentSize = (std::size_t{16} << 20) * kStackFrameScale;

// Bytes between the caller's frame and the end of the stack it runs on (the thread's own, or the
// segment it was switched to). 0 where the frame lies on neither or the thread's bounds cannot be
// read.
std::size_t stack_left() noexcept;

// The same from `frame`, an address on the current stack taken earlier (a caller's
// __builtin_frame_address(0)), whatever lies between it and the caller now.
std::size_t stack_left_at(const void* frame) noexcept;

namespace stack_detail {

// The stack the thread runs on now (its own, or the segment it switched to): the lowest and one
// past the highest address, both 0 until the thread's first check reads them. Plain data with a
// constant initialiser, so that a check reads it with one thread-local access and no
// initialisation guard: checks stand before every reference run and every validation call.
struct CurrentStack {
  std::uintptr_t low;
  std::uintptr_t high;
};
inline constinit thread_local CurrentStack current{0, 0};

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
  // The frame of the function this is inlined into; not a local's address, which
  // AddressSanitizer may place on a fake stack in the heap.
  const auto at = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::size_t left;
  if (stack_detail::left_on_current(at, left)) [[likely]] {
    return left / kStackFrameScale < kStackSafetyMargin + ahead;
  }
  return stack_detail::running_out_elsewhere(at, ahead);
}

// Runs `fn` on a segment of kStackSegmentSize and returns once it has returned; an exception it
// throws is thrown again here. Segments are kept per thread for the next switch.
void run_on_own_stack(void (*fn)(void*), void* arg);

// How many times this thread has switched to a segment (for tests and benchmarks).
std::size_t stack_switches() noexcept;

// `f()` where the stack left holds `ahead` bytes (see stack_running_out), otherwise `f()` on a
// segment of its own. A thread with room pays one comparison.
template <typename F>
decltype(auto) with_stack(std::size_t ahead, F&& f) {
  using Result = std::invoke_result_t<F&>;
  if (!stack_running_out(ahead)) [[likely]] return f();
  if constexpr (std::is_void_v<Result>) {
    run_on_own_stack([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
  } else if constexpr (std::is_reference_v<Result>) {
    std::remove_reference_t<Result>* out = nullptr;
    auto call = [&] { out = &f(); };
    run_on_own_stack([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call);
    return static_cast<Result>(*out);
  } else {
    std::optional<Result> out;
    auto call = [&] { out.emplace(f()); };
    run_on_own_stack([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call);
    return Result(std::move(*out));
  }
}

}  // namespace quorvela::base
