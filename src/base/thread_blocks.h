// A thread's blocks of thread-locals, and how a thread's first call into the module gets them
// without letting a failed allocation end the process.
//
// In a shared object that the interpreter loads with dlopen, the C library makes a thread's block
// of each loaded library's thread-locals when the thread first touches one (__tls_get_addr), and
// ends the process ("cannot allocate memory for thread-local data") where that allocation fails.
// So a thread whose first call finds memory short would end the process instead of raising
// MemoryError. Two measures keep such a call answerable:
//   - this library's own thread-locals take the initial-exec model (QV_INITIAL_EXEC): the loader
//     places them in every thread's static block, made with the thread, and touching them
//     allocates nothing. They are few and small (a few hundred bytes; the C library keeps over a
//     kilobyte for libraries loaded later);
//   - the blocks of the other libraries that a call reaches (the C++ runtime's exception state,
//     the regular-expression engine's) are made by make_lazy_thread_blocks at the thread's first
//     entry, with an allocation whose failure the caller reports.
#pragma once

// Put after `thread_local` on every thread-local of this project: see above. Not in a sanitizer
// build (which always has AddressSanitizer and UndefinedBehaviorSanitizer together): there GCC
// checks such a variable's address for null with the flags its initial-exec address computation
// set, and where the linker rewrites that computation for a program (a test), the instruction it
// puts there sets none, so the check fails on whatever the flags held. A sanitizer build loads no
// module under an allocator that fails, so its thread-locals keep the default model.
#if defined(__SANITIZE_ADDRESS__)
#define QV_INITIAL_EXEC
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_INITIAL_EXEC
#endif
#endif
#ifndef QV_INITIAL_EXEC
#define QV_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#endif

namespace quorvela::base {

// Notes which loaded libraries have their blocks made at a thread's first use, from the blocks the
// calling thread has: call it once a thread has touched the thread-locals of every library a call
// may reach (the import does). Allocates nothing.
void learn_lazy_thread_blocks() noexcept;

// Makes the calling thread's blocks of the libraries learn_lazy_thread_blocks found, where the
// thread has none yet, as the C library would at their first use: false where one cannot be
// allocated (those made before it are kept, and the C library frees them when the thread ends).
// Does nothing where the C library keeps its tables in a way this code does not know, or where
// libraries were unloaded since the learning.
bool make_lazy_thread_blocks() noexcept;

}  // namespace quorvela::base
