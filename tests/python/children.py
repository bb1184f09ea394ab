"""Child processes for the tests whose failure would be the end of the process (a crash, an address
space limit, allocations made to fail): the test runs the code in a child and reads what it
printed, so that such a failure fails the test instead of ending the run."""

import json
import os
import subprocess
import sys


def run_child(prelude, code, *args, env=None):
    """Runs `prelude` + `code` in a new interpreter with `args` as its arguments (and the entries
    of `env` added to the environment), asserts that it ended well and returns what it printed
    last, read as JSON."""
    child = subprocess.run(
        [sys.executable, "-c", prelude + code, *map(str, args)], capture_output=True, text=True,
        timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {})))
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout)


# An allocator to preload (LD_PRELOAD) that fails the allocations of the thread that asks it to:
# every one from refuse_allocations(1) until refuse_allocations(0), counted (allocations_refused),
# or every one after the next n from allocations_after(n) until allocations_after(-1)
# (allocations_left() tells how many of the n are left), or only the one after the next n from
# one_allocation_fails_after(n), so that what follows a failure that was not reported can go on.
# While fork_handler_list_fails(1) is on, the C library's list of fork handlers cannot grow: a
# registration that needs more room than the list has fails with ENOMEM, as when memory runs out
# (glibc keeps its first few dozen handlers in the list's own room and allocates only past them).
# fill_fork_handlers() registers empty handlers until one is refused, and tells how many it
# registered (-1: none was refused). glibc's list, once it could not grow, has dropped every
# handler it held and refuses every later registration, with memory or without.
ALLOCATOR = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
static __thread int refusing = 0;
static __thread long left = -1;
static __thread long one_after = -1;
static long refused = 0;
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
void refuse_allocations(int on) { refusing = on; }
long allocations_refused(void) { return __atomic_load_n(&refused, __ATOMIC_RELAXED); }
void allocations_after(long n) { left = n; }
long allocations_left(void) { return left; }
void one_allocation_fails_after(long n) { one_after = n; }
static int fork_handler_list_refusing = 0;
static __thread int in_register_atfork = 0;
void fork_handler_list_fails(int on) { fork_handler_list_refusing = on; }
static int refuse(void) {
  if (in_register_atfork && fork_handler_list_refusing) {
    errno = ENOMEM;
    return 1;
  }
  if (one_after >= 0 && one_after-- == 0) {
    errno = ENOMEM;
    return 1;
  }
  if (refusing) {
    __atomic_add_fetch(&refused, 1, __ATOMIC_RELAXED);
  } else if (left < 0) {
    return 0;
  } else if (left > 0) {
    left--;
    return 0;
  }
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
typedef void (*handler)(void);
typedef int (*register_atfork)(handler, handler, handler, void*);
int __register_atfork(handler prepare, handler parent, handler child, void* dso) {
  static register_atfork next = NULL;
  if (!next) next = (register_atfork)dlsym(RTLD_NEXT, "__register_atfork");
  in_register_atfork = 1;
  int result = next(prepare, parent, child, dso);
  in_register_atfork = 0;
  return result;
}
long fill_fork_handlers(void) {
  for (long n = 0; n < 100000; n++) {
    if (__register_atfork(NULL, NULL, NULL, NULL) != 0) return n;
  }
  return -1;
}
"""


def build_allocator(folder):
    """ALLOCATOR compiled into `folder` (a C compiler must be on the path): the library's path."""
    source = folder / "allocator.c"
    source.write_text(ALLOCATOR)
    library = folder / "allocator.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(library), str(source)], check=True)
    return library
