// A JSON text as a value, for tests whose inputs are written as JSON literals.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "json/reader.h"

namespace quorvela::testing {

// The value of `text`. A text that does not parse fails the calling test, with the parser's
// message and the text, and gives null.
inline json::Value parse_json(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message()) << "\n" << text;
  return r.ok() ? std::move(r).value() : json::Value();
}

}  // namespace quorvela::testing
