// Making a thread's blocks of thread-locals that the C library would make at their first use.
//
// The GNU C library keeps, for each thread, a table of the thread's blocks (its dynamic thread
// vector): the thread control block points at it (the second word at the thread pointer on x86-64,
// the first on AArch64), entry -1 holds its length, entry 0 its generation, and entry i the block
// of the library whose TLS module id is i: the address its accesses get (`val`, all ones while the
// block is not made) and what to free when the thread ends (`to_free`: null for a block in the
// thread's static area, the allocation for one made at first use). Where the C library makes a
// block itself and cannot allocate, it ends the process; where this code makes it, the failure is
// reported, and the C library then finds the block made, reads it as its own and frees it when
// the thread ends.
//
// Only a library that the C library has already given a block made at first use (a `to_free` of
// its own) is handled: such a library never moves to the static area (a library whose blocks are
// static may not be given one made at first use, or two copies of its variables would exist).
// What the table layout is taken to be is checked first against dl_iterate_phdr, which reports
// the calling thread's block of each library it has made: where the two disagree, or on another C
// library or processor, nothing is made here and the C library makes the blocks as before.
#include "base/thread_blocks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
#include <link.h>
#define QV_LAZY_THREAD_BLOCKS 1
#else
#define QV_LAZY_THREAD_BLOCKS 0
#endif

namespace quorvela::base {

#if QV_LAZY_THREAD_BLOCKS

namespace {

union TableEntry {
  std::size_t counter;
  struct {
    void* val;
    void* to_free;
  } pointer;
};

TableEntry* thread_table() noexcept {
#if defined(__x86_64__)
  TableEntry* table;
  asm volatile("movq %%fs:8, %0" : "=r"(table));
  return table;
#else
  return *static_cast<TableEntry* const*>(__builtin_thread_pointer());
#endif
}

bool unmade(const void* val) noexcept {
  return reinterpret_cast<std::uintptr_t>(val) == ~std::uintptr_t{0};
}

// A library's block as its TLS segment describes it: the initial image (its start is also what
// tells one loaded library from another that later took the same module id), the whole size and
// the alignment.
struct Block {
  std::size_t module = 0;
  const void* image = nullptr;
  std::size_t image_size = 0;
  std::size_t size = 0;
  std::size_t align = 1;
};

constexpr std::size_t kMaxLazy = 16;

struct Learned {
  Block lazy[kMaxLazy];
  std::size_t count = 0;
  // The C library's count of libraries unloaded, when the learning ran: a library unloaded since
  // may have left its module id to another one.
  unsigned long long unloaded = 0;
  bool known = false;
};

// What learn_lazy_thread_blocks found, under its lock.
constinit std::mutex learned_lock;
constinit Learned learned;

bool reports_blocks(std::size_t size) noexcept {
  return size >= offsetof(dl_phdr_info, dlpi_tls_data) + sizeof(void*);
}

bool block_of(const dl_phdr_info& info, Block& out) noexcept {
  for (std::size_t i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info.dlpi_phdr[i];
    if (header.p_type != PT_TLS || header.p_memsz == 0) continue;
    out.module = info.dlpi_tls_modid;
    out.image = reinterpret_cast<const void*>(info.dlpi_addr + header.p_vaddr);
    out.image_size = header.p_filesz;
    out.size = header.p_memsz;
    out.align = header.p_align > 1 ? header.p_align : 1;
    return true;
  }
  return false;
}

// dl_iterate_phdr runs its callbacks under the loader's lock: no library is loaded or unloaded
// while they read the table.
int learn_one(dl_phdr_info* info, std::size_t size, void* data) noexcept {
  Learned& found = *static_cast<Learned*>(data);
  if (!reports_blocks(size)) {
    found.known = false;
    return 1;
  }
  found.unloaded = info->dlpi_subs;
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data == nullptr) return 0;
  TableEntry* table = thread_table();
  if (table == nullptr || info->dlpi_tls_modid > table[-1].counter ||
      table[info->dlpi_tls_modid].pointer.val != info->dlpi_tls_data) {
    found.known = false;
    return 1;
  }
  if (table[info->dlpi_tls_modid].pointer.to_free == nullptr) return 0;  // static
  Block block;
  if (block_of(*info, block) && found.count < kMaxLazy) found.lazy[found.count++] = block;
  return 0;
}

struct Making {
  const Learned* learned;
  bool failed = false;
};

int make_one(dl_phdr_info* info, std::size_t, void* data) noexcept {
  Making& making = *static_cast<Making*>(data);
  if (info->dlpi_subs != making.learned->unloaded) return 1;
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
  const Block* lazy = nullptr;
  Block block;
  if (!block_of(*info, block)) return 0;
  for (std::size_t i = 0; i < making.learned->count; ++i) {
    const Block& b = making.learned->lazy[i];
    if (b.module == block.module && b.image == block.image) lazy = &b;
  }
  if (lazy == nullptr) return 0;
  TableEntry* table = thread_table();
  if (lazy->module > table[-1].counter) return 0;
  TableEntry& entry = table[lazy->module];
  if (!unmade(entry.pointer.val)) return 0;
  // As the C library allocates it: malloc's own alignment where that suffices.
  const bool aligned = lazy->align <= alignof(std::max_align_t);
  void* raw = std::malloc(aligned ? lazy->size : lazy->size + lazy->align);
  if (raw == nullptr) {
    making.failed = true;
    return 1;
  }
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
  void* block_at =
      aligned ? raw : reinterpret_cast<void*>((at + lazy->align - 1) & ~(lazy->align - 1));
  std::memcpy(block_at, lazy->image, lazy->image_size);
  std::memset(static_cast<char*>(block_at) + lazy->image_size, 0,
              lazy->size - lazy->image_size);
  entry.pointer.val = block_at;
  entry.pointer.to_free = raw;
  return 0;
}

}  // namespace

void learn_lazy_thread_blocks() noexcept {
  Learned found;
  found.known = true;
  dl_iterate_phdr(learn_one, &found);
  const std::lock_guard<std::mutex> hold(learned_lock);
  learned = found;
}

bool make_lazy_thread_blocks() noexcept {
  Learned known;
  {
    const std::lock_guard<std::mutex> hold(learned_lock);
    known = learned;
  }
  if (!known.known || known.count == 0) return true;
  Making making{&known};
  dl_iterate_phdr(make_one, &making);
  return !making.failed;
}

#else

void learn_lazy_thread_blocks() noexcept {}
bool make_lazy_thread_blocks() noexcept { return true; }

#endif

}  // namespace quorvela::base
