// Internal invariants. A broken invariant is a bug in this library, never a property of the
// input: it throws InvariantError, which the Python boundary turns into the binding layer's
// panic exception instead of aborting the test process.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvela::base {

class InvariantError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void invariant_failed(const char* condition, const char* file, int line,
                                   const std::string& detail);

}  // namespace quorvela::base

#define QV_CHECK(cond, detail)                                                   \
  do {                                                                           \
    if (!(cond)) [[unlikely]]                                                    \
      ::quorvela::base::invariant_failed(#cond, __FILE__, __LINE__, (detail));   \
  } while (0)
