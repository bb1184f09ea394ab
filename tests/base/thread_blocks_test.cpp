#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/thread_blocks.h"

namespace quorvela::base {
namespace {

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))

// The library's absolute path, beside this program: the path dlopen is given is the name the C
// library reports it by.
const std::string& library_path() {
  static const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
       QV_THREAD_BLOCKS_LIBRARY_NAME)
          .string();
  return path;
}

// The library's block of the calling thread as the C library reports it: null until made.
void* reported_block() {
  struct Search {
    void* block = nullptr;
    bool found = false;
  } search;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        if (info->dlpi_name == nullptr ||
            info->dlpi_name != library_path()) {
          return 0;
        }
        s.found = true;
        s.block = info->dlpi_tls_data;
        return 1;
      },
      &search);
  EXPECT_TRUE(search.found);
  return search.block;
}

struct Library {
  std::int64_t* (*counted)() = nullptr;
  char* (*scratch)() = nullptr;
};

Library load() {
  void* handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  Library library;
  if (handle == nullptr) return library;
  library.counted = reinterpret_cast<std::int64_t* (*)()>(dlsym(handle, "thread_blocks_counted"));
  library.scratch = reinterpret_cast<char* (*)()>(dlsym(handle, "thread_blocks_scratch"));
  return library;
}

// What a new thread finds: its block as reported before and after make_lazy_thread_blocks, and
// what the library's own accesses then read.
struct Seen {
  bool made = false;
  void* before = nullptr;
  void* after = nullptr;
  std::int64_t* counted = nullptr;
  std::int64_t value = 0;
  bool scratch_zero = false;
  void* after_again = nullptr;
};

Seen on_new_thread(const Library& library) {
  Seen seen;
  std::thread([&] {
    seen.before = reported_block();
    seen.made = make_lazy_thread_blocks();
    seen.after = reported_block();
    seen.counted = library.counted();
    seen.value = *seen.counted;
    const char* scratch = library.scratch();
    seen.scratch_zero = true;
    for (int i = 0; i < 100; ++i) seen.scratch_zero &= scratch[i] == 0;
    // Made already: a second call leaves it.
    make_lazy_thread_blocks();
    seen.after_again = reported_block();
  }).join();
  return seen;
}

// A library loaded after the program started, whose block a thread makes at its first use:
// made by make_lazy_thread_blocks only once a learning thread has had one made by the C library,
// then with the library's initial values, at the address the library's own accesses reach.
TEST(ThreadBlocks, AThreadsBlockOfALibraryLoadedLaterIsMadeBeforeItsFirstUse) {
  const Library library = load();
  ASSERT_NE(library.counted, nullptr);
  ASSERT_NE(library.scratch, nullptr);

  // Not learned yet: left to the C library.
  learn_lazy_thread_blocks();
  const Seen unknown = on_new_thread(library);
  EXPECT_TRUE(unknown.made);
  EXPECT_EQ(unknown.before, nullptr);
  EXPECT_EQ(unknown.after, nullptr);
  EXPECT_EQ(unknown.value, 7);

  // This thread's block, made by the C library and changed, teaches which library to make.
  *library.counted() = 8;
  learn_lazy_thread_blocks();
  const Seen known = on_new_thread(library);
  EXPECT_TRUE(known.made);
  EXPECT_EQ(known.before, nullptr);
  ASSERT_NE(known.after, nullptr);
  const auto* block = static_cast<const char*>(known.after);
  const auto* counted = reinterpret_cast<const char*>(known.counted);
  EXPECT_TRUE(counted >= block && counted < block + 128);
  EXPECT_EQ(known.value, 7);
  EXPECT_TRUE(known.scratch_zero);
  EXPECT_EQ(known.after_again, known.after);
  EXPECT_EQ(*library.counted(), 8);
}

#endif

}  // namespace
}  // namespace quorvela::base
