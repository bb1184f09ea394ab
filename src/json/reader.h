// The JSON reader: strict RFC 8259, exactly one value with only white space around it, at most
// 128 nested arrays and objects. Numbers keep their text, strings are decoded to UTF-8 (and must be
// valid UTF-8), objects are ordered by key bytes with the last duplicate winning.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace quorvela::json {

inline constexpr std::size_t kMaxDepth = 128;

struct ParseError {
  std::string description;  // e.g. "trailing characters"
  std::size_t line = 0;     // 1-based
  std::size_t column = 0;   // 1-based, in characters
  std::size_t offset = 0;   // byte offset of the failure

  // "{description} at line {line} column {column}"
  std::string message() const;
};

// "{description} at line {line} column {column}": the shape of every reader's error message.
std::string positioned_message(std::string_view description, std::size_t line, std::size_t column);

struct ParseOptions {
  std::size_t max_depth = kMaxDepth;
};

base::Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

}  // namespace quorvela::json
