#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <limits>

#include "base/stack.h"

namespace quorvela::base {
namespace {

constexpr int kLevelCap = 1'000'000;  // far more than any stack here holds at 2 KiB a level

// Recurses until the helper says stop, each level holding a 2 KiB buffer that stays live across
// the call (no tail call); returns the levels reached.
__attribute__((noinline)) int descend(int level) {
  volatile char frame[2048];
  frame[0] = 1;
  if (stack_running_out(4096) || level >= kLevelCap) return level;
  return descend(level + 1) + frame[0] - 1;
}

__attribute__((noinline)) std::size_t left_one_frame_down() {
  volatile char frame[8192];
  frame[0] = 1;
  return stack_left() + frame[0] - 1;
}

struct ThreadRun {
  std::size_t left = 0;
  int levels = 0;
};

// Measures the stack left on a thread of its own with `stack` bytes of stack, then runs `descend`
// there when asked.
ThreadRun run_on_thread(std::size_t stack, bool deep) {
  ThreadRun run;
  run.levels = deep ? 0 : -1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<ThreadRun*>(arg);
    r->left = stack_left();
    if (r->levels == 0) r->levels = descend(0);
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return run;
}

TEST(StackLeft, MeasuresTheCallersOwnThread) {
  // The main thread's bounds are read (and kept) first: each thread must read its own.
  const std::size_t here = stack_left();
  ASSERT_NE(here, std::numeric_limits<std::size_t>::max()) << "no stack bounds on this platform";
  EXPECT_GT(here, std::size_t{0});
  // A callee's frame is deeper (by its 8 KiB buffer, unless AddressSanitizer moves that to the
  // heap).
  EXPECT_LT(left_one_frame_down(), here);
  for (std::size_t stack : {std::size_t{512} << 10, std::size_t{2} << 20}) {
    const ThreadRun run = run_on_thread(stack, false);
    EXPECT_LT(run.left, stack);
    EXPECT_GT(run.left, stack / 2);
  }
}

// A recursion that asks before each level stops short of the end of the stack its thread was
// given, whatever its size; without the check each of these threads overflows.
TEST(StackRunningOut, StopsARecursionOnAnyThreadsStack) {
  const int small = run_on_thread(std::size_t{512} << 10, true).levels;
  const int large = run_on_thread(std::size_t{4} << 20, true).levels;
  EXPECT_LT(small, kLevelCap);
  EXPECT_LT(large, kLevelCap);
  // 3.5 MiB more stack holds some 1,700 more levels of a little over 2 KiB.
  EXPECT_GT(large - small, 200);
}

}  // namespace
}  // namespace quorvela::base
