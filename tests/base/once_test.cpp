// OnceFlag: one run whatever the threads, a run that throws leaves the flag for the next caller,
// and the child of a fork taken while another thread was inside `call` runs the function itself.
#include "base/once.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvela::base {
namespace {

using namespace std::chrono_literals;

TEST(OnceFlag, RunsOnceWhileOtherThreadsWaitForIt) {
  OnceFlag flag;
  std::atomic<int> runs{0};
  std::atomic<int> finished_after_run{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      flag.call([&] {
        std::this_thread::sleep_for(20ms);
        runs.fetch_add(1);
      });
      // Whoever returns finds the function's work done.
      if (runs.load() == 1) finished_after_run.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(finished_after_run.load(), 8);
  EXPECT_TRUE(flag.done());
}

TEST(OnceFlag, ARunThatThrowsLeavesTheFlagToTheNextCaller) {
  OnceFlag flag;
  std::atomic<bool> inside{false};
  std::atomic<int> runs{0};
  std::thread first([&] {
    EXPECT_THROW(flag.call([&] {
      inside = true;
      runs.fetch_add(1);
      std::this_thread::sleep_for(50ms);  // a second caller is waiting by now, as a rule
      throw std::runtime_error("no room");
    }),
                 std::runtime_error);
  });
  while (!inside) std::this_thread::yield();
  // Waits for the first run, which throws, and then runs the function itself.
  bool ran = false;
  flag.call([&] {
    runs.fetch_add(1);
    ran = true;
  });
  first.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(flag.done());
  flag.call([&] { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 2);
}

// The parent's runner blocks until the fork is taken, so the child begins with the run under way
// in a thread it does not have. The child's own call must run the function (a lock held by the
// thread that is gone would wait for ever: an alarm ends such a child instead), and a second call
// there must not run it again; the parent's run ends as usual.
TEST(OnceFlag, AChildForkedDuringAnotherThreadsRunRunsTheFunctionItself) {
  OnceFlag flag;
  std::atomic<bool> inside{false};
  std::atomic<bool> forked{false};
  std::atomic<int> parent_runs{0};
  std::thread runner([&] {
    flag.call([&] {
      inside = true;
      while (!forked) std::this_thread::yield();
      parent_runs.fetch_add(1);
    });
  });
  while (!inside) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    int runs = 0;
    flag.call([&] { ++runs; });
    flag.call([&] { ++runs; });
    _exit(runs == 1 && flag.done() ? 0 : 1);
  }
  forked = true;
  runner.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child " << (WIFSIGNALED(status) ? "hung or was killed" : "ran it wrongly")
      << " (status " << status << ")";
  EXPECT_EQ(parent_runs.load(), 1);
  EXPECT_TRUE(flag.done());
}

}  // namespace
}  // namespace quorvela::base
