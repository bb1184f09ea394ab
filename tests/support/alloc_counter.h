// Counts the calling thread's allocations inside a window, and the largest one, for the tests that
// prove a hot path allocates nothing or that no block passes a size. Replaces the global operator
// new/delete, so a test program includes this header from exactly one source file.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Set `counting` around the code under test; `allocations` counts the operator new calls made
// meanwhile on this thread, `allocated_bytes` the bytes they asked for, and `largest_allocation`
// is the size of the largest.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t allocated_bytes = 0;
thread_local std::size_t largest_allocation = 0;

inline void note_allocation(std::size_t size) {
  if (!counting) return;
  ++allocations;
  allocated_bytes += size;
  if (size > largest_allocation) largest_allocation = size;
}

}  // namespace

// The whole unaligned family is replaced, not only the plain forms: a sanitizer runtime supplies
// its own versions of the others, and memory from its nothrow new (std::stable_sort's buffer)
// freed by our delete would be a mismatch.
void* operator new(std::size_t size) {
  note_allocation(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  note_allocation(size);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
