// Counts the calling thread's allocations inside a window, for the tests that prove a hot path
// allocates nothing. Replaces the global operator new/delete, so a test program includes this
// header from exactly one source file.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Set `counting` around the code under test; `allocations` counts the operator new calls made
// meanwhile on this thread.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
