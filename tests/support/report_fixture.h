// Helpers of the report and HTML page tests: load a document, record exchanges against it, read
// and write golden files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/loader.h"
#include "core/preparation/preparation.h"
#include "core/recording/recording.h"
#include "json/reader.h"
#include "support/json_text.h"
#include "support/report_schema.h"
#include "support/shared_data.h"

namespace quorvela::core::testing {

using quorvela::testing::parse_json;
using quorvela::testing::report_schema;

// Gives the operation of `method` at base path + `template_text` a load problem, adding the route
// and the operation when the document has none.
inline void add_load_problem(ApiSpec& spec, std::string_view template_text, Method method,
                             ProblemKind problem) {
  PathItem& item = insert_route(spec, template_text);
  Operation* op = find_operation(item, method);
  if (op == nullptr) op = operation_slot(item, method);
  ASSERT_NE(op, nullptr) << template_text;
  op->load_problems.push_back(std::move(problem));
}

inline MapState load_state(std::string_view document,
                           std::optional<std::string_view> location = std::nullopt) {
  return new_map_state(build_spec(parse_json(document), std::nullopt, location), false, {});
}

struct Exchange {
  http::Method method = http::Method::Get;
  std::string url;
  std::optional<std::string> body;  // JSON request body
  std::uint16_t status = 200;
  std::optional<std::string> response_body;  // JSON response body
  float elapsed = 0.0f;
  double timestamp = 0.0;
};

inline void record(MapState& state, const Exchange& e) {
  http::CaseInsensitiveHeaders headers;
  if (e.body) headers.insert("Content-Type", "application/json");
  auto request = http::new_recorded_request(e.method, e.url, e.body, std::move(headers));
  ASSERT_TRUE(request.ok()) << e.url;
  Interaction i{std::move(request).value(), std::nullopt, e.timestamp};
  if (e.status != 0) {
    RecordedResponse r;
    r.status = e.status;
    r.elapsed = e.elapsed;
    r.body = e.response_body;
    if (e.response_body) r.headers.insert("Content-Type", "application/json");
    i.response = std::move(r);
  }
  record_interaction(state, std::move(i));
}

// 2026-05-01T08:03:07Z, fixed so that outputs compare byte for byte.
inline std::chrono::sys_time<std::chrono::nanoseconds> fixed_time() {
  using namespace std::chrono;
  return sys_days{year{2026} / 5 / 1} + hours{8} + minutes{3} + seconds{7};
}

inline std::filesystem::path golden_dir() {
  return std::filesystem::path(quorvela::testing::source_dir()) / "tests/core/reports/golden";
}

// Compares `got` with the golden file; with QV_UPDATE_GOLDEN=1 in the environment, rewrites the
// file instead (review the diff before committing it).
inline void expect_golden(const std::string& name, const std::string& got) {
  const auto path = golden_dir() / name;
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::string want;
  ASSERT_TRUE(quorvela::testing::read_file(path, want)) << "missing golden file " << path;
  EXPECT_EQ(got, want) << "golden file " << name;
}

// The recorded fixture behind the golden files: an OpenAPI 3.0 document with four operations,
// query, path and body descriptors, an example, documented, default and unexpected responses,
// and traffic with two exchanges at the same time stamp.
inline constexpr std::string_view kPetsDocument = R"({
  "openapi": "3.0.3",
  "info": {"title": "pets", "version": "1"},
  "paths": {
    "/pets": {
      "get": {
        "operationId": "listPets",
        "parameters": [
          {"name": "limit", "in": "query", "schema": {"type": "integer", "maximum": 100}}
        ],
        "responses": {
          "200": {"description": "ok", "content": {"application/json": {"schema": {
            "type": "array",
            "items": {"type": "object", "required": ["id"],
                      "properties": {"id": {"type": "integer"}}}}}}},
          "default": {"description": "error"}
        }
      },
      "post": {
        "requestBody": {"content": {"application/json": {"schema": {
          "type": "object", "required": ["name"],
          "properties": {"name": {"type": "string", "minLength": 1, "example": "Rex"},
                         "tag": {"type": "string", "example": 7}}}}}},
        "responses": {"201": {"description": "created"}}
      }
    },
    "/pets/{id}": {
      "get": {
        "parameters": [{"name": "id", "in": "path", "required": true,
                        "schema": {"type": "integer"}}],
        "responses": {"200": {"description": "ok"}, "404": {"description": "missing"}}
      },
      "delete": {
        "operationId": "deletePet",
        "parameters": [{"name": "id", "in": "path", "required": true,
                        "schema": {"type": "integer"}},
                       {"name": "X-Reason", "in": "header", "schema": {"type": "string"}}],
        "responses": {"204": {"description": "gone"}}
      }
    }
  }
})";

inline MapState recorded_pets_state() {
  MapState state = load_state(kPetsDocument, "pets.json");
  record(state, {http::Method::Get, "http://api.test/pets?limit=5", std::nullopt, 200,
                 R"([{"id": 1}])", 0.25f, 1000.0});
  record(state, {http::Method::Get, "http://api.test/pets?limit=500", std::nullopt, 200,
                 R"([{"id": "x"}])", 0.5f, 1000.0});
  record(state, {http::Method::Post, "http://api.test/pets", R"({"name": "Rex"})", 201,
                 std::nullopt, 0.125f, 1001.5});
  record(state, {http::Method::Post, "http://api.test/pets", R"({"name": ""})", 418,
                 std::nullopt, 0.0f, 1002.0});
  record(state, {http::Method::Get, "http://api.test/pets/7", std::nullopt, 200, std::nullopt,
                 0.01f, 1003.0});
  record_operation_error(state, http::Method::Get, "/pets/{id}", "b: timeout");
  record_operation_error(state, http::Method::Get, "/pets/{id}", "a: \"quoted\"\n");
  return state;
}

// Two operations on one route, each called once: POST /pets, whose request body reference
// leads nowhere (a load problem of that operation), and GET /pets, which has no problem. With
// `base_path` every route starts with it while the problem's location does not.
inline constexpr std::string_view kUnresolvedBodyDocument = R"({
  "openapi": "3.0.3",
  "info": {"title": "unresolved", "version": "1"},
  "paths": {
    "/pets": {
      "get": {"responses": {"200": {"description": "ok"}}},
      "post": {
        "requestBody": {"content": {"application/json": {
          "schema": {"$ref": "#/components/schemas/Missing"}}}},
        "responses": {"201": {"description": "made"}}
      }
    }
  }
})";

inline MapState unresolved_body_state(std::optional<std::string_view> base_path = std::nullopt) {
  MapState state = new_map_state(
      build_spec(parse_json(kUnresolvedBodyDocument), base_path, std::nullopt), false, {});
  const std::string root = "http://api.test" + std::string(base_path.value_or(""));
  record(state, {http::Method::Get, root + "/pets", std::nullopt, 200, std::nullopt});
  record(state, {http::Method::Post, root + "/pets", R"({"name": "Rex"})", 201, std::nullopt});
  return state;
}

}  // namespace quorvela::core::testing
