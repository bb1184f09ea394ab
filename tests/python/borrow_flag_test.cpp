// The borrow flag of a CoverageMap: takes and releases in each mode, and two threads contending
// for one flag.
#include "python/borrow_flag.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvela::python {
namespace {

// One step of a scripted sequence: take or release in a mode, with the take's expected outcome.
struct Step {
  enum Op { TakeExclusive, TakeShared, ReleaseExclusive, ReleaseShared } op;
  bool succeeds = true;
  std::intptr_t after = 0;
};

TEST(BorrowFlag, ScriptedSequences) {
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"exclusive excludes everybody",
       {{Step::TakeExclusive, true, -1},
        {Step::TakeExclusive, false, -1},
        {Step::TakeShared, false, -1},
        {Step::ReleaseExclusive, true, 0},
        {Step::TakeShared, true, 1}}},
      {"shared takers stack and exclude only exclusive ones",
       {{Step::TakeShared, true, 1},
        {Step::TakeShared, true, 2},
        {Step::TakeExclusive, false, 2},
        {Step::ReleaseShared, true, 1},
        {Step::TakeExclusive, false, 1},
        {Step::ReleaseShared, true, 0},
        {Step::TakeExclusive, true, -1}}},
  };
  for (const auto& [name, steps] : cases) {
    BorrowFlag flag;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      bool ok = true;
      switch (s.op) {
        case Step::TakeExclusive: ok = flag.try_take_exclusive(); break;
        case Step::TakeShared: ok = flag.try_take_shared(); break;
        case Step::ReleaseExclusive: flag.release_exclusive(); break;
        case Step::ReleaseShared: flag.release_shared(); break;
      }
      EXPECT_EQ(ok, s.succeeds) << name << ", step " << i;
      EXPECT_EQ(flag.value(), s.after) << name << ", step " << i;
    }
  }
}

