// Helpers shared by the core tests: reading fixtures and documents, and writing model parts as
// short texts so that expectations read like the documents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/document/model.h"
#include "json/reader.h"
#include "support/json_text.h"
#include "support/shared_data.h"
#include "yaml/reader.h"

namespace quorvela::core::testing {

inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(quorvela::testing::source_dir()) / "tests/core/fixtures";
}

using quorvela::testing::parse_json;

// A document file: JSON, or YAML when it is not JSON.
inline json::Value read_document(const std::filesystem::path& path) {
  std::string text;
  EXPECT_TRUE(quorvela::testing::read_file(path, text)) << path;
  if (auto j = json::parse(text); j.ok()) return std::move(j).value();
  auto y = yaml::parse(text);
  EXPECT_TRUE(y.ok()) << path;
  return y.ok() ? std::move(y).value() : json::Value();
}

inline json::Value load_fixture(const std::string& name) {
  std::string text;
  EXPECT_TRUE(quorvela::testing::read_file(fixture_dir() / name, text)) << name;
  return parse_json(text);
}

// "query limit", "body application/json".
inline std::vector<std::string> parameter_texts(const Operation& op) {
  std::vector<std::string> out;
  for (const auto& p : op.parameters) {
    out.push_back(std::string(parameter_location_name(p.location)) + " " + std::string(p.key()));
  }
  return out;
}

// "200 ok [application/json, */*]".
inline std::string response_text(const ResponseEntry& r) {
  std::string out = r.status.text() + " " + r.description + " [";
  for (std::size_t i = 0; i < r.content.size(); ++i) {
    if (i) out += ", ";
    out += std::string(media_type_label(r.content[i]));
  }
  return out + "]";
}

inline std::vector<std::string> response_texts(const Operation& op) {
  std::vector<std::string> out;
  for (const auto& r : op.responses) out.push_back(response_text(r));
  return out;
}

// The problems of operations as "GET /pets: wrong_type responses (64)" (the route, base path
// included), in load order.
inline std::vector<std::string> problem_texts(const ApiSpec& spec) {
  std::vector<std::string> out;
  for (const auto& [route, item] : spec.path_items) {
    http::MethodCursor cursor(item.methods);
    while (auto step = http::path_item_operations_next(cursor, item.operations)) {
      for (const ProblemKind& p : step->second->load_problems) {
        out.push_back(std::string(http::method_name(step->first)) + " " + route + ": " +
                      p.describe());
      }
    }
  }
  return out;
}

inline const Operation& op_at(const ApiSpec& spec, const std::string& route, std::size_t slot) {
  const PathItem* item = spec.path_items.find(route);
  if (item == nullptr || !item->operations[slot]) {
    ADD_FAILURE() << "no operation " << slot << " at " << route;
    static const Operation kNone;
    return kNone;
  }
  return *item->operations[slot];
}

}  // namespace quorvela::core::testing
