// Test helpers of the meta-schema check suites: a JSON text as a value, and a failure as one line
// "keyword schema-path @instance-path", with the branch lists of an anyOf in braces.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "tessaly/error.h"

namespace quorvela::tessaly::testing_meta {

inline json::Value parse(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  if (!parsed) return {};
  return std::move(parsed.value());
}

inline std::string describe(const ValidationError& error) {
  std::string out(error.kind().keyword());
  out += ' ';
  out += error.schema_path().text();
  out += " @";
  out += error.instance_path().text();
  if (error.kind().code() == ValidationErrorKind::Code::AnyOf) {
    out += " {";
    bool first_branch = true;
    for (const ErrorList& branch : error.kind().context()) {
      if (!first_branch) out += " | ";
      first_branch = false;
      bool first = true;
      for (const BoxedError& inner : branch) {
        if (!first) out += ", ";
        first = false;
        out += describe(*inner);
      }
    }
    out += "}";
  }
  return out;
}

}  // namespace quorvela::tessaly::testing_meta