TEST(BorrowFlag, GuardReleasesOnEveryPathAndNamesTheRefusal) {
  BorrowFlag flag;
  {
    Borrow outer(flag, BorrowMode::Exclusive);
    ASSERT_TRUE(outer.held());
    Borrow exclusive(flag, BorrowMode::Exclusive);
    Borrow shared(flag, BorrowMode::Shared);
    EXPECT_FALSE(exclusive.held());
    EXPECT_FALSE(shared.held());
    EXPECT_STREQ(exclusive.refusal(), "Already borrowed");
    EXPECT_STREQ(shared.refusal(), "Already mutably borrowed");
  }
  EXPECT_EQ(flag.value(), 0);  // refused guards released nothing
  try {
    Borrow held(flag, BorrowMode::Shared);
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(flag.value(), 0);
}

// Two threads hammer one flag; whenever a thread holds it exclusively nobody else may hold it,
// and shared holders never meet an exclusive one.
TEST(BorrowFlag, TwoThreadsNeverHoldItTogetherExclusively) {
  BorrowFlag flag;
  std::atomic<int> exclusive_holders{0};
  std::atomic<int> shared_holders{0};
  std::atomic<bool> overlap{false};
  std::atomic<long> exclusive_takes{0}, shared_takes{0}, refusals{0};

  auto worker = [&](int seed) {
    for (int i = 0; i < 200000; ++i) {
      if ((i + seed) % 3 == 0) {
        Borrow b(flag, BorrowMode::Exclusive);
        if (!b.held()) {
          ++refusals;
          continue;
        }
        if (exclusive_holders.fetch_add(1) != 0 || shared_holders.load() != 0) overlap = true;
        ++exclusive_takes;
        exclusive_holders.fetch_sub(1);
      } else {
        Borrow b(flag, BorrowMode::Shared);
        if (!b.held()) {
          ++refusals;
          continue;
        }
        shared_holders.fetch_add(1);
        if (exclusive_holders.load() != 0) overlap = true;
        ++shared_takes;
        shared_holders.fetch_sub(1);
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(flag.value(), 0);
  EXPECT_GT(exclusive_takes.load(), 0);
  EXPECT_GT(shared_takes.load(), 0);
}

// A holder in one thread refuses a taker in another until it lets go.
TEST(BorrowFlag, HolderInOneThreadRefusesTheOther) {
  BorrowFlag flag;
  std::atomic<int> phase{0};
  bool exclusive_refused = false, shared_refused = false, taken_after = false;
  std::thread holder([&] {
    Borrow b(flag, BorrowMode::Exclusive);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
  });
  std::thread other([&] {
    while (phase.load() != 1) std::this_thread::yield();
    exclusive_refused = !Borrow(flag, BorrowMode::Exclusive).held();
    shared_refused = !Borrow(flag, BorrowMode::Shared).held();
    phase = 2;
  });
  other.join();
  holder.join();
  taken_after = Borrow(flag, BorrowMode::Exclusive).held();
  EXPECT_TRUE(exclusive_refused);
  EXPECT_TRUE(shared_refused);
  EXPECT_TRUE(taken_after);
}

// A waiting take waits for a holder on another thread and is refused at once when its own thread
// holds the flag in either mode, where waiting would never end.
TEST(BorrowFlag, WaitingTakeWaitsForOtherThreadsOnly) {
  BorrowFlag flag;
  int waits = 0;
  std::atomic<bool> waiting{false};
  auto count_wait = [&waits, &waiting](auto wait) {
    ++waits;
    waiting = true;
    wait();
  };
  for (BorrowMode mode : {BorrowMode::Exclusive, BorrowMode::Shared}) {
    Borrow outer(flag, mode);
    ASSERT_TRUE(outer.held());
    EXPECT_TRUE(Borrow::held_on_this_thread(flag));
    EXPECT_FALSE(Borrow(flag, WaitForOtherThreads{}, count_wait).held());
  }
  EXPECT_EQ(waits, 0);
  EXPECT_FALSE(Borrow::held_on_this_thread(flag));

  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  // The holder lets go only once the take is waiting (or after a long grace, so a take that
  // never waits fails the test instead of hanging it): a busy machine that delays the take past
  // any fixed hold time would otherwise find the flag free and never wait.
  std::thread holder([&] {
    Borrow b(flag, BorrowMode::Shared);
    holding = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiting.load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    released = true;
  });
  while (!holding.load()) std::this_thread::yield();
  {
    Borrow waited(flag, WaitForOtherThreads{}, count_wait);
    EXPECT_TRUE(waited.held());
    EXPECT_TRUE(released.load());
    EXPECT_EQ(flag.value(), -1);
  }
  holder.join();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(flag.value(), 0);
}

// A forked child keeps the forking thread's takes and drops those of the threads that are gone.
TEST(BorrowFlag, ForkKeepsOnlyTheForkingThreadsTakes) {
  BorrowFlag mine, theirs, shared_with_them, free_flag;
  Borrow own(mine, BorrowMode::Shared);
  Borrow own_too(shared_with_them, BorrowMode::Shared);
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    Borrow a(theirs, BorrowMode::Exclusive);
    Borrow b(shared_with_them, BorrowMode::Shared);
    holding = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!holding.load()) std::this_thread::yield();
  ASSERT_EQ(shared_with_them.value(), 2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool as_expected = mine.value() == 1 && theirs.value() == 0 &&
                             shared_with_them.value() == 1 && free_flag.value() == 0;
    const bool takes = theirs.try_take_exclusive();
    ::_exit(as_expected && takes ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  release = true;
  holder.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's flags are untouched.
  EXPECT_EQ(theirs.value(), 0);
  EXPECT_EQ(shared_with_them.value(), 1);
  EXPECT_EQ(mine.value(), 1);
}

// Borrows of several flags nest on one thread; each is known until it ends.
TEST(BorrowFlag, NestedBorrowsAreKnownToTheirThread) {
  BorrowFlag a, b;
  {
    Borrow first(a, BorrowMode::Shared);
    {
      Borrow second(b, BorrowMode::Exclusive);
      EXPECT_TRUE(Borrow::held_on_this_thread(a));
      EXPECT_TRUE(Borrow::held_on_this_thread(b));
      Borrow refused(b, BorrowMode::Shared);  // not held: not linked
      EXPECT_FALSE(refused.held());
    }
    EXPECT_TRUE(Borrow::held_on_this_thread(a));
    EXPECT_FALSE(Borrow::held_on_this_thread(b));
    bool elsewhere = true;
    std::thread([&] { elsewhere = Borrow::held_on_this_thread(a); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(Borrow::held_on_this_thread(a));
}

}  // namespace
}  // namespace quorvela::python
