// Helpers of the meta-schema check tests: reading a schema text, describing failures one line
// each so that a table row states the expected failure as text, deep values built in memory, and
// the top-level schemas of the official test suite's files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"
#include "support/shared_data.h"
#include "tessaly/error.h"

namespace quorvela::tessaly {

inline json::Value parse(std::string_view text) { return quorvela::testing::parse_json(text); }

// "keyword schema-path @instance-path", with the branch lists of an anyOf in braces.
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

// describe() of each failure, in list order.
inline std::vector<std::string> describe_all(const ErrorList& errors) {
  std::vector<std::string> described;
  described.reserve(errors.size());
  for (const BoxedError& error : errors) described.push_back(describe(*error));
  return described;
}

// A chain of `depth` objects nested under `key` (each in a one-item array when `in_array`), around
// {"type": "string"}; built in memory, so it can go past the reader's nesting limit.
inline json::Value nested(std::string_view key, std::size_t depth, bool in_array) {
  json::Builder builder;
  json::ValueRef inner = builder.object({{"type", builder.string("string")}});
  for (std::size_t i = 0; i < depth; ++i) {
    json::ValueRef child = in_array ? builder.array(std::span(&inner, 1)) : inner;
    inner = builder.object({{key, child}});
  }
  return builder.finish(inner);
}

// Calls check(schema, where) for the "schema" of every test group of every .json file of a test
// suite folder (and of its subfolders when `recursive`), files in path order; `where` names the
// file and the group. Returns the number of files read.
template <typename Check>
std::size_t for_each_suite_schema(const std::filesystem::path& dir, bool recursive,
                                  Check&& check) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  auto take = [&files](const fs::directory_entry& entry) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  };
  if (recursive) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) take(entry);
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) take(entry);
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string text;
    EXPECT_TRUE(testing::read_file(file, text)) << file;
    json::Value groups = parse(text);
    EXPECT_TRUE(groups.is_array()) << file;
    for (json::ValueRef group : groups.items()) {
      auto schema = group.find("schema");
      EXPECT_TRUE(schema) << file;
      if (!schema) continue;
      std::string where = fs::relative(file, dir).string();
      if (auto d = group.find("description"); d && d->is_string()) {
        where += ": ";
        where += d->as_string();
      }
      check(*schema, where);
    }
  }
  return files.size();
}

}  // namespace quorvela::tessaly
