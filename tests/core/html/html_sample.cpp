// Writes the sample pages the browser test opens, each twice: as users get it (details as data,
// built by the page script) and with every row's details written out by the row writer, the
// markup the built rows must equal.
//   hostile: the hostile document with its traffic, holding covered, partial, uncovered and
//            deprecated operations;
//   components: bodies over components that reach each other (one with a hostile name, one
//            with a line break in its name), so the viewers list components and link between
//            them, and a body whose reference is missing, a load problem;
//   dynamic: a tree whose children are a "$dynamicRef" to its own anchor, listed under a body
//            property, so that reference links to the tree as a "$ref" would;
//   own:     bodies that hold keywords beside their root "$ref" (a generic's declaration, a
//            strict tree, a base extended in place) and one that is only its reference, so the
//            viewers show a body's own lines above the definition it names, or not;
//   refusals: a body for each way a `false` subschema fails, each sent one value: the schema
//            accepts the value in all but the last two, so only those two list a refusal.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/html/hostile_fixture.h"
#include "core/html/page.h"

namespace {

using namespace quorvela::core;

constexpr std::string_view kComponents = R"({
  "openapi": "3.0.3", "info": {"title": "c", "version": "1"},
  "paths": {
    "/pets": {"post": {
      "requestBody": {"content": {"application/json": {"schema": {
        "$ref": "#/components/schemas/Pet"}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/owners": {"put": {
      "requestBody": {"content": {"application/json": {"schema": {"type": "object",
        "properties": {"pet": {"$ref": "#/components/schemas/Pet"},
                       "tag": {"$ref": "#/components/schemas/%3Cimg%20src=x%20onerror=alert(1)%3E"}}}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/<b>broken</b>": {"post": {
      "requestBody": {"content": {"application/json": {"schema": {
        "$ref": "#/components/schemas/%3Cimg%20src=x%20onerror=alert(2)%3E"}}}},
      "responses": {"200": {"description": "ok"}}}}
  },
  "components": {"schemas": {
    "Pet": {"type": "object", "required": ["name"], "properties": {
      "name": {"type": "string", "maxLength": 5},
      "owner": {"$ref": "#/components/schemas/Owner"},
      "tag": {"$ref": "#/components/schemas/%3Cimg%20src=x%20onerror=alert(1)%3E"}}},
    "Owner": {"type": "object", "properties": {
      "pets": {"type": "array", "items": {"$ref": "#/components/schemas/Pet"}},
      "note": {"$ref": "#/components/schemas/Two%0D%0Alines"}}},
    "Two\r\nlines": {"type": "string", "minLength": 2},
    "<img src=x onerror=alert(1)>": {"type": "string",
      "pattern": "</script><script>alert(1)</script>"}
  }}
})";

MapState components_state() {
  MapState state = quorvela::core::testing::load_state(kComponents);
  quorvela::core::testing::record(state, {quorvela::http::Method::Post, "http://api.test/pets", R"({"name": "abc"})", 200,
                          std::nullopt, 0.01f, 1.0});
  quorvela::core::testing::record(state, {quorvela::http::Method::Put, "http://api.test/owners",
                          R"({"pet": {"name": "much too long"}, "tag": 5})", 200, std::nullopt,
                          0.01f, 2.0});
  return state;
}

constexpr std::string_view kDynamic = R"({
  "openapi": "3.1.0", "info": {"title": "d", "version": "1"},
  "paths": {"/trees": {"post": {
    "requestBody": {"content": {"application/json": {"schema": {"type": "object",
      "properties": {"tree": {"$ref": "#/components/schemas/Tree"}}}}}},
    "responses": {"200": {"description": "ok"}}}}},
  "components": {"schemas": {
    "Tree": {"$dynamicAnchor": "node", "type": "object", "properties": {
      "data": {"type": "integer"},
      "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}}
  }}
})";

MapState dynamic_state() {
  MapState state = quorvela::core::testing::load_state(kDynamic);
  quorvela::core::testing::record(state, {quorvela::http::Method::Post, "http://api.test/trees",
                                          R"({"tree": {"data": 1, "children": [{"data": 2}]}})",
                                          200, std::nullopt, 0.01f, 1.0});
  return state;
}

constexpr std::string_view kOwn = R"({
  "openapi": "3.1.0", "info": {"title": "o", "version": "1"},
  "paths": {
    "/ints": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "$id": "https://api.example/int-page", "$ref": "#/components/schemas/Page",
      "$defs": {"T": {"$dynamicAnchor": "T", "type": "integer"}}}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/strict-trees": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "$id": "https://api.example/strict-tree", "$dynamicAnchor": "node",
      "$ref": "#/components/schemas/Tree", "unevaluatedProperties": false}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/extended": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "$ref": "#/components/schemas/Base",
      "properties": {"tag": {"$ref": "#/components/schemas/Tag"}},
      "unevaluatedProperties": false}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/plain": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "$ref": "#/components/schemas/Base"}}}},
      "responses": {"200": {"description": "ok"}}}}
  },
  "components": {"schemas": {
    "Page": {"$id": "https://api.example/page", "type": "object",
      "properties": {"items": {"type": "array", "items": {"$dynamicRef": "#T"}}},
      "$defs": {"T": {"$dynamicAnchor": "T", "not": true}}},
    "Tree": {"$id": "https://api.example/tree", "$dynamicAnchor": "node", "type": "object",
      "properties": {"value": {"type": "integer"},
                     "children": {"type": "array", "items": {"$dynamicRef": "#node"}}}},
    "Base": {"type": "object", "properties": {"id": {"type": "integer"}}},
    "Tag": {"type": "string", "maxLength": 3}
  }}
})";

