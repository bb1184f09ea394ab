/*
 * Turns a failed QV_CHECK into one message and throws it as InvariantError, so control never
 * returns to the check.
 */
#include "base/check.h"

namespace quorvela::base {

void invariant_failed(const char* condition, const char* file, int line,
                      const std::string& detail) {
  std::string message = "internal invariant broken: ";
  message += condition;
  message += " (";
  message += file;
  message += ":";
  message += std::to_string(line);
  message += ")";
  // With an empty detail the message ends at the parenthesis, without a dangling colon.
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  throw InvariantError(message);
}

}  // namespace quorvela::base
