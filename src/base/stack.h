// How much of the current thread's stack is left: a recursion whose depth the input decides (a
// chain of references in a document, a schema nested by reference) asks before it goes deeper,
// and stops with an error instead of overflowing, whatever stack its thread was given (a Python
// thread may have far less than the 8 MiB of a main thread). A count of levels alone cannot do
// that: the stack one level takes differs between builds, and the stack a thread has is the
// caller's choice.
#pragma once

#include <cstddef>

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
// recursions take 3 to 6 times as much with it and UndefinedBehaviorSanitizer). Budgets of stack
// per level are multiplied by it.
#if defined(QV_STACK_SANITIZED)
inline constexpr std::size_t kStackFrameScale = 6;
#else
inline constexpr std::size_t kStackFrameScale = 1;
#endif

// Room kept free below the deepest check in every case, for what runs there without checking:
// allocation, building an error, a library call.
inline constexpr std::size_t kStackSafetyMargin = std::size_t{64} << 10;

// Bytes between the caller's frame and the end of the current thread's stack. The thread's
// bounds are read once per thread. None can be read (another platform, a frame on a stack the
// thread was not started with): the largest std::size_t, so that no check stops anything.
std::size_t stack_left() noexcept;

// The same from `frame`, an address on the current thread's stack taken earlier (a caller's
// __builtin_frame_address(0)), whatever lies between it and the caller now.
std::size_t stack_left_at(const void* frame) noexcept;

// True when fewer than kStackSafetyMargin + `ahead` bytes are left below the caller's frame,
// where `ahead` is the most stack the calls that follow may take before they check again: a
// recursion that stops when this says so never overflows. Under AddressSanitizer both are
// counted kStackFrameScale times over.
bool stack_running_out(std::size_t ahead) noexcept;

}  // namespace quorvela::base
