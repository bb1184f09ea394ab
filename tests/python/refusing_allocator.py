"""A preloaded allocator for the tests of what memory running out does. It refuses the allocations
of the thread that asks it to: every one (refuse_allocations(1), until refuse_allocations(0)), or
every one after the next n (refuse_after(n), until refuse_after(-1); budget_left() tells how many
of the n are left). It counts what it refused (allocations_refused()).

build(folder) compiles it there and returns the library's path, for LD_PRELOAD in a child process.
"""

import subprocess

SOURCE = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
static __thread int refusing = 0;
static __thread long budget = -1;  /* -1: no budget */
static long refused = 0;
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
void refuse_allocations(int on) { refusing = on; }
void refuse_after(long n) { budget = n; }
long budget_left(void) { return budget; }
long allocations_refused(void) { return __atomic_load_n(&refused, __ATOMIC_RELAXED); }
static int refuse(void) {
  if (!refusing) {
    if (budget < 0) return 0;
    if (budget > 0) { budget--; return 0; }
  }
  __atomic_add_fetch(&refused, 1, __ATOMIC_RELAXED);
  errno = ENOMEM;
  return 1;
}
void* malloc(size_t n) { return refuse() ? NULL : __libc_malloc(n); }
void* calloc(size_t a, size_t b) { return refuse() ? NULL : __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { return n && refuse() ? NULL : __libc_realloc(p, n); }
void* memalign(size_t a, size_t n) { return refuse() ? NULL : __libc_memalign(a, n); }
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** r, size_t a, size_t n) {
  if (refuse()) return ENOMEM;
  *r = __libc_memalign(a, n);
  return *r ? 0 : ENOMEM;
}
"""


def build(folder):
    source = folder / "refusing.c"
    source.write_text(SOURCE)
    library = folder / "refusing.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(library), str(source)], check=True)
    return library