MapState own_state() {
  using quorvela::http::Method;
  MapState state = quorvela::core::testing::load_state(kOwn);
  quorvela::core::testing::record(state, {Method::Post, "http://api.test/ints",
                                          R"({"items": [1, "a"]})", 200, std::nullopt, 0.01f,
                                          1.0});
  quorvela::core::testing::record(
      state, {Method::Post, "http://api.test/strict-trees",
              R"({"value": 1, "children": [{"value": 2, "extra": true}]})", 200, std::nullopt,
              0.01f, 2.0});
  quorvela::core::testing::record(state, {Method::Post, "http://api.test/extended",
                                          R"({"id": 1, "tag": "abcd", "zz": 1})", 200,
                                          std::nullopt, 0.01f, 3.0});
  quorvela::core::testing::record(state, {Method::Post, "http://api.test/plain", R"({"id": 1})",
                                          200, std::nullopt, 0.01f, 4.0});
  return state;
}

// Each operation's body schema and the one body sent to it.
constexpr std::string_view kRefusals = R"({
  "openapi": "3.1.0", "info": {"title": "r", "version": "1"},
  "paths": {
    "/if-false": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "type": "object", "if": false, "then": {"required": ["x"]}, "else": {"minProperties": 0}}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/anyof-false": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "anyOf": [false, {"type": "integer"}]}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/oneof-false": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "oneOf": [false, {"type": "integer"}]}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/contains-false": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "type": "array", "contains": false, "minContains": 0}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/branch-closed": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "anyOf": [{"type": "object", "additionalProperties": false}, {"type": "object"}]}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/subtypes": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "oneOf": [
        {"type": "object", "properties": {"cat": {}}, "required": ["cat"],
         "additionalProperties": false},
        {"type": "object", "properties": {"dog": {}}, "required": ["dog"],
         "additionalProperties": false}]}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/refused-ap": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "type": "object", "additionalProperties": false}}}},
      "responses": {"200": {"description": "ok"}}}},
    "/refused-anyof": {"post": {"requestBody": {"content": {"application/json": {"schema": {
      "anyOf": [false, {"type": "integer"}]}}}},
      "responses": {"200": {"description": "ok"}}}}
  }
})";

MapState refusals_state() {
  using quorvela::http::Method;
  MapState state = quorvela::core::testing::load_state(kRefusals);
  const std::pair<const char*, const char*> sent[] = {
      {"if-false", R"({"a": 1})"},      {"anyof-false", "1"},          {"oneof-false", "1"},
      {"contains-false", "[1, 2]"},     {"branch-closed", R"({"zz": 1})"},
      {"subtypes", R"({"cat": 1})"},    {"refused-ap", R"({"zz": 1})"}, {"refused-anyof", R"("s")"}};
  double at = 1.0;
  for (const auto& [path, body] : sent) {
    quorvela::core::testing::record(state, {Method::Post, std::string("http://api.test/") + path,
                                            body, 200, std::nullopt, 0.01f, at++});
  }
  return state;
}

void write_pair(const std::string& dir, const std::string& name, const ApiSpec& spec,
                std::string_view title) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::ofstream(dir + "/" + name + ".html", std::ios::binary)
      << render_html_report(spec, title, now, HtmlLayout::Compact);
  std::ofstream(dir + "/" + name + "_inline.html", std::ios::binary)
      << render_html_report(spec, title, now, HtmlLayout::Inline);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  MapState hostile = quorvela::core::testing::hostile_state();
  write_pair(dir, "hostile", hostile.spec, "<img src=x onerror=alert(1)>");
  MapState components = components_state();
  write_pair(dir, "components", components.spec, "components");
  MapState dynamic = dynamic_state();
  write_pair(dir, "dynamic", dynamic.spec, "dynamic");
  MapState own = own_state();
  write_pair(dir, "own", own.spec, "own");
  MapState refusals = refusals_state();
  write_pair(dir, "refusals", refusals.spec, "refusals");
  return 0;
}
