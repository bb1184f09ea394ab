// Loaded by thread_blocks_test with dlopen: thread-locals of the default (dynamic) model, one with
// an initial value and one without.
#include <cstdint>

namespace {
thread_local std::int64_t counted = 7;
thread_local char scratch[100];
}  // namespace

extern "C" [[gnu::visibility("default")]] std::int64_t* thread_blocks_counted() {
  return &counted;
}
extern "C" [[gnu::visibility("default")]] char* thread_blocks_scratch() { return scratch; }
