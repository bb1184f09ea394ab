// How much of the current thread's stack is left: a recursion whose depth the input decides (a
// chain of references in a document, a schema nested by reference) asks before it goes deeper,
// and stops with an error instead of overflowing, whatever stack its thread was given (a Python
// thread may have far less than the 8 MiB of a main thread). A count of levels alone cannot do
// that: the stack one level takes differs between builds, and the stack a thread has is the
// caller's choice.
#pragma once

#include <cstddef>

namespace quorvela::base {

// Room kept free below the deepest check in every case, for what runs there without checking:
// allocation, building an error, a library call.
inline constexpr std::size_t kStackSafetyMargin = std::size_t{64} << 10;

// Bytes between the caller's frame and the end of the current thread's stack. The thread's
// bounds are read once per thread. None can be read (another platform, a frame on a stack the
// thread was not started with): the largest std::size_t, so that no check stops anything.
std::size_t stack_left() noexcept;

// True when fewer than kStackSafetyMargin + `ahead` bytes are left below the caller's frame,
// where `ahead` is the most stack the calls that follow may take before they check again: a
// recursion that stops when this says so never overflows. Under AddressSanitizer, whose frames are
// several times larger, both are counted four times over.
bool stack_running_out(std::size_t ahead) noexcept;

}  // namespace quorvela::base
