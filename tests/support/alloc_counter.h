// Counts the calling thread's allocations inside a window, and the largest one, for the tests that
// prove a hot path allocates nothing or that no block passes a size; and fails the one a test
// picks, for the tests that prove a failure at any step leaves things whole. Replaces the global operator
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
// Set (not 0) inside the window: the allocation that brings it to 0 fails, as one made with no
// memory left does (std::bad_alloc, or null from the nothrow forms), and it stays 0.
thread_local std::size_t fail_at = 0;
// Set inside the window: every allocation fails, as with no memory left at all.
thread_local bool refusing = false;

// Counts one allocation; false where it is the one to fail.
inline bool note_allocation(std::size_t size) {
  if (!counting) return true;
  ++allocations;
  allocated_bytes += size;
  if (size > largest_allocation) largest_allocation = size;
  if (refusing) return false;
  return fail_at == 0 || --fail_at != 0;
}

}  // namespace

// The whole unaligned family is replaced, not only the plain forms: a sanitizer runtime supplies
// its own versions of the others, and memory from its nothrow new (std::stable_sort's buffer)
// freed by our delete would be a mismatch.
void* operator new(std::size_t size) {
  if (!note_allocation(size)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (!note_allocation(size)) return nullptr;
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
