#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/stack.h"
#include "support/on_thread.h"

namespace quorvela::base {
namespace {

constexpr std::size_t kKiB = 1024;

__attribute__((noinline)) std::size_t left_one_frame_down() {
  volatile char frame[8192];
  frame[0] = 1;
  return stack_left() + frame[0] - 1;
}

// Recurses `levels` deep, each level holding a 2 KiB buffer that stays live across the call (no
// tail call) and asking for `ahead` bytes of room for the next level before it; returns the
// levels reached. Where `mapped_at_bottom` is given, the deepest level sets it to the segments
// the thread has mapped there.
__attribute__((noinline)) int descend(int level, int levels, std::size_t ahead = 4 * kKiB,
                                      std::size_t* mapped_at_bottom = nullptr) {
  volatile char frame[2048];
  frame[0] = 1;
  if (level == levels) {
    if (mapped_at_bottom != nullptr) *mapped_at_bottom = stack_segments_mapped();
    return level;
  }
  return with_stack(ahead, [&] {
    return descend(level + 1, levels, ahead, mapped_at_bottom);
  }) + frame[0] - 1;
}

// Runs `body` on a thread of its own with `stack` bytes of stack.
template <typename Body>
void on_thread(std::size_t stack, Body body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<Body*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(StackLeft, MeasuresTheCallersOwnThread) {
  const std::size_t here = stack_left();
  ASSERT_GT(here, std::size_t{0}) << "no stack bounds on this platform";
  // A callee's frame is deeper (by its 8 KiB buffer, unless AddressSanitizer moves that to the
  // heap).
  EXPECT_LT(left_one_frame_down(), here);
  for (std::size_t stack : {512 * kKiB, 2048 * kKiB}) {
    std::size_t left = 0;
    on_thread(stack, [&] { left = stack_left(); });
    EXPECT_LT(left, stack);
    EXPECT_GT(left, stack / 2);
  }
}

// A recursion that asks before each level goes as deep as it is told in every thread: where the
// thread's stack runs short, the levels that follow run on segments of their own, one after
// another as the recursion deepens, and once it returned the thread keeps at most one. A thread
// with room never switches. Each case in a child process, so that an overflow names its case.
TEST(WithStack, ARecursionReachesItsDepthInEveryThread) {
  struct Case {
    std::size_t stack;  // 0: this thread
    int levels;
    bool switches;
  };
  for (const Case& c : {Case{0, 100, false}, Case{0, 20'000, true}, Case{64 * kKiB, 100, true},
                        Case{128 * kKiB, 20'000, true}, Case{8192 * kKiB, 100, false}}) {
    const std::string label = std::to_string(c.stack / kKiB) + " KiB, " +
                              std::to_string(c.levels) + " levels";
    quorvela::testing::expect_in_child(label, [&] {
      int reached = 0;
      std::size_t switched = 0;
      std::size_t mapped = 0;
      const auto body = [&] {
        const std::size_t before = stack_switches();
        reached = descend(0, c.levels);
        switched = stack_switches() - before;
        mapped = stack_segments_mapped();
      };
      if (c.stack == 0) {
        body();
      } else {
        on_thread(c.stack, body);
      }
      EXPECT_EQ(reached, c.levels);
      EXPECT_EQ(switched > 0, c.switches);
      EXPECT_LE(mapped, 1u);
    });
  }
}

// The mapping that holds the address `at`, from /proc/self/maps: its size, 0 when none does.
std::size_t mapping_size_at(std::uintptr_t at) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    if (std::sscanf(line.c_str(), "%zx-%zx", &low, &high) == 2 && low <= at && at < high) {
      return high - low;
    }
  }
  return 0;
}

// How many mappings of exactly `size` bytes the process has, from /proc/self/maps.
std::size_t mappings_of_size(std::size_t size) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::size_t n = 0;
  while (std::getline(maps, line)) {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    if (std::sscanf(line.c_str(), "%zx-%zx", &low, &high) == 2 && high - low == size) ++n;
  }
  return n;
}

// Resident memory of the process, from /proc/self/statm.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A switch maps about what its check asks for, not a fixed large segment: a thread under an
// address-space limit a little above what it maps can still switch.
TEST(WithStack, ASegmentIsTheSizeItsCheckAsksFor) {
  std::size_t segment = 0;
  on_thread(64 * kKiB, [&] {
    with_stack(kDeepWorkStack, [&] { segment = mapping_size_at(stack_pointer()); });
  });
  EXPECT_GT(segment, kDeepWorkStack * kStackFrameScale);
  EXPECT_LE(segment, 2 * kDeepWorkStack * kStackFrameScale);
}

// A deep recursion in a small thread touches tens of MiB of segments; once it returned, the thread
// keeps no more of them than a call that does not switch again touches, however often it went
// deep, wherever in its last segment the recursion turned (20 depths, 80 KiB apart, cover a
// segment), and whether its checks ask for little or for as much as a segment holds.
TEST(WithStack, ADeepRecursionGivesItsMemoryBack) {
  for (const std::size_t ahead : {4 * kKiB, kDeepWorkStack}) {
    quorvela::testing::expect_in_child(std::to_string(ahead / kKiB) + " KiB a level", [&] {
      on_thread(128 * kKiB, [&] {
        descend(0, 100, ahead);
        const std::size_t before = resident_bytes();
        std::size_t most = 0;
        for (int i = 0; i < 20; ++i) {
          const int levels = 20'000 + 40 * i;
          EXPECT_EQ(descend(0, levels, ahead), levels);
          const std::size_t now = resident_bytes();
          if (now > most) most = now;
        }
#if !defined(QV_STACK_SANITIZED)
        // (AddressSanitizer keeps the shadow of every page the segments had.)
        EXPECT_LT(most - before, kStackSegmentWork * kStackFrameScale + 128 * kKiB);
#endif
        EXPECT_EQ(stack_segments_mapped(), 1u);
      });
    });
  }
}

// A call that goes as deep as the thread's last deep call takes back the segments that call
// chained instead of mapping new ones, for chains up to kStackSegmentsKept long; a chain one longer
// leaves one segment kept. The depth rises by a sixteenth at a time, less than a segment holds
// at every chain length met (a segment holds several hundred levels, more where the sanitizer
// moves the levels' buffers off the stack), so that every chain length is met.
TEST(WithStack, ADeepCallAgainMapsNoNewSegment) {
  on_thread(128 * kKiB, [] {
    std::size_t longest = 0;
    for (int levels = 200; levels < 2'000'000; levels += std::max(200, levels / 16)) {
      std::size_t chain = 0;
      ASSERT_EQ(descend(0, levels, 4 * kKiB, &chain), levels);
      if (chain > kStackSegmentsKept) {
        EXPECT_EQ(stack_segments_mapped(), 1u) << levels << " levels";
        break;
      }
      longest = chain;
      const std::size_t kept = stack_segments_mapped();
      EXPECT_EQ(kept, chain) << levels << " levels";
      std::size_t again = 0;
      descend(0, levels, 4 * kKiB, &again);
      EXPECT_EQ(again, kept) << levels << " levels: the second call mapped a segment";
    }
    EXPECT_EQ(longest, kStackSegmentsKept);
  });
}

// Threads that switched and ended leave no segment mapped.
TEST(WithStack, ShortLivedThreadsLeaveNoSegmentMapped) {
  std::size_t segment = 0;
  const auto switching = [&] {
    with_stack(kDeepWorkStack, [&] {
      segment = mapping_size_at(stack_pointer());
      descend(0, 10);
    });
  };
  for (int i = 0; i < 1000; ++i) on_thread(64 * kKiB, switching);
  ASSERT_GT(segment, 0u);
  EXPECT_EQ(mappings_of_size(segment), 0u);
}

// What the work on a segment throws reaches the caller on its own stack, and the caller's stack
// is its own again afterwards.
TEST(WithStack, AnExceptionCrossesTheSwitch) {
  on_thread(64 * kKiB, [] {
    const std::size_t before = stack_left();
    try {
      with_stack(1 << 20, []() -> int { throw std::runtime_error("from the segment"); });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "from the segment");
    }
    EXPECT_EQ(stack_switches(), 1u);
    EXPECT_NEAR(static_cast<double>(stack_left()), static_cast<double>(before), 1024.0);
  });
}

// A frame on a stack the thread was not started with (a coroutine library's, here one on the
// heap) has no room the thread knows of: work that asks first runs on a segment.
TEST(WithStack, AFrameOutsideTheThreadsStackIsShort) {
  constexpr std::size_t kHeapStack = 256 * kKiB;
  const std::unique_ptr<char[]> memory(new char[kHeapStack]);
  struct Run {
    std::size_t left = 1;
    int reached = 0;
    std::size_t switched = 0;
  };
  static Run run;
  static ucontext_t caller;
  static ucontext_t coroutine;
  getcontext(&coroutine);
  coroutine.uc_stack.ss_sp = memory.get();
  coroutine.uc_stack.ss_size = kHeapStack;
  coroutine.uc_link = &caller;
  makecontext(&coroutine, [] {
    run.left = stack_left();
    const std::size_t before = stack_switches();
    run.reached = descend(0, 1000);
    run.switched = stack_switches() - before;
  }, 0);
  swapcontext(&caller, &coroutine);
  EXPECT_EQ(run.left, 0u);
  EXPECT_EQ(run.reached, 1000);
  EXPECT_GT(run.switched, 0u);
}

// The address space this process maps now plus `room`, as its limit.
void limit_address_space(std::size_t room) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  ASSERT_TRUE(statm >> pages);
  const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{mapped + room, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

void lift_address_space_limit() {
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  EXPECT_EQ(setrlimit(RLIMIT_AS, &none), 0);
}

// The main thread's stack grows as its frames reach further, but under an address-space limit only
// while the limit leaves room at the fault. Under a tight limit only what is mapped counts, so a
// recursion deeper than the limit allows switches to segments, and their mapping fails with
// std::bad_alloc instead of the process ending with a signal; under a loose one the stack is made
// to reach as far as a segment holds, so that a call asking for a library entry's room stays on
// it. Each in a process of its own, whose main thread reads its bounds under the limit.
TEST(MainThreadStack, UnderAnAddressSpaceLimit) {
#if defined(QV_STACK_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtime maps past a few MiB of limit";
#endif
  testing::expect_in_child("tight", [] {
    limit_address_space(4 << 20);
    EXPECT_LT(stack_left(), kDeepWorkStack);
    try {
      EXPECT_EQ(descend(0, 3000), 3000);  // 6 MiB of frames
    } catch (const std::bad_alloc&) {
    }
    EXPECT_GT(stack_switches(), 0u);
    lift_address_space_limit();
  });
  testing::expect_in_child("loose", [] {
    limit_address_space(std::size_t{1} << 30);
    EXPECT_GE(stack_left(), kDeepWorkStack + kStackSafetyMargin);
    with_stack(kDeepWorkStack, [] {});
    EXPECT_EQ(stack_switches(), 0u);
    lift_address_space_limit();
  });
}

}  // namespace
}  // namespace quorvela::base
