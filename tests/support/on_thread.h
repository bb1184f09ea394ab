// Runs a function on a thread of its own with a stack of the size given, for the tests of what a
// small stack (a Python thread's may be 256 KiB) allows; and runs a case in a child process, so
// that a stack overflow fails that case by name instead of ending the test program.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quorvela::testing {

inline void on_thread(std::size_t stack, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// What a child process of expect_in_child runs: `body`, then writes the expectations that failed
// in it, on any thread, where the parent shows them, and exits 1 after them, 0 when none did.
[[noreturn]] inline void run_case_and_exit(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failed = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failed;
    std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                 r.message());
  }
  std::fflush(stderr);
  std::_Exit(failed == 0 ? 0 : 1);
}

// Runs `body` in a child process (a death test that expects a clean exit), so that a crash fails
// the case `label` names instead of ending the test program.
inline void expect_in_child(const std::string& label, const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_case_and_exit(body), ::testing::ExitedWithCode(0), "") << label;
}

}  // namespace quorvela::testing
